#pragma once

#include "services/viewer/package/viewer_parse_job.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// The immutable result of reading a spreadsheet: a Workbook of Sheets whose cells live in a
// compact, row-sorted columnar store. Readers fill a SheetCellsBuilder per sheet over one
// CellStyleTable per workbook; views only read the built model.
//
//   CellStyleTable styles;
//   SheetCellsBuilder builder(styles);
//   builder.add(0, 0, 42, QStringLiteral("42"));
//   const SheetCells cells = builder.build();
//   std::optional<Cell> a1 = cells.cell(0, 0);
//
// Coordinates are zero-based (row, column); ranges are inclusive. Colours are ARGB; none means no
// colour. The file also holds two text utilities used across the system.
namespace orvo {

// The decimal text of `n` with "," between groups of three digits from the right and "-" in
// front when negative: -1234567 gives "-1,234,567".
QString groupThousands(std::int64_t n);

// The one cap on cell texts and sheet names: 32,767 UTF-16 units, never splitting a surrogate
// pair.
inline constexpr qsizetype kCellTextCap = 32'767;
QString capCellText(const QString &text);

// Appends `text` as UTF-8, as rows keep their display texts; a lone surrogate becomes U+FFFD, as
// QString::toUtf8 writes it.
void appendUtf8(std::string &out, QStringView text);

enum class HorizontalAlignment {
    general,
    left,
    center,
    right,
    fill,
    justify,
    centerContinuous,
    distributed
};
enum class VerticalAlignment { top, center, bottom, justify, distributed };
// `doubleLine` is the member named "double" (a keyword here).
enum class BorderLineStyle {
    none,
    thin,
    medium,
    dashed,
    dotted,
    thick,
    doubleLine,
    hair,
    mediumDashed,
    dashDot,
    mediumDashDot,
    dashDotDot,
    mediumDashDotDot,
    slantDashDot
};

// "HorizontalAlignment.center" and so on.
QString toString(HorizontalAlignment value);
QString toString(VerticalAlignment value);
QString toString(BorderLineStyle value);

struct CellBorder {
    BorderLineStyle style = BorderLineStyle::none;
    std::optional<std::uint32_t> argb;

    bool operator==(const CellBorder &) const = default;
};

struct CellStyle {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    double fontSize = 11;
    std::optional<std::uint32_t> fontArgb;
    std::optional<std::uint32_t> fillArgb;
    HorizontalAlignment horizontal = HorizontalAlignment::general;
    VerticalAlignment vertical = VerticalAlignment::bottom;
    bool wrap = false;
    std::int64_t indent = 0;
    CellBorder top;
    CellBorder right;
    CellBorder bottom;
    CellBorder left;
    bool generalFormat = true;

    // A NaN font size never compares equal, as doubles do.
    bool operator==(const CellStyle &) const = default;
};

std::size_t qHash(const CellStyle &style, std::size_t seed = 0);

struct CellStyleHash {
    std::size_t operator()(const CellStyle &style) const { return qHash(style); }
};

struct CellRange {
    std::int64_t firstRow = 0;
    std::int64_t firstColumn = 0;
    std::int64_t lastRow = 0;
    std::int64_t lastColumn = 0;

    bool operator==(const CellRange &) const = default;
    bool contains(std::int64_t row, std::int64_t column) const
    {
        return row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn;
    }
    // "CellRange(1, 2, 3, 4)".
    QString toString() const;
};

std::size_t qHash(const CellRange &range, std::size_t seed = 0);

using CellStylePtr = std::shared_ptr<const CellStyle>;
using CellStyleList = std::shared_ptr<const std::vector<CellStylePtr>>;

// One cell as a lookup materialises it; nothing is cached.
struct Cell {
    QVariant value; // a number (qint64 or double), a text, a bool, or null
    QString display;
    std::optional<std::uint32_t> displayArgb; // none: the style's font colour
    std::optional<QString> formula;
    bool sharedFormula = false;
    bool arrayFormula = false;
    bool error = false;
    CellStylePtr style;
};

// Where the rows of one sheet keep their cells: blocks carved from a few large chunks, so that a
// million cells cost a handful of allocations and the memory behind them is touched once. Chunks
// from 2 MiB up ask the system for large pages, which makes that first touch far cheaper.
class CellArena {
public:
    CellArena() = default;
    ~CellArena();
    CellArena(const CellArena &) = delete;
    CellArena &operator=(const CellArena &) = delete;

