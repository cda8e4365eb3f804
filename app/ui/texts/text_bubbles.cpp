/*
 * Measures and paints the message bubbles of an opened text thread. One set of helpers turns a
 * face and a row width into a text box, a bubble and a row height; measure, selectableText and
 * paintRow all go through them, so the reserved height, the drawn text and the selectable text
 * agree. Only estimate works differently, guessing the height from the character count without
 * laying the text out.
 */
#include "ui/texts/text_bubbles.h"

#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/mail/mail_metrics.h"

#include <QPainter>

#include <cmath>

namespace orvo {
namespace {

namespace tb = design::metrics::mailRows;

constexpr int kBubbleTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

struct BubbleFonts {
    QFont body = design::font(design::TextRole::bodyMedium);
    QFont meta = design::font(design::TextRole::bodySmall);
};

// Built at the first call, so no QFont is made during static initialization, and kept unchanged
// for the rest of the run.
const BubbleFonts &bubbleFonts()
{
    static const BubbleFonts fonts;
    return fonts;
}

// A 900 wide row is cut to bubbleMaxWidth and a 300 wide one stays 300, then both side paddings
// come off. The floor of 1 keeps a very narrow row from giving a zero or negative wrapping width.
int bubbleTextLimit(int rowWidth)
{
    return std::max(1, std::min(rowWidth, tb::bubbleMaxWidth) - 2 * tb::bubblePaddingHorizontal);
}

// The bubble's text box at its natural size within the limit.
QRect bubbleText(const TextBubbleFace &face, int rowWidth)
{
    const QFontMetrics metrics(bubbleFonts().body);
    // The huge height leaves the width as the only limit on wrapping. An empty body still gets one
    // line of height and a width of 1.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, bubbleTextLimit(rowWidth), 1 << 24),
                                              kBubbleTextFlags, face.body);
    return QRect(0, 0, std::max(1, bounds.width()), std::max(metrics.height(), bounds.height()));
}

// Adds up what paintRow stacks from the top: the padded bubble, the gap, the meta line, and then
// bubbleRowGap, which stays unpainted below it.
int bubbleRowHeight(int textHeight)
{
    return 2 * tb::bubblePaddingVertical + textHeight + tb::bubbleMetaGap +
           QFontMetrics(bubbleFonts().meta).height() + tb::bubbleRowGap;
}

// The bubble and its text box within the row at `rect`.
struct BubblePlaces {
    QRect bubble;
    QRect text;
};

BubblePlaces bubblePlaces(const TextBubbleFace &face, const QRect &rect)
{
    const QRect text = bubbleText(face, rect.width());
    const int bubbleWidth = text.width() + 2 * tb::bubblePaddingHorizontal;
    const bool right = face.side != TextBubbleFace::Side::contact;
    // QRect::right() is left + width - 1, hence the + 1: in a row from 0 with width 600, a 200
    // wide bubble starts at 599 + 1 - 200 = 400 and ends flush with the row.
    const int left = right ? rect.right() + 1 - bubbleWidth : rect.left();
    const QRect bubble(left, rect.top(), bubbleWidth,
                       text.height() + 2 * tb::bubblePaddingVertical);
    return {bubble, text.translated(bubble.left() + tb::bubblePaddingHorizontal,
                                    bubble.top() + tb::bubblePaddingVertical)};
}

} // namespace

std::optional<mail_parts::PaintedRowDelegate::SelectableText>
TextBubbleDelegate::selectableText(int row, const QRect &rect) const
{
    const TextBubbleFace &bubbleFace = face(row);
    if (bubbleFace.body.isEmpty())
        return std::nullopt;
    // Must give the same box, font and flags as the drawText call in paintRow, or the selectable
    // text would wrap or sit differently from the painted one.
    return SelectableText{bubblePlaces(bubbleFace, rect).text, bubbleFace.body, bubbleFonts().body,
                          design::Role::text, kBubbleTextFlags};
}

bool TextBubbleDelegate::opensByKey(int) const
{
    return false;
}

bool TextBubbleDelegate::opensAt(int, const QRect &, const QPoint &) const
{
    return false;
}

int TextBubbleDelegate::estimate(int row, int width) const
{
    const TextBubbleFace &bubbleFace = face(row);
    const QFontMetrics metrics(bubbleFonts().body);
    const double perLine =
        std::max(1.0, bubbleTextLimit(width) / std::max(1.0, double(metrics.averageCharWidth())));
    // With 40 characters to a line, a body of 95 characters and one line break gives ceil(2.375) +
    // 1 = 4 lines. An empty body counts as one.
    const auto lines =
        std::max<qsizetype>(1, qsizetype(std::ceil(double(bubbleFace.body.size()) / perLine)) +
                                   bubbleFace.body.count(QLatin1Char('\n')));
    return bubbleRowHeight(int(lines) * metrics.lineSpacing());
}

int TextBubbleDelegate::measure(int row, int width) const
{
    return bubbleRowHeight(bubbleText(face(row), width).height());
}

void TextBubbleDelegate::paintRow(QPainter &painter, int row, const QRect &rect,
                                  const State &state) const
{
    const TextBubbleFace &bubbleFace = face(row);
    const BubbleFonts &fonts = bubbleFonts();
    const bool right = bubbleFace.side != TextBubbleFace::Side::contact;
    const auto [bubble, text] = bubblePlaces(bubbleFace, rect);
    // Stays an invalid QColor for a contact's bubble, as neither branch below sets it.
    QColor fill;
    if (bubbleFace.side == TextBubbleFace::Side::bot)
        fill = design::color(design::Role::accent, 0.14);
    else if (bubbleFace.side == TextBubbleFace::Side::owner)
        fill = design::color(design::Role::raisedSurface);
    mail_parts::paintCard(painter, bubble, fill,
                          bubbleFace.failed ? design::color(design::Role::accent) : QColor());
    if (state.current)
        mail_parts::paintFocusRing(painter, bubble, design::metrics::containerRadius);
    if (!state.textLifted) {
        painter.setFont(fonts.body);
        painter.setPen(design::color(design::Role::text));
        painter.drawText(text, kBubbleTextFlags, bubbleFace.body);
    }
    const QFontMetrics metaMetrics(fonts.meta);
    // Spans the whole row and not just the bubble, so a one-word message doesn't cut its sender,
    // time and status short.
    const QRect meta(rect.left(), bubble.bottom() + 1 + tb::bubbleMetaGap, rect.width(),
                     metaMetrics.height());
    painter.setFont(fonts.meta);
    painter.setPen(design::color(design::Role::muted));
    painter.drawText(meta, (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                     metaMetrics.elidedText(bubbleFace.meta, Qt::ElideRight, meta.width()));
}

} // namespace orvo
