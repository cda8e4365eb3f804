/*
 * Shows an event's invitees as chips with their status, takes new ones from typed addresses or
 * suggestions, and offers a dialog for choosing the bot that sends invitations. The field doesn't
 * change its own list: adding or removing someone hands a new list to onChanged, and the chips
 * follow once setInputs brings it back. Each edit of the text raises m_generation, and a
 * suggestion answer that returns under an older number is dropped. Coroutines here hold QPointers
 * and check them after waiting, because the widgets can be gone by then.
 */
#include "ui/widgets/calendar/calendar_invitees_field.h"

#include "core/completion.h"
#include "core/ignored_failure.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_people.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/transient_notice.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QSet>
#include <QStyle>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr int kInviteNoticeMillis = 4000;
constexpr int kInviteSettingsWidth = 360;

QString inviteeDisplayName(const CalendarInvitee &invitee)
{
    return invitee.name.isEmpty() ? invitee.email : invitee.name;
}

QLabel *inviteeLine(const QString &text, const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(key);
    // Names, comments and reasons are shown through this label, so plain text keeps any markup in
    // them from being interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    design::applyTextStyle(label, design::TextRole::bodySmall);
    return label;
}

// Deletion is deferred because the rebuild can be started by a click on one of these very
// children, whose signal is still being delivered. Hiding them first keeps the old chips from
// showing beside the new ones until the event loop deletes them.
void inviteeClearChildren(QWidget *container)
{
    for (QWidget *child : container->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
}

QToolButton *inviteeAction(const QString &text, const QString &key, const QString &tip,
                           QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setText(text);
    button->setAccessibleName(text);
    if (!tip.isEmpty())
        button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

// The address is lowercased because add compares addresses exactly. Being managed makes the person
// count toward the limit and gives their chip a remove button.
CalendarInvitee inviteeFromSuggestion(const InviteeSuggestion &suggestion)
{
    CalendarInvitee invitee;
    invitee.email = suggestion.email.toLower();
    invitee.name = suggestion.name;
    invitee.status = QStringLiteral("needs_action");
    invitee.managed = true;
    return invitee;
}

} // namespace

InviteeStatusIcon inviteeStatusIcon(const QString &status)
{
    if (status == QLatin1String("accepted"))
        return {QStringLiteral("check_circle"), QStringLiteral("Accepted")};
    if (status == QLatin1String("declined"))
        return {QStringLiteral("cancel"), QStringLiteral("Declined")};
    if (status == QLatin1String("tentative"))
        return {QStringLiteral("help"), QStringLiteral("Maybe")};
    if (status == QLatin1String("held"))
        return {QStringLiteral("pause_circle"), QStringLiteral("Waiting for your OK")};
    if (status == QLatin1String("failed"))
        return {QStringLiteral("warning"), QStringLiteral("Not sent")};
    if (status == QLatin1String("waiting_to_send"))
        return {QStringLiteral("schedule_send"), QStringLiteral("Waiting to send")};
    // Any status not named above ends here, including the needs_action that a picked suggestion
    // starts with.
    return {QStringLiteral("more_horiz"), QStringLiteral("Waiting for a reply")};
}

// Gives a sentence only for the two states that need the user to act, held and failed. An unknown
// reason is not an error: it falls to the general wording of its state.
std::optional<QString> inviteeAttention(const CalendarInvitee &invitee)
{
    const QString n = inviteeDisplayName(invitee);
    const QString reason = invitee.reason.value_or(QString());
    if (invitee.status == QLatin1String("held")) {
        if (reason == QLatin1String("daily limit"))
            return n + QStringLiteral(" waits for your OK: today's limit of new addresses was "
                                      "reached. Send invites them now.");
        return n + QStringLiteral(" waits for your OK: a bot added this new address. Send "
                                  "invites them.");
    }
    if (invitee.status == QLatin1String("failed")) {
        // The outcome is uncertain here, so the text warns against a resend that could reach the
        // person twice.
        if (reason == QLatin1String("may have been sent"))
            return n + QStringLiteral("'s invitation may have been sent. Resend only if they "
                                      "didn't get it.");
        return n + QStringLiteral("'s invitation couldn't be sent. Resend to try again.");
    }
    return std::nullopt;
}

CalendarInviteesField::CalendarInviteesField(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("calendar-invitees"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *caption = new QLabel(QStringLiteral("Invitees"), this);
    design::applyTextStyle(caption, design::TextRole::bodyMedium);
    column->addWidget(caption);
    m_tokens = new QWidget(this);
    auto *tokens = new QVBoxLayout(m_tokens);
    tokens->setContentsMargins(0, 0, 0, 0);
    tokens->setSpacing(4);
    column->addWidget(m_tokens);
    m_blocked = inviteeLine(QString(), QStringLiteral("calendar-invitees-blocked"), this);
    column->addWidget(m_blocked);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("calendar-invitees-field"));
    m_field->setAccessibleName(QStringLiteral("Add Invitees"));
    m_field->setPlaceholderText(QStringLiteral("Add Invitees"));
    m_field->setFrame(false);
    // The filter sees the arrow keys and Escape before the line edit does, which lets them steer
    // the suggestion list while the cursor stays in the text.
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, this, &CalendarInviteesField::typed);
    connect(m_field, &QLineEdit::returnPressed, this, &CalendarInviteesField::submit);
    column->addWidget(m_field);
    m_suggestionRows = new QWidget(this);
    auto *rows = new QVBoxLayout(m_suggestionRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    m_suggestionRows->setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; } QPushButton[lit=\"true\"] { "
                       "background: %1; }")
            .arg(design::cssColor(design::Role::accent, 0.12)));
    for (int i = 0; i < kShownSuggestions; ++i) {
        auto *row = new QPushButton(m_suggestionRows);
        // A row that took focus on a click would pull it out of the text field.
        row->setFocusPolicy(Qt::NoFocus);
        row->setFlat(true);
        row->setProperty("lit", false);
        row->hide();
        // The row knows only its position, so the click looks up who stands there now; the list
        // may have become shorter since the row was drawn.
        connect(row, &QPushButton::clicked, this, [this, i] {
            const QList<InviteeSuggestion> list = shown();
            if (i < list.size())
                add({inviteeFromSuggestion(list[i])});
            m_field->setFocus(Qt::OtherFocusReason);
        });
        rows->addWidget(row);
        m_rows.append(row);
    }
    column->addWidget(m_suggestionRows);
    m_errorLabel = inviteeLine(QString(), QStringLiteral("calendar-invitees-error"), this);
    m_errorLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(design::cssColor(design::Role::accent)));
    column->addWidget(m_errorLabel);
    // Both calls hide what is still empty: the error line and the suggestion area.
    showError();
    rebuildSuggestions();
}

