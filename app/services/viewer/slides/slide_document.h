#pragma once

#include "services/viewer/package/office_xml.h"
#include "services/viewer/package/viewer_parse_rejection.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The immutable model of one presentation, built by the presentation reader on the parse worker
// and then only read by the slide views. Lengths are points, angles clockwise degrees in
// [0, 360), colours ARGB with none meaning no colour; every list is frozen. Shapes, paragraphs
// and pictures are shared pointers compared by identity; the small geometry and style records
// compare by value.
//
//   for (const SlideShapeHandle &shape : *slide.shapes)
//       if (shape->kind() == SlideShapeKind::autoShape) ...
namespace orvo {

enum class SlideAlign { start, center, end, justify };
enum class SlideAnchor { top, center, bottom };
enum class SlideBaseline { normal, superscript, subscript };
// Used while bullets are read; not stored in the model.
enum class SlideBulletKind { none, character, autoNumber };
enum class SlideGeometry { rect, roundRect, ellipse, triangle, line };

// "SlideAnchor.top" and so on.
QString toString(SlideAlign value);
QString toString(SlideAnchor value);
QString toString(SlideBaseline value);
QString toString(SlideBulletKind value);
QString toString(SlideGeometry value);

struct SlideRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const SlideRect &) const = default;
};
QString toString(const SlideRect &rect);

struct SlideInsets {
    double left = 7.2;
    double top = 3.6;
    double right = 7.2;
    double bottom = 3.6;

    bool operator==(const SlideInsets &) const = default;
};
QString toString(const SlideInsets &insets);

// Fractions of the picture cut away at each side; the zero crop shows it whole.
struct SlideCrop {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool operator==(const SlideCrop &) const = default;
};

struct SlideLine {
    std::uint32_t color = 0xFF000000;
    double width = 0;
    bool dashed = false;

    bool operator==(const SlideLine &) const = default;
};
std::size_t qHash(const SlideLine &line, std::size_t seed = 0);

struct SlideRunStyle {
    double size = 18;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::uint32_t color = 0xFF000000;
    QString font;
    SlideBaseline baseline = SlideBaseline::normal;
    std::optional<std::uint32_t> highlight;

    bool operator==(const SlideRunStyle &) const = default;
};
std::size_t qHash(const SlideRunStyle &style, std::size_t seed = 0);
QString toString(const SlideRunStyle &style);

// Points, or a fraction of single spacing (1.0 is single).
class SlideSpacing {
public:
    static SlideSpacing points(double value) { return SlideSpacing(true, value); }
    static SlideSpacing percent(double value) { return SlideSpacing(false, value); }

    bool isPoints() const { return m_points; }
    double value() const { return m_value; }
    bool operator==(const SlideSpacing &) const = default;

private:
    SlideSpacing(bool points, double value) : m_points(points), m_value(value) {}

    bool m_points;
    double m_value;
};
std::size_t qHash(const SlideSpacing &spacing, std::size_t seed = 0);
QString toString(const SlideSpacing &spacing);

// Bounds a number taken from the package: none for none and for a value that is not finite.
struct SlideRange {
    double min = 0;
    double max = 0;

    std::optional<double> clamp(std::optional<double> value) const;
};

// The picture file as stored; decoded only by the views. One object per package part.
struct SlideImage {
    QByteArray bytes;
    int pixelWidth = 0;
    int pixelHeight = 0;
};
using SlideImageHandle = std::shared_ptr<const SlideImage>;

struct SlideRun {
    QString text;
    SlideRunStyle style;
};

struct SlideBullet {
    QString label;
    SlideRunStyle style;
};

class SlideParagraph {
public:
    SlideParagraph(std::vector<SlideRun> runs, QString text, SlideAlign align, double marginLeft,
                   double indent, SlideSpacing lineSpacing, SlideSpacing spaceBefore,
                   SlideSpacing spaceAfter, std::optional<SlideBullet> bullet,
                   SlideRunStyle endStyle);

    FrozenOfficeList<SlideRun> runs;
    QString text; // the runs' texts joined; a line break is "\n"
    SlideAlign align;
    double marginLeft;
    double indent;
    SlideSpacing lineSpacing;
    SlideSpacing spaceBefore;
    SlideSpacing spaceAfter;
    std::optional<SlideBullet> bullet; // only paragraphs with text carry one
    SlideRunStyle endStyle;
};
using SlideParagraphHandle = std::shared_ptr<const SlideParagraph>;

