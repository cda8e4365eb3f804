#include "core/json.h"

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
    const auto parsed = json::parse(R"({"b":1,"a":1.0,"c":1e2})");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(json::isInteger((*parsed)["b"]));
    EXPECT_FALSE(json::isInteger((*parsed)["a"]));
    EXPECT_FALSE(json::isInteger((*parsed)["c"]));
    EXPECT_EQ(json::dumpCompact(*parsed), QByteArray(R"({"b":1,"a":1.0,"c":100.0})"));
    EXPECT_FALSE(json::parse("{"));
    EXPECT_FALSE(json::parseObject("[1]"));
}

} // namespace
} // namespace orvo
