/*
 * Drives the message actions of a real chat panel from the outside: presses, keys and
 * accessibility actions on timeline rows, then clicks in the popups that these open. The fixture
 * holds messages, bots and forward targets, and apply turns them into panel inputs, so a test
 * changes a member and applies again. Reactions and forwards end in two fake coroutines that
 * record the call and can throw, which lets a test compare both the request and the notice shown
 * for it. Popups and notices are found by object name, usually after the event queue has run.
 */
#include "support/test_bots.h"
#include "ui/chat/message_menu/chat_message_menu.h"

#include "core/clock.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/store/chat_recovery_store.h"
#include "support/async.h"
#include "support/temp_dir.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_drafts.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/chat_text_field.h"
#include "ui/chat/message_menu/chat_hover_actions.h"
#include "ui/chat/message_menu/message_menu_target.h"
#include "ui/chat/reactions/chat_reaction_picker.h"
#include "ui/chat/reactions/own_reaction_button.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/chat/timeline/timeline_row_widget.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kMenuBotReply = QStringLiteral("run:0b6f6a3c-2f55-4d1c-9a43-5d2b7c8e9f10:assistant");
const QString kMenuUserAsk = QStringLiteral("run:0b6f6a3c-2f55-4d1c-9a43-5d2b7c8e9f10:user");
const QString kMenuPending = QStringLiteral("pending:5f3a");
const QString kMenuBlank = QStringLiteral("pending:77aa");
const Instant kMenuStart = Instant::fromMillis(1'760'000'000'000LL, true);

// Builds an immutable message with defaults that follow the role: a user message gets the queued
// receipt, an assistant message is addressable. The edit callback runs last, so it can override
// any default, including the bot id. Since the result is const, a test changes a message by
// putting a new one in the list.
ChatMessagePtr menuMessage(const QString &id, MessageRole role, const QString &text, int minute,
                           std::function<void(ChatMessage &)> edit = nullptr)
{
    ChatMessage message;
    message.id = id;
    message.role = role;
    message.content = text;
    message.botId = QStringLiteral("ada");
    // The cast keeps the product in 64 bits: 60'000'000 microseconds times 36 minutes would
    // already exceed a 32-bit int.
    message.createdAt = kMenuStart.addMicros(std::int64_t(minute) * 60'000'000);
    if (role == MessageRole::user)
        message.receipt = MessageReceipt::queued;
    else
        message.addressable = true;
    if (edit)
        edit(message);
    return std::make_shared<const ChatMessage>(message);
}

// Record of what the panel asked for, held by shared pointer so that the callbacks and a running
// coroutine keep it alive on their own. A reaction entry without an emoji is a request to clear
// the reaction. When reactFailure is set it is expected to throw.
struct MenuCalls {
    QList<QPair<QString, std::optional<QString>>> reactions;
    std::function<void()> reactFailure;
    QList<QPair<QString, QString>> forwards;
};

// Parameters are taken by value because a coroutine can outlive its caller's arguments. The call
// is recorded before the failure hook runs, so a refused reaction still counts as one request.
// What the hook throws is stored in the task and rises where the panel awaits it.
QCoro::Task<> menuFakeReact(std::shared_ptr<MenuCalls> calls, ChatMessagePtr message,
                            std::optional<QString> emoji)
{
    calls->reactions.append({message->id, emoji});
    if (calls->reactFailure)
        calls->reactFailure();
    co_return;
}

// Forwarding to "cy" fails with a sentence meant for the user; another target returns the success
// text. Both texts are what the tests later expect in the notice, and both outcomes leave an entry
// in forwards.
QCoro::Task<QString> menuFakeForward(std::shared_ptr<MenuCalls> calls, ChatMessagePtr message,
                                     BotPtr target)
{
    calls->forwards.append({message->id, target->id});
    if (target->id == QStringLiteral("cy"))
        throw ControlPlaneException(QStringLiteral("Cy cannot take files right now."));
    co_return QStringLiteral("Forwarded to ") + target->name;
}

