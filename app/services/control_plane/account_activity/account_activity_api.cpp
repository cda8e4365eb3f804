/*
 * Fetches one page of account activity, checking the arguments before the request is sent and the
 * reply before it is returned. One entry that breaks the rules makes the whole call throw; no
 * partial page is returned.
 */
#include "services/control_plane/account_activity/account_activity_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

#include <QSet>

namespace orvo {
AccountActivityApi::AccountActivityApi(ControlPlaneRequester request)
    : m_request(std::move(request))
{}

QCoro::Task<AccountActivityPage>
AccountActivityApi::listAccountActivity(std::optional<QString> botId, std::optional<QString> cursor,
                                        int limit)
{
    const QString invalidRequest = QStringLiteral("The account activity page request is invalid.");
    if (limit < 1 || limit > 50)
        throw ControlPlaneException(invalidRequest);
    if (botId)
        control_plane::validateBotId(*botId);
    if (cursor && !control_plane::isPageCursor(*cursor))
        throw ControlPlaneException(invalidRequest);

    form::QueryPairs query = {{QStringLiteral("limit"), QString::number(limit)}};
    if (botId)
        query.emplace_back(QStringLiteral("bot_id"), *botId);
    if (cursor)
        query.emplace_back(QStringLiteral("cursor"), *cursor);
    QCoro::Task<Json> listing = m_request(
        QStringLiteral("GET"), QStringLiteral("/v1/account/activity"), std::nullopt, query);
    const Json reply = co_await std::move(listing);

    const Json &entries = json::member(reply, "activity");
    const Json &next = json::member(reply, "next_cursor");
    const auto nextText = json::stringOrNone(next);
    // A null next_cursor is accepted as the end of the list; anything else must be a string that
    // passes isPageCursor. More entries than were asked for also make the page invalid.
    if (!entries.is_array() || entries.size() > static_cast<std::size_t>(limit) ||
        (!next.is_null() && !(nextText && control_plane::isPageCursor(*nextText))))
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid account activity page."));
    AccountActivityPage page;
    QSet<QString> ids;
    for (const Json &entry : entries) {
        page.items.append(BotActivity::fromJson(entry));
        ids.insert(page.items.last().id);
    }
    // A repeated id makes the set smaller than the list: three entries with two ids give 2 against
    // 3, and the page is refused like one holding another bot's item.
    bool outsideFilter = ids.size() != page.items.size();
    for (const BotActivity &item : page.items)
        outsideFilter = outsideFilter || (botId && item.botId != *botId);
    if (outsideFilter)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned activity outside this account filter."));
    // Still none on the last page, since a null next_cursor carries no text.
    page.nextCursor = nextText;
    co_return page;
}

} // namespace orvo
