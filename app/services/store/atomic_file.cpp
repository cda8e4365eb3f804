#include "services/store/atomic_file.h"

#include "core/ignored_failure.h"
#include "platform/file_system.h"

#include <QDateTime>

#include <exception>
#include <optional>

namespace orvo {
namespace {

// GCC 12 miscompiles some co_await expressions used directly as conditions, so results are bound
// to named locals before they are tested.
QCoro::Task<bool> exists(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    const FileStatus status = co_await fileSystem->status(path);
    co_return status.exists;
}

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

QCoro::Task<QString> freeAsideName(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    QString candidate = path + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2;; ++n) {
        const bool taken = co_await exists(fileSystem, candidate);
        if (!taken)
            co_return candidate;
        candidate =
            path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    }
}

} // namespace

QCoro::Task<> replaceFileAtomically(std::shared_ptr<FileSystem> fileSystem, QString path,
                                    QByteArray content, AtomicReplaceOptions options)
{
    const QString temporary = path + QStringLiteral(".tmp");
    const QString backup = path + QStringLiteral(".bak");

    co_await fileSystem->writeFile(temporary, content);

    bool movedToBackup = false;
    bool renamed = false;
    std::exception_ptr failure;
    try {
        const bool hadFile = co_await exists(fileSystem, path);
        if (hadFile) {
            bool keep = true;
            if (options.previousIsGood) {
                bool known = false;
                if (!options.knownGoodContent.isEmpty()) {
                    try {
                        known = co_await fileSystem->hasContent(path, options.knownGoodContent);
                    } catch (const FileSystemError &) {
                    }
                }
                if (!known) {
                    std::optional<QByteArray> current;
                    try {
                        current = co_await fileSystem->readFile(path);
                    } catch (const FileSystemError &) {
                    }
                    keep = passes(options.previousIsGood, current);
                }
            }
            if (keep) {
                const bool hadBackup = co_await exists(fileSystem, backup);
                if (hadBackup)
                    co_await fileSystem->remove(backup);
                co_await fileSystem->rename(path, backup);
                movedToBackup = true;
            } else if (options.keepRejectedCopy) {
                const QString aside = co_await freeAsideName(fileSystem, path);
                co_await fileSystem->rename(path, aside);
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
                const bool newFileThere = co_await exists(fileSystem, path);
                if (newFileThere)
                    co_await fileSystem->remove(path);
            }
            if (options.restoreBackupOnFailure && movedToBackup) {
                const bool nameTaken = co_await exists(fileSystem, path);
                const bool nameFree = !nameTaken;
                const bool backupThere = co_await exists(fileSystem, backup);
                if (nameFree && backupThere)
                    co_await fileSystem->rename(backup, path);
            }
        } catch (...) {
            ignoreFailure("undoing a failed file replacement");
        }
    }
    try {
        const bool temporaryLeft = co_await exists(fileSystem, temporary);
        if (temporaryLeft)
            co_await fileSystem->remove(temporary);
    } catch (...) {
        // A stray ".tmp" is overwritten by the next write.
        ignoreFailure("removing the temporary file of a replacement");
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace orvo
