/*
 * Shows what a bot has installed as a card, and turns raw byte counts, timestamps and state names
 * into the card's wording. The first show event starts load(), which awaits the injected loader,
 * stores its answer or an error in members and calls render(). confirmReset() asks the user,
 * awaits the injected reset and then goes through load() again. render() rebuilds the body from
 * m_system, m_loaded, m_error and m_resetting, so a change to one of them stays invisible until
 * render() runs. Both coroutines may outlive the widget, so they test a QPointer after an await
 * before they touch members.
 */
#include "ui/bot_cards/bot_system_section.h"

#include "core/clock.h"
#include "ui/bot_cards/bot_card_parts.h"
#include "ui/chat/details/details_parts.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/home/home_tasks.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <cmath>

namespace orvo {

// Rounds to the nearest unit. The unit is picked from the unrounded count, so 1073741823 bytes,
// one short of a gigabyte, reads "1024 MB", while one byte more reads "1 GB".
QString systemBytesLabel(std::int64_t bytes)
{
    constexpr double mebibyte = 1048576.0;
    constexpr double gibibyte = 1073741824.0;
    if (bytes < 1073741824LL)
        return QString::number(static_cast<std::int64_t>(std::round(bytes / mebibyte))) +
               QStringLiteral(" MB");
    const double gigabytes = bytes / gibibyte;
    // One decimal below 10 GB; a rounding that reaches 10 drops the decimal.
    double shown = std::round(gigabytes * 10.0) / 10.0;
    // For 9.96 GB the tenths round to 10.0, so the value is rounded again to whole gigabytes and
    // reads "10 GB". 9.94 stays below and reads "9.9 GB".
    if (gigabytes >= 10.0 || shown >= 10.0)
        shown = std::round(gigabytes);
    QString text = QString::number(shown, 'f', shown >= 10.0 ? 0 : 1);
    // Turns "2.0" into "2". Values from 10 up were printed without decimals, so they have no such
    // ending to lose.
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text + QStringLiteral(" GB");
}

// Integer division drops the remainder, so 119 seconds is still "1 min ago". If updated lies after
// now, for instance because two clocks differ, the difference is negative and falls under "just
// now".
QString systemUpdatedText(const Instant &updated, const Instant &now)
{
    const std::int64_t seconds = (now.micros() - updated.micros()) / 1'000'000;
    if (seconds < 60)
        return QStringLiteral("Updated just now");
    if (seconds < 3600)
        return QStringLiteral("Updated %1 min ago").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("Updated %1 h ago").arg(seconds / 3600);
    const std::int64_t days = seconds / 86400;
    return QStringLiteral("Updated %1 %2 ago")
        .arg(days)
        .arg(days == 1 ? QStringLiteral("day") : QStringLiteral("days"));
}

namespace bot_system_texts {

std::optional<QString> versionLabel(const std::optional<QString> &baseVersion)
{
    if (!baseVersion)
        return std::nullopt;
    // Anchored at the start only, so whatever follows the "T" is ignored. Being static, the
    // pattern is built once and shared by later calls.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})T"));
    const QRegularExpressionMatch match = pattern.match(*baseVersion);
    if (!match.hasMatch())
        return std::nullopt;
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    // The pattern proves digits, not a date: "20241301T" matches with month 13. The month check
    // also keeps the index into months[] within its twelve entries.
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QString::number(day) + QLatin1Char(' ') + QLatin1String(months[month - 1]) +
           QLatin1Char(' ') + match.captured(1);
}

// With 23 names the text lists the first 20 and ends in " and 3 more". The order of the list is
// kept, and an empty list gives an empty string.
QString names(const QStringList &list)
{
    constexpr int shown = 20;
    if (list.size() <= shown)
        return list.join(QStringLiteral(", "));
    return list.mid(0, shown).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           QString::number(list.size() - shown) + QStringLiteral(" more");
}

// The order of the tests matters: "ready" with missing packages must be caught before the later
// test that takes "ready" as merely waiting. A state that none of the tests names is decided by
// updateWaiting().
QString replayText(const BotSystem &system)
{
    if (system.state == QLatin1String("ready") && !system.missing.isEmpty())
        return QStringLiteral("Updated, some packages are missing: ") + names(system.missing);
    if (system.state == QLatin1String("failed"))
        return QStringLiteral("Update failed, will retry");
    if (system.state == QLatin1String("pending") || system.state == QLatin1String("ready"))
        return QStringLiteral("Update waiting");
    return system.updateWaiting() ? QStringLiteral("Update waiting") : QStringLiteral("Up to date");
}

} // namespace bot_system_texts

// A null clock means the system clock. The pointer is kept without ownership, so a clock passed in
// must outlive the widget. Nothing is loaded yet, and the first render() shows the progress bar.
// It needs m_column, which is why the layout is made before it.
BotSystemSection::BotSystemSection(BotPtr bot, BotSystemLoader load, BotSystemReset reset,
                                   std::shared_ptr<SessionRequestRegistry> registry, Clock *clock,
                                   QWidget *parent)
    : QWidget(parent), m_bot(std::move(bot)), m_load(std::move(load)), m_reset(std::move(reset)),
      m_registry(std::move(registry)), m_clock(clock ? clock : &Clock::system())
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    render();
}

