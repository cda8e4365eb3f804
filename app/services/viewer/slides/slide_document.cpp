/*
 * Builds the presentation model and gives its small value records their text forms and hashes.
 * Constructors take lists by value, move them into freezeOfficeList and keep the frozen result, so
 * a finished object no longer depends on the reader's vectors. They store what they are given
 * without checking it; bounding numbers is left to SlideRange::clamp, to be applied beforehand.
 * Text forms are assembled from a few shared formatters, and the hashes cover the fields that the
 * records' equality compares.
 */
#include "services/viewer/slides/slide_document.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Presence is hashed beside the value, so no colour and the fully transparent black 0x00000000 do
// not feed the same input to the hash.
std::size_t slideHashArgb(const std::optional<std::uint32_t> &argb, std::size_t seed)
{
    using ::qHash;
    return qHashMulti(seed, argb.has_value(), argb.value_or(0));
}

// Fifteen significant digits hide binary rounding: 7.2 prints as "7.2" and 18.0 as "18". Values
// that differ only beyond that print alike although they compare unequal.
QString slideNumberText(double value)
{
    return QString::number(value, 'g', 15);
}

QString slideFourNumbers(const char *record, double a, double b, double c, double d)
{
    return QLatin1String(record) + u'(' + slideNumberText(a) + QStringLiteral(", ") +
           slideNumberText(b) + QStringLiteral(", ") + slideNumberText(c) + QStringLiteral(", ") +
           slideNumberText(d) + u')';
}

// Pads to eight digits so that a zero alpha stays visible: 0xFF00 gives "0x0000FF00". The prefix
// is joined outside toUpper, which keeps its "x" lower case.
QString slideArgbText(std::uint32_t argb)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(argb, 8, 16, QChar(u'0')).toUpper();
}

QString slideFlagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The enumerator's number indexes the table, here and in the overloads below, so the names must
// keep the order of the enum. An enumerator added without a name would read past the end.
QString toString(SlideAlign value)
{
    static const char *const names[] = {"start", "center", "end", "justify"};
    return QStringLiteral("SlideAlign.") + QLatin1String(names[int(value)]);
}

QString toString(SlideAnchor value)
{
    static const char *const names[] = {"top", "center", "bottom"};
    return QStringLiteral("SlideAnchor.") + QLatin1String(names[int(value)]);
}

QString toString(SlideBaseline value)
{
    static const char *const names[] = {"normal", "superscript", "subscript"};
    return QStringLiteral("SlideBaseline.") + QLatin1String(names[int(value)]);
}

QString toString(SlideBulletKind value)
{
    static const char *const names[] = {"none", "character", "autoNumber"};
    return QStringLiteral("SlideBulletKind.") + QLatin1String(names[int(value)]);
}

QString toString(SlideGeometry value)
{
    static const char *const names[] = {"rect", "roundRect", "ellipse", "triangle", "line"};
    return QStringLiteral("SlideGeometry.") + QLatin1String(names[int(value)]);
}

QString toString(const SlideRect &rect)
{
    return slideFourNumbers("SlideRect", rect.x, rect.y, rect.width, rect.height);
}

QString toString(const SlideInsets &insets)
{
    return slideFourNumbers("SlideInsets", insets.left, insets.top, insets.right, insets.bottom);
}

std::size_t qHash(const SlideLine &line, std::size_t seed)
{
    using ::qHash;
    return qHashMulti(seed, line.color, line.width, line.dashed);
}

// Equal styles must hash equally, so a field added to the struct belongs here too, or styles
// differing only in it will collide. The first result seeds the highlight's hash, chaining the two
// steps.
std::size_t qHash(const SlideRunStyle &style, std::size_t seed)
{
    using ::qHash;
    seed = qHashMulti(seed, style.size, style.bold, style.italic, style.underline, style.strike,
                      style.color, style.font, int(style.baseline));
    return slideHashArgb(style.highlight, seed);
}

QString toString(const SlideRunStyle &style)
{
    const QString separator = QStringLiteral(", ");
    return QStringLiteral("SlideRunStyle(") + slideNumberText(style.size) + QStringLiteral(" pt") +
           separator + QStringLiteral("b: ") + slideFlagText(style.bold) + separator +
           QStringLiteral("i: ") + slideFlagText(style.italic) + separator + QStringLiteral("u: ") +
           slideFlagText(style.underline) + separator + QStringLiteral("s: ") +
           slideFlagText(style.strike) + separator + slideArgbText(style.color) + separator +
           style.font + separator + toString(style.baseline) + separator +
           QStringLiteral("highlight: ") +
           (style.highlight ? slideArgbText(*style.highlight) : QStringLiteral("none")) + u')';
}

// The unit is hashed with the number because points(1.0) is one point while percent(1.0) is single
// spacing.
std::size_t qHash(const SlideSpacing &spacing, std::size_t seed)
{
    using ::qHash;
    return qHashMulti(seed, spacing.value(), spacing.isPoints());
}

