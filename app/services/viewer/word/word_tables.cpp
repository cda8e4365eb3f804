/*
 * Turns table markup into finished table blocks. The body reader's handlers keep a stack of open
 * tables and hold back table properties until a WordTableBuilder is needed, then feed it one row
 * and one cell at a time. The builder places cells on a column grid, folds vertical merges into
 * the cell above and cuts long top-level tables into pieces. When a table ends, its open cell and
 * row are closed first, then the pieces go into the enclosing container. Limits on depth, columns,
 * cells and blocks hold throughout, and column and cell cuts are reported through the notes.
 */
#include "services/viewer/word/word_tables.h"

#include "services/viewer/package/partial_notes.h"
#include "services/viewer/word/word_body_reader.h"
#include "services/viewer/word/word_body_state.h"

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// In points. It caps row heights as well as the widths of cells and grid columns.
constexpr double kWordTableMaxWidth = 4320;

// Reads twentieths of a point as points, so 1440 gives 72. None when the attribute is missing or
// not a number.
std::optional<double> wordTablePoints(const WordXmlElement &element, QStringView name)
{
    const std::optional<double> value = wordNumberAttr(element, name);
    return value ? std::optional<double>(*value / 20) : std::nullopt;
}

// Only twentieths of a point are read as lengths; percentages and "auto" are not.
bool isWordDxa(const WordXmlElement &element)
{
    const std::optional<QStringView> type = wordAttr(element, u"type");
    return !type || *type == u"dxa";
}

// Runs after the choice between a cell's border and the table's, so a zero-width border on the
// cell hides the table's instead of falling back to it.
std::optional<WordBorder> wordVisibleBorder(const std::optional<WordBorder> &border)
{
    return border && border->width > 0 ? border : std::nullopt;
}

} // namespace

// Changes only the property the element names. The parent is tested first because inside tcBorders
// the element names are sides, not cell properties.
void readWordCellProperty(WordCellProps &props, const WordXmlElement &element,
                          QStringView parentName)
{
    const QStringView name = element.name;
    if (parentName == u"tcBorders") {
        props.borders = props.borders.apply(element);
    } else if (name == u"gridSpan") {
        // Clamped while still 64 bits wide, so the narrowing to int cannot overflow. A span of 0
        // becomes 1, and an unreadable one keeps the earlier value.
        if (const std::optional<std::int64_t> span = wordIntAttr(element, u"val"))
            props.gridSpan = int(std::clamp<std::int64_t>(*span, 1, 1000));
    } else if (name == u"vMerge") {
        const std::optional<QStringView> val = wordAttr(element, u"val");
        // Only "restart" begins a merge; a vMerge without a value continues the one above.
        props.vMerge = val && *val == u"restart" ? WordVMerge::restart : WordVMerge::merged;
    } else if (name == u"shd") {
        props.shading = readWordShadingFill(element);
    } else if (name == u"vAlign") {
        const QStringView val = wordAttr(element, u"val").value_or(QStringView());
        props.verticalAlign = val == u"center"   ? WordCellAlign::center
                              : val == u"bottom" ? WordCellAlign::bottom
                                                 : WordCellAlign::top;
    } else if (name == u"tcW") {
        // A percentage, "auto", zero or negative width leaves the width unset; a width of 10
        // twentieths, half a point, is raised to 1.
        const std::optional<double> width = wordTablePoints(element, u"w");
        if (isWordDxa(element) && width && *width > 0)
            props.width = std::clamp(*width, 1.0, kWordTableMaxWidth);
    }
}

// The table style supplies the starting borders and margins, which readTableProperty then
// overrides. Without a style margin each side gets 5.4 points, or 108 twentieths.
WordTableBuilder::WordTableBuilder(const WordTableStyle &style, bool topLevel,
                                   const WordLimits &limits)
    : m_limits(limits), m_topLevel(topLevel), m_borders(style.borders),
      m_cellMarginLeft(style.cellMarginLeft.value_or(5.4)),
      m_cellMarginRight(style.cellMarginRight.value_or(5.4))
{}

