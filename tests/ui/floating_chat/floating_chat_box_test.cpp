/*
 * Exercises FloatingChatBox over a real AppStore in temporary folders, with a scripted binding in
 * place of the chat itself. setMessages() swaps the conversation and emits the store's change
 * signal, upon which the box reads it again through the binding; what the box sends, loads or
 * marks comes back as counters and strings in the fixture. open() shows a box on a plain surface,
 * while the last tests let a document viewer bring its own. Painting, focus and storage happen on
 * later turns of the event loop, so actions are followed by afterFrame() or settle() before their
 * effect is read.
 */
#include "ui/floating_chat/floating_chat_box.h"

#include "core/clock.h"
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/chat/details/details_fakes.h"
#include "ui/chat/floating_chat_binding.h"
#include "ui/design/theme.h"
#include "ui/floating_chat/floating_chat_list.h"
#include "ui/floating_chat/floating_chat_rules.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"

#include "support/async.h"
#include "support/docs_picture.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace orvo {
namespace {

using test::details::Scripted;

const QString kBoxUser = QStringLiteral("0b6f3c1e-2d4a-4f5b-8c6d-7e8f9a0b1c2d");
// Both the manual clock and the message times start here, so the ages of messages do not depend on
// when the tests run.
const Instant kBoxStart = Instant::fromMillis(1'781'000'000'000LL, true);

// Pads i to twelve digits to complete the id: runId(5, true) is
// "run:00000000-0000-4000-8000-000000000005:assistant". The role is part of the id, so the wrong
// flag names a message that does not exist.
QString runId(int i, bool assistant)
{
    return QStringLiteral("run:00000000-0000-4000-8000-%1:%2")
        .arg(i, 12, 10, QLatin1Char('0'))
        .arg(assistant ? QStringLiteral("assistant") : QStringLiteral("user"));
}

// The number i gives both the id and the time, one minute (60'000'000 µs) per step, so higher
// numbers are newer. Passing addressable as false makes a message the arrow keys pass over.
ChatMessagePtr boxMessage(int i, MessageRole role, const QString &content = QStringLiteral("hi"),
                          std::optional<bool> addressable = true)
{
    ChatMessage message;
    message.id = runId(i, role == MessageRole::assistant);
    message.role = role;
    message.content = content;
    message.createdAt = kBoxStart.addMicros(std::int64_t(i) * 60'000'000);
    message.botId = QStringLiteral("nova");
    message.addressable = addressable;
    message.receipt = role == MessageRole::user ? MessageReceipt::queued : MessageReceipt::none;
    return std::make_shared<const ChatMessage>(message);
}

QCoro::Task<std::optional<QString>> throwingSend()
{
    // The co_return below is not reached, but it makes this a coroutine. The exception is
    // therefore kept in the task and raised where the task is awaited, not at the call.
    throw std::runtime_error("connection reset");
    co_return std::nullopt;
}

QCoro::Task<> countLoad(int *loads)
{
    ++*loads;
    co_return;
}

// A surface that counts the keys that reach it.
class CountingSurface : public QWidget {
public:
    int keys = 0;

protected:
    // Qt offers a key that a widget ignores to its parent. The box is a child of this surface, so
    // a count above zero means the box let a key through.
    void keyPressEvent(QKeyEvent *event) override
    {
        ++keys;
        event->accept();
    }
};

// A box over a real store's preferences and recovery file, with a scripted binding.
struct FloatingBoxFixture : ::testing::Test {
    // Declared before the store so that the folders exist when the store is opened and outlast it
    // when the members are destroyed in reverse order.
    test::ScopedAppDirectories dirs;
    ManualClock clock{kBoxStart};
    std::shared_ptr<AppStore> store;
    ConversationPtr conversation;
    std::shared_ptr<FloatingChatBinding> binding = std::make_shared<FloatingChatBinding>();
    // The scripted answer to a send: a text is the failure the box shows as its notice, and an
    // answer without a text means the message was sent.
    Scripted<std::optional<QString>> sends;
    bool throwOnSend = false;
    QStringList sent;
    // A balance, not a count: showing adds one and hiding takes one away. It reads 1 while one box
    // is shown, and a box reported twice would leave it off.
    int visible = 0;
    int markReads = 0;
    int olderLoads = 0;
    bool serverHasOlder = false;
    std::optional<QString> historyError;
    int returnedFocus = 0;
    CountingSurface surface;
    // A child of surface, held here as a plain pointer. A test that deletes it early must set it
    // back to null, because TearDown() deletes it again.
    FloatingChatBox *box = nullptr;

    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        store = test::await(AppStore::openForAccount(
            ControlPlaneSettings{QStringLiteral("https://orvo.example"), {}}, kBoxUser));
        sends.value.emplace(); // answered: sent
        Bot bot;
        bot.id = QStringLiteral("nova");
        bot.name = QStringLiteral("Nova");
        binding->bot = std::make_shared<const Bot>(bot);
        binding->store = store;
        binding->changes = store;
        binding->recoveryStore = store->chatRecovery();
        binding->working = std::make_shared<bool>(false);
        // Looks at the member each time it is called, so a conversation swapped in later is seen
        // without binding anew.
        binding->conversationReader = [this] { return conversation; };
        binding->chatActionsAvailable = [] { return true; };
        binding->hasOlderHistory = [this] { return serverHasOlder; };
        binding->loadOlderHistory = [this] { return countLoad(&olderLoads); };
        binding->olderHistoryError = [this] { return historyError; };
        binding->onSetVisible = [this](bool shown) { visible += shown ? 1 : -1; };
        binding->onMarkRead = [this] { ++markReads; };
        // Notes the attempt before answering, so sent holds failed sends too. An entry is the
        // text, a bar and the context's label, or "-" when the context was left off.
        binding->onSend = [this](QString text, std::optional<ChatContextRef> context) {
            sent.append(text + u'|' + (context ? context->label() : QStringLiteral("-")));
            return throwOnSend ? throwingSend() : test::details::answer(&sends);
        };
        binding->onSendReply = [this](QString text, std::optional<ChatContextRef>, QString reply) {
            sent.append(text + QStringLiteral("|reply ") + reply);
            return test::details::answer(&sends);
        };
        surface.resize(900, 700);
    }

