/*
 * Keeps the drafts and pending records as one immutable snapshot in memory, mirrored on disk as a
 * JSON container beside attachment files named by their hash. Changes, attachment writes and
 * clearing wait their turn through serial, while draft and pending read the snapshot directly. A
 * change builds the whole next container, writes it to a temporary file, renames that into place
 * and only then swaps the snapshot. Because a newer open or a clear can happen while a coroutine
 * is suspended, ownership is tested again between the steps.
 */
#include "services/store/chat_recovery_store.h"

#include "core/crypto.h"
#include "core/errors.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "core/json_on_demand.h"
#include "core/patterns.h"
#include "core/text.h"
#include "platform/file_system.h"

#include <QSet>

#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace orvo {
namespace {

const QString kSessionChanged = QStringLiteral("Your Orvo session changed.");
const QByteArray kEmptyContainer = QByteArrayLiteral(R"({"version":1,"drafts":{},"pending":{}})");

// Maps a canonical directory to the token of the store that opened it last. An older store keeps
// its own token alive, so a new token can never get the same address and pass for the old one.
// There is no lock, so callers must stay on one thread.
QHash<QString, std::shared_ptr<void>> &leases()
{
    static QHash<QString, std::shared_ptr<void>> table;
    return table;
}

FileOperationQueue &directoryQueues()
{
    static FileOperationQueue queues;
    return queues;
}

// A format failure of one candidate; it only moves open on to the next candidate.
struct InvalidCandidate {};

// The levels a record may nest: the container and its "drafts" or "pending" map take two of the
// reader's levels.
constexpr int kRecordDepth = json::kMaxDepth - 2;

// Whether the value holds something that JSON text cannot carry, or that the container's reader
// would refuse: a non-finite number, a string that is not UTF-8, or arrays and objects nested
// more than `levelsLeft` deep.
bool holdsUnrepresentable(const Json &value, int levelsLeft)
{
    if (value.is_number_float())
        return !std::isfinite(value.get<double>());
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        return !text::isValidUtf8(
            QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    }
    // Only arrays and objects use up a level: with one level left, [1] passes but [[1]] is
    // refused. The limit also bounds the recursion.
    if (value.is_structured() && levelsLeft <= 0)
        return true;
    if (value.is_object()) {
        for (const auto &[key, entry] : value.items()) {
            if (!text::isValidUtf8(
                    QByteArray::fromRawData(key.data(), static_cast<qsizetype>(key.size()))) ||
                holdsUnrepresentable(entry, levelsLeft - 1))
                return true;
        }
    } else if (value.is_array()) {
        for (const Json &entry : value) {
            if (holdsUnrepresentable(entry, levelsLeft - 1))
                return true;
        }
    }
    return false;
}

// A copy that shares nothing with the caller's value, as a trip through JSON text would give:
// anything but an object becomes null, which means removal.
std::shared_ptr<const Json> copyRecord(const Json &record)
{
    // Both tests run before anything is queued, so a bad record cannot reach the container and
    // make it unreadable at the next load.
    if (!record.is_object())
        return std::make_shared<const Json>(nullptr);
    if (holdsUnrepresentable(record, kRecordDepth))
        throw std::invalid_argument("The record holds a value that JSON cannot represent.");
    return std::make_shared<const Json>(record);
}

const QRegularExpression &blobNamePattern()
{
    static const QRegularExpression pattern = anchored(QStringLiteral("[0-9a-f]{64}"));
    return pattern;
}

// Every string in the records that could name an attachment copy. The store does not look at the
// records' shape: any string equal to a copy's name keeps that copy.
void collectBlobNames(const Json &value, QSet<QString> &names)
{
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        // The length is only a cheap filter. A 64-character string that is no hash does no harm,
        // because the set is only asked about names that match blobNamePattern.
        if (text.size() == 64)
            names.insert(QString::fromStdString(text));
    } else if (value.is_structured()) {
        for (const Json &entry : value)
            collectBlobNames(entry, names);
    }
}

QByteArray encodeContainer(const Json &drafts, const Json &pending)
{
    Json container = Json::object();
    container["version"] = 1;
    container["drafts"] = drafts;
    container["pending"] = pending;
    return json::dumpCompact(container);
}

