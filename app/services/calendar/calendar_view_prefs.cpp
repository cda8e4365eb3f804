/*
 * Stores the calendar view settings as one JSON object whose members are setting names, each
 * holding an object keyed by account, such as {"hidden": {"srv|ann": ["a", "b"]}}. A getter loads
 * the document and picks out its own account's entry, treating an entry of the wrong type as
 * absent. A setter only prepares the value; enqueue turns it into an optional entry and puts
 * saveViewPrefs on the file's queue, where the read, the change and the write form one job, so
 * that queued saves do not lose each other's entries.
 */
#include "services/calendar/calendar_view_prefs.h"

#include "core/json.h"
#include "core/text.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "services/calendar/calendar_prefs_file.h"
#include "services/store/file_operation_queue.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

const QString kViewPrefsFileName = QStringLiteral("calendar_view.json");
constexpr qsizetype kMaxRecentZones = 5;

// The result may refer into `data`, so the caller keeps the document in a local for as long as it
// uses the entry.
const Json &accountEntry(const Json &data, const char *member, const QString &accountKey)
{
    return json::member(json::member(data, member), accountKey.toStdString().c_str());
}

// Reads the file, sets or removes (none) the account's entry of `member`, and writes it back.
QCoro::Task<> saveViewPrefs(QString path, std::shared_ptr<FileSystem> fileSystem,
                            QString accountKey, std::string member, std::optional<Json> entry)
{
    // Replacing an unreadable file would drop every other account's settings without a copy.
    Json data = co_await readCalendarPrefsObject(fileSystem, path, true);
    // A member that is not an object is replaced by an empty one. `updated` is a copy, because
    // `current` may refer into `data`, which is assigned below.
    const Json &current = json::member(data, member.c_str());
    Json updated = current.is_object() ? current : Json::object();
    const std::string key = accountKey.toStdString();
    if (entry)
        updated[key] = std::move(*entry);
    else
        updated.erase(key);
    data[member] = std::move(updated);
    co_await writeCalendarPrefsObject(fileSystem, path, json::dumpPretty(data));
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
    const Json data = co_await readCalendarPrefsObject(m_fileSystem, path(), false);
    QSet<QString> keys;
    const Json &entry = accountEntry(data, "hidden", m_accountKey);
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
    // QSet has no fixed order, so sorting makes equal sets give equal file text.
    QStringList sorted(keys.cbegin(), keys.cend());
    std::sort(sorted.begin(), sorted.end());
    return enqueue("hidden", sorted, std::nullopt);
}

QCoro::Task<QStringList> FileCalendarViewPrefs::recentTimeZones()
{
    const Json data = co_await readCalendarPrefsObject(m_fileSystem, path(), false);
    const Json &entry = accountEntry(data, "recent_time_zones", m_accountKey);
    QStringList zones = entry.is_array() ? json::stringEntries(entry) : QStringList();
    // Cut on reading too, so a file that holds seven zones still yields the first five.
    co_return zones.mid(0, kMaxRecentZones);
}

QCoro::Task<> FileCalendarViewPrefs::setRecentTimeZones(QStringList zones)
{
    // An empty list is stored as an empty array, whereas an empty hidden set removes the entry.
    return enqueue("recent_time_zones", zones.mid(0, kMaxRecentZones), std::nullopt);
}

QCoro::Task<std::optional<double>> FileCalendarViewPrefs::hourHeight()
{
    const Json data = co_await readCalendarPrefsObject(m_fileSystem, path(), false);
    const Json &entry = accountEntry(data, "hour_height", m_accountKey);
    // The type is checked first, as get<double>() throws for a value that is not a number.
    if (entry.is_number() && std::isfinite(entry.get<double>()))
        co_return entry.get<double>();
    co_return std::nullopt;
}

QCoro::Task<> FileCalendarViewPrefs::setHourHeight(double height)
{
    return enqueue("hour_height", std::nullopt, height);
}

// With neither argument the entry stays none and saveViewPrefs erases the account's key; strings
// win if both are given.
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
    // The job owns copies of what it needs and does not touch this object, which may be gone by
    // the time the queue reaches it.
    auto saving = FileOperationQueue::perFile().run<void>(
        FileOperationQueue::normalisedPath(file),
        [fileSystem = m_fileSystem, file, key = m_accountKey, name = std::string(member),
         entry]() mutable { return saveViewPrefs(file, fileSystem, key, name, std::move(entry)); });
    co_await std::move(saving);
}

} // namespace orvo
