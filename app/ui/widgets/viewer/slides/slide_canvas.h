#pragma once

#include "ui/widgets/viewer/slides/slide_images.h"
#include "ui/widgets/viewer/slides/slide_text_box.h"
#include "ui/widgets/viewer/word/word_page_view.h"

#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

// Draws one slide into any painter at a scale: background, then every shape back to front. The
// stage, the thumbnails, the presenter and the tests share it; they differ only in the scale, the
// decode limit and whether find highlights are passed. Colours arrive resolved; here they only go
// through the palette, and through the paper palette over a background picture.
//
//   SlideCanvas canvas(slide, deck.width, deck.height, zoom * 4.0 / 3, {}, kSlideDecodeLimit,
//                      PaperPalette::paper(), images);
//   canvas.paint(painter, &items);
namespace orvo {

// Limits shared by every dashed outline of one slide.
struct SlideDashBudget {
    int countLimit = 2000;
    double lengthLimit = 0; // px

    bool operator==(const SlideDashBudget &) const = default;
};
std::size_t qHash(const SlideDashBudget &budget, std::size_t seed = 0);

// The dashes of `path` as separate sub-paths; empty for a dash of 0 or less; none when the path
// would need more than `countLimit` dashes or is longer than `lengthLimit` (stroke it solid).
std::optional<QPainterPath> slideDashed(const QPainterPath &path, int countLimit, double dash,
                                        double gap, double lengthLimit);

// The outline of a geometry in a box of `size` px.
QPainterPath slideGeometryPath(SlideGeometry geometry, QSizeF size, double cornerRatio);

class SlideGeometryPainter {
public:
    SlideGeometry geometry = SlideGeometry::rect;
    std::optional<SlideLine> outline;
    std::uint32_t background = 0xFFFFFFFF; // lines are kept visible against it
    int dashCountLimit = 2000;
    const PaperPalette *palette = &PaperPalette::paper();
    double devicePixelRatio = 1;
    double dashLengthLimit = 0;
    double scale = 1;
    double cornerRatio = 0.16667;
    std::optional<std::uint32_t> fillArgb;

    void paint(QPainter &painter, QSizeF size) const;
    bool shouldRepaint(const SlideGeometryPainter &previous) const;
};

// The translucent box with a dashed border of a shape the view cannot draw.
class SlideDashedBoxPainter {
public:
    SlideDashBudget budget;
    const PaperPalette *palette = &PaperPalette::paper();

    void paint(QPainter &painter, QSizeF size) const;
    bool shouldRepaint(const SlideDashedBoxPainter &previous) const;
};

// Where decoded pictures come from.
class SlideImageSource {
public:
    virtual ~SlideImageSource() = default;
    // The picture when ready; none while it decodes or once it failed.
    virtual std::optional<QImage> image(const WordImageSource &source) = 0;
    virtual bool failed(const WordImageSource &source) = 0;
};

// The UI thread's source: the shared bounded cache decoding on the thread pool; while a new size
// decodes, the last picture drawn from the same bytes stands in.
class SlideCachedImages : public SlideImageSource {
public:
    explicit SlideCachedImages(WordImageCache &cache = WordImageCache::shared());
    std::optional<QImage> image(const WordImageSource &source) override;
    bool failed(const WordImageSource &source) override;
    WordImageCache &cache() const { return *m_cache; }
    // Forgets the stand-ins (the view closes or changes slides).
    void clearPrevious() { m_previous.clear(); }

private:
    WordImageCache *m_cache;
    QHash<const char *, QImage> m_previous;
};

// A worker thread's source: decodes at once, keeping what one slide needs.
class SlideDecodedImages : public SlideImageSource {
public:
    std::optional<QImage> image(const WordImageSource &source) override;
    bool failed(const WordImageSource &source) override;
    void clear() { m_images.clear(); }
    qsizetype bytes() const;

private:
    struct Key {
        const char *data;
        int width;
        int height;
        bool operator==(const Key &) const = default;
    };
    friend std::size_t qHash(const Key &key, std::size_t seed)
    {
        return qHashMulti(seed, key.data, key.width, key.height);
    }
    QHash<Key, QImage> m_images;
};

class SlideCanvas {
public:
    SlideCanvas(SlideHandle slide, double width, double height, double scale,
                SlideHighlightLookup highlights, int decodeLimit, const PaperPalette &palette,
                SlideImageSource &images, double devicePixelRatio = 1);

    QSizeF size() const { return {m_w, m_h}; }
    // The decode size of the background and then of each shape; none where nothing is drawn.
    const std::vector<std::optional<QSize>> &plan() const { return m_plan; }
    const SlideDashBudget &dashBudget() const { return m_budget; }
    // The palette colours are drawn through: paper over a background picture.
    const PaperPalette &drawingPalette() const;

    // Paints with the canvas's top left at the painter's origin.
    void paint(QPainter &painter, std::vector<SlideCanvasItem> *items = nullptr) const;

private:
    void paintShape(QPainter &painter, int index, const SlideShape &shape,
                    std::vector<SlideCanvasItem> *items) const;
    void paintAutoShape(QPainter &painter, int index, const SlideAutoShape &shape, QSizeF size,
                        QPointF origin, std::vector<SlideCanvasItem> *items) const;
    void paintPicture(QPainter &painter, int index, const SlidePicture &picture, QSizeF size,
                      QPointF origin, std::vector<SlideCanvasItem> *items) const;
    void paintTable(QPainter &painter, int index, const SlideTable &table, QPointF origin,
                    std::vector<SlideCanvasItem> *items) const;
    void paintUnsupported(QPainter &painter, int index, const SlideUnsupportedShape &shape,
                          QSizeF size, QPointF origin, std::vector<SlideCanvasItem> *items) const;
    SlideGeometryPainter geometryPainter(SlideGeometry geometry,
                                         const std::optional<SlideLine> &outline) const;
    std::uint32_t backgroundColor() const;

    SlideHandle m_slide;
    double m_scale;
    double m_w;
    double m_h;
    SlideHighlightLookup m_highlights;
    const PaperPalette *m_palette;
    SlideImageSource *m_images;
    double m_ratio;
    std::vector<std::optional<QSize>> m_plan;
    SlideDashBudget m_budget;
};

} // namespace orvo
