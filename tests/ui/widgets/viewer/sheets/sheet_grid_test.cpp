/*
 * Drives a real sheet grid inside a shown window with mouse, touch and key events, then checks the
 * selection, scroll positions, clipboard and focus. The screen fixture builds the view's body
 * below a find field, waits for the grid to get the focus and turns cell indices into viewport
 * points. Events are sent synchronously, so selection and scroll can be checked at once, while
 * copied text and focus changes are awaited through the event loop. The window around the grid
 * records the keys that reach it, which tells a handled key from one passed on. The view must be
 * created before the screen, which keeps a reference to it.
 */
#include "ui/widgets/viewer/sheets/sheet_grid.h"

#include "support/async.h"
#include "support/sheet_view_fixture.h"
#include "ui/widgets/viewer/sheets/sheet_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace orvo {
namespace {

using test::GridCell;
using test::namedSheet;
using test::SheetViewTestClipboard;
using test::SheetViewTestHost;
using test::sheetWorkbook;

// The window holding the sheet screen records the keys that the grid lets pass.
class SheetGridKeyRecorder : public QWidget {
public:
    // Grows for the life of the window and is never cleared. It holds key codes without modifiers,
    // so Alt+Down and a plain Down look the same here.
    std::vector<int> keys;

protected:
    // The base class is not called, so the press stays accepted and travels no further.
    void keyPressEvent(QKeyEvent *event) override { keys.push_back(event->key()); }
};

struct SheetGridScreen {
    explicit SheetGridScreen(SheetView &view) : view(view)
    {
        window.resize(800, 600);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        findField = new QLineEdit(&window);
        findField->setObjectName(QStringLiteral("find-field"));
        column->addWidget(findField);
        column->addWidget(view.buildBody(&window, host));
        window.setFocusPolicy(Qt::StrongFocus);
        window.show();
        // A widget has the keyboard focus only while its window is active, so this must come
        // before the focus is set and waited for.
        QApplication::setActiveWindow(&window);
        // As the viewer's shell does when it is shown.
        window.setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        grid = window.findChild<SheetGrid *>(QStringLiteral("sheet-grid"));
        // The focus was given to the window, but the wait is for the grid. The result is ignored:
        // on a timeout the constructor still returns, and grid may be null, so tests check it
        // themselves.
        test::processEventsUntil([&] { return grid && grid->hasFocus(); }, 2000);
    }

    QWidget *viewport() const { return grid->viewport(); }
    // The middle of a cell in viewport coordinates, at the current scroll.
    QPoint cellPoint(std::int64_t row, std::int64_t column) const
    {
        const std::shared_ptr<const SheetLayout> layout = view.layout();
        // Header size plus offset plus half the cell, less the scroll. With a row header 33 wide,
        // a header 20 high, columns of 64 and rows of 20, cell (1, 1) unscrolled is at (129, 50).
        // The scroll is subtracted for any cell, so this does not fit frozen rows or columns, and
        // a cell scrolled away gives a point outside the viewport.
        return QPoint(int(layout->rowHeaderWidth() + layout->columns().offset(column) +
                          layout->columns().size(column) / 2 - grid->horizontalPosition().pixels()),
                      int(layout->headerHeight() + layout->rows().offset(row) +
                          layout->rows().size(row) / 2 - grid->verticalPosition().pixels()));
    }
    QPoint rowHeaderPoint(std::int64_t row) const { return QPoint(5, cellPoint(row, 0).y()); }
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers = {})
    {
        // Follows Qt's convention: a release no longer counts its button as held, and a move names
        // no button of its own but reports the held one.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
        QMouseEvent event(type, QPointF(at), viewport()->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
        QCoreApplication::sendEvent(viewport(), &event);
    }
    void click(QPoint at, Qt::KeyboardModifiers modifiers = {},
               Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonPress, at, button, modifiers);
        mouse(QEvent::MouseButtonRelease, at, button, modifiers);
    }
    // Returns true if this key code has never reached the window on this screen. Once a key has
    // been passed on, later presses of it return false even if the grid handles them, so expect
    // the handled presses first.
    bool key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(grid, &event);
        return std::find(recorderKeys().begin(), recorderKeys().end(), key) == recorderKeys().end();
    }
    std::vector<int> &recorderKeys() { return window.keys; }

    SheetView &view;
    SheetViewTestHost host;
    SheetGridKeyRecorder window;
    QLineEdit *findField = nullptr;
    SheetGrid *grid = nullptr;
};

