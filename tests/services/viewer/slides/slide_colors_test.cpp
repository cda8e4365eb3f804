/*
 * Checks how slide colours, themes and colour maps are read from XML and turned into 32-bit values
 * with alpha in the top byte. Small snippets go through SlideColorRef::parse, which keeps a
 * reference and its transforms, and resolve then needs a theme and a map to give a number or
 * nothing. Further tests build those two inputs themselves, a theme from its colour and font
 * schemes and a map from slot attributes. SlideStyleContext joins the two and looks up colours and
 * fonts through them.
 */
#include "services/viewer/slides/slide_colors.h"

#include "services/viewer/slides/slide_styles.h"
#include "services/viewer/slides/slide_xml.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The callback is empty because the tests here have no use for the number it receives.
SlideXmlNode slideColorTestParse(const char *xml)
{
    return SlideXmlNode::parse(QString::fromUtf8(xml), XmlBudget{100000, 128, 100000, 65536},
                               [](std::int64_t) {});
}

// The colour of one colour element resolved in the default theme and map.
std::optional<std::uint32_t> slideColorTestResolve(const char *xml)
{
    const std::optional<SlideColorRef> ref = SlideColorRef::parse(slideColorTestParse(xml));
    // An empty result has two sources, no reference from parse or a reference that resolve cannot
    // turn into a colour, so the table below does not tell them apart.
    if (!ref)
        return std::nullopt;
    return ref->resolve(SlideTheme::defaultTheme(), SlideColorMap::defaultMap());
}

// Angles are in 60000ths of a degree and wrap, so -3600000 and 18000000 both mean 300 degrees,
// which is magenta. scrgbClr holds linear light: 50000 is 0.5, which the sRGB curve lifts to about
// 0.735, or BC. A malformed lastClr falls back to the colour of the system name, and an unreadable
// alpha or a satMod leaves the colour as it was.
TEST(SlideColorRef, ReadsColourElementsWithTheirTransforms)
{
    // Amounts are in thousandths of a percent, or written with a percent sign. White at lumMod
    // 75000 has lightness 0.75, and 0.75 × 255 = 191.25 gives BF. Tint 40000 keeps 40% of the
    // distance from white: 0x44 is 68, and 255 - 0.4 × 187 = 180.2 gives B4.
    const std::pair<const char *, std::optional<std::uint32_t>> cases[] = {
        {"<srgbClr val=\"FF0000\"/>", 0xFFFF0000},
        {"<srgbClr val=\"ff0000\"/>", 0xFFFF0000},
        {"<srgbClr val=\"#FF0000\"/>", std::nullopt},
        {"<srgbClr val=\"F00\"/>", std::nullopt},
        {"<srgbClr val=\"FF00001\"/>", std::nullopt},
        {"<schemeClr val=\"accent1\"/>", 0xFF4472C4},
        {"<schemeClr val=\"tx1\"/>", 0xFF000000},
        {"<schemeClr val=\"bg2\"/>", 0xFFE7E6E6},
        {"<schemeClr val=\"phClr\"/>", std::nullopt},
        {"<schemeClr val=\"nope\"/>", std::nullopt},
        {"<srgbClr val=\"FFFFFF\"><lumMod val=\"75000\"/></srgbClr>", 0xFFBFBFBF},
        {"<srgbClr val=\"000000\"><lumOff val=\"50000\"/></srgbClr>", 0xFF808080},
        {"<srgbClr val=\"4472C4\"><lumMod val=\"60000\"/><lumOff val=\"40000\"/></srgbClr>",
         0xFF8FAADC},
        {"<srgbClr val=\"4472C4\"><lumMod val=\"75000\"/></srgbClr>", 0xFF2F5597},
        {"<srgbClr val=\"4472C4\"><tint val=\"40000\"/></srgbClr>", 0xFFB4C7E7},
        {"<srgbClr val=\"FFFFFF\"><shade val=\"50000\"/></srgbClr>", 0xFF808080},
        {"<srgbClr val=\"FF0000\"><alpha val=\"50000\"/></srgbClr>", 0x80FF0000},
        {"<srgbClr val=\"FF0000\"><alpha val=\"50%\"/></srgbClr>", 0x80FF0000},
        {"<srgbClr val=\"44546A\"><lumMod val=\"2000000\"/></srgbClr>", 0xFFFFFFFF},
        {"<srgbClr val=\"FF0000\"><alpha val=\"x\"/><satMod val=\"10\"/></srgbClr>", 0xFFFF0000},
        {"<schemeClr val=\"accent1\"><lumMod val=\"75000\"/></schemeClr>", 0xFF2F5597},
        {"<hslClr hue=\"0\" sat=\"100%\" lum=\"50%\"/>", 0xFFFF0000},
        {"<hslClr hue=\"7200000\" sat=\"50000\" lum=\"50000\"/>", 0xFF40BF40},
        {"<hslClr hue=\"-3600000\" sat=\"100%\" lum=\"50%\"/>", 0xFFFF00FF},
        {"<hslClr hue=\"18000000\" sat=\"100%\" lum=\"50%\"/>", 0xFFFF00FF},
        {"<hslClr hue=\"0\" sat=\"100%\"/>", std::nullopt},
        {"<scrgbClr r=\"50000\" g=\"0\" b=\"100000\"/>", 0xFFBC00FF},
        {"<scrgbClr r=\"50000\" g=\"0\"/>", std::nullopt},
        {"<sysClr val=\"window\" lastClr=\"123456\"/>", 0xFF123456},
        {"<sysClr val=\"window\" lastClr=\"12345\"/>", 0xFFFFFFFF},
        {"<sysClr val=\"grayText\"/>", 0xFF6D6D6D},
        {"<sysClr val=\"Window\"/>", std::nullopt},
        {"<prstClr val=\"navy\"/>", 0xFF000080},
        {"<prstClr val=\"Navy\"/>", std::nullopt},
        {"<prstClr val=\"chartreuse\"/>", std::nullopt},
    };
    for (const auto &[xml, expected] : cases)
        EXPECT_EQ(slideColorTestResolve(xml), expected) << xml;
    // Calls parse directly, since the helper would return the same empty value for a reference
    // that fails to resolve.
    EXPECT_FALSE(SlideColorRef::parse(slideColorTestParse("<solidFill/>")));
}