// The parent decides the meaning, since "left" names a border side under tblBorders but a margin
// under tblCellMar. Later calls win over earlier ones, so properties must arrive in document
// order.
void WordTableBuilder::readTableProperty(const WordXmlElement &element, QStringView parentName)
{
    const QStringView name = element.name;
    if (parentName == u"tblBorders") {
        m_borders = m_borders.apply(element);
    } else if (parentName == u"tblCellMar") {
        const std::optional<double> width = wordTablePoints(element, u"w");
        if (!width)
            return;
        const double margin = std::clamp(*width, 0.0, 144.0);
        if (name == u"left" || name == u"start")
            m_cellMarginLeft = margin;
        else if (name == u"right" || name == u"end")
            m_cellMarginRight = margin;
    } else if (parentName == u"tblPr" && name == u"jc") {
        const QStringView val = wordAttr(element, u"val").value_or(QStringView());
        m_alignment = val == u"center"                     ? WordAlignment::center
                      : (val == u"right" || val == u"end") ? WordAlignment::end
                                                           : WordAlignment::start;
    } else if (parentName == u"tblPr" && name == u"tblInd") {
        const std::optional<double> indent = wordTablePoints(element, u"w");
        // Negative indents are kept, down to -1440 points, so a table may start left of the
        // margin.
        if (isWordDxa(element) && indent)
            m_indent = std::clamp(*indent, -1440.0, 4320.0);
    }
}

void WordTableBuilder::addGridColumn(double width)
{
    // Columns past the limit are dropped here and reported once, by build().
    if (std::int64_t(m_grid.size()) >= m_limits.maxGridColumns) {
        m_columnsCut = true;
        return;
    }
    // The finite check has to come first, because clamp would let a NaN through.
    m_grid.push_back(std::isfinite(width) ? std::clamp(width, 1.0, kWordTableMaxWidth) : 72.0);
}

// The cursor is the grid column of the next cell; starting it at gridBefore leaves the skipped
// columns empty.
void WordTableBuilder::startRow(int gridBefore)
{
    m_rows.emplace_back();
    m_cursor = std::max(gridBefore, 0);
}

void WordTableBuilder::setRowHeight(double height, bool exact)
{
    if (m_rows.empty() || !std::isfinite(height))
        return;
    m_rows.back().height = std::clamp(height, 0.0, kWordTableMaxWidth);
    m_rows.back().exactHeight = exact;
}

void WordTableBuilder::setRowHeader(bool header)
{
    if (!m_rows.empty())
        m_rows.back().repeatHeader = header;
}

// Drops a row that received no cells. A row made only of merged or cut cells has hasCells set and
// stays, because row spans and merge positions count rows by index.
void WordTableBuilder::endRow()
{
    if (!m_rows.empty() && !m_rows.back().hasCells)
        m_rows.pop_back();
}

