/*
 * Turns the colour elements of slide markup into final ARGB values in two stages. Parsing reduces
 * an element to a SlideColorRef, which holds either a fixed colour or a scheme name, plus a short
 * list of transforms. Resolving sends a scheme name through a SlideColorMap to a theme slot, reads
 * that slot from a SlideTheme and applies the transforms in order. Theme parsing uses the same
 * path, with the built-in theme standing in for whatever the document leaves out. Colours that
 * cannot be determined come back as none, so the caller has to choose a fallback.
 */
#include "services/viewer/slides/slide_colors.h"

#include "services/viewer/package/office_colors.h"
#include "services/viewer/slides/slide_values.h"
#include "services/viewer/slides/slide_xml.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvo {

namespace {

constexpr std::size_t slideMaxColorTransforms = 8;

// Rounds to the nearest step, unlike applyTint of the sheets, which rounds down.
std::uint32_t slideChannel(double fraction)
{
    return std::uint32_t(std::round(std::clamp(fraction, 0.0, 1.0) * 255));
}

std::uint32_t slidePackArgb(double alpha, const OfficeRgb &rgb)
{
    return slideChannel(alpha) << 24 | slideChannel(rgb.red) << 16 | slideChannel(rgb.green) << 8 |
           slideChannel(rgb.blue);
}

// The standard sRGB transfer curve, with a straight segment near black. A linear 0.5 becomes about
// 0.735, which slideChannel stores as 188 and not 128.
double slideLinearToSrgb(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

OfficeRgb slideWithLuminance(const OfficeRgb &rgb, double multiply, double add)
{
    OfficeHsl hsl = officeRgbToHsl(rgb);
    hsl.luminance = std::clamp(hsl.luminance * multiply + add, 0.0, 1.0);
    return officeHslToRgb(hsl);
}

std::optional<SlideColorTransformKind> slideTransformKind(QStringView name)
{
    static const std::array<std::pair<QStringView, SlideColorTransformKind>, 5> kinds = {{
        {u"lumMod", SlideColorTransformKind::lumMod},
        {u"lumOff", SlideColorTransformKind::lumOff},
        {u"tint", SlideColorTransformKind::tint},
        {u"shade", SlideColorTransformKind::shade},
        {u"alpha", SlideColorTransformKind::alpha},
    }};
    for (const auto &[kindName, kind] : kinds)
        if (kindName == name)
            return kind;
    return std::nullopt;
}

// Keeps document order, because the transforms do not commute. Unknown child elements and
// unreadable values are skipped and do not count towards the limit.
std::vector<SlideColorTransform> slideReadTransforms(const SlideXmlNode &element)
{
    std::vector<SlideColorTransform> transforms;
    for (const SlideXmlNode &child : element.children()) {
        if (transforms.size() == slideMaxColorTransforms)
            break;
        const std::optional<SlideColorTransformKind> kind = slideTransformKind(child.name());
        if (!kind)
            continue;
        if (const std::optional<double> value = slidePercent(child.attr(u"val")))
            transforms.push_back({*kind, *value});
    }
    return transforms;
}

std::optional<std::uint32_t> slideHexColor(const std::optional<QString> &text)
{
    return text ? parseOfficeHexColor(*text) : std::nullopt;
}

// Exact, case-sensitive match; the first entry with the name wins.
std::optional<std::uint32_t>
slideLookup(QStringView name, std::initializer_list<std::pair<QStringView, std::uint32_t>> table)
{
    for (const auto &[entry, argb] : table)
        if (entry == name)
            return argb;
    return std::nullopt;
}

// The colour recorded in lastClr takes precedence over the name. The table of fixed values serves
// only when that attribute is missing or unreadable, and a name outside the table gives none.
std::optional<std::uint32_t> slideSystemColor(const SlideXmlNode &element)
{
    if (const std::optional<std::uint32_t> last = slideHexColor(element.attr(u"lastClr")))
        return last;
    const std::optional<QString> name = element.attr(u"val");
    if (!name)
        return std::nullopt;
    return slideLookup(*name, {
                                  {u"windowText", 0xFF000000},
                                  {u"window", 0xFFFFFFFF},
                                  {u"menuText", 0xFF000000},
                                  {u"menu", 0xFFF0F0F0},
                                  {u"btnText", 0xFF000000},
                                  {u"btnFace", 0xFFF0F0F0},
                                  {u"captionText", 0xFF000000},
                                  {u"grayText", 0xFF6D6D6D},
                                  {u"highlight", 0xFF0078D7},
                                  {u"highlightText", 0xFFFFFFFF},
                              });
}

std::optional<std::uint32_t> slidePresetColor(const SlideXmlNode &element)
{
    const std::optional<QString> name = element.attr(u"val");
    if (!name)
        return std::nullopt;
    return slideLookup(*name, {
                                  {u"black", 0xFF000000},
                                  {u"white", 0xFFFFFFFF},
                                  {u"red", 0xFFFF0000},
                                  {u"green", 0xFF008000},
                                  {u"blue", 0xFF0000FF},
                                  {u"yellow", 0xFFFFFF00},
                                  {u"gray", 0xFF808080},
                                  {u"grey", 0xFF808080},
                                  {u"orange", 0xFFFFA500},
                                  {u"purple", 0xFF800080},
                                  {u"cyan", 0xFF00FFFF},
                                  {u"magenta", 0xFFFF00FF},
                                  {u"darkGray", 0xFFA9A9A9},
                                  {u"lightGray", 0xFFD3D3D3},
                                  {u"navy", 0xFF000080},
                              });
}

// All three components are required: one that is missing or unreadable makes the whole colour
// none, not a colour with a zero channel.
std::optional<std::uint32_t> slideLinearColor(const SlideXmlNode &element)
{
    const std::optional<double> red = slidePercent(element.attr(u"r"));
    const std::optional<double> green = slidePercent(element.attr(u"g"));
    const std::optional<double> blue = slidePercent(element.attr(u"b"));
    if (!red || !green || !blue)
        return std::nullopt;
    return slidePackArgb(
        1.0, {slideLinearToSrgb(*red), slideLinearToSrgb(*green), slideLinearToSrgb(*blue)});
}

std::optional<std::uint32_t> slideHslColor(const SlideXmlNode &element)
{
    const std::optional<double> hue = slideNumber(element.attr(u"hue"));
    const std::optional<double> saturation = slidePercent(element.attr(u"sat"));
    const std::optional<double> luminance = slidePercent(element.attr(u"lum"));
    if (!hue || !saturation || !luminance)
        return std::nullopt;
    // The hue is in 60,000ths of a degree and may lie outside one turn. fmod keeps the sign, hence
    // the correction below: 7200000 is 120 degrees, or a third of a turn, and -3600000 is -60,
    // which becomes 300.
    double degrees = std::fmod(*hue / 60000, 360.0);
    if (degrees < 0)
        degrees += 360;
    return slidePackArgb(1.0, officeHslToRgb({degrees / 360, std::clamp(*saturation, 0.0, 1.0),
                                              std::clamp(*luminance, 0.0, 1.0)}));
}

QHash<QString, std::uint32_t> slideDefaultThemeColors()
{
    return {
        {QStringLiteral("dk1"), 0xFF000000},     {QStringLiteral("lt1"), 0xFFFFFFFF},
        {QStringLiteral("dk2"), 0xFF44546A},     {QStringLiteral("lt2"), 0xFFE7E6E6},
        {QStringLiteral("accent1"), 0xFF4472C4}, {QStringLiteral("accent2"), 0xFFED7D31},
        {QStringLiteral("accent3"), 0xFFA5A5A5}, {QStringLiteral("accent4"), 0xFFFFC000},
        {QStringLiteral("accent5"), 0xFF5B9BD5}, {QStringLiteral("accent6"), 0xFF70AD47},
        {QStringLiteral("hlink"), 0xFF0563C1},   {QStringLiteral("folHlink"), 0xFF954F72},
    };
}

// Any missing link in the chain from font scheme to typeface, and also an empty typeface, gives
// the fallback. The result is therefore empty only if the fallback is.
QString slideThemeTypeface(const SlideXmlNode *fontScheme, QStringView group,
                           const QString &fallback)
{
    const SlideXmlNode *fonts = fontScheme ? fontScheme->child(group) : nullptr;
    const SlideXmlNode *latin = fonts ? fonts->child(u"latin") : nullptr;
    const std::optional<QString> typeface = latin ? latin->attr(u"typeface") : std::nullopt;
    return typeface && !typeface->isEmpty() ? *typeface : fallback;
}

} // namespace

QString toString(SlideColorTransformKind value)
{
    // Indexed by the enumerator's value, so the order here must follow the enum's declaration, and
    // a new kind needs a name added.
    static const char *const names[] = {"lumMod", "lumOff", "tint", "shade", "alpha"};
    return QStringLiteral("SlideColorTransformKind.") + QLatin1String(names[int(value)]);
}

// Applies the transforms one after another, each to the result of the last, so their order
// matters. White with shade 0.5 and then tint 0.5 ends at 0.75 per channel, but with tint first it
// ends at 0.5. Work is done in fractions and rounded to bytes only once, at the end.
std::uint32_t applySlideColorTransforms(std::uint32_t argb,
                                        const std::vector<SlideColorTransform> &transforms)
{
    if (transforms.empty())
        return argb;
    OfficeRgb rgb{((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                  (argb & 0xFF) / 255.0};
    double alpha = (argb >> 24) / 255.0;
    for (const SlideColorTransform &transform : transforms) {
        // A non-finite value skips just its own transform; clamping would not remove a NaN.
        if (!std::isfinite(transform.value))
            continue;
        switch (transform.kind) {
        case SlideColorTransformKind::lumMod:
            rgb = slideWithLuminance(rgb, std::clamp(transform.value, 0.0, 10.0), 0);
            break;
        case SlideColorTransformKind::lumOff:
            rgb = slideWithLuminance(rgb, 1, std::clamp(transform.value, -1.0, 1.0));
            break;
        case SlideColorTransformKind::tint: {
            const double value = std::clamp(transform.value, 0.0, 1.0);
            // Mixes with white, where the value is the share of the original colour that remains:
            // 1 changes nothing and 0 gives white. A channel of 0.2 with value 0.4 becomes 0.08 +
            // 0.6 = 0.68.
            for (double *channel : {&rgb.red, &rgb.green, &rgb.blue})
                *channel = *channel * value + (1 - value);
            break;
        }
        case SlideColorTransformKind::shade: {
            const double value = std::clamp(transform.value, 0.0, 1.0);
            for (double *channel : {&rgb.red, &rgb.green, &rgb.blue})
                *channel *= value;
            break;
        }
        case SlideColorTransformKind::alpha:
            // Replaces the opacity instead of scaling it, so the last alpha transform decides,
            // whatever the starting colour had.
            alpha = std::clamp(transform.value, 0.0, 1.0);
            break;
        }
        // Each step has to start from channels within 0 to 1, even if the HSL conversion lands
        // slightly outside.
        for (double *channel : {&rgb.red, &rgb.green, &rgb.blue})
            *channel = std::clamp(*channel, 0.0, 1.0);
    }
    return slidePackArgb(alpha, rgb);
}

SlideTheme::SlideTheme(QHash<QString, std::uint32_t> colors, QString majorFont, QString minorFont)
    : m_colors(std::move(colors)), m_majorFont(std::move(majorFont)),
      m_minorFont(std::move(minorFont))
{}

const SlideTheme &SlideTheme::defaultTheme()
{
    static const SlideTheme theme(slideDefaultThemeColors(), QStringLiteral("Calibri Light"),
                                  QStringLiteral("Calibri"));
    return theme;
}

const std::vector<QString> &SlideTheme::slotOrder()
{
    static const std::vector<QString> order = {
        QStringLiteral("dk1"),     QStringLiteral("lt1"),     QStringLiteral("dk2"),
        QStringLiteral("lt2"),     QStringLiteral("accent1"), QStringLiteral("accent2"),
        QStringLiteral("accent3"), QStringLiteral("accent4"), QStringLiteral("accent5"),
        QStringLiteral("accent6"), QStringLiteral("hlink"),   QStringLiteral("folHlink"),
    };
    return order;
}

// Starts from the default colours and overwrites only the slots that resolve, so a missing scheme,
// slot or value still leaves a complete set of twelve colours.
SlideTheme SlideTheme::parse(const SlideXmlNode &root)
{
    QHash<QString, std::uint32_t> colors = slideDefaultThemeColors();
    const SlideXmlNode *elements = root.child(u"themeElements");
    const SlideXmlNode *scheme = elements ? elements->child(u"clrScheme") : nullptr;
    if (scheme) {
        for (const QString &slot : slotOrder()) {
            const std::optional<SlideColorRef> ref = SlideColorRef::inside(scheme->child(slot));
            // A scheme colour inside the theme itself can only mean the default theme's.
            const std::optional<std::uint32_t> argb =
                ref ? ref->resolve(defaultTheme(), SlideColorMap::defaultMap()) : std::nullopt;
            if (argb)
                colors.insert(slot, *argb);
        }
    }
    const SlideXmlNode *fonts = elements ? elements->child(u"fontScheme") : nullptr;
    return SlideTheme(std::move(colors),
                      slideThemeTypeface(fonts, u"majorFont", QStringLiteral("Calibri Light")),
                      slideThemeTypeface(fonts, u"minorFont", QStringLiteral("Calibri")));
}

// Only the prefix of a theme font reference is examined, so "+mj-lt" and "+mj-ea" both give the
// major font. Any other name is returned unchanged as a real typeface.
QString SlideTheme::font(const QString &name) const
{
    if (name.startsWith(u"+mj-"))
        return m_majorFont;
    if (name.startsWith(u"+mn-"))
        return m_minorFont;
    return name;
}

// Expects a slot name such as "lt1". Aliases such as "bg1" must first go through
// SlideColorMap::slot, as SlideColorRef::resolve does.
std::optional<std::uint32_t> SlideTheme::color(const QString &slot) const
{
    const auto found = m_colors.constFind(slot);
    if (found == m_colors.constEnd())
        return std::nullopt;
    return *found;
}

SlideColorMap::SlideColorMap(QHash<QString, QString> mapping) : m_mapping(std::move(mapping)) {}

const SlideColorMap &SlideColorMap::defaultMap()
{
    static const SlideColorMap map({
        {QStringLiteral("bg1"), QStringLiteral("lt1")},
        {QStringLiteral("tx1"), QStringLiteral("dk1")},
        {QStringLiteral("bg2"), QStringLiteral("lt2")},
        {QStringLiteral("tx2"), QStringLiteral("dk2")},
    });
    return map;
}

// Accepts either a mapping element itself or the clrMapOvr wrapper around one. None means that the
// element brings no mapping of its own, as with a wrapper without an overrideClrMapping child, so
// the caller can tell this from a real mapping.
std::optional<SlideColorMap> SlideColorMap::parse(const SlideXmlNode *element)
{
    if (element && element->name() == u"clrMapOvr")
        element = element->child(u"overrideClrMapping");
    if (!element)
        return std::nullopt;
    // Starting from the default mapping keeps the four aliases resolvable when the element
    // declares only some of them.
    QHash<QString, QString> mapping = defaultMap().mapping();
    bool any = false;
    element->attributes([&](const QString &name, const QString &value) {
        mapping.insert(name, value);
        any = true;
    });
    if (!any)
        return std::nullopt;
    return SlideColorMap(std::move(mapping));
}

// A name without a mapping stands for itself, so "accent1" reaches the theme unchanged.
QString SlideColorMap::slot(const QString &scheme) const
{
    return m_mapping.value(scheme, scheme);
}

SlideColorRef::SlideColorRef(std::optional<std::uint32_t> argb, std::optional<QString> scheme,
                             std::vector<SlideColorTransform> transforms)
    : m_argb(argb), m_scheme(std::move(scheme)), m_transforms(std::move(transforms))
{
    // Repeats the limit for references built directly, which do not pass through
    // slideReadTransforms.
    if (m_transforms.size() > slideMaxColorTransforms)
        m_transforms.resize(slideMaxColorTransforms);
}

// None means only that the element is not a colour element. A known one with an unreadable value
// still gives a reference, which then resolves to none.
std::optional<SlideColorRef> SlideColorRef::parse(const SlideXmlNode &element)
{
    const QStringView name = element.name();
    std::optional<std::uint32_t> argb;
    std::optional<QString> scheme;
    if (name == u"srgbClr")
        argb = slideHexColor(element.attr(u"val"));
    else if (name == u"schemeClr")
        scheme = element.attr(u"val");
    else if (name == u"sysClr")
        argb = slideSystemColor(element);
    else if (name == u"prstClr")
        argb = slidePresetColor(element);
    else if (name == u"scrgbClr")
        argb = slideLinearColor(element);
    else if (name == u"hslClr")
        argb = slideHslColor(element);
    else
        return std::nullopt;
    return SlideColorRef(argb, std::move(scheme), slideReadTransforms(element));
}

// Takes the first direct child that is a colour element and looks no further, even if that colour
// later fails to resolve.
std::optional<SlideColorRef> SlideColorRef::inside(const SlideXmlNode *element)
{
    if (!element)
        return std::nullopt;
    for (const SlideXmlNode &child : element->children())
        if (std::optional<SlideColorRef> ref = parse(child))
            return ref;
    return std::nullopt;
}

// A scheme name takes precedence over a fixed colour, and there is no falling back to the latter
// if the slot is missing. With the default map and theme, "tx1" leads to dk1, 0xFF000000; lumMod
// 0.65 leaves its luminance at 0 and lumOff 0.35 raises it to 0.35, or 89 per channel, giving
// 0xFF595959.
std::optional<std::uint32_t> SlideColorRef::resolve(const SlideTheme &theme,
                                                    const SlideColorMap &map) const
{
    std::optional<std::uint32_t> start = m_argb;
    if (m_scheme) {
        // phClr is the placeholder for a colour supplied where a theme style is used. Neither the
        // theme nor the map can provide it, so it gives none before any lookup.
        if (*m_scheme == u"phClr")
            return std::nullopt;
        start = theme.color(map.slot(*m_scheme));
    }
    if (!start)
        return std::nullopt;
    return applySlideColorTransforms(*start, m_transforms);
}

} // namespace orvo
