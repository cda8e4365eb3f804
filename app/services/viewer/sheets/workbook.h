#pragma once

#include "services/viewer/package/viewer_parse_job.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// The display texts of one row laid end to end: one allocation per row instead of one per cell,
// which is what keeps a million display texts small and quick to store. A display that is the
// cell's own text value is not copied (a long shared string may stand in many cells); it is
// marked and read from the value.
class PackedTexts {
public:
    qsizetype size() const { return qsizetype(m_ends.size()); }
    bool isValueText(qsizetype index) const { return m_ends[index] & kValueText; }
    // The packed text at `index`; empty for a value text.
    QStringView at(qsizetype index) const
    {
        const std::uint32_t start = index == 0 ? 0 : m_ends[index - 1] & ~kValueText;
        return QStringView(m_text).sliced(start, (m_ends[index] & ~kValueText) - start);
    }
    qsizetype characters() const { return m_text.size(); }
    void reserve(qsizetype texts, qsizetype characters);
    void append(QStringView text);
    void appendValueText();
    void replace(qsizetype index, QStringView text, bool valueText);
    // The texts in the order of `order` (positions into this list).
    PackedTexts permuted(const std::vector<int> &order) const;
    void squeeze();

private:
    static constexpr std::uint32_t kValueText = 0x80000000u;

    QString m_text;
    std::vector<std::uint32_t> m_ends;
};

// The values of one row's cells, columnar: a kind and eight bytes per cell (the number, the bool,
// or where the text is), the texts apart; a third of the room a list of QVariant takes.
class PackedValues {
public:
    qsizetype size() const { return qsizetype(m_kinds.size()); }
    void reserve(std::size_t cells);
    void push_back(QVariant value);
    void set(qsizetype index, QVariant value);
    QVariant operator[](qsizetype index) const;
    bool isNull(qsizetype index) const { return m_kinds[std::size_t(index)] == null; }
    // The value at `index` when it is a text, else null.
    const QString *text(qsizetype index) const
    {
        return m_kinds[std::size_t(index)] == textKind ? &m_texts[m_payloads[std::size_t(index)]]
                                                       : nullptr;
    }
    // The values in the order of `order` (positions into this list).
    PackedValues permuted(const std::vector<int> &order) const;
    void shrink_to_fit();

private:
    enum Kind : std::uint8_t { null, integer, real, boolean, textKind, other };
    void store(std::size_t index, QVariant &&value);

    std::vector<std::uint8_t> m_kinds;
    std::vector<std::uint64_t> m_payloads; // the bits of the number or bool, or an index
    std::vector<QString> m_texts;
    std::vector<QVariant> m_others; // values of any other type, as given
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

// The stored cells of one sheet, row-sorted and columnar. Cheap to copy: the rows are shared.
class SheetCells {
public:
    // The flag bits of a cell.
    static constexpr std::uint8_t kSharedFormula = 1;
    static constexpr std::uint8_t kArrayFormula = 2;
    static constexpr std::uint8_t kError = 4;

    struct Row {
        std::vector<std::uint16_t> columns; // strictly ascending
        std::vector<std::uint16_t> styleIds;
        PackedValues values;
        PackedTexts displays;

        QStringView display(qsizetype position) const
        {
            if (displays.isValueText(position))
                return *values.text(position);
            return displays.at(position);
        }
        // Position -> attribute, only for the cells that have one (empty maps cost nothing).
        PositionMap<std::uint32_t> colours;
        PositionMap<QString> formulas;
        PositionMap<std::uint8_t> flags;
    };

    SheetCells();

    std::optional<Cell> cell(std::int64_t row, std::int64_t column) const;
    // The cells of `row` from `firstColumn` to `lastColumn`, ascending, produced while the
    // caller walks them: call `visit(column, cell)`; return false from it to stop.
    template <typename Visit>
    void cellsInRowRange(std::int64_t row, std::int64_t firstColumn, std::int64_t lastColumn,
                         Visit visit) const;
    // Every stored cell inside `range` with its stored value and display text, as
    // `visit(row, column, const QVariant &value, QStringView display)`; cells stored only for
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
    };

    qsizetype rowIndex(std::int64_t row) const;
    Cell cellAt(const Row &row, qsizetype position) const;
    static qsizetype lowerBound(const std::vector<std::uint16_t> &columns, std::int64_t column);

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
    // Room for about this many rows, made ahead; changes nothing else.
    void reserveRows(std::size_t rows);
    // Builds the store and empties the builder; count, maxRow and maxColumn keep their values.
    SheetCells build();

    std::int64_t count() const { return m_count; }
    std::int64_t maxRow() const { return m_maxRow; }
    std::int64_t maxColumn() const { return m_maxColumn; }

private:
    // The row of the store that collects a row's cells, and whether they came in column order.
    struct RowBuilder {
        SheetCells::Row &row;
        char &sorted;

        bool add(std::uint16_t column, std::uint16_t styleId, QVariant value, QStringView display,
                 const CellExtras &extras);
        void reserve(std::size_t cells, qsizetype characters);
        // Puts the cells in column order and gives back spare room.
        void finish();
    };
    // The index in m_rows of the row's builder, made when missing.
    std::size_t rowFor(std::int64_t row);

    CellStyleTable &m_styleTable;
    // The rows in order of arrival; built in place, so that the store takes them as they are.
    std::vector<std::int32_t> m_rowNumbers;
    std::vector<SheetCells::Row> m_rows;
    std::vector<char> m_rowSorted;
    // Row number -> index, kept only once a row arrives below an earlier one.
    std::unordered_map<std::int64_t, std::size_t> m_rowIndex;
    bool m_rowsAscending = true;
    std::size_t m_lastRow = 0;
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
    for (qsizetype at = lowerBound(data.columns, firstColumn);
         at < qsizetype(data.columns.size()) && data.columns[at] <= lastColumn; ++at) {
        if (!visit(std::int64_t(data.columns[at]), cellAt(data, at)))
            return;
    }
}

template <typename Visit> void SheetCells::sweep(const CellRange &range, Visit visit) const
{
    const std::vector<std::int32_t> &rows = m_data->rowNumbers;
    auto rowAt = std::lower_bound(rows.begin(), rows.end(), range.firstRow);
    for (; rowAt != rows.end() && *rowAt <= range.lastRow; ++rowAt) {
        const Row &data = m_data->rows[rowAt - rows.begin()];
        for (qsizetype at = lowerBound(data.columns, range.firstColumn);
             at < qsizetype(data.columns.size()) && data.columns[at] <= range.lastColumn; ++at)
            visit(std::int64_t(*rowAt), std::int64_t(data.columns[at]), data.values[at],
                  data.display(at));
    }
}

} // namespace orvo
