/*
 * Loads one account's monthly model usage, draws it as cards and text, and lets the user save a
 * token limit and a cost warning. Both load() and save() hand their request to runChange(), and
 * the answer comes back through take(), which stores it in m_usage; build() then draws from that
 * and from the page's text, problem and notice fields. The inputs write typed text straight into
 * m_tokenText and m_costText, which save() checks before it sends anything. Every answer is
 * dropped if the page is gone or current() no longer holds, so one account's figures don't land on
 * another's page.
 */
#include "ui/account_pages/account_usage_page.h"

#include "core/text.h"
#include "ui/design/expandable_button.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/home/home_tasks.h"

#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace orvo {
namespace {

// The largest token limit accepted, inclusive. kTokenLimitRule spells the same bound out in words,
// so the two have to change together.
constexpr std::int64_t kUsageMaxTokens = 1'000'000'000'000LL;

// Picks noun and verb together so they agree with the count: 1 gives "call has", while 0 and 2
// give "calls have".
QString usageCallsHave(std::int64_t count)
{
    return count == 1 ? QString::fromUtf8("call has") : QString::fromUtf8("calls have");
}

// The key names the card and, with a suffix, its labels: "usage-tokens" yields
// "usage-tokens-value" and "usage-tokens-text". Title and value are also joined into the card's
// accessible name, such as "Recorded tokens: 1,500", so the figure is announced with its meaning.
QWidget *usageCard(const QString &key, const QString &title, const QString &value,
                   const QString &text, QWidget *parent)
{
    QVBoxLayout *column = nullptr;
    QWidget *box = account_pages::card(parent, &column, key);
    column->addWidget(design::textLabel(title, design::TextRole::titleSmall, box));
    QLabel *valueLabel = design::textLabel(value, design::TextRole::headlineSmall, box);
    valueLabel->setObjectName(key + QString::fromUtf8("-value"));
    column->addWidget(valueLabel);
    column->addWidget(account_pages::line(text, key + QString::fromUtf8("-text"), box));
    box->setAccessibleName(title + QString::fromUtf8(": ") + value);
    return box;
}

} // namespace

// Shown under the field and also used as its accessible description. The numbers repeat the range
// tests in tokenLimitProblem() and costWarningProblem().
const QString AccountUsagePage::kTokenLimitRule =
    QStringLiteral("Enter a positive whole number up to 1 trillion.");
const QString AccountUsagePage::kCostWarningRule =
    QStringLiteral("Enter an amount from 0.01 to 1,000,000.");

// The first load is queued on the event loop rather than run here, with the page as the timer's
// context, so a page destroyed before then starts no request.
AccountUsagePage::AccountUsagePage(AccountUsagePageInputs inputs, QWidget *parent)
    : KeptPage(820, parent), m_inputs(std::move(inputs))
{
    setObjectName(QString::fromUtf8("account-usage-page"));
    // Drawn when first shown (showEvent), not here: made before the page is placed, its parts
    // would be laid out at a widget's default width first and again at the column's.
    QTimer::singleShot(0, this,
                       [this] { home_tasks::detach(load(), "loading the account usage"); });
}

// Groups digits by threes from the right, independent of the system locale. For 1234567 the first
// comma goes in at index 4, giving 1234,567, and the next at index 1, giving 1,234,567; the loop
// stops at index 0, so 123 gets no leading comma.
QString AccountUsagePage::number(std::int64_t value)
{
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

// Converts to UTC before taking the day, since the texts around it say UTC. A moment at 01:00 in a
// zone two hours ahead of UTC therefore shows as the previous day.
QString AccountUsagePage::date(const Instant &moment)
{
    return moment.toQDateTime().toUTC().date().toString(Qt::ISODate);
}

// Four decimals keep very small model costs visible: 0.0012 shows as $0.0012 USD, where two
// decimals would show zero.
QString AccountUsagePage::cost(double amount)
{
    return QLatin1Char('$') + QString::number(amount, 'f', 4) + QString::fromUtf8(" USD");
}

// Text for the editable field, unlike cost(), so it has no currency sign and must parse again in
// costWarningProblem(). The shortest exact form is used, and whole amounts gain a decimal: 25
// becomes 25.0, while 0.5 stays 0.5.
QString AccountUsagePage::amountText(double amount)
{
    QString text = QString::number(amount, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QString::fromUtf8(".0");
    return text;
}

// Returns the message to show, or nothing when the text is acceptable. Blank is acceptable because
// it means no limit.
std::optional<QString> AccountUsagePage::tokenLimitProblem(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    // The ok flag covers more than letters: "1.5", "1,000" and numbers too large for 64 bits also
    // fail to parse. What remains must lie between 1 and the maximum, both included.
    if (!ok || value < 1 || value > kUsageMaxTokens)
        return kTokenLimitRule;
    return std::nullopt;
}

std::optional<QString> AccountUsagePage::costWarningProblem(const QString &text)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0.01 || value > 1'000'000.0)
        return kCostWarningRule;
    return std::nullopt;
}

