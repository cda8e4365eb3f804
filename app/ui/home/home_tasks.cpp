#include "ui/home/home_tasks.h"

#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo::home_tasks {

QCoro::Task<> ignoringFailure(QCoro::Task<> task, const char *reason)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ignoreFailure(reason);
    }
}

QCoro::Task<bool> succeeded(QCoro::Task<> task, const char *reason)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ignoreFailure(reason);
        co_return false;
    }
    co_return true;
}

void detach(QCoro::Task<> task, const char *reason)
{
    ignoringFailure(std::move(task), reason);
}

QString failureMessage(const std::exception_ptr &failure, const QString &fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.message();
    } catch (...) {
        return fallback;
    }
}

} // namespace orvo::home_tasks