// The text cell at (29, 11) stretches the used area to 30 rows and 12 columns, and the two numbers
// on the diagonal give sums and copied text that are easy to tell apart.
Sheet sheetGridSheet()
{
    Sheet sheet =
        namedSheet(QStringLiteral("Grid"),
                   {{0, 0, 1.0, "1"}, {1, 1, 2.0, "2"}, {29, 11, QStringLiteral("end"), "end"}});
    // The order is first row, first column, last row, last column: rows 1 to 3 of column 2.
    sheet.merges = {{1, 2, 3, 2}};
    return sheet;
}

TEST(SheetGridMouse, ClickThenShiftClickSpansFromTheFirstCell)
{
    SheetView view(sheetWorkbook({sheetGridSheet()}));
    SheetGridScreen screen(view);
    ASSERT_NE(screen.grid, nullptr);
    screen.click(screen.cellPoint(1, 1));
    EXPECT_EQ(view.selection().range, (CellRange{1, 1, 1, 1}));
    screen.click(screen.cellPoint(2, 2), Qt::ShiftModifier);
    EXPECT_EQ(view.selection().range, (CellRange{1, 1, 3, 2})) << "grown by the merged C2:C4";
    EXPECT_EQ(view.selection().anchorRow, 1);
    EXPECT_EQ(view.selection().anchorColumn, 1);
    // The only number within B2 to C4 is the 2 in B2, so average and sum are both 2 and the count
    // is 1.
    EXPECT_EQ(screen.grid->accessibleName(), QStringLiteral("B2 to C4 selected, Average: 2    "
                                                            "Count: 1    Sum: 2"));
    // Dragging over cells extends; it never scrolls.
    screen.mouse(QEvent::MouseButtonPress, screen.cellPoint(0, 0), Qt::LeftButton);
    screen.mouse(QEvent::MouseMove, screen.cellPoint(2, 1), Qt::LeftButton);
    screen.mouse(QEvent::MouseMove,
                 QPoint(screen.viewport()->width() - 2, screen.viewport()->height() - 2),
                 Qt::LeftButton);
    // The release is back at (2, 1), yet the last row is expected to lie beyond 2: the last move
    // sets the range, not the place of the release.
    screen.mouse(QEvent::MouseButtonRelease, screen.cellPoint(2, 1), Qt::LeftButton);
    EXPECT_EQ(screen.grid->verticalPosition().pixels(), 0);
    EXPECT_EQ(screen.grid->horizontalPosition().pixels(), 0);
    EXPECT_EQ(view.selection().anchorRow, 0);
    EXPECT_GT(view.selection().range.lastRow, 2);
}

