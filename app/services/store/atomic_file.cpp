#include "services/store/atomic_file.h"

#include "core/ignored_failure.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"
#include "services/store/off_thread_release.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace orvo {
namespace {

// GCC 12 miscompiles some co_await expressions used directly as conditions, so results are bound
// to named locals before they are tested.

bool passes(const std::function<bool(const QByteArray &)> &isGood,
            const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return false;
    try {
        return isGood(*bytes);
    } catch (...) {
        ignoreFailure("checking the contents of the file to replace");
        return false;
    }
}

// Whether the file can be read and its bytes pass the test; a file that cannot be read fails it.
// The test decodes a whole file (the account file can be tens of megabytes), so it runs on a
// worker thread; the tests are pure functions of the bytes.
QCoro::Task<bool> readsAsGood(std::shared_ptr<FileSystem> fileSystem, QString path,
                              std::function<bool(const QByteArray &)> isGood)
{
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await fileSystem->readFile(path);
    } catch (const FileSystemError &) {
        // Left empty: an unreadable file is one that fails the test.
    }
    auto testing = onPool(storeWorkPool(),
                          std::function<bool()>([isGood, bytes] { return passes(isGood, bytes); }));
    const bool good = co_await testing;
    co_return good;
}

const QString kAsideMark = QStringLiteral(".corrupt-");

QCoro::Task<QString> freeAsideName(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    QString candidate = path + kAsideMark + stamp;
    for (int n = 2;; ++n) {
        const bool taken = co_await fileExists(fileSystem, candidate);
        if (!taken)
            co_return candidate;
        candidate = path + kAsideMark + stamp + QLatin1Char('-') + QString::number(n);
    }
}

// When a copy was moved aside: its UTC time, then the number freeAsideName added within one
// millisecond (1 without one), so that "-10" comes after "-9".
std::pair<QString, int> asideOrder(const QString &suffix)
{
    const qsizetype dash = suffix.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return {suffix, 1};
    return {suffix.left(dash), suffix.mid(dash + 1).toInt()};
}

// Deletes all but the newest kMaxRejectedCopies copies moved aside from `path`, so that a disk
// that keeps damaging a file cannot fill up with its copies.
QCoro::Task<> dropOldAsideCopies(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    const QFileInfo file(path);
    const QString prefix = file.fileName() + kAsideMark;
    const QStringList names = co_await fileSystem->fileNames(file.absolutePath());
    std::vector<std::pair<std::pair<QString, int>, QString>> copies;
    for (const QString &name : names) {
        if (name.startsWith(prefix))
            copies.emplace_back(asideOrder(name.mid(prefix.size())), name);
    }
    if (copies.size() <= static_cast<std::size_t>(kMaxRejectedCopies))
        co_return;
    std::sort(copies.begin(), copies.end(), [](const auto &a, const auto &b) { return a > b; });
    for (std::size_t n = kMaxRejectedCopies; n < copies.size(); ++n)
        co_await fileSystem->remove(file.absolutePath() + QLatin1Char('/') + copies[n].second);
}

// Renames the file to a free "<name>.corrupt-<UTC time>" and trims the older copies.
QCoro::Task<> moveAside(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    const QString aside = co_await freeAsideName(fileSystem, path);
    co_await fileSystem->rename(path, aside);
    try {
        QCoro::Task<> dropping = dropOldAsideCopies(fileSystem, path);
        co_await std::move(dropping);
    } catch (...) {
        ignoreFailure("deleting old copies of a damaged file");
    }
}

// What is under the name before the replacement.
struct CurrentFile {
    bool exists = false;
    // It holds exactly the bytes the caller knows to be good.
    bool knownGood = false;
};

// Reads only: it runs while the new content is being written, as the two touch different files.
QCoro::Task<CurrentFile> inspectCurrent(std::shared_ptr<FileSystem> fileSystem, QString path,
                                        QByteArray knownGoodContent)
{
    CurrentFile current;
    current.exists = co_await fileExists(fileSystem, path);
    if (current.exists && !knownGoodContent.isEmpty()) {
        try {
            current.knownGood = co_await fileSystem->hasContent(path, knownGoodContent);
        } catch (const FileSystemError &) {
            // Left false: a file that cannot be compared is read and tested instead.
        }
    }
    // The caller's copy of a large old text may go before this frame does.
    if (!knownGoodContent.isEmpty())
        releaseOffThread(std::move(knownGoodContent));
    co_return current;
}

