/*
 * Drives a whole home in a shown window and checks what its frame makes of the state: sidebar
 * width, page and header for each section, tabs, banners and a grabbed picture. The tests click
 * widgets or call the home's state, let settle() run the events, then look widgets up by object
 * name. open() has to run first, as it builds the home that the other helpers use. What is chosen
 * and what is shown are checked apart, since a narrow window limits the shown sidebar and leaves
 * the choice alone.
 */
#include "../home_fixture.h"

#include "services/updates/staged_client_update.h"
#include "ui/design/theme.h"
#include "ui/home/frame/account_footer.h"
#include "ui/home/frame/bot_workspace_tab_bar.h"
#include "ui/home/frame/home_frame.h"
#include "ui/home/frame/primary_rail.h"
#include "ui/home/frame/sidebar_resize_handle.h"
#include "ui/home/home_sidebar_inputs.h"
#include "ui/home/orvo_home.h"
#include "ui/home/sidebar/orvo_sidebar.h"
#include "ui/scheduled_tasks/scheduled_tasks_page.h"
#include "ui/widgets/calendar/calendar_toolbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

namespace orvo {
namespace {

// A real home on a store in a temporary directory, shown in a window of a chosen width.
class HomeFrameTest : public ::testing::Test {
protected:
    // The bots go into the store before the home is built, so it starts with them; an empty list
    // gives a home without a bot. A failed ASSERT in here ends only this helper, not the test that
    // called it.
    void open(QList<QString> botIds = {QStringLiteral("bot-nova")}, int width = 1280)
    {
        for (const QString &id : botIds)
            bots.append(world.addBot(id));
        OrvoHomeInputs inputs = world.inputs();
        inputs.onSignOut = [this] { ++signOuts; };
        home = std::make_unique<OrvoHome>(inputs, world.environment());
        home->resize(width, 800);
        home->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(home.get()));
        settle();
    }
    // One round of events, without deferred deletes; a test that needs those carried out sends
    // them itself.
    void settle() { QCoreApplication::processEvents(); }
    void resizeTo(int width)
    {
        home->resize(width, 800);
        settle();
    }
    OrvoHomeState &state() const { return *home->state(); }
    // Records a failure when the widget is missing but still returns, as ASSERT can't be used in a
    // function with a result. The pointer can therefore be null.
    template <typename T> T *homeFind(const char *key) const
    {
        T *found = home->findChild<T *>(QString::fromLatin1(key));
        EXPECT_TRUE(found) << key;
        return found;
    }
    // False for a missing widget as well as a hidden one. A widget inside a hidden parent counts
    // as hidden too.
    bool shown(const char *key) const
    {
        QWidget *widget = home->findChild<QWidget *>(QString::fromLatin1(key));
        return widget && widget->isVisible();
    }
    // Goes through the real rail button, whose object name ends in the section's name, so the
    // click tests the rail along with the section change.
    void clickRail(OrvoSection section)
    {
        const QString key = QStringLiteral("rail-section-") + OrvoPrimaryRail::sectionName(section);
        auto *button = home->findChild<RailButton *>(key);
        ASSERT_TRUE(button) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    QWidget *currentPage() const { return homeFind<QStackedWidget>("home-pages")->currentWidget(); }
    // For changes written straight into the state's fields, which announce nothing by themselves:
    // the signal makes the home build again from them.
    void rebuild()
    {
        emit state().changed();
        settle();
    }
    // Labels and percentage are the same at each level, so a change in the banner comes from the
    // level alone.
    AccountStorage storageAt(StorageLevel level) const
    {
        AccountStorage storage;
        storage.usedLabel = QStringLiteral("8.5 GB");
        storage.limitLabel = QStringLiteral("10 GB");
        storage.percent = 85;
        storage.level = level;
        return storage;
    }

    // Declared before home and so destroyed after it: the store and the rest of the world outlast
    // the home that uses them.
    test::HomeWorld world;
    QList<Bot> bots;
    std::unique_ptr<OrvoHome> home;
    int signOuts = 0;
};

TEST_F(HomeFrameTest, TheSidebarFollowsTheWindowWidth)
{
    open({QStringLiteral("bot-nova")}, 639);
    // Too narrow: the rail offers the sidebar instead; the left column is the rail alone.
    EXPECT_EQ(home->frame()->shownSidebarWidth(), 0);
    EXPECT_TRUE(shown("rail-open-sidebar"));
    EXPECT_FALSE(shown("context-sidebar-slot"));
    EXPECT_FALSE(shown("sidebar-resize-handle"));
    EXPECT_EQ(homeFind<QWidget>("home-right-column")->x(), 68);

    // The chosen width stops at 480, so adding 480 gives 480 from whatever width it starts at. The
    // choice is kept even while the window is too narrow to show a sidebar.
    state().resizeSidebarBy(480); // chosen 480
    settle();
    EXPECT_EQ(state().selection.sidebarWidth, 480);
    resizeTo(640);
    EXPECT_EQ(home->frame()->shownSidebarWidth(), 240);
    EXPECT_FALSE(shown("rail-open-sidebar"));
    EXPECT_TRUE(shown("sidebar-resize-handle"));
    EXPECT_EQ(homeFind<QWidget>("context-sidebar-slot")->width(), 240);
    // Rail 68, sidebar 240 and handle 12 put the column at 320, which leaves the page 320 of the
    // window's 640 pixels.
    EXPECT_EQ(homeFind<QWidget>("home-right-column")->x(), 68 + 240 + 12);
    resizeTo(1280);
    EXPECT_EQ(home->frame()->shownSidebarWidth(), 480);
    // Resizing the window never changes the chosen width.
    EXPECT_EQ(state().selection.sidebarWidth, 480);
}

// The stand-in sidebar the frame starts with follows the section; the home's own context sidebar,
// which carries the same key, stays through every section change (and its binding with it).
TEST_F(HomeFrameTest, SectionChangesKeepTheContextSidebarTheHomeGave)
{
    open();
    // A QPointer turns null when its widget is deleted, so it can show whether the sidebar lived
    // through the section changes.
    const QPointer<ContextSidebar> given = home->sidebarBinding()->sidebar();
    for (const OrvoSection section :
         {OrvoSection::files, OrvoSection::contacts, OrvoSection::bots}) {
        clickRail(section);
        // Carries out waiting deletes now; a sidebar that had been replaced would be gone before
        // the checks below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        ASSERT_TRUE(given);
        // Exactly one sidebar may sit in the slot, and it has to be the one given at the start.
        EXPECT_EQ(homeFind<QWidget>("context-sidebar-slot")->findChildren<ContextSidebar *>(),
                  QList<ContextSidebar *>{given.data()});
        EXPECT_EQ(given->sidebar()->inputs().section, section);
    }

    // A frame with no sidebar given makes a new stand-in for the new section.
    HomeFrame bare(nullptr);
    bare.setInputs(HomeFrameInputs{});
    const QPointer<QWidget> first = bare.findChild<QWidget *>(QStringLiteral("context-sidebar"));
    ASSERT_TRUE(first);
    HomeFrameInputs files;
    files.section = OrvoSection::files;
    bare.setInputs(files);
    // The replaced sidebar goes by a deferred delete, which has to be sent before the pointer can
    // turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_TRUE(bare.findChild<QWidget *>(QStringLiteral("context-sidebar")));
}

TEST_F(HomeFrameTest, DraggingTheHandleChangesTheChosenWidthAndSavesOnceAtTheEnd)
{
    open({QStringLiteral("bot-nova")}, 700);
    // resizeSidebarBy() takes a difference, so this sets the choice to exactly 400. The window of
    // 700 has room for 300 of it.
    state().resizeSidebarBy(400 - state().selection.sidebarWidth);
    settle();
    ASSERT_EQ(home->frame()->shownSidebarWidth(), 300);
    auto *handle = homeFind<SidebarResizeHandle>("sidebar-resize-handle");
    EXPECT_EQ(handle->valueText(), QStringLiteral("300 pixels"));
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(6, 100));
    // From x 6 to x -44 is 50 pixels to the left. They come off the chosen 400, not the shown 300,
    // which gives 350; the window still shows 300.
    QTest::mouseMove(handle, QPoint(-44, 100));
    EXPECT_EQ(state().selection.sidebarWidth, 350);
    EXPECT_EQ(home->frame()->shownSidebarWidth(), 300);
    // Not saved before the drag ends.
    EXPECT_NE(world.store->sidebarWidth(), 350);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(-44, 100));
    // The release starts the save, but the store gets the value some events later, so the test
    // waits for it.
    ASSERT_TRUE(test::processEventsUntil([&] { return world.store->sidebarWidth() == 350; }));

