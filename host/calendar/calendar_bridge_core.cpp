/*
 * Answers calendar method calls from a store of iCalendar components. `handle` checks the method
 * name, the connection and the arguments, refreshes the device time zone the other methods read,
 * then queries or changes the store. Queries expand loaded components into occurrences and turn
 * these into maps; changes first find the occurrence an identifier names, edit a copy and write
 * that back. Occurrences point into the loaded calendars, so the loaded vector has to outlive
 * them. When a series is split, the new identifier is remembered in `m_splitSeries`, so that
 * identifiers handed out earlier still lead to the right part.
 */
#include "calendar_bridge_core.h"

#include "calendar_fields.h"
#include "calendar_values.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QUuid>

#include <limits>

namespace orvo::host {
namespace {

Q_LOGGING_CATEGORY(lcBridge, "orvo.host.calendar")

using namespace calendar;

// Limits both the expansion and the number of maps in one "events" answer.
constexpr qsizetype kEventLimit = 5000;
// "events" answers within a second whatever the store holds; the rest is reading and sending.
constexpr int kExpansionBudgetMs = 750;
// Applies to each expansion of a look-up, not to their sum: `lookUp` may expand twice, with a
// fresh deadline each time.
constexpr int kLookUpBudgetMs = 2000;
// In seconds. Look-ups use it only for the width of a search window, so a day of 23 or 25 hours
// merely shifts the window's edges.
constexpr qint64 kDay = 86400;

const QString kApplied = QStringLiteral("applied");

// Refuses a call whose arguments have the wrong shape, as a method error. A well-formed change
// that can't be carried out is answered through `failed` instead, which travels inside a
// successful result.
MethodResult invalid(const char *message)
{
    return MethodResult::error(QStringLiteral("invalid"), QString::fromUtf8(message));
}

// Takes the fixed English texts; the overload below takes texts made at run time, such as the
// refusals of `setFields`.
QVariantMap failed(const char *reason)
{
    return {{QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("reason"), QString::fromUtf8(reason)}};
}

QVariantMap failed(const QString &reason)
{
    return {{QStringLiteral("status"), QStringLiteral("failed")},
            {QStringLiteral("reason"), reason}};
}

// The answer to a removal, which leaves no event to name.
QVariantMap appliedAlone()
{
    return {{QStringLiteral("status"), kApplied}};
}

// Builds the same identifier as `eventMap`, so the caller can use it at once in a further change:
// the bare uid for a single event, uid, "|" and the instant for an occurrence of a series.
// `lookUp` takes this form apart again.
QVariantMap applied(const QString &uid, bool repeating, qint64 occurrenceDate)
{
    return {{QStringLiteral("status"), kApplied},
            {QStringLiteral("event_id"),
             repeating ? uid + QLatin1Char('|') + instantText(occurrenceDate) : uid},
            {QStringLiteral("series_id"), uid}};
}

// A value that is missing or not text becomes nullopt, which callers treat alike: as no value
// given.
std::optional<QString> optionalText(const QVariant &value)
{
    return isText(value) ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The form of a recurrence id that the series' own DTSTART has: a date, UTC, zoned or floating.
icaltimetype recurrenceTime(const icalcomponent &master, qint64 occurrenceDate,
                            const QTimeZone &device, QByteArray *tzid)
{
    // libical's getters take a non-const component even for reading, hence the cast. The series
    // needs a DTSTART, since its form decides the form of the result.
    icalproperty *start = icalcomponent_get_first_property(const_cast<icalcomponent *>(&master),
                                                           ICAL_DTSTART_PROPERTY);
    const icaltimetype first = icalproperty_get_dtstart(start);
    QTimeZone zone = device;
    // An all-day series names its occurrences by day alone, so the instant is turned into the day
    // it falls on in the device's zone. Read in UTC, midnight of 5 May in a zone two hours ahead
    // would give 4 May.
    if (first.is_date) {
        const QDate day = QDateTime::fromSecsSinceEpoch(occurrenceDate, device).date();
        icaltimetype time = icaltime_null_date();
        time.year = day.year();
        time.month = day.month();
        time.day = day.day();
        return time;
    }
    // `tzid` stays empty for dates, UTC and floating times; `setRecurrenceId` then adds no TZID
    // parameter.
    if (icaltime_is_utc(first))
        return icaltime_from_timet_with_zone(occurrenceDate, 0, icaltimezone_get_utc_timezone());
    // The original TZID text is handed back even when no IANA zone is found for it, so the
    // recurrence id repeats the name used by DTSTART. In that case the clock time is worked out in
    // the device's zone, as it is for a floating start.
    if (icalparameter *parameter = icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER)) {
        *tzid = QByteArray(icalparameter_get_tzid(parameter));
        if (const auto iana = ianaZone(QString::fromUtf8(*tzid)))
            zone = QTimeZone(iana->toUtf8());
    }
    // The wall-clock fields are filled in by hand, with no zone attached to the value: the zone
    // travels only as the TZID parameter.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(occurrenceDate, zone);
    icaltimetype time = icaltime_null_time();
    time.year = at.date().year();
    time.month = at.date().month();
    time.day = at.date().day();
    time.hour = at.time().hour();
    time.minute = at.time().minute();
    time.second = at.time().second();
    return time;
}

// The text form by which the store is told which occurrence to remove. The zone name is dropped,
// since the text holds only the time itself.
QString occurrenceIdText(const icalcomponent &master, qint64 occurrenceDate, const QTimeZone &device)
{
    QByteArray tzid;
    return QString::fromUtf8(
        icaltime_as_ical_string(recurrenceTime(master, occurrenceDate, device, &tzid)));
}

// Marks `instance` as the replacement of the occurrence at `occurrenceDate`. That is the date the
// rule gives, not the new start: an occurrence moved from 9:00 to 11:00 keeps 9:00 here, and this
// ties it to its place in the series.
void setRecurrenceId(icalcomponent *instance, const icalcomponent &master, qint64 occurrenceDate,
                     const QTimeZone &device)
{
    // A component that was already detached brings its old recurrence id along. It goes first, so
    // that exactly one remains; a removed property belongs to the caller and has to be freed.
    while (icalproperty *old = icalcomponent_get_first_property(instance,
                                                                ICAL_RECURRENCEID_PROPERTY)) {
        icalcomponent_remove_property(instance, old);
        icalproperty_free(old);
    }
    QByteArray tzid;
    const icaltimetype time = recurrenceTime(master, occurrenceDate, device, &tzid);
    icalproperty *property = icalproperty_new_recurrenceid(time);
    // Without VALUE=DATE a reader would take the property for its default type, a date with a
    // time.
    if (time.is_date)
        icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATE));
    if (!tzid.isEmpty())
        icalproperty_add_parameter(property, icalparameter_new_tzid(tzid.constData()));
    icalcomponent_add_property(instance, property);
}