// Draws at once on the first showing only. Later showings keep the parts already made, and a page
// that has rendered before being shown isn't drawn again here.
void AccountUsagePage::showEvent(QShowEvent *event)
{
    KeptPage::showEvent(event);
    if (renders() == 0)
        renderNow();
}

// An unset guard counts as not current, which also avoids the exception that calling an empty
// std::function throws.
bool AccountUsagePage::current() const
{
    return m_inputs.isCurrent && m_inputs.isCurrent();
}

// Stores the figures and, when refill is set, replaces the typed texts with the account's limits.
// Loading refills, so refreshing discards unsaved edits; saving doesn't, so the text stays as the
// user typed it.
void AccountUsagePage::take(const AccountUsage &usage, bool refill)
{
    m_usage = usage;
    if (!refill)
        return;
    m_tokenText = usage.monthlyTokens ? QString::number(*usage.monthlyTokens) : QString();
    m_costText = usage.monthlyCostWarningUsd ? amountText(*usage.monthlyCostWarningUsd) : QString();
    // These messages described the text just replaced, so they go with it.
    m_tokenProblem.reset();
    m_costProblem.reset();
}

namespace {

// The client and callback are taken by value so that they live in the coroutine's own frame while
// it is suspended, even after the lambda that started it is gone.
QCoro::Task<> usageLoadWork(std::shared_ptr<AccountUsageClient> client,
                            std::function<void(AccountUsage)> take)
{
    QCoro::Task<AccountUsage> loading = client->load();
    take(co_await std::move(loading));
}

// Same ownership as usageLoadWork(). The warning comes before the token limit in the argument
// order, and an empty optional stands for a blank field.
QCoro::Task<> usageSaveWork(std::shared_ptr<AccountUsageClient> client,
                            std::optional<double> warning, std::optional<std::int64_t> tokens,
                            std::function<void(AccountUsage)> take)
{
    QCoro::Task<AccountUsage> saving = client->save(warning, tokens);
    take(co_await std::move(saving));
}

} // namespace

QCoro::Task<> AccountUsagePage::load()
{
    // The request can outlast the page, so the callback holds a guarded pointer that turns null
    // when the page is destroyed. It tests current() as well, because the account may have changed
    // while waiting.
    const QPointer<AccountUsagePage> self(this);
    const auto take = [self](AccountUsage usage) {
        if (self && self->current())
            self->take(usage, true);
    };
    const auto client = m_inputs.client;
    QCoro::Task<> running = runChange([client, take] { return usageLoadWork(client, take); });
    co_await std::move(running);
}