    // Past the ends the chosen width stops at 240 and 480.
    state().resizeSidebarBy(-1000);
    EXPECT_EQ(state().selection.sidebarWidth, 240);
    state().resizeSidebarBy(1000);
    EXPECT_EQ(state().selection.sidebarWidth, 480);
}

TEST_F(HomeFrameTest, RailNavigationSwitchesPagesAndKeepsThem)
{
    open();
    EXPECT_EQ(state().selection.activeSection, OrvoSection::bots);
    // Kept to check at the end that coming back shows the same widget and not a new page.
    QWidget *botsPage = currentPage();
    struct Case {
        OrvoSection section;
        const char *page;
        bool orvoBar;
    };
    const Case cases[] = {
        {OrvoSection::files, "section-page-files", false},
        {OrvoSection::contacts, "section-page-contacts", false},
        {OrvoSection::calendar, "section-page-calendar", false},
        {OrvoSection::activity, "section-page-activity", false},
        {OrvoSection::home, "section-page-home", true},
    };
    for (const Case &c : cases) {
        clickRail(c.section);
        EXPECT_EQ(state().selection.activeSection, c.section);
        // The page can be the stack's current widget itself or lie inside it, so either match will
        // do.
        EXPECT_TRUE(currentPage()->findChild<QWidget *>(QString::fromLatin1(c.page)) ||
                    currentPage()->objectName() == QLatin1String(c.page))
            << c.page;
        EXPECT_EQ(home->frame()->sectionPage(c.section)->objectName(), QString::fromLatin1(c.page));
        EXPECT_EQ(shown("bot-workspace-header"), false);
        // Direct children only, so that the column's own bar is checked and not a bar of the same
        // name inside a page.
        EXPECT_EQ(homeFind<QWidget>("home-right-column")
                      ->findChildren<QWidget *>(QStringLiteral("workspace-topbar"),
                                                Qt::FindDirectChildrenOnly)
                      .first()
                      ->isVisible(),
                  c.orvoBar)
            << c.page;
    }
    clickRail(OrvoSection::bots);
    EXPECT_EQ(currentPage(), botsPage);
    EXPECT_TRUE(shown("bot-workspace-header"));

    // The account menu and settings button lead to the account pages.
    QTest::mouseClick(homeFind<RailButton>("settings-rail-button"), Qt::LeftButton);
    settle();
    EXPECT_EQ(state().selection.activeSection, OrvoSection::settings);
    EXPECT_EQ(state().pages.accountSettingsSection, AccountSettingsSection::providers);
    EXPECT_TRUE(homeFind<RailButton>("settings-rail-button")->selected());
    auto *footer = homeFind<OrvoAccountFooter>("persistent-account-footer");
    // The click opens the menu; its action is then triggered from code, without a second mouse
    // click.
    QTest::mouseClick(footer, Qt::LeftButton);
    footer->menu()->findChild<QAction *>(QStringLiteral("account-menu-profile"))->trigger();
    settle();
    EXPECT_EQ(state().selection.activeSection, OrvoSection::account);
    // Triggering an action from code doesn't close the menu, so it is closed by hand before the
    // footer is clicked again.
    footer->menu()->close();
    QTest::mouseClick(footer, Qt::LeftButton);
    footer->menu()->findChild<QAction *>(QStringLiteral("account-menu-logout"))->trigger();
    EXPECT_EQ(signOuts, 1);
}