struct SlideTextBodyOptions {
    SlideInsets insets;
    SlideAnchor anchor = SlideAnchor::top;
    bool wrap = true;
    double fontScale = 1.0;
    double lineSpaceReduction = 0;
};

class SlideTextBody {
public:
    explicit SlideTextBody(std::vector<SlideParagraphHandle> paragraphs,
                           const SlideTextBodyOptions &options = {});

    FrozenOfficeList<SlideParagraphHandle> paragraphs;
    SlideInsets insets;
    SlideAnchor anchor;
    bool wrap;
    double fontScale;
    double lineSpaceReduction;
};
using SlideTextBodyHandle = std::shared_ptr<const SlideTextBody>;

enum class SlideShapeKind { autoShape, picture, table, unsupported };

struct SlideShapePlacement {
    SlideRect frame;
    double rotation = 0;
    bool flipH = false;
    bool flipV = false;
    bool decoration = false;
};

// Base of the four shape kinds; views tell them apart by kind() and ignore anything else.
class SlideShape {
public:
    virtual ~SlideShape() = default;
    SlideShapeKind kind() const { return m_kind; }

    SlideRect frame;
    double rotation;
    bool flipH;
    bool flipV;
    bool decoration; // from the layout or master: left out of find and copy

protected:
    SlideShape(SlideShapeKind kind, const SlideShapePlacement &placement);
    SlideShape(const SlideShape &) = default;

private:
    SlideShapeKind m_kind;
};
using SlideShapeHandle = std::shared_ptr<const SlideShape>;

class SlideAutoShape : public SlideShape {
public:
    SlideAutoShape(const SlideShapePlacement &placement, SlideGeometry geometry, double cornerRatio,
                   std::optional<std::uint32_t> fill, SlideImageHandle fillImage,
                   std::optional<SlideLine> outline, SlideTextBodyHandle text);

    SlideGeometry geometry;
    double cornerRatio;
    std::optional<std::uint32_t> fill;
    SlideImageHandle fillImage; // null for none
    std::optional<SlideLine> outline;
    SlideTextBodyHandle text; // null for none
};

class SlidePicture : public SlideShape {
public:
    SlidePicture(const SlideShapePlacement &placement, SlideImageHandle image, SlideCrop crop,
                 std::optional<SlideLine> outline, QString description);

    SlideImageHandle image; // null when the picture could not be read
    SlideCrop crop;
    std::optional<SlideLine> outline;
    QString description;
};

struct SlideTableCell {
    SlideTextBodyHandle text; // never null
    std::optional<std::uint32_t> fill;
    int gridSpan = 1;
    int rowSpan = 1;
    bool merged = false;
};

struct SlideTableRow {
    SlideTableRow(double height, std::vector<SlideTableCell> cells);

    double height;
    FrozenOfficeList<SlideTableCell> cells;
};

class SlideTable : public SlideShape {
public:
    SlideTable(const SlideShapePlacement &placement, std::vector<double> columnWidths,
               std::vector<SlideTableRow> rows);

    FrozenOfficeList<double> columnWidths;
    FrozenOfficeList<SlideTableRow> rows;
};

class SlideUnsupportedShape : public SlideShape {
public:
    SlideUnsupportedShape(const SlideShapePlacement &placement, QString label,
                          SlideTextBodyHandle text);

    QString label;            // "Chart", "Diagram", "Object", "Audio", "Video" or "Shape"
    SlideTextBodyHandle text; // only a "Shape" box carries text
};

class Slide {
public:
    // A slide that could not be read: white, empty and shown.
    Slide();
    Slide(std::vector<SlideShapeHandle> shapes, std::uint32_t background,
          SlideImageHandle backgroundImage, std::vector<QString> notes, bool hidden);

    FrozenOfficeList<SlideShapeHandle> shapes; // back to front
    std::uint32_t background;
    SlideImageHandle backgroundImage;
    FrozenOfficeList<QString> notes;
    bool hidden;
};
using SlideHandle = std::shared_ptr<const Slide>;

class Presentation {
public:
    Presentation(double width, double height, std::vector<SlideHandle> slides,
                 std::optional<QString> partialNote);

    double width;
    double height;
    FrozenOfficeList<SlideHandle> slides;
    std::optional<QString> partialNote;
};

// The rejection of the presentation parse job, with the sentence to show.
class SlideRejected : public ViewerParseRejection {
public:
    using ViewerParseRejection::ViewerParseRejection;

    QString toString() const { return QStringLiteral("SlideRejected: ") + message(); }
};

} // namespace orvo
