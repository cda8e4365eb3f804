#pragma once

#include "core/json_fwd.h"
#include "models/chat_records.h"
#include "services/store/file_operation_queue.h"
#include "ui/chat/chat_pending_file.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class ChatRecoveryStore;

// The composer as it stood when a save was queued.
struct ChatDraftSnapshot {
    QString text;
    std::shared_ptr<const Json> reply; // the target's ChatMessage::toJson, or null
    QString replyAuthor;
    QList<ChatPendingFile> files;
};

// A draft read back from the store, its files checked against their hashes.
struct ChatRestoredDraft {
    QString text;
    std::optional<ChatMessage> replyTo;
    QString replyAuthor;
    QList<ChatPendingFile> files;
};

// The composer drafts of one chat panel in the account's ChatRecoveryStore: one chain of saves,
// each writing the snapshot it was given after every earlier one has finished, and restores that
// wait for the chain. It outlives its panel (held by shared pointer), so the last save of a
// closed panel still reaches the disk.
//
// Saving is meant to run on every keystroke, so it repeats no work: each file's hash comes from
// its ChatFileDigest (computed once, off the UI thread), a copy this keeper already stored or
// verified in the same store is not stored again, and a record equal to the one last written
// under its key is not written again.
class ChatDraftKeeper : public std::enable_shared_from_this<ChatDraftKeeper> {
public:
    // Told on the UI thread whether the step saved.
    using Outcome = std::function<void(bool saved)>;

    ChatDraftKeeper() = default;
    ChatDraftKeeper(const ChatDraftKeeper &) = delete;
    ChatDraftKeeper &operator=(const ChatDraftKeeper &) = delete;

    // Queues a save and returns at once. An empty snapshot (no text, files or reply) removes the
    // draft.
    void save(std::shared_ptr<ChatRecoveryStore> store, QString key, ChatDraftSnapshot snapshot,
              Outcome outcome = {});

    // Waits for every step queued so far.
    QCoro::Task<> settled();

    // After the chain: the stored draft of `key`, none when there is none. Fails when the record
    // has a field of the wrong kind or a file copy is missing or damaged.
    QCoro::Task<std::optional<ChatRestoredDraft>> restore(std::shared_ptr<ChatRecoveryStore> store,
                                                          QString key);

    // Queued after the saves before it: gives the uploaded attachment id to the entry of the draft
    // of `key` that holds the same file (name and hash) without an id, so that a draft left during
    // an upload keeps the server's copy instead of uploading it again.
    void adoptAttachmentId(std::shared_ptr<ChatRecoveryStore> store, QString key,
                           ChatPendingFile file, QString attachmentId);

    // The record of a snapshot, given each file's copy name; null when the snapshot is empty.
    static Json draftRecord(const ChatDraftSnapshot &snapshot, const QStringList &blobNames);

private:
    static QCoro::Task<> runSave(std::shared_ptr<ChatDraftKeeper> self,
                                 std::shared_ptr<ChatRecoveryStore> store, QString key,
                                 ChatDraftSnapshot snapshot, Outcome outcome);
    static QCoro::Task<> writeSnapshot(std::shared_ptr<ChatDraftKeeper> self,
                                       std::shared_ptr<ChatRecoveryStore> store, QString key,
                                       ChatDraftSnapshot snapshot);
    static QCoro::Task<> runAdopt(std::shared_ptr<ChatDraftKeeper> self,
                                  std::shared_ptr<ChatRecoveryStore> store, QString key,
                                  ChatPendingFile file, QString attachmentId);
    static QCoro::Task<std::optional<ChatRestoredDraft>>
    readDraft(std::shared_ptr<ChatDraftKeeper> self, std::shared_ptr<ChatRecoveryStore> store,
              QString key);
    static QCoro::Task<> nothing();

    // Writes `record` unless it equals what this keeper last wrote under `key`.
    static QCoro::Task<> putRecord(std::shared_ptr<ChatDraftKeeper> self,
                                   std::shared_ptr<ChatRecoveryStore> store, QString key,
                                   Json record);
    // The caches describe one store; another store starts them afresh.
    void useCachesOf(const std::shared_ptr<ChatRecoveryStore> &store);

    FileOperationQueue m_chain;
    std::weak_ptr<ChatRecoveryStore> m_cacheStore;
    QSet<QString> m_storedBlobs;
    QHash<QString, std::shared_ptr<const Json>> m_lastWritten;
};

} // namespace orvo