// Rebuilds the chips only when something they show has changed, so a refresh with equal values
// doesn't replace a button the user is about to press.
void CalendarInviteesField::setInputs(CalendarInviteesFieldInputs inputs)
{
    // Has to be worked out before the new inputs overwrite the old ones. Callbacks can't be
    // compared, but their presence is enough: it decides which buttons exist, and the buttons look
    // up the current callback when clicked. m_built forces the first build even if the inputs
    // equal the defaults.
    const bool same = m_built && inputs.invitees == m_inputs.invitees &&
                      inputs.canChange == m_inputs.canChange &&
                      inputs.blockMessage == m_inputs.blockMessage &&
                      bool(inputs.onApprove) == bool(m_inputs.onApprove) &&
                      bool(inputs.onResend) == bool(m_inputs.onResend);
    m_inputs = std::move(inputs);
    m_built = true;
    m_blocked->setVisible(m_inputs.blockMessage.has_value());
    m_blocked->setText(m_inputs.blockMessage.value_or(QString()));
    m_blocked->setAccessibleName(m_blocked->text());
    // A block message takes the place of the text field, even when the event may be changed.
    m_field->setVisible(!m_inputs.blockMessage && m_inputs.canChange);
    if (!same)
        rebuildTokens();
}

// Builds one chip, owned by parent. Which buttons it gets depends on canChange, on whether the
// invitee is managed here and on the status; rebuildTokens calls it again whenever one of these
// changes.
QWidget *CalendarInviteesField::token(const CalendarInvitee &invitee, QWidget *parent)
{
    auto *chip = new QFrame(parent);
    chip->setObjectName(QStringLiteral("calendar-invitee-") + invitee.email);
    // ".QFrame" styles the chip alone, not the labels inside it.
    chip->setStyleSheet(QStringLiteral(".QFrame { border: 1px solid %1; border-radius: 12px; }")
                            .arg(design::cssColor(design::Role::outline)));
    auto *line = new QHBoxLayout(chip);
    line->setContentsMargins(8, 2, 4, 2);
    line->setSpacing(4);
    const InviteeStatusIcon status =
        inviteeStatusIcon(invitee.isWaiting() ? QStringLiteral("waiting_to_send") : invitee.status);
    auto *icon = new QLabel(chip);
    icon->setObjectName(QStringLiteral("calendar-invitee-status-") + invitee.email);
    icon->setPixmap(design::icon(status.icon, design::color(design::Role::muted), 16).pixmap(16));
    icon->setAccessibleName(status.label);
    icon->setToolTip(invitee.reason && !invitee.isWaiting()
                         ? status.label + QStringLiteral(": ") + *invitee.reason
                         : status.label);
    line->addWidget(icon);
    const QString name = inviteeDisplayName(invitee);
    auto *text = new QLabel(chip);
    text->setTextFormat(Qt::PlainText);
    text->setText(name);
    text->setAccessibleName(name);
    // An ignored width hint keeps a long name from widening the whole panel; the label takes the
    // space that is left, but at least 40 pixels.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->setMinimumWidth(40);
    line->addWidget(text, 1);
    chip->setAccessibleName(name + QStringLiteral(", ") + status.label);
    // Past this point come only buttons that act on the invitation, so people managed in another
    // app, or shown on an event that can't be changed, get just the icon and the name.
    if (!m_inputs.canChange || !invitee.managed)
        return chip;
    const QString email = invitee.email;
    // Filters the list as it stands at the click, not as it was when the chip was built, so an
    // invitee added in between isn't lost. The address is captured by value because the invitee
    // reference doesn't outlive the rebuild.
    const auto remove = [this, email] {
        QList<CalendarInvitee> rest;
        for (const CalendarInvitee &other : m_inputs.invitees) {
            if (other.email != email)
                rest.append(other);
        }
        if (m_inputs.onChanged)
            m_inputs.onChanged(rest);
    };
    if (invitee.status == QLatin1String("held")) {
        // Without an approve callback the chip still offers Remove, so a held invitee can always
        // be taken off an editable event.
        if (m_inputs.onApprove) {
            auto *send = inviteeAction(QStringLiteral("Send"),
                                       QStringLiteral("calendar-invitee-send-") + email,
                                       QStringLiteral("Approve and send the invitation to ") + name,
                                       chip);
            connect(send, &QToolButton::clicked, this, [this, email] {
                // Checked again at the click because setInputs may have replaced the callbacks
                // since the button was made.
                if (m_inputs.onApprove)
                    m_inputs.onApprove(email);
            });
            line->addWidget(send);
        }
        auto *removeText = inviteeAction(QStringLiteral("Remove"),
                                         QStringLiteral("calendar-invitee-remove-") + email,
                                         QString(), chip);
        connect(removeText, &QToolButton::clicked, this, remove);
        line->addWidget(removeText);
        return chip;
    }
    // A failed invitee gets Resend in addition to the close button below; a held one has already
    // returned with its own pair.
    if (invitee.status == QLatin1String("failed") && m_inputs.onResend) {
        auto *resend = inviteeAction(
            QStringLiteral("Resend"), QStringLiteral("calendar-invitee-resend-") + email,
            QStringLiteral("Send the invitation to ") + name + QStringLiteral(" again"), chip);
        connect(resend, &QToolButton::clicked, this, [this, email] {
            if (m_inputs.onResend)
                m_inputs.onResend(email);
        });
        line->addWidget(resend);
    }
    auto *close = new QToolButton(chip);
    close->setObjectName(QStringLiteral("calendar-invitee-remove-") + email);
    close->setAccessibleName(QStringLiteral("Remove ") + name);
    close->setToolTip(QStringLiteral("Remove ") + name);
    close->setIcon(design::icon(u"close", design::color(design::Role::muted), 14));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, remove);
    line->addWidget(close);
    return chip;
}