// Iterating a JSON object visits its values, not its keys; an empty map passes.
bool allObjects(const Json &map)
{
    for (const Json &entry : map) {
        if (!entry.is_object())
            return false;
    }
    return true;
}

} // namespace

// Shared as a pointer to const, so a change copies it and replaces the whole, never editing it in
// place.
struct ChatRecoveryStore::Contents {
    Json drafts = Json::object();
    Json pending = Json::object();
};

ChatRecoveryStore::ChatRecoveryStore(std::shared_ptr<FileSystem> fileSystem, QString directory,
                                     std::function<bool()> isCurrent)
    : m_fileSystem(std::move(fileSystem)), m_directory(std::move(directory)),
      m_isCurrent(std::move(isCurrent)), m_contents(std::make_shared<const Contents>())
{}

ChatRecoveryStore::~ChatRecoveryStore() = default;

std::shared_ptr<ChatRecoveryStore> ChatRecoveryStore::memory()
{
    // The null file system is never used, since each operation branches on the empty directory
    // first. The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<ChatRecoveryStore>(
        new ChatRecoveryStore(nullptr, QString(), [] { return true; }));
}

QCoro::Task<std::shared_ptr<ChatRecoveryStore>>
ChatRecoveryStore::open(QString directory, std::function<bool()> isCurrent)
{
    co_return co_await open(std::move(directory), std::move(isCurrent), FileSystem::real());
}

QCoro::Task<std::shared_ptr<ChatRecoveryStore>>
ChatRecoveryStore::open(QString directory, std::function<bool()> isCurrent,
                        std::shared_ptr<FileSystem> fileSystem)
{
    co_await fileSystem->makeDirectories(directory);
    // Two spellings of one directory must give the same key, or they would get separate leases and
    // queues.
    const QString canonical = co_await fileSystem->canonicalPath(directory);
    std::shared_ptr<ChatRecoveryStore> store(
        new ChatRecoveryStore(fileSystem, canonical, std::move(isCurrent)));
    store->m_lease = std::make_shared<LeaseToken>();
    // Taking the lease before queueing the load makes operations of an older store fail at their
    // next check; the load then runs once those ahead of it have ended.
    leases().insert(canonical, store->m_lease);
    std::function<QCoro::Task<>()> loading = [store] { return load(store); };
    co_await serial<void>(store, std::move(loading));
    co_return store;
}

QCoro::Task<> ChatRecoveryStore::load(std::shared_ptr<ChatRecoveryStore> self)
{
    self->check();
    bool anyExisted = false;
    std::optional<Contents> loaded;
    bool loadedFromMain = false;
    const QString main = self->file();
    for (const QString &candidate : {main, main + QStringLiteral(".bak")}) {
        const FileStatus status = co_await self->m_fileSystem->status(candidate);
        if (!status.exists)
            continue;
        anyExisted = true;
        // An oversized, unparsable or wrongly shaped candidate is skipped in favour of the next
        // one, whereas text that is not UTF-8 ends the whole load.
        if (status.size > maxContainerBytes)
            continue; // "Recovery file too large."
        const QByteArray bytes = co_await self->m_fileSystem->readFile(candidate);
        if (!text::isValidUtf8(bytes))
            throw FileSystemError(
                QStringLiteral("Could not read “%1”: the file is not UTF-8 text.").arg(candidate),
                EILSEQ);
        const std::optional<Json> container = json::parseObjectOnDemand(bytes);
        if (!container)
            continue; // "Invalid recovery data."
        const Json &version = json::member(*container, "version");
        const Json &drafts = json::member(*container, "drafts");
        const Json &pending = json::member(*container, "pending");
        if (!version.is_number_integer() || json::toInt64(version) != 1 || !drafts.is_object() ||
            !pending.is_object())
            continue; // "Invalid recovery data."
        if (!allObjects(drafts) || !allObjects(pending))
            continue; // "Invalid recovery entry."
        loaded = Contents{drafts, pending};
        loadedFromMain = candidate == main;
        break;
    }
    self->check();
    // With no file at all the store starts empty. With files that are all invalid it must fail
    // instead, since going on as empty would let the next change overwrite them.
    if (anyExisted && !loaded)
        throw FormatError(QStringLiteral("Saved drafts could not be read."));
    if (loaded) {
        self->m_contents = std::make_shared<const Contents>(std::move(*loaded));
        // Loaded from ".bak": the damaged main file must not be copied over the good backup.
        self->m_mainKnownGood = loadedFromMain;
    }
    // Must follow the assignment of m_contents: against the initial empty contents every
    // attachment copy would look unused and be deleted.
    co_await dropUnusedBlobs(self);
}