// Counts the resizes a widget is told.
class FrameResizeCounter : public QObject {
public:
    int resizes = 0;

protected:
    // Returns false so that the event still reaches the widget: the filter counts and changes
    // nothing.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            ++resizes;
        return false;
    }
};

// While another section shows, the calendar's page takes the size, style and layout it shows
// with, so the visit only shows it, at that size.
TEST_F(HomeFrameTest, TheCalendarPageIsLaidOutAheadWhileAnotherSectionShows)
{
    open();
    // Another build with its events, so the work done ahead on the hidden page is finished before
    // it is measured.
    rebuild();
    settle();
    auto *page = home->frame()->sectionPage(OrvoSection::calendar);
    ASSERT_TRUE(page);
    auto *toolbar = page->findChild<CalendarToolbar *>();
    ASSERT_TRUE(toolbar);
    // The bots section shows the workspace header; the calendar's page goes up to the top.
    const QSize ahead = page->size();
    EXPECT_FALSE(page->isVisible());
    EXPECT_GT(ahead.height(), homeFind<QStackedWidget>("home-pages")->height());
    // Qt holds back a hidden widget's resize event and marks it as pending. Polished, at full
    // width and with nothing pending, the toolbar has no such work left for the moment it is
    // shown.
    EXPECT_TRUE(toolbar->testAttribute(Qt::WA_WState_Polished));
    EXPECT_EQ(toolbar->width(), ahead.width());
    EXPECT_FALSE(toolbar->testAttribute(Qt::WA_PendingResizeEvent));

    FrameResizeCounter counter;
    // Installed only after the page was laid out, so the count holds just the resizes that the
    // visit itself causes; there must be none.
    page->installEventFilter(&counter);
    toolbar->installEventFilter(&counter);
    clickRail(OrvoSection::calendar);
    EXPECT_TRUE(page->isVisible());
    // The stack has grown to the size the page was given ahead, as the bot's header is now gone.
    EXPECT_EQ(homeFind<QStackedWidget>("home-pages")->contentsRect().size(), ahead);
    EXPECT_EQ(page->size(), ahead);
    EXPECT_EQ(toolbar->width(), ahead.width());
    EXPECT_EQ(counter.resizes, 0);
}

