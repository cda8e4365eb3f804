#include "services/viewer/sheets/workbook.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace orvo {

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
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += u',';
        text += digits[i];
    }
    return text;
}

QString capCellText(const QString &text)
{
    if (text.size() <= kCellTextCap)
        return text;
    const bool splitsPair = text[kCellTextCap - 1].isHighSurrogate();
    return text.left(splitsPair ? kCellTextCap - 1 : kCellTextCap);
}

QString toString(HorizontalAlignment value)
{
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

std::size_t hashColour(const std::optional<std::uint32_t> &argb, std::size_t seed)
{
    using ::qHash;
    return qHashMulti(seed, argb.has_value(), argb.value_or(0));
}

std::size_t hashBorder(const CellBorder &border, std::size_t seed)
{
    return hashColour(border.argb, ::qHash(int(border.style), seed));
}

} // namespace

std::size_t qHash(const CellStyle &s, std::size_t seed)
{
    seed = qHashMulti(seed, s.bold, s.italic, s.underline, s.strike, s.fontSize);
    seed = hashColour(s.fontArgb, seed);
    seed = hashColour(s.fillArgb, seed);
    seed = qHashMulti(seed, int(s.horizontal), int(s.vertical), s.wrap, s.indent);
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

CellStyleTable::CellStyleTable()
{
    m_styles.push_back(std::make_shared<const CellStyle>());
    m_ids.emplace(*m_styles.front(), 0);
}

std::uint16_t CellStyleTable::intern(const CellStyle &style)
{
    if (const auto found = m_ids.find(style); found != m_ids.end())
        return found->second;
    if (m_styles.size() >= std::size_t(kMaxStyles))
        return 0;
    const auto id = std::uint16_t(m_styles.size());
    m_styles.push_back(std::make_shared<const CellStyle>(style));
    m_ids.emplace(style, id);
    return id;
}

CellStyleList CellStyleTable::freeze() const
{
    return std::make_shared<const std::vector<CellStylePtr>>(m_styles);
}

SheetCells::SheetCells()
    : m_data(std::make_shared<const Data>(Data{{}, {}, CellStyleTable().freeze()}))
{}

qsizetype SheetCells::rowIndex(std::int64_t row) const
{
    const std::vector<std::int32_t> &rows = m_data->rowNumbers;
    const auto at = std::lower_bound(rows.begin(), rows.end(), row);
    return at != rows.end() && *at == row ? at - rows.begin() : -1;
}

qsizetype SheetCells::lowerBound(const std::vector<std::uint16_t> &columns, std::int64_t column)
{
    if (column <= 0)
        return 0;
    return std::lower_bound(columns.begin(), columns.end(), column) - columns.begin();
}

std::optional<Cell> SheetCells::cell(std::int64_t row, std::int64_t column) const
{
    const qsizetype index = rowIndex(row);
    if (index < 0)
        return std::nullopt;
    const Row &data = m_data->rows[index];
    const qsizetype at = lowerBound(data.columns, column);
    if (at >= qsizetype(data.columns.size()) || data.columns[at] != column)
        return std::nullopt;
    return cellAt(data, at);
}

Cell SheetCells::cellAt(const Row &row, qsizetype position) const
{
    Cell cell;
    cell.value = row.values[position];
    cell.display = row.displays.isValueText(position) ? *row.values.text(position)
                                                      : row.displays.at(position).toString();
    if (const std::uint32_t *colour = row.colours.find(int(position)))
        cell.displayArgb = *colour;
    if (const QString *formula = row.formulas.find(int(position)))
        cell.formula = *formula;
    const std::uint8_t flags = row.flags.value(int(position), 0);
    cell.sharedFormula = flags & kSharedFormula;
    cell.arrayFormula = flags & kArrayFormula;
    cell.error = flags & kError;
    cell.style = (*m_data->styles)[row.styleIds[position]];
    return cell;
}

namespace {

// A display that is the value's own text is read from the value instead of being copied.
bool isValueText(const QVariant &value, QStringView display)
{
    return value.typeId() == QMetaType::QString &&
           *static_cast<const QString *>(value.constData()) == display;
}

} // namespace

void PackedValues::reserve(std::size_t cells)
{
    m_kinds.reserve(cells);
    m_payloads.reserve(cells);
}

void PackedValues::push_back(QVariant value)
{
    m_kinds.push_back(null);
    m_payloads.push_back(0);
    store(m_kinds.size() - 1, std::move(value));
}

void PackedValues::set(qsizetype index, QVariant value)
{
    store(std::size_t(index), std::move(value));
}

void PackedValues::store(std::size_t index, QVariant &&value)
{
    Kind kind = other;
    std::uint64_t payload = 0;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        kind = null;
        break;
    case QMetaType::LongLong: {
        kind = integer;
        const qint64 number = *static_cast<const qint64 *>(value.constData());
        std::memcpy(&payload, &number, sizeof number);
        break;
    }
    case QMetaType::Double: {
        kind = real;
        const double number = *static_cast<const double *>(value.constData());
        std::memcpy(&payload, &number, sizeof number);
        break;
    }
    case QMetaType::Bool:
        kind = boolean;
        payload = *static_cast<const bool *>(value.constData()) ? 1 : 0;
        break;
    case QMetaType::QString:
        kind = textKind;
        break;
    default:
        break;
    }
    // A replaced text or other value leaves its slot to the new one of the same kind.
    const auto place = [&](auto &list, auto &&item) {
        if (m_kinds[index] == kind) {
            payload = m_payloads[index];
            list[payload] = std::move(item);
        } else {
            payload = list.size();
            list.push_back(std::move(item));
        }
    };
    if (kind == textKind)
        place(m_texts, std::move(*static_cast<QString *>(value.data())));
    else if (kind == other)
        place(m_others, std::move(value));
    m_kinds[index] = kind;
    m_payloads[index] = payload;
}

