/*
 * Drives the primary rail with real clicks and checks what it shows and which callbacks it runs.
 * Each test starts from the fixture's inputs, changes some fields and hands them back through
 * setInputs, then reads the child widgets by object name. The callbacks append to one shared list,
 * so a test can compare both which choices were reported and their order. The account menu is
 * reached through the rail's footer and opened again after a change of inputs.
 */
#include "ui/home/frame/account_footer.h"
#include "ui/home/frame/primary_rail.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidgetAction>

namespace orvo {
namespace {

// A rail whose callbacks record their names.
class PrimaryRailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rail.setInputs(inputs());
        rail.resize(68, 800);
        rail.show();
        // A fatal failure in SetUp keeps the test body from running, so no test clicks on a rail
        // that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
    }

    // Builds a fresh set on each call, so a test can alter its copy without touching what another
    // step relies on.
    OrvoPrimaryRailInputs inputs()
    {
        OrvoPrimaryRailInputs result;
        result.section = OrvoSection::bots;
        // Recorded by section name, the same word that ends the button's object name: "files" for
        // "rail-section-files".
        result.onSectionSelected = [this](OrvoSection section) {
            calls.append(OrvoPrimaryRail::sectionName(section));
        };
        result.userName = QStringLiteral("ada");
        // Makes a callback that appends the given name. It keeps only the pointer, so the name
        // must outlive the rail's use of the callback, as string literals do.
        const auto record = [this](const char *name) {
            return [this, name] { calls.append(QString::fromLatin1(name)); };
        };
        result.onShowProfile = record("profile");
        result.onShowSettings = record("settings");
        result.onShowUpdate = record("update");
        result.onServerSettings = record("server");
        result.onSignOut = record("logout");
        result.onShowStorage = record("storage");
        return result;
    }
    // ASSERT_TRUE needs a function that returns void, so a missing child is reported here with its
    // key and null goes back to the caller.
    template <typename T> T *railFind(const char *key) const
    {
        T *found = rail.findChild<T *>(QString::fromLatin1(key));
        EXPECT_TRUE(found) << key;
        return found;
    }
    // Clicks the footer as a user would and reads the menu only afterwards. Callers take the
    // returned pointer after each opening instead of keeping an earlier one.
    QMenu *openMenu()
    {
        QTest::mouseClick(rail.footer(), Qt::LeftButton);
        QMenu *menu = rail.footer()->menu();
        EXPECT_TRUE(menu);
        return menu;
    }
    // The menu's lines, by key or text, in order; separators as "-".
    static QStringList lines(QMenu *menu)
    {
        QStringList result;
        for (QAction *action : menu->actions()) {
            // A widget action shows its widget instead of a text, so the widget's object name
            // stands for that line. Plain entries are known by their text.
            if (action->isSeparator())
                result.append(QStringLiteral("-"));
            else if (auto *line = qobject_cast<QWidgetAction *>(action))
                result.append(line->defaultWidget()->objectName());
            else
                result.append(action->text());
        }
        return result;
    }

    OrvoPrimaryRail rail;
    // Filled by the callbacks in the order they run. Tests that compare the whole list must clear
    // it after earlier steps.
    QStringList calls;
};

