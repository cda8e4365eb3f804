/*
 * Holds the state of one open event, either a new draft or a saved event, and turns its edits into
 * saves. Text passes through three copies (typed, committed, saved), while times, rule, alerts,
 * travel and invitees each have an edit counter compared with a saved mark. Edits to a single
 * event wait for a timer and then go to the save queue; edits to a recurring event are gathered
 * until commitBatch knows which events they apply to. The queue reports back to saveSucceeded or
 * saveFailed, which use the counters recorded in the save to leave newer edits alone. A draft has
 * no queue: it reports each change to its owner and is handed over by create.
 */
#include "ui/widgets/calendar/calendar_event_editor.h"

#include "core/text.h"
#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_people.h"
#include "services/calendar/calendar_time_zones.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/home/home_tasks.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

const QString &editorConflictMessage()
{
    static const QString text = QStringLiteral("This event changed elsewhere. Showing the latest.");
    return text;
}

// Wall-clock values are kept as QDateTime in UTC so that adding minutes or days never meets a
// daylight-saving change: they mean the clock of the editor's zone, not UTC.
QDateTime editorWall(QDate date, QTime time = QTime(0, 0))
{
    // Seconds are dropped here, so 10:05:42 becomes 10:05 and later comparisons work on whole
    // minutes.
    return QDateTime(date, QTime(time.hour(), time.minute()), Qt::UTC);
}

QDateTime editorWallOfLocal(Instant t)
{
    const QDateTime local = t.toLocal().toQDateTime();
    return editorWall(local.date(), local.time());
}

QDateTime editorWallInZone(Instant t, const QString &zone)
{
    const WallClockTime w = CalendarTimeZones::instantToWall(t, zone);
    return editorWall(QDate(w.year, w.month, w.day), QTime(w.hour, w.minute));
}

QDateTime editorCutToMinute(const QDateTime &value)
{
    return editorWall(value.date(), value.time());
}

// All-day dates are stored as midnight on the device's clock, whatever zone the event had.
Instant editorLocalMidnight(QDate date)
{
    return Instant::fromQDateTime(QDateTime(date, QTime(0, 0), Qt::LocalTime));
}

std::int64_t editorMinuteMicros(Instant t)
{
    constexpr std::int64_t minute = 60'000'000;
    const std::int64_t m = t.micros();
    // Rounds down for times before 1970 too, where % gives a negative remainder: for -1 the inner
    // sum is 59,999,999, so the result is -60,000,000 and not 0.
    return m >= 0 ? m - m % minute : m - ((m % minute) + minute) % minute;
}

// Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null, and a
// failure of another type gives no code.
std::optional<QString> editorErrorCode(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.code();
    } catch (...) {
        return std::nullopt;
    }
}

QString editorEventText(const AccountCalendarEvent &event, int index)
{
    switch (index) {
    case 0:
        return event.title;
    case 1:
        return event.location;
    default:
        return event.description;
    }
}

// The order must match the indexes used by textIndex, editorEventText and editorDraftText, because
// loops from 0 to 2 use all of them side by side.
constexpr std::array<CalendarPanelField, 3> kEditorTextFields = {
    CalendarPanelField::title, CalendarPanelField::location, CalendarPanelField::notes};

QString editorDraftText(const CalendarEventDraft &draft, int index)
{
    switch (index) {
    case 0:
        return draft.title;
    case 1:
        return draft.location;
    default:
        return draft.notes;
    }
}

} // namespace

// The saves of one open editor: one running and at most one waiting. It outlives the editor
// until its last save has ended, and reports to the editor only while the editor owns it.
class CalendarSaveQueue : public std::enable_shared_from_this<CalendarSaveQueue> {
public:
    using Save = CalendarEventEditor::Save;

    // The event as the editor was opened with it; event() prefers `latest` once there is one.
    AccountCalendarEvent opened;
    std::optional<AccountCalendarEvent> latest;
    CalendarSaveCallback onSave;
    CalendarBackgroundErrorCallback onBackgroundError;
    // Emptied by markClosed, or when the editor is destroyed. From then on a failure goes to
    // onBackgroundError instead of the panel.
    QPointer<CalendarEventEditor> owner;
    std::optional<Save> pending;
    bool busy = false;

    AccountCalendarEvent event() const { return latest.value_or(opened); }

    void enqueue(Save save)
    {
        // A save that is still waiting is replaced, not lined up behind. Nothing typed is lost,
        // because each save carries the whole event and not just the field that changed.
        pending = std::move(save);
        pump();
    }
    void dropQueued() { pending.reset(); }

    void pump()
    {
        // While a save runs, the new one stays in `pending`; send calls pump again when it ends.
        if (busy || !pending)
            return;
        Save job = std::move(*pending);
        pending.reset();
        // Must be set before send is called. A QCoro task starts running at once, so a save that
        // ends without suspending has already cleared the flag when send returns, and setting it
        // afterwards would block the queue for good.
        busy = true;
        home_tasks::detach(send(shared_from_this(), std::move(job)), "saving a calendar event");
    }

private:
    // Static, with the queue passed as a shared pointer: the coroutine holds it until the save
    // ends, even if the editor is destroyed meanwhile.
    static QCoro::Task<> send(std::shared_ptr<CalendarSaveQueue> self, Save job)
    {
        // Read when the save starts, not when it was queued, so a save that waited is sent against
        // the newest event that setLatest has delivered.
        const AccountCalendarEvent event = self->event();
        std::exception_ptr failure;
        try {
            if (!self->onSave)
                throw ControlPlaneException(QStringLiteral("Could not save this event."));
            auto saving = self->onSave(event, job.draft);
            co_await saving;
        } catch (...) {
            failure = std::current_exception();
        }
        // Cleared before the reports below, so that a save queued by one of them can start at
        // once.
        self->busy = false;
        if (failure) {
            // A waiting save was built on the event that has just proved out of date, so it is
            // dropped. After other failures it still runs.
            if (isCalendarConflictFailure(failure))
                self->pending.reset();
            if (!self->owner) {
                if (self->onBackgroundError)
                    self->onBackgroundError(failure, event, job.draft);
            } else {
                self->owner->saveFailed(job, failure);
            }
        } else if (self->owner) {
            self->owner->saveSucceeded(job);
        }
        // Starts the waiting save, if any, after a success as well as after a failure.
        self->pump();
    }
};

