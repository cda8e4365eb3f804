/*
 * Turns libical event components into plain records and back, and expands repeating events into
 * the occurrences that overlap a time window. Instants are seconds since the epoch, and dates and
 * floating times are read in the device's zone, so reading, editing and writing one event need the
 * same zone. An edit goes through readRecord, changes to the record, then writeRecord, which
 * starts from the cloned component and so keeps the properties a record doesn't model. An all-day
 * end is held as the last second of the last day and becomes an exclusive date again on writing.
 * CalendarEvents::index has to run before occurrencesIn, which uses its maps to tell a series from
 * its changed instances.
 */
#include "calendar_event.h"

#include "calendar_values.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>

namespace orvo::host::calendar {
namespace {

Q_LOGGING_CATEGORY(lcOccurrences, "orvo.host.calendar.occurrences")

icalcomponent *mutableOf(const icalcomponent &event)
{
    // libical's getters take non-const pointers even for reading. Its first/next walks keep their
    // position inside the component, so two nested walks over the properties of one component
    // would disturb each other.
    return const_cast<icalcomponent *>(&event);
}

// SUMMARY, LOCATION or DESCRIPTION, unescaped.
QString textProperty(const icalcomponent &event, icalproperty_kind kind)
{
    icalproperty *property = icalcomponent_get_first_property(mutableOf(event), kind);
    if (!property)
        return {};
    const char *value = nullptr;
    switch (kind) {
    case ICAL_SUMMARY_PROPERTY:
        value = icalproperty_get_summary(property);
        break;
    case ICAL_LOCATION_PROPERTY:
        value = icalproperty_get_location(property);
        break;
    // Every other kind is read as DESCRIPTION, so a new text property needs its own case here.
    default:
        value = icalproperty_get_description(property);
        break;
    }
    return QString::fromUtf8(value ? value : "");
}

const icalparameter *tzidOf(const icalproperty *property)
{
    return property ? icalproperty_get_first_parameter(const_cast<icalproperty *>(property),
                                                       ICAL_TZID_PARAMETER)
                    : nullptr;
}

// The zone belongs to libical and must not be freed. A name libical doesn't know gives null, which
// callers have to check.
icaltimezone *libicalZone(const QString &iana)
{
    return icaltimezone_get_builtin_timezone(iana.toUtf8().constData());
}

// Gives no zone for a date, for a floating time, and for a TZID that ianaZone can't resolve. A
// TZID is looked at before the UTC flag.
std::optional<QString> zoneOf(const icalproperty *property, const icaltimetype &time)
{
    if (time.is_date)
        return std::nullopt;
    if (const icalparameter *tzid = tzidOf(property))
        return ianaZone(QString::fromUtf8(icalparameter_get_tzid(const_cast<icalparameter *>(tzid))));
    if (icaltime_is_utc(time))
        return QStringLiteral("UTC");
    return std::nullopt;
}

// The start with its zone attached, as the repeat rules expand it.
icaltimetype zonedStart(const icalproperty *property, icaltimetype time, const QTimeZone &device)
{
    if (time.is_date)
        return time;
    if (icaltime_is_utc(time))
        return time;
    // Attaching a zone leaves the clock time as it is. The repeat rules then step in local time,
    // so a 09:00 series stays at 09:00 across a clock change, and occurrencesIn reads the zone
    // back from each expanded time. A zone that can't be resolved falls through to the device's,
    // as in instantOf.
    if (const auto zone = zoneOf(property, time)) {
        if (icaltimezone *found = libicalZone(*zone))
            return icaltime_set_timezone(&time, found);
    }
    if (icaltimezone *found = libicalZone(QString::fromUtf8(device.id())))
        return icaltime_set_timezone(&time, found);
    return time;
}

// The result carries clock fields but no zone, so the caller has to say which zone they belong to,
// for instance with a TZID parameter. With `date` set the clock is dropped and only the day
// remains.
icaltimetype localTime(qint64 instant, const QTimeZone &zone, bool date)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(instant, zone);
    icaltimetype time = icaltime_null_time();
    time.year = at.date().year();
    time.month = at.date().month();
    time.day = at.date().day();
    if (date) {
        time.is_date = 1;
    } else {
        time.hour = at.time().hour();
        time.minute = at.time().minute();
        time.second = at.time().second();
    }
    return time;
}

// Asks for the first property again after each removal, since the one just found is gone from the
// list. Removing only detaches a property, so it is freed here as well.
void removeAll(icalcomponent *event, icalproperty_kind kind)
{
    while (icalproperty *property = icalcomponent_get_first_property(event, kind)) {
        icalcomponent_remove_property(event, property);
        icalproperty_free(property);
    }
}

// An empty value removes the property rather than writing a blank one. libical copies the text, so
// the local buffer may go away afterwards, and the component takes ownership of the new property.
void setText(icalcomponent *event, icalproperty_kind kind, const QString &value)
{
    removeAll(event, kind);
    if (value.isEmpty())
        return;
    const QByteArray utf8 = value.toUtf8();
    icalproperty *property = icalproperty_new(kind);
    icalproperty_set_value(property, icalvalue_new_text(utf8.constData()));
    icalcomponent_add_property(event, property);
}

// DTSTART or DTEND of a timed event: in its zone with the zone's TZID, floating without one.
icalproperty *timeProperty(icalproperty_kind kind, qint64 instant, const EventRecord &record,
                           const QTimeZone &device)
{
    icaltimetype time;
    const char *tzid = nullptr;
    if (record.allDay) {
        time = localTime(instant, device, true);
    } else if (record.zone && *record.zone == QLatin1String("UTC")) {
        // A UTC time is written in its own UTC form, so `tzid` stays null: a time marked as UTC
        // takes no TZID parameter.
        time = icaltime_from_timet_with_zone(instant, 0, icaltimezone_get_utc_timezone());
    } else if (record.zone) {
        time = localTime(instant, QTimeZone(record.zone->toUtf8()), false);
        if (icaltimezone *zone = libicalZone(*record.zone))
            tzid = icaltimezone_get_tzid(zone);
    } else {
        time = localTime(instant, device, false);
    }
    icalproperty *property = kind == ICAL_DTSTART_PROPERTY ? icalproperty_new_dtstart(time)
                                                           : icalproperty_new_dtend(time);
    // DTSTART and DTEND are date-times by default, so a bare date has to be marked with
    // VALUE=DATE.
    if (record.allDay)
        icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATE));
    if (tzid)
        icalproperty_add_parameter(property, icalparameter_new_tzid(tzid));
    return property;
}

