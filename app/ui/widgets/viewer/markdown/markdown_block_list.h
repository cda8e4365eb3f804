#pragma once

#include "ui/widgets/viewer/code/code_body.h"
#include "ui/widgets/viewer/markdown/markdown_blocks.h"

#include "ui/widgets/viewer/painted_items_accessible.h"

#include <QAbstractScrollArea>
#include <map>

#include <optional>

// The rendered display of the Markdown view: one item per top-level block, at most 860 wide and
// centred, 32 at the sides and 24 above and below. Only the blocks near the visible part are
// laid out (their heights are estimates until then) and painted; find matches, the current
// match, links and the code blocks' copy buttons are painted and hit on the laid-out pictures.
// Painted parts are found by key: "md-block-" + index, and the keys of markdown_blocks.h.
namespace orvo {

class MarkdownView;

class MarkdownBlockList : public QAbstractScrollArea, public PaintedItemsSource {
    Q_OBJECT
public:
    MarkdownBlockList(MarkdownView &view, QWidget *parent = nullptr);

    // The model, zoom or highlighting changed: lay out anew.
    void relayout();
    // Matches changed: paint again.
    void repaintBlocks() { viewport()->update(); }
    // Lays out the block in view or near it again (its highlighting arrived).
    void relayoutBlock(int index);

    bool isBuilt(int index) const { return m_pictures.count(index) > 0; }
    QList<int> builtBlocks() const
    {
        QList<int> keys;
        for (const auto &entry : m_pictures)
            keys.append(entry.first);
        return keys;
    }
    std::optional<QRect> partRect(const QString &key) const;
    // Each block in view is an item: a heading by its title, others by their kind.
    std::vector<PaintedAccessibleItem> accessibleItems() const override;
    QAbstractScrollArea *accessibleArea() override { return this; }

    // Brings a block (and within it a run's offset) into view over up to 60 tries.
    void revealBlock(int index, const MarkdownRun *run = nullptr, int offset = 0);

    void selectAll();
    QString selectedText() const;
    void copy();

    // Tab and Shift+Tab walk the links and "Copy code" buttons after the list itself, scrolling
    // each into view; Enter runs the one with focus.
    struct FocusStop {
        int block = -1;
        int item = -1; // a text item, or -1 for the block's copy button
        int link = -1;
        auto operator<=>(const FocusStop &) const = default;
    };
    const std::optional<FocusStop> &focusStop() const { return m_focusStop; }
    // The focused stop's rectangle in viewport coordinates, when it is laid out.
    std::optional<QRect> focusStopRect() const;

    // How far a block wider than the column (a wide table) is scrolled sideways; 0 for others.
    double sideOffset(int index) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Position {
        int block = -1;
        int item = 0;
        int offset = 0;
        auto operator<=>(const Position &) const = default;
    };
    double blockTop(int index) const;
    double columnLeft() const;
    double columnWidth() const;
    // The left edge of a block's picture in the viewport, after its sideways scroll.
    double blockLeft(int index) const;
    void setSideOffset(int index, double offset);
    // Scrolls a wide block sideways so that a part of it (block coordinates) is in the column.
    void revealSideways(int index, double left, double right);
    MarkdownBlockPicture &picture(int index);
    void updateScrollBars();
    std::optional<Position> positionAt(QPoint point) const;
    void tryReveal();
    std::vector<FocusStop> focusStops(int index);
    static std::vector<FocusStop> stopsOf(const MarkdownBlockPicture &built, int index);
    std::optional<QRectF> stopRect(const MarkdownBlockPicture &built, const FocusStop &stop) const;
    bool moveFocusStop(bool next);
    void showFocusStop();
    void runFocusStop();
    double blockOriginY(int index) const; // content coordinates

    MarkdownView &m_view;
    RowExtents m_extents;
    std::map<int, MarkdownBlockPicture> m_pictures;
    std::map<int, double> m_sideOffsets; // only blocks scrolled away from their left edge
    int m_firstPainted = 0;
    int m_lastPainted = -1;
    std::optional<int> m_target;
    const MarkdownRun *m_targetRun = nullptr;
    int m_targetOffset = 0;
    int m_attempt = 0;
    int m_generation = 0;
    Position m_anchor;
    Position m_focus;
    bool m_dragging = false;
    std::optional<FocusStop> m_focusStop;
};

} // namespace orvo
