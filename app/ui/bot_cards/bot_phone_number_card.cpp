/*
 * Shows a bot's phone number and lets the user get, copy or release one. The card loads the
 * texting status when first shown and draws itself from the status, the error and the busy flag.
 * Getting a number opens a dialog that searches an area code and claims one of the results;
 * releasing asks for confirmation first. The card reloads after a release attempt, and after a
 * dialog that claimed a number or may have done so, so the number shown comes from the server and
 * not from the dialog. Both classes use m_busy to keep their requests from overlapping.
 */
#include "ui/bot_cards/bot_phone_number_card.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/bot_cards/bot_card_parts.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/chat/details/details_parts.h"
#include "ui/chat/details/session_dialog.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/transient_notice.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>

namespace orvo {
namespace {

const QString kPhoneNoAnswer = QStringLiteral("The phone number response is invalid.");

// The status of a failure that reached the server, none for anything else.
std::optional<int> phoneFailureStatus(std::exception_ptr failure)
{
    // An exception_ptr does not reveal its type, so it is thrown again and sorted by the catch
    // clauses. A ControlPlaneException carrying 503 gives 503, while any other exception gives
    // nothing, which claim() treats as an unknown outcome.
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.statusCode();
    } catch (...) {
        return std::nullopt;
    }
}

// Gives the release, which returns no value, a bool result to fit runGatewayOperation<bool>. The
// value is true whenever it arrives at all; a failure comes out as an exception instead.
QCoro::Task<bool> releasedPhone(ControlPlaneGateway &gateway, QString botId)
{
    QCoro::Task<> releasing = gateway.texting().releasePhoneNumber(botId);
    co_await std::move(releasing);
    co_return true;
}

} // namespace

// Creates the fixed controls once; later calls to render() only switch them on or off and rebuild
// the list of numbers in m_optionsSlot. The render() at the end sets the opening state: no
// progress bar, no error and "Get number" off.
GetNumberDialog::GetNumberDialog(BotPtr bot, ChatGatewayRunner withMessagingGateway,
                                 QWidget *parent)
    : QDialog(parent), m_bot(std::move(bot)), m_runner(std::move(withMessagingGateway))
{
    const QString title = QStringLiteral("Get a phone number for ") + m_bot->name;
    setObjectName(QStringLiteral("phone-get-dialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setModal(true);
    design::setVariant(this, design::Variant::dialog);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, this);
    design::applyTextStyle(heading, design::TextRole::dialogTitle);
    layout->addWidget(heading);
    auto *content = new QWidget(this);
    content->setFixedWidth(bot_cards::numberDialogWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    m_areaCode = new QLineEdit(content);
    m_areaCode->setObjectName(QStringLiteral("phone-area-code"));
    m_areaCode->setPlaceholderText(QStringLiteral("Area code"));
    m_areaCode->setAccessibleName(QStringLiteral("Area code"));
    m_areaCode->setMaxLength(3);
    m_areaCode->setInputMethodHints(Qt::ImhDigitsOnly);
    // Limits typing to digits but accepts partial input, because returnPressed is only emitted for
    // text the validator accepts. Enter after "21" therefore still reaches search(), which
    // explains what is wanted.
    m_areaCode->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this));
    row->addWidget(m_areaCode, 1);
    m_search = new QPushButton(QStringLiteral("Search"), content);
    m_search->setObjectName(QStringLiteral("phone-search"));
    // Push buttons in a QDialog are auto-default, so Enter in the area code field would also press
    // one of them. Turning this off on all three buttons leaves Enter to the search alone.
    m_search->setAutoDefault(false);
    design::setVariant(m_search, design::Variant::outlinedButton);
    row->addWidget(m_search);
    column->addLayout(row);
    m_progress = design::thinProgressBar(content, "phone-progress");
    column->addWidget(m_progress);
    m_optionsSlot = new QVBoxLayout;
    column->addLayout(m_optionsSlot);
    m_errorLabel = bot_cards::warning(QString(), content, "phone-error");
    column->addWidget(m_errorLabel);
    layout->addWidget(content);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("phone-cancel"));
    m_cancel->setAutoDefault(false);
    design::setVariant(m_cancel, design::Variant::textButton);
    buttons->addWidget(m_cancel);
    m_claim = new QPushButton(QStringLiteral("Get number"), this);
    m_claim->setObjectName(QStringLiteral("phone-claim"));
    m_claim->setAutoDefault(false);
    design::setVariant(m_claim, design::Variant::filledButton);
    buttons->addWidget(m_claim);
    layout->addLayout(buttons);
    QPointer<GetNumberDialog> self(this);
    const auto searching = [self] {
        if (self && !self->m_busy)
            home_tasks::detach(self->search(), "searching phone numbers");
    };
    connect(m_areaCode, &QLineEdit::returnPressed, this, searching);
    connect(m_search, &QPushButton::clicked, this, searching);
    // reject() is virtual, so this click reaches the override below and is refused while a request
    // runs.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_claim, &QPushButton::clicked, this, [self] {
        if (self)
            home_tasks::detach(self->claim(), "claiming a phone number");
    });
    m_areaCode->setFocus(Qt::OtherFocusReason);
    render();
}

