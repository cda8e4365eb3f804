/*
 * Checks how a bot's system record is read from JSON. The tests hand BotSystem::fromJson an empty
 * object, a full one and single fields with unusable values, then compare the fields that come
 * out. Reading is lenient: a value of the wrong type or out of range leaves its field at the
 * default instead of raising an error. Whether an update is waiting is worked out from the two
 * base versions, so those cases run through the same parser.
 */
#include "core/json.h"
#include "services/control_plane/bot_system/bot_system.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

TEST(BotSystemRecord, EmptyObjectGivesDefaults)
{
    const BotSystem system = BotSystem::fromJson(Json::object());
    EXPECT_EQ(system, BotSystem());
    EXPECT_FALSE(system.enabled);
    EXPECT_EQ(system.usedBytes, 0);
    EXPECT_EQ(system.state, QStringLiteral("none"));
    EXPECT_TRUE(system.packages.isEmpty());
    EXPECT_EQ(system.recordedAt, std::nullopt);
    EXPECT_FALSE(system.updateWaiting());
}

TEST(BotSystemRecord, ReadsEachFieldLeniently)
{
    // The lists mix a number and a null in with their strings, and sources is an object, so one
    // record shows single entries being dropped as well as a whole field reading as empty.
    const BotSystem full = BotSystem::fromJson(parsed(R"({
        "enabled": true, "home_locked": true, "used_bytes": 1.9, "quota_bytes": 9007199254740991,
        "base_version": "2024-05-01T00:00:00Z", "current_base": "2024-06-01T00:00:00Z",
        "packages": ["git", 3, "curl"], "sources": {"a": "b"}, "local_files": true,
        "replay": {"state": "failed", "missing": ["x", null, "y"]}, "reset_pending": true,
        "record_updated_at": 1.5})"));
    EXPECT_TRUE(full.enabled);
    EXPECT_TRUE(full.homeLocked);
    // The fraction is cut off, not rounded: 1.9 gives 1.
    EXPECT_EQ(full.usedBytes, 1);
    EXPECT_EQ(full.quotaBytes, 9'007'199'254'740'991LL);
    EXPECT_EQ(full.packages, (QStringList{QStringLiteral("git"), QStringLiteral("curl")}));
    EXPECT_TRUE(full.sources.isEmpty());
    EXPECT_TRUE(full.localFiles);
    EXPECT_EQ(full.state, QStringLiteral("failed"));
    EXPECT_EQ(full.missing, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    EXPECT_TRUE(full.resetPending);
    // The record counts in seconds, so 1.5 becomes 1500 milliseconds.
    EXPECT_EQ(full.recordedAt, Instant::fromMillis(1500, true));
    EXPECT_TRUE(full.updateWaiting());

    struct ByteCase {
        Json value;
        std::int64_t expected;
    };
    // The upper bound is 2^53 - 1, up to which a double holds whole numbers exactly. One more
    // gives 0; it is not clamped to the bound.
    const ByteCase bytes[] = {{-1, 0},
                              {"5", 0},
                              {9'007'199'254'740'992LL, 0},
                              {9'007'199'254'740'991LL, 9'007'199'254'740'991LL},
                              {0, 0},
                              {1e300, 0},
                              {7, 7}};
    for (const ByteCase &c : bytes) {
        Json object = Json::object();
        object["used_bytes"] = c.value;
        EXPECT_EQ(BotSystem::fromJson(object).usedBytes, c.expected) << c.value.dump();
    }

    // Text and numbers are not converted to a flag, so "true" and 1 both read as false.
    const Json flags[] = {"true", 1, nullptr};
    for (const Json &flag : flags) {
        Json object = Json::object();
        object["enabled"] = flag;
        EXPECT_FALSE(BotSystem::fromJson(object).enabled) << flag.dump();
    }

    struct InstantCase {
        Json value;
        std::optional<Instant> expected;
    };
    // Zero and negative times count as no time at all, while 2 seconds gives 2000 milliseconds.
    const InstantCase instants[] = {{0, std::nullopt},
                                    {-5, std::nullopt},
                                    {1e300, std::nullopt},
                                    {"1700000000", std::nullopt},
                                    {2, Instant::fromMillis(2000, true)}};
    for (const InstantCase &c : instants) {
        Json object = Json::object();
        object["record_updated_at"] = c.value;
        EXPECT_EQ(BotSystem::fromJson(object).recordedAt, c.expected) << c.value.dump();
    }

    const char *replays[] = {R"({"replay":{"state":"running","missing":["a"]}})",
                             R"({"replay":"ready"})"};
    // An unknown state falls back to "none" on its own; the missing list beside it is still read.
    const BotSystem running = BotSystem::fromJson(parsed(replays[0]));
    EXPECT_EQ(running.state, QStringLiteral("none"));
    EXPECT_EQ(running.missing, QStringList{QStringLiteral("a")});
    const BotSystem notObject = BotSystem::fromJson(parsed(replays[1]));
    EXPECT_EQ(notObject.state, QStringLiteral("none"));
    EXPECT_TRUE(notObject.missing.isEmpty());
}

TEST(BotSystemRecord, UpdateWaiting)
{
    struct Case {
        const char *json;
        bool waiting;
    };
    // An update waits when both versions are non-empty text and differ. A number such as 7 is
    // dropped while reading, which leaves nothing to compare.
    const Case cases[] = {
        {R"({"base_version":"a","current_base":"b"})", true},
        {R"({"base_version":"a","current_base":"a"})", false},
        {R"({"base_version":"a"})", false},
        {R"({"base_version":"","current_base":"b"})", false},
        {R"({"base_version":"a","current_base":7})", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BotSystem::fromJson(parsed(c.json)).updateWaiting(), c.waiting) << c.json;
}

} // namespace
} // namespace orvo
