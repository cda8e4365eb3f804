/*
 * Keeps the sharing record of all accounts in one JSON file, with nothing cached between calls.
 * Plain reads go straight to the file and take file-system errors as an empty record. Changes pass
 * through a per-file queue: update hands updateMacPrefs a small edit, which runs on freshly read
 * data and reports whether a write is needed. Storing the device id uses the same queue through a
 * function of its own, because it must return a value.
 */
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
    // The first read and the queued one share this test, so they agree on what is damaged: an id
    // of 7 characters counts as none, one of 8 is kept.
    std::optional<QString> id = json::stringOrNone(json::member(data, "device_id"));
    if (id && id->size() >= kMinDeviceIdLength)
        return id;
    return std::nullopt;
}

QCoro::Task<> updateMacPrefs(std::shared_ptr<FileSystem> fileSystem, QString path,
                             std::function<bool(Json &)> change)
{
    // A file-system error is not caught here, unlike in readMacPrefs. Taking an unreadable file
    // for empty would let the write below wipe the other accounts' entries.
    Json data = co_await readCalendarPrefsObject(fileSystem, path, true);
    if (!change(data))
        co_return;
    co_await writeCalendarPrefsObject(fileSystem, path, json::dumpCompact(data));
}

// The account's entry under `key`, made an object when it is not one.
Json &accountObject(Json &data, const char *key, const std::string &account)
{
    // Indexing creates a missing key, so this is for edits only, and a value of the wrong type is
    // replaced. The returned reference points into data and lasts only while the entry stays
    // there.
    Json &all = data[key];
    if (!all.is_object())
        all = Json::object();
    Json &entry = all[account];
    if (!entry.is_object())
        entry = Json::object();
    return entry;
}

MacOpOutcome outcomeFrom(const Json &entry)
{
    MacOpOutcome outcome;
    outcome.status = json::stringOrNone(json::member(entry, "status")).value_or(QString());
    outcome.eventId = json::stringOrNone(json::member(entry, "event_id"));
    outcome.reason = json::stringOrNone(json::member(entry, "reason"));
    return outcome;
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
    // The directory function is called each time, not once at construction, so a changed answer
    // takes effect at the next call.
    return QFileInfo(m_directory() + u'/' + kMacPrefsFileName).absoluteFilePath();
}

QCoro::Task<std::optional<QStringList>> FileMacCalendarPrefs::sharedCalendarIds()
{
    const Json data = co_await readMacPrefs(m_fileSystem, path());
    const Json &entry =
        json::member(json::member(data, "shared"), m_accountKey.toStdString().c_str());
    // Only an array counts as sharing: a stored [] gives an empty list, while a missing key or
    // another type gives none.
    if (!entry.is_array())
        co_return std::nullopt;
    co_return json::stringEntries(entry);
}

QCoro::Task<> FileMacCalendarPrefs::update(std::function<bool(Json &)> change)
{
    // The path is taken now, so that the write joins the file's queue in call order.
    const QString file = path();
    // The queue is keyed by the normalised path, so separate instances on one file share it. The
    // lambda captures copies and not this, so the queued work does not depend on the object's
    // lifetime.
    QCoro::Task<> saving = FileOperationQueue::perFile().run<void>(
        FileOperationQueue::normalisedPath(file),
        [fileSystem = m_fileSystem, file, change = std::move(change)] {
            // The lambda is no coroutine itself: updateMacPrefs takes its arguments by value and
            // holds them in its own frame while suspended.
            return updateMacPrefs(fileSystem, file, change);
        });
    co_await std::move(saving);
}

QCoro::Task<> FileMacCalendarPrefs::setSharedCalendarIds(std::optional<QStringList> ids)
{
    const std::string key = m_accountKey.toStdString();
    QCoro::Task<> saving = update([key, ids](Json &data) {
        const Json &current = json::member(data, "shared");
        Json shared = current.is_object() ? current : Json::object();
        if (ids) {
            Json list = Json::array();
            for (const QString &id : *ids)
                list.push_back(json::fromString(id));
            shared[key] = std::move(list);
        } else {
            // Erasing a key that is not there changes nothing, yet the file is still written, as
            // this edit returns true either way.
            shared.erase(key);
        }
        data["shared"] = std::move(shared);
        return true;
    });
    co_await std::move(saving);
}

