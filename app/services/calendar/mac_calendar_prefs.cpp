#include "services/calendar/mac_calendar_prefs.h"

#include "core/crypto.h"
#include "core/json.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "services/calendar/calendar_prefs_file.h"
#include "services/store/file_operation_queue.h"

#include <QFileInfo>

namespace orvo {
namespace {

const QString kMacPrefsFileName = QStringLiteral("mac_calendars.json");
// A shorter stored id is taken for damage and replaced.
constexpr qsizetype kMinDeviceIdLength = 8;

// Reading never fails: a file that cannot be read counts as empty.
QCoro::Task<Json> readMacPrefs(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    try {
        co_return co_await readCalendarPrefsObject(std::move(fileSystem), std::move(path), false);
    } catch (const FileSystemError &) {
        co_return Json::object();
    }
}

std::optional<QString> storedDeviceId(const Json &data)
{
    std::optional<QString> id = json::stringOrNone(json::member(data, "device_id"));
    if (id && id->size() >= kMinDeviceIdLength)
        return id;
    return std::nullopt;
}

QCoro::Task<> saveMacSharedIds(std::shared_ptr<FileSystem> fileSystem, QString path,
                               QString accountKey, std::optional<QStringList> ids)
{
    Json data = co_await readCalendarPrefsObject(fileSystem, path, true);
    const Json &current = json::member(data, "shared");
    Json shared = current.is_object() ? current : Json::object();
    const std::string key = accountKey.toStdString();
    if (ids) {
        Json list = Json::array();
        for (const QString &id : *ids)
            list.push_back(json::fromString(id));
        shared[key] = std::move(list);
    } else {
        shared.erase(key);
    }
    data["shared"] = std::move(shared);
    co_await writeCalendarPrefsObject(fileSystem, path, json::dumpCompact(data));
}

// Read again inside the file's queue, so that two first calls store one id between them.
QCoro::Task<QString> storeMacDeviceId(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    Json data = co_await readCalendarPrefsObject(fileSystem, path, true);
    if (std::optional<QString> stored = storedDeviceId(data))
        co_return *stored;
    const QString id = crypto::uuidV4();
    data["device_id"] = json::fromString(id);
    co_await writeCalendarPrefsObject(fileSystem, path, json::dumpCompact(data));
    co_return id;
}

} // namespace

FileMacCalendarPrefs::FileMacCalendarPrefs(QString accountKey, std::function<QString()> directory,
                                           std::shared_ptr<FileSystem> fileSystem)
    : m_accountKey(std::move(accountKey)),
      m_directory(directory ? std::move(directory)
                            : std::function<QString()>(Directories::applicationSupport)),
      m_fileSystem(fileSystem ? std::move(fileSystem) : FileSystem::real())
{}

QString FileMacCalendarPrefs::path() const
{
    return QFileInfo(m_directory() + u'/' + kMacPrefsFileName).absoluteFilePath();
}

QCoro::Task<std::optional<QStringList>> FileMacCalendarPrefs::sharedCalendarIds()
{
    const Json data = co_await readMacPrefs(m_fileSystem, path());
    const Json &entry =
        json::member(json::member(data, "shared"), m_accountKey.toStdString().c_str());
    if (!entry.is_array())
        co_return std::nullopt;
    co_return json::stringEntries(entry);
}

QCoro::Task<> FileMacCalendarPrefs::setSharedCalendarIds(std::optional<QStringList> ids)
{
    // The path is taken now, so that the write joins the file's queue in call order.
    const QString file = path();
    QCoro::Task<> saving = FileOperationQueue::perFile().run<void>(
        FileOperationQueue::normalisedPath(file),
        [fileSystem = m_fileSystem, file, key = m_accountKey, ids] {
            return saveMacSharedIds(fileSystem, file, key, ids);
        });
    co_await std::move(saving);
}

QCoro::Task<QString> FileMacCalendarPrefs::deviceId()
{
    const QString file = path();
    const Json data = co_await readMacPrefs(m_fileSystem, file);
    if (std::optional<QString> stored = storedDeviceId(data))
        co_return *stored;
    QCoro::Task<QString> storing = FileOperationQueue::perFile().run<QString>(
        FileOperationQueue::normalisedPath(file),
        [fileSystem = m_fileSystem, file] { return storeMacDeviceId(fileSystem, file); });
    co_return co_await std::move(storing);
}

} // namespace orvo
