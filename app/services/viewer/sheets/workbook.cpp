/*
 * Stores a sheet's cells as packed rows and reads them back as values, display texts, formulas and
 * styles. The builder gathers one row at a time in a staging area and, when another row number
 * arrives or build() runs, writes it as one block into an arena. Texts, formulas and other values
 * that do not fit in 64 bits go into a pool, and rows refer to them by index. build() sorts rows
 * that came out of order and hands rows, pool and a frozen style list to a SheetCells, whose
 * lookups are binary searches relying on that order.
 */
#include "services/viewer/sheets/workbook.h"

#include <QHashFunctions>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

namespace orvo {

// Puts a comma wherever the number of digits still to come is a multiple of three: 1234567 has 7
// digits, so commas go in before index 1 (6 left) and index 4 (3 left), giving "1,234,567".
QString groupThousands(std::int64_t n)
{
    // The magnitude as unsigned, so that the most negative value has one too.
    const std::uint64_t magnitude = n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
    const QString digits = QString::number(magnitude);
    QString text;
    text.reserve(digits.size() + digits.size() / 3 + 1);
    if (n < 0)
        text += u'-';
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // Without the i > 0 test a number of 3, 6 or 9 digits would start with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += u',';
        text += digits[i];
    }
    return text;
}

// Cuts the text to at most kCellTextCap UTF-16 units. If the last unit kept would be the first
// half of a surrogate pair, the cut falls one unit earlier, so that no half character is left at
// the end.
QString capCellText(const QString &text)
{
    if (text.size() <= kCellTextCap)
        return text;
    const bool splitsPair = text[kCellTextCap - 1].isHighSurrogate();
    return text.left(splitsPair ? kCellTextCap - 1 : kCellTextCap);
}

QString toString(HorizontalAlignment value)
{
    // Indexed by the enumerator's number: the names must stay in the order of the enum, and a
    // value beyond the last name would read past the array. The two tables below follow the same
    // rule.
    static const char *const names[] = {"general", "left",    "center",           "right",
                                        "fill",    "justify", "centerContinuous", "distributed"};
    return QStringLiteral("HorizontalAlignment.") + QLatin1String(names[int(value)]);
}

QString toString(VerticalAlignment value)
{
    static const char *const names[] = {"top", "center", "bottom", "justify", "distributed"};
    return QStringLiteral("VerticalAlignment.") + QLatin1String(names[int(value)]);
}

QString toString(BorderLineStyle value)
{
    static const char *const names[] = {"none",
                                        "thin",
                                        "medium",
                                        "dashed",
                                        "dotted",
                                        "thick",
                                        "double",
                                        "hair",
                                        "mediumDashed",
                                        "dashDot",
                                        "mediumDashDot",
                                        "dashDotDot",
                                        "mediumDashDotDot",
                                        "slantDashDot"};
    return QStringLiteral("BorderLineStyle.") + QLatin1String(names[int(value)]);
}

namespace {

// Hashes the presence of a colour as well as its value, so that "no colour" and a colour of 0 feed
// different input to the hash.
std::size_t hashColour(const std::optional<std::uint32_t> &argb, std::size_t seed)
{
    using ::qHash;
    return qHashMulti(seed, argb.has_value(), argb.value_or(0));
}

std::size_t hashBorder(const CellBorder &border, std::size_t seed)
{
    // The global qHash is named in full because the qHash overloads declared in this namespace
    // hide it from ordinary lookup.
    return hashColour(border.argb, ::qHash(int(border.style), seed));
}

} // namespace

// Chains the fields, each result seeding the next step. A field that takes part here must also
// take part in equality, or equal styles could hash apart and intern() would store them twice.
std::size_t qHash(const CellStyle &s, std::size_t seed)
{
    seed = qHashMulti(seed, s.bold, s.italic, s.underline, s.strike, s.fontSize);
    seed = hashColour(s.fontArgb, seed);
    seed = hashColour(s.fillArgb, seed);
    seed = qHashMulti(seed, int(s.horizontal), int(s.vertical), s.wrap, s.indent);
    // The sides go in one after another, so the same border on another side leads to a different
    // chain of seeds.
    for (const CellBorder *border : {&s.top, &s.right, &s.bottom, &s.left})
        seed = hashBorder(*border, seed);
    return ::qHash(s.generalFormat, seed);
}