    // Room for `bytes`, aligned to 8; lives as long as the arena.
    std::byte *allocate(std::size_t bytes);

private:
    struct Chunk {
        std::byte *data = nullptr;
        std::size_t size = 0;
        bool mapped = false;
    };
    std::vector<Chunk> m_chunks;
    std::size_t m_used = 0;
};

// Position -> attribute for the few cells of a row that have one, sorted by position: a row's
// colours, formulas or flags in one small array (a hash table per row would outweigh the row).
template <typename T> class PositionMap {
public:
    bool isEmpty() const { return m_entries.empty(); }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    const T *find(int position) const
    {
        const auto at = lowerBound(position);
        return at != m_entries.end() && at->first == position ? &at->second : nullptr;
    }
    T value(int position, T fallback) const
    {
        const T *found = find(position);
        return found ? *found : fallback;
    }
    void insert(int position, T value)
    {
        if (m_entries.empty() || m_entries.back().first < position) {
            m_entries.emplace_back(position, std::move(value));
            return;
        }
        const auto at = lowerBound(position);
        if (at != m_entries.end() && at->first == position)
            at->second = std::move(value);
        else
            m_entries.emplace(at, position, std::move(value));
    }
    void remove(int position)
    {
        const auto at = lowerBound(position);
        if (at != m_entries.end() && at->first == position)
            m_entries.erase(at);
    }
    // The entries moved to the positions `newAt` gives.
    PositionMap rekeyed(const std::vector<int> &newAt) const
    {
        PositionMap result;
        result.m_entries.reserve(m_entries.size());
        for (const auto &[position, value] : m_entries)
            result.m_entries.emplace_back(newAt[std::size_t(position)], value);
        std::sort(result.m_entries.begin(), result.m_entries.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        return result;
    }
    void squeeze() { m_entries.shrink_to_fit(); }
    // Empties the map and keeps its room.
    void clear() { m_entries.clear(); }
    const std::vector<std::pair<int, T>> &entries() const { return m_entries; }

private:
    using Entries = std::vector<std::pair<int, T>>;
    typename Entries::iterator lowerBound(int position)
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), position,
                                [](const auto &entry, int p) { return entry.first < p; });
    }
    typename Entries::const_iterator lowerBound(int position) const
    {
        return std::lower_bound(m_entries.begin(), m_entries.end(), position,
                                [](const auto &entry, int p) { return entry.first < p; });
    }
    Entries m_entries;
};

// The styles of one workbook while it is read, interned by value; id 0 is the default style.
class CellStyleTable {
public:
    static constexpr int kMaxStyles = 65'536;

    CellStyleTable();

    // The id of an equal style, else a new id; a full table answers 0 (the default style).
    std::uint16_t intern(const CellStyle &style);
    CellStyleList freeze() const;
    const CellStyle &operator[](std::uint16_t id) const { return *m_styles[id]; }
    int size() const { return int(m_styles.size()); }

private:
    std::vector<CellStylePtr> m_styles;
    std::unordered_map<CellStyle, std::uint16_t, CellStyleHash> m_ids;
};

// The rare attributes of the cells of a row being built, by position.
struct SheetRowExtras {
    PositionMap<std::uint32_t> colours;
    PositionMap<QString> formulas;
    PositionMap<std::uint8_t> flags;

    bool isEmpty() const { return colours.isEmpty() && formulas.isEmpty() && flags.isEmpty(); }
    void clear()
    {
        colours.clear();
        formulas.clear();
        flags.clear();
    }
};

// What the rows of one sheet share: the arena of their cell blocks, the text values (equal short
// texts stored once), other values and the formulas.
struct SheetCellPool {
    CellArena arena;
    std::vector<QString> texts;
    std::vector<QVariant> others; // values of any other type, as given
    std::vector<QString> formulas;
};