// Replaces the UID if the component has one and adds it otherwise, so it serves new events and
// clones alike.
void setUid(icalcomponent *event, const QString &uid)
{
    icalcomponent_set_uid(event, uid.toUtf8().constData());
}

// Asks the master, not the occurrence's own component: a detached occurrence has its own
// component, yet still belongs to a repeating series. A detached occurrence whose master is absent
// counts as a single event.
bool isRepeating(const Occurrence &occurrence)
{
    return occurrence.master && !repeatRules(*occurrence.master).empty();
}

// The instant of the master's own DTSTART. Changes to "this and future" compare with it: at or
// before this point they cover the whole series and need no split.
qint64 seriesStart(const icalcomponent &master, const QTimeZone &device)
{
    icalproperty *start = icalcomponent_get_first_property(const_cast<icalcomponent *>(&master),
                                                           ICAL_DTSTART_PROPERTY);
    return instantOf(icalproperty_get_dtstart(start),
                     icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER), device);
}

// Occurrences of the rule that start before `before`, to carry a COUNT over to the split part.
// Exceptions count towards a COUNT too, so they are left out of the copy that is expanded.
int occurrencesBefore(const icalcomponent &master, const icalrecurrencetype &rule, qint64 before,
                      const QTimeZone &device)
{
    // `occurrencesIn` works on calendars, so the copy is put into one made just for this count,
    // with no detached occurrences beside it.
    std::vector<CalendarEvents> alone(1);
    IcalComponentPtr copy = cloneComponent(&master);
    // The other rules go as well, so that only `rule` is counted. The first property is asked for
    // afresh after each removal, because removing one disturbs an iteration in progress.
    for (const icalproperty_kind kind : {ICAL_RRULE_PROPERTY, ICAL_EXDATE_PROPERTY}) {
        while (icalproperty *other = icalcomponent_get_first_property(copy.get(), kind)) {
            icalcomponent_remove_property(copy.get(), other);
            icalproperty_free(other);
        }
    }
    icalcomponent_add_property(copy.get(), icalproperty_new_rrule(rule));
    alone.front().components.push_back(std::move(copy));
    alone.front().index();
    ExpansionLimits limits;
    // A rule with a COUNT cannot yield more than that many occurrences, so this cap does not cut
    // the result short.
    limits.cap = rule.count + 1;
    // The window begins at half the smallest value rather than at the smallest itself, which
    // leaves room to subtract from it without overflow.
    return int(occurrencesIn(alone, std::numeric_limits<qint64>::min() / 2, before, nullptr,
                             limits, device)
                   .size());
}

// A missing end is accepted, and so is an end equal to the start. Callers read `*record.start`
// without a further check once this has returned true.
bool endsInOrder(const EventRecord &record)
{
    return record.start && (!record.end || *record.end >= *record.start);
}

// The result points into `calendars`, so the caller has to keep that list alive and unchanged
// while using it.
const StoreCalendar *calendarWithId(const QList<StoreCalendar> &calendars, const QString &id)
{
    for (const StoreCalendar &calendar : calendars) {
        if (calendar.id == id)
            return &calendar;
    }
    return nullptr;
}

} // namespace

MethodResult calendarUnavailable()
{
    return MethodResult::error(QStringLiteral("unavailable"),
                               QStringLiteral("Calendar access is unavailable."));
}

// Keeps a reference to the store and the bare pointer to the flag; both have to outlive this
// object.
CalendarBridgeCore::CalendarBridgeCore(CalendarStore &store, const std::atomic_bool *cancelled)
    : m_store(store), m_cancelled(cancelled)
{}

