/*
 * Lets a user schedule a one-time or repeating task for a bot, or edit a repeating one, and passes
 * the outcome on through a completion. In the create dialog the controls write to member state,
 * render() redraws the widgets from it, and submit() goes through check, confirmation, request and
 * answer, handing repeating tasks to submitSeries(). The coroutines can outlive their dialog, so
 * after a wait they test a QPointer before they touch a member, and then test that the dialog is
 * still in use. A failure that leaves the outcome unknown locks the create form against a second
 * submission. The edit dialog sends nothing itself: save() completes its result with the full set
 * of values, or with nothing when they equal the initial ones.
 */
#include "ui/scheduled_tasks/scheduled_task_dialogs.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "services/calendar/calendar_layout.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/scheduled_tasks/repeat_fields.h"
#include "ui/scheduled_tasks/scheduled_task_texts.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orvo {
namespace {

namespace st = scheduled_tasks;

constexpr int kDialogWidth = 430;
// Instants are compared and shifted in microseconds, while the lead limits are kept in seconds.
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Serves as the visible label and also as the field's placeholder and accessible name, in both
// dialogs.
const QString kPromptLabel = QStringLiteral("What should the teammate do?");
const QString kChooseTeammate = QStringLiteral("Choose an available teammate computer.");
// The limits are spelled out here and again in the hint label, while validRunAt() reads them from
// st::kMinLeadSeconds and st::kMaxLeadSeconds. A change to those constants needs both texts
// changed too.
const QString kChooseTime =
    QStringLiteral("Choose a time at least 1 minute and no more than 30 days from now.");
// Shown by failed() together with m_uncertain, which keeps the submit button disabled from then
// on.
const QString kUncertain =
    QStringLiteral("The server did not confirm whether this task was created. Refresh the task "
                   "list before deciding what to do; this form will not submit it again.");

// Pads with a leading zero, so 7 becomes "07" and 7:05 is sent as "07:05", the HH:MM form that
// scheduleRepeatLabel() requires.
QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// The same local day at `time`, zero seconds.
Instant atTimeOfDay(Instant day, QTime time)
{
    // The day is read in local time, so the result stays on the calendar day the user sees, even
    // where the UTC day differs.
    const LocalFields f = localFields(day);
    return localDateTime(f.year, f.month, f.day, time.hour(), time.minute());
}

// The counterpart of atTimeOfDay(): takes the new day and keeps the local hour and minute of `at`.
// Seconds are dropped here too.
Instant onDate(Instant at, QDate date)
{
    const LocalFields f = localFields(at);
    return localDateTime(date.year(), date.month(), date.day(), f.hour, f.minute);
}

// Builds the prompt box for both dialogs. The length limit is not part of it; limitPrompt() adds
// that.
QPlainTextEdit *promptField(QWidget *parent, const QString &key)
{
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(key);
    field->setAccessibleName(kPromptLabel);
    field->setPlaceholderText(kPromptLabel);
    // Without this, Tab would insert a tab character and keyboard users could not leave the field
    // with it.
    field->setTabChangesFocus(true);
    const int line = field->fontMetrics().lineSpacing();
    // The box is between two and four text lines high, plus 16 pixels; a longer prompt scrolls
    // inside it.
    field->setMinimumHeight(line * 2 + 16);
    field->setMaximumHeight(line * 4 + 16);
    return field;
}

// Keeps the field at most 8192 characters and shows the count under it.
void limitPrompt(QPlainTextEdit *field, QLabel *counter)
{
    // The label is the context object, so the connection ends when the label is destroyed. size()
    // counts UTF-16 units, so an emoji outside the basic plane counts as two.
    QObject::connect(field, &QPlainTextEdit::textChanged, counter, [field, counter] {
        QString text = field->toPlainText();
        if (text.size() > st::kPromptMaxCharacters) {
            // The cut is made at the end of the text, wherever the typing happened: inserting a
            // character in the middle of a full prompt drops its last one.
            text.truncate(st::kPromptMaxCharacters);
            // This emits textChanged again and re-enters the handler. The nested call finds the
            // text within the limit, so it goes no deeper.
            field->setPlainText(text);
            // setPlainText() puts the cursor back at the start, which would send the next typed
            // character there.
            field->moveCursor(QTextCursor::End);
        }
        counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(st::kPromptMaxCharacters));
    });
    // Assumes an empty field. A caller with existing text must set it after this call, as the edit
    // dialog does, so that the handler counts and limits it.
    counter->setText(QStringLiteral("0/%1").arg(st::kPromptMaxCharacters));
}

// Plain text format matters because some of these labels show prompts and error messages; with
// Qt's automatic format, markup inside them would be rendered instead of shown.
QLabel *textLine(QWidget *parent, const QString &key, design::TextRole role)
{
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    design::applyTextStyle(label, role);
    return label;
}

// Replaces the label's whole style sheet, so repeated calls, such as render() makes for the hint,
// swap the colour instead of piling up rules.
void setColor(QLabel *label, design::Role role)
{
    label->setStyleSheet(QStringLiteral("color: %1;").arg(design::cssColor(role)));
}

// The button starts without text; render() fills in the chosen date or time.
QPushButton *pickerButton(QWidget *parent, const QString &key, QStringView icon)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(key);
    button->setIcon(design::icon(icon, design::color(design::Role::muted), 18));
    design::setVariant(button, design::Variant::outlinedButton);
    return button;
}