// Compares whole names without regard to case. One match is enough for alertOffset to leave the
// alarm out.
bool isAlarmHidingProperty(const char *name)
{
    static const char *const kNames[] = {"X-APPLE-PROXIMITY", "X-APPLE-STRUCTURED-LOCATION",
                                         "PROXIMITY", "STRUCTURED-LOCATION"};
    for (const char *each : kNames) {
        if (qstricmp(name, each) == 0)
            return true;
    }
    return false;
}

// The start is kept twice: `start` as an instant for comparing, and `zonedStart` as a clock time
// with its zone for the recurrence iterator. `end` is never before `start`.
struct Times {
    bool allDay = false;
    qint64 start = 0;
    qint64 end = 0;
    icaltimetype zonedStart = icaltime_null_time();
};

// Gives nothing without a usable DTSTART. The end comes from DTEND, else from DURATION, else from
// the kind of event: the next day's start for an all-day event, the start itself for a timed one.
std::optional<Times> timesOf(const icalcomponent &event, const QTimeZone &device)
{
    icalproperty *startProperty =
        icalcomponent_get_first_property(mutableOf(event), ICAL_DTSTART_PROPERTY);
    if (!startProperty)
        return std::nullopt;
    const icaltimetype start = icalproperty_get_dtstart(startProperty);
    if (icaltime_is_null_time(start))
        return std::nullopt;
    Times times;
    times.allDay = start.is_date;
    times.start = instantOf(start, tzidOf(startProperty), device);
    times.zonedStart = zonedStart(startProperty, start, device);
    icalproperty *endProperty =
        icalcomponent_get_first_property(mutableOf(event), ICAL_DTEND_PROPERTY);
    icalproperty *durationProperty =
        icalcomponent_get_first_property(mutableOf(event), ICAL_DURATION_PROPERTY);
    if (endProperty) {
        const icaltimetype end = icalproperty_get_dtend(endProperty);
        times.end = instantOf(end, tzidOf(endProperty), device);
    } else if (durationProperty) {
        times.end = times.start + icaldurationtype_as_int(icalproperty_get_duration(durationProperty));
    } else {
        times.end = times.allDay ? startOfDay(QDate(start.year, start.month, start.day).addDays(1),
                                              device)
                                 : times.start;
    }
    // A DTSTART of 3 May with a DTEND of 5 May ends at the last second of 4 May. A DTEND equal to
    // the DTSTART is first raised to the start of 4 May, so the event still covers all of 3 May.
    if (times.allDay) {
        // The day after the last day, kept as the last second of the last day.
        times.end = std::max(times.end, startOfDay(QDate(start.year, start.month, start.day)
                                                       .addDays(1), device)) - 1;
    }
    // An end before the start becomes an event of no length, which keeps the length used for
    // repeats from going negative.
    times.end = std::max(times.end, times.start);
    return times;
}

