/*
 * Draws a Markdown document as a scrolling column of blocks, laying out just the blocks near the
 * viewport. relayout() fills m_extents with an estimated height for each block. paintEvent() then
 * asks picture() for the blocks around the view, and each layout replaces its estimate, adjusts
 * the scroll bar and is cached in m_pictures until a later paint lets it go. Hit testing, link
 * clicks, accessibility and part lookup read that cache without laying anything out, so they
 * answer for blocks already laid out. Row offsets in m_extents become viewport positions by adding
 * the top margin and subtracting the scroll value.
 */
#include "ui/widgets/viewer/markdown/markdown_block_list.h"

#include "ui/widgets/viewer/code/code_scope_styles.h"
#include "ui/widgets/viewer/code/text_view_support.h"
#include "ui/widgets/viewer/markdown/markdown_view.h"

#include "ui/widgets/viewer/viewer_links.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextLine>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// The least margin left and right of the column.
constexpr double kMdListSide = 32;
// Blank space above the first row and below the last. m_extents knows nothing of it, so code
// turning a viewport y into a row offset must subtract it, and blockTop() adds it back.
constexpr double kMdListEnds = 24;
// Upper bound on the scroll-and-check rounds of one reveal, so a target that does not settle
// cannot keep the timer going.
constexpr int kMdRevealTries = 60;
constexpr QRgb kMdSelection = 0xFF33476B;

// Builds one outline for both fill and border. Boxes that lack a top or bottom edge get their
// sides as separate lines, which leaves the missing edge open.
void paintMarkdownBox(QPainter &painter, const MarkdownBox &box)
{
    QPainterPath path;
    if (box.radius > 0 && (box.roundTop || box.roundBottom)) {
        // All four corners are rounded first; a plain half-height rectangle then covers the top or
        // bottom pair that must stay square.
        path.addRoundedRect(box.rect, box.radius, box.radius);
        const QRectF rect = box.rect;
        if (!box.roundTop)
            path.addRect(QRectF(rect.left(), rect.top(), rect.width(), rect.height() / 2));
        if (!box.roundBottom)
            path.addRect(QRectF(rect.left(), rect.center().y(), rect.width(), rect.height() / 2));
        // The rounded and plain rectangles overlap. The default odd-even rule would leave that
        // overlap unfilled, and without simplified() the border would also trace the edges inside
        // the box.
        path.setFillRule(Qt::WindingFill);
        path = path.simplified();
    } else {
        path.addRect(box.rect);
    }
    if (box.fill.alpha() > 0)
        painter.fillPath(path, box.fill);
    if (box.border.alpha() == 0)
        return;
    painter.setPen(QPen(box.border, 1));
    painter.setBrush(Qt::NoBrush);
    if (box.edgeTop && box.edgeBottom) {
        painter.drawPath(path);
        return;
    }
    // Moves the side lines half a pixel inwards, so a pen one unit wide stays within the box
    // instead of straddling its edge.
    const QRectF r = box.rect.adjusted(0.5, 0, -0.5, 0);
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.drawLine(r.topRight(), r.bottomRight());
    if (box.edgeTop)
        painter.drawLine(r.topLeft(), r.topRight());
    if (box.edgeBottom)
        painter.drawLine(r.bottomLeft(), r.bottomRight());
}

// Sets the text colour along with the background, so a match reads the same over links and
// highlighted code.
QTextCharFormat markdownMatchFormat(bool current)
{
    QTextCharFormat format;
    format.setForeground(QColor::fromRgba(kCodeTextColour));
    format.setBackground(QColor::fromRgba(current ? kCodeCurrentMatchColour : kCodeMatchColour));
    return format;
}

} // namespace

