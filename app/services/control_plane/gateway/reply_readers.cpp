/*
 * Decodes reply bodies and converts fragments that several parsers need, mainly objects and times.
 * The time readers share utcFromSeconds for numbers but differ when one does not fit:
 * memoryTimestamp and seconds throw, while activityTimestamp gives none.
 */
#include "services/control_plane/gateway/reply_readers.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <cmath>

namespace orvo::reply {
namespace {

[[noreturn]] void invalidWithoutArticle(const QString &noun)
{
    throw ControlPlaneException(QStringLiteral("The Orvo server returned invalid ") + noun +
                                QLatin1Char('.'));
}

std::optional<Instant> utcFromSeconds(const Json &value)
{
    const auto millis = time::secondsToMillis(value);
    if (!millis)
        return std::nullopt;
    return Instant::fromMillis(*millis, true);
}

} // namespace

std::optional<Json> decodeStrictJson(const QByteArray &bytes)
{
    if (!text::isValidUtf8(bytes))
        return std::nullopt;
    return json::parse(bytes);
}

void invalid(const QString &noun)
{
    throw ControlPlaneException(QStringLiteral("The Orvo server returned an invalid ") + noun +
                                QLatin1Char('.'));
}

Json memoryObject(const Json &value, const QString &noun)
{
    if (!value.is_object())
        invalidWithoutArticle(noun);
    return value;
}

Instant memoryTimestamp(const Json &value, const QString &noun)
{
    if (value.is_number()) {
        // A number out of range falls through to the throw at the end, as does a text that is not
        // ISO 8601.
        if (const auto instant = utcFromSeconds(value))
            return *instant;
    } else if (value.is_string()) {
        if (const auto instant = Instant::parseIso8601(json::toQString(value)))
            return *instant;
    }
    invalidWithoutArticle(noun);
}

Json object(const Json &value, const QString &noun)
{
    if (!value.is_object())
        invalid(noun);
    return value;
}

std::optional<Instant> seconds(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number()) {
        if (const auto instant = utcFromSeconds(value))
            return instant;
    }
    // Reached by a wrong type and by a number out of range alike.
    invalid(QStringLiteral("repeating task"));
}

std::optional<Instant> activityTimestamp(const Json &value)
{
    const auto number = json::toDouble(value);
    // The limit is inclusive and equals 8,640,000,000,000,000 ms. NaN needs the isfinite test,
    // because comparing it with the limit is false and would let it pass.
    if (!number || !std::isfinite(*number) || std::fabs(*number) > 8'640'000'000'000.0)
        return std::nullopt;
    return utcFromSeconds(value);
}

const QRegularExpression &datePattern()
{
    // Digits are not checked against a calendar: "2024-99-99" matches, so a caller that needs a
    // real date must check further.
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}"));
    return pattern;
}

const QRegularExpression &timePattern()
{
    // The two alternatives keep the hour within 00 to 23: "23:59" matches, "24:00" and "9:30" do
    // not.
    static const QRegularExpression pattern =
        anchored(QStringLiteral("([01][0-9]|2[0-3]):[0-5][0-9]"));
    return pattern;
}

} // namespace orvo::reply
