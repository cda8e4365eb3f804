/*
 * Reads and resets one bot's system record by sending requests through the requester it was built
 * with. Both methods build their path from the checked bot id and give a 404 a meaning of its own,
 * while other failures pass through unchanged: the read answers with an empty optional, the reset
 * with a readable error.
 */
#include "services/control_plane/bot_system/bot_system_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {

BotSystemApi::BotSystemApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<std::optional<BotSystem>> BotSystemApi::botSystem(QString botId)
{
    const QString path = QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
                         QStringLiteral("/system");
    Json reply;
    try {
        reply = co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt);
    } catch (const ControlPlaneException &error) {
        if (error.statusCode() != 404)
            throw;
        // This server or bot keeps no system record.
        co_return std::nullopt;
    }
    // An empty optional comes only from the 404 above; a reply whose "system" is not an object is
    // an error.
    const Json &system = json::member(reply, "system");
    if (!system.is_object())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned invalid system details."));
    co_return BotSystem::fromJson(system);
}

QCoro::Task<> BotSystemApi::resetBotSystem(QString botId)
{
    const QString path = QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
                         QStringLiteral("/system/reset");
    try {
        co_await m_request(QStringLiteral("POST"), path, std::nullopt, std::nullopt);
    } catch (const ControlPlaneException &error) {
        if (error.statusCode() != 404)
            throw;
        // Only the message changes: status 404 and the server's error code are carried over.
        throw ControlPlaneException(QStringLiteral("This Orvo server can't reset a bot's system."),
                                    404, error.code());
    }
}

} // namespace orvo