// Places a cell at the cursor, and either extends the cell above or stores a new one. Needs a row
// opened by startRow; without one the cell is ignored.
void WordTableBuilder::addCell(const WordCellProps &props, std::vector<WordBlockHandle> blocks)
{
    if (m_rows.empty())
        return;
    const int maxColumns = int(m_limits.maxGridColumns);
    const std::size_t rowIndex = m_rows.size() - 1;
    Row &row = m_rows.back();
    row.hasCells = true;
    int span = std::max(props.gridSpan, 1);
    const int column = m_cursor;
    // The cursor advances before any early return, so cells after a merged or dropped one keep
    // their columns. The cap keeps it within int range however many cells a row has.
    m_cursor = int(std::min<std::int64_t>(std::int64_t(m_cursor) + span, 1'000'000));
    if (column >= maxColumns) {
        m_columnsCut = true;
        return;
    }
    // A cell that straddles the limit is narrowed: with 60 columns allowed, a span of 5 at column
    // 58 becomes 2.
    if (column + span > maxColumns) {
        m_columnsCut = true;
        span = maxColumns - column;
    }
    // A merged cell joins the one above only if that cell ends exactly at this row and has the
    // same span. A restart in row 2 with rowSpan 1 ends at 3, so row 3 joins and raises it to 2.
    // The joined cell's own blocks are discarded; a cell that cannot join is stored as an ordinary
    // cell.
    if (props.vMerge == WordVMerge::merged) {
        const auto found = m_restarts.constFind(column);
        if (found != m_restarts.cend()) {
            Cell &above = m_rows[found->first].cells[found->second];
            if (std::size_t(above.row + above.rowSpan) == rowIndex && above.columnSpan == span) {
                ++above.rowSpan;
                return;
            }
        }
    }
    // Tested after the merge, so an existing cell can still grow downward when the cell limit is
    // reached.
    if (m_cellCount >= m_limits.maxTableCells) {
        m_cellsDropped = true;
        return;
    }
    row.cells.push_back({int(rowIndex), column, span, 1, props, std::move(blocks)});
    ++m_cellCount;
    m_columnCount = std::max(m_columnCount, column + span);
    // A new cell ends the merges that began in the columns it covers. This must precede the insert
    // below, which would otherwise be removed again.
    for (int c = column; c < column + span; ++c)
        m_restarts.remove(c);
    // Stored as row and cell indexes, not a pointer, because both vectors may reallocate as the
    // table grows.
    if (props.vMerge == WordVMerge::restart)
        m_restarts.insert(column, {rowIndex, row.cells.size() - 1});
}

// Grid widths come first. Without a grid, the first row's cell widths are shared evenly over their
// columns, so 120 points over 3 columns gives 40 each. The column count must be above zero because
// of the division below.
std::vector<double> WordTableBuilder::widths(int columns) const
{
    std::vector<std::optional<double>> filled(static_cast<std::size_t>(columns));
    for (std::size_t i = 0; i < m_grid.size() && i < filled.size(); ++i)
        filled[i] = m_grid[i];
    if (m_grid.empty() && !m_rows.empty()) {
        for (const Cell &cell : m_rows.front().cells) {
            if (!cell.props.width)
                continue;
            const double share = *cell.props.width / cell.columnSpan;
            for (int c = cell.column; c < cell.column + cell.columnSpan && c < columns; ++c)
                filled[std::size_t(c)] = share;
        }
    }
    // Without a grid, a column of unknown width gets an equal part of 468 points, such as 117 with
    // 4 columns; columns beyond a shorter grid get 72.
    const double fill = m_grid.empty() ? 468.0 / columns : 72.0;
    std::vector<double> out;
    out.reserve(filled.size());
    for (const std::optional<double> &slot : filled)
        out.push_back(slot.value_or(fill));
    return out;
}

// A side uses the cell's own border if set, else the table's outer border at the table's edge and
// its inside border elsewhere. Edges are those of the whole table, so a cell at a cut between
// pieces gets the inside border there.
WordBorders WordTableBuilder::bordersOf(const Cell &cell, int columns) const
{
    const WordTableBorders &own = cell.props.borders;
    const bool firstRow = cell.row == 0;
    const bool lastRow = std::size_t(cell.row + cell.rowSpan) >= m_rows.size();
    const auto side = [](const std::optional<WordBorder> &mine,
                         const std::optional<WordBorder> &table) {
        return wordVisibleBorder(mine ? mine : table);
    };
    WordBorders out;
    out.top = side(own.top, firstRow ? m_borders.top : m_borders.insideH);
    out.left = side(own.left, cell.column == 0 ? m_borders.left : m_borders.insideV);
    out.bottom = side(own.bottom, lastRow ? m_borders.bottom : m_borders.insideH);
    out.right = side(own.right, cell.column + cell.columnSpan >= columns ? m_borders.right
                                                                         : m_borders.insideV);
    return out;
}

