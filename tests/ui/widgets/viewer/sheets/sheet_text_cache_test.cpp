/*
 * Checks a cache of laid-out texts and two helpers, one that shortens a text and one that turns a
 * digit width into a font scale. A lookup passes a key built by sheetTextKey from text, style and
 * an optional wrapping width, plus a callable that supplies the style. Hits and misses are read
 * from layoutsMade() and size(), so each cache test starts with a cache of its own.
 */
#include "ui/widgets/viewer/sheets/sheet_text_cache.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

SheetTextStyle cacheStyle()
{
    SheetTextStyle style;
    style.family = QStringLiteral("Calibri");
    style.fallbacks = {QStringLiteral("Carlito")};
    style.size = 14;
    return style;
}

TEST(SheetTextCacheEntries, TheSameTextAndStyleIsLaidOutOnce)
{
    SheetTextCache cache;
    const SheetTextStyle style = cacheStyle();
    const auto supply = [&] { return style; };
    const SheetTextHandle first = cache.get(sheetTextKey(QStringLiteral("42"), style, {}), supply);
    const SheetTextHandle again = cache.get(sheetTextKey(QStringLiteral("42"), style, {}), supply);
    EXPECT_EQ(first, again);
    EXPECT_EQ(cache.layoutsMade(), 1);

    SheetTextStyle bigger = style;
    bigger.size = 21; // a zoom of 1.5
    const SheetTextHandle zoomed =
        cache.get(sheetTextKey(QStringLiteral("42"), bigger, {}), [&] { return bigger; });
    EXPECT_NE(zoomed, first);
    EXPECT_EQ(cache.layoutsMade(), 2);
    EXPECT_GT(zoomed->width(), first->width());
}

TEST(SheetTextCacheEntries, FamilyAndWeightKeepLabelsApartFromCellTexts)
{
    SheetTextCache cache;
    const SheetTextStyle cell = cacheStyle();
    SheetTextStyle label = cell;
    // Label and semibold differ only in weight, so the third entry counted below shows that weight
    // is part of the key.
    label.family.clear();
    label.fallbacks.clear();
    SheetTextStyle semibold = label;
    semibold.weight = 600;
    for (const SheetTextStyle &style : {cell, label, semibold})
        cache.get(sheetTextKey(QStringLiteral("B"), style, {}), [&] { return style; });
    EXPECT_EQ(cache.size(), 3u);
    // A weight of 600 does not set the bold flag, so the key has to carry the weight itself.
    EXPECT_FALSE(sheetTextKey(QStringLiteral("B"), semibold, {}).bold);
}

TEST(SheetTextCacheEntries, WrappingWidthIsPartOfTheLayout)
{
    SheetTextCache cache;
    const SheetTextStyle style = cacheStyle();
    const QString text = QStringLiteral("several words that need more than one line");
    const SheetTextHandle line = cache.get(sheetTextKey(text, style, {}), [&] { return style; });
    const SheetTextHandle wrapped =
        cache.get(sheetTextKey(text, style, 60.0), [&] { return style; });
    EXPECT_EQ(line->lineCount(), 1);
    EXPECT_GT(wrapped->lineCount(), 2);
    EXPECT_LE(wrapped->width(), 60.0);
    EXPECT_GT(wrapped->height(), line->height() * 2);
}

TEST(SheetTextCacheEviction, ALoweredCapacityTakesEffectAtTheNextMiss)
{
    SheetTextCache cache;
    cache.setCapacity(32'768);
    const SheetTextStyle style = cacheStyle();
    const auto key = [&](int i) { return sheetTextKey(QString::number(i), style, {}); };
    for (int i = 0; i < 10'000; ++i)
        cache.get(key(i), [&] { return style; });
    cache.setCapacity(4'096);
    // These lookups are all hits, so nothing is evicted although the new capacity is already
    // exceeded. They run from 0 upwards, which leaves key 0 as the least recently used.
    for (int i = 0; i < 10'000; ++i)
        cache.get(key(i), [&] { return style; });
    EXPECT_EQ(cache.size(), 10'000u);
    EXPECT_EQ(cache.layoutsMade(), 10'000);

    // The miss brings the count to 10,001, and 10,001 - 4,096 = 5,905.
    cache.get(key(10'000), [&] { return style; });
    EXPECT_EQ(cache.size(), 4'096u);
    // 5,905 least recently used ones went: keys 0 to 5,904.
    EXPECT_FALSE(cache.contains(key(5'904)));
    EXPECT_TRUE(cache.contains(key(5'905)));
    EXPECT_TRUE(cache.contains(key(10'000)));
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(SheetTextCut, NeverSplitsASurrogatePair)
{
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, two units
    const struct {
        QString text;
        // Counted in UTF-16 units. In "ab" + face + "cd" the pair takes units 2 and 3, so a limit
        // of 3 falls inside it and the cut moves back to 2, while 4 keeps the pair whole.
        qsizetype limit;
        QString expected;
    } cases[] = {
        {QStringLiteral("abc"), 5, QStringLiteral("abc")},
        {QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {QStringLiteral("ab") + face + QStringLiteral("cd"), 3, QStringLiteral("ab")},
        {QStringLiteral("ab") + face + QStringLiteral("cd"), 4, QStringLiteral("ab") + face},
        {QStringLiteral("ab"), 0, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sheetCutText(c.text, c.limit), c.expected) << c.text.toStdString();
}

TEST(SheetTextScale, DigitWidthScalesTheGridFont)
{
    const struct {
        double digitWidth;
        // The expected values follow 0.507 / digitWidth held between 0.75 and 1: 0.6 gives 0.845,
        // 0.7 would give about 0.724 and is raised to 0.75, 0.5 would give 1.014 and is lowered to
        // 1. Zero and negative widths give 1.
        double scale;
    } cases[] = {
        {0.6, 0.845}, {0.7, 0.75}, {0, 1.0}, {0.5, 1.0}, {0.507, 1.0}, {-1, 1.0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(sheetDigitScale(c.digitWidth), c.scale, 1e-9) << c.digitWidth;
}

} // namespace
} // namespace orvo