// The closing relayout() already asks the view for its model, and for its zoom if there is one, so
// the view must be able to answer both before it creates the list.
MarkdownBlockList::MarkdownBlockList(MarkdownView &view, QWidget *parent)
    : QAbstractScrollArea(parent), m_view(view)
{
    // Before the first change event, which creates and caches the accessible interface.
    installPaintedItemsAccessibility();
    setObjectName(QStringLiteral("markdown-blocks"));
    setAccessibleName(QStringLiteral("Document"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Wide blocks scroll one by one through m_sideOffsets, so the list as a whole has no sideways
    // range.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that came and went with the estimated height would change the width, and so
    // the layout and the estimate, at every laid-out block.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setCursor(Qt::IBeamCursor);
    relayout();
}

// The viewport less both margins, held between 80 and kMarkdownMaxWidth. A viewport 600 wide gives
// 536 if the maximum allows it; one 100 wide gives 80 rather than 36, and the column then runs
// past the right edge.
double MarkdownBlockList::columnWidth() const
{
    return std::max(80.0, std::min(kMarkdownMaxWidth, viewport()->width() - 2 * kMdListSide));
}

// Centres the column once the viewport is wide enough, and otherwise keeps the left margin.
double MarkdownBlockList::columnLeft() const
{
    return std::max(kMdListSide, (viewport()->width() - columnWidth()) / 2);
}

// A block without an entry is not scrolled; setSideOffset() erases entries that return to zero.
double MarkdownBlockList::sideOffset(int index) const
{
    const auto found = m_sideOffsets.find(index);
    return found == m_sideOffsets.end() ? 0 : found->second;
}

// The x of a block's own zero point in the viewport. Painting and hit testing both use it, so a
// click on a sideways-scrolled block lands on what is drawn there.
double MarkdownBlockList::blockLeft(int index) const
{
    return columnLeft() - sideOffset(index);
}

// Limits the offset to the part of the block that overhangs the column: a picture 900 wide in a
// column of 600 allows 0 to 300. A block with no picture has no known width and is held at 0.
void MarkdownBlockList::setSideOffset(int index, double offset)
{
    const auto found = m_pictures.find(index);
    const double widest =
        found == m_pictures.end() ? 0 : std::max(0.0, found->second.width - columnWidth());
    offset = std::clamp(offset, 0.0, widest);
    if (std::abs(offset - sideOffset(index)) < 0.01)
        return;
    if (offset < 0.01)
        m_sideOffsets.erase(index);
    else
        m_sideOffsets[index] = offset;
    viewport()->update();
}

// Takes left and right in the block's own coordinates, where the visible part runs from offset to
// offset + width. With a column of 600 at offset 0, a range of 700 to 760 gives min(684, 176) =
// 176, which shows 176 to 776. A range wider than the column is shown from its start, since left -
// 16 is then the smaller value.
void MarkdownBlockList::revealSideways(int index, double left, double right)
{
    const double offset = sideOffset(index);
    const double width = columnWidth();
    if (left < offset)
        setSideOffset(index, left - 16);
    else if (right > offset + width)
        setSideOffset(index, std::min(left - 16, right - width + 16));
}

void MarkdownBlockList::wheelEvent(QWheelEvent *event)
{
    // A sideways wheel or swipe (or Shift with the wheel) over a wide table or code block scrolls
    // that block.
    const bool shifted = event->modifiers() & Qt::ShiftModifier;
    QPoint pixels = event->pixelDelta();
    QPoint angle = event->angleDelta();
    // Shift turns a vertical wheel into a sideways one, but deltas that already have a sideways
    // part are left as they are.
    if (shifted && angle.x() == 0 && pixels.x() == 0) {
        pixels = QPoint(pixels.y(), 0);
        angle = QPoint(angle.y(), 0);
    }
    // Exact pixels win when the device reports them. Otherwise one notch, an angle of 120, moves
    // 48 pixels, and a half notch of 60 moves 24.
    const double dx = pixels.x() != 0 ? pixels.x() : angle.x() / 120.0 * 48;
    const MarkdownDocument *model = m_view.model();
    const double y = event->position().y() + verticalScrollBar()->value() - kMdListEnds;
    // Takes the gesture when it is at least as much sideways as vertical, so a slightly slanted
    // vertical swipe still scrolls the document.
    if (dx != 0 && std::abs(angle.x()) >= std::abs(angle.y()) && model && !model->blocks.empty() &&
        y >= 0) {
        const int index = m_extents.rowAt(y);
        const auto found = m_pictures.find(index);
        if (found != m_pictures.end() && found->second.width > columnWidth() + 0.5) {
            // A positive delta moves the content right, which means a smaller offset. The event is
            // accepted even when the offset is already at its limit, so the end of a wide block
            // does not pass the gesture on.
            setSideOffset(index, sideOffset(index) - dx);
            event->accept();
            return;
        }
    }
    QAbstractScrollArea::wheelEvent(event);
}

// Starts again from estimates, dropping each picture and sideways offset, because both depend on
// the width and zoom they were made with. No block is laid out here; the repaint does that for
// those near the view.
void MarkdownBlockList::relayout()
{
    m_pictures.clear();
    m_sideOffsets.clear();
    const MarkdownDocument *model = m_view.model();
    std::vector<double> heights;
    if (model) {
        heights.reserve(model->blocks.size());
        const double zoom = m_view.zoom();
        for (size_t i = 0; i < model->blocks.size(); ++i) {
            const MarkdownBlock &block = *model->blocks[i];
            // A row includes the gap above its block, and the first block has none. picture() must
            // add up height the same way, or each layout would look like a change of height.
            heights.push_back((i == 0 ? 0 : markdownBlockGap(block, zoom)) +
                              estimateMarkdownBlockHeight(block, columnWidth(), zoom));
        }
    }
    m_extents.reset(std::move(heights));
    updateScrollBars();
    viewport()->update();
}

// Drops one block's picture but keeps its row height and sideways offset. The next picture() call
// lays it out anew and corrects the height if it differs. A block with no picture needs nothing,
// as it will be laid out fresh anyway.
void MarkdownBlockList::relayoutBlock(int index)
{
    if (m_pictures.erase(index) > 0)
        viewport()->update();
}

void MarkdownBlockList::updateScrollBars()
{
    const double total = m_extents.total() + 2 * kMdListEnds;
    verticalScrollBar()->setPageStep(viewport()->height());
    // Rounds up so the last fraction of a pixel can be reached: a total of 1048.2 in a viewport of
    // 600 gives a range of 0 to 449.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(total)) - viewport()->height()));
}

// The top of the block's row in document coordinates, gap included; blockOriginY() gives the top
// of the block itself.
double MarkdownBlockList::blockTop(int index) const
{
    return kMdListEnds + m_extents.offsetOf(index);
}

// Returns the cached layout or makes it, and needs a model and a valid index. A new layout can
// change row offsets, the scroll range and the scroll value, so callers must read positions after
// this call. relayout(), relayoutBlock() and paintEvent() erase entries, so the reference must not
// be kept across them.
MarkdownBlockPicture &MarkdownBlockList::picture(int index)
{
    const auto found = m_pictures.find(index);
    if (found != m_pictures.end())
        return found->second;
    const MarkdownDocument &model = *m_view.model();
    MarkdownLayoutInputs inputs;
    inputs.width = columnWidth();
    inputs.zoom = m_view.zoom();
    inputs.blockIndex = index;
    // Passes on the block's place among the document's headings; for a block that is not in that
    // list outlineIndex keeps its initial value.
    for (size_t h = 0; h < model.headings.size(); ++h)
        if (model.headings[h].blockIndex == index)
            inputs.outlineIndex = int(h);
    MarkdownView *view = &m_view;
    inputs.highlightFor = [view, index](const MarkdownCodeBlock &block) {
        return view->highlightFor(block, index);
    };
    MarkdownBlockPicture built = layoutMarkdownBlock(*model.blocks[size_t(index)], inputs);
    const double gap = index == 0 ? 0 : markdownBlockGap(*model.blocks[size_t(index)], inputs.zoom);
    const double height = gap + built.height;
    if (std::abs(height - m_extents.height(index)) > 0.01) {
        // Keep the rows in view steady when a block above them learns its height.
        const bool above =
            blockTop(index) + m_extents.height(index) <= verticalScrollBar()->value();
        // Taken before setHeight() overwrites the old height. If a row above the view was
        // estimated at 100 and comes out at 140, a scroll value of 500 becomes 540 and the visible
        // rows stay put.
        const double delta = height - m_extents.height(index);
        m_extents.setHeight(index, height);
        // The range must grow before the value moves, because setValue() cuts the value to the
        // current range.
        updateScrollBars();
        if (above)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::round(delta)));
    }
    return m_pictures.emplace(index, std::move(built)).first->second;
}

