/*
 * Tests the sidebar shared by several sections through what it shows and what it calls. The
 * fixture keeps lists of bots and conversations; a test changes them, has inputs() turn them into
 * a fresh set, and passes that to setInputs, often repeatedly on the same sidebar. Results are
 * read from the ordered keys, from widgets found by object name, and from a list of strings the
 * callbacks append to. A recurring concern is identity: rows should survive new inputs as the same
 * widgets while their texts, order and callbacks follow the newest ones. The last test renders a
 * sample account and checks a pixel of it.
 */
#include "services/calendar/account_calendar_controller.h"
#include "ui/home/sidebar/conversation_avatar.h"
#include "ui/home/sidebar/conversation_row.h"
#include "ui/home/sidebar/orvo_sidebar.h"
#include "ui/widgets/calendar/calendar_message.h"

#include <gtest/gtest.h>

#include "ui/design/palette.h"
#include "ui/design/theme.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>

namespace orvo {
namespace {

BotPtr sidebarTestBot(const QString &id, const QString &name)
{
    Bot bot;
    bot.id = id;
    bot.name = name;
    bot.description = name + QStringLiteral(" helps");
    return std::make_shared<const Bot>(bot);
}

// Without lastText the conversation has no messages; with it, a single assistant message that
// shares the conversation's time. The stored title is the same for all, so the names seen in rows
// must come from the bots.
ConversationPtr sidebarTestConversation(const QString &id, QStringList botIds,
                                        const QString &lastText = {}, std::int64_t updatedMs = 0)
{
    Conversation conversation;
    conversation.id = id;
    conversation.title = QStringLiteral("New conversation");
    conversation.botIds = std::move(botIds);
    conversation.updatedAt = Instant::fromMillis(updatedMs, true);
    if (!lastText.isEmpty()) {
        ChatMessage message;
        message.id = id + QStringLiteral("-m");
        message.role = MessageRole::assistant;
        message.content = lastText;
        message.createdAt = conversation.updatedAt;
        conversation.messages.append(std::make_shared<const ChatMessage>(message));
    }
    return std::make_shared<const Conversation>(conversation);
}

// A sidebar whose callbacks record what they were called with, in order.
class OrvoSidebarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sidebar.resize(288, 700);
        sidebar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    }

    // Reads the bots and conversations as they are now, so a test edits those lists and calls this
    // again to get the next build. Each callback writes a prefix and an id, which makes both the
    // kind and the order of calls comparable.
    OrvoSidebarInputs inputs(OrvoSection section = OrvoSection::bots)
    {
        OrvoSidebarInputs result;
        result.bots = bots;
        result.conversations = conversations;
        result.section = section;
        result.width = 288;
        result.now = Instant::fromMillis(0, true);
        result.onSelectConversation = [this](ConversationPtr c) { calls << "select:" + c->id; };
        result.onSelectBot = [this](BotPtr b) { calls << "bot:" + b->id; };
        result.onCreateBot = [this] { calls << QStringLiteral("create-bot"); };
        result.onCreateGroup = [this] { calls << QStringLiteral("create-group"); };
        result.onToggleMute = [this](ConversationPtr c) { calls << "mute:" + c->id; };
        result.onMarkRead = [this](ConversationPtr c) { calls << "read:" + c->id; };
        result.onSelectFileBot = [this](QString id) { calls << "file-bot:" + id; };
        // An empty optional stands for all bots and is recorded as "none".
        result.onFilterScheduledTasks = [this](std::optional<QString> id) {
            calls << "schedule:" + id.value_or(QStringLiteral("none"));
        };
        // The location is recorded as its number in the enum, as in "location:0".
        result.onChangeFilesLocation = [this](FilesLocation location) {
            calls << QStringLiteral("location:%1").arg(int(location));
        };
        result.onFilterFilesByBot = [this](std::optional<QString> id) {
            calls << "filter:" + id.value_or(QStringLiteral("none"));
        };
        return result;
    }