QString CellRange::toString() const
{
    return QStringLiteral("CellRange(%1, %2, %3, %4)")
        .arg(firstRow)
        .arg(firstColumn)
        .arg(lastRow)
        .arg(lastColumn);
}

std::size_t qHash(const CellRange &range, std::size_t seed)
{
    return qHashMulti(seed, range.firstRow, range.firstColumn, range.lastRow, range.lastColumn);
}

// Seeds the table with the default style as id 0. The frozen list is therefore never empty, and
// intern() has an id to fall back on when the table is full.
CellStyleTable::CellStyleTable()
{
    m_styles.push_back(std::make_shared<const CellStyle>());
    m_ids.emplace(*m_styles.front(), 0);
}

// Gives equal styles one id, which is the style's index in m_styles. Once kMaxStyles are stored, a
// new style gets id 0 and its cells show the default style, while styles already known keep their
// ids.
std::uint16_t CellStyleTable::intern(const CellStyle &style)
{
    if (const auto found = m_ids.find(style); found != m_ids.end())
        return found->second;
    if (m_styles.size() >= std::size_t(kMaxStyles))
        return 0;
    // Taken before the push, when the size is the index the new style is about to get.
    const auto id = std::uint16_t(m_styles.size());
    m_styles.push_back(std::make_shared<const CellStyle>(style));
    m_ids.emplace(style, id);
    return id;
}

// Copies the list of pointers, not the styles. Styles interned later do not show up in a list
// already frozen, and the ids in that list keep their meaning.
CellStyleList CellStyleTable::freeze() const
{
    return std::make_shared<const std::vector<CellStylePtr>>(m_styles);
}

// An empty sheet still gets real data, with a style list and a pool, so the lookups need no null
// check.
SheetCells::SheetCells()
    : m_data(std::make_shared<const Data>(
          Data{{}, {}, CellStyleTable().freeze(), std::make_unique<SheetCellPool>()}))
{}

// Binary search over the row numbers, which build() leaves in ascending order; gives the index
// into the rows, or -1 when the row holds no cells.
qsizetype SheetCells::rowIndex(std::int64_t row) const
{
    const std::vector<std::int32_t> &rows = m_data->rowNumbers;
    const auto at = std::lower_bound(rows.begin(), rows.end(), row);
    return at != rows.end() && *at == row ? at - rows.begin() : -1;
}

// Finds the row, then the column within it. Both searches give the first entry not below the
// wanted one, so the match has to be checked; a gap or a position past the end means there is no
// cell.
std::optional<Cell> SheetCells::cell(std::int64_t row, std::int64_t column) const
{
    const qsizetype index = rowIndex(row);
    if (index < 0)
        return std::nullopt;
    const Row &data = m_data->rows[index];
    const qsizetype at = data.lowerBound(column);
    if (at >= data.size() || data.column(at) != column)
        return std::nullopt;
    return cellAt(data, at);
}

// Unpacks one stored cell. The position is an index into the row's arrays, not a column number,
// and must be below the row's size.
Cell SheetCells::cellAt(const Row &row, qsizetype position) const
{
    Cell cell;
    cell.value = row.value(position);
    cell.display = row.display(position);
    cell.displayArgb = row.colour(position);
    if (const QString *formula = row.formula(position))
        cell.formula = *formula;
    const std::uint8_t flags = row.flags(position);
    cell.sharedFormula = flags & kSharedFormula;
    cell.arrayFormula = flags & kArrayFormula;
    cell.error = flags & kError;
    // The style id indexes the list frozen together with these rows; an id from another builder's
    // table would pick a different style.
    cell.style = (*m_data->styles)[row.styleId(position)];
    return cell;
}

// Turns the 64-bit payload back into a value according to the kind. Integers and reals are stored
// as their own bits, a bool as 0 or 1, and texts and other values as an index into the pool. This
// must mirror SheetCellsBuilder::place.
QVariant SheetRow::value(qsizetype at) const
{
    const std::uint64_t payload = payloads()[at];
    switch (Kind(kinds()[at])) {
    case kindNull:
        return {};
    case kindInteger: {
        qint64 number;
        // Copied bytewise, since reading the payload through a pointer of another type would break
        // the aliasing rules.
        std::memcpy(&number, &payload, sizeof number);
        return QVariant(number);
    }
    case kindReal: {
        double number;
        std::memcpy(&number, &payload, sizeof number);
        return QVariant(number);
    }
    case kindBool:
        return QVariant(payload != 0);
    case kindText:
        return QVariant(m_pool->texts[payload]);
    case kindOther:
        return m_pool->others[payload];
    }
    return {};
}