QString calendarPanelFieldName(CalendarPanelField field)
{
    switch (field) {
    case CalendarPanelField::title:
        return QStringLiteral("title");
    case CalendarPanelField::location:
        return QStringLiteral("location");
    case CalendarPanelField::notes:
        return QStringLiteral("notes");
    case CalendarPanelField::allDay:
        return QStringLiteral("allDay");
    case CalendarPanelField::start:
        return QStringLiteral("start");
    case CalendarPanelField::end:
        return QStringLiteral("end");
    case CalendarPanelField::timeZone:
        return QStringLiteral("timeZone");
    case CalendarPanelField::repeat:
        return QStringLiteral("repeat");
    case CalendarPanelField::alerts:
        return QStringLiteral("alerts");
    case CalendarPanelField::travel:
        return QStringLiteral("travel");
    case CalendarPanelField::invitees:
        return QStringLiteral("invitees");
    }
    return {};
}

// The all-day switch, the start and the zone share the line under the end, which is also where
// validateTimes' message goes. One slot means that correcting any of them clears the same message.
CalendarPanelField calendarErrorSlot(CalendarPanelField field)
{
    switch (field) {
    case CalendarPanelField::allDay:
    case CalendarPanelField::start:
    case CalendarPanelField::timeZone:
        return CalendarPanelField::end;
    default:
        return field;
    }
}

// The limit counts UTF-8 bytes, not characters, and is inclusive: with a limit of 4, "éé" (4
// bytes) passes and "ééa" (5 bytes) does not.
std::optional<QString> calendarTextError(const QString &text, int byteLimit, const QString &label)
{
    if (text.toUtf8().size() > byteLimit)
        return label + QStringLiteral(" is limited to ") + QString::number(byteLimit) +
               QStringLiteral(" UTF-8 bytes.");
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tab (9), line feed (10) and carriage return (13) are the control characters let through;
        // the others below 0x20, and 0x7F, are refused.
        if ((u < 0x20 && u != 9 && u != 10 && u != 13) || u == 0x7F)
            return label + QStringLiteral(" has characters calendars can\u2019t store.");
    }
    return std::nullopt;
}

CalendarEventEditor::CalendarEventEditor(Clock &clock, CalendarEventEditorInputs inputs,
                                         QObject *parent)
    : QObject(parent), m_clock(clock), m_inputs(std::move(inputs))
{
    // A stand-by pair for an event that opens as all-day and so has no clock times. Switching
    // all-day off then gives 9:00 to 10:00 on the event's own date; the year 2000 is never shown,
    // because setAllDay takes just the time and the length from here.
    m_lastTimedStart = editorWall(QDate(2000, 1, 1), QTime(9, 0));
    m_lastTimedEnd = editorWall(QDate(2000, 1, 1), QTime(10, 0));
    // An event in the inputs means editing a saved one, which needs a queue. Without it the editor
    // holds a draft and m_queue stays null, so later code checks it.
    if (m_inputs.event) {
        m_queue = std::make_shared<CalendarSaveQueue>();
        m_queue->opened = *m_inputs.event;
        m_queue->latest = m_inputs.latest;
        m_queue->onSave = m_inputs.onSave;
        m_queue->onBackgroundError = m_inputs.onBackgroundError;
        loadFromEvent(m_inputs.latest.value_or(*m_inputs.event));
        m_queue->owner = this;
    } else {
        loadFromDraft(m_inputs.draft.value_or(CalendarEventDraft{}));
    }
}

CalendarEventEditor::~CalendarEventEditor()
{
    // Cancels the timer without sending what it was waiting for; sending is the task of close,
    // which calls flush.
    stopTimer();
}

// Gives the position of a text field in m_text, m_committed, m_saved and m_textRevision, or -1 for
// the others. Callers must check for -1 before indexing.
int CalendarEventEditor::textIndex(CalendarPanelField field)
{
    switch (field) {
    case CalendarPanelField::title:
        return 0;
    case CalendarPanelField::location:
        return 1;
    case CalendarPanelField::notes:
        return 2;
    default:
        return -1;
    }
}

void CalendarEventEditor::loadFromEvent(const AccountCalendarEvent &event)
{
    m_event = event;
    m_sourceKey = m_inputs.source ? m_inputs.source->key()
                                  : event.connectionId + u'/' + event.calendarId;
    // All three copies start out equal, which is what makes a field count as untouched in
    // fieldLocked and batchChanges.
    for (int i = 0; i < 3; ++i) {
        m_text[i] = editorEventText(event, i);
        m_committed[i] = m_text[i];
        m_saved[i] = m_text[i];
    }
    takeEventParts(event);
}

// Replaces everything but the texts with the event's values. It does not look for unsaved edits,
// so it is for opening an event and for a conflict, where edits are given up; refresh makes the
// careful choice part by part.
void CalendarEventEditor::takeEventParts(const AccountCalendarEvent &event)
{
    // The zone has to be set before loadTimes, which reads it to decide on which clock the times
    // are shown.
    m_zone = panelZone(event, m_inputs.source);
    m_savedZone = m_zone;
    loadTimes(event);
    m_rule = event.recurrence;
    m_ruleLoaded = ruleArrived(event);
    m_alerts = event.alerts;
    m_travel = event.travelMinutes;
    m_invitees = knownPeople(event);
}

void CalendarEventEditor::loadFromDraft(const CalendarEventDraft &draft)
{
    m_sourceKey = draft.sourceKey;
    // A draft for a calendar that can't be written to moves to the first one that can. With a/1
    // and a/2 writable, a draft for a/3 goes to a/1, while one for a/2 stays. With no writable
    // calendars the key is kept as it is.
    if (!m_inputs.writableSources.isEmpty()) {
        m_sourceKey = m_inputs.writableSources.first().key();
        for (const CalendarSource &source : m_inputs.writableSources) {
            if (source.key() == draft.sourceKey)
                m_sourceKey = source.key();
        }
    }
    m_text[0] = draft.title.isEmpty() ? QStringLiteral("New Event") : draft.title;
    m_text[1] = draft.location;
    m_text[2] = draft.notes;
    m_zone = draft.allDay ? std::nullopt : draft.timeZone;
    // A zone that can't be looked up is dropped, and the times are then read on the device's
    // clock. This comes before toWall, which depends on m_zone.
    if (m_zone && !CalendarTimeZones::isKnown(*m_zone))
        m_zone.reset();
    const auto toWall = [&](Instant t) {
        return m_zone ? editorWallInZone(t, *m_zone) : editorWallOfLocal(t);
    };
    setTimes(toWall(draft.start), toWall(draft.end), draft.allDay);
    m_rule = draft.recurrence;
    m_alerts = draft.alerts;
    m_travel = draft.travelMinutes;
    m_invitees = draft.invitees;
}

