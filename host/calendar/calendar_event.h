#pragma once

#include "calendar_store.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <atomic>
#include <optional>
#include <vector>

// One event of the store as the bridge sees it, read from and written back to its iCalendar
// component, and the occurrences of a calendar's events in a range.
namespace orvo::host::calendar {

// Offsets App can see and write: 14 days after the start to 28 days before it, in minutes.
inline constexpr int kEarliestAlertMinutes = -20160;
inline constexpr int kLatestAlertMinutes = 40320;

QString uidOf(const icalcomponent &event);
bool isDetachedInstance(const icalcomponent &event);
std::vector<icalrecurrencetype> repeatRules(const icalcomponent &event);

// An alarm's minutes before the start, when App may see it (a whole number of minutes, relative
// to the start, in range, without location or proximity); else none.
std::optional<int> alertOffset(const icalcomponent &alarm);
// The first five distinct offsets of the event's alarms, in the alarms' order.
QList<int> alertOffsets(const icalcomponent &event);

// An icaltime as an instant: dates at their local midnight in `device`, floating times in
// `device`, zoned times in their zone.
qint64 instantOf(const icaltimetype &time, const icalparameter *tzid, const QTimeZone &device);
// The RECURRENCE-ID of a detached instance as an instant; none for any other component.
std::optional<qint64> recurrenceIdOf(const icalcomponent &event, const QTimeZone &device);
// Its RECURRENCE-ID as the store names it ("20240506T090000", "20240506").
QString recurrenceIdText(const icalcomponent &instance);

// The event with its times as instants. An all-day event's end is one second before the day
// after its last day, so an event on 1 May ends 1 May, 23:59:59.
struct EventRecord {
    IcalComponentPtr component; // what the record was read from; it carries every other property
    QString title;
    QString location;
    QString notes;
    bool allDay = false;
    std::optional<qint64> start;
    std::optional<qint64> end;
    std::optional<QString> zone; // the IANA zone of a timed event; none for a floating one
    std::vector<IcalComponentPtr> alarms;
    std::vector<icalrecurrencetype> rules;

    EventRecord clone() const;
};

EventRecord readRecord(const icalcomponent &event, const QTimeZone &device);
// The component for the store: the record's fields over its component. `withRules` false writes
// a detached instance, which carries no rules or exceptions of its own.
IcalComponentPtr writeRecord(const EventRecord &record, const QTimeZone &device, bool withRules);

// The events of one calendar, indexed by UID.
struct CalendarEvents {
    StoreCalendar calendar;
    std::vector<IcalComponentPtr> components;
    QHash<QString, const icalcomponent *> masters;
    QHash<QString, QList<const icalcomponent *>> instances;

    void index();
};

struct Occurrence {
    const CalendarEvents *calendar = nullptr;
    const icalcomponent *component = nullptr; // the detached instance, or the event itself
    const icalcomponent *master = nullptr;    // the series the occurrence belongs to, if any
    bool allDay = false;
    qint64 start = 0;
    qint64 end = 0;
    qint64 occurrenceDate = 0;
    bool detached = false;
};

struct ExpansionLimits {
    qsizetype cap = 5000;
    QDeadlineTimer deadline = QDeadlineTimer::Forever;
    const std::atomic_bool *cancelled = nullptr;
};

// The occurrences that overlap [from, to) in time order, of the events whose UID is in `uids`
// (every event when it is none). A series that alone yields more than the cap, or that is not
// expanded by the deadline, is left out with a log line.
std::vector<Occurrence> occurrencesIn(const std::vector<CalendarEvents> &calendars, qint64 from,
                                      qint64 to, const QSet<QString> *uids,
                                      const ExpansionLimits &limits, const QTimeZone &device);

} // namespace orvo::host::calendar
