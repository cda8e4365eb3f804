#include "home_fixture.h"

#include "core/errors.h"
#include "services/store/chat_recovery_store.h"
#include "ui/home/frame/home_frame.h"
#include "ui/home/home_sidebar_inputs.h"
#include "ui/home/orvo_home.h"

#include <gtest/gtest.h>

#include <QTest>

namespace orvo {
namespace {

// A home with one bot ("bot-a", selected at start), its binding and its frame.
class HomeSidebarInputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.addBot(QStringLiteral("bot-a"));
        OrvoHomeInputs in = world.inputs();
        in.onSignOut = [this] { ++signOuts; };
        home = std::make_unique<OrvoHome>(in, world.environment());
        home->resize(1280, 800);
    }

    OrvoHomeState &state() { return *home->state(); }
    HomeSidebarBinding &binding() { return *home->sidebarBinding(); }
    const HomeSectionPages &rebuilt()
    {
        binding().rebuild();
        return binding().pages();
    }
    QWidget *page(OrvoSection section) { return home->frame()->sectionPage(section); }

    test::HomeWorld world;
    std::unique_ptr<OrvoHome> home;
    int signOuts = 0;
};

TEST_F(HomeSidebarInputsTest, BotTabPagesAreKeyedByTheBotAndToldWhetherTheyShow)
{
    state().selection.botTab = BotWorkspaceTab::email;
    const HomeSectionPages &pages = rebuilt();
    EXPECT_EQ(pages.tab(BotWorkspaceTab::files).key, QStringLiteral("bot-files-bot-a"));
    EXPECT_EQ(pages.tab(BotWorkspaceTab::email).key, QStringLiteral("email-bot-a"));
    EXPECT_EQ(pages.tab(BotWorkspaceTab::calls).key, QStringLiteral("calls-bot-a"));
    EXPECT_EQ(pages.tab(BotWorkspaceTab::texts).key, QStringLiteral("texts-bot-a"));
    EXPECT_TRUE(pages.tab(BotWorkspaceTab::email).visible);
    EXPECT_FALSE(pages.tab(BotWorkspaceTab::files).visible);
    QWidget *email = home->frame()->botTabPage(BotWorkspaceTab::email);
    EXPECT_EQ(email->objectName(), QStringLiteral("email-bot-a"));
    EXPECT_TRUE(email->property("sectionVisible").toBool());

    // Behind a group chat the mail, calls and texts views are told they are hidden; the files
    // view's flag looks at the tab alone.
    world.addBot(QStringLiteral("bot-b"));
    const ConversationPtr group = test::await(
        world.store->createConversation({QStringLiteral("bot-a"), QStringLiteral("bot-b")}));
    state().selection.selectedConversationId = group->id;
    for (const BotWorkspaceTab tab :
         {BotWorkspaceTab::email, BotWorkspaceTab::calls, BotWorkspaceTab::texts}) {
        state().selection.botTab = tab;
        EXPECT_FALSE(rebuilt().tab(tab).visible);
    }
    state().selection.botTab = BotWorkspaceTab::files;
    EXPECT_TRUE(rebuilt().tab(BotWorkspaceTab::files).visible);
    state().selection.activeSection = OrvoSection::contacts;
    EXPECT_FALSE(rebuilt().tab(BotWorkspaceTab::files).visible);
    // Switching sections keeps the views: same keys, same widgets.
    EXPECT_EQ(home->frame()->botTabPage(BotWorkspaceTab::email), email);
}

