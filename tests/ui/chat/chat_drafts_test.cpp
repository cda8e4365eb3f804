/*
 * Checks how ChatDraftKeeper writes composer drafts to a ChatRecoveryStore and reads them back. A
 * save puts the text and file list into a JSON record under the conversation's key, and the bytes
 * of each file into a separate copy named by their SHA-256. Saves are started without waiting, so
 * a test awaits settled() before it looks at the store or the disk. The tests delete files behind
 * the store's back to see what gets written again or fails to be read.
 */
#include "ui/chat/chat_drafts.h"

#include "core/json.h"
#include "services/store/chat_recovery_store.h"
#include "support/async.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Each test gets its own fixture, so directories, store and keeper start empty. Members are
// destroyed in reverse order: the keeper goes first and the directories last, after the store that
// works in them.
class ChatDraftsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = test::await(
            ChatRecoveryStore::open(dirs.path(QStringLiteral("account")), [] { return true; }));
    }

    ChatPendingFile file(const QString &name, const QByteArray &bytes,
                         std::optional<QString> id = std::nullopt)
    {
        return {name, bytes, std::move(id), std::nullopt, ChatFileDigest::start(bytes)};
    }
    ChatDraftSnapshot snapshot(const QString &text, QList<ChatPendingFile> files = {})
    {
        ChatDraftSnapshot result;
        result.text = text;
        result.files = std::move(files);
        return result;
    }
    // The copy of "hello", named by its SHA-256.
    QString blobPath() const
    {
        return dirs.path(QStringLiteral(
            "account/blobs/2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"));
    }
    QString containerPath() const
    {
        return dirs.path(QStringLiteral("account/chat-recovery.json"));
    }

    test::ScopedAppDirectories dirs;
    std::shared_ptr<ChatRecoveryStore> store;
    std::shared_ptr<ChatDraftKeeper> keeper = std::make_shared<ChatDraftKeeper>();
};

TEST_F(ChatDraftsTest, SavesRunInOrderAndTheRecordHasItsKeys)
{
    const QByteArray hello("hello");
    // Both saves are issued before either is awaited. The record must end up with the text and
    // file of the second one, whatever the first still had to do.
    keeper->save(store, QStringLiteral("c1"), snapshot(QStringLiteral("a")));
    keeper->save(store, QStringLiteral("c1"),
                 snapshot(QStringLiteral("ab"), {file(QStringLiteral("h.txt"), hello)}));
    test::await(keeper->settled());

    // Comparing the compact dump pins the names and the order of the keys as well as the values,
    // including null for a file that has no attachment id yet.
    const Json record = store->draft(QStringLiteral("c1"));
    EXPECT_EQ(QString::fromUtf8(json::dumpCompact(record)),
              QStringLiteral("{\"text\":\"ab\",\"attachments\":[{\"filename\":\"h.txt\",\"blob\":"
                             "\"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\","
                             "\"attachment_id\":null}],\"reply\":null,\"reply_author\":\"\"}"));
    EXPECT_TRUE(QFile::exists(blobPath()));
}

TEST_F(ChatDraftsTest, WhiteSpaceIsKeptAndAnEmptyComposerRemovesTheDraft)
{
    // Text of nothing but white space still counts as a draft; the record goes away when there is
    // neither text nor file.
    keeper->save(store, QStringLiteral("c1"), snapshot(QStringLiteral("  \n")));
    test::await(keeper->settled());
    EXPECT_EQ(json::toQString(store->draft(QStringLiteral("c1"))["text"]), QStringLiteral("  \n"));

    keeper->save(store, QStringLiteral("c1"), snapshot(QString()));
    test::await(keeper->settled());
    EXPECT_TRUE(store->draft(QStringLiteral("c1")).is_null());
}

