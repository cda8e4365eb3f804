#pragma once

#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// The chat feed over a gateway's JSON call; its pages are read with the On-Demand reader.
class ChatFeedApi final : public ChatFeedGateway {
public:
    explicit ChatFeedApi(ControlPlaneTextRequester request);

    // Refuses a negative sequence with "The chat update cursor is invalid." before any request.
    QCoro::Task<ChatFeedPage> getChatFeed(QString botId, std::int64_t afterSequence) override;

private:
    ControlPlaneTextRequester m_request;
};

} // namespace orvo