// Decides whether the event needs a zone of its own in the panel. None means the device's clock:
// with the device in Europe/Paris, an event in Europe/Paris gives none and one in America/New_York
// keeps its zone. All-day events and unset or unknown zones give none too.
std::optional<QString> CalendarEventEditor::panelZone(const AccountCalendarEvent &event,
                                                      const std::optional<CalendarSource> &source)
{
    if (event.allDay || !event.timeZoneSet || !CalendarTimeZones::isKnown(event.timeZone))
        return std::nullopt;
    if (const std::optional<QString> device = CalendarTimeZones::device()) {
        if (event.timeZone == *device)
            return std::nullopt;
        return event.timeZone;
    }
    // When the device's zone can't be told, the calendar's own zone is compared instead.
    const QString calendarZone = source ? source->calendar.timeZone : QString();
    if (event.timeZone == calendarZone)
        return std::nullopt;
    return event.timeZone;
}

void CalendarEventEditor::loadTimes(const AccountCalendarEvent &event)
{
    if (event.allDay) {
        setTimes(editorWallOfLocal(event.startsAt()), editorWallOfLocal(event.endsAt()), true);
    } else if (m_zone) {
        setTimes(editorWallInZone(event.startsAt(), *m_zone), editorWallInZone(event.endsAt(), *m_zone),
                 false);
    } else {
        setTimes(editorWallOfLocal(event.startsAt()), editorWallOfLocal(event.endsAt()), false);
    }
    // The loaded times become the saved state, so edits to the times are forgotten here. Callers
    // that must keep them check m_times.changed() first, as refresh does.
    m_times.markSaved();
}

// Takes an exclusive end and, for an all-day event, keeps the last day itself: from March 5 to
// March 7 is stored as March 5 to March 6. draftEnd adds the day again.
void CalendarEventEditor::setTimes(const QDateTime &start, const QDateTime &end, bool allDay)
{
    m_allDay = allDay;
    if (allDay) {
        m_start = editorWall(start.date());
        m_end = editorWall(end.date().addDays(-1));
        // An all-day event that starts and ends on March 5 would get March 4 as its last day; it
        // is shown as a single day instead.
        if (m_end < m_start)
            m_end = m_start;
        return;
    }
    m_start = editorCutToMinute(start);
    m_end = editorCutToMinute(end);
    // Remembered for setAllDay, which brings these times back when all-day is switched off. The
    // all-day branch returns earlier, so it leaves the last clock times in place.
    m_lastTimedStart = m_start;
    m_lastTimedEnd = m_end;
}

// Reads a wall-clock value on the editor's clock, which is m_zone if set and otherwise the
// device's. The UTC label that the value carries is ignored: its date and time are taken apart and
// put together again in the right zone.
Instant CalendarEventEditor::instantOf(const QDateTime &value) const
{
    if (m_zone && CalendarTimeZones::isKnown(*m_zone)) {
        const QDate d = value.date();
        const QTime t = value.time();
        return CalendarTimeZones::wallToInstant(
            WallClockTime{d.year(), d.month(), d.day(), t.hour(), t.minute()}, *m_zone);
    }
    return Instant::fromQDateTime(QDateTime(value.date(), value.time(), Qt::LocalTime));
}

Instant CalendarEventEditor::draftStart() const
{
    return m_allDay ? editorLocalMidnight(m_start.date()) : instantOf(m_start);
}