// Checks both fields, then sends both limits together. It returns without a request when work is
// already running, the account is no longer current, or either text is invalid.
QCoro::Task<> AccountUsagePage::save()
{
    if (m_busy || !current())
        co_return;
    // Both results are assigned before either is tested, so two bad fields show their messages in
    // one pass, and a corrected field loses its old message.
    m_tokenProblem = tokenLimitProblem(m_tokenText);
    m_costProblem = costWarningProblem(m_costText);
    if (m_tokenProblem || m_costProblem) {
        scheduleRender();
        co_return;
    }
    const QString tokenText = text::trimmed(m_tokenText);
    const QString costText = text::trimmed(m_costText);
    // Parsing can't fail here, since the same trimmed text has just passed the checks. The values
    // are fixed before the wait, so typing during the request doesn't alter what is sent.
    const std::optional<std::int64_t> tokens =
        tokenText.isEmpty() ? std::nullopt : std::optional<std::int64_t>(tokenText.toLongLong());
    const std::optional<double> warning =
        costText.isEmpty() ? std::nullopt : std::optional<double>(costText.toDouble());
    const QPointer<AccountUsagePage> self(this);
    const auto take = [self](AccountUsage usage) {
        if (!self || !self->current())
            return;
        // No refill: the user's own text is kept, and only the figures, such as whether a limit
        // has been reached, are renewed.
        self->take(usage, false);
        self->m_notice = QString::fromUtf8("Limits saved.");
    };
    const auto client = m_inputs.client;
    QCoro::Task<> running = runChange(
        [client, warning, tokens, take] { return usageSaveWork(client, warning, tokens, take); });
    co_await std::move(running);
}

