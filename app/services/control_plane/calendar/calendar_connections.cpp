/*
 * Turns JSON records about calendar connections, offered providers and calendars into checked
 * values. Each parser wraps its value in one reader, which holds the object and the noun for error
 * messages, then pulls out the keys one at a time. The first broken rule throws, so a caller gets
 * a complete value or none. Some keys are checked and then dropped, while a calendar's colour and
 * group are dropped when unusable instead of failing the record.
 */
#include "services/control_plane/calendar/calendar_connections.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {
namespace {

// The readers of one record: every failed rule names the record's noun.
class CalendarRecordReader {
public:
    CalendarRecordReader(const Json &value, QString noun)
        : m_noun(std::move(noun)), m_object(reply::memoryObject(value, m_noun))
    {}

    // Does not return, which is why the callers may use an optional right after testing it.
    [[noreturn]] void reject() const { reply::invalid(m_noun); }

    // The reference may point into `m_object`, so it must not be kept longer than the reader.
    const Json &operator[](const char *key) const { return json::member(m_object, key); }

    QString string(const char *key) const
    {
        const auto text = json::stringOrNone((*this)[key]);
        if (!text)
            reject();
        return *text;
    }

    // Not blank, at most `maxUnits` before trimming; given trimmed.
    QString trimmedName(const char *key, qsizetype maxUnits) const
    {
        const QString name = string(key);
        if (name.size() > maxUnits || text::isBlank(name))
            reject();
        return text::trimmed(name);
    }

    QString oneOf(const char *key, const QStringList &values) const
    {
        const QString value = string(key);
        if (!values.contains(value))
            reject();
        return value;
    }

    bool boolean(const char *key) const
    {
        const Json &value = (*this)[key];
        if (!value.is_boolean())
            reject();
        return value.get<bool>();
    }

    // Checked and not kept.
    void timestamp(const char *key) const
    {
        if (!reply::activityTimestamp((*this)[key]))
            reject();
    }

private:
    // Must stay declared before `m_object`: members are initialised in this order, and the
    // initialiser of `m_object` already uses the noun.
    QString m_noun;
    Json m_object;
};

} // namespace

AccountCalendarConnection AccountCalendarConnection::fromJson(const Json &value)
{
    const CalendarRecordReader read(value, QStringLiteral("calendar connection"));
    AccountCalendarConnection connection;
    const QString id = read.string("id");
    if (!isUuid(id))
        read.reject();
    // One spelling for each id, so that ids compare equal whatever case was sent; events
    // lower-case their connection id too.
    connection.id = id.toLower();
    connection.provider =
        read.oneOf("provider", {QStringLiteral("google"), QStringLiteral("caldav"),
                                QStringLiteral("ics"), QStringLiteral("mac")});
    const QString label = read.trimmedName("label", 120);
    // A second limit, in bytes and on the untrimmed text: 70 letters "é" are 70 units and pass
    // above, but take 140 bytes and are rejected here.
    if (text::utf8ByteCount(read.string("label")) > 120)
        read.reject();
    connection.label = label;
    connection.status =
        read.oneOf("status", {QStringLiteral("connected"), QStringLiteral("needs_auth"),
                              QStringLiteral("error")});
    connection.readOnly = read.boolean("read_only");
    // Must hold both ways: a writable "ics" connection is rejected, and so is a read-only "google"
    // one.
    if (connection.readOnly != (connection.provider == QLatin1String("ics")))
        read.reject();
    const auto version = json::toInt64(read["version"]);
    if (!version || *version < 1)
        read.reject();
    connection.version = *version;
    read.timestamp("created_at");
    read.timestamp("updated_at");
    return connection;
}

AccountCalendarProvider AccountCalendarProvider::fromJson(const Json &value)
{
    const CalendarRecordReader read(value, QStringLiteral("calendar provider"));
    AccountCalendarProvider provider;
    provider.id = read.oneOf(
        "id", {QStringLiteral("google"), QStringLiteral("caldav"), QStringLiteral("ics")});
    // Has to be present and well formed, but is not kept.
    read.trimmedName("name", 120);
    provider.available = read.boolean("available");
    // The flag is read first so that its type is checked for every provider; with the operands
    // swapped, a non-boolean would pass for all but "ics".
    if (read.boolean("writable") && provider.id == QLatin1String("ics"))
        read.reject();
    if (!read["unavailable_reason"].is_null()) {
        provider.unavailableReason = read.string("unavailable_reason");
        if (provider.unavailableReason->size() > 512)
            read.reject();
    }
    return provider;
}

AccountCalendarInfo AccountCalendarInfo::fromJson(const Json &value)
{
    const CalendarRecordReader read(value, QStringLiteral("calendar"));
    AccountCalendarInfo calendar;
    calendar.id = read.string("id");
    if (!control_plane::isOpaqueCalendarId(calendar.id))
        read.reject();
    calendar.name = read.trimmedName("name", 512);
    // Only the length is checked, 1 to 128 units; whether the zone is known is not tested here.
    calendar.timeZone = read.string("time_zone");
    if (calendar.timeZone.isEmpty() || calendar.timeZone.size() > 128)
        read.reject();
    calendar.readOnly = read.boolean("read_only");
    // Required to be a boolean, though the value is not kept.
    read.boolean("primary");
    // "#FF8800" is kept as "#ff8800"; "#F80" or a colour name leaves the calendar without a
    // colour.
    static const QRegularExpression colour = anchored(QStringLiteral("#[0-9a-fA-F]{6}"));
    const auto color = json::stringOrNone(read["color"]);
    if (color && fullMatch(colour, *color))
        calendar.color = color->toLower();
    if (const auto group = json::stringOrNone(read["group"])) {
        // Trimming comes before cutting, so leading spaces do not use up the 120 units; a blank
        // group ends up empty and counts as none.
        const QString cut = text::cutToUnits(text::trimmed(*group), 120);
        if (!cut.isEmpty())
            calendar.group = cut;
    }
    return calendar;
}

} // namespace orvo