// The percent form prints the stored fraction, so 90 % appears as "SlideSpacing.percent(0.9)".
QString toString(const SlideSpacing &spacing)
{
    return (spacing.isPoints() ? QStringLiteral("SlideSpacing.points(")
                               : QStringLiteral("SlideSpacing.percent(")) +
           slideNumberText(spacing.value()) + u')';
}

// With bounds 0 and 10, 12 becomes 10 and -3 becomes 0, but infinity gives none instead of 10. NaN
// has to be caught first because std::clamp would hand it back unchanged. min must not exceed max,
// or std::clamp is undefined.
std::optional<double> SlideRange::clamp(std::optional<double> value) const
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return std::clamp(*value, min, max);
}

// The joined text comes in beside the runs and is not rebuilt from them, so the caller must keep
// the two in step. Inside the parentheses the names mean the parameters, not the members they
// initialise.
SlideParagraph::SlideParagraph(std::vector<SlideRun> runs, QString text, SlideAlign align,
                               double marginLeft, double indent, SlideSpacing lineSpacing,
                               SlideSpacing spaceBefore, SlideSpacing spaceAfter,
                               std::optional<SlideBullet> bullet, SlideRunStyle endStyle)
    : runs(freezeOfficeList(std::move(runs))), text(std::move(text)), align(align),
      marginLeft(marginLeft), indent(indent), lineSpacing(lineSpacing), spaceBefore(spaceBefore),
      spaceAfter(spaceAfter), bullet(std::move(bullet)), endStyle(std::move(endStyle))
{}

SlideTextBody::SlideTextBody(std::vector<SlideParagraphHandle> paragraphs,
                             const SlideTextBodyOptions &options)
    : paragraphs(freezeOfficeList(std::move(paragraphs))), insets(options.insets),
      anchor(options.anchor), wrap(options.wrap), fontScale(options.fontScale),
      lineSpaceReduction(options.lineSpaceReduction)
{}

// Each subclass passes its own kind here, and it cannot change afterwards. It must match the real
// class, since code that branches on kind() relies on it to pick the type.
SlideShape::SlideShape(SlideShapeKind kind, const SlideShapePlacement &placement)
    : frame(placement.frame), rotation(placement.rotation), flipH(placement.flipH),
      flipV(placement.flipV), decoration(placement.decoration), m_kind(kind)
{}

SlideAutoShape::SlideAutoShape(const SlideShapePlacement &placement, SlideGeometry geometry,
                               double cornerRatio, std::optional<std::uint32_t> fill,
                               SlideImageHandle fillImage, std::optional<SlideLine> outline,
                               SlideTextBodyHandle text)
    : SlideShape(SlideShapeKind::autoShape, placement), geometry(geometry),
      cornerRatio(cornerRatio), fill(fill), fillImage(std::move(fillImage)), outline(outline),
      text(std::move(text))
{}

SlidePicture::SlidePicture(const SlideShapePlacement &placement, SlideImageHandle image,
                           SlideCrop crop, std::optional<SlideLine> outline, QString description)
    : SlideShape(SlideShapeKind::picture, placement), image(std::move(image)), crop(crop),
      outline(outline), description(std::move(description))
{}

SlideTableRow::SlideTableRow(double height, std::vector<SlideTableCell> cells)
    : height(height), cells(freezeOfficeList(std::move(cells)))
{}

// Widths and rows are frozen separately and not compared, so their agreement is up to the caller.
SlideTable::SlideTable(const SlideShapePlacement &placement, std::vector<double> columnWidths,
                       std::vector<SlideTableRow> rows)
    : SlideShape(SlideShapeKind::table, placement),
      columnWidths(freezeOfficeList(std::move(columnWidths))),
      rows(freezeOfficeList(std::move(rows)))
{}

SlideUnsupportedShape::SlideUnsupportedShape(const SlideShapePlacement &placement, QString label,
                                             SlideTextBodyHandle text)
    : SlideShape(SlideShapeKind::unsupported, placement), label(std::move(label)),
      text(std::move(text))
{}

// Delegates so that the empty lists pass through freezeOfficeList like those of a slide that was
// read. 0xFFFFFFFF is opaque white.
Slide::Slide() : Slide({}, 0xFFFFFFFF, nullptr, {}, false) {}

Slide::Slide(std::vector<SlideShapeHandle> shapes, std::uint32_t background,
             SlideImageHandle backgroundImage, std::vector<QString> notes, bool hidden)
    : shapes(freezeOfficeList(std::move(shapes))), background(background),
      backgroundImage(std::move(backgroundImage)), notes(freezeOfficeList(std::move(notes))),
      hidden(hidden)
{}

// The list holds shared handles, so building it copies no slide content.
Presentation::Presentation(double width, double height, std::vector<SlideHandle> slides,
                           std::optional<QString> partialNote)
    : width(width), height(height), slides(freezeOfficeList(std::move(slides))),
      partialNote(std::move(partialNote))
{}

} // namespace orvo