QCoro::Task<> GetNumberDialog::search()
{
    // The first digit must be 2 to 9: "212" passes, while "112" and "21" are refused. The
    // validator on the field is looser and lets all three be typed.
    static const QRegularExpression areaCode(QStringLiteral("^[2-9]\\d{2}$"));
    const QString code = m_areaCode->text().trimmed();
    if (m_busy)
        co_return;
    if (!areaCode.match(code).hasMatch()) {
        // Only the error changes here, so numbers from an earlier search and the one selected stay
        // available.
        m_error = QStringLiteral("Enter a 3-digit US area code.");
        render();
        co_return;
    }
    QPointer<GetNumberDialog> self(this);
    // The old results are dropped before the request, so a number from the previous area code
    // cannot be claimed while the new search runs or after it fails. m_uncertain is left alone, so
    // searching again does not turn "Get number" back on after an unclear claim.
    m_busy = true;
    m_error.reset();
    m_options.reset();
    m_selection.reset();
    render();
    const QString botId = m_bot->id;
    try {
        QCoro::Task<QList<AvailablePhoneNumber>> asking =
            runGatewayOperation<QList<AvailablePhoneNumber>>(
                m_runner,
                [botId, code](ControlPlaneGateway &gateway) {
                    return gateway.texting().availablePhoneNumbers(botId, code);
                },
                kPhoneNoAnswer);
        QList<AvailablePhoneNumber> found = co_await std::move(asking);
        if (!self)
            co_return;
        m_options = found;
        // The first number is preselected, so "Get number" works without another click. An empty
        // result is stored too, but render() draws no list for it and the message stands in its
        // place.
        if (!found.isEmpty())
            m_selection = found.first().e164;
        else
            m_error = QStringLiteral("No numbers in that area code. Try another.");
    } catch (...) {
        if (!self)
            co_return;
        m_error = chat_details::failureMessage(
            std::current_exception(), QStringLiteral("Could not search for numbers. Try again."));
    }
    // Cleared before render(), which reads it to enable the controls again; both the found and the
    // failed path arrive here.
    m_busy = false;
    render();
}

