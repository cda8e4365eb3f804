/*
 * Tests the file action menu: where it is placed, which entries it offers, and how a choice or a
 * dismissal gets back to the caller, both directly and through the overflow button of a row.
 * Awaiting the menu keeps the test busy until it closes, so the code acting on it is queued with
 * whenMenuOpens beforehand. That helper finds the open menu by its object name, and the entries
 * are found by theirs.
 */
#include "ui/files/file_action_menu.h"

#include "support/async.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The menu is a window of its own, so it is searched among the top-level widgets. A closed menu
// may still exist for a while, hence the visibility check; null means none is open.
QMenu *openFileMenu()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *menu = qobject_cast<QMenu *>(widget);
            menu && menu->objectName() == QLatin1String("file-action-menu") && menu->isVisible())
            return menu;
    }
    return nullptr;
}

QWidget *menuEntry(QMenu *menu, const QString &name)
{
    return menu->findChild<QWidget *>(QStringLiteral("file-action-menu-") + name);
}

// Runs `act` on the menu once it is open.
void whenMenuOpens(std::function<void(QMenu *)> act)
{
    // Queued rather than run at once, because the caller opens the menu only after this returns.
    // The action is copied into the closure, which outlives this call. If the menu does not open,
    // the failed ASSERT skips the action.
    QTimer::singleShot(0, [act] {
        ASSERT_TRUE(test::processEventsUntil([] { return openFileMenu() != nullptr; }));
        act(openFileMenu());
    });
}

// The menu stays inside the window: below the point while it fits, else above what it opens
// from, else as low as it fits; never past the right edge.
TEST(FileActionMenu, OpensWhereTheWindowHasRoom)
{
    // The edges here are left plus width and top plus height; QRect's own right() and bottom()
    // give one less, 899 and 649.
    const QRect window(100, 50, 800, 600); // right edge 900, bottom 650
    const QSize menu(220, 200);
    struct Case {
        const char *name;
        QPoint at;
        int anchorTop;
        QPoint expected;
    };
    // Below fits while y + 200 <= 650, so 450 is the last such y. At 500 the menu would end at
    // 700, so it goes above the anchor: 468 - 200 = 268. With the anchor at 200 that would be 0,
    // over the window's top of 50, so it sits at 650 - 200 = 450. On the right, 800 + 220 passes
    // 900, giving x = 680.
    const std::vector<Case> cases = {
        {"room below", {300, 200}, 168, {300, 200}},
        {"exactly fits below", {300, 450}, 418, {300, 450}},
        {"low row opens above its button", {300, 500}, 468, {300, 268}},
        {"pointer near the bottom opens above it", {300, 640}, 640, {300, 440}},
        {"no room either way stays as low as fits", {300, 500}, 200, {300, 450}},
        {"right edge moves it left", {800, 200}, 200, {680, 200}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fileActionMenuPoint(c.at, c.anchorTop, menu, window), c.expected) << c.name;
    // A window smaller than the menu: its top left.
    EXPECT_EQ(fileActionMenuPoint({120, 60}, 60, menu, QRect(100, 50, 150, 120)), QPoint(100, 50));
}

TEST(FileActionMenu, EntriesInOrderWithTheirFlags)
{
    // Open and delete are allowed, download and adding to knowledge are not. The third entry takes
    // its label from the flags, and entries that are not allowed stay in the list, disabled.
    FileActionFlags flags{true, false, QStringLiteral("Already in Knowledge"), false, true};
    const QList<FileActionMenuItem> items = fileActionMenuItems(flags);
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0], (FileActionMenuItem{FileAction::open, "open_in_new", "Open", true, false}));
    EXPECT_EQ(items[1],
              (FileActionMenuItem{FileAction::download, "download", "Download", false, false}));
    EXPECT_EQ(items[2], (FileActionMenuItem{FileAction::addToKnowledge, "local_library",
                                            "Already in Knowledge", false, false}));
    EXPECT_TRUE(items[3].isDivider());
    EXPECT_EQ(items[4],
              (FileActionMenuItem{FileAction::deleteFile, "delete", "Delete", true, true}));
}