// A fixed-width dialog whose body scrolls.
QVBoxLayout *scrollingBody(QDialog *dialog, QLabel *&title, QHBoxLayout *&actions)
{
    // `title` and `actions` are filled in for the caller, which adds its own fields to the
    // returned layout and its buttons to `actions`.
    dialog->setFixedWidth(kDialogWidth);
    dialog->setModal(true);
    design::setVariant(dialog, design::Variant::dialog);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(14);
    title = new QLabel(dialog);
    title->setObjectName(QStringLiteral("scheduled-dialog-title"));
    design::applyTextStyle(title, design::TextRole::dialogTitle);
    outer->addWidget(title);
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 6, 0);
    body->setSpacing(12);
    // The content's layout has to be installed before this call, or the scroll area would not show
    // the content. The scroll area takes ownership of the widget.
    scroll->setWidget(content);
    // The stretch gives the spare height to the scroll area, so the title and the buttons stay in
    // view while the body scrolls.
    outer->addWidget(scroll, 1);
    actions = new QHBoxLayout;
    // Buttons added after this stretch are pushed to the right edge.
    actions->addStretch(1);
    outer->addLayout(actions);
    return body;
}

} // namespace

// --- The create dialog --------------------------------------------------------------------------

CreateScheduledTaskDialog::CreateScheduledTaskDialog(CreateScheduledTaskInputs inputs,
                                                     ScheduledTaskSurfaces surfaces,
                                                     QWidget *parent)
    : QDialog(parent), m_inputs(std::move(inputs)), m_surfaces(std::move(surfaces))
{
    setObjectName(QStringLiteral("create-scheduled-task-dialog"));
    setAccessibleName(QStringLiteral("Add scheduled task"));
    // The preferred bot counts only when it is in the list; otherwise the first one is taken. With
    // an empty list m_botId stays empty, chosenBot() returns null and submit() asks for a
    // teammate.
    for (const BotPtr &bot : m_inputs.bots)
        if (m_inputs.preferredBotId && bot->id == *m_inputs.preferredBotId)
            m_botId = bot->id;
    if (m_botId.isEmpty() && !m_inputs.bots.isEmpty())
        m_botId = m_inputs.bots.first()->id;
    // The suggested run is an hour ahead, cut to the whole minute: opened at 14:05:40 it gives
    // 15:05:00, which is 59 minutes and 20 seconds away.
    const Instant now = m_surfaces.clockRef().nowLocal().addMicros(3600 * kMicrosPerSecond);
    const LocalFields f = localFields(now);
    m_runAt = localDateTime(f.year, f.month, f.day, f.hour, f.minute);

    QHBoxLayout *actions = nullptr;
    QVBoxLayout *body = scrollingBody(this, m_title, actions);
    m_pages = new QStackedWidget(this);
    body->addWidget(m_pages);
    body->addStretch(1);

    auto *form = new QWidget(m_pages);
    auto *formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(10);
    auto *assignLabel = new QLabel(QStringLiteral("Assign to"), form);
    design::applyTextStyle(assignLabel, design::TextRole::fieldLabel);
    formLayout->addWidget(assignLabel);
    m_bot = new QComboBox(form);
    m_bot->setObjectName(QStringLiteral("scheduled-task-bot"));
    m_bot->setAccessibleName(QStringLiteral("Assign to"));
    assignLabel->setBuddy(m_bot);
    for (const BotPtr &bot : m_inputs.bots)
        m_bot->addItem(bot->name, bot->id);
    // findData() returns -1 when there is no match, which max() turns into the first entry. The
    // index is set before the signal is connected, so it does not write to m_botId.
    m_bot->setCurrentIndex(std::max(0, m_bot->findData(m_botId)));
    connect(m_bot, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo box reports index -1 when nothing is selected; the last chosen bot is kept then.
        if (index >= 0)
            m_botId = m_bot->itemData(index).toString();
    });
    formLayout->addWidget(m_bot);
    auto *promptLabel = new QLabel(kPromptLabel, form);
    design::applyTextStyle(promptLabel, design::TextRole::fieldLabel);
    formLayout->addWidget(promptLabel);
    m_prompt = promptField(form, QStringLiteral("scheduled-task-prompt"));
    formLayout->addWidget(m_prompt);
    m_counter = textLine(form, QStringLiteral("scheduled-task-prompt-counter"),
                         design::TextRole::calmRowSubtitle);
    m_counter->setAlignment(Qt::AlignRight);
    limitPrompt(m_prompt, m_counter);
    formLayout->addWidget(m_counter);
    // Without a createSeries function there are no repeat controls, and render() and submit()
    // treat the form as one-time whatever m_repeat holds.
    if (m_inputs.createSeries) {
        m_repeatFields = new RepeatFields(form);
        // The fields report a complete new value, which replaces the old one. The error goes away
        // with it, since it may have been about the previous rule, and render() passes the value
        // back to the fields.
        connect(m_repeatFields, &RepeatFields::changed, this, [this](RepeatFormValue value) {
            m_repeat = std::move(value);
            m_error.reset();
            render();
        });
        connect(m_repeatFields, &RepeatFields::pickEndDate, this,
                [this] { home_tasks::detach(pickEndDate(), "choosing a repeating task's end"); });
        formLayout->addWidget(m_repeatFields);
    }
    auto *pickers = new QHBoxLayout;
    m_date = pickerButton(form, QStringLiteral("scheduled-task-date"), u"calendar_today");
    connect(m_date, &QPushButton::clicked, this,
            [this] { home_tasks::detach(pickDate(), "choosing a task's day"); });
    pickers->addWidget(m_date);
    m_time = pickerButton(form, QStringLiteral("scheduled-task-time"), u"schedule");
    connect(m_time, &QPushButton::clicked, this,
            [this] { home_tasks::detach(pickTime(), "choosing a task's time"); });
    pickers->addWidget(m_time);
    pickers->addStretch(1);
    formLayout->addLayout(pickers);
    m_zone =
        textLine(form, QStringLiteral("scheduled-task-zone"), design::TextRole::calmRowSubtitle);
    setColor(m_zone, design::Role::muted);
    formLayout->addWidget(m_zone);
    m_hint =
        textLine(form, QStringLiteral("scheduled-task-hint"), design::TextRole::calmRowSubtitle);
    m_hint->setText(QStringLiteral("Choose a time from 1 minute to 30 days away."));
    formLayout->addWidget(m_hint);
    m_errorLabel =
        textLine(form, QStringLiteral("scheduled-task-error"), design::TextRole::calmRowSubtitle);
    setColor(m_errorLabel, design::Role::softError);
    formLayout->addWidget(m_errorLabel);
    // The form must be added first and the created page second, because render() selects them by
    // index 0 and 1.
    m_pages->addWidget(form);

    auto *created = new QWidget(m_pages);
    auto *createdLayout = new QHBoxLayout(created);
    createdLayout->setContentsMargins(0, 0, 0, 0);
    m_createdIcon = new QLabel(created);
    createdLayout->addWidget(m_createdIcon, 0, Qt::AlignTop);
    auto *createdTexts = new QVBoxLayout;
    m_createdText =
        textLine(created, QStringLiteral("scheduled-task-created"), design::TextRole::bodyMedium);
    createdTexts->addWidget(m_createdText);
    m_createdWhen = textLine(created, QStringLiteral("scheduled-task-created-when"),
                             design::TextRole::calmRowSubtitle);
    setColor(m_createdWhen, design::Role::muted);
    createdTexts->addWidget(m_createdWhen);
    createdLayout->addLayout(createdTexts, 1);
    m_pages->addWidget(created);

    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("scheduled-task-close"));
    design::setVariant(m_close, design::Variant::textButton);
    connect(m_close, &QPushButton::clicked, this, [this] {
        // After an unconfirmed request the result carries the flag that no other result here sets,
        // matching the "Refresh task list" wording of the button. In the normal case closing gives
        // no result.
        finish(m_uncertain ? std::optional<ScheduleDialogResult>(ScheduleDialogResult{{}, {}, true})
                           : std::nullopt);
    });
    actions->addWidget(m_close);
    m_spinner = new design::ProgressIndicator(18, this);
    m_spinner->setObjectName(QStringLiteral("scheduled-task-submitting"));
    m_spinner->setAccessibleName(QStringLiteral("Saving"));
    actions->addWidget(m_spinner);
    m_submit = new QPushButton(QStringLiteral("Review and schedule"), this);
    m_submit->setObjectName(QStringLiteral("scheduled-task-submit"));
    design::setVariant(m_submit, design::Variant::filledButton);
    m_submit->setDefault(true);
    connect(m_submit, &QPushButton::clicked, this,
            [this] { home_tasks::detach(submit(), "scheduling a task"); });
    actions->addWidget(m_submit);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setObjectName(QStringLiteral("scheduled-task-done"));
    design::setVariant(m_done, design::Variant::filledButton);
    connect(m_done, &QPushButton::clicked, this, [this] {
        // At most one of the two is set, because submit() returns early once either exists.
        finish(ScheduleDialogResult{m_createdTask, m_createdSeries, false});
    });
    actions->addWidget(m_done);

    // The widgets built above have no date, time or visibility state until this first render. The
    // tick starts last, when all members that render() reads are in place.
    render();
    resize(kDialogWidth, 560);
    m_prompt->setFocus(Qt::OtherFocusReason);
    scheduleTick();
}