// Where each piece ends: at the first row boundary at or after 50 rows that no vertical merge
// crosses, and never later than 100 rows after the piece's start.
std::vector<std::size_t> WordTableBuilder::pieceEnds() const
{
    const std::size_t total = m_rows.size();
    const std::size_t least = std::size_t(m_limits.tableRowsPerPiece);
    // Nested tables are never split, however long they are.
    if (!m_topLevel || total <= least)
        return {total};
    std::vector<std::size_t> ends;
    std::size_t first = 0;
    while (first < total) {
        std::size_t end = total;
        // A remainder of at most `least` rows becomes the last piece. With 50 rows per piece and
        // no merges, 120 rows end at 50, 100 and 120. The row count per piece must be above zero,
        // or `first` would not advance.
        if (first + least < total) {
            std::size_t limit = first + least;
            std::size_t scanned = first;
            // Moves the cut down until no scanned cell reaches past it. With 50 rows per piece, a
            // cell in row 48 spanning 5 rows moves the cut to 53, and rows 50 to 52 are then
            // checked too. `scanned` carries on between rounds, since rows already seen end at or
            // before the new limit.
            while (true) {
                std::size_t reach = limit;
                for (; scanned < limit; ++scanned)
                    for (const Cell &cell : m_rows[scanned].cells)
                        reach = std::max(reach, std::size_t(cell.row + cell.rowSpan));
                if (reach == limit) {
                    end = limit;
                    break;
                }
                // A chain of merges that runs too far is cut anyway; build() shortens the spans
                // that cross the cut.
                if (reach > first + 2 * least) {
                    end = first + 2 * least;
                    break;
                }
                limit = reach;
                if (reach >= total) {
                    end = total;
                    break;
                }
            }
        }
        ends.push_back(end);
        first = end;
    }
    return ends;
}

// Leaves the builder unchanged and returns no pieces when there are no rows or columns. The notes
// are added before that check, so cuts are reported even then.
std::vector<std::shared_ptr<const WordTable>> WordTableBuilder::build(PartialNotes &notes) const
{
    if (m_columnsCut)
        notes.addMessage(QStringLiteral("Some table columns are not shown"));
    if (m_cellsDropped)
        notes.addMessage(QStringLiteral("Some table cells are not shown"));
    const int columns = std::max(m_columnCount, int(m_grid.size()));
    if (m_rows.empty() || columns == 0)
        return {};
    const std::vector<double> columnWidths = widths(columns);
    // Only an unbroken run of header rows from the top counts; a header row after a normal row
    // does not repeat.
    std::size_t headers = 0;
    if (m_topLevel)
        while (headers < m_rows.size() && m_rows[headers].repeatHeader)
            ++headers;

    std::vector<std::shared_ptr<const WordTable>> pieces;
    std::size_t first = 0;
    for (const std::size_t end : pieceEnds()) {
        std::vector<WordTableRow> rows;
        rows.reserve(end - first);
        for (std::size_t r = first; r < end; ++r) {
            const Row &row = m_rows[r];
            std::vector<WordTableCell> cells;
            cells.reserve(row.cells.size());
            for (const Cell &cell : row.cells) {
                WordTableCell out;
                out.column = cell.column;
                out.columnSpan = cell.columnSpan;
                // A span is cut at the end of its piece: 5 rows starting at row 98 become 2 when
                // the piece ends at 100.
                out.rowSpan = int(std::min<std::size_t>(std::size_t(cell.rowSpan), end - r));
                out.blocks = freezeOfficeList(cell.blocks);
                out.shading = cell.props.shading;
                out.borders = bordersOf(cell, columns);
                out.verticalAlign = cell.props.verticalAlign;
                cells.push_back(std::move(out));
            }
            rows.push_back({freezeOfficeList(std::move(cells)), row.height, row.exactHeight,
                            pieces.empty() && r < headers});
        }
        // Every piece gets the full table's column widths, so the columns line up across pieces.
        // The last argument is true for each piece after the first.
        pieces.push_back(std::make_shared<const WordTable>(columnWidths, std::move(rows),
                                                           m_alignment, m_indent, m_cellMarginLeft,
                                                           m_cellMarginRight, !pieces.empty()));
        first = end;
    }
    return pieces;
}

// ---- the body reader's table handlers ----

