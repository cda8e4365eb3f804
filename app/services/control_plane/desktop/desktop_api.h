#pragma once

#include "services/control_plane/desktop/desktop_session.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

class Clock;

// Desktop sessions and control leases over a gateway's JSON call; `clock` (the gateway's) dates
// the leases it receives.
class DesktopApi final : public DesktopGateway {
public:
    DesktopApi(ControlPlaneRequester request, Clock &clock);

    QCoro::Task<DesktopLaunchTicket> createDesktopSession(QString botId) override;
    QCoro::Task<DesktopControlLease> acquireDesktopControl(QString botId) override;
    QCoro::Task<DesktopControlLease> renewDesktopControl(QString botId,
                                                         DesktopControlLease lease) override;
    QCoro::Task<> releaseDesktopControl(QString botId, DesktopControlLease lease) override;
    QCoro::Task<DesktopInputReceipt> sendDesktopInput(QString botId, DesktopControlLease lease,
                                                      std::int64_t sequence, Json events) override;

private:
    ControlPlaneRequester m_request;
    Clock *m_clock;
};

} // namespace orvo