QCoro::Task<> ChatRecoveryStore::dropUnusedBlobs(std::shared_ptr<ChatRecoveryStore> self)
{
    const QString blobs = self->m_directory + QStringLiteral("/blobs");
    QStringList names;
    try {
        QCoro::Task<QStringList> listing = self->m_fileSystem->fileNames(blobs);
        names = co_await std::move(listing);
    } catch (const FileSystemError &) {
        // The list of names stays empty, so nothing is deleted and the open still succeeds.
        ignoreFailure("listing the saved attachment copies");
    }
    QSet<QString> referenced;
    collectBlobNames(self->m_contents->drafts, referenced);
    collectBlobNames(self->m_contents->pending, referenced);
    for (const QString &name : names) {
        const bool halfWritten = name.endsWith(QStringLiteral(".tmp"));
        const QString blob = halfWritten ? name.chopped(4) : name;
        // A ".tmp" file goes even when a record names its hash, because it was never renamed into
        // a finished copy. For "<hash>.tmp" the last 4 characters are cut and the rest is matched;
        // files with other names are left alone.
        if (!fullMatch(blobNamePattern(), blob) || (!halfWritten && referenced.contains(blob)))
            continue;
        self->check();
        try {
            QCoro::Task<> removing = self->m_fileSystem->remove(blobs + QLatin1Char('/') + name);
            co_await std::move(removing);
        } catch (const FileSystemError &) {
            ignoreFailure("deleting an unused attachment copy");
        }
    }
}

// Stores of one directory share a queue entry, while an in-memory store has a queue of its own. An
// operation running here must not await serial for the same store again, as it would wait for
// itself.
template <typename T>
QCoro::Task<T> ChatRecoveryStore::serial(std::shared_ptr<ChatRecoveryStore> self,
                                         std::function<QCoro::Task<T>()> operation)
{
    if (self->m_directory.isEmpty())
        co_return co_await self->m_memoryQueue.run<T>(QString(), std::move(operation));
    co_return co_await directoryQueues().run<T>(self->m_directory, std::move(operation));
}

bool ChatRecoveryStore::stillOwned() const
{
    if (!m_isCurrent())
        return false;
    if (m_directory.isEmpty())
        return true;
    // Compares token addresses, so it turns false as soon as a newer open replaces the entry.
    return leases().value(m_directory) == m_lease;
}

void ChatRecoveryStore::check() const
{
    if (m_clearing || m_retired || !stillOwned())
        throw StateError(kSessionChanged);
}

// Shows the last completed change, not those still queued, and does not call check, so it neither
// waits nor throws for a lost session.
Json ChatRecoveryStore::draft(const QString &key) const
{
    const Json &record = json::member(m_contents->drafts, key.toStdString().c_str());
    return record.is_null() ? Json() : Json(record);
}

int ChatRecoveryStore::draftCount() const
{
    return static_cast<int>(m_contents->drafts.size());
}

Json ChatRecoveryStore::pending() const
{
    return m_contents->pending;
}

QCoro::Task<> ChatRecoveryStore::putDraft(QString key, Json record)
{
    // This is not a coroutine, so copyRecord runs at once and its std::invalid_argument leaves the
    // call itself rather than the returned task.
    return change(shared_from_this(), true, std::move(key), copyRecord(record));
}

QCoro::Task<> ChatRecoveryStore::putPending(QString nonce, Json record)
{
    return change(shared_from_this(), false, std::move(nonce), copyRecord(record));
}

QCoro::Task<> ChatRecoveryStore::removePending(QString nonce)
{
    return change(shared_from_this(), false, std::move(nonce),
                  std::make_shared<const Json>(nullptr));
}

QCoro::Task<> ChatRecoveryStore::change(std::shared_ptr<ChatRecoveryStore> self, bool drafts,
                                        QString key, std::shared_ptr<const Json> record)
{
    std::function<QCoro::Task<>()> changing = [self, drafts, key, record] {
        return changeNow(self, drafts, key, record);
    };
    co_await serial<void>(self, std::move(changing));
}

