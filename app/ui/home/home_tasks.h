#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <exception>

namespace orvo::home_tasks {

// Awaits `task` and drops its failure through ignoreFailure; `reason` completes "Ignored a
// failure while …".
QCoro::Task<> ignoringFailure(QCoro::Task<> task, const char *reason);

// Awaits `task`: true when it succeeded, false after dropping its failure as ignoringFailure does.
QCoro::Task<bool> succeeded(QCoro::Task<> task, const char *reason);

// Starts work the home does not wait for; its failures are its own business.
void detach(QCoro::Task<> task, const char *reason);

// The sentence of a ControlPlaneException, else `fallback`.
QString failureMessage(const std::exception_ptr &failure, const QString &fallback);

} // namespace orvo::home_tasks