TEST(SheetGridMouse, RowHeadersCornerAndTheSecondaryButton)
{
    SheetView view(sheetWorkbook({sheetGridSheet()}));
    SheetGridScreen screen(view);
    // Header selections run to the last column of the layout, which extends past the used area,
    // whereas Ctrl+A stops at the used area.
    const std::int64_t lastColumn = view.layout()->columnCount() - 1;
    screen.mouse(QEvent::MouseButtonPress, screen.rowHeaderPoint(4), Qt::LeftButton);
    screen.mouse(QEvent::MouseMove, screen.rowHeaderPoint(8), Qt::LeftButton);
    screen.mouse(QEvent::MouseButtonRelease, screen.rowHeaderPoint(8), Qt::LeftButton);
    EXPECT_EQ(view.selection().range, (CellRange{4, 0, 8, lastColumn}));
    // The anchor is still row 4, where the drag began, so the range turns round to rows 1 to 4 and
    // rows 5 to 8 drop out.
    screen.click(screen.rowHeaderPoint(1), Qt::ShiftModifier);
    EXPECT_EQ(view.selection().range, (CellRange{1, 0, 4, lastColumn}));

    // The corner selects everything; moving afterwards does nothing.
    screen.mouse(QEvent::MouseButtonPress, QPoint(3, 3), Qt::LeftButton);
    const CellRange all{0, 0, view.layout()->rowCount() - 1, lastColumn};
    EXPECT_EQ(view.selection().range, all);
    screen.mouse(QEvent::MouseMove, screen.cellPoint(2, 2), Qt::LeftButton);
    screen.mouse(QEvent::MouseButtonRelease, screen.cellPoint(2, 2), Qt::LeftButton);
    EXPECT_EQ(view.selection().range, all);

    // A right-click inside the selection keeps it, outside it selects that cell; both open the
    // menu, and Escape closes it.
    view.selectCell(0, 0);
    view.extendTo(2, 2);
    screen.click(screen.cellPoint(1, 1), {}, Qt::RightButton);
    EXPECT_EQ(view.selection().range, (CellRange{0, 0, 3, 2})) << "grown by the merged C2:C4";
    ASSERT_NE(screen.grid->menu(), nullptr);
    // The key is sent to the grid, not to the menu, so the grid itself has to handle Escape while
    // a menu is open. With none open, Escape goes on to the window.
    EXPECT_TRUE(screen.key(Qt::Key_Escape));
    EXPECT_EQ(screen.grid->menu(), nullptr);
    screen.click(screen.cellPoint(6, 5), {}, Qt::RightButton);
    EXPECT_EQ(view.selection().range, (CellRange{6, 5, 6, 5}));
    QMenu *menu = screen.grid->menu();
    ASSERT_NE(menu, nullptr);
    QStringList actions;
    for (QAction *action : menu->actions())
        actions << action->text();
    // The order matters below, where the first action is triggered as Copy.
    EXPECT_EQ(actions, (QStringList{QStringLiteral("Copy"), QStringLiteral("Copy formula")}));
    // After the menu closes the grid has the focus again.
    auto clipboard = std::make_shared<SheetViewTestClipboard>();
    view.setClipboard(clipboard);
    // Selected after the menu was opened on (6, 5): the copied "2" shows that Copy takes the
    // selection at the time it is triggered.
    view.selectCell(1, 1);
    menu->actions().first()->trigger();
    EXPECT_TRUE(test::processEventsUntil([&] { return !clipboard->texts.empty(); }));
    EXPECT_EQ(clipboard->texts.back(), QStringLiteral("2"));
    EXPECT_TRUE(test::processEventsUntil([&] { return screen.grid->hasFocus(); }, 2000));
}

TEST(SheetGridTouch, DragsScrollAndTapsSelect)
{
    // A single cell far down and to the right makes the sheet large enough to scroll both ways.
    SheetView view(sheetWorkbook({namedSheet(QStringLiteral("Long"), {{300, 40, 1.0, "1"}})}));
    SheetGridScreen screen(view);
    // Ours to delete; the application object outlives the test.
    const std::unique_ptr<QPointingDevice> owned(QTest::createTouchDevice());
    QPointingDevice *device = owned.get();
    const QPoint start = screen.cellPoint(10, 5);
    QTest::touchEvent(screen.viewport(), device).press(0, start);
    // The finger moves left by 60 and up by 100, so the content scrolls forward by those amounts.
    // The checks are exact: no starting distance is lost from the drag.
    QTest::touchEvent(screen.viewport(), device).move(0, start - QPoint(60, 100));
    QTest::touchEvent(screen.viewport(), device).release(0, start - QPoint(60, 100));
    EXPECT_EQ(screen.grid->verticalPosition().pixels(), 100);
    EXPECT_EQ(screen.grid->horizontalPosition().pixels(), 60);
    EXPECT_EQ(view.selection().range, (CellRange{0, 0, 0, 0})) << "a drag selects nothing";

    // Computed again because the drag has scrolled the grid; an earlier point would now hit
    // another cell.
    const QPoint tap = screen.cellPoint(12, 6);
    QTest::touchEvent(screen.viewport(), device).press(0, tap);
    // A release 6 pixels away on both axes still counts as a tap.
    QTest::touchEvent(screen.viewport(), device).release(0, tap + QPoint(6, 6));
    EXPECT_EQ(view.selection().range, (CellRange{12, 6, 12, 6}));

    QTest::touchEvent(screen.viewport(), device).press(0, screen.rowHeaderPoint(15));
    QTest::touchEvent(screen.viewport(), device).release(0, screen.rowHeaderPoint(15));
    EXPECT_EQ(view.selection().range, (CellRange{12, 6, 12, 6})) << "a header tap selects nothing";
}