// The exceptions are compared as instants, so an EXDATE written in UTC still cancels an occurrence
// whose start is written in another zone. All-day exceptions become the start of the day in the
// device's zone, just as all-day occurrences do.
QSet<qint64> exceptionDates(const icalcomponent &event, const QTimeZone &device)
{
    QSet<qint64> dates;
    for (icalproperty *property = icalcomponent_get_first_property(mutableOf(event),
                                                                   ICAL_EXDATE_PROPERTY);
         property; property = icalcomponent_get_next_property(mutableOf(event),
                                                              ICAL_EXDATE_PROPERTY))
        dates.insert(instantOf(icalproperty_get_exdate(property), tzidOf(property), device));
    return dates;
}

// Returns the occurrence's end as an instant, not a length. For an event from 3 May to the last
// second of 4 May, daysTo gives 1; an occurrence on 10 May then ends one second before 12 May
// starts, at the end of 11 May.
qint64 localDayLength(const Times &times, qint64 occurrenceStart, const QTimeZone &device)
{
    // An all-day occurrence keeps its number of days, whatever the zone's changes in between.
    const QDate first = QDateTime::fromSecsSinceEpoch(times.start, device).date();
    const QDate last = QDateTime::fromSecsSinceEpoch(times.end, device).date();
    const QDate occurrenceDay = QDateTime::fromSecsSinceEpoch(occurrenceStart, device).date();
    return startOfDay(occurrenceDay.addDays(first.daysTo(last) + 1), device) - 1;
}

} // namespace

QString uidOf(const icalcomponent &event)
{
    const char *uid = icalcomponent_get_uid(mutableOf(event));
    return QString::fromUtf8(uid ? uid : "");
}

// A RECURRENCE-ID marks a changed occurrence of a series that is stored as a component of its own.
bool isDetachedInstance(const icalcomponent &event)
{
    return icalcomponent_get_first_property(mutableOf(event), ICAL_RECURRENCEID_PROPERTY);
}

std::vector<icalrecurrencetype> repeatRules(const icalcomponent &event)
{
    std::vector<icalrecurrencetype> rules;
    for (icalproperty *property = icalcomponent_get_first_property(mutableOf(event),
                                                                   ICAL_RRULE_PROPERTY);
         property; property = icalcomponent_get_next_property(mutableOf(event),
                                                              ICAL_RRULE_PROPERTY))
        rules.push_back(icalproperty_get_rrule(property));
    return rules;
}