// Makes several passes over the same list, so that the chips of managed invitees come first, then
// the notes on what needs attention, then people from other apps as one block, and comments last.
void CalendarInviteesField::rebuildTokens()
{
    inviteeClearChildren(m_tokens);
    // The cast relies on the constructor having given m_tokens a QVBoxLayout; another layout type
    // there would break it.
    auto *layout = static_cast<QVBoxLayout *>(m_tokens->layout());
    QList<CalendarInvitee> others;
    for (const CalendarInvitee &invitee : m_inputs.invitees) {
        if (!invitee.managed) {
            others.append(invitee);
            continue;
        }
        layout->addWidget(token(invitee, m_tokens));
    }
    for (const CalendarInvitee &invitee : m_inputs.invitees) {
        if (!invitee.managed)
            continue;
        if (const std::optional<QString> note = inviteeAttention(invitee))
            layout->addWidget(
                inviteeLine(*note, QStringLiteral("calendar-invitee-note-") + invitee.email, m_tokens));
    }
    if (!others.isEmpty()) {
        auto *block = new QWidget(m_tokens);
        block->setObjectName(QStringLiteral("calendar-invitees-others"));
        auto *column = new QVBoxLayout(block);
        column->setContentsMargins(0, 4, 0, 0);
        column->setSpacing(4);
        column->addWidget(inviteeLine(QStringLiteral("Also on this event (managed in another app)"),
                                    QString(), block));
        for (const CalendarInvitee &invitee : others)
            column->addWidget(token(invitee, block));
        layout->addWidget(block);
    }
    for (const CalendarInvitee &invitee : m_inputs.invitees) {
        if (invitee.comment.isEmpty())
            continue;
        QLabel *comment = inviteeLine(inviteeDisplayName(invitee) + QStringLiteral(": \u201c") +
                                        invitee.comment + QStringLiteral("\u201d"),
                                    QStringLiteral("calendar-invitee-comment-") + invitee.email,
                                    m_tokens);
        QFont font = comment->font();
        font.setItalic(true);
        comment->setFont(font);
        // Limits a long comment to about two lines: with a line spacing of 16 the label is at most
        // 34 pixels high.
        comment->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
        layout->addWidget(comment);
    }
}

