/*
 * Plays a calendar service from memory: connections hold calendars, and one flat list holds the
 * events of them all, tied by connection and calendar id. A series is stored as its first times
 * and a rule; reads expand it through libical, leave out deleted occurrences and put changed ones
 * in place. Writes check the calendar, find the event and compare its version before they alter
 * the list. This computer's share arrives as whole snapshots that replace the previous one.
 * Relative days in the data count from the day the service was made, so that day is set before the
 * data is loaded.
 */
#include "demo_calendar.h"

#include "core/json.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <libical/ical.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace orvo::test {
namespace {

// A larger limit is lowered to this and not refused.
constexpr int kDemoCalendarPage = 100;
// This is 2,678,400,000 ms, more than a 32-bit int holds, so the factors are 64 bits wide.
constexpr qint64 kDemoCalendarMaxRangeMs = 31LL * 86'400'000LL;
// addConnection() counts the whole list against this, the shared computer's connection included.
constexpr int kDemoCalendarMaxConnections = 10;
// A series is expanded this far at most, whatever its rule says.
constexpr int kDemoCalendarMaxOccurrences = 2000;

ScriptedReply demoCalendarReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

ScriptedReply demoCalendarError(int status, const char *code, const char *message)
{
    return demoCalendarReply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// The fallback serves both a missing key and a value that is not text, so callers need no type
// check.
QString demoCalendarText(const Json &object, const char *key, const QString &fallback = {})
{
    return json::stringOrNone(json::member(object, key)).value_or(fallback);
}

QString demoCalendarQuery(const RecordedRequest &request, const char *key)
{
    const QUrlQuery query(QString::fromLatin1(request.query));
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// Falls back to UTC when the system names no zone or one that Qt does not know, so the result can
// always build a valid QTimeZone.
QString demoLocalZoneId()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() || !QTimeZone(id).isValid() ? QStringLiteral("UTC")
                                                    : QString::fromLatin1(id);
}

// A time on the wire: a date for an all-day event, else the time in its zone with the offset.
QString wireTime(const QDateTime &at, bool allDay)
{
    return allDay ? at.date().toString(Qt::ISODate) : at.toString(Qt::ISODate);
}

// The wall-clock start of an occurrence as the rule gives it. It is the key of removed and
// exceptions and the tail of the occurrence's id, and exceptionOriginalStart() parses it back, so
// the formats there must stay equal to these.
QString occurrenceStamp(const QDateTime &at, bool allDay)
{
    return at.toString(allDay ? QStringLiteral("yyyyMMdd") : QStringLiteral("yyyyMMdd'T'HHmmss"));
}

// Hands over the wall-clock time without a zone. The rule is then expanded in local time, and a
// meeting at 09:00 stays at 09:00 when the clocks change; occurrences() puts the zone back on.
icaltimetype toIcal(const QDateTime &at, bool allDay)
{
    icaltimetype time = icaltime_null_time();
    time.year = at.date().year();
    time.month = at.date().month();
    time.day = at.date().day();
    time.is_date = allDay ? 1 : 0;
    if (!allDay) {
        time.hour = at.time().hour();
        time.minute = at.time().minute();
        time.second = at.time().second();
    }
    return time;
}

// The client's structured rule as the rule text the expansion reads.
QString ruleTextOf(const Json &rule)
{
    // Without a frequency there is no rule, and the empty result makes the event a single one. A
    // full example: weekly, interval 2, MO and WE, ending after 10 gives
    // FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;COUNT=10.
    const QString frequency = demoCalendarText(rule, "frequency").toUpper();
    if (frequency.isEmpty())
        return {};
    QStringList parts{QStringLiteral("FREQ=") + frequency};
    const auto interval = json::toInt64(json::member(rule, "interval")).value_or(1);
    // An interval of 1 is what the rule format assumes, so it is left out.
    if (interval > 1)
        parts.append(QStringLiteral("INTERVAL=%1").arg(interval));
    // A position wins over the list of weekdays, as both would write BYDAY. Ordinal -1 with FR
    // gives BYDAY=-1FR, the last Friday.
    const Json &position = json::member(rule, "position");
    if (position.is_object())
        parts.append(QStringLiteral("BYDAY=%1%2")
                         .arg(json::toInt64(json::member(position, "ordinal")).value_or(1))
                         .arg(demoCalendarText(position, "weekday")));
    else if (const QStringList days = json::stringEntries(json::member(rule, "weekdays"));
             !days.isEmpty())
        parts.append(QStringLiteral("BYDAY=") + days.join(u','));
    // An empty list gives an empty text, and the part is then left out of the rule.
    const auto numbers = [&](const char *key) {
        QStringList list;
        for (const Json &entry : json::member(rule, key))
            list.append(QString::number(json::toInt64(entry).value_or(1)));
        return list.join(u',');
    };
    if (const QString days = numbers("month_days"); !days.isEmpty())
        parts.append(QStringLiteral("BYMONTHDAY=") + days);
    if (const QString months = numbers("months"); !months.isEmpty())
        parts.append(QStringLiteral("BYMONTH=") + months);
    const Json &ends = json::member(rule, "ends");
    // COUNT and UNTIL exclude each other, so one is written at most. Any other type of end adds
    // nothing, and the series goes on without end.
    if (demoCalendarText(ends, "type") == u"after")
        parts.append(
            QStringLiteral("COUNT=%1").arg(json::toInt64(json::member(ends, "count")).value_or(1)));
    else if (demoCalendarText(ends, "type") == u"on")
        parts.append(QStringLiteral("UNTIL=") + demoCalendarText(ends, "date").remove(u'-') +
                     QStringLiteral("T235959"));
    return parts.join(u';');
}

// The structured form the client reads, with the rule text beside it.
Json ruleJsonOf(const QString &ruleText)
{
    // The rule is read back from its text because the series of the data file have nothing else.
    // Both sources then pass through the same code and look alike to the client.
    const icalrecurrencetype rule = icalrecurrencetype_from_string(ruleText.toLatin1().constData());
    // The order follows the numbers of libical's frequency enumeration, where secondly is 0 and
    // yearly is 6; a value outside gives an empty text.
    static const char *frequencies[] = {"secondly", "minutely", "hourly", "daily",
                                        "weekly",   "monthly",  "yearly"};
    const int frequency = static_cast<int>(rule.freq);
    // libical counts the weekdays from 1 for Sunday, so the first place stays unused.
    static const char *weekdays[] = {"", "SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    Json json = Json::object();
    json["frequency"] = frequency >= 0 && frequency < 7 ? frequencies[frequency] : "";
    json["interval"] = std::max<int>(1, rule.interval);
    json["weekdays"] = Json::array();
    json["position"] = nullptr;
    // The array is fixed in size and a marker value ends the used part, so the loop tests both.
    for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        // One number packs the weekday and its position. MO gives position 0 and joins weekdays,
        // while -1FR gives -1 and becomes the position; if several have one, the last stays.
        const int day = icalrecurrencetype_day_day_of_week(rule.by_day[i]);
        const int ordinal = icalrecurrencetype_day_position(rule.by_day[i]);
        if (ordinal != 0)
            json["position"] = Json{{"ordinal", ordinal}, {"weekday", weekdays[day]}};
        else
            json["weekdays"].push_back(weekdays[day]);
    }
    json["month_days"] = Json::array();
    // Ends at the same marker as the weekdays. Negative days, counted from the end of the month,
    // pass through unchanged.
    for (int i = 0; i < ICAL_BY_MONTHDAY_SIZE && rule.by_month_day[i] != ICAL_RECURRENCE_ARRAY_MAX;
         ++i)
        json["month_days"].push_back(rule.by_month_day[i]);
    json["months"] = Json::array();
    for (int i = 0; i < ICAL_BY_MONTH_SIZE && rule.by_month[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        json["months"].push_back(rule.by_month[i]);
    // A count of 0 means that none was given, and the end date is looked at next.
    if (rule.count > 0)
        json["ends"] = Json{{"type", "after"}, {"count", rule.count}};
    else if (!icaltime_is_null_time(rule.until))
        json["ends"] = Json{{"type", "on"},
                            {"date", QDate(rule.until.year, rule.until.month, rule.until.day)
                                         .toString(Qt::ISODate)
                                         .toStdString()}};
    else
        json["ends"] = Json{{"type", "never"}};
    json["rrule"] = ruleText.toStdString();
    json["editable"] = true;
    return json;
}

// The part of an event that an occurrence may change on its own.
struct DemoTimes {
    QDateTime start; // in the event's zone (all-day: local midnight of the first day)
    // Exclusive: an all-day event of one day ends at midnight of the next.
    QDateTime end;
};

struct DemoOccurrence {
    QString stamp; // empty for a single event
    DemoTimes times;
    // A copy, so a changed occurrence can differ from its series without touching it.
    Json fields;
    // The series' version for an ordinary occurrence. A change to this one alone raises it by one
    // and stores it with the exception.
    int version = 0;
    bool exception = false;
};

// One event or one repeating series as the service keeps it.
struct DemoCalendarEntry {
    QString id;
    QString connectionId;
    QString calendarId;
    // The wire keys kept as given: title, description, location, status, alerts, invitees,
    // organizer, can_invite, travel_minutes, time_zone_set.
    Json fields = Json::object();
    // Decides the form of times, stamps and ids: dates alone, or dates with a time of day.
    bool allDay = false;
    QString zoneId;
    DemoTimes times;
    QString rule;                       // empty for a single event
    std::optional<QDateTime> until;     // the last start the data gives the series
    std::optional<QDateTime> endBefore; // no occurrence from here on (a split or a delete)
    QSet<QString> removed;              // stamps of deleted occurrences
    // Keyed by the stamp of the original start, which stays the same when the occurrence is moved,
    // so the rule still finds it.
    QHash<QString, DemoOccurrence> exceptions;
    // Raised by changes to the event or series as a whole; etag() builds on it.
    int version = 1;

    QTimeZone zone() const { return QTimeZone(zoneId.toLatin1()); }

    // The occurrences that start before `limit`, exceptions applied.
    std::vector<DemoOccurrence> occurrences(const QDateTime &limit) const
    {
        std::vector<DemoOccurrence> list;
        // A single event is returned whatever the limit, so callers that want a range must test
        // the times themselves, and find() can pass an empty limit.
        if (rule.isEmpty()) {
            list.push_back(DemoOccurrence{{}, times, fields, version, false});
            return list;
        }
        const icalrecurrencetype parsed =
            icalrecurrencetype_from_string(rule.toLatin1().constData());
        icalrecur_iterator *it = icalrecur_iterator_new(parsed, toIcal(times.start, allDay));
        // A rule that libical cannot iterate gives no occurrences.
        if (!it)
            return list;
        // Both lengths are kept, because a day with a clock change is not 24 hours long: timed
        // events repeat their seconds, and all-day events repeat their days so that they end at
        // midnight.
        const qint64 length = times.start.secsTo(times.end);
        const qint64 days = times.start.date().daysTo(times.end.date());
        // Guards against rules without an end. Deleted and changed occurrences count toward the
        // limit too.
        for (int n = 0; n < kDemoCalendarMaxOccurrences; ++n) {
            const icaltimetype next = icalrecur_iterator_next(it);
            if (icaltime_is_null_time(next))
                break;
            const QDate date(next.year, next.month, next.day);
            // The zone is attached here, after the expansion. All-day occurrences use midnight of
            // the computer's own zone, as their stored times do.
            const QDateTime start =
                allDay ? QDateTime(date, QTime(0, 0))
                       : QDateTime(date, QTime(next.hour, next.minute, next.second), zone());
            // The limit and endBefore shut out a start equal to them, while until lets it in.
            // Starts come in rising order, so the first one outside ends the loop.
            if (start >= limit || (until && start > *until) || (endBefore && start >= *endBefore))
                break;
            const QString stamp = occurrenceStamp(start, allDay);
            // A deleted occurrence has still been counted by the rule: COUNT=3 with the second one
            // deleted shows two, not three.
            if (removed.contains(stamp))
                continue;
            // The stored occurrence replaces the computed one completely, with its own times,
            // fields and version.
            if (const auto found = exceptions.constFind(stamp); found != exceptions.constEnd()) {
                list.push_back(*found);
                continue;
            }
            const QDateTime end =
                allDay ? QDateTime(date.addDays(days), QTime(0, 0)) : start.addSecs(length);
            list.push_back(DemoOccurrence{stamp, {start, end}, fields, version, false});
        }
        // The iterator belongs to this function; the loop is left with break and not with return,
        // so that this line is reached.
        icalrecur_iterator_free(it);
        return list;
    }

    std::optional<DemoOccurrence> occurrence(const QString &stamp) const
    {
        // Searches by expanding the series up to a far date, so a stamp counts only if the rule
        // yields it and it has not been deleted. The cap on occurrences bounds the work.
        for (const DemoOccurrence &found :
             occurrences(QDateTime(QDate(9999, 12, 31), QTime(0, 0), Qt::UTC))) {
            if (found.stamp == stamp)
                return found;
        }
        return std::nullopt;
    }

    QString occurrenceId(const DemoOccurrence &occurrence) const
    {
        // The form is "<series>_<stamp>", which find() takes apart again.
        return occurrence.stamp.isEmpty() ? id : id + u'_' + occurrence.stamp;
    }

    QString etag(const DemoOccurrence &occurrence) const
    {
        // The quotes are part of the value. A series at version 4 gives "4.4" for an ordinary
        // occurrence and "4.5" for one changed once; a change to the whole series raises the first
        // number and outdates the tags of all its occurrences.
        return rule.isEmpty() ? QStringLiteral("\"%1\"").arg(version)
                              : QStringLiteral("\"%1.%2\"").arg(version).arg(occurrence.version);
    }
};

struct DemoCalendarInfo {
    QString id;
    QString name;
    QString color;
    // Set per calendar, because an account that can be written to may still hold calendars that
    // cannot.
    bool readOnly = false;
    bool primary = false;
    QString group; // empty: none
};

struct DemoConnection {
    QString id;
    QString provider;
    QString label;
    QString status = QStringLiteral("connected");
    // removeConnection() compares it with the version the client last saw.
    std::int64_t version = 1;
    qint64 createdMs = 0;
    qint64 updatedMs = 0;
    std::vector<DemoCalendarInfo> calendars;

    // A subscription is read from a feed, so the connection is marked as read-only as a whole; its
    // calendars carry the mark as well, and that is what the write checks look at.
    bool readOnly() const { return provider == u"ics"; }
    // The pointer leads into the vector and holds until the calendars or the list of connections
    // change.
    const DemoCalendarInfo *calendar(const QString &calendarId) const
    {
        for (const DemoCalendarInfo &info : calendars) {
            if (info.id == calendarId)
                return &info;
        }
        return nullptr;
    }
};

} // namespace

struct DemoCalendar::Private {
    Clock clock;
    // Fixed when the service is made. Events that a subscription brings later still count their
    // days from here.
    QDate today;
    std::vector<DemoConnection> connections;
    // One list for all connections. Adding to it can move the entries, so references and pointers
    // to them must not be used after that.
    std::vector<DemoCalendarEntry> entries;
    Json providers = Json::array();
    Json feedEvents = Json::array(); // what an added ICS subscription brings
    Json inviteBots = Json::array();
    std::optional<QString> inviteBotId;
    Json contacts = Json::array();
    // Lets createEvent() recognise a request that the client repeats.
    QHash<QString, QString> createdByOperation; // operation id → event id
    // One counter for new events, split series and added calendars. It only rises, so the ids made
    // from it do not repeat.
    int created = 0;

    // This computer's share: the last snapshot's calendars and events become the connection
    // of provider "mac"; each new share brings one change a bot asks this computer to make.
    struct MacShare {
        // The pending change is handed out to this device alone.
        QString deviceId;
        // The ids as the host sent them, not the form macWireId() gives them, so that the host
        // knows them again in the status.
        QStringList calendarIds;
        qint64 syncedMs = 0;
        std::optional<Json> pendingOp; // handed out until its outcome is reported
        Json failures = Json::array(); // reported failures, returned by the next push
    };
    // Empty while nothing is shared, which is how pushMac() recognises a new share.
    std::optional<MacShare> macShare;
    // Lives outside the share, so that a share ended and begun again gets a change with a new id.
    int macOps = 0;

    // --- the data file -------------------------------------------------------------------------

    void load(const Json &data)
    {
        const Json &block = json::member(data, "calendar");
        providers = json::member(block, "providers");
        feedEvents = json::member(block, "subscription_events");
        const qint64 now = clock();
        // Before the events, because entryFromData() finds an event's connection through the
        // calendars read here.
        for (const Json &entry : json::member(block, "connections")) {
            DemoConnection connection;
            // Stored in lower case, because connection() lowers the id it is asked for before it
            // compares.
            connection.id = demoCalendarText(entry, "id").toLower();
            connection.provider = demoCalendarText(entry, "provider");
            connection.label = demoCalendarText(entry, "label");
            connection.status = demoCalendarText(entry, "status", connection.status);
            connection.version = json::toInt64(json::member(entry, "version")).value_or(1);
            // The data file gives no dates for connections, so each appears to be 40 days old and
            // last changed two days ago.
            connection.createdMs = now - 40LL * 86'400'000LL;
            connection.updatedMs = now - 2LL * 86'400'000LL;
            for (const Json &calendar : json::member(entry, "calendars"))
                connection.calendars.push_back(DemoCalendarInfo{
                    demoCalendarText(calendar, "id"), demoCalendarText(calendar, "name"),
                    demoCalendarText(calendar, "color"),
                    connection.readOnly() || json::isTrue(json::member(calendar, "read_only")),
                    json::isTrue(json::member(calendar, "primary")),
                    demoCalendarText(calendar, "group")});
            connections.push_back(std::move(connection));
        }
        for (const Json &event : json::member(block, "events"))
            entries.push_back(entryFromData(event));
        for (const Json &bot : json::member(data, "bots")) {
            const QString id = demoCalendarText(bot, "id");
            inviteBots.push_back(
                Json{{"bot_id", id.toStdString()},
                     {"name", demoCalendarText(bot, "name").toStdString()},
                     {"address", (id + QStringLiteral("@bots.orvo.example")).toStdString()}});
        }
        inviteBotId = json::stringOrNone(json::member(block, "invite_bot_id"));
        // The suggestions for invitees come from the same contacts that the data file lists for
        // the contacts route.
        for (const Json &reply : json::member(data, "replies")) {
            if (demoCalendarText(reply, "path") == u"/v1/contacts")
                contacts = json::member(json::member(reply, "body"), "contacts");
        }
    }

    // An event of the data file: "calendar" (its connection is found from it), "day" (days from
    // the service's first day), "at" and "minutes", or "all_day" and "days", an optional
    // "time_zone" (the device's when none), "rrule" and "until_day" for a series, and the wire
    // keys kept as they are.
    DemoCalendarEntry entryFromData(const Json &event)
    {
        // Also serves addConnection(), which passes the feed's events with their calendar
        // replaced.
        DemoCalendarEntry entry;
        entry.id = demoCalendarText(event, "id");
        entry.calendarId = demoCalendarText(event, "calendar");
        // The event names just its calendar, so the connection must already be in the list, or the
        // event stays without one.
        for (const DemoConnection &connection : connections) {
            if (connection.calendar(entry.calendarId))
                entry.connectionId = connection.id;
        }
        entry.allDay = json::isTrue(json::member(event, "all_day"));
        entry.zoneId = demoCalendarText(event, "time_zone", demoLocalZoneId());
        // A negative day lies in the past; a missing one means the first day itself.
        const QDate day = today.addDays(json::toInt64(json::member(event, "day")).value_or(0));
        // The end is exclusive: day 0 with days 2 runs from midnight today to midnight of the day
        // after tomorrow.
        if (entry.allDay) {
            entry.times.start = QDateTime(day, QTime(0, 0));
            entry.times.end = QDateTime(
                day.addDays(json::toInt64(json::member(event, "days")).value_or(1)), QTime(0, 0));
        } else {
            const QTime at =
                QTime::fromString(demoCalendarText(event, "at"), QStringLiteral("HH:mm"));
            entry.times.start = QDateTime(day, at, entry.zone());
            // The length is added as elapsed time, 60 minutes unless the data says otherwise.
            entry.times.end = entry.times.start.addSecs(
                60 * json::toInt64(json::member(event, "minutes")).value_or(60));
        }
        entry.rule = demoCalendarText(event, "rrule");
        // The last second of that day, since occurrences() lets a start equal to this bound in:
        // the occurrence on the day itself is still shown.
        if (const auto last = json::toInt64(json::member(event, "until_day")))
            entry.until = QDateTime(today.addDays(*last), QTime(23, 59, 59), entry.zone());
        static const char *kept[] = {"title",          "description",  "location",
                                     "status",         "alerts",       "invitees",
                                     "organizer",      "can_invite",   "can_invite_reason",
                                     "travel_minutes", "time_zone_set"};
        // Just the keys that are present are copied, so the defaults in eventJson() stay in force
        // for the others.
        for (const char *key : kept) {
            if (event.contains(key))
                entry.fields[key] = event[key];
        }
        return entry;
    }

    // --- reading ---------------------------------------------------------------------------

    DemoConnection *connection(const QString &id)
    {
        // Ids are compared in lower case. The pointer holds until a connection is added or
        // removed.
        for (DemoConnection &found : connections) {
            if (found.id == id.toLower())
                return &found;
        }
        return nullptr;
    }

    Json connectionJson(const DemoConnection &connection) const
    {
        // The times go out in seconds with a fraction: 1,500 ms becomes 1.5.
        return Json{{"id", connection.id.toStdString()},
                    {"provider", connection.provider.toStdString()},
                    {"label", connection.label.toStdString()},
                    {"status", connection.status.toStdString()},
                    {"read_only", connection.readOnly()},
                    {"version", connection.version},
                    {"created_at", double(connection.createdMs) / 1000.0},
                    {"updated_at", double(connection.updatedMs) / 1000.0}};
    }

    Json eventJson(const DemoCalendarEntry &entry, const DemoOccurrence &occurrence) const
    {
        // The calendar is looked up for its read-only mark. If it cannot be found, the event goes
        // out as read-only.
        const DemoConnection *owner = nullptr;
        for (const DemoConnection &found : connections) {
            if (found.id == entry.connectionId)
                owner = &found;
        }
        const DemoCalendarInfo *calendar = owner ? owner->calendar(entry.calendarId) : nullptr;
        // First the defaults, then the stored fields over them, and last the keys of the series.
        // In this order a title replaces the empty one, while a stored field cannot change whether
        // the event repeats.
        Json event = Json{{"id", entry.occurrenceId(occurrence).toStdString()},
                          {"connection_id", entry.connectionId.toStdString()},
                          {"calendar_id", entry.calendarId.toStdString()},
                          {"title", ""},
                          {"description", nullptr},
                          {"location", nullptr},
                          {"all_day", entry.allDay},
                          {"start", wireTime(occurrence.times.start, entry.allDay).toStdString()},
                          {"end", wireTime(occurrence.times.end, entry.allDay).toStdString()},
                          {"time_zone", entry.zoneId.toStdString()},
                          {"etag", entry.etag(occurrence).toStdString()},
                          {"read_only", !calendar || calendar->readOnly},
                          {"url", nullptr}};
        for (auto it = occurrence.fields.begin(); it != occurrence.fields.end(); ++it)
            event[it.key()] = it.value();
        event["recurring"] = !entry.rule.isEmpty();
        if (!entry.rule.isEmpty()) {
            event["series_id"] = entry.id.toStdString();
            // This names the place in the series and not the present start: an occurrence moved
            // from 09:00 to 11:00 has start 11:00 and occurrence_start 09:00.
            event["occurrence_start"] =
                wireTime(occurrence.exception ? exceptionOriginalStart(entry, occurrence)
                                              : occurrence.times.start,
                         entry.allDay)
                    .toStdString();
            event["is_exception"] = occurrence.exception;
            event["recurrence"] = ruleJsonOf(entry.rule);
        }
        return event;
    }

    QDateTime exceptionOriginalStart(const DemoCalendarEntry &entry,
                                     const DemoOccurrence &occurrence) const
    {
        // The stamp is the one record of where the rule had put a moved occurrence. It holds
        // wall-clock time, so the event's zone is attached after reading.
        const QString format =
            entry.allDay ? QStringLiteral("yyyyMMdd") : QStringLiteral("yyyyMMdd'T'HHmmss");
        QDateTime at = QDateTime::fromString(occurrence.stamp, format);
        return entry.allDay ? at : QDateTime(at.date(), at.time(), entry.zone());
    }

    ScriptedReply listEvents(const RecordedRequest &request)
    {
        const QString connectionId = demoCalendarQuery(request, "connection_id").toLower();
        const QString calendarId = demoCalendarQuery(request, "calendar_id");
        // The calendar must belong to the connection that is named; knowing one of the two ids is
        // not enough.
        const DemoConnection *owner = connection(connectionId);
        if (!owner || !owner->calendar(calendarId))
            return demoCalendarError(404, "calendar_not_found", "This calendar is unknown.");
        const QDateTime start =
            QDateTime::fromString(demoCalendarQuery(request, "start"), Qt::ISODateWithMs);
        const QDateTime end =
            QDateTime::fromString(demoCalendarQuery(request, "end"), Qt::ISODateWithMs);
        // A range of exactly 31 days passes. An end equal to the start is refused.
        if (!start.isValid() || !end.isValid() || end <= start ||
            start.msecsTo(end) > kDemoCalendarMaxRangeMs)
            return demoCalendarError(400, "invalid_range", "The date range is invalid.");
        // An absent or unreadable limit reads as 0 and is raised to 1, so a client that wants more
        // has to send one.
        const int limit =
            std::clamp(demoCalendarQuery(request, "limit").toInt(), 1, kDemoCalendarPage);
        // The cursor is a plain position in the sorted list; text that is no number starts from
        // the beginning.
        const int offset = std::max(0, demoCalendarQuery(request, "cursor").toInt());

        // Start and id are kept beside the JSON for sorting, because the written times carry
        // differing offsets and do not sort as text.
        struct Listed {
            QDateTime start;
            QString id;
            Json event;
        };
        std::vector<Listed> listed;
        for (const DemoCalendarEntry &entry : entries) {
            if (entry.connectionId != connectionId || entry.calendarId != calendarId)
                continue;
            // The expansion stops at the end of the range, but it still yields what ended before
            // the range and single events at any time. The test below leaves those out: an event
            // from 09:00 to 10:00 is not in a range that begins at 10:00.
            for (const DemoOccurrence &occurrence : entry.occurrences(end)) {
                if (occurrence.times.start < end && occurrence.times.end > start)
                    listed.push_back({occurrence.times.start, entry.occurrenceId(occurrence),
                                      eventJson(entry, occurrence)});
            }
        }
        // The id settles equal starts, so the order is the same for each page although the list is
        // built anew.
        std::sort(listed.begin(), listed.end(), [](const Listed &a, const Listed &b) {
            return a.start != b.start ? a.start < b.start : a.id < b.id;
        });
        Json page = Json::array();
        for (int i = offset; i < int(listed.size()) && i < offset + limit; ++i)
            page.push_back(listed[i].event);
        Json reply{{"events", page}};
        // With 250 events and a limit of 100 the cursors are "100" and "200"; the third page
        // reaches 300, which is not below 250, and gives null.
        reply["next_cursor"] = offset + limit < int(listed.size())
                                   ? Json(std::to_string(offset + limit))
                                   : Json(nullptr);
        return demoCalendarReply(200, reply);
    }

    // The entry and occurrence an event id names ("<series>_<stamp>" for an occurrence).
    struct Found {
        // Points into entries and must not be used once that list has grown or shrunk.
        DemoCalendarEntry *entry = nullptr;
        std::optional<DemoOccurrence> occurrence; // none: the whole single event or series
    };

    Found find(const QString &eventId, const QString &connectionId, const QString &calendarId)
    {
        for (DemoCalendarEntry &entry : entries) {
            if (entry.connectionId != connectionId.toLower() || entry.calendarId != calendarId)
                continue;
            // The bare id of a single event brings its one occurrence along, while that of a
            // series brings none. The callers use this to tell the whole series from a part of it.
            if (entry.id == eventId)
                return {&entry, entry.rule.isEmpty() ? entry.occurrences({}).front()
                                                     : std::optional<DemoOccurrence>()};
            // If the stamp does not belong to this series, the search goes on with the next entry.
            if (!entry.rule.isEmpty() && eventId.startsWith(entry.id + u'_')) {
                if (auto occurrence = entry.occurrence(eventId.mid(entry.id.size() + 1)))
                    return {&entry, occurrence};
            }
        }
        return {};
    }

    ScriptedReply getEvent(const RecordedRequest &request, const QString &eventId)
    {
        const Found found = find(eventId, demoCalendarQuery(request, "connection_id"),
                                 demoCalendarQuery(request, "calendar_id"));
        // The bare id of a series ends here as well, because there is no occurrence to show for
        // it.
        if (!found.entry || !found.occurrence)
            return demoCalendarError(404, "calendar_event_not_found", "This event is gone.");
        return demoCalendarReply(200, Json{{"event", eventJson(*found.entry, *found.occurrence)}});
    }

    // --- writing ---------------------------------------------------------------------------

    std::optional<ScriptedReply> refuseWrite(const Json &body)
    {
        // An empty result means that the write may go on. An unknown calendar is reported before a
        // read-only one.
        const DemoConnection *owner = connection(demoCalendarText(body, "connection_id"));
        const DemoCalendarInfo *calendar =
            owner ? owner->calendar(demoCalendarText(body, "calendar_id")) : nullptr;
        if (!calendar)
            return demoCalendarError(404, "calendar_not_found", "This calendar is unknown.");
        if (calendar->readOnly)
            return demoCalendarError(403, "calendar_read_only", "This calendar is read-only.");
        return std::nullopt;
    }

    // The sent times read in `zoneId`; none when they do not read.
    static std::optional<DemoTimes> sentTimes(const Json &body, bool allDay, const QString &zoneId)
    {
        const QString start = demoCalendarText(body, "start");
        const QString end = demoCalendarText(body, "end");
        DemoTimes times;
        if (allDay) {
            // All-day dates need no zone; they become midnights of the computer's own zone, the
            // form occurrences() expects.
            times.start = QDateTime(QDate::fromString(start, Qt::ISODate), QTime(0, 0));
            times.end = QDateTime(QDate::fromString(end, Qt::ISODate), QTime(0, 0));
        } else {
            const QTimeZone zone(zoneId.toLatin1());
            // The instant stays the same and is expressed in the event's zone, because stamps and
            // the rule are worked out from the wall-clock time there.
            times.start = QDateTime::fromString(start, Qt::ISODateWithMs).toTimeZone(zone);
            times.end = QDateTime::fromString(end, Qt::ISODateWithMs).toTimeZone(zone);
        }
        // The end must lie after the start, so an event without any length is refused too.
        if (!times.start.isValid() || !times.end.isValid() || times.end <= times.start)
            return std::nullopt;
        return times;
    }

    // The sent invitees with the answers those already invited gave.
    static Json mergedInvitees(const Json &sent, const Json &before)
    {
        // The sent list decides who is invited: someone missing from it is dropped, and the order
        // is the sent one.
        Json list = Json::array();
        for (const Json &invitee : sent) {
            const QString email = demoCalendarText(invitee, "email").toLower();
            // Someone new starts without an answer.
            Json kept{{"email", email.toStdString()},
                      {"name", demoCalendarText(invitee, "name").toStdString()},
                      {"status", "needs_action"},
                      {"managed", true}};
            // A known address, compared without regard to case, keeps its whole earlier record, so
            // its status survives and a newly sent name does not replace the old one.
            for (const Json &old : before) {
                if (demoCalendarText(old, "email").toLower() == email)
                    kept = old;
            }
            list.push_back(kept);
        }
        return list;
    }

    static void applyFields(Json &fields, const Json &body)
    {
        // Testing for the key tells a field that was not sent, which stays, from one sent as null,
        // which is stored as null.
        for (const char *key : {"title", "description", "location", "travel_minutes"}) {
            if (body.contains(key))
                fields[key] = body[key];
        }
        if (body.contains("alerts"))
            fields["alerts"] = body["alerts"];
        if (body.contains("invitees"))
            fields["invitees"] = mergedInvitees(body["invitees"], json::member(fields, "invitees"));
        // Records that the zone was chosen for the event and not just taken from the device.
        if (body.contains("time_zone"))
            fields["time_zone_set"] = true;
    }

    ScriptedReply createEvent(const Json &body)
    {
        // Comes before the operation is looked up, so a repeat is refused too if the calendar has
        // gone.
        if (auto refused = refuseWrite(body))
            return *refused;
        const QString operationId = demoCalendarText(body, "operation_id").toLower();
        // The same operation again gives the event it made, so a repeat makes no second one.
        if (const auto made = createdByOperation.constFind(operationId);
            made != createdByOperation.constEnd()) {
            // If the event has been deleted since, nothing is found here and the request makes a
            // new one.
            for (const DemoCalendarEntry &entry : entries) {
                if (entry.id == *made)
                    return demoCalendarReply(
                        200, Json{{"event", eventJson(entry, firstOccurrence(entry))}});
            }
        }
        DemoCalendarEntry entry;
        // The number is used up even when the times are refused below, which merely leaves a gap
        // in the ids.
        entry.id = QStringLiteral("evt-new-%1").arg(++created);
        entry.connectionId = demoCalendarText(body, "connection_id").toLower();
        entry.calendarId = demoCalendarText(body, "calendar_id");
        entry.allDay = json::isTrue(json::member(body, "all_day"));
        entry.zoneId = demoCalendarText(body, "time_zone", demoLocalZoneId());
        // The times are checked before anything is stored, so a refused request leaves no event
        // behind.
        const auto times = sentTimes(body, entry.allDay, entry.zoneId);
        if (!times)
            return demoCalendarError(400, "invalid_event", "The event's times are invalid.");
        entry.times = *times;
        applyFields(entry.fields, body);
        // The demo account organises what it creates, so self is true and the client may invite
        // people.
        entry.fields["organizer"] = Json{
            {"email", "maya@lindqvist-studio.example"}, {"name", "Maya Lindqvist"}, {"self", true}};
        entry.fields["can_invite"] = true;
        // Without a recurrence object, or with one that has no frequency, the rule stays empty and
        // the event is single.
        if (json::member(body, "recurrence").is_object())
            entry.rule = ruleTextOf(body["recurrence"]);
        entries.push_back(entry);
        // A request without an operation id is not remembered, so sending it again makes a second
        // event.
        if (!operationId.isEmpty())
            createdByOperation.insert(operationId, entry.id);
        const DemoOccurrence shown = firstOccurrence(entry);
        return demoCalendarReply(200, Json{{"event", eventJson(entry, shown)}});
    }

    static DemoOccurrence firstOccurrence(const DemoCalendarEntry &entry)
    {
        // The first occurrence still shown within two years of the series' start, which need not
        // be the original first one if that was deleted. If there is none, the entry's own times
        // stand in, with an empty stamp.
        const std::vector<DemoOccurrence> list = entry.occurrences(entry.times.start.addYears(2));
        return list.empty() ? DemoOccurrence{{}, entry.times, entry.fields, entry.version, false}
                            : list.front();
    }

    std::optional<ScriptedReply> staleVersion(const Found &found, const Json &body) const
    {
        // For a whole series the tag of its first shown occurrence is compared, since that is what
        // the client was given in reply to a change. A missing expected_etag matches no tag and so
        // counts as a conflict.
        const DemoOccurrence shown =
            found.occurrence ? *found.occurrence : firstOccurrence(*found.entry);
        if (demoCalendarText(body, "expected_etag") != found.entry->etag(shown))
            return demoCalendarError(409, "calendar_conflict", "This event changed elsewhere.");
        return std::nullopt;
    }

    // The event a change names, unless the calendar takes no changes, the event is gone or the
    // change was made on an older version.
    std::optional<ScriptedReply> refuseChange(const QString &eventId, const Json &body,
                                              Found &found)
    {
        // The order decides which error the client sees: the calendar, then the event, then the
        // version. The caller may use found only when no refusal comes back.
        if (auto refused = refuseWrite(body))
            return refused;
        found = find(eventId, demoCalendarText(body, "connection_id"),
                     demoCalendarText(body, "calendar_id"));
        if (!found.entry)
            return demoCalendarError(404, "calendar_event_not_found", "This event is gone.");
        return staleVersion(found, body);
    }

    ScriptedReply updateEvent(const QString &eventId, const Json &body)
    {
        Found found;
        if (auto refused = refuseChange(eventId, body, found))
            return *refused;
        DemoCalendarEntry &entry = *found.entry;
        // Start and end must come with each change, because the stored times are not filled in for
        // missing ones; a missing all_day means a timed event.
        const bool allDay = json::isTrue(json::member(body, "all_day"));
        // The event's present zone applies when none is sent.
        const QString zoneId = demoCalendarText(body, "time_zone", entry.zoneId);
        const auto times = sentTimes(body, allDay, zoneId);
        if (!times)
            return demoCalendarError(400, "invalid_event", "The event's times are invalid.");
        const QString span = demoCalendarText(body, "span");
        // True when the id carried a stamp. The bare id of a series leads to the last branch,
        // which changes the whole of it.
        const bool occurrenceOfSeries =
            !entry.rule.isEmpty() && found.occurrence && !found.occurrence->stamp.isEmpty();

        if (occurrenceOfSeries && span == u"future") {
            // The series ends before this occurrence; a new one starts here with the changes.
            DemoCalendarEntry next = entry;
            next.id = QStringLiteral("%1-%2").arg(entry.id).arg(++created);
            // Changes and deletions of single occurrences stay with the old series, and so does
            // its end; the copy begins without them, at version 1.
            next.exceptions.clear();
            next.removed.clear();
            next.endBefore.reset();
            next.version = 1;
            next.allDay = allDay;
            next.zoneId = zoneId;
            next.times = *times;
            applyFields(next.fields, body);
            // Sent as null, the recurrence is cleared and the second part becomes a single event.
            // If it is not sent, the copied rule stays.
            if (body.contains("recurrence"))
                next.rule =
                    body["recurrence"].is_object() ? ruleTextOf(body["recurrence"]) : QString();
            // The bound is exclusive, so the occurrence at this start no longer comes from the old
            // series. The raised version outdates the tags that clients hold for it.
            entry.endBefore = found.occurrence->times.start;
            ++entry.version;
            // This can move the entries in memory, so entry is finished with by now and the new
            // one is reached through back().
            entries.push_back(next);
            const DemoCalendarEntry &added = entries.back();
            const DemoOccurrence shown = firstOccurrence(added);
            return demoCalendarReply(200,
                                     Json{{"event", eventJson(added, shown)}, {"split", true}});
        }
        if (occurrenceOfSeries) {
            // This occurrence alone.
            DemoOccurrence changed = *found.occurrence;
            changed.times = *times;
            applyFields(changed.fields, body);
            changed.exception = true;
            // The raised version changes this occurrence's tag, as from "4.4" to "4.5", while the
            // tags of its neighbours stay valid.
            ++changed.version;
            entry.exceptions.insert(changed.stamp, changed);
            return demoCalendarReply(200,
                                     Json{{"event", eventJson(entry, changed)}, {"split", false}});
        }
        // A single event, or a whole series.
        entry.allDay = allDay;
        entry.zoneId = zoneId;
        entry.times = *times;
        applyFields(entry.fields, body);
        if (body.contains("recurrence"))
            entry.rule =
                body["recurrence"].is_object() ? ruleTextOf(body["recurrence"]) : QString();
        // Exceptions are tied to starts of the old times and rule, so changing the whole series
        // drops them.
        entry.exceptions.clear();
        ++entry.version;
        const DemoOccurrence shown = firstOccurrence(entry);
        return demoCalendarReply(200, Json{{"event", eventJson(entry, shown)}, {"split", false}});
    }

    ScriptedReply deleteEvent(const QString &eventId, const Json &body)
    {
        Found found;
        if (auto refused = refuseChange(eventId, body, found))
            return *refused;
        DemoCalendarEntry &entry = *found.entry;
        const bool occurrenceOfSeries =
            !entry.rule.isEmpty() && found.occurrence && !found.occurrence->stamp.isEmpty();
        // Deleting from here on keeps the earlier part: the series just gets an end before this
        // occurrence.
        if (occurrenceOfSeries && demoCalendarText(body, "span") == u"future") {
            entry.endBefore = found.occurrence->times.start;
            ++entry.version;
        } else if (occurrenceOfSeries) {
            // The stamp is remembered, because the rule would yield the occurrence again. Its
            // stored changes are of no more use and go too.
            entry.removed.insert(found.occurrence->stamp);
            entry.exceptions.remove(found.occurrence->stamp);
        } else {
            // A copy, because entry refers into the list and the elements move while remove_if()
            // runs.
            const QString id = entry.id;
            entries.erase(std::remove_if(entries.begin(), entries.end(),
                                         [&](const DemoCalendarEntry &e) { return e.id == id; }),
                          entries.end());
        }
        return demoCalendarReply(200, Json{{"deleted", true}});
    }

    // Approving sends the held invitations; sending again retries a failed one.
    ScriptedReply changeInvitees(const QString &eventId, const Json &body, bool approve)
    {
        // Answers of invitees are handled apart from the event's content: no expected_etag is
        // asked for and the version stays as it is. The id of a single event or of one occurrence
        // is needed.
        Found found = find(eventId, demoCalendarText(body, "connection_id"),
                           demoCalendarText(body, "calendar_id"));
        if (!found.entry || !found.occurrence)
            return demoCalendarError(404, "calendar_event_not_found", "This event is gone.");
        // Approving names several people under "emails", sending again names one under "email".
        const QStringList emails = approve ? json::stringEntries(json::member(body, "emails"))
                                           : QStringList{demoCalendarText(body, "email")};
        DemoCalendarEntry &entry = *found.entry;
        // An exception has its own copy of the fields. For an ordinary occurrence the series'
        // fields are changed, and so the change shows on the other ordinary ones too.
        const bool own = found.occurrence->exception;
        Json &fields = own ? entry.exceptions[found.occurrence->stamp].fields : entry.fields;
        Json invitees = json::member(fields, "invitees");
        for (Json &invitee : invitees) {
            const bool named =
                emails.contains(demoCalendarText(invitee, "email"), Qt::CaseInsensitive);
            const QString status = demoCalendarText(invitee, "status");
            // Approving touches those held, sending again those failed; anyone in another state is
            // left alone, even if named. The reason belonged to the old state and is removed.
            if (named && (approve ? status == u"held" : status == u"failed")) {
                invitee["status"] = "needs_action";
                invitee.erase("reason");
            }
        }
        // The loop worked on a copy, which is written back here.
        fields["invitees"] = invitees;
        return demoCalendarReply(200, Json{{"invitees", invitees}});
    }

    // --- connections and settings -------------------------------------------------------------

    ScriptedReply addConnection(const Json &body)
    {
        const QString provider = demoCalendarText(body, "provider");
        // A provider that the data lists as unavailable is refused with its own reason, before the
        // check for kinds that can be added at all.
        for (const Json &offered : providers) {
            if (demoCalendarText(offered, "id") == provider &&
                !json::isTrue(json::member(offered, "available")))
                return demoCalendarError(
                    409, "calendar_provider_unavailable",
                    demoCalendarText(offered, "unavailable_reason").toUtf8().constData());
        }
        if (provider != u"ics" && provider != u"caldav")
            return demoCalendarError(400, "invalid_provider", "This calendar provider is unknown.");
        // Checked before anything is made, so a refusal changes nothing.
        if (connections.size() >= kDemoCalendarMaxConnections)
            return demoCalendarError(409, "calendar_connection_limit",
                                     "This account has the most calendar connections it can have.");
        DemoConnection added;
        // Lower case, as connection() compares it that way.
        added.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        added.provider = provider;
        added.label = demoCalendarText(body, "label").trimmed();
        added.createdMs = added.updatedMs = clock();
        // The number made here also goes into the ids of the feed's events below, so nothing may
        // raise the counter in between.
        const QString calendarId = QStringLiteral("cal-%1").arg(++created);
        // The connection gets one calendar, which bears its label and is the primary one. A
        // subscription's calendar is read-only.
        added.calendars.push_back(DemoCalendarInfo{calendarId, added.label,
                                                   provider == u"ics" ? QStringLiteral("#8e24aa")
                                                                      : QStringLiteral("#0b8043"),
                                                   provider == u"ics", true, QString()});
        // Has to come before the feed is read, because entryFromData() looks for the connection
        // that owns the calendar.
        connections.push_back(added);
        // A subscription brings its feed's events.
        if (provider == u"ics") {
            for (const Json &event : feedEvents) {
                Json copy = event;
                // Points the copy at the new calendar; the feed itself stays unchanged for the
                // next subscription.
                copy["calendar"] = calendarId.toStdString();
                DemoCalendarEntry entry = entryFromData(copy);
                // The calendar's number is added so that two subscriptions to the same feed have
                // different event ids: with number 3, "feed-a" becomes "feed-a-3".
                entry.id = QStringLiteral("%1-%2").arg(entry.id).arg(created);
                entries.push_back(entry);
            }
        }
        return demoCalendarReply(200, Json{{"connection", connectionJson(added)}});
    }

    ScriptedReply removeConnection(const QString &id, const Json &body)
    {
        DemoConnection *found = connection(id);
        if (!found)
            return demoCalendarError(404, "calendar_connection_not_found",
                                     "This calendar connection is gone.");
        // A missing version equals no number, so it is refused as a conflict too.
        if (json::toInt64(json::member(body, "expected_version")) != found->version)
            return demoCalendarError(409, "calendar_conflict",
                                     "This calendar connection changed elsewhere.");
        // Copied first, because found points into the list that is about to be rearranged.
        const QString gone = found->id;
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [&](const DemoConnection &c) { return c.id == gone; }),
                          connections.end());
        // The events go with their connection, so none is left that names a connection that is
        // gone.
        entries.erase(
            std::remove_if(entries.begin(), entries.end(),
                           [&](const DemoCalendarEntry &e) { return e.connectionId == gone; }),
            entries.end());
        return demoCalendarReply(200, Json{{"deleted", true}});
    }

    Json settingsJson() const
    {
        // The chosen bot goes out as null when there is none.
        return Json{{"invite_bots", inviteBots},
                    {"invite_bot_id", inviteBotId ? Json(inviteBotId->toStdString()) : Json()},
                    {"invites_unavailable_reason", nullptr}};
    }

    ScriptedReply setInviteBot(const Json &body)
    {
        const Json &chosen = json::member(body, "invite_bot_id");
        // Null is a valid choice and means that no bot sends invitations.
        if (chosen.is_null()) {
            inviteBotId.reset();
            return demoCalendarReply(200, settingsJson());
        }
        for (const Json &bot : inviteBots) {
            // The bot must be one that settingsJson() offers; any other leaves the present choice
            // as it was.
            if (bot["bot_id"] == chosen) {
                inviteBotId = json::toQString(chosen);
                return demoCalendarReply(200, settingsJson());
            }
        }
        return demoCalendarError(400, "invalid_invite_bot", "This bot cannot send invitations.");
    }

    ScriptedReply suggestions(const RecordedRequest &request) const
    {
        const QString query = demoCalendarQuery(request, "q").trimmed();
        // At least one and at most ten, and an absent limit gives one.
        const int limit = std::clamp(demoCalendarQuery(request, "limit").toInt(), 1, 10);
        Json list = Json::array();
        for (const Json &contact : contacts) {
            const QString name = demoCalendarText(contact, "name");
            for (const QString &email : json::stringEntries(json::member(contact, "emails"))) {
                // The text may stand anywhere in the name or the address, in either case. A
                // contact with two addresses can give two suggestions, and a match on the name
                // brings both.
                if (int(list.size()) < limit && (name.contains(query, Qt::CaseInsensitive) ||
                                                 email.contains(query, Qt::CaseInsensitive)))
                    list.push_back(Json{{"email", email.toStdString()},
                                        {"name", name.toStdString()},
                                        {"source", "contact"}});
            }
        }
        return demoCalendarReply(200, Json{{"suggestions", list}});
    }

    // --- routes ----------------------------------------------------------------------------

    std::optional<ScriptedReply> answer(const RecordedRequest &request)
    {
        const QString path = QString::fromUtf8(request.path);
        const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
        if (parts.size() < 3 || parts[0] != u"v1" || parts[1] != u"calendar")
            return std::nullopt;
        const QByteArray &method = request.method;
        // A body that is missing or no object is read as an empty one, so the handlers see missing
        // keys and refuse by their own rules.
        const Json body = json::parseObject(request.body).value_or(Json::object());
        const QString leaf = parts[2];
        // Within a known leaf a method or depth that fits nothing gives no answer, and the caller
        // decides what becomes of it.
        if (leaf == u"connections") {
            if (parts.size() == 3 && method == "GET") {
                Json list = Json::array();
                for (const DemoConnection &found : connections)
                    list.push_back(connectionJson(found));
                return demoCalendarReply(200,
                                         Json{{"connections", list}, {"providers", providers}});
            }
            if (parts.size() == 3 && method == "POST")
                return addConnection(body);
            if (parts.size() == 4 && method == "DELETE")
                return removeConnection(parts[3], body);
            if (parts.size() == 5 && parts[4] == u"calendars" && method == "GET")
                return listCalendars(parts[3]);
            return std::nullopt;
        }
        if (leaf == u"events") {
            if (parts.size() == 3 && method == "GET")
                return listEvents(request);
            if (parts.size() == 3 && method == "POST")
                return createEvent(body);
            if (parts.size() == 4 && method == "GET")
                return getEvent(request, parts[3]);
            if (parts.size() == 4 && method == "PATCH")
                return updateEvent(parts[3], body);
            if (parts.size() == 4 && method == "DELETE")
                return deleteEvent(parts[3], body);
            // Both actions share one handler, and the flag tells which state of an invitee it may
            // change.
            if (parts.size() == 6 && parts[4] == u"invitees" && method == "POST" &&
                (parts[5] == u"approve" || parts[5] == u"resend"))
                return changeInvitees(parts[3], body, parts[5] == u"approve");
            return std::nullopt;
        }
        // The demo has no sign-in to offer, so this route answers with the reason the data file
        // gives for google, whatever the method.
        if (leaf == u"google" && parts.size() == 4 && parts[3] == u"authorize") {
            for (const Json &offered : providers) {
                if (demoCalendarText(offered, "id") == u"google")
                    return demoCalendarError(
                        409, "calendar_provider_unavailable",
                        demoCalendarText(offered, "unavailable_reason").toUtf8().constData());
            }
            return std::nullopt;
        }
        if (leaf == u"mac") {
            if (parts.size() == 3 && method == "PUT")
                return pushMac(body);
            if (parts.size() == 3 && method == "DELETE")
                return removeMac();
            if (parts.size() == 4 && parts[3] == u"ops" && method == "GET")
                return macOpsFor(demoCalendarQuery(request, "device_id"));
            // The operation id is decoded, because the client may have escaped it in the path.
            if (parts.size() == 5 && parts[3] == u"ops" && method == "POST")
                return finishMacOp(QUrl::fromPercentEncoding(parts[4].toUtf8()), body);
            return std::nullopt;
        }
        if (leaf == u"settings" && method == "GET")
            return demoCalendarReply(200, settingsJson());
        if (leaf == u"settings" && method == "PUT")
            return setInviteBot(body);
        if (leaf == u"invitee-suggestions" && method == "GET")
            return suggestions(request);
        return std::nullopt;
    }

    // --- this computer's share ---------------------------------------------------------------

    static constexpr char kMacConnectionId[] = "6d616300-0000-4000-8000-000000000001";

    // An id the calendar routes accept: the host's occurrence ids carry "|" and ":".
    static QString macWireId(const QString &id)
    {
        // Anything but ASCII letters and digits becomes "-", and 256 characters are kept: "a1|b:2"
        // turns into "a1-b-2". Calendars and events go through the same function, so the
        // references between them still match.
        QString safe;
        for (const QChar c : id)
            safe.append(c.isLetterOrNumber() && c.unicode() < 128 ? c : QChar(u'-'));
        return safe.left(256);
    }

    static QDateTime macTime(const QString &text, bool allDay, const QString &zoneId)
    {
        // All-day texts are plain dates, and turning them to a zone could move them to another
        // day.
        if (allDay)
            return QDateTime(QDate::fromString(text, Qt::ISODate), QTime(0, 0));
        // The text carries its own offset or "Z"; the same instant is then shown in the event's
        // zone.
        const QDateTime utc = QDateTime::fromString(text, Qt::ISODate);
        return utc.toTimeZone(QTimeZone(zoneId.toLatin1()));
    }

    ScriptedReply pushMac(const Json &body)
    {
        // Must be read before the share is made, as it decides at the end whether a change is
        // asked for.
        const bool first = !macShare;
        if (first)
            macShare = MacShare{};
        MacShare &share = *macShare;
        share.deviceId = demoCalendarText(body, "device_id");
        share.syncedMs = clock();
        // A push is a full snapshot and not a list of changes, so the ids of the previous one are
        // dropped.
        share.calendarIds.clear();

        DemoConnection mac;
        mac.id = QString::fromLatin1(kMacConnectionId);
        mac.provider = QStringLiteral("mac");
        mac.label = QStringLiteral("This Mac");
        mac.createdMs = mac.updatedMs = share.syncedMs;
        for (const Json &calendar : json::member(body, "calendars")) {
            const QString id = demoCalendarText(calendar, "id");
            share.calendarIds.append(id);
            // The calendar keeps its host title as the name and its source as the group. None is
            // primary, and without a "writable" mark it is read-only.
            mac.calendars.push_back(DemoCalendarInfo{
                macWireId(id), demoCalendarText(calendar, "title"),
                demoCalendarText(calendar, "color"),
                !json::isTrue(json::member(calendar, "writable")), false,
                demoCalendarText(calendar, "source")});
        }
        // The old connection and its events go before the new ones are added, so whatever is
        // absent from the snapshot disappears.
        std::erase_if(connections, [](const DemoConnection &c) { return c.provider == u"mac"; });
        std::erase_if(entries, [&mac](const DemoCalendarEntry &e) { return e.connectionId == mac.id; });
        for (const Json &event : json::member(body, "events")) {
            // No rule is set, so each event of the snapshot is a single one; a repeating meeting
            // has to arrive as separate occurrences.
            DemoCalendarEntry entry;
            entry.id = macWireId(demoCalendarText(event, "id"));
            entry.connectionId = mac.id;
            entry.calendarId = macWireId(demoCalendarText(event, "calendar_id"));
            entry.allDay = json::isTrue(json::member(event, "all_day"));
            entry.zoneId = demoCalendarText(event, "time_zone", demoLocalZoneId());
            // A zone that Qt does not know would make the times invalid, so the computer's own
            // takes its place.
            if (!entry.zone().isValid())
                entry.zoneId = demoLocalZoneId();
            entry.times.start = macTime(demoCalendarText(event, "start"), entry.allDay, entry.zoneId);
            entry.times.end = macTime(demoCalendarText(event, "end"), entry.allDay, entry.zoneId);
            // An event with an unreadable start or without any length is left out, and the rest of
            // the snapshot still counts.
            if (!entry.times.start.isValid() || !(entry.times.end > entry.times.start))
                continue;
            entry.fields["title"] = json::member(event, "title");
            entry.fields["location"] = json::member(event, "location");
            // The host's notes are the description on the wire.
            entry.fields["description"] = json::member(event, "notes");
            entries.push_back(std::move(entry));
        }
        // Moved in last, because the loop above still needs its id.
        connections.push_back(std::move(mac));

        // A new share: a bot asks to add a meeting to the first calendar it may change.
        if (first) {
            for (const Json &calendar : json::member(body, "calendars")) {
                // The first calendar that can be changed gets the request; if there is none,
                // nothing is pending.
                if (!json::isTrue(json::member(calendar, "writable")))
                    continue;
                // Ten o'clock local time on the day after the service's first day; the meeting
                // lasts 45 minutes.
                const QDateTime start(today.addDays(1), QTime(10, 0));
                // The calendar is named by the host's own id, since the host carries this change
                // out and does not know the form with dashes.
                share.pendingOp = Json{
                    {"id", QStringLiteral("mac-op-%1").arg(++macOps).toStdString()},
                    {"kind", "create"},
                    {"calendar_id", calendar["id"]},
                    {"event_id", nullptr},
                    {"payload",
                     {{"title", "Prep for the quarterly review"},
                      {"description", "Pull the pipeline numbers and the open questions."},
                      {"all_day", false},
                      // Instants for the host: in UTC with "Z", as its calendar channel reads them.
                      {"start", start.toUTC().toString(Qt::ISODate).toStdString()},
                      {"end", start.addSecs(45 * 60).toUTC().toString(Qt::ISODate).toStdString()},
                      {"time_zone", demoLocalZoneId().toStdString()}}}};
                break;
            }
        }
        // The failures are handed over and the list emptied in one step, so each is reported to
        // the host once.
        return demoCalendarReply(200, Json{{"status", macStatusJson()},
                                           {"failures", std::exchange(share.failures,
                                                                      Json::array())}});
    }

    Json macStatusJson() const
    {
        // Reads the share without a test, so it must exist; pushMac(), the one caller, has made it
        // by then.
        Json ids = Json::array();
        for (const QString &id : macShare->calendarIds)
            ids.push_back(id.toStdString());
        return Json{{"connected", true},
                    {"synced_at", double(macShare->syncedMs) / 1000.0},
                    {"pending", macShare->pendingOp ? 1 : 0},
                    {"calendar_ids", ids},
                    {"events", std::count_if(entries.begin(), entries.end(),
                                             [](const DemoCalendarEntry &e) {
                                                 return e.connectionId == QLatin1String(kMacConnectionId);
                                             })}};
    }

    ScriptedReply macOpsFor(const QString &deviceId)
    {
        // The change is handed out again on each request until finishMacOp() clears it, so a host
        // that stops halfway gets it once more. Another device receives an empty list.
        Json ops = Json::array();
        if (macShare && macShare->deviceId == deviceId && macShare->pendingOp)
            ops.push_back(*macShare->pendingOp);
        return demoCalendarReply(200, Json{{"ops", ops}});
    }

    ScriptedReply finishMacOp(const QString &operationId, const Json &body)
    {
        // Once reported, the change is gone, and a second report of it gets the 404.
        if (!macShare || !macShare->pendingOp ||
            demoCalendarText(*macShare->pendingOp, "id") != operationId)
            return demoCalendarError(404, "mac_op_not_found", "This calendar change is gone.");
        // The title is taken from the pending change, so this has to happen before the reset.
        // Success leaves no record here; the new event shows up when a later snapshot contains it.
        if (demoCalendarText(body, "status") == u"failed")
            macShare->failures.push_back(
                Json{{"id", operationId.toStdString()},
                     {"title", (*macShare->pendingOp)["payload"]["title"]},
                     {"reason", demoCalendarText(body, "reason").toStdString()}});
        macShare->pendingOp.reset();
        return demoCalendarReply(200, Json{{"ok", true}});
    }

    ScriptedReply removeMac()
    {
        // The pending change and the unreported failures go with the share, and the next push
        // counts as a new one. Without a share this changes nothing and still answers ok.
        macShare.reset();
        std::erase_if(connections, [](const DemoConnection &c) { return c.provider == u"mac"; });
        std::erase_if(entries, [](const DemoCalendarEntry &e) {
            return e.connectionId == QLatin1String(kMacConnectionId);
        });
        return demoCalendarReply(200, Json{{"ok", true}});
    }

    ScriptedReply listCalendars(const QString &connectionId)
    {
        const DemoConnection *found = connection(connectionId);
        if (!found)
            return demoCalendarError(404, "calendar_connection_not_found",
                                     "This calendar connection is gone.");
        Json list = Json::array();
        for (const DemoCalendarInfo &calendar : found->calendars) {
            // The calendars keep no zone of their own, so each reports the computer's.
            Json entry{{"id", calendar.id.toStdString()},
                       {"name", calendar.name.toStdString()},
                       {"time_zone", demoLocalZoneId().toStdString()},
                       {"read_only", calendar.readOnly},
                       {"primary", calendar.primary},
                       {"color", calendar.color.toStdString()}};
            // The key is left out for a calendar without a group, and not sent empty.
            if (!calendar.group.isEmpty())
                entry["group"] = calendar.group.toStdString();
            list.push_back(std::move(entry));
        }
        return demoCalendarReply(200, Json{{"calendars", list}});
    }
};

DemoCalendar::DemoCalendar(const Json &data, Clock clock) : d(std::make_unique<Private>())
{
    d->clock = std::move(clock);
    // Uses the stored clock, because the parameter has been moved from. The day must be set before
    // load(), which counts the events' days from it.
    d->today = QDateTime::fromMSecsSinceEpoch(d->clock()).date();
    d->load(data);
}

// Defined here, where Private is complete, as its pointer needs that to destroy it.
DemoCalendar::~DemoCalendar() = default;

std::optional<ScriptedReply> DemoCalendar::answer(const RecordedRequest &request)
{
    return d->answer(request);
}

} // namespace orvo::test