// Stops the tick and completes the result with nothing, so that code waiting on it is not left
// hanging when the dialog is destroyed without finish().
CreateScheduledTaskDialog::~CreateScheduledTaskDialog()
{
    // An answer that arrives after the dialog went away changes nothing.
    ++m_generation;
    if (m_tick)
        m_tick->cancel();
    m_result.complete(std::nullopt);
}

// Renders again at intervals because validity depends on the clock: a run time that was far enough
// ahead when chosen can become too close while the form is open. Each run arms the next one.
void CreateScheduledTaskDialog::scheduleTick()
{
    // The callback holds a guarded pointer, so a run after the dialog is destroyed does nothing
    // and arms no further tick.
    QPointer<CreateScheduledTaskDialog> self(this);
    m_tick = m_surfaces.clockRef().schedule(1000, [self] {
        if (!self)
            return;
        self->render();
        self->scheduleTick();
    });
}

// Tells whether the dialog may still act: it is visible, the request registry is open and the
// guard agrees. A missing registry or guard counts as agreement. The coroutines ask again after
// each wait, since any of this can change meanwhile.
bool CreateScheduledTaskDialog::active() const
{
    return isVisible() && (!m_inputs.registry || !m_inputs.registry->isClosed()) &&
           (!m_inputs.guard || m_inputs.guard());
}

