/*
 * Paints a calendar's day columns with a QPainter: the header row, the all-day strip, and the body
 * with its hour lines, event blocks and current-time line. Callers hand in rectangles already laid
 * out, and the code here turns them into pixels without changing them. The body is drawn in two
 * layers, first the scene and then the overlay of ghosts and the time line, and both draw event
 * blocks through paintBlock. Blocks whose event is not pending are copied from a process-wide
 * cache of small pictures, while pending ones are drawn directly with stripes. Elided block texts
 * have a second cache, keyed partly by the address of a font, so the block fonts are function
 * statics that keep their address.
 */
#include "ui/widgets/calendar/calendar_time_grid_painter.h"

#include "services/calendar/calendar_labels.h"
#include "services/control_plane/calendar/calendar_events.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/widgets/calendar/calendar_alerts.h"
#include "ui/widgets/calendar/calendar_grid_arithmetic.h"

#include <QPainterPath>

#include <cmath>

namespace orvo {

namespace {

using namespace calendar_grid;

// The list runs from Monday, and callers index it with weekday - 1, so a weekday must lie in 1 to
// 7, with Monday as 1.
const QStringList &weekdayNames()
{
    static const QStringList names{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                   "Friday", "Saturday", "Sunday"};
    return names;
}

// Scales the alpha the colour already has instead of replacing it: 0.2 on an opaque colour gives
// 0.2, and on a half-transparent one about 0.1.
QColor withAlpha(std::uint32_t argb, double alpha)
{
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}

// The size is in pixels, not points, and its fraction is cut off by the int conversion.
QFont sized(double pixels, int weight)
{
    QFont font(QString::fromLatin1(design::fontFamily));
    font.setPixelSize(int(pixels));
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace

// Draws parallel lines rising to the right at 45 degrees, since each one runs as far across as the
// rectangle is high. Starting at -h lets the first lines cover the top left corner: a rectangle
// 100 wide and 40 high with gap 10 gets lines from x = -40 to 90, 14 in all. The clip cuts off
// what sticks out and intersects with the caller's clip, so a rounded outline set before the call
// still holds. The gap must be above zero, or the loop would not end.
void CalendarTimeGridPainter::paintStripes(QPainter &painter, const QRectF &rect,
                                           const QColor &color, double width, double gap)
{
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setPen(QPen(color, width));
    const double h = rect.height();
    for (double x = -h; x < rect.width(); x += gap)
        painter.drawLine(QPointF(rect.left() + x, rect.bottom()),
                         QPointF(rect.left() + x + h, rect.top()));
    painter.restore();
}

// One day gets a single long title, left-aligned after the gutter; several days get a short name
// and a number centred in each column. The columns start at kGutterWidth and are columnWidth wide,
// as in the body, so both must be given the same width to line up.
void CalendarTimeGridPainter::paintHeader(QPainter &painter, const QRectF &rect,
                                          const QList<Instant> &days, Instant today,
                                          double columnWidth) const
{
    painter.save();
    painter.setPen(design::color(design::Role::outline));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    if (days.size() == 1) {
        const LocalFields f = localFields(days.first());
        const QString text = weekdayNames()[f.weekday - 1] + QStringLiteral(", ") +
                             viewTitle(CalendarView::day, days.first());
        const bool isToday = f.date() == today.date();
        painter.setFont(sized(15, 600));
        painter.setPen(isToday ? design::color(design::Role::calendarToday)
                               : design::color(design::Role::text));
        painter.drawText(rect.adjusted(kGutterWidth, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         text);
        painter.restore();
        return;
    }
    for (int i = 0; i < days.size(); ++i) {
        const LocalFields f = localFields(days[i]);
        const QRectF cell(rect.left() + kGutterWidth + i * columnWidth, rect.top(), columnWidth,
                          rect.height());
        const bool isToday = f.date() == today.date();
        const QString name = weekdayNames()[f.weekday - 1].left(3);
        const QString number = QString::number(f.day);
        const QFont nameFont = sized(13, 400);
        const QFont numberFont = sized(15, 600);
        // The blank is measured with the name to leave a gap before the number, though it is not
        // drawn.
        const double nameWidth = QFontMetricsF(nameFont).horizontalAdvance(name + QLatin1Char(' '));
        // At least 22 px, the diameter of today's disc, so a one-digit day takes up as much room
        // as the disc needs.
        const double numberWidth =
            std::max(QFontMetricsF(numberFont).horizontalAdvance(number), 22.0);
        // Centres name and number as one unit: in a cell from 100 to 200, a name of 30 px and a
        // number of 22 px start at 150 - 26 = 124.
        const double x = cell.center().x() - (nameWidth + numberWidth) / 2;
        painter.setFont(nameFont);
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(QRectF(x, cell.top(), nameWidth, cell.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, name);
        const QRectF numberRect(x + nameWidth, cell.center().y() - 11, numberWidth, 22);
        if (isToday) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(design::color(design::Role::calendarToday));
            painter.setRenderHint(QPainter::Antialiasing);
            painter.drawEllipse(numberRect.center(), 11, 11);
            painter.setPen(Qt::white);
        } else {
            painter.setPen(design::color(design::Role::text));
        }
        painter.setFont(numberFont);
        painter.drawText(numberRect, Qt::AlignCenter, number);
    }
    painter.restore();
}

namespace {

// Returned by reference to a static because elidedOnce uses the font's address as part of its key;
// a copy at another address would miss the cached texts.
const QFont &blockTitleFont()
{
    static const QFont font = sized(12, 700);
    return font;
}

const QFont &blockSmallFont()
{
    static const QFont font = sized(11, 400);
    return font;
}

// The left inset clears the 3 px colour bar, and the right one grows while saving to keep text off
// the saving mark. The width can turn negative, so callers must check it: a block 20 px wide
// leaves 20 - 11 = 9, but 20 - 23 = -3 while saving.
QRectF blockTextRect(const CalendarGridBlock &block)
{
    return block.rect.adjusted(7, 2, block.saving ? -16 : -4, -2);
}

// The title takes a second line only when the block is tall enough and the title does not fit.
int blockTitleLines(const CalendarGridBlock &block, const QString &title, double textWidth)
{
    return block.rect.height() >= 56 &&
                   QFontMetricsF(blockTitleFont()).horizontalAdvance(title) > textWidth
               ? 2
               : 1;
}

// Draws a three-quarter ring in the top right corner, inside the 16 px that blockTextRect keeps
// free. Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so this
// arc starts at twelve and runs clockwise to nine.
void paintSavingMark(QPainter &painter, const CalendarGridBlock &block)
{
    const QRectF r = block.rect;
    painter.save();
    painter.setPen(
        QPen(block.selected ? QColor(Qt::white) : design::color(design::Role::text), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(r.right() - 14, r.top() + 4, 10, 10), 90 * 16, -270 * 16);
    painter.restore();
}

} // namespace

// Works out the line's place from the block alone, without a painter, using the same text
// rectangle, fonts and title line count as paintBlock, so the two agree. The line sits below the
// title and one line of times; the 54 px minimum is above the 40 px at which paintBlock shows the
// times, so that line is there whenever this one is. A change to paintBlock's line order or
// heights must be made here too.
std::optional<QRectF> CalendarTimeGridPainter::zoneLineRect(const CalendarGridBlock &block)
{
    if (!block.zone || block.rect.height() < 54 || block.rect.width() <= 0)
        return std::nullopt;
    const QRectF text = blockTextRect(block);
    const double titleHeight = QFontMetricsF(blockTitleFont()).height();
    const double smallHeight = QFontMetricsF(blockSmallFont()).height();
    const int lines = blockTitleLines(block, eventLabel(*block.event), text.width());
    const double y = text.top() + lines * titleHeight + smallHeight;
    return QRectF(text.left(), y, std::max(text.width(), 0.0), smallHeight);
}

namespace {

// The fill and colour bar of one block, drawn once per size, colour and state into a small
// picture: thousands of blocks share a few dozen of these, and copying one is far cheaper than
// filling two antialiased rounded shapes.
struct BlockShapeKey {
    // Width and height are in logical pixels. Opacity and pixel ratio are stored as whole numbers
    // so that equality and hashing are exact: an opacity of 0.85 becomes 850 and a ratio of 1.25
    // becomes 125.
    int width = 0;
    int height = 0;
    std::uint32_t color = 0;
    bool selected = false;
    int opacity = 0;    // per thousand
    int pixelRatio = 0; // per hundred
    bool operator==(const BlockShapeKey &other) const = default;
};

// QHash finds this overload through the key's namespace. A field added to the key has to be hashed
// here as well, or keys differing only in it will collide.
size_t qHash(const BlockShapeKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.width, key.height, key.color, key.selected, key.opacity,
                      key.pixelRatio);
}

// Paints the body at a fifth of the colour's alpha, or in full colour when selected, and then the
// bar in full colour over it. It leaves antialiasing switched on, so the caller must save the
// painter's state if that matters.
void fillBlockShape(QPainter &painter, const QRectF &r, std::uint32_t argb, bool selected)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(r, 4, 4);
    const QColor color = QColor::fromRgba(argb);
    if (r.width() <= 3) {
        // The colour bar covers a block this narrow whole.
        painter.fillPath(shape, color);
        return;
    }
    painter.fillPath(shape, selected ? color : withAlpha(argb, 0.2));
    // The colour bar is the shape's left 3 px: a rectangle clip is far cheaper than a path clip.
    painter.save();
    painter.setClipRect(QRectF(r.left(), r.top(), 3, r.height()), Qt::IntersectClip);
    painter.fillPath(shape, color);
    painter.restore();
}

// Returns the cached picture for the key, drawing it first if it is not there. The reference
// points into the hash and may dangle after the next call, which can insert or clear, so use it at
// once. The cache has no lock, so calls must stay on one thread.
const QPixmap &blockShape(const BlockShapeKey &key)
{
    static QHash<BlockShapeKey, QPixmap> shapes;
    if (const auto found = shapes.constFind(key); found != shapes.constEnd())
        return *found;
    // Sizes come from the hour height and the columns of a day: a full cache means the layout
    // changed a lot, and the old sizes are rarely asked for again.
    if (shapes.size() >= 512)
        shapes.clear();
    const double ratio = key.pixelRatio / 100.0;
    // The pixmap is sized in device pixels and rounded up so no edge is lost: 101 logical pixels
    // at ratio 1.25 need 126.25, so 127 are allocated. Setting the ratio afterwards lets the
    // drawing below keep using logical sizes.
    QPixmap pixmap(int(std::ceil(key.width * ratio)), int(std::ceil(key.height * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap holds undefined pixels, and the rounded corners must stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Opacity is baked into the picture, which is why it is part of the key and why paintBlock
    // copies the picture without setting an opacity first.
    painter.setOpacity(key.opacity / 1000.0);
    fillBlockShape(painter, QRectF(0, 0, key.width, key.height), key.color, key.selected);
    painter.end();
    return *shapes.insert(key, pixmap);
}

// Fonts are compared by address, not by value, so the font must outlive the cache entry; a
// temporary's address could later belong to a different font.
struct ElidedKey {
    const QFont *font = nullptr; // one of the painter's lasting fonts
    QString text;
    int width = 0; // in eighths of a pixel
    bool operator==(const ElidedKey &other) const = default;
};

size_t qHash(const ElidedKey &key, size_t seed = 0)
{
    return qHashMulti(seed, quintptr(key.font), key.text, key.width);
}

// Elided texts by font, text and width: the same titles were elided again on every paint.
QString elidedOnce(const QFontMetricsF &metrics, const QFont &font, const QString &text,
                   double width)
{
    static QHash<ElidedKey, QString> texts;
    // Rounding to eighths lets nearly equal widths share an entry: 50.3 px gives 402.4 and is
    // stored as 402. The metrics are not part of the key, so they must belong to the font passed
    // with them.
    const ElidedKey key{&font, text, int(std::lround(width * 8))};
    if (const auto found = texts.constFind(key); found != texts.constEnd())
        return *found;
    if (texts.size() >= 4096)
        texts.clear();
    // The result is returned by value, so it stays valid when a later call clears the cache.
    return *texts.insert(key, metrics.elidedText(text, Qt::ElideRight, width));
}

} // namespace

// Draws the shape first, then the saving mark, the title on one or two lines, the times and the
// second-zone line, as far as the size allows. A block that is not pending takes its shape from
// the cache and may return before the painter's state is saved; after that save, each way out must
// restore it. The block's event is dereferenced, so it must be set for any block with a positive
// width.
void CalendarTimeGridPainter::paintBlock(QPainter &painter, const CalendarGridBlock &block,
                                         const CalendarDisplay &display)
{
    const QRectF r = block.rect;
    if (r.width() <= 0)
        return;
    // A ghost keeps its own opacity even when it is also dimmed.
    const double opacity = block.ghost ? 0.85 : block.dimmed ? 0.4 : 1.0;
    if (!block.event->pending) {
        // On whole pixels, so every block of one size and colour is the same picture.
        const QRect snapped(QPoint(int(std::lround(r.left())), int(std::lround(r.top()))),
                            QPoint(int(std::lround(r.right())), int(std::lround(r.bottom()))));
        // A QRect built from two corner points counts both of them, so one is taken off to get the
        // real distance. Edges at 10.4 and 60.6 round to 10 and 61, QRect reports 52, and the
        // width is 51. The minimum of 1 avoids an empty pixmap when both edges round to the same
        // pixel.
        const int width = std::max(snapped.width() - 1, 1);
        const int height = std::max(snapped.height() - 1, 1);
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const BlockShapeKey key{width,
                                height,
                                block.color,
                                block.selected,
                                int(std::lround(opacity * 1000)),
                                int(std::lround(ratio * 100))};
        painter.drawPixmap(snapped.topLeft(), blockShape(key));
        // Most blocks of a crowded week are their picture alone: saving and restoring the
        // painter's state for each of thousands of them cost more than drawing them.
        if (r.width() <= 3 || (!block.saving && blockTextRect(block).width() < 1))
            return;
    }
    painter.save();
    if (block.event->pending) {
        painter.setOpacity(opacity);
        fillBlockShape(painter, r, block.color, block.selected);
        if (!block.selected && r.width() > 3) {
            QPainterPath shape;
            shape.addRoundedRect(r, 4, 4);
            // The inner save keeps the rounded clip to the stripes alone; the text below sets its
            // own clip when it needs one.
            painter.save();
            painter.setClipPath(shape);
            paintStripes(painter, r, withAlpha(block.color, 0.12), 4, 10);
            painter.restore();
        }
    } else {
        // The shape is already on screen with its opacity baked in; this applies the same opacity
        // to the mark and the text.
        painter.setOpacity(opacity);
        painter.setRenderHint(QPainter::Antialiasing);
    }
    if (r.width() <= 3) {
        painter.restore();
        return;
    }

    if (block.saving)
        paintSavingMark(painter, block);
    const QRectF text = blockTextRect(block);
    // Dozens of overlapping meetings leave blocks too narrow for any text.
    if (text.width() < 1) {
        painter.restore();
        return;
    }
    const QColor ink = block.selected ? QColor(Qt::white) : design::color(design::Role::text);
    const QFont &titleFont = blockTitleFont();
    const QFontMetricsF titleMetrics(titleFont);
    const QString title = eventLabel(*block.event);
    double y = text.top();
    painter.setFont(titleFont);
    painter.setPen(ink);
    const int titleLines = blockTitleLines(block, title, text.width());
    const double smallHeight = QFontMetricsF(blockSmallFont()).height();
    // Adds up the lines that will be drawn, under the same conditions as below. With a title line
    // of 15 px, a block 15 px high ends its text at 2 + 15 = 17 and is clipped, while one 30 px
    // high is not.
    const double textBottom = text.top() + titleLines * titleMetrics.height() +
                              (r.height() >= 40 ? smallHeight : 0) +
                              (zoneLineRect(block) ? smallHeight : 0);
    // Only text that would run past the block's foot needs the clip.
    if (textBottom > r.bottom())
        painter.setClipRect(r, Qt::IntersectClip);
    if (titleLines == 2) {
        // Break at the last blank that fits, then ellipsise the rest.
        int cut = 0;
        // Finds the longest prefix that fits. Two lines are used only when the whole title is too
        // wide, so the search stops before the end of the title.
        for (int i = 1; i <= title.size(); ++i) {
            if (titleMetrics.horizontalAdvance(title.left(i)) > text.width())
                break;
            cut = i;
        }
        // Looks one character past the prefix, so a word that ends exactly at the limit is kept
        // whole. For "Team planning session", a prefix of 13 characters is followed by a blank and
        // stays "Team planning", while one of 10 falls back to "Team". Without a blank after the
        // first character, the title is split inside the word.
        const int blank = title.left(cut + 1).lastIndexOf(QLatin1Char(' '));
        if (blank > 0)
            cut = blank;
        painter.drawText(QRectF(text.left(), y, text.width(), titleMetrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, title.left(cut));
        y += titleMetrics.height();
        painter.drawText(
            QRectF(text.left(), y, text.width(), titleMetrics.height()),
            Qt::AlignLeft | Qt::AlignTop,
            elidedOnce(titleMetrics, titleFont, title.mid(cut).trimmed(), text.width()));
    } else {
        painter.drawText(QRectF(text.left(), y, text.width(), titleMetrics.height()),
                         Qt::AlignLeft | Qt::AlignTop,
                         elidedOnce(titleMetrics, titleFont, title, text.width()));
    }
    // Moves past the last title line in both cases. The times are drawn here, and y is not
    // advanced again because zoneLineRect works out its own position.
    y += titleMetrics.height();
    const QFont &smallFont = blockSmallFont();
    const QFontMetricsF smallMetrics(smallFont);
    painter.setFont(smallFont);
    painter.setPen(block.selected ? QColor(Qt::white) : design::color(design::Role::muted));
    if (r.height() >= 40) {
        const QString times = formatCalendarTime(display, block.start) + QStringLiteral(" – ") +
                              formatCalendarTime(display, block.end);
        painter.drawText(QRectF(text.left(), y, text.width(), smallMetrics.height()),
                         Qt::AlignLeft | Qt::AlignTop,
                         elidedOnce(smallMetrics, smallFont, times, text.width()));
    }
    if (const std::optional<QRectF> zone = zoneLineRect(block)) {
        painter.drawText(*zone, Qt::AlignLeft | Qt::AlignTop,
                         elidedOnce(smallMetrics, smallFont,
                                    zoneTimesText(display, block.start, block.end, *block.zone),
                                    text.width()));
    }
    painter.restore();
}

// Draws one all-day bar directly, without the picture cache. A pending bar gets a paler fill and
// stripes; a selected one is filled at full strength and shows no stripes, even when pending.
void CalendarTimeGridPainter::paintBar(QPainter &painter, const CalendarGridBar &bar)
{
    const QRectF r = bar.rect;
    if (r.width() <= 0)
        return;
    painter.save();
    painter.setOpacity(bar.ghost ? 0.85 : bar.dimmed ? 0.4 : 1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(r, 4, 4);
    const double fill = bar.selected ? 1.0 : bar.event->pending ? 0.4 : 0.85;
    painter.fillPath(shape, withAlpha(bar.color, fill));
    if (bar.event->pending && !bar.selected) {
        painter.setClipPath(shape);
        paintStripes(painter, r, withAlpha(bar.color, 0.12), 4, 10);
    }
    // This font lives only for the call, so its address cannot serve as a key for elidedOnce, and
    // the label is elided afresh each time.
    const QFont font = sized(12, 600);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRectF text = r.adjusted(6, 0, -4, 0);
    painter.drawText(
        text, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetricsF(font).elidedText(eventLabel(*bar.event), Qt::ElideRight, text.width()));
    painter.restore();
}

void CalendarTimeGridPainter::paintBody(QPainter &painter, const QRectF &exposed,
                                        const CalendarTimeGridInputs &inputs,
                                        const QList<CalendarGridBlock> &blocks,
                                        const QList<CalendarGridBlock> &ghosts,
                                        const std::optional<CalendarGridBlock> &createGhost,
                                        Instant now, double columnWidth) const
{
    // The scene has to come first, because the overlay's ghosts and time line lie on top of it.
    paintBodyScene(painter, exposed, inputs, blocks, columnWidth);
    paintBodyOverlay(painter, inputs, ghosts, createGhost, now, columnWidth);
}

// Coordinates start at the top of the day, so an hour's line lies at hour times hourHeight, which
// must be above zero. Labels, hour lines and blocks outside the exposed area are skipped, so a
// small repaint stays cheap.
void CalendarTimeGridPainter::paintBodyScene(QPainter &painter, const QRectF &exposed,
                                             const CalendarTimeGridInputs &inputs,
                                             const QList<CalendarGridBlock> &blocks,
                                             double columnWidth) const
{
    const double hh = inputs.hourHeight;
    const int dayCount = int(inputs.days.size());
    painter.save();
    // Gutter labels.
    const QFont labelFont = sized(11, 400);
    painter.setFont(labelFont);
    painter.setPen(design::color(design::Role::muted));
    for (int hour = 1; hour <= 23; ++hour) {
        // Centres a label 14 px high on its hour line: with 48 px per hour, nine o'clock lies at
        // 432 and its label spans 425 to 439. Midnight gets neither label nor line, as both loops
        // start at 1.
        const double top = hour * hh - 7;
        if (top > exposed.bottom() || top + 14 < exposed.top())
            continue;
        painter.drawText(QRectF(0, top, kGutterWidth - 8, 14), Qt::AlignRight | Qt::AlignVCenter,
                         hourLabel(hour, inputs.display.use24HourTime));
    }
    // Hour lines and column edges.
    painter.setPen(QPen(design::color(design::Role::outline), 1));
    const double right = kGutterWidth + columnWidth * dayCount;
    // Starts at the last hour at or above the exposed top: with 48 px per hour and a top of 500,
    // the division gives 10 and the first line is at 480. Lines only move down from there, so the
    // loop can break at the first one below the area.
    for (int hour = std::max(1, int(exposed.top() / hh)); hour <= 23; ++hour) {
        const double y = hour * hh;
        if (y > exposed.bottom())
            break;
        painter.drawLine(QPointF(kGutterWidth, y), QPointF(right, y));
    }
    for (int i = 0; i < dayCount; ++i) {
        const double x = kGutterWidth + i * columnWidth;
        painter.drawLine(QPointF(x, exposed.top()), QPointF(x, exposed.bottom()));
    }
    // Travel blocks get a pass of their own before the event blocks, so that none of them covers a
    // neighbouring event.
    for (const CalendarGridBlock &block : blocks) {
        if (!block.travelRect || !block.travelRect->intersects(exposed))
            continue;
        painter.save();
        painter.setOpacity(block.dimmed ? 0.4 : 1.0);
        painter.setRenderHint(QPainter::Antialiasing);
        paintTravelBlock(painter, *block.travelRect, block.event->travelMinutes, block.color);
        painter.restore();
    }
    for (const CalendarGridBlock &block : blocks) {
        if (block.rect.intersects(exposed))
            paintBlock(painter, block, inputs.display);
    }
    painter.restore();
}

// Takes no exposed area: the ghosts are all handed to paintBlock, and the time line is drawn
// wherever it falls. That leaves it to the painter's own clip to limit the drawing.
void CalendarTimeGridPainter::paintBodyOverlay(QPainter &painter,
                                               const CalendarTimeGridInputs &inputs,
                                               const QList<CalendarGridBlock> &ghosts,
                                               const std::optional<CalendarGridBlock> &createGhost,
                                               Instant now, double columnWidth) const
{
    const double hh = inputs.hourHeight;
    const int dayCount = int(inputs.days.size());
    painter.save();
    for (const CalendarGridBlock &ghost : ghosts)
        paintBlock(painter, ghost, inputs.display);
    if (createGhost)
        paintBlock(painter, *createGhost, inputs.display);
    // The current-time line, in today's column.
    for (int i = 0; i < dayCount; ++i) {
        if (inputs.days[i].date() != now.date())
            continue;
        // Dividing by 60.0 keeps the minutes as a fraction of an hour: 14:30 is 870 minutes, so
        // with 48 px per hour the line lies at 696.
        const double y = minutesIntoDay(now) / 60.0 * hh;
        const double x = kGutterWidth + i * columnWidth;
        const QColor red = design::color(design::Role::calendarToday);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(red, 1.5));
        painter.drawLine(QPointF(x, y), QPointF(x + columnWidth, y));
        painter.setPen(Qt::NoPen);
        painter.setBrush(red);
        // The centre is moved in by the radius, so the dot touches the column's left edge without
        // reaching into the column before it.
        painter.drawEllipse(QPointF(x + 3.5, y), 3.5, 3.5);
    }
    painter.restore();
}

// Draws the label and the column edges first and the bars last, so a bar spanning several days
// lies over the edges it crosses.
void CalendarTimeGridPainter::paintStrip(QPainter &painter, const QRectF &rect,
                                         const QList<CalendarGridBar> &bars, double columnWidth,
                                         int dayCount) const
{
    painter.save();
    painter.setFont(sized(11, 400));
    painter.setPen(design::color(design::Role::muted));
    painter.drawText(QRectF(rect.left(), rect.top() + 3, kGutterWidth - 8, 16),
                     Qt::AlignRight | Qt::AlignTop, QStringLiteral("all-day"));
    painter.setPen(QPen(design::color(design::Role::outline), 1));
    for (int i = 0; i < dayCount; ++i) {
        const double x = kGutterWidth + i * columnWidth;
        painter.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
    }
    for (const CalendarGridBar &bar : bars)
        paintBar(painter, bar);
    painter.restore();
}

} // namespace orvo
