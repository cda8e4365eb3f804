/*
 * Drives a real chat panel in a window with key presses, clicks and drops, and checks what it
 * shows and what reaches the recovery store. The fixture hands the panel a ChatPanelInputs whose
 * callbacks are scripted fakes: uploads and sends record their calls, can fail, and can be held
 * open by a gate while the test acts. Much of the panel's work finishes later, so a test settles
 * the drafts or pumps events until a condition holds before it checks. A test switches chats by
 * setting inputs with another conversation id.
 */
#include "ui/chat/chat_panel.h"

#include "core/completion.h"
#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/store/chat_recovery_store.h"
#include "support/async.h"
#include "support/temp_dir.h"
#include "support/test_bots.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_drafts.h"
#include "ui/chat/chat_question_prompt.h"
#include "ui/chat/chat_run_notices.h"
#include "ui/chat/chat_text_field.h"
#include "ui/design/theme.h"
#include "ui/widgets/bot_avatar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kAda = QStringLiteral("ada");

// The result points to a const conversation, so a test that needs messages copies it, changes the
// copy and hands over a new pointer.
ConversationPtr chatPanelConversation(const QString &id, QStringList bots = {kAda})
{
    Conversation conversation;
    conversation.id = id;
    conversation.title = id;
    conversation.botIds = std::move(bots);
    return std::make_shared<const Conversation>(conversation);
}

// One scripted upload: fails for the names in `failing`, else answers an id made of the name.
struct ChatPanelUploads {
    QStringList calls;
    QStringList failing;
    // What a failing upload throws; when empty, a plain exception saying "Upload failed." is used.
    std::optional<ControlPlaneException> failure;
    std::optional<Completion<bool>> gate; // holds every upload until completed
};

// The name is taken by value because the coroutine may be suspended at the gate long after the
// caller's string is gone. The script is only pointed to, so it has to outlive the upload; the
// fixture holds it.
QCoro::Task<ChatAttachment> chatPanelFakeUpload(ChatPanelUploads *uploads, QString name)
{
    // Recorded before the gate, so a test can wait for the call to appear and know that the upload
    // has started but not finished.
    uploads->calls.append(name);
    if (uploads->gate) {
        // A local copy keeps the awaited object alive if the test replaces the gate in the
        // meantime. Copies share their state: completing the one in the script wakes this one.
        Completion<bool> gate = *uploads->gate;
        co_await gate.wait();
    }
    if (uploads->failing.contains(name)) {
        // Each listed name fails once and is then taken off, so a retry of the same file succeeds.
        uploads->failing.removeAll(name);
        throw uploads->failure.value_or(ControlPlaneException(QStringLiteral("Upload failed.")));
    }
    ChatAttachment attachment;
    attachment.id = QStringLiteral("id-") + name;
    attachment.filename = name;
    co_return attachment;
}

// Each call holds the text and the attachment ids that were sent with it. The result is what the
// send answers: with false the panel has to keep the composer's content.
struct ChatPanelSends {
    QList<QPair<QString, QStringList>> calls;
    bool result = true;
    std::optional<Completion<bool>> gate;
};

QCoro::Task<bool> chatPanelFakeSend(ChatPanelSends *sends, QString text, QStringList ids)
{
    sends->calls.append({text, ids});
    if (sends->gate) {
        Completion<bool> gate = *sends->gate;
        co_await gate.wait();
    }
    co_return sends->result;
}

QCoro::Task<QList<ChatChosenFile>> chatPanelFailingPicker()
{
    throw std::runtime_error("no dialog");
    // Not reached, but it makes the function a coroutine. The exception is then kept in the task
    // and comes out where the panel awaits it, not at the call itself.
    co_return QList<ChatChosenFile>{};
}

class ChatPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        store = test::await(
            ChatRecoveryStore::open(dirs.path(QStringLiteral("account")), [] { return true; }));
        panel = std::make_unique<ChatPanel>();
        panel->resize(900, 700);
        panel->setInputs(inputs());
        panel->show();
        // Key presses go to the application's focus widget, and there is none until the window is
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        // Lets the first look for a stored draft finish, so it cannot get in the way of what the
        // test types next.
        settle();
    }
    void TearDown() override { closePanel(); }
    // Closes the panel and lets its last save finish.
    void closePanel()
    {
        if (!panel)
            return;
        // The keeper is taken out first because the panel is about to be destroyed while a save
        // may still be running. Awaiting it afterwards means the store's files are complete when a
        // test reopens the panel or the directories go away.
        const std::shared_ptr<ChatDraftKeeper> drafts = panel->drafts();
        panel.reset();
        test::await(drafts->settled());
    }

    // Builds a complete set on each call, so a test can change one field and pass it on without
    // touching the defaults. The conversation id is also the key its draft is stored under. Store
    // and session token are the same objects each time, so a second set reads as the same session
    // with perhaps another chat.
    ChatPanelInputs inputs(const QString &conversationId = QStringLiteral("c1"))
    {
        ChatPanelInputs result;
        result.recoveryStore = store;
        result.recipient = test::namedBot(kAda, QStringLiteral("Ada"));
        result.bots = {result.recipient};
        result.conversation = chatPanelConversation(conversationId);
        result.agentRunsAvailable = true;
        result.serverConfigured = true;
        result.chatVisible = true;
        result.sessionToken = token;
        result.uploadAttachment = [this](QString name, QByteArray) {
            return chatPanelFakeUpload(&uploads, name);
        };
        result.onSend = [this](QString text, QStringList ids) {
            return chatPanelFakeSend(&sends, text, ids);
        };
        result.onManageStorage = [this] { ++manageStorage; };
        result.onStop = [this] { ++stops; };
        return result;
    }

    // Covers the draft work and nothing else; uploads and sends are waited for with
    // processEventsUntil.
    void settle() { test::await(panel->draftsSettled()); }
    ChatTextField *field() const { return panel->composer()->field(); }
    // An ASSERT cannot be used in a function that returns a value, so a missing widget is recorded
    // as a failure and null is returned.
    template <typename T> T *find(const QString &key) const
    {
        T *found = panel->findChild<T *>(key);
        EXPECT_TRUE(found) << key.toStdString();
        return found;
    }
    // The name doubles as the content, which keeps files with different names different in their
    // bytes too. The generation is read at the moment of the call, so the files count as chosen
    // for the chat the panel shows now.
    void addFiles(const QStringList &names)
    {
        QList<ChatChosenFile> files;
        for (const QString &name : names)
            files.append({name, name.toUtf8()});
        panel->acceptFiles(files, panel->generation());
    }
    void typeText(const QString &text)
    {
        field()->setFocus();
        QTest::keyClicks(field(), text);
    }
    // Sent to whatever has the focus and not to the composer, so a test can check that a key works
    // in one place and not in another.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // The marker tells a missing record apart from a draft with empty text, such as one that holds
    // files alone.
    QString storedText(const QString &key = QStringLiteral("c1")) const
    {
        const Json draft = store->draft(key);
        return draft.is_null() ? QStringLiteral("<none>") : json::toQString(draft["text"]);
    }

    test::ScopedAppDirectories dirs;
    std::shared_ptr<ChatRecoveryStore> store;
    std::shared_ptr<const int> token = std::make_shared<const int>(1);
    ChatPanelUploads uploads;
    ChatPanelSends sends;
    int manageStorage = 0;
    int stops = 0;
    // Declared last and so destroyed first, before the counters and scripts its callbacks write
    // to.
    std::unique_ptr<ChatPanel> panel;
};

TEST_F(ChatPanelTest, FilesBeyondTheLimitsAreRejectedWithTheLimitSentence)
{
    addFiles({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten.append(QStringLiteral("n%1").arg(i));
    // Three files are pending already, so five of these ten fit and the panel stops at eight.
    addFiles(ten);
    EXPECT_EQ(panel->pendingFiles().size(), 8);
    EXPECT_EQ(find<QLabel>(QStringLiteral("chat-attachment-error"))->text(),
              QStringLiteral("Only files 10 MB or smaller are supported, up to 8 per message."));

    panel->setAttachmentPicker(&chatPanelFailingPicker);
    panel->setInputs(inputs());
    QTest::mouseClick(find<QToolButton>(QStringLiteral("chat-attach-button")), Qt::LeftButton);
    // The limit sentence is still showing from before, so the wait has to compare the text; a mere
    // check for an error would pass at once.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return panel->attachmentError().has_value() &&
               *panel->attachmentError() == QStringLiteral("Could not choose files.");
    }));
}