// Tells which row to light. A row chosen with the arrow keys wins; otherwise the first row is lit
// as the one Enter would take, unless the text already reads as addresses, because submit then
// adds those instead.
std::optional<int> CalendarInviteesField::highlighted() const
{
    if (m_highlight)
        return m_highlight;
    if (shown().isEmpty() || parseInviteeList(m_field->text().trimmed()))
        return std::nullopt;
    return 0;
}

// While a new question is under way the suggestions for the earlier text are still held. This
// tells whether they answer the text as it is now, so that Enter can't add someone who matched
// only what was typed before.
bool CalendarInviteesField::fresh() const
{
    return !m_suggestions.isEmpty() && m_query == m_field->text().trimmed();
}

void CalendarInviteesField::clearSuggestions()
{
    m_suggestions.clear();
    m_highlight.reset();
    rebuildSuggestions();
}

void CalendarInviteesField::typed(const QString &text)
{
    const QString query = text.trimmed();
    // Makes every earlier question stale, even when the text is now empty and no new one follows.
    ++m_generation;
    m_error.reset();
    m_highlight.reset();
    showError();
    if (query.isEmpty() || !m_inputs.suggestions) {
        clearSuggestions();
        return;
    }
    // The old suggestions stay until the answer arrives, so the list doesn't blink on each
    // keystroke; only the lit row is worked out anew.
    rebuildSuggestions();
    home_tasks::detach(ask(query, m_generation), "asking for invitee suggestions");
}

// Answers may come back in any order. If question 4 returns after question 5 was asked,
// m_generation is already 5 and the answer to 4 is dropped, so it can't replace newer suggestions.
QCoro::Task<> CalendarInviteesField::ask(QString query, int generation)
{
    QPointer<CalendarInviteesField> self(this);
    QList<InviteeSuggestion> found;
    try {
        auto asking = m_inputs.suggestions(query);
        found = co_await asking;
    } catch (...) {
        // Suggestions are only a help, so a failure is not shown to the user. The list is cleared
        // only if no newer question has taken over.
        ignoreFailure("asking for invitee suggestions");
        if (self && self->m_generation == generation)
            self->clearSuggestions();
        co_return;
    }
    // Has to come before any member is used, as the field may have been destroyed during the wait.
    if (!self || self->m_generation != generation)
        co_return;
    QList<InviteeSuggestion> kept;
    for (const InviteeSuggestion &suggestion : found) {
        // Compared with the invitees at the time of the answer, ignoring case, so somebody added
        // during the wait isn't offered again.
        const bool invited =
            std::any_of(m_inputs.invitees.begin(), m_inputs.invitees.end(),
                        [&](const CalendarInvitee &i) {
                            return i.email.compare(suggestion.email, Qt::CaseInsensitive) == 0;
                        });
        if (!invited)
            kept.append(suggestion);
    }
    m_suggestions = kept;
    // Stored together with the suggestions, since fresh compares it with the text to decide
    // whether they still apply.
    m_query = query;
    m_highlight.reset();
    rebuildSuggestions();
}

