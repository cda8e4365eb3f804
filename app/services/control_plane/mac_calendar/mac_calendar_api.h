/*
 * Declares the calendar gateway that carries each call over a single JSON requester, handed over
 * at construction. It keeps no device id or sync state, so the caller passes the device id to each
 * call that needs it.
 */
#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/mac_calendar/mac_calendar.h"

namespace orvo {

// Mac calendar sharing over a gateway's JSON call.
class MacCalendarApi final : public MacCalendarGateway {
public:
    explicit MacCalendarApi(ControlPlaneRequester request);

    QCoro::Task<std::pair<MacCalendarStatus, QList<MacCalendarFailure>>>
    macCalendarPush(QString deviceId, Json calendars, Json events, int bridgeVersion,
                    Json series) override;
    QCoro::Task<QList<MacCalendarOp>> macCalendarOps(QString deviceId) override;
    QCoro::Task<> macCalendarFinishOp(QString operationId, QString deviceId,
                                      std::optional<QString> eventId, std::optional<QString> reason,
                                      QString status) override;
    QCoro::Task<> macCalendarRemove() override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
