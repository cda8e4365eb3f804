/*
 * Checks a conversation row as its user meets it: the options menu, the fading button, the avatars
 * and the title, and then the simpler row of a bot. Helpers build constant bots and conversations,
 * and the fixture puts one row in a shown window. Tests give the row its inputs, drive it with
 * mouse clicks or sent events, and compare its state or the list its callbacks write to. The tag
 * in each recorded entry tells which set of inputs the callback came from.
 */
#include "ui/home/sidebar/conversation_avatar.h"
#include "ui/home/sidebar/conversation_row.h"
#include "ui/home/sidebar/sidebar_popup_item.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/bot_presence_views.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>
#include <QWidgetAction>

namespace orvo {
namespace {

// The name is the id in capitals, so "a" becomes "A"; the expected titles below rest on this.
BotPtr rowTestBot(const char *id)
{
    Bot bot;
    bot.id = QString::fromLatin1(id);
    bot.name = QString::fromLatin1(id).toUpper();
    return std::make_shared<const Bot>(bot);
}

// The default title is there to be recognised: a row showing "Kept title" has fallen back on the
// conversation's own title instead of its bots' names.
ConversationPtr rowTestConversation(QStringList botIds, const char *title = "Kept title")
{
    Conversation conversation;
    conversation.id = QStringLiteral("c1");
    conversation.title = QString::fromLatin1(title);
    conversation.botIds = std::move(botIds);
    return std::make_shared<const Conversation>(conversation);
}

// A row in a window of its own, whose callbacks record their tag.
class ConversationRowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(320, 200);
        row = new ConversationRow(&window);
        // No layout manages the row, so its place is set by hand; the clicks at (100, 20) fall
        // inside these 300 by 58 pixels.
        row->setGeometry(0, 0, 300, 58);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Bots a, b and c are supplied whatever botIds says, so an id such as "gone" finds no bot. The
    // tag is captured by value because the callbacks outlive this call, and onMarkRead is left
    // empty for the tests that need it.
    ConversationRowInputs inputs(const QString &tag, QStringList botIds = {"a"})
    {
        ConversationRowInputs result;
        result.conversation = rowTestConversation(std::move(botIds));
        result.bots = {rowTestBot("a"), rowTestBot("b"), rowTestBot("c")};
        result.onSelect = [this, tag] { calls << "select-" + tag; };
        result.onToggleMute = [this, tag] { calls << "mute-" + tag; };
        result.onDelete = [this, tag] { calls << "delete-" + tag; };
        return result;
    }

    // Separators become "-", so one comparison covers the texts, their order and their grouping.
    static QStringList lines(QMenu *menu)
    {
        QStringList result;
        for (QAction *action : menu->actions())
            result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return result;
    }
    // Searches by the action's data rather than its text, which changes with the row's state, as
    // from "Mute" to "Unmute". A miss is recorded as a failure and gives null.
    static QAction *entry(QMenu *menu, const char *value)
    {
        for (QAction *action : menu->actions()) {
            if (action->data().toString() == QLatin1String(value))
                return action;
        }
        ADD_FAILURE() << value;
        return nullptr;
    }

    QWidget window;
    // Owned by the window as its child; a test that deletes the row sets this to null.
    ConversationRow *row = nullptr;
    QStringList calls;
};

TEST_F(ConversationRowTest, MenuEntriesFollowMuteUnreadAndTheKindOfConversation)
{
    // No unread count is set here, and the menu accordingly has no "Mark as read".
    row->setInputs(inputs(QStringLiteral("x")));
    QTest::mouseClick(row->optionsButton(), Qt::LeftButton);
    ASSERT_TRUE(row->menu());
    EXPECT_EQ(lines(row->menu()),
              (QStringList{"Mute notifications", "-", "Delete teammate + computer"}));
    // The entry's line is a widget inside a QWidgetAction, so its look is checked on that widget
    // and not on the action.
    auto *deletion = qobject_cast<QWidgetAction *>(entry(row->menu(), "delete"));
    ASSERT_TRUE(deletion);
    auto *item = qobject_cast<SidebarPopupItem *>(deletion->defaultWidget());
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->inputs().destructive);
    EXPECT_EQ(item->height(), 40);
    row->menu()->close();