QVariant PackedValues::operator[](qsizetype index) const
{
    const std::uint64_t payload = m_payloads[std::size_t(index)];
    switch (Kind(m_kinds[std::size_t(index)])) {
    case null:
        return {};
    case integer: {
        qint64 number;
        std::memcpy(&number, &payload, sizeof number);
        return QVariant(number);
    }
    case real: {
        double number;
        std::memcpy(&number, &payload, sizeof number);
        return QVariant(number);
    }
    case boolean:
        return QVariant(payload != 0);
    case textKind:
        return QVariant(m_texts[payload]);
    case other:
        return m_others[payload];
    }
    return {};
}

PackedValues PackedValues::permuted(const std::vector<int> &order) const
{
    // The texts and other values stay where they are; only the cells move.
    PackedValues result;
    result.reserve(order.size());
    for (const int from : order) {
        result.m_kinds.push_back(m_kinds[std::size_t(from)]);
        result.m_payloads.push_back(m_payloads[std::size_t(from)]);
    }
    result.m_texts = m_texts;
    result.m_others = m_others;
    return result;
}

void PackedValues::shrink_to_fit()
{
    m_kinds.shrink_to_fit();
    m_payloads.shrink_to_fit();
    m_texts.shrink_to_fit();
    m_others.shrink_to_fit();
}

void PackedTexts::reserve(qsizetype texts, qsizetype characters)
{
    m_ends.reserve(std::size_t(texts));
    m_text.reserve(characters);
}

void PackedTexts::append(QStringView text)
{
    m_text += text;
    m_ends.push_back(std::uint32_t(m_text.size()));
}

void PackedTexts::appendValueText()
{
    m_ends.push_back(std::uint32_t(m_text.size()) | kValueText);
}

