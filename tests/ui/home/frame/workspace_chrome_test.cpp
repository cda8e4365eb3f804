/*
 * Checks the bars and banners around the workspace, one widget at a time and without a home
 * window. Each test gives a widget its inputs, shows it, and reads its children by object name;
 * new inputs then change the same widget in place. Presses go back through callbacks that count or
 * record them, and the widgets' visible state is expected to follow the inputs and not the press.
 * Layout checks need events processed first, which is why resizes are followed by processEvents.
 */
#include "ui/home/frame/bot_workspace_header.h"
#include "ui/home/frame/bot_workspace_tab_bar.h"
#include "ui/home/frame/client_update_banner.h"
#include "ui/home/frame/storage_banner.h"
#include "ui/home/frame/workspace_top_bar.h"
#include "ui/widgets/bot_presence.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace orvo {
namespace {

// T cannot be deduced from the arguments and is named at each call. A missing child is reported
// with its key, and null is returned.
template <typename T> T *chromeFind(const QWidget &root, const char *key)
{
    T *found = root.findChild<T *>(QString::fromLatin1(key));
    EXPECT_TRUE(found) << key;
    return found;
}

// Shows `widget` at `width` and lets its layout settle.
void chromeShow(QWidget &widget, int width)
{
    widget.resize(width, widget.sizeHint().height());
    widget.show();
    // ASSERT_TRUE leaves only this helper, so the calling test carries on after the recorded
    // failure.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Delivers posted layout requests, since callers go on to compare positions and sizes.
    QCoreApplication::processEvents();
}

TEST(WorkspaceChrome, TopBarTextsAndTrailingContent)
{
    WorkspaceTopBar bar;
    bar.setInputs({QStringLiteral("Orvo"), QStringLiteral("  \n ")});
    chromeShow(bar, 600);
    EXPECT_EQ(bar.objectName(), QStringLiteral("workspace-topbar"));
    EXPECT_GE(bar.height(), 66);
    EXPECT_EQ(chromeFind<QLabel>(bar, "workspace-topbar-title")->text(), QStringLiteral("Orvo"));
    // A subtitle of white space is not shown.
    EXPECT_FALSE(chromeFind<QLabel>(bar, "workspace-topbar-subtitle")->isVisible());

    // White space around a subtitle is trimmed, so the blank one above and this one follow the
    // same rule.
    bar.setInputs({QStringLiteral("Nova"), QStringLiteral("  Research lead ")});
    EXPECT_EQ(chromeFind<QLabel>(bar, "workspace-topbar-subtitle")->text(),
              QStringLiteral("Research lead"));
    EXPECT_TRUE(chromeFind<QLabel>(bar, "workspace-topbar-subtitle")->isVisible());

    // Without trailing content it never turns narrow, however narrow it is.
    bar.resize(120, bar.height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.narrow());
    EXPECT_FALSE(chromeFind<QWidget>(bar, "workspace-topbar-trailing")->isVisible());

    // Made without a parent. Setting it as the actions puts it under the bar's trailing widget,
    // which then becomes visible.
    auto *actions = new QPushButton(QStringLiteral("Act"));
    bar.setActions(actions);
    // The bar is still 120 wide, so the new content alone turns it narrow. That answer is ready at
    // once, while the position of the trailing content needs the events processed below.
    EXPECT_TRUE(bar.narrow());
    QCoreApplication::processEvents();
    // The trailing content stands on a line of its own, below the title.
    QWidget *trailing = chromeFind<QWidget>(bar, "workspace-topbar-trailing");
    EXPECT_TRUE(trailing->isVisible());
    EXPECT_GT(trailing->y(), chromeFind<QLabel>(bar, "workspace-topbar-title")->y());
    // With the default text scale 360 is already wide enough. Twice that is the 720 checked below
    // for a scale of 2.
    bar.resize(360, bar.height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.narrow());

    // At a text scale of 2 the bar is narrow below 720.
    bar.setInputs({QStringLiteral("Nova"), std::nullopt, 2});
    // The limit itself does not count as narrow: 719 does, 720 does not. The actions set earlier
    // must still be in place, as a bar without trailing content would not turn narrow at either
    // width.
    bar.resize(719, bar.height());
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar.narrow());
    bar.resize(720, bar.height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.narrow());
}

