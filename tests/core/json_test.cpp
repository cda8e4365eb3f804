/*
 * Checks the JSON helpers with small tables and then runs one set of nesting tests against two
 * readers. The parameter of those tests is a struct of function pointers, so each TEST_P body runs
 * once per reader and reaches it through the fixture's parse and parseObject. The inputs come from
 * generators that take the number of levels, which lets a test step exactly across the limit of
 * 256.
 */
#include "core/json.h"
#include "core/json_on_demand.h"

#include "support/deep_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace orvo {
namespace {

TEST(Json, SecondsToMillisRoundsHalvesAwayFromZeroAndChecksRange)
{
    struct Case {
        Json seconds;
        std::optional<std::int64_t> millis;
    };
    // 1.0005 seconds are 1000.5 milliseconds and become 1001, the negative value -1001.
    // 8'640'000'000'000 seconds still give a result and one second more gives none. The text "1"
    // is not converted to a number.
    const Case cases[] = {
        {Json(1), 1000},
        {Json(1.0005), 1001},
        {Json(-1.0005), -1001},
        {Json(0.0004), 0},
        {Json(8'640'000'000'000LL), 8'640'000'000'000'000LL},
        {Json(8'640'000'000'001LL), std::nullopt},
        {Json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
        {Json(1e300), std::nullopt},
        {Json(std::nan("")), std::nullopt},
        {Json("1"), std::nullopt},
        {Json(nullptr), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(time::secondsToMillis(c.seconds), c.millis) << c.seconds.dump();
}

TEST(Json, TellsIntegersFromRealsAndKeepsKeyOrder)
{
    // The spelling decides, not the value: 1.0 and 1e2 are whole numbers but count as reals. 1e2
    // is written back as 100.0, so it is still a real when read again.
    const auto parsed = json::parse(R"({"b":1,"a":1.0,"c":1e2})");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(json::isInteger((*parsed)["b"]));
    EXPECT_FALSE(json::isInteger((*parsed)["a"]));
    EXPECT_FALSE(json::isInteger((*parsed)["c"]));
    EXPECT_EQ(json::dumpCompact(*parsed), QByteArray(R"({"b":1,"a":1.0,"c":100.0})"));
    EXPECT_FALSE(json::parse("{"));
    EXPECT_FALSE(json::parseObject("[1]"));
}

using test::nestedArrays;
using test::objectAroundNestedArrays;

// The depth cap holds for both readers: nlohmann's and the On-Demand one of the large files.
struct JsonDepthReader {
    const char *name;
    std::optional<Json> (*parse)(const QByteArray &);
    std::optional<Json> (*parseObject)(const QByteArray &);
};

class JsonDepth : public ::testing::TestWithParam<JsonDepthReader> {
protected:
    std::optional<Json> parse(const QByteArray &text) const { return GetParam().parse(text); }
    std::optional<Json> parseObject(const QByteArray &text) const
    {
        return GetParam().parseObject(text);
    }
};

INSTANTIATE_TEST_SUITE_P(
    Readers, JsonDepth,
    ::testing::Values(JsonDepthReader{"nlohmann", &json::parse, &json::parseObject},
                      JsonDepthReader{"onDemand", &json::parseOnDemand,
                                      &json::parseObjectOnDemand}),
    [](const ::testing::TestParamInfo<JsonDepthReader> &info) {
        // googletest puts this string into the test's name, so it must be unique and made of
        // letters and digits.
        return std::string(info.param.name);
    });

TEST_P(JsonDepth, TwoHundredFiftySixLevelsAreReadAndOneMoreIsNot)
{
    const auto deepest = parse(nestedArrays(256));
    ASSERT_TRUE(deepest);
    const Json copy = *deepest; // a copy recurses once per level
    EXPECT_EQ(copy, *deepest);
    EXPECT_EQ(json::dumpCompact(copy), nestedArrays(256));

    EXPECT_FALSE(parse(nestedArrays(257)));
    // The top object counts as a level as well.
    EXPECT_TRUE(parseObject(objectAroundNestedArrays(255)));
    EXPECT_FALSE(parseObject(objectAroundNestedArrays(256)));
}

TEST_P(JsonDepth, ObjectsCountLikeArrays)
{
    QByteArray text;
    for (int level = 0; level < 257; ++level)
        text += R"({"k":)";
    text += "1" + QByteArray(257, '}');
    EXPECT_FALSE(parse(text));
    // Cutting the five characters {"k": at the front and one brace at the end takes off the
    // outermost object, so 256 levels remain.
    EXPECT_TRUE(parse(text.mid(5, text.size() - 6)));
}

TEST_P(JsonDepth, FarDeeperInputIsUnreadableWithoutExhaustingTheStack)
{
    for (const int depth : {10'000, 300'000, 1'000'000}) {
        SCOPED_TRACE(depth);
        EXPECT_FALSE(parse(nestedArrays(depth)));
        EXPECT_FALSE(parseObject(objectAroundNestedArrays(depth)));
        // Unbalanced too: the cap stops the reader before it could notice.
        EXPECT_FALSE(parse(QByteArray(depth, '[')));
    }
}

TEST_P(JsonDepth, WideInputIsNotLimited)
{
    // 100,000 siblings, none deeper than two levels. A counter that went up at each opening
    // bracket and not down again at the closing one would refuse this text.
    QByteArray text = "[";
    for (int n = 0; n < 100'000; ++n)
        text += n == 0 ? "[1]" : ",[1]";
    text += "]";
    const auto wide = parse(text);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), 100'000u);
}

} // namespace
} // namespace orvo
