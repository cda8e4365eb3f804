#pragma once

#include "ui/widgets/viewer/sheets/sheet_layout.h"
#include "ui/widgets/viewer/sheets/sheet_viewport.h"

#include <QAbstractScrollArea>
#include <QMenu>
#include <QPointF>
#include <QPointer>

#include <optional>

class QTouchEvent;

// The interactive grid of the active sheet: scrolls on both axes with its own two bars, hosts
// the viewport that paints the cells, turns mouse, touch and keys into the sheet view's
// selection commands, offers "Copy" and "Copy formula" at the pointer and keeps the keyboard
// focus. Built anew for each sheet shown; it starts from the sheet's remembered offsets.
namespace orvo {

class SheetView;

class SheetGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr double kTapSlop = 18;

    SheetGrid(SheetView &view, int sheetIndex, QWidget *parent = nullptr);
    ~SheetGrid() override;

    int sheetIndex() const { return m_sheetIndex; }
    // Takes the view's current layout, selection, palette and label.
    void refresh();

    SheetViewport *sheetViewport() const { return m_viewport; }
    SheetScrollPosition &verticalPosition() { return m_vertical; }
    SheetScrollPosition &horizontalPosition() { return m_horizontal; }
    QMenu *menu() const { return m_menu; }
    SheetHit hit(QPointF point) const;

protected:
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    enum class DragMode { cells, columns, rows };

    void bindBar(SheetScrollPosition &position, Qt::Orientation orientation);
    bool touch(QTouchEvent *event);
    void pointerDown(QPointF point, QPointF global, Qt::MouseButton button, bool shift);
    void showMenu(QPoint global);
    void closeMenu();
    void reclaimFocus(QWidget *focused);

    SheetView &m_view;
    int m_sheetIndex;
    SheetViewport *m_viewport = nullptr;
    SheetScrollPosition m_vertical;
    SheetScrollPosition m_horizontal;
    std::optional<DragMode> m_drag;
    std::optional<QPointF> m_touchDown;
    std::optional<QPointF> m_touchLast;
    QPointer<QMenu> m_menu;
    QString m_label;
    bool m_syncingBars = false;
};

} // namespace orvo
