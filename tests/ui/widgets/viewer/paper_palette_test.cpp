/*
 * Checks the colour rules of the paper palettes through the shared instances returned by
 * PaperPalette::paper(), dark() and forMode(). The paper palette must return the colours it is
 * given, while the dark one swaps or lightens them until they reach a contrast against the page or
 * a background passed as second argument. Colours are 0xAARRGGBB numbers. The dark results go
 * through one cache with a size limit, so the last test measures growth from whatever earlier
 * calls left in it.
 */
#include "ui/widgets/viewer/paper_palette.h"

#include <QColor>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(PaperPaletteColours, PaperKeepsEveryDocumentColour)
{
    const PaperPalette &paper = PaperPalette::paper();
    for (const std::uint32_t colour : {0xFF000000u, 0xFFFFFFFFu, 0x80123456u, 0xFFFFFF00u}) {
        EXPECT_EQ(paper.text(colour), colour);
        EXPECT_EQ(paper.line(colour, 0xFF000000u), colour);
        EXPECT_EQ(paper.fill(colour), colour);
        EXPECT_EQ(paper.highlight(colour), colour);
    }
    EXPECT_EQ(paper.page, 0xFFFFFFFFu);
    EXPECT_EQ(PaperPalette::forMode(PaperMode::dark).page, 0xFF222328u);
}

TEST(PaperPaletteColours, DarkModeKeepsTextAndLinesReadable)
{
    const PaperPalette &dark = PaperPalette::dark();
    const struct {
        const char *name;
        std::uint32_t result;
        std::uint32_t expected;
    } fixed[] = {
        {"black text becomes the ink", dark.text(0xFF000000), 0xFFF2F0EC},
        {"black text keeps its alpha", dark.text(0x80000000), 0x80F2F0EC},
        {"black lines become the muted ink", dark.line(0xFF000000), 0xFFA5A5AF},
        {"white fills become the dark surface", dark.fill(0xFFFFFFFF), 0xFF222328},
        {"yellow highlights have a fixed dark twin", dark.highlight(0xFFFFFF00), 0xFF5C5200},
        {"readable text stays", dark.text(0xFFFFFFFF), 0xFFFFFFFF},
    };
    for (const auto &c : fixed)
        EXPECT_EQ(c.result, c.expected) << c.name << std::hex << " " << c.result;
    for (const std::uint32_t colour : {0xFF333333u, 0xFF1F4E79u, 0xFF800000u, 0xFF0000FFu}) {
        EXPECT_GE(paperContrast(dark.text(colour), dark.page), 4.5) << std::hex << colour;
        EXPECT_GE(paperContrast(dark.line(colour), dark.page), 3.0) << std::hex << colour;
        EXPECT_GE(paperContrast(dark.text(colour, 0xFF101010), 0xFF101010), 4.5);
    }
    // A light fill is darkened, a dark one kept.
    EXPECT_LT(paperContrast(dark.fill(0xFFFFEEDD), 0xFF000000),
              paperContrast(0xFFFFEEDD, 0xFF000000));
    EXPECT_EQ(dark.fill(0xFF102030), 0xFF102030u);
    // Black on white is the largest contrast there is: (1 + 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR(paperContrast(0xFF000000, 0xFFFFFFFF), 21.0, 1e-9);
}

TEST(PaperPaletteColours, DarkModeRulesKeepAlphaHueAndWhatAlreadyReads)
{
    const PaperPalette &dark = PaperPalette::dark();
    EXPECT_EQ(dark.text(0x33000000), 0x33F2F0ECu);
    EXPECT_EQ(dark.fill(0x80FFFFFF), 0x80222328u);
    // A fill at OKLab lightness 0.3 or darker is kept; a highlight outside the table is a fill.
    EXPECT_EQ(dark.fill(0xFF2D2D2D), 0xFF2D2D2Du);
    EXPECT_EQ(dark.highlight(0xFFFFEEDD), dark.fill(0xFFFFEEDD));
    // Dark blue is lightened in its own hue until it reads on the dark page.
    const std::uint32_t blue = dark.text(0xFF1F4E79);
    EXPECT_GE(paperContrast(blue, 0xFF222328), 4.5);
    EXPECT_GT(QColor::fromRgba(blue).lightness(), QColor::fromRgba(0xFF1F4E79).lightness());
    EXPECT_NEAR(QColor::fromRgba(blue).hsvHue(), QColor::fromRgba(0xFF1F4E79).hsvHue(), 12);
    // Dark text on a light colour that already reaches 4.5 stays as written.
    EXPECT_EQ(dark.text(0xFF333333, 0xFFFFFFFF), 0xFF333333u);
}

TEST(PaperPaletteColours, TheCacheKeysByBackgroundAndHoldsAtMost4096)
{
    const PaperPalette &dark = PaperPalette::dark();
    // Earlier tests in the same process may have filled the cache, so the two new entries are
    // counted from here, capped at 4096.
    const std::size_t before = paperColourCacheSize();
    dark.text(0xFF123457, 0xFF101010);
    dark.text(0xFF123457, 0xFF202020);
    EXPECT_EQ(paperColourCacheSize(), std::min<std::size_t>(before + 2, 4096));
    // The product wraps at 32 bits and the shift leaves 24, which spreads the colours widely: i =
    // 1 gives 0x9E3779B1, then 0xFF9E3779. Five thousand of them are enough to push the cache to
    // its limit.
    for (std::uint32_t i = 0; i < 5000; ++i)
        dark.line(0xFF000000 | (i * 2654435761u >> 8), 0xFF222328);
    EXPECT_EQ(paperColourCacheSize(), 4096u);
    // The rule alone gives what the cached call gives.
    EXPECT_EQ(paperDarkTextUncached(0xFF1F4E79, 0xFF222328), dark.text(0xFF1F4E79));
}

} // namespace
} // namespace orvo
