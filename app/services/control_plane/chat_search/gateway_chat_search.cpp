/*
 * Passes both search calls to a ChatSearchClient that is created on first use and then kept, with
 * frameRequest as its way to the server.
 */
#include "services/control_plane/chat_search/gateway_chat_search.h"

#include "core/json.h"
#include "services/control_plane/chat_search/chat_search_client.h"

namespace orvo {

// Defaulted here, where ChatSearchClient is a complete type, as the owning pointer needs to
// destroy it.
GatewayChatSearch::GatewayChatSearch() = default;
GatewayChatSearch::~GatewayChatSearch() = default;

ChatSearchClient &GatewayChatSearch::chatSearch()
{
    // No lock guards the creation, so calls must come from one thread.
    if (!m_chatSearch) {
        // Method, path and query pass on; the search sends no body.
        m_chatSearch = std::make_unique<ChatSearchClient>(
            [this](QString method, QString path, std::optional<Json>,
                   std::optional<form::QueryPairs> query) {
                // The lambda holds this, so the gateway must outlive running requests. An absent
                // query becomes an empty list.
                return frameRequest(std::move(method), std::move(path), std::nullopt,
                                    query.value_or(form::QueryPairs{}));
            });
    }
    return *m_chatSearch;
}

QCoro::Task<ChatSearchPage> GatewayChatSearch::searchChat(QString botId, QString query,
                                                          std::optional<QString> before)
{
    return chatSearch().searchChat(std::move(botId), std::move(query), std::move(before));
}

QCoro::Task<QString> GatewayChatSearch::readSearchMessage(ChatSearchItem hit)
{
    return chatSearch().readSearchMessage(std::move(hit));
}

} // namespace orvo
