/*
 * Checks how a run and one of its events become the progress line shown in a chat. The helpers
 * build a run with a chosen status and an event with chosen data, and runProgressMessage turns the
 * pair into a message or nothing. A line needs both a usable note and a run that is not finished,
 * so the tests vary one side while keeping the other good.
 */
#include "services/control_plane/runs/agent_runs.h"
#include "services/control_plane/runs/run_progress.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::kRunId;
using test::parsed;

// The creation time of 5,000 ms is the base from which the expected time of the line is worked
// out.
AgentRun runIn(AgentRunStatus status)
{
    AgentRun run;
    run.id = kRunId;
    run.botId = QStringLiteral("bot");
    run.conversationId = QStringLiteral("c1");
    run.status = status;
    run.createdAt = Instant::fromMillis(5'000, true);
    return run;
}

// The data is moved into a shared constant object. The sequence number is fixed at 4 and must not
// show up in the line's id.
AgentRunEvent eventOf(const QString &type, Json data)
{
    AgentRunEvent event;
    event.seq = 4;
    event.eventType = type;
    event.dataJson = std::make_shared<const Json>(std::move(data));
    return event;
}

Json note(const QString &text)
{
    return Json{{"progress_message", text.toStdString()}};
}

// The id is built from the run alone, so a later note of the same run yields the same id.
TEST(RunProgress, LineForANoteOfAWorkingRun)
{
    const QString text = QStringLiteral("  Reading the files ");
    const auto line = runProgressMessage(runIn(AgentRunStatus::running),
                                         eventOf(QStringLiteral("tool"), note(text)));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->id, QStringLiteral("run:") + kRunId + QStringLiteral(":progress"));
    EXPECT_EQ(line->id, runProgressId(kRunId));
    EXPECT_EQ(line->role, MessageRole::system);
    EXPECT_EQ(line->content, text); // untrimmed
    // One microsecond after the run's creation: 5,000 ms is 5,000,000 µs, plus 1.
    EXPECT_EQ(line->createdAt, Instant::fromMicros(5'000'001, true));
    EXPECT_EQ(line->botId, QStringLiteral("bot"));
    EXPECT_EQ(line->runId, kRunId);
    EXPECT_EQ(line->receipt, MessageReceipt::none);
    EXPECT_EQ(line->addressable, false);
    EXPECT_FALSE(line->systemLine);
    EXPECT_FALSE(line->error);
    EXPECT_TRUE(line->attachments.isEmpty());
    EXPECT_TRUE(line->reactions.isEmpty());
}

// The no-break space counts as blank too, so the second case has nothing to show. Bad data gives
// no line rather than an error.
TEST(RunProgress, NotesThatGiveNoLine)
{
    struct Case {
        const char *name;
        Json data;
    };
    const Case cases[] = {
        {"1001 characters", note(QString(1001, u'x'))},
        {"blanks only", note(QStringLiteral(" \t\u00a0"))},
        {"not a string", Json{{"progress_message", 5}}},
        {"missing", Json::object()},
    };
    // A queued run is not finished, so a missing line can be blamed on the note alone.
    const AgentRun run = runIn(AgentRunStatus::queued);
    for (const Case &c : cases)
        EXPECT_EQ(runProgressMessage(run, eventOf(QStringLiteral("tool"), c.data)), std::nullopt)
            << c.name;
    // 1000 characters is the longest note accepted; the 1001 above is one too many.
    EXPECT_TRUE(
        runProgressMessage(run, eventOf(QStringLiteral("tool"), note(QString(1000, u'x')))));
}

// Either side can end the progress: a finished status with an ordinary event, or an ending event
// while the status still says running or queued. A run that needs reconciliation still counts as
// working.
TEST(RunProgress, FinishedRunsAndEndingEvents)
{
    struct Case {
        AgentRunStatus status;
        const char *eventType;
        bool finished;
    };
    const Case cases[] = {
        {AgentRunStatus::running, "tool", false},
        {AgentRunStatus::waitingForChild, "tool", false},
        {AgentRunStatus::needsReconciliation, "tool", false},
        {AgentRunStatus::running, "run_completed", true},
        {AgentRunStatus::running, "run_cancelled", true},
        {AgentRunStatus::queued, "run_failed", true},
        {AgentRunStatus::running, "uncertain_outcome_acknowledged", true},
        {AgentRunStatus::completed, "tool", true},
        {AgentRunStatus::closedUncertain, "tool", true},
    };
    for (const Case &c : cases) {
        // The note is a good one, so a line is missing just when the run is finished.
        const AgentRunEvent event =
            eventOf(QString::fromLatin1(c.eventType), note(QStringLiteral("working")));
        EXPECT_EQ(runProgressFinished(runIn(c.status), event), c.finished) << c.eventType;
        EXPECT_EQ(runProgressMessage(runIn(c.status), event).has_value(), !c.finished)
            << c.eventType;
    }
}

} // namespace
} // namespace orvo
