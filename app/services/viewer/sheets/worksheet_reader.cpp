// One worksheet part into a Sheet: geometry (column widths, row heights, defaults, hidden rows
// and columns, frozen panes, merges, grid lines) and cells (positions, shared and array formulas,
// typed values, display texts from the number-format engine, interned styles), in a single pass
// of the sheet scanner, under the preview's caps.

#include "services/viewer/sheets/number_format_rendering.h"
#include "services/viewer/sheets/sheet_xml_scanner.h"
#include "services/viewer/sheets/xlsx_reader.h"

#include <QRegularExpression>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace orvo {

namespace {

// Limits on what one scan keeps. Merges, shared formula masters and array formula ranges past them
// are dropped without a note, while the cells themselves are still read.
constexpr std::size_t kMaxMerges = 65'536;
constexpr int kMaxSharedMasters = 65'536;
constexpr std::size_t kMaxArrayFormulas = 4'096;

// N counts the literal's closing zero byte, so N - 1 characters are compared: for "row", N is 4
// and only a name of exactly three bytes can match.
template <std::size_t N> bool sheetNameIs(QByteArrayView name, const char (&literal)[N])
{
    return name.size() == qsizetype(N - 1) && std::memcmp(name.data(), literal, N - 1) == 0;
}

bool sheetIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads the whole text as one number, apart from blanks around it: " 12 " gives 12, while "12a", a
// text of blanks and a number too large for a double give nothing. Callers check ranges
// themselves.
std::optional<double> sheetDecimal(QByteArrayView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && sheetIsBlank(text[first]))
        ++first;
    while (last > first && sheetIsBlank(text[last - 1]))
        --last;
    if (first == last)
        return std::nullopt;
    const char *begin = text.data() + first;
    const char *end = text.data() + last;
    // std::from_chars refuses a leading plus, so it is stepped over here. "+5" gives 5; "+-5"
    // keeps its plus and is refused further down.
    if (*begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+')
        ++begin;
    // Whole numbers of up to 15 digits, most of a sheet's numbers, convert exactly as they are.
    const bool negative = *begin == '-';
    const char *digits = begin + (negative ? 1 : 0);
    // Fifteen digits stay below 2^53, so the double holds the integer exactly. Negating after the
    // conversion keeps "-0" a negative zero, which an integer would lose. "12.5" stops at its dot
    // and goes on to from_chars, as does a lone minus sign.
    if (digits < end && end - digits <= 15) {
        std::int64_t whole = 0;
        const char *at = digits;
        while (at < end && *at >= '0' && *at <= '9')
            whole = whole * 10 + (*at++ - '0');
        if (at == end)
            return negative ? -double(whole) : double(whole);
    }
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

enum class SheetTextTarget { none, value, formula, inlineText };

// The text collected for one element: a span of the part while it is one piece, a buffer once
// several pieces arrive.
struct SheetCollected {
    bool present = false;
    bool isSpan = false;
    // False for CDATA, where an ampersand is ordinary text and must not be read as the start of an
    // entity.
    bool decode = false;
    qsizetype start = 0;
    qsizetype end = 0;
    QString buffer;

    void clear() { *this = {}; }
    // The first piece is kept as offsets only, with a hold that keeps its bytes available. A
    // second piece turns that span into the buffer before it is appended, so the pieces stay in
    // document order: "ab" followed by a CDATA piece "c&d" gives "abc&d", the ampersand left as it
    // is.
    void add(SheetXmlScanner &scanner)
    {
        if (!present) {
            present = true;
            isSpan = true;
            decode = !scanner.cdata();
            start = scanner.textStart();
            end = scanner.textEnd();
            scanner.holdFrom(start);
            return;
        }
        if (isSpan) {
            buffer = text(scanner);
            isSpan = false;
        }
        buffer += scanner.cdata()
                      ? QString::fromUtf8(scanner.span(scanner.textStart(), scanner.textEnd()))
                      : scanner.decodeXmlText(scanner.textStart(), scanner.textEnd());
    }
    QString text(const SheetXmlScanner &scanner) const
    {
        if (!present)
            return {};
        if (!isSpan)
            return buffer;
        return decode ? scanner.decodeXmlText(start, end)
                      : QString::fromUtf8(scanner.span(start, end));
    }
    // Copies a span out of the part, before the scanner may drop its bytes.
    void detach(const SheetXmlScanner &scanner)
    {
        if (present && isSpan) {
            buffer = text(scanner);
            isSpan = false;
        }
    }
};

// The text of a `v`, `f` or `is`: none, or a piece of the part, or a decoded text.
struct SheetText {
    // Tells an empty element from a missing one: an empty `v` sets present and leaves both source
    // and decoded unset, and text() then gives an empty string. When decoded is set it wins over
    // source.
    bool present = false;
    SheetCollected source;
    std::optional<QString> decoded;

    void clear() { *this = {}; }
    void setEmpty()
    {
        clear();
        present = true;
    }
    void take(const SheetCollected &collected)
    {
        clear();
        present = true;
        source = collected;
    }
    void set(QString text)
    {
        clear();
        present = true;
        decoded = std::move(text);
    }
    QString text(const SheetXmlScanner &scanner) const
    {
        return decoded ? *decoded : source.text(scanner);
    }
    // A span is judged by its offsets and a buffer by its length, so nothing is decoded to find
    // out. A missing element counts as empty too; code that must tell the two apart looks at
    // present.
    bool isEmpty() const
    {
        return !present ||
               (decoded ? decoded->isEmpty()
                        : !source.present || (source.isSpan && source.start == source.end) ||
                              (!source.isSpan && source.buffer.isEmpty()));
    }
    // The raw bytes when they need no decoding.
    std::optional<QByteArrayView> plainBytes(const SheetXmlScanner &scanner) const
    {
        // Bytes can be used directly only while the text is one span; a buffer or a decoded text
        // no longer has a place in the part. The view points into the scanner's bytes, so it must
        // be used before letGoOfPart releases them.
        if (decoded || !source.present || !source.isSpan)
            return std::nullopt;
        const QByteArrayView bytes = scanner.span(source.start, source.end);
        // An ampersand matters only outside CDATA: there it begins an entity and the text has to
        // be decoded first.
        if (source.decode && bytes.contains('&'))
            return std::nullopt;
        return bytes;
    }
};

// Packs row and column into one number. A column index is below 16,384, so the two cannot run into
// each other: "C2" is row 1 and column 2, giving 16,386, which startInside takes apart again by
// division and remainder. A missing or malformed reference gives -1.
std::int64_t packedRefFromSpan(const SheetXmlScanner &scanner)
{
    const int index = scanner.attributeIndex("r");
    if (index < 0)
        return -1;
    const auto ref = parseXlsxRef(scanner.attributeRaw(index));
    return ref ? ref->first * 16'384 + ref->second : -1;
}

std::optional<std::int64_t> intFromSpan(const SheetXmlScanner &scanner, QByteArrayView name)
{
    const int index = scanner.attributeIndex(name);
    return index < 0 ? std::nullopt : xlsxIndex(scanner.attributeRaw(index));
}

std::optional<QString> decodedAttribute(const SheetXmlScanner &scanner, QByteArrayView name)
{
    const int index = scanner.attributeIndex(name);
    return index < 0 ? std::nullopt : std::optional(scanner.attributeValue(index));
}

std::optional<double> decimalAttribute(const SheetXmlScanner &scanner, QByteArrayView name)
{
    const std::optional<QString> value = decodedAttribute(scanner, name);
    return value ? sheetDecimal(value->toUtf8()) : std::nullopt;
}

bool flagAttribute(const SheetXmlScanner &scanner, QByteArrayView name)
{
    return xlsxTruthy(decodedAttribute(scanner, name));
}

// Maps the cell's type attribute to the numbers that cellValue and storePlainCell switch on: 1
// shared string index, 2 formula string, 3 inline string, 4 boolean, 5 error, 6 ISO date. A
// missing or unknown type gives 0, read as a number and, failing that, kept as text.
int typeFromSpan(const SheetXmlScanner &scanner)
{
    const int index = scanner.attributeIndex("t");
    if (index < 0)
        return 0;
    const QByteArrayView t = scanner.attributeRaw(index);
    if (sheetNameIs(t, "s"))
        return 1;
    if (sheetNameIs(t, "str"))
        return 2;
    if (sheetNameIs(t, "inlineStr"))
        return 3;
    if (sheetNameIs(t, "b"))
        return 4;
    if (sheetNameIs(t, "e"))
        return 5;
    if (sheetNameIs(t, "d"))
        return 6;
    return 0;
}

// Counts 7 pixels to a character. The added 18/256 of a character is about 0.49 pixel, so the
// truncation comes close to rounding to the nearest pixel: a width of 10 gives 70.49 and so 70
// pixels.
double columnWidthPx(double characters)
{
    return std::trunc((characters * 256 + 18) / 256 * 7);
}

// One object serves the cells in turn. startInside sets the position, type and format and resets
// the formula attributes, while letGoOfPart clears the two texts; a new field needs a reset in one
// of these places, or its value leaks into the next cell.
struct SheetCellState {
    bool inCell = false;
    std::int64_t row = 0;
    std::int64_t column = 0;
    int type = 0;
    std::int64_t format = 0;
    SheetText value;
    // True when the value came from an `is` element, whose escapes endInside has already resolved.
    // cellValue must not resolve them a second time.
    bool inlineText = false;
    SheetText formula;
    std::optional<QString> formulaType;
    std::optional<QString> sharedIndex;
    std::optional<QString> formulaRef;
};

// The display texts of numbers already shown through a cell format: a sheet repeats its values
// down a column (dates, codes, amounts), and the number-format engine is the costliest step of
// a cell. Each of the first cell formats gets a fixed table of short texts, each slot holding
// the last value that hashed to it; a format whose values hardly repeat (a running number, a
// measurement) gives its table up.
class NumberDisplayCache {
public:
    // 32 bytes: a slot is half a cache line.
    struct Entry {
        std::uint64_t bits = 0;
        std::uint32_t argb = 0;
        // An unused slot has bits 0, which is also the pattern of the number 0, so the flag has to
        // tell them apart.
        bool used = false;
        bool coloured = false;
        std::uint8_t length = 0;
        // Not closed by a zero byte, so that all 17 bytes can hold text; length says where it
        // ends.
        char text[17] = {};

        QByteArrayView utf8() const { return QByteArrayView(text, length); }
        std::optional<std::uint32_t> colour() const
        {
            return coloured ? std::optional(argb) : std::nullopt;
        }
    };

    // Every lookup that reaches a table is counted, hit or miss, since store judges the table by
    // that ratio. The pointer holds only until a later store overwrites the slot or gives the
    // table up.
    const Entry *find(std::size_t format, std::uint64_t bits)
    {
        Table *table = tableFor(format);
        if (!table)
            return nullptr;
        ++table->lookups;
        const Entry &entry = table->entries[slot(bits)];
        if (!entry.used || entry.bits != bits)
            return nullptr;
        ++table->hits;
        return &entry;
    }
    // Keeps `utf8` when it fits a slot.
    void store(std::size_t format, std::uint64_t bits, QByteArrayView utf8,
               std::optional<std::uint32_t> colour)
    {
        Table *table = tableFor(format);
        if (!table || utf8.size() > qsizetype(sizeof(Entry::text)))
            return;
        // After 4,096 lookups a table needs at least one hit in eight. With 511 hits, 4,088 is
        // below 4,096 and the table is freed; with 512 it stays. The test runs again at later
        // stores, so a table that passed once can still be given up. The mark in m_givenUp keeps
        // tableFor from building it anew.
        if (table->lookups >= kTrialLookups && table->hits * 8 < table->lookups) {
            m_tables[format].reset();
            m_givenUp[format] = true;
            return;
        }
        Entry &entry = table->entries[slot(bits)];
        entry.bits = bits;
        entry.used = true;
        entry.length = std::uint8_t(utf8.size());
        entry.coloured = colour.has_value();
        entry.argb = colour.value_or(0);
        std::memcpy(entry.text, utf8.data(), std::size_t(utf8.size()));
    }

private:
    // 4,096 slots of 32 bytes make 128 KiB to a table, so the 32 tables together stay near 4 MiB.
    static constexpr int kSlotBits = 12;
    static constexpr std::size_t kMostTables = 32;
    static constexpr std::uint32_t kTrialLookups = 4'096;

    struct Table {
        std::array<Entry, std::size_t(1) << kSlotBits> entries{};
        std::uint32_t lookups = 0;
        std::uint32_t hits = 0;
    };

    // Takes the top 12 bits of the product. Doubles holding small whole numbers differ only in
    // their upper bits, so taking the low bits of the pattern itself would send them all to one
    // slot.
    static std::size_t slot(std::uint64_t bits)
    {
        return std::size_t((bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    }
    // Makes a format's table at its first use. Gives null for a format index of 32 or more and for
    // a format that gave its table up; find then misses and store does nothing. Both vectors grow
    // together, so an index valid in one is valid in the other.
    Table *tableFor(std::size_t format)
    {
        if (format >= kMostTables)
            return nullptr;
        if (m_tables.size() <= format) {
            m_tables.resize(format + 1);
            m_givenUp.resize(format + 1, false);
        }
        if (!m_tables[format] && !m_givenUp[format])
            m_tables[format] = std::make_unique<Table>();
        return m_tables[format].get();
    }

    std::vector<std::unique_ptr<Table>> m_tables;
    std::vector<bool> m_givenUp;
};
// Eight bytes of bits, four of colour, three of one byte each and 17 of text add up to 32 with no
// padding; widening a field has to be paid for in text.
static_assert(sizeof(NumberDisplayCache::Entry) == 32);

// The places among the sheet's texts of short inline texts, by their bytes in the part: a column
// repeats a few words, and each cell would otherwise decode, clean and look its text up again.
// Each slot holds the last text that hashed to it.
class InlineTextCache {
public:
    // The hash only picks the slot; length and bytes must both agree, so two texts that share a
    // slot are never taken for each other. Texts above 22 bytes are not looked up.
    const std::uint64_t *find(QByteArrayView bytes) const
    {
        if (bytes.size() > qsizetype(sizeof(Entry::bytes)))
            return nullptr;
        const Entry &entry = m_entries[slot(bytes)];
        return entry.used && entry.length == bytes.size() &&
                       std::memcmp(entry.bytes, bytes.data(), std::size_t(bytes.size())) == 0
                   ? &entry.text
                   : nullptr;
    }
    void store(QByteArrayView bytes, std::uint64_t text)
    {
        if (bytes.size() > qsizetype(sizeof(Entry::bytes)))
            return;
        Entry &entry = m_entries[slot(bytes)];
        entry.text = text;
        entry.used = true;
        entry.length = std::uint8_t(bytes.size());
        std::memcpy(entry.bytes, bytes.data(), std::size_t(bytes.size()));
    }

private:
    // The used flag separates a stored empty text from an untouched slot, as both have length 0.
    // The text number comes from the scan's own builder and means nothing to another sheet's,
    // which is why the cache belongs to one scan.
    struct Entry {
        std::uint64_t text = 0;
        bool used = false;
        std::uint8_t length = 0;
        char bytes[22] = {};
    };
    static constexpr int kSlotBits = 12;

    static std::size_t slot(QByteArrayView bytes)
    {
        // An FNV-1a hash over the bytes, followed by a multiplication whose top 12 bits pick the
        // slot. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended, which
        // would flip the upper bits of the hash.
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const char c : bytes)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        return std::size_t((hash * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    }
    std::vector<Entry> m_entries = std::vector<Entry>(std::size_t(1) << kSlotBits);
};

// Reads one sheet and is used once. run pulls events from the scanner and sends start tags to
// startOutside or, while sheetData is open, to startInside; endInside handles the end tags there.
// A cell gathers in m_cell until finishCell hands it to the builder. The counts of stored cells,
// the notes and the format cache live in the reader, not in the scan.
class WorksheetScan {
public:
    WorksheetScan(XlsxReader &reader, SheetXmlScanner &scanner, std::int64_t partBytes)
        : m_reader(reader), m_scanner(scanner), m_builder(reader.styleTable), m_partBytes(partBytes)
    {}

    Sheet run(const QString &name);

private:
    void startOutside(QByteArrayView element);
    void startInside(QByteArrayView element);
    void endInside(QByteArrayView element);
    void finishCell();
    void expectRows(std::int64_t rows);
    void estimateRows();
    void storeCell();
    bool storePlainCell();
    bool admitValueCell();
    std::size_t cellFormat() const;
    const QString &formatCode(std::size_t format) const;
    bool showsTextAsIs(std::size_t format);
    std::uint64_t inlineText(QByteArrayView bytes);
    QByteArrayView numberDisplay(std::size_t format, double number,
                                 std::optional<std::uint32_t> &colour);
    void letGoOfPart();
    void skipSheetData(bool noteValues = false);
    QVariant cellValue() const;

    XlsxReader &m_reader;
    SheetXmlScanner &m_scanner;
    SheetCellsBuilder m_builder;
    Sheet m_sheet;
    // Formula texts by shared index, filled by the cell that carries the text and read by cells
    // that carry only the index. The text must therefore come earlier in the part than the cells
    // that use it.
    QHash<QString, QString> m_sharedMasters;
    std::vector<std::pair<CellRange, QString>> m_arrayFormulas;
    // The scanner's depth at the open sheetData element, and 0 outside it; run chooses the handler
    // by this alone.
    int m_sheetDataDepth = 0;
    // Both start one before the first index, so a row or cell that gives no position of its own
    // becomes index 0 by the increment.
    std::int64_t m_currentRow = -1;
    std::int64_t m_runningColumn = -1;
    SheetCellState m_cell;
    NumberDisplayCache m_numberDisplays;
    InlineTextCache m_inlineTexts;
    std::string m_display; // the last display made by the number-format engine, UTF-8
    // Per cell format: 1 when its number format shows a text value unchanged, 0 when not, -1
    // before it was asked.
    std::vector<std::int8_t> m_textAsIs;
    // Names the element whose text is being collected. While it is none, run ignores text events,
    // such as the blanks between tags.
    SheetTextTarget m_target = SheetTextTarget::none;
    SheetCollected m_collected;
    int m_phoneticDepth = 0;
    // Set by admitValueCell when nothing further in the sheet's data can be stored. startInside
    // and endInside act on it only after finishCell returns, because the skip moves the scanner
    // on.
    bool m_skip = false;
    int m_sheetViews = 0;
    // For room for the rows made ahead: the part's size, where its first row began and how
    // many rows have ended.
    std::int64_t m_partBytes = -1;
    qsizetype m_firstRowAt = -1;
    int m_rowsEnded = 0;
    bool m_rowsExpected = false;
    std::int64_t m_topLeftRow = 0;
    std::int64_t m_topLeftColumn = 0;
};

Sheet WorksheetScan::run(const QString &name)
{
    m_sheet.name = name;
    for (;;) {
        const int event = m_scanner.next();
        if (event == SheetXmlScanner::endOfDocument)
            break;
        if (event == SheetXmlScanner::text) {
            if (m_target != SheetTextTarget::none)
                m_collected.add(m_scanner);
            continue;
        }
        const QByteArrayView element = m_scanner.localName();
        if (event == SheetXmlScanner::startTag) {
            if (m_sheetDataDepth == 0)
                startOutside(element);
            else
                startInside(element);
        } else if (m_sheetDataDepth != 0) {
            // At an end tag the depth no longer counts the closed element. With sheetData open at
            // depth 2, the end of a row leaves 2 and goes to endInside; the end of sheetData
            // itself leaves 1 and returns the scan to the outside.
            if (m_scanner.depth() < m_sheetDataDepth)
                m_sheetDataDepth = 0;
            else
                endInside(element);
        }
    }
    m_sheet.lastRow = m_builder.maxRow();
    m_sheet.lastColumn = m_builder.maxColumn();
    // A merge may reach past the last stored cell, and the sheet must be large enough to show it.
    // With cells only as far as B2, a merge A1:D5 moves lastRow from 1 to 4 and lastColumn from 1
    // to 3.
    for (const CellRange &merge : m_sheet.merges) {
        m_sheet.lastRow = std::max(m_sheet.lastRow, merge.lastRow);
        m_sheet.lastColumn = std::max(m_sheet.lastColumn, merge.lastColumn);
    }
    // The rows listed as shown matter only where rows are hidden by default. This waits until the
    // end, as the rows are gathered whatever the flag says.
    if (!m_sheet.zeroHeight)
        m_sheet.shownRows.clear();
    m_sheet.cells = m_builder.build();
    m_sheet.textValues = false;
    return std::move(m_sheet);
}

void WorksheetScan::startOutside(QByteArrayView element)
{
    if (sheetNameIs(element, "sheetData")) {
        if (m_scanner.selfClosing())
            return;
        m_sheetDataDepth = m_scanner.depth();
        // When the cap on value cells is already used up, the sheet's data is passed over at once.
        // The argument asks for a note only if values are found there, so a sheet without values
        // adds none.
        if (m_reader.valueCells >= kXlsxMaxValueCells)
            skipSheetData(true);
    } else if (sheetNameIs(element, "col")) {
        // Numbers count from 1 and max is included: min 2 and max 4 cover the indexes 1 to 3. One
        // element may span very many columns, so the loop below stops at the preview's last one.
        const auto min = intFromSpan(m_scanner, "min");
        const auto max = intFromSpan(m_scanner, "max");
        if (!min || !max || *min < 1 || *max < *min)
            return;
        const auto width = decimalAttribute(m_scanner, "width");
        const bool hidden = flagAttribute(m_scanner, "hidden");
        for (std::int64_t column = *min - 1; column < std::min<std::int64_t>(*max, kXlsxMaxColumns);
             ++column) {
            // A width outside 0 to 255, or none, leaves the column at the default, but a hidden
            // flag on the same element still counts.
            if (width && *width >= 0 && *width <= 255)
                m_sheet.columnWidths[column] = columnWidthPx(*width);
            if (hidden)
                m_sheet.hiddenColumns.insert(column);
        }
    } else if (sheetNameIs(element, "mergeCell")) {
        const auto range = parseXlsxRange(decodedAttribute(m_scanner, "ref"));
        if (range && m_sheet.merges.size() < kMaxMerges)
            m_sheet.merges.push_back(*range);
    } else if (sheetNameIs(element, "sheetFormatPr")) {
        // Heights come in points and are kept in pixels at 96 to the inch: 15 points become 20
        // pixels. A value out of range leaves the default alone.
        if (const auto height = decimalAttribute(m_scanner, "defaultRowHeight");
            height && *height > 0 && *height <= 409.5)
            m_sheet.defaultRowHeight = *height * 96 / 72;
        const auto width = decimalAttribute(m_scanner, "defaultColWidth");
        if (width && *width > 0 && *width <= 255) {
            m_sheet.defaultColumnWidth = columnWidthPx(*width);
        } else if (const auto base =
                       xlsxIndex(decodedAttribute(m_scanner, "baseColWidth").value_or(QString()));
                   base && *base >= 1 && *base <= 255) {
            // Whole-number division rounds down to a multiple of 8 pixels: a base of 10 characters
            // gives 82, then 10, then 80. This is used only when no usable defaultColWidth was
            // given.
            m_sheet.defaultColumnWidth = double((7 * *base + 12) / 8 * 8);
        }
        m_sheet.zeroHeight = flagAttribute(m_scanner, "zeroHeight");
    } else if (sheetNameIs(element, "dimension")) {
        // The used range, when the writer gave it, sizes the rows ahead; nothing else.
        if (const auto ref = decodedAttribute(m_scanner, "ref")) {
            // A range of a single cell comes back empty here and reserves nothing, which leaves
            // estimateRows free to do it later.
            const auto range = parseXlsxRange(ref);
            if (range)
                expectRows(range->lastRow - range->firstRow + 1);
        }
    } else if (sheetNameIs(element, "sheetView")) {
        // Only the first view counts. Its top left cell has to be stored now, because the pane
        // inside it is measured from there.
        if (m_sheetViews == 0) {
            const auto grid = decodedAttribute(m_scanner, "showGridLines");
            m_sheet.showGridLines = !grid || *grid == u"1" || *grid == u"true";
            if (const auto topLeft = decodedAttribute(m_scanner, "topLeftCell")) {
                if (const auto ref = parseXlsxRef(topLeft->toUtf8())) {
                    m_topLeftRow = ref->first;
                    m_topLeftColumn = ref->second;
                }
            }
        }
        ++m_sheetViews;
    } else if (sheetNameIs(element, "pane")) {
        // The count went up when the enclosing sheetView began, so 1 means the pane belongs to the
        // first view.
        if (m_sheetViews != 1)
            return;
        const auto state = decodedAttribute(m_scanner, "state");
        // A pane that is merely split, or has no state, freezes nothing.
        if (state != QStringLiteral("frozen") && state != QStringLiteral("frozenSplit"))
            return;
        const auto split = [this](QByteArrayView name) -> std::optional<std::int64_t> {
            const auto value = decimalAttribute(m_scanner, name);
            // sheetDecimal can return an infinity or NaN for texts that spell one. The cap of 1e12
            // comes before the conversion, because turning a double beyond the range of a 64-bit
            // integer into one is undefined.
            if (!value || !std::isfinite(*value) || *value <= 0)
                return std::nullopt;
            return std::int64_t(std::min(std::trunc(*value), 1e12));
        };
        const auto x = split("xSplit");
        const auto y = split("ySplit");
        // The split counts from the first visible column, not from A. A view whose top left cell
        // is C1 with an xSplit of 2 freezes 2 + 2 = 4 columns; without a split none are frozen.
        m_sheet.frozenColumns =
            x ? std::clamp<std::int64_t>(m_topLeftColumn + *x, 0, kXlsxMaxColumns) : 0;
        m_sheet.frozenRows = y ? std::clamp<std::int64_t>(m_topLeftRow + *y, 0, kXlsxMaxRows) : 0;
    }
}

void WorksheetScan::startInside(QByteArrayView element)
{
    if (sheetNameIs(element, "c")) {
        const std::int64_t packed = packedRefFromSpan(m_scanner);
        // Drops the previous cell's texts and its hold on the part before the state is filled
        // anew.
        letGoOfPart();
        m_cell.inlineText = false;
        m_cell.formulaType.reset();
        m_cell.sharedIndex.reset();
        m_cell.formulaRef.reset();
        // A cell's own reference wins, even over the row element around it. Without one the cell
        // follows its predecessor: after C2, the next cell of row 2 goes to D2. A cell before any
        // row is put in row 0.
        if (packed >= 0) {
            m_cell.row = packed / 16'384;
            m_cell.column = packed % 16'384;
            m_runningColumn = m_cell.column;
        } else {
            m_cell.row = std::max<std::int64_t>(m_currentRow, 0);
            m_cell.column = ++m_runningColumn;
        }
        m_cell.type = typeFromSpan(m_scanner);
        m_cell.format = intFromSpan(m_scanner, "s").value_or(0);
        m_cell.inCell = true;
        // A cell closed in its own tag has no content to wait for, yet it may carry a style or lie
        // in an array formula's range, so it is finished like the others. inCell is false
        // afterwards, and endInside would pass over an end tag for it.
        if (m_scanner.selfClosing()) {
            finishCell();
            if (m_skip)
                skipSheetData();
        }
    } else if (sheetNameIs(element, "row")) {
        // Remembers where the rows begin, so that estimateRows can measure the first ones without
        // the column and view data ahead of them.
        if (m_firstRowAt < 0)
            m_firstRowAt = m_scanner.position();
        const auto r = intFromSpan(m_scanner, "r");
        // Row numbers count from 1. A missing or impossible number means the row after the last
        // one: a row numbered 5 has index 4, and an unnumbered row behind it gets 5.
        m_currentRow = r && *r >= 1 && *r <= 1'048'576 ? *r - 1 : m_currentRow + 1;
        // Rows past the preview's cap still move m_currentRow on, but leave no geometry behind.
        if (m_currentRow < kXlsxMaxRows) {
            if (const auto height = decimalAttribute(m_scanner, "ht");
                height && *height >= 0 && *height <= 409.5) {
                m_sheet.rowHeights[m_currentRow] = *height * 96 / 72;
                // Under zeroHeight a row shows only if it says so itself, and a height of its own
                // counts as saying so, just as a hidden attribute that is off does below.
                m_sheet.shownRows.insert(m_currentRow);
            }
            if (const auto hidden = decodedAttribute(m_scanner, "hidden")) {
                if (*hidden == u"1" || *hidden == u"true")
                    m_sheet.hiddenRows.insert(m_currentRow);
                else
                    m_sheet.shownRows.insert(m_currentRow);
            }
        }
        // Unreferenced cells of the new row start again from column 0.
        m_runningColumn = -1;
    } else if (!m_cell.inCell) {
        // Outside a cell only the phonetic depth is followed, so that it matches the decrease in
        // endInside, which does not ask for a cell.
        if (sheetNameIs(element, "rPh") && !m_scanner.selfClosing())
            ++m_phoneticDepth;
    } else if (sheetNameIs(element, "v")) {
        m_collected.clear();
        // An empty tag brings no text, so the value is recorded as present and empty, and no
        // target is left open to catch later text.
        if (m_scanner.selfClosing())
            m_cell.value.setEmpty();
        else
            m_target = SheetTextTarget::value;
    } else if (sheetNameIs(element, "f")) {
        m_cell.formulaType = decodedAttribute(m_scanner, "t");
        m_cell.sharedIndex = decodedAttribute(m_scanner, "si");
        m_cell.formulaRef = decodedAttribute(m_scanner, "ref");
        m_collected.clear();
        if (m_scanner.selfClosing())
            m_cell.formula.setEmpty();
        else
            m_target = SheetTextTarget::formula;
    } else if (sheetNameIs(element, "is")) {
        // Collecting starts afresh at `is` and not at each `t`, so the runs of a rich text join
        // up: "Net" and " sum" become "Net sum". The empty value set here stands until endInside
        // replaces it.
        m_collected.clear();
        m_cell.value.setEmpty();
        m_cell.inlineText = true;
    } else if (sheetNameIs(element, "t")) {
        // Phonetic hints lie in `rPh` and have `t` elements of their own; the depth keeps their
        // text out of the cell's.
        if (m_phoneticDepth == 0 && !m_scanner.selfClosing())
            m_target = SheetTextTarget::inlineText;
    } else if (sheetNameIs(element, "rPh")) {
        if (!m_scanner.selfClosing())
            ++m_phoneticDepth;
    }
}

void WorksheetScan::endInside(QByteArrayView element)
{
    if (sheetNameIs(element, "row")) {
        estimateRows();
    } else if (sheetNameIs(element, "c")) {
        if (m_cell.inCell) {
            finishCell();
            if (m_skip)
                skipSheetData();
        }
    } else if (sheetNameIs(element, "v")) {
        // The target is still value only if the opening tag began collecting, so an empty `v`
        // keeps the empty text it was given.
        if (m_target == SheetTextTarget::value) {
            m_cell.value.take(m_collected);
            m_collected.clear();
        }
        m_target = SheetTextTarget::none;
    } else if (sheetNameIs(element, "f")) {
        if (m_target == SheetTextTarget::formula) {
            m_cell.formula.take(m_collected);
            m_collected.clear();
        }
        m_target = SheetTextTarget::none;
    } else if (sheetNameIs(element, "t")) {
        // The collected text is kept, since further runs may follow before `is` ends.
        if (m_target == SheetTextTarget::inlineText)
            m_target = SheetTextTarget::none;
    } else if (sheetNameIs(element, "is")) {
        if (m_cell.inCell) {
            // A text that is one plain piece of the part stays there until the cell is stored.
            SheetText inPlace;
            inPlace.take(m_collected);
            const auto bytes = inPlace.plainBytes(m_scanner);
            // Office files write certain characters as escapes such as _x000D_. Texts containing
            // "_x" are decoded and unescaped now; the others can wait as bytes, which lets
            // storePlainCell look them up in m_inlineTexts without decoding.
            if (bytes && !bytes->contains("_x")) {
                m_cell.value = std::move(inPlace);
            } else {
                const QString text = m_collected.text(m_scanner);
                m_cell.value.set(text.contains(u"_x") ? unescapeOoxml(text) : text);
            }
            m_cell.inlineText = true;
            m_collected.clear();
            m_target = SheetTextTarget::none;
        }
    } else if (sheetNameIs(element, "rPh")) {
        if (m_phoneticDepth > 0)
            --m_phoneticDepth;
    }
}

// An invalid QVariant means that the cell has no value, and storeCell then treats it as blank
// unless it has a formula. Types 2 and 3 ask only whether the element is present, so an empty
// string remains a text value; booleans, errors, dates and numbers take an empty element for no
// value.
QVariant WorksheetScan::cellValue() const
{
    const SheetText &text = m_cell.value;
    switch (m_cell.type) {
    case 1: {
        if (!text.present)
            return {};
        const auto index = xlsxIndex(QStringView(text.text(m_scanner)).trimmed());
        // An index past the shared string table gives no value, so such a cell is stored only for
        // its formula or its style.
        if (!index || *index >= std::int64_t(m_reader.sharedStrings.size()))
            return {};
        return m_reader.sharedStrings[std::size_t(*index)];
    }
    case 2:
        if (!text.present)
            return {};
        return cleanXlsxText(unescapeOoxml(text.text(m_scanner)));
    case 3: {
        if (!text.present)
            return {};
        const QString raw = text.text(m_scanner);
        // An inline string normally comes from `is` and is already unescaped; one given through
        // `v` still has its escapes.
        return cleanXlsxText(m_cell.inlineText ? raw : unescapeOoxml(raw));
    }
    case 4: {
        if (text.isEmpty())
            return {};
        const QString raw = text.text(m_scanner);
        return raw == u"1" || raw == u"true";
    }
    case 5:
        if (text.isEmpty())
            return {};
        return cleanXlsxText(text.text(m_scanner));
    case 6: {
        if (text.isEmpty())
            return {};
        const QString raw = text.text(m_scanner);
        // A date becomes the serial number it would have as a number cell, counted from the
        // workbook's epoch. A text that is no ISO date is shown as it stands.
        if (const auto serial = isoToSerial(raw, m_reader.date1904))
            return *serial;
        return cleanXlsxText(raw);
    }
    default: {
        if (text.isEmpty())
            return {};
        // The usual number is read straight from the part's bytes. Texts in several pieces or with
        // entities are decoded first, and what is no number in either form stays text.
        if (const auto bytes = text.plainBytes(m_scanner)) {
            if (const auto number = sheetDecimal(*bytes))
                return compactNumber(*number);
            return cleanXlsxText(text.text(m_scanner));
        }
        const QString raw = text.text(m_scanner);
        if (const auto number = sheetDecimal(raw.toUtf8()))
            return compactNumber(*number);
        return cleanXlsxText(raw);
    }
    }
}

void WorksheetScan::finishCell()
{
    // Storing comes first, because the value and the formula may still be spans of bytes that the
    // release gives up.
    storeCell();
    letGoOfPart();
}

// The bytes of the cell's texts are no longer needed; a collected text that may still join the
// next cell's is copied out.
void WorksheetScan::letGoOfPart()
{
    m_cell.value.clear();
    m_cell.formula.clear();
    m_collected.detach(m_scanner);
    m_scanner.releaseHold();
}

void WorksheetScan::expectRows(std::int64_t rows)
{
    // The first estimate wins, whether from the dimension element or from estimateRows. It only
    // makes room, so a wrong one costs memory or speed but no rows; the cap limits what an
    // exaggerated range can reserve.
    if (m_rowsExpected || rows <= 0)
        return;
    m_rowsExpected = true;
    m_builder.reserveRows(std::size_t(std::min(rows, kXlsxMaxRows)));
}

// Without a used range, the first rows' length in the part tells how many rows it holds.
void WorksheetScan::estimateRows()
{
    constexpr int kSampleRows = 8;
    // Runs at the end of each row but acts only at the eighth, and only when the part's size is
    // known.
    if (++m_rowsEnded != kSampleRows || m_rowsExpected || m_partBytes <= 0)
        return;
    const qsizetype sampled = m_scanner.position() - m_firstRowAt;
    if (sampled <= 0)
        return;
    const std::int64_t left = m_partBytes - m_scanner.position();
    // Divides the bytes left by the average row length. For a part of 100,000 bytes whose rows
    // began at 1,000, with the eighth ending at 1,800: 800 / 8 + 1 = 101 bytes to a row, 98,200 /
    // 101 = 972, and 16 more make 988 rows. The + 1 rules out a division by zero for very short
    // rows.
    expectRows(kSampleRows + left / (sampled / kSampleRows + 1) + kSampleRows);
}

void WorksheetScan::storeCell()
{
    m_cell.inCell = false;
    // The quick path is open only while no array formula is known, because a cell without a
    // formula of its own may lie in such a range and must take its formula from there.
    if (!m_cell.formula.present && m_arrayFormulas.empty() && storePlainCell())
        return;
    std::optional<QString> formula;
    if (m_cell.formula.present)
        formula = m_cell.formula.text(m_scanner);
    bool shared = false;
    bool array = false;
    // The cell that has the text becomes the master for its index; a later cell with the index
    // alone takes that text. With "A1*2" under index 0 in D1, D2 gets "A1*2" as well, its
    // references not shifted, and is marked as shared. Once the masters are at their cap, only
    // known indexes can still be replaced.
    if (m_cell.formulaType == QStringLiteral("shared") && m_cell.sharedIndex) {
        if (formula && !formula->isEmpty()) {
            if (m_sharedMasters.size() < kMaxSharedMasters ||
                m_sharedMasters.contains(*m_cell.sharedIndex))
                m_sharedMasters.insert(*m_cell.sharedIndex, *formula);
        } else if (const auto master = m_sharedMasters.constFind(*m_cell.sharedIndex);
                   master != m_sharedMasters.cend()) {
            formula = *master;
            shared = true;
        }
    } else if (m_cell.formulaType == QStringLiteral("array") && formula && !formula->isEmpty()) {
        // The range is kept for the cells that follow. One that parseXlsxRange refuses, such as a
        // single cell, leaves the formula on this cell alone.
        if (const auto range = parseXlsxRange(m_cell.formulaRef);
            range && m_arrayFormulas.size() < kMaxArrayFormulas)
            m_arrayFormulas.emplace_back(*range, *formula);
        array = true;
    }
    // A shared cell without a known master, or an empty formula element, ends up as a cell without
    // a formula.
    if (formula && formula->isEmpty())
        formula.reset();
    if (!formula) {
        // Searched from the newest range back, so the later of two overlapping array formulas
        // wins. A formula over B1:B3 written in B1 reaches B2 and B3 here.
        for (auto it = m_arrayFormulas.rbegin(); it != m_arrayFormulas.rend(); ++it) {
            if (it->first.contains(m_cell.row, m_cell.column)) {
                formula = it->second;
                array = true;
                break;
            }
        }
    }
    if (formula)
        formula = cleanXlsxText(*formula);

    const std::size_t format = cellFormat();
    const std::uint16_t styleId = m_reader.xfStyleIds.empty() ? 0 : m_reader.xfStyleIds[format];

    QVariant value = cellValue();
    if (!value.isValid() && !formula) {
        // A blank cell is worth storing only for a style other than 0, such as a fill or border.
        // It has a cap of its own and leaves no note when that is reached; the count rises only
        // when the builder takes the cell.
        if (styleId != 0 && m_cell.row < kXlsxMaxRows && m_cell.column < kXlsxMaxColumns &&
            m_reader.blankCells < kXlsxMaxBlankCells) {
            CellExtras extras;
            extras.styleId = styleId;
            if (m_builder.add(m_cell.row, m_cell.column, QVariant(), QString(), extras))
                ++m_reader.blankCells;
        }
        return;
    }
    if (!admitValueCell())
        return;
    // Asked before the value is moved into the builder below.
    const bool isText = value.typeId() == QMetaType::QString;
    const FormattedCell formatted =
        formatCellValue(value, formatCode(format), m_reader.date1904, m_reader.formatCache);
    CellExtras extras;
    extras.displayArgb = formatted.color;
    extras.formula = std::move(formula);
    extras.sharedFormula = shared;
    extras.arrayFormula = array;
    // An error cell without text, kept only for its formula, is not marked as an error.
    extras.error = m_cell.type == 5 && isText;
    extras.styleId = styleId;
    if (m_builder.add(m_cell.row, m_cell.column, std::move(value), formatted.text, extras))
        ++m_reader.valueCells;
}

// Numbers, booleans, shared strings and inline strings of cells without a formula, whose value
// needs no decoding, stored without QVariant and with their displays remembered. False leaves
// the cell, unchanged, to storeCell's general path, which gives every cell the same result.
bool WorksheetScan::storePlainCell()
{
    const SheetText &text = m_cell.value;
    const std::size_t format = cellFormat();
    CellExtras extras;
    extras.styleId = m_reader.xfStyleIds.empty() ? 0 : m_reader.xfStyleIds[format];
    switch (m_cell.type) {
    case 0: {
        const auto bytes = text.plainBytes(m_scanner);
        // A missing or empty value goes to the general path, which decides whether the cell is
        // stored for its style.
        if (!bytes || bytes->isEmpty())
            return false;
        const std::optional<double> number = sheetDecimal(*bytes);
        if (!number)
            return false;
        // True here means dealt with, not stored: the caps have refused the cell, and sending it
        // through the general path would only ask them again.
        if (!admitValueCell())
            return true;
        const double x = *number;
        // As compactNumber keeps it: whole numbers of magnitude below 2^30 (not -0) as integers.
        SheetRow::Kind kind = SheetRow::kindReal;
        std::uint64_t payload;
        // 3.0 is stored as the integer 3, while 0.5 and 1,073,741,824 stay real. The test must
        // remain the same as in compactNumber, or the two paths would keep equal cells
        // differently.
        if (x == std::trunc(x) && std::fabs(x) < 1'073'741'824.0 && !(x == 0 && std::signbit(x))) {
            kind = SheetRow::kindInteger;
            const qint64 whole = qint64(x);
            std::memcpy(&payload, &whole, sizeof payload);
        } else {
            std::memcpy(&payload, &x, sizeof payload);
        }
        const QByteArrayView display = numberDisplay(format, x, extras.displayArgb);
        if (m_builder.addPlain(m_cell.row, m_cell.column, kind, payload, display, extras))
            ++m_reader.valueCells;
        return true;
    }
    case 4: {
        const auto bytes = text.plainBytes(m_scanner);
        if (!bytes || bytes->isEmpty())
            return false;
        if (!admitValueCell())
            return true;
        const bool truth = *bytes == "1" || *bytes == "true";
        if (m_builder.addPlain(m_cell.row, m_cell.column, SheetRow::kindBool, truth ? 1 : 0,
                               truth ? QByteArrayView("TRUE") : QByteArrayView("FALSE"), extras))
            ++m_reader.valueCells;
        return true;
    }
    case 1:
    case 3: {
        QString value;
        if (m_cell.type == 1) {
            const auto bytes = text.plainBytes(m_scanner);
            if (!text.present || !bytes)
                return false;
            const auto index = xlsxIndex(bytes->trimmed());
            if (!index || *index >= std::int64_t(m_reader.sharedStrings.size()))
                return false;
            value = m_reader.sharedStrings[std::size_t(*index)];
        } else {
            // Without an `is` element the text may still hold escapes, which only the general path
            // resolves.
            if (!text.present || !m_cell.inlineText)
                return false;
            if (const auto bytes = text.plainBytes(m_scanner)) {
                // The format is asked before the caps, here and below, so that a return of false
                // has added no note and set no skip.
                if (!showsTextAsIs(format))
                    return false;
                if (!admitValueCell())
                    return true;
                if (m_builder.addTextAt(m_cell.row, m_cell.column, inlineText(*bytes), extras))
                    ++m_reader.valueCells;
                return true;
            }
            // Reached by inline texts in several pieces or with entities. endInside has already
            // unescaped them, so cleaning is all that is left.
            value = cleanXlsxText(text.text(m_scanner));
        }
        if (!showsTextAsIs(format))
            return false;
        if (!admitValueCell())
            return true;
        if (m_builder.addText(m_cell.row, m_cell.column, std::move(value), extras))
            ++m_reader.valueCells;
        return true;
    }
    default:
        return false;
    }
}

// The place among the sheet's texts of an inline text that needs no decoding.
std::uint64_t WorksheetScan::inlineText(QByteArrayView bytes)
{
    if (const std::uint64_t *known = m_inlineTexts.find(bytes))
        return *known;
    // Texts above 22 bytes come through here each time, as the cache does not take them.
    const std::uint64_t text = m_builder.internText(cleanXlsxText(QString::fromUtf8(bytes)));
    m_inlineTexts.store(bytes, text);
    return text;
}

// The preview's caps on a cell with a value: false, with the note, when it is not stored.
bool WorksheetScan::admitValueCell()
{
    // A row past the cap ends the reading of the sheet's data, as rows are expected in ascending
    // order. A column past the cap costs only its own cell, because the next row begins again at
    // the left.
    if (m_cell.row >= kXlsxMaxRows) {
        m_reader.notes.add(kXlsxMaxRows, QStringLiteral("rows"));
        m_skip = true;
        return false;
    }
    if (m_cell.column >= kXlsxMaxColumns) {
        m_reader.notes.add(kXlsxMaxColumns, QStringLiteral("columns"));
        return false;
    }
    // The count is the reader's, so it includes the value cells this reader counted before the
    // current sheet.
    if (m_reader.valueCells >= kXlsxMaxValueCells) {
        m_reader.notes.add(kXlsxMaxValueCells, QStringLiteral("cells"));
        m_skip = true;
        return false;
    }
    return true;
}

// The index of the cell's format among the workbook's cell formats; 0 when out of range.
std::size_t WorksheetScan::cellFormat() const
{
    const std::int64_t format = m_cell.format;
    return format < 0 || format >= std::int64_t(m_reader.xfStyleIds.size()) ? 0
                                                                            : std::size_t(format);
}

const QString &WorksheetScan::formatCode(std::size_t format) const
{
    // Static, because the function returns a reference that must outlive the call.
    static const QString general = QStringLiteral("General");
    // The index was checked against xfStyleIds, not against this list, so the two lists must be
    // equally long.
    return m_reader.xfFormatCodes.empty() ? general : m_reader.xfFormatCodes[format];
}

bool WorksheetScan::showsTextAsIs(std::size_t format)
{
    if (m_textAsIs.size() <= format)
        m_textAsIs.resize(format + 1, -1);
    std::int8_t &known = m_textAsIs[format];
    // Looked up once per format and then remembered, since this is asked for each plain text cell.
    // General, and a format without a section for text, show a text unchanged.
    if (known < 0) {
        const numfmt::Format &parsed = *m_reader.formatCache.lookup(formatCode(format));
        known = parsed.isGeneral || parsed.textSection < 0 ? 1 : 0;
    }
    return known == 1;
}

// The display of a number through the cell's format, as UTF-8 valid until the next cell.
QByteArrayView WorksheetScan::numberDisplay(std::size_t format, double number,
                                            std::optional<std::uint32_t> &colour)
{
    // The cache goes by the bit pattern, not by comparing numbers, so 0 and -0 are kept apart and
    // a NaN can be found again.
    std::uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    if (const NumberDisplayCache::Entry *known = m_numberDisplays.find(format, bits)) {
        colour = known->colour();
        return known->utf8();
    }
    const FormattedCell formatted = formatCellValue(compactNumber(number), formatCode(format),
                                                    m_reader.date1904, m_reader.formatCache);
    colour = formatted.color;
    // Number displays are nearly always ASCII: copied as they are, with no allocation.
    const QString &text = formatted.text;
    m_display.resize(std::size_t(text.size()));
    const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // At the first character beyond ASCII the copy is thrown away and the whole text
        // converted: in "12 €" three characters are copied before the euro sign starts it over.
        // Until then one UTF-16 unit is one byte, which is why the buffer was sized by the text's
        // length.
        if (units[i] >= 0x80) {
            m_display.clear();
            appendUtf8(m_display, text);
            break;
        }
        m_display[std::size_t(i)] = char(units[i]);
    }
    const QByteArrayView display(m_display.data(), qsizetype(m_display.size()));
    m_numberDisplays.store(format, bits, display, colour);
    return display;
}

void WorksheetScan::skipSheetData(bool noteValues)
{
    // Releases the hold first, so the scanner need not keep bytes while it passes over the rest.
    letGoOfPart();
    bool values = false;
    m_scanner.skipTo(m_sheetDataDepth, noteValues ? QByteArrayView("<v") : QByteArrayView(),
                     &values);
    if (values)
        m_reader.notes.add(kXlsxMaxValueCells, QStringLiteral("cells"));
    // The end tags of the open cell and row are never seen, so their state is reset by hand. Depth
    // 0 sends what follows the data, such as the merges, to startOutside.
    m_sheetDataDepth = 0;
    m_skip = false;
    m_cell.inCell = false;
    m_target = SheetTextTarget::none;
    m_phoneticDepth = 0;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t sheetDaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counts years from March, so that a leap day is the last day of its year; January and
    // February belong to the year before. 1970-01-01 becomes year 1969, era 4, year 369 of the
    // era, day 306 and day 135,080 of the era: 584,388 + 135,080 - 719,468 = 0.
    y -= m <= 2;
    // Division truncates towards zero; taking off 399 first makes negative years round down to
    // their own era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

} // namespace

// Gives row and column from 0: "AB12" has column 1 * 26 + 2 = 28 and row 12, so the result is 11
// and 27. Lower case letters are accepted; dollar signs are not, and neither are letters without a
// row number.
std::optional<std::pair<std::int64_t, std::int64_t>> parseXlsxRef(QByteArrayView text)
{
    qsizetype at = 0;
    std::int64_t column = 0;
    // Reads as many as four letters although three are the most allowed, so that a fourth is
    // noticed and refused below. XFD, the last column, comes to exactly 16,384.
    while (at < text.size() && at < 4) {
        const char c = text[at];
        if (c >= 'A' && c <= 'Z')
            column = column * 26 + (c - 'A' + 1);
        else if (c >= 'a' && c <= 'z')
            column = column * 26 + (c - 'a' + 1);
        else
            break;
        ++at;
    }
    if (at == 0 || at > 3 || column > 16'384)
        return std::nullopt;
    if (at == text.size())
        return std::nullopt;
    std::int64_t row = 0;
    for (qsizetype i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        row = row * 10 + (c - '0');
        // Checked at each digit, so a long run of digits ends here before it can overflow the row.
        if (row > 1'048'576)
            return std::nullopt;
    }
    if (row < 1)
        return std::nullopt;
    return std::pair(row - 1, column - 1);
}

std::optional<CellRange> parseXlsxRange(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const qsizetype colon = text->indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    const auto first = parseXlsxRef(text->left(colon).toUtf8());
    const auto last = parseXlsxRef(text->mid(colon + 1).toUtf8());
    if (!first || !last)
        return std::nullopt;
    // The corners may come in either order: "C3:A1" gives rows 0 to 2 and columns 0 to 2.
    CellRange range{std::min(first->first, last->first), std::min(first->second, last->second),
                    std::max(first->first, last->first), std::max(first->second, last->second)};
    // A range of one cell needs neither a merge nor an array range. The test comes before the
    // clipping, so a larger range cut down to one cell by the preview's edge is still returned.
    if (range.firstRow == range.lastRow && range.firstColumn == range.lastColumn)
        return std::nullopt;
    if (range.firstRow >= kXlsxMaxRows || range.firstColumn >= kXlsxMaxColumns)
        return std::nullopt;
    range.lastRow = std::min<std::int64_t>(range.lastRow, kXlsxMaxRows - 1);
    range.lastColumn = std::min<std::int64_t>(range.lastColumn, kXlsxMaxColumns - 1);
    return range;
}

// Keeps whole numbers below 2^30 in magnitude as integers. Negative zero stays a double, since an
// integer has no sign for zero; NaN and the infinities fail the test and stay doubles too.
QVariant compactNumber(double x)
{
    if (x == std::trunc(x) && std::fabs(x) < 1'073'741'824.0 && !(x == 0 && std::signbit(x)))
        return QVariant(qint64(x));
    return QVariant(x);
}

std::optional<QVariant> isoToSerial(const QString &input, bool date1904)
{
    // The time is optional, and so are its seconds and their fraction, but a zone is accepted only
    // behind a time. A text holding a time alone does not match.
    static const QRegularExpression iso(QStringLiteral(
        "^([+-]?\\d{4,6})-(\\d\\d)-(\\d\\d)(?:[T ](\\d\\d):(\\d\\d)(?::(\\d\\d)(?:[.,](\\d+))?)?"
        "(Z|z|[+-]\\d\\d(?::?\\d\\d)?)?)?\\z"));
    const QRegularExpressionMatch m = iso.match(input.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const std::int64_t year = m.captured(1).toLongLong();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    // Brings the fraction to six digits, which are microseconds: "5" becomes 500000, and digits
    // after the sixth are cut off.
    const QString fraction = m.captured(7).left(6).leftJustified(6, u'0');
    const std::int64_t micros = m.captured(7).isEmpty() ? 0 : fraction.toLongLong();
    // Hour 24 is let through because ISO 8601 can write the end of a day as 24:00; the sum below
    // carries it into the next day.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 59)
        return std::nullopt;
    std::int64_t offsetMinutes = 0;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone != u"Z" && zone != u"z") {
        // "+05:30" becomes "0530" and so 330 minutes, and "+02" becomes 120. The offset is
        // subtracted below, which turns local time into UTC; a time without a zone is taken as it
        // stands.
        const QString digits = zone.mid(1).remove(u':');
        offsetMinutes =
            digits.left(2).toInt() * 60 + (digits.size() > 2 ? digits.mid(2).toInt() : 0);
        if (zone.startsWith(u'-'))
            offsetMinutes = -offsetMinutes;
    }
    const std::int64_t days = sheetDaysFromCivil(year, unsigned(month), unsigned(day));
    // Worked in whole microseconds, so that the only rounding is in the division that makes the
    // serial.
    const std::int64_t instant = ((days * 24 + hour) * 60 + minute - offsetMinutes) * 60'000'000 +
                                 std::int64_t(second) * 1'000'000 + micros;
    const std::int64_t epoch =
        date1904 ? sheetDaysFromCivil(1904, 1, 1) : sheetDaysFromCivil(1899, 12, 30);
    double serial = double(instant - epoch * 86'400'000'000) / 86'400'000'000.0;
    // The 1900 date system counts a 29 February 1900 that did not exist. Counted from 1899-12-30,
    // 1 March 1900 is 61 and stays, while 28 February is 60 and must become 59, and 1 January goes
    // from 2 to 1. The 1904 system has no such day.
    if (!date1904 && serial < 61)
        serial -= 1;
    return compactNumber(serial);
}

Sheet XlsxReader::readSheet(const QString &name, const QString &partName)
{
    // Streamed: the inflated part is never held whole, only the block being scanned.
    OfficePartStream stream = m_package.readStream(readablePart(partName), sheetBlockBytes);
    // The scanner draws its blocks through a reference to the stream, so the stream must be
    // declared first and outlive it. An unknown part size goes on as -1, which turns estimateRows
    // off.
    SheetXmlScanner scanner([&stream] { return stream.next(); });
    return scanSheet(name, scanner, m_package.memberSize(partName).value_or(-1));
}

Sheet XlsxReader::scanSheet(const QString &name, SheetXmlScanner &scanner, std::int64_t partBytes)
{
    // A new scan for each sheet keeps shared formulas, array ranges and text numbers from reaching
    // another one.
    return WorksheetScan(*this, scanner, partBytes).run(name);
}

} // namespace orvo
