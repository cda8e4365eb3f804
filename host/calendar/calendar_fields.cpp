/*
 * Applies a change that arrives as a map of loosely typed values to an event record in memory.
 * setFields works through the payload in a fixed order, since later fields depend on earlier ones:
 * the all-day flag decides how the end and time zone are read, and flag and zone together shape
 * the repeat rule. Alerts and recurrence have their own functions, which turn the values into
 * libical alarms and a libical rule. A refusal ends the work at once and comes back as a sentence,
 * with nothing rolled back. The small type checks at the top keep QVariant's silent conversions
 * from turning a wrong type into a value.
 */
#include "calendar_fields.h"

#include "calendar_values.h"

#include "core/text.h"

#include <QDateTime>

namespace orvo::host::calendar {
namespace {

const QString kTimeInvalid = QStringLiteral("The event time is invalid.");
const QString kZoneUnavailable = QStringLiteral("This time zone isn't available on this Mac.");
const QString kAlertRefused = QStringLiteral("The alert couldn't be saved.");
const QString kRuleRefused = QStringLiteral("The repeat rule couldn't be saved.");

// The component owns each property once it is added, so the smart pointer alone frees the whole
// alarm.
IcalComponentPtr newAlarm(int minutes)
{
    IcalComponentPtr alarm(icalcomponent_new(ICAL_VALARM_COMPONENT));
    icalcomponent_add_property(alarm.get(), icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(alarm.get(), icalproperty_new_description("Reminder"));
    icaltriggertype trigger;
    // libical writes the duration only when the trigger's absolute time is null, so both members
    // must be set.
    trigger.time = icaltime_null_time();
    // Offsets count minutes before the start, while a trigger before the start is a negative
    // duration: 15 becomes -900 seconds, and -30 becomes 1800, half an hour after the start.
    trigger.duration = icaldurationtype_from_int(-minutes * 60);
    icalcomponent_add_property(alarm.get(), icalproperty_new_trigger(trigger));
    return alarm;
}

// A list of integers into a libical list; none when a value does not fit it.
bool fillNumbers(const QVariant &value, short *target, int size, int low, int high)
{
    // Anything that isn't a list leaves the target as it was, which after icalrecurrencetype_clear
    // means no restriction.
    if (!isList(value))
        return true;
    const QVariantList list = value.toList();
    for (const QVariant &each : list) {
        if (!isInteger(each))
            return true; // a list holding anything but integers counts as none
    }
    // One slot must stay free for the end marker, so a list that would fill the array exactly is
    // refused as well.
    if (list.size() >= size)
        return false;
    int at = 0;
    for (const QVariant &each : list) {
        const qlonglong number = each.toLongLong();
        // Zero is refused even where the range spans it: month days run from -31 to 31, counting
        // back from the month's end when negative, and there is no day 0. On refusal the target
        // may be half filled, so the caller has to drop the rule.
        if (number == 0 || number < low || number > high)
            return false;
        target[at++] = short(number);
    }
    // libical reads the array up to this marker. An empty list puts it in the first slot and so
    // sets no restriction.
    target[at] = ICAL_RECURRENCE_ARRAY_MAX;
    return true;
}

// Packs weekday and position into one number the way libical does: eight times the position plus
// the day, with the sign applied to the whole. The second Tuesday is 2 * 8 + 3 = 19, the last
// Friday -(1 * 8 + 6) = -14, and position 0 leaves the plain weekday, meaning every one.
short encodedDay(int day, int position)
{
    return short((std::abs(position) * 8 + day) * (position < 0 ? -1 : 1));
}

} // namespace

bool isInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList;
}

std::optional<QString> setFields(EventRecord &event, const QVariantMap &payload,
                                 const QTimeZone &device)
{
    if (isText(payload.value(QStringLiteral("title"))))
        event.title = payload.value(QStringLiteral("title")).toString();
    if (isText(payload.value(QStringLiteral("location"))))
        event.location = payload.value(QStringLiteral("location")).toString();
    if (isText(payload.value(QStringLiteral("description")))) {
        const QString notes = payload.value(QStringLiteral("description")).toString();
        // The notes App reads are cut; the cut text coming back must not replace the whole notes.
        const bool echoOfCut = orvo::text::graphemeCount(event.notes) > kNotesLimit &&
                               notes == firstGraphemes(event.notes, kNotesLimit);
        if (!echoOfCut)
            event.notes = notes;
    }
    // Must come before the end, the zone and the recurrence, which all read this flag.
    if (payload.value(QStringLiteral("all_day")).typeId() == QMetaType::Bool)
        event.allDay = payload.value(QStringLiteral("all_day")).toBool();
    if (const QVariant start = payload.value(QStringLiteral("start")); isText(start)) {
        const auto instant = parseTime(start.toString(), device);
        if (!instant)
            return kTimeInvalid;
        event.start = instant;
    }
    if (const QVariant end = payload.value(QStringLiteral("end")); isText(end)) {
        const auto instant = parseTime(end.toString(), device);
        if (!instant)
            return kTimeInvalid;
        // A bare date such as "2024-05-02" has ten characters. As an all-day end it names the day
        // after the last one, so one second is taken off to give the record's form, 1 May,
        // 23:59:59. An end with a time is stored unchanged.
        const bool day = orvo::text::graphemeCount(end.toString()) == 10;
        event.end = event.allDay && day ? *instant - 1 : *instant;
    }
    if (const QVariant zone = payload.value(QStringLiteral("time_zone"));
        isText(zone) && !event.allDay) {
        const QString name = zone.toString();
        if (name.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(name.toUtf8()))
            return kZoneUnavailable;
        event.zone = name;
    }
    if (payload.contains(QStringLiteral("alerts"))) {
        const QVariant alerts = payload.value(QStringLiteral("alerts"));
        // A null value leaves the alarms alone, whereas an empty list goes on to setAlerts and
        // removes the visible ones.
        if (!alerts.isNull()) {
            if (!isList(alerts))
                return kAlertRefused;
            const QVariantList list = alerts.toList();
            for (const QVariant &each : list) {
                if (!isMap(each))
                    return kAlertRefused;
            }
            if (const auto refused = setAlerts(event, list))
                return refused;
        }
    }
    if (payload.contains(QStringLiteral("recurrence"))) {
        const QVariant recurrence = payload.value(QStringLiteral("recurrence"));
        if (isMap(recurrence)) {
            // Uses the zone set just above when the payload changed it. A floating event has none,
            // so its last day is measured in the device's zone.
            const QTimeZone zone = event.zone ? QTimeZone(event.zone->toUtf8()) : device;
            const auto rule = recurrenceRule(recurrence.toMap(), event.allDay, zone, device);
            if (!rule)
                return kRuleRefused;
            event.rules = {*rule};
        } else {
            // Present but not a map, such as null, means the event stops repeating; a missing key
            // keeps its rules.
            event.rules.clear();
        }
    }
    return std::nullopt;
}

std::optional<QString> setAlerts(EventRecord &event, const QVariantList &alerts)
{
    // The whole request is checked before any alarm is moved, so a refusal here leaves the event's
    // alarms intact. Repeated offsets collapse into the first.
    QList<int> requested;
    for (const QVariant &each : alerts) {
        const QVariant offset = each.toMap().value(QStringLiteral("offset_minutes"));
        if (!isInteger(offset))
            return kAlertRefused;
        const qlonglong minutes = offset.toLongLong();
        if (minutes < kEarliestAlertMinutes || minutes > kLatestAlertMinutes)
            return kAlertRefused;
        if (!requested.contains(int(minutes)))
            requested.append(int(minutes));
    }
    // The visible offsets, as App reads them.
    QList<int> visible;
    // Must pick the same alarms as alertOffsets, first five distinct offsets. A sixth offset was
    // never shown, so its absence from the request must not delete it.
    for (const auto &alarm : event.alarms) {
        const auto offset = alertOffset(*alarm);
        if (visible.size() < 5 && offset && !visible.contains(*offset))
            visible.append(*offset);
    }
    const QSet<int> requestedSet(requested.begin(), requested.end());
    // Compared as sets, so a mere change of order, or two alarms sharing one offset, leaves the
    // alarms untouched.
    if (requestedSet == QSet<int>(visible.begin(), visible.end()))
        return std::nullopt;
    std::vector<IcalComponentPtr> kept;
    std::vector<IcalComponentPtr> rest;
    for (auto &alarm : event.alarms) {
        const auto offset = alertOffset(*alarm);
        if (!offset || !visible.contains(*offset))
            kept.push_back(std::move(alarm));
        else
            rest.push_back(std::move(alarm));
    }
    // A requested offset that was visible takes back its existing alarm, with whatever other
    // properties it carries. With alarms at 10 and 60 and a request for 60 and 5, the 60 is
    // reused, the 5 is new, and the 10 is freed along with `rest`.
    for (const int minutes : requested) {
        IcalComponentPtr reused;
        if (visible.contains(minutes)) {
            for (auto &alarm : rest) {
                // An alarm already taken is a null pointer here, so it has to be tested before it
                // is dereferenced.
                if (alarm && alertOffset(*alarm) == minutes) {
                    reused = std::move(alarm);
                    break;
                }
            }
        }
        kept.push_back(reused ? std::move(reused) : newAlarm(minutes));
    }
    event.alarms = std::move(kept);
    return std::nullopt;
}

std::optional<int> weekday(const QString &code)
{
    static const char *const kCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    for (int day = 0; day < 7; ++day) {
        if (code == QLatin1String(kCodes[day]))
            return day + 1;
    }
    return std::nullopt;
}

std::optional<icaltimetype> lastMoment(const QString &day, bool allDay, const QTimeZone &zone)
{
    const auto date = parseDay(day);
    if (!date)
        return std::nullopt;
    if (allDay) {
        // A date without a time, to match the all-day event's start, which is also a date.
        icaltimetype time = icaltime_null_date();
        time.year = date->year();
        time.month = date->month();
        time.day = date->day();
        return time;
    }
    const QDateTime last(*date, QTime(23, 59, 59), zone);
    if (!last.isValid())
        return std::nullopt;
    // For example, the last day 2024-05-31 in a zone two hours ahead of UTC becomes 21:59:59 UTC
    // that day, so an occurrence late that evening still counts.
    return icaltime_from_timet_with_zone(last.toSecsSinceEpoch(), 0,
                                         icaltimezone_get_utc_timezone());
}

std::optional<icalrecurrencetype> recurrenceRule(const QVariantMap &map, bool allDay,
                                                 const QTimeZone &zone, const QTimeZone &)
{
    icalrecurrencetype rule;
    // Sets the arrays to their end markers and leaves count and until empty, so whatever the map
    // doesn't set stays unrestricted and the rule endless.
    icalrecurrencetype_clear(&rule);
    const QVariant frequency = map.value(QStringLiteral("frequency"));
    if (!isText(frequency))
        return std::nullopt;
    const QString name = frequency.toString();
    if (name == QLatin1String("daily"))
        rule.freq = ICAL_DAILY_RECURRENCE;
    else if (name == QLatin1String("weekly"))
        rule.freq = ICAL_WEEKLY_RECURRENCE;
    else if (name == QLatin1String("monthly"))
        rule.freq = ICAL_MONTHLY_RECURRENCE;
    else if (name == QLatin1String("yearly"))
        rule.freq = ICAL_YEARLY_RECURRENCE;
    else
        return std::nullopt;
    const QVariant interval = map.value(QStringLiteral("interval"));
    // A missing interval, one that isn't an integer, or one below 2 all mean every period.
    rule.interval = 1;
    if (isInteger(interval) && interval.toLongLong() >= 2) {
        if (interval.toLongLong() > SHRT_MAX)
            return std::nullopt;
        rule.interval = short(interval.toLongLong());
    }
    int days = 0;
    if (const QVariant weekdays = map.value(QStringLiteral("weekdays")); isList(weekdays)) {
        const QVariantList list = weekdays.toList();
        bool allTexts = true;
        for (const QVariant &each : list)
            allTexts = allTexts && isText(each);
        // One entry that isn't text discards the whole list, while an unknown code is merely
        // skipped.
        for (const QVariant &each : allTexts ? list : QVariantList{}) {
            if (const auto day = weekday(each.toString())) {
                if (days + 1 >= ICAL_BY_DAY_SIZE)
                    return std::nullopt;
                rule.by_day[days++] = encodedDay(*day, 0);
            }
        }
        rule.by_day[days] = ICAL_RECURRENCE_ARRAY_MAX;
    }
    if (const QVariant position = map.value(QStringLiteral("position")); isMap(position)) {
        const QVariantMap entry = position.toMap();
        const QVariant code = entry.value(QStringLiteral("weekday"));
        const QVariant ordinal = entry.value(QStringLiteral("ordinal"));
        const auto day = isText(code) ? weekday(code.toString()) : std::nullopt;
        if (day && isInteger(ordinal)) {
            const qlonglong number = ordinal.toLongLong();
            // iCalendar numbers weeks from -53 to 53.
            if (number < -53 || number > 53)
                return std::nullopt;
            // A valid position replaces the weekdays collected above: the marker in the second
            // slot hides any left behind it.
            rule.by_day[0] = encodedDay(*day, int(number));
            rule.by_day[1] = ICAL_RECURRENCE_ARRAY_MAX;
        }
    }
    if (!fillNumbers(map.value(QStringLiteral("month_days")), rule.by_month_day,
                     ICAL_BY_MONTHDAY_SIZE, -31, 31) ||
        !fillNumbers(map.value(QStringLiteral("months")), rule.by_month, ICAL_BY_MONTH_SIZE, 1, 12))
        return std::nullopt;
    if (const QVariant ends = map.value(QStringLiteral("ends")); isMap(ends)) {
        const QVariantMap end = ends.toMap();
        const QVariant type = end.value(QStringLiteral("type"));
        // Count and until exclude each other in iCalendar, and one type can set only one of them.
        // Any other type leaves the rule without an end.
        if (isText(type) && type.toString() == QLatin1String("after")) {
            const QVariant count = end.value(QStringLiteral("count"));
            if (!isInteger(count) || count.toLongLong() < 1 || count.toLongLong() > INT_MAX)
                return std::nullopt;
            rule.count = int(count.toLongLong());
        } else if (isText(type) && type.toString() == QLatin1String("on")) {
            const QVariant date = end.value(QStringLiteral("date"));
            const auto until = isText(date) ? lastMoment(date.toString(), allDay, zone) : std::nullopt;
            if (!until)
                return std::nullopt;
            rule.until = *until;
        }
    }
    return rule;
}

} // namespace orvo::host::calendar