TEST_F(HomeFrameTest, ScheduledTasksReloadOnEachEntryAndSettingsNeedAUserName)
{
    open();
    clickRail(OrvoSection::scheduledTasks);
    // The counter goes up when the section is entered from another one; a click while it is
    // already showing doesn't count.
    EXPECT_EQ(state().selection.scheduledTasksReloads, 1);
    clickRail(OrvoSection::scheduledTasks); // already there
    EXPECT_EQ(state().selection.scheduledTasksReloads, 1);
    clickRail(OrvoSection::bots);
    clickRail(OrvoSection::scheduledTasks);
    EXPECT_EQ(state().selection.scheduledTasksReloads, 2);

    OrvoHomeInputs nameless = world.inputs();
    // With an empty user name both ways to the settings are refused, and the section stays where
    // it was.
    nameless.username.clear();
    home->setInputs(nameless);
    settle();
    state().changeActiveSection(OrvoSection::settings);
    EXPECT_EQ(state().selection.activeSection, OrvoSection::scheduledTasks);
    state().showAccountSettings();
    EXPECT_EQ(state().selection.activeSection, OrvoSection::scheduledTasks);
}

// The section holds the page itself, told the home's filter and reload counter on each build.
TEST_F(HomeFrameTest, TheScheduledTasksSectionIsThePageWithTheHomesFilter)
{
    open({QStringLiteral("bot-nova"), QStringLiteral("bot-ada")});
    clickRail(OrvoSection::scheduledTasks);
    auto *page = home->findChild<ScheduledTasksPage *>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->inputs().reloadCounter, 1);
    EXPECT_FALSE(page->inputs().filterBotId);
    clickRail(OrvoSection::bots);
    // Switches to the section and sets the filter in one call. It counts as an entry too, so the
    // reload counter goes from 1 to 2.
    state().openScheduledTasksFor(QStringLiteral("bot-ada"));
    settle();
    // The same page widget is told the new inputs; it isn't built again.
    EXPECT_EQ(home->findChild<ScheduledTasksPage *>(), page);
    EXPECT_EQ(page->inputs().filterBotId, QStringLiteral("bot-ada"));
    EXPECT_EQ(page->inputs().reloadCounter, 2);
}

