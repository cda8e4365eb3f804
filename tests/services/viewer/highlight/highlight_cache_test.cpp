/*
 * Checks the highlight cache's keys, size estimate, lookups and eviction. An entry is found only
 * when both key and text match, and a hit makes it the newest. Entry count and estimated bytes are
 * limited separately, so the eviction test uses a new cache for each limit.
 */
#include "services/viewer/highlight/highlight_cache.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Only the number of lines and spans matters to these tests, as the estimate is built from them.
HighlightResult cacheLines(size_t count, size_t spansEach = 0)
{
    std::vector<HighlightLine> lines(count);
    for (HighlightLine &line : lines)
        for (size_t s = 0; s < spansEach; ++s)
            line.spans.push_back(HighlightSpan{int(s), int(s) + 1, QStringLiteral("keyword")});
    return std::make_shared<const std::vector<HighlightLine>>(std::move(lines));
}

TEST(HighlightCache, KeysNameTheLanguageTheLengthAndTheHash)
{
    const QString key = HighlightCache::keyFor(QStringLiteral("abc"), QStringLiteral("go"));
    EXPECT_TRUE(key.startsWith(QStringLiteral("go") + QChar(0) + QStringLiteral("3") + QChar(0)));
    EXPECT_NE(key, HighlightCache::keyFor(QStringLiteral("abd"), QStringLiteral("go")));
    EXPECT_EQ(key, HighlightCache::keyFor(QStringLiteral("abc"), QStringLiteral("go")));
    EXPECT_EQ(HighlightCache::estimate(QStringLiteral("abcd"), *cacheLines(3, 2)),
              8 + 3 * 32 + 6 * 40);
}

TEST(HighlightCache, AnEqualKeyWithOtherTextIsAMissThatDropsTheEntry)
{
    HighlightCache cache;
    cache.put(QStringLiteral("k"), QStringLiteral("one"), cacheLines(1));
    EXPECT_EQ(cache.get(QStringLiteral("k"), QStringLiteral("two")), nullptr);
    EXPECT_EQ(cache.length(), 0);
    EXPECT_EQ(cache.totalBytes(), 0);
    const HighlightResult kept = cacheLines(2);
    cache.put(QStringLiteral("k"), QStringLiteral("two"), kept);
    // Putting the same key again replaces the entry, so the length stays at one.
    cache.put(QStringLiteral("k"), QStringLiteral("two"), kept);
    EXPECT_EQ(cache.length(), 1);
    EXPECT_EQ(cache.get(QStringLiteral("k"), QStringLiteral("two")), kept);
}

TEST(HighlightCache, EvictsTheLeastRecentlyUsedBeyondSixEntriesOrEightMebibytes)
{
    HighlightCache cache;
    for (int i = 0; i < 6; ++i)
        cache.put(QString::number(i), QString::number(i), cacheLines(1));
    EXPECT_NE(cache.get(QStringLiteral("0"), QStringLiteral("0")), nullptr); // 0 is now newest
    // The seventh entry pushes out "1", because the lookup above moved "0" away from the oldest
    // place.
    cache.put(QStringLiteral("6"), QStringLiteral("6"), cacheLines(1));
    EXPECT_EQ(cache.length(), 6);
    EXPECT_EQ(cache.get(QStringLiteral("1"), QStringLiteral("1")), nullptr);
    EXPECT_NE(cache.get(QStringLiteral("0"), QStringLiteral("0")), nullptr);

    // 3 MiB of text each by estimate: the third pushes the oldest out.
    HighlightCache bytes;
    // 1,572,864 units at 2 bytes each are 3 MiB. Two entries come to about 6 MiB and fit, a third
    // would make 9.
    const QString large(3 * 1024 * 1024 / 2, u'x');
    for (const char *key : {"a", "b", "c"})
        bytes.put(QString::fromLatin1(key), large, cacheLines(1));
    EXPECT_EQ(bytes.length(), 2);
    EXPECT_EQ(bytes.get(QStringLiteral("a"), large), nullptr);

    // A result that alone is above 8 MiB is not kept.
    HighlightCache huge;
    // The text alone is exactly 8 MiB, and the 32 bytes for its one line put it over.
    huge.put(QStringLiteral("h"), QString(4 * 1024 * 1024, u'x'), cacheLines(1));
    EXPECT_EQ(huge.length(), 0);
    // Sixteen units fewer save those 32 bytes, so the total is exactly 8 MiB, which is still kept.
    const QString fits(4 * 1024 * 1024 - 16, u'x');
    huge.put(QStringLiteral("f"), fits, cacheLines(1));
    EXPECT_EQ(huge.length(), 1);
}

} // namespace
} // namespace orvo
