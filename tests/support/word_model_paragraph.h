#pragma once

#include "services/viewer/word/word_document.h"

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

} // namespace orvo::test