    void TearDown() override
    {
        // Deletes the box while store and binding are still there, then runs a frame so that work
        // it left behind finishes before they go. In tests without a box of their own the pointer
        // is null and this does nothing.
        delete box;
        test::details::afterFrame();
    }

    void setMessages(const QList<ChatMessagePtr> &messages, QStringList unread = {})
    {
        // Conversations are shared as const, so a change means building a new one. The signal must
        // come after the swap, or the box would read the old messages.
        Conversation made;
        made.id = QStringLiteral("conv-nova");
        made.botIds = {QStringLiteral("nova")};
        made.messages = ChatMessageList(messages);
        made.unreadMessageIds = std::move(unread);
        conversation = std::make_shared<const Conversation>(made);
        emit store->changed();
    }

    // A file's box, built before its surface is shown, over `count` messages of the user and the
    // bot in turn, message i reading text(i).
    void buildBoxOver(int count, const std::function<QString(int)> &text)
    {
        QList<ChatMessagePtr> messages;
        // Even numbers are the user's and odd ones the bot's. The newest of 50 messages is
        // therefore runId(49, true) and the oldest runId(0, false).
        for (int i = 0; i < count; ++i)
            messages.append(
                boxMessage(i, i % 2 ? MessageRole::assistant : MessageRole::user, text(i)));
        setMessages(messages);
        box = new FloatingChatBox({binding, FloatingChatSurface::file,
                                   ChatContextRef::file(QStringLiteral("plan.md")), [] {}},
                                  &surface, &clock);
    }

    void open(const ChatContextRef &context = ChatContextRef::file(QStringLiteral("plan.md")))
    {
        box = new FloatingChatBox({binding, FloatingChatSurface::file, context,
                                   [this] { ++returnedFocus; }},
                                  &surface, &clock);
        surface.show();
        // Keyboard focus needs an active window; without this the focus checks could fail even
        // though the box had set focus.
        QApplication::setActiveWindow(&surface);
        test::details::afterFrame();
    }