TEST(SheetGridKeys, ArrowsSelectAllCopyAndKeysLeftToTheShell)
{
    SheetView view(sheetWorkbook({sheetGridSheet()}));
    auto clipboard = std::make_shared<SheetViewTestClipboard>();
    view.setClipboard(clipboard);
    SheetGridScreen screen(view);
    ASSERT_TRUE(screen.grid->hasFocus());
    EXPECT_TRUE(screen.key(Qt::Key_Down));
    EXPECT_TRUE(screen.key(Qt::Key_Right));
    EXPECT_EQ(view.address(), QStringLiteral("B2"));
    // Extends B2 to C2, which touches the merged C2:C4, so the range grows down to row 3.
    EXPECT_TRUE(screen.key(Qt::Key_Right, Qt::ShiftModifier));
    EXPECT_EQ(view.selection().range, (CellRange{1, 1, 3, 2}));
    EXPECT_TRUE(screen.key(Qt::Key_Up));
    // Without Shift the move starts from the anchor B2, not from the extended end in column C.
    EXPECT_EQ(view.address(), QStringLiteral("B1"));

    // Arrows reveal: far down, the grid scrolls.
    for (int step = 0; step < 40; ++step)
        screen.key(Qt::Key_Down);
    // Forty steps from row 0 lead to row 40. With rows 20 high it starts 800 down, beyond the 600
    // high window.
    EXPECT_GT(screen.grid->verticalPosition().pixels(), 0);

    EXPECT_TRUE(screen.key(Qt::Key_A, Qt::ControlModifier));
    EXPECT_EQ(view.selection().range, (CellRange{0, 0, 29, 11}));
    view.selectCell(0, 0);
    view.extendTo(1, 1);
    EXPECT_TRUE(screen.key(Qt::Key_C, Qt::ControlModifier));
    ASSERT_TRUE(test::processEventsUntil([&] { return !clipboard->texts.empty(); }));
    // Tabs part the columns and a line break parts the rows, with none after the last. The empty
    // B1 and A2 still keep their places.
    EXPECT_EQ(clipboard->texts.back(), QStringLiteral("1\t\n\t2"));

    for (int key : {int(Qt::Key_Escape), int(Qt::Key_PageDown), int(Qt::Key_PageUp),
                    int(Qt::Key_Home), int(Qt::Key_End), int(Qt::Key_Return)})
        EXPECT_FALSE(screen.key(key)) << "key " << key;
    EXPECT_FALSE(screen.key(Qt::Key_F, Qt::ControlModifier));
    const CellRange before = view.selection().range;
    // Comes after the plain Down presses because it records Down in the window, after which key()
    // would report false for them too.
    EXPECT_FALSE(screen.key(Qt::Key_Down, Qt::AltModifier));
    EXPECT_EQ(view.selection().range, before);
}

TEST(SheetGridKeys, SelectAllOnAnEmptySheetIsA1AndTheFindFieldKeepsItsFocus)
{
    SheetView view(sheetWorkbook({namedSheet(QStringLiteral("Empty"), {})}));
    SheetGridScreen screen(view);
    screen.key(Qt::Key_A, Qt::ControlModifier);
    // With no used area, selecting all falls back to the single cell A1.
    EXPECT_EQ(view.selection().range, (CellRange{0, 0, 0, 0}));
    screen.findField->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    // The second pass runs what the first one may have queued, so a grid that took the focus back
    // late would be noticed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen.findField->hasFocus());
    EXPECT_FALSE(screen.grid->hasFocus());
}

TEST(SheetGridScroll, BarsFollowTheClampedPositions)
{
    SheetView view(sheetWorkbook({namedSheet(QStringLiteral("Long"), {{499, 30, 1.0, "1"}})}));
    SheetGridScreen screen(view);
    QScrollBar *bar = screen.grid->verticalScrollBar();
    // The bar counts in whole numbers while the extent may be a fraction. Rounding up keeps the
    // end within reach: 10.25 would give 11.
    EXPECT_EQ(bar->maximum(), int(std::ceil(screen.grid->verticalPosition().maxScrollExtent())));
    // Far beyond any content, so the position has to stop at its greatest extent, with the bar at
    // its maximum.
    view.activeState().vertical->setCurrent(1e9);
    EXPECT_EQ(screen.grid->verticalPosition().pixels(),
              screen.grid->verticalPosition().maxScrollExtent());
    EXPECT_EQ(bar->value(), bar->maximum());
    // Now the other way: moving the bar sets the grid's position and the view's current offset.
    bar->setValue(40);
    EXPECT_EQ(screen.grid->verticalPosition().pixels(), 40);
    EXPECT_EQ(view.activeState().vertical->current(), 40);
    // Neither the jump to the end nor the bar changes the remembered offset, which is kept apart
    // from the current one.
    EXPECT_EQ(view.activeState().vertical->remembered(), 0);
}

} // namespace
} // namespace orvo