void PackedTexts::replace(qsizetype index, QStringView text, bool valueText)
{
    const std::uint32_t start = index == 0 ? 0 : m_ends[index - 1] & ~kValueText;
    const std::uint32_t end = m_ends[index] & ~kValueText;
    const QStringView kept = valueText ? QStringView() : text;
    const qsizetype delta = kept.size() - qsizetype(end - start);
    m_text.replace(start, end - start, kept.toString());
    m_ends[index] = std::uint32_t(qsizetype(end) + delta) | (valueText ? kValueText : 0);
    for (std::size_t i = std::size_t(index) + 1; i < m_ends.size(); ++i)
        m_ends[i] =
            std::uint32_t(qsizetype(m_ends[i] & ~kValueText) + delta) | (m_ends[i] & kValueText);
}

PackedTexts PackedTexts::permuted(const std::vector<int> &order) const
{
    PackedTexts result;
    result.reserve(qsizetype(order.size()), m_text.size());
    for (const int from : order) {
        if (isValueText(from))
            result.appendValueText();
        else
            result.append(at(from));
    }
    return result;
}

void PackedTexts::squeeze()
{
    m_text.squeeze();
    m_ends.shrink_to_fit();
}

bool SheetCellsBuilder::RowBuilder::add(std::uint16_t column, std::uint16_t styleId, QVariant value,
                                        QStringView display, const CellExtras &extras)
{
    int position = -1;
    // Once the row is out of order, a column above the last one added may still be stored.
    if (!row.columns.empty() && (column <= row.columns.back() || !sorted)) {
        for (int at = int(row.columns.size()) - 1; at >= 0; --at) {
            if (row.columns[at] == column) {
                position = at;
                break;
            }
        }
    }
    const bool appended = position < 0;
    if (appended) {
        if (!row.columns.empty() && column < row.columns.back())
            sorted = false;
        position = int(row.columns.size());
        row.columns.push_back(column);
        row.styleIds.push_back(styleId);
        const bool valueText = isValueText(value, display);
        row.values.push_back(std::move(value));
        if (valueText)
            row.displays.appendValueText();
        else
            row.displays.append(display);
    } else {
        row.styleIds[position] = styleId;
        const bool valueText = isValueText(value, display);
        row.values.set(position, std::move(value));
        row.displays.replace(position, display, valueText);
        row.colours.remove(position);
        row.formulas.remove(position);
        row.flags.remove(position);
    }
    std::uint8_t bits = extras.sharedFormula  ? SheetCells::kSharedFormula
                        : extras.arrayFormula ? SheetCells::kArrayFormula
                                              : 0;
    if (extras.error)
        bits |= SheetCells::kError;
    if (extras.displayArgb)
        row.colours.insert(position, *extras.displayArgb);
    if (extras.formula)
        row.formulas.insert(position, *extras.formula);
    if (bits != 0)
        row.flags.insert(position, bits);
    return appended;
}

namespace {

template <typename T> std::vector<T> permuted(std::vector<T> &items, const std::vector<int> &order)
{
    std::vector<T> result;
    result.reserve(order.size());
    for (const int from : order)
        result.push_back(std::move(items[from]));
    return result;
}

} // namespace

void SheetCellsBuilder::RowBuilder::reserve(std::size_t cells, qsizetype characters)
{
    row.columns.reserve(cells);
    row.styleIds.reserve(cells);
    row.values.reserve(cells);
    row.displays.reserve(qsizetype(cells), characters);
}

void SheetCellsBuilder::RowBuilder::finish()
{
    if (!sorted) {
        std::vector<int> order(row.columns.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [this](int a, int b) { return row.columns[a] < row.columns[b]; });
        std::vector<int> newAt(order.size());
        for (std::size_t to = 0; to < order.size(); ++to)
            newAt[order[to]] = int(to);
        row.columns = permuted(row.columns, order);
        row.styleIds = permuted(row.styleIds, order);
        row.values = row.values.permuted(order);
        row.displays = row.displays.permuted(order);
        row.colours = row.colours.rekeyed(newAt);
        row.formulas = row.formulas.rekeyed(newAt);
        row.flags = row.flags.rekeyed(newAt);
        sorted = true;
        return;
    }
    if (row.columns.capacity() > row.columns.size() + row.columns.size() / 4) {
        row.columns.shrink_to_fit();
        row.styleIds.shrink_to_fit();
        row.values.shrink_to_fit();
        row.displays.squeeze();
    }
    row.colours.squeeze();
}