// Each entry of ends() holds where the cell's display bytes stop, with kValueText as a flag bit on
// top. Displays "ab", a value text and "cde" give ends 2, 2 with the flag, and 5: the third cell
// reads bytes 2 to 5.
QString SheetRow::display(qsizetype at) const
{
    const std::uint32_t end = ends()[at];
    if (end & kValueText)
        return *text(at);
    // The cell before may carry the flag, so it is masked off; this cell's own end is known to be
    // without it here.
    const std::uint32_t start = at == 0 ? 0 : ends()[at - 1] & ~kValueText;
    return QString::fromUtf8(displayBytes() + start, qsizetype(end - start));
}

// Looks up a rare property of a cell. The extras begin with three counts, followed by the pairs
// (position, value) of list 0 (colours), 1 (formulas) and 2 (flags). With counts 2, 1, 0 the
// formulas start at word 3 + 2 * 2 = 7. Gives a pointer to the value, or null when the row or the
// cell has none.
const std::uint32_t *SheetRow::extra(int list, qsizetype at) const
{
    if (!m_extras)
        return nullptr;
    const std::uint32_t *pairs = m_extras + 3;
    for (int before = 0; before < list; ++before)
        pairs += 2 * m_extras[before];
    // A lower-bound search over whole pairs, which needs the positions of a list to ascend.
    std::uint32_t low = 0;
    std::uint32_t high = m_extras[list];
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (pairs[2 * middle] < std::uint32_t(at))
            low = middle + 1;
        else
            high = middle;
    }
    return low < m_extras[list] && pairs[2 * low] == std::uint32_t(at) ? &pairs[2 * low + 1]
                                                                       : nullptr;
}

std::optional<std::uint32_t> SheetRow::colour(qsizetype at) const
{
    if (const std::uint32_t *found = extra(0, at))
        return *found;
    return std::nullopt;
}

// The stored word is an index into the pool's formulas. The pointer leads into the pool, so it is
// usable only as long as the pool lives.
const QString *SheetRow::formula(qsizetype at) const
{
    const std::uint32_t *found = extra(1, at);
    return found ? &m_pool->formulas[*found] : nullptr;
}

std::uint8_t SheetRow::flags(qsizetype at) const
{
    const std::uint32_t *found = extra(2, at);
    return found ? std::uint8_t(*found) : 0;
}

// The position of the first cell at or after the column, or the cell count when there is none.
// Columns are stored unsigned, so for zero and below the answer is 0 without a search.
qsizetype SheetRow::lowerBound(std::int64_t column) const
{
    if (column <= 0)
        return 0;
    const std::uint16_t *first = columns();
    return std::lower_bound(first, first + m_count, column) - first;
}

namespace {

// Chunk sizes double from the first to the largest. By doubling alone the sixth chunk reaches 2
// MiB, the size from which memory is mapped directly where large pages can be asked for.
constexpr std::size_t kFirstChunk = 64 * 1024;
constexpr std::size_t kLargestChunk = 32 * 1024 * 1024;
constexpr std::size_t kLargePage = 2 * 1024 * 1024;

} // namespace

// Blocks are not freed one by one: all memory goes at once with the arena, and pointers into it
// end there. Each chunk must go back the way it came, by munmap with its rounded size or by free.
CellArena::~CellArena()
{
    for (const Chunk &chunk : m_chunks) {
#if defined(MADV_HUGEPAGE)
        if (chunk.mapped) {
            munmap(chunk.data, chunk.size);
            continue;
        }
#endif
        std::free(chunk.data);
    }
}