// Finds an open popup by object name among the application's top-level widgets, or returns null.
// The visibility check matters because a closed menu may still exist until Qt deletes it, and
// would otherwise be taken for an open one.
QMenu *menuPopup(const QString &key)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *menu = qobject_cast<QMenu *>(widget);
        if (menu && menu->objectName() == key && menu->isVisible())
            return menu;
    }
    return nullptr;
}

// The keys of the menu's entries in order; the quick reaction row is "reactions".
QStringList menuEntryKeys(QMenu *menu)
{
    QStringList keys;
    // Entries are widgets hosted in QWidgetActions; plain actions, such as separators, are
    // skipped. The quick row is found as a child inside its host widget, so it gets a fixed key
    // instead of that widget's object name.
    for (QAction *action : menu->actions()) {
        auto *hosted = qobject_cast<QWidgetAction *>(action);
        if (!hosted)
            continue;
        QWidget *widget = hosted->defaultWidget();
        keys.append(widget->findChild<ChatReactionQuickRow *>() ? QStringLiteral("reactions")
                                                                : widget->objectName());
    }
    return keys;
}

class ChatMessageMenuTest : public ::testing::Test {
protected:
    ChatMessageMenuTest()
    {
        store = test::await(
            ChatRecoveryStore::open(dirs.path(QStringLiteral("account")), [] { return true; }));
        panel = std::make_unique<ChatPanel>();
        panel->resize(780, 560);
        bots = {test::namedBot(QStringLiteral("ada"), QStringLiteral("Ada")),
                test::namedBot(QStringLiteral("bo"), QStringLiteral("Bo"))};
        // Tests refer to these by index: 0 is the user's queued question, 1 the bot's reply with
        // the owner's 👍, 2 a message whose receipt is still sent, 3 the same with no text. The two
        // receipts lead to different menus, so the order and receipts here must stay in step with
        // the cases below.
        messages = {
            menuMessage(kMenuUserAsk, MessageRole::user, QStringLiteral("Summarise the report"), 0),
            menuMessage(kMenuBotReply, MessageRole::assistant,
                        QStringLiteral("Read [the summary](https://example.com/s) first."), 1,
                        [](ChatMessage &m) {
                            m.reactions = {
                                {ChatReaction::Reactor::owner, std::nullopt, QStringLiteral("👍")}};
                        }),
            menuMessage(kMenuPending, MessageRole::user, QStringLiteral("And the budget?"), 2,
                        [](ChatMessage &m) { m.receipt = MessageReceipt::sent; }),
            menuMessage(kMenuBlank, MessageRole::user, QString(), 3,
                        [](ChatMessage &m) { m.receipt = MessageReceipt::sent; }),
        };
        // Inputs go in before the panel is shown, and the timeline and the actions object are
        // looked up only after the queue has run, so both searches see a panel that is already
        // filled.
        apply();
        panel->show();
        QApplication::setActiveWindow(panel.get());
        QCoreApplication::processEvents();
        timeline = panel->findChild<ChatTimeline *>();
        actions = panel->findChild<ChatMessageMenu *>(QStringLiteral("chat-message-actions"));
    }
    ~ChatMessageMenuTest() override
    {
        // A test may end with a popup still open, for example the one opened through the
        // accessible action. Closing it here keeps menuPopup from finding it in the next test and
        // lets it go before the panel does.
        for (const QString &key :
             {QStringLiteral("chat-message-menu"), QStringLiteral("chat-forward-menu"),
              QStringLiteral("chat-reaction-picker"), QStringLiteral("chat-reaction-grid")})
            if (QMenu *menu = menuPopup(key))
                menu->hide();
        QCoreApplication::processEvents();
        // The keeper is copied out before the panel is destroyed, since settled must be awaited
        // afterwards. Store and directories are members, so they live until this body has ended
        // and pending draft work can still finish. Resetting the panel here also ends its use of
        // noticeClock, which is declared later and would otherwise be destroyed before it.
        const std::shared_ptr<ChatDraftKeeper> drafts = panel->drafts();
        panel.reset();
        test::await(drafts->settled());
    }

