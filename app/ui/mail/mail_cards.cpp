/*
 * Turns the face of one mail message card into positions, heights, painted pixels and answers to
 * presses. layoutCard decides where everything stands, and measuring, painting, hit tests and text
 * selection each run it at the row's width, so what is drawn and what reacts agree. It works from
 * the card's own corner, and placed() then moves a rect into the row. The height estimate is the
 * exception: it guesses from text lengths and must be kept in step with layoutCard by hand. A chip
 * has two numbers, its index in the face's full list and its part number, which counts pressable
 * chips alone.
 */
#include "ui/mail/mail_cards.h"

#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/typography.h"
#include "ui/mail/mail_metrics.h"

#include <QPainter>

#include <cmath>

namespace orvo::mail_parts {
namespace {

namespace mc = design::metrics::mailRows;

// Height of the rect offered when measuring, 16,777,216 pixels, so that in practice the width
// alone limits the wrapped text.
constexpr int kUnbounded = 1 << 24;
// Shared by measuring, painting and the selectable text; different flags in one of them would
// break lines elsewhere than the measured height allows for.
constexpr int kWrapFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

struct CardFonts {
    QFont sender = [] {
        QFont font = design::font(design::TextRole::bodyMedium);
        font.setBold(true);
        return font;
    }();
    QFont body = design::font(design::TextRole::bodyMedium);
    QFont small = design::font(design::TextRole::bodySmall);
    QFont chip = design::font(design::TextRole::buttonLabel);
};

// Built on the first call and shared from then on, so measuring and painting use identical fonts.
// A QFont needs the application object, which a namespace-level constant could precede.
const CardFonts &cardFonts()
{
    static const CardFonts fonts;
    return fonts;
}

// Where everything of a card stands, from the card's top left corner; empty rects for what the
// card does not show.
struct CardLayout {
    QRect card, header, stamp, sender, warning, hint, recipients, body, note;
    // One rect per chip of the face, pressable or not, at the same index; empty while the card is
    // collapsed.
    QList<QRect> chips;
    int height = 0; // with the gap under the card
};

// Never less than one line high, so an empty body or recipients text still keeps its place in an
// expanded card.
int wrappedHeight(const QFont &font, const QString &text, int width)
{
    const QFontMetrics metrics(font);
    return std::max(
        metrics.height(),
        metrics.boundingRect(QRect(0, 0, width, kUnbounded), kWrapFlags, text).height());
}

int chipWidth(const MailChip &chip, int limit)
{
    // Rounded up: a label measured a fraction short is elided by several letters when painted.
    const int advance =
        int(std::ceil(QFontMetricsF(cardFonts().chip).horizontalAdvance(chip.label)));
    // A chip never gets wider than the limit, the card's inner width; a label that no longer fits
    // is elided in paintRow.
    return std::min(limit,
                    2 * mc::chipPaddingHorizontal + mc::chipIconSize + mc::chipIconGap + advance);
}

// Stacks the parts downwards, with `top` as the running lower edge of what is placed so far. The
// face and the width alone decide the result, so hover, focus and lifted text cannot change a
// row's height.
CardLayout layoutCard(const MailCardFace &face, int rowWidth)
{
    const CardFonts &fonts = cardFonts();
    CardLayout layout;
    const int inner = std::max(1, rowWidth - 2 * mc::cardPaddingHorizontal);
    const int left = mc::cardPaddingHorizontal;
    int top = mc::cardPaddingVertical;
    const QFontMetrics stampMetrics(fonts.small);
    const int headerHeight = std::max(QFontMetrics(fonts.sender).height(), stampMetrics.height());
    // The stamp takes its width first and the sender gets the rest. With 300 inside, a stamp of 80
    // and a gap of 8, the sender has 212; it drops to 0 rather than below.
    const int stampWidth = std::min(inner, stampMetrics.horizontalAdvance(face.stamp));
    layout.header = QRect(left, top, inner, headerHeight);
    layout.stamp = QRect(left + inner - stampWidth, top, stampWidth, headerHeight);
    layout.sender = QRect(left, top, std::max(0, inner - stampWidth - mc::stampGap), headerHeight);
    top += headerHeight;
    // Adds the gap before the part, not after it, so a part that is left out leaves no double gap.
    // Each call moves `top`, so the order of the calls is the order on the card.
    const auto next = [&top, left, inner](const QFont &font, const QString &text) {
        top += mc::cardLineGap;
        const QRect place(left, top, inner, wrappedHeight(font, text, inner));
        top += place.height();
        return place;
    };
    if (!face.warning.isEmpty())
        layout.warning = next(fonts.body, face.warning);
    if (!face.expanded) {
        layout.hint = next(fonts.small, MailCardFace::collapsedHint());
    } else {
        layout.recipients = next(fonts.small, face.recipients);
        layout.body = next(fonts.body, face.body);
        if (!face.chips.isEmpty()) {
            top += mc::cardLineGap;
            int x = left;
            for (const MailChip &chip : face.chips) {
                const int width = chipWidth(chip, inner);
                // With left 12, an inner width of 200 and a gap of 6, chips of 90, 100 and 80 go
                // like this: the first at 12, the second at 108, ending at 208 within the edge of
                // 212; the third would run from 214 to 294, so it starts a new line at 12.
                if (x > left && x + width > left + inner) {
                    x = left;
                    top += mc::chipHeight + mc::chipGap;
                }
                layout.chips.append(QRect(x, top, width, mc::chipHeight));
                x += width + mc::chipGap;
            }
            // Until here `top` is the upper edge of the last chip line, so its height is added
            // once, however many lines there are.
            top += mc::chipHeight;
        }
        if (!face.note.isEmpty())
            layout.note = next(fonts.small, face.note);
    }
    top += mc::cardPaddingVertical;
    layout.card = QRect(0, 0, rowWidth, top);
    layout.height = top + mc::rowGap;
    return layout;
}

// Lines of `text` at `width` from its length alone.
int estimatedLines(const QString &text, double charWidth, int width)
{
    const double perLine = std::max(1.0, width / std::max(1.0, charWidth));
    // 250 characters at 6 pixels each in a width of 300 give 50 per line, so 5 lines; two line
    // breaks make it 7. Empty text counts as one line, as in wrappedHeight.
    return int(std::max<qsizetype>(1, qsizetype(std::ceil(double(text.size()) / perLine)) +
                                          text.count(QLatin1Char('\n'))));
}

// A null rect stays null, which is how callers recognise a part the card does not show.
QRect placed(const QRect &part, const QRect &row)
{
    return part.isNull() ? QRect() : part.translated(row.topLeft());
}

} // namespace

QString MailCardFace::collapsedHint()
{
    return QStringLiteral("Newsletter or automatic message. Tap to show.");
}

QString MailCardFace::spoken() const
{
    QStringList said{sender, stamp};
    if (!warning.isEmpty())
        said << warning;
    if (!expanded) {
        said << collapsedHint();
    } else {
        said << recipients << body;
        for (const MailChip &chip : chips)
            said << chip.label;
        if (!note.isEmpty())
            said << note;
    }
    return said.join(QStringLiteral(", "));
}

QString MailCardFace::description() const
{
    if (!foldable)
        return {};
    return expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed");
}

// The position in this list is the part number that partRect and paintRow count out again, so all
// three must keep the face's order and skip the same chips.
QList<MailChip> MailCardFace::pressableChips() const
{
    QList<MailChip> pressable;
    if (!expanded)
        return pressable;
    for (const MailChip &chip : chips) {
        if (chip.pressable)
            pressable.append(chip);
    }
    return pressable;
}

int MailCardDelegate::partCount(int row) const
{
    return int(face(row).pressableChips().size());
}

QRect MailCardDelegate::partRect(int row, const QRect &rect, int part) const
{
    const MailCardFace &shown = face(row);
    // A collapsed card has no chip rects, so indexing them below would run past the end of the
    // list.
    if (!shown.expanded)
        return {};
    const CardLayout layout = layoutCard(shown, rect.width());
    int pressable = -1;
    for (qsizetype i = 0; i < shown.chips.size(); ++i) {
        // The count advances on pressable chips alone: with a pressable, a plain and a pressable
        // chip, part 1 is the chip at index 2. A negative part matches nothing.
        if (shown.chips[i].pressable && ++pressable == part)
            return placed(layout.chips[i], rect);
    }
    return {};
}

QString MailCardDelegate::partName(int row, int part) const
{
    const QList<MailChip> chips = face(row).pressableChips();
    return part >= 0 && part < chips.size() ? chips[part].label : QString();
}

bool MailCardDelegate::opensAt(int row, const QRect &rect, const QPoint &point) const
{
    const MailCardFace &shown = face(row);
    // Only the header line folds the card, so a press in the body stays free for selecting text.
    return shown.foldable && placed(layoutCard(shown, rect.width()).header, rect).contains(point);
}

std::optional<PaintedRowDelegate::SelectableText> MailCardDelegate::selectableText(
    int row, const QRect &rect) const
{
    const MailCardFace &shown = face(row);
    if (!shown.expanded || shown.body.isEmpty())
        return std::nullopt;
    const QRect place = placed(layoutCard(shown, rect.width()).body, rect);
    if (place.isNull())
        return std::nullopt;
    // Same place, font, role and flags as paintRow uses for the body, so the selectable text
    // breaks its lines where the painted one does.
    return SelectableText{place, shown.body, cardFonts().body, design::Role::text, kWrapFlags};
}

bool MailCardDelegate::opensByKey(int row) const
{
    return face(row).foldable;
}

// Avoids wrapping the text, which measure has to do. Chips are taken as one line and the note as
// one line, so the result can differ from the measured height; like that height, it includes the
// gap under the card.
int MailCardDelegate::estimate(int row, int width) const
{
    const MailCardFace &shown = face(row);
    const CardFonts &fonts = cardFonts();
    const QFontMetrics body(fonts.body);
    const QFontMetrics small(fonts.small);
    const int inner = std::max(1, width - 2 * mc::cardPaddingHorizontal);
    const double bodyChar = body.averageCharWidth();
    int height =
        2 * mc::cardPaddingVertical + std::max(QFontMetrics(fonts.sender).height(), small.height());
    if (!shown.warning.isEmpty())
        height +=
            mc::cardLineGap + estimatedLines(shown.warning, bodyChar, inner) * body.lineSpacing();
    if (!shown.expanded)
        return height + mc::cardLineGap + small.lineSpacing() + mc::rowGap;
    height += mc::cardLineGap + estimatedLines(shown.recipients, small.averageCharWidth(), inner) *
                                    small.lineSpacing();
    height += mc::cardLineGap + estimatedLines(shown.body, bodyChar, inner) * body.lineSpacing();
    if (!shown.chips.isEmpty())
        height += mc::cardLineGap + mc::chipHeight;
    if (!shown.note.isEmpty())
        height += mc::cardLineGap + small.lineSpacing();
    return height + mc::rowGap;
}

int MailCardDelegate::measure(int row, int width) const
{
    return layoutCard(face(row), width).height;
}

void MailCardDelegate::paintRow(QPainter &painter, int row, const QRect &rect,
                                const State &state) const
{
    const MailCardFace &shown = face(row);
    const CardFonts &fonts = cardFonts();
    const CardLayout layout = layoutCard(shown, rect.width());
    const QRect card = placed(layout.card, rect);
    const QColor accent = design::color(design::Role::accent);
    paintCard(painter, card, shown.outbound ? design::color(design::Role::accent, 0.12) : QColor(),
              shown.flagged ? accent : QColor());
    // A negative focusedPart means the card itself has the focus; otherwise the ring goes round
    // the matching chip further down.
    if (state.current && state.focusedPart < 0)
        paintFocusRing(painter, card, design::metrics::containerRadius);
    if (shown.foldable && state.hovered)
        painter.fillRect(placed(layout.header, rect), design::color(design::Role::text, 0.04));

    const auto text = [&painter](const QFont &font, design::Role role, const QRect &place,
                                 const QString &value, int flags = kWrapFlags) {
        // Lets the calls below pass every part without asking whether it is shown. Without this
        // the collapsed hint, which is never empty, would be drawn on expanded cards too.
        if (place.isNull())
            return;
        painter.setFont(font);
        painter.setPen(design::color(role));
        painter.drawText(place, flags, value);
    };
    const QRect sender = placed(layout.sender, rect);
    text(fonts.sender, design::Role::text, sender,
         QFontMetrics(fonts.sender).elidedText(shown.sender, Qt::ElideRight, sender.width()),
         Qt::AlignLeft | Qt::AlignVCenter);
    text(fonts.small, design::Role::muted, placed(layout.stamp, rect), shown.stamp,
         Qt::AlignRight | Qt::AlignVCenter);
    text(fonts.body, design::Role::accent, placed(layout.warning, rect), shown.warning);
    text(fonts.small, design::Role::muted, placed(layout.hint, rect),
         MailCardFace::collapsedHint());
    text(fonts.small, design::Role::muted, placed(layout.recipients, rect), shown.recipients);
    // While the text is lifted the body is not painted, but its space remains because the layout
    // ignores the state.
    if (!state.textLifted)
        text(fonts.body, design::Role::text, placed(layout.body, rect), shown.body);
    text(fonts.small, design::Role::muted, placed(layout.note, rect), shown.note);

    int pressable = -1;
    // Runs over the laid out chips, not the face's, because a collapsed card may have chips but no
    // rects for them.
    for (qsizetype i = 0; i < layout.chips.size(); ++i) {
        const MailChip &chip = shown.chips[i];
        const QRect place = placed(layout.chips[i], rect);
        const bool focused = chip.pressable && ++pressable == state.focusedPart;
        const QColor ink = chip.pressable ? design::color(design::Role::text)
                                          : design::color(design::Role::text, 0.38);
        painter.setPen(QPen(design::color(design::Role::outline), design::metrics::borderWidth));
        painter.setBrush(Qt::NoBrush);
        // Drawing half a pixel inside keeps a border one pixel wide within the chip's rect.
        painter.drawRoundedRect(QRectF(place).adjusted(0.5, 0.5, -0.5, -0.5),
                                design::metrics::controlRadius, design::metrics::controlRadius);
        if (focused)
            paintFocusRing(painter, place, design::metrics::controlRadius);
        const QRect icon(place.left() + mc::chipPaddingHorizontal,
                         place.center().y() - mc::chipIconSize / 2, mc::chipIconSize,
                         mc::chipIconSize);
        painter.setFont(design::iconFont(mc::chipIconSize));
        painter.setPen(chip.pressable ? design::color(design::Role::muted) : ink);
        painter.drawText(icon, Qt::AlignCenter, design::iconGlyph(u"attach_file"));
        // QRect::right() is the last pixel inside, hence the + 1. For a chip of 100 from 0 with
        // padding 8, icon 16 and gap 4, the label runs from 28 to 92: the 64 that chipWidth left
        // for it.
        const QRect label(icon.right() + 1 + mc::chipIconGap, place.top(),
                          std::max(0, place.right() + 1 - mc::chipPaddingHorizontal -
                                          (icon.right() + 1 + mc::chipIconGap)),
                          place.height());
        painter.setFont(fonts.chip);
        painter.setPen(ink);
        painter.drawText(
            label, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(fonts.chip).elidedText(chip.label, Qt::ElideRight, label.width()));
    }
}

} // namespace orvo::mail_parts