    // Selecting everything first makes the new keys replace the old text. An empty text sends no
    // keys, so it leaves the old text selected but still there.
    void type(const QString &text)
    {
        QLineEdit *field = sidebar.searchField();
        ASSERT_TRUE(field);
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    // Finds a widget by object name and records a failure if it is missing or hidden. It still
    // returns what it found, so a caller that goes on to use the pointer may get null.
    template <typename T> T *shown(const QString &key) const
    {
        T *found = sidebar.findChild<T *>(key);
        EXPECT_TRUE(found && found->isVisible()) << key.toStdString();
        return found;
    }
    // Reads the accessible name, which works for any kind of widget and checks what a screen
    // reader would be given.
    QString textOf(const QString &key) const
    {
        QWidget *line = shown<QWidget>(key);
        return line ? line->accessibleName() : QString();
    }
    // Sends a real mouse click to the middle of the widget, so a disabled control does not react.
    void click(const QString &key) { QTest::mouseClick(shown<QWidget>(key), Qt::LeftButton); }

    QList<BotPtr> bots;
    QList<ConversationPtr> conversations;
    QStringList calls;
    // Declared last and therefore destroyed first, while the lists its callbacks write to still
    // exist.
    OrvoSidebar sidebar;
};

TEST_F(OrvoSidebarTest, AnEmptyAccountInvitesAChatAndCountsNoBots)
{
    sidebar.setInputs(inputs());
    EXPECT_EQ(sidebar.shownKeys(), QStringList{"sidebar-empty-chats"});
    EXPECT_EQ(textOf("sidebar-empty-chats"),
              QStringLiteral("Your conversations will appear here. Start a chat to say hello."));
    EXPECT_EQ(textOf("sidebar-bot-count"), QStringLiteral("0"));
    EXPECT_EQ(sidebar.sizeHint().width(), 288);

    click("sidebar-create-group");
    click("sidebar-create-teammate");
    EXPECT_EQ(calls, (QStringList{"create-group", "create-bot"}));
}

// Rows stay the same widgets while the query hides and shows them; a search that matches only a
// group's last message leaves the group alone under its caption.
TEST_F(OrvoSidebarTest, SearchingFiltersTheKeptRowsAndSaysWhenNothingMatches)
{
    bots = {sidebarTestBot("ada", "Ada"), sidebarTestBot("bo", "Bo")};
    // Ada has a chat of her own, so her row is "bot-chat-ada"; Bo has none and gets "bot-bo". The
    // two groups come under their caption with the latest first: g2 at 20 before g1 at 10.
    conversations = {sidebarTestConversation("ada-chat", {"ada"}, "morning"),
                     sidebarTestConversation("g1", {"ada", "bo"}, "quarterly plan", 10),
                     sidebarTestConversation("g2", {"ada", "bo"}, "other", 20)};
    sidebar.setInputs(inputs());
    EXPECT_EQ(sidebar.shownKeys(),
              (QStringList{"bot-chat-ada", "bot-bo", "sidebar-group-chats", "g2", "g1"}));
    auto *adaRow = shown<ConversationRow>("bot-chat-ada");
    EXPECT_EQ(textOf("sidebar-bot-count"), QStringLiteral("2"));

    // The query is kept trimmed and in lower case, so this matches "quarterly plan", the last
    // message of g1.
    type(QStringLiteral("  QUARTERLY "));
    EXPECT_EQ(sidebar.query(), QStringLiteral("quarterly"));
    EXPECT_EQ(sidebar.shownKeys(), (QStringList{"sidebar-group-chats", "g1"}));
    // The count follows the search: no bot matches, so it drops from 2 to 0.
    EXPECT_EQ(textOf("sidebar-bot-count"), QStringLiteral("0"));

    type(QStringLiteral("zebra"));
    EXPECT_EQ(sidebar.shownKeys(), QStringList{"sidebar-empty-chats"});
    EXPECT_EQ(textOf("sidebar-empty-chats"), QStringLiteral("No chats match your search."));
    // The bots search has no clear button; emptying the field brings the same rows back.
    EXPECT_FALSE(sidebar.searchField()->findChild<QAction *>("sidebar-clear-search"));
    // This leaves "zebra" selected, and the Backspace on the next line deletes it.
    type(QString());
    QTest::keyClick(sidebar.searchField(), Qt::Key_Backspace);
    EXPECT_EQ(sidebar.shownKeys().size(), 5);
    // The same pointer as before the searches: the row was hidden, not made anew.
    EXPECT_EQ(shown<ConversationRow>("bot-chat-ada"), adaRow);

    // A tap on a bot without a direct chat selects the bot; a row selects its conversation.
    click("bot-bo");
    click("g1");
    EXPECT_EQ(calls, (QStringList{"bot:bo", "select:g1"}));
}

// The rows stand on screen in the order of the list after bots are added between the shown ones,
// removed and moved to another place, and the kept rows stay the same widgets.
TEST_F(OrvoSidebarTest, RowsStandInTheListsOrderAfterInsertionsRemovalsAndMoves)
{
    // Sorts the visible rows by their height in the sidebar's coordinates, so the result is what
    // the eye sees, whatever order the widgets were created in.
    const auto onScreen = [this] {
        QList<std::pair<int, QString>> rows;
        for (BotSidebarRow *row : sidebar.findChildren<BotSidebarRow *>())
            if (row->isVisible())
                rows.append({row->mapTo(&sidebar, QPoint(0, 0)).y(), row->objectName()});
        std::sort(rows.begin(), rows.end());
        QStringList keys;
        for (const auto &row : rows)
            keys.append(row.second);
        return keys;
    };
    // Runs several rounds because work done in one, such as a layout, can post more for the next.
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    bots = {sidebarTestBot("b", "Bea"), sidebarTestBot("d", "Dot")};
    sidebar.setInputs(inputs());
    settle();
    auto *bea = shown<BotSidebarRow>("bot-b");
    ASSERT_EQ(onScreen(), (QStringList{"bot-b", "bot-d"}));

    // The list on the right is built before the assignment, so bots[0] and bots[1] are still Bea
    // and Dot. Ada, Cy and Eve land before, between and after them.
    bots = {sidebarTestBot("a", "Ada"), bots[0], sidebarTestBot("c", "Cy"), bots[1],
            sidebarTestBot("e", "Eve")};
    sidebar.setInputs(inputs());
    settle();
    EXPECT_EQ(onScreen(), (QStringList{"bot-a", "bot-b", "bot-c", "bot-d", "bot-e"}));
    EXPECT_EQ(shown<BotSidebarRow>("bot-b"), bea);

    // The indexes now count in a, b, c, d, e, so this keeps b, d and e, drops c, and moves id "a"
    // to the end under a new name.
    bots = {bots[1], bots[3], bots[4], sidebarTestBot("a", "Zed")};
    sidebar.setInputs(inputs());
    settle();
    EXPECT_EQ(onScreen(), (QStringList{"bot-b", "bot-d", "bot-e", "bot-a"}));
    EXPECT_EQ(sidebar.shownKeys(), (QStringList{"bot-b", "bot-d", "bot-e", "bot-a"}));
    // The dropped bot's row is gone altogether, not just hidden.
    EXPECT_FALSE(sidebar.findChild<BotSidebarRow *>("bot-c"));
}

// Hundreds of bots list every key, but only the rows in view and near it are widgets; scrolling
// brings the far rows' widgets, filled, named and in view, and lets the first ones go, except a
// row that holds the focus.
TEST_F(OrvoSidebarTest, ALongListMakesRowsOnlyNearTheView)
{
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    // Ids are padded to three digits, from "b000" to "b299"; the names are not, from "Bot 0" to
    // "Bot 299".
    for (int i = 0; i < 300; ++i)
        bots.append(sidebarTestBot(QStringLiteral("b%1").arg(i, 3, 10, QLatin1Char('0')),
                                   QStringLiteral("Bot %1").arg(i)));
    // Gives the first bot a conversation row, whose options button can take the focus further
    // down.
    conversations = {sidebarTestConversation("b000-chat", {"b000"}, "first")};
    sidebar.setInputs(inputs());
    settle();
    const QStringList keys = sidebar.shownKeys();
    ASSERT_EQ(keys.size(), 300);
    EXPECT_EQ(keys.first(), QStringLiteral("bot-chat-b000"));
    EXPECT_EQ(keys.last(), QStringLiteral("bot-b299"));
    // Counts hidden rows as well, since findChildren does not look at visibility.
    const auto madeRows = [this] {
        return sidebar.findChildren<BotSidebarRow *>().size() +
               sidebar.findChildren<ConversationRow *>().size();
    };
    // 700 pixels of view and a margin of a screen around it: some 30 rows of 54 and 58 pixels.
    EXPECT_GT(madeRows(), 10);
    EXPECT_LT(madeRows(), 60);
    // The last key is listed above, yet no widget exists for it until the list is scrolled.
    EXPECT_FALSE(sidebar.findChild<QWidget *>(QStringLiteral("bot-b299")));

    auto *first = shown<ConversationRow>("bot-chat-b000");
    ASSERT_TRUE(first);
    // The focus sits on a button inside the row, and that has to be enough to keep the whole row.
    first->optionsButton()->setFocus();
    // Climbs from the row through its parents to the scroll area around it.
    QScrollArea *scroller = nullptr;
    for (QWidget *up = first; up && !scroller; up = up->parentWidget())
        scroller = qobject_cast<QScrollArea *>(up);
    ASSERT_TRUE(scroller);
    scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    settle();
    auto *last = shown<BotSidebarRow>("bot-b299");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->accessibleName(), QStringLiteral("Bot 299"));
    // The row must lie in the viewport in full, not merely exist near it.
    EXPECT_TRUE(scroller->viewport()->rect().contains(
        QRect(last->mapTo(scroller->viewport(), QPoint(0, 0)), last->size())));
    EXPECT_LT(madeRows(), 60);
    // Row b001 was let go while b000, just above it, stays for its focus and is still the same
    // widget.
    EXPECT_FALSE(sidebar.findChild<QWidget *>(QStringLiteral("bot-b001")));
    EXPECT_EQ(sidebar.findChild<ConversationRow *>(QStringLiteral("bot-chat-b000")), first);

