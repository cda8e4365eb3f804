#pragma once

#include "services/viewer/package/office_xml.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

// Colour references of the presentation XML, the theme's colour scheme and fonts, and the colour
// maps of masters, layouts and slides. A reference is resolved against a theme and a map while
// the package is read; the model keeps only final ARGB values.
//
//   const auto ref = SlideColorRef::inside(rPr->child(u"solidFill"));
//   const std::optional<std::uint32_t> argb = ref ? ref->resolve(theme, map) : std::nullopt;
namespace orvo {

class SlideXmlNode;

enum class SlideColorTransformKind { lumMod, lumOff, tint, shade, alpha };
QString toString(SlideColorTransformKind value);

struct SlideColorTransform {
    SlideColorTransformKind kind = SlideColorTransformKind::alpha;
    double value = 1.0; // a fraction: 1.0 is 100 %

    bool operator==(const SlideColorTransform &) const = default;
};

// Applies the transforms in order; with none the colour is returned as it is.
std::uint32_t applySlideColorTransforms(std::uint32_t argb,
                                        const std::vector<SlideColorTransform> &transforms);

class SlideTheme {
public:
    // The theme used wherever a presentation has none or its theme cannot be read.
    static const SlideTheme &defaultTheme();
    // The twelve slot names in the order a theme is read.
    static const std::vector<QString> &slotOrder();

    static SlideTheme parse(const SlideXmlNode &root);

    SlideTheme(QHash<QString, std::uint32_t> colors, QString majorFont, QString minorFont);

    // "+mj-…" gives the major font, "+mn-…" the minor one, any other name comes back unchanged.
    QString font(const QString &name) const;
    std::optional<std::uint32_t> color(const QString &slot) const;

    const QHash<QString, std::uint32_t> &colors() const { return m_colors; }
    const QString &majorFont() const { return m_majorFont; }
    const QString &minorFont() const { return m_minorFont; }

private:
    QHash<QString, std::uint32_t> m_colors;
    QString m_majorFont;
    QString m_minorFont;
};

class SlideColorMap {
public:
    // bg1 → lt1, tx1 → dk1, bg2 → lt2, tx2 → dk2.
    static const SlideColorMap &defaultMap();
    // A `clrMap`, or a `clrMapOvr` whose `overrideClrMapping` it reads; none when there is no
    // mapping to read.
    static std::optional<SlideColorMap> parse(const SlideXmlNode *element);

    explicit SlideColorMap(QHash<QString, QString> mapping);

    // The slot a scheme name maps to, or the name itself.
    QString slot(const QString &scheme) const;
    const QHash<QString, QString> &mapping() const { return m_mapping; }

private:
    QHash<QString, QString> m_mapping;
};

class SlideColorRef {
public:
    // One colour element by its local name; none for any other element.
    static std::optional<SlideColorRef> parse(const SlideXmlNode &element);
    // The first child that is a colour element; none for a missing element.
    static std::optional<SlideColorRef> inside(const SlideXmlNode *element);

    SlideColorRef(std::optional<std::uint32_t> argb, std::optional<QString> scheme,
                  std::vector<SlideColorTransform> transforms);

    std::optional<std::uint32_t> resolve(const SlideTheme &theme, const SlideColorMap &map) const;

    const std::optional<std::uint32_t> &argb() const { return m_argb; }
    const std::optional<QString> &scheme() const { return m_scheme; }
    const std::vector<SlideColorTransform> &transforms() const { return m_transforms; }

private:
    std::optional<std::uint32_t> m_argb;
    std::optional<QString> m_scheme;
    std::vector<SlideColorTransform> m_transforms; // at most 8
};

} // namespace orvo