WordOpenTable *WordBodyReader::State::frame() const
{
    if (frames.empty() || frames.back()->skipped || frames.back()->dropped)
        return nullptr;
    return frames.back().get();
}

// A skipped or dropped table is still pushed, so that its endTable pops its own entry and not that
// of the table around it.
void WordBodyReader::State::startTable()
{
    if (para)
        finishParagraph();
    auto table = std::make_unique<WordOpenTable>();
    table->depth = frames.empty() ? 1 : frames.back()->depth + 1;
    table->skipped = table->depth > context.limits.maxTableDepth;
    table->topLevel = frames.empty();
    // A table that is too deep does not use up a block.
    table->dropped = !table->skipped && !context.takeBlock();
    frames.push_back(std::move(table));
}

// Makes the builder on first use, when the style and the held properties are known. Null only when
// frame() is null.
WordTableBuilder *WordBodyReader::State::tableBuilder()
{
    WordOpenTable *table = frame();
    if (!table)
        return nullptr;
    if (table->builder)
        return table->builder.get();
    std::optional<QString> styleId;
    for (const WordOpenTable::Pending &pending : table->pending)
        if (pending.name == u"tblStyle") {
            const std::optional<QStringView> val = wordAttribute(pending.attributes, u"val");
            styleId = val ? std::optional<QString>(val->toString()) : std::nullopt;
        }
    // The style must be in place before the held properties are replayed, because they override
    // it.
    table->builder = std::make_unique<WordTableBuilder>(context.styles.tableStyle(styleId),
                                                        table->topLevel, context.limits);
    for (const WordOpenTable::Pending &pending : table->pending)
        table->builder->readTableProperty({pending.name, pending.attributes}, pending.parent);
    table->pending.clear();
    return table->builder.get();
}

// A table that ends before its grid or first row makes its builder once it is already off the
// stack; it goes back on for the call.
WordTableBuilder *WordBodyReader::State::tableBuilderFor(std::unique_ptr<WordOpenTable> &popped)
{
    // tableBuilder() works on the top of the stack, so the caller must already have ruled out
    // skipped and dropped tables, or this gives null.
    frames.push_back(std::move(popped));
    WordTableBuilder *builder = tableBuilder();
    popped = std::move(frames.back());
    frames.pop_back();
    return builder;
}

// Sorts a property by its parent and grandparent, so that tblBorders, for example, counts only
// directly inside tblPr.
void WordBodyReader::State::tableProperty(WordTag parent, WordTag grandparent)
{
    WordOpenTable *table = frame();
    if (!table)
        return;
    const WordXmlElement element{events->localName(), attributes()};
    if ((parent == WordTag::tblPr && grandparent == WordTag::tbl) ||
        ((parent == WordTag::tblBorders || parent == WordTag::tblCellMar) &&
         grandparent == WordTag::tblPr)) {
        // Properties after the grid or the first row are too late to count.
        if (!table->builder)
            table->pending.push_back(
                {element.name.toString(), element.attributes, wordTagName(parent).toString()});
    } else if (parent == WordTag::trPr && grandparent == WordTag::tr) {
        if (element.name == u"gridBefore") {
            if (const std::optional<std::int64_t> count = wordIntAttr(element, u"val"))
                table->gridBefore = int(std::clamp<std::int64_t>(*count, 0, 64));
        } else if (element.name == u"trHeight") {
            if (const std::optional<double> height = pt(u"val")) {
                table->rowHeight = height;
                table->rowExact = attr(u"hRule").value_or(QStringView()) == u"exact";
            }
        } else if (element.name == u"tblHeader") {
            table->rowHeader = wordToggle(element);
        }
    } else if (table->cellOpen &&
               ((parent == WordTag::tcPr && grandparent == WordTag::tc) ||
                (parent == WordTag::tcBorders && grandparent == WordTag::tcPr))) {
        readWordCellProperty(table->cellProps, element, wordTagName(parent));
    }
}