// The cells of one row in ascending column order, in one block of parallel arrays: eight bytes
// of value (the number, the bool, or which text), the end of the display text, the column, the
// style id and the value's kind, then the display texts as UTF-8. A display that is the cell's own
// text value is not stored twice: it is marked and read from the value.
class SheetRow {
public:
    qsizetype size() const { return m_count; }
    std::uint16_t column(qsizetype at) const { return columns()[at]; }
    std::uint16_t styleId(qsizetype at) const { return styleIds()[at]; }
    bool hasValue(qsizetype at) const { return kinds()[at] != kindNull; }
    QVariant value(qsizetype at) const;
    // The value at `at` when it is a text, else null.
    const QString *text(qsizetype at) const
    {
        return kinds()[at] == kindText ? &m_pool->texts[payloads()[at]] : nullptr;
    }
    QString display(qsizetype at) const;
    // True when the display text at `at` is empty; reads no text.
    bool displayIsEmpty(qsizetype at) const
    {
        const std::uint32_t end = ends()[at];
        if (end & kValueText)
            return text(at)->isEmpty();
        const std::uint32_t start = at == 0 ? 0 : ends()[at - 1] & ~kValueText;
        return end == start;
    }
    std::optional<std::uint32_t> colour(qsizetype at) const;
    const QString *formula(qsizetype at) const;
    std::uint8_t flags(qsizetype at) const;
    // The position of the first column not below `column`.
    qsizetype lowerBound(std::int64_t column) const;

    enum Kind : std::uint8_t { kindNull, kindInteger, kindReal, kindBool, kindText, kindOther };
    static constexpr std::uint32_t kValueText = 0x80000000u;
    static constexpr std::size_t blockBytes(std::size_t cells, std::size_t displayBytes)
    {
        return cells * 17 + displayBytes;
    }

private:
    friend class SheetCellsBuilder;
    const std::uint64_t *payloads() const
    {
        return reinterpret_cast<const std::uint64_t *>(m_block);
    }
    const std::uint32_t *ends() const
    {
        return reinterpret_cast<const std::uint32_t *>(m_block + 8 * std::size_t(m_count));
    }
    const std::uint16_t *columns() const
    {
        return reinterpret_cast<const std::uint16_t *>(m_block + 12 * std::size_t(m_count));
    }
    const std::uint16_t *styleIds() const
    {
        return reinterpret_cast<const std::uint16_t *>(m_block + 14 * std::size_t(m_count));
    }
    const std::uint8_t *kinds() const
    {
        return reinterpret_cast<const std::uint8_t *>(m_block + 16 * std::size_t(m_count));
    }
    const char *displayBytes() const
    {
        return reinterpret_cast<const char *>(m_block + 17 * std::size_t(m_count));
    }

    const std::byte *m_block = nullptr;
    const SheetCellPool *m_pool = nullptr;
    // The row's colours, formulas and flags, when it has any: three counts, then for each, in
    // this order, pairs of position and colour, formula index or flag bits.
    const std::uint32_t *m_extras = nullptr;
    // The value of the pair for `at` in the `list`th list of the extras, or null.
    const std::uint32_t *extra(int list, qsizetype at) const;
    std::uint32_t m_count = 0;
};

// The stored cells of one sheet, row-sorted and columnar. Cheap to copy: the rows are shared.
class SheetCells {
public:
    // The flag bits of a cell.
    static constexpr std::uint8_t kSharedFormula = 1;
    static constexpr std::uint8_t kArrayFormula = 2;
    static constexpr std::uint8_t kError = 4;

    using Row = SheetRow;

    SheetCells();

