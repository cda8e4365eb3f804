#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>

class QFont;
class QPainter;
class QRect;

// Find highlights on painted text: the format ranges of the matches of a query in a text, and a
// one-line label that keeps its highlights when it is cut with an ellipsis. Used by the timeline's
// row painter for attachment names; the message text takes the same colours from
// chatFindMatchColors.
//   painter.setPen(textColor);
//   drawChatFindLine(painter, rect, font, attachment.filename, query, isCurrentMatch);
namespace orvo {

// The ranges of `text` that match the trimmed `query` (case-insensitive, left to right, without
// overlaps), each with the match colours of the current result's row or of any other row.
QList<QTextLayout::FormatRange> chatFindFormats(const QString &text, const QString &query,
                                                bool currentResult);

// Draws `text` on one line in `rect` (left-aligned, vertically centred, cut at the right with an
// ellipsis) in the painter's pen, with the matches of `query` highlighted.
void drawChatFindLine(QPainter &painter, const QRect &rect, const QFont &font, const QString &text,
                      const QString &query, bool currentResult);

} // namespace orvo