void MarkdownBlockList::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), QColor::fromRgba(kMarkdownPage));
    const MarkdownDocument *model = m_view.model();
    if (!model || model->blocks.empty())
        return;
    const int count = int(model->blocks.size());
    const double height = viewport()->height();
    // Lays out what is in view and a screen around it; the rest is let go.
    const double scroll = verticalScrollBar()->value();
    // With a viewport of 600 scrolled to 3000, this starts at the row holding document position
    // 2400, and the loop below goes on while a row begins before 4200.
    const int first = m_extents.rowAt(std::max(0.0, scroll - kMdListEnds - height));
    int last = first;
    while (last + 1 < count && blockTop(last + 1) < scroll + 2 * height)
        ++last;
    // All layouts are done before anything is drawn, because each one can move the rows after it
    // and the scroll bar.
    for (int index = first; index <= last; ++index)
        picture(index);
    for (auto it = m_pictures.begin(); it != m_pictures.end();)
        it = it->first < first || it->first > last ? m_pictures.erase(it) : std::next(it);
    // Remembered for accessibleItems() and partRect(), which look through this range and lay out
    // nothing themselves.
    m_firstPainted = first;
    m_lastPainted = last;
    // Read afresh, since the layouts above may have moved the scroll bar; the earlier value would
    // draw the blocks shifted.
    const double top = verticalScrollBar()->value();
    // A drag upwards leaves the focus before the anchor, so the two are put in document order
    // first.
    const Position selectionStart = std::min(m_anchor, m_focus);
    const Position selectionEnd = std::max(m_anchor, m_focus);
    const bool all = m_view.allSelected();
    const int current = m_view.currentMatch();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int index = first; index <= last; ++index) {
        const MarkdownBlockPicture &built = m_pictures.at(index);
        const QPointF origin(blockLeft(index), blockOriginY(index) - top);
        // The blocks in the screen above and below are laid out in advance but need no drawing.
        if (origin.y() > height || origin.y() + built.height < 0)
            continue;
        painter.save();
        const bool sideways = built.width > columnWidth() + 0.5;
        if (sideways) {
            // The block scrolls within the column; a bar under it shows which part is in view.
            const QRectF column(columnLeft(), origin.y(), columnWidth(), built.height);
            // Set before the translation, as the column is in viewport coordinates; restore()
            // lifts it for the next block.
            painter.setClipRect(column);
            const double barHeight = 4 * m_view.zoom();
            // The bar's length and position are the column and offset scaled by the same share. A
            // block 1200 wide in a column of 600 has a share of 0.5, so the bar is 300 long and at
            // offset 400 starts 200 from the column's left.
            const double share = columnWidth() / built.width;
            const QRectF bar(column.left() + sideOffset(index) * share,
                             column.bottom() - barHeight - 2 * m_view.zoom(),
                             columnWidth() * share, barHeight);
            QColor barColour = QColor::fromRgba(kMarkdownMuted);
            barColour.setAlphaF(0.5);
            painter.setPen(Qt::NoPen);
            painter.setBrush(barColour);
            painter.drawRoundedRect(bar, barHeight / 2, barHeight / 2);
        }
        // From here to restore() the drawing is in the block's own coordinates, which its boxes,
        // texts and button use.
        painter.translate(origin);
        for (const MarkdownBox &box : built.boxes)
            paintMarkdownBox(painter, box);
        for (size_t item = 0; item < built.texts.size(); ++item) {
            const MarkdownTextItem &text = built.texts[item];
            QList<QTextLayout::FormatRange> marks;
            if (text.run)
                if (const auto *found = m_view.matchesOfRun(text.run))
                    for (const auto &[matchIndex, match] : *found) {
                        // Matches count characters in the run, while the layout counts in its own
                        // text, so both ends are converted.
                        const int from = text.layoutOffset(match.start);
                        const int to = text.layoutOffset(match.end);
                        marks.append({from, to - from, markdownMatchFormat(matchIndex == current)});
                    }
            if (text.selectable) {
                const Position itemStart{index, int(item), 0};
                const Position itemEnd{index, int(item), int(text.layout->text().size())};
                if (all || (selectionStart != selectionEnd && selectionStart <= itemEnd &&
                            selectionEnd >= itemStart)) {
                    // A selection from offset 5 of one text to offset 2 of the second text after
                    // it marks the first from 5 to its end, the middle one whole, and the last
                    // from 0 to 2.
                    const int from = all || selectionStart < itemStart ? 0 : selectionStart.offset;
                    const int to =
                        all || selectionEnd > itemEnd ? itemEnd.offset : selectionEnd.offset;
                    QTextCharFormat format;
                    format.setBackground(QColor::fromRgba(kMdSelection));
                    if (to > from)
                        marks.append({from, to - from, format});
                }
            }
            painter.setPen(QColor::fromRgba(kMarkdownText));
            text.layout->draw(&painter, text.origin, marks);
        }
        if (built.copyButton) {
            const QRectF button = *built.copyButton;
            painter.setPen(QPen(QColor::fromRgba(kMarkdownMuted), 1));
            // Two overlapping sheets. In a button of 24 by 24 the back one spans (7, 5) to (19,
            // 17) and the front one (5, 7) to (17, 19); the front is filled with the code
            // background to hide the lines behind it.
            const QRectF back = button.adjusted(7, 5, -5, -7);
            const QRectF front = button.adjusted(5, 7, -7, -5);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(back, 2, 2);
            painter.setBrush(QColor::fromRgba(kMarkdownCodeBack));
            painter.drawRoundedRect(front, 2, 2);
        }
        painter.restore();
    }
    // Drawn after the blocks, in viewport coordinates and outside their clipping, so no later
    // block paints over the ring.
    if (hasFocus()) {
        if (const std::optional<QRect> ring = focusStopRect()) {
            painter.setPen(QPen(QColor::fromRgba(kMarkdownAccent), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(*ring).adjusted(-2, -1, 2, 1), 3, 3);
        }
    }
}