    std::optional<Cell> cell(std::int64_t row, std::int64_t column) const;
    // The cells of `row` from `firstColumn` to `lastColumn`, ascending, produced while the
    // caller walks them: call `visit(column, cell)`; return false from it to stop.
    template <typename Visit>
    void cellsInRowRange(std::int64_t row, std::int64_t firstColumn, std::int64_t lastColumn,
                         Visit visit) const;
    // Every stored cell inside `range` with its stored value and display text, as
    // `visit(row, column, const QVariant &value, const QString &display)`; cells stored only for
    // their style come with a null value and "". Makes no Cell.
    template <typename Visit> void sweep(const CellRange &range, Visit visit) const;

    const std::vector<std::int32_t> &rowNumbers() const { return m_data->rowNumbers; }
    const std::vector<Row> &rowData() const { return m_data->rows; }
    const CellStyleList &styles() const { return m_data->styles; }

private:
    friend class SheetCellsBuilder;
    struct Data {
        std::vector<std::int32_t> rowNumbers;
        std::vector<Row> rows;
        CellStyleList styles;
        std::unique_ptr<const SheetCellPool> pool;
    };

    qsizetype rowIndex(std::int64_t row) const;
    Cell cellAt(const Row &row, qsizetype position) const;

    std::shared_ptr<const Data> m_data;
};

// The optional attributes of a cell given to SheetCellsBuilder::add.
struct CellExtras {
    std::optional<std::uint32_t> displayArgb;
    std::optional<QString> formula;
    bool sharedFormula = false;
    bool arrayFormula = false;
    bool error = false;
    std::uint16_t styleId = 0;
};

// Collects the cells of one sheet in any order; appending in row and column order costs no
// search.
class SheetCellsBuilder {
public:
    explicit SheetCellsBuilder(CellStyleTable &styleTable);

    // True when a new cell was stored, false when the cell at (row, column) was replaced: its
    // value, display, style and attributes are then all the new ones. `column` must fit 16 bits.
    bool add(std::int64_t row, std::int64_t column, QVariant value, QStringView display,
             const CellExtras &extras = {});
    // The same for a number, a bool or no value given as a row's kind and payload (a real's or
    // an integer's bits, 0 or 1), with the display already in UTF-8: a reader that parsed the
    // value itself makes no QVariant and no QString for it.
    bool addPlain(std::int64_t row, std::int64_t column, SheetRow::Kind kind, std::uint64_t payload,
                  QByteArrayView displayUtf8, const CellExtras &extras = {});
    // The same for a text value shown as it is.
    bool addText(std::int64_t row, std::int64_t column, QString text,
                 const CellExtras &extras = {});
    // The place of `text` among the sheet's texts, for addTextAt; equal short texts share one.
    std::uint64_t internText(QString text) { return placeText(std::move(text)); }
    // A text value shown as it is, given by its place from internText.
    bool addTextAt(std::int64_t row, std::int64_t column, std::uint64_t text,
                   const CellExtras &extras = {});
    // Room for about this many rows, made ahead; changes nothing else.
    void reserveRows(std::size_t rows);
    // Builds the store and empties the builder; count, maxRow and maxColumn keep their values.
    SheetCells build();

    std::int64_t count() const { return m_count; }
    std::int64_t maxRow() const { return m_maxRow; }
    std::int64_t maxColumn() const { return m_maxColumn; }

private:
    // The row being filled, in arrays reused from row to row; a row is written into its block
    // once it is complete, so the block is made once and at its final size.
    struct Staging {
        std::vector<std::uint16_t> columns;
        std::vector<std::uint16_t> styleIds;
        std::vector<std::uint8_t> kinds;
        std::vector<std::uint64_t> payloads;
        std::vector<std::uint32_t> ends; // display ends, kValueText marking a value's own text
        std::string bytes;               // the display texts, UTF-8
        SheetRowExtras extras;
        bool sorted = true;