// Hands out the next bytes of the last chunk, uninitialised. When the request does not fit, a new
// chunk is started and the rest of the old one stays unused. Throws std::bad_alloc when no memory
// is to be had.
std::byte *CellArena::allocate(std::size_t bytes)
{
    // Rounded up to a multiple of 8 (13 becomes 16), so that every block starts where 64-bit
    // payloads may lie.
    bytes = (bytes + 7) & ~std::size_t(7);
    if (m_chunks.empty() || m_used + bytes > m_chunks.back().size) {
        // Each chunk twice the last: few chunks for a big sheet, little room left over for a
        // small one.
        std::size_t size =
            m_chunks.empty() ? kFirstChunk : std::min(m_chunks.back().size * 2, kLargestChunk);
        // A request above the usual size gets a chunk large enough for it, even beyond
        // kLargestChunk.
        size = std::max(size, bytes);
        Chunk chunk;
        chunk.size = size;
#if defined(MADV_HUGEPAGE)
        if (size >= kLargePage) {
            size = (size + kLargePage - 1) & ~(kLargePage - 1);
            void *mapped =
                mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped != MAP_FAILED) {
                // Only a hint: without large pages the chunk is made of small ones.
                madvise(mapped, size, MADV_HUGEPAGE);
                chunk.data = static_cast<std::byte *>(mapped);
                // The rounded size is kept, both to use the extra room and because munmap needs
                // it.
                chunk.size = size;
                chunk.mapped = true;
            }
        }
#endif
        // Reached for smaller chunks and also when mapping failed.
        if (!chunk.data) {
            chunk.data = static_cast<std::byte *>(std::malloc(size));
            if (!chunk.data)
                throw std::bad_alloc();
        }
        m_chunks.push_back(chunk);
        // m_used counts within the last chunk only, so it restarts with each new one.
        m_used = 0;
    }
    std::byte *at = m_chunks.back().data + m_used;
    m_used += bytes;
    return at;
}

namespace {

// A display that is the value's own text is read from the value instead of being copied.
bool isValueText(const QVariant &value, QStringView display)
{
    return value.typeId() == QMetaType::QString &&
           *static_cast<const QString *>(value.constData()) == display;
}

} // namespace

// Appends UTF-16 text as UTF-8 without building a temporary array. A surrogate pair becomes one
// four-byte character, and a surrogate without its partner becomes U+FFFD.
void appendUtf8(std::string &out, QStringView text)
{
    const char16_t *at = text.utf16();
    const char16_t *const end = at + text.size();
    while (at != end) {
        const char16_t unit = *at++;
        if (unit < 0x80) {
            out.push_back(char(unit));
            continue;
        }
        char32_t code = unit;
        if (QChar::isHighSurrogate(unit) && at != end && QChar::isLowSurrogate(*at))
            code = QChar::surrogateToUcs4(unit, *at++);
        else if (QChar::isSurrogate(unit))
            code = 0xFFFD;
        if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
        } else if (code < 0x10000) {
            // Leading byte and first continuation byte; the last one is added after the branches.
            // U+20AC gives E2 and 82 here, then AC below.
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        }
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

namespace {

// Moves the items into the given order, result[i] being items[order[i]]. Each index must occur
// once, since an item is moved from, and the old vector is left to be overwritten.
template <typename T> std::vector<T> permuted(std::vector<T> &items, const std::vector<int> &order)
{
    std::vector<T> result;
    result.reserve(order.size());
    for (const int from : order)
        result.push_back(std::move(items[from]));
    return result;
}

} // namespace

// Chooses how a value is stored and gives its kind and payload; texts and other types are moved
// into the pool. The match is on the exact type, so an int, unlike a qint64, ends up among the
// others.
std::pair<SheetRow::Kind, std::uint64_t> SheetCellsBuilder::place(QVariant &&value)
{
    std::uint64_t payload = 0;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return {SheetRow::kindNull, 0};
    case QMetaType::LongLong: {
        const qint64 number = *static_cast<const qint64 *>(value.constData());
        std::memcpy(&payload, &number, sizeof number);
        return {SheetRow::kindInteger, payload};
    }
    case QMetaType::Double: {
        const double number = *static_cast<const double *>(value.constData());
        std::memcpy(&payload, &number, sizeof number);
        return {SheetRow::kindReal, payload};
    }
    case QMetaType::Bool:
        return {SheetRow::kindBool, *static_cast<const bool *>(value.constData()) ? 1u : 0u};
    case QMetaType::QString:
        return {SheetRow::kindText, placeText(std::move(*static_cast<QString *>(value.data())))};
    default:
        m_pool->others.push_back(std::move(value));
        return {SheetRow::kindOther, m_pool->others.size() - 1};
    }
}

