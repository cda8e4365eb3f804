#pragma once

#include "services/viewer/sheets/workbook.h"
#include "ui/widgets/viewer/paper_palette.h"
#include "ui/widgets/viewer/sheets/sheet_layout.h"
#include "ui/widgets/viewer/sheets/sheet_text_cache.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class QPainter;

// Paints a sheet's grid: per pane pair the gridlines, fills, texts (aligned, wrapped, running on
// over empty neighbours), merged ranges and borders, then the selection, the frozen-pane lines,
// the headers and the corner. No widget: the viewport calls `paint` once per frame. The painter
// keeps nothing about cells between frames except its cache of laid-out texts.
//
//   SheetPainter painter;
//   const int items = painter.paint(p, size, layout, {scrollX, scrollY}, selection, palette);
namespace orvo {

// What the selection overlay shows: the selected range and the active cell's range (the merged
// range holding it, or the cell alone).
struct SheetPaintSelection {
    CellRange selected;
    CellRange active;

    bool operator==(const SheetPaintSelection &) const = default;
};

// One pane along one axis: the lines it shows, its scroll, and its screen interval.
struct SheetPane {
    std::int64_t first = -1;
    std::int64_t last = -1;
    double scroll = 0;
    double start = 0;
    double end = 0;

    bool isEmpty() const { return first < 0 || last < first || !(end > start); }
    bool operator==(const SheetPane &) const = default;
};

// The panes of one axis: the frozen one (empty without frozen lines), then the scrolling one.
struct SheetPanes {
    SheetPane frozen;
    SheetPane scrolling;
};

// The column panes for a box width and horizontal scroll, and the row panes likewise.
SheetPanes sheetColumnPanes(const SheetLayout &layout, double width, double scrollX);
SheetPanes sheetRowPanes(const SheetLayout &layout, double height, double scrollY);

// A stored cell as the painter reads it, straight from its row's arrays.
class SheetPaintCell {
public:
    SheetPaintCell(const SheetRow &row, qsizetype at, const CellStyle &style)
        : m_row(&row), m_at(at), m_style(&style)
    {}

    const CellStyle &style() const { return *m_style; }
    QString display() const { return m_row->display(m_at); }
    bool displayIsEmpty() const { return m_row->displayIsEmpty(m_at); }
    QVariant value() const { return m_row->value(m_at); }
    bool isNumber() const;
    bool isBool() const;
    double number() const;
    bool error() const { return m_row->flags(m_at) & SheetCells::kError; }
    std::optional<std::uint32_t> displayColour() const { return m_row->colour(m_at); }
    bool hasFill() const { return m_style->fillArgb.has_value(); }

private:
    const SheetRow *m_row;
    qsizetype m_at;
    const CellStyle *m_style;
};

// The stored cell at (row, column), if any.
std::optional<SheetPaintCell> sheetPaintCellAt(const SheetCells &cells, std::int64_t row,
                                               std::int64_t column);

enum class SheetAlign { left, center, right };

struct SheetHeaderStrip;

// One cell, or one merged range, prepared for drawing in one pane pair.
struct SheetCellItem {
    QRectF rect;
    QRectF clip;
    std::optional<SheetPaintCell> cell;
    bool merged = false;
    SheetTextHandle text;
    QPointF origin;
    std::vector<QRectF> clears;
};

// The neighbourhood a cell is laid out in: where columns start on screen, which columns of its
// row hold text (`occupied`) or a fill (`filled`), and how far overflow may look.
struct SheetCellContext {
    std::function<double(std::int64_t)> left;
    std::function<bool(std::int64_t)> occupied; // none: the text may not run on
    std::function<bool(std::int64_t)> filled;
    std::int64_t scanFirst = 0;
    std::int64_t scanLast = 0;
};

class SheetPainter {
public:
    // Overflowing text is looked for this many columns beyond each side of a pane.
    static constexpr std::int64_t kScanColumns = 16;
    static constexpr qsizetype kSingleLineLimit = 4096;

    SheetPainter() = default;
    SheetPainter(const SheetPainter &) = delete;
    SheetPainter &operator=(const SheetPainter &) = delete;

    // Draws the whole grid into a box of `size` and returns the number of cell items laid out.
    int paint(QPainter &painter, QSizeF size, const SheetLayout &layout, QPointF scroll,
              const SheetPaintSelection &selection, const PaperPalette &palette);

