/*
 * Prepares the data directory at start and turns a failure of that step into a message and an exit
 * code.
 */
#include "services/store/data_directory.h"

#include "platform/directories.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace orvo {

QCoro::Task<QString> initializeOrvoDataDirectory()
{
    const QString support = Directories::applicationSupport();
    if (support.isEmpty())
        throw std::runtime_error("no application-support directory");
    const QString path = Directories::orvoData();
    // mkpath also succeeds for a directory that already exists.
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw std::runtime_error("cannot create the data directory");
    co_return path;
}

QCoro::Task<int> initializeOrvoDataDirectoryAndExit(std::function<QCoro::Task<>()> initialize,
                                                    std::function<void(const QString &)> writeError)
{
    try {
        co_await initialize();
    } catch (...) {
        writeError(QStringLiteral("Orvo data-directory initialization failed."));
        co_return 1;
    }
    co_return 0;
}

} // namespace orvo
