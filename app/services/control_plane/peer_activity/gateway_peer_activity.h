#pragma once

#include "services/control_plane/gateway/gateway_frame_access.h"
#include "services/control_plane/peer_activity/peer_activity.h"

namespace orvo {

// The peer activity of a bot, over the gateway's frame.
class GatewayPeerActivity : public virtual PeerActivityOperations,
                            protected virtual GatewayFrameAccess {
public:
    // Refuses a negative sequence with "The peer activity cursor is invalid." before any request.
    QCoro::Task<PeerActivitySnapshot>
    loadPeerActivity(QString botId, std::int64_t afterHandoffSequence = 0,
                     std::int64_t afterMessageSequence = 0) override;
};

} // namespace orvo
