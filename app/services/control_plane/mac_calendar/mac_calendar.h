#pragma once

#include "core/json_fwd.h"
#include "models/calendar_values.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace orvo {

// Sharing this Mac's calendars with the service: pushing them, fetching the changes the service
// wants written into them, reporting each outcome, and stopping. The calendar core also
// implements it with a gateway that runs each call on a fresh one.
class MacCalendarGateway {
public:
    virtual ~MacCalendarGateway() = default;

    // `calendars` and `events` are lists and `series` an object, sent as prepared; the bridge
    // version sent is always the one this client speaks, whatever `bridgeVersion` says.
    virtual QCoro::Task<std::pair<MacCalendarStatus, QList<MacCalendarFailure>>>
    macCalendarPush(QString deviceId, Json calendars, Json events, int bridgeVersion,
                    Json series) = 0;
    virtual QCoro::Task<QList<MacCalendarOp>> macCalendarOps(QString deviceId) = 0;
    // `status`: "applied" or "failed"; `eventId` the id the bridge gave the written event.
    virtual QCoro::Task<> macCalendarFinishOp(QString operationId, QString deviceId,
                                              std::optional<QString> eventId,
                                              std::optional<QString> reason, QString status) = 0;
    virtual QCoro::Task<> macCalendarRemove() = 0;
};

} // namespace orvo
