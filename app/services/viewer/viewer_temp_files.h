#pragma once

#include "core/clock.h"

#include <QCoro/QCoroTask>

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The private directories in which the viewer hands a file to another application (open in its
// default application, share). They are created with owner-only permissions, all deleted when
// the application quits, and at start-up the stale ones an earlier run left behind (24 hours or
// older, not tracked by this process) are pruned without waiting for it.
//
//   const QString directory = co_await ViewerTempFiles::shared().createDirectory("orvo-open-");
namespace orvo {

class ViewerTempFiles : public QObject {
    Q_OBJECT
public:
    using DirectoryLookup = std::function<QString()>;

    static constexpr std::int64_t kMaxAgeMillis = 86'400'000;

    // `temporaryDirectory` finds the system temporary directory.
    ViewerTempFiles(DirectoryLookup temporaryDirectory, const Clock &clock);

    static ViewerTempFiles &shared();
    // Start-up hands over the temporary directory's lookup (QDir::tempPath() until then).
    static void setSharedDirectoryLookup(DirectoryLookup temporaryDirectory);

    // A new directory "<temporary>/<prefix><random>" with mode 700, already tracked. Throws
    // StateError when it cannot be made.
    QCoro::Task<QString> createDirectory(QString prefix);
    // Registers a directory for deletion at exit.
    void track(const QString &directory);
    // Starts the prune of stale directories once per process; every caller gets the count of
    // deleted directories of that one prune.
    QCoro::Task<int> pruneAtStartup();
    // Deletes every tracked directory now, synchronously; failures are ignored.
    void deleteAll();
    // The answer to the application's exit: deletes every tracked directory and allows the exit.
    bool handleExitRequest();

    QSet<QString> tracked() const { return m_tracked; }

private:
    void firstUse();
    void ensureListener();

    DirectoryLookup m_temporaryDirectory;
    const Clock &m_clock;
    QSet<QString> m_tracked;
    std::optional<QFuture<int>> m_prune;
    bool m_listening = false;
};

} // namespace orvo
