#pragma once

#include "core/clock.h"
#include "services/calendar/calendar_colors.h"
#include "services/calendar/calendar_event_change.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "ui/widgets/calendar/calendar_event_draft.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace orvo {

// The slots to which the editor's changes and errors are tagged.
enum class CalendarPanelField {
    title,
    location,
    notes,
    allDay,
    start,
    end,
    timeZone,
    repeat,
    alerts,
    travel,
    invitees
};

inline size_t qHash(CalendarPanelField field, size_t seed = 0)
{
    return ::qHash(int(field), seed);
}

// "title", "end", ...: the suffix of the error line's key.
QString calendarPanelFieldName(CalendarPanelField field);
// Where an error of the field is shown: the time fields share the end row's line.
CalendarPanelField calendarErrorSlot(CalendarPanelField field);

// The message of one text, or none: the length test first, then characters below U+0020 other
// than tab, line feed and carriage return, and U+007F.
std::optional<QString> calendarTextError(const QString &text, int byteLimit, const QString &label);

using CalendarSaveCallback =
    std::function<QCoro::Task<void>(AccountCalendarEvent, CalendarEventDraft)>;
using CalendarBackgroundErrorCallback =
    std::function<void(std::exception_ptr, AccountCalendarEvent, CalendarEventDraft)>;
// Asks whether a change or deletion of a repeating event is for this occurrence or the later ones.
using CalendarSpanQuestion = std::function<QCoro::Task<std::optional<CalendarSpan>>(bool deleting)>;

// How the editor ended: closed (an existing event, with the outside press that closed it), a new
// event to create, or an event to delete. No result at all is std::monostate.
struct CalendarPanelClosed {
    std::optional<QPoint> outside;
};
struct CalendarPanelCreate {
    CalendarEventDraft draft;
    std::optional<QPoint> outside;
};
struct CalendarPanelDelete {
    AccountCalendarEvent event;
    std::optional<QString> span;
};
using CalendarPanelResult =
    std::variant<std::monostate, CalendarPanelClosed, CalendarPanelCreate, CalendarPanelDelete>;

struct CalendarEventEditorInputs {
    // Whether the event could be edited when the editor opened (a new event always can).
    bool editable = true;
    std::function<void(const QString &zone)> rememberTimeZone;
    std::optional<CalendarSource> source; // an existing event's calendar
    QList<CalendarSource> writableSources;
    std::optional<CalendarEventDraft> draft; // a new event's starting values
    std::optional<QString> draftInviteBlock;
    std::optional<AccountCalendarEvent> event; // none: a new event
    std::optional<AccountCalendarEvent> latest; // the page's newest copy when it has one
    std::optional<bool> editableNow;
    CalendarSaveCallback onSave;
    CalendarBackgroundErrorCallback onBackgroundError;
    std::function<void(const CalendarEventDraft &)> onDraftChanged;
    // Suggestions for the invitees field; for a new event, none means invitations are unavailable.
    std::function<QCoro::Task<QList<InviteeSuggestion>>(QString)> inviteeSuggestions;
    CalendarSpanQuestion askSpan;
    // Told once when the editor decides to end, with its result.
    std::function<void(CalendarPanelResult)> onFinished;
};

class CalendarSaveQueue;

// The event editor's state without widgets: the shown and committed texts, the times, the
// optional parts with their edit and saved versions, the save timer on the clock seam and the
// queue of saves (one running, one waiting), the batch of a repeating event's occurrence, and the
// closing steps. The card reads it and calls its edits; changed() follows every change.
class CalendarEventEditor : public QObject {
    Q_OBJECT
public:
    static constexpr int kSaveDelayMillis = 250;
    static constexpr int kTitleLimit = 500;
    static constexpr int kLocationLimit = 1000;
    static constexpr int kNotesLimit = 4000;

    // One save job: the draft, the slot of the change that caused it, and the edit versions
    // (times, repeat, alerts, invitees, travel) current when the draft was taken.
    struct Save {
        CalendarEventDraft draft;
        CalendarPanelField field = CalendarPanelField::title;
        int times = 0;
        int repeat = 0;
        int alerts = 0;
        int invitees = 0;
        int travel = 0;
    };

