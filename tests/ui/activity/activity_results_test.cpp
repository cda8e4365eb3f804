/*
 * Checks the functions that turn a run's status and event list into what the interface shows:
 * texts, files, steps or a message, and also tool names, dates and status labels. Small builders
 * wrap JSON into events and events into a run, which resultSections() reduces to sections that are
 * compared with expected values. The tests share nothing but two constant ids, so they can run in
 * any order. Most of the inputs sit right at a limit or just past it, so a changed limit shows up
 * as a changed count or length.
 */
#include "ui/activity/activity_results.h"

#include "core/json.h"
#include "support/json_mutations.h"
#include "support/local_zone.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace orvo {
namespace {

using activity::PublicToolStep;
using activity::RunResultMessage;
using activity::RunResultSections;

const QString kResultsBot = QStringLiteral("nova");
// A full id of 36 characters in lower case; tests derive the upper-case and the cut-off variants
// from it.
const QString kResultsFileId = QStringLiteral("3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f5a6b");

// The JSON is held through a shared pointer to const, so copies of an event in several lists share
// one payload.
AgentRunEvent resultEvent(std::int64_t seq, const char *type, Json data)
{
    AgentRunEvent made;
    made.seq = seq;
    made.eventType = QString::fromUtf8(type);
    made.dataJson = std::make_shared<const Json>(std::move(data));
    return made;
}

ActivityRunDetails resultRun(AgentRunStatus status, QList<AgentRunEvent> events,
                             bool truncated = false)
{
    ActivityRunDetails details;
    details.run.id = QStringLiteral("5e0c7a3b-2f1d-4b8e-9c6a-7d4e3f2a1b0c");
    details.run.botId = kResultsBot;
    details.run.status = status;
    details.events = std::move(events);
    details.truncated = truncated;
    return details;
}

// Leaves out bot_id, so a file made here names no owner; tests that need an owner add the field
// themselves.
Json resultFile(const QString &id, const char *name = "report.pdf")
{
    return Json{
        {"id", id.toStdString()}, {"filename", name}, {"size_bytes", 120}, {"sha256", "ab"}};
}

TEST(ActivityResultSections, MessagesAreKeptAsSentCutAtTwentyThousandUnits)
{
    // Exactly at the limit, so it must come through untouched.
    const QString exact(20'000, QChar(u'a'));
    // Two spaces and 19,999 letters make 20,001 units, one over the limit. The leading spaces
    // count, so the cut removes a single b.
    const QString longer = QStringLiteral("  ") + QString(19'999, QChar(u'b'));
    const RunResultSections sections = activity::resultSections(
        resultRun(AgentRunStatus::completed,
                  {resultEvent(1, "assistant_message", Json{{"content", " \n\t "}}),
                   resultEvent(2, "assistant_message", Json{{"content", exact.toStdString()}}),
                   resultEvent(3, "assistant_message", Json{{"content", longer.toStdString()}}),
                   resultEvent(4, "assistant_message", Json{{"content", 42}}),
                   resultEvent(5, "assistant_message", Json{{"content", "  Done.  "}})}));
    // Five events leave three texts: the one with nothing but whitespace and the one whose content
    // is a number are dropped.
    ASSERT_EQ(sections.texts.size(), 3);
    EXPECT_EQ(sections.texts[0], exact);
    // The added 20 units are two line breaks and the 18 characters of "[Output shortened]". They
    // come on top of the limit, not out of it.
    EXPECT_EQ(sections.texts[1].size(), 20'000 + 20);
    EXPECT_TRUE(sections.texts[1].startsWith(QStringLiteral("  b")));
    EXPECT_TRUE(sections.texts[1].endsWith(QStringLiteral("b\n\n[Output shortened]")));
    EXPECT_EQ(sections.texts[2], QStringLiteral("  Done.  "));
    EXPECT_FALSE(sections.message);
}

TEST(ActivityResultSections, LongMessagesOfWideCharactersAndLateTextAreCutByUnits)
{
    // 30,000 signs take 90,000 bytes, yet 20,000 signs must remain. A cut counted in bytes would
    // leave about 6,666.
    const QString euros(30'000, QChar(0x20AC)); // three UTF-8 bytes each
    // The one visible character lies far behind the cut. The text is still kept, so whether a
    // message is blank is judged on its whole content and not on the part that remains.
    const QString lateText = QString(90'000, QChar(u' ')) + QStringLiteral("x");
    const QString allBlank(90'000, QChar(u' '));
    const RunResultSections sections = activity::resultSections(resultRun(
        AgentRunStatus::completed,
        {resultEvent(1, "assistant_message", Json{{"content", euros.toStdString()}}),
         resultEvent(2, "assistant_message", Json{{"content", allBlank.toStdString()}}),
         resultEvent(3, "assistant_message", Json{{"content", lateText.toStdString()}})}));
    // The message of spaces alone is dropped even at this length, which leaves the euros and the
    // late text.
    ASSERT_EQ(sections.texts.size(), 2);
    EXPECT_EQ(sections.texts[0], euros.left(20'000) + QStringLiteral("\n\n[Output shortened]"));
    EXPECT_EQ(sections.texts[1],
              QString(20'000, QChar(u' ')) + QStringLiteral("\n\n[Output shortened]"));
}

TEST(ActivityResultSections, StepsFollowTheirCallIdsAndLongIdsFallBackToTheSequence)
{
    // Too long to be used as a call id, so the finish that carries the same id can't be matched to
    // its start, and that step stays "running".
    const std::string longId(129, 'c');
    const RunResultSections sections = activity::resultSections(resultRun(
        AgentRunStatus::completed,
        {resultEvent(1, "tool_started", Json{{"name", "web_search"}, {"tool_call_id", "a"}}),
         resultEvent(2, "tool_started",
                     Json{{"name", "browser.openURL"}, {"tool_call_id", longId}}),
         resultEvent(3, "tool_finished", Json{{"tool_call_id", longId}}),
         resultEvent(4, "tool_finished", Json{{"tool_call_id", "a"}}),
         resultEvent(5, "tool_started", Json{{"name", "shell"}, {"tool_call_id", "b"}}),
         resultEvent(6, "tool_failed", Json{{"tool_call_id", "b"}}),
         resultEvent(7, "tool_started",
                     Json{{"name", std::string(101, 'x')}, {"tool_call_id", "d"}}),
         resultEvent(8, "tool_finished", Json{{"tool_call_id", "nobody"}}),
         // The same call started again shows twice, both times as its latest start.
         resultEvent(9, "tool_started", Json{{"name", "files.read"}, {"tool_call_id", "a"}})}));
    // Steps stand in the order of their starts, not of their ends. Call "a" finished at 4 but
    // started again at 9, so both of its rows show the later name and status. The start with a
    // name of 101 characters and the finish for "nobody" add no row.
    const QList<PublicToolStep> expected = {
        {QStringLiteral("Files Read"), QStringLiteral("running")},
        {QStringLiteral("Browser OpenURL"), QStringLiteral("running")},
        {QStringLiteral("Shell"), QStringLiteral("failed")},
        {QStringLiteral("Files Read"), QStringLiteral("running")},
    };
    EXPECT_EQ(sections.steps, expected);
}

TEST(ActivityResultSections, FilesAreTakenOncePerIdOnlyFromTheRunsBot)
{
    const QString upper = kResultsFileId.toUpper();
    // Valid in all but its owner: "atlas" is not the run's bot, so the file is left out.
    Json foreign = resultFile(QStringLiteral("aaaaaaaa-5a4d-4e6f-9b7a-1c2d3e4f5a6b"));
    foreign["bot_id"] = "atlas";
    // A null owner is treated like a missing one, so this file stays. Its negative size becomes 0
    // and its overlong hash an empty string: bad details are reset without losing the file.
    Json nullBot = resultFile(QStringLiteral("bbbbbbbb-5a4d-4e6f-9b7a-1c2d3e4f5a6b"), "notes.md");
    nullBot["bot_id"] = nullptr;
    nullBot["size_bytes"] = -4;
    nullBot["sha256"] = std::string(129, 'f');
    // Event 2 repeats an id, so the first name stands. The rest after event 4 fail one by one: an
    // id that is a path, an id one character short at 35, an empty filename, and no filename at
    // all.
    const RunResultSections sections = activity::resultSections(resultRun(
        AgentRunStatus::completed,
        {resultEvent(1, "assistant_attachment", resultFile(upper)),
         resultEvent(2, "assistant_attachment", resultFile(upper, "again.pdf")),
         resultEvent(3, "assistant_attachment", foreign),
         resultEvent(4, "assistant_attachment", nullBot),
         resultEvent(5, "assistant_attachment",
                     resultFile(QStringLiteral("../../etc/passwd-aaaa-bbbb-cccc-dd"))),
         resultEvent(6, "assistant_attachment", resultFile(kResultsFileId.left(35))),
         resultEvent(7, "assistant_attachment",
                     resultFile(QStringLiteral("cccccccc-5a4d-4e6f-9b7a-1c2d3e4f5a6b"), "")),
         resultEvent(8, "assistant_attachment", Json{{"id", kResultsFileId.toStdString()}})}));
    ASSERT_EQ(sections.files.size(), 2);
    // The id keeps the capitals it was sent with.
    EXPECT_EQ(sections.files[0].id, upper);
    EXPECT_EQ(sections.files[0].filename, QStringLiteral("report.pdf"));
    EXPECT_EQ(sections.files[0].sizeBytes, 120);
    EXPECT_EQ(sections.files[0].botId, kResultsBot);
    EXPECT_EQ(sections.files[1].filename, QStringLiteral("notes.md"));
    EXPECT_EQ(sections.files[1].sizeBytes, 0);
    EXPECT_EQ(sections.files[1].sha256, QString());
}

TEST(ActivityResultSections, MessageCardsByRunStatus)
{
    // Holds both a text and a file, so that the uncertain statuses have something to hold back.
    const QList<AgentRunEvent> content = {
        resultEvent(1, "assistant_message", Json{{"content", "Result"}}),
        resultEvent(2, "assistant_attachment", resultFile(kResultsFileId))};
    const RunResultMessage unknown{
        QStringLiteral("Outcome unknown"),
        QStringLiteral("The task may have made changes before its connection ended. Orvo did not "
                       "retry it.")};
    struct Case {
        AgentRunStatus status;
        QList<AgentRunEvent> events;
        std::optional<RunResultMessage> message;
    };
    const QString task = QStringLiteral("Task result");
    // The two uncertain statuses get their message even though there is content. The other
    // messages need a run with no events, and the wording then depends on the status; waiting for
    // a child reads the same as running. The last case has content and a certain status, so no
    // message is due.
    const QList<Case> cases = {
        {AgentRunStatus::closedUncertain, content, unknown},
        {AgentRunStatus::needsReconciliation, content, unknown},
        {AgentRunStatus::completed,
         {},
         RunResultMessage{task, QStringLiteral("The task completed without a text result or "
                                               "attached files.")}},
        {AgentRunStatus::running,
         {},
         RunResultMessage{task, QStringLiteral("This task is still running. No result has been "
                                               "recorded yet.")}},
        {AgentRunStatus::waitingForChild,
         {},
         RunResultMessage{task, QStringLiteral("This task is still running. No result has been "
                                               "recorded yet.")}},
        {AgentRunStatus::failed,
         {},
         RunResultMessage{task, QStringLiteral("This task did not complete. The server did not "
                                               "provide a safe result.")}},
        {AgentRunStatus::cancelled,
         {},
         RunResultMessage{task,
                          QStringLiteral("This task was stopped before a result was available.")}},
        {AgentRunStatus::completed, content, std::nullopt},
    };
    for (const Case &c : cases) {
        const RunResultSections sections = activity::resultSections(resultRun(c.status, c.events));
        EXPECT_EQ(sections.message, c.message) << agentRunStatusName(c.status).toStdString();
        // A message replaces the result, so texts and files must be empty beside it, even where
        // the run had both.
        if (c.message) {
            EXPECT_TRUE(sections.texts.isEmpty());
            EXPECT_TRUE(sections.files.isEmpty());
        }
    }
}

TEST(ActivityResultSections, TheTruncationNoteBelongsToTheResultTexts)
{
    const RunResultSections withText = activity::resultSections(
        resultRun(AgentRunStatus::completed,
                  {resultEvent(1, "assistant_message", Json{{"content", "x"}})}, true));
    EXPECT_TRUE(withText.truncatedNote);
    // The run is just as truncated as the one above, but has no text for the note to stand with.
    // The step also counts as something to show, so the completed run gets no message about
    // missing results.
    const RunResultSections stepsOnly = activity::resultSections(resultRun(
        AgentRunStatus::completed,
        {resultEvent(1, "tool_started", Json{{"name", "shell"}, {"tool_call_id", "a"}})}, true));
    EXPECT_FALSE(stepsOnly.truncatedNote);
    EXPECT_FALSE(stepsOnly.message);
}

TEST(ActivityResultSections, MalformedEventsAreSkippedOneByOne)
{
    // Wrong types everywhere, then mutated event objects: none may fail the walk.
    QList<AgentRunEvent> events = {
        resultEvent(1, "assistant_message", Json::array({1, 2})),
        resultEvent(2, "tool_started", Json{{"name", Json::object()}, {"tool_call_id", 7}}),
        resultEvent(3, "tool_finished", Json{{"tool_call_id", Json::array()}}),
        resultEvent(4, "assistant_attachment", Json{{"id", 12}, {"filename", true}}),
        resultEvent(5, "assistant_message", Json{{"content", "kept"}})};
    test::JsonMutator mutator(67);
    const QByteArray seed = R"({"content":"hello","name":"web.search","tool_call_id":"t1",)"
                            R"("id":"3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f5a6b","filename":"a.txt",)"
                            R"("bot_id":"nova","size_bytes":3})";
    const char *types[] = {"assistant_message", "tool_started", "tool_finished",
                           "assistant_attachment"};
    for (int i = 0; i < 400; ++i) {
        // Mutations that no longer parse as an object are skipped, so what reaches the walk is
        // well-formed JSON with damaged or missing fields.
        const std::optional<Json> parsed = json::parseObject(mutator.mutate(seed));
        if (parsed)
            events.append(resultEvent(10 + i, types[i % 4], *parsed));
    }
    const RunResultSections sections =
        activity::resultSections(resultRun(AgentRunStatus::completed, events));
    ASSERT_FALSE(sections.texts.isEmpty());
    EXPECT_EQ(sections.texts.constLast().isEmpty(), false);
    EXPECT_TRUE(sections.texts.contains(QStringLiteral("kept")));
    // Mutations that still hold the original file id collapse into one file. A second entry would
    // mean that a changed id was accepted or that one id was taken twice.
    EXPECT_LE(sections.files.size(), 1);
}

TEST(ActivityResultSections, FiveThousandEventsWithLongTextsWalkInOnePass)
{
    QList<AgentRunEvent> events;
    const std::string text(30'000, 'w');
    for (int i = 1; i <= 5'000; ++i) {
        // Whole-number division gives two neighbours the same id: 6 and 7 both become "call-3".
        const std::string id = "call-" + std::to_string(i / 2);
        // Tested before odd and even, so multiples of five become messages whichever they are:
        // 5,000 / 5 = 1,000 texts, the number expected below.
        if (i % 5 == 0)
            events.append(resultEvent(i, "assistant_message", Json{{"content", text}}));
        else if (i % 2 == 1)
            events.append(
                resultEvent(i, "tool_started", Json{{"name", "web_search"}, {"tool_call_id", id}}));
        else
            events.append(resultEvent(i, "tool_finished", Json{{"tool_call_id", id}}));
    }
    const RunResultSections sections =
        activity::resultSections(resultRun(AgentRunStatus::completed, events, true));
    EXPECT_EQ(sections.texts.size(), 1'000);
    // The 30,000 characters are cut to 20,000 and the 20 units of the note are added.
    EXPECT_EQ(sections.texts.first().size(), 20'000 + 20);
    EXPECT_TRUE(sections.truncatedNote);
}

TEST(ActivityToolName, DisplayNames)
{
    // Underscores, dots and hyphens split words, a run of them counts once, and those at the ends
    // disappear. Other characters, such as the percent sign, the accented letters and the space,
    // are dropped without splitting, so "tool" joins the word before it. "Action" stands in when
    // nothing usable was given; a name made of separators alone gives an empty string instead.
    // Only the first letter of a word is raised, which leaves "openURL" as "OpenURL".
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("web_search"), QStringLiteral("Web Search")},
        {QStringLiteral("web.search"), QStringLiteral("Web Search")},
        {QStringLiteral("browser.openURL"), QStringLiteral("Browser OpenURL")},
        {QStringLiteral("__"), QString()},
        {QStringLiteral("%%"), QStringLiteral("Action")},
        {QString(), QStringLiteral("Action")},
        {QStringLiteral("a--b..c"), QStringLiteral("A B C")},
        {QStringLiteral("r\u00e9sum\u00e9 tool"), QStringLiteral("Rsumtool")},
        {QStringLiteral("_files.read_"), QStringLiteral("Files Read")},
    };
    for (const auto &[raw, shown] : cases)
        EXPECT_EQ(activity::toolName(raw), shown) << raw.toStdString();
}

TEST(ActivityDates, HistoryAndCardTimesInLocalTime)
{
    // Must stay in scope for the whole test, because the formatted times depend on the local zone
    // of the machine.
    const test::PinnedLocalZone zone("America/New_York");
    struct Case {
        Instant time;
        const char *history;
        const char *card;
    };
    // Both formats use a 12-hour clock without a leading zero on the hour: 0:30 is 12:30 AM, noon
    // is 12:00 PM and 14:05 is 2:05 PM. The history form carries the year and the card form leaves
    // it out.
    const QList<Case> cases = {
        {test::localInstant(2025, 3, 7, 14, 5), "3/7/2025 \u00b7 2:05 PM", "3/7 \u00b7 2:05 PM"},
        {test::localInstant(2025, 3, 7, 0, 30), "3/7/2025 \u00b7 12:30 AM", "3/7 \u00b7 12:30 AM"},
        {test::localInstant(2025, 12, 24, 12, 0), "12/24/2025 \u00b7 12:00 PM",
         "12/24 \u00b7 12:00 PM"},
        {test::localInstant(2025, 3, 7, 21, 5), "3/7/2025 \u00b7 9:05 PM", "3/7 \u00b7 9:05 PM"},
        // A UTC instant is shown in the local zone: 02:05 UTC is 9:05 PM the day before.
        {Instant::fromQDateTime(QDateTime(QDate(2025, 3, 8), QTime(2, 5), Qt::UTC)),
         "3/7/2025 \u00b7 9:05 PM", "3/7 \u00b7 9:05 PM"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(activity::historyDate(c.time), QString::fromUtf8(c.history));
        EXPECT_EQ(activity::cardTime(c.time), QString::fromUtf8(c.card));
    }
}

TEST(ActivityStatusTexts, PillsCardStatusesAndNoRunSentences)
{
    // One row per status, with what the three lookups make of it. They group statuses differently,
    // so a label can't be derived from another one.
    struct Case {
        const char *status;
        const char *pill;
        QRgb pillColor;
        const char *card;
        const char *noRun;
    };
    // "queued" shows how they part: its pill says Running, its card the general Activity, and its
    // sentence is the general one too. "submitted" has the same pill and card but a sentence of
    // its own. "archived" stands for a status that none of them has a text for. Colours are
    // written as alpha, red, green, blue, so the leading FF means opaque.
    const QList<Case> cases = {
        {"pending", "Scheduled", 0xFFFFC56E, "Pending",
         "This scheduled task has not started. There is no result yet."},
        {"submitted", "Running", 0xFFFF895E, "Activity",
         "This task was accepted, but no run result is available yet."},
        {"running", "Running", 0xFFFF895E, "Running",
         "This task was accepted, but no run result is available yet."},
        {"queued", "Running", 0xFFFF895E, "Activity",
         "No run result is available for this activity."},
        {"waiting_for_child", "Running", 0xFFFF895E, "Activity",
         "No run result is available for this activity."},
        {"completed", "Completed", 0xFF80C89B, "Completed",
         "No run result is available for this activity."},
        {"failed", "Failed", 0xFFE58A83, "Failed",
         "This task did not complete. No result is available."},
        {"cancelled", "Cancelled", 0xFFA5A5AF, "Cancelled",
         "This task was cancelled before a result was recorded."},
        {"uncertain", "Outcome unknown", 0xFFFFC56E, "Outcome unknown",
         "The outcome is unknown. There is no confirmed result to show."},
        {"needs_reconciliation", "Outcome unknown", 0xFFFFC56E, "Activity",
         "No run result is available for this activity."},
        {"closed_uncertain", "Outcome unknown", 0xFFFFC56E, "Activity",
         "No run result is available for this activity."},
        {"archived", "Activity", 0xFFA5A5AF, "Activity",
         "No run result is available for this activity."},
    };
    for (const Case &c : cases) {
        const QString status = QString::fromUtf8(c.status);
        const activity::StatusLook pill = activity::statusPill(status);
        // The status is added to the failure output, since a row can't be told from the compared
        // labels alone: several share the same one.
        EXPECT_EQ(pill.label, QString::fromUtf8(c.pill)) << c.status;
        EXPECT_EQ(pill.color.rgba(), c.pillColor) << c.status;
        EXPECT_EQ(activity::cardStatus(status).label, QString::fromUtf8(c.card)) << c.status;
        EXPECT_EQ(activity::noRunMessage(status), QString::fromUtf8(c.noRun)) << c.status;
    }
    // The table covers just the card's label, so its colour and icon are checked here, for the
    // fallback look.
    EXPECT_EQ(activity::cardStatus(QStringLiteral("archived")).color.rgba(), 0xFFA5A5AFu);
    EXPECT_EQ(activity::cardStatus(QStringLiteral("archived")).icon, QStringLiteral("bolt"));
}

} // namespace
} // namespace orvo