void BotSystemSection::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // Qt sends a show event each time the widget reappears. The flag is set before the load starts
    // and is not cleared on failure, so showing the card again does not load again.
    m_started = true;
    home_tasks::detach(load(), "loading a bot's system");
}

// Handles its own failures, so a caller sees them in m_error and not as an exception. An answer of
// none counts as success: it replaces the earlier details and clears the error.
QCoro::Task<> BotSystemSection::load()
{
    QPointer<BotSystemSection> self(this);
    try {
        // Throwing here sends an absent loader down the same path as a failed one, so the card
        // shows a message instead of waiting with a progress bar.
        if (!m_load)
            throw std::runtime_error("no system loader");
        QCoro::Task<std::optional<BotSystem>> loading = m_load(m_bot->id);
        std::optional<BotSystem> system = co_await std::move(loading);
        if (!self)
            co_return;
        m_system = std::move(system);
        m_loaded = true;
        m_error.reset();
    } catch (...) {
        if (!self)
            co_return;
        // A failure counts as loaded too, or the progress bar would stay. m_system is left alone,
        // so after a failed reload the earlier details remain above the warning.
        m_loaded = true;
        m_error = chat_details::failureMessage(
            std::current_exception(), QStringLiteral("The system details could not be loaded."));
    }
    render();
}

QCoro::Task<> BotSystemSection::confirmReset()
{
    if (!m_system || m_resetting)
        co_return;
    QPointer<BotSystemSection> self(this);
    const QString name = m_bot->name;
    const qsizetype count = m_system->packages.size();
    // Gives " (1 package)" or " (3 packages)". With nothing installed it is empty, so the sentence
    // closes directly after "installed".
    const QString suffix =
        count == 0 ? QString()
                   : QStringLiteral(" (%1 %2)")
                         .arg(count)
                         .arg(count == 1 ? QStringLiteral("package") : QStringLiteral("packages"));
    QCoro::Task<bool> asking = chat_details::ask(
        this, QStringLiteral("bot-system-reset"),
        QStringLiteral("Reset ") + name + QStringLiteral("'s system?"),
        QStringLiteral("This removes the software ") + name + QStringLiteral(" installed") +
            suffix + QStringLiteral(". Files in ") + name +
            QStringLiteral("'s home, workspace and shared folders are kept. It takes effect the "
                           "next time ") +
            name + QStringLiteral("'s computer restarts."),
        QStringLiteral("Keep system"), QStringLiteral("Reset system"), true, m_registry);
    const bool yes = co_await std::move(asking);
    if (!yes || !self)
        co_return;
    // Set and rendered before the await so the button is disabled while the reset runs, and a
    // second call returns at the top.
    m_resetting = true;
    m_error.reset();
    render();
    std::optional<QString> failure;
    try {
        if (!m_reset)
            throw std::runtime_error("no system reset");
        QCoro::Task<> resetting = m_reset(m_bot->id);
        co_await std::move(resetting);
        if (!self)
            co_return;
        // load() renders while m_resetting is still true, so the button keeps reading "Resetting…"
        // until the last render() below. Its failures go straight to m_error, so failure stands
        // for the reset step.
        co_await load();
    } catch (...) {
        failure = chat_details::failureMessage(std::current_exception(),
                                               QStringLiteral("The system could not be reset."));
    }
    // Covers the ways here that have not tested self yet: a reset that threw, and a load() during
    // which the widget was destroyed.
    if (!self)
        co_return;
    if (failure)
        m_error = failure;
    m_resetting = false;
    render();
}

void BotSystemSection::render()
{
    // A server without system details for the bot: the card takes no space.
    if (m_loaded && !m_system && !m_error) {
        // deleteLater() keeps the old body alive until control returns to the event loop, in case
        // one of its children is still delivering a signal. After that the QPointer is null, and a
        // repeated empty answer skips this.
        if (m_body)
            m_body->deleteLater();
        hide();
        return;
    }
    QVBoxLayout *column =
        bot_cards::replaceBody(m_column, m_body, "bot-system", QStringLiteral("SYSTEM"));
    QWidget *body = m_body;
    if (!m_loaded)
        column->addWidget(design::thinProgressBar(body, "bot-system-progress"));
    // Details and error are tested separately: a failed first load shows just the warning, a
    // failed reload or reset shows both.
    if (m_loaded && m_system)
        details(column, body);
    if (m_error)
        column->addWidget(bot_cards::warning(*m_error, body, "bot-system-error"));
}

