/*
 * Checks the teaching records on their own: sessions with their steps, list summaries, and saved
 * skills with their demonstration. Small builders supply valid JSON, each case spoils one value,
 * and the resulting sentence shows which record refused it. The last test goes the other way,
 * writing records to JSON and reading that output back to the same JSON. The same field can have
 * different rules in different records, so a change to one reader should not be carried over
 * blindly to another.
 */
#include "core/json.h"
#include "services/control_plane/teaching/teaching.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

const QString kTeachingSessionSentence =
    QStringLiteral("The Orvo server returned an invalid teaching session.");
const QString kTeachingStepSentence =
    QStringLiteral("The Orvo server returned an invalid teaching step.");
const QString kTeachingSkillSentence =
    QStringLiteral("The Orvo server returned an invalid saved skill.");

// Has no explanation key, so a session built from it also shows that a step may omit one. The
// upper-case id lets tests see it lower-cased.
Json teachingStepJson()
{
    return parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","step_number":1,
        "source_sequence":1,"events":[{"type":"click","x":1}]})");
}

// Uses an empty bot_id and the state "saved", both accepted in a full session but refused in a
// summary. Each step added is the same, id and step number included, and the reader takes such
// repeats.
Json teachingSessionJson(int steps)
{
    Json session = parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"",
        "state":"saved","lease_generation":1,"steps":[]})");
    for (int i = 0; i < steps; ++i)
        session["steps"].push_back(teachingStepJson());
    return session;
}

TEST(TeachingSessionRecord, StepsAndOverflow)
{
    // Two hundred steps is the most a session may hold; the table below refuses 201.
    const TeachingSession session = TeachingSession::fromJson(teachingSessionJson(200));
    EXPECT_EQ(session.steps.size(), 200);
    EXPECT_EQ(session.steps[0].id, QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    // Events are optional and kept as raw JSON, hence the dereference before indexing.
    EXPECT_EQ((*session.steps[0].events)[0]["type"], "click");
    EXPECT_FALSE(session.captureOverflow);
    EXPECT_FALSE(session.isActive());
    // Only the state changes in the copy; the steps come along, as the next line checks.
    EXPECT_EQ(session.copyWith(QStringLiteral("paused")).state, QStringLiteral("paused"));
    EXPECT_EQ(session.copyWith(QStringLiteral("paused")).steps.size(), 200);

    Json nullOverflow = teachingSessionJson(0);
    // Null counts as no overflow, the same as a missing key, while text such as "no" is refused.
    nullOverflow["capture_overflow"] = nullptr;
    EXPECT_FALSE(TeachingSession::fromJson(nullOverflow).captureOverflow);
    nullOverflow["capture_overflow"] = true;
    EXPECT_TRUE(TeachingSession::fromJson(nullOverflow).captureOverflow);

    struct Case {
        const char *name;
        Json value;
        QString sentence;
    };
    // Spoils one key of the single step in a fresh session; the marker "<erase>" removes the key
    // instead of setting it.
    auto withStep = [](const char *key, const Json &value) {
        Json session = teachingSessionJson(1);
        if (value == "<erase>")
            session["steps"][0].erase(key);
        else
            session["steps"][0][key] = value;
        return session;
    };
    // Does the same for a key of the session itself, with no steps that could fail first.
    auto with = [](const char *key, const Json &value) {
        Json session = teachingSessionJson(0);
        session[key] = value;
        return session;
    };
    // A fault inside a step keeps the step's own sentence even though a whole session is being
    // read. Numbers must be integers from 1 up: generation 0 is too small, and 1.0 is refused for
    // being a real number.
    const Case cases[] = {
        {"201 steps", teachingSessionJson(201), kTeachingSessionSentence},
        {"step number 0", withStep("step_number", 0), kTeachingStepSentence},
        {"no source sequence", withStep("source_sequence", "<erase>"), kTeachingStepSentence},
        {"event text", withStep("events", parsed(R"(["click"])")), kTeachingStepSentence},
        {"explanation number", withStep("explanation", 1), kTeachingStepSentence},
        {"generation 0", with("lease_generation", 0), kTeachingSessionSentence},
        {"generation real", with("lease_generation", 1.0), kTeachingSessionSentence},
        {"state", with("state", "stopped"), kTeachingSessionSentence},
        {"overflow text", with("capture_overflow", "no"), kTeachingSessionSentence},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { TeachingSession::fromJson(c.value); }), c.sentence) << c.name;
}