TEST_F(ChatPanelTest, DroppedFilesAreReadOffTheUiThreadUpToTheLimit)
{
    // A file one byte over the limit (sparse, so nothing is written), then nine small ones.
    QList<QUrl> urls;
    QFile big(dirs.path(QStringLiteral("big.bin")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(10'485'761));
    big.close();
    urls.append(QUrl::fromLocalFile(big.fileName()));
    for (int i = 0; i < 9; ++i) {
        const QString path = dirs.path(QStringLiteral("n%1.txt").arg(i));
        test::writeFile(path, QByteArray("file ") + QByteArray::number(i));
        urls.append(QUrl::fromLocalFile(path));
    }
    const auto drop = [&] {
        // The mime data lives only until this lambda returns, so the panel must take the URLs out
        // while it handles the event, even though it reads the files later.
        QMimeData data;
        data.setUrls(urls);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the panel: the application delivers a drop only during a drag it runs.
        static_cast<QObject *>(panel.get())->event(&event);
    };

    drop();
    // No event has been processed since the drop, so a file that is pending already could only
    // have been read inside the handler.
    EXPECT_TRUE(panel->pendingFiles().isEmpty()) << "read on the UI thread";
    ASSERT_TRUE(test::processEventsUntil([&] { return !panel->pendingFiles().isEmpty(); }));
    QStringList names;
    for (const ChatPendingFile &file : panel->pendingFiles())
        names.append(file.filename);
    // The oversized file is skipped without using up a place: n0 to n7 make eight, and n8 is the
    // one left over.
    EXPECT_EQ(names, (QStringList{"n0.txt", "n1.txt", "n2.txt", "n3.txt", "n4.txt", "n5.txt",
                                  "n6.txt", "n7.txt"}));
    EXPECT_EQ(panel->pendingFiles()[7].bytes, QByteArray("file 7"));
    EXPECT_EQ(panel->attachmentError(),
              QStringLiteral("Only files 10 MB or smaller are supported, up to 8 per message."));

    // A drop whose conversation changes while it is read is dropped.
    panel->setInputs(inputs(QStringLiteral("c2")));
    settle();
    drop();
    panel->setInputs(inputs(QStringLiteral("c3")));
    // Something that must not happen cannot be waited for. Twenty rounds of 5 ms give the read
    // about a tenth of a second to finish and deliver its files, were it to do so wrongly.
    for (int i = 0; i < 20; ++i) {
        QTest::qWait(5);
        settle();
    }
    EXPECT_TRUE(panel->pendingFiles().isEmpty());
    // The files must not slip into the draft of the chat they were dropped on either.
    EXPECT_EQ(storedText(QStringLiteral("c2")), QStringLiteral("<none>"));
}

TEST_F(ChatPanelTest, AFailedUploadStopsTheSendAndARetryUploadsOnlyWhatIsLeft)
{
    uploads.failing = {QStringLiteral("b.txt")};
    addFiles({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    typeText(QStringLiteral("files"));
    press(Qt::Key_Return);
    // Files are uploaded in order, one after the other. The failure of b.txt ends the round at two
    // calls, so c.txt is not tried and carries neither an id nor an error.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !panel->isUploading() && uploads.calls.size() == 2; }));
    EXPECT_TRUE(sends.calls.isEmpty());
    const auto &pending = panel->pendingFiles();
    EXPECT_EQ(pending[0].attachmentId, QStringLiteral("id-a.txt"));
    EXPECT_FALSE(pending[1].attachmentId);
    EXPECT_TRUE(pending[1].uploadError);
    EXPECT_FALSE(pending[2].attachmentId);
    EXPECT_FALSE(pending[2].uploadError);
    EXPECT_EQ(panel->attachmentError(),
              QStringLiteral("“b.txt” was not uploaded. Retry or remove it."));
    // An ordinary failure asks for a retry; the button for managing storage is kept for a full
    // storage.
    EXPECT_FALSE(
        find<QPushButton>(QStringLiteral("chat-manage-storage"))->isVisibleTo(panel.get()));

    press(Qt::Key_Return);
    ASSERT_TRUE(test::processEventsUntil([&] { return sends.calls.size() == 1; }));
    // Four calls over both rounds: a.txt once, b.txt twice and c.txt once. The id a.txt got in the
    // first round is reused, and the message still lists all three ids in the order of the files.
    EXPECT_EQ(uploads.calls, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                          QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
    EXPECT_EQ(sends.calls[0].second,
              (QStringList{QStringLiteral("id-a.txt"), QStringLiteral("id-b.txt"),
                           QStringLiteral("id-c.txt")}));
    EXPECT_TRUE(panel->pendingFiles().isEmpty());
    EXPECT_EQ(panel->composerText(), QString());
}

TEST_F(ChatPanelTest, AFullStorageShowsTheServerSentenceAndManageStorage)
{
    uploads.failing = {QStringLiteral("a.txt")};
    // The status and the code mark this as a full storage. In that case the server's own sentence
    // is shown in place of the one that names the file and suggests a retry.
    uploads.failure = ControlPlaneException(QStringLiteral("Your storage is full."), 507,
                                            QStringLiteral("storage_full"));
    addFiles({QStringLiteral("a.txt")});
    find<QToolButton>(QStringLiteral("chat-send-button"))->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return panel->attachmentError().has_value(); }));
    EXPECT_EQ(*panel->attachmentError(), QStringLiteral("Your storage is full."));
    auto *manage = find<QPushButton>(QStringLiteral("chat-manage-storage"));
    ASSERT_TRUE(manage->isVisibleTo(panel.get()));
    manage->click();
    EXPECT_EQ(manageStorage, 1);
}

TEST_F(ChatPanelTest, ASentMessageClearsTheComposerOnlyWhenItsTextIsUnchanged)
{
    struct Case {
        const char *what;
        QString typedDuring;
        bool result;
        QString left;
    };
    // The gate keeps the send open while the second case types one more character. A successful
    // send may clear the text it sent, "hi", but must leave "hi!" alone, and a refused send must
    // leave "hi" for another try.
    for (const Case &c :
         {Case{"unchanged", QString(), true, QString()},
          Case{"typed during the send", QStringLiteral("!"), true, QStringLiteral("hi!")},
          Case{"failed", QString(), false, QStringLiteral("hi")}}) {
        field()->clear();
        // Empties the recorded calls as well, so that waiting for one call below means the call of
        // this case.
        sends = {};
        sends.result = c.result;
        sends.gate = Completion<bool>();
        typeText(QStringLiteral("hi"));
        press(Qt::Key_Return);
        ASSERT_TRUE(test::processEventsUntil([&] { return sends.calls.size() == 1; })) << c.what;
        if (!c.typedDuring.isEmpty())
            QTest::keyClicks(field(), c.typedDuring);
        sends.gate->complete(true);
        // In the last two cases the expected text is there before the send has even finished. This
        // turn of the loop lets the send resume first, so a wrong clearing would show in the check
        // that follows.
        QCoreApplication::processEvents();
        ASSERT_TRUE(test::processEventsUntil([&] { return panel->composerText() == c.left; }))
            << c.what << " holds " << panel->composerText().toStdString();
    }
}

TEST_F(ChatPanelTest, EnterSendsAndShiftEnterBreaksTheLine)
{
    typeText(QStringLiteral("ab"));
    QTextCursor cursor = field()->textCursor();
    // Selects the "b" of "ab". Shift+Enter replaces the selection as typing would, which leaves
    // "a" and a line break.
    cursor.setPosition(1);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    field()->setTextCursor(cursor);
    press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(panel->composerText(), QStringLiteral("a\n"));
    EXPECT_TRUE(sends.calls.isEmpty());

    // An open composition takes Enter to commit itself.
    QInputMethodEvent composing(QStringLiteral("k"), {});
    QApplication::sendEvent(field(), &composing);
    press(Qt::Key_Return);
    EXPECT_TRUE(sends.calls.isEmpty());
    // The commit ends the composition and puts its "k" into the text, so Enter is free to send
    // again.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("k"));
    QApplication::sendEvent(field(), &commit);

    // While a message of this chat is being sent, Enter neither sends a second one nor adds a line
    // break: the text stays exactly "a\nk".
    ChatPanelInputs busy = inputs();
    busy.sendingHere = true;
    panel->setInputs(busy);
    field()->setFocus();
    press(Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(sends.calls.isEmpty());
    EXPECT_EQ(panel->composerText(), QStringLiteral("a\nk"));

    panel->setInputs(inputs());
    field()->setFocus();
    press(Qt::Key_Return);
    ASSERT_TRUE(test::processEventsUntil([&] { return sends.calls.size() == 1; }));
    EXPECT_EQ(sends.calls[0].first, QStringLiteral("a\nk"));
}

TEST_F(ChatPanelTest, StopModeOnAnEmptyComposerWhileThisChatRuns)
{
    ChatPanelInputs running = inputs();
    running.runActive = true;
    running.runActiveHere = true;
    panel->setInputs(running);
    // Found once and used across the change, because the same button switches between stopping and
    // sending.
    auto *send = find<QToolButton>(QStringLiteral("chat-send-button"));
    EXPECT_EQ(send->toolTip(), QStringLiteral("Stop response"));
    send->click();
    EXPECT_EQ(stops, 1);
    // One typed character is enough to turn stop into send, while the run itself goes on.
    typeText(QStringLiteral("x"));
    EXPECT_EQ(send->toolTip(), QStringLiteral("Send message (it runs after the current task)"));
}

TEST_F(ChatPanelTest, EscapeClearsTheReplyOnlyWhileTheComposerHasFocus)
{
    ChatMessage target;
    target.id = QStringLiteral("run:11111111-1111-4111-8111-111111111111:assistant");
    target.role = MessageRole::assistant;
    // The run of spaces and the line break are there to be folded: the reply bar quotes the
    // message on one line with single spaces.
    target.content = QStringLiteral("Hello   there\nfriend");
    target.botId = kAda;
    panel->startReply(std::make_shared<const ChatMessage>(target), QStringLiteral("Ada"));
    auto *bar = find<QWidget>(QStringLiteral("chat-reply-bar"));
    EXPECT_TRUE(bar->isVisibleTo(panel.get()));
    EXPECT_EQ(find<QLabel>(QStringLiteral("chat-reply-bar-text"))->property("fullText").toString(),
              QStringLiteral("Replying to Ada: Hello there friend"));

    // With the focus on the attach button, Escape must leave the reply in place; the same key
    // clears it once the composer has the focus.
    find<QToolButton>(QStringLiteral("chat-attach-button"))->setFocus();
    press(Qt::Key_Escape);
    EXPECT_TRUE(panel->replyTo().has_value());
    field()->setFocus();
    press(Qt::Key_Escape);
    EXPECT_FALSE(panel->replyTo().has_value());
    EXPECT_FALSE(bar->isVisibleTo(panel.get()));
}

TEST_F(ChatPanelTest, DraftsFollowEveryChangeAndSurviveASwitch)
{
    typeText(QStringLiteral("ab"));
    settle();
    EXPECT_EQ(storedText(), QStringLiteral("ab"));

    // The text "ab" belongs to c1, so c2 has to open empty and must not inherit it.
    panel->setInputs(inputs(QStringLiteral("c2")));
    settle();
    EXPECT_EQ(panel->composerText(), QString());
    // A single space is enough to be stored as a draft. Deleting it leaves the composer empty, and
    // then the record goes away instead of staying behind with empty text.
    typeText(QStringLiteral(" "));
    settle();
    EXPECT_EQ(storedText(QStringLiteral("c2")), QStringLiteral(" "));
    press(Qt::Key_Backspace);
    settle();
    EXPECT_EQ(storedText(QStringLiteral("c2")), QStringLiteral("<none>"));

    panel->setInputs(inputs(QStringLiteral("c1")));
    ASSERT_TRUE(
        test::processEventsUntil([&] { return panel->composerText() == QStringLiteral("ab"); }));
}

TEST_F(ChatPanelTest, AnUnreadableDraftIsKeptUntilTheFirstEdit)
{
    // The file gives the draft a copy on disk that can be lost. The record with the text "x" stays
    // readable in the store when the copies are removed.
    addFiles({QStringLiteral("hello")});
    typeText(QStringLiteral("x"));
    settle();
    // Closing waits for the last save, which could otherwise write the copy again after the
    // directory has been removed.
    closePanel();
    QDir(dirs.path(QStringLiteral("account/blobs"))).removeRecursively();

    panel = std::make_unique<ChatPanel>();
    panel->setInputs(inputs());
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    ASSERT_TRUE(test::processEventsUntil([&] { return panel->draftError().has_value(); }));
    EXPECT_EQ(*panel->draftError(),
              QStringLiteral("Saved draft could not be restored. Reopen Orvo and retry."));
    EXPECT_TRUE(find<QWidget>(QStringLiteral("chat-draft-error"))->isVisibleTo(panel.get()));
    // The failed restore must not save the empty composer over the record, or the text that can
    // still be read would be lost.
    EXPECT_EQ(storedText(), QStringLiteral("x"));

    // The first edit is the point where the old draft is given up: the new record holds "y" alone,
    // without the file that could not be read.
    typeText(QStringLiteral("y"));
    settle();
    EXPECT_EQ(storedText(), QStringLiteral("y"));
    EXPECT_TRUE(store->draft(QStringLiteral("c1"))["attachments"].empty());
}

TEST_F(ChatPanelTest, AFailedSaveOffersRetrySave)
{
    // Clearing and retiring the store makes later saves fail, while the panel keeps using it
    // through its inputs.
    ASSERT_TRUE(test::await(store->clearAndRetire()));
    typeText(QStringLiteral("a"));
    ASSERT_TRUE(test::processEventsUntil([&] { return panel->draftError().has_value(); }));
    EXPECT_EQ(*panel->draftError(),
              QStringLiteral("Draft could not be saved. Keep Orvo open and retry."));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("chat-draft-error-button"))->text(),
              QStringLiteral("Retry save"));
}