    // The items of one pane pair, in drawing order: row by row, then the merged ranges.
    std::vector<SheetCellItem> cellItems(const SheetLayout &layout, const SheetPane &rowPane,
                                         const SheetPane &columnPane, const PaperPalette &palette);
    int paintCells(QPainter &painter, const SheetLayout &layout, const SheetPane &rowPane,
                   const SheetPane &columnPane, const PaperPalette &palette);
    SheetCellItem layoutText(const SheetLayout &layout, std::int64_t column,
                             const SheetPaintCell &cell, const QRectF &rect,
                             const SheetCellContext &context, const PaperPalette &palette,
                             bool merged = false);

    static SheetAlign alignOf(HorizontalAlignment alignment, const SheetPaintCell &cell);
    static SheetAlign alignOf(HorizontalAlignment alignment, bool number, bool boolean, bool error);
    static bool canSpill(const SheetPaintCell &cell, bool toRight);

    SheetTextStyle textStyle(const SheetPaintCell &cell, const PaperPalette &palette, double zoom);
    // The digit scale of the grid font, measured at first use.
    double fontScale();
    // Replaces the measured digit width, for a grid font other than the one installed.
    void setDigitWidth(double digitWidth)
    {
        m_fontScale = sheetDigitScale(digitWidth);
        m_items.clear();
    }

    SheetTextCache &textCache() { return m_cache; }
    void dispose()
    {
        m_cache.clear();
        m_items.clear();
    }
    // Cells laid out anew (not taken from the item cache) so far.
    std::int64_t itemsLaidOut() const { return m_itemsLaidOut; }

    // Chrome.
    void paintSelection(QPainter &painter, const SheetPaintSelection &selection,
                        const std::function<QRectF(const CellRange &)> &rangeRect,
                        const PaperPalette &palette);
    void paintFrozenLines(QPainter &painter, QSizeF size, const SheetLayout &layout,
                          const PaperPalette &palette);
    void paintColumnHeaders(QPainter &painter, const SheetLayout &layout, const SheetPane &pane,
                            const CellRange &selected, const PaperPalette &palette);
    void paintRowHeaders(QPainter &painter, const SheetLayout &layout, const SheetPane &pane,
                         const CellRange &selected, const PaperPalette &palette);
    void paintCorner(QPainter &painter, const SheetLayout &layout, const PaperPalette &palette);
    void paintHeaderCell(QPainter &painter, const QRectF &rect, const QString &label, bool selected,
                         const PaperPalette &palette, double zoom, bool rowHeader);
    static void paintBorders(QPainter &painter, const QRectF &rect, const CellStyle &style,
                             const PaperPalette &palette, double zoom);

private:
    void paintHeaders(QPainter &painter, const SheetLayout &layout, const SheetPane &pane,
                      const SheetHeaderStrip &strip, const PaperPalette &palette);
    SheetTextHandle laidOut(const QString &text, const SheetTextStyle &style,
                            std::optional<double> width);

    // A cell's item as laid out at `at`; moved, it serves every frame of the same layout and
    // palette. Keyed by row, column and the scan window the text could run into (-1 for a merged
    // range).
    struct ItemKey {
        std::int64_t row;
        std::int64_t column;
        std::int64_t scanFirst;
        std::int64_t scanLast;
        bool operator==(const ItemKey &) const = default;
    };
    struct ItemKeyHash {
        std::size_t operator()(const ItemKey &key) const noexcept;
    };
    struct CachedItem {
        SheetCellItem item;
        QPointF at;
    };
    SheetCellItem cachedItem(const ItemKey &key, const QRectF &rect,
                             const std::function<SheetCellItem()> &make);
    void useItemsOf(const SheetLayout &layout, const PaperPalette &palette);

    SheetTextCache m_cache;
    std::optional<double> m_fontScale;
    std::unordered_map<ItemKey, CachedItem, ItemKeyHash> m_items;
    std::uint64_t m_itemsLayout = 0;
    const PaperPalette *m_itemsPalette = nullptr;
    std::int64_t m_itemsLaidOut = 0;
    std::vector<QLineF> m_gridLines;
};

// Twice the items drawn, within 4,096..32,768: the text cache's capacity after a frame.
std::size_t sheetTextCacheCapacity(int itemsDrawn);

} // namespace orvo
