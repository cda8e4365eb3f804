#pragma once

#include "services/viewer/word/word_document.h"

#include <QString>

#include <vector>

// Plain text of the Word model: the paragraphs of a block list for find, and the whole text for
// copying.
namespace orvo {

// Calls `visit` with every paragraph of `blocks` in reading order, descending into table cells
// (nested tables included); nothing is copied.
template <typename Visit>
void wordParagraphs(const std::vector<WordBlockHandle> &blocks, Visit &&visit)
{
    for (const WordBlockHandle &block : blocks) {
        if (!block)
            continue;
        if (block->kind() == WordBlockKind::paragraph) {
            visit(static_cast<const WordParagraph &>(*block));
        } else if (block->kind() == WordBlockKind::table) {
            for (const WordTableRow &row : *static_cast<const WordTable &>(*block).rows)
                for (const WordTableCell &cell : *row.cells)
                    if (cell.blocks)
                        wordParagraphs(*cell.blocks, visit);
        }
    }
}

// The body's text and then the footnotes', without header and footer: blocks on lines of their
// own (later pieces of one paragraph joined with nothing), table cells by tabs, rows by line
// feeds, the paragraphs of one cell by a blank; the object characters of pictures left out.
QString wordDocumentText(const WordDocument &document);

// A place in the document's text: the paragraph's position in the reading order that
// wordParagraphs gives over the sheets' blocks and then the footnotes' blocks, and an offset in
// that paragraph's text.
struct WordTextPoint {
    int paragraph = 0;
    int offset = 0;

    auto operator<=>(const WordTextPoint &) const = default;
};

// The text from `from` to `to` (end exclusive), joined as wordDocumentText joins the whole; from
// the document's start to past its last paragraph it is that whole text.
QString wordTextBetween(const WordDocument &document, WordTextPoint from, WordTextPoint to);

} // namespace orvo
