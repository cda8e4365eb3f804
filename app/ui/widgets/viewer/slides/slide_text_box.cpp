/*
 * Turns a slide text body into positioned paragraph layouts and draws them. SlideTextBox::paint
 * calls layout, which builds one WordSpan per paragraph through paragraphSpan, plus a separate one
 * for a hanging bullet, and stacks them from y = 0. A second pass shifts the whole stack for
 * insets, anchor and, in unwrapped text, alignment. The free functions convert slide units and
 * styles into pixels and Word styles. Nothing is cached: each paint lays the text out again from
 * the body, scale and palette given at construction.
 */
#include "ui/widgets/viewer/slides/slide_text_box.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvo {

void slideClipTo(QPainter &painter, const QRectF &rect)
{
    // The 1 px margin allows for rounding of the bounding rectangle; IntersectClip still applies
    // the existing clip, so nothing extra shows. With a clip of 800 x 600 at the origin, a 100000
    // px square from the same corner is cut to 801 x 601.
    const QRectF visible = painter.hasClipping()
                               ? rect.intersected(painter.clipBoundingRect().adjusted(-1, -1, 1, 1))
                               : rect;
    painter.setClipRect(visible, Qt::IntersectClip);
}

WordTextStyle slideTextStyle(const SlideRunStyle &style, std::optional<std::uint32_t> background,
                             const PaperPalette &palette, double scale, double fontScale)
{
    const std::optional<std::uint32_t> highlight =
        style.highlight ? std::optional(palette.highlight(*style.highlight)) : std::nullopt;
    // Size 20 at scale 1.5 and font scale 0.9 gives 27 px, or 17.55 px for a raised or lowered
    // run.
    double size = style.size * scale * fontScale;
    if (style.baseline != SlideBaseline::normal)
        size *= 0.65; // smaller, not shifted
    // The palette picks the text colour against what lies directly behind it: the run's own
    // highlight if it has one, else the shape's background.
    const std::uint32_t color = palette.text(style.color, highlight ? highlight : background);
    WordTextStyle out = wordBaseTextStyle(style.font, size, color);
    out.weight = style.bold ? 700 : 400;
    out.italic = style.italic;
    out.underline = style.underline;
    out.strike = style.strike;
    out.background = highlight;
    return out;
}

std::optional<double> slideHeightFactor(const SlideParagraph &paragraph, const SlideTextBody &body)
{
    if (paragraph.lineSpacing.isPoints())
        return std::nullopt; // the forced strut sets the line height
    // Single spacing with a line space reduction of 0.2 gives 1 x 1.2 x 0.8 = 0.96.
    return paragraph.lineSpacing.value() * 1.2 * (1 - body.lineSpaceReduction);
}

namespace {

// The style that stands for the whole paragraph; one without runs has only its end style.
const SlideRunStyle &slideFirstStyle(const SlideParagraph &paragraph)
{
    return paragraph.runs->empty() ? paragraph.endStyle : paragraph.runs->front().style;
}

// The share of the free width that goes to the left of the text. Justify counts as start, because
// unwrapped lines have no width to be stretched to.
double slideAlignFraction(SlideAlign align)
{
    switch (align) {
    case SlideAlign::center:
        return 0.5;
    case SlideAlign::end:
        return 1.0;
    case SlideAlign::start:
    case SlideAlign::justify:
        break;
    }
    return 0.0;
}

// Also turns NaN and infinity into 0, so a broken measure cannot spread through the positions
// added up in layout.
double slideNonNegative(double value)
{
    return std::isfinite(value) ? std::max(0.0, value) : 0.0;
}

// Holds the place of the indent spacer in the span's text, so the box has a character position of
// its own.
constexpr QChar kSlideBoxChar(QChar::ObjectReplacementCharacter);

} // namespace

// Spacing in points scales with the canvas only. Relative spacing also follows the first run's
// size and the font scale: 0.5 at size 20, scale 2 and font scale 1 gives 0.5 x 20 x 1.2 x 2 = 24
// px.
double slideSpacingPx(const SlideSpacing &spacing, const SlideParagraph &paragraph, double scale,
                      double fontScale)
{
    if (spacing.isPoints())
        return slideNonNegative(spacing.value() * scale);
    return slideNonNegative(spacing.value() * slideFirstStyle(paragraph).size * 1.2 * scale *
                            fontScale);
}

// The palette is kept by address, so it must outlive the box.
SlideTextBox::SlideTextBox(SlideTextBodyHandle body, double scale, SlideHighlightLookup highlights,
                           bool clip, const PaperPalette &palette,
                           std::optional<std::uint32_t> background)
    : m_body(std::move(body)), m_scale(scale), m_highlights(std::move(highlights)), m_clip(clip),
      m_palette(&palette), m_background(background)
{}

// Reads paragraph.bullet without a check; call it only for a paragraph that has one.
WordTextStyle SlideTextBox::bulletStyle(const SlideParagraph &paragraph,
                                        std::optional<double> height) const
{
    WordTextStyle style = slideTextStyle(paragraph.bullet->style, m_background, *m_palette, m_scale,
                                         m_body->fontScale);
    style.height = height;
    return style;
}

