/*
 * Fetches one bot's latest activity and returns it only if the entire list holds up. The reply
 * passes three stages in order: the shape and length of the list, the strict reading of each
 * entry, and the check that each entry belongs to the bot asked for. A failure at any stage
 * throws, so the caller never gets a partial list.
 */
#include "services/control_plane/bot_activity/bot_activity_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {

BotActivityApi::BotActivityApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<QList<BotActivity>> BotActivityApi::listBotActivity(QString botId)
{
    const QString path = QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
                         QStringLiteral("/activity");
    QCoro::Task<Json> listing =
        m_request(QStringLiteral("GET"), path, std::nullopt,
                  form::QueryPairs{{QStringLiteral("limit"), QStringLiteral("10")}});
    const Json reply = co_await std::move(listing);
    const Json &entries = json::member(reply, "activity");
    // The bound equals the limit sent above. A longer list is refused, not cut; an empty one
    // passes.
    if (!entries.is_array() || entries.size() > 10)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid activity list."));
    QList<BotActivity> items;
    for (const Json &entry : entries)
        items.append(BotActivity::fromJson(entry));
    // One foreign entry rejects the whole list. The comparison is case-sensitive, so botId must be
    // spelled as the server spells it.
    for (const BotActivity &item : items) {
        if (item.botId != botId)
            throw ControlPlaneException(
                QStringLiteral("The Orvo server returned activity for another teammate."));
    }
    co_return items;
}

} // namespace orvo
