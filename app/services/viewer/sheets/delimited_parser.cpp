/*
 * Reads separated text into a workbook of one sheet and recognises numeric-looking texts.
 * parseDelimitedBytes cuts oversized input at a line end, decodes it and hands the text to
 * parseDelimited, which runs a fresh DelimitedReader. The reader walks the text once, passes each
 * field to store, and gathers the caps it hit as partial notes.
 */
#include "services/viewer/sheets/delimited_parser.h"

#include "core/patterns.h"
#include "services/viewer/package/parse_stop.h"
#include "services/viewer/package/partial_notes.h"
#include "services/viewer/text/preview_text.h"

#include <cmath>

namespace orvo {

namespace {

constexpr std::int64_t kMaxRows = 50'000;
constexpr std::int64_t kMaxColumns = 200;
constexpr std::int64_t kMaxCells = 1'000'000;
constexpr qsizetype kMaxNumberLength = 64;

// The whole text must match: 5. and .5 and 1e5 do, a lone point and 1,000 do not. The length test
// comes first, so a long text never reaches the pattern.
bool numberLike(const QString &text)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?"));
    return text.size() <= kMaxNumberLength && fullMatch(pattern, text);
}

class DelimitedReader {
public:
    DelimitedReader() : m_builder(m_styles)
    {
        CellStyle numeric;
        numeric.horizontal = HorizontalAlignment::right;
        m_numericStyle = m_styles.intern(numeric);
    }

    // Works once per reader, because the row, column and stop members are not reset.
    Workbook read(const QString &input, const std::optional<QString> &note, QChar separator,
                  const QString &sheetName)
    {
        // A leading byte order mark would otherwise join the first field and hide its opening
        // quote.
        const QStringView text =
            input.startsWith(QChar(0xFEFF)) ? QStringView(input).sliced(1) : QStringView(input);
        const char16_t sep = separator.unicode();
        qsizetype at = 0;
        const qsizetype size = text.size();
        const char16_t *data = reinterpret_cast<const char16_t *>(text.data());
        while (at < size && !m_stop) {
            // Tested only while text remains, so a file of exactly 50,000 rows gets no note.
            if (m_row >= kMaxRows) {
                m_notes.add(kMaxRows, QStringLiteral("rows"));
                break;
            }
            if ((m_row & 0x3FF) == 0 && m_column == 0)
                throwIfViewerParseStopped();
            QString field;
            // A doubled quote stands for one, so "a""b" gives a"b. Separators and line breaks
            // inside the quotes belong to the field and do not move the row or column. Without a
            // closing quote the field takes the rest of the text.
            if (data[at] == u'"') {
                ++at;
                while (at < size) {
                    const qsizetype quote = text.indexOf(u'"', at);
                    if (quote < 0) {
                        field += text.sliced(at);
                        at = size;
                        break;
                    }
                    field += text.sliced(at, quote - at);
                    at = quote + 1;
                    if (at < size && data[at] == u'"') {
                        field += u'"';
                        ++at;
                        continue;
                    }
                    break;
                }
                // Text between the closing quote and the next separator is kept: "a"b gives ab.
                const qsizetype tail = fieldEnd(data, at, size, sep);
                field += text.sliced(at, tail - at);
                at = tail;
            } else {
                const qsizetype end = fieldEnd(data, at, size, sep);
                field = text.sliced(at, end - at).toString();
                at = end;
            }
            store(field);
            if (at >= size)
                break;
            if (data[at] == sep) {
                ++at;
                ++m_column;
            } else {
                // A carriage return with a line feed is one line break; either of them alone also
                // ends the row.
                if (data[at] == u'\r' && at + 1 < size && data[at + 1] == u'\n')
                    ++at;
                ++at;
                ++m_row;
                m_column = 0;
            }
        }

        Workbook workbook;
        Sheet sheet;
        sheet.name = sheetName;
        sheet.lastRow = m_builder.maxRow();
        sheet.lastColumn = m_builder.maxColumn();
        sheet.cells = m_builder.build();
        sheet.textValues = true;
        workbook.sheets.push_back(std::move(sheet));
        workbook.partialNote = m_notes.note();
        workbook.infoNote = note;
        return workbook;
    }

private:
    static qsizetype fieldEnd(const char16_t *data, qsizetype at, qsizetype size, char16_t sep)
    {
        while (at < size && data[at] != sep && data[at] != u'\n' && data[at] != u'\r')
            ++at;
        return at;
    }

    // An empty field makes no cell, but read still advances the column, so later fields keep their
    // place. Past the column cap only that field is dropped; at the cell cap the whole reading
    // stops.
    void store(const QString &field)
    {
        if (field.isEmpty())
            return;
        if (m_column >= kMaxColumns) {
            m_notes.add(kMaxColumns, QStringLiteral("columns"));
            return;
        }
        if (m_builder.count() >= kMaxCells) {
            m_notes.add(kMaxCells, QStringLiteral("cells"));
            m_stop = true;
            return;
        }
        const QString capped = capCellText(field);
        CellExtras extras;
        extras.styleId = numberLike(capped) ? m_numericStyle : 0;
        m_builder.add(m_row, m_column, capped, capped, extras);
    }

    // Must stay declared before m_builder, which is constructed from it.
    CellStyleTable m_styles;
    SheetCellsBuilder m_builder;
    PartialNotes m_notes;
    std::uint16_t m_numericStyle = 0;
    std::int64_t m_row = 0;
    std::int64_t m_column = 0;
    bool m_stop = false;
};

} // namespace

Workbook parseDelimited(const QString &text, const std::optional<QString> &decodingNote,
                        QChar separator, const QString &sheetName)
{
    return DelimitedReader().read(text, decodingNote, separator, sheetName);
}

Workbook parseDelimitedBytes(const QString &sheetName, const QByteArray &bytes, QChar separator,
                             const QString &fileName)
{
    const QString tooLarge = QStringLiteral("This file is too large to preview.");
    QByteArray input = bytes;
    bool cut = false;
    if (bytes.size() > kDelimitedMaxBytes) {
        // In UTF-16 a byte equal to a line feed may be half of another character, so the byte
        // search below could not find a line end.
        if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
            throw WorkbookRejected(tooLarge);
        // The search starts at the last byte allowed, so the cut input, line feed included, stays
        // within the limit.
        const qsizetype lastLineFeed = bytes.lastIndexOf('\n', kDelimitedMaxBytes - 1);
        if (lastLineFeed < 0)
            throw WorkbookRejected(tooLarge);
        input = bytes.left(lastLineFeed + 1);
        cut = true;
    }
    const std::optional<PreviewText> decoded =
        decodePreviewTextFor(input, fileName, kDelimitedMaxBytes);
    if (!decoded)
        throw WorkbookRejected(QStringLiteral("This file is not safe to display as text."));
    Workbook workbook = parseDelimited(previewDisplayText(decoded->text), decoded->encodingNote,
                                       separator, sheetName);
    // lastRow counts from zero: 41 gives 42 rows.
    if (cut && !workbook.partialNote)
        workbook.partialNote = QStringLiteral("Showing the first ") +
                               groupThousands(workbook.sheets.front().lastRow + 1) +
                               QStringLiteral(" rows");
    return workbook;
}

std::optional<double> delimitedNumber(const QString &text)
{
    if (text.isEmpty() || !numberLike(text))
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A text such as 1e999 passes the pattern but has no finite value.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace orvo