    // Lets the detached draft and placement writes reach the stores.
    void settle()
    {
        // Twenty rounds of at least 10 ms each. The writes are not tied to a task the test could
        // await, so it gives them time, which matters most where the check is that nothing was
        // written.
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(10);
            test::details::afterFrame();
        }
    }

    // Presses the header, moves left by `pixels` and lets go.
    void dragHeaderLeft(int pixels)
    {
        QWidget *header = find("floating-chat-header");
        const QPoint start = header->rect().center();
        const QPoint end = start - QPoint(pixels, 0);
        QTest::mousePress(header, Qt::LeftButton, {}, start);
        // The move is built by hand so that it reports the left button as held, which is what
        // marks it as a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(end), QPointF(header->mapToGlobal(end)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header, &move);
        QTest::mouseRelease(header, Qt::LeftButton, {}, end);
        test::details::afterFrame();
    }

    template <typename T = QWidget> T *find(const char *key) const
    {
        return box->findChild<T *>(QLatin1String(key));
    }
    bool shown(const char *key) const
    {
        // isVisibleTo(box) asks whether the widget would show if the box did, so the answer does
        // not depend on the window being on screen. A widget that has not been built counts as not
        // shown.
        QWidget *widget = find(key);
        return widget && widget->isVisibleTo(box);
    }
    void type(const QString &text)
    {
        // Replaces the whole text at once instead of pressing keys, so key handling is not
        // involved; tests send Enter through key().
        box->field()->setFocus();
        box->field()->setPlainText(text);
    }
    Json draft(const ChatContextRef &context = ChatContextRef::file(QStringLiteral("plan.md"))) const
    {
        // Drafts are kept by bot, surface and context, so plan.md and other.md have separate ones.
        // The result is null when nothing is stored.
        return store->chatRecovery()->draft(
            floating_chat::floatingDraftKey(QStringLiteral("nova"), FloatingChatSurface::file,
                                            context));
    }
    void key(QWidget *to, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             bool repeat = false)
    {
        // The event carries no text, so it tests the handling of the key itself and types nothing.
        // sendEvent() delivers it before returning; the frame afterwards lets the results settle.
        QKeyEvent press(QEvent::KeyPress, code, modifiers, QString(), repeat);
        QApplication::sendEvent(to, &press);
        test::details::afterFrame();
    }
};

TEST_F(FloatingBoxFixture, PlacesItselfAndStoresOnlyStorableDrags)
{
    surface.resize(300, 300);
    open();
    // The box keeps 8 pixels clear on every side. A 300-pixel surface cannot hold its normal 340 ×
    // 460, so it shrinks to 300 − 16 = 284.
    EXPECT_EQ(box->boxRect(), QRect(8, 8, 284, 284));

    surface.resize(900, 700);
    test::details::afterFrame();
    EXPECT_EQ(box->boxRect().size(), QSize(340, 460));
    // Far more than there is room for, so the drag stops at the left margin. The preference is
    // measured from the right edge.
    dragHeaderLeft(2000);
    // 900 − 340 − 8.
    EXPECT_EQ(box->preference().right, 552);
    EXPECT_EQ(box->boxRect().left(), 8);
    // The value is already in the box, but the store gets it on a later turn, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return store->floatingChatPreference(FloatingChatSurface::file).right == 552; }));

    // Wider than 4,348: the box may stand more than 4,000 from the right edge, but that is kept
    // only while it is open.
    surface.resize(5000, 700);
    test::details::afterFrame();
    // From 552 the box goes 4000 further, to 4552. That is inside the limit for this width, 5000 −
    // 340 − 8 = 4652, but beyond the 4,000 that may be stored.
    dragHeaderLeft(4000);
    EXPECT_EQ(box->preference().right, 4552);
    settle();
    // The store still has the last value it was able to keep. settle() comes first so that a wrong
    // write would have arrived by now.
    EXPECT_EQ(store->floatingChatPreference(FloatingChatSurface::file).right, 552);
}