TEST(TeachingSummaryRecord, Rejections)
{
    const Json good = parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1",
        "state":"review","lease_generation":3,"step_count":200})");
    EXPECT_EQ(TeachingSessionSummary::fromJson(good).stepCount, 200);
    // The step count may run from 0 to 200, so -1 and 201 fall just outside; the good sample
    // covers 200 and the API tests cover 0. An empty bot_id and the state "saved" fail here
    // although a full session accepts both.
    const std::pair<const char *, Json> cases[] = {
        {"step_count", 201},        {"step_count", -1}, {"bot_id", ""},
        {"capture_overflow", "no"}, {"state", "saved"}, {"lease_generation", 0},
    };
    for (const auto &[key, value] : cases) {
        // Copies the good summary so that faults do not add up across cases.
        Json summary = good;
        summary[key] = value;
        EXPECT_EQ(localFailure([&] { TeachingSessionSummary::fromJson(summary); }),
                  QStringLiteral("The Orvo server returned an invalid teaching-session list."))
            << key;
    }
}

TEST(TeachingSkillRecord, Demonstration)
{
    // Steps inside a skill carry neither an id nor a source sequence, and the skill's name may be
    // empty.
    Json skill = parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1","name":"",
        "instructions":"i","demonstration":{"kind":"human_input_example","steps":[
        {"step_number":1,"events":[],"explanation":null}]}})");
    const TeachingSkill read = TeachingSkill::fromJson(skill);
    // In Qt a null QString compares equal to an empty one, so this checks for no text, not for a
    // null string.
    EXPECT_EQ(read.name, QString());
    ASSERT_EQ(read.steps.size(), 1);
    EXPECT_EQ(read.steps[0].explanation, std::nullopt);

    Json otherKind = skill;
    otherKind["demonstration"]["kind"] = "recording";
    Json missing = skill;
    missing.erase("demonstration");
    Json tooMany = skill;
    // The sample already has one step, so adding 200 makes 201, one over the limit tested for
    // sessions.
    for (int i = 0; i < 200; ++i)
        tooMany["demonstration"]["steps"].push_back(skill["demonstration"]["steps"][0]);
    Json badStep = skill;
    badStep["demonstration"]["steps"][0]["step_number"] = 0;
    // A bad step here reports the skill sentence, unlike in a session, where the step's own
    // sentence comes through.
    for (const Json &value : {otherKind, missing, tooMany, badStep})
        EXPECT_EQ(localFailure([&] { TeachingSkill::fromJson(value); }), kTeachingSkillSentence);
}

TEST(TeachingRecordsJson, WriteTheServerKeysAndReadBack)
{
    // Optional values are filled in so that the written form shows each of them, including the
    // overflow flag and the explanation.
    Json sessionSample = teachingSessionJson(1);
    sessionSample["state"] = "review";
    sessionSample["bot_id"] = "bot-1";
    sessionSample["capture_overflow"] = true;
    sessionSample["steps"][0]["source_sequence"] = 7;
    sessionSample["steps"][0]["explanation"] = "Open the invoice";
    const Json session = TeachingSession::fromJson(sessionSample).toJson();
    // The output matches the input except for the step id, which was upper case and is written in
    // lower case.
    EXPECT_EQ(session, parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1",
        "state":"review","lease_generation":1,"steps":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e",
        "step_number":1,"source_sequence":7,"events":[{"type":"click","x":1}],
        "explanation":"Open the invoice"}],"capture_overflow":true})"));
    // Reading the written form and writing it again must change nothing.
    EXPECT_EQ(TeachingSession::fromJson(session).toJson(), session);

    // A null overflow reads as false, and a false flag is left out when written.
    const Json summary =
        TeachingSessionSummary::fromJson(
            parsed(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","bot_id":"bot-1",
                "state":"paused","lease_generation":3,"step_count":12,"capture_overflow":null})"))
            .toJson();
    EXPECT_EQ(summary, parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1",
        "state":"paused","lease_generation":3,"step_count":12})"));
    EXPECT_EQ(TeachingSessionSummary::fromJson(summary).toJson(), summary);

    // The step number starts at 2, so numbering need not begin at 1. The missing explanation is
    // written as an explicit null.
    const Json skill = TeachingSkill::fromJson(
                           parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1",
        "name":"File an invoice","instructions":"Use the March template.","demonstration":{
        "kind":"human_input_example","steps":[{"step_number":2,"events":[{"type":"key"}]}]}})"))
                           .toJson();
    EXPECT_EQ(skill, parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1",
        "name":"File an invoice","instructions":"Use the March template.","demonstration":{
        "kind":"human_input_example","steps":[{"step_number":2,"events":[{"type":"key"}],
        "explanation":null}]}})"));
    EXPECT_EQ(TeachingSkill::fromJson(skill).toJson(), skill);

    // A step made in code without events still writes a list the reader takes.
    TeachingSkillStep bare;
    EXPECT_EQ(bare.toJson()["events"], Json::array());
    // A default step has number 1, the lowest the reader accepts, so it can be read back without
    // setting anything.
    EXPECT_EQ(TeachingSkillStep::fromJson(bare.toJson()).stepNumber, 1);
}

} // namespace
} // namespace orvo