Instant CalendarEventEditor::draftEnd() const
{
    // Turns the last day back into the exclusive end: March 6 gives midnight of March 7.
    if (m_allDay)
        return editorLocalMidnight(m_end.date().addDays(1));
    const Instant end = instantOf(m_end);
    const Instant start = instantOf(m_start);
    // The length on the clock face, untouched by daylight-saving changes: 2:30 to 3:15 is 45
    // minutes even when the two instants turn out otherwise.
    const qint64 wallMinutes = m_start.secsTo(m_end) / 60;
    // Wall times inside a skipped hour can read as the same instant as a later editorWall time; the
    // event then keeps the length the user set on the clock rather than becoming zero-length.
    if (!end.isAfter(start) && wallMinutes > 0)
        return start.addMillis(wallMinutes * 60'000);
    return end;
}

// Compares wall-clock values, not instants. m_end is the last day when all-day, so it may equal
// the start, while a timed event must end at least a minute after it starts.
std::optional<QString> CalendarEventEditor::validateTimes() const
{
    if (m_allDay) {
        if (m_end < m_start)
            return QStringLiteral("Choose an end date on or after the start date.");
        return std::nullopt;
    }
    if (m_end <= m_start)
        return QStringLiteral("Choose an end time after the start time.");
    return std::nullopt;
}

void CalendarEventEditor::setLatest(const AccountCalendarEvent &event)
{
    // The queue is told even when the editor has closed, so that a save still waiting there is
    // sent against this event.
    if (m_queue)
        m_queue->latest = event;
    if (!m_closed)
        refresh(event);
}

void CalendarEventEditor::setEditableNow(std::optional<bool> editableNow)
{
    if (m_inputs.editableNow == editableNow)
        return;
    m_inputs.editableNow = editableNow;
    notify();
}

bool CalendarEventEditor::editable() const
{
    if (isDraft())
        return true;
    // The live value, once known, overrides the one from opening, but a read-only event stays
    // locked whichever of them applies.
    return m_inputs.editableNow.value_or(m_inputs.editable) && m_event && !m_event->readOnly;
}

// Edits to a recurring event are not saved one by one, because each save has to say which events
// of the series it covers.
bool CalendarEventEditor::batched() const
{
    return !isDraft() && m_event && m_event->recurring;
}

// False for a recurring event that came without its rule. A single event has no rule to wait for,
// so it counts as arrived.
bool CalendarEventEditor::ruleArrived(const AccountCalendarEvent &event) const
{
    return !(event.recurring && !event.recurrence);
}

bool CalendarEventEditor::ruleLoading() const
{
    return !isDraft() && m_event && m_event->recurring && !m_ruleLoaded;
}

std::optional<CalendarSource> CalendarEventEditor::sourceFor() const
{
    if (!isDraft())
        return m_inputs.source;
    // A draft can change calendar, so its source is looked up by the current key; none when the
    // key isn't among the writable ones.
    for (const CalendarSource &source : m_inputs.writableSources) {
        if (source.key() == m_sourceKey)
            return source;
    }
    return std::nullopt;
}

bool CalendarEventEditor::showInvitees() const
{
    if (isDraft())
        return bool(m_inputs.inviteeSuggestions);
    // For a saved event the invitees appear once an event with its people loaded has come in,
    // since that is what fills m_people.
    return m_people.has_value();
}

std::optional<QString> CalendarEventEditor::inviteBlock() const
{
    if (isDraft())
        return inviteBlockMessage(m_inputs.draftInviteBlock);
    if (m_people && m_people->canInvite)
        return std::nullopt;
    const std::optional<QString> reason = m_people ? m_people->canInviteReason : std::nullopt;
    // Until the people are loaded, or when no reason is given, the block is explained as
    // read-only.
    return inviteBlockMessage(reason.value_or(QStringLiteral("read_only")));
}

std::optional<AccountCalendarEvent> CalendarEventEditor::queueEvent() const
{
    if (m_queue)
        return m_queue->event();
    return m_event;
}

QString CalendarEventEditor::fieldText(CalendarPanelField field) const
{
    const int i = textIndex(field);
    return i < 0 ? QString() : m_text[i];
}

QString CalendarEventEditor::committedText(CalendarPanelField field) const
{
    const int i = textIndex(field);
    return i < 0 ? QString() : m_committed[i].value_or(QString());
}

QString CalendarEventEditor::savedText(CalendarPanelField field) const
{
    const int i = textIndex(field);
    return i < 0 ? QString() : m_saved[i].value_or(QString());
}

// Counts the times the editor itself has replaced a text. A view that remembers the last number it
// showed can tell when to overwrite its input; typing through setFieldText does not raise it.
int CalendarEventEditor::textRevision(CalendarPanelField field) const
{
    const int i = textIndex(field);
    return i < 0 ? 0 : m_textRevision[i];
}

// Stores the typed text and nothing more: no check, no notification, no save. Those follow in
// commitText, or in create for a draft.
void CalendarEventEditor::setFieldText(CalendarPanelField field, const QString &text)
{
    const int i = textIndex(field);
    if (i >= 0)
        m_text[i] = text;
}

void CalendarEventEditor::setFocusedField(std::optional<CalendarPanelField> field)
{
    // The focused field is protected: refresh skips it, and a conflict leaves its typed text
    // standing.
    m_focus = field;
}

std::optional<QString> CalendarEventEditor::validate(CalendarPanelField field) const
{
    switch (field) {
    case CalendarPanelField::title:
        return calendarTextError(text::trimmed(m_text[0]), kTitleLimit, QStringLiteral("The title"));
    case CalendarPanelField::location:
        return calendarTextError(m_text[1], kLocationLimit, QStringLiteral("The location"));
    case CalendarPanelField::notes:
        return calendarTextError(m_text[2], kNotesLimit, QStringLiteral("Notes"));
    default:
        return std::nullopt;
    }
}

std::optional<QString> CalendarEventEditor::error(CalendarPanelField slot) const
{
    const auto found = m_errors.constFind(slot);
    if (found == m_errors.constEnd())
        return std::nullopt;
    return *found;
}

void CalendarEventEditor::setError(CalendarPanelField slot, std::optional<QString> message)
{
    if (message)
        m_errors.insert(slot, *message);
    else
        m_errors.remove(slot);
}

void CalendarEventEditor::commitText(CalendarPanelField field)
{
    const int i = textIndex(field);
    // A draft's texts are checked in create, so there is nothing to commit for one.
    if (i < 0 || isDraft() || !editable() || m_closed)
        return;
    if (m_text[i] == m_committed[i].value_or(QString()))
        return;
    const std::optional<QString> message = validate(field);
    setError(field, message);
    // Saves read the committed copy, so text that fails the check stays on screen with its error
    // and is not sent, even when another field triggers a save.
    if (!message)
        m_committed[i] = m_text[i];
    notify();
    if (!message)
        schedule(field);
}

// The common end of each edit: a draft tells its owner at once, a saved event plans a save.
void CalendarEventEditor::edited(CalendarPanelField slot)
{
    if (isDraft()) {
        if (m_inputs.onDraftChanged)
            m_inputs.onDraftChanged(newDraft());
        return;
    }
    schedule(slot);
}

void CalendarEventEditor::changedTimes(CalendarPanelField slot)
{
    // Raised for invalid times as well, so that a refresh doesn't replace what the user is in the
    // middle of correcting. The save is planned only once the times are valid.
    ++m_times.edit;
    const std::optional<QString> message = validateTimes();
    setError(CalendarPanelField::end, message);
    notify();
    if (!message)
        edited(slot);
}

void CalendarEventEditor::setAllDay(bool allDay)
{
    if (allDay == m_allDay)
        return;
    // An all-day event has no travel time. The counter is raised only if the user had already
    // changed the travel; otherwise the zero is a side effect of the switch and isn't reported as
    // an edit.
    if (allDay && m_travel != 0) {
        m_travel = 0;
        if (m_travelVersions.changed())
            ++m_travelVersions.edit;
    } else if (!allDay && !m_travelVersions.changed()) {
        // Switching back without having touched the travel brings back the event's own minutes.
        if (const std::optional<AccountCalendarEvent> event = queueEvent())
            m_travel = event->travelMinutes;
    }
    // Without a list the calendar's default alerts apply, and they are left to do so.
    if (m_alerts) {
        const QList<int> old = *m_alerts;
        const QList<int> fallback =
            allDay && !old.isEmpty() ? QList<int>{900} : QList<int>{};
        // Alerts the user hasn't touched are swapped without counting as an edit: an all-day event
        // that had some gets 900, and in other cases the list becomes empty.
        if (!m_alertVersions.changed()) {
            m_alerts = fallback;
        } else {
            const QList<int> offered =
                allDay ? QList<int>{-540, 900}
                       : QList<int>{0, 5, 10, 15, 30, 60, 120, 1440, 2880, 10080};
            // Alerts chosen by the user are kept where the new kind of event offers them. Going
            // all-day, {10, 60} has no match and falls back to {900}; going back, {900} has none
            // and becomes empty. Only a real difference raises the counter.
            QList<int> kept;
            for (int offset : old) {
                if (offered.contains(offset))
                    kept.append(offset);
            }
            if (kept.isEmpty())
                kept = fallback;
            if (kept != old) {
                m_alerts = kept;
                ++m_alertVersions.edit;
            }
        }
    }
    if (allDay) {
        m_lastTimedStart = m_start;
        m_lastTimedEnd = m_end;
        const QDate startDate = m_start.date();
        QDate endDate = m_end.date();
        // An end at midnight belongs to the day before: March 5, 22:00 to March 6, 00:00 becomes
        // March 5 alone. With an end at 00:30 both days are kept.
        if (m_end.time() == QTime(0, 0) && endDate > startDate)
            endDate = endDate.addDays(-1);
        m_start = editorWall(startDate);
        m_end = editorWall(std::max(endDate, startDate));
    } else {
        // Brings back the last clock times on the current start date: a remembered 14:00 to 15:30
        // gives 14:00 and 90 minutes. The floor of 15 minutes covers a remembered end that was not
        // after its start.
        const qint64 length = m_lastTimedStart.secsTo(m_lastTimedEnd) / 60;
        m_start = editorWall(m_start.date(), m_lastTimedStart.time());
        m_end = m_start.addSecs(std::max<qint64>(length, 15) * 60);
    }
    // Set before changedTimes, because validateTimes and the drafts built from there read it.
    m_allDay = allDay;
    changedTimes(CalendarPanelField::allDay);
}

// Moving the start takes the end along, so the length stays; moving the end changes the length.
// With 10:00 to 11:30, a start of 14:00 gives an end of 15:30.
void CalendarEventEditor::setMoment(const QDateTime &moment, bool isStart)
{
    const QDateTime value = editorCutToMinute(moment);
    if (!isStart) {
        m_end = m_allDay ? editorWall(value.date()) : value;
    } else if (m_allDay) {
        // The same for whole days: March 3 to March 5 is 2 days, so a start of March 10 ends on
        // March 12.
        const qint64 days = std::llround(double(m_start.secsTo(m_end)) / 3600.0 / 24.0);
        m_start = editorWall(value.date());
        m_end = editorWall(value.date().addDays(days));
    } else {
        const qint64 minutes = m_start.secsTo(m_end) / 60;
        m_start = value;
        m_end = value.addSecs(minutes * 60);
    }
    changedTimes(isStart ? CalendarPanelField::start : CalendarPanelField::end);
}

void CalendarEventEditor::setTimeZone(const std::optional<QString> &zone)
{
    if (zone == m_zone)
        return;
    // The wall-clock times stay and the instants move: 10:00 in Paris becomes 10:00 in Tokyo, not
    // the matching hour. It therefore counts as an edit of the times.
    m_zone = zone;
    notify();
    if (zone && m_inputs.rememberTimeZone)
        m_inputs.rememberTimeZone(*zone);
    changedTimes(CalendarPanelField::timeZone);
}

void CalendarEventEditor::setRecurrence(const std::optional<EventRecurrence> &rule)
{
    if (!rule && !m_rule)
        return;
    if (rule && m_rule && rule->sameRuleAs(*m_rule))
        return;
    m_rule = rule;
    // A rule picked by the user settles the matter even if the event's own rule has not come in
    // yet; refresh won't replace it while the edit is unsaved.
    m_ruleLoaded = true;
    ++m_repeat.edit;
    setError(CalendarPanelField::repeat, std::nullopt);
    notify();
    edited(CalendarPanelField::repeat);
}

void CalendarEventEditor::setAlerts(const QList<int> &alerts)
{
    // With no list set, even an empty one is a change, because it turns the calendar's default
    // alerts into no alerts.
    if (m_alerts && *m_alerts == alerts)
        return;
    m_alerts = alerts;
    ++m_alertVersions.edit;
    setError(CalendarPanelField::alerts, std::nullopt);
    notify();
    edited(CalendarPanelField::alerts);
}

void CalendarEventEditor::setTravel(int minutes)
{
    if (minutes == m_travel)
        return;
    m_travel = minutes;
    ++m_travelVersions.edit;
    setError(CalendarPanelField::travel, std::nullopt);
    notify();
    edited(CalendarPanelField::travel);
}

// Each call counts as an edit, with no comparison against the current list, so call it only for a
// real change.
void CalendarEventEditor::setInvitees(const QList<CalendarInvitee> &invitees)
{
    m_invitees = invitees;
    ++m_inviteeVersions.edit;
    setError(CalendarPanelField::invitees, std::nullopt);
    notify();
    edited(CalendarPanelField::invitees);
}

void CalendarEventEditor::setSource(const std::optional<QString> &key)
{
    if (!key || *key == m_sourceKey)
        return;
    m_sourceKey = *key;
    const std::optional<CalendarSource> chosen = sourceFor();
    const bool google = chosen && chosen->connection.provider == QLatin1String("google");
    // For this provider, negative offsets of an all-day event become 900 and duplicates are
    // merged: {-540, 900} ends up as {900}.
    if (google && m_allDay && m_alerts &&
        std::any_of(m_alerts->begin(), m_alerts->end(), [](int v) { return v < 0; })) {
        QList<int> replaced;
        for (int offset : *m_alerts) {
            const int value = offset < 0 ? 900 : offset;
            if (!replaced.contains(value))
                replaced.append(value);
        }
        m_alerts = replaced;
        ++m_alertVersions.edit;
    }
    notify();
    if (m_inputs.onDraftChanged)
        m_inputs.onDraftChanged(newDraft());
}

void CalendarEventEditor::schedule(CalendarPanelField slot)
{
    if (isDraft())
        return;
    // A recurring event just notes that something changed and in which field; no timer runs, and
    // commitBatch does the sending.
    if (batched()) {
        m_batchDirty = true;
        m_batchField = slot;
        return;
    }
    m_scheduled = slot;
    // Each edit restarts the delay, so a run of quick edits leads to one save. The last field
    // edited is the one where a failure is shown.
    stopTimer();
    QPointer<CalendarEventEditor> self(this);
    // The guarded pointer lets the callback do nothing if the editor is gone when it fires.
    m_timer = m_clock.schedule(kSaveDelayMillis, [self] {
        if (self)
            self->flush();
    });
}

// Leaves m_scheduled as it is, which lets flush stop the timer and still send the change that was
// waiting.
void CalendarEventEditor::stopTimer()
{
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
}

void CalendarEventEditor::flush()
{
    stopTimer();
    const std::optional<CalendarPanelField> field = m_scheduled;
    m_scheduled.reset();
    // A valid change may be waiting when a later one makes the times invalid: invalid times are
    // never sent, and correcting them schedules the whole event again.
    if (!field || !m_queue || validateTimes())
        return;
    // The counters are copied as they stand now. When the save ends, a counter that has moved on
    // shows that the user changed that part again meanwhile.
    m_queue->enqueue(Save{saveDraft(), *field, m_times.edit, m_repeat.edit, m_alertVersions.edit,
                          m_inviteeVersions.edit, m_travelVersions.edit});
}

CalendarEventDraft CalendarEventEditor::saveDraft() const
{
    // A new rule or guest list is sent for this and the following events; other changes carry no
    // span here. commitBatch passes its own span to saveDraftWith instead.
    const bool future = m_repeat.changed() || m_inviteeVersions.changed();
    return saveDraftWith(future ? std::optional(QStringLiteral("future")) : std::nullopt);
}

CalendarEventDraft CalendarEventEditor::saveDraftWith(const std::optional<QString> &span) const
{
    CalendarEventDraft draft;
    draft.start = draftStart();
    draft.end = draftEnd();
    draft.allDay = m_allDay;
    draft.sourceKey = m_sourceKey;
    // The committed texts are used, not the typed ones, so text that is still being typed or
    // failed its check isn't sent.
    draft.title = m_committed[0].value_or(QString());
    draft.location = m_committed[1].value_or(QString());
    draft.notes = m_committed[2].value_or(QString());
    draft.recurrence = m_rule;
    draft.recurrenceChanged = m_repeat.changed();
    draft.span = span;
    draft.alerts = m_alerts;
    draft.alertsChanged = m_alertVersions.changed();
    draft.invitees = m_invitees;
    draft.inviteesChanged = m_inviteeVersions.changed();
    draft.timeZone = m_allDay ? std::nullopt : m_zone;
    // The zone has no counter of its own, so it is compared with the saved one. An all-day event
    // sends no zone and never reports one as changed.
    draft.timeZoneChanged = !m_allDay && m_zone != m_savedZone;
    draft.travelMinutes = m_allDay ? 0 : m_travel;
    draft.travelChanged = m_travelVersions.changed();
    return draft;
}

// A draft has no saved state to compare with, so the flags for alerts, invitees, zone and travel
// say whether there is a value to write. The typed texts are used directly, as a draft has no
// commit step.
CalendarEventDraft CalendarEventEditor::newDraft() const
{
    CalendarEventDraft draft;
    draft.start = draftStart();
    draft.end = draftEnd();
    draft.allDay = m_allDay;
    draft.sourceKey = m_sourceKey;
    const QString title = text::trimmed(m_text[0]);
    draft.title = title.isEmpty() ? QStringLiteral("New Event") : title;
    draft.location = m_text[1];
    draft.notes = m_text[2];
    draft.recurrence = m_rule;
    draft.alerts = m_alerts;
    draft.alertsChanged = m_alerts.has_value();
    draft.invitees = m_invitees;
    draft.inviteesChanged = !m_invitees.isEmpty();
    draft.timeZone = m_allDay ? std::nullopt : m_zone;
    draft.timeZoneChanged = !m_allDay && m_zone.has_value();
    draft.travelMinutes = m_allDay ? 0 : m_travel;
    draft.travelChanged = !m_allDay && m_travel != 0;
    return draft;
}

void CalendarEventEditor::saveSucceeded(const Save &save)
{
    if (m_closed)
        return;
    for (int i = 0; i < 3; ++i) {
        // A text is marked saved only if it is still the one that was sent. Text committed while
        // the save ran stays unsaved, with its error if it has one.
        if (m_committed[i].value_or(QString()) == editorDraftText(save.draft, i)) {
            m_saved[i] = editorDraftText(save.draft, i);
            setError(kEditorTextFields[i], std::nullopt);
        }
    }
    // If the save went out at edit 3 and the user has since made edit 4, the times stay marked as
    // changed. The zone is settled together with them because setTimeZone raises the same counter.
    if (m_times.edit == save.times) {
        m_times.markSaved();
        m_savedZone = m_zone;
        setError(CalendarPanelField::end, std::nullopt);
    }
    const auto settle = [&](Versions &versions, int recorded, CalendarPanelField slot) {
        if (versions.edit == recorded) {
            versions.markSaved();
            setError(slot, std::nullopt);
        }
    };
    settle(m_repeat, save.repeat, CalendarPanelField::repeat);
    settle(m_alertVersions, save.alerts, CalendarPanelField::alerts);
    settle(m_travelVersions, save.travel, CalendarPanelField::travel);
    settle(m_inviteeVersions, save.invitees, CalendarPanelField::invitees);
    notify();
}

void CalendarEventEditor::saveFailed(const Save &save, std::exception_ptr failure)
{
    if (m_closed)
        return;
    const bool conflict = isCalendarConflictFailure(failure);
    const std::optional<QString> code = editorErrorCode(failure);
    // These two failures are also reported outside the panel, in addition to the message shown at
    // the field.
    if ((code == QLatin1String("mac_app_update_required") ||
         code == QLatin1String("calendar_split_incomplete")) &&
        m_inputs.onBackgroundError) {
        m_inputs.onBackgroundError(failure, m_queue ? m_queue->event() : *m_event, save.draft);
    }
    // The newest event known to the queue, which the parts below fall back to.
    const AccountCalendarEvent event = queueEvent().value_or(AccountCalendarEvent{});
    if (conflict) {
        if (m_queue)
            m_queue->dropQueued();
        // An edit still waiting for the timer was made on the outdated event, so it is dropped as
        // well.
        stopTimer();
        m_scheduled.reset();
        m_event = event;
        for (int i = 0; i < 3; ++i) {
            // The text being typed is left alone so that it doesn't change under the cursor. Its
            // saved and committed copies do take the new value, so if it differs, the next
            // commitText sends it as an edit of the latest event.
            if (m_focus != kEditorTextFields[i]) {
                m_text[i] = editorEventText(event, i);
                ++m_textRevision[i];
            }
            m_saved[i] = editorEventText(event, i);
            m_committed[i] = m_saved[i];
        }
        // The other unsaved edits are given up in favour of the latest event, so their counters
        // are marked as saved right after.
        takeEventParts(event);
        m_repeat.markSaved();
        m_alertVersions.markSaved();
        m_travelVersions.markSaved();
        m_inviteeVersions.markSaved();
    } else {
        // After other failures a part goes back to the event's value if this save tried to change
        // it and the user hasn't changed it again since. A later edit is kept for the next save.
        if (save.draft.recurrenceChanged && m_repeat.edit == save.repeat) {
            m_rule = event.recurrence;
            m_ruleLoaded = ruleArrived(event);
            m_repeat.markSaved();
        }
        if (save.draft.alertsChanged && m_alertVersions.edit == save.alerts) {
            m_alerts = event.alerts;
            m_alertVersions.markSaved();
        }
        if (save.draft.travelChanged && m_travelVersions.edit == save.travel) {
            m_travel = event.travelMinutes;
            m_travelVersions.markSaved();
        }
        if (save.draft.inviteesChanged && m_inviteeVersions.edit == save.invitees) {
            m_invitees = knownPeople(event);
            m_inviteeVersions.markSaved();
        }
        // Times are not put back but stay on screen for another try. commitBatch cleared the batch
        // when it sent the save, so it is marked again here; otherwise the next commit would find
        // nothing to do.
        if (batched() && m_times.changed() && m_times.edit == save.times) {
            m_batchDirty = true;
            if (!m_batchField)
                m_batchField = save.field;
        }
        for (int i = 0; i < 3; ++i) {
            // Puts the committed copy back to the saved one while the typed text stays. The two
            // then differ again, so the next commitText sends the text once more instead of taking
            // it as done.
            if (m_committed[i].value_or(QString()) == editorDraftText(save.draft, i))
                m_committed[i] = m_saved[i].value_or(QString());
        }
    }
    setError(calendarErrorSlot(save.field),
             conflict ? editorConflictMessage()
                      : failureMessage(failure, QStringLiteral("Could not save this event.")));
    notify();
}

// Events can come without their people. In that case the last people seen are used, and before any
// have been seen the current list stays, so the guests don't vanish from the panel. It also
// records the people in m_people when they are there.
QList<CalendarInvitee> CalendarEventEditor::knownPeople(const AccountCalendarEvent &event)
{
    if (event.peopleLoaded) {
        m_people = event;
        return event.invitees;
    }
    if (m_people)
        return m_people->invitees;
    return m_invitees;
}

// A field is in use when it has focus, holds text not yet committed, or holds committed text not
// yet saved. Outside changes must not overwrite it then.
bool CalendarEventEditor::fieldLocked(int index) const
{
    const QString saved = m_saved[index].value_or(QString());
    return m_focus == kEditorTextFields[index] || m_text[index] != saved ||
           m_committed[index].value_or(QString()) != saved;
}

// Takes over an event that changed elsewhere, part by part: what the user has not touched follows
// the event, and unsaved edits stay.
void CalendarEventEditor::refresh(const AccountCalendarEvent &event)
{
    m_event = event;
    for (int i = 0; i < 3; ++i) {
        if (fieldLocked(i))
            continue;
        m_text[i] = editorEventText(event, i);
        ++m_textRevision[i];
        m_saved[i] = m_text[i];
        m_committed[i] = m_text[i];
    }
    if (!m_times.changed()) {
        m_zone = panelZone(event, m_inputs.source);
        m_savedZone = m_zone;
        loadTimes(event);
    }
    // A recurring event that comes without its rule says nothing about the rule, so the one
    // already shown is kept.
    if (!m_repeat.changed() && (event.recurrence || !event.recurring)) {
        m_rule = event.recurrence;
        m_ruleLoaded = true;
    }
    if (!m_alertVersions.changed())
        m_alerts = event.alerts;
    if (!m_travelVersions.changed())
        m_travel = event.travelMinutes;
    if (event.peopleLoaded) {
        m_people = event;
        const auto emails = [](const QList<CalendarInvitee> &list) {
            QSet<QString> set;
            for (const CalendarInvitee &invitee : list)
                set.insert(invitee.email);
            return set;
        };
        // With unsaved changes the list is still replaced if both hold the same addresses, in any
        // order. The event's version can then bring new answers without adding or removing a
        // guest.
        if (!m_inviteeVersions.changed() || emails(event.invitees) == emails(m_invitees))
            m_invitees = event.invitees;
    }
    notify();
}

// Tells whether the batch would change anything. Times are compared by value and not just by
// counter, so moving an event from 10:00 to 11:00 and back counts as no change.
bool CalendarEventEditor::batchChanges() const
{
    if (m_repeat.changed() || m_alertVersions.changed() || m_inviteeVersions.changed() ||
        m_travelVersions.changed())
        return true;
    for (int i = 0; i < 3; ++i) {
        if (m_committed[i].value_or(QString()) != m_saved[i].value_or(QString()))
            return true;
    }
    if (!m_times.changed())
        return false;
    if (m_zone != m_savedZone)
        return true;
    const std::optional<AccountCalendarEvent> event = queueEvent();
    if (!event || event->allDay != m_allDay)
        return true;
    // All-day events are compared as date text, with the end as the day after the last one, which
    // is the form draftEnd gives.
    if (m_allDay)
        return formatCalendarDate(draftStart()) != event->start ||
               formatCalendarDate(draftEnd()) != event->end;
    // The event's times are cut to the minute because the editor holds no seconds: 10:00:30 in the
    // event equals 10:00 here.
    return editorMinuteMicros(event->startsAt()) != draftStart().micros() ||
           editorMinuteMicros(event->endsAt()) != draftEnd().micros();
}

void CalendarEventEditor::cleanBatch()
{
    m_batchDirty = false;
    m_batchField.reset();
}

// Sends the gathered edits of a recurring event as one save. True means that they are queued or
// that there was nothing to send; false means that the panel should stay as it is, because the
// question was cancelled, is already showing, or the editor has closed.
QCoro::Task<bool> CalendarEventEditor::commitBatch()
{
    if (m_spanPromptShowing || m_closed)
        co_return false;
    // Comes before the check below, since committing a text is what marks the batch as dirty.
    for (CalendarPanelField field : kEditorTextFields)
        commitText(field);
    if (!m_batchDirty)
        co_return true;
    if (!batchChanges()) {
        cleanBatch();
        // The times were edited but ended where they began; marking them saved lets refresh update
        // them again.
        m_times.markSaved();
        notify();
        co_return true;
    }
    std::optional<CalendarSpan> span;
    // Changes to the rule or the guests apply to this and the following events, so the user isn't
    // asked.
    if (m_repeat.changed() || m_inviteeVersions.changed()) {
        span = CalendarSpan::future;
    } else {
        QPointer<CalendarEventEditor> self(this);
        m_spanPromptShowing = true;
        if (m_inputs.askSpan) {
            auto asking = m_inputs.askSpan(false);
            span = co_await asking;
        }
        // The editor may be destroyed while the question is open, so no member may be touched
        // before this check.
        if (!self)
            co_return false;
        m_spanPromptShowing = false;
        // Without an answer the batch stays dirty, and the edits can still be saved later or
        // discarded.
        if (!span || m_closed)
            co_return false;
    }
    const CalendarPanelField field = m_batchField.value_or(CalendarPanelField::title);
    // Cleared before the save is queued. A save can fail before enqueue returns, and saveFailed
    // then marks the batch again; clearing it afterwards would wipe out that mark.
    cleanBatch();
    if (m_queue) {
        m_queue->enqueue(Save{saveDraftWith(calendarSpanText(*span)), field, m_times.edit,
                              m_repeat.edit, m_alertVersions.edit, m_inviteeVersions.edit,
                              m_travelVersions.edit});
    }
    co_return true;
}

QCoro::Task<void> CalendarEventEditor::closeBatched(std::optional<QPoint> outside)
{
    QPointer<CalendarEventEditor> self(this);
    auto committing = commitBatch();
    const bool ok = co_await committing;
    // When the user cancels the question, the panel stays open with the edits in it.
    if (!ok || !self || m_closed)
        co_return;
    markClosed();
    finish(outside ? CalendarPanelResult(CalendarPanelClosed{outside}) : CalendarPanelResult());
}

QCoro::Task<void> CalendarEventEditor::close(std::optional<QPoint> outside)
{
    // A draft isn't closed here: it ends through create, dismiss or discard.
    if (m_closed || isDraft())
        co_return;
    if (batched() && editable()) {
        auto closing = closeBatched(outside);
        co_await closing;
        co_return;
    }
    // Reached when the series can no longer be edited. Its changes can't be sent, so they are
    // reported with the draft that holds them.
    if (batched() && m_batchDirty && batchChanges()) {
        if (m_queue && m_queue->onBackgroundError) {
            m_queue->onBackgroundError(
                std::make_exception_ptr(ControlPlaneException(QStringLiteral(
                    "Your changes weren't saved: this event can't be changed right now."))),
                m_queue->event(), saveDraftWith(std::nullopt));
        }
    }
    if (editable()) {
        // Commits and sends at once instead of waiting for the timer. This has to come before
        // markClosed, because commitText does nothing in a closed editor.
        for (CalendarPanelField field : kEditorTextFields)
            commitText(field);
        flush();
    }
    markClosed();
    finish(outside ? CalendarPanelResult(CalendarPanelClosed{outside}) : CalendarPanelResult());
}

void CalendarEventEditor::discard()
{
    if (m_closed)
        return;
    m_batchDirty = false;
    markClosed();
    finish(CalendarPanelResult());
}

// Ends the editor in the way that suits what it holds: a draft is dropped, gathered edits to a
// recurring event are dropped, and a single event goes through close, which still sends its
// waiting changes.
void CalendarEventEditor::dismiss()
{
    if (m_closed)
        return;
    if (isDraft()) {
        markClosed();
        finish(CalendarPanelResult());
    } else if (batched()) {
        discard();
    } else {
        home_tasks::detach(close(std::nullopt), "closing the event editor");
    }
}

void CalendarEventEditor::create(std::optional<QPoint> outside)
{
    if (m_closed)
        return;
    // The first problem found is shown and the panel stays open, so a draft is handed over only
    // when its texts and times pass.
    for (CalendarPanelField field : kEditorTextFields) {
        if (const std::optional<QString> message = validate(field)) {
            setError(field, message);
            notify();
            return;
        }
    }
    if (const std::optional<QString> message = validateTimes()) {
        setError(CalendarPanelField::end, message);
        notify();
        return;
    }
    markClosed();
    finish(CalendarPanelCreate{newDraft(), outside});
}

// Creates a draft, or saves what is waiting while the panel of a saved event stays open.
QCoro::Task<void> CalendarEventEditor::saveShortcut()
{
    if (isDraft()) {
        create(std::nullopt);
        co_return;
    }
    if (batched()) {
        auto committing = commitBatch();
        co_await committing;
        co_return;
    }
    if (m_closed)
        co_return;
    for (CalendarPanelField field : kEditorTextFields)
        commitText(field);
    flush();
}

QCoro::Task<void> CalendarEventEditor::submit(CalendarPanelField field)
{
    if (isDraft()) {
        // In a draft, submitting the title creates the event; submitting another field does
        // nothing.
        if (field == CalendarPanelField::title)
            create(std::nullopt);
        co_return;
    }
    commitText(field);
    if (batched()) {
        auto committing = commitBatch();
        co_await committing;
    }
}

void CalendarEventEditor::finishDelete(std::optional<QString> span)
{
    if (m_closed || !m_event)
        return;
    stopTimer();
    m_scheduled.reset();
    m_batchDirty = false;
    // A waiting save would write to an event that is about to be deleted. One that is already
    // running is not stopped.
    if (m_queue)
        m_queue->dropQueued();
    markClosed();
    finish(CalendarPanelDelete{*m_event, std::move(span)});
}

void CalendarEventEditor::markClosed()
{
    m_closed = true;
    // Lets go of the queue, which lives on until its saves have ended and reports later failures
    // through onBackgroundError.
    if (m_queue && m_queue->owner == this)
        m_queue->owner = nullptr;
}

void CalendarEventEditor::finish(CalendarPanelResult result)
{
    // The result is delivered once, however many ways of closing come together. The handler is
    // called last, so nothing here touches the editor after it.
    if (m_finished)
        return;
    m_finished = true;
    notify();
    if (m_inputs.onFinished)
        m_inputs.onFinished(std::move(result));
}

// The address is taken by value because the coroutine still needs it after suspending, when the
// caller's string may be gone.
QCoro::Task<void> CalendarEventEditor::inviteAction(InviteeAction action, QString email)
{
    std::optional<AccountCalendarEvent> event = queueEvent();
    // One action at a time for each address: a second press while the first is running does
    // nothing, while other guests can still be handled.
    if (!action || !event || m_running.contains(email))
        co_return;
    m_running.insert(email);
    // The queue's event may lack its people, so those seen last are added before it is passed on.
    if (!event->peopleLoaded && m_people)
        event = event->withPeopleOf(*m_people);
    QPointer<CalendarEventEditor> self(this);
    std::exception_ptr failure;
    try {
        auto acting = action(*event, email);
        co_await acting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_running.remove(email);
    // A success clears an earlier message from the invitees' line.
    setError(CalendarPanelField::invitees,
             failure ? std::optional(failureMessage(
                           failure, QStringLiteral("Could not send this invitation.")))
                     : std::nullopt);
    notify();
}

} // namespace orvo