QCoro::Task<> ChatRecoveryStore::changeNow(std::shared_ptr<ChatRecoveryStore> self, bool drafts,
                                           QString key, std::shared_ptr<const Json> record)
{
    self->check();
    // Works on a copy, so any failure below leaves the current snapshot untouched. As changes run
    // one at a time, none can be lost between this copy and the swap at the end.
    Contents next = *self->m_contents;
    Json &map = drafts ? next.drafts : next.pending;
    const std::string name = key.toStdString();
    if (record->is_null())
        map.erase(name);
    else
        map[name] = *record;

    const QByteArray text = encodeContainer(next.drafts, next.pending);
    // Counts the encoded bytes of the whole container. Exactly maxContainerBytes is accepted, as
    // in load, so what is written here can be read back.
    if (text.size() > maxContainerBytes)
        throw StateError(
            QStringLiteral("Too many saved drafts. Remove an unused draft and retry."));

    if (!self->m_directory.isEmpty()) {
        const QString main = self->file();
        co_await self->m_fileSystem->writeFile(main + QStringLiteral(".tmp"), text);
        self->check();
        // After a load from ".bak" the first change skips this copy and writes a good main file;
        // the second change then copies that file to ".bak". Copying rather than renaming keeps
        // the main file in place until the new one replaces it.
        if (self->m_mainKnownGood) {
            const bool mainThere = co_await fileExists(self->m_fileSystem, main);
            if (mainThere)
                co_await self->m_fileSystem->copyFile(main, main + QStringLiteral(".bak"));
        }
        self->check();
        co_await self->m_fileSystem->rename(main + QStringLiteral(".tmp"), main);
        self->m_mainKnownGood = true;
    }
    self->check();
    // Swapped last, so draft and pending never show a change that has not reached the disk.
    self->m_contents = std::make_shared<const Contents>(std::move(next));
}

QCoro::Task<QString> ChatRecoveryStore::putBlob(QByteArray bytes)
{
    check();
    // Tested before hashing, to spare the work on oversized bytes; putBlobHashed repeats it
    // because it can also be called directly.
    if (bytes.size() > maxBlobBytes)
        throw FormatError(QStringLiteral("Each file must be 10 MB or less."));
    QCoro::Task<QString> storing = putBlobHashed(bytes, crypto::sha256Hex(bytes));
    co_return co_await std::move(storing);
}

QCoro::Task<QString> ChatRecoveryStore::putBlobHashed(QByteArray bytes, QString name)
{
    check();
    if (bytes.size() > maxBlobBytes)
        throw FormatError(QStringLiteral("Each file must be 10 MB or less."));
    // The name becomes part of a path, and the pattern leaves no room for separators or dots.
    // Whether it is the hash of these bytes is not tested here; a wrong one shows up in readBlob
    // as a damaged attachment.
    if (!fullMatch(blobNamePattern(), name))
        throw FormatError(QStringLiteral("Invalid saved attachment."));
    if (m_directory.isEmpty()) {
        // Copies the bytes, so the stored entry does not depend on the caller's buffer.
        m_memoryBlobs.insert(name, QByteArray(bytes.constData(), bytes.size()));
        co_return name;
    }
    auto self = shared_from_this();
    std::function<QCoro::Task<QString>()> storing = [self, bytes, name] {
        return putBlobNow(self, bytes, name);
    };
    co_return co_await serial<QString>(self, std::move(storing));
}

QCoro::Task<QString> ChatRecoveryStore::putBlobNow(std::shared_ptr<ChatRecoveryStore> self,
                                                   QByteArray bytes, QString name)
{
    self->check();
    const QString blobs = self->m_directory + QStringLiteral("/blobs");
    co_await self->m_fileSystem->makeDirectories(blobs);
    const QString target = blobs + QLatin1Char('/') + name;
    // Equal content has an equal name, so an existing copy is already right.
    const bool stored = co_await fileExists(self->m_fileSystem, target);
    if (stored)
        co_return name;
    // Written under another name first, so the plain hash name only ever appears on a completely
    // written copy. What an interruption leaves behind is deleted by dropUnusedBlobs at the next
    // open.
    co_await self->m_fileSystem->writeFile(target + QStringLiteral(".tmp"), bytes);
    self->check();
    co_await self->m_fileSystem->rename(target + QStringLiteral(".tmp"), target);
    co_return name;
}