    // Without the focus the first row goes too; back at the top, it comes again, whole.
    last->setFocus();
    first->optionsButton()->clearFocus();
    // One pixel less makes the value really change; a scroll bar that is set to the value it
    // already has reports nothing, and the rows would not be looked at again.
    scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum() - 1);
    settle();
    EXPECT_FALSE(sidebar.findChild<QWidget *>(QStringLiteral("bot-chat-b000")));
    scroller->verticalScrollBar()->setValue(0);
    settle();
    // This is a new widget, so its title shows that it was filled again.
    EXPECT_EQ(shown<ConversationRow>("bot-chat-b000")->title(), QStringLiteral("Bot 0"));
    click("bot-b002");
    EXPECT_EQ(calls, QStringList{"bot:b002"});
}

TEST_F(OrvoSidebarTest, RowsGetTheirUnreadCountsMutesAndMarkReadOnlyWhenUnread)
{
    bots = {sidebarTestBot("a", "Ada"), sidebarTestBot("b", "Bo"), sidebarTestBot("c", "Cy")};
    // The trio lists its bots as c, a, b, while its title below follows the order of the bot list:
    // "Ada, Bo, Cy".
    conversations = {sidebarTestConversation("a-chat", {"a"}),
                     sidebarTestConversation("b-chat", {"b"}),
                     sidebarTestConversation("trio", {"c", "a", "b"}, "hi")};
    OrvoSidebarInputs in = inputs();
    // Only a-chat has an entry; b-chat is missing from the map, which means nothing unread.
    in.unreadCounts = {{QStringLiteral("a-chat"), 250}};
    in.mutedConversationIds = {QStringLiteral("b-chat")};
    in.selectedBotId = QStringLiteral("a");
    in.selectedConversationId = QStringLiteral("a-chat");
    sidebar.setInputs(in);

    auto *unread = shown<ConversationRow>("bot-chat-a");
    // The number is written out in full, even at 250.
    EXPECT_EQ(unread->unreadLabel(), QStringLiteral("250"));
    EXPECT_TRUE(unread->inputs().selected);
    // A row gets this callback only while it has something unread; the muted row below, with
    // nothing unread, has none.
    EXPECT_TRUE(unread->inputs().onMarkRead);
    auto *muted = shown<ConversationRow>("bot-chat-b");
    EXPECT_TRUE(muted->inputs().muted);
    EXPECT_TRUE(muted->unreadLabel().isEmpty());
    EXPECT_FALSE(muted->inputs().onMarkRead);

    auto *trio = shown<ConversationRow>("trio");
    EXPECT_EQ(trio->title(), QStringLiteral("Ada, Bo, Cy"));
    // Three bots, but the avatar draws two.
    EXPECT_EQ(trio->avatar()->avatars().size(), 2);
}

