/*
 * Turns the stored cells of one pane into positioned items and paints them. Painting draws the
 * gridlines, asks for the pane's items and then goes over them in separate passes for fills,
 * cleared gridlines, texts and borders. An item holds a cell's rectangle, its text and the wider
 * clip the text may run into; it is laid out once and then moved along as the pane scrolls. The
 * item cache belongs to one layout and one palette at a time and is emptied when either changes,
 * so it has to be checked before items are looked up.
 */
#include "ui/widgets/viewer/sheets/sheet_painter.h"

#include "services/viewer/sheets/number_format_rendering.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvo {

// Decides more than alignment: a number doesn't wrap or run into neighbours, and one that is too
// wide is shortened or replaced by marks. Booleans are kept apart by their own type test.
bool SheetPaintCell::isNumber() const
{
    const int type = value().typeId();
    return type == QMetaType::LongLong || type == QMetaType::Double || type == QMetaType::Int;
}

bool SheetPaintCell::isBool() const
{
    return value().typeId() == QMetaType::Bool;
}

double SheetPaintCell::number() const
{
    return value().toDouble();
}

namespace {

const CellStyle &sheetDefaultStyle()
{
    // Static, so the reference handed out stays valid after the call.
    static const CellStyle style;
    return style;
}

// A missing style list, an id past its end and an empty slot all end in the default style, so
// callers get a usable reference for whatever id a cell carries.
const CellStyle &sheetStyleOf(const SheetCells &cells, std::uint16_t id)
{
    const CellStyleList &styles = cells.styles();
    if (styles && id < styles->size() && (*styles)[id])
        return *(*styles)[id];
    return sheetDefaultStyle();
}

} // namespace

// Two binary searches: the row in the sorted row numbers, whose positions match those of
// rowData(), then the column within that row. A cell that isn't stored gives nullopt, which
// differs from a stored cell with an empty display.
std::optional<SheetPaintCell> sheetPaintCellAt(const SheetCells &cells, std::int64_t row,
                                               std::int64_t column)
{
    const std::vector<std::int32_t> &numbers = cells.rowNumbers();
    const auto found = std::lower_bound(numbers.begin(), numbers.end(), row);
    if (found == numbers.end() || *found != row)
        return std::nullopt;
    const SheetRow &data = cells.rowData()[std::size_t(found - numbers.begin())];
    const qsizetype at = data.lowerBound(column);
    if (at >= data.size() || data.column(at) != column)
        return std::nullopt;
    return SheetPaintCell(data, at, sheetStyleOf(cells, data.styleId(at)));
}