    CalendarEventEditor(Clock &clock, CalendarEventEditorInputs inputs, QObject *parent = nullptr);
    ~CalendarEventEditor() override;

    // The page's view of the event.
    void setLatest(const AccountCalendarEvent &event);
    void setEditableNow(std::optional<bool> editableNow);

    bool isDraft() const { return !m_inputs.event.has_value(); }
    bool editable() const;
    bool closed() const { return m_closed; }
    bool batched() const;
    const std::optional<AccountCalendarEvent> &currentEvent() const { return m_event; }
    const CalendarEventEditorInputs &inputs() const { return m_inputs; }
    std::optional<CalendarSource> sourceFor() const;
    const QString &sourceKey() const { return m_sourceKey; }

    // Texts: what the field shows, what was accepted for saving, what the server confirmed.
    QString fieldText(CalendarPanelField field) const;
    QString committedText(CalendarPanelField field) const;
    QString savedText(CalendarPanelField field) const;
    // Bumped whenever the editor itself replaces a field's text (the view then shows it).
    int textRevision(CalendarPanelField field) const;
    // The view reports typing and where the focus is (none: outside the three fields).
    void setFieldText(CalendarPanelField field, const QString &text);
    void setFocusedField(std::optional<CalendarPanelField> field);
    std::optional<QString> validate(CalendarPanelField field) const;

    // Times as wall-clock values (an all-day event's end is its last day).
    const QDateTime &start() const { return m_start; }
    const QDateTime &end() const { return m_end; }
    bool allDay() const { return m_allDay; }
    const std::optional<QString> &timeZone() const { return m_zone; }
    const std::optional<QString> &savedTimeZone() const { return m_savedZone; }
    Instant draftStart() const;
    Instant draftEnd() const;
    std::optional<QString> validateTimes() const;
    // The zone in which the editor shows an existing event.
    static std::optional<QString> panelZone(const AccountCalendarEvent &event,
                                            const std::optional<CalendarSource> &source);

    const std::optional<EventRecurrence> &recurrence() const { return m_rule; }
    bool ruleLoading() const;
    const std::optional<QList<int>> &alerts() const { return m_alerts; }
    int travelMinutes() const { return m_travel; }
    const QList<CalendarInvitee> &invitees() const { return m_invitees; }
    const std::optional<AccountCalendarEvent> &peopleSource() const { return m_people; }
    bool showInvitees() const;
    std::optional<QString> inviteBlock() const;

    std::optional<QString> error(CalendarPanelField slot) const;
    const QHash<CalendarPanelField, QString> &errors() const { return m_errors; }
    bool timesChanged() const { return m_times.changed(); }
    bool repeatChanged() const { return m_repeat.changed(); }
    bool alertsChanged() const { return m_alertVersions.changed(); }
    bool travelChanged() const { return m_travelVersions.changed(); }
    bool inviteesChanged() const { return m_inviteeVersions.changed(); }
    bool batchDirty() const { return m_batchDirty; }
    std::optional<CalendarPanelField> scheduledField() const { return m_scheduled; }
    // The queue's newest event, else the current one.
    std::optional<AccountCalendarEvent> queueEvent() const;

    // Edits.
    void commitText(CalendarPanelField field);
    void setAllDay(bool allDay);
    void setMoment(const QDateTime &moment, bool isStart);
    void setTimeZone(const std::optional<QString> &zone);
    void setRecurrence(const std::optional<EventRecurrence> &rule);
    void setAlerts(const QList<int> &alerts);
    void setTravel(int minutes);
    void setInvitees(const QList<CalendarInvitee> &invitees);
    void setSource(const std::optional<QString> &key);

    // Drafts.
    CalendarEventDraft newDraft() const;
    CalendarEventDraft saveDraft() const;
    CalendarEventDraft saveDraftWith(const std::optional<QString> &span) const;
    bool batchChanges() const;

