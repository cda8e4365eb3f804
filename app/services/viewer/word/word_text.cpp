/*
 * Turns the Word model into plain text in one walk over the sheets' blocks and then the footnotes'
 * blocks. The walk numbers paragraphs as it meets them, and a writer that holds the wanted range
 * lets text and separators through only while the walk is inside it. Copying everything is the
 * same walk with an end point beyond the last paragraph, so a selection and the whole text are
 * joined alike.
 */
#include "services/viewer/word/word_text.h"

#include <algorithm>
#include <limits>

namespace orvo {

namespace {

constexpr char16_t kWordObjectCharacter = 0xFFFC;

void appendWithoutObjects(QString &out, QStringView text)
{
    if (!text.contains(QChar(kWordObjectCharacter))) {
        out += text;
        return;
    }
    for (const QChar c : text)
        if (c.unicode() != kWordObjectCharacter)
            out += c;
}

// Walks the text in reading order, keeping only what lies between two points: separators count
// once the first paragraph of the range is reached and stop after its last one.
class WordTextWriter {
public:
    // Starting inside the range matters when the document opens with an empty table cell: its tab
    // comes before paragraph 0 and belongs to the whole text. A start of {0, 3} leaves such
    // separators out.
    WordTextWriter(WordTextPoint from, WordTextPoint to)
        : m_from(from), m_to(to), m_inside(from <= WordTextPoint{0, 0})
    {}

    void separator(QChar c)
    {
        if (m_inside)
            m_out += c;
    }

    void paragraph(const QString &text)
    {
        // Skipped paragraphs are counted too, since a WordTextPoint refers to this numbering.
        const int index = m_next++;
        if (index < m_from.paragraph || index > m_to.paragraph)
            return;
        m_inside = true;
        const qsizetype size = text.size();
        // Offsets past the text are pulled back to its end, and the end never falls before the
        // start. With "Hello" as paragraph 2, the range {2, 1} to {2, 4} gives "ell", and {2, 4}
        // to {2, 1} gives nothing.
        const qsizetype start =
            index == m_from.paragraph ? std::clamp<qsizetype>(m_from.offset, 0, size) : 0;
        const qsizetype end =
            index == m_to.paragraph ? std::clamp<qsizetype>(m_to.offset, start, size) : size;
        // The cut is made before object characters are dropped, because offsets count them.
        appendWithoutObjects(m_out, QStringView(text).mid(start, end - start));
        if (index == m_to.paragraph)
            m_inside = false;
    }

    bool finished() const { return m_next > m_to.paragraph; }
    QString take() { return std::move(m_out); }

private:
    WordTextPoint m_from;
    WordTextPoint m_to;
    bool m_inside = false;
    int m_next = 0;
    QString m_out;
};

void writeTable(WordTextWriter &writer, const WordTable &table)
{
    bool firstRow = true;
    for (const WordTableRow &row : *table.rows) {
        if (!firstRow)
            writer.separator(u'\n');
        firstRow = false;
        bool firstCell = true;
        for (const WordTableCell &cell : *row.cells) {
            if (!firstCell)
                writer.separator(u'\t');
            firstCell = false;
            bool firstParagraph = true;
            // The tab is already written, so an empty cell still holds its column's place.
            if (!cell.blocks)
                continue;
            wordParagraphs(*cell.blocks, [&](const WordParagraph &paragraph) {
                if (!firstParagraph && !paragraph.continued)
                    writer.separator(u' ');
                firstParagraph = false;
                writer.paragraph(paragraph.text);
            });
        }
    }
}

} // namespace

QString wordTextBetween(const WordDocument &document, WordTextPoint from, WordTextPoint to)
{
    WordTextWriter writer(from, to);
    bool first = true;
    const auto visit = [&](const WordBlockList &blocks) {
        if (!blocks)
            return;
        for (const WordBlockHandle &block : *blocks) {
            if (writer.finished())
                return;
            if (!block)
                continue;
            const bool paragraph = block->kind() == WordBlockKind::paragraph;
            // The separator goes out before the paragraph switches the writer on, so a selection
            // doesn't begin with a line feed. As `first` is shared by all lists, the first
            // footnote is set off from the body too.
            if (!first && !(paragraph && static_cast<const WordParagraph &>(*block).continued))
                writer.separator(u'\n');
            first = false;
            if (paragraph)
                writer.paragraph(static_cast<const WordParagraph &>(*block).text);
            else if (block->kind() == WordBlockKind::table)
                writeTable(writer, static_cast<const WordTable &>(*block));
        }
    };
    if (document.sheets)
        for (const WordSheet &sheet : *document.sheets)
            visit(sheet.blocks);
    if (document.footnotes)
        for (const WordFootnote &footnote : *document.footnotes)
            visit(footnote.blocks);
    return writer.take();
}

QString wordDocumentText(const WordDocument &document)
{
    return wordTextBetween(document, {0, 0}, {std::numeric_limits<int>::max(), 0});
}

} // namespace orvo