TEST_F(HomeSidebarInputsTest, FilesPagesAreKeyedByLocationBotFolderAndOpening)
{
    state().selection.activeSection = OrvoSection::files;
    EXPECT_EQ(rebuilt().section(OrvoSection::files).key, QStringLiteral("section-page-files"));
    EXPECT_TRUE(page(OrvoSection::files)->property("sectionVisible").toBool());

    state().pages.filesLocation = FilesLocation::sharedPool;
    EXPECT_EQ(rebuilt().section(OrvoSection::files).key,
              QStringLiteral("files-sharedPool-shared--0"));
    state().pages.filesLocation = FilesLocation::botWorkspace;
    state().pages.selectedFileBotId = QStringLiteral("bot-a");
    state().pages.filesOpenPath = QStringLiteral("Reports");
    state().selection.filesOpenCount = 3;
    EXPECT_EQ(rebuilt().section(OrvoSection::files).key,
              QStringLiteral("files-botWorkspace-bot-a-Reports-3"));
    QPointer<QWidget> first = page(OrvoSection::files);
    EXPECT_EQ(first->objectName(), QStringLiteral("files-botWorkspace-bot-a-Reports-3"));
    rebuilt();
    EXPECT_EQ(page(OrvoSection::files), first.data());
    // Opening the same folder again starts a fresh browser.
    ++state().selection.filesOpenCount;
    rebuilt();
    EXPECT_NE(page(OrvoSection::files), first.data());
    EXPECT_EQ(page(OrvoSection::files)->objectName(),
              QStringLiteral("files-botWorkspace-bot-a-Reports-4"));
}

TEST_F(HomeSidebarInputsTest, AccountPagesStartFreshForANewAccount)
{
    QWidget *contacts = (rebuilt(), page(OrvoSection::contacts));
    EXPECT_EQ(contacts->objectName(), QStringLiteral("section-page-contacts"));
    rebuilt();
    EXPECT_EQ(page(OrvoSection::contacts), contacts);
    home->setInputs(world.inputs(QStringLiteral("token-2")));
    rebuilt();
    EXPECT_NE(page(OrvoSection::contacts), contacts);
}

TEST_F(HomeSidebarInputsTest, ClearDraftsRefusesDuringASendThenSignsOut)
{
    const HomeSectionPages pages = rebuilt();
    state().runs.sendingConversationId = QStringLiteral("c1");
    try {
        test::await(pages.clearDrafts());
        ADD_FAILURE() << "cleared during a send";
    } catch (const UserFacingError &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Wait for the current send to finish before clearing drafts."));
    }
    EXPECT_EQ(signOuts, 0);

    state().runs.sendingConversationId.reset();
    test::await(pages.clearDrafts());
    EXPECT_EQ(signOuts, 1);

    // Under a later session the old callback does nothing.
    home->setInputs(world.inputs(QStringLiteral("token-2")));
    test::await(pages.clearDrafts());
    EXPECT_EQ(signOuts, 1);
}

TEST(HomeSidebarInputsNoStoreTest, ClearDraftsWithoutARecoveryStoreAsksToSignIn)
{
    test::HomeWorld world;
    OrvoHomeInputs in = world.inputs();
    in.store = nullptr;
    OrvoHome home(in, world.environment());
    const HomeSectionPages pages = homeSectionPages(*home.state(), {});
    try {
        test::await(pages.clearDrafts());
        ADD_FAILURE() << "cleared without a store";
    } catch (const UserFacingError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Sign in to manage local data."));
    }
}

TEST_F(HomeSidebarInputsTest, DashboardOpensBotsOrStartsCreatingOne)
{
    int creations = 0;
    HomeWorkspaceOperations operations;
    operations.createBot = [&] { ++creations; };
    state().selection.activeSection = OrvoSection::home;
    HomeSectionPages pages = homeSectionPages(state(), operations);
    pages.dashboard.openBots();
    EXPECT_EQ(creations, 1);
    EXPECT_EQ(state().selection.activeSection, OrvoSection::home);

    state().computers.computers.insert(
        QStringLiteral("bot-a"),
        RemoteComputer{QStringLiteral("bot-a"), QStringLiteral("deleting")});
    pages.dashboard.openBots();
    EXPECT_EQ(creations, 2);
    state().computers.computers[QStringLiteral("bot-a")].state = QStringLiteral("running");
    pages.dashboard.openBots();
    EXPECT_EQ(creations, 2);
    EXPECT_EQ(state().selection.activeSection, OrvoSection::bots);

    pages.dashboard.openActivity();
    EXPECT_EQ(state().selection.activeSection, OrvoSection::activity);
    pages.dashboard.openScheduledTasks();
    EXPECT_EQ(state().selection.activeSection, OrvoSection::scheduledTasks);
    pages.dashboard.openCalendarEvent(std::nullopt);
    EXPECT_EQ(state().selection.activeSection, OrvoSection::calendar);

    EXPECT_TRUE(dashboardItemOpensActivity(false, false));
    EXPECT_TRUE(dashboardItemOpensActivity(true, true));
    EXPECT_FALSE(dashboardItemOpensActivity(true, false));
}

