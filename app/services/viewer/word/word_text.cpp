#include "services/viewer/word/word_text.h"

namespace orvo {

namespace {

constexpr char16_t kWordObjectCharacter = 0xFFFC;

void appendWithoutObjects(QString &out, const QString &text)
{
    if (!text.contains(QChar(kWordObjectCharacter))) {
        out += text;
        return;
    }
    for (const QChar c : text)
        if (c.unicode() != kWordObjectCharacter)
            out += c;
}

void appendTableText(QString &out, const WordTable &table)
{
    bool firstRow = true;
    for (const WordTableRow &row : *table.rows) {
        if (!firstRow)
            out += u'\n';
        firstRow = false;
        bool firstCell = true;
        for (const WordTableCell &cell : *row.cells) {
            if (!firstCell)
                out += u'\t';
            firstCell = false;
            bool firstParagraph = true;
            if (!cell.blocks)
                continue;
            wordParagraphs(*cell.blocks, [&](const WordParagraph &paragraph) {
                if (!firstParagraph && !paragraph.continued)
                    out += u' ';
                firstParagraph = false;
                appendWithoutObjects(out, paragraph.text);
            });
        }
    }
}

} // namespace

QString wordDocumentText(const WordDocument &document)
{
    QString out;
    bool first = true;
    const auto visit = [&](const WordBlockList &blocks) {
        if (!blocks)
            return;
        for (const WordBlockHandle &block : *blocks) {
            if (!block)
                continue;
            const bool paragraph = block->kind() == WordBlockKind::paragraph;
            if (!first && !(paragraph && static_cast<const WordParagraph &>(*block).continued))
                out += u'\n';
            first = false;
            if (paragraph)
                appendWithoutObjects(out, static_cast<const WordParagraph &>(*block).text);
            else if (block->kind() == WordBlockKind::table)
                appendTableText(out, static_cast<const WordTable &>(*block));
        }
    };
    if (document.sheets)
        for (const WordSheet &sheet : *document.sheets)
            visit(sheet.blocks);
    if (document.footnotes)
        for (const WordFootnote &footnote : *document.footnotes)
            visit(footnote.blocks);
    return out;
}

} // namespace orvo
