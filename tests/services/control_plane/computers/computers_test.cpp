/*
 * Checks how computer and workspace records are read from JSON, with no gateway or server
 * involved. Faulty input is treated in two ways: descriptive extras such as states, flags and
 * autonomy fall back to a default, while a missing or mistyped required field fails the whole
 * record with a fixed sentence. localFailure() runs a read and hands back that sentence, if there
 * was one, for comparison.
 */
#include "core/json.h"
#include "services/control_plane/computers/computers.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

TEST(RemoteComputerRecord, DefaultsAndFlags)
{
    const RemoteComputer bare =
        RemoteComputer::fromJson(parsed(R"({"bot_id":"b","state":"running"})"));
    EXPECT_EQ(bare.desiredState, QStringLiteral("unknown"));
    EXPECT_EQ(bare.actualState, QStringLiteral("unknown"));
    EXPECT_FALSE(bare.desktopReady);

    // A number in actual_state is treated like a missing value and reads as "unknown". Contrast
    // bot_id, where a number fails the record.
    const RemoteComputer numeric = RemoteComputer::fromJson(
        parsed(R"({"bot_id":"b","state":"s","actual_state":3,"ip_address":"x"})"));
    EXPECT_EQ(numeric.actualState, QStringLiteral("unknown"));

    // Only a JSON boolean sets the flag; the text "true" leaves it false and raises no error.
    const RemoteComputer stringReady =
        RemoteComputer::fromJson(parsed(R"({"bot_id":"b","state":"s","desktop_ready":"true"})"));
    EXPECT_FALSE(stringReady.desktopReady);
}

TEST(RemoteComputerRecord, DesktopAvailability)
{
    struct Case {
        const char *json;
        bool available;
        bool homeLocked;
    };
    // A desktop is available when both states are "running" and either desktop_ready is true or
    // home_state is "locked". homeLocked is not a plain copy of home_state: the third case says
    // "locked" but is also ready, and there the flag must be false. It is true only in the second
    // case, where the lock stands in for readiness.
    const Case cases[] = {
        {R"({"bot_id":"b","state":"running","actual_state":"running","desktop_ready":true})", true,
         false},
        {R"({"bot_id":"b","state":"running","actual_state":"running","desktop_ready":false,"home_state":"locked"})",
         true, true},
        {R"({"bot_id":"b","state":"running","actual_state":"running","desktop_ready":true,"home_state":"locked"})",
         true, false},
        {R"({"bot_id":"b","state":"running","actual_state":"running"})", false, false},
        {R"({"bot_id":"b","state":"running","actual_state":"starting","desktop_ready":true})",
         false, false},
        {R"({"bot_id":"b","state":"stopped","actual_state":"running","desktop_ready":true})", false,
         false},
    };
    for (const Case &c : cases) {
        const RemoteComputer computer = RemoteComputer::fromJson(parsed(c.json));
        EXPECT_EQ(computer.desktopAvailable(), c.available) << c.json;
        EXPECT_EQ(computer.homeLocked, c.homeLocked) << c.json;
    }
}

TEST(RemoteComputerRecord, MissingOrMistypedIdentityIsInvalid)
{
    // The required pair is bot_id and state, and both must be strings; null counts as mistyped.
    // The last case is not an object at all and gets the same sentence.
    const char *cases[] = {R"({"state":"running"})", R"({"bot_id":"b"})",
                           R"({"bot_id":1,"state":"running"})", R"({"bot_id":"b","state":null})",
                           R"([])"};
    for (const char *json : cases) {
        EXPECT_EQ(localFailure([&] { RemoteComputer::fromJson(parsed(json)); }),
                  QStringLiteral("The Orvo server returned an invalid computer record."))
            << json;
    }
}

TEST(BotWorkspaceRecord, ReadsAndRejects)
{
    // The empty name must be accepted: it has to be present as a string, but may have no
    // characters.
    const BotWorkspace workspace = BotWorkspace::fromJson(parsed(
        R"({"bot_id":"b","name":"","description":"d","instructions":"i","conversation_id":"c","autonomy":"cautious"})"));
    EXPECT_EQ(workspace.name, QString());
    EXPECT_EQ(workspace.conversationId, QStringLiteral("c"));
    EXPECT_EQ(workspace.autonomy, QStringLiteral("cautious"));

    Json other = parsed(
        R"({"bot_id":"b","name":"n","description":"d","instructions":"i","conversation_id":"c"})");
    EXPECT_EQ(BotWorkspace::fromJson(other).autonomy, QStringLiteral("balanced"));
    // An unknown word reads the same as an absent key, so a value this client does not know cannot
    // make a workspace unreadable.
    other["autonomy"] = "reckless";
    EXPECT_EQ(BotWorkspace::fromJson(other).autonomy, QStringLiteral("balanced"));
    // 128 characters is the longest conversation ID accepted; the table below refuses 129 as well
    // as an empty one.
    other["conversation_id"] = std::string(128, 'c');
    EXPECT_NO_THROW(BotWorkspace::fromJson(other));

    const Json valid = parsed(
        R"({"bot_id":"b","name":"n","description":"d","instructions":"i","conversation_id":"c"})");
    struct Case {
        const char *key;
        Json value;
    };
    const Case cases[] = {
        {"conversation_id", ""},
        {"conversation_id", std::string(129, 'c')},
        {"conversation_id", nullptr},
        {"bot_id", 5},
        {"name", nullptr},
        {"description", 1},
        {"instructions", Json::array()},
    };
    for (const Case &c : cases) {
        // Starting from a fresh copy of the valid record means one key differs per case, so a
        // failure can only come from that key.
        Json broken = valid;
        broken[c.key] = c.value;
        EXPECT_EQ(localFailure([&] { BotWorkspace::fromJson(broken); }),
                  QStringLiteral("The Orvo server returned invalid teammate settings."))
            << c.key << " " << c.value.dump();
    }
    // A bare JSON string must be refused too. Only the presence of a failure is checked here, not
    // its sentence.
    EXPECT_TRUE(localFailure([] { BotWorkspace::fromJson(Json("x")); }).has_value());
}

} // namespace
} // namespace orvo