void CalendarInviteesField::rebuildSuggestions()
{
    // The rows are made once and reused: a keystroke only rewrites their texts.
    const QList<InviteeSuggestion> rows = shown();
    const std::optional<int> lit = highlighted();
    for (int i = 0; i < int(m_rows.size()); ++i) {
        QPushButton *row = m_rows[i];
        if (i >= rows.size()) {
            row->hide();
            continue;
        }
        const InviteeSuggestion &s = rows[i];
        const QString text = s.name.isEmpty()
                                 ? s.email
                                 : s.name + QStringLiteral(" <") + s.email + QLatin1Char('>');
        row->setObjectName(QStringLiteral("calendar-invitee-suggestion-") + s.email);
        row->setText(text);
        row->setAccessibleName(text);
        const bool highlight = lit == i;
        // Qt doesn't reapply a style sheet when a dynamic property changes, so the row has to be
        // unpolished and polished to show its new background. Doing it only on a change spares the
        // other rows the restyling.
        if (row->property("lit").toBool() != highlight) {
            row->setProperty("lit", highlight);
            row->style()->unpolish(row);
            row->style()->polish(row);
        }
        row->show();
    }
    m_suggestionRows->setVisible(!rows.isEmpty());
}

void CalendarInviteesField::showError()
{
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setAccessibleName(m_errorLabel->text());
}

