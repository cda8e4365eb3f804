/*
 * Sends the Mac calendar calls as JSON requests under one base path: PUT to push, DELETE to stop,
 * and GET and POST below `/ops` to fetch operations and report their outcome. An operation from
 * `macCalendarOps` is closed by handing its id to `macCalendarFinishOp`. List entries that aren't
 * objects are skipped, so one odd entry doesn't fail the call.
 */
#include "services/control_plane/mac_calendar/mac_calendar_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

const QString kMac = QStringLiteral("/v1/calendar/mac");
// The push format this client writes, whatever the caller's bridge reports.
constexpr int kBridgeVersion = 4;

} // namespace

MacCalendarApi::MacCalendarApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<std::pair<MacCalendarStatus, QList<MacCalendarFailure>>>
MacCalendarApi::macCalendarPush(QString deviceId, Json calendars, Json events, int bridgeVersion,
                                Json series)
{
    Q_UNUSED(bridgeVersion);
    Json body = Json::object();
    body["device_id"] = json::fromString(deviceId);
    // These three are the coroutine's own parameters, so moving them into the body saves a copy
    // and leaves the caller's values alone.
    body["calendars"] = std::move(calendars);
    body["events"] = std::move(events);
    body["series"] = std::move(series);
    body["bridge_version"] = kBridgeVersion;
    QCoro::Task<Json> pushing =
        m_request(QStringLiteral("PUT"), kMac, std::move(body), std::nullopt);
    const Json reply = co_await std::move(pushing);

    const Json &status = json::member(reply, "status");
    std::pair<MacCalendarStatus, QList<MacCalendarFailure>> result;
    // A status that isn't an object is replaced by an empty one, so `fromPayload` has an object to
    // read either way.
    result.first = MacCalendarStatus::fromPayload(status.is_object() ? status : Json::object());
    const Json &failures = json::member(reply, "failures");
    // Without a `failures` list the result is empty, the same as for a push where nothing failed.
    if (failures.is_array()) {
        for (const Json &entry : failures) {
            if (entry.is_object())
                result.second.append(MacCalendarFailure::fromPayload(entry));
        }
    }
    co_return result;
}

QCoro::Task<QList<MacCalendarOp>> MacCalendarApi::macCalendarOps(QString deviceId)
{
    QCoro::Task<Json> polling =
        m_request(QStringLiteral("GET"), kMac + QStringLiteral("/ops"), std::nullopt,
                  form::QueryPairs{{QStringLiteral("device_id"), deviceId}});
    const Json reply = co_await std::move(polling);
    const Json &entries = json::member(reply, "ops");
    QList<MacCalendarOp> ops;
    if (!entries.is_array())
        co_return ops;
    for (const Json &entry : entries) {
        if (!entry.is_object())
            continue;
        MacCalendarOp op = MacCalendarOp::fromPayload(entry);
        // An operation without an id is dropped: its outcome couldn't be reported, as
        // `macCalendarFinishOp` refuses an empty id for its path.
        if (!op.id.isEmpty())
            ops.append(std::move(op));
    }
    co_return ops;
}

QCoro::Task<> MacCalendarApi::macCalendarFinishOp(QString operationId, QString deviceId,
                                                  std::optional<QString> eventId,
                                                  std::optional<QString> reason, QString status)
{
    // Otherwise unchecked, but an empty id, "." or ".." would name another path once encoded.
    const QString path = kMac + QStringLiteral("/ops/") +
                         control_plane::pathSegment(
                             operationId, QStringLiteral("This calendar identifier is invalid."));
    Json body = Json::object();
    body["device_id"] = json::fromString(deviceId);
    body["status"] = json::fromString(status);
    // Absent values are left out of the body, not sent as null; an empty string that is set is
    // still sent.
    if (eventId)
        body["event_id"] = json::fromString(*eventId);
    if (reason)
        body["reason"] = json::fromString(*reason);
    QCoro::Task<Json> finishing =
        m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    // Awaited so that a failed request reaches the caller; the reply's content isn't read.
    co_await std::move(finishing);
}

QCoro::Task<> MacCalendarApi::macCalendarRemove()
{
    QCoro::Task<Json> removing =
        m_request(QStringLiteral("DELETE"), kMac, std::nullopt, std::nullopt);
    co_await std::move(removing);
}

} // namespace orvo