// The order of the tests decides which zone counts: a date is the start of its day on the device,
// then come the UTC flag, a zone already attached to the time, the TZID parameter, and last the
// device's zone for floating times and unresolved TZIDs. Starts, exceptions and recurrence
// identifiers all pass through here, which is what makes them comparable.
qint64 instantOf(const icaltimetype &time, const icalparameter *tzid, const QTimeZone &device)
{
    if (time.is_date)
        return startOfDay(QDate(time.year, time.month, time.day), device);
    const QDate day(time.year, time.month, time.day);
    const QTime clock(time.hour, time.minute, time.second);
    if (icaltime_is_utc(time))
        return QDateTime(day, clock, QTimeZone::utc()).toSecsSinceEpoch();
    if (time.zone)
        return icaltime_as_timet_with_zone(time, time.zone);
    if (tzid) {
        if (const auto zone = ianaZone(QString::fromUtf8(
                icalparameter_get_tzid(const_cast<icalparameter *>(tzid)))))
            return QDateTime(day, clock, QTimeZone(zone->toUtf8())).toSecsSinceEpoch();
    }
    return QDateTime(day, clock, device).toSecsSinceEpoch();
}

// This is where the series would have placed the occurrence, not where it is now. An occurrence
// moved from 09:00 to 11:00 still answers with 09:00.
std::optional<qint64> recurrenceIdOf(const icalcomponent &event, const QTimeZone &device)
{
    icalproperty *property =
        icalcomponent_get_first_property(mutableOf(event), ICAL_RECURRENCEID_PROPERTY);
    if (!property)
        return std::nullopt;
    return instantOf(icalproperty_get_recurrenceid(property), tzidOf(property), device);
}

// The text holds the clock time as stored and no TZID, so it isn't a substitute for the instant
// from recurrenceIdOf. libical returns a temporary buffer of its own, which is copied at once.
QString recurrenceIdText(const icalcomponent &instance)
{
    return QString::fromUtf8(icaltime_as_ical_string(
        icalcomponent_get_recurrenceid(const_cast<icalcomponent *>(&instance))));
}

// Minutes before the start, so the sign is turned round: a trigger of -PT15M is -900 seconds and
// gives 15, while one five minutes after the start gives -5. An alarm that can't be put as whole
// minutes from the start within the two limits gives nothing.
std::optional<int> alertOffset(const icalcomponent &alarm)
{
    icalproperty *trigger = icalcomponent_get_first_property(mutableOf(alarm), ICAL_TRIGGER_PROPERTY);
    if (!trigger)
        return std::nullopt;
    const icaltriggertype value = icalproperty_get_trigger(trigger);
    // A trigger holds either a fixed time or a duration, and a time that isn't null means it is
    // fixed and has no offset from the start.
    if (!icaltime_is_null_time(value.time))
        return std::nullopt;
    if (icalparameter *related = icalproperty_get_first_parameter(trigger, ICAL_RELATED_PARAMETER);
        related && icalparameter_get_related(related) == ICAL_RELATED_END)
        return std::nullopt;
    if (icalcomponent_get_first_property(mutableOf(alarm), ICAL_LOCATION_PROPERTY))
        return std::nullopt;
    for (icalproperty *property = icalcomponent_get_first_property(mutableOf(alarm),
                                                                   ICAL_ANY_PROPERTY);
         property; property = icalcomponent_get_next_property(mutableOf(alarm), ICAL_ANY_PROPERTY)) {
        if (isAlarmHidingProperty(icalproperty_get_property_name(property)))
            return std::nullopt;
    }
    const int seconds = icaldurationtype_as_int(value.duration);
    if (seconds % 60 != 0)
        return std::nullopt;
    const int minutes = -seconds / 60;
    if (minutes < kEarliestAlertMinutes || minutes > kLatestAlertMinutes)
        return std::nullopt;
    return minutes;
}