// Builds the text as spacer, prefix, then paragraph text, with run positions counted in that
// combined string. With an indent and a two-character prefix, the box sits at 0, the prefix run at
// 1 and the paragraph's own text starts at 3.
WordSpan SlideTextBox::paragraphSpan(const SlideParagraph &paragraph, std::optional<double> height,
                                     const QString &prefix, double indentPx) const
{
    const double fontScale = m_body->fontScale;
    WordSpan span;
    span.base =
        slideTextStyle(slideFirstStyle(paragraph), m_background, *m_palette, m_scale, fontScale);
    span.base.height = height;
    if (indentPx > 0) {
        span.text += kSlideBoxChar;
        span.boxes.push_back({0, WordBoxKind::spacer, QSizeF(indentPx, 0), -1});
    }
    if (!prefix.isEmpty()) {
        span.runs.push_back({int(span.text.size()), int(prefix.size()),
                             bulletStyle(paragraph, height), std::nullopt});
        span.text += prefix;
    }
    const int textStart = int(span.text.size());
    if (paragraph.text.isEmpty()) {
        // One zero-width space keeps the empty line at its own size.
        WordTextStyle style =
            slideTextStyle(paragraph.endStyle, m_background, *m_palette, m_scale, fontScale);
        style.height = height;
        span.runs.push_back({textStart, 1, style, std::nullopt});
        span.text += QChar(0x200B);
        return span;
    }
    const std::vector<WordHighlight> highlights =
        m_highlights ? m_highlights(paragraph) : std::vector<WordHighlight>{};
    const std::optional<std::uint32_t> matchText = m_palette->matchText;
    int offset = 0;
    for (const SlideRun &run : *paragraph.runs) {
        const int length = int(run.text.size());
        if (length == 0)
            continue;
        WordTextStyle style =
            slideTextStyle(run.style, m_background, *m_palette, m_scale, fontScale);
        style.height = height;
        // Splits the run where highlights begin and end. The piece bounds are relative to the run,
        // so both textStart and offset are added to reach the span's positions.
        wordHighlightPieces(
            offset, length, highlights, [&](int from, int to, std::optional<std::uint32_t> colour) {
                WordTextStyle piece = style;
                if (colour) {
                    piece.background = colour;
                    // Only matched pieces take the palette's match colour; the rest of the run
                    // keeps its own.
                    if (matchText)
                        piece.color = *matchText;
                }
                span.runs.push_back({textStart + offset + from, to - from, piece, std::nullopt});
            });
        offset += length;
    }
    // Appends just as many characters as the runs covered, so text and run positions stay in step.
    span.text += paragraph.text.left(offset);
    return span;
}

