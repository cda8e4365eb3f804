/*
 * Builds the two inbox requests, one that lists a page and one that dismisses an item, and sends
 * them through the injected requester. The listing is handed back as raw JSON. The dismissal
 * awaits its reply and drops the content, so a failed request still reaches the caller.
 */
#include "services/control_plane/attention_inbox/attention_inbox_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {

AttentionInboxApi::AttentionInboxApi(ControlPlaneRequester request) : m_request(std::move(request))
{}

QCoro::Task<Json> AttentionInboxApi::listAttentionInbox(std::optional<QString> cursor)
{
    form::QueryPairs query = {{QStringLiteral("limit"), QStringLiteral("50")}};
    // Without a cursor the key is left out; an empty cursor that is present is still sent.
    if (cursor)
        query.emplace_back(QStringLiteral("cursor"), *cursor);
    QCoro::Task<Json> listing =
        m_request(QStringLiteral("GET"), QStringLiteral("/v1/account/inbox"), std::nullopt, query);
    co_return co_await std::move(listing);
}

QCoro::Task<> AttentionInboxApi::dismissAttentionItem(QString itemId)
{
    const QString segment =
        control_plane::pathSegment(itemId, QStringLiteral("This inbox item is invalid."));
    QCoro::Task<Json> dismissing =
        m_request(QStringLiteral("POST"),
                  QStringLiteral("/v1/account/inbox/") + segment + QStringLiteral("/dismiss"),
                  Json::object(), std::nullopt);
    co_await std::move(dismissing);
}

} // namespace orvo
