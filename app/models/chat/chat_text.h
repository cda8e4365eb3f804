#pragma once

#include <QList>
#include <QString>

class QRegularExpression;

// The light markup of chat text (bullet lines, "# " headings, **bold**, Markdown links and bare
// links) as pieces for a bubble and as plain text for copying. Both walk the same rewritten lines
// and the same pattern, so what is copied is what is shown.
//   for (const ChatContentSpan &span : chatContentSpans(message.content)) ...
//   clipboard->setText(chatPlainText(message.content));
namespace orvo {

// Each line rewritten on its own: "- x" and "* x" (after any indent) become "•  x" without the
// indent, "# x" becomes "**x**"; every other line stays as it is.
QString chatDisplayLines(const QString &text);

// The inline markup, compiled once: group 1 and 2 the label and target of a Markdown link, group 3
// a bare link, group 4 the inner text of a bold run.
const QRegularExpression &chatInlinePattern();

struct ChatContentSpan {
    enum class Kind { plain, link, bold };

    Kind kind = Kind::plain;
    QString text;   // what is shown: plain text, a link's label (or the bare link), bold inner text
    QString target; // links only: what a tap opens

    bool operator==(const ChatContentSpan &other) const = default;
};

// The pieces of a message's text, after chatDisplayLines, in order; no piece is empty.
QList<ChatContentSpan> chatContentSpans(const QString &text);

// The text as copied: markup removed, a link whose label differs from its target as
// "label (target)". Blank text gives the empty text.
QString chatPlainText(const QString &text);

struct SearchTextPiece {
    QString text; // as written, in its own letter case
    bool match = false;

    bool operator==(const SearchTextPiece &other) const = default;
};

// `text` cut at every case-insensitive occurrence of the trimmed `query`, left to right and without
// overlaps; no piece is empty. A blank query gives the whole text as one piece.
QList<SearchTextPiece> highlightSearchText(const QString &text, const QString &query);

// Whether `text` holds the trimmed, non-blank `query` under the same letter-case rule as
// highlightSearchText, so that every message found also shows a highlight.
bool containsSearchText(const QString &text, const QString &query);

} // namespace orvo
