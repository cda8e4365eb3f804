#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>

namespace orvo {

// Creates the data directory "Orvo" under the application-support directory (with its parents)
// and gives its path; an existing directory is no failure.
QCoro::Task<QString> initializeOrvoDataDirectory();

// Runs `initialize` and gives the exit code for the data-only start: 0 when it completed, 1 after
// passing "Orvo data-directory initialization failed." to `writeError` when it failed in any way.
QCoro::Task<int>
initializeOrvoDataDirectoryAndExit(std::function<QCoro::Task<>()> initialize,
                                   std::function<void(const QString &)> writeError);

} // namespace orvo