QCoro::Task<> GetNumberDialog::claim()
{
    // The button is already off in these states, but claim() is public and repeats the test for
    // other callers.
    if (!m_selection || m_busy || m_uncertain)
        co_return;
    QPointer<GetNumberDialog> self(this);
    m_busy = true;
    m_error.reset();
    render();
    // Copies for the request, which then depends on neither the dialog nor a later change of
    // selection.
    const QString botId = m_bot->id;
    const QString number = *m_selection;
    try {
        QCoro::Task<BotPhoneNumber> claiming = runGatewayOperation<BotPhoneNumber>(
            m_runner,
            [botId, number](ControlPlaneGateway &gateway) {
                return gateway.texting().claimPhoneNumber(botId, number);
            },
            kPhoneNoAnswer);
        co_await std::move(claiming);
        if (!self)
            co_return;
        m_busy = false;
        // Closes with QDialog::Accepted, the answer on which getNumber() reloads the card.
        accept();
        co_return;
    } catch (...) {
        if (!self)
            co_return;
        const std::exception_ptr failure = std::current_exception();
        const std::optional<int> status = phoneFailureStatus(failure);
        const QString message = chat_details::failureMessage(
            failure, QStringLiteral("Could not confirm the new number."));
        // A status below 500 is taken as a clear refusal: after 409, for example, the message is
        // shown and another number can be claimed. After 503, or with no status at all, the number
        // may already belong to the bot, so claiming stays off and isUncertain() makes the card
        // reload once the dialog closes.
        if (!status || *status >= 500) {
            // The server may have given the number all the same.
            m_uncertain = true;
            m_error = message +
                      QString::fromUtf8(" The result is unknown. Close this dialog and check the "
                                        "bot’s phone number before getting another.");
        } else {
            m_error = message;
        }
    }
    m_busy = false;
    render();
}

// Escape and the window's close button also go through QDialog's reject(), so this one test covers
// them as well as "Cancel".
void GetNumberDialog::reject()
{
    if (m_busy)
        return;
    QDialog::reject();
}

void GetNumberDialog::render()
{
    m_areaCode->setEnabled(!m_busy);
    m_search->setEnabled(!m_busy);
    m_progress->setVisible(m_busy);
    m_cancel->setEnabled(!m_busy);
    m_claim->setEnabled(!m_busy && m_selection.has_value() && !m_uncertain);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    // Every call discards the old list, even when only the busy flag changed. The radio buttons
    // are then rebuilt from m_options and m_selection, which hold the real state.
    if (m_optionsBody) {
        m_optionsBody->hide();
        m_optionsBody->deleteLater();
    }
    if (!m_options || m_options->isEmpty())
        return;
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("phone-options"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto *group = new QButtonGroup(body);
    QPointer<GetNumberDialog> self(this);
    for (const AvailablePhoneNumber &option : *m_options) {
        QString label = formatPhoneNumber(option.e164);
        auto *radio = new QRadioButton(label, body);
        radio->setObjectName(QStringLiteral("phone-option-") + option.e164);
        radio->setAccessibleName(
            option.locality.isEmpty() ? label : label + QStringLiteral(", ") + option.locality);
        // Set before the signal is connected, so restoring the selection does not run the handler
        // below.
        radio->setChecked(m_selection == option.e164);
        radio->setEnabled(!m_busy);
        group->addButton(radio);
        const QString e164 = option.e164;
        // Moving the choice from one number to another emits toggled twice, with false for the old
        // button and true for the new; only the second is acted on. The claim button is updated
        // directly because render() would replace the very button that is sending the signal.
        connect(radio, &QRadioButton::toggled, this, [self, e164](bool on) {
            if (!self || !on || self->m_busy)
                return;
            self->m_selection = e164;
            self->m_claim->setEnabled(!self->m_uncertain);
        });
        column->addWidget(radio);
        if (!option.locality.isEmpty()) {
            QLabel *locality = bot_cards::line(option.locality, body, "phone-option-locality",
                                               bot_cards::Tone::muted);
            // The left margin indents the place name under its radio button's text.
            locality->setContentsMargins(24, 0, 0, 0);
            column->addWidget(locality);
        }
    }
    m_optionsSlot->addWidget(body);
    m_optionsBody = body;
}

// m_busy starts out true, so this first render() shows the progress bar even before a request has
// been sent. As in the mail card, an empty writer means the system clipboard.
BotPhoneNumberCard::BotPhoneNumberCard(BotPtr bot, ChatGatewayRunner withMessagingGateway,
                                       std::shared_ptr<SessionRequestRegistry> registry,
                                       ClipboardWriter clipboard, Clock *clock, QWidget *parent)
    : QWidget(parent), m_bot(std::move(bot)), m_runner(std::move(withMessagingGateway)),
      m_registry(std::move(registry)), m_clipboard(clipboard ? std::move(clipboard) : systemClipboard()), m_clock(clock)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    render();
}

void BotPhoneNumberCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Later show events keep what is already loaded; after the first one, only getNumber() and
    // release() reload the card from here.
    if (m_started)
        return;
    m_started = true;
    home_tasks::detach(load(), "loading a bot's phone number");
}

QCoro::Task<> BotPhoneNumberCard::load()
{
    QPointer<BotPhoneNumberCard> self(this);
    // m_status is kept during a reload, so a known number stays on screen with its "Release
    // number" button off instead of giving way to the progress bar.
    m_busy = true;
    m_error.reset();
    render();
    const QString botId = m_bot->id;
    try {
        QCoro::Task<BotTextingStatus> loading = runGatewayOperation<BotTextingStatus>(
            m_runner,
            [botId](ControlPlaneGateway &gateway) {
                return gateway.texting().textingStatus(botId);
            },
            QStringLiteral("The phone number could not be loaded."));
        BotTextingStatus status = co_await std::move(loading);
        if (!self)
            co_return;
        m_status = std::move(status);
    } catch (...) {
        if (!self)
            co_return;
        // An earlier status survives a failed reload, and render() then puts this message beneath
        // it.
        m_error = chat_details::failureMessage(
            std::current_exception(), QStringLiteral("The phone number could not be loaded."));
    }
    m_busy = false;
    render();
}

QCoro::Task<> BotPhoneNumberCard::getNumber()
{
    if (m_busy)
        co_return;
    QPointer<BotPhoneNumberCard> self(this);
    // A guarded pointer, since the dialog may be gone by the time the wait ends. It is parented to
    // the window, not to the card.
    QPointer<GetNumberDialog> dialog = new GetNumberDialog(m_bot, m_runner, window());
    QCoro::Task<int> showing = showSessionDialog(dialog, m_registry);
    const int answer = co_await std::move(showing);
    // Read from the dialog because its answer cannot tell the two cases apart: cancelling after an
    // unclear claim and cancelling without one both give Rejected. A dialog already destroyed
    // counts as not uncertain.
    const bool uncertain = dialog && dialog->isUncertain();
    // Nothing is loaded once the registry is closed, even if the card still exists.
    if (!self || (m_registry && m_registry->isClosed()))
        co_return;
    if (answer == QDialog::Accepted || uncertain)
        co_await load();
}

QCoro::Task<> BotPhoneNumberCard::release(QString e164)
{
    if (m_busy)
        co_return;
    QPointer<BotPhoneNumberCard> self(this);
    // The number is used only in the question; the release request itself names just the bot.
    const QString written = formatPhoneNumber(e164);
    QCoro::Task<bool> asking = chat_details::ask(
        this, QStringLiteral("phone-release"),
        QStringLiteral("Release ") + written + QLatin1Char('?'),
        m_bot->name +
            QStringLiteral(
                " will stop receiving texts at this number, and you may not get it back."),
        QStringLiteral("Cancel"), QStringLiteral("Release number"), true, m_registry);
    const bool yes = co_await std::move(asking);
    // The card may have been destroyed while the question was open, so this is checked before
    // m_busy is set.
    if (!yes || !self)
        co_return;
    m_busy = true;
    render();
    // Held in a local because the load() below resets m_error at its start and would wipe the
    // message.
    std::optional<QString> failure;
    const QString botId = m_bot->id;
    try {
        QCoro::Task<bool> releasing = runGatewayOperation<bool>(
            m_runner,
            [botId](ControlPlaneGateway &gateway) { return releasedPhone(gateway, botId); },
            QStringLiteral("The phone number could not be released."));
        co_await std::move(releasing);
    } catch (...) {
        failure = chat_details::failureMessage(
            std::current_exception(), QStringLiteral("The phone number could not be released."));
    }
    if (!self)
        co_return;
    // The status is read again after success and failure alike, so the card shows what the server
    // now reports. m_busy is still true here and load() clears it when it ends.
    co_await load();
    // Loading is another wait, so the card is checked again. The release failure then replaces any
    // error from the reload, as it answers what the user asked for.
    if (self && failure) {
        m_error = failure;
        render();
    }
}