// Describes the blocks of the last paint that still touch the viewport. It reads finished pictures
// and lays out nothing, so a query cannot move the scroll bar.
std::vector<PaintedAccessibleItem> MarkdownBlockList::accessibleItems() const
{
    std::vector<PaintedAccessibleItem> items;
    const MarkdownDocument *model = m_view.model();
    if (!model)
        return items;
    for (int index = m_firstPainted; index <= m_lastPainted; ++index) {
        const auto found = m_pictures.find(index);
        if (found == m_pictures.end())
            continue;
        // Uses the column rather than the shifted block, so a wide block is reported where it can
        // be seen and not at its full width.
        const QRect rect =
            QRectF(QPointF(columnLeft(), blockOriginY(index) - verticalScrollBar()->value()),
                   QSizeF(columnWidth(), found->second.height))
                .toAlignedRect();
        if (!rect.intersects(viewport()->rect()))
            continue;
        const MarkdownBlock &block = *model->blocks[size_t(index)];
        PaintedAccessibleItem item;
        item.text = markdownBlockText(block);
        item.rect = rect;
        switch (block.kind) {
        case MarkdownBlock::Kind::heading:
            item.role = QAccessible::Heading;
            // The level goes in the name together with the text: a second-level heading "Setup" is
            // named "Heading level 2, Setup".
            item.name = QStringLiteral("Heading level %1, ")
                            .arg(static_cast<const MarkdownHeadingBlock &>(block).level) +
                        item.text;
            break;
        case MarkdownBlock::Kind::code: {
            const auto &code = static_cast<const MarkdownCodeBlock &>(block);
            item.role = QAccessible::Paragraph;
            // A code block with the info string "python" is named "Code, python"; a missing or
            // blank one leaves plain "Code".
            item.name = code.info() && !code.info()->trimmed().isEmpty()
                            ? QStringLiteral("Code, ") + code.info()->trimmed()
                            : QStringLiteral("Code");
            break;
        }
        case MarkdownBlock::Kind::list:
            item.role = QAccessible::List;
            item.name = QStringLiteral("List");
            break;
        case MarkdownBlock::Kind::quote:
            item.role = QAccessible::Paragraph;
            item.name = QStringLiteral("Quote");
            break;
        case MarkdownBlock::Kind::table:
            item.role = QAccessible::Table;
            item.name = QStringLiteral("Table");
            break;
        case MarkdownBlock::Kind::rule:
            item.role = QAccessible::Separator;
            item.name = QStringLiteral("Separator");
            break;
        case MarkdownBlock::Kind::paragraph:
            item.role = QAccessible::Paragraph;
            item.name = QStringLiteral("Paragraph");
            break;
        }
        // Its links and copy button as the controls that Tab reaches.
        const QPoint origin = rect.topLeft();
        for (const FocusStop &stop : stopsOf(found->second, index)) {
            const std::optional<QRectF> at = stopRect(found->second, stop);
            PaintedAccessibleItem control;
            // A stop whose rectangle cannot be worked out takes that of its whole block, so the
            // control still has a place.
            control.rect = at ? at->translated(origin).toAlignedRect() : rect;
            if (stop.item < 0) {
                control.role = QAccessible::Button;
                control.name = QStringLiteral("Copy code");
            } else {
                const MarkdownTextItem &text = found->second.texts[size_t(stop.item)];
                const MarkdownTextItem::Link &link = text.links[size_t(stop.link)];
                control.role = QAccessible::Link;
                control.name = text.layout->text().mid(link.start, link.end - link.start);
                control.text = link.url.toString();
            }
            item.children.push_back(std::move(control));
        }
        items.push_back(std::move(item));
    }
    return items;
}

