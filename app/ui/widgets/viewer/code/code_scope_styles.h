#pragma once

#include "services/viewer/highlight/highlighter.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

#include <optional>

// The colours and styles of highlighter scopes on the code view's dark page, shared with the
// fenced code of the Markdown view.
namespace orvo {

inline constexpr QRgb kCodeTextColour = 0xFFF2F0EC;
inline constexpr QRgb kCodeMatchColour = 0xFF5A3A1E;
inline constexpr QRgb kCodeCurrentMatchColour = 0xFFB4582A;

// The colour of a scope name such as "keyword" or "title.function"; none keeps the base colour.
std::optional<QRgb> codeScopeColor(const QString &scope);

// The text format of a scope: colour, italic for comments and emphasis, weight 600 for strong;
// none when nothing applies. Memoised per scope name for the process (UI thread only).
const std::optional<QTextCharFormat> &codeScopeFormat(const QString &scope);

// The spans of `line` that fall in [start, end), clipped and shifted to offsets from `start`, as
// text formats.
QList<QTextLayout::FormatRange> codeSpanFormats(const HighlightLine *line, int start, int end);

} // namespace orvo