// Puts a text into the pool and gives its index. Texts of up to 64 UTF-16 units are looked up
// first; after 65,536 of them are remembered, new ones are stored without being remembered, while
// the known ones are still shared.
std::uint64_t SheetCellsBuilder::placeText(QString &&text)
{
    // Texts repeat (the same few words down a column): equal short ones are kept once.
    constexpr qsizetype kLongestShared = 64;
    constexpr qsizetype kMostShared = 65'536;
    std::vector<QString> &texts = m_pool->texts;
    if (text.size() <= kLongestShared) {
        if (const auto found = m_shortTexts.constFind(text); found != m_shortTexts.cend())
            return *found;
        if (m_shortTexts.size() < kMostShared)
            m_shortTexts.insert(text, std::uint32_t(texts.size()));
    }
    // The index was recorded before this push, when the size was the place the text now takes.
    texts.push_back(std::move(text));
    return texts.size() - 1;
}

// Adds a cell to the staged row, or replaces the one already in that column, so the last one added
// wins. Gives true when the cell is new. Cells stay in order of arrival until commitStaged, and
// positions in the extras refer to that order.
bool SheetCellsBuilder::Staging::add(std::uint16_t column, std::uint16_t styleId,
                                     SheetRow::Kind kind, std::uint64_t payload, bool valueText,
                                     QByteArrayView display, const CellExtras &cellExtras)
{
    int position = -1;
    // Once the row is out of order, a column above the last one added may still be stored.
    if (!columns.empty() && (column <= columns.back() || !sorted)) {
        // A column above the last one of a sorted row skips this search, which keeps the usual
        // left-to-right case cheap.
        for (int at = int(columns.size()) - 1; at >= 0; --at) {
            if (columns[at] == column) {
                position = at;
                break;
            }
        }
    }
    if (valueText)
        display = {};
    const bool appended = position < 0;
    if (appended) {
        if (!columns.empty() && column < columns.back())
            sorted = false;
        position = int(columns.size());
        columns.push_back(column);
        styleIds.push_back(styleId);
        kinds.push_back(kind);
        payloads.push_back(payload);
        bytes.append(display.data(), std::size_t(display.size()));
        // A value text adds no bytes, so its end equals the end before it, apart from the flag.
        ends.push_back(std::uint32_t(bytes.size()) | (valueText ? SheetRow::kValueText : 0));
    } else {
        styleIds[position] = styleId;
        kinds[position] = kind;
        payloads[position] = payload;
        const std::uint32_t start = position == 0 ? 0 : ends[position - 1] & ~SheetRow::kValueText;
        const std::uint32_t end = ends[position] & ~SheetRow::kValueText;
        // The new display may differ in length, so the later ends move by the difference. Displays
        // "ab", "cde", "f" end at 2, 5, 6; with "x" for the second, delta is -2 and the ends
        // become 2, 3, 4. The flags of later cells are kept.
        bytes.replace(start, end - start, display.data(), std::size_t(display.size()));
        const qsizetype delta = display.size() - qsizetype(end - start);
        ends[position] =
            std::uint32_t(qsizetype(end) + delta) | (valueText ? SheetRow::kValueText : 0);
        for (std::size_t i = std::size_t(position) + 1; i < ends.size(); ++i)
            ends[i] = std::uint32_t(qsizetype(ends[i] & ~SheetRow::kValueText) + delta) |
                      (ends[i] & SheetRow::kValueText);
        // The old cell's extras must go, or a replacement without a colour or formula would
        // inherit them.
        extras.colours.remove(position);
        extras.formulas.remove(position);
        extras.flags.remove(position);
    }
    std::uint8_t bits = cellExtras.sharedFormula  ? SheetCells::kSharedFormula
                        : cellExtras.arrayFormula ? SheetCells::kArrayFormula
                                                  : 0;
    if (cellExtras.error)
        bits |= SheetCells::kError;
    if (cellExtras.displayArgb)
        extras.colours.insert(position, *cellExtras.displayArgb);
    if (cellExtras.formula)
        extras.formulas.insert(position, *cellExtras.formula);
    if (bits != 0)
        extras.flags.insert(position, bits);
    return appended;
}

// Empties the vectors but keeps their capacity, so the next row can fill them without allocating
// again. An empty row counts as sorted.
void SheetCellsBuilder::Staging::clear()
{
    columns.clear();
    styleIds.clear();
    kinds.clear();
    payloads.clear();
    ends.clear();
    bytes.clear();
    extras.clear();
    sorted = true;
}