TEST(WorkspaceChrome, TopBarTakesTheLauncherOfTheAccessoryAbove)
{
    // Goes through the four combinations of own actions and a launcher from above. The trailing
    // list names the widgets expected to be visible, in order.
    struct Case {
        bool actions;
        bool launcher;
        QStringList trailing;
    };
    const Case cases[] = {
        {false, false, {}},
        {false, true, {QStringLiteral("launcher")}},
        {true, false, {QStringLiteral("actions")}},
        {true, true, {QStringLiteral("actions"), QStringLiteral("launcher")}},
    };
    for (const Case &c : cases) {
        auto *bar = new WorkspaceTopBar;
        bar->setInputs({QStringLiteral("Files")});
        if (c.actions) {
            auto *actions = new QLabel(QStringLiteral("A"));
            actions->setObjectName(QStringLiteral("actions"));
            bar->setActions(actions);
        }
        // The accessory takes the bar in as a child. Only the accessory is shown below, yet the
        // bar's children become visible, and the bar is deleted along with it at the end of the
        // pass.
        WorkspaceTopBarAccessory accessory(bar);
        // The launcher is given as a function that builds the widget under the parent it receives,
        // so the bar can place it in its own trailing area.
        if (c.launcher)
            accessory.setLauncher([](QWidget *parent) {
                auto *launcher = new QLabel(QStringLiteral("L"), parent);
                launcher->setObjectName(QStringLiteral("launcher"));
                return launcher;
            });
        chromeShow(accessory, 800);
        QStringList shown;
        // Only direct children count, which leaves out widgets nested inside the actions or the
        // launcher. The list keeps the order of the children, so with both present the actions
        // must come first.
        for (QWidget *child : chromeFind<QWidget>(*bar, "workspace-topbar-trailing")
                                  ->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                shown.append(child->objectName());
        EXPECT_EQ(shown, c.trailing);
        // Without a launcher the lookup finds nothing, even though an accessory does stand above
        // the bar.
        EXPECT_EQ(bool(WorkspaceTopBarAccessory::maybeOf(bar)), c.launcher);
    }
}

TEST(WorkspaceChrome, BotHeaderActionsAndTheComputerDot)
{
    // The header gets a pointer to this snapshot, so it is declared first and outlives the header.
    BotPresenceSnapshot presence;
    BotWorkspaceHeader header(&presence);
    Bot bot;
    bot.id = QStringLiteral("bot-nova");
    bot.name = QStringLiteral("Nova");
    bot.description = QStringLiteral("Research lead");
    int computer = 0, info = 0, calls = 0;
    // Builds complete inputs for a given computer, or for none. The callbacks refer to the test's
    // own counters, which outlive this call, so presses are counted across several setInputs
    // calls.
    const auto inputs = [&](std::optional<RemoteComputer> machine) {
        BotWorkspaceHeaderInputs result;
        result.bot = bot;
        result.computer = std::move(machine);
        result.onComputer = [&] { ++computer; };
        result.onInfo = [&] { ++info; };
        result.onVoiceCall = [&] { ++calls; };
        result.voiceCallLabel = QStringLiteral("Start voice call");
        return result;
    };
    header.setInputs(inputs(std::nullopt));
    chromeShow(header, 900);
    EXPECT_EQ(chromeFind<QLabel>(header, "workspace-topbar-title")->text(), QStringLiteral("Nova"));
    EXPECT_EQ(chromeFind<QLabel>(header, "workspace-topbar-subtitle")->text(),
              QStringLiteral("Research lead"));
    EXPECT_TRUE(chromeFind<QWidget>(header, "workspace-topbar-presence")->isVisible());

    auto *call = chromeFind<QToolButton>(header, "workspace-action-call");
    auto *desktop = chromeFind<QToolButton>(header, "workspace-action-computer");
    auto *details = chromeFind<QToolButton>(header, "workspace-action-info");
    EXPECT_EQ(call->toolTip(), QStringLiteral("Start voice call"));
    EXPECT_EQ(desktop->toolTip(), QStringLiteral("Computer"));
    EXPECT_EQ(details->toolTip(), QStringLiteral("Bot information"));
    // Call, computer, information from left to right.
    EXPECT_LT(call->x(), desktop->x());
    EXPECT_LT(desktop->x(), details->x());
    // No computer is set at this point, and its button is still there and reports its press.
    QTest::mouseClick(call, Qt::LeftButton);
    QTest::mouseClick(desktop, Qt::LeftButton);
    QTest::mouseClick(details, Qt::LeftButton);
    // One press each, which also shows that no button runs another's callback.
    EXPECT_EQ(std::tuple(calls, computer, info), std::tuple(1, 1, 1));

    // The green dot only while the computer's desktop can be opened.
    QWidget *dot = chromeFind<QWidget>(header, "workspace-action-computer-ready");
    EXPECT_FALSE(dot->isVisible());
    // The dot needs both states to be "running" and the desktop to be ready. Row one meets all
    // three; row two lacks the ready desktop, row three is stopped although ready is true, and in
    // row four the actual state is still "starting".
    struct Case {
        const char *state;
        const char *actual;
        bool ready;
        bool dot;
    };
    const Case cases[] = {
        {"running", "running", true, true},
        {"running", "running", false, false},
        {"stopped", "stopped", true, false},
        {"running", "starting", true, false},
    };
    for (const Case &c : cases) {
        RemoteComputer machine;
        machine.botId = bot.id;
        machine.state = QString::fromLatin1(c.state);
        machine.actualState = QString::fromLatin1(c.actual);
        machine.desktopReady = c.ready;
        // The dot was looked up once before the loop, so the header must update its children in
        // place. If it rebuilt them, this pointer would dangle.
        header.setInputs(inputs(machine));
        EXPECT_EQ(dot->isVisible(), c.dot) << c.state << " " << c.actual << " " << c.ready;
    }
    header.setInputs(inputs(std::nullopt));
    EXPECT_FALSE(dot->isVisible());

    // Without a call callback there is no call button.
    BotWorkspaceHeaderInputs noCall = inputs(std::nullopt);
    // The label for the call is still set, so the callback alone decides whether the button shows.
    noCall.onVoiceCall = nullptr;
    header.setInputs(noCall);
    EXPECT_FALSE(call->isVisible());
}

TEST(WorkspaceChrome, TabBarSelectsByInputsAndReportsPresses)
{
    BotWorkspaceTabBar tabs;
    QList<BotWorkspaceTab> pressed;
    // Set once, with Files selected, and not changed again in this test. The selection checks in
    // the loop rely on that.
    tabs.setInputs({BotWorkspaceTab::files, [&](BotWorkspaceTab tab) { pressed.append(tab); }});
    chromeShow(tabs, 600);
    EXPECT_EQ(tabs.height(), 45);
    struct Case {
        const char *key;
        const char *label;
        BotWorkspaceTab tab;
    };
    const Case cases[] = {
        {"workspace-tab-chat", "Chat", BotWorkspaceTab::chat},
        {"workspace-tab-files", "Files", BotWorkspaceTab::files},
        {"workspace-tab-email", "Email", BotWorkspaceTab::email},
        {"workspace-tab-calls", "Calls", BotWorkspaceTab::calls},
        {"workspace-tab-texts", "Texts", BotWorkspaceTab::texts},
    };
    // Starts below 0 so that a first tab at x 0 passes. After that, each tab must stand to the
    // right of the one before it in the table.
    int previousX = -1;
    for (const Case &c : cases) {
        auto *button = chromeFind<WorkspaceTabButton>(tabs, c.key);
        EXPECT_EQ(button->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.label));
        // The accessible name adds the kind of control to the visible label: "Chat" is read as
        // "Chat tab".
        EXPECT_EQ(button->accessibleName(), QString::fromUtf8(c.label) + QStringLiteral(" tab"));
        EXPECT_EQ(button->height(), 44);
        EXPECT_EQ(button->selected(), c.tab == BotWorkspaceTab::files) << c.key;
        EXPECT_GT(button->x(), previousX);
        previousX = button->x();
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(node);
        // The accessible checked state must agree with selected(), so that the current tab is
        // announced as well as drawn.
        EXPECT_EQ(node->state().checked, c.tab == BotWorkspaceTab::files);
        QTest::mouseClick(button, Qt::LeftButton);
        // A press reports the tab and leaves the selection to the inputs.
        EXPECT_EQ(pressed.last(), c.tab);
        EXPECT_EQ(button->selected(), c.tab == BotWorkspaceTab::files) << c.key;
    }
}