    // Builds the complete inputs from the current members and hands them over. Conversation id,
    // store and token stay the same between calls, so a second call updates the same conversation.
    // With group set, the conversation has both bots, which the folding of group sends needs.
    void apply(bool group = false)
    {
        Conversation conversation;
        conversation.id = QStringLiteral("c-menu");
        conversation.botIds = group ? QStringList{QStringLiteral("ada"), QStringLiteral("bo")}
                                    : QStringList{QStringLiteral("ada")};
        conversation.messages = messages;
        ChatPanelInputs inputs;
        inputs.recoveryStore = store;
        inputs.bots = bots;
        inputs.recipient = bots[0];
        inputs.conversation = std::make_shared<const Conversation>(conversation);
        inputs.sessionToken = token;
        inputs.agentRunsAvailable = true;
        // The bot id "off" stands for a bot without chat actions; ids used elsewhere in these
        // tests pass.
        inputs.chatActionsAvailable = [](QString bot) { return bot != QStringLiteral("off"); };
        // The callbacks capture this copy and not the fixture, so they stay usable however long
        // the panel keeps them.
        const std::shared_ptr<MenuCalls> record = calls;
        inputs.onReact = [record](ChatMessagePtr message, std::optional<QString> emoji) {
            return menuFakeReact(record, message, emoji);
        };
        inputs.forwardTargets = forwardTargets;
        inputs.onForward = [record](ChatMessagePtr message, BotPtr target) {
            return menuFakeForward(record, message, target);
        };
        panel->setInputs(inputs);
        QCoreApplication::processEvents();
    }

    TimelineRowWidget *row(const QString &id) const { return timeline->rowWidget(id); }

    // Presses at the centre of the message's bubble and returns the menu that opened, or null when
    // there is no such row or no menu. No release is sent, so the menu has to open on the press.
    // The button and modifiers can be changed to test presses that must not open it.
    QMenu *rightClick(const QString &id, Qt::MouseButton button = Qt::RightButton,
                      Qt::KeyboardModifiers modifiers = {})
    {
        TimelineRowWidget *target = row(id);
        if (!target)
            return nullptr;
        const QRect bubble = *target->partRect(QStringLiteral("message-bubble-") + id);
        QTest::mousePress(target, button, modifiers, bubble.center());
        QCoreApplication::processEvents();
        return menuPopup(QStringLiteral("chat-message-menu"));
    }

    // Looked up anew on each call, and null until a notice has been created. A notice that was
    // hidden can still be found, so tests check visibility as well as presence.
    QLabel *toast() const
    {
        return panel->window()->findChild<QLabel *>(QStringLiteral("transient-notice"));
    }

    test::ScopedAppDirectories dirs;
    std::shared_ptr<ChatRecoveryStore> store;
    std::unique_ptr<ChatPanel> panel;
    QList<BotPtr> bots;
    QList<ChatMessagePtr> messages;
    QList<BotPtr> forwardTargets = {test::namedBot(QStringLiteral("ada"), QStringLiteral("Ada")),
                                    test::namedBot(QStringLiteral("bo"), QStringLiteral("Bo")),
                                    test::namedBot(QStringLiteral("cy"), QStringLiteral("Cy"))};
    std::shared_ptr<const int> token = std::make_shared<const int>(1);
    std::shared_ptr<MenuCalls> calls = std::make_shared<MenuCalls>();
    ManualClock noticeClock;
    ChatTimeline *timeline = nullptr;
    ChatMessageMenu *actions = nullptr;
};