SheetCellsBuilder::SheetCellsBuilder(CellStyleTable &styleTable)
    : m_styleTable(styleTable), m_pool(std::make_unique<SheetCellPool>())
{}

// Writes the staged row as one arena block in column order, followed by a second block for its
// extras if it has any, and empties the staging area. Does nothing when no row is staged.
void SheetCellsBuilder::commitStaged()
{
    if (m_staged == kNone)
        return;
    Staging &staged = m_staging;
    const std::size_t count = staged.columns.size();
    std::vector<int> order;
    if (!staged.sorted) {
        // Sorts positions rather than cells. Columns are distinct within a row, so the order is
        // unique.
        order.resize(count);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [&staged](int a, int b) { return staged.columns[a] < staged.columns[b]; });
    }
    std::byte *block = m_pool->arena.allocate(SheetRow::blockBytes(count, staged.bytes.size()));
    // The arrays go from the widest element to the narrowest, which keeps each aligned without
    // padding. Three cells put them at bytes 0, 24, 36, 42, 48 and 51. SheetRow's accessors and
    // blockBytes must agree with these offsets.
    auto *payloads = reinterpret_cast<std::uint64_t *>(block);
    auto *ends = reinterpret_cast<std::uint32_t *>(block + 8 * count);
    auto *columns = reinterpret_cast<std::uint16_t *>(block + 12 * count);
    auto *styleIds = reinterpret_cast<std::uint16_t *>(block + 14 * count);
    auto *kinds = reinterpret_cast<std::uint8_t *>(block + 16 * count);
    auto *bytes = reinterpret_cast<char *>(block + 17 * count);
    if (order.empty()) {
        std::memcpy(payloads, staged.payloads.data(), 8 * count);
        std::memcpy(ends, staged.ends.data(), 4 * count);
        std::memcpy(columns, staged.columns.data(), 2 * count);
        std::memcpy(styleIds, staged.styleIds.data(), 2 * count);
        std::memcpy(kinds, staged.kinds.data(), count);
        std::memcpy(bytes, staged.bytes.data(), staged.bytes.size());
    } else {
        // Display bytes are rewritten in the new order, so the ends are counted afresh. Columns 3
        // and 1 with displays "xx" and "y" come out as "yxx" with ends 1 and 3.
        std::uint32_t written = 0;
        for (std::size_t to = 0; to < count; ++to) {
            const auto from = std::size_t(order[to]);
            payloads[to] = staged.payloads[from];
            columns[to] = staged.columns[from];
            styleIds[to] = staged.styleIds[from];
            kinds[to] = staged.kinds[from];
            const std::uint32_t end = staged.ends[from];
            if (!(end & SheetRow::kValueText)) {
                const std::uint32_t start =
                    from == 0 ? 0 : staged.ends[from - 1] & ~SheetRow::kValueText;
                std::memcpy(bytes + written, staged.bytes.data() + start, end - start);
                written += end - start;
            }
            ends[to] = written | (end & SheetRow::kValueText);
        }
        // The inverse of the order, from old position to new. Columns 5, 9, 2 give order 2, 0, 1
        // and newAt 1, 2, 0, so an extra of the last cell moves to position 0.
        std::vector<int> newAt(count);
        for (std::size_t to = 0; to < count; ++to)
            newAt[std::size_t(order[to])] = int(to);
        staged.extras.colours = staged.extras.colours.rekeyed(newAt);
        staged.extras.formulas = staged.extras.formulas.rekeyed(newAt);
        staged.extras.flags = staged.extras.flags.rekeyed(newAt);
    }
    SheetRow &row = m_rows[m_staged];
    row.m_block = block;
    // A plain pointer: build() passes on ownership of the pool without moving the pool itself, so
    // it stays valid in the finished sheet.
    row.m_pool = m_pool.get();
    row.m_count = std::uint32_t(count);
    row.m_extras = nullptr;
    if (!staged.extras.isEmpty()) {
        const SheetRowExtras &extras = staged.extras;
        const std::size_t pairs =
            std::size_t(extras.colours.size() + extras.formulas.size() + extras.flags.size());
        // Three counts and two words for each pair, in the layout SheetRow::extra reads.
        auto *words =
            reinterpret_cast<std::uint32_t *>(m_pool->arena.allocate(4 * (3 + 2 * pairs)));
        words[0] = std::uint32_t(extras.colours.size());
        words[1] = std::uint32_t(extras.formulas.size());
        words[2] = std::uint32_t(extras.flags.size());
        std::uint32_t *next = words + 3;
        for (const auto &[position, argb] : extras.colours.entries()) {
            *next++ = std::uint32_t(position);
            *next++ = argb;
        }
        for (const auto &[position, formula] : extras.formulas.entries()) {
            *next++ = std::uint32_t(position);
            *next++ = std::uint32_t(m_pool->formulas.size());
            m_pool->formulas.push_back(formula);
        }
        for (const auto &[position, bits] : extras.flags.entries()) {
            *next++ = std::uint32_t(position);
            *next++ = bits;
        }
        row.m_extras = words;
    }
    staged.clear();
    m_staged = kNone;
}

