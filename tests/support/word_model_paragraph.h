#pragma once

#include "services/viewer/word/word_document.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvo::test {

// A model paragraph of these inlines, its text built as the reader builds it: the runs' texts
// with U+FFFC for every picture or placeholder.
inline std::shared_ptr<const WordParagraph>
wordModelParagraph(std::vector<WordInline> inlines, WordParagraphStyle style = {},
                   std::optional<WordListLabel> label = std::nullopt)
{
    QString text;
    for (const WordInline &item : inlines)
        text += std::holds_alternative<WordTextRun>(item) ? std::get<WordTextRun>(item).text
                                                          : QString(QChar(0xFFFC));
    return std::make_shared<const WordParagraph>(std::move(inlines), text, style, std::move(label));
}

// A table of the given rows of cells, each cell a list of blocks, in columns of one inch.
inline std::shared_ptr<const WordTable>
wordModelTable(const std::vector<std::vector<std::vector<WordBlockHandle>>> &rows)
{
    std::vector<WordTableRow> tableRows;
    std::size_t columns = 0;
    for (const auto &cells : rows) {
        std::vector<WordTableCell> row;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            WordTableCell cell;
            cell.column = int(c);
            cell.blocks = freezeOfficeList(cells[c]);
            row.push_back(std::move(cell));
        }
        columns = std::max(columns, cells.size());
        WordTableRow tableRow;
        tableRow.cells = freezeOfficeList(std::move(row));
        tableRows.push_back(std::move(tableRow));
    }
    return std::make_shared<const WordTable>(std::vector<double>(columns, 72.0),
                                             std::move(tableRows));
}

} // namespace orvo::test
