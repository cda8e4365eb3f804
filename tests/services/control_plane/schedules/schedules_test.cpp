/*
 * Checks how repeating tasks and single scheduled tasks are read from server JSON, and how repeat
 * rules and drafts are written back. A valid sample is altered key by key, and each altered copy
 * must either parse or fail with a fixed sentence. Writing is compared as compact text, so key
 * order and left-out keys count as much as values. The records are called directly, with no
 * gateway or server in between.
 */
#include "core/json.h"
#include "services/control_plane/schedules/schedules.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

const QString kSeriesSentence =
    QStringLiteral("The Orvo server returned an invalid repeating task.");
const QString kRepeatSentence = QStringLiteral("The Orvo server returned an invalid repeat rule.");

// The sample is valid but carries awkward values the first test relies on: an upper-case id, a
// month 13 and a half-second timestamp. Each call parses a new object, so a test may change its
// copy without touching the next one.
Json scheduleSeriesJson()
{
    return parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","bot_id":"bot-1","prompt":"p",
        "repeat":{"pattern":"daily"},"time":"09:30","time_zone":"Europe/Paris","time_zone_pinned":false,
        "starts_on":"2024-13-01","ends_on":null,"max_runs":null,"run_count":0,"state":"active",
        "end_reason":null,"summary":"s","created_by":"owner","authority":"owner_app","version":3,
        "pending_change":{"paused":true},"next_run_at":1700000000.5,"last_run_at":null})");
}