TEST_F(PrimaryRailTest, SectionButtonsInOrderWithTheirLabelsAndSelection)
{
    const char *expected[][2] = {{"home", "Home"},         {"bots", "Bots"},
                                 {"files", "Files"},       {"contacts", "Contacts"},
                                 {"calendar", "Calendar"}, {"scheduledTasks", "Scheduled tasks"},
                                 {"activity", "Activity"}};
    // Below any position inside the rail, so a first button at y 0 still passes the strict
    // comparison.
    int previousY = -1;
    for (const auto &entry : expected) {
        const QString key = QStringLiteral("rail-section-") + QString::fromLatin1(entry[0]);
        auto *button = rail.findChild<RailButton *>(key);
        ASSERT_TRUE(button) << entry[0];
        EXPECT_EQ(button->toolTip(), QString::fromLatin1(entry[1]));
        EXPECT_EQ(button->accessibleName(), QString::fromLatin1(entry[1]));
        // The inputs keep naming bots while the loop clicks its way through the buttons. After the
        // click on Home, the next pass still expects Bots to be selected, so a click may report a
        // section but not change the selection.
        EXPECT_EQ(button->selected(), key == QLatin1String("rail-section-bots"));
        // Mapped to the rail, because y() alone is relative to the direct parent and could not be
        // compared between buttons with different parents.
        EXPECT_GT(button->mapTo(&rail, QPoint()).y(), previousY);
        previousY = button->mapTo(&rail, QPoint()).y();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(calls.last(), QString::fromLatin1(entry[0]));
    }
    // With settings open, only the settings button is selected.
    OrvoPrimaryRailInputs settings = inputs();
    settings.section = OrvoSection::settings;
    rail.setInputs(settings);
    // Goes through all rail buttons, so it also shows that Bots lost its selection when the inputs
    // changed.
    for (RailButton *button : rail.findChildren<RailButton *>())
        EXPECT_EQ(button->selected(), button->objectName() == QLatin1String("settings-rail-button"))
            << button->objectName().toStdString();
    auto *gear = railFind<RailButton>("settings-rail-button");
    EXPECT_EQ(gear->toolTip(), QStringLiteral("Settings"));
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(gear);
    ASSERT_TRUE(node);
    // The selection must reach assistive technology as the checked state, not only as a painted
    // highlight.
    EXPECT_TRUE(node->state().checked);
    QTest::mouseClick(gear, Qt::LeftButton);
    EXPECT_EQ(calls.last(), QStringLiteral("settings"));
}

TEST_F(PrimaryRailTest, OpenSidebarAndUpdateButtonsOnlyWhenGiven)
{
    // The fixture sets onShowUpdate but not updateAvailable, so a callback alone does not bring up
    // the update button. The sidebar button has no callback yet.
    EXPECT_FALSE(railFind<RailButton>("rail-open-sidebar")->isVisible());
    EXPECT_FALSE(railFind<RailButton>("client-update-available")->isVisible());
    OrvoPrimaryRailInputs narrow = inputs();
    narrow.onOpenSidebar = [this] { calls.append(QStringLiteral("sidebar")); };
    narrow.updateAvailable = true;
    rail.setInputs(narrow);
    // Visibility is read straight after setInputs with no events processed in between, so the rail
    // has to apply it at once.
    auto *open = railFind<RailButton>("rail-open-sidebar");
    auto *update = railFind<RailButton>("client-update-available");
    ASSERT_TRUE(open->isVisible());
    ASSERT_TRUE(update->isVisible());
    EXPECT_EQ(open->toolTip(), QStringLiteral("Open sidebar"));
    EXPECT_EQ(update->accessibleName(), QStringLiteral("Update available"));
    QTest::mouseClick(open, Qt::LeftButton);
    QTest::mouseClick(update, Qt::LeftButton);
    EXPECT_EQ(calls, QStringList({QStringLiteral("sidebar"), QStringLiteral("update")}));
}