TEST(SlideColorRef, CollectsAtMostEightTransformsSkippingOthers)
{
    QString xml = QStringLiteral("<srgbClr val=\"FF0000\">");
    // Each round adds one alpha that counts and one hueMod that does not. The eighth alpha has
    // index 7, so its value is 7000, or 0.07. If hueMod used up places, fewer alphas would be
    // kept.
    for (int index = 0; index < 10; ++index)
        xml += QStringLiteral("<alpha val=\"%1\"/><hueMod val=\"1\"/>").arg(index * 1000);
    xml += QStringLiteral("</srgbClr>");
    const std::optional<SlideColorRef> ref = SlideColorRef::parse(
        SlideXmlNode::parse(xml, XmlBudget{100000, 128, 100000, 65536}, [](std::int64_t) {}));
    ASSERT_TRUE(ref);
    ASSERT_EQ(ref->transforms().size(), 8u);
    EXPECT_EQ(ref->transforms().back(),
              (SlideColorTransform{SlideColorTransformKind::alpha, 0.07}));
}

TEST(SlideColorRef, InsideFindsTheFirstColourChild)
{
    // The first element with a colour name wins even though its value is unreadable. It yields a
    // reference that resolves to nothing, and the valid green after it is not tried.
    const SlideXmlNode fill = slideColorTestParse(
        "<solidFill><extLst/><srgbClr val=\"zz\"/><srgbClr val=\"00FF00\"/></solidFill>");
    const std::optional<SlideColorRef> ref = SlideColorRef::inside(&fill);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->resolve(SlideTheme::defaultTheme(), SlideColorMap::defaultMap()), std::nullopt);
    EXPECT_FALSE(SlideColorRef::inside(nullptr));
    const SlideXmlNode empty = slideColorTestParse("<solidFill><extLst/></solidFill>");
    EXPECT_FALSE(SlideColorRef::inside(&empty));
}

TEST(ApplySlideColorTransforms, LeavesTheColourAloneWithoutTransforms)
{
    EXPECT_EQ(applySlideColorTransforms(0x12345678, {}), 0x12345678u);
    // A NaN amount must be dropped before it reaches the channels, because converting NaN to an
    // integer is undefined in C++.
    EXPECT_EQ(applySlideColorTransforms(0x80FF0000, {{SlideColorTransformKind::shade,
                                                      std::numeric_limits<double>::quiet_NaN()}}),
              0x80FF0000u);
    EXPECT_EQ(toString(SlideColorTransformKind::tint),
              QStringLiteral("SlideColorTransformKind.tint"));
}