    // A second bot id makes this a group, which changes the wording of the delete entry.
    ConversationRowInputs group = inputs(QStringLiteral("g"), {"a", "b"});
    group.muted = true;
    group.unread = 2;
    group.onMarkRead = [this] { calls << QStringLiteral("read-g"); };
    row->setInputs(group);
    row->showMenu(row->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(row->menu());
    EXPECT_EQ(lines(row->menu()),
              (QStringList{"Unmute notifications", "Mark as read", "-", "Delete group chat"}));
    // A press on the entry's line chooses it.
    auto *read = qobject_cast<QWidgetAction *>(entry(row->menu(), "read"));
    // Clicks the widget instead of triggering the action, to prove that a real press gets through
    // to the callback.
    QTest::mouseClick(read->defaultWidget(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{"read-g"});
}

// The menu acts on the callbacks the row had when it opened, even after the row was rebuilt with
// others, and even after the row itself is gone.
TEST_F(ConversationRowTest, AChoiceRunsTheCallbacksCapturedWhenTheMenuOpened)
{
    row->setInputs(inputs(QStringLiteral("old")));
    QTest::mouseClick(row->optionsButton(), Qt::LeftButton);
    QPointer<QMenu> menu = row->menu();
    ASSERT_TRUE(menu);
    row->setInputs(inputs(QStringLiteral("new")));
    // The row holds the "new" callbacks by now, but this menu was opened under "old".
    entry(menu, "mute")->trigger();
    EXPECT_EQ(calls, QStringList{"mute-old"});

    // A secondary click is sent straight to the row, with the same point in local and global
    // coordinates.
    QContextMenuEvent secondary(QContextMenuEvent::Mouse, QPoint(20, 20),
                                row->mapToGlobal(QPoint(20, 20)));
    QCoreApplication::sendEvent(row, &secondary);
    menu = row->menu();
    ASSERT_TRUE(menu);
    // The menu belongs to the window and not to the row, which is why it survives the delete
    // below.
    EXPECT_EQ(menu->parentWidget(), &window);
    delete row;
    row = nullptr;
    entry(menu, "delete")->trigger();
    EXPECT_EQ(calls, (QStringList{"mute-old", "delete-new"}));
}

TEST_F(ConversationRowTest, TheOptionsButtonFadesWithHoverButStaysPressable)
{
    row->setInputs(inputs(QStringLiteral("x")));
    ConversationOptionsButton *options = row->optionsButton();
    EXPECT_EQ(options->toolTip(), QStringLiteral("Conversation options"));
    EXPECT_EQ(options->focusPolicy(), Qt::ClickFocus);
    // Sent by hand so that the starting state does not depend on where the pointer happens to be.
    QEvent away(QEvent::Leave);
    QCoreApplication::sendEvent(row, &away);
    EXPECT_FALSE(row->isHovered());
    // The target is where the fade is heading and changes at once; opacity() follows over time,
    // hence the wait for 1.0 further down.
    EXPECT_EQ(options->targetOpacity(), 0.0);
    // Faded out, it still opens the menu.
    QCoreApplication::sendEvent(options, &away);
    options->click();
    EXPECT_TRUE(row->menu());
    row->menu()->close();

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isHovered());
    EXPECT_EQ(options->targetOpacity(), 1.0);
    ASSERT_TRUE(test::processEventsUntil([&] { return options->opacity() == 1.0; }));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_EQ(options->targetOpacity(), 0.0);

    // The tap on the row itself selects it.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 20));
    // The options clicks above selected nothing: the tap on the row is the sole entry.
    EXPECT_EQ(calls, QStringList{"select-x"});
}

TEST_F(ConversationRowTest, AvatarsShowOneBotTwoOfAGroupOrThePlaceholder)
{
    struct Case {
        QStringList botIds;
        int avatars;
        QSize size;
        QString title;
    };
    // Names follow the order of the bots given, not of botIds, so c, b, a reads "A, B, C", with
    // two avatars for the three. Two unknown ids still make a group and read "Group chat"; a
    // single unknown id keeps the stored title.
    const Case cases[] = {
        {{"a"}, 1, QSize(40, 40), QStringLiteral("A")},
        {{"c", "b", "a"}, 2, QSize(42, 42), QStringLiteral("A, B, C")},
        {{"gone-1", "gone-2"}, 0, QSize(40, 40), QStringLiteral("Group chat")},
        {{"gone"}, 0, QSize(40, 40), QStringLiteral("Kept title")},
    };
    for (const Case &c : cases) {
        row->setInputs(inputs(QStringLiteral("x"), c.botIds));
        EXPECT_EQ(row->avatar()->avatars().size(), c.avatars) << c.title.toStdString();
        EXPECT_EQ(row->avatar()->size(), c.size) << c.title.toStdString();
        EXPECT_EQ(row->title(), c.title);
    }
    row->setInputs(inputs(QStringLiteral("x"), {"a", "b"}));
    const QList<BotAvatar *> pair = row->avatar()->avatars();
    // The two circles overlap by 12 pixels: the second starts at 15, inside the first one's 27,
    // and ends at 15 + 27 = 42, the full width of the group avatar.
    EXPECT_EQ(pair[0]->geometry(), QRect(0, 7, 27, 27));
    EXPECT_EQ(pair[1]->geometry(), QRect(15, 7, 27, 27));
    // Only a single bot's avatar carries the presence dot, ringed in the row's background.
    ConversationRowInputs single = inputs(QStringLiteral("x"));
    single.selected = true;
    row->setInputs(single);
    ASSERT_TRUE(row->avatar()->presenceAvatar());
    EXPECT_EQ(row->avatar()->avatars().first()->inputs().size, 40);
    EXPECT_TRUE(row->avatar()->avatars().first()->inputs().animate);
}

TEST(BotSidebarRowTest, ShowsTheBotAndRunsItsTap)
{
    BotSidebarRow row;
    int taps = 0;
    row.setInputs({rowTestBot("a"), true, [&] { ++taps; }});
    // Sets the width and keeps the height the row chose for itself.
    row.resize(280, row.height());
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    // Slightly smaller than the 40 of a conversation row with a single bot.
    EXPECT_EQ(row.avatar()->inputs().size, 38);
    EXPECT_TRUE(row.avatar()->inputs().animate);
    EXPECT_EQ(row.accessibleName(), QStringLiteral("A"));
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(120, 20));
    EXPECT_EQ(taps, 1);
}

} // namespace
} // namespace orvo
