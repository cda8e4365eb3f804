/*
 * Checks how JSON from the server becomes runs, run events and questions, with no gateway or
 * request involved. The tests build a valid object, change or remove a field, and pass it to a
 * fromJson reader. They then compare the fields that were read, or use localFailure to catch the
 * refusal and compare its sentence. Event JSON also goes through expectEventReadersAgree as a
 * one-event page, so a change to one event reader has to be matched in the other.
 */
#include "services/control_plane/runs/agent_runs.h"

#include "support/gateway_fixture.h"
#include "support/json_text.h"
#include "support/page_reader_agreement.h"

namespace orvo {
namespace {

using test::kRunId;
using test::kRunIdUpper;
using test::localFailure;
using test::parsed;

const QString kInvalidRun = QStringLiteral("The Orvo server returned an invalid agent run.");
const QString kInvalidEvent = QStringLiteral("The Orvo server returned an invalid run event.");
const QString kInvalidQuestion = QStringLiteral("The Orvo server returned an invalid question.");

// Changes just the named field of an otherwise valid run, so a refusal can be put down to that
// field. A discarded Json value erases the key, while null is stored like any other value. That
// keeps "missing" and "null" as separate cases.
Json runWith(const char *key, Json value)
{
    Json run = parsed(
        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot","conversation_id":"c1",
                          "status":"running","created_at":1700000000})");
    if (value.is_discarded())
        run.erase(key);
    else
        run[key] = std::move(value);
    return run;
}

using test::absent;

TEST(AgentRunRecord, ReadsAndLowerCasesTheId)
{
    Json value = runWith("id", json::fromString(kRunIdUpper));
    // Neither of these two values may stop the run from being read, whatever its type.
    value["cancel_requested_at"] = "whatever";
    value["error_code"] = 7;
    const AgentRun run = AgentRun::fromJson(value);
    EXPECT_EQ(run.id, kRunId);
    EXPECT_EQ(run.botId, QStringLiteral("bot"));
    EXPECT_EQ(run.conversationId, QStringLiteral("c1"));
    EXPECT_EQ(run.status, AgentRunStatus::running);
    // A numeric time is in seconds: 1700000000 becomes 1,700,000,000,000 milliseconds.
    EXPECT_EQ(run.createdAt, Instant::fromMillis(1'700'000'000'000LL, true));
}

TEST(AgentRunRecord, RejectsEachBadField)
{
    struct Case {
        const char *name;
        Json value;
    };
    // "done" is well-formed text but names no known status. The boolean row makes sure that true
    // does not pass as the number 1 for a time.
    const Case cases[] = {
        {"not an object", parsed("[1]")},
        {"id missing", runWith("id", absent())},
        {"id not a UUID", runWith("id", "run-1")},
        {"bot id not a string", runWith("bot_id", 3)},
        {"conversation id empty", runWith("conversation_id", "")},
        {"conversation id missing", runWith("conversation_id", absent())},
        {"unknown status", runWith("status", "done")},
        {"created at unreadable text", runWith("created_at", "yesterday")},
        {"created at null", runWith("created_at", nullptr)},
        {"created at boolean", runWith("created_at", true)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { AgentRun::fromJson(c.value); }), kInvalidRun) << c.name;
    // Only the type of the bot id is checked.
    EXPECT_EQ(AgentRun::fromJson(runWith("bot_id", "")).botId, QString());
}

TEST(AgentRunRecord, StatusesAndTheirGetters)
{
    struct Case {
        const char *status;
        bool active;
        bool reconcile;
        bool closedUncertain;
    };
    // The three getters never overlap: at most one is true for a status. A run that needs
    // reconciliation does not count as active, and completed, failed and cancelled runs answer
    // false to all three.
    const Case cases[] = {
        {"queued", true, false, false},
        {"running", true, false, false},
        {"waiting_for_child", true, false, false},
        {"needs_reconciliation", false, true, false},
        {"completed", false, false, false},
        {"failed", false, false, false},
        {"cancelled", false, false, false},
        {"closed_uncertain", false, false, true},
    };
    for (const Case &c : cases) {
        const AgentRun run = AgentRun::fromJson(runWith("status", c.status));
        EXPECT_EQ(run.isActive(), c.active) << c.status;
        EXPECT_EQ(run.needsReconciliation(), c.reconcile) << c.status;
        EXPECT_EQ(run.closedWithUnknownOutcome(), c.closedUncertain) << c.status;
        // Turning the status back into its name must give the exact text that was read, so the two
        // mappings have to be changed together.
        EXPECT_EQ(agentRunStatusName(run.status), QLatin1String(c.status));
    }
}

TEST(AgentRunRecord, TimestampsRoundHalvesAwayFromZero)
{
    // 0.25 s is exactly 250 ms. 0.0005 s is half a millisecond and must become 1, and its negative
    // must become -1. Truncating, or rounding halves to even, would give 0 for both.
    EXPECT_EQ(AgentRun::fromJson(runWith("created_at", 0.25)).createdAt,
              Instant::fromMillis(250, true));
    EXPECT_EQ(AgentRun::fromJson(runWith("created_at", 0.0005)).createdAt,
              Instant::fromMillis(1, true));
    EXPECT_EQ(AgentRun::fromJson(runWith("created_at", -0.0005)).createdAt,
              Instant::fromMillis(-1, true));

    // Text with a trailing Z gives a UTC instant. The text below has no zone and must stay local,
    // and its space between date and time reads the same as a T.
    const Instant utc = AgentRun::fromJson(runWith("created_at", "2024-03-01T10:00:00Z")).createdAt;
    EXPECT_TRUE(utc.isUtc());
    EXPECT_EQ(utc, *Instant::parseIso8601(u"2024-03-01T10:00:00Z"));
    const Instant local =
        AgentRun::fromJson(runWith("created_at", "2024-03-01 10:00:00.5")).createdAt;
    EXPECT_FALSE(local.isUtc());
    EXPECT_EQ(local, *Instant::parseIso8601(u"2024-03-01T10:00:00.5"));
    // Beyond what an instant can hold is as invalid as any other bad value.
    EXPECT_EQ(localFailure([] { AgentRun::fromJson(runWith("created_at", 1e300)); }), kInvalidRun);
}

TEST(AgentRunEventRecord, ReadsAndRejects)
{
    const AgentRunEvent event = AgentRunEvent::fromJson(parsed(
        R"({"seq":3,"event_type":"assistant_message","data_json":{"content":"hi"},"created_at":1,"addressable":false})"));
    EXPECT_EQ(event.seq, 3);
    EXPECT_EQ(event.eventType, QStringLiteral("assistant_message"));
    EXPECT_EQ(event.data().dump(), R"({"content":"hi"})");
    EXPECT_EQ(event.createdAt, Instant::fromMillis(1000, true));
    EXPECT_EQ(event.addressable, false);
    EXPECT_EQ(
        test::expectEventReadersAgree(
            test::eventPageOf(parsed(
                R"({"seq":3,"event_type":"assistant_message","data_json":{"content":"hi"},"created_at":1,"addressable":false})")))
            .events.size(),
        1);

    // Builds a minimal event and adds the field from JSON text, so "1" becomes a number and a
    // quoted "yes" a string. A null pointer leaves the key out altogether. The same event is also
    // read as part of a page before its value is returned.
    const auto addressable = [](const char *value) {
        Json event = parsed(R"({"seq":1,"event_type":"x","data_json":{},"created_at":1})");
        if (value)
            event["addressable"] = Json::parse(value);
        test::expectEventReadersAgree(test::eventPageOf(event));
        return AgentRunEvent::fromJson(event).addressable;
    };
    // Only a JSON boolean gives a value. Another type reads as "not stated" and does not make the
    // event invalid.
    EXPECT_EQ(addressable("true"), true);
    EXPECT_EQ(addressable(R"("yes")"), std::nullopt);
    EXPECT_EQ(addressable("1"), std::nullopt);
    EXPECT_EQ(addressable(nullptr), std::nullopt);

    // A seq of 1.0 is refused although it equals 1, because JSON parsing keeps it as a
    // floating-point number. Likewise data_json must be an object itself, not text that contains
    // one.
    const char *bad[] = {
        R"({"seq":0,"event_type":"x","data_json":{},"created_at":1})",
        R"({"seq":1.0,"event_type":"x","data_json":{},"created_at":1})",
        R"({"seq":1,"event_type":"","data_json":{},"created_at":1})",
        R"({"seq":1,"event_type":"x","data_json":[],"created_at":1})",
        R"({"seq":1,"event_type":"x","data_json":"{}","created_at":1})",
        R"({"seq":1,"event_type":"x","data_json":{}})",
        R"("event")",
    };
    // Both ways of reading have to refuse with the same sentence, not merely fail.
    for (const char *text : bad) {
        EXPECT_EQ(localFailure([&] { AgentRunEvent::fromJson(parsed(text)); }), kInvalidEvent)
            << text;
        EXPECT_EQ(test::expectEventReadersAgree(test::eventPageOf(parsed(text))).failure,
                  kInvalidEvent)
            << text;
    }
}

TEST(RunQuestionRecord, ReadsEitherIdKeyAndLowerCases)
{
    // With no question_id in the object, the question's id comes from "id". Both UUIDs arrive in
    // upper case and must come out in lower case, so that later comparisons can be plain string
    // comparisons.
    const RunQuestion byId =
        RunQuestion::fromJson(parsed(R"({"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",
        "run_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","question":"Which?","options":["a","b"]})"));
    EXPECT_EQ(byId.id, QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
    EXPECT_EQ(byId.runId, kRunId);
    EXPECT_EQ(byId.options, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    // A null question_id counts as missing, so "id" is used here too. An empty list of options is
    // valid.
    const RunQuestion nullKey = RunQuestion::fromJson(parsed(R"({"question_id":null,
        "id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","run_id":"0f8fad5b-d9cb-469f-a165-70867728950e",
        "question":"q","options":[]})"));
    EXPECT_EQ(nullKey.id, QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
}

TEST(RunQuestionRecord, LimitsOfTextAndOptions)
{
    // Builds a question with the given text and the same option repeated the given number of
    // times, so the limits can be tested one at a time.
    const auto question = [](const QString &text, int options, const char *option = "o") {
        Json value = parsed(R"({"question_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7",
            "run_id":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
        value["question"] = json::fromString(text);
        value["options"] = Json::array();
        for (int i = 0; i < options; ++i)
            value["options"].push_back(option);
        return value;
    };
    // Both upper limits are inclusive: 4096 characters and 10 options still read. The cases below
    // go one past each, with 4097 and 11.
    EXPECT_EQ(RunQuestion::fromJson(question(QString(4096, u'q'), 10)).question.size(), 4096);

    struct Case {
        const char *name;
        Json value;
    };
    // Unlike null, text that is not a UUID makes the whole question invalid.
    Json questionIdWrong = question(QStringLiteral("q"), 1);
    questionIdWrong["question_id"] = "nope";
    Json optionsMissing = question(QStringLiteral("q"), 1);
    optionsMissing.erase("options");
    const Case cases[] = {
        {"4097 characters", question(QString(4097, u'q'), 1)},
        {"empty question", question(QString(), 1)},
        {"11 options", question(QStringLiteral("q"), 11)},
        {"an empty option", question(QStringLiteral("q"), 1, "")},
        {"question id not a UUID (id not read)", questionIdWrong},
        {"options missing", optionsMissing},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { RunQuestion::fromJson(c.value); }), kInvalidQuestion)
            << c.name;
    // A value that is not an object at all fails with a different sentence from an object with a
    // bad field.
    EXPECT_EQ(localFailure([] { RunQuestion::fromJson(Json("question")); }),
              QStringLiteral("The Orvo server returned invalid run question."));
}

} // namespace
} // namespace orvo