// Unknown names are turned away before the connection is looked at. The branches below end in
// "apply" without testing for it, so a method added to the list needs its own branch above that
// point, or it would be run as a change.
MethodResult CalendarBridgeCore::handle(const MethodCall &call)
{
    static const QStringList kMethods{QStringLiteral("authorizationStatus"),
                                      QStringLiteral("requestAccess"), QStringLiteral("calendars"),
                                      QStringLiteral("events"), QStringLiteral("deviceTimeZone"),
                                      QStringLiteral("apply")};
    const QString &method = call.method;
    if (!kMethods.contains(method))
        return MethodResult::notImplemented();
    if (!m_store.connected()) {
        // Only "requestAccess" opens the connection; the other methods report that access is
        // unavailable until it has succeeded.
        if (method != QLatin1String("requestAccess"))
            return calendarUnavailable();
        if (const auto failure = m_store.connect()) {
            qCWarning(lcBridge) << "The calendar store is unavailable:" << *failure;
            return calendarUnavailable();
        }
    }
    // There is no permission prompt here: a store that answers is full access.
    m_device = deviceTimeZone();
    // Read anew on each call, before any method below uses it: day texts, floating times and new
    // events all depend on this zone, and the user may change it while the program runs.
    if (method == QLatin1String("authorizationStatus") || method == QLatin1String("requestAccess"))
        return MethodResult::success(QStringLiteral("fullAccess"));
    if (method == QLatin1String("calendars"))
        return MethodResult::success(calendars());
    if (method == QLatin1String("deviceTimeZone"))
        return MethodResult::success(QString::fromUtf8(m_device.id()));
    if (method == QLatin1String("events")) {
        if (!isMap(call.arguments))
            return invalid("Invalid event query.");
        const QVariantMap arguments = call.arguments.toMap();
        const QVariant ids = arguments.value(QStringLiteral("calendarIds"));
        // One identifier of the wrong type refuses the whole query; leaving it out would look like
        // a calendar without events.
        if (!isList(ids))
            return invalid("Invalid event query.");
        QStringList calendarIds;
        for (const QVariant &id : ids.toList()) {
            if (!isText(id))
                return invalid("Invalid event query.");
            calendarIds.append(id.toString());
        }
        // Times without a zone of their own are read in the device's zone.
        const auto start = parseTime(optionalText(arguments.value(QStringLiteral("start"))), m_device);
        const auto end = parseTime(optionalText(arguments.value(QStringLiteral("end"))), m_device);
        if (!start || !end)
            return invalid("Invalid event query.");
        // Checked here, so that the UI thread does not walk up to 5,000 maps again.
        return MethodResult::checkedSuccess(events(calendarIds, *start, *end));
    }
    if (!isMap(call.arguments))
        return invalid("Invalid calendar change.");
    const QVariantMap result = apply(call.arguments.toMap());
    qCDebug(lcBridge) << "apply" << call.arguments << "answered" << result;
    return MethodResult::success(result);
}

QVariantList CalendarBridgeCore::calendars()
{
    QVariantList list;
    // Each calendar is given the device's zone, as the store's entry is not asked for one here.
    const QString zone = QString::fromUtf8(m_device.id());
    for (const StoreCalendar &calendar : m_store.calendars()) {
        list.append(QVariantMap{{QStringLiteral("id"), calendar.id},
                                {QStringLiteral("title"), calendar.title},
                                {QStringLiteral("source"), calendar.parentTitle},
                                {QStringLiteral("writable"), !calendar.readOnly},
                                {QStringLiteral("color"), colorHex(calendar.color)},
                                {QStringLiteral("time_zone"), zone}});
    }
    return list;
}

// Reads the components of each calendar, narrowed by `uids`, which is handed to the store as it
// is. The result owns the components, and the occurrences made from it point into it.
std::vector<CalendarEvents> CalendarBridgeCore::load(const QList<StoreCalendar> &calendars,
                                                     const QStringList *uids)
{
    std::vector<CalendarEvents> loaded;
    for (const StoreCalendar &calendar : calendars) {
        // A calendar that can't be read is left out, so one failure does not cost the caller the
        // events of the others.
        auto components = m_store.components(calendar.id, uids);
        if (!components)
            continue;
        CalendarEvents events;
        events.calendar = calendar;
        events.components = std::move(*components);
        // The index by uid is built from the components, so they have to be in place first.
        events.index();
        loaded.push_back(std::move(events));
    }
    return loaded;
}

// Answers with the occurrences between `start` and `end` in the chosen calendars. Unknown
// identifiers are passed over. Cap, deadline and cancel flag go to the expansion together, so a
// crowded range may come back cut short.
QVariantList CalendarBridgeCore::events(const QStringList &calendarIds, qint64 start, qint64 end)
{
    const QSet<QString> wanted(calendarIds.begin(), calendarIds.end());
    QList<StoreCalendar> chosen;
    if (!wanted.isEmpty()) {
        for (const StoreCalendar &calendar : m_store.calendars()) {
            if (wanted.contains(calendar.id))
                chosen.append(calendar);
        }
    }
    // Never the events of every calendar for want of a known one.
    if (chosen.isEmpty())
        return {};
    const auto loaded = load(chosen);
    ExpansionLimits limits;
    limits.cap = kEventLimit;
    limits.deadline = QDeadlineTimer(kExpansionBudgetMs);
    limits.cancelled = m_cancelled;
    const auto occurrences = occurrencesIn(loaded, start, end, nullptr, limits, m_device);
    QVariantList maps;
    maps.reserve(std::min<qsizetype>(qsizetype(occurrences.size()), kEventLimit));
    // Keyed by component address, so it must not outlive `loaded`.
    EventMapCache cache;
    for (const Occurrence &occurrence : occurrences) {
        // The limit is kept here as well, whatever number the expansion returns.
        if (maps.size() == kEventLimit)
            break;
        maps.append(eventMap(occurrence, cache));
    }
    return maps;
}