// Needs m_system to hold a value, which render() checks. A bot that is not enabled gets one line
// and no reset button.
void BotSystemSection::details(QVBoxLayout *column, QWidget *parent)
{
    using namespace bot_system_texts;
    const BotSystem &system = *m_system;
    const QString name = m_bot->name;
    if (!system.enabled) {
        column->addWidget(
            bot_cards::line(name + QStringLiteral(" can't install system software yet."), parent,
                            "bot-system-disabled", bot_cards::Tone::plain));
        return;
    }
    const QString usage = systemBytesLabel(system.usedBytes) + QStringLiteral(" of ") +
                          systemBytesLabel(system.quotaBytes) +
                          QStringLiteral(" used by installed software");
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("bot-system-usage"));
    // A thousand steps give the bar tenths of a percent: 1.5 GB of 4 GB is a share of 0.375 and a
    // value of 375. A quota below 1 gives an empty bar instead of a division by zero, and use
    // beyond the quota gives a full one.
    bar->setRange(0, 1000);
    const double share =
        system.quotaBytes < 1
            ? 0.0
            : std::clamp(double(system.usedBytes) / double(system.quotaBytes), 0.0, 1.0);
    bar->setValue(int(std::lround(share * 1000)));
    bar->setTextVisible(false);
    bar->setFixedHeight(bot_cards::storageBar);
    bar->setAccessibleName(QStringLiteral("System storage: ") + usage);
    column->addWidget(bar);
    column->addWidget(bot_cards::line(usage, parent, "bot-system-used", bot_cards::Tone::muted));
    // Tested before the package list, so a locked home hides the list even if it has entries. The
    // age of the record is left out for the same state below.
    if (system.homeLocked)
        column->addWidget(bot_cards::line(QStringLiteral("Start ") + name +
                                              QStringLiteral(" to see what it installed."),
                                          parent, "bot-system-locked", bot_cards::Tone::muted));
    else if (!system.packages.isEmpty())
        column->addWidget(bot_cards::line(QStringLiteral("Installed: ") + names(system.packages),
                                          parent, "bot-system-packages", bot_cards::Tone::plain));
    else
        column->addWidget(bot_cards::line(QStringLiteral("Nothing installed yet."), parent,
                                          "bot-system-packages", bot_cards::Tone::muted));
    if (system.recordedAt && !system.homeLocked)
        column->addWidget(bot_cards::line(systemUpdatedText(*system.recordedAt, m_clock->now()),
                                          parent, "bot-system-updated", bot_cards::Tone::muted));
    if (!system.sources.isEmpty())
        column->addWidget(
            bot_cards::line(QStringLiteral("Extra software sources: ") + names(system.sources),
                            parent, "bot-system-sources", bot_cards::Tone::muted));
    if (system.localFiles)
        column->addWidget(bot_cards::line(QStringLiteral("Files it added outside its packages"),
                                          parent, "bot-system-local-files",
                                          bot_cards::Tone::muted));
    if (const std::optional<QString> version = versionLabel(system.baseVersion))
        column->addWidget(bot_cards::line(QStringLiteral("System version ") + *version, parent,
                                          "bot-system-version", bot_cards::Tone::muted));
    // These are the conditions of the first two texts in replayText(). Change them together, or
    // the colour and the wording drift apart.
    const bool amber = system.state == QLatin1String("failed") ||
                       (system.state == QLatin1String("ready") && !system.missing.isEmpty());
    column->addWidget(bot_cards::line(replayText(system), parent, "bot-system-replay",
                                      amber ? bot_cards::Tone::warning : bot_cards::Tone::muted));
    // For "ready" the replay line above already names the missing packages, so this line would
    // list them twice.
    if (!system.missing.isEmpty() && system.state != QLatin1String("ready"))
        column->addWidget(
            bot_cards::line(QStringLiteral("Some packages are missing: ") + names(system.missing),
                            parent, "bot-system-missing", bot_cards::Tone::warning));
    if (system.resetPending)
        column->addWidget(bot_cards::line(
            QStringLiteral("Resets the next time ") + name + QStringLiteral(" restarts."), parent,
            "bot-system-reset-pending", bot_cards::Tone::muted));
    QPushButton *reset = chat_details::textButton(
        m_resetting ? QStringLiteral("Resetting…") : QStringLiteral("Reset system…"),
        m_resetting ? QString() : QStringLiteral("restart_alt"), parent,
        QStringLiteral("bot-system-reset"));
    reset->setEnabled(!m_resetting && !system.resetPending);
    QPointer<BotSystemSection> self(this);
    // confirmReset() leads to render(), which replaces the body this button sits in. The lambda
    // therefore reaches the section through self and not through the button.
    connect(reset, &QPushButton::clicked, this, [self] {
        if (self)
            home_tasks::detach(self->confirmReset(), "resetting a bot's system");
    });
    column->addWidget(reset, 0, Qt::AlignLeft);
}

} // namespace orvo