bool CalendarInviteesField::eventFilter(QObject *watched, QEvent *event)
{
    // With no suggestions on screen the keys keep their usual meaning, so Escape can then reach
    // the widgets around the field.
    if (watched != m_field || event->type() != QEvent::KeyPress || shown().isEmpty())
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const int last = int(shown().size()) - 1;
    switch (key->key()) {
    case Qt::Key_Down:
        // The first Down turns the implied choice of the top row into an explicit one, and further
        // presses stop at the last row. With three rows the highlight goes 0, 1, 2 and stays at 2.
        m_highlight = m_highlight ? std::min(*m_highlight + 1, last) : 0;
        rebuildSuggestions();
        return true;
    case Qt::Key_Up:
        // Up from the top row drops the explicit choice, which returns Enter to its default
        // behaviour.
        if (!m_highlight || *m_highlight == 0)
            m_highlight.reset();
        else
            m_highlight = *m_highlight - 1;
        rebuildSuggestions();
        return true;
    case Qt::Key_Escape:
        // A held key is swallowed without closing the list, so only a new press dismisses it.
        if (key->isAutoRepeat())
            return true;
        // Without this, an answer still on its way would open the list again right after it was
        // dismissed.
        ++m_generation;
        clearSuggestions();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Tries the readings of the text from the most to the least explicit: a row chosen with the
// arrows, then typed addresses, then the first suggestion, and finally an error. Suggestions count
// only while they are fresh. Empty text that matches none of these leaves the field without an
// error.
void CalendarInviteesField::submit()
{
    const QString text = m_field->text().trimmed();
    const QList<InviteeSuggestion> list = fresh() ? shown() : QList<InviteeSuggestion>{};
    if (m_highlight && *m_highlight < list.size()) {
        add({inviteeFromSuggestion(list[*m_highlight])});
    } else if (const std::optional<QList<CalendarInvitee>> parsed = parseInviteeList(text)) {
        add(*parsed);
    } else if (!list.isEmpty() && !text.contains(QLatin1Char(',')) &&
               !text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('\n'))) {
        add({inviteeFromSuggestion(list.first())});
    } else if (!text.isEmpty()) {
        const QStringList parts = splitInviteeList(text);
        QString message = QStringLiteral("No match: type an email address");
        // With several entries, the message names the first one that can't be read, so the user
        // knows which to correct.
        if (parts.size() > 1) {
            for (const QString &part : parts) {
                if (!parseInvitee(part)) {
                    message = QStringLiteral("Not an email address: ") + part;
                    break;
                }
            }
        }
        m_error = message;
        showError();
    }
    m_field->setFocus(Qt::OtherFocusReason);
}

// Adds all the new people or none. With 48 managed invitees and a limit of 50, adding 3 leaves the
// list as it was and shows the error. The text field is emptied either way.
void CalendarInviteesField::add(QList<CalendarInvitee> people)
{
    // Clearing a non-empty field runs typed at once, and typed resets the error. Any message for
    // this call must therefore be set after this line.
    m_field->clear();
    ++m_generation;
    m_suggestions.clear();
    m_highlight.reset();
    m_error.reset();
    QSet<QString> seen;
    for (const CalendarInvitee &invitee : m_inputs.invitees)
        seen.insert(invitee.email);
    QList<CalendarInvitee> added;
    for (const CalendarInvitee &invitee : people) {
        if (seen.contains(invitee.email))
            continue;
        // Recording each accepted address also drops repeats within the same entry, not just
        // people who were invited before.
        seen.insert(invitee.email);
        added.append(invitee);
    }
    // Invitees managed in another app don't count toward the limit.
    const qsizetype managed =
        std::count_if(m_inputs.invitees.begin(), m_inputs.invitees.end(),
                      [](const CalendarInvitee &i) { return i.managed; });
    if (added.isEmpty())
        m_error = QStringLiteral("Already invited.");
    else if (managed + added.size() > kMaxManaged)
        m_error = QStringLiteral("An event can have at most 50 invitees.");
    rebuildSuggestions();
    showError();
    if (m_error || !m_inputs.onChanged)
        return;
    // Comes last because the callback may lead straight back into setInputs, which replaces the
    // list being read here.
    m_inputs.onChanged(m_inputs.invitees + added);
}

CalendarInviteSettingsDialog::CalendarInviteSettingsDialog(AccountCalendarController *controller,
                                                           CalendarInviteSettings settings,
                                                           QWidget *parent)
    : QDialog(parent), m_controller(controller), m_settings(std::move(settings))
{
    setObjectName(QStringLiteral("calendar-invite-settings"));
    setWindowTitle(QStringLiteral("Invitations"));
    setAccessibleName(windowTitle());
    design::setVariant(this, design::Variant::dialog);
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(windowTitle(), this);
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    column->addWidget(title);
    auto *caption = new QLabel(QStringLiteral("Send invitations from"), this);
    caption->setFixedWidth(kInviteSettingsWidth);
    column->addWidget(caption);
    m_bots = new QComboBox(this);
    m_bots->setObjectName(QStringLiteral("calendar-invite-bot"));
    m_bots->setAccessibleName(caption->text());
    m_bots->setFixedWidth(kInviteSettingsWidth);
    // activated reports only choices made by the user, so refresh can refill the box and set its
    // index without starting a save.
    connect(m_bots, &QComboBox::activated, this, [this](int index) {
        const QString id = m_bots->itemData(index).toString();
        // Picking the bot that is already in use sends no request.
        if (id.isEmpty() || id == m_settings.inviteBotId)
            return;
        home_tasks::detach(choose(id), "choosing who sends invitations");
    });
    column->addWidget(m_bots);
    m_reason = inviteeLine(QString(), QStringLiteral("calendar-invite-reason"), this);
    m_reason->setFixedWidth(kInviteSettingsWidth);
    column->addWidget(m_reason);
    m_errorLabel = inviteeLine(QString(), QStringLiteral("calendar-invite-error"), this);
    m_errorLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(design::cssColor(design::Role::accent)));
    column->addWidget(m_errorLabel);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("calendar-invite-done"));
    done->setDefault(true);
    design::setVariant(done, design::Variant::filledButton);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
    refresh();
}