TEST_F(FloatingBoxFixture, EnterSendsOnceAndShiftEnterBreaksTheLine)
{
    open();
    type(QStringLiteral("hello there"));
    // A held Enter repeats. Repeats are ignored, or one long press could send several messages.
    key(box->field(), Qt::Key_Return, Qt::NoModifier, /*repeat*/ true);
    EXPECT_TRUE(sent.isEmpty());
    key(box->field(), Qt::Key_Return);
    EXPECT_EQ(sent, QStringList{QStringLiteral("hello there|About: plan.md")});
    EXPECT_TRUE(box->field()->toPlainText().isEmpty());

    type(QStringLiteral("one two"));
    QTextCursor cursor = box->field()->textCursor();
    // Selects the space between the words, positions 3 to 4, so Shift+Enter has to replace the
    // selection and not just insert a line break.
    cursor.setPosition(3);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    box->field()->setTextCursor(cursor);
    key(box->field(), Qt::Key_Enter, Qt::ShiftModifier);
    EXPECT_EQ(box->field()->toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(sent.size(), 1);

    // An input method composing: Enter belongs to it.
    QInputMethodEvent compose(QStringLiteral("ni"), {});
    // "ni" is now preedit text: shown in the field but not yet part of it. Enter at this point
    // confirms the input method's choice and must not send.
    QApplication::sendEvent(box->field(), &compose);
    key(box->field(), Qt::Key_Return);
    EXPECT_EQ(sent.size(), 1);
    // The commit puts the character into the text and ends the composing, after which Enter sends
    // again.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(box->field(), &commit);
    key(box->field(), Qt::Key_Return);
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(FloatingBoxFixture, EscapeCancelsTheReplyThenMinimisesAndNoKeyReachesTheSurface)
{
    setMessages({boxMessage(1, MessageRole::assistant, QStringLiteral("Report is  ready\n now"))});
    open();
    box->startReply(runId(1, true));
    ASSERT_TRUE(shown("floating-chat-reply-bar"));
    // The quoted message has a double space and a line break; the bar folds runs of white space
    // into single spaces to fit one line.
    EXPECT_EQ(find<QLabel>("floating-chat-reply-text")->text(),
              QStringLiteral("Replying to Nova: Report is ready now"));
    // Escape undoes one thing at a time: the first press drops the reply and leaves the box open,
    // the second minimises it and hands focus back to the surface.
    key(box->field(), Qt::Key_Escape);
    EXPECT_FALSE(box->replyToId());
    EXPECT_FALSE(box->isMinimised());
    key(box->field(), Qt::Key_Escape);
    EXPECT_TRUE(box->isMinimised());
    EXPECT_EQ(returnedFocus, 1);

    box->expand();
    test::details::afterFrame();
    box->field()->setFocus();
    for (int i = 0; i < 8; ++i) {
        // Each Tab goes to whichever widget has the focus by then, so eight of them walk through
        // the box's controls and show that focus does not leave it.
        key(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(box->hasFocus()) << "Tab " << i;
    }
    // Neither key means anything to the widget it is sent to, which is when Qt would pass it to
    // the parent. The box has to stop it there.
    key(find("floating-chat-minimise"), Qt::Key_X);
    key(box->field(), Qt::Key_F3);
    EXPECT_EQ(surface.keys, 0);
}

TEST_F(FloatingBoxFixture, SendReportsFailuresAndKeepsTextTypedMeanwhile)
{
    open();
    type(QStringLiteral("   "));
    key(box->field(), Qt::Key_Return);
    EXPECT_TRUE(sent.isEmpty());

    // A refused send shows the given sentence and leaves the text in the field, so the next Enter
    // can try it again unchanged.
    sends.value = QStringLiteral("Another chat is in progress. Try again in a moment.");
    type(QStringLiteral("first"));
    key(box->field(), Qt::Key_Return);
    EXPECT_EQ(box->noticeText(), QStringLiteral("Another chat is in progress. Try again in a moment."));
    EXPECT_TRUE(shown("floating-chat-notice"));
    EXPECT_EQ(box->field()->toPlainText(), QStringLiteral("first"));

    // An exception is a different case from a refusal: the box cannot tell whether the message
    // arrived, so it says just that and hides the raw "connection reset".
    throwOnSend = true;
    key(box->field(), Qt::Key_Return);
    EXPECT_EQ(box->noticeText(), QStringLiteral("The request could not be confirmed."));

    throwOnSend = false;
    sends.value.emplace(); // answered: sent
    // Keeps the send pending, so the state in between can be checked: button disabled, its tooltip
    // changed, and the earlier notice gone.
    sends.hold();
    key(box->field(), Qt::Key_Return);
    auto *send = find<QAbstractButton>("floating-chat-send");
    EXPECT_TRUE(box->sending());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->toolTip(), QStringLiteral("Sending message"));
    EXPECT_FALSE(box->noticeText());
    // The text changes while "first" is on its way. Clearing the field on success, as happens when
    // the text is unchanged, would lose the added words.
    box->field()->setPlainText(QStringLiteral("first, and more"));
    sends.release();
    test::details::afterFrame();
    EXPECT_FALSE(box->sending());
    EXPECT_EQ(send->toolTip(), QStringLiteral("Send message"));
    EXPECT_EQ(box->field()->toPlainText(), QStringLiteral("first, and more"));
}

TEST_F(FloatingBoxFixture, ARemovedChipStaysOffAndAnUnreadableDraftIsLeftAlone)
{
    open();
    type(QStringLiteral("about this"));
    QTest::mouseClick(find("floating-chat-remove-context"), Qt::LeftButton);
    test::details::afterFrame();
    EXPECT_FALSE(shown("floating-chat-context"));
    // Closing the box must not lose the draft, so it is deleted before the store is read. The
    // pointer is cleared because TearDown() deletes it too.
    delete box;
    box = nullptr;
    settle();
    EXPECT_EQ(QString::fromUtf8(json::dumpCompact(draft())),
              QStringLiteral("{\"text\":\"about this\",\"reply\":null,\"context_on\":false}"));
    // A new box for the same file takes up the saved text and also the removed chip.
    open();
    EXPECT_EQ(box->field()->toPlainText(), QStringLiteral("about this"));
    EXPECT_FALSE(box->contextOn());
    // With no text left the draft is removed entirely; the chip being off is not enough to keep
    // one.
    box->field()->clear();
    delete box;
    box = nullptr;
    settle();
    EXPECT_TRUE(draft().is_null());

    const ChatContextRef other = ChatContextRef::file(QStringLiteral("other.md"));
    // Valid JSON, but the text is a number where a string belongs, so the box cannot restore it.
    test::await(store->chatRecovery()->putDraft(
        floating_chat::floatingDraftKey(QStringLiteral("nova"), FloatingChatSurface::file, other),
        Json::parse("{\"text\":5}")));
    open(other);
    EXPECT_TRUE(box->field()->toPlainText().isEmpty());
    EXPECT_EQ(box->noticeText(), QStringLiteral("Saved draft could not be restored."));
    // Typing would normally replace the draft. Since this one could not be read, it stays as it
    // was stored, and the new text is not written over it.
    type(QStringLiteral("typed over"));
    delete box;
    box = nullptr;
    settle();
    EXPECT_EQ(QString::fromUtf8(json::dumpCompact(draft(other))), QStringLiteral("{\"text\":5}"));
}

TEST_F(FloatingBoxFixture, TheDotMarksARepliesThatCameWhileMinimisedAndReadMarksWaitAFrame)
{
    // Message 2 is unread when the box opens. Opening marks it read once and counts the box as
    // shown.
    setMessages({boxMessage(1, MessageRole::user), boxMessage(2, MessageRole::assistant)},
                {runId(2, true)});
    open();
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(markReads, 1);
    box->minimise();
    test::details::afterFrame();
    EXPECT_EQ(visible, 0);
    auto *button = find<QToolButton>("floating-chat-button");
    EXPECT_EQ(button->toolTip(), QStringLiteral("Open chat with Nova"));
    EXPECT_FALSE(shown("floating-chat-unread-dot"));
    // The only new message is the user's own, and the unread reply was there before minimising, so
    // no dot is due.
    setMessages({boxMessage(1, MessageRole::user), boxMessage(2, MessageRole::assistant),
                 boxMessage(3, MessageRole::user)},
                {runId(2, true)});
    EXPECT_FALSE(shown("floating-chat-unread-dot"));
    // Message 4 is an unread reply that came while the box was minimised, which is what the dot
    // stands for.
    setMessages({boxMessage(1, MessageRole::user), boxMessage(2, MessageRole::assistant),
                 boxMessage(3, MessageRole::user), boxMessage(4, MessageRole::assistant)},
                {runId(4, true)});
    test::details::afterFrame();
    EXPECT_TRUE(shown("floating-chat-unread-dot"));
    // A minimised box must not mark anything read; the second mark comes when the button expands
    // it.
    EXPECT_EQ(markReads, 1);
    QTest::mouseClick(button, Qt::LeftButton);
    test::details::afterFrame();
    EXPECT_FALSE(shown("floating-chat-unread-dot"));
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(markReads, 2);
}

TEST_F(FloatingBoxFixture, TheListGrowsByFiftyLocallyBeforeAskingTheServer)
{
    QList<ChatMessagePtr> messages;
    for (int i = 0; i < 120; ++i)
        messages.append(boxMessage(i, i % 2 ? MessageRole::assistant : MessageRole::user));
    setMessages(messages);
    open();
    // The list starts with the newest 50 of the 120 messages.
    EXPECT_EQ(box->list()->inputs().messages.size(), 50);
    // Scrolling shows the day at the top and hides it 1,500 ms after the last move.
    EXPECT_FALSE(box->list()->stickyPill()->isVisibleTo(box));
    QScrollBar *bar = box->list()->verticalScrollBar();
    // Goes a little way up from the end. This must bring up the day pill without making the list
    // load more, as the later count of 50 confirms.
    bar->setValue(bar->maximum() - 100);
    test::details::afterFrame();
    EXPECT_TRUE(box->list()->stickyPill()->isVisibleTo(box));
    EXPECT_EQ(box->list()->stickyPill()->y(), 8);
    // The manual clock stands at 1,499 ms after the move, and one more makes 1,500. The pill must
    // go at that point and not before.
    clock.advance(1499);
    EXPECT_TRUE(box->list()->stickyPill()->isVisibleTo(box));
    clock.advance(1);
    test::details::afterFrame();
    EXPECT_FALSE(box->list()->stickyPill()->isVisibleTo(box));
    EXPECT_EQ(box->list()->inputs().messages.size(), 50);
    // Fetches the top control anew on each press, because the list may replace it after growing.
    const auto press = [&] {
        auto *button = qobject_cast<QPushButton *>(box->list()->topControl());
        ASSERT_TRUE(button);
        button->click();
        test::details::afterFrame();
    };
    press();
    EXPECT_EQ(box->list()->inputs().messages.size(), 100);
    press();
    // Only 20 local messages were left, so the step of 50 is cut to 120. The server is not asked
    // while there are local messages to show.
    EXPECT_EQ(box->list()->inputs().messages.size(), 120);
    EXPECT_EQ(olderLoads, 0);
    // Everything is shown and the server has no more, so there is nothing to press.
    EXPECT_FALSE(box->list()->topControl());
    serverHasOlder = true;
    historyError = QStringLiteral("Could not load older messages.");
    // The two flags are plain members read through the binding, so the box learns of the change
    // through this signal.
    emit store->changed();
    test::details::afterFrame();
    ASSERT_TRUE(box->list()->topControl());
    EXPECT_EQ(qobject_cast<QPushButton *>(box->list()->topControl())->text(),
              QStringLiteral("Retry history"));
    press();
    EXPECT_EQ(olderLoads, 1);
}

TEST_F(FloatingBoxFixture, BubblesShowAttachmentsAndArrowsSkipMessagesThatCannotBeActedOn)
{
    open();
    EXPECT_TRUE(shown("floating-chat-empty"));
    EXPECT_EQ(find<QLabel>("floating-chat-empty")->text(), QStringLiteral("Say hello to Nova."));

    // Made by copying, since messages are shared as const. Without any text the row falls back to
    // a count of the attachments, with its own wording for one.
    ChatMessage files = *boxMessage(1, MessageRole::user, QString());
    files.attachments = {ChatAttachmentRef{}, ChatAttachmentRef{}, ChatAttachmentRef{}};
    ChatMessage one = *boxMessage(2, MessageRole::user, QString());
    one.attachments = {ChatAttachmentRef{}};
    setMessages({std::make_shared<const ChatMessage>(files),
                 std::make_shared<const ChatMessage>(one), boxMessage(3, MessageRole::assistant),
                 boxMessage(4, MessageRole::assistant, QStringLiteral("x"), false),
                 boxMessage(5, MessageRole::assistant)});
    test::details::afterFrame();
    EXPECT_EQ(box->list()->rowText(files.id), QStringLiteral("3 attachments"));
    EXPECT_EQ(box->list()->rowText(one.id), QStringLiteral("1 attachment"));
    EXPECT_EQ(box->focusedMessageId(), runId(5, true));
    box->list()->setFocus();
    // From 5, Up passes over message 4, which is not addressable, and lands on 3.
    key(box->list(), Qt::Key_Up);
    EXPECT_EQ(box->focusedMessageId(), runId(3, true));
    // There is no further stop above 3, so focus stays there and does not wrap round or clear.
    key(box->list(), Qt::Key_Up);
    key(box->list(), Qt::Key_Up);
    EXPECT_EQ(box->focusedMessageId(), runId(3, true));
    key(box->list(), Qt::Key_Down);
    EXPECT_EQ(box->focusedMessageId(), runId(5, true));
    EXPECT_EQ(surface.keys, 0);
    EXPECT_EQ(box->list()->dayPillKeys().size(), 1);
}

// The chat's own way into a file: the viewer's request carries the bot's binding and the file's
// context, and the box over the document sends with that context.
TEST_F(FloatingBoxFixture, AnOpenedFileCarriesTheBoxWithItsContext)
{
    // Called before the viewer is built; the dialog itself is not told here to make a box.
    installFloatingChatLayer();
    setMessages({boxMessage(1, MessageRole::user, QStringLiteral("Can you tighten the launch plan?")),
                 boxMessage(2, MessageRole::assistant,
                            QStringLiteral("Done: the timeline now fits on one page and the risks "
                                           "have owners.")),
                 boxMessage(3, MessageRole::user, QStringLiteral("Thanks! Who owns the budget?"))});
    DocumentViewerRequest request;
    request.filename = QStringLiteral("launch-plan.md");
    request.bytes = "# Launch plan\n\n## Timeline\n\n- Week 1: beta invites\n- Week 2: press\n"
                    "- Week 3: general availability\n\n## Risks\n\n| Risk | Owner |\n|---|---|\n"
                    "| Servers | Atlas |\n| Budget | Nova |\n";
    request.floatingChat = binding;
    request.chatContext = ChatContextRef::file(QStringLiteral("launch-plan.md"),
                                               QStringLiteral("workspace"),
                                               QStringLiteral("plans/launch-plan.md"));
    // The viewer owns the box it brings. The fixture's own box pointer stays null, and the dialog
    // is gone before TearDown() runs.
    DocumentViewerDialog viewer(request);
    viewer.resize(1100, 720);
    viewer.show();
    QTest::qWait(300);
    test::details::afterFrame();
    auto *shown = viewer.findChild<FloatingChatBox *>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->inputs().surface, FloatingChatSurface::file);
    EXPECT_EQ(shown->findChild<QLabel *>(QStringLiteral("floating-chat-context-label"))->text(),
              QStringLiteral("About: launch-plan.md"));
    shown->field()->setFocus();
    shown->field()->setPlainText(QStringLiteral("Add a line on support staffing"));
    test::details::afterFrame();
    test::saveDocsPicture(viewer.grab().toImage(), QStringLiteral("floating-chat.png"));
    key(shown->field(), Qt::Key_Return);
    // The label shows that the context travelled from the request through the viewer's box to the
    // send.
    EXPECT_EQ(sent, QStringList{QStringLiteral("Add a line on support staffing|About: launch-plan.md")});
}

// A box built before its surface is shown lays its bubbles out when it is shown, at the width
// it is shown at, and starts at the newest message.
TEST_F(FloatingBoxFixture, ABoxBuiltHiddenLaysOutItsBubblesWhenShown)
{
    buildBoxOver(30, [](int) {
        return QStringLiteral("Done: the timeline now fits on one page and the risks have owners.");
    });
    // A hidden surface has no final width yet, so no row is laid out and asking for a bubble gives
    // a null rectangle.
    EXPECT_EQ(box->list()->rowCount(), 0);
    EXPECT_TRUE(box->list()->bubbleRect(runId(29, true)).isNull());

    surface.show();
    test::details::afterFrame();
    EXPECT_EQ(box->list()->rowCount(), 30);
    EXPECT_EQ(box->list()->rowText(runId(29, true)),
              QStringLiteral("Done: the timeline now fits on one page and the risks have owners."));
    // Two lines in a bubble of the full width, not a narrow column of many lines.
    const QRect bubble = box->list()->bubbleRect(runId(29, true));
    EXPECT_GT(bubble.width(), 200);
    EXPECT_LT(bubble.height(), 80);
    const QScrollBar *bar = box->list()->verticalScrollBar();
    // Shows that the rows overflow the view. Without that the next check would hold at zero and
    // say nothing about the start position.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A long window is measured from the newest back: the rows in view at once, the older ones over
// the next turns of the event loop, with the list kept at the newest; what the list is asked
// about meanwhile is answered over every row.
TEST_F(FloatingBoxFixture, ALongWindowMeasuresItsOlderRowsOnLaterTurns)
{
    buildBoxOver(50, [](int) {
        return QStringLiteral("Done: the timeline now fits on one page and the risks have owners.");
    });
    surface.show();
    const QScrollBar *bar = box->list()->verticalScrollBar();
    // Read right after show(), before any turn of the event loop, so it reflects the newest rows
    // alone. It is compared later with the full height.
    const int shownMaximum = bar->maximum();
    EXPECT_GT(shownMaximum, 0);
    EXPECT_EQ(bar->value(), shownMaximum);

    // A turn later the scroll bar has come; while the rest of the rows join above the view, what
    // is shown stays as it is.
    QCoreApplication::processEvents();
    // Taken once the scroll bar is there, because its arrival narrows the viewport and changes the
    // picture by itself.
    const QImage turnPicture = box->list()->viewport()->grab().toImage();

    QTest::qWait(50);
    test::details::afterFrame();
    // Older rows were added above, so the range has grown. The position has to move by the same
    // amount, or the visible rows would jump.
    EXPECT_GT(bar->maximum(), shownMaximum);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(box->list()->viewport()->grab().toImage(), turnPicture);
    EXPECT_EQ(box->list()->rowCount(), 50);
    EXPECT_EQ(box->list()->dayPillKeys().size(), 1);
}

TEST_F(FloatingBoxFixture, TheOldestRowIsAnsweredRightAfterALongWindowIsShown)
{
    buildBoxOver(50, [](int i) { return QStringLiteral("Message %1 of the long window.").arg(i); });
    surface.show();
    // Asked with no turn of the event loop since show(), when the oldest rows would still be
    // waiting to be measured. The question has to bring that work forward.
    EXPECT_EQ(box->list()->rowText(runId(0, false)),
              QStringLiteral("Message 0 of the long window."));
    const QRect oldest = box->list()->bubbleRect(runId(0, false));
    const QRect newest = box->list()->bubbleRect(runId(49, true));
    ASSERT_FALSE(oldest.isNull());
    ASSERT_FALSE(newest.isNull());
    EXPECT_LT(oldest.top(), newest.top());
    const QScrollBar *bar = box->list()->verticalScrollBar();
    // Measuring the rest early must not move the view: the list stays at its end and the newest
    // bubble's lower edge lies inside the viewport.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_GT(newest.bottom(), 0);
    EXPECT_LT(newest.bottom(), box->list()->viewport()->height());
}

TEST_F(FloatingBoxFixture, MessagesThatCameWhileMinimisedAreShownOnExpanding)
{
    setMessages({boxMessage(1, MessageRole::user, QStringLiteral("Who owns the budget?"))});
    open();
    box->minimise();
    test::details::afterFrame();
    setMessages({boxMessage(1, MessageRole::user, QStringLiteral("Who owns the budget?")),
                 boxMessage(2, MessageRole::assistant, QStringLiteral("Nova does."))});
    test::details::afterFrame();
    // A minimised box holds the new messages back and keeps no rows; they are built on expanding.
    EXPECT_EQ(box->list()->rowCount(), 0);

    box->expand();
    test::details::afterFrame();
    EXPECT_EQ(box->list()->rowCount(), 2);
    EXPECT_EQ(box->list()->rowText(runId(2, true)), QStringLiteral("Nova does."));
    EXPECT_FALSE(box->list()->bubbleRect(runId(2, true)).isNull());
}

// The box over a document comes a turn after the page is first shown, once; the page may go,
// or show another file, before it comes.
struct ViewerBoxFixture : FloatingBoxFixture {
    // A new request for the given file, sharing the fixture's binding, so a box in any viewer
    // reports to the same counters.
    DocumentViewerRequest request(const QString &name)
    {
        DocumentViewerRequest made;
        made.filename = name;
        made.bytes = "# Launch plan\n\n- Week 1: beta invites\n";
        made.floatingChat = binding;
        made.chatContext = ChatContextRef::file(name, QStringLiteral("workspace"),
                                                QStringLiteral("plans/") + name);
        return made;
    }
    static QString contextLabel(const FloatingChatBox *shown)
    {
        return shown->findChild<QLabel *>(QStringLiteral("floating-chat-context-label"))->text();
    }
};

TEST_F(ViewerBoxFixture, TheBoxComesAfterThePageIsFirstShown)
{
    installFloatingChatLayer();
    setMessages({boxMessage(1, MessageRole::user, QStringLiteral("Can you tighten the plan?"))});
    DocumentViewerDialog viewer(request(QStringLiteral("launch-plan.md")));
    viewer.resize(1100, 720);
    test::details::afterFrame();
    EXPECT_FALSE(viewer.findChild<FloatingChatBox *>());
    viewer.show();
    // show() alone does not bring the box: it is made on a later turn, so the page can appear
    // first.
    EXPECT_FALSE(viewer.findChild<FloatingChatBox *>());
    ASSERT_TRUE(test::processEventsUntil([&] { return viewer.findChild<FloatingChatBox *>(); }));
    // Waits on after the first box has come, so that a second one made by mistake would be found
    // too.
    QTest::qWait(50);
    const QList<FloatingChatBox *> boxes = viewer.findChildren<FloatingChatBox *>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(contextLabel(boxes.front()), QStringLiteral("About: launch-plan.md"));
    EXPECT_TRUE(boxes.front()->isVisible());
    EXPECT_EQ(visible, 1);
}

TEST_F(ViewerBoxFixture, APageClosedBeforeItsBoxComesLeavesNoBox)
{
    installFloatingChatLayer();
    setMessages({boxMessage(1, MessageRole::user, QStringLiteral("Can you tighten the plan?"))});
    {
        // The viewer is destroyed at the end of this block, before the event loop has had a turn
        // to bring the box.
        DocumentViewerDialog viewer(request(QStringLiteral("launch-plan.md")));
        viewer.show();
    }
    // Runs the event loop past the point where the box would have come. The pending step must
    // notice that its page is gone.
    QTest::qWait(50);
    test::details::afterFrame();
    EXPECT_EQ(visible, 0);
}

TEST_F(ViewerBoxFixture, AnotherFileBeforeTheBoxComesGetsOneBoxForThatFile)
{
    installFloatingChatLayer();
    setMessages({boxMessage(1, MessageRole::user, QStringLiteral("Can you tighten the plan?"))});
    DocumentViewerDialog viewer(request(QStringLiteral("launch-plan.md")));
    viewer.resize(1100, 720);
    viewer.show();
    // Changes the file in the same turn as show(). The box must take its context from what the
    // page shows when it comes, not from the request the viewer was opened with.
    viewer.shell()->setInputs(viewerShellInputsFor(request(QStringLiteral("budget.md"))));
    QTest::qWait(50);
    test::details::afterFrame();
    const QList<FloatingChatBox *> boxes = viewer.findChildren<FloatingChatBox *>();
    // The two files must not bring a box each.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(contextLabel(boxes.front()), QStringLiteral("About: budget.md"));
}

} // namespace
} // namespace orvo