namespace {

// A link counts when openableViewerLink() accepts its target; other links do not make a block
// worth visiting.
bool markdownRunHasLink(const MarkdownRun &run)
{
    for (const MarkdownInline &piece : run.pieces)
        if (const auto *text = std::get_if<MarkdownTextPiece>(&piece))
            if (text->href && openableViewerLink(text->href))
                return true;
    return false;
}

// Whether a block can hold a focus stop, read from the model so that blocks far from the view
// need not be laid out to be passed over.
bool markdownBlockMayHaveStops(const MarkdownBlock &block)
{
    const auto anyOf = [](const std::vector<MarkdownBlockPtr> &blocks) {
        return std::any_of(blocks.begin(), blocks.end(),
                           [](const MarkdownBlockPtr &b) { return markdownBlockMayHaveStops(*b); });
    };
    // A true answer may still turn out to have no stops, which costs one needless layout. A false
    // answer makes Tab skip the block, so a new kind of block that can hold links or a button must
    // be handled here.
    switch (block.kind) {
    case MarkdownBlock::Kind::paragraph:
        return markdownRunHasLink(static_cast<const MarkdownParagraph &>(block).run);
    case MarkdownBlock::Kind::heading:
        return markdownRunHasLink(static_cast<const MarkdownHeadingBlock &>(block).run);
    case MarkdownBlock::Kind::code:
        return static_cast<const MarkdownCodeBlock &>(block).firstLine == 0;
    case MarkdownBlock::Kind::list:
        for (const MarkdownListItem &item : static_cast<const MarkdownList &>(block).items)
            if (anyOf(item.blocks))
                return true;
        return false;
    case MarkdownBlock::Kind::quote:
        return anyOf(static_cast<const MarkdownQuote &>(block).blocks);
    case MarkdownBlock::Kind::table: {
        const auto &table = static_cast<const MarkdownTable &>(block);
        if (table.header &&
            std::any_of(table.header->begin(), table.header->end(), markdownRunHasLink))
            return true;
        for (const auto &row : table.rows)
            if (std::any_of(row.begin(), row.end(), markdownRunHasLink))
                return true;
        return false;
    }
    case MarkdownBlock::Kind::rule:
        return false;
    }
    return false;
}

} // namespace

// The top of the block below its gap, in document coordinates: a row at 100 with a gap of 16 puts
// the block at 116.
double MarkdownBlockList::blockOriginY(int index) const
{
    const MarkdownDocument *model = m_view.model();
    const double gap =
        index == 0 || !model ? 0 : markdownBlockGap(*model->blocks[size_t(index)], m_view.zoom());
    return blockTop(index) + gap;
}

// Lays the block out if needed, so it can move the scroll bar; stopsOf() merely reads a finished
// picture.
std::vector<MarkdownBlockList::FocusStop> MarkdownBlockList::focusStops(int index)
{
    return stopsOf(picture(index), index);
}

// Lists the copy button first, marked by -1 for both item and link, then the links text by text.
// moveFocusStop() takes the first stop past the current one, so this order must agree with how
// stops compare.
std::vector<MarkdownBlockList::FocusStop>
MarkdownBlockList::stopsOf(const MarkdownBlockPicture &built, int index)
{
    std::vector<FocusStop> stops;
    if (built.copyButton && built.fence)
        stops.push_back({index, -1, -1});
    for (size_t item = 0; item < built.texts.size(); ++item)
        for (size_t link = 0; link < built.texts[item].links.size(); ++link)
            stops.push_back({index, int(item), int(link)});
    return stops;
}

// The rectangle is in the block's own coordinates, and callers add the block's origin. Indexes are
// checked, because a stop may outlive the layout it was taken from.
std::optional<QRectF> MarkdownBlockList::stopRect(const MarkdownBlockPicture &built,
                                                  const FocusStop &stop) const
{
    if (stop.item < 0)
        return built.copyButton;
    if (stop.item >= int(built.texts.size()))
        return std::nullopt;
    const MarkdownTextItem &text = built.texts[size_t(stop.item)];
    if (stop.link < 0 || stop.link >= int(text.links.size()))
        return std::nullopt;
    const MarkdownTextItem::Link &link = text.links[size_t(stop.link)];
    const QTextLine line = text.layout->lineForTextPosition(link.start);
    if (!line.isValid())
        return std::nullopt;
    const int lineEnd = line.textStart() + line.textLength();
    const double from = line.cursorToX(link.start);
    // A link that wraps is marked on its first line: characters 10 to 30 on a line ending at 20
    // give a rectangle from 10 to 20.
    const double to = line.cursorToX(std::min(link.end, lineEnd));
    return QRectF(text.origin + QPointF(from, line.y()),
                  QSizeF(std::max(2.0, to - from), line.height()));
}