// Both limits are inclusive. The lead is taken from absolute instants, so a clock change between
// now and the run does not distort it.
bool CreateScheduledTaskDialog::validRunAt() const
{
    const std::int64_t ahead = m_runAt.micros() - m_surfaces.clockRef().now().micros();
    return ahead >= st::kMinLeadSeconds * kMicrosPerSecond &&
           ahead <= st::kMaxLeadSeconds * kMicrosPerSecond;
}

// The HH:MM form of the chosen time, such as "07:05". A repeating task uses just this part of
// m_runAt, since its rule decides the days.
QString CreateScheduledTaskDialog::time() const
{
    const LocalFields f = localFields(m_runAt);
    return twoDigits(f.hour) + u':' + twoDigits(f.minute);
}

// Returns null when no listed bot has the chosen id, as with an empty list; submit() checks for
// that before it reads the bot.
BotPtr CreateScheduledTaskDialog::chosenBot() const
{
    for (const BotPtr &bot : m_inputs.bots)
        if (bot->id == m_botId)
            return bot;
    return nullptr;
}

// The visibility test separates the two reasons for being inactive: a dialog that is already
// closed is left alone, and one whose session ended or whose guard refuses is closed without a
// result.
void CreateScheduledTaskDialog::dismissIfSessionEnded()
{
    if (isVisible() && !active())
        finish(std::nullopt);
}

// Completes the result before closing, so it is already there when QDialog announces the end. The
// dialog code is Rejected even on success; the outcome travels in m_result. Calling reject() here
// instead of done() would recurse.
void CreateScheduledTaskDialog::finish(std::optional<ScheduleDialogResult> result)
{
    m_result.complete(std::move(result));
    QDialog::done(QDialog::Rejected);
}

// Escape and the window's close button arrive here through QDialog, and count as leaving without a
// result.
void CreateScheduledTaskDialog::reject()
{
    finish(std::nullopt);
}

// Passing nothing clears the message. Both uses redraw at once, so callers need no render() of
// their own.
void CreateScheduledTaskDialog::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    render();
}

// Sets the widgets from the current state and changes none of the form's values, which lets the
// tick and the handlers call it at any moment. A change to a member shows up only after this runs
// or at the next tick.
void CreateScheduledTaskDialog::render()
{
    const CalendarDisplay display = m_surfaces.displayNow();
    const bool created = m_createdTask || m_createdSeries;
    m_title->setText(m_createdTask     ? QStringLiteral("Task scheduled")
                     : m_createdSeries ? QStringLiteral("Repeating task started")
                                       : QStringLiteral("Add scheduled task"));
    setWindowTitle(m_title->text());
    m_pages->setCurrentIndex(created ? 1 : 0);
    // Both conditions are needed, matching the branch in submit(): the host must support series
    // and the user must have chosen a rule.
    const bool repeating = m_inputs.createSeries && m_repeat.repeats();
    m_bot->setEnabled(!m_submitting);
    m_prompt->setReadOnly(m_submitting);
    if (m_repeatFields)
        m_repeatFields->setInputs({m_repeat, true, !m_submitting});
    // A repeating task has no single day, so the date button and the lead-time hint are hidden and
    // just the time remains.
    m_date->setVisible(!repeating);
    m_date->setText(st::mediumDate(localFields(m_runAt).date()));
    m_date->setAccessibleName(QStringLiteral("Date: ") + m_date->text());
    m_date->setEnabled(!m_submitting);
    m_time->setText(formatCalendarTime(display, m_runAt));
    m_time->setAccessibleName(QStringLiteral("Time: ") + m_time->text());
    m_time->setEnabled(!m_submitting);
    // Worked out afresh on every render, because the answer changes as time passes even when
    // m_runAt does not.
    const bool valid = validRunAt();
    if (repeating) {
        m_zone->setText(QStringLiteral("Times are in ") +
                        m_inputs.timeZone.value_or(QStringLiteral("your time zone")));
    } else {
        m_zone->setText(QStringLiteral("Your time zone: ") + st::timeZoneLabel(m_runAt));
    }
    m_hint->setVisible(!repeating);
    setColor(m_hint, valid ? design::Role::muted : design::Role::softError);
    m_hint->setProperty("invalid", !valid);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));

    const QString botName = [&] {
        const BotPtr bot = chosenBot();
        return bot ? bot->name : QString();
    }();
    if (m_createdTask) {
        m_createdIcon->setPixmap(
            design::icon(u"check_circle", design::color(design::Role::accent), 24).pixmap(24, 24));
        m_createdText->setText(st::quoted(m_createdTask->prompt) +
                               QStringLiteral(" is assigned to ") + botName + u'.');
        m_createdWhen->setText(st::dateLabel(display, m_createdTask->runAt.toLocal()));
    } else if (m_createdSeries) {
        m_createdIcon->setPixmap(
            design::icon(u"repeat", design::color(design::Role::accent), 24).pixmap(24, 24));
        m_createdText->setText(st::quoted(m_createdSeries->prompt) +
                               QStringLiteral(" repeats for ") + botName + u'.');
        QString when;
        // The label function throws on a time that is not HH:MM. The server's text is then shown
        // as it came, since an exception must not escape into the event loop.
        try {
            when = scheduleRepeatLabel(display, m_createdSeries->repeat, m_createdSeries->time);
        } catch (const std::exception &) {
            when = m_createdSeries->time;
        }
        // Gives wording such as "Every day at 07:05 · Next: " followed by the next run; the second
        // part is left out when none is known.
        if (m_createdSeries->nextRunAt)
            when += QStringLiteral(" \u00B7 Next: ") +
                    st::dateLabel(display, m_createdSeries->nextRunAt->toLocal());
        m_createdWhen->setText(when);
    }

    m_close->setVisible(!created);
    m_close->setText(m_uncertain ? QStringLiteral("Refresh task list") : QStringLiteral("Close"));
    // While a request runs the button is disabled, so a click cannot close the dialog before the
    // answer is known.
    m_close->setEnabled(!m_submitting);
    m_spinner->setVisible(m_submitting && !created);
    m_submit->setVisible(!m_submitting && !created);
    // A repeating task may be submitted even when m_runAt is out of range, since its day is not
    // used. An uncertain outcome blocks both kinds.
    m_submit->setEnabled(!m_submitting && !m_uncertain && (repeating || valid));
    m_done->setVisible(created);
    // The default role moves from the hidden submit button, so Enter presses Done.
    if (created)
        m_done->setDefault(true);
}

