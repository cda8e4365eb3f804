/*
 * Lays out, paints and hit-tests one document block, a paragraph or a table, at a fixed width. The
 * frame functions turn styles into scaled sizes; the WordBlockPainter constructor builds text
 * layouts from them, and for a table builds a nested painter for each block in a cell before it
 * works out the table's geometry. The const methods then read that stored layout, so a new width
 * or new options need a new painter. Results are relative to the block's own top left corner, and
 * a table moves its children's results into its own coordinates at each level of nesting.
 */
#include "ui/widgets/viewer/word/word_blocks.h"

#include <QPainter>

#include <algorithm>

namespace orvo {

// Scales the style's measures and clamps negative ones to zero, so that later steps can add and
// subtract them without checks.
WordParagraphFrame wordParagraphFrame(const WordParagraph &paragraph, double width,
                                      const WordPaint &paint)
{
    const WordParagraphStyle &style = paragraph.style;
    WordParagraphFrame frame;
    // A negative first-line indent counts only when there is a list label to put in the strip it
    // opens. With scaled indents of 48 at the start and -24 for the first line, hanging is 24 and
    // startInset 24, so the label begins at 24 and the text at 48.
    frame.hanging =
        paragraph.listLabel && style.firstLineIndent < 0 ? -style.firstLineIndent * kWordScale : 0;
    frame.startInset = std::max(0.0, style.indentStart * kWordScale - frame.hanging);
    frame.endInset = std::max(0.0, style.indentEnd * kWordScale);
    // This leaves out the hanging strip, but not a label that has no strip, as that label's width
    // is known only after its layout. The painter subtracts the real label width itself.
    frame.textWidth = std::max(0.0, width - frame.startInset - frame.endInset - frame.hanging);
    frame.spaceBefore = std::max(0.0, style.spaceBefore * kWordScale);
    frame.spaceAfter = std::max(0.0, style.spaceAfter * kWordScale);
    // Automatic spacing leaves the strut as it is by default. For the other rules, the floor of 1
    // keeps a zero or negative value from giving a strut without height.
    if (style.lineSpacing.rule != WordLineRule::automatic)
        frame.strut = WordStrut{std::max(1.0, style.lineSpacing.value * kWordScale),
                                style.lineSpacing.rule == WordLineRule::exact};
    frame.align = style.alignment;
    frame.baseStyle = wordParagraphBaseStyle(paragraph, paint);
    return frame;
}

// Returns the text to lay out, taken from the cache where possible, with a spacer in front when
// the first line is indented. The result may be shared with the cache, so callers get it as const.
WordSpanHandle wordParagraphBodySpan(const WordParagraph &paragraph,
                                     const WordParagraphFrame &frame, WordSpanCache *cache,
                                     const WordPaint &paint,
                                     const std::vector<WordHighlight> &highlights,
                                     const WordLinkFilter &links)
{
    // The cache is not given the link filter or the highlights, so a paragraph that depends on
    // either has its span built afresh.
    const bool linked = std::any_of(paragraph.inlines->begin(), paragraph.inlines->end(),
                                    [](const WordInline &item) {
                                        const auto *run = std::get_if<WordTextRun>(&item);
                                        return run && run->link;
                                    });
    WordSpanHandle span = cache && highlights.empty() && !linked
                              ? cache->spanFor(paragraph, paint, frame.textWidth)
                              : std::make_shared<const WordSpan>(wordParagraphSpan(
                                    paragraph, paint, frame.textWidth, highlights, links));
    // A list label already takes the place at the start of the line, and a negative indent has no
    // spacer to insert.
    if (paragraph.listLabel || paragraph.style.firstLineIndent <= 0)
        return span;
    // The first-line indent is a box of no height before the text, so that the first line is
    // shorter by it in measuring and drawing alike.
    auto indented = std::make_shared<WordSpan>(*span);
    // The placeholder character stands for the spacer box and pushes the rest along by one, so a
    // run that started at 0 must now start at 1. This is done on a copy because the original span
    // may be in the cache.
    indented->text.prepend(QChar(QChar::ObjectReplacementCharacter));
    for (WordSpanRun &run : indented->runs)
        ++run.start;
    for (WordSpanBox &box : indented->boxes)
        ++box.position;
    // Capped so that the indent is not wider than the line it sits on.
    const double spacer =
        std::min(paragraph.style.firstLineIndent * kWordScale, std::max(frame.textWidth, 0.0));
    // Put first because its position, 0, comes before those of the boxes just moved.
    indented->boxes.insert(indented->boxes.begin(),
                           WordSpanBox{0, WordBoxKind::spacer, QSizeF(spacer, 0), -1});
    return indented;
}

// Flattens the rows into parallel lists: tableSlots, cells and cellWidths at one index describe
// the same cell. The painter relies on this, so an entry must be added to all three or to none.
WordTableFrame wordTableFrame(const WordTable &table, double width)
{
    const double available = std::max(0.0, width);
    WordTableFrame frame;
    double total = 0;
    for (const double column : *table.columnWidths)
        total += std::max(0.0, column) * kWordScale;
    // Columns shrink in proportion when they do not fit, but are not stretched to fill the width.
    // Columns of 300 and 100 in a width of 200 give a factor of 0.5, so 150 and 50.
    const double factor = total > available && total > 0 ? available / total : 1;
    for (const double column : *table.columnWidths)
        frame.columnWidths.push_back(std::max(0.0, column) * kWordScale * factor);
    frame.width = total * factor;
    frame.padding.left = std::max(0.0, table.cellMarginLeft * kWordScale);
    frame.padding.right = std::max(0.0, table.cellMarginRight * kWordScale);
    const int columns = int(frame.columnWidths.size());
    for (std::size_t r = 0; r < table.rows->size(); ++r) {
        const WordTableRow &row = table.rows->at(r);
        for (const WordTableCell &cell : *row.cells) {
            // Skipped before anything is pushed, so the parallel lists stay in step.
            if (cell.column < 0 || cell.column >= columns)
                continue;
            const int span = std::max(1, cell.columnSpan);
            frame.tableSlots.push_back({int(r), cell.column, std::max(1, cell.rowSpan), span,
                                        cell.borders, cell.shading, cell.verticalAlign});
            frame.cells.push_back(&cell);
            double content = 0;
            // A span that runs past the last column adds up only the columns that exist: in a
            // table of three, a cell at column 2 spanning 4 is as wide as column 2 alone.
            for (int c = cell.column; c < std::min(cell.column + span, columns); ++c)
                content += frame.columnWidths[std::size_t(c)];
            frame.cellWidths.push_back(
                std::max(0.0, content - frame.padding.left - frame.padding.right));
        }
        // Added even for a row without usable cells, because slots refer to rows by index. An
        // exact rule counts only together with a height.
        frame.rows.push_back({row.height ? std::optional(*row.height * kWordScale) : std::nullopt,
                              row.exactHeight && row.height.has_value()});
    }
    // The indent may use only the room left beside the table: with 500 available and a table of
    // 450, an indent of 80 becomes 50.
    if (table.alignment == WordAlignment::start || table.alignment == WordAlignment::justify)
        frame.indent = std::min(std::max(0.0, table.indent * kWordScale),
                                std::max(0.0, available - frame.width));
    return frame;
}

// Lays out the list label with the paragraph's own strut, on top of the paragraph's base style;
// gives nothing when there is no label.
std::optional<WordLabelLayout> wordLabelLayout(const WordParagraph &paragraph,
                                               const WordParagraphFrame &frame,
                                               const WordPaint &paint)
{
    if (!paragraph.listLabel)
        return std::nullopt;
    WordLabelLayout label;
    label.span.text = paragraph.listLabel->text;
    label.span.base = wordTextStyle(paragraph.listLabel->style, frame.baseStyle, paint);
    label.span.runs.push_back({0, int(label.span.text.size()), label.span.base, std::nullopt});
    label.layout = std::make_unique<WordTextLayout>(label.span, 0, int(label.span.text.size()), -1,
                                                    WordAlignment::start, frame.strut);
    // A hanging indent fixes the label's column, so the text of neighbouring items lines up
    // however wide their labels are. Without one, the text follows the label after a gap.
    label.width = frame.hanging > 0 ? frame.hanging : label.layout->naturalWidth() + frame.labelGap;
    return label;
}

// ---- the paragraph painter ----

struct WordBlockPainter::Paragraph {
    WordParagraphFrame frame;
    WordSpanHandle span;
    std::optional<WordLabelLayout> label;
    std::unique_ptr<WordTextLayout> text;
    std::optional<std::uint32_t> shading;
    double textX = 0;
    double textY = 0;
    double labelY = 0;
    // Measured from below spaceBefore, unlike textY and labelY, which already include it. That is
    // why height() adds the space again.
    double textBottom = 0;
};

// The entries of cells and contentHeights share the index of frame.tableSlots. The geometry does
// not include x, so whoever uses its rectangles has to add it.
struct WordBlockPainter::Table {
    WordTableFrame frame;
    std::vector<std::vector<std::unique_ptr<WordBlockPainter>>> cells;
    std::vector<double> contentHeights;
    WordTableGeometry geometry;
    double x = 0;
};

// Does all the measuring here. A null block leaves both m_paragraph and m_table empty; its height
// is then 0, painting draws nothing and the queries return empty results.
WordBlockPainter::WordBlockPainter(WordBlockHandle block, double width, WordBlockOptions options)
    : m_block(std::move(block)), m_width(width), m_options(std::move(options))
{
    if (!m_block)
        return;
    if (m_block->kind() == WordBlockKind::paragraph) {
        const auto &paragraph = static_cast<const WordParagraph &>(*m_block);
        auto p = std::make_unique<Paragraph>();
        // A copy, so that the paragraph's shading replaces the backdrop for its own text and label
        // only. It must be set before the frame, span and label are built from it.
        WordPaint paint = m_options.paint;
        if (paragraph.style.shading) {
            p->shading = paint.palette->fill(*paragraph.style.shading);
            paint.on = p->shading;
        }
        p->frame = wordParagraphFrame(paragraph, width, paint);
        const std::vector<WordHighlight> highlights = m_options.highlightsFor
                                                          ? m_options.highlightsFor(paragraph)
                                                          : std::vector<WordHighlight>();
        p->span = wordParagraphBodySpan(paragraph, p->frame, m_options.cache, paint, highlights,
                                        m_options.links);
        p->label = wordLabelLayout(paragraph, p->frame, paint);
        const double labelWidth = p->label ? p->label->width : 0;
        const double textWidth =
            std::max(0.0, width - p->frame.startInset - p->frame.endInset - labelWidth);
        p->text = std::make_unique<WordTextLayout>(*p->span, 0, int(p->span->text.size()),
                                                   textWidth, p->frame.align, p->frame.strut);
        // A label and the first line share a baseline; the lower of the two sets it.
        const double first = p->text->firstBaseline();
        double base = first;
        p->textBottom = p->text->height();
        if (p->label) {
            const double labelBaseline = p->label->layout->firstBaseline();
            base = std::max(first, labelBaseline);
            // The depth below the baseline is the larger of the two. With a text baseline of 12
            // and height of 40, and a label baseline of 16 and height of 20, base is 16, the text
            // moves down by 4 and textBottom is max(28, 4) + 16 = 44.
            p->textBottom =
                std::max(p->textBottom - first, p->label->layout->height() - labelBaseline) + base;
            p->labelY = p->frame.spaceBefore + base - labelBaseline;
        }
        p->textX = p->frame.startInset + labelWidth;
        p->textY = p->frame.spaceBefore + base - first;
        m_paragraph = std::move(p);
        return;
    }
    // Whatever is not a paragraph is cast to a table unchecked, so a further block kind needs its
    // own branch above this line.
    const auto &table = static_cast<const WordTable &>(*m_block);
    auto t = std::make_unique<Table>();
    t->frame = wordTableFrame(table, width);
    for (std::size_t i = 0; i < t->frame.tableSlots.size(); ++i) {
        // Each cell starts from the table's options. Its shading becomes the backdrop for
        // everything inside, nested tables included, until an inner cell or paragraph brings its
        // own.
        WordBlockOptions cellOptions = m_options;
        if (const auto shading = t->frame.tableSlots[i].shading)
            cellOptions.paint.on = m_options.paint.palette->fill(*shading);
        std::vector<std::unique_ptr<WordBlockPainter>> stack;
        double height = 0;
        for (const WordBlockHandle &child : *t->frame.cells[i]->blocks) {
            stack.push_back(
                std::make_unique<WordBlockPainter>(child, t->frame.cellWidths[i], cellOptions));
            height += stack.back()->height();
        }
        t->cells.push_back(std::move(stack));
        t->contentHeights.push_back(height);
    }
    // Has to follow the loop above, since the callback only looks up heights measured there. It
    // ignores the width it is offered because the children are already laid out at cellWidths.
    t->geometry = wordTableGeometry(
        t->frame.columnWidths,
        [&](int slot, double) { return t->contentHeights[std::size_t(slot)]; }, t->frame.padding,
        t->frame.rows, t->frame.tableSlots);
    // Centre and end alignment share out the room beyond the indent: at a width of 600 with no
    // indent, a table of 400 starts at 100 when centred and at 200 when aligned to the end.
    const double room = std::max(0.0, width - t->frame.indent);
    switch (table.alignment) {
    case WordAlignment::center:
        t->x = t->frame.indent + std::max(0.0, room - t->frame.width) / 2;
        break;
    case WordAlignment::end:
        t->x = t->frame.indent + std::max(0.0, room - t->frame.width);
        break;
    default:
        t->x = t->frame.indent;
        break;
    }
    m_table = std::move(t);
}

// Paragraph and Table are defined in this file, so the destructor that frees them belongs here,
// where both types are complete.
WordBlockPainter::~WordBlockPainter() = default;

// Only a paragraph adds space before and after; a table's height is that of its geometry.
double WordBlockPainter::height() const
{
    if (m_paragraph)
        return m_paragraph->frame.spaceBefore + m_paragraph->textBottom +
               m_paragraph->frame.spaceAfter;
    if (m_table)
        return m_table->geometry.size.height();
    return 0;
}

void WordBlockPainter::paint(QPainter &painter, QPointF origin) const
{
    if (const Paragraph *p = m_paragraph.get()) {
        // Filled first so that it lies behind label and text. It covers the label's column too,
        // but not the space before and after the paragraph.
        if (p->shading)
            painter.fillRect(
                QRectF(origin.x() + p->frame.startInset, origin.y() + p->frame.spaceBefore,
                       std::max(0.0, m_width - p->frame.startInset - p->frame.endInset),
                       p->textBottom),
                QColor::fromRgba(*p->shading));
        if (p->label)
            p->label->layout->draw(painter, origin + QPointF(p->frame.startInset, p->labelY));
        // This callback wins over the plain boxes one, and also receives the paragraph that the
        // box belongs to.
        if (m_options.paragraphBoxes) {
            const auto &paragraph = static_cast<const WordParagraph &>(*m_block);
            p->text->draw(painter, origin + QPointF(p->textX, p->textY),
                          [&](QPainter &boxPainter, const QRectF &rect, const WordSpanBox &box) {
                              m_options.paragraphBoxes(boxPainter, rect, box, paragraph);
                          });
        } else {
            p->text->draw(painter, origin + QPointF(p->textX, p->textY), m_options.boxes);
        }
        return;
    }
    if (const Table *t = m_table.get()) {
        const QPointF at = origin + QPointF(t->x, 0);
        paintWordTable(
            painter, at, t->geometry, t->frame.tableSlots, *m_options.paint.palette,
            [&](QPainter &cellPainter, int slot, const QRectF &rect) {
                const auto index = std::size_t(slot);
                // Must match the sum in forEachCellChild(), or clicks and highlights would drift
                // away from what is drawn. Here t->x is not added, because the origin passed to
                // paintWordTable() contains it.
                double y = rect.top() + t->frame.padding.top +
                           wordCellContentOffset(rect, t->frame.padding, t->contentHeights[index],
                                                 t->frame.tableSlots[index].verticalAlign);
                for (const auto &child : t->cells[index]) {
                    child->paint(cellPainter, QPointF(rect.left() + t->frame.padding.left, y));
                    y += child->height();
                }
            });
    }
}

// Visits the direct children of a table's cells with their origin and cell rectangle, both
// relative to this block. It does not descend further: callers reach nested tables by calling
// their own method on the child. For a paragraph it does nothing.
void WordBlockPainter::forEachCellChild(
    const std::function<void(const WordBlockPainter &, QPointF, const QRectF &)> &visit) const
{
    const Table *t = m_table.get();
    if (!t)
        return;
    for (std::size_t i = 0; i < t->cells.size(); ++i) {
        const QRectF &rect = t->geometry.rects[i];
        double y = rect.top() + t->frame.padding.top +
                   wordCellContentOffset(rect, t->frame.padding, t->contentHeights[i],
                                         t->frame.tableSlots[i].verticalAlign);
        const QRectF cell = rect.translated(t->x, 0);
        for (const auto &child : t->cells[i]) {
            visit(*child, QPointF(t->x + rect.left() + t->frame.padding.left, y), cell);
            y += child->height();
        }
    }
}

// Because each level clips to its own cell, a link inside a nested table is cut to the inner cell
// first and then to the outer one.
std::vector<std::pair<QUrl, QRectF>> WordBlockPainter::linkAreas() const
{
    std::vector<std::pair<QUrl, QRectF>> out;
    if (const Paragraph *p = m_paragraph.get()) {
        for (auto &[uri, area] : p->text->linkAreas())
            out.emplace_back(uri, area.translated(p->textX, p->textY));
        return out;
    }
    forEachCellChild([&](const WordBlockPainter &child, QPointF origin, const QRectF &cell) {
        for (auto &[uri, area] : child.linkAreas()) {
            // Content clipped away by its cell cannot be clicked either.
            const QRectF visible = area.translated(origin) & cell;
            if (!visible.isEmpty())
                out.emplace_back(uri, visible);
        }
    });
    return out;
}

namespace {

// Content that the paragraph's layout holds before its own text, such as a first-line spacer.
int wordTextShift(const WordSpan &span, const WordParagraph &paragraph)
{
    // A first-line spacer makes the layout's text one character longer, so a paragraph of 20
    // characters has a span of 21 and a shift of 1. Equal lengths give 0.
    return std::max(0, int(span.text.size() - paragraph.text.size()));
}

} // namespace

// Asks rangeOf for each paragraph reached, and skips those for which it returns nothing.
std::vector<QRectF> WordBlockPainter::rangeRects(const WordRangeOf &rangeOf) const
{
    std::vector<QRectF> out;
    if (const Paragraph *p = m_paragraph.get()) {
        const auto &paragraph = static_cast<const WordParagraph &>(*m_block);
        const auto range = rangeOf(paragraph);
        if (!range)
            return out;
        // The range counts in the paragraph's own text, the layout in the span's: behind a spacer,
        // 3 to 7 becomes 4 to 8.
        const int shift = wordTextShift(*p->span, paragraph);
        for (const QRectF &rect : p->text->rangeRects(range->first + shift, range->second + shift))
            out.push_back(rect.translated(p->textX, p->textY));
        return out;
    }
    forEachCellChild([&](const WordBlockPainter &child, QPointF origin, const QRectF &cell) {
        for (const QRectF &rect : child.rangeRects(rangeOf)) {
            const QRectF visible = rect.translated(origin) & cell;
            if (!visible.isEmpty())
                out.push_back(visible);
        }
    });
    return out;
}

// Compares addresses and not content, so the caller must pass the very object the block holds. The
// rectangle spans the block's full width and its spacing, and is not clipped to the cell.
std::optional<QRectF> WordBlockPainter::paragraphRect(const WordParagraph &paragraph) const
{
    if (m_paragraph)
        return m_block.get() == &paragraph ? std::optional(QRectF(0, 0, m_width, height()))
                                           : std::nullopt;
    std::optional<QRectF> found;
    forEachCellChild([&](const WordBlockPainter &child, QPointF origin, const QRectF &) {
        if (!found)
            if (const auto rect = child.paragraphRect(paragraph))
                found = rect->translated(origin);
    });
    return found;
}

std::optional<WordBlockHit> WordBlockPainter::hit(QPointF point) const
{
    if (const Paragraph *p = m_paragraph.get()) {
        const auto &paragraph = static_cast<const WordParagraph &>(*m_block);
        const int shift = wordTextShift(*p->span, paragraph);
        // A point on the spacer can give 0 - 1 = -1, which the clamp turns into the start of the
        // text. A paragraph therefore answers every point, even one outside it.
        const int offset = p->text->offsetAt(point - QPointF(p->textX, p->textY)) - shift;
        return WordBlockHit{&paragraph, std::clamp(offset, 0, int(paragraph.text.size()))};
    }
    // The cell under the point, else the nearest; in it, the child at the point's height.
    const WordBlockPainter *best = nullptr;
    QPointF bestOrigin;
    double bestDistance = 0;
    forEachCellChild([&](const WordBlockPainter &child, QPointF origin, const QRectF &cell) {
        // Measured sideways to the cell's edges but vertically to the child's own extent, so that
        // blocks stacked in one cell can be told apart. The distance stays squared as it is only
        // compared: 3 to the left and 4 below gives 25, inside gives 0.
        const double dx = std::max({cell.left() - point.x(), 0.0, point.x() - cell.right()});
        const double dy =
            std::max({origin.y() - point.y(), 0.0, point.y() - (origin.y() + child.height())});
        const double distance = dx * dx + dy * dy;
        // The strict comparison lets the earlier child win a tie.
        if (!best || distance < bestDistance) {
            best = &child;
            bestOrigin = origin;
            bestDistance = distance;
        }
    });
    if (!best)
        return std::nullopt;
    // The point moves into the child's coordinates, and a nested table repeats the search there.
    return best->hit(point - bestOrigin);
}

// Builds the full list of areas on each call; where areas overlap, the first one listed wins.
std::optional<QUrl> WordBlockPainter::linkAt(QPointF point) const
{
    for (const auto &[uri, area] : linkAreas())
        if (area.contains(point))
            return uri;
    return std::nullopt;
}

} // namespace orvo