// Gives viewport coordinates, or nothing while the stop's block has no picture. The stop itself is
// kept, so the ring returns when the block is scrolled back.
std::optional<QRect> MarkdownBlockList::focusStopRect() const
{
    if (!m_focusStop)
        return std::nullopt;
    const auto found = m_pictures.find(m_focusStop->block);
    if (found == m_pictures.end())
        return std::nullopt;
    const std::optional<QRectF> rect = stopRect(found->second, *m_focusStop);
    if (!rect)
        return std::nullopt;
    const QPointF origin(blockLeft(m_focusStop->block),
                         blockOriginY(m_focusStop->block) - verticalScrollBar()->value());
    return rect->translated(origin).toAlignedRect();
}

// Moves to the neighbouring link or copy button and scrolls it into view. When none is left it
// returns false and leaves m_focusStop alone; focusNextPrevChild() then clears it.
bool MarkdownBlockList::moveFocusStop(bool next)
{
    const MarkdownDocument *model = m_view.model();
    if (!model || model->blocks.empty())
        return false;
    const int count = int(model->blocks.size());
    // From the stop with focus, or from the edge of the view when the list itself has focus.
    const double scroll = verticalScrollBar()->value();
    int block = m_focusStop ? m_focusStop->block
                : next      ? m_extents.rowAt(std::max(0.0, scroll - kMdListEnds))
                            : m_extents.rowAt(scroll + viewport()->height());
    // Begins with the current block itself, since it may hold more stops in the same direction.
    for (; block >= 0 && block < count; block += next ? 1 : -1) {
        if (!markdownBlockMayHaveStops(*model->blocks[size_t(block)]))
            continue;
        const std::vector<FocusStop> stops = focusStops(block);
        std::optional<FocusStop> chosen;
        if (next) {
            // With stops at items -1, 0 and 2 of a block and the focus on item 0, this finds item
            // 2. Going back, the reversed search below finds the button at -1.
            const auto found = std::find_if(stops.begin(), stops.end(), [&](const FocusStop &s) {
                return !m_focusStop || s > *m_focusStop;
            });
            if (found != stops.end())
                chosen = *found;
        } else {
            const auto found = std::find_if(stops.rbegin(), stops.rend(), [&](const FocusStop &s) {
                return !m_focusStop || s < *m_focusStop;
            });
            if (found != stops.rend())
                chosen = *found;
        }
        if (chosen) {
            m_focusStop = chosen;
            showFocusStop();
            return true;
        }
    }
    return false;
}

// Needs m_focusStop to be set. It lays out the block first and reads its position afterwards,
// because the layout can shift both.
void MarkdownBlockList::showFocusStop()
{
    const MarkdownBlockPicture &built = picture(m_focusStop->block);
    if (const std::optional<QRectF> rect = stopRect(built, *m_focusStop)) {
        revealSideways(m_focusStop->block, rect->left(), rect->right());
        const double top = blockOriginY(m_focusStop->block) + rect->top();
        const double bottom = top + rect->height();
        QScrollBar *bar = verticalScrollBar();
        // Scrolls no further than needed, plus 24 pixels of room. In a viewport of 600, a stop
        // whose bottom is at 1500 scrolls to 924, so the view ends at 1524.
        if (top < bar->value())
            bar->setValue(int(std::floor(top)) - 24);
        else if (bottom > bar->value() + viewport()->height())
            bar->setValue(int(std::ceil(bottom)) - viewport()->height() + 24);
    }
    // Needed even without scrolling, as the ring has to move from the old stop to the new one.
    viewport()->update();
}

// Needs m_focusStop to be set. The indexes are checked again because the block may have been laid
// out anew since the stop was chosen.
void MarkdownBlockList::runFocusStop()
{
    const MarkdownBlockPicture &built = picture(m_focusStop->block);
    if (m_focusStop->item < 0) {
        if (built.fence)
            m_view.copyCode(*built.fence);
        return;
    }
    if (m_focusStop->item < int(built.texts.size())) {
        const MarkdownTextItem &text = built.texts[size_t(m_focusStop->item)];
        if (m_focusStop->link >= 0 && m_focusStop->link < int(text.links.size()))
            m_view.openLink(text.links[size_t(m_focusStop->link)].url);
    }
}