TEST(SlideTheme, ReadsSchemeColoursAndFonts)
{
    const SlideXmlNode root = slideColorTestParse(
        "<theme><themeElements><clrScheme>"
        "<dk1><sysClr val=\"windowText\" lastClr=\"111111\"/></dk1>"
        "<accent1><srgbClr val=\"FF0000\"><lumMod val=\"50000\"/></srgbClr></accent1>"
        "<accent2><schemeClr val=\"accent1\"/></accent2>"
        "<accent3><schemeClr val=\"phClr\"/></accent3>"
        "<accent4><srgbClr val=\"bad\"/></accent4>"
        "<accent9><srgbClr val=\"00FF00\"/></accent9>"
        "</clrScheme><fontScheme>"
        "<majorFont><latin typeface=\"Georgia\"/></majorFont>"
        "<minorFont><latin typeface=\"\"/></minorFont>"
        "</fontScheme></themeElements></theme>");
    const SlideTheme theme = SlideTheme::parse(root);
    EXPECT_EQ(theme.color(QStringLiteral("dk1")), 0xFF111111u);
    // The transform is applied while the theme is read: red has lightness 0.5, lumMod 50000 halves
    // it to 0.25, and the red channel becomes 127.5, rounded up to 80 in hex.
    EXPECT_EQ(theme.color(QStringLiteral("accent1")), 0xFF800000u);
    // Against the default theme, not the one being read.
    EXPECT_EQ(theme.color(QStringLiteral("accent2")), 0xFF4472C4u);
    // A placeholder colour or an unreadable value leaves the default theme's colour in the slot.
    EXPECT_EQ(theme.color(QStringLiteral("accent3")), 0xFFA5A5A5u);
    EXPECT_EQ(theme.color(QStringLiteral("accent4")), 0xFFFFC000u);
    // An unknown slot name is ignored rather than added, so the count stays at twelve.
    EXPECT_EQ(theme.color(QStringLiteral("accent9")), std::nullopt);
    EXPECT_EQ(theme.colors().size(), 12);
    EXPECT_EQ(theme.majorFont(), QStringLiteral("Georgia"));
    EXPECT_EQ(theme.minorFont(), QStringLiteral("Calibri"));

    const SlideTheme bare = SlideTheme::parse(slideColorTestParse("<theme/>"));
    EXPECT_EQ(bare.colors(), SlideTheme::defaultTheme().colors());
    EXPECT_EQ(bare.majorFont(), QStringLiteral("Calibri Light"));
}

TEST(SlideTheme, MapsThemeFontNames)
{
    const SlideTheme theme({}, QStringLiteral("Major"), QStringLiteral("Minor"));
    const std::pair<const char *, const char *> cases[] = {
        {"+mj-lt", "Major"}, {"+mj-ea", "Major"}, {"+mj-cs", "Major"}, {"+mn-lt", "Minor"},
        {"+mn-ea", "Minor"}, {"+mn-cs", "Minor"}, {"Arial", "Arial"},  {"+mx-lt", "+mx-lt"},
    };
    // The theme swaps the +mj and +mn names for its own two fonts and returns Arial and the
    // unknown +mx-lt as given.
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(theme.font(QString::fromUtf8(name)), QString::fromUtf8(expected)) << name;
    const SlideStyleContext context;
    // The context goes a step further than the theme: +mj-lt stands for Calibri Light, the default
    // major font, and comes out as a replacement family. Having no name at all gives that same
    // family.
    EXPECT_EQ(context.font(QStringLiteral("+mj-lt")), QStringLiteral("Helvetica Neue"));
    EXPECT_EQ(context.font(std::nullopt), QStringLiteral("Helvetica Neue"));
    EXPECT_EQ(context.font(QStringLiteral("Consolas")), QStringLiteral("Menlo"));
}

TEST(SlideColorMap, ReadsMapsAndOverrides)
{
    // A missing node, an explicit reference to the master's mapping and a clrMap without
    // attributes all give no map, which keeps "nothing stated" apart from a real mapping.
    EXPECT_FALSE(SlideColorMap::parse(nullptr));
    const SlideXmlNode keep = slideColorTestParse("<clrMapOvr><masterClrMapping/></clrMapOvr>");
    EXPECT_FALSE(SlideColorMap::parse(&keep));
    const SlideXmlNode bare = slideColorTestParse("<clrMap/>");
    EXPECT_FALSE(SlideColorMap::parse(&bare));

    const SlideXmlNode swap = slideColorTestParse(
        "<clrMapOvr><overrideClrMapping bg1=\"dk1\" tx1=\"lt1\" accent1=\"accent2\"/></clrMapOvr>");
    const std::optional<SlideColorMap> map = SlideColorMap::parse(&swap);
    ASSERT_TRUE(map);
    // Slots the override does not name keep their default pairs, bg2 with lt2 and tx2 with dk2,
    // while accent3 stands for itself.
    const std::pair<const char *, const char *> mappedSlots[] = {
        {"bg1", "dk1"}, {"tx1", "lt1"},         {"bg2", "lt2"},
        {"tx2", "dk2"}, {"accent1", "accent2"}, {"accent3", "accent3"},
    };
    for (const auto &[scheme, slot] : mappedSlots)
        EXPECT_EQ(map->slot(QString::fromUtf8(scheme)), QString::fromUtf8(slot)) << scheme;
    const SlideStyleContext context(SlideTheme::defaultTheme(), *map);
    // The swap shows in the final colour: tx1 now leads to lt1, white in the default theme, and
    // bg1 to dk1, black.
    EXPECT_EQ(context.color(SlideColorRef(std::nullopt, QStringLiteral("tx1"), {})), 0xFFFFFFFFu);
    EXPECT_EQ(context.color(SlideColorRef(std::nullopt, QStringLiteral("bg1"), {})), 0xFF000000u);
    EXPECT_EQ(context.color(std::nullopt), std::nullopt);
}

} // namespace
} // namespace orvo