QVariantMap CalendarBridgeCore::eventMap(const Occurrence &occurrence, EventMapCache &cache)
{
    // What the occurrences of one component share is read once per answer.
    auto found = cache.find(occurrence.component);
    // The first occurrence of a component fills the entry for those that follow. A detached
    // occurrence has a component of its own and so gets its own entry. For a daily event over a
    // year the title, attendees and rule are thus read once, not 365 times.
    if (found == cache.end())
        found = cache.insert(occurrence.component, componentMap(occurrence));
    QVariantMap map = found->map;
    // From here on only values that differ between occurrences are added. Whatever depends on one
    // occurrence belongs here and not in `componentMap`, or the first one's value would show on
    // the rest.
    map.insert(QStringLiteral("id"), found->repeating ? found->uid + QLatin1Char('|') +
                                                            instantText(occurrence.occurrenceDate)
                                                      : found->uid);
    map.insert(QStringLiteral("occurrence_date"), occurrence.allDay
                                                      ? dayText(occurrence.occurrenceDate, m_device)
                                                      : instantText(occurrence.occurrenceDate));
    map.insert(QStringLiteral("detached"), occurrence.detached);
    map.insert(QStringLiteral("start"), occurrence.allDay ? dayText(occurrence.start, m_device)
                                                          : instantText(occurrence.start));
    // The end day sent is the one that holds the second after `occurrence.end`: an end at 23:59:59
    // on the 5th is sent as the 6th, making the end day exclusive.
    map.insert(QStringLiteral("end"), occurrence.allDay ? dayText(occurrence.end + 1, m_device)
                                                        : instantText(occurrence.end));
    return map;
}

// Gathers the fields shared by the occurrences of one component. It may use the component, its
// calendar and the master, but not the start or date of the occurrence it happens to be given.
CalendarBridgeCore::ComponentMap CalendarBridgeCore::componentMap(const Occurrence &occurrence)
{
    const icalcomponent &event = *occurrence.component;
    auto *mutableEvent = const_cast<icalcomponent *>(&event);
    const QString uid = uidOf(event);
    const bool repeating = isRepeating(occurrence);
    // The libical getters return null for a property the event lacks; the empty text stands in for
    // it.
    const EventRecord record = [&] {
        EventRecord fields;
        fields.title = QString::fromUtf8(icalcomponent_get_summary(mutableEvent)
                                             ? icalcomponent_get_summary(mutableEvent) : "");
        fields.location = QString::fromUtf8(icalcomponent_get_location(mutableEvent)
                                                ? icalcomponent_get_location(mutableEvent) : "");
        fields.notes = QString::fromUtf8(icalcomponent_get_description(mutableEvent)
                                             ? icalcomponent_get_description(mutableEvent) : "");
        return fields;
    }();
    QVariantMap map;
    map.insert(QStringLiteral("calendar_id"), occurrence.calendar->calendar.id);
    map.insert(QStringLiteral("title"), record.title);
    map.insert(QStringLiteral("all_day"), occurrence.allDay);
    map.insert(QStringLiteral("location"), record.location);
    map.insert(QStringLiteral("notes"), firstGraphemes(record.notes, kNotesLimit));
    // Stays empty when the event has no LAST-MODIFIED.
    QString modified;
    if (icalproperty *lastModified = icalcomponent_get_first_property(mutableEvent,
                                                                      ICAL_LASTMODIFIED_PROPERTY))
        modified = instantText(instantOf(icalproperty_get_lastmodified(lastModified), nullptr,
                                         QTimeZone::utc()));
    map.insert(QStringLiteral("modified"), modified);
    QVariantList alerts;
    for (const int offset : alertOffsets(event))
        alerts.append(offset);
    map.insert(QStringLiteral("alerts"), alerts);
    map.insert(QStringLiteral("external_id"), firstGraphemes(uid, 512));

    QString organizerEmail;
    QVariant organizer;
    if (icalproperty *property = icalcomponent_get_first_property(mutableEvent,
                                                                  ICAL_ORGANIZER_PROPERTY)) {
        // An organizer whose address can't be read is still listed, with an empty email.
        organizerEmail = participantEmail(QString::fromUtf8(icalproperty_get_organizer(property)))
                             .value_or(QString());
        icalparameter *cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
        const QString own = occurrence.calendar->calendar.ownAddress.toLower();
        // The test for an empty address matters: without it, an unreadable organizer would match a
        // calendar that has no address of its own and be shown as the user.
        organizer = QVariantMap{
            {QStringLiteral("email"), organizerEmail},
            {QStringLiteral("name"),
             firstGraphemes(QString::fromUtf8(cn ? icalparameter_get_cn(cn) : ""), 200)},
            {QStringLiteral("self"), !organizerEmail.isEmpty() && organizerEmail == own}};
    }
    map.insert(QStringLiteral("organizer"), organizer);
    QVariantList attendees;
    // Stops at 50 listed attendees; those skipped below don't count.
    // `icalcomponent_get_next_property` continues from a position kept inside the component, so
    // the loop body must not start another property search on the same event.
    for (icalproperty *property = icalcomponent_get_first_property(mutableEvent,
                                                                   ICAL_ATTENDEE_PROPERTY);
         property && attendees.size() < 50;
         property = icalcomponent_get_next_property(mutableEvent, ICAL_ATTENDEE_PROPERTY)) {
        const auto email = participantEmail(QString::fromUtf8(icalproperty_get_attendee(property)));
        // The organizer is reported above and often appears among the attendees too, so that entry
        // is left out here.
        if (!email || (!organizerEmail.isEmpty() && *email == organizerEmail))
            continue;
        icalparameter *cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER);
        icalparameter *partstat = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER);
        QString status = QStringLiteral("needs_action");
        switch (partstat ? icalparameter_get_partstat(partstat) : ICAL_PARTSTAT_NONE) {
        case ICAL_PARTSTAT_ACCEPTED:
            status = QStringLiteral("accepted");
            break;
        case ICAL_PARTSTAT_DECLINED:
            status = QStringLiteral("declined");
            break;
        case ICAL_PARTSTAT_TENTATIVE:
            status = QStringLiteral("tentative");
            break;
        // A missing status and the ones not named here, such as delegated, are reported as
        // "needs_action".
        default:
            break;
        }
        attendees.append(QVariantMap{
            {QStringLiteral("email"), *email},
            {QStringLiteral("name"),
             firstGraphemes(QString::fromUtf8(cn ? icalparameter_get_cn(cn) : ""), 200)},
            {QStringLiteral("status"), status}});
    }
    map.insert(QStringLiteral("attendees"), attendees);
    // Remains unset for all-day events, for floating times and for a TZID with no IANA
    // counterpart, and is then sent as a null value.
    std::optional<QString> zone;
    if (!occurrence.allDay) {
        icalproperty *start = icalcomponent_get_first_property(mutableEvent, ICAL_DTSTART_PROPERTY);
        const icaltimetype time = icalproperty_get_dtstart(start);
        if (icalparameter *tzid = icalproperty_get_first_parameter(start, ICAL_TZID_PARAMETER))
            zone = ianaZone(QString::fromUtf8(icalparameter_get_tzid(tzid)));
        else if (icaltime_is_utc(time))
            zone = QStringLiteral("UTC");
    }
    map.insert(QStringLiteral("time_zone"), zone ? QVariant(*zone) : QVariant());
    if (repeating) {
        const auto rules = repeatRules(*occurrence.master);
        map.insert(QStringLiteral("series_id"), uid);
        // Only the first rule is sent. With two or more, the text would not describe the whole
        // series, so `_series_editable` is false. `front` has an element here because `repeating`
        // means the master has at least one rule.
        map.insert(QStringLiteral("_rrule"), rruleText(rules.front(), occurrence.allDay, m_device));
        map.insert(QStringLiteral("_series_editable"), rules.size() == 1);
        map.insert(QStringLiteral("_time_zone"),
                   occurrence.allDay ? QString() : zone.value_or(QString::fromUtf8(m_device.id())));
    } else {
        map.insert(QStringLiteral("series_id"), QVariant());
    }
    return {map, uid, repeating};
}