// Tab and Shift+Tab walk the stops inside the list before focus moves to another widget. Returning
// true keeps the focus here. On leaving, the stop is cleared, so the next visit starts from the
// edge of the view.
bool MarkdownBlockList::focusNextPrevChild(bool next)
{
    if (hasFocus() && moveFocusStop(next))
        return true;
    if (m_focusStop) {
        m_focusStop.reset();
        viewport()->update();
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// Finds a named part in viewport coordinates among the blocks last painted. "md-block-3" gives the
// visible column of block 3 and "md-copy-code-3" its copy button; other keys are left to each
// picture.
std::optional<QRect> MarkdownBlockList::partRect(const QString &key) const
{
    const MarkdownDocument *model = m_view.model();
    if (!model)
        return std::nullopt;
    const double top = verticalScrollBar()->value();
    for (int index = m_firstPainted; index <= m_lastPainted; ++index) {
        const auto found = m_pictures.find(index);
        if (found == m_pictures.end())
            continue;
        const QPointF origin(blockLeft(index), blockOriginY(index) - top);
        if (key == QStringLiteral("md-block-") + QString::number(index))
            return QRectF(QPointF(columnLeft(), origin.y()),
                          QSizeF(columnWidth(), found->second.height))
                .toAlignedRect();
        if (key == QStringLiteral("md-copy-code-") + QString::number(index) &&
            found->second.copyButton)
            return found->second.copyButton->translated(origin).toAlignedRect();
        if (const std::optional<QRectF> rect = found->second.partRect(key))
            return rect->translated(origin).toAlignedRect();
    }
    return std::nullopt;
}

void MarkdownBlockList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Only a new width changes the blocks' layout; a new height only the scroll range.
    if (event->size().width() != event->oldSize().width())
        relayout();
    else
        updateScrollBars();
}

// Repaints rather than shifting what is drawn, because paintEvent() also lays out the blocks that
// come into view.
void MarkdownBlockList::scrollContentsBy(int, int)
{
    viewport()->update();
}

// Turns a viewport point into a block, a text item and an offset. It gives nothing when the block
// has no picture, and a point in the top margin counts as block 0.
std::optional<MarkdownBlockList::Position> MarkdownBlockList::positionAt(QPoint point) const
{
    const MarkdownDocument *model = m_view.model();
    if (!model || model->blocks.empty())
        return std::nullopt;
    const double y = point.y() + verticalScrollBar()->value() - kMdListEnds;
    const int index = y < 0 ? 0 : m_extents.rowAt(y);
    const auto found = m_pictures.find(index);
    if (found == m_pictures.end())
        return std::nullopt;
    const QPointF local(point.x() - blockLeft(index), y + kMdListEnds - blockOriginY(index));
    // The nearest selectable text above or at the point, then the offset within its line.
    int best = -1;
    for (size_t item = 0; item < found->second.texts.size(); ++item) {
        const MarkdownTextItem &text = found->second.texts[item];
        if (!text.selectable)
            continue;
        const QRectF bounds = text.bounds();
        // Keeps the last text that starts at or above the point and not to its right, with 4
        // pixels of slack. For table cells starting at 0, 200 and 400, a point at x 250 settles on
        // the second. The first candidate is taken whatever its x, so a point in the left margin
        // still finds a text.
        if (bounds.top() <= local.y() || best < 0)
            if (bounds.top() <= local.y() && (local.x() >= bounds.left() - 4 || best < 0))
                best = int(item);
        if (bounds.contains(local)) {
            best = int(item);
            break;
        }
    }
    // A block with no text at or above the point, such as a rule, still gives a position, so a
    // drag can begin or end there. Item 0 may then not exist, and users of the position must check
    // it.
    if (best < 0)
        return Position{index, 0, 0};
    const MarkdownTextItem &text = found->second.texts[size_t(best)];
    const QPointF inText = local - text.origin;
    int offset = 0;
    for (int l = 0; l < text.layout->lineCount(); ++l) {
        const QTextLine line = text.layout->lineAt(l);
        if (inText.y() >= line.y() || l == 0)
            offset = line.xToCursor(inText.x());
    }
    return Position{index, best, offset};
}

void MarkdownBlockList::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    m_focusStop.reset();
    // Other buttons leave the selection as it is, so a context menu can still copy it.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    m_view.setAllSelected(false);
    const MarkdownDocument *model = m_view.model();
    // The copy button of a code block.
    const double y = event->position().y() + verticalScrollBar()->value() - kMdListEnds;
    if (model && !model->blocks.empty() && y >= 0) {
        const int index = m_extents.rowAt(y);
        const auto found = m_pictures.find(index);
        if (found != m_pictures.end() && found->second.copyButton && found->second.fence) {
            const QPointF local(event->position().x() - blockLeft(index),
                                y + kMdListEnds - blockOriginY(index));
            if (found->second.copyButton->contains(local)) {
                // Returns before the anchor is set, so pressing the button neither changes the
                // selection nor starts a drag.
                m_view.copyCode(*found->second.fence);
                return;
            }
        }
    }
    if (const std::optional<Position> at = positionAt(event->position().toPoint())) {
        // Equal anchor and focus mean an empty selection; mouseReleaseEvent() also relies on this
        // to tell a click from a drag.
        m_anchor = m_focus = *at;
        m_dragging = true;
    }
    viewport()->update();
}

void MarkdownBlockList::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    // Where no position can be found, the selection keeps its last end.
    if (const std::optional<Position> at = positionAt(event->position().toPoint())) {
        m_focus = *at;
        viewport()->update();
    }
}

// Links open on release, and only if the pointer still gives the position it was pressed at, so
// dragging across a link selects its text.
void MarkdownBlockList::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_dragging && m_anchor == m_focus;
    m_dragging = false;
    if (!click || m_anchor.block < 0)
        return;
    // The picture may have been let go since the press, and a block without texts still yields
    // item 0, so both are checked before use.
    const auto found = m_pictures.find(m_anchor.block);
    if (found == m_pictures.end() || m_anchor.item >= int(found->second.texts.size()))
        return;
    const MarkdownTextItem &text = found->second.texts[size_t(m_anchor.item)];
    for (const MarkdownTextItem::Link &link : text.links)
        if (m_anchor.offset >= link.start && m_anchor.offset < link.end) {
            m_view.openLink(link.url);
            return;
        }
    Q_UNUSED(event)
}

// Kept as a flag in the view instead of two positions, so it covers blocks that have no layout
// yet.
void MarkdownBlockList::selectAll()
{
    m_view.setAllSelected(true);
    viewport()->update();
}

