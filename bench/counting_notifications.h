#pragma once

// The benchmarks' local notifications: counted in memory, so that a run can wait for what a
// feature posts without a session bus.

#include "platform/notification_backend.h"

#include <QCoro/QCoroTask>

namespace orvo::bench {

class CountingNotifications final : public NotificationBackend {
public:
    int posts = 0;

    QCoro::Task<> initialize() override { co_return; }
    QCoro::Task<> post(int, QString, QString, bool) override
    {
        ++posts;
        co_return;
    }
    QCoro::Task<> cancelAll() override { co_return; }
};

} // namespace orvo::bench
