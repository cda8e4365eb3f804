/*
 * Shows one sheet in a scroll area and turns mouse, touch and key input into calls on the sheet
 * view. The view owns the selection, which the grid reads back before it extends or drags it. Two
 * scroll positions hold the offsets; the scroll bars mirror them and pass the user's moves back.
 * refresh() gives the viewport its current inputs, and the viewport does the painting. The grid
 * also takes back the focus when it lands on one of its ancestors.
 */
#include "ui/widgets/viewer/sheets/sheet_grid.h"

#include "ui/widgets/viewer/sheets/sheet_view.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineF>
#include <QMenu>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// A wheel notch moves three of these.
constexpr int kSheetGridWheelStep = 20;

// A widget is not its own ancestor, and a null `of` has none.
bool sheetGridIsAncestor(const QWidget *candidate, const QWidget *of)
{
    for (const QWidget *widget = of ? of->parentWidget() : nullptr; widget;
         widget = widget->parentWidget())
        if (widget == candidate)
            return true;
    return false;
}

} // namespace

SheetGrid::SheetGrid(SheetView &view, int sheetIndex, QWidget *parent)
    : QAbstractScrollArea(parent), m_view(view), m_sheetIndex(sheetIndex)
{
    setObjectName(QStringLiteral("sheet-grid"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_viewport = new SheetViewport;
    m_viewport->setObjectName(QStringLiteral("sheet-grid-viewport"));
    m_viewport->setAttribute(Qt::WA_AcceptTouchEvents);
    m_viewport->setMouseTracking(false);
    setViewport(m_viewport);

    // The remembered offsets are put back before bindBar connects anything, so restoring them does
    // not run the handlers. Attaching hands the view's state pointers to members of this grid,
    // which the destructor has to take back.
    SheetState &state = m_view.state(sheetIndex);
    m_vertical.setPixels(state.vertical->remembered());
    m_horizontal.setPixels(state.horizontal->remembered());
    state.vertical->attach(&m_vertical);
    state.horizontal->attach(&m_horizontal);
    bindBar(m_vertical, Qt::Vertical);
    bindBar(m_horizontal, Qt::Horizontal);

    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { reclaimFocus(now); });
    refresh();
    // The signal reports only later changes, so the focus as it is now is checked once by hand.
    reclaimFocus(QApplication::focusWidget());
}

SheetGrid::~SheetGrid()
{
    // Deleting the menu can move the focus, and that must not call back into a grid that is being
    // destroyed.
    disconnect(qApp, nullptr, this, nullptr);
    delete m_menu.data();
    // The view may hold fewer sheets by now, so the index is checked before the state is looked
    // up.
    if (m_sheetIndex < m_view.sheetCount()) {
        SheetState &state = m_view.state(m_sheetIndex);
        state.vertical->detach(&m_vertical);
        state.horizontal->detach(&m_horizontal);
    }
}

// Ties a scroll position and its bar together in both directions. The flag stops the echo: the bar
// holds whole numbers, so a position of 10.4 sets it to 10, and without the flag that 10 would be
// written back over the 10.4.
void SheetGrid::bindBar(SheetScrollPosition &position, Qt::Orientation orientation)
{
    QScrollBar *bar = orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    bar->setSingleStep(kSheetGridWheelStep);
    const auto syncRange = [this, bar, &position] {
        const QScopedValueRollback<bool> guard(m_syncingBars, true);
        // The range comes before the value, because a bar clamps its value to the range it has at
        // that moment.
        bar->setRange(0, int(std::ceil(position.maxScrollExtent())));
        bar->setPageStep(std::max(1, int(position.viewportDimension())));
        bar->setValue(int(std::lround(position.pixels())));
    };
    connect(&position, &SheetScrollPosition::metricsChanged, this, syncRange);
    connect(&position, &SheetScrollPosition::changed, this, [this, bar, &position] {
        // A menu opened over a cell does not stay when the cells move under it.
        closeMenu();
        const QScopedValueRollback<bool> guard(m_syncingBars, true);
        bar->setValue(int(std::lround(position.pixels())));
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, &position](int value) {
        if (!m_syncingBars)
            position.setPixels(value);
    });
}

void SheetGrid::refresh()
{
    SheetViewportInputs inputs;
    inputs.verticalOffset = &m_vertical;
    inputs.horizontalOffset = &m_horizontal;
    inputs.layout = m_view.layout();
    inputs.painter = &m_view.painter();
    inputs.selection = m_view.paintSelection();
    inputs.palette = m_view.palette();
    // The viewport keeps this callback, so it holds a guarded pointer and does nothing once the
    // view is gone.
    inputs.sizeCallback = [view = QPointer<SheetView>(&m_view)](QSizeF size) {
        if (view)
            view->setViewportSize(size);
    };
    m_viewport->setInputs(inputs);
    const QString label = m_view.semanticsLabel();
    // Compared first, so that a refresh with the same label is not announced again.
    if (label != m_label) {
        m_label = label;
        setAccessibleName(label);
        // The label is a live region: a reader announces each new selection.
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

SheetHit SheetGrid::hit(QPointF point) const
{
    return m_view.layout()->hitTest(point, {m_horizontal.pixels(), m_vertical.pixels()});
}

bool SheetGrid::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    // The viewport paints and lays out itself.
    case QEvent::Paint:
    // False lets the event go on to the viewport's own handlers; the base class would send it to
    // the scroll area instead.
    case QEvent::Resize:
        return false;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        return touch(static_cast<QTouchEvent *>(event));
    default:
        return QAbstractScrollArea::viewportEvent(event);
    }
}

bool SheetGrid::touch(QTouchEvent *event)
{
    // A touch begin that is not accepted brings no updates or end, and Qt may turn it into mouse
    // events.
    event->accept();
    if (event->points().isEmpty())
        return true;
    const QPointF point = event->points().first().position();
    switch (event->type()) {
    case QEvent::TouchBegin:
        closeMenu();
        setFocus(Qt::MouseFocusReason);
        m_touchDown = point;
        m_touchLast = point;
        break;
    case QEvent::TouchUpdate:
        if (m_touchLast) {
            // A drag scrolls, clamped to the scroll range.
            const QPointF delta = point - *m_touchLast;
            m_touchLast = point;
            // The content follows the finger, so the offset falls as the finger moves right or
            // down: an offset of 200 and a move of 30 give 170. The inner maximum keeps the clamp
            // valid if the largest extent is below the smallest.
            const auto scrollBy = [](SheetScrollPosition &position, double by) {
                position.setPixels(
                    std::clamp(position.pixels() - by, position.minScrollExtent(),
                               std::max(position.minScrollExtent(), position.maxScrollExtent())));
            };
            scrollBy(m_horizontal, delta.x());
            scrollBy(m_vertical, delta.y());
        }
        break;
    case QEvent::TouchEnd: {
        m_drag.reset();
        // Taken and cleared in one step, so one press can select only once.
        const std::optional<QPointF> down = std::exchange(m_touchDown, std::nullopt);
        m_touchLast.reset();
        // A touch is a tap when it ends within the slop of where it began; a longer one has
        // scrolled and selects nothing.
        if (!down || QLineF(*down, point).length() > kTapSlop)
            break;
        const SheetHit at = hit(point);
        if (at.kind == SheetHitKind::cell)
            m_view.selectCell(at.row, at.column);
        break;
    }
    default:
        // A cancelled touch forgets the gesture and leaves the selection alone.
        m_touchDown.reset();
        m_touchLast.reset();
        m_drag.reset();
        break;
    }
    return true;
}

void SheetGrid::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    pointerDown(event->position(), event->globalPosition(), event->button(),
                event->modifiers().testFlag(Qt::ShiftModifier));
}