TEST_F(ChatDraftsTest, AStoredCopyAndAnEqualRecordAreNotWrittenAgain)
{
    const QByteArray hello("hello");
    const ChatPendingFile pending = file(QStringLiteral("h.txt"), hello);
    keeper->save(store, QStringLiteral("c1"), snapshot(QStringLiteral("a"), {pending}));
    test::await(keeper->settled());

    // Whatever is written again shows up as a file once more.
    ASSERT_TRUE(QFile::remove(blobPath()));
    // With both files gone, the same snapshot is saved again. The container staying away shows
    // that the keeper compared the records and skipped the write.
    ASSERT_TRUE(QFile::remove(containerPath()));
    keeper->save(store, QStringLiteral("c1"), snapshot(QStringLiteral("a"), {pending}));
    test::await(keeper->settled());
    EXPECT_FALSE(QFile::exists(containerPath())) << "an equal record was written again";

    // One more letter makes the record differ, so the container has to come back. The file's bytes
    // are the same as before, so its copy must not.
    keeper->save(store, QStringLiteral("c1"), snapshot(QStringLiteral("ab"), {pending}));
    test::await(keeper->settled());
    EXPECT_TRUE(QFile::exists(containerPath()));
    EXPECT_FALSE(QFile::exists(blobPath())) << "a stored copy was written again";

    // Another store starts the caches afresh: it stores the copy itself.
    auto other = ChatRecoveryStore::memory();
    keeper->save(other, QStringLiteral("c1"), snapshot(QStringLiteral("ab"), {pending}));
    test::await(keeper->settled());
    // The memory store has nothing on disk to fall back on, so reading the bytes from it proves
    // the keeper did not carry over its knowledge of the first store.
    const QByteArray read = test::await(other->readBlob(
        QStringLiteral("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824")));
    EXPECT_EQ(read, hello);
}

TEST_F(ChatDraftsTest, RestoreReadsTheFilesAndFailsOnAMissingCopy)
{
    const QByteArray hello("hello");
    ChatDraftSnapshot saved = snapshot(
        QStringLiteral("draft"), {file(QStringLiteral("h.txt"), hello, QStringLiteral("id-1"))});
    saved.replyAuthor = QStringLiteral("Ada");
    keeper->save(store, QStringLiteral("c1"), saved);

    // The save is deliberately not awaited: a restore that follows at once must already see that
    // draft. It brings back the bytes, the attachment id and the reply author along with the text.
    const std::optional<ChatRestoredDraft> restored =
        test::await(keeper->restore(store, QStringLiteral("c1")));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->text, QStringLiteral("draft"));
    EXPECT_EQ(restored->replyAuthor, QStringLiteral("Ada"));
    ASSERT_EQ(restored->files.size(), 1);
    EXPECT_EQ(restored->files[0].bytes, hello);
    EXPECT_EQ(restored->files[0].attachmentId, QStringLiteral("id-1"));
    // A key without a draft gives an empty result, which is different from the exception for a
    // draft whose file cannot be read.
    EXPECT_FALSE(test::await(keeper->restore(store, QStringLiteral("none"))));

    ASSERT_TRUE(QFile::remove(blobPath()));
    // A new keeper has not handled these bytes before, so it depends on the copy just removed. The
    // restore must throw rather than hand back the draft without its file.
    auto fresh = std::make_shared<ChatDraftKeeper>();
    EXPECT_ANY_THROW(test::await(fresh->restore(store, QStringLiteral("c1"))));
}

TEST_F(ChatDraftsTest, AnUploadFinishedAfterLeavingGivesItsIdToTheDraftLeft)
{
    // Different contents give the two files different digests, so an id meant for one of them
    // cannot land on the other by mistake.
    const ChatPendingFile a = file(QStringLiteral("a.txt"), QByteArray("aaa"));
    const ChatPendingFile b = file(QStringLiteral("b.txt"), QByteArray("bbb"));
    keeper->save(store, QStringLiteral("c1"), snapshot(QStringLiteral("x"), {a, b}));
    // The id arrives while the save of the draft may still be under way, and must be applied to
    // the record that save leaves behind.
    keeper->adoptAttachmentId(store, QStringLiteral("c1"), b, QStringLiteral("id-b"));
    // A file the draft does not hold changes nothing.
    keeper->adoptAttachmentId(store, QStringLiteral("c1"),
                              file(QStringLiteral("c.txt"), QByteArray("ccc")),
                              QStringLiteral("id-c"));
    test::await(keeper->settled());

    const Json attachments = store->draft(QStringLiteral("c1"))["attachments"];
    ASSERT_EQ(attachments.size(), 2u);
    // The file beside it keeps its null id, so a later send still knows that a.txt has to be
    // uploaded.
    EXPECT_TRUE(attachments[0]["attachment_id"].is_null());
    EXPECT_EQ(json::toQString(attachments[1]["attachment_id"]), QStringLiteral("id-b"));
}

} // namespace
} // namespace orvo