TEST(ScheduleSeriesRecord, ReadsTheFieldsItKeeps)
{
    const ScheduleSeries series = ScheduleSeries::fromJson(scheduleSeriesJson());
    // The id is lower-cased on reading, so ids that differ only in letter case compare equal
    // afterwards.
    EXPECT_EQ(series.id, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    // Month 13 passes, while "2024-1-01" is refused in the rejection table for its one-digit
    // month.
    EXPECT_EQ(series.startsOn, QStringLiteral("2024-13-01")); // shape only
    // Seconds with a fraction become whole milliseconds: 1700000000.5 gives 1700000000500.
    EXPECT_EQ(series.nextRunAt, Instant::fromMillis(1'700'000'000'500LL, true));
    // The pending change is an optional that keeps the raw JSON object; dereferencing it is valid
    // here because the sample sends one.
    EXPECT_EQ((*series.pendingChange)["paused"], true);
    EXPECT_TRUE(series.ownerAsked());
    EXPECT_FALSE(series.ownerApproved());
    EXPECT_FALSE(series.isClosed());
}

TEST(ScheduleSeriesRecord, Rejections)
{
    struct Case {
        const char *key;
        Json value; // "<erase>" removes the key
        // Empty when the altered record must still parse, since localFailure then has no sentence
        // to return.
        std::optional<QString> sentence;
    };
    // The rows sit on both sides of each limit. Times run from 00:00 to 23:59 with a two-digit
    // hour. Whole numbers must be JSON integers, so 3 passes and 3.0 does not. Weekday codes are
    // upper case and may repeat. An hourly step of 12 is accepted but 5 and 24 are not, and day 31
    // is the last day of the month allowed.
    const Case cases[] = {
        {"time", "24:00", kSeriesSentence},
        {"time", "9:30", kSeriesSentence},
        {"time", "12:60", kSeriesSentence},
        {"time", "00:00", std::nullopt},
        {"time", "23:59", std::nullopt},
        {"max_runs", 3.0, kSeriesSentence},
        {"max_runs", 3, std::nullopt},
        {"version", "3", kSeriesSentence},
        {"time_zone_pinned", 1, kSeriesSentence},
        {"summary", "<erase>", kSeriesSentence},
        {"created_by", "<erase>", kSeriesSentence},
        {"last_run_at", "2024-01-01", kSeriesSentence},
        {"ends_on", "2024-1-01", kSeriesSentence},
        {"state", "running", kSeriesSentence},
        {"pending_change", Json::array(), kSeriesSentence},
        {"repeat", parsed(R"({"pattern":"days_of_week","weekdays":["mo"]})"), kRepeatSentence},
        {"repeat", parsed(R"({"pattern":"days_of_week","weekdays":[1]})"), kRepeatSentence},
        {"repeat", parsed(R"({"pattern":"days_of_week","weekdays":["MO","MO"]})"), std::nullopt},
        {"repeat", parsed(R"({"pattern":"weekly","every_weeks":0})"), kRepeatSentence},
        {"repeat", parsed(R"({"pattern":"weekly","every_weeks":5})"), kRepeatSentence},
        {"repeat", parsed(R"({"pattern":"monthly","day_of_month":0})"), kRepeatSentence},
        {"repeat", parsed(R"({"pattern":"monthly","day_of_month":32})"), kRepeatSentence},
        {"repeat", parsed(R"({"pattern":"monthly","day_of_month":31})"), std::nullopt},
        {"repeat", parsed(R"({"pattern":"every_n_hours","every_hours":5})"), kRepeatSentence},
        {"repeat", parsed(R"({"pattern":"every_n_hours","every_hours":24})"), kRepeatSentence},
        {"repeat", parsed(R"({"pattern":"every_n_hours","every_hours":12})"), std::nullopt},
        {"repeat", parsed(R"({"pattern":"hourly"})"), kRepeatSentence},
        {"repeat", "daily", kRepeatSentence},
    };
    for (const Case &c : cases) {
        Json value = scheduleSeriesJson();
        // Removal needs its own marker because null is a real value here: the sample's ends_on and
        // max_runs are null and still parse.
        if (c.value == "<erase>")
            value.erase(c.key);
        else
            value[c.key] = c.value;
        // Key and value are both printed on a mismatch, as many rows share the same key.
        EXPECT_EQ(localFailure([&] { ScheduleSeries::fromJson(value); }), c.sentence)
            << c.key << " " << c.value.dump();
    }
    // The repeat rule is read last: a bad time is reported before a bad rule.
    Json both = scheduleSeriesJson();
    both["time"] = "25:00";
    both["repeat"] = "daily";
    EXPECT_EQ(localFailure([&] { ScheduleSeries::fromJson(both); }), kSeriesSentence);
    // Repeated weekdays are kept as sent, not merged, so the list has two entries.
    EXPECT_EQ(
        ScheduleRepeat::fromJson(parsed(R"({"pattern":"days_of_week","weekdays":["MO","MO"]})"))
            .weekdays,
        (QStringList{QStringLiteral("MO"), QStringLiteral("MO")}));
}

// Each rule is read and then written again. Keys that belong to another pattern are dropped, and
// missing keys of the rule's own pattern are filled in: every_weeks becomes 1, weekdays an empty
// list and day_of_month null.
TEST(ScheduleRepeatRecord, WritesOnlyThePatternsKeys)
{
    struct Case {
        const char *rule;
        const char *written;
    };
    const Case cases[] = {
        {R"({"pattern":"daily","weekdays":["MO"],"every_weeks":2})", R"({"pattern":"daily"})"},
        {R"({"pattern":"weekly","weekdays":["TU"]})",
         R"({"pattern":"weekly","weekdays":["TU"],"every_weeks":1})"},
        {R"({"pattern":"days_of_week"})", R"({"pattern":"days_of_week","weekdays":[]})"},
        {R"({"pattern":"monthly"})", R"({"pattern":"monthly","day_of_month":null})"},
        {R"({"pattern":"every_n_hours","every_hours":6})",
         R"({"pattern":"every_n_hours","every_hours":6})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(json::dumpCompact(ScheduleRepeat::fromJson(parsed(c.rule)).toJson()),
                  QByteArray(c.written))
            << c.rule;

    // Only the required fields are set at first, to show that an unset end date and run limit are
    // left out of the body instead of being sent as null.
    ScheduleSeriesDraft draft;
    draft.prompt = QStringLiteral("p");
    draft.repeat.pattern = QStringLiteral("daily");
    draft.time = QStringLiteral("08:00");
    EXPECT_EQ(json::dumpCompact(draft.toJson()),
              QByteArray(R"({"prompt":"p","repeat":{"pattern":"daily"},"time":"08:00"})"));
    // Once set, the two optional keys follow the required ones in this order.
    draft.endsOn = QStringLiteral("2025-01-01");
    draft.maxRuns = 4;
    EXPECT_EQ(json::dumpCompact(draft.toJson()),
              QByteArray(R"({"prompt":"p","repeat":{"pattern":"daily"},"time":"08:00",)"
                         R"("ends_on":"2025-01-01","max_runs":4})"));
}

TEST(ScheduledTaskRecord, ReadsAndRejects)
{
    const Json good = parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","bot_id":"b",
        "prompt":"p","run_at":1700000000.25,"status":"dispatching","error_code":null,
        "run_id":null,"series_id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})");
    const ScheduledTask task = ScheduledTask::fromJson(good);
    // The quarter second survives: 1700000000.25 becomes 1700000000250 milliseconds.
    EXPECT_EQ(task.runAt, Instant::fromMillis(1'700'000'000'250LL, true));
    EXPECT_TRUE(task.isDispatching());
    EXPECT_EQ(task.seriesId, QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));

    // The number 1e16 has the right type but is too large: in milliseconds it would be 1e19,
    // beyond the roughly 9.2e18 a signed 64-bit integer holds. The run id may be null, as in the
    // good sample, but "r" is not accepted as an id.
    for (const auto &[key, value] : std::initializer_list<std::pair<const char *, Json>>{
             {"status", "queued"}, {"run_at", "1700000000"}, {"run_at", 1e16}, {"run_id", "r"}}) {
        // Starting from the good record each time keeps one fault per case.
        Json bad = good;
        bad[key] = value;
        EXPECT_EQ(localFailure([&] { ScheduledTask::fromJson(bad); }),
                  QStringLiteral("The Orvo server returned an invalid scheduled task."))
            << key;
    }
    // A reply that is not an object has its own sentence, without the "an" of the one above, so
    // the two texts cannot share a constant.
    EXPECT_EQ(localFailure([] { ScheduledTask::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned invalid scheduled task."));
}

} // namespace
} // namespace orvo
