/*
 * Paints one slide at a given scale into any QPainter: background first, then the shapes in list
 * order, so later ones lie on top. The constructor settles what the whole slide has to share,
 * namely the decode size of each picture and the dash budget of each outline, and the paint
 * methods only read it. Each shape is drawn in its own coordinates, with its frame's corner at the
 * origin, by a method for its kind. Image sources deliver pictures either at once or after a
 * background decode, so painting copes with a picture that is not there yet. A caller may pass a
 * list that collects the named rectangles of what was painted, in canvas coordinates.
 */
#include "ui/widgets/viewer/slides/slide_canvas.h"

#include <QHashFunctions>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace orvo {

std::size_t qHash(const SlideDashBudget &budget, std::size_t seed)
{
    return qHashMulti(seed, budget.countLimit, budget.lengthLimit);
}

namespace {

double slidePolylineLength(const QPolygonF &polygon)
{
    double length = 0;
    for (qsizetype i = 1; i < polygon.size(); ++i)
        length += QLineF(polygon[i - 1], polygon[i]).length();
    return length;
}

// The piece of the polyline from `from` to `to` along it.
void slideAddPiece(QPainterPath &out, const QPolygonF &polygon, double from, double to)
{
    // `walked` is the distance from the start of the polyline to the current segment. For two
    // segments of 10 and a piece from 8 to 12, the first is entered at 0.8 and followed to its
    // end, the second is left at 0.2, so a dash bends around the corner.
    double walked = 0;
    bool started = false;
    for (qsizetype i = 1; i < polygon.size(); ++i) {
        const QLineF segment(polygon[i - 1], polygon[i]);
        const double length = segment.length();
        const double end = walked + length;
        // Segments before the piece are passed over, and so are those of length zero, which would
        // divide by zero below.
        if (end >= from && length > 0) {
            if (!started) {
                out.moveTo(segment.pointAt((from - walked) / length));
                started = true;
            }
            if (end >= to) {
                out.lineTo(segment.pointAt((to - walked) / length));
                return;
            }
            out.lineTo(polygon[i]);
        }
        walked = end;
    }
}

// Turns NaN and infinity into 0, so that broken numbers in a slide cannot reach the painter as
// coordinates.
double slideFinite(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// The part of `path` that can show within the painter's clip, `margin` px around it: a huge
// rotated outline is never rasterised whole. What the cut adds lies outside the clip.
QPainterPath slideVisiblePart(const QPainter &painter, const QPainterPath &path, bool open,
                              double margin)
{
    // Without a clip there is no rectangle to cut against, so the path comes back whole.
    if (!painter.hasClipping())
        return path;
    const QRectF visible = painter.clipBoundingRect().adjusted(-margin, -margin, margin, margin);
    if (visible.contains(path.boundingRect()))
        return path;
    if (!open) {
        QPainterPath box;
        box.addRect(visible);
        // The intersection closes the shape along the box, so a stroke would also follow those new
        // edges; `margin` has to exceed half the pen's width to keep them out of sight.
        return path.intersected(box);
    }
    // An open path is a line here: keep the segment inside the rectangle.
    QPainterPath out;
    const QList<QPolygonF> pieces = path.toSubpathPolygons();
    for (const QPolygonF &piece : pieces)
        for (qsizetype i = 1; i < piece.size(); ++i) {
            const QPointF a = piece[i - 1];
            const QPointF d = piece[i] - a;
            // t0 and t1 are the visible stretch of the segment as fractions of its length,
            // narrowed by one edge of the rectangle at a time in the order left, right, top,
            // bottom. With x from -50 to 150 and a rectangle from 0 to 100, the left edge gives
            // -50 / -200 = 0.25 and the right 150 / 200 = 0.75.
            double t0 = 0;
            double t1 = 1;
            const double p[] = {-d.x(), d.x(), -d.y(), d.y()};
            const double q[] = {a.x() - visible.left(), visible.right() - a.x(),
                                a.y() - visible.top(), visible.bottom() - a.y()};
            bool inside = true;
            for (int k = 0; k < 4 && inside; ++k) {
                // The segment runs parallel to this edge and never crosses it, so it is either
                // wholly on the inner side or wholly out.
                if (p[k] == 0) {
                    inside = q[k] >= 0;
                } else if (p[k] < 0) {
                    t0 = std::max(t0, q[k] / p[k]);
                } else {
                    t1 = std::min(t1, q[k] / p[k]);
                }
            }
            // If the segment would leave before it enters, it misses the rectangle.
            if (inside && t0 <= t1) {
                out.moveTo(a + d * t0);
                out.lineTo(a + d * t1);
            }
        }
    return out;
}

} // namespace

// Cuts each contour into dashes, starting anew at each contour's beginning. No value means the
// dashes would exceed a limit, and the callers then draw a solid line; an empty path means there
// is no dash length to draw with.
std::optional<QPainterPath> slideDashed(const QPainterPath &path, int countLimit, double dash,
                                        double gap, double lengthLimit)
{
    // Written as a negation so that NaN ends here too.
    if (!(dash > 0))
        return QPainterPath();
    gap = std::max(0.0, gap);
    const QList<QPolygonF> contours = path.toSubpathPolygons();
    std::vector<double> lengths;
    double total = 0;
    double count = 0;
    for (const QPolygonF &contour : contours) {
        const double length = slidePolylineLength(contour);
        lengths.push_back(length);
        total += length;
        // Counted in a double, since a huge length over a tiny dash could overflow an int. A
        // contour of 25 with dash 6 and gap 4 gives ceil(2.5) = 3 dashes, at 0, 10 and 20.
        count += std::ceil(length / (dash + gap));
    }
    // Decided before any dash is built, because each one walks its contour from the start. The
    // negated comparison also refuses a total that is NaN.
    if (!(total <= lengthLimit) || count > countLimit)
        return std::nullopt;
    QPainterPath out;
    for (qsizetype c = 0; c < contours.size(); ++c) {
        const double length = lengths[std::size_t(c)];
        // The last dash is cut at the contour's end: in the example above it runs from 20 to 25
        // instead of 26.
        for (double s = 0; s < length; s += dash + gap)
            slideAddPiece(out, contours[c], s, std::min(s + dash, length));
    }
    return out;
}

QPainterPath slideGeometryPath(SlideGeometry geometry, QSizeF size, double cornerRatio)
{
    const double w = size.width();
    const double h = size.height();
    QPainterPath path;
    switch (geometry) {
    case SlideGeometry::rect:
        path.addRect(0, 0, w, h);
        break;
    case SlideGeometry::roundRect: {
        // The ratio applies to the shorter side: 0.25 on a 200 × 80 box gives a radius of 20.
        // Negative and broken ratios give square corners.
        const double radius = std::max(0.0, slideFinite(cornerRatio)) * std::min(w, h);
        path.addRoundedRect(0, 0, w, h, radius, radius);
        break;
    }
    case SlideGeometry::ellipse:
        path.addEllipse(0, 0, w, h);
        break;
    case SlideGeometry::triangle:
        path.moveTo(w / 2, 0);
        path.lineTo(w, h);
        path.lineTo(0, h);
        path.closeSubpath();
        break;
    case SlideGeometry::line:
        // Runs from top left to bottom right; the other diagonal comes from mirroring the shape
        // with slideFlip.
        path.moveTo(0, 0);
        path.lineTo(w, h);
        break;
    }
    return path;
}

// Fills first and strokes second, because the inner half of the stroke lies over the fill. A line
// has no inside and takes no fill.
void SlideGeometryPainter::paint(QPainter &painter, QSizeF size) const
{
    const QPainterPath path = slideGeometryPath(geometry, size, cornerRatio);
    const bool open = geometry == SlideGeometry::line;
    painter.save();
    if (fillArgb && !open)
        painter.fillPath(slideVisiblePart(painter, path, false, 2),
                         QColor::fromRgba(palette->fill(*fillArgb)));
    if (outline) {
        // Never thinner than one physical pixel.
        const double width =
            std::max(slideFinite(outline->width) * scale, 1.0 / std::max(devicePixelRatio, 0.01));
        // The pen's colour is looked up together with the colour behind the shape.
        QPen pen(QColor::fromRgba(palette->line(outline->color, background)), width);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setBrush(Qt::NoBrush);
        std::optional<QPainterPath> dashes;
        // Dashes grow with the line: a width of 2 gives 8 px on and 6 px off.
        if (outline->dashed)
            dashes = slideDashed(path, dashCountLimit, 4 * width, 3 * width, dashLengthLimit);
        // The pen's default square cap adds half a width at each end, which would shrink the gap
        // of three widths to two.
        if (dashes)
            pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        // Dashes need no cutting, since their total length is already limited. A solid line is cut
        // with a margin wider than its own stroke.
        painter.drawPath(dashes ? *dashes : slideVisiblePart(painter, path, open, width + 2));
    }
    painter.restore();
}

bool SlideGeometryPainter::shouldRepaint(const SlideGeometryPainter &previous) const
{
    // Palettes are compared by address, so a change of palette shows only when another object is
    // passed.
    return geometry != previous.geometry || outline != previous.outline ||
           background != previous.background || dashCountLimit != previous.dashCountLimit ||
           palette != previous.palette || devicePixelRatio != previous.devicePixelRatio ||
           dashLengthLimit != previous.dashLengthLimit || scale != previous.scale ||
           cornerRatio != previous.cornerRatio || fillArgb != previous.fillArgb;
}

void SlideDashedBoxPainter::paint(QPainter &painter, QSizeF size) const
{
    painter.save();
    const QRectF box(QPointF(0, 0), size);
    painter.fillRect(box, QColor::fromRgba(0x1A808080));
    QPainterPath path;
    // The half pixel puts the centre of the 1 px line in the middle of a pixel and keeps the
    // stroke within the box.
    path.addRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    const std::optional<QPainterPath> dashes =
        slideDashed(path, budget.countLimit, 6, 4, budget.lengthLimit);
    QPen pen(QColor::fromRgba(palette->dashLine), 1);
    pen.setCapStyle(dashes ? Qt::FlatCap : Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(dashes ? *dashes : slideVisiblePart(painter, path, false, 3));
    painter.restore();
}

bool SlideDashedBoxPainter::shouldRepaint(const SlideDashedBoxPainter &previous) const
{
    return budget != previous.budget || palette != previous.palette;
}

// ---- picture sources ----

SlideCachedImages::SlideCachedImages(WordImageCache &cache) : m_cache(&cache) {}

// Remembers the last picture delivered for the same bytes, whatever its size. After a zoom asks
// for a new decode size, that older picture is returned, and stretched by the caller, until the
// new one is ready. Once the decode has failed nothing is returned, so the caller can show its
// placeholder.
std::optional<QImage> SlideCachedImages::image(const WordImageSource &source)
{
    if (std::optional<QImage> ready = m_cache->image(source)) {
        m_previous.insert(source.bytes.constData(), *ready);
        return ready;
    }
    if (m_cache->failed(source))
        return std::nullopt;
    const auto found = m_previous.constFind(source.bytes.constData());
    return found == m_previous.constEnd() ? std::nullopt : std::optional(*found);
}

bool SlideCachedImages::failed(const WordImageSource &source)
{
    return m_cache->failed(source);
}

// Decodes on the spot at the first request for these bytes and this size. A failed decode is kept
// as a null image, so it is not tried again.
std::optional<QImage> SlideDecodedImages::image(const WordImageSource &source)
{
    const Key key{source.bytes.constData(), source.decodeSize.width(), source.decodeSize.height()};
    auto found = m_images.find(key);
    if (found == m_images.end())
        found = m_images.insert(key, source.decode());
    return found->isNull() ? std::nullopt : std::optional(*found);
}

bool SlideDecodedImages::failed(const WordImageSource &source)
{
    // Decodes the picture if nobody has asked for it yet, so the answer is final.
    return !image(source);
}

qsizetype SlideDecodedImages::bytes() const
{
    qsizetype total = 0;
    for (const QImage &image : m_images)
        total += image.sizeInBytes();
    return total;
}

// ---- the canvas ----

namespace {

// The visible fractions of a cropped picture; never below 1 %.
QSizeF slideVisibleFractions(const SlideCrop &crop)
{
    // Callers divide by these fractions, which is why they must not reach zero. Crops of 0.6 and
    // 0.5 leave -0.1, which becomes 0.01.
    return {std::max(0.01, slideFinite(1 - crop.left - crop.right)),
            std::max(0.01, slideFinite(1 - crop.top - crop.bottom))};
}

QSizeF slideFrameSize(const SlideShape &shape, double scale)
{
    // Negative and broken sizes become 0; the shape is then still visited, with an empty frame.
    return {std::max(0.0, slideFinite(shape.frame.width * scale)),
            std::max(0.0, slideFinite(shape.frame.height * scale))};
}

// Mirrors what follows about the centre of a w × h box.
void slideFlip(QPainter &painter, const SlideShape &shape, QSizeF size)
{
    if (!shape.flipH && !shape.flipV)
        return;
    // Changes the painter's transform and does not restore it, so callers save the painter before
    // and restore it after.
    painter.translate(size.width() / 2, size.height() / 2);
    painter.scale(shape.flipH ? -1 : 1, shape.flipV ? -1 : 1);
    painter.translate(-size.width() / 2, -size.height() / 2);
}

// Tells the constructor which shapes draw on the dash budget. An unsupported shape counts each
// time because its box is dashed; a table's borders are solid.
bool slideDrawsDashes(const SlideShape &shape)
{
    switch (shape.kind()) {
    case SlideShapeKind::unsupported:
        return true;
    case SlideShapeKind::autoShape: {
        const auto &outline = static_cast<const SlideAutoShape &>(shape).outline;
        return outline && outline->dashed;
    }
    case SlideShapeKind::picture: {
        const auto &outline = static_cast<const SlidePicture &>(shape).outline;
        return outline && outline->dashed;
    }
    case SlideShapeKind::table:
        break;
    }
    return false;
}

} // namespace

// A null slide is replaced by an empty one, so the other methods need no test. The palette and the
// image source are kept by address and must outlive the canvas.
SlideCanvas::SlideCanvas(SlideHandle slide, double width, double height, double scale,
                         SlideHighlightLookup highlights, int decodeLimit,
                         const PaperPalette &palette, SlideImageSource &images,
                         double devicePixelRatio)
    : m_slide(slide ? std::move(slide) : std::make_shared<const Slide>()),
      m_scale(slideFinite(scale)), m_w(std::max(0.0, slideFinite(width * scale))),
      m_h(std::max(0.0, slideFinite(height * scale))), m_highlights(std::move(highlights)),
      m_palette(&palette), m_images(&images),
      m_ratio(devicePixelRatio > 0 && std::isfinite(devicePixelRatio) ? devicePixelRatio : 1)
{
    // The canvas's longer side in physical pixels, the upper bound for every decode request below.
    const double target = std::max(m_w, m_h) * m_ratio;
    std::vector<std::optional<SlideDecodeRequest>> requests;
    requests.reserve(m_slide->shapes->size() + 1);
    // Slot 0 belongs to the background and slot i + 1 to shape i. Each shape adds exactly one
    // request, empty if it has no picture, because painting looks the plan up by these positions.
    if (m_slide->backgroundImage)
        requests.push_back(SlideDecodeRequest{m_slide->backgroundImage, target});
    else
        requests.emplace_back();
    int dashed = 0;
    for (const SlideShapeHandle &shape : *m_slide->shapes) {
        if (slideDrawsDashes(*shape))
            ++dashed;
        const QSizeF frame = slideFrameSize(*shape, m_scale);
        if (shape->kind() == SlideShapeKind::picture) {
            const auto &picture = static_cast<const SlidePicture &>(*shape);
            if (picture.image) {
                const QSizeF visible = slideVisibleFractions(picture.crop);
                // A cropped picture must be decoded larger than its frame: 400 px showing half the
                // width need a whole of 800, or 1600 at a device pixel ratio of 2. The axis that
                // needs more decides, and the canvas bound still applies.
                const double whole =
                    std::max(frame.width() / visible.width(), frame.height() / visible.height());
                requests.push_back(
                    SlideDecodeRequest{picture.image, std::min(whole * m_ratio, target)});
                continue;
            }
        } else if (shape->kind() == SlideShapeKind::autoShape) {
            const auto &autoShape = static_cast<const SlideAutoShape &>(*shape);
            if (autoShape.fillImage) {
                const double side = std::max(frame.width(), frame.height());
                requests.push_back(
                    SlideDecodeRequest{autoShape.fillImage, std::min(side * m_ratio, target)});
                continue;
            }
        }
        requests.emplace_back();
    }
    m_plan = slideDecodePlan(requests, decodeLimit);
    // About 8000 dashes are shared by the whole slide: up to four dashed shapes get 2000 each, ten
    // get 800. Beyond 8000 shapes the share is 0 and their outlines turn solid.
    m_budget.countLimit = std::min(2000, 8000 / std::max(1, dashed));
    // Four times the canvas's perimeter, for each outline.
    m_budget.lengthLimit = 8 * (m_w + m_h);
}

const PaperPalette &SlideCanvas::drawingPalette() const
{
    // A background picture keeps its own colours, so everything on it takes the paper palette,
    // whichever palette was passed in. This holds even before the picture is ready.
    return m_slide->backgroundImage ? PaperPalette::paper() : *m_palette;
}

std::uint32_t SlideCanvas::backgroundColor() const
{
    return drawingPalette().fill(m_slide->background);
}

SlideGeometryPainter SlideCanvas::geometryPainter(SlideGeometry geometry,
                                                  const std::optional<SlideLine> &outline) const
{
    // Leaves the corner ratio and the fill at their defaults; paintAutoShape sets them, while a
    // picture's outline does without.
    SlideGeometryPainter painter;
    painter.geometry = geometry;
    painter.outline = outline;
    painter.background = backgroundColor();
    painter.dashCountLimit = m_budget.countLimit;
    painter.palette = &drawingPalette();
    painter.devicePixelRatio = m_ratio;
    painter.dashLengthLimit = m_budget.lengthLimit;
    painter.scale = m_scale;
    return painter;
}

void SlideCanvas::paint(QPainter &painter, std::vector<SlideCanvasItem> *items) const
{
    const QRectF canvas(0, 0, m_w, m_h);
    if (items) {
        items->push_back({QStringLiteral("slide-canvas"), canvas});
        items->push_back({QStringLiteral("slide-background"), canvas});
    }
    painter.save();
    // Intersecting keeps a clip the caller has set, and it gives slideVisiblePart a rectangle to
    // cut against.
    painter.setClipRect(canvas, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The colour stays visible while the background picture is not ready, and through its
    // transparent parts.
    painter.fillRect(canvas, QColor::fromRgba(backgroundColor()));
    if (m_slide->backgroundImage && m_plan.front()) {
        const WordImageSource source =
            slideSizedProvider(*m_slide->backgroundImage, *m_plan.front());
        if (const std::optional<QImage> image = m_images->image(source))
            painter.drawImage(canvas, *image);
    }
    for (std::size_t i = 0; i < m_slide->shapes->size(); ++i)
        paintShape(painter, int(i), *(*m_slide->shapes)[i], items);
    painter.restore();
}

void SlideCanvas::paintShape(QPainter &painter, int index, const SlideShape &shape,
                             std::vector<SlideCanvasItem> *items) const
{
    const QSizeF size = slideFrameSize(shape, m_scale);
    const QPointF origin(slideFinite(shape.frame.x * m_scale),
                         slideFinite(shape.frame.y * m_scale));
    const QString suffix = QString::number(index);
    // Reported with `origin` because the painter is moved below while the list stays in canvas
    // coordinates. The rectangle is the frame before rotation.
    if (items)
        items->push_back({QStringLiteral("slide-shape-") + suffix, QRectF(origin, size)});
    painter.save();
    painter.translate(origin);
    // A broken angle is ignored and the shape drawn upright.
    if (shape.rotation != 0 && std::isfinite(shape.rotation)) {
        // Clockwise about the frame's centre; mirroring happens inside it.
        painter.translate(size.width() / 2, size.height() / 2);
        painter.rotate(shape.rotation);
        painter.translate(-size.width() / 2, -size.height() / 2);
        if (items)
            items->push_back({QStringLiteral("slide-rotate-") + suffix, QRectF(origin, size)});
    }
    switch (shape.kind()) {
    case SlideShapeKind::unsupported:
        paintUnsupported(painter, index, static_cast<const SlideUnsupportedShape &>(shape), size,
                         origin, items);
        break;
    case SlideShapeKind::table:
        paintTable(painter, index, static_cast<const SlideTable &>(shape), origin, items);
        break;
    case SlideShapeKind::picture:
        paintPicture(painter, index, static_cast<const SlidePicture &>(shape), size, origin, items);
        break;
    case SlideShapeKind::autoShape:
        paintAutoShape(painter, index, static_cast<const SlideAutoShape &>(shape), size, origin,
                       items);
        break;
    }
    painter.restore();
}

void SlideCanvas::paintAutoShape(QPainter &painter, int index, const SlideAutoShape &shape,
                                 QSizeF size, QPointF origin,
                                 std::vector<SlideCanvasItem> *items) const
{
    const PaperPalette &palette = drawingPalette();
    SlideGeometryPainter geometry = geometryPainter(shape.geometry, shape.outline);
    geometry.cornerRatio = shape.cornerRatio;
    geometry.fillArgb = shape.fill;
    // The mirroring is confined to the geometry and its picture; the text below comes after the
    // restore and reads normally.
    painter.save();
    slideFlip(painter, shape, size);
    geometry.paint(painter, size);
    bool pictureDrawn = false;
    const std::optional<QSize> &planned = m_plan[std::size_t(index) + 1];
    if (shape.fillImage && planned) {
        const WordImageSource source = slideSizedProvider(*shape.fillImage, *planned);
        if (const std::optional<QImage> image = m_images->image(source)) {
            painter.drawImage(QRectF(QPointF(0, 0), size), *image);
            // Set only when a picture was really painted, as the text colours below depend on it.
            pictureDrawn = true;
        }
    }
    painter.restore();
    if (items)
        items->push_back(
            {QStringLiteral("slide-geometry-") + QString::number(index), QRectF(origin, size)});
    if (!shape.text)
        return;
    // Text of decorative shapes gets an empty lookup and so shows no highlights.
    const SlideHighlightLookup highlights =
        shape.decoration ? SlideHighlightLookup{} : m_highlights;
    // On a picture there is no single colour behind the text, so none is passed, and the paper
    // palette is used.
    if (pictureDrawn) {
        SlideTextBox(shape.text, m_scale, highlights, false, PaperPalette::paper(), std::nullopt)
            .paint(painter, QRectF(QPointF(0, 0), size), nullptr);
        return;
    }
    // The colour the text stands on: the shape's own fill, or else the slide's background.
    const std::uint32_t on = shape.fill ? palette.fill(*shape.fill) : backgroundColor();
    SlideTextBox(shape.text, m_scale, highlights, false, palette, on)
        .paint(painter, QRectF(QPointF(0, 0), size), nullptr);
}

void SlideCanvas::paintPicture(QPainter &painter, int index, const SlidePicture &picture,
                               QSizeF size, QPointF origin,
                               std::vector<SlideCanvasItem> *items) const
{
    const PaperPalette &palette = drawingPalette();
    const QRectF frame(QPointF(0, 0), size);
    const QString label =
        picture.description.isEmpty() ? QStringLiteral("Image") : picture.description;
    const std::optional<QSize> &planned = m_plan[std::size_t(index) + 1];
    // Covers both a shape without picture data and one the plan gave no size.
    if (!picture.image || !planned) {
        paintWordPlaceholderBox(painter, frame, label, palette, m_scale, 8);
    } else {
        if (items)
            items->push_back(
                {QStringLiteral("slide-picture-") + QString::number(index), QRectF(origin, size)});
        const WordImageSource source = slideSizedProvider(*picture.image, *planned);
        if (const std::optional<QImage> image = m_images->image(source)) {
            const QSizeF visible = slideVisibleFractions(picture.crop);
            // The size of the uncropped picture at this scale. For a frame 200 wide with 0.25
            // cropped on the left and right, the whole is 400 wide and starts at -100, so its
            // middle half fills the frame and the clip hides the rest.
            const QSizeF whole(size.width() / visible.width(), size.height() / visible.height());
            painter.save();
            slideFlip(painter, picture, size);
            slideClipTo(painter, frame);
            painter.drawImage(QRectF(-slideFinite(picture.crop.left) * whole.width(),
                                     -slideFinite(picture.crop.top) * whole.height(), whole.width(),
                                     whole.height()),
                              *image);
            // Also lifts the clip, which would otherwise cut off the outer half of the outline
            // drawn below.
            painter.restore();
        } else if (m_images->failed(source)) {
            // Mirrored twice, so the label reads normally inside a mirrored picture.
            paintWordPlaceholderBox(painter, frame, label, palette, m_scale, 8);
        }
    }
    if (picture.outline)
        geometryPainter(SlideGeometry::rect, picture.outline).paint(painter, size);
}

void SlideCanvas::paintTable(QPainter &painter, int index, const SlideTable &table, QPointF origin,
                             std::vector<SlideCanvasItem> *items) const
{
    const PaperPalette &palette = drawingPalette();
    // Running edges in unscaled units, starting at 0: widths of 100 and 50 give 0, 100 and 150.
    // There is one edge more than there are columns, so the last index is valid even for a table
    // without columns.
    std::vector<double> columns{0};
    for (const double width : *table.columnWidths)
        columns.push_back(columns.back() + std::max(0.0, slideFinite(width)));
    std::vector<double> rows{0};
    for (const SlideTableRow &row : *table.rows)
        rows.push_back(rows.back() + std::max(0.0, slideFinite(row.height)));
    const int lastColumn = int(columns.size()) - 1;
    const int lastRow = int(rows.size()) - 1;
    const QColor border = QColor::fromRgba(palette.tableBorder);
    const QString prefix = QStringLiteral("slide-cell-") + QString::number(index) + u'-';
    for (int r = 0; r < int(table.rows->size()); ++r) {
        const SlideTableRow &row = (*table.rows)[std::size_t(r)];
        for (int c = 0; c < int(row.cells->size()); ++c) {
            const SlideTableCell &cell = (*row.cells)[std::size_t(c)];
            // Its area is left to the cell that spans it.
            if (cell.merged)
                continue;
            const int c0 = std::clamp(c, 0, lastColumn);
            // A span of 0 counts as 1, and one that runs too far ends at the table's edge: in two
            // columns, a span of 3 from column 1 stops at edge 2. Cells beyond the last column
            // shrink to width 0.
            const int c1 = std::clamp(c + std::max(1, cell.gridSpan), 0, lastColumn);
            const int r0 = std::clamp(r, 0, lastRow);
            const int r1 = std::clamp(r + std::max(1, cell.rowSpan), 0, lastRow);
            const QRectF box(
                columns[std::size_t(c0)] * m_scale, rows[std::size_t(r0)] * m_scale,
                std::max(0.0, (columns[std::size_t(c1)] - columns[std::size_t(c0)]) * m_scale),
                std::max(0.0, (rows[std::size_t(r1)] - rows[std::size_t(r0)]) * m_scale));
            if (items)
                items->push_back({prefix + QString::number(r) + u'-' + QString::number(c),
                                  box.translated(origin)});
            // The fill goes down before the borders, which would otherwise vanish under it.
            if (cell.fill)
                painter.fillRect(box, QColor::fromRgba(palette.fill(*cell.fill)));
            // Top and left always; right and bottom only at the table's edge, so inner lines
            // are drawn once.
            painter.fillRect(QRectF(box.left(), box.top(), box.width(), 1), border);
            painter.fillRect(QRectF(box.left(), box.top(), 1, box.height()), border);
            if (c1 >= lastColumn)
                painter.fillRect(QRectF(box.right() - 1, box.top(), 1, box.height()), border);
            if (r1 >= lastRow)
                painter.fillRect(QRectF(box.left(), box.bottom() - 1, box.width(), 1), border);
            const std::uint32_t on = cell.fill ? palette.fill(*cell.fill) : backgroundColor();
            SlideTextBox(cell.text, m_scale,
                         table.decoration ? SlideHighlightLookup{} : m_highlights, true, palette,
                         on)
                .paint(painter, box, nullptr);
        }
    }
}

void SlideCanvas::paintUnsupported(QPainter &painter, int index, const SlideUnsupportedShape &shape,
                                   QSizeF size, QPointF origin,
                                   std::vector<SlideCanvasItem> *items) const
{
    const PaperPalette &palette = drawingPalette();
    if (items)
        items->push_back(
            {QStringLiteral("slide-unsupported-") + QString::number(index), QRectF(origin, size)});
    // Passes the slide's shared budget on, so many such boxes together stay within its dash limit.
    SlideDashedBoxPainter{m_budget, &palette}.paint(painter, size);
    const QRectF box(QPointF(0, 0), size);
    // Text that could be read from the shape is shown in place of the label.
    if (shape.text) {
        SlideTextBox(shape.text, m_scale, shape.decoration ? SlideHighlightLookup{} : m_highlights,
                     false, palette, backgroundColor())
            .paint(painter, box, nullptr);
        return;
    }
    paintWordPlaceholderLabel(painter, box, shape.label, palette, m_scale, 8);
}

} // namespace orvo
