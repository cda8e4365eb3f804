#pragma once

#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <exception>
#include <functional>
#include <memory>

// One operation on a gateway of its own, closed on every path: the home's runner without its
// session checks, for pages that take a runner.
namespace orvo::test {

inline QCoro::Task<> runOnFreshGateway(ControlPlaneSettings settings, QString token,
                                       std::function<QCoro::Task<>(ControlPlaneGateway &)> operation)
{
    auto gateway = std::make_unique<HttpControlPlaneGateway>(token, settings);
    std::exception_ptr failure;
    try {
        QCoro::Task<> running = operation(*gateway);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    gateway->close();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace orvo::test
