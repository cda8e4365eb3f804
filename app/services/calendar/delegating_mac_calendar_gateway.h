#pragma once

#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/mac_calendar/mac_calendar.h"

namespace orvo {

// The sharing of this computer's calendars, each call run on the home's current connection
// through its runner (a gateway made for the call, under the session checks). Without a runner,
// or when the runner never ran the call, a call fails with "Mac calendars are unavailable on this
// Orvo server.".
class DelegatingMacCalendarGateway final : public MacCalendarGateway {
public:
    explicit DelegatingMacCalendarGateway(ControlPlaneRunner runner);

    QCoro::Task<std::pair<MacCalendarStatus, QList<MacCalendarFailure>>>
    macCalendarPush(QString deviceId, Json calendars, Json events, int bridgeVersion,
                    Json series) override;
    QCoro::Task<QList<MacCalendarOp>> macCalendarOps(QString deviceId) override;
    QCoro::Task<> macCalendarFinishOp(QString operationId, QString deviceId,
                                      std::optional<QString> eventId, std::optional<QString> reason,
                                      QString status) override;
    QCoro::Task<> macCalendarRemove() override;

private:
    ControlPlaneRunner m_runner;
};

} // namespace orvo