void BotPhoneNumberCard::copy(const QString &e164)
{
    // Copies the number as stored, not the formatted text shown on the card.
    m_clipboard(e164);
    showTransientNotice(this, QStringLiteral("Number copied"), bot_cards::copyNoticeMillis,
                        bot_cards::noticeInset, m_clock);
}

void BotPhoneNumberCard::render()
{
    QVBoxLayout *column = bot_cards::replaceBody(m_column, m_body, "bot-phone-number",
                                                 QStringLiteral("PHONE NUMBER"));
    QWidget *body = m_body;
    const QString name = m_bot->name;
    QPointer<BotPhoneNumberCard> self(this);
    // load() always leaves a status or an error behind when it finishes on a living card, and
    // m_busy is true until then. Past these first two branches m_status is therefore set, and the
    // later ones dereference it without a test.
    if (m_busy && !m_status) {
        column->addWidget(design::thinProgressBar(body, "phone-progress"));
    } else if (m_error && !m_status) {
        column->addWidget(bot_cards::warning(*m_error, body, "phone-error"));
    } else if (!m_status->number) {
        column->addWidget(
            bot_cards::line(name + QString::fromUtf8(" doesn’t have a phone number yet."), body,
                            "phone-none", bot_cards::Tone::muted));
        auto *get = new QPushButton(QStringLiteral("Get a phone number"), body);
        get->setObjectName(QStringLiteral("phone-get"));
        get->setAccessibleName(get->text());
        get->setIcon(
            design::icon(QStringLiteral("add_call"), design::color(design::Role::text), 18));
        design::setVariant(get, design::Variant::outlinedButton);
        get->setEnabled(!m_busy);
        connect(get, &QPushButton::clicked, this, [self] {
            if (self)
                home_tasks::detach(self->getNumber(), "getting a phone number");
        });
        column->addWidget(get, 0, Qt::AlignLeft);
    } else {
        const QString e164 = m_status->number->e164;
        auto *row = new QHBoxLayout;
        auto *glyph = new QLabel(body);
        glyph->setPixmap(design::icon(QStringLiteral("phone"), design::color(design::Role::muted),
                                      bot_cards::rowIcon)
                             .pixmap(bot_cards::rowIcon, bot_cards::rowIcon));
        row->addWidget(glyph);
        auto *number = new QLabel(formatPhoneNumber(e164), body);
        number->setObjectName(QStringLiteral("phone-number-text"));
        number->setTextFormat(Qt::PlainText);
        number->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont bold = design::font(design::TextRole::bodyMedium);
        bold.setBold(true);
        number->setFont(bold);
        row->addWidget(number, 1);
        QToolButton *copyButton =
            chat_details::iconButton(QStringLiteral("content_copy"), QStringLiteral("Copy number"),
                                     body, QStringLiteral("phone-copy"));
        // The number is captured by value, because a reload replaces m_status while this button
        // may still exist.
        connect(copyButton, &QToolButton::clicked, this, [self, e164] {
            if (self)
                self->copy(e164);
        });
        row->addWidget(copyButton);
        column->addLayout(row);
        column->addWidget(bot_cards::line(QStringLiteral("People can text ") + name +
                                              QStringLiteral(" at this number, and ") + name +
                                              QStringLiteral(" calls from it."),
                                          body, "phone-note", bot_cards::Tone::muted));
        QPushButton *releaseButton = chat_details::textButton(
            QStringLiteral("Release number"), QString(), body, QStringLiteral("phone-release"));
        // Off during a load or a release, matching the m_busy test at the start of release().
        releaseButton->setEnabled(!m_busy);
        connect(releaseButton, &QPushButton::clicked, this, [self, e164] {
            if (self)
                home_tasks::detach(self->release(e164), "releasing a phone number");
        });
        column->addWidget(releaseButton, 0, Qt::AlignLeft);
    }
    // Covers an error that arises while a status is known, such as a failed release: the number
    // stays and the warning goes below it. Without a status the second branch has already shown
    // the error, so it does not appear twice.
    if (m_error && m_status)
        column->addWidget(bot_cards::warning(*m_error, body, "phone-error"));
}

} // namespace orvo
