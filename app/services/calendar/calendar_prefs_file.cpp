/*
 * Loads and replaces small JSON preference files through the asynchronous file system. A read
 * yields an object whether the file is missing, unreadable as JSON or good, and can move bad
 * content aside first. A write goes to a uniquely named temporary file and then renames it over
 * the target, cleaning up after a failure. The caller does the merging: it reads the object,
 * changes it and passes the whole content back as bytes.
 */
#include "services/calendar/calendar_prefs_file.h"

#include "core/ignored_failure.h"
#include "core/json.h"
#include "platform/file_system.h"
#include "services/store/atomic_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <atomic>

namespace orvo {
namespace {

Q_LOGGING_CATEGORY(lcCalendarPrefs, "orvo.calendar.prefs")

QString calendarPrefsTemporaryPath(const QString &path)
{
    // The process id separates running instances and the counter separates writes within one, so
    // two writes do not share a temporary file.
    static std::atomic<quint64> counter{0};
    return path + u'.' + QString::number(QCoreApplication::applicationPid()) + u'.' +
           QString::number(++counter) + QStringLiteral(".tmp");
}

// The directory is made only when the write finds it missing.
QCoro::Task<> writeCalendarPrefsTemporary(std::shared_ptr<FileSystem> fileSystem, QString temporary,
                                          QByteArray bytes)
{
    // The retry is only noted here, because C++ does not allow co_await inside a catch handler.
    bool missingDirectory = false;
    try {
        co_await fileSystem->writeFile(temporary, bytes);
    } catch (const FileSystemError &error) {
        if (!error.isNotFound())
            throw;
        missingDirectory = true;
    }
    if (!missingDirectory)
        co_return;
    co_await fileSystem->makeDirectories(QFileInfo(temporary).absolutePath());
    co_await fileSystem->writeFile(temporary, bytes);
}

} // namespace

QCoro::Task<Json> readCalendarPrefsObject(std::shared_ptr<FileSystem> fileSystem, QString path,
                                          bool setAsideUnreadable)
{
    // Read without asking for the file's status first: every hop to the disk threads costs the
    // UI thread a wake-up.
    QByteArray bytes;
    try {
        bytes = co_await fileSystem->readFile(path);
    } catch (const FileSystemError &error) {
        if (!error.isNotFound())
            throw;
        // A missing file is the normal first-run state, so there is nothing to set aside or warn
        // about.
        co_return Json::object();
    }
    // json::parse refuses bad UTF-8 and nesting deeper than 256 levels.
    std::optional<Json> parsed = json::parse(bytes);
    if (parsed && parsed->is_object())
        co_return std::move(*parsed);
    if (setAsideUnreadable) {
        // Done before returning the empty object, since the caller's next write would replace the
        // only copy of these bytes.
        co_await moveFileAside(fileSystem, path);
        qCWarning(lcCalendarPrefs).noquote()
            << QFileInfo(path).fileName()
            << "did not read as a JSON object; it was kept beside it as a .corrupt copy and is "
               "written anew.";
    }
    co_return Json::object();
}

QCoro::Task<> writeCalendarPrefsObject(std::shared_ptr<FileSystem> fileSystem, QString path,
                                       QByteArray bytes)
{
    const QString temporary = calendarPrefsTemporaryPath(path);
    // Holds the first error until the cleanup is done, as the cleanup has to co_await outside the
    // handler.
    std::exception_ptr failure;
    try {
        co_await writeCalendarPrefsTemporary(fileSystem, temporary, std::move(bytes));
        co_await fileSystem->rename(temporary, path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    try {
        // The write may have failed before it created the file, so removal is tried only when
        // something is there.
        const bool left = co_await fileExists(fileSystem, temporary);
        if (left)
            co_await fileSystem->remove(temporary);
    } catch (...) {
        // A failed cleanup is swallowed so that the caller gets the error that stopped the write.
        ignoreFailure("deleting the temporary copy of a calendar preference file");
    }
    std::rethrow_exception(failure);
}

} // namespace orvo