TEST_F(ChatMessageMenuTest, MenuOffersWhatTheMessageAllows)
{
    ASSERT_TRUE(actions);
    struct Case {
        QString id;
        QStringList keys; // empty: no menu opens
    };
    // The bot's reply is the one case with a reaction row. The question with the queued receipt
    // can be answered and forwarded, while the one marked sent can only be copied. The blank
    // message has no text to copy either, so nothing remains and no menu may open.
    const Case cases[] = {
        {kMenuBotReply,
         {QStringLiteral("reactions"), QStringLiteral("message-menu-reply"),
          QStringLiteral("message-menu-forward"), QStringLiteral("message-menu-copy")}},
        {kMenuUserAsk,
         {QStringLiteral("message-menu-reply"), QStringLiteral("message-menu-forward"),
          QStringLiteral("message-menu-copy")}},
        {kMenuPending, {QStringLiteral("message-menu-copy")}},
        {kMenuBlank, {}},
    };
    for (const Case &c : cases) {
        // The row must exist even for the blank message; otherwise rightClick would return null
        // for a missing row and the case would pass for the wrong reason.
        ASSERT_TRUE(row(c.id)) << c.id.toStdString();
        QMenu *menu = rightClick(c.id);
        EXPECT_EQ(menu != nullptr, !c.keys.isEmpty()) << c.id.toStdString();
        if (!menu)
            continue;
        EXPECT_EQ(menuEntryKeys(menu), c.keys) << c.id.toStdString();
        if (auto *forward = menu->findChild<QWidget *>(QStringLiteral("message-menu-forward"))) {
            EXPECT_EQ(forward->accessibleName(), QString::fromUtf16(u"Forward to\u2026"));
        }
        EXPECT_GE(menu->width(), 220);
        EXPECT_LE(menu->width(), 300);
        // Without this the next case could find the old menu, since all message menus share one
        // object name.
        menu->hide();
        QCoreApplication::processEvents();
    }
}

TEST_F(ChatMessageMenuTest, OnlyAMouseSecondaryOrControlPrimaryPressOpensTheMenu)
{
    // A plain primary press must not open the menu, but the same press with Control must.
    EXPECT_FALSE(rightClick(kMenuBotReply, Qt::LeftButton));
    QMenu *menu = rightClick(kMenuBotReply, Qt::LeftButton, Qt::ControlModifier);
    ASSERT_TRUE(menu);
    menu->hide();
    QCoreApplication::processEvents();

    // A touch that the system turned into a mouse press is ignored.
    const QPointingDevice touch(
        QStringLiteral("menu-test-touch"), 4242, QInputDevice::DeviceType::TouchScreen,
        QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 0);
    TimelineRowWidget *target = row(kMenuBotReply);
    const QPointF at =
        target->partRect(QStringLiteral("message-bubble-") + kMenuBotReply)->center();
    // The event carries the right button, which would open the menu from a mouse, so the touch
    // device is the one thing that can make the row ignore it.
    QMouseEvent press(QEvent::MouseButtonPress, at, at, target->mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier, &touch);
    QApplication::sendEvent(target, &press);
    QCoreApplication::processEvents();
    EXPECT_FALSE(menuPopup(QStringLiteral("chat-message-menu")));
}