TEST_F(ChatPanelTest, SwitchingDuringAnUploadDropsItAndKeepsTheIdInTheDraftLeft)
{
    uploads.gate = Completion<bool>();
    addFiles({QStringLiteral("a.txt")});
    typeText(QStringLiteral("with file"));
    press(Qt::Key_Return);
    ASSERT_TRUE(test::processEventsUntil([&] { return uploads.calls.size() == 1; }));

    // The upload of a.txt is still held at its gate when the chat changes. It finishes afterwards,
    // when the composer already belongs to c2.
    panel->setInputs(inputs(QStringLiteral("c2")));
    uploads.gate->complete(true);
    settle();
    QCoreApplication::processEvents();
    // The first wait may end before the upload has resumed. The turn of the loop lets it pass on
    // its id, and this second wait covers the save that follows from that.
    settle();
    EXPECT_TRUE(sends.calls.isEmpty());
    EXPECT_FALSE(panel->attachmentError());
    EXPECT_TRUE(panel->pendingFiles().isEmpty());
    EXPECT_EQ(uploads.calls.size(), 1);
    const Json left = store->draft(QStringLiteral("c1"));
    // The message is not sent, but the upload is not wasted: the draft of c1 holds the id, so that
    // file does not need uploading again.
    EXPECT_EQ(json::toQString(left["attachments"][0]["attachment_id"]), QStringLiteral("id-a.txt"));
}