// In the sheet every choice reaches the home first and then closes; "Open bots", creating and a
// section's own controls do not close it.
TEST_F(HomeSidebarInputsTest, SheetChoicesReachTheHomeThenClose)
{
    QStringList calls;
    HomeWorkspaceOperations operations;
    operations.selectConversation = [&](ConversationPtr) { calls << QStringLiteral("select"); };
    operations.filterFilesByBot = [&](std::optional<QString>) {
        calls << QStringLiteral("filter");
    };
    operations.createBot = [&] { calls << QStringLiteral("create"); };
    const std::function<void()> close = [&] { calls << QStringLiteral("close"); };
    const ContextSidebarInputs in = buildContextSidebarInputs(state(), 300, operations, close);
    EXPECT_EQ(in.width, 300);
    in.sidebar.onSelectConversation(nullptr);
    in.sidebar.onFilterFilesByBot(std::nullopt);
    in.sidebar.onContactSelected();
    in.sidebar.onCalendarSelection();
    in.sidebar.onCreateBot();
    in.onOpenBots();
    EXPECT_EQ(calls,
              (QStringList{"select", "close", "filter", "close", "close", "close", "create"}));
    EXPECT_EQ(state().selection.activeSection, OrvoSection::bots);
    // Operations that do not exist yet leave their controls without a callback.
    EXPECT_FALSE(in.sidebar.onToggleMute);
    EXPECT_FALSE(in.sidebar.onSelectFileBot);

    // The frame's own sidebar lists the store's bots and closes nothing.
    const ContextSidebarInputs wide = buildContextSidebarInputs(state(), 288, operations);
    ASSERT_EQ(wide.sidebar.bots.size(), 1);
    calls.clear();
    wide.sidebar.onSelectConversation(nullptr);
    wide.sidebar.onContactSelected();
    EXPECT_EQ(calls, QStringList{"select"});
}

TEST_F(HomeSidebarInputsTest, TheNarrowWindowOpensTheSidebarInASheet)
{
    home->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(home.get()));
    // Narrowed as a person drags the window: each step stops at the window's minimum width of
    // the moment, which shrinks as the sidebar narrows, until the sidebar leaves the frame. One
    // step can be enough, or not, depending on the fonts the application has; the window is
    // taller than the home's least height with either.
    ASSERT_TRUE(test::processEventsUntil([&] {
        home->resize(600, 800);
        return home->frame()->shownSidebarWidth() == 0;
    }));
    ASSERT_TRUE(home->frame()->inputs().onShowContextSidebar);
    home->frame()->inputs().onShowContextSidebar();
    ContextSidebarSheet *sheet = ContextSidebarSheet::openOn(home.get());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->panel()->size(), QSize(320, 656));
    auto *sidebar = qobject_cast<ContextSidebar *>(sheet->content());
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(sidebar->sidebar()->width(), 320);
    // The home has made the bot's direct conversation, so its row is that chat's.
    EXPECT_EQ(sidebar->sidebar()->shownKeys(), QStringList{"bot-chat-bot-a"});
    sheet->close();
}

} // namespace
} // namespace orvo