SheetAlign SheetPainter::alignOf(HorizontalAlignment alignment, bool number, bool boolean,
                                 bool error)
{
    switch (alignment) {
    case HorizontalAlignment::general:
        // Numbers are tested before errors, so a cell flagged as both goes to the right.
        if (number)
            return SheetAlign::right;
        if (boolean || error)
            return SheetAlign::center;
        return SheetAlign::left;
    case HorizontalAlignment::right:
        return SheetAlign::right;
    case HorizontalAlignment::center:
    case HorizontalAlignment::centerContinuous:
        return SheetAlign::center;
    case HorizontalAlignment::left:
    case HorizontalAlignment::fill:
    case HorizontalAlignment::justify:
    case HorizontalAlignment::distributed:
        return SheetAlign::left;
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return SheetAlign::left;
}

SheetAlign SheetPainter::alignOf(HorizontalAlignment alignment, const SheetPaintCell &cell)
{
    return alignOf(alignment, cell.isNumber(), cell.isBool(), cell.error());
}

// Tells whether a cell's text may leave the cell on the given side. Left-aligned text runs right,
// right-aligned text runs left and centred text does both. cellItems uses it to skip cells outside
// the pane that can't reach into it, before paying for their layout.
bool SheetPainter::canSpill(const SheetPaintCell &cell, bool toRight)
{
    if (cell.displayIsEmpty() || cell.isNumber())
        return false;
    if (cell.style().wrap)
        return false;
    switch (alignOf(cell.style().horizontal, cell)) {
    case SheetAlign::center:
        return true;
    case SheetAlign::left:
        return toRight;
    case SheetAlign::right:
        return !toRight;
    }
    return false;
}

double SheetPainter::fontScale()
{
    // Measured on first use and then kept, including the fallback of 1.0 when no usable digit
    // width comes back.
    if (!m_fontScale) {
        const double width = sheetMeasuredDigitWidth();
        m_fontScale = width > 0 ? sheetDigitScale(width) : 1.0;
    }
    return *m_fontScale;
}

SheetTextStyle SheetPainter::textStyle(const SheetPaintCell &cell, const PaperPalette &palette,
                                       double zoom)
{
    const CellStyle &style = cell.style();
    SheetTextStyle text;
    const std::optional<std::uint32_t> background =
        style.fillArgb ? std::optional<std::uint32_t>(palette.fill(*style.fillArgb)) : std::nullopt;
    // The cell's display colour goes before the style's font colour, and opaque black is the last
    // resort. The palette also gets the fill as it will be painted, not the stored one, so that
    // text and background are judged in the same palette.
    const std::uint32_t colour =
        cell.displayColour().value_or(style.fontArgb.value_or(0xFF000000u));
    text.colour = palette.text(colour, background);
    // A font size of 11 at zoom 1.5 becomes 11 * 4 / 3 * 1.5 = 22, before the font scale.
    text.size = style.fontSize * 4.0 / 3.0 * zoom * fontScale();
    text.weight = style.bold ? 700 : 400;
    text.italic = style.italic;
    text.underline = style.underline;
    text.lineThrough = style.strike;
    text.family = QStringLiteral("Calibri");
    text.fallbacks = {QStringLiteral("Carlito")};
    return text;
}

// The scan bounds belong to the key because they limit how far a text may run, so the same cell
// can have a different clip under another window. The shifts make the result depend on the order
// of the parts, which helps to keep row 2, column 5 apart from row 5, column 2.
std::size_t SheetPainter::ItemKeyHash::operator()(const ItemKey &key) const noexcept
{
    std::size_t seed = std::hash<std::int64_t>()(key.row);
    for (const std::int64_t part : {key.column, key.scanFirst, key.scanLast})
        seed ^= std::hash<std::int64_t>()(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

namespace {

// Beyond this many cached items the cache starts over: a few screens' worth.
constexpr std::size_t kSheetItemCacheLimit = 16'384;

// Rectangle, clip, text origin and clears are all absolute positions and must move together; a
// position added to the item later needs the same shift here. The text itself is reused as it is.
SheetCellItem sheetMovedItem(const SheetCellItem &item, QPointF by)
{
    SheetCellItem moved = item;
    moved.rect.translate(by);
    moved.clip.translate(by);
    moved.origin += by;
    for (QRectF &clear : moved.clears)
        clear.translate(by);
    return moved;
}

} // namespace

// The layout is told apart by its id, since an address could be taken again by a later layout, and
// the palette by its address. The size is checked here, at the start of a pass, and not on
// insertion, so one pass may go past the limit.
void SheetPainter::useItemsOf(const SheetLayout &layout, const PaperPalette &palette)
{
    if (layout.id() == m_itemsLayout && &palette == m_itemsPalette &&
        m_items.size() < kSheetItemCacheLimit)
        return;
    m_items.clear();
    m_itemsLayout = layout.id();
    m_itemsPalette = &palette;
}

// Items are stored with the corner they were laid out at. An item stored at (100, 40) and asked
// for at (60, 40) comes back moved by (-40, 0). This holds because sizes are fixed within one
// layout, so only the scroll can differ. The callback runs on a miss only.
SheetCellItem SheetPainter::cachedItem(const ItemKey &key, const QRectF &rect,
                                       const std::function<SheetCellItem()> &make)
{
    const auto found = m_items.find(key);
    if (found != m_items.end())
        return sheetMovedItem(found->second.item, rect.topLeft() - found->second.at);
    ++m_itemsLaidOut;
    SheetCellItem item = make();
    m_items.emplace(key, CachedItem{item, rect.topLeft()});
    return item;
}

SheetTextHandle SheetPainter::laidOut(const QString &text, const SheetTextStyle &style,
                                      std::optional<double> width)
{
    return m_cache.get(sheetTextKey(text, style, width), [&style] { return style; });
}

SheetCellItem SheetPainter::layoutText(const SheetLayout &layout, std::int64_t column,
                                       const SheetPaintCell &cell, const QRectF &rect,
                                       const SheetCellContext &context, const PaperPalette &palette,
                                       bool merged)
{
    const double z = layout.zoom();
    const CellStyle &style = cell.style();
    SheetAlign align = alignOf(style.horizontal, cell);
    SheetCellItem item;
    item.rect = rect;
    item.clip = rect;
    item.cell = cell;
    item.merged = merged;
    // A cell with nothing to show still yields an item, because its fill and borders have to be
    // painted.
    const QString display = cell.displayIsEmpty() ? QString() : cell.display();
    if (display.isEmpty())
        return item;

    const double padding = 3 * z;
    const double indent = double(style.indent) * 9 * z;
    // A cell 64 wide with one indent step at zoom 1 leaves 64 - 6 - 9 = 49. Very narrow cells are
    // held at 0, since the value also serves as a wrap width.
    const double available = std::max(0.0, rect.width() - 2 * padding - indent);
    const bool number = cell.isNumber();
    const bool wraps = style.wrap && !number;
    const SheetTextStyle textStyle = this->textStyle(cell, palette, z);

    // Wrapped text is cut to roughly what the cell can show, counting a quarter of the font size
    // per character. With 100 available, size 16 and height 60, that is 26 per line times 5 lines,
    // or 130 characters, before the bounds of 64 and eight single-line limits apply. The size
    // check avoids a division by zero.
    qsizetype limit = kSingleLineLimit;
    if (wraps && textStyle.size > 0) {
        const double perLine = std::ceil(available / (0.25 * textStyle.size)) + 1;
        const double lines = std::ceil(rect.height() / textStyle.size) + 1;
        limit = qsizetype(std::max(64.0, std::min(perLine * lines, double(kSingleLineLimit) * 8)));
    }
    SheetTextHandle text = laidOut(sheetCutText(display, limit), textStyle,
                                   wraps ? std::optional<double>(available) : std::nullopt);

    // A number is not cut off at the edge, as the remaining digits would read as another value.
    // General format tries the shorter candidates in turn and takes the first that fits, with half
    // a pixel of tolerance.
    if (number && !wraps && text->width() > available + 0.5) {
        SheetTextHandle replacement;
        if (style.generalFormat) {
            for (const QString &candidate : generalShrinkCandidates(cell.number())) {
                SheetTextHandle shorter = laidOut(candidate, textStyle, std::nullopt);
                if (shorter->width() <= available + 0.5) {
                    replacement = shorter;
                    break;
                }
            }
        }
        if (!replacement) {
            // The cell is filled with as many marks as fit: 49 available and a mark of 7 give 7.
            // The floor of 1 on the mark's width prevents a division by zero, and at least one
            // mark is drawn even without room.
            const SheetTextHandle mark = laidOut(QStringLiteral("#"), textStyle, std::nullopt);
            const double markWidth = mark->width() > 1 ? mark->width() : 1;
            const qsizetype count = std::max<qsizetype>(1, qsizetype(available / markWidth));
            replacement = laidOut(QString(count, u'#'), textStyle, std::nullopt);
            align = SheetAlign::left;
        }
        // An empty occupied function also turns running over off, since there is then no way to
        // ask about neighbours.
        text = replacement;
    } else if (!number && !wraps && !merged && context.occupied && text->width() > available) {
        const double overflow = text->width() - available;
        const double askRight = align == SheetAlign::left     ? overflow
                                : align == SheetAlign::center ? overflow / 2
                                                              : 0;
        const double askLeft = align == SheetAlign::right    ? overflow
                               : align == SheetAlign::center ? overflow / 2
                                                             : 0;
        const SheetAxis &columns = layout.columns();
        double gainedRight = 0;
        std::int64_t rightmost = column;
        // Room is gained in whole columns until the need is met or an occupied column stops the
        // run. An overflow of 90 over free columns of 64 gains 128. A hidden column adds 0 but
        // still stops the run if it counts as occupied.
        for (std::int64_t c = column + 1; c <= context.scanLast && gainedRight < askRight; ++c) {
            if (context.occupied(c))
                break;
            gainedRight += columns.size(c);
            rightmost = c;
        }
        double gainedLeft = 0;
        std::int64_t leftmost = column;
        for (std::int64_t c = column - 1; c >= context.scanFirst && gainedLeft < askLeft; --c) {
            if (context.occupied(c))
                break;
            gainedLeft += columns.size(c);
            leftmost = c;
        }
        if (gainedLeft > 0 || gainedRight > 0) {
            // Only the clip grows. The rectangle stays the cell's own, so fill and borders don't
            // follow the text.
            item.clip = QRectF(QPointF(rect.left() - gainedLeft, rect.top()),
                               QPointF(rect.right() + gainedRight, rect.bottom()));
            // The gridlines under the running text go, except the bottom pixel row and the
            // edges of filled neighbours.
            for (std::int64_t c = leftmost; c < rightmost; ++c) {
                if (!(columns.size(c) > 0))
                    continue;
                // The text's own column is answered by the cell itself, the others by the context.
                // The loop stops before the outermost column, so a text running from column 2 to 4
                // clears the edges after 2 and 3 and leaves the one after 4.
                if (c == column ? cell.hasFill() : (context.filled && context.filled(c)))
                    continue;
                const double x = context.left(c + 1);
                item.clears.push_back(
                    QRectF(QPointF(x - 1, rect.top()), QPointF(x, rect.bottom() - 1)));
            }
        }
    }

    double x = rect.left() + padding + indent;
    if (align == SheetAlign::right)
        x = rect.right() - padding - indent - text->width();
    else if (align == SheetAlign::center)
        x = rect.center().x() - text->width() / 2;
    double y;
    switch (style.vertical) {
    case VerticalAlignment::top:
        y = rect.top() + z;
        break;
    case VerticalAlignment::bottom:
        y = rect.bottom() - 2 * z - text->height();
        break;
    default:
        y = rect.center().y() - text->height() / 2;
        break;
    }
    item.text = text;
    // Text taller than its cell starts at the top edge, so that its beginning shows and the
    // overrun falls at the bottom.
    item.origin = QPointF(x, std::max(y, rect.top()));
    return item;
}

// Returns the stored cells by row and column, then the merged ranges. Rows without stored cells
// are skipped altogether; unless a merge covers them, they show nothing but gridlines.
std::vector<SheetCellItem> SheetPainter::cellItems(const SheetLayout &layout,
                                                   const SheetPane &rowPane,
                                                   const SheetPane &columnPane,
                                                   const PaperPalette &palette)
{
    std::vector<SheetCellItem> items;
    if (rowPane.isEmpty() || columnPane.isEmpty())
        return items;
    useItemsOf(layout, palette);
    const Sheet &sheet = layout.sheet();
    const SheetCells &cells = sheet.cells;
    const SheetAxis &columns = layout.columns();
    const SheetAxis &rows = layout.rows();
    const SheetMerges &merges = layout.merges();
    const bool hasMerges = !merges.isEmpty();
    const double hw = layout.rowHeaderWidth();
    const double hh = layout.headerHeight();
    const auto left = [&](std::int64_t c) { return hw + columns.offset(c) - columnPane.scroll; };
    const auto top = [&](std::int64_t r) { return hh + rows.offset(r) - rowPane.scroll; };
    // The window is wider than the pane, so that a text starting outside it can still be found and
    // shown where it runs in.
    const std::int64_t scanFirst = std::max<std::int64_t>(0, columnPane.first - kScanColumns);
    const std::int64_t scanLast =
        std::min(layout.columnCount() - 1, columnPane.last + kScanColumns);

    const std::vector<std::int32_t> &numbers = cells.rowNumbers();
    const std::vector<SheetRow> &rowData = cells.rowData();
    auto next = std::lower_bound(numbers.begin(), numbers.end(), rowPane.first);
    // The stored cells of the current row inside the scan window, by column.
    std::vector<std::pair<std::int64_t, SheetPaintCell>> window;
    // The context's functions read this variable and the window by reference, so both must be set
    // for the current row before a cell is laid out.
    std::int64_t row = 0;
    const auto cellAt = [&](std::int64_t c) -> const SheetPaintCell * {
        const auto found =
            std::lower_bound(window.begin(), window.end(), c,
                             [](const auto &entry, std::int64_t key) { return entry.first < key; });
        return found != window.end() && found->first == c ? &found->second : nullptr;
    };
    SheetCellContext context;
    context.left = left;
    // A cell with only a fill doesn't stop a neighbour's text, but a merged range does, even an
    // empty one.
    context.occupied = [&](std::int64_t c) {
        const SheetPaintCell *cell = cellAt(c);
        return (cell && !cell->displayIsEmpty()) || (hasMerges && merges.at(row, c).has_value());
    };
    context.filled = [&](std::int64_t c) {
        const SheetPaintCell *cell = cellAt(c);
        return cell && cell->hasFill();
    };
    context.scanFirst = scanFirst;
    context.scanLast = scanLast;

    for (; next != numbers.end() && *next <= rowPane.last; ++next) {
        row = *next;
        if (!(rows.size(row) > 0))
            continue;
        const SheetRow &data = rowData[std::size_t(next - numbers.begin())];
        // Filled in ascending column order, which the binary search in cellAt needs.
        window.clear();
        for (qsizetype at = data.lowerBound(scanFirst);
             at < data.size() && data.column(at) <= scanLast; ++at)
            window.emplace_back(data.column(at),
                                SheetPaintCell(data, at, sheetStyleOf(cells, data.styleId(at))));
        for (const auto &[column, cell] : window) {
            if (!(columns.size(column) > 0))
                continue;
            // Cells under a merge are left to the block below, which draws the range as one item
            // from its first cell.
            if (hasMerges && merges.at(row, column))
                continue;
            const bool outside = column < columnPane.first || column > columnPane.last;
            if (outside && !canSpill(cell, column < columnPane.first))
                continue;
            const QRectF rect(left(column), top(row), columns.size(column), rows.size(row));
            SheetCellItem item = cachedItem({row, column, scanFirst, scanLast}, rect, [&] {
                return layoutText(layout, column, cell, rect, context, palette);
            });
            // Being able to run towards the pane is not enough: the clip must really overlap it
            // once the layout is known.
            if (outside &&
                !(item.clip.right() > columnPane.start && item.clip.left() < columnPane.end))
                continue;
            items.push_back(std::move(item));
        }
    }

    if (hasMerges) {
        // With no occupied function, text in a merged range stays inside the range.
        const SheetCellContext none{left, {}, {}, 0, 0};
        for (const CellRange &range :
             merges.overlapping(rowPane.first, rowPane.last, columnPane.first, columnPane.last)) {
            const QRectF rect(QPointF(left(range.firstColumn), top(range.firstRow)),
                              QPointF(left(range.lastColumn + 1), top(range.lastRow + 1)));
            if (!(rect.width() > 0) || !(rect.height() > 0))
                continue;
            // Scan bounds of -1 keep merged items apart from ordinary ones, whose first bound is
            // at least 0.
            items.push_back(cachedItem({range.firstRow, range.firstColumn, -1, -1}, rect, [&] {
                const std::optional<SheetPaintCell> cell =
                    sheetPaintCellAt(cells, range.firstRow, range.firstColumn);
                // With no stored first cell the range still needs an item, because painting it in
                // the page colour hides the gridlines inside.
                if (!cell) {
                    SheetCellItem bare;
                    bare.rect = rect;
                    bare.clip = rect;
                    bare.merged = true;
                    return bare;
                }
                return layoutText(layout, range.firstColumn, *cell, rect, none, palette, true);
            }));
        }
    }
    return items;
}

// The order of the passes matters: fills cover gridlines, clears follow the fills, and texts come
// after both, so a neighbour's fill can't hide text running over it. Borders go on top.
int SheetPainter::paintCells(QPainter &painter, const SheetLayout &layout, const SheetPane &rowPane,
                             const SheetPane &columnPane, const PaperPalette &palette)
{
    if (rowPane.isEmpty() || columnPane.isEmpty())
        return 0;
    const SheetAxis &columns = layout.columns();
    const SheetAxis &rows = layout.rows();
    const double hw = layout.rowHeaderWidth();
    const double hh = layout.headerHeight();
    const auto left = [&](std::int64_t c) { return hw + columns.offset(c) - columnPane.scroll; };
    const auto top = [&](std::int64_t r) { return hh + rows.offset(r) - rowPane.scroll; };

    if (layout.sheet().showGridLines) {
        // The member keeps its capacity between calls, so a repaint rarely has to allocate.
        std::vector<QLineF> &lines = m_gridLines;
        lines.clear();
        const double top0 = top(rowPane.first);
        const double bottom = top(rowPane.last + 1);
        const double left0 = left(columnPane.first);
        const double right = left(columnPane.last + 1);
        for (std::int64_t c = columnPane.first; c <= columnPane.last; ++c) {
            if (columns.size(c) > 0) {
                // Half a pixel back centres the line on the column's last pixel: a column ending
                // at 97 gets its line at 96.5, covering 96 to 97. The clears in layoutText match
                // that strip.
                const double x = left(c + 1) - 0.5;
                lines.emplace_back(x, top0, x, bottom);
            }
        }
        for (std::int64_t r = rowPane.first; r <= rowPane.last; ++r) {
            if (rows.size(r) > 0) {
                const double y = top(r + 1) - 0.5;
                lines.emplace_back(left0, y, right, y);
            }
        }
        painter.setPen(QPen(QColor::fromRgba(palette.gridLine), 1));
        painter.drawLines(lines.data(), int(lines.size()));
    }

    const std::vector<SheetCellItem> items = cellItems(layout, rowPane, columnPane, palette);
    const QColor page = QColor::fromRgba(palette.page);
    for (const SheetCellItem &item : items) {
        const std::optional<std::uint32_t> fill =
            item.cell ? item.cell->style().fillArgb : std::nullopt;
        if (fill)
            painter.fillRect(item.rect, QColor::fromRgba(palette.fill(*fill)));
        else if (item.merged)
            painter.fillRect(item.rect, page);
    }
    for (const SheetCellItem &item : items) {
        for (const QRectF &clear : item.clears)
            painter.fillRect(clear, page);
    }
    for (const SheetCellItem &item : items) {
        if (!item.text)
            continue;
        const QRectF bounds(item.origin, QSizeF(item.text->width(), item.text->height()));
        // Clipping costs more than the drawing of a short text: only texts that reach past
        // their clip are clipped.
        if (item.clip.contains(bounds)) {
            item.text->draw(painter, item.origin);
            continue;
        }
        painter.save();
        // Intersecting keeps a clip already set on the painter, and save and restore stop this one
        // from reaching the next item.
        painter.setClipRect(item.clip, Qt::IntersectClip);
        item.text->draw(painter, item.origin);
        painter.restore();
    }
    for (const SheetCellItem &item : items) {
        if (item.cell)
            paintBorders(painter, item.rect, item.cell->style(), palette, layout.zoom());
    }
    return int(items.size());
}

std::size_t sheetTextCacheCapacity(int itemsDrawn)
{
    // Twice the drawn items within fixed bounds: 1000 items give 4096, 3000 give 6000. Doubling in
    // 64 bits can't overflow.
    return std::size_t(std::clamp<std::int64_t>(2 * std::int64_t(itemsDrawn), 4096, 32768));
}

} // namespace orvo
