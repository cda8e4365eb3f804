#pragma once

#include "services/control_plane/calendar/account_calendar.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace orvo {

inline QString calendarUnavailableText()
{
    return QStringLiteral("Calendar is unavailable on this Orvo server.");
}

template <typename T>
QCoro::Task<> calendarControllerKeep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    out->emplace(co_await std::move(task));
}

// One gateway call through a runner, with its result carried out of the runner's step. A missing
// runner, or one that never ran the step, fails with `unavailable` (an unavailable calendar).
template <typename T, typename Gateway = AccountCalendarGateway>
QCoro::Task<T> calendarControllerRun(
    std::type_identity_t<std::function<QCoro::Task<>(std::function<QCoro::Task<>(Gateway &)>)>>
        runner,
    std::type_identity_t<std::function<QCoro::Task<T>(Gateway &)>> call,
    QString unavailable = calendarUnavailableText())
{
    if (!runner)
        throw ControlPlaneException(unavailable);
    auto out = std::make_shared<std::optional<T>>();
    auto running = runner([call = std::move(call), out](Gateway &gateway) {
        return calendarControllerKeep<T>(call(gateway), out);
    });
    co_await std::move(running);
    if (!*out)
        throw ControlPlaneException(unavailable);
    co_return std::move(**out);
}

} // namespace orvo