// Sorts a change by its kind. Missing or mistyped fields become empty values, so the methods below
// refuse them as an unknown calendar or event. A span other than "future" means this event alone,
// the narrower of the two.
QVariantMap CalendarBridgeCore::apply(const QVariantMap &change)
{
    const QString kind = optionalText(change.value(QStringLiteral("kind"))).value_or(QString());
    const QVariant payloadValue = change.value(QStringLiteral("payload"));
    const QVariantMap payload = isMap(payloadValue) ? payloadValue.toMap() : QVariantMap();
    const auto calendarId = optionalText(change.value(QStringLiteral("calendar_id")));
    const Span span = optionalText(payload.value(QStringLiteral("span"))) == QStringLiteral("future")
                          ? Span::futureEvents
                          : Span::thisEvent;
    const QString eventId = optionalText(change.value(QStringLiteral("event_id"))).value_or(QString());
    if (kind == QLatin1String("create"))
        return create(calendarId, payload);
    if (kind == QLatin1String("update"))
        return update(eventId, calendarId, payload, span);
    if (kind == QLatin1String("delete"))
        return remove(eventId, calendarId, span);
    return failed("The calendar change is invalid.");
}

QVariantMap CalendarBridgeCore::create(const std::optional<QString> &calendarId,
                                       const QVariantMap &payload)
{
    // Held in a local because `calendar` points into it.
    const QList<StoreCalendar> calendars = m_store.calendars();
    const StoreCalendar *calendar = calendarWithId(calendars, calendarId.value_or(QString()));
    if (!calendar)
        return failed("The calendar no longer exists on this Mac.");
    if (calendar->readOnly)
        return failed("The calendar is read-only.");
    // The uid is made here rather than by the store, so the answer can name the event without
    // reading it back.
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    EventRecord record;
    record.component.reset(icalcomponent_new(ICAL_VEVENT_COMPONENT));
    setUid(record.component.get(), uid);
    // iCalendar requires DTSTAMP and CREATED to be in UTC.
    const icaltimetype now = icaltime_from_timet_with_zone(QDateTime::currentSecsSinceEpoch(), 0,
                                                           icaltimezone_get_utc_timezone());
    icalcomponent_add_property(record.component.get(), icalproperty_new_dtstamp(now));
    icalcomponent_add_property(record.component.get(), icalproperty_new_created(now));
    // A new timed event is in the device's zone unless the change names another.
    record.zone = QString::fromUtf8(m_device.id());
    // Comes after the zone is set, so that the fields of the change take precedence over it.
    if (const auto refused = setFields(record, payload, m_device))
        return failed(*refused);
    if (!endsInOrder(record))
        return failed("Calendar couldn't save the change.");
    if (const auto error = m_store.create(calendar->id, *writeRecord(record, m_device, true))) {
        qCWarning(lcBridge) << "The store refused a new event:" << *error;
        return failed("Calendar couldn't save the change.");
    }
    return applied(uid, !record.rules.empty(), *record.start);
}

