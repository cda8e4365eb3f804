/*
 * Drives the context sidebar both inside its sheet and on its own. The fixture shows a window,
 * starts a coroutine that opens a sheet over it, and fills that sheet with a real ContextSidebar
 * holding one bot and one chat. Callbacks append to a shared list, and a flag turns true once the
 * awaited sheet has ended, which is how the tests learn that it closed. The later tests leave the
 * sheet out, pass inputs straight to a ContextSidebar and examine the widget it names as current.
 */
#include "ui/home/sidebar/context_sidebar.h"
#include "ui/home/sidebar/conversation_row.h"
#include "ui/navigator.h"
#include "ui/widgets/bot_presence_views.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace orvo {
namespace {

// The coroutine keeps a pointer to this, so it has to live until the task has finished.
struct ContextSheetRun {
    bool done = false;
};

// Awaits the sheet from its opening to its end, then sets run->done. The coroutine frame copies
// the pointers but not what they point at, so the window, the snapshot and the run must outlive
// it.
QCoro::Task<> contextOpenSheet(QWidget *window, BotPresenceSnapshot *presence,
                               ContextSidebarSheet::Builder build, ContextSheetRun *run)
{
    QCoro::Task<> showing = ContextSidebarSheet::show(window, presence, std::move(build));
    co_await std::move(showing);
    run->done = true;
}

class ContextSidebarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Opens a sheet holding a context sidebar in `section`, whose conversation choice and
    // "Open bots" record themselves; a choice closes the sheet the way the home binds it.
    void openSheet(OrvoSection section)
    {
        // The sheet calls this with the width it settled on and a function that closes it, and
        // shows the widget it gets back.
        ContextSidebarSheet::Builder build = [this, section](double width,
                                                             std::function<void()> close) {
            sheetWidth = width;
            auto *sidebar = new ContextSidebar;
            ContextSidebarInputs in;
            in.section = section;
            in.width = width;
            in.onOpenBots = [this] { calls << QStringLiteral("open-bots"); };
            Bot bot;
            bot.id = QStringLiteral("a");
            bot.name = QStringLiteral("Ada");
            // The chat below names this bot alone, which makes it Ada's direct chat and gives its
            // row the key "bot-chat-a".
            in.sidebar.bots = {std::make_shared<const Bot>(bot)};
            Conversation chat;
            chat.id = QStringLiteral("a-chat");
            chat.botIds = {QStringLiteral("a")};
            in.sidebar.conversations = {std::make_shared<const Conversation>(chat)};
            // The id is recorded before close() runs, so the choice is in the list whatever
            // closing does to the widgets.
            in.sidebar.onSelectConversation = [this, close](ConversationPtr c) {
                calls << c->id;
                close();
            };
            in.sidebar.onContactSelected = close;
            sidebar->setInputs(in);
            return static_cast<QWidget *>(sidebar);
        };
        // A QCoro task starts running as soon as it is called, so the sheet is already up when
        // openOn asks for it, without a turn of the event loop. The fixture keeps the task because
        // the sheet outlasts this method.
        task = std::make_unique<QCoro::Task<>>(
            contextOpenSheet(&window, &presence, std::move(build), &run));
        sheet = ContextSidebarSheet::openOn(&window);
        // A failed assertion returns from openSheet alone, not from the test that called it.
        ASSERT_TRUE(sheet);
    }

    QWidget window;
    BotPresenceSnapshot presence;
    std::unique_ptr<QCoro::Task<>> task;
    ContextSheetRun run;
    // Turns null when the sheet is deleted, so it can still be tested after a close.
    QPointer<ContextSidebarSheet> sheet;
    // Stays -1 until the builder has run, a width no sheet would pass.
    double sheetWidth = -1;
    QStringList calls;
};

TEST_F(ContextSidebarTest, TheSheetTakesItsSizeOnceAndAChoiceClosesIt)
{
    // In this 300 by 500 window the panel is 16 narrower and 90 shorter, 284 by 410, and centred
    // vertically: (500 - 410) / 2 = 45.
    window.resize(300, 500);
    openSheet(OrvoSection::bots);
    EXPECT_EQ(sheetWidth, 284);
    EXPECT_EQ(sheet->panel()->size(), QSize(284, 410));
    EXPECT_EQ(sheet->panel()->geometry().topLeft(), QPoint(0, 45));
    // The presence snapshot given to show() reaches the content through a scope above it.
    EXPECT_TRUE(BotPresenceScope::maybeOf(sheet->content()));
    // A later resize of the window moves the panel but keeps its size.
    window.resize(600, 700);
    EXPECT_EQ(sheet->panel()->size(), QSize(284, 410));

    // The row's name ends in the bot's id, "a", while the click below reports the conversation's
    // id, "a-chat".
    auto *row = sheet->findChild<ConversationRow *>(QStringLiteral("bot-chat-a"));
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(calls, QStringList{"a-chat"});
    // The close finishes through the event loop, so wait until the coroutine has passed its
    // co_await.
    ASSERT_TRUE(test::processEventsUntil([&] { return run.done; }));
    // The sheet may be deleted already or merely hidden with its deletion pending; both count as
    // closed.
    EXPECT_TRUE(!sheet || sheet->isHidden());
    EXPECT_FALSE(ContextSidebarSheet::openOn(&window));
}