// Qt sends the second of two quick presses as a double click; passing it on makes it select,
// extend and start a drag like the first.
void SheetGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void SheetGrid::pointerDown(QPointF point, QPointF global, Qt::MouseButton button, bool shift)
{
    closeMenu();
    setFocus(Qt::MouseFocusReason);
    const SheetHit at = hit(point);
    if (button == Qt::RightButton) {
        // A press inside the selection keeps it, so the menu copies the whole range. A press on a
        // cell outside it selects that cell first, and one on a header changes nothing.
        if (at.kind == SheetHitKind::cell && !m_view.selection().range.contains(at.row, at.column))
            m_view.selectCell(at.row, at.column);
        showMenu(global.toPoint());
        return;
    }
    if (button != Qt::LeftButton)
        return;
    const SheetSelection selection = m_view.selection();
    switch (at.kind) {
    case SheetHitKind::cell:
        shift ? m_view.extendTo(at.row, at.column) : m_view.selectCell(at.row, at.column);
        m_drag = DragMode::cells;
        break;
    case SheetHitKind::rowHeader:
        // With Shift the old anchor stays: an anchor in row 3 and a press on row 7 select rows 3
        // to 7. Without it the pressed row is both ends.
        m_view.selectRows(shift ? selection.anchorRow : at.row, at.row);
        m_drag = DragMode::rows;
        break;
    case SheetHitKind::columnHeader:
        m_view.selectColumns(shift ? selection.anchorColumn : at.column, at.column);
        m_drag = DragMode::columns;
        break;
    case SheetHitKind::corner:
        m_view.selectAllCells();
        // No drag starts here, so moving the pointer afterwards keeps everything selected.
        m_drag.reset();
        break;
    }
}

