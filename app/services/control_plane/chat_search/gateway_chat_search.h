#pragma once

#include "services/control_plane/chat_search/chat_search.h"
#include "services/control_plane/gateway/gateway_frame_access.h"

#include <memory>

namespace orvo {

class ChatSearchClient;

// The gateway's chat history search: handed to a ChatSearchClient that the gateway builds on first
// use over its own JSON call and keeps for its life.
class GatewayChatSearch : public virtual ChatSearchGateway, protected virtual GatewayFrameAccess {
public:
    GatewayChatSearch();
    ~GatewayChatSearch() override;

    QCoro::Task<ChatSearchPage> searchChat(QString botId, QString query,
                                           std::optional<QString> before = std::nullopt) override;
    QCoro::Task<QString> readSearchMessage(ChatSearchItem hit) override;

private:
    ChatSearchClient &chatSearch();

    std::unique_ptr<ChatSearchClient> m_chatSearch;
};

} // namespace orvo