std::vector<SlideTextParagraphLayout> SlideTextBox::layout(QSizeF size) const
{
    std::vector<SlideTextParagraphLayout> out;
    if (!m_body)
        return out;
    const SlideTextBody &body = *m_body;
    const double s = m_scale;
    const double insetLeft = slideNonNegative(body.insets.left * s);
    const double insetTop = slideNonNegative(body.insets.top * s);
    const double innerWidth =
        std::max(0.0, size.width() - insetLeft - slideNonNegative(body.insets.right * s));
    const double innerHeight =
        std::max(0.0, size.height() - insetTop - slideNonNegative(body.insets.bottom * s));
    const bool wrap = body.wrap;

    // Filled in the same order as out and body.paragraphs; the second pass indexes all three
    // together.
    std::vector<double> widths; // natural width of each paragraph, for unwrapped text
    double y = 0;
    for (const SlideParagraphHandle &handle : *body.paragraphs) {
        const SlideParagraph &paragraph = *handle;
        const std::optional<double> height = slideHeightFactor(paragraph, body);
        std::optional<WordStrut> strut;
        if (paragraph.lineSpacing.isPoints())
            strut = WordStrut{slideNonNegative(paragraph.lineSpacing.value() * s), true};
        // Converts by number, so SlideAlign and WordAlignment must list their values in the same
        // order.
        const auto alignment = WordAlignment(int(paragraph.align));
        // Without wrapping there is no line width to align in; the second pass moves each
        // paragraph instead.
        const WordAlignment drawn = wrap ? alignment : WordAlignment::start;
        y += slideSpacingPx(paragraph.spaceBefore, paragraph, s, body.fontScale);

        SlideTextParagraphLayout placed;
        // Only a bullet with a negative indent gets its own column. Otherwise the label becomes a
        // prefix in the text and wraps along with it.
        const bool hanging = paragraph.bullet && paragraph.indent < 0;
        double rowHeight = 0;
        double natural = 0;
        if (!hanging) {
            const double pad = slideNonNegative(paragraph.marginLeft * s);
            const double indentPx = paragraph.indent > 0 ? paragraph.indent * s : 0;
            const QString prefix =
                paragraph.bullet ? paragraph.bullet->label + QStringLiteral(" ") : QString();
            placed.span = std::make_unique<WordSpan>(
                paragraphSpan(paragraph, height, prefix, std::min(indentPx, 1e6)));
            placed.text = std::make_unique<WordTextLayout>(
                *placed.span, 0, int(placed.span->text.size()),
                wrap ? std::max(0.0, innerWidth - pad) : -1.0, drawn, strut);
            placed.textOrigin = QPointF(pad, y);
            rowHeight = placed.text->height();
            natural = pad + placed.text->naturalWidth();
        } else {
            // The bullet starts at margin plus indent and the text at the margin itself. Margin 36
            // and indent -18 at scale 2 give pad 36 and column 36, so the text starts at 72.
            const double pad = slideNonNegative((paragraph.marginLeft + paragraph.indent) * s);
            double column = std::min(-paragraph.indent * s, 1e6);
            // Keeps the column inside the box, so the width left for the text does not go below 0.
            if (wrap)
                column = std::min(column, std::max(0.0, innerWidth - pad));
            placed.bulletSpan = std::make_unique<WordSpan>();
            placed.bulletSpan->base = bulletStyle(paragraph, height);
            placed.bulletSpan->text = paragraph.bullet->label;
            placed.bulletSpan->runs.push_back(
                {0, int(paragraph.bullet->label.size()), placed.bulletSpan->base, std::nullopt});
            placed.bullet = std::make_unique<WordTextLayout>(*placed.bulletSpan, 0,
                                                             int(placed.bulletSpan->text.size()),
                                                             -1.0, WordAlignment::start, strut);
            placed.span =
                std::make_unique<WordSpan>(paragraphSpan(paragraph, height, QString(), 0));
            placed.text = std::make_unique<WordTextLayout>(
                *placed.span, 0, int(placed.span->text.size()),
                wrap ? std::max(0.0, innerWidth - pad - column) : -1.0, drawn, strut);
            // The bullet and the first line share their baseline.
            const double baseline =
                std::max(placed.bullet->firstBaseline(), placed.text->firstBaseline());
            // The one with the higher baseline moves down. With first baselines of 12 for the
            // bullet and 20 for the text, the bullet drops by 8 and the text stays at y.
            const double bulletTop = baseline - placed.bullet->firstBaseline();
            const double textTop = baseline - placed.text->firstBaseline();
            placed.bulletOrigin = QPointF(pad, y + bulletTop);
            // As wide as the column, not the bullet's glyphs; paint reports this rectangle to
            // items.
            placed.bulletBox = QRectF(pad, y + bulletTop, column, placed.bullet->height());
            placed.textOrigin = QPointF(pad + column, y + textTop);
            rowHeight =
                std::max(bulletTop + placed.bullet->height(), textTop + placed.text->height());
            natural = pad + column + placed.text->naturalWidth();
        }
        y += rowHeight;
        y += slideSpacingPx(paragraph.spaceAfter, paragraph, s, body.fontScale);
        widths.push_back(natural);
        out.push_back(std::move(placed));
    }

    const double total = y;
    double top = insetTop;
    // Text taller than the box gives a negative offset: 140 px in a 100 px box starts 20 px higher
    // when centred, so it overflows equally at both ends.
    if (body.anchor == SlideAnchor::center)
        top += (innerHeight - total) / 2;
    else if (body.anchor == SlideAnchor::bottom)
        top += innerHeight - total; // taller text rises above the box
    double left = insetLeft;
    double column = 0;
    if (!wrap) {
        // Unwrapped text forms a block as wide as its widest paragraph. The first paragraph's
        // alignment places the block in the box, then each paragraph is aligned inside the block.
        // With 300 px of room and centred widths of 100 and 60, the block moves by 100 and the
        // second paragraph by 20 more.
        for (const double width : widths)
            column = std::max(column, width);
        if (!body.paragraphs->empty())
            left += (innerWidth - column) * slideAlignFraction(body.paragraphs->front()->align);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        double dx = left;
        if (!wrap)
            dx += (column - widths[i]) * slideAlignFraction((*body.paragraphs)[i]->align);
        const QPointF shift(dx, top);
        out[i].textOrigin += shift;
        out[i].bulletOrigin += shift;
        // Paragraphs without a hanging bullet keep their null rectangle, which marks them as
        // having no column.
        if (!out[i].bulletBox.isNull())
            out[i].bulletBox.translate(shift);
    }
    return out;
}

void SlideTextBox::paint(QPainter &painter, const QRectF &box,
                         std::vector<SlideCanvasItem> *items) const
{
    const std::vector<SlideTextParagraphLayout> paragraphs = layout(box.size());
    // Paired with restore() below, so the clip does not leak into what is painted next.
    painter.save();
    if (m_clip)
        slideClipTo(painter, box);
    for (const SlideTextParagraphLayout &paragraph : paragraphs) {
        // Set for hanging bullets only; an inline bullet is drawn as part of the text and adds no
        // item.
        if (paragraph.bullet) {
            paragraph.bullet->draw(painter, box.topLeft() + paragraph.bulletOrigin);
            if (items)
                items->push_back({QStringLiteral("slide-bullet"),
                                  paragraph.bulletBox.translated(box.topLeft())});
        }
        paragraph.text->draw(painter, box.topLeft() + paragraph.textOrigin);
    }
    painter.restore();
}

} // namespace orvo
