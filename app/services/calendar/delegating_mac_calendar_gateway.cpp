/*
 * Forwards each Mac calendar call to the gateway that the runner supplies for it. Every method
 * packs its arguments into a function, hands that to runMac together with the result type, and
 * awaits the task it gets back. Calls without a result take a detour through finished, which gives
 * them the placeholder value Done. The only state is the runner; no gateway is kept between calls.
 */
#include "services/calendar/delegating_mac_calendar_gateway.h"

#include "core/json.h"
#include "services/calendar/calendar_controller_runs.h"


namespace orvo {
namespace {

using Push = std::pair<MacCalendarStatus, QList<MacCalendarFailure>>;
// The result of a call that answers nothing (a Task of std::monostate clashes with QCoro's own).
struct Done {};

QString macUnavailableText()
{
    return QStringLiteral("Mac calendars are unavailable on this Orvo server.");
}

// Callers name T themselves, since it cannot be deduced from a lambda through the std::function
// parameter.
template <typename T>
QCoro::Task<T> runMac(const ControlPlaneRunner &runner,
                      std::function<QCoro::Task<T>(ControlPlaneGateway &)> call)
{
    return calendarControllerRun<T, ControlPlaneGateway>(runner, std::move(call),
                                                         macUnavailableText());
}

// Lets a call without a result fit runMac, which needs a value type. A failure of `task` is
// rethrown by the co_await, so Done stands for success only.
QCoro::Task<Done> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return Done{};
}

} // namespace

DelegatingMacCalendarGateway::DelegatingMacCalendarGateway(ControlPlaneRunner runner)
    : m_runner(std::move(runner))
{}

QCoro::Task<Push> DelegatingMacCalendarGateway::macCalendarPush(QString deviceId, Json calendars,
                                                                Json events, int bridgeVersion,
                                                                Json series)
{
    // std::function copies its target when it is copied itself. Behind a shared pointer the three
    // documents are not duplicated with it, and being const they stay whole for the call.
    auto body = std::make_shared<const std::tuple<Json, Json, Json>>(
        std::move(calendars), std::move(events), std::move(series));
    QCoro::Task<Push> pushing =
        runMac<Push>(m_runner, [deviceId, body, bridgeVersion](ControlPlaneGateway &gateway) {
            return gateway.macCalendar().macCalendarPush(deviceId, std::get<0>(*body),
                                                         std::get<1>(*body), bridgeVersion,
                                                         std::get<2>(*body));
        });
    co_return co_await std::move(pushing);
}

QCoro::Task<QList<MacCalendarOp>> DelegatingMacCalendarGateway::macCalendarOps(QString deviceId)
{
    // The function holds its own copy of the id, so it does not depend on this coroutine's
    // parameters when the runner calls it.
    QCoro::Task<QList<MacCalendarOp>> fetching =
        runMac<QList<MacCalendarOp>>(m_runner, [deviceId](ControlPlaneGateway &gateway) {
            return gateway.macCalendar().macCalendarOps(deviceId);
        });
    co_return co_await std::move(fetching);
}

QCoro::Task<> DelegatingMacCalendarGateway::macCalendarFinishOp(QString operationId,
                                                                QString deviceId,
                                                                std::optional<QString> eventId,
                                                                std::optional<QString> reason,
                                                                QString status)
{
    // Done carries no information and is dropped after the await; what matters to the caller is
    // whether the await throws.
    QCoro::Task<Done> reporting = runMac<Done>(
        m_runner, [operationId, deviceId, eventId, reason, status](ControlPlaneGateway &gateway) {
            return finished(gateway.macCalendar().macCalendarFinishOp(operationId, deviceId,
                                                                      eventId, reason, status));
        });
    co_await std::move(reporting);
}

QCoro::Task<> DelegatingMacCalendarGateway::macCalendarRemove()
{
    QCoro::Task<Done> removing = runMac<Done>(m_runner, [](ControlPlaneGateway &gateway) {
        return finished(gateway.macCalendar().macCalendarRemove());
    });
    co_await std::move(removing);
}

} // namespace orvo
