/*
 * Turns composer snapshots into JSON records in a ChatRecoveryStore and reads them back. Saves,
 * adoptions and restores are steps on the one m_chain, so the caches of stored blobs and last
 * written records are worked on by one step after another. A save awaits each file's hash, stores
 * the missing blobs and then writes the record that names them. Each step holds shared pointers to
 * the keeper and the store, which keeps both alive until it ends; the keeper itself must therefore
 * be owned by a shared_ptr.
 */
#include "ui/chat/chat_drafts.h"

#include "core/errors.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "services/store/chat_recovery_store.h"

#include <QCoro/QCoroFuture>

namespace orvo {

namespace {

const QString kUnreadable = QStringLiteral("Saved draft could not be restored.");

Json attachmentEntry(const ChatPendingFile &file, const QString &blob)
{
    Json entry = Json::object();
    entry["filename"] = json::fromString(file.filename);
    entry["blob"] = json::fromString(blob);
    // A missing id is written as null, which runAdopt later takes as the sign that the entry still
    // needs one.
    entry["attachment_id"] = file.attachmentId ? json::fromString(*file.attachmentId) : Json();
    return entry;
}

bool sameJson(const std::shared_ptr<const Json> &known, const Json &record)
{
    return known && *known == record;
}

} // namespace

Json ChatDraftKeeper::draftRecord(const ChatDraftSnapshot &snapshot, const QStringList &blobNames)
{
    // A reply author alone makes no draft. The null record is what readDraft reports as no draft.
    if (snapshot.text.isEmpty() && snapshot.files.isEmpty() && !snapshot.reply)
        return Json();
    Json attachments = Json::array();
    for (qsizetype i = 0; i < snapshot.files.size(); ++i)
        attachments.push_back(attachmentEntry(snapshot.files[i], blobNames.value(i)));
    Json record = Json::object();
    record["text"] = json::fromString(snapshot.text);
    record["attachments"] = std::move(attachments);
    record["reply"] = snapshot.reply ? *snapshot.reply : Json();
    record["reply_author"] = json::fromString(snapshot.replyAuthor);
    return record;
}

void ChatDraftKeeper::useCachesOf(const std::shared_ptr<ChatRecoveryStore> &store)
{
    // The store is held weakly, so the caches do not keep it alive. Once the former store is gone,
    // lock() gives null, which differs from the new store and clears both caches.
    if (m_cacheStore.lock() == store)
        return;
    m_cacheStore = store;
    m_storedBlobs.clear();
    m_lastWritten.clear();
}

void ChatDraftKeeper::save(std::shared_ptr<ChatRecoveryStore> store, QString key,
                           ChatDraftSnapshot snapshot, Outcome outcome)
{
    auto self = shared_from_this();
    // Everything is captured by value because the step may run after the caller is gone, as with
    // the save queued by ChatPanel's destructor.
    std::function<QCoro::Task<>()> step = [self, store, key, snapshot, outcome] {
        return runSave(self, store, key, snapshot, outcome);
    };
    // runSave reports its own outcome, so the chain's task never fails.
    m_chain.run<void>(QString(), std::move(step));
}

QCoro::Task<> ChatDraftKeeper::runSave(std::shared_ptr<ChatDraftKeeper> self,
                                       std::shared_ptr<ChatRecoveryStore> store, QString key,
                                       ChatDraftSnapshot snapshot, Outcome outcome)
{
    bool saved = true;
    try {
        QCoro::Task<> writing = writeSnapshot(self, store, key, std::move(snapshot));
        co_await std::move(writing);
    } catch (...) {
        // What is on disk is unknown now: the next save writes its record whatever it is.
        self->m_lastWritten.remove(key);
        saved = false;
    }
    if (outcome)
        outcome(saved);
}

QCoro::Task<> ChatDraftKeeper::writeSnapshot(std::shared_ptr<ChatDraftKeeper> self,
                                             std::shared_ptr<ChatRecoveryStore> store, QString key,
                                             ChatDraftSnapshot snapshot)
{
    self->useCachesOf(store);
    QStringList blobNames;
    for (const ChatPendingFile &file : snapshot.files) {
        QFuture<QString> hashing = file.digest->future();
        const QString name = co_await hashing;
        // A name enters the set only after its blob has been stored, so a failed store is tried
        // again by the next save. Files with the same hash are stored once.
        if (!self->m_storedBlobs.contains(name)) {
            QCoro::Task<QString> storing = store->putBlobHashed(file.bytes, name);
            co_await std::move(storing);
            self->m_storedBlobs.insert(name);
        }
        blobNames.append(name);
    }
    // The record goes last: if storing a blob fails, the record written earlier is left as it was.
    QCoro::Task<> writing = putRecord(self, store, key, draftRecord(snapshot, blobNames));
    co_await std::move(writing);
}

QCoro::Task<> ChatDraftKeeper::putRecord(std::shared_ptr<ChatDraftKeeper> self,
                                         std::shared_ptr<ChatRecoveryStore> store, QString key,
                                         Json record)
{
    if (sameJson(self->m_lastWritten.value(key), record))
        co_return;
    // Forgotten before the write and noted only after it. If putDraft throws, no entry claims a
    // record that may not be on disk, and an equal save later writes again.
    self->m_lastWritten.remove(key);
    QCoro::Task<> writing = store->putDraft(key, record);
    co_await std::move(writing);
    self->m_lastWritten.insert(key, std::make_shared<const Json>(std::move(record)));
}

QCoro::Task<> ChatDraftKeeper::nothing()
{
    co_return;
}

QCoro::Task<> ChatDraftKeeper::settled()
{
    // An empty step at the end of the chain: it finishes only after the steps queued before it.
    std::function<QCoro::Task<>()> step = &ChatDraftKeeper::nothing;
    return m_chain.run<void>(QString(), std::move(step));
}

void ChatDraftKeeper::adoptAttachmentId(std::shared_ptr<ChatRecoveryStore> store, QString key,
                                        ChatPendingFile file, QString attachmentId)
{
    auto self = shared_from_this();
    std::function<QCoro::Task<>()> step = [self, store, key, file, attachmentId] {
        return runAdopt(self, store, key, file, attachmentId);
    };
    m_chain.run<void>(QString(), std::move(step));
}

QCoro::Task<> ChatDraftKeeper::runAdopt(std::shared_ptr<ChatDraftKeeper> self,
                                        std::shared_ptr<ChatRecoveryStore> store, QString key,
                                        ChatPendingFile file, QString attachmentId)
{
    try {
        self->useCachesOf(store);
        QFuture<QString> hashing = file.digest->future();
        const QString blob = co_await hashing;
        // Read from the store rather than from a snapshot, so that it includes the saves queued
        // before this step. A draft removed in the meantime leaves nothing to do.
        Json record = store->draft(key);
        if (!record.is_object() || !json::member(record, "attachments").is_array())
            co_return;
        for (Json &entry : record["attachments"]) {
            // Only the first match is filled. When the same file is attached twice, a second call
            // finds the first entry no longer null and fills the other.
            if (entry.is_object() && json::member(entry, "attachment_id").is_null() &&
                json::stringOrNone(json::member(entry, "blob")) == blob &&
                json::stringOrNone(json::member(entry, "filename")) == file.filename) {
                entry["attachment_id"] = json::fromString(attachmentId);
                QCoro::Task<> writing = putRecord(self, store, key, record);
                co_await std::move(writing);
                co_return;
            }
        }
    } catch (...) {
        // The draft keeps its entry without an id: sending it later uploads the file once more.
        self->m_lastWritten.remove(key);
        ignoreFailure("keeping an uploaded attachment in a draft left during the upload");
    }
}

QCoro::Task<std::optional<ChatRestoredDraft>>
ChatDraftKeeper::restore(std::shared_ptr<ChatRecoveryStore> store, QString key)
{
    auto self = shared_from_this();
    std::function<QCoro::Task<std::optional<ChatRestoredDraft>>()> step = [self, store, key] {
        return readDraft(self, store, key);
    };
    return m_chain.run<std::optional<ChatRestoredDraft>>(QString(), std::move(step));
}

QCoro::Task<std::optional<ChatRestoredDraft>>
ChatDraftKeeper::readDraft(std::shared_ptr<ChatDraftKeeper> self,
                           std::shared_ptr<ChatRecoveryStore> store, QString key)
{
    self->useCachesOf(store);
    Json record = store->draft(key);
    // What was read counts as last written, null included, so saving an unchanged restored draft
    // writes nothing.
    self->m_lastWritten.insert(key, std::make_shared<const Json>(record));
    if (record.is_null())
        co_return std::nullopt;
    if (!record.is_object())
        throw FormatError(kUnreadable);

    ChatRestoredDraft restored;
    restored.text = json::stringOrNone(json::member(record, "text")).value_or(QString());
    const Json &attachments = json::member(record, "attachments");
    if (!attachments.is_null() && !attachments.is_array())
        throw FormatError(kUnreadable);
    // The conditional yields a copy, since one branch is a temporary, and the loop keeps that copy
    // alive across the co_await in its body.
    for (const Json &entry : attachments.is_array() ? attachments : Json::array()) {
        const std::optional<QString> blob = json::stringOrNone(json::member(entry, "blob"));
        if (!blob)
            throw FormatError(kUnreadable);
        QCoro::Task<QByteArray> reading = store->readBlob(*blob);
        QByteArray bytes = co_await std::move(reading);
        // The store has just delivered this blob, so the next save need not store it again.
        self->m_storedBlobs.insert(*blob);
        const std::optional<QString> filename = json::stringOrNone(json::member(entry, "filename"));
        const Json &id = json::member(entry, "attachment_id");
        if (!filename || !(id.is_null() || id.is_string()))
            throw FormatError(kUnreadable);
        restored.files.append(ChatPendingFile{*filename, std::move(bytes), json::stringOrNone(id),
                                              std::nullopt, ChatFileDigest::known(*blob)});
    }
    const Json &reply = json::member(record, "reply");
    if (reply.is_object())
        restored.replyTo = ChatMessage::fromJson(reply);
    restored.replyAuthor =
        json::stringOrNone(json::member(record, "reply_author")).value_or(QString());
    co_return restored;
}

} // namespace orvo