SheetCellsBuilder::SheetCellsBuilder(CellStyleTable &styleTable) : m_styleTable(styleTable) {}

std::size_t SheetCellsBuilder::rowFor(std::int64_t row)
{
    if (row == m_lastRowNumber && !m_rows.empty())
        return m_lastRow;
    std::size_t index = m_rows.size();
    if (!m_rowsAscending) {
        if (const auto found = m_rowIndex.find(row); found != m_rowIndex.end())
            index = found->second;
    } else if (!m_rowNumbers.empty() && row <= m_rowNumbers.back()) {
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
        // Rows of one sheet tend to be alike: room for as many cells as the previous row saves
        // the growth steps of every array.
        const std::size_t previousSize = m_rows.empty() ? 0 : m_rows[m_lastRow].columns.size();
        const qsizetype previousCharacters =
            m_rows.empty() ? 0 : m_rows[m_lastRow].displays.characters();
        m_rowNumbers.push_back(std::int32_t(row));
        m_rows.emplace_back();
        m_rowSorted.push_back(1);
        if (!m_rowsAscending)
            m_rowIndex.emplace(row, index);
        if (previousSize > 0)
            RowBuilder{m_rows[index], m_rowSorted[index]}.reserve(
                previousSize, previousCharacters + previousCharacters / 8);
    }
    m_lastRow = index;
    m_lastRowNumber = row;
    return index;
}

bool SheetCellsBuilder::add(std::int64_t row, std::int64_t column, QVariant value,
                            QStringView display, const CellExtras &extras)
{
    const std::size_t index = rowFor(row);
    if (!RowBuilder{m_rows[index], m_rowSorted[index]}.add(std::uint16_t(column), extras.styleId,
                                                           std::move(value), display, extras))
        return false;
    ++m_count;
    m_maxRow = std::max(m_maxRow, row);
    m_maxColumn = std::max(m_maxColumn, column);
    return true;
}

void SheetCellsBuilder::reserveRows(std::size_t rows)
{
    m_rowNumbers.reserve(rows);
    m_rows.reserve(rows);
    m_rowSorted.reserve(rows);
}

SheetCells SheetCellsBuilder::build()
{
    auto data = std::make_shared<SheetCells::Data>();
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        RowBuilder{m_rows[i], m_rowSorted[i]}.finish();
    if (!m_rowsAscending) {
        std::vector<int> order(m_rows.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [this](int a, int b) { return m_rowNumbers[a] < m_rowNumbers[b]; });
        m_rowNumbers = permuted(m_rowNumbers, order);
        m_rows = permuted(m_rows, order);
    }
    // Room made ahead for rows that never came is given back.
    if (m_rows.capacity() > m_rows.size() + m_rows.size() / 4 + 64) {
        m_rowNumbers.shrink_to_fit();
        m_rows.shrink_to_fit();
    }
    data->rowNumbers = std::move(m_rowNumbers);
    data->rows = std::move(m_rows);
    data->styles = m_styleTable.freeze();
    m_rowNumbers = {};
    m_rows = {};
    m_rowSorted = {};
    m_rowIndex = {};
    m_rowsAscending = true;
    m_lastRow = 0;
    m_lastRowNumber = -1;
    SheetCells cells;
    cells.m_data = std::move(data);
    return cells;
}

bool Sheet::isRowHidden(std::int64_t row) const
{
    if (hiddenRows.contains(row))
        return true;
    return zeroHeight && !shownRows.contains(row);
}

} // namespace orvo