void SheetGrid::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_drag || !event->buttons().testFlag(Qt::LeftButton))
        return;
    // Dragging never scrolls; over a header band the hit is the body's first visible line.
    const SheetHit at = hit(event->position());
    const SheetSelection selection = m_view.selection();
    // The press decides the mode for the whole drag, so one begun on a row header goes on
    // selecting rows over the cells. The view is called only when the pointer reaches another line
    // than the focus.
    switch (*m_drag) {
    case DragMode::rows:
        if (at.row != selection.focusRow)
            m_view.selectRows(selection.anchorRow, at.row);
        break;
    case DragMode::columns:
        if (at.column != selection.focusColumn)
            m_view.selectColumns(selection.anchorColumn, at.column);
        break;
    case DragMode::cells:
        if (at.row != selection.focusRow || at.column != selection.focusColumn)
            m_view.extendTo(at.row, at.column);
        break;
    }
}

void SheetGrid::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    m_drag.reset();
}

void SheetGrid::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu opens on the secondary press itself.
    event->accept();
}

void SheetGrid::scrollContentsBy(int, int)
{
    // The scroll positions repaint the viewport.
}

void SheetGrid::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const int key = event->key();
    // Ignored until a branch handles it, so the other keys travel on to the parent widgets.
    event->ignore();
    if (modifiers.testFlag(Qt::AltModifier))
        return;
    // Escape is used up only while a menu is open; otherwise it is left to the parents.
    if (key == Qt::Key_Escape && m_menu) {
        closeMenu();
        event->accept();
        return;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        if (key == Qt::Key_A) {
            m_view.selectUsedRange();
            event->accept();
        } else if (key == Qt::Key_C) {
            m_view.copy(false);
            event->accept();
        }
        // Other Ctrl combinations end here unhandled, Ctrl with an arrow key included.
        return;
    }
    int rowStep = 0;
    int columnStep = 0;
    switch (key) {
    case Qt::Key_Up:
        rowStep = -1;
        break;
    case Qt::Key_Down:
        rowStep = 1;
        break;
    case Qt::Key_Left:
        columnStep = -1;
        break;
    case Qt::Key_Right:
        columnStep = 1;
        break;
    default:
        return;
    }
    closeMenu();
    m_view.move(rowStep, columnStep, shift);
    event->accept();
}

void SheetGrid::showMenu(QPoint global)
{
    closeMenu();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sheet-grid-menu"));
    // The menu deletes itself on closing, and the guarded m_menu then reads as null.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<SheetView> view(&m_view);
    QAction *copy = menu->addAction(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("sheet-menu-copy"));
    connect(copy, &QAction::triggered, this, [this, view] {
        closeMenu();
        if (view)
            view->copy(false);
    });
    QAction *formula = menu->addAction(QStringLiteral("Copy formula"));
    formula->setObjectName(QStringLiteral("sheet-menu-copy-formula"));
    connect(formula, &QAction::triggered, this, [this, view] {
        closeMenu();
        if (view)
            view->copy(true);
    });
    // Waits one turn of the event loop, so that the popup has finished giving the focus back. The
    // grid takes it only if no widget has it or one of its ancestors does.
    connect(menu, &QMenu::aboutToHide, this, [self = QPointer<SheetGrid>(this)] {
        QTimer::singleShot(0, self, [self] {
            if (self && (!QApplication::focusWidget() ||
                         sheetGridIsAncestor(QApplication::focusWidget(), self)))
                self->setFocus(Qt::PopupFocusReason);
        });
    });
    m_menu = menu;
    menu->popup(global);
}

void SheetGrid::closeMenu()
{
    if (QMenu *menu = m_menu.data()) {
        // Cleared before closing, so a closeMenu() set off by the close finds no menu and returns.
        m_menu.clear();
        menu->close();
    }
}

void SheetGrid::reclaimFocus(QWidget *focused)
{
    // Losing the focus altogether is left alone here.
    if (!focused || focused == this)
        return;
    // Focus that went to another control (the find field) stays there.
    if (isVisible() && !sheetGridIsAncestor(focused, this))
        return;
    // Runs after the current focus change is complete and looks again, since the focus may have
    // moved on by then.
    QTimer::singleShot(0, this, [this] {
        QWidget *now = QApplication::focusWidget();
        if (now != this && (!now || sheetGridIsAncestor(now, this)))
            setFocus(Qt::OtherFocusReason);
    });
}

} // namespace orvo