// Finds what `eventId` names within the loaded calendars. The occurrence it returns points into
// `all`. If nothing matches, the kind tells the callers whether a removal may count as done or has
// to fail.
CalendarBridgeCore::Lookup CalendarBridgeCore::lookUp(const std::vector<CalendarEvents> &all,
                                                      const QString &eventId,
                                                      const std::optional<QString> &calendarId,
                                                      Span span)
{
    // "ABC|" followed by a valid instant names one occurrence. If there is no second piece, or it
    // isn't an instant, the whole text is taken as a uid, so a uid that itself contains "|" still
    // works.
    const QStringList pieces = eventId.split(QLatin1Char('|'));
    const auto target = pieces.size() == 2 ? parseInstant(pieces[1], false) : std::nullopt;
    if (!target) {
        // A plain identifier names the event itself, in any calendar.
        for (const CalendarEvents &calendar : all) {
            // The master comes first; a detached occurrence is used only where its master is
            // absent, and then the first one stands for the event.
            const icalcomponent *master = calendar.masters.value(eventId);
            const QList<const icalcomponent *> instances = calendar.instances.value(eventId);
            const icalcomponent *event = master ? master
                                                : (instances.isEmpty() ? nullptr : instances.front());
            if (!event)
                continue;
            const EventRecord record = readRecord(*event, m_device);
            Occurrence occurrence{&calendar, event, master, record.allDay, record.start.value_or(0),
                                  record.end.value_or(0), record.start.value_or(0),
                                  master == nullptr};
            return {Lookup::Kind::found, occurrence};
        }
        return {};
    }
    const QString base = pieces[0];
    // Includes the parts split off from this series: an occurrence after a split now lives under
    // another uid, though the caller may still hold the old identifier.
    const QStringList identifiers = seriesIdentifiers(base);
    const QSet<QString> set(identifiers.begin(), identifiers.end());
    // A calendar that still exists narrows the search; a stale one searches them all.
    bool narrowed = false;
    for (const CalendarEvents &calendar : all)
        narrowed = narrowed || (calendarId && calendar.calendar.id == *calendarId);
    // The date given by the rule is tried on the whole list before the actual start. If Monday's
    // 9:00 occurrence was moved to Tuesday 9:00, the identifier for Tuesday 9:00 has to find
    // Tuesday's own occurrence, not the moved one.
    const auto pick = [&](const std::vector<Occurrence> &list) -> const Occurrence * {
        for (const Occurrence &each : list) {
            if (each.occurrenceDate == *target)
                return &each;
        }
        for (const Occurrence &each : list) {
            if (each.start == *target)
                return &each;
        }
        return nullptr;
    };
    const auto around = [&](qint64 days) {
        ExpansionLimits limits;
        limits.cap = 100000;
        limits.deadline = QDeadlineTimer(kLookUpBudgetMs);
        limits.cancelled = m_cancelled;
        auto found = occurrencesIn(all, *target - days * kDay, *target + days * kDay, &set, limits,
                                   m_device);
        if (narrowed) {
            std::erase_if(found, [&](const Occurrence &each) {
                return each.calendar->calendar.id != *calendarId;
            });
        }
        return found;
    };
    // A month on either side finds most occurrences cheaply. The two-year window is only for those
    // moved far from their date.
    const auto near = around(31);
    if (const Occurrence *found = pick(near))
        return {Lookup::Kind::found, *found};
    const auto wide = around(730);
    if (const Occurrence *found = pick(wide))
        return {Lookup::Kind::found, *found};
    bool seriesLives = false;
    for (const QString &identifier : identifiers) {
        for (const CalendarEvents &calendar : all)
            seriesLives = seriesLives || calendar.masters.contains(identifier) ||
                          calendar.instances.contains(identifier);
        if (seriesLives)
            break;
    }
    // Neither the series nor a part split from it is left, so there is nothing to tell apart
    // below.
    if (!seriesLives)
        return {};
    // The series goes on after the date sought, so this one occurrence has been taken out of it.
    // Removing it alone is then already done, but "this and future" still has later occurrences to
    // remove and must not be reported as finished.
    for (const Occurrence &each : wide) {
        if (uidOf(*each.component) == base && each.occurrenceDate > *target)
            return {span == Span::futureEvents ? Lookup::Kind::occurrenceMissing : Lookup::Kind::gone,
                    {}};
    }
    return {Lookup::Kind::occurrenceMissing, {}};
}

// Loads what `lookUp` needs and runs it. `all` belongs to the caller because the occurrence found
// points into it; it must be kept unchanged as long as the result is used.
CalendarBridgeCore::Lookup CalendarBridgeCore::find(const QString &eventId,
                                                    const std::optional<QString> &calendarId,
                                                    Span span, std::vector<CalendarEvents> &all)
{
    const QStringList uids = lookUpUids(eventId);
    const QList<StoreCalendar> calendars = m_store.calendars();
    // An occurrence in a calendar that still exists is searched there first: one round trip.
    const StoreCalendar *named = calendarWithId(calendars, calendarId.value_or(QString()));
    if (named && eventId.contains(QLatin1Char('|'))) {
        all = load({*named}, &uids);
        const Lookup lookup = lookUp(all, eventId, calendarId, span);
        if (lookup.kind == Lookup::Kind::found)
            return lookup;
    }
    // Replaces the components of the first attempt, whose result is no longer used by then. Plain
    // identifiers come straight here, as they may name an event in any calendar.
    all = load(calendars, &uids);
    return lookUp(all, eventId, calendarId, span);
}

// Decides between occurrence and plain identifier by the same test as `lookUp`. The two have to
// agree, or the components loaded would not be the ones searched for.
QStringList CalendarBridgeCore::lookUpUids(const QString &eventId) const
{
    const QStringList pieces = eventId.split(QLatin1Char('|'));
    if (pieces.size() == 2 && parseInstant(pieces[1], false))
        return seriesIdentifiers(pieces[0]);
    return {eventId};
}

// Follows splits of splits: if A was split into B and B into C, A yields A, B, C. The list grows
// while it is walked, and the check for duplicates keeps a cycle from running on. The limit of 50
// is tested after each identifier's parts are added, so the list may end slightly longer.
QStringList CalendarBridgeCore::seriesIdentifiers(const QString &uid) const
{
    QStringList list{uid};
    for (qsizetype taken = 0; taken < list.size(); ++taken) {
        for (const QString &split : m_splitSeries.value(list[taken])) {
            if (!list.contains(split))
                list.append(split);
        }
        if (list.size() >= 50)
            break;
    }
    return list;
}

