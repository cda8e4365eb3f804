/*
 * Reads calendar values out of server JSON and writes some of them back. The readers differ in how
 * they meet bad input. Alerts, invitees, organizers and suggestions are dropped or left empty,
 * while the Mac calendar readers throw on values of the wrong type in the fields they check
 * strictly. EventRecurrence::fromJson lies between the two: its helpers throw EditableRuleError,
 * which it catches to fall back to a read-only rule, so that error must not be thrown outside its
 * try block.
 */
#include "models/calendar_values.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"

#include <QHash>

#include <algorithm>
#include <climits>

namespace orvo {
namespace {

// One cap for weekdays, month days and months; a longer list is not cut but makes the whole rule
// read-only.
constexpr int kMaxRuleEntries = 31;

bool isFrequency(const QString &text)
{
    return text == QLatin1String("daily") || text == QLatin1String("weekly") ||
           text == QLatin1String("monthly") || text == QLatin1String("yearly");
}

// Only the bare two-letter codes in upper case pass. A form such as "1MO" does not, since the
// ordinal has its own field in the position.
bool isWeekday(const Json &value)
{
    static const QStringList days = {
        QStringLiteral("MO"), QStringLiteral("TU"), QStringLiteral("WE"), QStringLiteral("TH"),
        QStringLiteral("FR"), QStringLiteral("SA"), QStringLiteral("SU")};
    const auto text = json::stringOrNone(value);
    return text && days.contains(*text);
}

// An integer from `low` to `high`, or none.
std::optional<int> integerIn(const Json &value, int low, int high)
{
    // The range is tested on the 64-bit number before it is narrowed, so 4294967297 is refused
    // instead of turning into 1.
    const auto number = json::toInt64(value);
    if (!number || *number < low || *number > high)
        return std::nullopt;
    return static_cast<int>(*number);
}

// The editable parts of a rule are all or nothing: the first bad one makes the rule read-only.
struct EditableRuleError {};

// Only an absent or null interval falls back to 1; 0, 1000 or a string makes the rule read-only.
int ruleInterval(const Json &value)
{
    if (value.is_null())
        return 1;
    const auto interval = integerIn(value, 1, 999);
    if (!interval)
        throw EditableRuleError{};
    return *interval;
}

std::optional<RecurrencePosition> rulePosition(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        throw EditableRuleError{};
    const Json &ordinal = json::member(value, "ordinal");
    const auto number = integerIn(ordinal, -1, 5);
    const Json &weekday = json::member(value, "weekday");
    // Zero lies inside the range asked for above but picks no weekday, so it is refused by itself.
    // An ordinal of -1 with "FR" means the last Friday.
    if (!number || *number == 0 || !isWeekday(weekday))
        throw EditableRuleError{};
    return RecurrencePosition{*number, json::toQString(weekday)};
}

// Null is not accepted here, unlike for the interval and the position: a rule without "ends"
// cannot become editable.
RecurrenceEnd ruleEnds(const Json &value)
{
    if (!value.is_object())
        throw EditableRuleError{};
    const auto type = json::stringOrNone(json::member(value, "type"));
    RecurrenceEnd ends;
    if (type == QLatin1String("never"))
        return ends;
    if (type == QLatin1String("after")) {
        // The bounds only make sure that the number fits the int field.
        const auto count = integerIn(json::member(value, "count"), INT_MIN, INT_MAX);
        if (!count)
            throw EditableRuleError{};
        ends.type = RecurrenceEnd::Type::after;
        ends.count = *count;
        return ends;
    }
    if (type == QLatin1String("on")) {
        // An ISO 8601 date or date-time; only its date as written is kept.
        const auto text = json::stringOrNone(json::member(value, "date"));
        // The whole text must parse before its first ten characters are taken.
        // "2025-03-01T23:30:00-08:00" gives 1 March, though it is already 2 March in UTC. If
        // either step fails the date is invalid and the rule becomes read-only.
        const QDate date = text && Instant::parseIso8601(*text)
                               ? QDate::fromString(text->left(10), Qt::ISODate)
                               : QDate();
        if (!date.isValid())
            throw EditableRuleError{};
        ends.type = RecurrenceEnd::Type::on;
        ends.date = date;
        return ends;
    }
    throw EditableRuleError{};
}

// A list of at most 31 entries that all pass `valid`; absent or null is empty.
template <typename Valid> QList<Json> ruleList(const Json &value, Valid valid)
{
    QList<Json> entries;
    if (value.is_null())
        return entries;
    if (!value.is_array() || value.size() > kMaxRuleEntries)
        throw EditableRuleError{};
    for (const Json &entry : value) {
        if (!valid(entry))
            throw EditableRuleError{};
        entries.append(entry);
    }
    return entries;
}

// Integers from `low` to `high`, and -1 (the last) where `allowLast`.
QList<int> integerList(const Json &value, int low, int high, bool allowLast)
{
    QList<int> result;
    const auto valid = [&](const Json &entry) {
        return integerIn(entry, low, high) || (allowLast && integerIn(entry, -1, -1));
    };
    // The dereference relies on ruleList having passed each entry through `valid`, which holds
    // only where toInt64 gives a number. Order and duplicates are kept.
    for (const Json &entry : ruleList(value, valid))
        result.append(static_cast<int>(*json::toInt64(entry)));
    return result;
}

// May throw halfway and leave `rule` partly filled, so the caller must pass a copy that it can
// throw away.
void readEditableFields(const Json &object, EventRecurrence &rule)
{
    rule.interval = ruleInterval(json::member(object, "interval"));
    rule.position = rulePosition(json::member(object, "position"));
    rule.ends = ruleEnds(json::member(object, "ends"));
    for (const Json &day : ruleList(json::member(object, "weekdays"), isWeekday))
        rule.weekdays.append(json::toQString(day));
    // Month days may hold -1 for the last day of the month; months have no such value.
    rule.monthDays = integerList(json::member(object, "month_days"), 1, 31, true);
    rule.months = integerList(json::member(object, "months"), 1, 12, false);
}

// A string cut to `units`; none for anything else.
std::optional<QString> cutOptional(const Json &value, qsizetype units)
{
    const auto text = json::stringOrNone(value);
    return text ? std::optional(text::cutToUnits(*text, units)) : std::nullopt;
}

// An invitee with a status outside this list is dropped by CalendarInvitee::fromJson, so a new
// status has to be added here before such invitees appear.
bool isInviteeStatus(const QString &status)
{
    static const QStringList statuses = {
        QStringLiteral("needs_action"), QStringLiteral("accepted"), QStringLiteral("declined"),
        QStringLiteral("tentative"),    QStringLiteral("held"),     QStringLiteral("failed")};
    return statuses.contains(status);
}

// Absent, null or a string.
bool isOptionalString(const Json &value)
{
    return value.is_null() || value.is_string();
}

// Characters that hide or reorder text: an address holding one could show as another.
bool isHiddenCharacter(char16_t c)
{
    return text::isControl(c) || c == 0x00AD || c == 0x061C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

// The first `limit` entries of a list that T::fromJson reads, in order; empty for no list.
template <typename T> QList<T> firstReadable(const Json &value, std::size_t limit)
{
    QList<T> result;
    if (!value.is_array())
        return result;
    // The limit counts entries looked at, readable or not: with a limit of 2, a bad entry followed
    // by two good ones gives one result.
    const std::size_t count = std::min(value.size(), limit);
    for (std::size_t index = 0; index < count; ++index) {
        if (auto entry = T::fromJson(value[index]))
            result.append(std::move(*entry));
    }
    return result;
}

[[noreturn]] void typeError(const QString &sentence)
{
    throw JsonTypeError(sentence);
}

} // namespace

// Has three outcomes: none for a value that is not an object, a read-only rule that carries just
// frequency and rrule, or an editable rule with all its parts.
std::optional<EventRecurrence> EventRecurrence::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    EventRecurrence rule;
    const auto frequency = json::stringOrNone(json::member(value, "frequency"));
    if (frequency && isFrequency(*frequency))
        rule.frequency = *frequency;
    if (const auto rrule = json::stringOrNone(json::member(value, "rrule")))
        rule.rrule = text::cutToUnits(*rrule, 1000);
    // Only the boolean true counts, not 1 or "true". An unknown frequency was left empty above and
    // keeps the rule read-only whatever the server says.
    if (json::member(value, "editable") != Json(true) || rule.frequency.isEmpty())
        return rule;
    // The parts are read into a copy, so after a failure `rule` is returned without any half-read
    // fields.
    EventRecurrence editable = rule;
    try {
        readEditableFields(value, editable);
    } catch (const EditableRuleError &) {
        return rule;
    }
    editable.editable = true;
    return editable;
}

// rrule and the editable flag are not written, so reading this object back gives a read-only rule.
// Empty lists are written as [] and a missing position as null.
Json EventRecurrence::toJson() const
{
    Json object = Json::object();
    object["frequency"] = frequency.toStdString();
    object["interval"] = interval;
    object["weekdays"] = Json::array();
    for (const QString &day : weekdays)
        object["weekdays"].push_back(day.toStdString());
    object["month_days"] = Json::array();
    for (int day : monthDays)
        object["month_days"].push_back(day);
    object["position"] = position ? position->toJson() : Json();
    object["months"] = Json::array();
    for (int month : months)
        object["months"].push_back(month);
    object["ends"] = ends.toJson();
    return object;
}

// rrule is left out, so rules whose texts differ can still be the same. Lists are compared in
// order: MO, TU is not the same as TU, MO.
bool EventRecurrence::sameRuleAs(const EventRecurrence &other) const
{
    return frequency == other.frequency && interval == other.interval &&
           weekdays == other.weekdays && monthDays == other.monthDays &&
           position == other.position && months == other.months && ends == other.ends &&
           editable == other.editable;
}

Json RecurrencePosition::toJson() const
{
    return Json{{"ordinal", ordinal}, {"weekday", weekday.toStdString()}};
}

// count and date are written only for the type that uses them.
Json RecurrenceEnd::toJson() const
{
    Json object = Json::object();
    switch (type) {
    case Type::never:
        object["type"] = "never";
        break;
    case Type::after:
        object["type"] = "after";
        object["count"] = count;
        break;
    case Type::on:
        object["type"] = "on";
        // YYYY-MM-DD, the year padded to four digits.
        object["date"] = date.toString(Qt::ISODate).toStdString();
        break;
    }
    return object;
}

size_t qHash(const RecurrencePosition &position, size_t seed)
{
    return qHashMulti(seed, position.ordinal, position.weekday);
}

// Count and date are mixed in whatever the type is. ruleEnds leaves the one its type does not use
// at its default, so ends read from equal values hash alike.
size_t qHash(const RecurrenceEnd &end, size_t seed)
{
    return qHashMulti(seed, static_cast<int>(end.type), end.count, end.date);
}

// Covers the same fields that sameRuleAs compares, with rrule in neither. A field that takes part
// in the hash but not in equality would let equal rules hash differently.
size_t qHash(const EventRecurrence &rule, size_t seed)
{
    size_t hash =
        qHashMulti(seed, rule.frequency, rule.interval, rule.weekdays, rule.editable, rule.ends);
    hash = qHashRange(rule.monthDays.cbegin(), rule.monthDays.cend(), hash);
    hash = qHashRange(rule.months.cbegin(), rule.months.cend(), hash);
    return rule.position ? qHashMulti(hash, *rule.position) : hash;
}

// None means that the value was no list, while an empty list means that it held no usable alert.
// Up to five different offsets are kept in the order they come; entries that are bad or repeated
// take no place, so 10, 10, 99999, 30 gives 10, 30.
std::optional<QList<int>> parseAlerts(const Json &value)
{
    if (!value.is_array())
        return std::nullopt;
    QList<int> offsets;
    for (const Json &entry : value) {
        if (offsets.size() == 5)
            break;
        if (!entry.is_object())
            continue;
        // In days, the range runs from -14 to 28.
        const auto minutes = integerIn(json::member(entry, "offset_minutes"), -20160, 40320);
        if (minutes && !offsets.contains(*minutes))
            offsets.append(*minutes);
    }
    return offsets;
}

// Writes the shape that parseAlerts reads, one object for each offset, but does not apply its
// limits of number and range.
Json alertsJson(const QList<int> &offsets)
{
    Json list = Json::array();
    for (int minutes : offsets)
        list.push_back(Json{{"offset_minutes", minutes}});
    return list;
}

// Email and a known status are required. A name or comment of the wrong type drops the whole
// invitee, while one that is merely too long is cut.
std::optional<CalendarInvitee> CalendarInvitee::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto email = json::stringOrNone(json::member(value, "email"));
    const Json &name = json::member(value, "name");
    const auto status = json::stringOrNone(json::member(value, "status"));
    const Json &comment = json::member(value, "comment");
    if (!email || email->isEmpty() || email->size() > 254 || !isOptionalString(name) || !status ||
        !isInviteeStatus(*status) || !isOptionalString(comment))
        return std::nullopt;
    CalendarInvitee invitee;
    // Lower case lets addresses that differ only in case compare as equal.
    invitee.email = email->toLower();
    invitee.name = cutOptional(name, 200).value_or(QString());
    invitee.status = *status;
    // Managed unless the server says false outright; an absent or null value counts as managed.
    invitee.managed = json::member(value, "managed") != Json(false);
    invitee.comment = cutOptional(comment, 500).value_or(QString());
    // A reason that is too long or not a string is left out, neither cut nor held against the
    // invitee.
    const auto reason = json::stringOrNone(json::member(value, "reason"));
    if (reason && reason->size() <= 120)
        invitee.reason = reason;
    return invitee;
}

