#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/peer_activity/peer_activity.h"

namespace orvo {

// The peer activity of a bot over a gateway's JSON call.
class PeerActivityApi final : public PeerActivityGateway {
public:
    explicit PeerActivityApi(ControlPlaneRequester request);

    // Refuses a negative sequence with "The peer activity cursor is invalid." before any request.
    QCoro::Task<PeerActivitySnapshot>
    loadPeerActivity(QString botId, std::int64_t afterHandoffSequence = 0,
                     std::int64_t afterMessageSequence = 0) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