    // Closing and saving now.
    void flush();
    QCoro::Task<bool> commitBatch();
    QCoro::Task<void> closeBatched(std::optional<QPoint> outside);
    QCoro::Task<void> close(std::optional<QPoint> outside);
    void discard();
    void create(std::optional<QPoint> outside);
    // The save keys; a submitted title or location.
    QCoro::Task<void> saveShortcut();
    QCoro::Task<void> submit(CalendarPanelField field);
    // The dismiss key.
    void dismiss();
    void markClosed();
    // A confirmed delete: nothing pending is sent any more (a running save goes on) and the editor
    // ends with the current event and the span.
    void finishDelete(std::optional<QString> span);

    // Invitee actions (approve, resend) run one per email at a time.
    using InviteeAction = std::function<QCoro::Task<void>(AccountCalendarEvent, QString)>;
    QCoro::Task<void> inviteAction(InviteeAction action, QString email);
    bool inviteeActionRunning(const QString &email) const { return m_running.contains(email); }

    // The queue's reports.
    void saveSucceeded(const Save &save);
    void saveFailed(const Save &save, std::exception_ptr error);

signals:
    void changed();

private:
    struct Versions {
        int edit = 0;
        int saved = 0;
        bool changed() const { return edit != saved; }
        void markSaved() { saved = edit; }
    };
    static int textIndex(CalendarPanelField field);

    void loadFromEvent(const AccountCalendarEvent &event);
    void loadFromDraft(const CalendarEventDraft &draft);
    // The zone, times, rule, alerts, travel and invitees of a copy of the event.
    void takeEventParts(const AccountCalendarEvent &event);
    void loadTimes(const AccountCalendarEvent &event);
    void setTimes(const QDateTime &start, const QDateTime &end, bool allDay);
    Instant instantOf(const QDateTime &wall) const;
    void changedTimes(CalendarPanelField slot);
    void edited(CalendarPanelField slot);
    void schedule(CalendarPanelField slot);
    void refresh(const AccountCalendarEvent &event);
    QList<CalendarInvitee> knownPeople(const AccountCalendarEvent &event);
    void setFieldFromServer(int index, const QString &text);
    bool fieldLocked(int index) const;
    bool ruleArrived(const AccountCalendarEvent &event) const;
    void setError(CalendarPanelField slot, std::optional<QString> message);
    void finish(CalendarPanelResult result);
    void cleanBatch();
    void stopTimer();
    void notify() { emit changed(); }

    Clock &m_clock;
    CalendarEventEditorInputs m_inputs;
    std::shared_ptr<CalendarSaveQueue> m_queue;
    std::optional<AccountCalendarEvent> m_event;
    QString m_sourceKey;

    std::array<QString, 3> m_text;
    std::array<std::optional<QString>, 3> m_committed;
    std::array<std::optional<QString>, 3> m_saved;
    std::array<int, 3> m_textRevision{};
    std::optional<CalendarPanelField> m_focus;

    QDateTime m_start;
    QDateTime m_end;
    bool m_allDay = false;
    std::optional<QString> m_zone;
    std::optional<QString> m_savedZone;
    QDateTime m_lastTimedStart;
    QDateTime m_lastTimedEnd;

    std::optional<EventRecurrence> m_rule;
    bool m_ruleLoaded = true;
    std::optional<QList<int>> m_alerts;
    int m_travel = 0;
    QList<CalendarInvitee> m_invitees;
    std::optional<AccountCalendarEvent> m_people;

    Versions m_times;
    Versions m_repeat;
    Versions m_alertVersions;
    Versions m_travelVersions;
    Versions m_inviteeVersions;

    QHash<CalendarPanelField, QString> m_errors;
    std::shared_ptr<ScheduledCall> m_timer;
    std::optional<CalendarPanelField> m_scheduled;
    bool m_batchDirty = false;
    std::optional<CalendarPanelField> m_batchField;
    bool m_spanPromptShowing = false;
    bool m_closed = false;
    bool m_finished = false;
    QSet<QString> m_running;
};

} // namespace orvo