TEST_F(HomeFrameTest, TabsOfADirectConversationAndTheChatOfAGroup)
{
    open({QStringLiteral("bot-nova"), QStringLiteral("bot-ada")});
    ASSERT_TRUE(shown("bot-workspace-tab-bar"));
    EXPECT_EQ(homeFind<QLabel>("workspace-topbar-title")->text(), QStringLiteral("bot-nova"));
    EXPECT_EQ(homeFind<QToolButton>("workspace-action-call")->toolTip(),
              QStringLiteral("Start voice call"));
    QTest::mouseClick(homeFind<WorkspaceTabButton>("workspace-tab-calls"), Qt::LeftButton);
    settle();
    EXPECT_EQ(state().selection.botTab, BotWorkspaceTab::calls);
    // The calls page is named after its bot: "calls-" and then the id.
    EXPECT_EQ(homeFind<QStackedWidget>("bot-workspace-tabs")->currentWidget()->objectName(),
              QStringLiteral("calls-bot-nova"));
    EXPECT_TRUE(homeFind<WorkspaceTabButton>("workspace-tab-calls")->selected());

    // A group conversation: the "Orvo" bar, no tabs, the chat whatever the tab.
    const ConversationPtr group = test::await(
        world.store->createConversation({QStringLiteral("bot-nova"), QStringLiteral("bot-ada")}));
    // Written straight into the selection, so rebuild() is needed for the home to notice it.
    state().selection.selectedConversationId = group->id;
    rebuild();
    EXPECT_FALSE(shown("bot-workspace-tab-bar"));
    EXPECT_FALSE(shown("bot-workspace-header"));
    // The home puts its chat panel on the chat tab.
    EXPECT_EQ(homeFind<QStackedWidget>("bot-workspace-tabs")->currentWidget()->objectName(),
              QStringLiteral("chat-panel"));
    // In a group only the chat tab can be chosen. The request for files is ignored and the stored
    // tab stays at calls, although the chat is what shows; the request for chat is taken.
    state().changeBotTab(BotWorkspaceTab::files);
    EXPECT_EQ(state().selection.botTab, BotWorkspaceTab::calls);
    state().changeBotTab(BotWorkspaceTab::chat);
    EXPECT_EQ(state().selection.botTab, BotWorkspaceTab::chat);
}

// The "Needs you" launcher sits in the bot's own header too, beside its actions, not only in the
// "Orvo" bar of the other sections.
TEST_F(HomeFrameTest, TheBotWorkspaceHeaderHoldsTheAttentionLauncher)
{
    open();
    ASSERT_TRUE(shown("bot-workspace-header"));
    auto *header = homeFind<QWidget>("bot-workspace-header");
    auto *launcher = header->findChild<QWidget *>(QStringLiteral("attention-launcher"));
    ASSERT_TRUE(launcher);
    EXPECT_TRUE(launcher->isVisible());
    const QWidget *actions =
        header->findChild<QWidget *>(QStringLiteral("workspace-topbar-actions"));
    ASSERT_TRUE(actions);
    // Both positions are mapped to the header first, since x() is relative to each widget's own
    // parent and the two may not share one.
    EXPECT_LT(actions->mapTo(header, QPoint()).x(), launcher->mapTo(header, QPoint()).x());
}

TEST_F(HomeFrameTest, WithoutABotTheBotsPageAsksToChooseOne)
{
    open({});
    EXPECT_FALSE(shown("bot-workspace-header"));
    EXPECT_TRUE(shown("bots-empty"));
    EXPECT_EQ(homeFind<QLabel>("bots-empty-text")->text(),
              QStringLiteral("Choose a bot to get started."));
    // Several bars use the same title name, so the visible ones are gathered: the top bar's "Orvo"
    // and then the page's "Bots".
    QStringList titles;
    for (QLabel *title : home->findChildren<QLabel *>(QStringLiteral("workspace-topbar-title")))
        if (title->isVisible())
            titles.append(title->text());
    EXPECT_EQ(titles, QStringList({QStringLiteral("Orvo"), QStringLiteral("Bots")}));
}

