#pragma once

#include "ui/widgets/viewer/lazy/row_extents.h"
#include "ui/widgets/viewer/painted_items_accessible.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QPointer>
#include <QTextLayout>
#include <map>

#include <memory>
#include <optional>
#include <vector>

// The code view's text: a gutter and the display rows, painted. Only the rows in view (and a
// margin of a screen) are laid out; a laid-out row is kept while it stays near the view, so
// scrolling lays out only what comes in. Unwrapped, every row is one line high and the rows
// scroll sideways under a fixed gutter; wrapped, a row's height is estimated from its columns
// until it is laid out. Painted parts are found by key for tests and reveals: "code-row-" +
// row name, "code-line-" + row name and "code-gutter-" + number (row name: the line index, or
// line "." k for the k-th continuation row).
namespace orvo {

class CodeView;

// The font and sizes of one digit count, zoom and text scale, measured from ten zeros.
struct CodeMetrics {
    QFont font;
    double lineHeight = 17.4;
    double charWidth = 7.2;
    double gutterWidth = 0;
    int digits = 3;
    double zoom = 1.0;
};

CodeMetrics measureCodeMetrics(int digits, double zoom);

class CodeBody : public QAbstractScrollArea, public PaintedItemsSource {
    Q_OBJECT
public:
    CodeBody(CodeView &view, QWidget *parent = nullptr);
    ~CodeBody() override;

    // The view's display, wrap, zoom or highlighting changed: lay out anew.
    void relayout();
    // Matches, the current line or the selection changed: paint again.
    void repaintRows();

    const CodeMetrics &metrics() const { return m_metrics; }
    int builtRowCount() const { return int(m_layouts.size()); }
    // The rectangle of a painted part in viewport coordinates, or none when not in view.
    std::optional<QRect> partRect(const QString &key) const;
    QString rowName(int row) const;
    // The text drawn in a row (the gutter's "12" or "↪" for its gutter cell).
    QString gutterText(int row) const;
    // Each row in view is an item named by its line ("Line 12", "Line 12, continued").
    std::vector<PaintedAccessibleItem> accessibleItems() const override;
    QAbstractScrollArea *accessibleArea() override { return this; }

    // Brings a row into view over up to 60 tries (20 while the body has no size yet);
    // `column` also scrolls sideways in unwrapped mode.
    void revealRow(int row, std::optional<int> column);
    std::optional<int> revealTarget() const { return m_targetRow; }
    void scrollToTop();

    // The selection in display-line coordinates; empty when anchor equals focus.
    struct Position {
        int line = 0;
        int offset = 0;
        auto operator<=>(const Position &) const = default;
    };
    void selectAll();
    void clearSelection();
    QString selectedText() const;
    bool hasSelection() const { return m_anchor != m_focus; }
    void setSelection(Position anchor, Position focus);
    // Copies the selection, or every display line after a select-all.
    void copy();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct RowLayout {
        std::unique_ptr<QTextLayout> layout;
        double height = 0;
        // Unwrapped long rows hold only the columns around the view: the layout starts at this
        // offset of the row, drawn this far from the row's left edge.
        int from = 0;
        double x = 0;
    };
    // The window of columns that unwrapped long rows are laid out for, from the sideways scroll.
    int columnWindow() const;
    double rowTop(int row) const; // in content coordinates, the top inset included
    double textWidth() const;
    double estimateHeight(int row) const;
    RowLayout &layoutRow(int row);
    void updateScrollBars();
    std::optional<Position> positionAt(QPoint point) const;
    void tryReveal();
    void revealHorizontally();
    QRectF rowRect(int row) const; // viewport coordinates, text area
    double textLeft() const;

    CodeView &m_view;
    CodeMetrics m_metrics;
    RowExtents m_extents;
    std::map<int, RowLayout> m_layouts;
    std::vector<int> m_rowColumns;
    int m_columnWindow = 0;
    int m_firstPainted = 0;
    int m_lastPainted = -1;
    std::optional<int> m_targetRow;
    std::optional<int> m_targetColumn;
    int m_revealAttempt = 0;
    int m_revealGeneration = 0;
    Position m_anchor;
    Position m_focus;
    bool m_dragging = false;
};

} // namespace orvo