TEST_F(PrimaryRailTest, AccountMenuEntriesAndChoices)
{
    EXPECT_EQ(rail.footer()->objectName(), QStringLiteral("persistent-account-footer"));
    EXPECT_EQ(rail.footer()->toolTip(), QStringLiteral("Account"));
    EXPECT_EQ(rail.footer()->height(), 58);
    EXPECT_EQ(rail.footer()->initial(), QStringLiteral("A"));

    // Signed in and stored, no storage report: header, divider and the four entries.
    QMenu *menu = openMenu();
    EXPECT_EQ(lines(menu),
              QStringList({QStringLiteral("account-menu-header"), QStringLiteral("-"),
                           QStringLiteral("Account profile"), QStringLiteral("Check for updates"),
                           QStringLiteral("Server settings"), QStringLiteral("Sign out")}));
    EXPECT_FALSE(menu->actions().first()->isEnabled()); // the header is not selectable
    EXPECT_EQ(menu->findChild<QLabel *>(QStringLiteral("account-menu-label"))->text(),
              QStringLiteral("ada"));
    // Triggered through the actions, found by object name, so the result does not depend on where
    // the menu draws them. The exact list below also shows that opening the menu reports nothing
    // itself.
    for (const char *key : {"account-menu-profile", "account-menu-updates", "account-menu-server",
                            "account-menu-logout"})
        menu->findChild<QAction *>(QString::fromLatin1(key))->trigger();
    EXPECT_EQ(calls, QStringList({QStringLiteral("profile"), QStringLiteral("update"),
                                  QStringLiteral("server"), QStringLiteral("logout")}));
    // Triggering an action from code does not close the menu, so it is closed by hand before the
    // inputs change.
    menu->close();

    // A blank notice is left out; a real one is shown and not selectable; a storage line leads
    // to the storage settings.
    OrvoPrimaryRailInputs more = inputs();
    // A display name of white space counts as none: the initial stays "A", taken from the user
    // name "ada".
    more.displayName = QStringLiteral("  ");
    more.sessionNotice = QStringLiteral("  ");
    AccountStorage storage;
    storage.usedLabel = QStringLiteral("3.2 GB");
    storage.limitLabel = QStringLiteral("10 GB");
    storage.percent = 32;
    more.storage = storage;
    rail.setInputs(more);
    EXPECT_EQ(rail.footer()->initial(), QStringLiteral("A"));
    menu = openMenu();
    // Only the first three lines matter here. The entries after the divider were checked above.
    EXPECT_EQ(lines(menu).mid(0, 3),
              QStringList({QStringLiteral("account-menu-header"),
                           QStringLiteral("account-menu-storage"), QStringLiteral("-")}));
    menu->close();
    more.sessionNotice = QStringLiteral(
        "Signed in for this session only. Orvo could not save your sign-in in the system "
        "credential store.");
    // The storage report is still set, so the notice pushes the storage line from index 1 to index
    // 2.
    rail.setInputs(more);
    menu = openMenu();
    EXPECT_EQ(
        lines(menu).mid(0, 4),
        QStringList({QStringLiteral("account-menu-header"), QStringLiteral("account-menu-notice"),
                     QStringLiteral("account-menu-storage"), QStringLiteral("-")}));
    EXPECT_FALSE(menu->actions().at(1)->isEnabled());
    EXPECT_EQ(menu->findChild<QLabel *>(QStringLiteral("account-menu-notice"))->text(),
              *more.sessionNotice);
    EXPECT_EQ(menu->findChild<QLabel *>(QStringLiteral("account-menu-storage-label"))->text(),
              QStringLiteral("3.2 GB of 10 GB"));
    // The four choices made in the first menu are still recorded and would spoil the exact
    // comparison below.
    calls.clear();
    auto *storageLine =
        menu->findChild<AccountMenuStorage *>(QStringLiteral("account-menu-storage"));
    ASSERT_TRUE(storageLine);
    // The signal is emitted directly, so this covers the way from the storage line to
    // onShowStorage and not its mouse handling.
    emit storageLine->activated();
    EXPECT_EQ(calls, QStringList({QStringLiteral("storage")}));
}

// Reads the bar's two ends from a grab. 130 is treated as 100, so both ends have the level colour;
// -5 is treated as 0, so both show the track; 50 colours the left end only. The level is the same
// in each case, so only the percent can change the result.
TEST_F(PrimaryRailTest, StorageBarFillFollowsTheClampedPercent)
{
    struct Case {
        std::int64_t percent;
        QRgb left;
        QRgb right;
    };
    const QRgb level = 0xFFE98779; // critical: the error colour
    const QRgb track = 0xFF2B2C31;
    for (const Case &c :
         {Case{130, level, level}, Case{-5, track, track}, Case{50, level, track}}) {
        OrvoPrimaryRailInputs withStorage = inputs();
        AccountStorage storage;
        storage.percent = c.percent;
        storage.level = StorageLevel::critical;
        withStorage.storage = storage;
        rail.setInputs(withStorage);
        QMenu *menu = openMenu();
        QWidget *bar = menu->findChild<QWidget *>(QStringLiteral("account-menu-storage-bar"));
        ASSERT_TRUE(bar);
        // Right after opening, the layout may not have given the bar a width. A grab of an empty
        // bar would have no last column to read.
        ASSERT_TRUE(test::processEventsUntil([&] { return bar->width() > 0; }));
        const QImage image = bar->grab().toImage();
        EXPECT_EQ(image.pixel(0, 1), c.left) << c.percent;
        // The last column comes from the image and not from the widget, as a grab on a scaled
        // display has more pixels than the widget's logical width.
        EXPECT_EQ(image.pixel(image.width() - 1, 1), c.right) << c.percent;
        menu->close();
    }
}

} // namespace
} // namespace orvo