// Creates a one-time task, or passes on to submitSeries(). Checks come first, then the
// confirmation, then the request. After each wait it tests in the same order: the dialog still
// exists, then it is still active, and for the answer also that the generation matches.
QCoro::Task<> CreateScheduledTaskDialog::submit()
{
    QPointer<CreateScheduledTaskDialog> self(this);
    if (!active()) {
        dismissIfSessionEnded();
        co_return;
    }
    // The trimmed text is what gets checked, shown in the question, sent, and compared with the
    // answer.
    const QString prompt = text::trimmed(m_prompt->toPlainText());
    // The button state normally prevents these cases; this check keeps a second trigger from
    // creating another task.
    if (m_uncertain || m_submitting || m_createdTask || m_createdSeries)
        co_return;
    if (const std::optional<QString> problem = st::promptProblem(prompt)) {
        setError(problem);
        co_return;
    }
    const BotPtr bot = chosenBot();
    // Branches before validRunAt(), because the 30-day window applies to one-time tasks alone.
    if (m_inputs.createSeries && m_repeat.repeats()) {
        if (!bot) {
            setError(kChooseTeammate);
            co_return;
        }
        co_await submitSeries(bot, prompt);
        co_return;
    }
    // Checked again here because the button reflects the last render, and the time may have become
    // too close since then.
    if (!validRunAt()) {
        setError(kChooseTime);
        co_return;
    }
    if (!bot) {
        setError(kChooseTeammate);
        co_return;
    }
    // Fixed before the question is asked, so the time the user confirms is the time that is sent
    // and compared.
    const Instant runAt = m_runAt;
    const CalendarDisplay display = m_surfaces.displayNow();
    ScheduledTaskQuestion question{
        QStringLiteral("confirm-scheduled-task"), QStringLiteral("Confirm scheduled task"),
        QStringLiteral("Assign ") + st::quoted(prompt) + QStringLiteral(" to ") + bot->name +
            QStringLiteral(" for ") + st::dateLabel(display, runAt) + QStringLiteral(" (") +
            st::timeZoneLabel(runAt) + QStringLiteral(")?"),
        QStringLiteral("Edit"), QStringLiteral("Schedule task")};
    QCoro::Task<bool> asking = m_surfaces.ask(this, std::move(question));
    const bool yes = co_await std::move(asking);
    // `self` has to be tested first: if the dialog was destroyed during the question, reading any
    // member would be invalid.
    if (!self || !yes)
        co_return;
    if (!active()) {
        dismissIfSessionEnded();
        co_return;
    }
    // Marks this request as the current one. An answer is used only while the number is unchanged.
    const std::int64_t generation = ++m_generation;
    m_submitting = true;
    m_error.reset();
    render();
    // The exception is kept instead of handled in the catch block, because failed() writes to
    // members and the dialog may be gone by then.
    std::exception_ptr failure;
    std::optional<ScheduledTask> task;
    try {
        QCoro::Task<ScheduledTask> creating = m_inputs.createTask(bot->id, prompt, runAt);
        task = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!active()) {
        dismissIfSessionEnded();
        co_return;
    }
    if (generation != m_generation)
        co_return;
    // An answer for another bot, prompt or run time is handled as a failure, not shown as created.
    // Times are compared in whole milliseconds of UTC, so a smaller difference or another zone
    // does not count.
    if (task && (task->botId != bot->id || task->prompt != prompt ||
                 task->runAt.toUtc().millis() != runAt.toUtc().millis()))
        failure = std::make_exception_ptr(ControlPlaneException(QStringLiteral(
            "The server returned a different task. Refresh the list to check its status.")));
    if (failure)
        failed(failure);
    else
        m_createdTask = task;
    // Cleared after the outcome is stored, so one render moves from the spinner to the created
    // page or to the error.
    m_submitting = false;
    render();
}