        // Stores the cell at `column`; `display` is UTF-8, unused when `valueText`.
        bool add(std::uint16_t column, std::uint16_t styleId, SheetRow::Kind kind,
                 std::uint64_t payload, bool valueText, QByteArrayView display,
                 const CellExtras &extras);
        void clear();
    };
    // The index in m_rows of the row, made when missing, its cells in the staging arrays.
    std::size_t rowFor(std::int64_t row);
    // Writes the staged row into its block.
    void commitStaged();
    // Takes a written row back into the staging arrays, for a row that gets more cells later.
    void restage(std::size_t index);
    // The kind and payload of a value; texts go to the pool.
    std::pair<SheetRow::Kind, std::uint64_t> place(QVariant &&value);
    std::uint64_t placeText(QString &&text);
    // Counts a cell that `Staging::add` stored anew.
    bool counted(bool appended, std::int64_t row, std::int64_t column);

    CellStyleTable &m_styleTable;
    std::unique_ptr<SheetCellPool> m_pool;
    // Short texts stored once: text -> index in the pool.
    QHash<QString, std::uint32_t> m_shortTexts;
    // The rows in order of arrival.
    std::vector<std::int32_t> m_rowNumbers;
    std::vector<SheetCells::Row> m_rows;
    // Row number -> index, kept only once a row arrives below an earlier one.
    std::unordered_map<std::int64_t, std::size_t> m_rowIndex;
    bool m_rowsAscending = true;
    Staging m_staging;
    std::string m_displayUtf8; // the display of the cell being added, reused
    static constexpr std::size_t kNone = std::size_t(-1);
    std::size_t m_staged = kNone;
    std::int64_t m_lastRowNumber = -1;
    std::int64_t m_count = 0;
    std::int64_t m_maxRow = -1;
    std::int64_t m_maxColumn = -1;
};

struct Sheet {
    QString name;
    std::int64_t lastRow = -1;
    std::int64_t lastColumn = -1;
    std::map<std::int64_t, double> columnWidths; // px
    std::map<std::int64_t, double> rowHeights;   // px
    double defaultColumnWidth = 64;
    double defaultRowHeight = 20;
    std::set<std::int64_t> hiddenRows;
    std::set<std::int64_t> hiddenColumns;
    bool zeroHeight = false;
    std::set<std::int64_t> shownRows; // empty unless zeroHeight
    std::int64_t frozenRows = 0;
    std::int64_t frozenColumns = 0;
    std::vector<CellRange> merges;
    SheetCells cells;
    bool showGridLines = true;
    // Read from delimited text: every value is a text; numeric-looking texts count as numbers.
    bool textValues = false;

    bool isRowHidden(std::int64_t row) const;
};

struct Workbook {
    std::vector<Sheet> sheets;
    std::optional<QString> partialNote;
    std::optional<QString> infoNote;
};

// The immutable workbook as readers hand it over.
using WorkbookHandle = std::shared_ptr<const Workbook>;

// The end of a read that cannot show the file; the message is the sentence for the user.
class WorkbookRejected : public ViewerParseRejection {
public:
    using ViewerParseRejection::ViewerParseRejection;

    QString toString() const { return QStringLiteral("WorkbookRejected: ") + message(); }
};

template <typename Visit>
void SheetCells::cellsInRowRange(std::int64_t row, std::int64_t firstColumn,
                                 std::int64_t lastColumn, Visit visit) const
{
    const qsizetype index = rowIndex(row);
    if (index < 0)
        return;
    const Row &data = m_data->rows[index];
    for (qsizetype at = data.lowerBound(firstColumn);
         at < data.size() && data.column(at) <= lastColumn; ++at) {
        if (!visit(std::int64_t(data.column(at)), cellAt(data, at)))
            return;
    }
}

template <typename Visit> void SheetCells::sweep(const CellRange &range, Visit visit) const
{
    const std::vector<std::int32_t> &rows = m_data->rowNumbers;
    auto rowAt = std::lower_bound(rows.begin(), rows.end(), range.firstRow);
    for (; rowAt != rows.end() && *rowAt <= range.lastRow; ++rowAt) {
        const Row &data = m_data->rows[rowAt - rows.begin()];
        for (qsizetype at = data.lowerBound(range.firstColumn);
             at < data.size() && data.column(at) <= range.lastColumn; ++at)
            visit(std::int64_t(*rowAt), std::int64_t(data.column(at)), data.value(at),
                  data.display(at));
    }
}

} // namespace orvo