// Below this size a new file's pages are few, and dropping the backup's cached pages would cost
// more than it saves.
constexpr qsizetype kLargeFileBytes = qsizetype(4) << 20;

} // namespace

QCoro::Task<> moveFileAside(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    co_await moveAside(std::move(fileSystem), std::move(path));
}

QCoro::Task<AtomicReplaceResult> replaceFileAtomically(std::shared_ptr<FileSystem> fileSystem,
                                                       QString path, QByteArray content,
                                                       AtomicReplaceOptions options)
{
    const QString temporary = path + QStringLiteral(".tmp");
    const QString backup = path + QStringLiteral(".bak");

    // The backup is replaced below or stays as it is on the disk; either way its cached pages are
    // not needed now, and the new file's pages can take over their memory.
    if (content.size() >= kLargeFileBytes)
        co_await fileSystem->dropCachedPages(backup);
    QCoro::Task<> writing = fileSystem->writeFile(temporary, content);
    QByteArray knownGoodContent =
        options.previousIsGood ? std::exchange(options.knownGoodContent, {}) : QByteArray();
    QCoro::Task<CurrentFile> inspecting =
        inspectCurrent(fileSystem, path, std::move(knownGoodContent));
    std::exception_ptr writeFailure;
    try {
        co_await std::move(writing);
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (writeFailure) {
        // Nothing has changed yet; the inspection only read.
        try {
            co_await std::move(inspecting);
        } catch (...) {
            ignoreFailure("inspecting a file whose replacement failed to be written");
        }
        std::rethrow_exception(writeFailure);
    }

    AtomicReplaceResult result{options.backupKnownGood};
    bool movedToBackup = false;
    bool renamed = false;
    std::exception_ptr failure;
    try {
        const CurrentFile current = co_await std::move(inspecting);
        if (current.exists) {
            bool keep = true;
            if (options.previousIsGood && !current.knownGood)
                keep = co_await readsAsGood(fileSystem, path, options.previousIsGood);
            if (keep) {
                const bool hadBackup = co_await fileExists(fileSystem, backup);
                bool backupGood = true;
                if (hadBackup && options.keepRejectedCopy && !options.backupKnownGood)
                    backupGood = co_await readsAsGood(fileSystem, backup, options.previousIsGood);
                if (!backupGood)
                    co_await moveAside(fileSystem, backup);
                else if (hadBackup)
                    co_await fileSystem->remove(backup);
                co_await fileSystem->rename(path, backup);
                movedToBackup = true;
                result.backupKnownGood = static_cast<bool>(options.previousIsGood);
            } else if (options.keepRejectedCopy) {
                co_await moveAside(fileSystem, path);
            } else {
                co_await fileSystem->remove(path);
            }
        }
        if (options.beforeRename)
            options.beforeRename();
        co_await fileSystem->rename(temporary, path);
        renamed = true;
        if (options.afterRename)
            options.afterRename();
        if (options.onReplaced)
            options.onReplaced();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // Undo as far as the disk lets us; the caller hears the failure that stopped the
        // replacement.
        try {
            if (renamed) {
                const bool newFileThere = co_await fileExists(fileSystem, path);
                if (newFileThere)
                    co_await fileSystem->remove(path);
            }
            if (options.restoreBackupOnFailure && movedToBackup) {
                const bool nameTaken = co_await fileExists(fileSystem, path);
                const bool nameFree = !nameTaken;
                const bool backupThere = co_await fileExists(fileSystem, backup);
                if (nameFree && backupThere)
                    co_await fileSystem->rename(backup, path);
            }
        } catch (...) {
            ignoreFailure("undoing a failed file replacement");
        }
    }
    try {
        const bool temporaryLeft = co_await fileExists(fileSystem, temporary);
        if (temporaryLeft)
            co_await fileSystem->remove(temporary);
    } catch (...) {
        // A stray ".tmp" is overwritten by the next write.
        ignoreFailure("removing the temporary file of a replacement");
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

} // namespace orvo