TEST_F(ChatPanelTest, FilesAddedWhileADraftIsRestoredSurviveTheRestoreAndTheUpload)
{
    // Leaves c2 with a stored draft of one file and goes back to c1, so that the next switch to c2
    // has something to read.
    panel->setInputs(inputs(QStringLiteral("c2")));
    settle();
    addFiles({QStringLiteral("draft.txt")});
    settle();
    panel->setInputs(inputs(QStringLiteral("c1")));
    settle();

    // The draft of c2 is still being read when the files are added and sent.
    uploads.gate = Completion<bool>();
    panel->setInputs(inputs(QStringLiteral("c2")));
    // Setting the inputs only starts the restore, and no event has run since. This makes sure the
    // files below really arrive in the middle of it.
    ASSERT_TRUE(panel->isRestoringDraft());
    addFiles({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    find<QToolButton>(QStringLiteral("chat-send-button"))->click();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !panel->isRestoringDraft() && uploads.calls.size() == 1; }));
    uploads.gate->complete(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return sends.calls.size() == 1; }));
    // The files added by hand win over the stored draft: draft.txt is neither uploaded nor sent,
    // and the send that was clicked during the restore still goes out once.
    EXPECT_EQ(sends.calls[0].second,
              (QStringList{QStringLiteral("id-a.txt"), QStringLiteral("id-b.txt")}));
    EXPECT_EQ(uploads.calls, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

TEST_F(ChatPanelTest, ARecoveredSendClearsOnlyAnExactMatch)
{
    addFiles({QStringLiteral("a.txt")});
    typeText(QStringLiteral("hi"));
    uploads.failing = {};
    // Give the file its id through a send that the home refuses.
    sends.result = false;
    press(Qt::Key_Return);
    ASSERT_TRUE(test::processEventsUntil([&] { return sends.calls.size() == 1; }));
    settle();

    // Three near misses, each wrong in one part: the text, then the attachment id, then a reply
    // the composer does not have. The last call matches in all three and clears the composer.
    panel->clearRecoveredDraft(QStringLiteral("hi!"), {QStringLiteral("id-a.txt")}, std::nullopt);
    panel->clearRecoveredDraft(QStringLiteral("hi"), {QStringLiteral("id-b.txt")}, std::nullopt);
    panel->clearRecoveredDraft(QStringLiteral("hi"), {QStringLiteral("id-a.txt")},
                               QStringLiteral("run:x:assistant"));
    EXPECT_EQ(panel->composerText(), QStringLiteral("hi"));
    panel->clearRecoveredDraft(QStringLiteral("hi"), {QStringLiteral("id-a.txt")}, std::nullopt);
    EXPECT_EQ(panel->composerText(), QString());
    EXPECT_TRUE(panel->pendingFiles().isEmpty());
    settle();
    // The stored draft has to go along with the composer's content, or the message already sent
    // would come back on the next start.
    EXPECT_EQ(storedText(), QStringLiteral("<none>"));
}

// Tab goes through the panel in reading order: the timeline's keyboard row, then the composer.
TEST_F(ChatPanelTest, TabAndShiftTabReachTheTimelineAndTheComposerInReadingOrder)
{
    Conversation conversation = *chatPanelConversation(QStringLiteral("c1"));
    for (int i = 0; i < 2; ++i) {
        ChatMessage message;
        message.id = QStringLiteral("m%1").arg(i);
        message.role = MessageRole::assistant;
        message.botId = kAda;
        message.content = QStringLiteral("Note %1").arg(i);
        // The times are one minute apart, which makes m1 the later message and its row the last
        // one before the composer.
        message.createdAt = Instant::fromMillis(1'750'000'000'000LL + i * 60'000, true);
        conversation.messages.append(std::make_shared<const ChatMessage>(message));
    }
    ChatPanelInputs in = inputs();
    in.conversation = std::make_shared<const Conversation>(conversation);
    panel->setInputs(in);
    QCoreApplication::processEvents();
    typeText(QStringLiteral("hi"));

    QWidget *row = find<QWidget>(QStringLiteral("chat-message-row-m1"));
    ASSERT_TRUE(row);
    row->setFocus(Qt::TabFocusReason);
    // Presses Tab three times and notes where the focus lands each time. The second walk starts
    // where the first ended, on the send button, so it must go back over the same stops to the row
    // of m1. It also shows that Tab leaves the text field instead of typing a tab character.
    const auto walk = [&](Qt::KeyboardModifiers modifiers) {
        QStringList reached;
        for (int i = 0; i < 3; ++i) {
            press(Qt::Key_Tab, modifiers);
            reached.append(QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                       : QStringLiteral("<none>"));
        }
        return reached;
    };
    EXPECT_EQ(walk(Qt::NoModifier),
              (QStringList{"chat-composer-field", "chat-attach-button", "chat-send-button"}));
    EXPECT_EQ(walk(Qt::ShiftModifier),
              (QStringList{"chat-attach-button", "chat-composer-field", "chat-message-row-m1"}));
}

TEST_F(ChatPanelTest, AgentRunNoticeFollowsTheServerState)
{
    ChatPanelInputs off = inputs();
    off.agentRunsAvailable = false;
    panel->setInputs(off);
    // Both widgets are looked up once and checked after each change, so the notice has to update
    // them in place.
    auto *text = find<QLabel>(QStringLiteral("chat-agent-run-notice-text"));
    auto *button = find<QPushButton>(QStringLiteral("chat-agent-run-notice-button"));
    EXPECT_EQ(text->text(), QStringLiteral("This Orvo server does not support agent runs yet."));
    EXPECT_EQ(button->text(), QStringLiteral("Check server"));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("chat-send-button"))->toolTip(),
              QStringLiteral("Agent runs are not available yet"));
    // Agent runs are still marked as missing here, but a server that is not set up takes
    // precedence and changes both the sentence and the button. The button is disabled while a
    // check is running.
    off.serverConfigured = false;
    off.checkingServer = true;
    panel->setInputs(off);
    EXPECT_EQ(text->text(), QStringLiteral("Connect to an Orvo server to send messages."));
    EXPECT_EQ(button->text(), QStringLiteral("Server settings"));
    EXPECT_FALSE(button->isEnabled());
    panel->setInputs(inputs());
    EXPECT_FALSE(find<QWidget>(QStringLiteral("chat-agent-run-notice"))->isVisibleTo(panel.get()));
}