// Cuts the series so that its last occurrence comes before `occurrenceDate`. Returns the store's
// error if the shortened series can't be written; the detached occurrences are then left alone.
std::optional<QString> CalendarBridgeCore::endSeriesBefore(const CalendarEvents &calendar,
                                                           const icalcomponent &master,
                                                           qint64 occurrenceDate)
{
    IcalComponentPtr ended = cloneComponent(&master);
    const bool allDay = icalproperty_get_dtstart(icalcomponent_get_first_property(
                                                     ended.get(), ICAL_DTSTART_PROPERTY))
                            .is_date;
    std::vector<icalrecurrencetype> rules = repeatRules(master);
    while (icalproperty *rule = icalcomponent_get_first_property(ended.get(), ICAL_RRULE_PROPERTY)) {
        icalcomponent_remove_property(ended.get(), rule);
        icalproperty_free(rule);
    }
    for (icalrecurrencetype &rule : rules) {
        // COUNT and UNTIL must not appear together in a rule, so the count is cleared before the
        // end is set.
        rule.count = 0;
        if (allDay) {
            // UNTIL is inclusive, so the end has to lie before the occurrence: the previous day
            // for all-day events, one second earlier for timed ones. Cutting at 5 May leaves 4 May
            // as the last possible day. The form follows DTSTART, a date for dates and UTC for
            // times.
            const QDate day = QDateTime::fromSecsSinceEpoch(occurrenceDate, m_device).date().addDays(-1);
            rule.until = icaltime_null_date();
            rule.until.year = day.year();
            rule.until.month = day.month();
            rule.until.day = day.day();
        } else {
            rule.until = icaltime_from_timet_with_zone(occurrenceDate - 1, 0,
                                                       icaltimezone_get_utc_timezone());
        }
        icalcomponent_add_property(ended.get(), icalproperty_new_rrule(rule));
    }
    const QString uid = uidOf(master);
    if (const auto error = m_store.modify(calendar.calendar.id, *ended, StoreSpan::wholeEvent))
        return error;
    // Detached occurrences after the end go with the end of the series.
    for (const icalcomponent *instance : calendar.instances.value(uid)) {
        // The shortened rule doesn't reach detached occurrences, which are components of their
        // own, so they are removed one by one.
        if (recurrenceIdOf(*instance, m_device).value_or(0) >= occurrenceDate)
            m_store.remove(calendar.calendar.id, uid, recurrenceIdText(*instance),
                           StoreSpan::thisOccurrence);
    }
    return std::nullopt;
}

