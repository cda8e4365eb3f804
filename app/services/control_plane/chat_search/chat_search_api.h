#pragma once

#include "services/control_plane/chat_search/chat_search.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// The chat history search over a gateway's JSON call, so its requests share that gateway's
// connection and end when it is closed.
class ChatSearchApi final : public ChatSearchGateway {
public:
    explicit ChatSearchApi(ControlPlaneRequester request);

    // Refuses with "Enter up to 200 characters to search." before any request unless the bot id
    // is valid and the query is 1 to 200 characters and not blank.
    QCoro::Task<ChatSearchPage> searchChat(QString botId, QString query,
                                           std::optional<QString> before = std::nullopt) override;
    // Fails with "The message is no longer available." when the run or the event is no longer
    // what the hit describes.
    QCoro::Task<QString> readSearchMessage(ChatSearchItem hit) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