// Only resets the row's state. The builder's row opens with the first cell, once the row
// properties have been read, so a row without cells never reaches it.
void WordBodyReader::State::startRow()
{
    WordOpenTable *table = frame();
    if (!table)
        return;
    table->gridBefore = 0;
    table->rowHeight.reset();
    table->rowExact = table->rowHeader = table->rowOpen = false;
    if (table->builder && table->builder->cellCount() >= context.limits.maxTableCells) {
        table->builder->noteDropped();
        skipDepth = stack.size();
    }
}

void WordBodyReader::State::startCell()
{
    WordOpenTable *table = frame();
    // A second cell start inside an open cell is ignored, which keeps the container and field
    // scope pushes in pairs.
    if (!table || table->cellOpen)
        return;
    if (table->builder && table->builder->cellCount() >= context.limits.maxTableCells) {
        table->builder->noteDropped();
        skipDepth = stack.size();
        return;
    }
    // The first cell opens the row. startRow has to come first, since the height and header
    // setters change the builder's last row.
    if (!table->rowOpen) {
        table->rowOpen = true;
        WordTableBuilder *builder = tableBuilder();
        builder->startRow(table->gridBefore);
        if (table->rowHeight)
            builder->setRowHeight(*table->rowHeight, table->rowExact);
        builder->setRowHeader(table->rowHeader);
    }
    table->cellOpen = true;
    table->cellProps = WordCellProps();
    table->cellBlocks.clear();
    // Points into the open table itself, which stays put while nested tables grow the stack
    // because the stack holds it by unique_ptr.
    containers.push_back(&table->cellBlocks);
    enterFieldScope();
}

// Undoes what startCell set up and hands the blocks to the builder, which exists whenever a cell
// is open.
void WordBodyReader::State::closeCell(WordOpenTable &table, bool counting)
{
    if (!table.cellOpen)
        return;
    table.cellOpen = false;
    if (!containers.empty() && containers.back() == &table.cellBlocks)
        containers.pop_back();
    leaveFieldScope();
    std::vector<WordBlockHandle> blocks = std::move(table.cellBlocks);
    table.cellBlocks.clear();
    // An empty cell gets an empty paragraph. When counting, that paragraph needs a block from the
    // budget, and without one the cell is not added.
    if (blocks.empty()) {
        if (counting && !context.takeBlock())
            return;
        blocks.push_back(WordParagraph::empty());
    }
    table.builder->addCell(table.cellProps, std::move(blocks));
}

void WordBodyReader::State::endCell()
{
    // Finished while the cell's list is still the current container, before closeCell removes it.
    if (para)
        finishParagraph();
    if (WordOpenTable *table = frame())
        closeCell(*table, true);
}

void WordBodyReader::State::endRow()
{
    WordOpenTable *table = frame();
    // rowOpen is set only by a first cell, so the builder exists past this check.
    if (!table || !table->rowOpen)
        return;
    table->builder->endRow();
    table->rowOpen = false;
}

// Also completes a cell or row left open. `counting` only decides whether an empty paragraph made
// for such a cell is charged to the block budget.
void WordBodyReader::State::endTable(bool counting)
{
    if (para)
        finishParagraph();
    if (frames.empty())
        return;
    std::unique_ptr<WordOpenTable> table = std::move(frames.back());
    frames.pop_back();
    if (table->skipped || table->dropped)
        return;
    closeCell(*table, counting);
    if (table->rowOpen) {
        table->builder->endRow();
        table->rowOpen = false;
    }
    WordTableBuilder *builder = table->builder ? table->builder.get() : tableBuilderFor(table);
    const std::vector<std::shared_ptr<const WordTable>> pieces = builder->build(context.notes);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // startTable already took the block for the first piece; each further piece takes its own,
        // and the rest are left out once none remain.
        if (i > 0 && !context.takeBlock())
            break;
        sink().push_back(pieces[i]);
    }
}

// Closes from the innermost table outward, so a nested table reaches its outer cell before that
// cell is closed. Each call pops one table, which ends the loop.
void WordBodyReader::State::unwindTables()
{
    while (!frames.empty())
        endTable(false);
}

} // namespace orvo