// Writes a change in one of four ways: to a single event, to one occurrence as a detached copy, to
// the whole series, or by splitting the series at the occurrence.
QVariantMap CalendarBridgeCore::update(const QString &eventId,
                                       const std::optional<QString> &calendarId,
                                       const QVariantMap &payload, Span span)
{
    std::vector<CalendarEvents> all;
    const Lookup lookup = find(eventId, calendarId, span, all);
    if (lookup.kind != Lookup::Kind::found)
        return failed(eventId.contains(QLatin1Char('|'))
                          ? "This repeating event changed on the Mac. Try again."
                          : "The event no longer exists.");
    // Refers into `all`, which therefore stays untouched until the end of the method.
    const Occurrence &occurrence = lookup.occurrence;
    const CalendarEvents &calendar = *occurrence.calendar;
    if (calendar.calendar.readOnly)
        return failed("The calendar is read-only.");
    const QString uid = uidOf(*occurrence.component);
    const bool repeating = isRepeating(occurrence);
    EventRecord record = readRecord(*occurrence.component, m_device);
    if (repeating) {
        // The component holds the times of the first occurrence, or no rules if it is detached.
        // Taking the times from the occurrence and the rules from the master means a change of
        // title alone, made on the third week, does not move that week back to the first.
        record.start = occurrence.start;
        record.end = occurrence.end;
        record.rules = repeatRules(*occurrence.master);
    }
    // The change is written on a copy: a refusal leaves nothing of it behind.
    EventRecord changed = record.clone();
    if (const auto refused = setFields(changed, payload, m_device))
        return failed(*refused);
    if (!endsInOrder(changed))
        return failed("Calendar couldn't save the change.");
    // The store's own words go to the log; the caller gets a general text.
    const auto refusedByStore = [](const QString &error) {
        qCWarning(lcBridge) << "The store refused a change:" << error;
        return failed("Calendar couldn't save the change.");
    };
    if (!repeating) {
        if (const auto error = m_store.modify(calendar.calendar.id,
                                              *writeRecord(changed, m_device, true),
                                              StoreSpan::wholeEvent))
            return refusedByStore(*error);
        return applied(uid, !changed.rules.empty(), *changed.start);
    }
    const icalcomponent &master = *occurrence.master;
    if (span == Span::thisEvent) {
        IcalComponentPtr instance = writeRecord(changed, m_device, false);
        // The recurrence id uses the date the rule gave, even if the change moves the start. The
        // answer below names the same date, so the occurrence keeps its identifier after being
        // moved.
        setRecurrenceId(instance.get(), master, occurrence.occurrenceDate, m_device);
        if (const auto error = m_store.modify(calendar.calendar.id, *instance,
                                              StoreSpan::thisOccurrence))
            return refusedByStore(*error);
        return applied(uid, true, occurrence.occurrenceDate);
    }
    if (occurrence.occurrenceDate <= seriesStart(master, m_device)) {
        // From the first occurrence on is the whole series.
        EventRecord whole = readRecord(master, m_device);
        // The fields are carried over to the master's record instead of writing `changed` itself,
        // which may come from a detached occurrence and lack what else the master holds.
        whole.title = changed.title;
        whole.location = changed.location;
        whole.notes = changed.notes;
        whole.allDay = changed.allDay;
        whole.start = changed.start;
        whole.end = changed.end;
        whole.zone = changed.zone;
        whole.alarms = std::move(changed.alarms);
        whole.rules = changed.rules;
        if (const auto error = m_store.modify(calendar.calendar.id,
                                              *writeRecord(whole, m_device, true),
                                              StoreSpan::wholeEvent))
            return refusedByStore(*error);
        return applied(uid, !whole.rules.empty(), *whole.start);
    }
    // The store's own this-and-future change leaves the series whole, so the series is split
    // here: the old part ends before the occurrence, the rest becomes an event of its own.
    const QString newUid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    EventRecord rest = changed.clone();
    // When the change brings no recurrence, the rest keeps the old rules, and a COUNT has to
    // shrink by what stays behind: of 10 occurrences split at the fourth, 3 remain in the old part
    // and 7 go to the new one. Rules that end by UNTIL or not at all have a count of 0 and need no
    // change.
    if (!payload.contains(QStringLiteral("recurrence"))) {
        for (icalrecurrencetype &rule : rest.rules) {
            if (rule.count > 0)
                rule.count = std::max(1, rule.count - occurrencesBefore(master, rule,
                                                                        occurrence.occurrenceDate,
                                                                        m_device));
        }
    }
    setUid(rest.component.get(), newUid);
    // The record may come from a detached occurrence. The new part is a master, and a recurrence
    // id would make it an exception to some other series.
    while (icalproperty *rid = icalcomponent_get_first_property(rest.component.get(),
                                                                ICAL_RECURRENCEID_PROPERTY)) {
        icalcomponent_remove_property(rest.component.get(), rid);
        icalproperty_free(rid);
    }
    IcalComponentPtr restEvent = writeRecord(rest, m_device, true);
    // The new part is stored before the old one is cut, so that a refusal here leaves the old
    // series as it was.
    if (const auto error = m_store.create(calendar.calendar.id, *restEvent))
        return refusedByStore(*error);
    // Detached occurrences after the split move to the new part.
    for (const icalcomponent *instance : calendar.instances.value(uid)) {
        // The detached occurrence on the split date itself isn't moved: `changed` was read from
        // it, so its content is already in the new part. `endSeriesBefore` removes the old copies
        // from that date on, which is why the move has to happen before it.
        if (recurrenceIdOf(*instance, m_device).value_or(0) <= occurrence.occurrenceDate)
            continue;
        IcalComponentPtr moved = cloneComponent(instance);
        setUid(moved.get(), newUid);
        if (const auto error = m_store.modify(calendar.calendar.id, *moved,
                                              StoreSpan::thisOccurrence))
            qCWarning(lcBridge) << "A detached occurrence did not move to the split series:"
                                << *error;
    }
    if (const auto error = endSeriesBefore(calendar, master, occurrence.occurrenceDate))
        return refusedByStore(*error);
    // Recorded only once both parts are stored. From then on `seriesIdentifiers` leads from the
    // old uid to the new one.
    m_splitSeries[uid].append(newUid);
    return applied(newUid, !rest.rules.empty(), *rest.start);
}

// Removes a single event, one occurrence, the whole series or its tail. The branches only collect
// the store's error, which is dealt with once at the end.
QVariantMap CalendarBridgeCore::remove(const QString &eventId,
                                       const std::optional<QString> &calendarId, Span span)
{
    std::vector<CalendarEvents> all;
    const Lookup lookup = find(eventId, calendarId, span, all);
    // The occurrence has already been taken out, so repeating the removal counts as success.
    if (lookup.kind == Lookup::Kind::gone)
        return appliedAlone();
    if (lookup.kind == Lookup::Kind::occurrenceMissing)
        return failed("This occurrence wasn't found on the Mac.");
    const Occurrence &occurrence = lookup.occurrence;
    const CalendarEvents &calendar = *occurrence.calendar;
    if (calendar.calendar.readOnly)
        return failed("The calendar is read-only.");
    const QString uid = uidOf(*occurrence.component);
    std::optional<QString> error;
    // The span plays no part for an event that doesn't repeat. A detached occurrence without its
    // master is removed by its own recurrence id, as there is no series left to work the date out
    // from.
    if (!isRepeating(occurrence)) {
        error = occurrence.detached
                    ? m_store.remove(calendar.calendar.id, uid,
                                     recurrenceIdText(*occurrence.component),
                                     StoreSpan::thisOccurrence)
                    : m_store.remove(calendar.calendar.id, uid, QString(), StoreSpan::wholeEvent);
    } else if (span == Span::thisEvent) {
        error = m_store.remove(calendar.calendar.id, uid,
                               occurrenceIdText(*occurrence.master, occurrence.occurrenceDate,
                                                m_device),
                               StoreSpan::thisOccurrence);
    } else if (occurrence.occurrenceDate <= seriesStart(*occurrence.master, m_device)) {
        // Nothing would be left before the first occurrence, so the event goes as a whole instead
        // of being cut to an empty series.
        error = m_store.remove(calendar.calendar.id, uid, QString(), StoreSpan::wholeEvent);
    } else {
        error = endSeriesBefore(calendar, *occurrence.master, occurrence.occurrenceDate);
    }
    if (error) {
        qCWarning(lcBridge) << "The store refused a removal:" << *error;
        return failed("Calendar couldn't save the change.");
    }
    return appliedAlone();
}

} // namespace orvo::host