QCoro::Task<QByteArray> ChatRecoveryStore::readBlob(QString name)
{
    return readBlobFrom(shared_from_this(), std::move(name));
}

// Does not go through serial, so reading does not wait for queued changes. It can do so because
// putBlobNow gives a copy its final name only by a rename.
QCoro::Task<QByteArray> ChatRecoveryStore::readBlobFrom(std::shared_ptr<ChatRecoveryStore> self,
                                                        QString name)
{
    self->check();
    if (!fullMatch(blobNamePattern(), name))
        throw FormatError(QStringLiteral("Invalid saved attachment."));
    QByteArray bytes;
    if (self->m_directory.isEmpty()) {
        const auto found = self->m_memoryBlobs.constFind(name);
        if (found == self->m_memoryBlobs.constEnd())
            throw FormatError(QStringLiteral("Saved attachment is missing."));
        bytes = found.value();
    } else {
        const QString path = self->m_directory + QStringLiteral("/blobs/") + name;
        const FileStatus status = co_await self->m_fileSystem->status(path);
        // Refuses an oversized file before its content is loaded into memory.
        if (status.exists && status.size > maxBlobBytes)
            throw FormatError(QStringLiteral("Invalid saved attachment."));
        bytes = co_await self->m_fileSystem->readFile(path);
        // The file may have grown between the two steps.
        if (bytes.size() > maxBlobBytes)
            throw FormatError(QStringLiteral("Invalid saved attachment."));
    }
    // The session may have ended during the read, and then the bytes must not be handed out.
    self->check();
    if (crypto::sha256Hex(bytes) != name)
        throw FormatError(QStringLiteral("Saved attachment is damaged."));
    co_return QByteArray(bytes.constData(), bytes.size());
}

QCoro::Task<bool> ChatRecoveryStore::clearAndRetire()
{
    return clearNow(shared_from_this());
}

QCoro::Task<bool> ChatRecoveryStore::clearNow(std::shared_ptr<ChatRecoveryStore> self)
{
    self->check();
    // Set before queueing, so new calls are refused at once and changes already in the queue fail
    // at their next check. A second clear is refused in the same way.
    self->m_clearing = true;
    std::exception_ptr failure;
    bool complete = false;
    try {
        std::function<QCoro::Task<bool>()> clearing = [self] { return clearQueued(self); };
        complete = co_await serial<bool>(self, std::move(clearing));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reset after failure too, so a store whose clearing failed can be used again. After success
    // m_retired is already set, which leaves no gap in which calls would pass.
    self->m_clearing = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return complete;
}

QCoro::Task<bool> ChatRecoveryStore::clearQueued(std::shared_ptr<ChatRecoveryStore> self)
{
    // Uses stillOwned because check would always throw here while m_clearing is set.
    if (!self->stillOwned())
        throw StateError(kSessionChanged);
    if (!self->m_directory.isEmpty()) {
        const QString main = self->file();
        // The backup is emptied first: a stop between the two leaves the old drafts in the main
        // file, not an empty main file beside a backup that still holds them.
        for (const QString &target : {main + QStringLiteral(".bak"), main}) {
            co_await self->m_fileSystem->writeFile(target + QStringLiteral(".clear"),
                                                   kEmptyContainer);
            if (!self->stillOwned())
                throw StateError(kSessionChanged);
            co_await self->m_fileSystem->rename(target + QStringLiteral(".clear"), target);
        }
    }
    // From here on the clearing counts as done. The store is retired before the leftovers are
    // deleted, so a failed deletion only turns the result to false.
    self->m_contents = std::make_shared<const Contents>();
    self->m_memoryBlobs.clear();
    self->m_retired = true;
    if (self->m_directory.isEmpty())
        co_return true;
    bool complete = true;
    try {
        co_await self->m_fileSystem->removeRecursively(self->m_directory +
                                                       QStringLiteral("/blobs"));
    } catch (const FileSystemError &) {
        complete = false;
    }
    try {
        // A change that m_clearing stopped between its write and its rename leaves the old drafts
        // in this file.
        const QString temporary = self->file() + QStringLiteral(".tmp");
        const bool temporaryLeft = co_await fileExists(self->m_fileSystem, temporary);
        if (temporaryLeft)
            co_await self->m_fileSystem->remove(temporary);
    } catch (const FileSystemError &) {
        complete = false;
    }
    co_return complete;
}

} // namespace orvo