// Redraws the whole dialog from m_settings, m_error and m_busy, so code that changes one of them
// has to call this afterwards. After a failed change, m_settings still holds the old bot and the
// box goes back to it.
void CalendarInviteSettingsDialog::refresh()
{
    const bool hasBots = !m_settings.inviteBots.isEmpty();
    m_bots->setVisible(hasBots);
    m_bots->clear();
    const QFontMetrics metrics(m_bots->font());
    // An index of -1 leaves the box without a selection when the saved bot isn't in the list.
    int selected = -1;
    for (const InviteBot &bot : m_settings.inviteBots) {
        const QString text = bot.name + QStringLiteral(" (") + bot.address + QLatin1Char(')');
        // The text is shortened to 320 of the box's 360 pixels; the full text goes to assistive
        // technology in the next line.
        m_bots->addItem(metrics.elidedText(text, Qt::ElideRight, kInviteSettingsWidth - 40), bot.botId);
        m_bots->setItemData(m_bots->count() - 1, text, Qt::AccessibleTextRole);
        if (m_settings.inviteBotId == bot.botId)
            selected = m_bots->count() - 1;
    }
    m_bots->setCurrentIndex(selected);
    m_bots->setEnabled(!m_busy);
    const std::optional<QString> block = inviteBlockMessage(m_settings.invitesUnavailableReason);
    // With no bots there is always a line to explain the missing box: the block message if there
    // is one, else the general hint.
    const std::optional<QString> reason =
        hasBots ? block : block.value_or(QStringLiteral("Invitations need a bot email address."));
    m_reason->setVisible(reason.has_value());
    m_reason->setText(reason.value_or(QString()));
    m_reason->setAccessibleName(m_reason->text());
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setAccessibleName(m_errorLabel->text());
}

// Saves the choice and redraws from the settings that come back, not from what was picked, so the
// dialog shows what was stored.
QCoro::Task<> CalendarInviteSettingsDialog::choose(QString botId)
{
    QPointer<CalendarInviteSettingsDialog> self(this);
    QPointer<AccountCalendarController> controller(m_controller);
    // Turns the box off through refresh, so a second choice can't start while this one is being
    // saved.
    m_busy = true;
    m_error.reset();
    refresh();
    std::optional<CalendarInviteSettings> saved;
    QString failure;
    try {
        // Thrown inside the try so that a vanished controller ends in the same message path as a
        // failed request.
        if (!controller)
            throw ControlPlaneException(
                QStringLiteral("Could not change who sends invitations."));
        auto setting = controller->setInviteBot(botId);
        saved = co_await setting;
    } catch (...) {
        failure = failureMessage(std::current_exception(),
                                 QStringLiteral("Could not change who sends invitations."));
    }
    // The dialog may have been deleted or closed during the wait; there is then nothing left to
    // update.
    if (!self || !self->isVisible())
        co_return;
    if (saved)
        self->m_settings = *saved;
    else
        self->m_error = failure;
    self->m_busy = false;
    self->refresh();
}

// Reads the settings before making the dialog, so a failure appears as a brief notice over the
// parent and no empty dialog opens. The task completes when the dialog has closed.
QCoro::Task<> showCalendarInviteSettings(QWidget *parent, AccountCalendarController *controller)
{
    QPointer<QWidget> view(parent);
    QPointer<AccountCalendarController> guarded(controller);
    std::optional<CalendarInviteSettings> settings;
    QString failure;
    try {
        if (!guarded)
            throw ControlPlaneException(QString::fromUtf8("Could not read the invitation settings."));
        auto reading = guarded->inviteSettings();
        settings = co_await reading;
    } catch (...) {
        failure = failureMessage(std::current_exception(),
                                 QString::fromUtf8("Could not read the invitation settings."));
    }
    // Both the notice and the dialog need the parent, so nothing is shown once it is gone.
    if (!view)
        co_return;
    if (!settings) {
        showTransientNotice(view, failure, kInviteNoticeMillis, 16);
        co_return;
    }
    auto *dialog = new CalendarInviteSettingsDialog(guarded, *settings, view);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    Completion<bool> closed;
    QObject::connect(dialog, &QDialog::finished, dialog, [closed] { closed.complete(true); });
    // finished doesn't come when the dialog is deleted along with its parent. Without this second
    // connection the wait below would then have nothing to end it.
    QObject::connect(dialog, &QObject::destroyed, [closed] { closed.complete(false); });
    // open returns at once, so the wait after it is what holds the caller until the dialog closes.
    dialog->open();
    auto waiting = closed.wait();
    co_await waiting;
}

} // namespace orvo
