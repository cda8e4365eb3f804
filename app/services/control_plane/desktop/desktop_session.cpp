/*
 * Turns the server's JSON into the values of a desktop session. The two parsers treat bad input
 * differently: an unusable screen description yields a value without a path, while a malformed or
 * expired lease throws a ControlPlaneException. Lease expiry is judged against the `now` the
 * caller passes in, so no clock is read here.
 */
#include "services/control_plane/desktop/desktop_session.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <cmath>

namespace orvo {

ScreenTransportInfo ScreenTransportInfo::fromJson(const Json &value)
{
    static const QRegularExpression pathPattern =
        anchored(QStringLiteral("/v1/computers/[A-Za-z0-9][A-Za-z0-9_.-]{0,62}/screen"));
    const Json &version = json::member(value, "version");
    const auto transport = json::stringOrNone(json::member(value, "transport"));
    const auto path = json::stringOrNone(json::member(value, "path"));
    // The version is compared as a double, so both 1 and 1.0 pass while the string "1" does not.
    // The pattern admits bot ids of 1 to 63 characters that start with a letter or digit.
    if (!value.is_object() || transport != QStringLiteral("webrtc") || !version.is_number() ||
        version.get<double>() != 1.0 || !path || !fullMatch(pathPattern, *path))
        return {};
    return ScreenTransportInfo{*path};
}

DesktopControlLease DesktopControlLease::fromJson(const Json &value, Instant now)
{
    static const QRegularExpression tokenPattern = anchored(QStringLiteral("[A-Za-z0-9_-]{40,64}"));
    const auto invalid = [] {
        return ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid desktop control lease."));
    };
    if (!value.is_object())
        throw invalid();
    const auto token = json::stringOrNone(json::member(value, "lease_token"));
    const auto generation = json::toInt64(json::member(value, "generation"));
    const auto expires = json::toDouble(json::member(value, "expires_at"));
    const auto nextSequence = json::toInt64(json::member(value, "next_sequence"));
    if (!token || !fullMatch(tokenPattern, *token) || !generation || *generation <= 0 || !expires ||
        !nextSequence || *nextSequence <= 0)
        throw invalid();
    // Fractions are dropped: 1700000000.9 becomes 1700000000, so a lease is not kept past the
    // server's time. The range test must come before the cast below, because casting an infinite
    // or oversized double to an integer is undefined.
    const double wholeSeconds = std::trunc(*expires);
    if (!std::isfinite(wholeSeconds) ||
        std::fabs(wholeSeconds) > static_cast<double>(time::kMaxAbsMillis / 1000))
        throw invalid();
    const Instant expiresAt =
        Instant::fromMillis(static_cast<std::int64_t>(wholeSeconds) * 1000, true);
    // An expiry equal to `now` already counts as expired.
    if (!expiresAt.isAfter(now))
        throw ControlPlaneException(
            QStringLiteral("The desktop control lease is already expired. Take control again."));
    // A missing or non-boolean flag reads as false and does not invalidate the lease.
    const Json &native = json::member(value, "native_in_place");
    return DesktopControlLease{*token, *generation, expiresAt, *nextSequence,
                               native.is_boolean() && native.get<bool>()};
}

QString DesktopControlLease::toString() const
{
    return QStringLiteral("DesktopControlLease(generation: ") + QString::number(generation) +
           QStringLiteral(", expiresAt: ") + expiresAt.toIso8601() +
           QStringLiteral(", nextSequence: ") + QString::number(nextSequence) +
           QStringLiteral(", nativeInPlace: ") +
           (nativeInPlace ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

} // namespace orvo
