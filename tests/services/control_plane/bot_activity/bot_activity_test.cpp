/*
 * Reads single activity items from JSON without a server. A valid item is checked field by field,
 * then a table replaces one value at a time and expects the same sentence for each bad item.
 */
#include "core/json.h"
#include "services/control_plane/bot_activity/bot_activity.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// An empty summary, a time of 0 and a null run id are all valid here; scheduled_for is missing,
// which is allowed as well.
Json validActivity()
{
    return parsed(
        R"({"id":"a1","bot_id":"b","kind":"run","title":"  Did it  ","summary":"","status":"completed",
                      "occurred_at":0,"run_id":null,"schedule_id":"s1"})");
}

TEST(BotActivityRecord, ReadsAnItem)
{
    const BotActivity activity = BotActivity::fromJson(validActivity());
    EXPECT_EQ(activity.title, QStringLiteral("Did it"));
    EXPECT_EQ(activity.occurredAt, Instant::fromMillis(0, true));
    EXPECT_EQ(activity.runId, std::nullopt);
    EXPECT_EQ(activity.scheduleId, QStringLiteral("s1"));
    EXPECT_EQ(activity.scheduledFor, std::nullopt);
    Json scheduled = validActivity();
    // Times arrive in seconds and are kept in milliseconds, so 10 becomes 10,000.
    scheduled["scheduled_for"] = 10;
    EXPECT_EQ(BotActivity::fromJson(scheduled).scheduledFor, Instant::fromMillis(10'000, true));
}

TEST(BotActivityRecord, RejectsEveryBadField)
{
    const QString invalid = QStringLiteral("The Orvo server returned invalid bot activity.");
    struct Case {
        const char *key;
        Json value;
    };
    // Text made only of blanks counts as empty for the id and the title. The summary may be empty
    // but not null. Times must be numbers, so date text is refused even when it is well formed.
    const Case cases[] = {
        {"id", "   "},
        {"id", std::string(257, 'i')},
        {"id", 1},
        {"bot_id", ""},
        {"kind", ""},
        {"kind", std::string(65, 'k')},
        {"title", "   "},
        {"title", std::string(513, 't')},
        {"summary", std::string(4097, 's')},
        {"summary", nullptr},
        {"status", "done"},
        {"occurred_at", "2024-01-01T00:00:00Z"},
        {"occurred_at", nullptr},
        {"occurred_at", 8'640'000'000'001LL},
        {"scheduled_for", "2024-01-01"},
        {"run_id", std::string(257, 'r')},
        {"run_id", 5},
        {"schedule_id", false},
    };
    for (const Case &c : cases) {
        // Starts from a fresh valid item each time, so a row can't inherit the bad value of the
        // one before.
        Json json = validActivity();
        json[c.key] = c.value;
        EXPECT_EQ(localFailure([&] { BotActivity::fromJson(json); }), invalid)
            << c.key << " " << c.value.dump();
    }
    EXPECT_EQ(localFailure([] { BotActivity::fromJson(Json::array()); }), invalid);
}

} // namespace
} // namespace orvo