// Loads a committed row back into the staging area so that cells can be added to it or replaced;
// the next commitStaged points the row at a new block. Whatever is staged must be committed
// before, as it is cleared here.
void SheetCellsBuilder::restage(std::size_t index)
{
    // The row's old block stays in the arena unused; rows come back only in unusual files.
    const SheetRow &row = m_rows[index];
    Staging &staged = m_staging;
    const std::size_t count = std::size_t(row.m_count);
    staged.clear();
    staged.payloads.assign(row.payloads(), row.payloads() + count);
    staged.ends.assign(row.ends(), row.ends() + count);
    staged.columns.assign(row.columns(), row.columns() + count);
    staged.styleIds.assign(row.styleIds(), row.styleIds() + count);
    staged.kinds.assign(row.kinds(), row.kinds() + count);
    // The last end is also the length of all display bytes, once its flag is masked off.
    const std::uint32_t bytes = count == 0 ? 0 : row.ends()[count - 1] & ~SheetRow::kValueText;
    staged.bytes.assign(row.displayBytes(), bytes);
    if (const std::uint32_t *words = row.m_extras) {
        const std::uint32_t *pair = words + 3;
        for (std::uint32_t i = 0; i < words[0]; ++i, pair += 2)
            staged.extras.colours.insert(int(pair[0]), pair[1]);
        // Formulas come back as text; committing the row again adds them to the pool under new
        // indices.
        for (std::uint32_t i = 0; i < words[1]; ++i, pair += 2)
            staged.extras.formulas.insert(int(pair[0]), m_pool->formulas[pair[1]]);
        for (std::uint32_t i = 0; i < words[2]; ++i, pair += 2)
            staged.extras.flags.insert(int(pair[0]), std::uint8_t(pair[1]));
    }
    m_staged = index;
}

// Makes the given row the staged one, committing the row before it. Rows in ascending order are
// simply appended; an earlier row is found and restaged. The row number is kept in 32 bits and
// must fit.
std::size_t SheetCellsBuilder::rowFor(std::int64_t row)
{
    if (row == m_lastRowNumber && m_staged != kNone)
        return m_staged;
    commitStaged();
    std::size_t index = m_rows.size();
    if (!m_rowsAscending) {
        if (const auto found = m_rowIndex.find(row); found != m_rowIndex.end())
            index = found->second;
    } else if (!m_rowNumbers.empty() && row <= m_rowNumbers.back()) {
        // Since row is not above the last number, the search cannot end past the last entry. With
        // rows 1, 2, 5 stored, row 3 stops at 5, so the index is filled with all three and row 3
        // is appended at index 3.
        const auto at = std::lower_bound(m_rowNumbers.begin(), m_rowNumbers.end(), row);
        if (*at == row) {
            index = std::size_t(at - m_rowNumbers.begin());
        } else {
            // A row below an earlier one: from now on rows are found through the index.
            m_rowsAscending = false;
            for (std::size_t i = 0; i < m_rowNumbers.size(); ++i)
                m_rowIndex.emplace(m_rowNumbers[i], i);
        }
    }
    if (index == m_rows.size()) {
        m_rowNumbers.push_back(std::int32_t(row));
        m_rows.emplace_back();
        if (!m_rowsAscending)
            m_rowIndex.emplace(row, index);
        m_staged = index;
    } else {
        restage(index);
    }
    m_lastRowNumber = row;
    return index;
}