// Describes the page from top to bottom for the current state. The second argument to parts.add()
// carries the text or state a part depends on, and is empty for parts whose content is fixed. Most
// builders borrow this function's locals by reference, so they are valid only during this call;
// handlers connected inside them must capture values or the page instead.
void AccountUsagePage::build(account_pages::PageParts &parts)
{
    // A page whose account is no longer current adds no parts, so none of the old figures are
    // drawn.
    if (!current())
        return;
    const QString periodText = m_usage ? m_usage->period + QString::fromUtf8(" · UTC month")
                                       : QString::fromUtf8("Account model usage");
    parts.add(QString::fromUtf8("heading"), periodText, [&](QVBoxLayout *column, QWidget *body) {
        column->addWidget(design::textLabel(QString::fromUtf8("Usage & limits"),
                                            design::TextRole::headlineMedium, body));
        auto *periodRow = new QHBoxLayout;
        periodRow->addWidget(
            design::textLabel(periodText, design::TextRole::titleMedium, body, "usage-period"), 1);
        QPushButton *refresh = account_pages::iconButton(QString::fromUtf8("refresh"),
                                                         QString::fromUtf8("Refresh usage"),
                                                         QString::fromUtf8("usage-refresh"), body);
        account_pages::enableUnlessBusy(refresh, true);
        connect(refresh, &QPushButton::clicked, this,
                [this] { home_tasks::detach(load(), "refreshing the account usage"); });
        periodRow->addWidget(refresh);
        column->addLayout(periodRow);
    });
    account_pages::addBusyBar(parts, "usage-progress", m_busy);
    if (m_error)
        parts.add(QString::fromUtf8("error"), *m_error, [&](QVBoxLayout *column, QWidget *body) {
            column->addWidget(design::textLabel(*m_error, design::TextRole::bodyMedium, body,
                                                "usage-error", design::Role::error));
        });
    // Until a first answer arrives there is only the heading, the busy bar and a possible error.
    // The limit fields wait too, so the user can't save blanks over limits that haven't been shown
    // yet.
    if (!m_usage)
        return;
    const AccountUsage &u = *m_usage;
    std::optional<QString> note;
    // One note at most. The token limit comes first because it stops calls, whereas the cost
    // warning is only advice.
    if (u.tokenLimitReached)
        note = QString::fromUtf8("Monthly token limit reached. New bot model calls are stopped. "
                                 "Increase or clear the limit to resume, or wait for the next "
                                 "UTC month.");
    else if (u.costWarningReached)
        note = QString::fromUtf8("Your reported model costs have reached the warning amount. "
                                 "This warning does not stop work.");
    if (note)
        parts.add(QString::fromUtf8("note"), *note, [&](QVBoxLayout *column, QWidget *body) {
            QVBoxLayout *noteColumn = nullptr;
            QWidget *box = account_pages::card(body, &noteColumn, QString::fromUtf8("usage-note"));
            noteColumn->addWidget(
                account_pages::line(*note, QString::fromUtf8("usage-note-text"), box));
            column->addWidget(box);
        });
    // Input and output count together: 1,200 in and 300 out show as 1,500, with the split on the
    // line below.
    const QString tokensValue = number(u.inputTokens + u.outputTokens);
    const QString tokensText =
        number(u.inputTokens) + QString::fromUtf8(" input · ") + number(u.outputTokens) +
        QString::fromUtf8(" output") + QLatin1Char('\n') +
        (u.monthlyTokens ? number(*u.monthlyTokens) + QString::fromUtf8(" monthly limit")
                         : QString::fromUtf8("No token limit")) +
        QString::fromUtf8(" · Resets ") + date(u.resetsAt) + QString::fromUtf8(" UTC");
    const QString costValue =
        u.reportedCostUsd ? cost(*u.reportedCostUsd) : QString::fromUtf8("Price unavailable");
    // The plain text appears only when there are calls and all have a price. With 1 unpriced call
    // out of 3 and a known sum it reads "1 call has no reported price. The amount shown is
    // incomplete." With no calls at all it reads "0 calls have no reported price. No price has
    // been recorded."
    const QString costText =
        u.unknownCostCalls != 0 || u.calls < 1
            ? number(u.unknownCostCalls) + QLatin1Char(' ') + usageCallsHave(u.unknownCostCalls) +
                  QString::fromUtf8(" no reported price. ") +
                  (u.reportedCostUsd ? QString::fromUtf8("The amount shown is incomplete.")
                                     : QString::fromUtf8("No price has been recorded."))
            : QString::fromUtf8(
                  "Provider-reported cost for the recorded calls. This is not an invoice.");
    const QString callsText =
        number(u.calls) + QString::fromUtf8(" model calls · ") + number(u.estimatedCalls) +
        QString::fromUtf8(" use token estimates") + QLatin1Char('\n') +
        number(u.unknownTokenCalls) + QLatin1Char(' ') + usageCallsHave(u.unknownTokenCalls) +
        QString::fromUtf8(" no token total yet, including interrupted or failed calls.");
    // The signature joins every string these cards show, so a change in any one of them changes
    // it.
    parts.add(QString::fromUtf8("counts"),
              account_pages::signature({tokensValue, tokensText, costValue, costText, callsText}),
              [&](QVBoxLayout *column, QWidget *body) {
                  column->addWidget(usageCard(QString::fromUtf8("usage-tokens"),
                                              QString::fromUtf8("Recorded tokens"), tokensValue,
                                              tokensText, body));
                  column->addWidget(usageCard(QString::fromUtf8("usage-cost"),
                                              QString::fromUtf8("Reported model cost"), costValue,
                                              costText, body));
                  column->addWidget(
                      account_pages::line(callsText, QString::fromUtf8("usage-calls"), body));
              });

    const QString sinceText =
        u.recordedSince ? QString::fromUtf8("Tracking started ") + date(*u.recordedSince) +
                              QString::fromUtf8(" UTC. Earlier usage is not included.")
                        : QString::fromUtf8("Tracking begins with your next bot model call. "
                                            "Earlier usage is not included.");
    // The open flag is part of the signature because it decides both the arrow and whether the
    // explanation below is built.
    parts.add(
        QString::fromUtf8("counted"),
        account_pages::signature({QString::number(m_countedOpen), sinceText}),
        [&](QVBoxLayout *column, QWidget *body) {
            auto *counted = new QToolButton(body);
            counted->setObjectName(QString::fromUtf8("usage-counted-toggle"));
            counted->setText(QString::fromUtf8("What is counted?"));
            counted->setAccessibleName(QString::fromUtf8("What is counted?"));
            counted->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            counted->setArrowType(m_countedOpen ? Qt::DownArrow : Qt::RightArrow);
            counted->setAutoRaise(true);
            design::setExpanded(counted, m_countedOpen);
            // The click changes only the flag; the arrow and the text follow from it when the page
            // is drawn again.
            connect(counted, &QToolButton::clicked, this, [this] {
                m_countedOpen = !m_countedOpen;
                scheduleRender();
            });
            column->addWidget(counted, 0, Qt::AlignLeft);
            if (!m_countedOpen)
                return;
            column->addWidget(
                account_pages::line(sinceText, QString::fromUtf8("usage-counted-since"), body));
            column->addWidget(account_pages::line(
                QString::fromUtf8("Includes bot model calls for chat, tasks, research and phone "
                                  "turns. Excludes speech services, telephony, tool fees, other "
                                  "background models and unreported fallback attempts. Check "
                                  "your provider for complete billing."),
                QString::fromUtf8("usage-counted-scope"), body));
        });

    parts.add(QString::fromUtf8("limits"), {}, [](QVBoxLayout *column, QWidget *body) {
        column->addWidget(design::textLabel(QString::fromUtf8("Monthly limits"),
                                            design::TextRole::titleMedium, body));
        column->addWidget(account_pages::line(
            QString::fromUtf8("Limits are off by default. Token limits stop new calls once "
                              "recorded usage reaches the limit. Calls already in progress may "
                              "exceed it; unknown usage is not counted. A cost warning is "
                              "advisory and cannot cap your bill."),
            {}, body));
    });
    // One row of the table below, so both inputs share the same building code. The text and
    // problem pointers lead to page members, not copies, which lets an edit reach the state that
    // save() reads.
    struct Field {
        const char *key;
        const char *label;
        const char *helper;
        QString *text;
        std::optional<QString> *problem;
        Qt::InputMethodHints hints;
    };
    const Field fields[] = {
        {"monthly-tokens", "Monthly token limit", "Leave blank for no limit", &m_tokenText,
         &m_tokenProblem, Qt::ImhDigitsOnly},
        {"cost-warning", "Cost warning (USD)", "Optional · based on available reported prices",
         &m_costText, &m_costProblem, Qt::ImhFormattedNumbersOnly},
    };
    for (const Field &field : fields) {
        const QString key = QString::fromUtf8(field.key);
        const QString label = QString::fromUtf8(field.label);
        // Copied so the signature and the builder use the same message. Only the problem is in the
        // signature, not the typed text, so typing alone doesn't change it.
        const std::optional<QString> problem = *field.problem;
        QString *target = field.text;
        // The input is kept while the user types; only its text follows the state.
        const auto follow = [key, target](QWidget *part) {
            // Setting text moves the cursor, so it happens only when the state really differs, as
            // after a load. Key and target are captured by value, leaving this callback
            // independent of the loop's locals.
            if (auto *edit = part->findChild<QLineEdit *>(key); edit && edit->text() != *target)
                edit->setText(*target);
        };
        parts.add(
            QString::fromUtf8("field-") + key, problem.value_or(QString()),
            [&](QVBoxLayout *column, QWidget *body) {
                column->addWidget(design::textLabel(label, design::TextRole::fieldLabel, body));
                auto *edit = new QLineEdit(*target, body);
                edit->setObjectName(key);
                edit->setAccessibleName(label);
                edit->setInputMethodHints(field.hints);
                account_pages::enableUnlessBusy(edit, true);
                // textEdited fires for the user's typing but not for setText(), so refilling the
                // input from the state doesn't write back into it.
                connect(edit, &QLineEdit::textEdited, this,
                        [target](const QString &t) { *target = t; });
                column->addWidget(edit);
                // The message takes the helper's place, and is also set as the accessible
                // description so that it is tied to the input itself.
                if (problem) {
                    const QByteArray errorKey = key.toUtf8() + "-error";
                    column->addWidget(design::textLabel(*problem, design::TextRole::bodySmall,
                                                        body, errorKey.constData(),
                                                        design::Role::error));
                    edit->setAccessibleDescription(*problem);
                } else {
                    column->addWidget(design::textLabel(QString::fromUtf8(field.helper),
                                                        design::TextRole::fieldHint, body));
                }
            },
            follow);
    }
    parts.add(QString::fromUtf8("save"), {}, [this](QVBoxLayout *column, QWidget *body) {
        QPushButton *saveButton = account_pages::pageButton(
            QString::fromUtf8("Save limits"), QString::fromUtf8("usage-save"), true, body);
        account_pages::enableUnlessBusy(saveButton, true);
        connect(saveButton, &QPushButton::clicked, this,
                [this] { home_tasks::detach(save(), "saving the usage limits"); });
        column->addWidget(saveButton, 0, Qt::AlignLeft);
    });
    if (m_notice)
        parts.add(QString::fromUtf8("notice"), *m_notice, [&](QVBoxLayout *column, QWidget *body) {
            column->addWidget(
                account_pages::line(*m_notice, QString::fromUtf8("usage-notice"), body));
        });
}

} // namespace orvo