QCoro::Task<QString> FileMacCalendarPrefs::deviceId()
{
    const QString file = path();
    // Once an id is stored, the call ends after this read and never enters the queue.
    const Json data = co_await readMacPrefs(m_fileSystem, file);
    if (std::optional<QString> stored = storedDeviceId(data))
        co_return *stored;
    QCoro::Task<QString> storing = FileOperationQueue::perFile().run<QString>(
        FileOperationQueue::normalisedPath(file),
        [fileSystem = m_fileSystem, file] { return storeMacDeviceId(fileSystem, file); });
    co_return co_await std::move(storing);
}

} // namespace orvo

namespace orvo {

QCoro::Task<QHash<QString, MacOpOutcome>> FileMacCalendarPrefs::recordedOutcomes()
{
    const Json data = co_await readMacPrefs(m_fileSystem, path());
    const Json &entries =
        json::member(json::member(data, "op_outcomes"), m_accountKey.toStdString().c_str());
    QHash<QString, MacOpOutcome> outcomes;
    if (!entries.is_object())
        co_return outcomes;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        MacOpOutcome outcome = outcomeFrom(entry.value());
        // An entry without a status does not tell what happened, so its operation is left out as
        // if never recorded.
        if (!outcome.status.isEmpty())
            outcomes.insert(QString::fromStdString(entry.key()), std::move(outcome));
    }
    co_return outcomes;
}

QCoro::Task<> FileMacCalendarPrefs::recordOutcome(QString operationId, MacOpOutcome outcome)
{
    const std::string key = m_accountKey.toStdString();
    QCoro::Task<> saving = update([key, operationId, outcome](Json &data) {
        Json entry = Json::object();
        entry["status"] = json::fromString(outcome.status);
        // Absent fields are left out rather than stored as null. A second outcome for the same
        // operation replaces the whole entry, so an old reason does not linger.
        if (outcome.eventId)
            entry["event_id"] = json::fromString(*outcome.eventId);
        if (outcome.reason)
            entry["reason"] = json::fromString(*outcome.reason);
        accountObject(data, "op_outcomes", key)[operationId.toStdString()] = std::move(entry);
        return true;
    });
    co_await std::move(saving);
}

QCoro::Task<> FileMacCalendarPrefs::keepOutcomesOf(QStringList listed)
{
    const std::string key = m_accountKey.toStdString();
    QCoro::Task<> saving = update([key, listed](Json &data) {
        const Json &all = json::member(data, "op_outcomes");
        // Tested before accountObject, which would otherwise create an empty entry for an account
        // that has none.
        if (!json::member(all, key.c_str()).is_object())
            return false;
        Json &entries = accountObject(data, "op_outcomes", key);
        bool forgot = false;
        // Erasing returns the next position, so the loop steps forward itself only past entries it
        // keeps. With a, b and c recorded and only b listed, a and c go, b stays and forgot
        // becomes true.
        for (auto entry = entries.begin(); entry != entries.end();) {
            if (listed.contains(QString::fromStdString(entry.key()))) {
                ++entry;
            } else {
                entry = entries.erase(entry);
                forgot = true;
            }
        }
        // This erase destroys the object that entries refers to, so only forgot is read
        // afterwards. If the entry was empty from the start, forgot is false and its removal is
        // not written.
        if (entries.empty())
            data["op_outcomes"].erase(key);
        return forgot;
    });
    co_await std::move(saving);
}

QCoro::Task<bool> FileMacCalendarPrefs::removalPending()
{
    const Json data = co_await readMacPrefs(m_fileSystem, path());
    co_return json::stringEntries(json::member(data, "pending_removals")).contains(m_accountKey);
}

QCoro::Task<> FileMacCalendarPrefs::setRemovalPending(bool pending)
{
    const QString account = m_accountKey;
    QCoro::Task<> saving = update([account, pending](Json &data) {
        const QStringList before = json::stringEntries(json::member(data, "pending_removals"));
        // A mark already in the wanted state needs no write.
        if (before.contains(account) == pending)
            return false;
        QStringList after = before;
        // Duplicates go too: clearing A in [A, B, A] leaves [B], and setting A in [B] gives [B,
        // A].
        after.removeAll(account);
        if (pending)
            after.append(account);
        Json list = Json::array();
        for (const QString &entry : std::as_const(after))
            list.push_back(json::fromString(entry));
        data["pending_removals"] = std::move(list);
        return true;
    });
    co_await std::move(saving);
}

} // namespace orvo
