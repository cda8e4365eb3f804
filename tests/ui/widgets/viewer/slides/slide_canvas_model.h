/*
 * Builds slide model objects in memory, so drawing and text tests need no presentation file. The
 * helpers nest: run styles go into paragraphs, paragraphs into a text body, the body into a shape
 * and shapes into a slide. Defaults cover what a test does not care about. The finished parts are
 * handed on as shared pointers, so one can be used in several places.
 */
#pragma once

#include "services/viewer/slides/slide_document.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

// Small slide models for the canvas and text box tests, built directly as the reader would.
namespace orvo::slidetest {

inline SlideShapePlacement placed(double x, double y, double w, double h, double rotation = 0,
                                  bool flipH = false, bool flipV = false)
{
    SlideShapePlacement placement;
    placement.frame = {x, y, w, h};
    placement.rotation = rotation;
    placement.flipH = flipH;
    placement.flipV = flipV;
    return placement;
}

// Colours are 0xAARRGGBB, so the default is opaque black; without the leading FF the text would be
// fully transparent.
inline SlideRunStyle runStyle(double size = 18, std::uint32_t color = 0xFF000000)
{
    SlideRunStyle style;
    style.size = size;
    style.color = color;
    style.font = QStringLiteral("Helvetica Neue");
    return style;
}

// Lets a test set only the fields it is about. The defaults give single line spacing, no space
// around the paragraph and no bullet.
struct ParagraphParts {
    std::vector<SlideRun> runs;
    SlideAlign align = SlideAlign::start;
    double marginLeft = 0;
    double indent = 0;
    SlideSpacing lineSpacing = SlideSpacing::percent(1.0);
    SlideSpacing spaceBefore = SlideSpacing::points(0);
    SlideSpacing spaceAfter = SlideSpacing::points(0);
    std::optional<SlideBullet> bullet;
    SlideRunStyle endStyle = runStyle();
};

inline SlideParagraphHandle paragraph(const ParagraphParts &parts)
{
    // The paragraph stores its full text next to its runs. Joining it from them here keeps the two
    // in step: runs "ab" and "c" give "abc".
    QString text;
    for (const SlideRun &run : parts.runs)
        text += run.text;
    return std::make_shared<const SlideParagraph>(
        parts.runs, text, parts.align, parts.marginLeft, parts.indent, parts.lineSpacing,
        parts.spaceBefore, parts.spaceAfter, parts.bullet, parts.endStyle);
}

inline SlideParagraphHandle paragraph(const QString &text, double size = 18,
                                      std::uint32_t color = 0xFF000000)
{
    // Size and colour apply to the run only; the end style keeps its default of 18 and black, even
    // for a paragraph of size 40. An empty text still makes one run.
    ParagraphParts parts;
    parts.runs = {{text, runStyle(size, color)}};
    return paragraph(parts);
}

inline SlideTextBodyHandle body(std::vector<SlideParagraphHandle> paragraphs,
                                const SlideTextBodyOptions &options = {})
{
    return std::make_shared<const SlideTextBody>(std::move(paragraphs), options);
}

inline SlideTextBodyOptions noInsets(SlideAnchor anchor = SlideAnchor::top, bool wrap = true)
{
    SlideTextBodyOptions options;
    options.insets = {0, 0, 0, 0};
    options.anchor = anchor;
    options.wrap = wrap;
    return options;
}

inline SlideShapeHandle rectShape(const SlideShapePlacement &placement,
                                  std::optional<std::uint32_t> fill,
                                  std::optional<SlideLine> outline = std::nullopt,
                                  SlideGeometry geometry = SlideGeometry::rect,
                                  SlideTextBodyHandle text = nullptr)
{
    return std::make_shared<const SlideAutoShape>(placement, geometry, 0.16667, fill, nullptr,
                                                  outline, std::move(text));
}

// A PNG of vertical stripes of the given colours, equally wide.
inline SlideImageHandle stripes(const std::vector<std::uint32_t> &colours, int width, int height)
{
    // QImage does not clear its pixels, so the stripes have to cover all of them: pass at least
    // one colour, and opaque ones, as a translucent one would blend with what was there. Three
    // colours on a width of 90 give stripes of 30 starting at 0, 30 and 60.
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter painter(&image);
    const double stripe = double(width) / double(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        painter.fillRect(QRectF(stripe * double(i), 0, stripe, height),
                         QColor::fromRgba(colours[i]));
    // The painter has to let go of the image before it is saved.
    painter.end();
    auto out = std::make_shared<SlideImage>();
    // The buffer writes straight into the bytes of the result, so the PNG needs no copy.
    QBuffer buffer(&out->bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    out->pixelWidth = width;
    out->pixelHeight = height;
    return out;
}

inline SlideHandle slideOf(std::vector<SlideShapeHandle> shapes,
                           std::uint32_t background = 0xFFFFFFFF,
                           SlideImageHandle backgroundImage = nullptr)
{
    return std::make_shared<const Slide>(std::move(shapes), background, std::move(backgroundImage),
                                         std::vector<QString>{}, false);
}

} // namespace orvo::slidetest