TEST(FileActionMenu, AllFlagsFalseStillShowsFiveEntriesNoneChoosable)
{
    QWidget window;
    window.resize(400, 400);
    window.show();
    bool checked = false;
    whenMenuOpens([&](QMenu *menu) {
        const QList<QAction *> actions = menu->actions();
        ASSERT_EQ(actions.size(), 5);
        EXPECT_TRUE(actions[3]->isSeparator());
        for (const char *name : {"open", "download", "addToKnowledge", "delete"}) {
            QWidget *entry = menuEntry(menu, name);
            ASSERT_TRUE(entry) << name;
            EXPECT_FALSE(entry->isEnabled());
            // The clicks must choose nothing; a choice would show up in the awaited result below.
            QTest::mouseClick(entry, Qt::LeftButton);
        }
        // Set after the checks, because a failed ASSERT leaves only this lambda. Escape then
        // closes the menu, without which the await below would not end.
        checked = true;
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    const auto chosen = test::await(
        showFileActionMenu(FileActionFlags{}, &window, window.mapToGlobal(QPoint(10, 10))));
    EXPECT_TRUE(checked);
    EXPECT_EQ(chosen, std::nullopt);
}

TEST(FileActionMenu, ClickAndKeyboardChooseAnEnabledEntry)
{
    QWidget window;
    window.resize(400, 400);
    window.show();
    FileActionFlags all{true, true, QStringLiteral("Add to Knowledge"), true, true};
    whenMenuOpens(
        [](QMenu *menu) { QTest::mouseClick(menuEntry(menu, "delete"), Qt::LeftButton); });
    EXPECT_EQ(test::await(showFileActionMenu(all, &window, window.mapToGlobal(QPoint(5, 5)))),
              FileAction::deleteFile);

    whenMenuOpens([](QMenu *menu) {
        QWidget *entry = menuEntry(menu, "download");
        // Return goes to the focused entry itself, the way a keyboard user would reach it.
        entry->setFocus();
        QTest::keyClick(entry, Qt::Key_Return);
    });
    EXPECT_EQ(test::await(showFileActionMenu(all, &window, window.mapToGlobal(QPoint(5, 5)))),
              FileAction::download);
}

TEST(FileActionOverflow, HiddenChevronStillOpensAndReportsTheChoice)
{
    QWidget row;
    row.resize(300, 40);
    auto *button = new FileActionOverflow(&row);
    button->setObjectName(QStringLiteral("account-file-actions-x"));
    QList<FileAction> chosen;
    // The second input says whether the row is hovered. With false the chevron is not revealed,
    // yet the button keeps its size, tooltip and focus, so it can still be clicked.
    button->setInputs({FileActionFlags{true, true, QStringLiteral("Add to Knowledge"), true, true},
                       false, [&](FileAction action) { chosen << action; }});
    row.show();
    EXPECT_FALSE(button->isRevealed());
    EXPECT_EQ(button->toolTip(), QStringLiteral("More file actions"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("More file actions"));
    EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);

    whenMenuOpens([](QMenu *menu) { QTest::mouseClick(menuEntry(menu, "open"), Qt::LeftButton); });
    QTest::mouseClick(button, Qt::LeftButton);
    // The choice is reported through the callback after the menu has closed, not within the click,
    // so the events have to run first.
    ASSERT_TRUE(test::processEventsUntil([&] { return !chosen.isEmpty(); }));
    EXPECT_EQ(chosen, QList<FileAction>{FileAction::open});

    // Space opens it too; dismissing calls nothing.
    whenMenuOpens([](QMenu *menu) { QTest::keyClick(menu, Qt::Key_Escape); });
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(test::processEventsUntil([] { return openFileMenu() == nullptr; }));
    // Leaves time for a wrongly reported choice to arrive before the count is compared; it must
    // still be the one from the click.
    QTest::qWait(20);
    EXPECT_EQ(chosen.size(), 1);
}

TEST(FileActionOverflow, RevealsWhileTheRowIsHoveredOrItHasFocus)
{
    QWidget row;
    row.resize(300, 40);
    // Takes the window's first focus, which would otherwise reveal the button by itself.
    auto *field = new QLineEdit(&row);
    field->setGeometry(0, 0, 120, 30);
    auto *button = new FileActionOverflow(&row);
    // Away from the pointer, which would count as hovering the button itself.
    button->move(260, 4);
    row.show();
    QTest::mouseMove(&row, QPoint(5, 5));
    QCoreApplication::processEvents();
    ASSERT_FALSE(button->hasFocus());
    button->setInputs({FileActionFlags{}, true, {}});
    EXPECT_TRUE(button->isRevealed());
    // The revealed state changes at once, while the opacity is animated and has to be waited for.
    // The exact comparisons hold because the animation ends on its end values.
    ASSERT_TRUE(test::processEventsUntil([&] { return button->chevronOpacity() == 1.0; }));
    button->setInputs({FileActionFlags{}, false, {}});
    ASSERT_TRUE(test::processEventsUntil([&] { return button->chevronOpacity() == 0.0; }));
    // The offscreen platform activates no window, so focus arrives as the event itself.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    // Sent straight to the button, the event reveals it although the row is not hovered, so focus
    // alone is enough.
    QApplication::sendEvent(button, &focusIn);
    EXPECT_TRUE(button->isRevealed());
    ASSERT_TRUE(test::processEventsUntil([&] { return button->chevronOpacity() == 1.0; }));
}

} // namespace
} // namespace orvo
