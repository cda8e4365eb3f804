/*
 * Makes, tracks and deletes the viewer's temporary directories. The first createDirectory or track
 * starts one prune of old directories on a worker and hooks the application's quit signal.
 * m_tracked ties the parts together: new and registered directories enter it, the prune gets a
 * copy of it and leaves those paths alone, and deleteAll empties it at exit. Creating and pruning
 * run on worker threads, while the deletion at exit blocks.
 */
#include "services/viewer/viewer_temp_files.h"

#include "core/errors.h"
#include "core/ignored_failure.h"

#include <QCoro/QCoroFuture>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace orvo {

namespace {

ViewerTempFiles::DirectoryLookup &sharedTempLookup()
{
    static ViewerTempFiles::DirectoryLookup lookup = [] { return QDir::tempPath(); };
    return lookup;
}

// A directory registered under another name is deleted at exit, but no later run would prune it.
bool isViewerTempName(const QByteArray &name)
{
    return name.startsWith("orvo-open-") || name.startsWith("orvo-share");
}

int removeTreeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    // A directory goes once its contents are gone; anything else, a link included, is unlinked
    // itself: nftw with FTW_PHYS never follows a link into its target.
    return ::remove(path) == 0 ? 0 : -1;
}

// Deletes the directory with its contents, never following a link; false when something stayed.
bool removeTree(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // A directory that is already gone counts as deleted.
    if (::lstat(native.constData(), &info) != 0)
        return true;
    if (!S_ISDIR(info.st_mode))
        return false;
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed.
    // FTW_MOUNT stays on one file system, and 32 limits open descriptors, not depth.
    return ::nftw(native.constData(), removeTreeEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

// The stale untracked viewer directories of `temporary`, deleted; runs on a worker.
int pruneStaleDirectories(const QString &temporary, const QSet<QString> &tracked,
                          std::int64_t cutOffMicros)
{
    const QByteArray native = QFile::encodeName(temporary);
    const std::unique_ptr<DIR, int (*)(DIR *)> listing(::opendir(native.constData()), ::closedir);
    if (!listing)
        return 0;
    int deleted = 0;
    while (const dirent *entry = ::readdir(listing.get())) {
        const QByteArray name(entry->d_name);
        if (!isViewerTempName(name))
            continue;
        const QString path = QDir(temporary).filePath(QFile::decodeName(name));
        // Matched by exact spelling, so a tracked path must be joined as it is here.
        if (tracked.contains(path))
            continue;
        struct stat info {};
        // lstat: a link that carries a viewer name is neither followed nor deleted.
        if (::fstatat(::dirfd(listing.get()), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode))
            continue;
        const std::int64_t modifiedMicros =
            std::int64_t(info.st_mtim.tv_sec) * 1'000'000 + info.st_mtim.tv_nsec / 1000;
        // A directory exactly at the cut-off is deleted; one microsecond newer and it stays.
        if (modifiedMicros > cutOffMicros)
            continue;
        if (removeTree(path))
            ++deleted;
    }
    return deleted;
}

QString makePrivateDirectory(const QString &temporary, const QString &prefix)
{
    QTemporaryDir directory(QDir(temporary).filePath(prefix + QStringLiteral("XXXXXX")));
    if (!directory.isValid())
        throw StateError(QStringLiteral("Could not create a temporary folder."));
    // Without this the directory would be deleted when the local goes out of scope.
    directory.setAutoRemove(false);
    const QString path = directory.path();
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        throw StateError(QStringLiteral("Could not create a temporary folder."));
    // Any group or other bit triggers the chmod: 0755 & 077 is 055. If it fails, the still empty
    // directory is removed, as nobody tracks it yet.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        ::rmdir(native.constData());
        throw StateError(QStringLiteral("Could not create a temporary folder."));
    }
    return path;
}

// Takes the future by value, so each caller's coroutine holds its own handle on the one result.
QCoro::Task<int> awaitPrune(QFuture<int> prune)
{
    const int deleted = co_await prune;
    co_return deleted;
}

} // namespace

// The clock is kept by reference and must outlive this object.
ViewerTempFiles::ViewerTempFiles(DirectoryLookup temporaryDirectory, const Clock &clock)
    : m_temporaryDirectory(std::move(temporaryDirectory)), m_clock(clock)
{}

ViewerTempFiles &ViewerTempFiles::shared()
{
    // Asks for the lookup on each call, so a replacement set later takes effect.
    static ViewerTempFiles instance([] { return sharedTempLookup()(); }, Clock::system());
    return instance;
}

void ViewerTempFiles::setSharedDirectoryLookup(DirectoryLookup temporaryDirectory)
{
    sharedTempLookup() = std::move(temporaryDirectory);
}

void ViewerTempFiles::firstUse()
{
    if (!m_prune)
        pruneAtStartup();
    ensureListener();
}

void ViewerTempFiles::ensureListener()
{
    if (m_listening)
        return;
    // Without an application yet, the next use tries again.
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    connect(application, &QCoreApplication::aboutToQuit, this, [this] { handleExitRequest(); });
    m_listening = true;
}

QCoro::Task<QString> ViewerTempFiles::createDirectory(QString prefix)
{
    firstUse();
    QFuture<QString> making =
        QtConcurrent::run(makePrivateDirectory, m_temporaryDirectory(), prefix);
    QString path;
    try {
        // A StateError passes with its own message; anything else is reported and turned into one,
        // so callers handle a single type.
        path = co_await making;
    } catch (const StateError &) {
        throw;
    } catch (...) {
        ignoreFailure("creating a viewer temporary directory");
        throw StateError(QStringLiteral("Could not create a temporary folder."));
    }
    // A prune already running does not know this path, but the directory is newer than its
    // cut-off.
    m_tracked.insert(path);
    co_return path;
}

void ViewerTempFiles::track(const QString &directory)
{
    // Tracked before the prune may start, so the prune never takes it.
    m_tracked.insert(directory);
    firstUse();
}

QCoro::Task<int> ViewerTempFiles::pruneAtStartup()
{
    if (!m_prune) {
        // In microseconds: 86'400'000 ms * 1000 is 24 hours. The worker gets a copy of m_tracked,
        // so later inserts do not reach it.
        const std::int64_t cutOffMicros = m_clock.now().micros() - kMaxAgeMillis * 1000;
        m_prune = QtConcurrent::run(pruneStaleDirectories, m_temporaryDirectory(), m_tracked,
                                    cutOffMicros);
    }
    return awaitPrune(*m_prune);
}

void ViewerTempFiles::deleteAll()
{
    for (const QString &path : std::as_const(m_tracked))
        if (!removeTree(path))
            ignoreFailure("deleting a viewer temporary directory",
                          std::make_exception_ptr(StateError(path)));
    // Cleared after failures too, so each directory gets one attempt here.
    m_tracked.clear();
}

bool ViewerTempFiles::handleExitRequest()
{
    deleteAll();
    return true;
}

} // namespace orvo