TEST_F(OrvoSidebarTest, FilesChoicesCallTheirCallbacksInOrder)
{
    bots = {sidebarTestBot("a", "Ada")};
    sidebar.setInputs(inputs(OrvoSection::files));
    EXPECT_EQ(sidebar.shownKeys(),
              (QStringList{"files-all", "files-shared", "files-heading-filter", "files-all-bots",
                           "file-filter-a", "files-heading-workspaces", "file-workspace-a"}));
    click("files-all");
    click("files-all-bots");
    click("files-shared");
    click("file-filter-a");
    click("file-workspace-a");
    // The first two clicks each set the location and then clear the bot filter. "files-shared"
    // sets the location alone. The filter on Ada first returns to location 0 and then filters,
    // while her workspace first picks the bot and then moves to location 2.
    EXPECT_EQ(calls,
              (QStringList{"location:0", "filter:none", "location:0", "filter:none", "location:1",
                           "location:0", "filter:a", "file-bot:a", "location:2"}));
}

TEST_F(OrvoSidebarTest, FilesSearchClearsWithItsButtonAndASectionChangeEmptiesIt)
{
    bots = {sidebarTestBot("a", "Ada")};
    sidebar.setInputs(inputs(OrvoSection::files));
    // The clear action belongs to the search field, and the bots section does not have one.
    QAction *clear = sidebar.searchField()->findChild<QAction *>("sidebar-clear-search");
    ASSERT_TRUE(clear);
    EXPECT_FALSE(clear->isVisible());
    type(QStringLiteral("nothing"));
    // Here the list just empties, with no message such as the bots section shows.
    EXPECT_TRUE(sidebar.shownKeys().isEmpty());
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(clear->toolTip(), QStringLiteral("Clear search"));
    clear->trigger();
    EXPECT_EQ(sidebar.query(), QString());
    EXPECT_EQ(sidebar.searchField()->text(), QString());
    // All seven keys are back: three for the files and their filter heading, two for the filters,
    // and two for the workspaces.
    EXPECT_EQ(sidebar.shownKeys().size(), 7);

    // Ada's row would match this text as well, so the final key list proves little by itself; the
    // empty query and field show that the search was cleared.
    type(QStringLiteral("ada"));
    sidebar.setInputs(inputs(OrvoSection::bots));
    EXPECT_EQ(sidebar.query(), QString());
    EXPECT_EQ(sidebar.searchField()->text(), QString());
    EXPECT_EQ(sidebar.shownKeys(), QStringList{"bot-a"});
}