// Adds a cell from a general value. The column is kept in 16 bits and must fit, here and in the
// other ways of adding.
bool SheetCellsBuilder::add(std::int64_t row, std::int64_t column, QVariant value,
                            QStringView display, const CellExtras &extras)
{
    rowFor(row);
    // Must come before place(), which moves the text out of the value.
    const bool valueText = isValueText(value, display);
    m_displayUtf8.clear();
    if (!valueText)
        appendUtf8(m_displayUtf8, display);
    const auto [kind, payload] = place(std::move(value));
    return counted(m_staging.add(std::uint16_t(column), extras.styleId, kind, payload, valueText,
                                 m_displayUtf8, extras),
                   row, column);
}

// Takes a payload already in its stored form, as place() would give it, and a display already in
// UTF-8. The display is stored as bytes even if it equals the value.
bool SheetCellsBuilder::addPlain(std::int64_t row, std::int64_t column, SheetRow::Kind kind,
                                 std::uint64_t payload, QByteArrayView displayUtf8,
                                 const CellExtras &extras)
{
    rowFor(row);
    return counted(m_staging.add(std::uint16_t(column), extras.styleId, kind, payload, false,
                                 displayUtf8, extras),
                   row, column);
}

// For a text cell whose display is the text itself: no display bytes are stored, and display()
// reads the pooled text.
bool SheetCellsBuilder::addText(std::int64_t row, std::int64_t column, QString text,
                                const CellExtras &extras)
{
    return addTextAt(row, column, placeText(std::move(text)), extras);
}

// As addText, for a text already in the pool: the number must be an index placeText gave since the
// last build().
bool SheetCellsBuilder::addTextAt(std::int64_t row, std::int64_t column, std::uint64_t text,
                                  const CellExtras &extras)
{
    rowFor(row);
    return counted(m_staging.add(std::uint16_t(column), extras.styleId, SheetRow::kindText, text,
                                 true, {}, extras),
                   row, column);
}

// Counts a cell and widens the sheet's extent only when it is new; a replaced cell was counted
// when it first came.
bool SheetCellsBuilder::counted(bool appended, std::int64_t row, std::int64_t column)
{
    if (!appended)
        return false;
    ++m_count;
    m_maxRow = std::max(m_maxRow, row);
    m_maxColumn = std::max(m_maxColumn, column);
    return true;
}

// Makes room ahead for a known number of rows. build() gives it back when the capacity exceeds the
// rows by more than a quarter plus 64: for 1000 rows, above 1314.
void SheetCellsBuilder::reserveRows(std::size_t rows)
{
    m_rowNumbers.reserve(rows);
    m_rows.reserve(rows);
}

// Commits the last row, sorts the rows if needed and moves everything into a new SheetCells. The
// styles are frozen as they stand now, so the ids used by the rows are all in the list.
SheetCells SheetCellsBuilder::build()
{
    commitStaged();
    auto data = std::make_shared<SheetCells::Data>();
    if (!m_rowsAscending) {
        std::vector<int> order(m_rows.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [this](int a, int b) { return m_rowNumbers[a] < m_rowNumbers[b]; });
        // Numbers and rows take the same order, since rowIndex uses a position in one as the index
        // into the other.
        m_rowNumbers = permuted(m_rowNumbers, order);
        m_rows = permuted(m_rows, order);
    }
    // Room made ahead for rows that never came is given back.
    if (m_rows.capacity() > m_rows.size() + m_rows.size() / 4 + 64) {
        m_rowNumbers.shrink_to_fit();
        m_rows.shrink_to_fit();
    }
    m_pool->texts.shrink_to_fit();
    m_pool->formulas.shrink_to_fit();
    data->rowNumbers = std::move(m_rowNumbers);
    data->rows = std::move(m_rows);
    data->styles = m_styleTable.freeze();
    data->pool = std::move(m_pool);
    // The builder starts over with its own pool. The remembered short texts must go with the old
    // one, because their indices point into it.
    m_pool = std::make_unique<SheetCellPool>();
    m_shortTexts = {};
    m_rowNumbers = {};
    m_rows = {};
    m_rowIndex = {};
    m_rowsAscending = true;
    m_staging = {};
    m_staged = kNone;
    m_lastRowNumber = -1;
    SheetCells cells;
    cells.m_data = std::move(data);
    return cells;
}

// A row listed as hidden is hidden in any case. With zeroHeight rows are hidden by default, and
// those in shownRows are the exceptions.
bool Sheet::isRowHidden(std::int64_t row) const
{
    if (hiddenRows.contains(row))
        return true;
    return zeroHeight && !shownRows.contains(row);
}

} // namespace orvo