// Stops at five different offsets, in the order of the alarms. Duplicates and alarms without an
// offset don't count towards the five: 10, 10 and 15 give 10 and 15.
QList<int> alertOffsets(const icalcomponent &event)
{
    QList<int> offsets;
    for (icalcomponent *alarm = icalcomponent_get_first_component(mutableOf(event),
                                                                  ICAL_VALARM_COMPONENT);
         alarm && offsets.size() < 5;
         alarm = icalcomponent_get_next_component(mutableOf(event), ICAL_VALARM_COMPONENT)) {
        const auto offset = alertOffset(*alarm);
        if (offset && !offsets.contains(*offset))
            offsets.append(*offset);
    }
    return offsets;
}

// The component and alarms are cloned deeply, so changing the copy leaves the original alone. A
// field added to the record has to be added here too, or copies lose it silently.
EventRecord EventRecord::clone() const
{
    EventRecord copy;
    copy.component = cloneComponent(component.get());
    copy.title = title;
    copy.location = location;
    copy.notes = notes;
    copy.allDay = allDay;
    copy.start = start;
    copy.end = end;
    copy.zone = zone;
    for (const auto &alarm : alarms)
        copy.alarms.push_back(cloneComponent(alarm.get()));
    copy.rules = rules;
    return copy;
}

// Keeps every alarm as a component, including those alertOffset can't express, so that writeRecord
// can put them back. Without a usable DTSTART the time fields keep their defaults.
EventRecord readRecord(const icalcomponent &event, const QTimeZone &device)
{
    EventRecord record;
    record.component = cloneComponent(&event);
    record.title = textProperty(event, ICAL_SUMMARY_PROPERTY);
    record.location = textProperty(event, ICAL_LOCATION_PROPERTY);
    record.notes = textProperty(event, ICAL_DESCRIPTION_PROPERTY);
    if (const auto times = timesOf(event, device)) {
        record.allDay = times->allDay;
        record.start = times->start;
        record.end = times->end;
        // timesOf has just succeeded, so DTSTART is known to exist and needs no null check.
        icalproperty *startProperty =
            icalcomponent_get_first_property(mutableOf(event), ICAL_DTSTART_PROPERTY);
        record.zone = zoneOf(startProperty, icalproperty_get_dtstart(startProperty));
    }
    for (icalcomponent *alarm = icalcomponent_get_first_component(mutableOf(event),
                                                                  ICAL_VALARM_COMPONENT);
         alarm; alarm = icalcomponent_get_next_component(mutableOf(event), ICAL_VALARM_COMPONENT))
        record.alarms.push_back(cloneComponent(alarm));
    record.rules = repeatRules(event);
    return record;
}