QCoro::Task<> chatPanelFakeClose(QStringList *closed, QString runId)
{
    closed->append(runId);
    co_return;
}

TEST_F(ChatPanelTest, RunNoticeClosesAnUncertainRunOnlyAfterConfirming)
{
    QStringList closed;
    ChatPanelInputs review = inputs();
    review.notice = QStringLiteral("The last task needs review.");
    review.needsReview = true;
    review.reviewRunId = QStringLiteral("run-1");
    review.onCloseUncertainRun = [&closed](QString runId) {
        return chatPanelFakeClose(&closed, runId);
    };
    panel->setInputs(review);
    auto *notice = find<ChatRunNotice>(QStringLiteral("chat-run-notice"));
    // The notice picks its layout by the room it has: side by side at a panel width of 900,
    // stacked or otherwise narrow at 500.
    EXPECT_TRUE(notice->isWideLayout());
    panel->resize(500, 700);
    QCoreApplication::processEvents();
    EXPECT_FALSE(notice->isWideLayout());

    // The first round declines and the second confirms. The list of closed runs is checked before
    // the click in both rounds, so the second check also proves that declining closed nothing.
    for (const char *choice : {"chat-close-run-keep", "chat-close-run-confirm"}) {
        find<QPushButton>(QStringLiteral("chat-run-notice-close"))->click();
        // Turns null when the dialog is deleted, which is how the wait at the end of the round
        // notices that it is gone. A plain pointer would be left dangling.
        QPointer<QMessageBox> dialog;
        ASSERT_TRUE(test::processEventsUntil([&] {
            dialog =
                panel->window()->findChild<QMessageBox *>(QStringLiteral("chat-close-run-dialog"));
            return dialog && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Close task with unknown outcome?"));
        EXPECT_TRUE(closed.isEmpty());
        dialog->findChild<QPushButton *>(QString::fromLatin1(choice))->click();
        // The dialog deletes itself once closed.
        ASSERT_TRUE(test::processEventsUntil([&] { return dialog.isNull(); }));
    }
    ASSERT_TRUE(test::processEventsUntil([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed, QStringList{QStringLiteral("run-1")});
}

// The notice follows each hand-over: the same notice again changes nothing, a run to review
// brings its button, and new text replaces the old.
TEST_F(ChatPanelTest, RunNoticeFollowsEachChangeOfItsInputs)
{
    ChatPanelInputs in = inputs();
    in.notice = QStringLiteral("Could not refresh this agent run. It was not resent.");
    panel->setInputs(in);
    auto *text = find<QLabel>(QStringLiteral("chat-run-notice-text"));
    auto *close = find<QPushButton>(QStringLiteral("chat-run-notice-close"));
    EXPECT_EQ(text->text(), *in.notice);
    EXPECT_FALSE(close->isVisibleTo(panel.get()));
    // Kept for comparison: a run that needs review gives the notice a different style, not just an
    // extra button.
    const QString plainSheet = find<ChatRunNotice>(QStringLiteral("chat-run-notice"))->styleSheet();

    panel->setInputs(in);
    EXPECT_EQ(text->text(), *in.notice);
    in.needsReview = true;
    in.reviewRunId = QStringLiteral("run-1");
    panel->setInputs(in);
    EXPECT_TRUE(close->isVisibleTo(panel.get()));
    EXPECT_NE(find<ChatRunNotice>(QStringLiteral("chat-run-notice"))->styleSheet(), plainSheet);
    in.notice = QStringLiteral("This run may have changed the computer.");
    panel->setInputs(in);
    EXPECT_EQ(text->text(), *in.notice);
}

// Records the answers given to a question. With fail set, an answer is recorded and then refused,
// so failed attempts count in the list too.
struct ChatPanelAnswers {
    QStringList sent;
    bool fail = false;
};

QCoro::Task<> chatPanelFakeAnswer(ChatPanelAnswers *answers, QString answer)
{
    answers->sent.append(answer);
    if (answers->fail)
        throw std::runtime_error("offline");
    co_return;
}

TEST_F(ChatPanelTest, QuestionPromptSendsTheOptionOrTheTypedReply)
{
    ChatPanelAnswers answers;
    // The first attempt fails on purpose, to show that the prompt recovers and can send the same
    // answer again.
    answers.fail = true;
    ChatPanelInputs asking = inputs();
    asking.pendingQuestion = RunQuestion{QStringLiteral("q1"),
                                         QStringLiteral("r1"),
                                         QStringLiteral("Which day?"),
                                         {QStringLiteral("Monday"), QStringLiteral("Friday")}};
    asking.onAnswerQuestion = [&answers](RunQuestion, QString answer) {
        return chatPanelFakeAnswer(&answers, answer);
    };
    panel->setInputs(asking);
    auto *prompt = find<ChatQuestionPrompt>(QStringLiteral("human-question-panel-q1"));
    auto *reply = find<ChatTextField>(QStringLiteral("human-question-custom-reply"));
    auto *send = find<QPushButton>(QStringLiteral("human-question-send"));
    EXPECT_EQ(reply->placeholderText(), QStringLiteral("Or write a reply…"));
    EXPECT_FALSE(send->isEnabled());
    QTest::keyClicks(reply, QStringLiteral("   "));
    EXPECT_FALSE(send->isEnabled()) << "a blank answer cannot be sent";
    QTest::keyClicks(reply, QStringLiteral("Sunday"));
    // Options are numbered from zero, so this one is Friday. Choosing it empties the typed reply:
    // an answer is either an option or the text, not both.
    find<QAbstractButton>(QStringLiteral("question-option-q1-1"))->click();
    EXPECT_EQ(reply->toPlainText(), QString());
    EXPECT_EQ(prompt->selectedOption(), QStringLiteral("Friday"));

    send->click();
    // The second condition is needed because the prompt is also "not sending" before the attempt
    // has begun.
    ASSERT_TRUE(
        test::processEventsUntil([&] { return !prompt->isSending() && !answers.sent.isEmpty(); }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("human-question-error"))->text(),
              QStringLiteral("Could not send your answer."));
    // After the failure the field is usable again and Friday is still chosen, so the next click
    // sends it without another choice.
    EXPECT_TRUE(reply->isEnabled());
    EXPECT_EQ(send->text(), QStringLiteral("Send answer"));

    answers.fail = false;
    send->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return prompt->isSent(); }));
    EXPECT_EQ(answers.sent, (QStringList{QStringLiteral("Friday"), QStringLiteral("Friday")}));
    EXPECT_EQ(send->text(), QStringLiteral("Answer sent"));
    EXPECT_FALSE(reply->isEnabled());

    // A new question reuses the same prompt widget. The sent state must be reset, the object name
    // follows the new question id, and without options the placeholder asks for a reply instead of
    // offering one as an alternative.
    asking.pendingQuestion = RunQuestion{
        QStringLiteral("q2"), QStringLiteral("r1"), QStringLiteral("Anything else?"), {}};
    panel->setInputs(asking);
    EXPECT_FALSE(prompt->isSent());
    EXPECT_EQ(reply->placeholderText(), QStringLiteral("Write your reply…"));
    EXPECT_EQ(prompt->objectName(), QStringLiteral("human-question-panel-q2"));
}

TEST_F(ChatPanelTest, QuestionPromptShowsTheRecipientsAvatarOrTheGreyRobot)
{
    ChatPanelInputs asking = inputs();
    asking.pendingQuestion =
        RunQuestion{QStringLiteral("q1"), QStringLiteral("r1"), QStringLiteral("Which day?"), {}};
    panel->setInputs(asking);
    auto *robot = find<QLabel>(QStringLiteral("chat-question-no-avatar"));
    ASSERT_TRUE(robot);
    // Both pictures are children of the same parent and exist side by side; which of them is
    // visible depends on whether there is a recipient.
    auto *avatar = robot->parentWidget()->findChild<BotAvatar *>();
    ASSERT_TRUE(avatar && robot);
    EXPECT_TRUE(avatar->isVisibleTo(panel.get()));
    EXPECT_FALSE(robot->isVisibleTo(panel.get()));
    EXPECT_EQ(avatar->inputs().bot.id, kAda);
    EXPECT_EQ(avatar->inputs().size, 28);
    EXPECT_FALSE(avatar->inputs().animate || avatar->inputs().highlighted ||
                 avatar->inputs().speaking);

    // Taking the recipient away while the question stays open must swap the avatar for the robot
    // in the prompt already shown.
    asking.recipient = nullptr;
    panel->setInputs(asking);
    EXPECT_FALSE(avatar->isVisibleTo(panel.get()));
    EXPECT_TRUE(robot->isVisibleTo(panel.get()));
}

TEST_F(ChatPanelTest, TheWholePanelRendersWithEveryRow)
{
    // Switches on the rows that are normally hidden all at once, so that they compete for the
    // height of one window and a layout that squeezes one of them fails.
    ChatPanelInputs all = inputs();
    all.syncInterrupted = true;
    all.agentRunsAvailable = false;
    all.notice = QStringLiteral("Ada could not finish the last task.");
    all.pendingQuestion = RunQuestion{QStringLiteral("q1"),
                                      QStringLiteral("r1"),
                                      QStringLiteral("Which day?"),
                                      {QStringLiteral("Monday")}};
    all.activityCardReserve = 324;
    panel->resize(1200, 800);
    panel->setInputs(all);
    addFiles({QStringLiteral("report.pdf")});
    QCoreApplication::processEvents();
    for (const char *key : {"chat-sync-interrupted", "chat-agent-run-notice", "chat-run-notice",
                            "chat-message-content", "human-question-panel-q1", "chat-composer"})
        EXPECT_TRUE(find<QWidget>(QString::fromLatin1(key))->isVisibleTo(panel.get())) << key;
    // The composer sits under the content, the content under the notices.
    EXPECT_LT(
        find<QWidget>(QStringLiteral("chat-run-notice"))->geometry().bottom(),
        find<QWidget>(QStringLiteral("chat-message-content"))->mapTo(panel.get(), QPoint()).y());
    EXPECT_GE(
        find<QWidget>(QStringLiteral("chat-composer"))->geometry().top(),
        find<QWidget>(QStringLiteral("chat-message-content"))->mapTo(panel.get(), QPoint()).y());
    // The prompt's row takes its full 850 at this width: the prompt keeps what the paddings, the
    // activity card's reserve and the avatar leave of it.
    EXPECT_EQ(find<QWidget>(QStringLiteral("human-question-panel-q1"))->parentWidget()->width(),
              850);
    EXPECT_GT(find<QWidget>(QStringLiteral("human-question-panel-q1"))->width(), 400);
    // Nothing is squeezed below what its text needs once styles and fonts are applied and the
    // layouts have settled (each level's layout request takes a turn of the loop): the option,
    // the chip, and both fields show at least one whole line.
    for (const char *key : {"question-option-q1-0", "chat-pending-file-0"}) {
        const QWidget *widget = find<QWidget>(QString::fromLatin1(key));
        // Being tall enough is not sufficient, as a parent could still cut the widget off. The
        // visible part must therefore be as high as the widget itself.
        EXPECT_TRUE(test::processEventsUntil([&] {
            return widget->height() >= widget->sizeHint().height() &&
                   widget->visibleRegion().boundingRect().height() == widget->height();
        })) << key
            << " shows " << widget->visibleRegion().boundingRect().height() << " of "
            << widget->sizeHint().height();
    }
    for (const char *key : {"chat-composer-field", "human-question-custom-reply"}) {
        const auto *field = find<QPlainTextEdit>(QString::fromLatin1(key));
        EXPECT_GE(field->viewport()->height(), field->fontMetrics().lineSpacing()) << key;
    }
    const QImage image = panel->grab().toImage();
    // The picture is measured in device pixels: on a screen with a ratio of 2 it is 2400 by 1600.
    EXPECT_EQ(image.size(), QSize(1200, 800) * image.devicePixelRatio());
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // An ordinary run leaves the source tree alone. The picture for the docs is written only when
    // the update variable is exactly "1" and the source directory is given.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/chat-panel.png")));
    }
}

} // namespace
} // namespace orvo
