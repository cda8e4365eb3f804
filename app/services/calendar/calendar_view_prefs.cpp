#include "services/calendar/calendar_view_prefs.h"

#include "core/ignored_failure.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "services/store/atomic_file.h"
#include "services/store/file_operation_queue.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace orvo {
namespace {

const QString kViewPrefsFileName = QStringLiteral("calendar_view.json");
constexpr qsizetype kMaxRecentZones = 5;

// What the file holds: an object, or none when it is missing; `readable` is false for bytes
// that are not a UTF-8 JSON object.
struct ViewPrefsFile {
    bool exists = false;
    bool readable = true;
    Json data = Json::object();
};

QCoro::Task<ViewPrefsFile> readViewPrefs(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    // Read without asking for the file's status first: every hop to the disk threads costs the
    // UI thread a wake-up.
    ViewPrefsFile file;
    QByteArray bytes;
    try {
        bytes = co_await fileSystem->readFile(path);
    } catch (const FileSystemError &error) {
        if (!error.isNotFound())
            throw;
        co_return file;
    }
    file.exists = true;
    // json::parse refuses bad UTF-8 and nesting deeper than 256 levels.
    std::optional<Json> parsed = json::parse(bytes);
    if (parsed && parsed->is_object())
        file.data = std::move(*parsed);
    else
        file.readable = false;
    co_return file;
}

const Json &accountEntry(const Json &data, const char *member, const QString &accountKey)
{
    return json::member(json::member(data, member), accountKey.toStdString().c_str());
}

QString temporaryPath(const QString &path)
{
    static std::atomic<quint64> counter{0};
    return path + u'.' + QString::number(QCoreApplication::applicationPid()) + u'.' +
           QString::number(++counter) + QStringLiteral(".tmp");
}

// Writes "<path>.<pid>.<n>.tmp" (flushed) and renames it over the file; the directory is made
// only when the write finds it missing.
QCoro::Task<> writeTemporary(std::shared_ptr<FileSystem> fileSystem, QString temporary,
                             QByteArray bytes)
{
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

QCoro::Task<> writeViewPrefs(std::shared_ptr<FileSystem> fileSystem, QString path, Json data)
{
    const QString temporary = temporaryPath(path);
    std::exception_ptr failure;
    try {
        const QByteArray bytes = json::dumpPretty(data);
        co_await writeTemporary(fileSystem, temporary, bytes);
        co_await fileSystem->rename(temporary, path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    try {
        const bool left = co_await fileExists(fileSystem, temporary);
        if (left)
            co_await fileSystem->remove(temporary);
    } catch (...) {
        ignoreFailure("deleting the temporary copy of the calendar view settings");
    }
    std::rethrow_exception(failure);
}

// Reads the file, sets or removes (none) the account's entry of `member`, and writes it back.
QCoro::Task<> saveViewPrefs(QString path, std::shared_ptr<FileSystem> fileSystem,
                            QString accountKey, std::string member, std::optional<Json> entry)
{
    ViewPrefsFile file = co_await readViewPrefs(fileSystem, path);
    if (file.exists && !file.readable) {
        // Replacing it would drop every other account's settings without a copy.
        co_await moveFileAside(fileSystem, path);
    }
    const Json &current = json::member(file.data, member.c_str());
    Json updated = current.is_object() ? current : Json::object();
    const std::string key = accountKey.toStdString();
    if (entry)
        updated[key] = std::move(*entry);
    else
        updated.erase(key);
    file.data[member] = std::move(updated);
    co_await writeViewPrefs(fileSystem, path, std::move(file.data));
}

} // namespace

FileCalendarViewPrefs::FileCalendarViewPrefs(QString accountKey, std::function<QString()> directory,
                                             std::shared_ptr<FileSystem> fileSystem)
    : m_accountKey(std::move(accountKey)),
      m_directory(directory ? std::move(directory)
                            : std::function<QString()>(Directories::applicationSupport)),
      m_fileSystem(fileSystem ? std::move(fileSystem) : FileSystem::real())
{}

QString FileCalendarViewPrefs::accountKeyFor(const QString &serverBaseUrl, const QString &userName)
{
    return text::trimmed(serverBaseUrl) + u'|' + userName;
}

QString FileCalendarViewPrefs::path() const
{
    return QFileInfo(m_directory() + u'/' + kViewPrefsFileName).absoluteFilePath();
}

QCoro::Task<QSet<QString>> FileCalendarViewPrefs::hiddenCalendars()
{
    const ViewPrefsFile file = co_await readViewPrefs(m_fileSystem, path());
    QSet<QString> keys;
    const Json &entry = accountEntry(file.data, "hidden", m_accountKey);
    if (entry.is_array()) {
        for (const QString &key : json::stringEntries(entry))
            keys.insert(key);
    }
    co_return keys;
}

QCoro::Task<> FileCalendarViewPrefs::setHiddenCalendars(QSet<QString> keys)
{
    if (keys.isEmpty())
        return enqueue("hidden", std::nullopt, std::nullopt);
    QStringList sorted(keys.cbegin(), keys.cend());
    std::sort(sorted.begin(), sorted.end());
    return enqueue("hidden", sorted, std::nullopt);
}

QCoro::Task<QStringList> FileCalendarViewPrefs::recentTimeZones()
{
    const ViewPrefsFile file = co_await readViewPrefs(m_fileSystem, path());
    const Json &entry = accountEntry(file.data, "recent_time_zones", m_accountKey);
    QStringList zones = entry.is_array() ? json::stringEntries(entry) : QStringList();
    co_return zones.mid(0, kMaxRecentZones);
}

QCoro::Task<> FileCalendarViewPrefs::setRecentTimeZones(QStringList zones)
{
    return enqueue("recent_time_zones", zones.mid(0, kMaxRecentZones), std::nullopt);
}

QCoro::Task<std::optional<double>> FileCalendarViewPrefs::hourHeight()
{
    const ViewPrefsFile file = co_await readViewPrefs(m_fileSystem, path());
    const Json &entry = accountEntry(file.data, "hour_height", m_accountKey);
    if (entry.is_number() && std::isfinite(entry.get<double>()))
        co_return entry.get<double>();
    co_return std::nullopt;
}

QCoro::Task<> FileCalendarViewPrefs::setHourHeight(double height)
{
    return enqueue("hour_height", std::nullopt, height);
}

QCoro::Task<> FileCalendarViewPrefs::enqueue(const char *member, std::optional<QStringList> strings,
                                             std::optional<double> number)
{
    // The path is taken now, so that the save joins the file's queue in call order; a failing
    // directory lookup fails the caller.
    const QString file = path();
    std::optional<Json> entry;
    if (strings) {
        entry = Json::array();
        for (const QString &text : *strings)
            entry->push_back(text.toStdString());
    } else if (number) {
        entry = Json(*number);
    }
    auto saving = FileOperationQueue::perFile().run<void>(
        FileOperationQueue::normalisedPath(file),
        [fileSystem = m_fileSystem, file, key = m_accountKey, name = std::string(member),
         entry]() mutable { return saveViewPrefs(file, fileSystem, key, name, std::move(entry)); });
    co_await std::move(saving);
}

} // namespace orvo
