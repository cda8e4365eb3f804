#pragma once

#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/gateway/gateway_frame_access.h"

namespace orvo {

// The chat feed and the chat state of runs, over the gateway's frame.
class GatewayChatFeed : public virtual ChatFeedGateway,
                        public virtual RunHistoryGateway,
                        protected virtual GatewayFrameAccess {
public:
    // Refuses a negative sequence with "The chat update cursor is invalid." before any request.
    QCoro::Task<ChatFeedPage> getChatFeed(QString botId, std::int64_t afterSequence) override;
    // Refuses more than 25 ids ("Too many exchanges.") and ids that are no UUIDs before any
    // request.
    QCoro::Task<ChatFeedPage> getChatHistoryState(QString botId, QStringList runIds) override;
};

} // namespace orvo