// Runs after submit() has checked the prompt, the bot and that the form repeats. The arguments are
// taken by value, so they live in the coroutine across its waits.
QCoro::Task<> CreateScheduledTaskDialog::submitSeries(BotPtr bot, QString prompt)
{
    QPointer<CreateScheduledTaskDialog> self(this);
    if (const std::optional<QString> problem = m_repeat.problem()) {
        setError(problem);
        co_return;
    }
    // Dereferencing is allowed because toRepeat() is empty just for "never", which submit() has
    // already ruled out.
    const ScheduleRepeat rule = *m_repeat.toRepeat();
    const QString zone = m_inputs.timeZone.value_or(QStringLiteral("your time zone"));
    const QString at = time();
    QString label;
    // A label that cannot be worded falls back to the bare time, so the question can still be
    // asked.
    try {
        label = scheduleRepeatLabel(m_surfaces.displayNow(), rule, at);
    } catch (const std::exception &) {
        label = at;
    }
    ScheduledTaskQuestion question{
        QStringLiteral("confirm-repeating-task"), QStringLiteral("Start a repeating task"),
        QStringLiteral("Assign ") + st::quoted(prompt) + QStringLiteral(" to ") + bot->name +
            QStringLiteral(": ") + label + QStringLiteral(" (") + zone + QStringLiteral(")?"),
        QStringLiteral("Edit"), QStringLiteral("Start repeating task")};
    QCoro::Task<bool> asking = m_surfaces.ask(this, std::move(question));
    const bool yes = co_await std::move(asking);
    if (!self || !yes)
        co_return;
    if (!active()) {
        dismissIfSessionEnded();
        co_return;
    }
    const std::int64_t generation = ++m_generation;
    m_submitting = true;
    m_error.reset();
    render();
    // `rule` and `at` are the values that the question described, not a fresh reading of the form.
    ScheduleSeriesDraft draft{prompt, rule, at, m_repeat.endsOnText(), m_repeat.maxRunsValue()};
    std::exception_ptr failure;
    std::optional<ScheduleSeries> series;
    try {
        QCoro::Task<ScheduleSeries> creating = m_inputs.createSeries(bot->id, std::move(draft));
        series = co_await std::move(creating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!active()) {
        dismissIfSessionEnded();
        co_return;
    }
    if (generation != m_generation)
        co_return;
    // Compares the bot and the prompt; unlike submit(), it does not compare the time.
    if (series && (series->botId != bot->id || series->prompt != prompt))
        failure = std::make_exception_ptr(ControlPlaneException(QStringLiteral(
            "The server returned a different repeating task. Refresh the list to check it.")));
    if (failure)
        failed(failure);
    else
        m_createdSeries = series;
    m_submitting = false;
    render();
}

// Sorts failures by whether a task may exist. An unsent request or a 4xx status means it was not
// created, so the message is shown and the form can be sent again. Everything else is uncertain.
// It does not redraw; the callers do that afterwards.
void CreateScheduledTaskDialog::failed(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UnsentRequestError &refused) {
        m_error = refused.message();
        return;
    } catch (const ControlPlaneException &error) {
        const std::optional<int> status = error.statusCode();
        // For example, 422 shows the server's message and leaves the form usable, while 503 or an
        // error without a status falls through to the uncertain case.
        if (status && *status >= 400 && *status <= 499) {
            m_error = error.message();
            return;
        }
    } catch (...) {
        // Anything else may have created the task: the form never sends it again.
    }
    // Nothing here resets this flag. Later edits may clear the message, but the submit button
    // stays disabled.
    m_uncertain = true;
    m_error = kUncertain;
}

// Changes the time and keeps the day. A time that has already passed today is accepted here;
// render() then colours the hint and disables the submit button.
QCoro::Task<> CreateScheduledTaskDialog::pickTime()
{
    QPointer<CreateScheduledTaskDialog> self(this);
    const LocalFields f = localFields(m_runAt);
    QCoro::Task<std::optional<QTime>> picking = m_surfaces.pickTime(this, QTime(f.hour, f.minute));
    const std::optional<QTime> chosen = co_await std::move(picking);
    if (!self || !chosen)
        co_return;
    if (!active()) {
        dismissIfSessionEnded();
        co_return;
    }
    m_runAt = atTimeOfDay(m_runAt, *chosen);
    setError(std::nullopt);
}

// Changes the day and keeps the time of day, again leaving the exact limit to validRunAt().
QCoro::Task<> CreateScheduledTaskDialog::pickDate()
{
    QPointer<CreateScheduledTaskDialog> self(this);
    const Instant now = m_surfaces.clockRef().nowLocal();
    const QDate first = localFields(now).date();
    // The last day is offered whole although the limit falls partway through it: opened at 15:00,
    // a run at 16:00 on that day is too far ahead and validRunAt() refuses it.
    const QDate last = localFields(now.addMicros(st::kMaxLeadSeconds * kMicrosPerSecond)).date();
    QCoro::Task<std::optional<QDate>> picking =
        m_surfaces.pickDate(this, first, localFields(m_runAt).date(), last);
    const std::optional<QDate> chosen = co_await std::move(picking);
    if (!self || !chosen)
        co_return;
    if (!active()) {
        dismissIfSessionEnded();
        co_return;
    }
    m_runAt = onDate(m_runAt, *chosen);
    setError(std::nullopt);
}

// A new series has not started yet, so the current time serves as its start when the range of end
// dates is worked out.
QCoro::Task<> CreateScheduledTaskDialog::pickEndDate()
{
    QPointer<CreateScheduledTaskDialog> self(this);
    QCoro::Task<std::optional<QDate>> picking =
        pickSeriesEndDate(m_surfaces, this, m_repeat.endsOn, m_surfaces.clockRef().nowLocal());
    const std::optional<QDate> chosen = co_await std::move(picking);
    if (!self || !chosen)
        co_return;
    if (!active()) {
        dismissIfSessionEnded();
        co_return;
    }
    // Replaces the end date alone; copyWith() carries over the other fields, maxRuns included.
    m_repeat = m_repeat.copyWith({.endsOn = *chosen});
    render();
}

