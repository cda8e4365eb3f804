#pragma once

#include "core/json_fwd.h"
#include "services/store/file_operation_queue.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace orvo {

class FileSystem;

// What must survive a crash between the moment the user writes something and the moment the
// server confirms it: composer drafts, copies of the attachment bytes a draft holds, and one
// write-ahead record per chat send not yet confirmed.
//
// On disk it is one compact JSON container, "chat-recovery.json" ({"version":1,"drafts":{...},
// "pending":{...}}, at most 16 MiB), replaced by a rename on every change, with a ".bak" copy taken
// only of a container known to be good, and "blobs/<sha-256>" attachment copies. The records
// themselves are opaque JSON objects that their writers define; the store deep-copies them in and
// out, so no caller shares a map with it.
//
// Every file operation of one directory runs on one queue shared by all stores of the process,
// and every operation first proves that the store still belongs to the current session: once a
// newer open of the directory took the lease, the opener's isCurrent callback turned false, or the
// store was cleared, everything is refused with "Your Orvo session changed.".
class ChatRecoveryStore : public std::enable_shared_from_this<ChatRecoveryStore> {
public:
    static constexpr qint64 maxContainerBytes = 16'777'216;
    static constexpr qint64 maxBlobBytes = 10'485'760;

    ~ChatRecoveryStore();
    ChatRecoveryStore(const ChatRecoveryStore &) = delete;
    ChatRecoveryStore &operator=(const ChatRecoveryStore &) = delete;

    // Creates the directory, takes its lease (retiring any older store of it) and loads the
    // container, falling back to ".bak" when the main file's content is invalid. Fails with a
    // FormatError "Saved drafts could not be read." when no existing candidate is valid, and with
    // the file system's failure when a file cannot be read. Once loaded, and before any putBlob
    // can run, it deletes the attachment copies that no draft or pending record names (their
    // names are their content, so a later putBlob of the same bytes simply writes them again).
    static QCoro::Task<std::shared_ptr<ChatRecoveryStore>>
    open(QString directory, std::function<bool()> isCurrent,
         std::shared_ptr<FileSystem> fileSystem);
    static QCoro::Task<std::shared_ptr<ChatRecoveryStore>> open(QString directory,
                                                                std::function<bool()> isCurrent);
    // A store without a directory: nothing reaches the disk, and it is current until cleared.
    static std::shared_ptr<ChatRecoveryStore> memory();

    // The canonical directory; empty for an in-memory store.
    QString directory() const { return m_directory; }

    // A record that is not a JSON object (null) removes the key.
    QCoro::Task<> putDraft(QString key, Json record);
    // A deep copy of the draft, or null.
    Json draft(const QString &key) const;
    int draftCount() const;

    // Stores an attachment copy and gives its name, the lower-case hex SHA-256 of the bytes.
    QCoro::Task<QString> putBlob(QByteArray bytes);
    // putBlob for bytes whose SHA-256 the caller already computed off the UI thread: `name` must be
    // that lower-case hex hash (readBlob checks every copy against its name).
    QCoro::Task<QString> putBlobHashed(QByteArray bytes, QString name);
    // The bytes of a stored copy, after checking that they still hash to `name`.
    QCoro::Task<QByteArray> readBlob(QString name);

    QCoro::Task<> putPending(QString nonce, Json record);
    QCoro::Task<> removePending(QString nonce);
    // Deep copies of all write-ahead records: an object nonce -> record, in insertion order.
    Json pending() const;

    // Empties the store for good (both container files hold the empty container, "blobs" is
    // deleted) and retires it; false when some leftovers could not be removed.
    QCoro::Task<bool> clearAndRetire();

    // The opener's callback and the lease, without the clear-in-progress mark: false once a
    // newer store of the same directory has been opened.
    bool stillOwned() const;

private:
    struct Contents;
    struct LeaseToken {};

    ChatRecoveryStore(std::shared_ptr<FileSystem> fileSystem, QString directory,
                      std::function<bool()> isCurrent);

    static QCoro::Task<> load(std::shared_ptr<ChatRecoveryStore> self);
    static QCoro::Task<> dropUnusedBlobs(std::shared_ptr<ChatRecoveryStore> self);
    static QCoro::Task<> change(std::shared_ptr<ChatRecoveryStore> self, bool drafts, QString key,
                                std::shared_ptr<const Json> record);
    static QCoro::Task<> changeNow(std::shared_ptr<ChatRecoveryStore> self, bool drafts,
                                   QString key, std::shared_ptr<const Json> record);
    static QCoro::Task<QString> putBlobNow(std::shared_ptr<ChatRecoveryStore> self,
                                           QByteArray bytes, QString name);
    static QCoro::Task<QByteArray> readBlobFrom(std::shared_ptr<ChatRecoveryStore> self,
                                                QString name);
    static QCoro::Task<bool> clearNow(std::shared_ptr<ChatRecoveryStore> self);
    static QCoro::Task<bool> clearQueued(std::shared_ptr<ChatRecoveryStore> self);

    template <typename T>
    static QCoro::Task<T> serial(std::shared_ptr<ChatRecoveryStore> self,
                                 std::function<QCoro::Task<T>()> operation);

    // Throws "Your Orvo session changed." unless the store is current.
    void check() const;
    QString file() const { return m_directory + QStringLiteral("/chat-recovery.json"); }

    std::shared_ptr<FileSystem> m_fileSystem;
    QString m_directory;
    std::function<bool()> m_isCurrent;
    std::shared_ptr<LeaseToken> m_lease;
    std::shared_ptr<const Contents> m_contents;
    QHash<QString, QByteArray> m_memoryBlobs;
    FileOperationQueue m_memoryQueue;
    bool m_mainKnownGood = true;
    bool m_clearing = false;
    bool m_retired = false;
};

} // namespace orvo