// Only email and name are written; status, managed, comment and reason are not.
Json CalendarInvitee::toJson() const
{
    Json entry = {{"email", email.toStdString()}};
    if (!name.isEmpty())
        entry["name"] = name.toStdString();
    return entry;
}

// The status alone does not settle it: the reason must match this wording to the letter, or the
// invitee does not count as waiting.
bool CalendarInvitee::isWaiting() const
{
    return status == QLatin1String("needs_action") && reason == QLatin1String("waiting to send");
}

QList<CalendarInvitee> parseInvitees(const Json &value)
{
    return firstReadable<CalendarInvitee>(value, 200);
}

QList<InviteeSuggestion> parseInviteeSuggestions(const Json &value)
{
    return firstReadable<InviteeSuggestion>(value, 10);
}

// Differs from the invitee in that an empty email is accepted, its case is kept and the name is
// not cut. Only the boolean true marks the organizer as the user's own.
std::optional<CalendarOrganizer> CalendarOrganizer::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto email = json::stringOrNone(json::member(value, "email"));
    const Json &name = json::member(value, "name");
    if (!email || email->size() > 254 || !isOptionalString(name))
        return std::nullopt;
    return CalendarOrganizer{*email, json::stringOrNone(name).value_or(QString()),
                             json::member(value, "self") == Json(true)};
}