TEST(WorkspaceChrome, StorageBannerDismissOnlyAtWarning)
{
    StorageBanner banner;
    int manage = 0, dismiss = 0;
    AccountStorage storage;
    storage.usedLabel = QStringLiteral("8.5 GB");
    storage.limitLabel = QStringLiteral("10 GB");
    storage.percent = 85;
    // Pairs a level with whether the user may put the banner away, which is possible only at
    // warning.
    struct Case {
        StorageLevel level;
        bool dismissible;
    };
    chromeShow(banner, 900);
    for (const Case &c : {Case{StorageLevel::warning, true}, Case{StorageLevel::critical, false},
                          Case{StorageLevel::full, false}}) {
        storage.level = c.level;
        banner.setInputs({storage, [&] { ++manage; }, [&] { ++dismiss; }});
        // Compared with the banner's own message function for the same storage, so this ties the
        // label to that function without fixing the wording here.
        EXPECT_EQ(chromeFind<QLabel>(banner, "storage-banner-message")->text(),
                  StorageBanner::message(storage));
        auto *close = chromeFind<QToolButton>(banner, "storage-banner-dismiss");
        EXPECT_EQ(close->isVisible(), c.dismissible);
        EXPECT_EQ(close->toolTip(), QStringLiteral("Dismiss"));
        auto *manageButton = chromeFind<QPushButton>(banner, "storage-banner-manage");
        EXPECT_EQ(manageButton->text(), QStringLiteral("Manage storage"));
        QTest::mouseClick(manageButton, Qt::LeftButton);
        // At the other levels the button is hidden, so a press is tried only where a user could
        // make one.
        if (c.dismissible)
            QTest::mouseClick(close, Qt::LeftButton);
    }
    // Manage was pressed at each of the three levels, dismiss at warning alone.
    EXPECT_EQ(manage, 3);
    EXPECT_EQ(dismiss, 1);
    // The warning's tone is the accent, the others' the error colour, at 12 % behind the text.
    storage.level = StorageLevel::warning;
    // The callbacks are left empty, as the rest of the test only compares colours and presses
    // nothing.
    banner.setInputs({storage, {}, {}});
    // Read close to the corner to catch the background and not the text. Only the difference
    // between the two levels is checked, not the exact colours.
    const QColor warning = banner.grab().toImage().pixelColor(2, 2);
    storage.level = StorageLevel::full;
    banner.setInputs({storage, {}, {}});
    const QColor full = banner.grab().toImage().pixelColor(2, 2);
    EXPECT_NE(warning, full);
}