// Without `withRules` the result is a single event: RRULE, EXDATE and RDATE are all taken out,
// even if the record has rules.
IcalComponentPtr writeRecord(const EventRecord &record, const QTimeZone &device, bool withRules)
{
    IcalComponentPtr event = cloneComponent(record.component.get());
    setText(event.get(), ICAL_SUMMARY_PROPERTY, record.title);
    setText(event.get(), ICAL_LOCATION_PROPERTY, record.location);
    setText(event.get(), ICAL_DESCRIPTION_PROPERTY, record.notes);
    removeAll(event.get(), ICAL_DTSTART_PROPERTY);
    removeAll(event.get(), ICAL_DTEND_PROPERTY);
    // DURATION has to go along with DTEND, since an event may carry only one of them and a DTEND
    // is written below.
    removeAll(event.get(), ICAL_DURATION_PROPERTY);
    if (record.start) {
        icalcomponent_add_property(event.get(),
                                   timeProperty(ICAL_DTSTART_PROPERTY, *record.start, record, device));
        // A missing end, or one before the start, becomes the start. For an all-day event on 3 May
        // the stored last second plus one is the start of 4 May, and the outer max guarantees at
        // least that one day.
        qint64 end = std::max(record.end.value_or(*record.start), *record.start);
        if (record.allDay) {
            // The day after the last day: one second on from the stored end.
            end = std::max(end + 1, startOfDay(QDateTime::fromSecsSinceEpoch(*record.start, device)
                                                   .date().addDays(1), device));
        }
        icalcomponent_add_property(event.get(), timeProperty(ICAL_DTEND_PROPERTY, end, record, device));
    }
    while (icalcomponent *alarm = icalcomponent_get_first_component(event.get(),
                                                                    ICAL_VALARM_COMPONENT)) {
        icalcomponent_remove_component(event.get(), alarm);
        icalcomponent_free(alarm);
    }
    // The component owns what is added to it, so it gets clones and the record keeps its own
    // alarms.
    for (const auto &alarm : record.alarms)
        icalcomponent_add_component(event.get(), icalcomponent_new_clone(alarm.get()));
    removeAll(event.get(), ICAL_RRULE_PROPERTY);
    if (withRules) {
        for (const icalrecurrencetype &rule : record.rules)
            icalcomponent_add_property(event.get(), icalproperty_new_rrule(rule));
    } else {
        removeAll(event.get(), ICAL_EXDATE_PROPERTY);
        removeAll(event.get(), ICAL_RDATE_PROPERTY);
    }
    // With no rule left, the exceptions have nothing to cancel. RDATE stays in this case.
    if (record.rules.empty() && withRules)
        removeAll(event.get(), ICAL_EXDATE_PROPERTY);
    removeAll(event.get(), ICAL_LASTMODIFIED_PROPERTY);
    icalcomponent_add_property(event.get(), icalproperty_new_lastmodified(icaltime_from_timet_with_zone(
                                                QDateTime::currentSecsSinceEpoch(), 0,
                                                icaltimezone_get_utc_timezone())));
    return event;
}

// The maps hold plain pointers into `components`, so this must run again after components are
// added, removed or replaced. If several masters share a UID, the first one is kept in the map,
// though occurrencesIn still visits the others.
void CalendarEvents::index()
{
    masters.clear();
    instances.clear();
    for (const auto &component : components) {
        const QString uid = uidOf(*component);
        if (isDetachedInstance(*component))
            instances[uid].append(component.get());
        else if (!masters.contains(uid))
            masters.insert(uid, component.get());
    }
}