CalendarInviteSettings CalendarInviteSettings::fromJson(const Json &object)
{
    CalendarInviteSettings settings;
    const Json &bots = json::member(object, "invite_bots");
    if (bots.is_array()) {
        // Only the first 100 entries are looked at, and a bot lacking any of the three strings is
        // skipped without being replaced by a later one.
        const std::size_t count = std::min<std::size_t>(bots.size(), 100);
        for (std::size_t index = 0; index < count; ++index) {
            const Json &bot = bots[index];
            const auto botId = json::stringOrNone(json::member(bot, "bot_id"));
            const auto name = json::stringOrNone(json::member(bot, "name"));
            const auto address = json::stringOrNone(json::member(bot, "address"));
            if (botId && name && address)
                settings.inviteBots.append(InviteBot{*botId, *name, *address});
        }
    }
    // Taken as sent and not looked up in inviteBots, so a caller must allow for an id that is not
    // in that list.
    settings.inviteBotId = json::stringOrNone(json::member(object, "invite_bot_id"));
    settings.invitesUnavailableReason =
        json::stringOrNone(json::member(object, "invites_unavailable_reason"));
    return settings;
}

bool containsInvisibleCharacter(QStringView text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return isHiddenCharacter(c.unicode()); });
}

bool isInviteeEmail(const QString &text)
{
    // The length test is not covered by the pattern, which alone would allow 64 + 1 + 190 + 1 + 63
    // = 319 characters. Both tests here see the text before trimming.
    if (text.size() > 254 || containsInvisibleCharacter(text))
        return false;
    // The domain must end in a dot and 2 to 63 letters, so a bare host name fails. Matching works
    // on the trimmed text: one with spaces around it passes, and the caller has to trim it before
    // use.
    static const QRegularExpression pattern = anchored(
        QStringLiteral("[^@%1<>,;\"()\\[\\]\\\\]{1,64}@[A-Za-z0-9.-]{1,190}\\.[A-Za-z]{2,63}")
            .arg(QString::fromLatin1(kWhiteSpaceClass)));
    return fullMatch(pattern, text::trimmed(text));
}