TEST_F(ChatMessageMenuTest, KeyboardOpensTheMenuAtTheRowCentreAndOutlinesTheFocusedRow)
{
    TimelineRowWidget *target = row(kMenuBotReply);
    target->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    auto *outline = target->findChild<QWidget *>(QStringLiteral("message-menu-target-focus"));
    ASSERT_TRUE(outline);
    EXPECT_TRUE(outline->isVisible());
    auto *menuTarget = target->findChild<MessageMenuTarget *>(
        QStringLiteral("message-menu-target-") + kMenuBotReply);
    ASSERT_TRUE(menuTarget);
    EXPECT_TRUE(menuTarget->hasPrimaryFocus());
    QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    QMenu *menu = menuPopup(QStringLiteral("chat-message-menu"));
    ASSERT_TRUE(menu);
    // A keyboard press has no pointer position, so the menu is requested at the row's centre in
    // global coordinates. The property is compared instead of the menu's own position because Qt
    // may move a popup to keep it on the screen.
    EXPECT_EQ(menu->property(kChatPopupAtProperty).toPoint(),
              target->mapToGlobal(target->rect().center()));
    menu->hide();
    QCoreApplication::processEvents();

    // Enter on the focused row opens it as well.
    target->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target, Qt::Key_Return);
    QCoreApplication::processEvents();
    menu = menuPopup(QStringLiteral("chat-message-menu"));
    ASSERT_TRUE(menu);
    menu->hide();
    QCoreApplication::processEvents();

    // The row's accessible custom action opens the same menu.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(target);
    // Assistive tools reach the menu by the action's name, so the name is checked in the list
    // before it is used to trigger the menu.
    ASSERT_TRUE(accessible && accessible->actionInterface());
    EXPECT_TRUE(
        accessible->actionInterface()->actionNames().contains(QStringLiteral("Message actions")));
    accessible->actionInterface()->doAction(QStringLiteral("Message actions"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(menuPopup(QStringLiteral("chat-message-menu")));
}

TEST_F(ChatMessageMenuTest, CopyTakesTheShownTextAndSaysCopied)
{
    QMenu *menu = rightClick(kMenuBotReply);
    ASSERT_TRUE(menu);
    QTest::mouseClick(menu->findChild<QWidget *>(QStringLiteral("message-menu-copy")),
                      Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return toast() && toast()->isVisible(); }, 2000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Read the summary (https://example.com/s) first."));
    EXPECT_EQ(toast()->text(), QStringLiteral("Copied"));
}

TEST_F(ChatMessageMenuTest, ForwardOffersTheOtherBotsAndToastsTheOutcome)
{
    QMenu *menu = rightClick(kMenuBotReply);
    ASSERT_TRUE(menu);
    const QVariant menuAt = menu->property(kChatPopupAtProperty);
    QTest::mouseClick(menu->findChild<QWidget *>(QStringLiteral("message-menu-forward")),
                      Qt::LeftButton);
    // The second popup is awaited and not expected at once, because it opens after the click in
    // the first menu has been handled.
    ASSERT_TRUE(test::processEventsUntil(
        [] { return menuPopup(QStringLiteral("chat-forward-menu")) != nullptr; }, 2000));
    QMenu *forward = menuPopup(QStringLiteral("chat-forward-menu"));
    EXPECT_EQ(forward->property(kChatPopupAtProperty), menuAt);
    // Three targets are configured, but the reply belongs to "ada", so that bot is left out and
    // "bo" and "cy" remain in their given order.
    EXPECT_EQ(menuEntryKeys(forward), (QStringList{QStringLiteral("forward-target-bo"),
                                                   QStringLiteral("forward-target-cy")}));
    QTest::mouseClick(forward->findChild<QWidget *>(QStringLiteral("forward-target-bo")),
                      Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil([&] { return toast() && toast()->isVisible(); }, 2000));
    EXPECT_EQ(calls->forwards,
              (QList<QPair<QString, QString>>{{kMenuBotReply, QStringLiteral("bo")}}));
    EXPECT_EQ(toast()->text(), QStringLiteral("Forwarded to Bo"));
}

TEST_F(ChatMessageMenuTest, ForwardFailureToastsTheServerSentence)
{
    // Calling the coroutine directly shows the popup before the first suspension, so it can be
    // found without running the queue. Keeping the task lets the test await the whole forward,
    // including the failure: the exception must be turned into a notice inside it and not reach
    // this await.
    QCoro::Task<> forwarding = actions->openForwardMenu(messages[1], {}, {forwardTargets[2]});
    QMenu *forward = menuPopup(QStringLiteral("chat-forward-menu"));
    ASSERT_TRUE(forward);
    QTest::mouseClick(forward->findChild<QWidget *>(QStringLiteral("forward-target-cy")),
                      Qt::LeftButton);
    test::await(std::move(forwarding));
    ASSERT_TRUE(toast());
    EXPECT_EQ(toast()->text(), QStringLiteral("Cy cannot take files right now."));
}

TEST_F(ChatMessageMenuTest, ForwardIsDisabledWithoutAnotherBot)
{
    forwardTargets = {forwardTargets[0]}; // only the message's own bot
    apply();
    QMenu *menu = rightClick(kMenuBotReply);
    ASSERT_TRUE(menu);
    auto *forward = menu->findChild<QWidget *>(QStringLiteral("message-menu-forward"));
    ASSERT_TRUE(forward);
    // The entry stays in the menu but is disabled, and a click on it must neither close the menu
    // nor start a forward.
    EXPECT_FALSE(forward->isEnabled());
    QTest::mouseClick(forward, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(actions->forwardTargetsFor(*messages[1]).isEmpty());
}

TEST_F(ChatMessageMenuTest, QuickRowPicksAndMoreReactionsOpensTheGridWhereTheMenuWas)
{
    QMenu *menu = rightClick(kMenuBotReply);
    ASSERT_TRUE(menu);
    // The point is read while the first menu is open, because that menu is gone when the grid
    // appears and the grid must open at the same place.
    const QPoint at = menu->property(kChatPopupAtProperty).toPoint();
    auto *quick = menu->findChild<ChatReactionQuickRow *>();
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->current(), QStringLiteral("👍"));
    QTest::mouseClick(quick->moreButton(), Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil(
        [] { return menuPopup(QStringLiteral("chat-reaction-grid")) != nullptr; }, 2000));
    EXPECT_FALSE(menuPopup(QStringLiteral("chat-message-menu")));
    QMenu *grid = menuPopup(QStringLiteral("chat-reaction-grid"));
    EXPECT_EQ(grid->property(kChatPopupAtProperty).toPoint(), at);
    QTest::mouseClick(grid->findChild<QWidget *>(QStringLiteral("reaction-pick-🚀")),
                      Qt::LeftButton);
    ASSERT_TRUE(test::processEventsUntil(
        [] { return menuPopup(QStringLiteral("chat-reaction-grid")) == nullptr; }, 2000));
    // Opening the grid must not count as a reaction; the single recorded call comes from the pick
    // in it and replaces the 👍.
    ASSERT_EQ(calls->reactions.size(), 1);
    EXPECT_EQ(calls->reactions[0].first, kMenuBotReply);
    EXPECT_EQ(calls->reactions[0].second, QStringLiteral("🚀"));
}

TEST_F(ChatMessageMenuTest, ReplyNamesItsAuthorAndKeepsTheComposerFocused)
{
    struct Case {
        const char *name;
        MessageRole role;
        std::optional<QString> bot;
        QString author;
    };
    // The role decides first: a user message is "You" although it has a bot id. Otherwise the
    // bot's name comes from the panel's bots, an id not found there is shown as it is, and a
    // message without a bot gets a general word. "bo" is among those bots even though the
    // conversation itself lists only "ada".
    const Case cases[] = {
        {"own message", MessageRole::user, QStringLiteral("ada"), QStringLiteral("You")},
        {"conversation bot", MessageRole::assistant, QStringLiteral("bo"), QStringLiteral("Bo")},
        {"bot that left", MessageRole::assistant, QStringLiteral("zed"), QStringLiteral("zed")},
        {"no bot", MessageRole::assistant, std::nullopt, QStringLiteral("Teammate")},
    };
    for (const Case &c : cases) {
        const ChatMessagePtr message = menuMessage(kMenuBotReply, c.role, QStringLiteral("x"), 0,
                                                   [&](ChatMessage &m) { m.botId = c.bot; });
        EXPECT_EQ(actions->replyAuthor(*message), c.author) << c.name;
    }

    // The hover bar's "Reply" on the bot's message, while the composer has the focus.
    ChatTextField *field = panel->composer()->field();
    field->setFocus();
    QCoreApplication::processEvents();
    TimelineRowWidget *target = row(kMenuBotReply);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(target, &enter);
    auto *hover = target->findChild<ChatHoverActions *>();
    ASSERT_TRUE(hover && hover->isBarShowing());
    const QRect bubble = *target->partRect(QStringLiteral("chat-hover-anchor-") + kMenuBotReply);
    const QRect bar = hover->bar()->geometry();
    EXPECT_EQ(bar.width(), 62);
    // QRect's right side is left + width - 1, so 1 is added to reach the bubble's true edge before
    // the gap of 6. A bubble at 40 with width 200 has its right side at 239, and the bar starts at
    // 246.
    EXPECT_EQ(bar.left(), target->mapTo(target->window(), bubble.topRight()).x() + 1 + 6);
    QTest::mouseClick(hover->replyButton(), Qt::LeftButton);
    ASSERT_TRUE(panel->replyTo());
    EXPECT_EQ(panel->replyTo()->id, kMenuBotReply);
    EXPECT_TRUE(field->hasFocus());

    // An unconfirmed message takes no reply.
    actions->startReply(messages[2]);
    // The reply set by the click above must survive, so the refused call may not clear it either.
    EXPECT_EQ(panel->replyTo()->id, kMenuBotReply);
}

TEST_F(ChatMessageMenuTest, OwnChipClearsTheReactionAndReportsOnlyRealFailures)
{
    panel->setNoticeClock(&noticeClock);
    TimelineRowWidget *target = row(kMenuBotReply);
    auto *own = target->findChild<OwnReactionButton *>(QStringLiteral("reaction-owner"));
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isVisible());
    EXPECT_EQ(own->geometry(), *target->partRect(QStringLiteral("reaction-owner")));
    EXPECT_EQ(own->accessibleName(), QStringLiteral("Remove your reaction 👍"));
    EXPECT_EQ(own->toolTip(), QStringLiteral("Remove your reaction"));
    // ClickFocus takes focus from a click but leaves the button out of the Tab order.
    EXPECT_EQ(own->focusPolicy(), Qt::ClickFocus);

    struct Case {
        const char *name;
        std::function<void()> failure;
        QString toast; // empty: none
    };
    // Four outcomes of clearing: success and the code reaction_not_allowed stay silent, another
    // service error shows its own sentence, and anything else shows a general one. Throwing an int
    // covers the last path, since it is not derived from std::exception and only a catch-all
    // handles it.
    const Case cases[] = {
        {"cleared", nullptr, {}},
        {"not allowed",
         [] {
             throw ControlPlaneException(QStringLiteral("No."), 409,
                                         QStringLiteral("reaction_not_allowed"));
         },
         {}},
        {"refused", [] { throw ControlPlaneException(QStringLiteral("The bot is asleep."), 503); },
         QStringLiteral("The bot is asleep.")},
        {"fault", [] { throw 3; }, QString::fromUtf16(u"Orvo couldn\u2019t change the reaction.")},
    };
    for (const Case &c : cases) {
        // A notice left from the case before would be counted as shown. The conversation is not
        // applied again, so the reaction stays in the messages and the same button serves all four
        // clicks.
        if (toast())
            toast()->hide();
        calls->reactions.clear();
        calls->reactFailure = c.failure;
        QTest::mouseClick(own, Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_EQ(calls->reactions.size(), 1) << c.name;
        EXPECT_EQ(calls->reactions[0].first, kMenuBotReply) << c.name;
        EXPECT_EQ(calls->reactions[0].second, std::nullopt) << c.name;
        const bool shown = toast() && toast()->isVisible();
        EXPECT_EQ(shown, !c.toast.isEmpty()) << c.name;
        if (shown) {
            EXPECT_EQ(toast()->text(), c.toast) << c.name;
            // Exactly one timer may be waiting, due in 4000 on the manual clock. Advancing by that
            // amount must hide the notice, so the test does not depend on real time.
            EXPECT_EQ(noticeClock.pendingDueIn(), std::vector<std::int64_t>{4000}) << c.name;
            noticeClock.advance(4000);
            QCoreApplication::processEvents();
            EXPECT_FALSE(toast()->isVisible()) << c.name;
        }
    }
}

TEST_F(ChatMessageMenuTest, PaintedChipsNameTheirReactorInATooltip)
{
    messages[0] = menuMessage(
        kMenuUserAsk, MessageRole::user, QStringLiteral("Summarise it"), 0, [](ChatMessage &m) {
            m.reactions = {{ChatReaction::Reactor::bot, QStringLiteral("bo"), QStringLiteral("👀")}};
        });
    apply();
    TimelineRowWidget *target = row(kMenuUserAsk);
    ASSERT_TRUE(target);
    // Another reactor's chip is painted by the row and is not a widget, so the test asks the row
    // for its rectangle and sends the help event to the row at that point. The bot id "bo" is then
    // resolved to the name in the text.
    const std::optional<QRect> chip = target->partRect(QStringLiteral("reaction-bot-bo"));
    ASSERT_TRUE(chip);
    QHelpEvent help(QEvent::ToolTip, chip->center(), target->mapToGlobal(chip->center()));
    QApplication::sendEvent(target, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Bo reacted"));
    // The tooltip is shared by the whole application, so it is hidden to keep it out of later
    // tests.
    QToolTip::hideText();
}

TEST_F(ChatMessageMenuTest, ReactionTargetInAGroupSendIsTheCopyWithTheOwnersReaction)
{
    const ChatMessagePtr first =
        menuMessage(QStringLiteral("run:11111111-2f55-4d1c-9a43-5d2b7c8e9f10:user"),
                    MessageRole::user, QStringLiteral("Plan the offsite"), 5);
    const ChatMessagePtr copy = menuMessage(
        QStringLiteral("run:22222222-2f55-4d1c-9a43-5d2b7c8e9f10:user"), MessageRole::user,
        QStringLiteral("Plan the offsite"), 5, [](ChatMessage &m) {
            m.botId = QStringLiteral("bo");
            m.reactions = {{ChatReaction::Reactor::owner, std::nullopt, QStringLiteral("🎯")}};
        });
    const ChatMessagePtr bare =
        menuMessage(QStringLiteral("run:33333333-2f55-4d1c-9a43-5d2b7c8e9f10:user"),
                    MessageRole::user, QStringLiteral("Book the room"), 9);
    const ChatMessagePtr bareCopy = menuMessage(
        QStringLiteral("run:44444444-2f55-4d1c-9a43-5d2b7c8e9f10:user"), MessageRole::user,
        QStringLiteral("Book the room"), 9, [](ChatMessage &m) { m.botId = QStringLiteral("bo"); });
    // Two sends to two bots each: equal text and time let a pair fold into one entry, so five
    // messages give three entries. The reply from minute 1 stands last, so index 0 relies on the
    // timeline keeping the order of this list.
    messages = {first, copy, bare, bareCopy, messages[1]};
    apply(true);
    ASSERT_EQ(timeline->entries().size(), 3);
    // The folded entry resolves to the copy that carries the owner's 🎯, so a change reaches the
    // message where the reaction is stored. In the pair without a reaction, and for the single
    // reply, the message itself is the target.
    EXPECT_EQ(actions->reactionTarget(timeline->entries()[0].folded()), copy);
    EXPECT_EQ(actions->reactionTarget(bare), bare);
    EXPECT_EQ(actions->reactionTarget(messages[4]), messages[4]);
}

TEST_F(ChatMessageMenuTest, ChatActionsOffForTheBotLeaveOnlyCopy)
{
    messages[1] = menuMessage(kMenuBotReply, MessageRole::assistant, QStringLiteral("Hello"), 1,
                              [](ChatMessage &m) { m.botId = QStringLiteral("off"); });
    apply();
    // The reply is still addressable and has text; only its bot id makes the availability callback
    // return false. Copying needs nothing from the bot, so it is the one entry left.
    EXPECT_EQ(actions->actionsFor(*messages[1]), (ChatMessageActions{false, false, false}));
    QMenu *menu = rightClick(kMenuBotReply);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuEntryKeys(menu), QStringList{QStringLiteral("message-menu-copy")});
}

} // namespace
} // namespace orvo