// --- The edit dialog ----------------------------------------------------------------------------

Json seriesChanges(const QString &prompt, const RepeatFormValue &repeat, QTime time)
{
    // Writes all five keys every time, with null for an absent value. That fixed shape lets save()
    // compare two results as text, and turns a removed end date or run limit into an explicit null
    // instead of a missing key.
    Json changes = Json::object();
    changes["prompt"] = json::fromString(prompt);
    const std::optional<ScheduleRepeat> rule = repeat.toRepeat();
    changes["repeat"] = rule ? rule->toJson() : Json(nullptr);
    changes["time"] = json::fromString(twoDigits(time.hour()) + u':' + twoDigits(time.minute()));
    const std::optional<QString> endsOn = repeat.endsOnText();
    changes["ends_on"] = endsOn ? json::fromString(*endsOn) : Json(nullptr);
    const std::optional<std::int64_t> runs = repeat.maxRunsValue();
    changes["max_runs"] = runs ? Json(*runs) : Json(nullptr);
    return changes;
}

// Shared by both dialogs. Completes with nothing when no date is chosen. The surfaces are taken by
// value, so the coroutine has its own copy while the picker is open.
QCoro::Task<std::optional<QDate>> pickSeriesEndDate(ScheduledTaskSurfaces surfaces, QWidget *parent,
                                                    std::optional<QDate> currentEnd, Instant start)
{
    const QDate today = localFields(surfaces.clockRef().nowLocal()).date();
    // The start is reduced to its local day first, because the range is worked out in days. The
    // current end, when there is one, takes part in it.
    const st::EndDateRange range =
        st::seriesEndDateRange(today, localFields(dateOnly(start)).date(), currentEnd);
    QCoro::Task<std::optional<QDate>> picking =
        surfaces.pickDate(parent, range.first, range.initial, range.last);
    co_return co_await std::move(picking);
}

// Fills the form from the series and keeps the initial rule and time beside the edited ones, so
// that save() can tell whether anything changed. The completion is created before any widget,
// ready for result().
EditSeriesDialog::EditSeriesDialog(ScheduleSeries series, std::optional<QString> timeZone,
                                   ScheduledTaskSurfaces surfaces, QWidget *parent)
    : QDialog(parent), m_series(std::move(series)), m_timeZone(std::move(timeZone)),
      m_surfaces(std::move(surfaces)), m_result(std::make_shared<Completion<std::optional<Json>>>())
{
    setObjectName(QStringLiteral("edit-series-dialog"));
    setAccessibleName(QStringLiteral("Edit repeating task"));
    setWindowTitle(QStringLiteral("Edit repeating task"));
    m_initialRepeat = RepeatFormValue::fromSeries(m_series);
    m_initialTime = QTime::fromString(m_series.time, QStringLiteral("HH:mm"));
    // A stored time that cannot be read becomes midnight in the initial value as well as the
    // edited one, so saving without touching it does not count as a change.
    if (!m_initialTime.isValid())
        m_initialTime = QTime(0, 0);
    m_repeat = m_initialRepeat;
    m_time = m_initialTime;

    QLabel *title = nullptr;
    QHBoxLayout *actions = nullptr;
    QVBoxLayout *body = scrollingBody(this, title, actions);
    title->setText(QStringLiteral("Edit repeating task"));
    auto *promptLabel = new QLabel(kPromptLabel, this);
    design::applyTextStyle(promptLabel, design::TextRole::fieldLabel);
    body->addWidget(promptLabel);
    m_prompt = promptField(this, QStringLiteral("edit-series-prompt"));
    auto *counter = textLine(this, QStringLiteral("edit-series-prompt-counter"),
                             design::TextRole::calmRowSubtitle);
    counter->setAlignment(Qt::AlignRight);
    limitPrompt(m_prompt, counter);
    // Set after limitPrompt() so the handler runs for it: the counter shows the real length and a
    // prompt over the limit is cut.
    m_prompt->setPlainText(m_series.prompt);
    body->addWidget(m_prompt);
    body->addWidget(counter);
    m_repeatFields = new RepeatFields(this);
    connect(m_repeatFields, &RepeatFields::changed, this, [this](RepeatFormValue value) {
        m_repeat = std::move(value);
        m_error.reset();
        render();
    });
    connect(m_repeatFields, &RepeatFields::pickEndDate, this,
            [this] { home_tasks::detach(pickEndDate(), "choosing a repeating task's end"); });
    body->addWidget(m_repeatFields);
    m_timeButton = pickerButton(this, QStringLiteral("edit-series-time"), u"schedule");
    connect(m_timeButton, &QPushButton::clicked, this,
            [this] { home_tasks::detach(pickTime(), "choosing a repeating task's time"); });
    body->addWidget(m_timeButton, 0, Qt::AlignLeft);
    auto *zone =
        textLine(this, QStringLiteral("edit-series-zone"), design::TextRole::calmRowSubtitle);
    setColor(zone, design::Role::muted);
    // A pinned series keeps its own zone. Otherwise the zone passed to the dialog is named, and
    // the series' zone is used when none was passed.
    zone->setText(m_series.timeZonePinned
                      ? QStringLiteral("Times are in ") + m_series.timeZone +
                            QStringLiteral(" (pinned)")
                      : QStringLiteral("Times are in ") + m_timeZone.value_or(m_series.timeZone));
    body->addWidget(zone);
    // A change still waiting for approval would be replaced by this edit, so the user is told
    // before saving.
    if (m_series.pendingChange && m_series.pendingChange->is_object()) {
        auto *replaces = textLine(this, QStringLiteral("edit-series-replaces-change"),
                                  design::TextRole::calmRowSubtitle);
        setColor(replaces, design::Role::waitingForUser);
        replaces->setText(QStringLiteral("Your bot is waiting for your OK on a change to this "
                                         "task. Saving replaces its request."));
        body->addWidget(replaces);
    }
    m_errorLabel =
        textLine(this, QStringLiteral("edit-series-error"), design::TextRole::calmRowSubtitle);
    setColor(m_errorLabel, design::Role::softError);
    body->addWidget(m_errorLabel);

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("edit-series-close"));
    design::setVariant(close, design::Variant::textButton);
    connect(close, &QPushButton::clicked, this, &EditSeriesDialog::reject);
    actions->addWidget(close);
    auto *saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("edit-series-save"));
    design::setVariant(saveButton, design::Variant::filledButton);
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, &EditSeriesDialog::save);
    actions->addWidget(saveButton);
    render();
    resize(kDialogWidth, 560);
    m_prompt->setFocus(Qt::OtherFocusReason);
}