// Joins the selected pieces with newlines, one for each selectable text. When everything is
// selected, the text comes straight from the model, which needs no pictures.
QString MarkdownBlockList::selectedText() const
{
    const MarkdownDocument *model = m_view.model();
    if (!model)
        return {};
    if (m_view.allSelected())
        return markdownBlocksText(model->blocks);
    const Position from = std::min(m_anchor, m_focus);
    const Position to = std::max(m_anchor, m_focus);
    if (from == to || from.block < 0)
        return {};
    QStringList parts;
    for (int index = from.block; index <= to.block; ++index) {
        const auto found = m_pictures.find(index);
        if (found == m_pictures.end()) {
            // A block between the two ends is wholly selected, so its text can come from the model
            // when its picture has been let go.
            parts << markdownBlockText(*model->blocks[size_t(index)]);
            continue;
        }
        for (size_t item = 0; item < found->second.texts.size(); ++item) {
            const MarkdownTextItem &text = found->second.texts[item];
            if (!text.selectable)
                continue;
            const Position start{index, int(item), 0};
            const Position end{index, int(item), int(text.layout->text().size())};
            if (end < from || start > to)
                continue;
            // Cuts the text where the selection starts or ends inside it: offsets 6 to 11 of
            // "Hello world" give mid(6, 5), "world".
            const int a = from > start ? from.offset : 0;
            const int b = to < end ? to.offset : end.offset;
            // The layout's text holds line breaks as Unicode line separators, which become
            // ordinary newlines in the copied text.
            parts << text.layout->text().mid(a, b - a).replace(QChar::LineSeparator, u'\n');
        }
    }
    return parts.join(u'\n');
}

// An empty selection leaves the clipboard as it was.
void MarkdownBlockList::copy()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        m_view.writeClipboard(text);
}

void MarkdownBlockList::keyPressEvent(QKeyEvent *event)
{
    // Enter and Escape act on a focused link or button, so they are handled before the keys shared
    // with other text views. Without a stop they go on to that shared handling.
    if (m_focusStop && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        runFocusStop();
        return;
    }
    if (m_focusStop && event->key() == Qt::Key_Escape) {
        m_focusStop.reset();
        viewport()->update();
        return;
    }
    if (!handleTextViewKey(
            event, [this] { selectAll(); }, [this] { copy(); }))
        QAbstractScrollArea::keyPressEvent(event);
}

void MarkdownBlockList::contextMenuEvent(QContextMenuEvent *event)
{
    execTextViewMenu(
        this, event, QStringLiteral("markdown-context-menu"),
        m_view.allSelected() || m_anchor != m_focus, [this] { copy(); }, [this] { selectAll(); });
}

// Aims at a whole block, or at the line holding `offset` of `run` when a run is given. An invalid
// index is ignored and an earlier target stays in force.
void MarkdownBlockList::revealBlock(int index, const MarkdownRun *run, int offset)
{
    const MarkdownDocument *model = m_view.model();
    if (!model || index < 0 || index >= int(model->blocks.size()))
        return;
    m_target = index;
    m_targetRun = run;
    m_targetOffset = offset;
    m_attempt = 0;
    // Makes timers still queued for an earlier target do nothing when they fire.
    ++m_generation;
    tryReveal();
}

// Scrolls towards the target and checks again on a later turn of the event loop, because painting
// the new place replaces estimates and can move the target. It ends once the target is in view or
// the tries run out.
void MarkdownBlockList::tryReveal()
{
    if (!m_target || !m_view.model())
        return;
    const int attempt = m_attempt++;
    const int index = *m_target;
    const double viewportHeight = viewport()->height();
    const auto again = [this] {
        // The number is copied when the timer is set and compared when it fires, so only the
        // latest reveal goes on.
        const int generation = m_generation;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation)
                tryReveal();
        });
    };
    if (!isVisible() || viewportHeight <= 0) {
        // A hidden or zero-height list is tried 20 times in all, attempts 0 to 19, before this
        // stops waiting for it. These tries count towards the same total as the visible ones.
        if (attempt < 19)
            again();
        return;
    }
    // Laying out the target and the blocks above it in view gives exact offsets; estimates of
    // blocks further up are corrected as they come into view, and the next try follows.
    const MarkdownBlockPicture &built = picture(index);
    // Read after picture(), which may have changed the offsets. The whole block is the target
    // unless a run narrows it to one line.
    double top = blockOriginY(index);
    double bottom = top + built.height;
    if (m_targetRun)
        for (const MarkdownTextItem &text : built.texts)
            if (text.run == m_targetRun) {
                const QTextLine line =
                    text.layout->lineForTextPosition(text.layoutOffset(m_targetOffset));
                if (line.isValid()) {
                    top = blockOriginY(index) + text.origin.y() + line.y();
                    bottom = top + line.height();
                    const double x =
                        text.origin.x() + line.cursorToX(text.layoutOffset(m_targetOffset));
                    // Brings a strip 24 wide from the offset into the column, for a target in the
                    // overhanging part of a wide block.
                    revealSideways(index, x, x + 24);
                }
                break;
            }
    const double scroll = verticalScrollBar()->value();
    // The scroll value is a whole number while block positions are not, so half a pixel of slack
    // keeps rounding from counting as out of view.
    const bool visible = top >= scroll - 0.5 && bottom <= scroll + viewportHeight + 0.5;
    // Puts the target three tenths down the view, leaving some context above it: a top of 2000 in
    // a viewport of 600 scrolls to 1820.
    if (!visible)
        verticalScrollBar()->setValue(int(std::round(top - 0.3 * viewportHeight)));
    if (visible || attempt + 1 >= kMdRevealTries) {
        m_target.reset();
        return;
    }
    again();
}

} // namespace orvo
