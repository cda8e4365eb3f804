/*
 * Turns the matches of a query into text format ranges and paints one line of text with them.
 * drawChatFindLine shortens the text first, takes the ranges from chatFindFormats for the full
 * text, and cuts them to what is still visible before it lays out the line.
 */
#include "ui/chat/search/chat_find_highlight.h"

#include "models/chat/chat_text.h"
#include "ui/chat/search/chat_find_rules.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>

#include <algorithm>

namespace orvo {

QList<QTextLayout::FormatRange> chatFindFormats(const QString &text, const QString &query,
                                                bool currentResult)
{
    QList<QTextLayout::FormatRange> formats;
    const ChatFindMatchColors colors = chatFindMatchColors(currentResult);
    int start = 0;
    for (const SearchTextPiece &piece : highlightSearchText(text, query)) {
        const int length = int(piece.text.size());
        if (piece.match) {
            QTextCharFormat format;
            format.setForeground(colors.text);
            format.setBackground(colors.background);
            formats.append({start, length, format});
        }
        // Unmatched pieces count too: in "see plan" with the query "plan", the piece "see " moves
        // start to 4, where the match begins.
        start += length;
    }
    return formats;
}

void drawChatFindLine(QPainter &painter, const QRect &rect, const QFont &font, const QString &text,
                      const QString &query, bool currentResult)
{
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
    QList<QTextLayout::FormatRange> formats;
    if (!shown.isEmpty()) {
        // An ellipsis cuts the name at the right: what stays is the start of the name, so the
        // matches keep their places, cut at the ellipsis.
        const int kept = shown == text ? int(text.size()) : int(shown.size()) - 1;
        // Matches are looked up in the full text, so one that straddles the cut keeps its visible
        // part highlighted; a search in the shortened text would miss it.
        for (QTextLayout::FormatRange range : chatFindFormats(text, query, currentResult)) {
            if (range.start >= kept)
                break;
            // For "invoice-march.pdf" shown as "invoice-m…", kept is 9; the match "march" starts
            // at 8 with length 5 and is cut to 1, which leaves the ellipsis unmarked.
            range.length = std::min(range.length, kept - range.start);
            formats.append(range);
        }
    }
    QTextLayout layout(shown, font);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(rect.width());
    layout.endLayout();
    if (!line.isValid())
        return;
    const double top = rect.top() + (rect.height() - line.height()) / 2.0;
    layout.draw(&painter, QPointF(rect.left(), top));
}

} // namespace orvo