TEST_F(OrvoSidebarTest, ScheduledTasksOfferComputerBotsOnly)
{
    bots = {sidebarTestBot("a", "Ada"), sidebarTestBot("b", "Bo")};
    OrvoSidebarInputs in = inputs(OrvoSection::scheduledTasks);
    // Bo alone is offered, although both bots are in the account.
    in.computerBots = {bots[1]};
    sidebar.setInputs(in);
    EXPECT_EQ(sidebar.shownKeys(), (QStringList{"schedule-all-bots", "schedule-bot-b"}));
    click("schedule-bot-b");
    click("schedule-all-bots");
    EXPECT_EQ(calls, (QStringList{"schedule:b", "schedule:none"}));
    // Ada is in the account but not among the computer bots, so her name finds nothing, and the
    // entry for all bots disappears too.
    type(QStringLiteral("ada"));
    EXPECT_EQ(sidebar.shownKeys(), QStringList{"schedule-no-match"});
    EXPECT_EQ(textOf("schedule-no-match"), QStringLiteral("No bots match your search."));
}

// A null callback disables the control that would call it instead of leaving a dead one.
TEST_F(OrvoSidebarTest, MissingCallbacksDisableTheirControls)
{
    bots = {sidebarTestBot("a", "Ada")};
    OrvoSidebarInputs in = inputs(OrvoSection::files);
    // "files-all" and "file-filter-a" call both the location and the filter callback, so losing
    // one of the two disables them. "files-shared" needs the location alone and stays enabled.
    in.onFilterFilesByBot = {};
    in.onCreateGroup = {};
    sidebar.setInputs(in);
    EXPECT_FALSE(shown<QWidget>("files-all")->isEnabled());
    EXPECT_TRUE(shown<QWidget>("files-shared")->isEnabled());
    EXPECT_FALSE(shown<QWidget>("file-filter-a")->isEnabled());
    // The click lands on a disabled control, so not even the location callback that is still set
    // may run.
    click("files-all");
    EXPECT_TRUE(calls.isEmpty());
    in.section = OrvoSection::bots;
    sidebar.setInputs(in);
    // The same holds in the bots section, where the group button lost its callback above.
    click("sidebar-create-group");
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(OrvoSidebarTest, TheCalendarSectionShowsTheCalendarSidebarOfTheController)
{
    // Without a configured server the controller is unavailable, and the sidebar says so.
    AccountCalendarController controller(false, [] { return true; });
    OrvoSidebarInputs in = inputs(OrvoSection::calendar);
    in.calendarController = &controller;
    in.onAddCalendarConnection = [this] { calls << QStringLiteral("add-calendar"); };
    sidebar.setInputs(in);
    // Called for its check alone: it fails if the calendar is not visible.
    shown<QWidget>("sidebar-calendar");
    EXPECT_EQ(shown<CalendarMessage>("calendar-message")->text(),
              "Calendar is unavailable on this Orvo server.");
    // Disabled in spite of the callback given above, because the controller is unavailable.
    EXPECT_FALSE(shown<QToolButton>("calendar-add-connection")->isEnabled());
    EXPECT_EQ(shown<QToolButton>("calendar-invitations-settings")->toolTip(), "Invitations");
    controller.dispose();
}

// While another section shows, the calendar's list takes its controller after the frame, so the
// first visit to the calendar finds it made, and shows it.
TEST_F(OrvoSidebarTest, TheCalendarSidebarIsMadeAheadWhileAnotherSectionShows)
{
    // A configured server: the list's invitation settings open once it has the controller.
    AccountCalendarController controller(true, [] { return true; });
    OrvoSidebarInputs in = inputs(OrvoSection::bots);
    in.calendarController = &controller;
    sidebar.setInputs(in);
    auto *invitations =
        sidebar.findChild<QToolButton *>(QStringLiteral("calendar-invitations-settings"));
    ASSERT_TRUE(invitations);
    // Right after setInputs the list exists but has no controller yet; the turn of the event loop
    // that follows brings it.
    EXPECT_FALSE(invitations->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(invitations->isEnabled());
    // Ready but out of sight, since the bots section is still the one on show.
    EXPECT_FALSE(invitations->isVisible());
    in.section = OrvoSection::calendar;
    sidebar.setInputs(in);
    // No events are processed after the switch, so the button must be enabled from the first
    // moment.
    EXPECT_TRUE(shown<QToolButton>("calendar-invitations-settings")->isEnabled());
    controller.dispose();
}

// The activity history lies over the body, shown only in its section and kept while hidden.
TEST_F(OrvoSidebarTest, ActivityHistoryShowsOnlyInItsSectionAndStays)
{
    // Made without a parent; the sidebar adopts it, as the last check of this test confirms.
    auto *history = new QWidget;
    OrvoSidebarInputs in = inputs(OrvoSection::activity);
    in.activityHistory = history;
    sidebar.setInputs(in);
    EXPECT_TRUE(history->isVisible());
    // It covers the whole sidebar, not just the part below the search.
    EXPECT_EQ(history->geometry(), sidebar.rect());
    in.section = OrvoSection::bots;
    sidebar.setInputs(in);
    EXPECT_FALSE(history->isVisible());
    in.section = OrvoSection::activity;
    sidebar.setInputs(in);
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(history->parentWidget(), &sidebar);
}

// A build with the same records keeps every row as it is, yet a tap reaches the newest
// callbacks; a row's menu choice still runs once its sidebar is gone.
TEST_F(OrvoSidebarTest, ABuildThatChangesNothingShownKeepsRowsThatCallTheNewCallbacks)
{
    bots = {sidebarTestBot("ada", "Ada"), sidebarTestBot("bo", "Bo")};
    conversations = {sidebarTestConversation("ada-chat", {"ada"}, "morning"),
                     sidebarTestConversation("g1", {"ada", "bo"}, "plan", 10)};
    sidebar.setInputs(inputs());
    auto *adaRow = shown<ConversationRow>("bot-chat-ada");
    const QString title = adaRow->title();

    // Built from the same shared records, so nothing visible differs; just the three callbacks
    // replaced below do.
    OrvoSidebarInputs next = inputs();
    next.onSelectConversation = [this](ConversationPtr c) { calls << "new-select:" + c->id; };
    next.onSelectBot = [this](BotPtr b) { calls << "new-bot:" + b->id; };
    next.onToggleMute = [this](ConversationPtr c) { calls << "new-mute:" + c->id; };
    sidebar.setInputs(next);
    EXPECT_EQ(shown<ConversationRow>("bot-chat-ada"), adaRow);
    EXPECT_EQ(adaRow->title(), title);
    click("bot-chat-ada");
    click("bot-bo");
    click("g1");
    // The rows were kept, yet each call carries the new prefix: a row must not hold on to the
    // callbacks of the build that made it.
    EXPECT_EQ(calls, (QStringList{"new-select:ada-chat", "new-bot:bo", "new-select:g1"}));

    // A choice in the menu of a row whose sidebar has gone runs the callback it was built with.
    calls.clear();
    // A copy of the function, so it can be called apart from the row it came from.
    const std::function<void()> mute = adaRow->inputs().onToggleMute;
    ASSERT_TRUE(mute);
    // A second sidebar, so that it can be deleted while the fixture's own lives on.
    auto *gone = new OrvoSidebar;
    gone->setInputs(next);
    const std::function<void()> goneMute =
        gone->findChild<ConversationRow *>(QStringLiteral("bot-chat-ada"))->inputs().onToggleMute;
    delete gone;
    // Its row and sidebar no longer exist, so the function must carry the callback and
    // conversation it needs itself.
    goneMute();
    mute();
    // One entry from the deleted sidebar and one from the living one, both through the newest
    // callback.
    EXPECT_EQ(calls, (QStringList{"new-mute:ada-chat", "new-mute:ada-chat"}));
}

// A new conversation list refreshes what the search finds for the records that changed and for
// bots that were renamed, while the unchanged ones keep matching as before.
TEST_F(OrvoSidebarTest, NewRecordsAreSearchedByTheirNewTexts)
{
    bots = {sidebarTestBot("ada", "Ada"), sidebarTestBot("bo", "Bo")};
    conversations = {sidebarTestConversation("ada-chat", {"ada"}, "morning"),
                     sidebarTestConversation("g1", {"ada", "bo"}, "quarterly plan", 10)};
    sidebar.setInputs(inputs());
    // Replaces one record and leaves g1 as the same object, so the two sides of the update can be
    // told apart.
    conversations[0] = sidebarTestConversation("ada-chat", {"ada"}, "evening news");
    sidebar.setInputs(inputs());
    type(QStringLiteral("evening"));
    EXPECT_EQ(sidebar.shownKeys(), QStringList{"bot-chat-ada"});
    // The replaced text must no longer match, or a stale copy would still be searched.
    type(QStringLiteral("morning"));
    EXPECT_EQ(sidebar.shownKeys(), QStringList{"sidebar-empty-chats"});
    type(QStringLiteral("quarterly"));
    EXPECT_EQ(sidebar.shownKeys(), (QStringList{"sidebar-group-chats", "g1"}));

    bots[1] = sidebarTestBot("bo", "Bertha");
    sidebar.setInputs(inputs());
    type(QStringLiteral("bertha"));
    // The record of g1 did not change, but its bot's name did, so a rename has to refresh the
    // groups the bot belongs to as well.
    EXPECT_EQ(sidebar.shownKeys(), (QStringList{"bot-bo", "sidebar-group-chats", "g1"}));
    EXPECT_EQ(shown<ConversationRow>("g1")->title(), QStringLiteral("Ada, Bertha"));
}

// Rows' time labels follow the day of `now`: the same records on the next day say "Yesterday".
TEST_F(OrvoSidebarTest, TheNextDayRelabelsTheRows)
{
    // Exactly 12:00 UTC (the seconds divided by 86,400 leave half a day), so the minutes added
    // below stay far from midnight in UTC.
    const std::int64_t noon = 1'765'800'000'000LL;
    bots = {sidebarTestBot("ada", "Ada")};
    conversations = {sidebarTestConversation("ada-chat", {"ada"}, "morning", noon)};
    OrvoSidebarInputs in = inputs();
    in.now = Instant::fromMillis(noon + 60'000, true);
    sidebar.setInputs(in);
    auto *row = shown<ConversationRow>("bot-chat-ada");
    // Kept for comparison instead of being spelled out, since what matters is that it stays the
    // same during the day.
    const QString today = row->timeLabel();
    EXPECT_NE(today, QStringLiteral("Yesterday"));
    in.now = Instant::fromMillis(noon + 120'000, true);
    sidebar.setInputs(in);
    EXPECT_EQ(row->timeLabel(), today);
    // Twenty-four hours after the message, which puts `now` on the next day. The row pointer is
    // still the first one, so the label changed on the same widget.
    in.now = Instant::fromMillis(noon + 24 * 3'600'000LL, true);
    sidebar.setInputs(in);
    EXPECT_EQ(row->timeLabel(), QStringLiteral("Yesterday"));
}

// The picture in the README is this grab of a believable account; ORVO_UPDATE_DOCS_IMAGES=1 with
// ORVO_TEST_SOURCE_DIR set to the checkout writes it into its docs/.
TEST(OrvoSidebarPictureTest, GrabOfTheBotsSection)
{
    // The theme is set on the whole application, before the widgets are made, because the pixel
    // check below expects its colours.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    QWidget holder;
    // A plain QWidget paints no background of its own; this fills it, so the grab has the
    // container colour behind the sidebar.
    holder.setAutoFillBackground(true);
    QPalette palette = holder.palette();
    palette.setColor(QPalette::Window, design::color(design::Role::lowContainer));
    holder.setPalette(palette);
    holder.resize(288, 560);
    auto *sidebar = new OrvoSidebar(&holder);
    sidebar->setGeometry(0, 0, 288, 560);
    const Instant now = Instant::fromMillis(1'765'800'000'000LL, true);
    const auto bot = [](const char *id, const char *name, const char *description) {
        Bot b;
        b.id = QString::fromLatin1(id);
        b.name = QString::fromLatin1(name);
        b.description = QString::fromLatin1(description);
        return std::make_shared<const Bot>(b);
    };
    // Builds a chat with one last message, timed back from `now`: 4 minutes become 240,000
    // milliseconds. A reply is credited to the first bot in the list, while a user's message has
    // no bot.
    const auto chat = [&](const char *id, QStringList botIds, const char *text, bool user,
                          std::int64_t minutesAgo) {
        Conversation c;
        c.id = QString::fromLatin1(id);
        c.title = QStringLiteral("New conversation");
        c.botIds = botIds;
        c.updatedAt = now.addMillis(-minutesAgo * 60'000);
        ChatMessage m;
        m.id = c.id + QStringLiteral("-last");
        m.role = user ? MessageRole::user : MessageRole::assistant;
        m.botId = user ? std::nullopt : std::optional<QString>(botIds.first());
        m.content = QString::fromUtf8(text);
        m.createdAt = c.updatedAt;
        c.messages.append(std::make_shared<const ChatMessage>(m));
        return std::make_shared<const Conversation>(c);
    };
    OrvoSidebarInputs in;
    in.bots = {bot("ada", "Ada", "Research and reading lists"),
               bot("milo", "Milo", "Inbox and calendar"), bot("juno", "Juno", "Weekly reports"),
               bot("pax", "Pax", "Travel plans")};
    // The times are spread on purpose: 4, 50 and 90 minutes fall on the day itself, and 1,500
    // minutes, or 25 hours, on the day before. The last chat has three bots and so appears as a
    // group.
    in.conversations = {
        chat("ada-chat", {"ada"}, "Here are the three papers on battery recycling.", false, 4),
        chat("milo-chat", {"milo"}, "Move the dentist to Thursday, please.", true, 50),
        chat("juno-chat", {"juno"}, "The sales report is ready for review.", false, 1500),
        chat("launch", {"ada", "juno", "milo"}, "Draft agenda for the launch review.", false, 90),
    };
    in.selectedBotId = QStringLiteral("ada");
    in.selectedConversationId = QStringLiteral("ada-chat");
    in.unreadCounts = {{QStringLiteral("juno-chat"), 3}};
    in.mutedConversationIds = {QStringLiteral("launch")};
    in.now = now;
    in.onSelectConversation = [](ConversationPtr) {};
    in.onCreateBot = [] {};
    in.onCreateGroup = [] {};
    sidebar->setInputs(in);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    // Lets pending layout and paint work finish before the picture is taken.
    QCoreApplication::processEvents();
    const QImage image = holder.grab().toImage();
    // The grab is in device pixels: 288 by 560 at a ratio of 1, 576 by 1,120 at a ratio of 2.
    ASSERT_EQ(image.size(), QSize(288, 560) * holder.devicePixelRatio());
    // The selected row's background, beside its avatar.
    const QWidget *selected = sidebar->findChild<QWidget *>(QStringLiteral("bot-chat-ada"));
    ASSERT_TRUE(selected);
    // Counted 70 pixels in from the row's right edge and 4 down from its top, then mapped to the
    // holder. The point is scaled by the pixel ratio below because the image is in device pixels.
    const QPoint inside = selected->mapTo(&holder, QPoint(selected->width() - 70, 4));
    // The value is alpha, red, green, blue: fully opaque, with red 2B and green and blue 29.
    EXPECT_EQ(image.pixelColor(inside * holder.devicePixelRatio()).rgba(), 0xFF2B2929u);
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Both variables are needed, so an ordinary run checks the picture and writes no file.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // Creates the folder if it is missing, since saving an image does not.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/sidebar.png")));
    }
}

} // namespace
} // namespace orvo