TEST_F(HomeFrameTest, TheStorageBannerComesBackWhenTheLevelChangesAndReturns)
{
    open();
    EXPECT_FALSE(shown("storage-banner"));
    // A warning can be dismissed. The dismissal holds for as long as the level stays the same.
    state().showStorage(storageAt(StorageLevel::warning));
    settle();
    ASSERT_TRUE(shown("storage-banner"));
    QTest::mouseClick(homeFind<QToolButton>("storage-banner-dismiss"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(shown("storage-banner"));
    // The same level again keeps it dismissed.
    state().showStorage(storageAt(StorageLevel::warning));
    settle();
    EXPECT_FALSE(shown("storage-banner"));
    state().showStorage(storageAt(StorageLevel::critical));
    settle();
    // Critical shows although the warning was dismissed, and it offers no button to dismiss it.
    EXPECT_TRUE(shown("storage-banner"));
    EXPECT_FALSE(shown("storage-banner-dismiss"));
    // Passing through critical has cleared the earlier dismissal, so the same warning shows once
    // more.
    state().showStorage(storageAt(StorageLevel::warning));
    settle();
    EXPECT_TRUE(shown("storage-banner"));
    // "Manage storage" opens the storage settings.
    QTest::mouseClick(homeFind<QPushButton>("storage-banner-manage"), Qt::LeftButton);
    settle();
    EXPECT_EQ(state().selection.activeSection, OrvoSection::settings);
    EXPECT_EQ(state().pages.accountSettingsSection, AccountSettingsSection::storage);
}

TEST_F(HomeFrameTest, LaterHidesTheUpdateBanner)
{
    open();
    EXPECT_FALSE(shown("client-update-ready-banner"));
    auto release = std::make_shared<ClientUpdateRelease>();
    release->version = QStringLiteral("2.1.0");
    release->build = 57;
    StagedClientUpdate::Parts parts;
    parts.release = release;
    // Nothing exists at this path. The message comes from the release's version and build, and the
    // restart button is enabled all the same.
    parts.stagingDirectory = QStringLiteral("/nonexistent/stage-banner");
    state().clientUpdate.readyUpdate = std::make_shared<StagedClientUpdate>(std::move(parts));
    rebuild();
    ASSERT_TRUE(shown("client-update-ready-banner"));
    EXPECT_EQ(homeFind<QLabel>("client-update-message")->text(),
              QStringLiteral("Orvo 2.1.0 (build 57) is ready. Restart to finish updating."));
    EXPECT_TRUE(homeFind<QPushButton>("client-update-restart")->isEnabled());
    // Later sets a flag in the state, and the banner stays hidden by it.
    QTest::mouseClick(homeFind<QPushButton>("client-update-later"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(shown("client-update-ready-banner"));
    EXPECT_TRUE(state().clientUpdate.readyUpdateDeferred);
}

// The picture in the README is this grab; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to
// the checkout writes it into its docs/.
TEST_F(HomeFrameTest, GrabOfTheWorkspace)
{
    // As the program shows it: with the application's theme.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    Bot nova;
    nova.id = QStringLiteral("nova");
    nova.name = QStringLiteral("Nova");
    nova.description = QStringLiteral("Research lead: reads, compares and summarises sources");
    // Stored before open() adds atlas and builds the home, so both bots are there from the start.
    // The title check below makes sure that Nova is the one on screen.
    test::await(world.store->createBot(nova));
    open({QStringLiteral("atlas")});
    RemoteComputer computer;
    computer.botId = nova.id;
    // One assignment sets all three states to running; together with the ready desktop this gives
    // the header its action for a ready computer.
    computer.state = computer.actualState = computer.desiredState = QStringLiteral("running");
    computer.desktopReady = true;
    // Keyed by the bot's id. It goes in before showStorage(), as the insert itself announces
    // nothing and the storage update brings the home up to date with both.
    state().computers.computers.insert(nova.id, computer);
    state().showStorage(storageAt(StorageLevel::warning));
    settle();
    ASSERT_EQ(homeFind<QLabel>("workspace-topbar-title")->text(), QStringLiteral("Nova"));
    EXPECT_TRUE(shown("workspace-action-computer-ready"));
    const QImage image = home->grab().toImage();
    // A grab has device pixels, so the expected size grows with the ratio: 2560 by 1600 at a ratio
    // of 2.
    ASSERT_EQ(image.size(), QSize(1280, 800) * home->devicePixelRatio());
    // The rail's low container at the far left.
    EXPECT_EQ(image.pixelColor(2, 400).rgba(), 0xFF17181Bu);
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // Saving an image doesn't create missing directories, so docs has to be made first.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/home.png")));
    }
}

} // namespace
} // namespace orvo