// The source only decides whether the entry is taken and is not kept. The email is trimmed, as
// isInviteeEmail accepts outer spaces.
std::optional<InviteeSuggestion> InviteeSuggestion::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto email = json::stringOrNone(json::member(value, "email"));
    const Json &name = json::member(value, "name");
    const auto source = json::stringOrNone(json::member(value, "source"));
    if (!email || !isInviteeEmail(*email) || !isOptionalString(name) ||
        (source != QLatin1String("contact") && source != QLatin1String("invited")))
        return std::nullopt;
    return InviteeSuggestion{text::trimmed(*email), json::stringOrNone(name).value_or(QString())};
}

// Can throw two kinds of error, FormatError for a sync time out of range and JsonTypeError for bad
// events, so callers have to be ready for both. A sync time that is not a number just leaves
// syncedAt unset.
MacCalendarStatus MacCalendarStatus::fromPayload(const Json &object)
{
    MacCalendarStatus status;
    status.connected = json::member(object, "connected") == Json(true);
    const Json &syncedAt = json::member(object, "synced_at");
    if (const auto millis = time::secondsToMillis(syncedAt))
        status.syncedAt = Instant::fromMillis(*millis, true);
    else if (json::isNumber(syncedAt))
        // A time no instant can hold: the reply is damaged, not merely without a sync time.
        throw FormatError(QStringLiteral("The Orvo server returned an invalid Mac calendar status."));
    status.pending = json::toInt64(json::member(object, "pending")).value_or(0);
    // The events value is checked but not stored: null or an integer passes, and anything else
    // fails the whole status.
    const Json &events = json::member(object, "events");
    if (!events.is_null() && !json::isInteger(events))
        typeError(QStringLiteral("The Orvo server returned an invalid Mac calendar status."));
    status.calendarIds = json::stringEntries(json::member(object, "calendar_ids"));
    return status;
}