// The occurrences point into `calendars`, which must outlive them and stay unchanged. A null
// `uids` means no filter. The window includes `from` and excludes `to`.
std::vector<Occurrence> occurrencesIn(const std::vector<CalendarEvents> &calendars, qint64 from,
                                      qint64 to, const QSet<QString> *uids,
                                      const ExpansionLimits &limits, const QTimeZone &device)
{
    std::vector<Occurrence> found;
    // With a window from 100 to 200, an event from 50 to 100 is out, one from 200 to 250 is out,
    // and one of no length at 100 is in; the second test exists for that last case.
    const auto overlaps = [from, to](qint64 start, qint64 end) {
        return start < to && (end > from || (end == start && start >= from));
    };
    const auto stopped = [&limits] {
        return limits.deadline.hasExpired() || (limits.cancelled && limits.cancelled->load());
    };
    for (const CalendarEvents &calendar : calendars) {
        for (const auto &component : calendar.components) {
            const icalcomponent &event = *component;
            const QString uid = uidOf(event);
            if (uids && !uids->contains(uid))
                continue;
            const auto times = timesOf(event, device);
            if (!times)
                continue;
            const icalcomponent *master = calendar.masters.value(uid);
            // A changed instance is tested by its own times, so one moved into the window is found
            // even if its original place lies outside. Its master is null when the calendar holds
            // none for the UID.
            if (isDetachedInstance(event)) {
                if (overlaps(times->start, times->end))
                    found.push_back({&calendar, &event, master, times->allDay, times->start,
                                     times->end, recurrenceIdOf(event, device).value_or(times->start),
                                     true});
                continue;
            }
            const auto rules = repeatRules(event);
            if (rules.empty()) {
                if (overlaps(times->start, times->end))
                    found.push_back({&calendar, &event, nullptr, times->allDay, times->start,
                                     times->end, times->start, false});
                continue;
            }
            // Only series are left out once time has run out or the read is cancelled. Single
            // events and changed instances cost no expansion and are still returned.
            if (stopped()) {
                qCWarning(lcOccurrences) << "Left out the series" << uid
                                         << "after the time for reading events ran out";
                continue;
            }
            // The original starts of changed instances are skipped along with the exceptions.
            // Otherwise a moved occurrence would show up both at its old place and at its new one.
            QSet<qint64> skipped = exceptionDates(event, device);
            for (const icalcomponent *instance : calendar.instances.value(uid)) {
                if (const auto rid = recurrenceIdOf(*instance, device))
                    skipped.insert(*rid);
            }
            const qint64 length = times->end - times->start;
            std::vector<Occurrence> series;
            // Shared by all rules of the event, so a start that two rules produce is reported
            // once.
            QSet<qint64> starts;
            bool dropped = false;
            for (const icalrecurrencetype &rule : rules) {
                icalrecur_iterator *iterator = icalrecur_iterator_new(rule, times->zonedStart);
                if (!iterator)
                    continue;
                qint64 steps = 0;
                for (icaltimetype next = icalrecur_iterator_next(iterator);
                     !icaltime_is_null_time(next); next = icalrecur_iterator_next(iterator)) {
                    // The expansion starts at DTSTART however far back that is, so many steps may
                    // pass without a hit. The clock and the cancel flag are looked at once every
                    // 1024 steps to keep the loop cheap.
                    if ((++steps & 1023) == 0 && stopped()) {
                        dropped = true;
                        break;
                    }
                    const qint64 start = next.is_date
                                             ? startOfDay(QDate(next.year, next.month, next.day), device)
                                             : icaltime_as_timet_with_zone(next, next.zone);
                    // The iterator moves forward in time, so nothing later can fall in the window.
                    // This is also what ends a rule without COUNT or UNTIL.
                    if (start >= to)
                        break;
                    const qint64 end = times->allDay ? localDayLength(*times, start, device)
                                                     : start + length;
                    if (!overlaps(start, end) || skipped.contains(start) || starts.contains(start))
                        continue;
                    starts.insert(start);
                    series.push_back({&calendar, &event, &event, times->allDay, start, end, start,
                                      false});
                    // Exactly `cap` occurrences are accepted; one more drops the series.
                    if (qsizetype(series.size()) > limits.cap) {
                        dropped = true;
                        break;
                    }
                }
                // Both the normal end and the early breaks arrive here, so the iterator is freed
                // before `dropped` leaves the outer loop.
                icalrecur_iterator_free(iterator);
                if (dropped)
                    break;
            }
            // A dropped series adds none of the occurrences gathered so far, so callers don't get
            // a part that looks complete. Its changed instances are separate components and may
            // still be in the answer.
            if (dropped) {
                qCWarning(lcOccurrences) << "Left out the series" << uid
                                         << "of calendar" << calendar.calendar.id
                                         << "that expands past the limits of one answer";
                continue;
            }
            found.insert(found.end(), series.begin(), series.end());
        }
    }
    // Occurrences with the same start keep the order of the calendars and their components, so
    // equal input gives the same order each time.
    std::stable_sort(found.begin(), found.end(), [](const Occurrence &a, const Occurrence &b) {
        return a.start < b.start;
    });
    return found;
}

} // namespace orvo::host::calendar
