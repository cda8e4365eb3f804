/*
 * Opens a bot's remote desktop and manages the lease for controlling it. A lease is acquired
 * first, then passed by the caller to every input, renewal and release; this class does not
 * remember it. Each reply is checked against what was sent, by generation for a release and by
 * sequence number for input. Reading a lease also needs the current time, which comes from the
 * injected clock.
 */
#include "services/control_plane/desktop/desktop_api.h"

#include "core/clock.h"
#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

QString controlPath(const QString &botId, const QString &suffix)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) + suffix;
}

// Renewal, release and input all identify the lease by this same pair of token and generation.
Json leaseBody(const DesktopControlLease &lease)
{
    Json body = Json::object();
    body["lease_token"] = json::fromString(lease.leaseToken);
    body["generation"] = lease.generation;
    return body;
}

// Numeric equality, so that 3.0 confirms generation 3.
bool equalsInteger(const Json &value, std::int64_t expected)
{
    // Whole numbers are compared exactly first, because doubles cannot tell neighbouring integers
    // apart above 2^53. The floating-point comparison is only a fallback, and 3.5 does not confirm
    // generation 3.
    if (const auto whole = json::toInt64(value))
        return *whole == expected;
    return value.is_number_float() && value.get<double>() == static_cast<double>(expected);
}

} // namespace

// The clock is kept as a pointer and not owned, so it must outlive this object and any call still
// waiting for its reply.
DesktopApi::DesktopApi(ControlPlaneRequester request, Clock &clock)
    : m_request(std::move(request)), m_clock(&clock)
{}

QCoro::Task<DesktopLaunchTicket> DesktopApi::createDesktopSession(QString botId)
{
    const QString path = controlPath(botId, QStringLiteral("/desktop-session"));
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, Json::object(), std::nullopt);
    ScreenTransportInfo screen = ScreenTransportInfo::fromJson(json::member(reply, "screen"));
    // The path is optional in the screen information but needed for a launch ticket, so its
    // absence fails the session.
    if (!screen.path)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid desktop session."));
    co_return DesktopLaunchTicket{botId, std::move(screen)};
}

QCoro::Task<DesktopControlLease> DesktopApi::acquireDesktopControl(QString botId)
{
    const QString path = controlPath(botId, QStringLiteral("/control"));
    // Copied into the coroutine before it suspends, so that the code after the await does not
    // reach through `this`.
    Clock *clock = m_clock;
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, Json::object(), std::nullopt);
    // The time is taken once the reply has arrived, not when the request was sent.
    co_return DesktopControlLease::fromJson(json::member(reply, "control"), clock->now());
}

QCoro::Task<DesktopControlLease> DesktopApi::renewDesktopControl(QString botId,
                                                                 DesktopControlLease lease)
{
    const QString path = controlPath(botId, QStringLiteral("/control/renew"));
    Clock *clock = m_clock;
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, leaseBody(lease), std::nullopt);
    // The renewed lease is built wholly from the reply, so callers should go on with the returned
    // one and not the one they passed in.
    co_return DesktopControlLease::fromJson(json::member(reply, "control"), clock->now());
}

QCoro::Task<> DesktopApi::releaseDesktopControl(QString botId, DesktopControlLease lease)
{
    const QString path = controlPath(botId, QStringLiteral("/control/release"));
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, leaseBody(lease), std::nullopt);
    // Both parts must agree: releasing generation 3 and getting released true with generation 4 is
    // not a confirmation.
    const Json &released = json::member(reply, "released");
    if (!released.is_boolean() || !released.get<bool>() ||
        !equalsInteger(json::member(reply, "generation"), lease.generation))
        throw ControlPlaneException(
            QStringLiteral("The Orvo server did not confirm desktop control release."));
}

// Sends one batch of events under a sequence number chosen by the caller. The receipt must repeat
// that number and name its successor: sequence 7 has to be answered with 7 and next_sequence 8.
QCoro::Task<DesktopInputReceipt> DesktopApi::sendDesktopInput(QString botId,
                                                              DesktopControlLease lease,
                                                              std::int64_t sequence, Json events)
{
    const QString path = controlPath(botId, QStringLiteral("/control/input"));
    Json body = leaseBody(lease);
    body["sequence"] = sequence;
    body["events"] = std::move(events);
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    const Json &input = json::member(reply, "input");
    const auto accepted = json::toInt64(json::member(input, "sequence"));
    const auto next = json::toInt64(json::member(input, "next_sequence"));
    // The INT64_MAX test must stay before the addition, since adding 1 to that value is signed
    // overflow, which is undefined. It runs after the request, so that sequence is still sent
    // before the call fails.
    if (!input.is_object() || !accepted || !next || *accepted != sequence ||
        sequence == INT64_MAX || *next != sequence + 1)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid desktop input receipt."));
    co_return DesktopInputReceipt{*accepted, *next};
}

} // namespace orvo