TEST_F(ContextSidebarTest, OpenBotsLeavesTheSheetOpenWhileEscapeAndOutsideTapsClose)
{
    window.resize(1000, 600);
    openSheet(OrvoSection::home);
    // The width stops at 320 here, although the window is 1000 wide.
    EXPECT_EQ(sheet->panel()->width(), 320);
    auto *title = sheet->findChild<QLabel *>(QStringLiteral("home-sidebar-title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("Home"));
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("home-sidebar-text"))->text(),
              QStringLiteral("Your schedule, your bots’ work, and what needs your attention."));
    auto *open = sheet->findChild<QPushButton *>(QStringLiteral("home-sidebar-open-bots"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), QStringLiteral("Open bots"));
    // The builder gives this callback no close(), unlike the conversation choice, so the sheet
    // must stay.
    open->click();
    EXPECT_EQ(calls, QStringList{"open-bots"});
    // Gives a queued close the chance to happen before the sheet is found still visible.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet && sheet->isVisible());

    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(test::processEventsUntil([&] { return run.done; }));

    // Both openings share one run; left true, the flag would end the second wait at once.
    run.done = false;
    openSheet(OrvoSection::contacts);
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(700, 300)); // beside the panel
    ASSERT_TRUE(test::processEventsUntil([&] { return run.done; }));
}

// A sign-out pops the navigator to its first page; the sheet, with the old account's chats in it,
// goes with the dialogs.
TEST_F(ContextSidebarTest, PoppingToTheFirstPageClosesTheSheet)
{
    // Nothing in this test calls close(): the pop alone has to end the sheet and resume the
    // coroutine waiting on it.
    auto *navigator = new Navigator(&window);
    navigator->setRoot(new QWidget);
    window.resize(300, 500);
    openSheet(OrvoSection::bots);
    navigator->popToFirst();
    ASSERT_TRUE(test::processEventsUntil([&] { return run.done; }));
    EXPECT_FALSE(ContextSidebarSheet::openOn(&window));
}

// The home, account and settings sections have sidebars of their own; the other six share
// OrvoSidebar, which keeps following the section so its search is cleared on a change.
TEST_F(ContextSidebarTest, EachSectionShowsItsSidebar)
{
    // One sidebar goes through all the cases, so the switch from one section to the next is tested
    // too.
    ContextSidebar sidebar;
    struct Case {
        OrvoSection section;
        const char *key;
    };
    const Case cases[] = {
        {OrvoSection::home, "home-sidebar-panel"},
        {OrvoSection::bots, "orvo-sidebar"},
        {OrvoSection::calendar, "orvo-sidebar"},
    };
    for (const Case &c : cases) {
        ContextSidebarInputs in;
        in.section = c.section;
        in.width = 260;
        sidebar.setInputs(in);
        EXPECT_EQ(sidebar.current()->objectName(), QString::fromLatin1(c.key));
        EXPECT_EQ(sidebar.sizeHint().width(), 260);
        // Holds for home as well, where the shared sidebar is not the one on show.
        EXPECT_EQ(sidebar.sidebar()->inputs().section, c.section);
    }
}

// The account section shows the account sidebar: its title, the three sections in order with
// the home's one selected, and a choice handed to the home, then the overlay closed.
TEST_F(ContextSidebarTest, AccountShowsItsThreeSectionsAndReportsAChoice)
{
    ContextSidebar sidebar;
    ContextSidebarInputs in;
    in.section = OrvoSection::account;
    in.width = 260;
    // The middle one of the three, so a sidebar that simply selected its first entry would fail.
    in.account.selected = AccountProfileSection::addresses;
    QList<AccountProfileSection> chosen;
    int closes = 0;
    in.account.onSelect = [&](AccountProfileSection section) { chosen.append(section); };
    in.account.closeOnSelection = true;
    in.account.close = [&] { ++closes; };
    sidebar.setInputs(in);
    QWidget *shown = sidebar.current();
    EXPECT_EQ(shown->objectName(), QStringLiteral("account-profile-sidebar"));
    QStringList entries;
    for (auto *entry : shown->findChildren<AccountProfileSidebarEntry *>()) {
        entries.append(entry->objectName());
        EXPECT_GE(entry->minimumHeight(), 48);
        EXPECT_EQ(entry->isSelectedEntry(), entry->section() == AccountProfileSection::addresses);
        // Assistive technology must be told of the same selection that the entry shows.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(entry);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->state().selected,
                  entry->section() == AccountProfileSection::addresses);
    }
    EXPECT_EQ(entries, (QStringList{QStringLiteral("account-section-profile"),
                                    QStringLiteral("account-section-addresses"),
                                    QStringLiteral("account-section-aboutMe")}));
    // One click has to give one choice and one close, since closeOnSelection is set.
    shown->findChild<QPushButton *>(QStringLiteral("account-section-aboutMe"))->click();
    EXPECT_EQ(chosen, QList<AccountProfileSection>{AccountProfileSection::aboutMe});
    EXPECT_EQ(closes, 1);
}

// The settings section shows the settings sidebar with the home's selected section.
TEST_F(ContextSidebarTest, SettingsShowsTheSettingsSidebarAtTheHomesSection)
{
    ContextSidebar sidebar;
    ContextSidebarInputs in;
    in.section = OrvoSection::settings;
    in.width = 260;
    in.settings.selected = AccountSettingsSection::localData;
    sidebar.setInputs(in);
    QWidget *shown = sidebar.current();
    EXPECT_EQ(shown->objectName(), QStringLiteral("account-settings-sidebar"));
    const auto entries = shown->findChildren<AccountSettingsSidebarEntry *>();
    // Without this count, an empty list would let the loop below pass without checking anything.
    EXPECT_EQ(entries.size(), 9);
    for (const AccountSettingsSidebarEntry *entry : entries)
        EXPECT_EQ(entry->isSelectedEntry(), entry->section() == AccountSettingsSection::localData)
            << entry->objectName().toStdString();
}

} // namespace
} // namespace orvo
