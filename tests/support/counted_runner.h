#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace orvo {
class ControlPlaneGateway;
}

// A gateway runner, as the home hands the views one, that runs each step on one gateway and
// counts the steps whose answer is in, whatever it was: a test waits on the count for a late
// answer that the view must drop.
namespace orvo::test {

using GatewayStep = std::function<QCoro::Task<>(ControlPlaneGateway &)>;

inline QCoro::Task<> countedGatewayStep(GatewayStep step, ControlPlaneGateway *gateway,
                                        int *answered)
{
    try {
        QCoro::Task<> running = step(*gateway);
        co_await std::move(running);
    } catch (...) {
        ++*answered;
        throw;
    }
    ++*answered;
}

inline std::function<QCoro::Task<>(GatewayStep)> countingRunner(ControlPlaneGateway *gateway,
                                                                 int *answered)
{
    return [gateway, answered](GatewayStep step) {
        return countedGatewayStep(std::move(step), gateway, answered);
    };
}

} // namespace orvo::test