TEST(WorkspaceChrome, UpdateBannerButtonsWhileInstallingOrBlocked)
{
    ClientUpdateReadyBanner banner;
    int restarts = 0, laters = 0;
    // Installing disables both buttons and changes the restart text. A blocked reason disables
    // only the restart button and becomes its tooltip, so the user can still choose Later.
    struct Case {
        bool installing;
        std::optional<QString> blocked;
        bool laterEnabled;
        bool restartEnabled;
        const char *restartText;
        const char *tooltip;
    };
    const QString reason = QStringLiteral("Finish your call first; restarting ends it.");
    const Case cases[] = {
        {false, std::nullopt, true, true, "Restart to update", ""},
        {true, std::nullopt, false, false, "Restarting…", ""},
        {false, reason, true, false, "Restart to update",
         "Finish your call first; restarting ends it."},
    };
    chromeShow(banner, 900);
    for (const Case &c : cases) {
        ClientUpdateReadyBannerInputs inputs;
        inputs.version = QStringLiteral("2.1.0");
        inputs.build = 57;
        inputs.installing = c.installing;
        inputs.blockedReason = c.blocked;
        inputs.onRestart = [&] { ++restarts; };
        inputs.onLater = [&] { ++laters; };
        // The same banner is used for all rows, so its state must be set anew each time: row three
        // expects "Restart to update" again after "Restarting…" in row two.
        banner.setInputs(inputs);
        EXPECT_EQ(chromeFind<QLabel>(banner, "client-update-message")->text(),
                  QStringLiteral("Orvo 2.1.0 (build 57) is ready. Restart to finish updating."));
        auto *later = chromeFind<QPushButton>(banner, "client-update-later");
        auto *restart = chromeFind<QPushButton>(banner, "client-update-restart");
        EXPECT_EQ(later->text(), QStringLiteral("Later"));
        EXPECT_EQ(later->isEnabled(), c.laterEnabled);
        EXPECT_EQ(restart->isEnabled(), c.restartEnabled);
        // Decoded as UTF-8 because the ellipsis in "Restarting…" is not Latin-1.
        EXPECT_EQ(restart->text(), QString::fromUtf8(c.restartText));
        EXPECT_EQ(restart->toolTip(), QString::fromUtf8(c.tooltip));
        // Both buttons are clicked in each row whether enabled or not, since a disabled button
        // must ignore the press. Restart is enabled in row one only, giving 1; Later in rows one
        // and three, giving 2.
        QTest::mouseClick(later, Qt::LeftButton);
        QTest::mouseClick(restart, Qt::LeftButton);
    }
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(laters, 2);
}

} // namespace
} // namespace orvo