// Completes the result with nothing, so a caller waiting on result() resumes even when the dialog
// is destroyed without being closed.
EditSeriesDialog::~EditSeriesDialog()
{
    m_result->complete(std::nullopt);
}

// Gives the values from seriesChanges(), or nothing. Closing the dialog and saving without a
// difference both give nothing, so a caller cannot tell them apart.
QCoro::Task<std::optional<Json>> EditSeriesDialog::result() const
{
    return m_result->wait();
}

// Reached from the Close button, Escape and the window's close button. The result is completed
// before the dialog closes.
void EditSeriesDialog::reject()
{
    m_result->complete(std::nullopt);
    QDialog::reject();
}

void EditSeriesDialog::render()
{
    // The last value is fixed at true where the create dialog passes !m_submitting, because no
    // request runs while this dialog is open.
    m_repeatFields->setInputs({m_repeat, false, true});
    // The formatter needs an instant, so the time is placed on an arbitrary fixed day; only the
    // hour and minute matter.
    m_timeButton->setText(formatCalendarTime(
        m_surfaces.displayNow(), localDateTime(2000, 1, 1, m_time.hour(), m_time.minute())));
    m_timeButton->setAccessibleName(QStringLiteral("Time: ") + m_timeButton->text());
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
}

// Checks the prompt first and then the rule, and stops at the first problem with the dialog still
// open and its result pending.
void EditSeriesDialog::save()
{
    const QString prompt = text::trimmed(m_prompt->toPlainText());
    if (const std::optional<QString> problem = st::promptProblem(prompt)) {
        m_error = problem;
        render();
        return;
    }
    if (const std::optional<QString> problem = m_repeat.problem()) {
        m_error = problem;
        render();
        return;
    }
    const Json changes = seriesChanges(prompt, m_repeat, m_time);
    // The stored prompt is trimmed like the edited one, so spaces around it do not count as a
    // change.
    const Json initial =
        seriesChanges(text::trimmed(m_series.prompt), m_initialRepeat, m_initialTime);
    // Moving the time from 07:05 to 07:30 returns all five values, not just the time. If the two
    // texts are equal, nothing is returned and there is nothing to send.
    m_result->complete(json::dumpCompact(changes) == json::dumpCompact(initial)
                           ? std::nullopt
                           : std::optional<Json>(changes));
    QDialog::accept();
}

// Tests visibility where the create dialog uses active(), since this dialog has no registry or
// guard. A choice made after it was closed is ignored.
QCoro::Task<> EditSeriesDialog::pickTime()
{
    QPointer<EditSeriesDialog> self(this);
    QCoro::Task<std::optional<QTime>> picking = m_surfaces.pickTime(this, m_time);
    const std::optional<QTime> chosen = co_await std::move(picking);
    if (!self || !chosen || !isVisible())
        co_return;
    // Rebuilt from hour and minute, so seconds from the picker are dropped.
    m_time = QTime(chosen->hour(), chosen->minute());
    render();
}

QCoro::Task<> EditSeriesDialog::pickEndDate()
{
    QPointer<EditSeriesDialog> self(this);
    const QDate start = QDate::fromString(m_series.startsOn, Qt::ISODate);
    // The range is counted from the series' own first day, not from today; an unreadable start
    // date falls back to the current time.
    const Instant startAt = start.isValid() ? localDate(start) : m_surfaces.clockRef().nowLocal();
    QCoro::Task<std::optional<QDate>> picking =
        pickSeriesEndDate(m_surfaces, this, m_repeat.endsOn, startAt);
    const std::optional<QDate> chosen = co_await std::move(picking);
    if (!self || !chosen || !isVisible())
        co_return;
    m_repeat = m_repeat.copyWith({.endsOn = *chosen});
    render();
}

} // namespace orvo
