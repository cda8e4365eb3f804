#pragma once

#include "core/errors.h"
#include "services/viewer/text/code_symbols.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// A text file as the code view shows it: refused when too large or not text, decoded and made
// safe to draw, cut to its first 20,000 lines, with its language, outline and the pretty view it
// is offered. Everything here is a pure function and may run on any thread.
//
//   const CodeDocument document = parseCodeDocument(fileName, bytes);   // or CodeDocumentRejected
//   if (document.format) pretty = formatCode(document.text, *document.format);
namespace orvo {

inline constexpr std::int64_t kCodeDocumentMaxBytes = 8 * 1024 * 1024;
inline constexpr int kCodeDocumentMaxLines = 20'000;
inline constexpr std::int64_t kCodeHighlightMaxUtf8 = 1024 * 1024;
inline constexpr int kCodeRowLength = 10'000;

// Refuses a file with one of two sentences; also used by the Markdown document.
class CodeDocumentRejected : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
    static QString tooLargeMessage();
    static QString notTextMessage();
};

enum class CodeFormat { json, xml };

struct CodeDocument {
    QString text;     // the first 20,000 lines of fullText
    QString fullText; // the whole sanitised text
    std::optional<QString> language;
    std::vector<CodeSymbol> symbols;
    bool highlightable = false;
    std::optional<CodeFormat> format;
    bool truncated = false;
    std::optional<QString> encodingNote;
};

struct FormattedCode {
    QString text; // at most 20,000 lines
    bool truncated = false;
};

// The display rows of a list of lines, in four flat arrays and no object per row.
class CodeRows {
public:
    std::vector<std::int32_t> rowLines;
    std::vector<std::int32_t> rowStarts;
    std::vector<std::int32_t> rowEnds;
    std::vector<std::int32_t> lineFirstRows;

    int length() const { return int(rowLines.size()); }
    int lineOf(int row) const { return rowLines[size_t(row)]; }
    int startOf(int row) const { return rowStarts[size_t(row)]; }
    int endOf(int row) const { return rowEnds[size_t(row)]; }
    // The row holding `offset` of `line`; a boundary belongs to the later row, an offset at or
    // past the line's end to its last row.
    int rowFor(int line, int offset) const;
};

// Throws CodeDocumentRejected. `fileName` may be a path with "/" or "\" separators.
CodeDocument parseCodeDocument(const QString &fileName, const QByteArray &bytes);

// The language id from the name, the extension or a "#!" first line of `text`; none for plain
// text.
std::optional<QString> languageForFile(const QString &fileName, const QString &text);

// The pretty-printed text, or none when it cannot be printed in that format. Never throws.
std::optional<FormattedCode> formatCode(const QString &text, CodeFormat format);

// Rows of at most 10,000 units; a surrogate pair is never split.
CodeRows splitCodeRows(const QStringList &lines);

// The text before its 20,000th line feed when more follows it, else the whole text: at most
// 20,000 lines, and a cut text never ends with a line feed.
QString codeFirstLines(const QString &text);

// The bytes that `text` takes in UTF-8; a lone low surrogate counts 3.
std::int64_t codeUtf8Length(QStringView text);

} // namespace orvo
