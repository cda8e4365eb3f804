/*
 * Gives the HTTP gateway its bot system calls: one GET for the record and one POST for the reset,
 * both through the gateway's own request function. A 404 is caught in each, becoming an empty
 * optional for the read and a clearer exception for the reset; other errors reach the caller as
 * thrown.
 */
#include "services/control_plane/gateway/http_control_plane_gateway.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {

QCoro::Task<std::optional<BotSystem>> HttpControlPlaneGateway::botSystem(QString botId)
{
    const QString path = QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
                         QStringLiteral("/system");
    Json reply;
    try {
        reply = co_await request(QStringLiteral("GET"), path, std::nullopt, {});
    } catch (const ControlPlaneException &error) {
        if (error.statusCode() != 404)
            throw;
        // This server or bot keeps no system record.
        co_return std::nullopt;
    }
    // Checked outside the try block, so this error cannot be mistaken for a missing record.
    const Json &system = json::member(reply, "system");
    if (!system.is_object())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned invalid system details."));
    co_return BotSystem::fromJson(system);
}

QCoro::Task<> HttpControlPlaneGateway::resetBotSystem(QString botId)
{
    const QString path = QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
                         QStringLiteral("/system/reset");
    try {
        co_await request(QStringLiteral("POST"), path, std::nullopt, {});
    } catch (const ControlPlaneException &error) {
        if (error.statusCode() != 404)
            throw;
        // The status and error code stay those of the caught failure, so callers can still branch
        // on them.
        throw ControlPlaneException(QStringLiteral("This Orvo server can't reset a bot's system."),
                                    404, error.code());
    }
}

} // namespace orvo