MacCalendarFailure MacCalendarFailure::fromPayload(const Json &object)
{
    const QString sentence =
        QStringLiteral("The Orvo server returned an invalid Mac calendar failure.");
    // Called for its type check alone; the id is not kept.
    json::strictOptionalString(object, "id", sentence);
    MacCalendarFailure failure;
    failure.title = json::strictString(object, "title", QString(), sentence);
    failure.reason = json::strictString(
        object, "reason", QStringLiteral("The change couldn't be applied."), sentence);
    return failure;
}

MacCalendarOp MacCalendarOp::fromPayload(const Json &object)
{
    const QString sentence =
        QStringLiteral("The Orvo server returned an invalid Mac calendar change.");
    MacCalendarOp op;
    op.id = json::strictString(object, "id", QString(), sentence);
    op.kind = json::strictString(object, "kind", QString(), sentence);
    op.calendarId = json::strictString(object, "calendar_id", QString(), sentence);
    op.eventId = json::strictOptionalString(object, "event_id", sentence);
    const Json &payload = json::member(object, "payload");
    // Copies of the change share this one immutable object. Anything but an object becomes {}, so
    // the pointer is set after reading.
    op.payload = std::make_shared<const Json>(payload.is_object() ? payload : Json::object());
    return op;
}

// The change's own id is not passed on. A missing event id is written as null, and the payload
// test covers a change that was not built by fromPayload.
Json MacCalendarOp::toBridge() const
{
    Json change = Json::object();
    change["kind"] = json::fromString(kind);
    change["calendar_id"] = json::fromString(calendarId);
    change["event_id"] = eventId ? json::fromString(*eventId) : Json();
    change["payload"] = payload ? *payload : Json::object();
    return change;
}

// Checks the form of the name, not whether such a zone exists. One to three parts joined by
// slashes pass, as in "America/Argentina/Buenos_Aires"; dots, spaces and a leading slash do not.
bool validDeviceTimeZone(const std::optional<QString> &zone)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[A-Za-z][A-Za-z0-9_+-]*(?:/[A-Za-z0-9_+-]+){0,2}"));
    if (!zone || zone->isEmpty() || zone->size() > 100 || !fullMatch(pattern, *zone))
        return false;
    // These three fit the pattern but do not tell which zone the device is in.
    return *zone != QLatin1String("localtime") && *zone != QLatin1String("posixrules") &&
           *zone != QLatin1String("Factory");
}

} // namespace orvo
