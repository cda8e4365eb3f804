#pragma once

#include "services/viewer/slides/slide_document.h"
#include "ui/widgets/viewer/paper_palette.h"
#include "ui/widgets/viewer/word/word_text_layout.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

// The text of one slide shape or table cell, laid out on the Word view's text engine inside the
// shape's frame: run styles at the canvas scale, bullets inline or hanging, spacing, insets,
// anchoring, find highlights and, in table cells, clipping.
//
//   SlideTextBox box(shape.text, scale, highlights, false, palette, background);
//   box.paint(painter, frameRect, &items);
namespace orvo {

// Something drawn by the slide canvas, found by its key in tests and the accessible tree.
struct SlideCanvasItem {
    QString key;
    QRectF rect; // in the canvas's coordinates before rotation and mirroring
};

// Clips to `rect` cut first to the painter's current clip, so that a huge rotated rectangle is
// never rasterised whole.
void slideClipTo(QPainter &painter, const QRectF &rect);

using SlideHighlightLookup = std::function<std::vector<WordHighlight>(const SlideParagraph &)>;

// One run style as drawn: size × scale × font scale (0.65 of it for super- and subscript).
WordTextStyle slideTextStyle(const SlideRunStyle &style, std::optional<std::uint32_t> background,
                             const PaperPalette &palette, double scale, double fontScale);
// The line-height multiple of every span of the paragraph; none for spacing in points.
std::optional<double> slideHeightFactor(const SlideParagraph &paragraph, const SlideTextBody &body);
// Space above or below a paragraph in px, never below 0.
double slideSpacingPx(const SlideSpacing &spacing, const SlideParagraph &paragraph, double scale,
                      double fontScale);

// One paragraph placed in the box; rectangles are relative to the box's top left.
struct SlideTextParagraphLayout {
    std::unique_ptr<WordSpan> span;
    std::unique_ptr<WordTextLayout> text;
    QPointF textOrigin;
    std::unique_ptr<WordSpan> bulletSpan;
    std::unique_ptr<WordTextLayout> bullet;
    QPointF bulletOrigin;
    QRectF bulletBox; // the hanging bullet's column; empty for none
};

class SlideTextBox {
public:
    SlideTextBox(SlideTextBodyHandle body, double scale, SlideHighlightLookup highlights, bool clip,
                 const PaperPalette &palette, std::optional<std::uint32_t> background);

    // The paragraphs laid out in a box of `size` px; text may lie outside it.
    std::vector<SlideTextParagraphLayout> layout(QSizeF size) const;
    void paint(QPainter &painter, const QRectF &box,
               std::vector<SlideCanvasItem> *items = nullptr) const;

private:
    WordSpan paragraphSpan(const SlideParagraph &paragraph, std::optional<double> height,
                           const QString &prefix, double indentPx) const;
    WordTextStyle bulletStyle(const SlideParagraph &paragraph, std::optional<double> height) const;

    SlideTextBodyHandle m_body;
    double m_scale;
    SlideHighlightLookup m_highlights;
    bool m_clip;
    const PaperPalette *m_palette;
    std::optional<std::uint32_t> m_background;
};

} // namespace orvo
