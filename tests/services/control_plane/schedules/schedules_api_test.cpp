/*
 * Checks one-time tasks and repeating series through the gateway: what is validated before
 * sending, the exact request body and path, and how the reply is compared with what was asked. The
 * fixture gives the gateway a manual clock, so the allowed lead time can be tested to the
 * millisecond. Replies come from two builders that share one task id, and a test changes a single
 * field to provoke a refusal. Requests and replies pile up on the fake server during a test, hence
 * the clearing between steps.
 */
#include "core/clock.h"
#include "core/json.h"
#include "services/control_plane/schedules/schedules.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::expectFixedFailure;
using test::failureOf;
using test::kRunId;
using test::kRunIdUpper;
using test::ScriptedReply;

// Bad prompts and bad times share this sentence, so a test can tell them from a bad bot id but not
// from each other.
const QString kScheduleRefusal =
    QStringLiteral("Choose a task description and a time from 1 minute to 30 days away.");
const QString kDifferentTaskAfterCreate = QStringLiteral(
    "The Orvo server returned a different scheduled task. Refresh the task list to check its "
    "status.");

// The run time is pasted in as raw JSON, in seconds. The prompt goes between quotes unescaped, so
// it must not need escaping.
QByteArray scheduleTaskJson(const QByteArray &prompt, const QByteArray &runAt)
{
    return R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-1","prompt":")" + prompt +
           R"(","run_at":)" + runAt + R"(,"status":"pending"})";
}

// The bot id can be changed to imitate a reply that belongs to another bot.
QByteArray scheduleSeriesReply(const QByteArray &botId = "bot-1")
{
    return R"({"series":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":")" + botId +
           R"(","prompt":"p","repeat":{"pattern":"daily"},"time":"09:30","time_zone":"UTC",
        "time_zone_pinned":true,"starts_on":"2024-01-01","run_count":0,"state":"active",
        "summary":"","created_by":"","authority":"","version":4}})";
}

class SchedulesApiTest : public test::GatewayTest {
protected:
    // The gateway keeps using the address of the clock, which is already built here because
    // members are initialised before the constructor body runs.
    SchedulesApiTest() { gateway = makeGateway({.clock = &clock}); }

    // `now` is 1,700,000,000,000.4 ms: the lead is measured from the whole millisecond.
    ManualClock clock{Instant::fromMicros(1'700'000'000'000'400LL, true)};
    const QString bot = QStringLiteral("bot-1");
    const QByteArray tasksPath = "/v1/computers/bot-1/schedules";
    const QByteArray seriesPath = "/v1/computers/bot-1/schedule-series";
};

// Both ends of the range are included. The clock stands 400 µs past the whole millisecond, so the
// "60 s" case is really 59.9996 s away and would be refused if the lead were taken from the exact
// time.
TEST_F(SchedulesApiTest, CreateAcceptsOneMinuteToThirtyDaysAhead)
{
    const Instant now = Instant::fromMillis(1'700'000'000'000LL, true);
    struct Case {
        const char *name;
        Instant runAt;
        bool accepted;
    };
    // 59.999999 s is not rounded up to a minute. Thirty days are 30 × 86,400 s, or 2,592,000,000
    // ms.
    const Case cases[] = {
        {"60 s", now.addMillis(60'000), true},
        {"59.999 s", now.addMillis(59'999), false},
        {"60 s less a microsecond", now.addMicros(59'999'999), false},
        {"30 days", now.addMillis(2'592'000'000LL), true},
        {"30 days and 1 ms", now.addMillis(2'592'000'001LL), false},
        {"in the past", now.addMillis(-120'000), false},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        server.clearReplies();
        // Three decimals keep the milliseconds, as in 1700000060.000. The reply has to repeat the
        // requested time, or an accepted case would fail the comparison with the reply.
        const QByteArray runAt = QByteArray::number(c.runAt.millis() / 1000.0, 'f', 3);
        server.reply(
            "POST", tasksPath,
            ScriptedReply::json(200, "{\"schedule\":" + scheduleTaskJson("p", runAt) + "}"));
        // The prompt " p " is matched by a reply with "p", so it is trimmed before the two are
        // compared.
        const auto failure = test::controlPlaneFailure([&] {
            test::await(gateway->scheduledTasks().createScheduledTaskAt(bot, QStringLiteral(" p "),
                                                                        c.runAt));
        });
        if (c.accepted) {
            EXPECT_EQ(failure, std::nullopt) << c.name;
            EXPECT_EQ(server.requestCount(), 1) << c.name;
        } else {
            ASSERT_TRUE(failure) << c.name;
            EXPECT_EQ(failure->message(), kScheduleRefusal) << c.name;
            // A time out of range is caught before anything is sent.
            EXPECT_EQ(server.requestCount(), 0) << c.name;
        }
    }
}

// The requested time is a local one and the one read back is in UTC; they match because both mean
// the same moment.
TEST_F(SchedulesApiTest, CreateSendsARealRunTimeAndChecksTheReply)
{
    const Instant runAt = Instant::fromMillis(1'700'000'100'000LL, false); // a local time
    server.replyOnce(
        "POST", tasksPath,
        ScriptedReply::json(200, "{\"schedule\":" + scheduleTaskJson("p", "1700000100") + "}"));
    const ScheduledTask task = test::await(
        gateway->scheduledTasks().createScheduledTaskAt(bot, QStringLiteral("\tp\n"), runAt));
    EXPECT_EQ(task.runAt, Instant::fromMillis(1'700'000'100'000LL, true));
    // The body carries the trimmed prompt, and whole seconds are still written as a real number:
    // 1,700,000,100,000 ms becomes 1700000100.0.
    EXPECT_EQ(onlyRequest().body, QByteArray(R"({"prompt":"p","run_at":1700000100.0})"));

    // Each reply is a well-formed task that differs from the request in one field. A single
    // millisecond is enough to make it a different task.
    const std::pair<QByteArray, const char *> replies[] = {
        {scheduleTaskJson("p", "1700000100.001"), "run time 1 ms off"},
        {scheduleTaskJson("q", "1700000100"), "other prompt"},
        {R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","bot_id":"bot-2","prompt":"p","run_at":1700000100,"status":"pending"})",
         "other bot"},
    };
    for (const auto &[schedule, name] : replies) {
        server.replyOnce("POST", tasksPath,
                         ScriptedReply::json(200, "{\"schedule\":" + schedule + "}"));
        // The request has already gone out at this point, so the task may exist on the server;
        // that is why the sentence sends the user to the list instead of saying that nothing was
        // created.
        expectFixedFailure(failureOf(gateway->scheduledTasks().createScheduledTaskAt(
                               bot, QStringLiteral("p"), runAt)),
                           kDifferentTaskAfterCreate);
    }
}

// The prompt is checked first: while it is bad, its sentence wins even though "-bot" is invalid as
// well.
TEST_F(SchedulesApiTest, CreateRefusesBadPromptsBeforeTheBot)
{
    const Instant runAt = Instant::fromMillis(1'700'000'100'000LL, true);
    // 8190 letters of one byte and one "é" of two bytes make 8192 bytes in 8191 characters, so
    // counting characters instead of bytes would give another result.
    const QString limit = QString(8192 - 2, u'a') + QString::fromUtf8("\xC3\xA9"); // 8192 bytes
    server.reply("POST", tasksPath,
                 ScriptedReply::json(
                     200, "{\"schedule\":" + scheduleTaskJson(limit.toUtf8(), "1700000100") + "}"));
    // The trailing space would make 8193 bytes; the call passes because trimming comes before the
    // length check.
    test::await(gateway->scheduledTasks().createScheduledTaskAt(bot, limit + u' ', runAt));
    EXPECT_EQ(server.requestCount(), 1);

    server.clearRequests();
    // One byte too long, blank after trimming, and a NUL in the middle. The first has 8193 bytes
    // but just 8192 characters, so it is refused by the byte count.
    for (const QString &prompt :
         {limit + u'a', QStringLiteral("   "), QStringLiteral("a") + QChar(u'\0') + u'b'})
        expectFixedFailure(failureOf(gateway->scheduledTasks().createScheduledTaskAt(
                               QStringLiteral("-bot"), prompt, runAt)),
                           kScheduleRefusal);
    // With a good prompt the bot id is finally reached and gets its own sentence.
    expectFixedFailure(failureOf(gateway->scheduledTasks().createScheduledTaskAt(
                           QStringLiteral("-bot"), QStringLiteral("p"), runAt)),
                       QStringLiteral("This teammate ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SchedulesApiTest, ListAndCancelTasks)
{
    // 51 tasks are too many, and the list is refused whole rather than cut short. The tasks are
    // valid, so their number is the one thing wrong.
    QByteArray list = R"({"schedules":[)";
    for (int i = 0; i < 51; ++i)
        list += (i ? "," : "") + scheduleTaskJson("p", "1");
    server.replyOnce("GET", tasksPath, ScriptedReply::json(200, list + "]}"));
    const QString invalidList =
        QStringLiteral("The Orvo server returned an invalid schedule list.");
    expectFixedFailure(failureOf(gateway->scheduledTasks().listScheduledTasks(bot)), invalidList);
    // A missing list is an error, not an empty list.
    server.replyOnce("GET", tasksPath, ScriptedReply::json(200, "{}"));
    expectFixedFailure(failureOf(gateway->scheduledTasks().listScheduledTasks(bot)), invalidList);
    server.replyOnce(
        "GET", tasksPath,
        ScriptedReply::json(200, "{\"schedules\":[" + scheduleTaskJson("p", "1") + "]}"));
    EXPECT_EQ(test::await(gateway->scheduledTasks().listScheduledTasks(bot)).size(), 1);

    const QByteArray taskPath = tasksPath + '/' + kRunId.toUtf8();
    server.clearRequests();
    server.reply("DELETE", taskPath,
                 ScriptedReply::json(200, "{\"schedule\":" + scheduleTaskJson("p", "1") + "}"));
    // The id is given in upper case and has to appear in lower case in the path; the request has
    // no body.
    test::await(gateway->scheduledTasks().cancelScheduledTask(bot, kRunIdUpper));
    EXPECT_EQ(onlyRequest().path, taskPath);
    EXPECT_EQ(onlyRequest().body, QByteArray());

    // The reply still holds the builder's fixed id, which is not the id asked for, so the cancel
    // is reported as a mismatch.
    const QByteArray otherPath = tasksPath + '/' + test::kOtherRunId.toUtf8();
    server.reply("DELETE", otherPath,
                 ScriptedReply::json(200, "{\"schedule\":" + scheduleTaskJson("p", "1") + "}"));
    expectFixedFailure(
        failureOf(gateway->scheduledTasks().cancelScheduledTask(bot, test::kOtherRunId)),
        QStringLiteral("The Orvo server returned a different scheduled task."));
    server.clearRequests();
    // A malformed id must not be put into a path, so the call fails before a request is made.
    expectFixedFailure(
        failureOf(gateway->scheduledTasks().cancelScheduledTask(bot, QStringLiteral("task"))),
        QStringLiteral("This scheduled task ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SchedulesApiTest, SeriesListing)
{
    QByteArray page = R"({"series":[)";
    // Cuts the inner object out of the wrapped reply: the first 10 characters are {"series": and
    // the last one is the closing brace, hence size minus 11.
    const QByteArray series = scheduleSeriesReply().mid(10, scheduleSeriesReply().size() - 11);
    // 41 valid series are too many, and as with tasks the whole list is refused.
    for (int i = 0; i < 41; ++i)
        page += (i ? "," : "") + series;
    server.replyOnce("GET", seriesPath,
                     ScriptedReply::json(200, page + R"(],"enabled":true,"time_zone":"UTC"})"));
    expectFixedFailure(failureOf(gateway->scheduleSeries().listScheduleSeries(bot)),
                       QStringLiteral("The Orvo server returned an invalid repeating task list."));
    server.replyOnce("GET", seriesPath,
                     ScriptedReply::json(200, "{\"series\":[" + series +
                                                  R"(],"enabled":false,"time_zone":"UTC"})"));
    const auto read = test::await(gateway->scheduleSeries().listScheduleSeries(bot));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->series.size(), 1);
    // A switched-off feature still returns its series along with the flag.
    EXPECT_FALSE(read->enabled);

    // Not found is an answer here, an empty optional, whereas the 403 below is a failure. Callers
    // have to keep the two apart.
    answer("GET", seriesPath, test::errorBody("not_found"), 404);
    EXPECT_EQ(test::await(gateway->scheduleSeries().listScheduleSeries(bot)), std::nullopt);
    server.clearReplies();
    answer("GET", seriesPath, test::errorBody("forbidden"), 403);
    EXPECT_EQ(failureOf(gateway->scheduleSeries().listScheduleSeries(bot))->statusCode(), 403);
}

// Follows create, update and cancel in turn. The same daily series answers them all, even the
// monthly draft, so the reply is not compared with the draft's pattern.
TEST_F(SchedulesApiTest, SeriesChanges)
{
    server.reply("POST", seriesPath, ScriptedReply::json(200, scheduleSeriesReply()));
    ScheduleSeriesDraft draft;
    draft.prompt = QStringLiteral("p");
    // A monthly draft with no day set sends day_of_month as null instead of leaving it out.
    draft.repeat.pattern = QStringLiteral("monthly");
    draft.time = QStringLiteral("09:30");
    test::await(gateway->scheduleSeries().createScheduleSeries(bot, draft));
    EXPECT_EQ(
        onlyRequest().body,
        QByteArray(
            R"({"prompt":"p","repeat":{"pattern":"monthly","day_of_month":null},"time":"09:30"})"));

    const QByteArray idPath = seriesPath + '/' + kRunId.toUtf8();
    server.reply("PATCH", idPath, ScriptedReply::json(200, scheduleSeriesReply()));
    struct Case {
        const char *changes;
        const char *sent;
    };
    // The version argument, 4, always ends up in the body. It is appended when the changes lack
    // it, and it replaces the caller's 1 in place, so the order of keys stays the same.
    const Case cases[] = {
        {R"({"paused":true})", R"({"paused":true,"expected_version":4})"},
        {R"({"expected_version":1,"prompt":"q"})", R"({"expected_version":4,"prompt":"q"})"},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        test::await(gateway->scheduleSeries().updateScheduleSeries(bot, kRunIdUpper, 4,
                                                                   Json::parse(c.changes)));
        EXPECT_EQ(onlyRequest().body, QByteArray(c.sent)) << c.changes;
    }

    server.clearRequests();
    server.reply("DELETE", idPath, ScriptedReply::json(200, scheduleSeriesReply()));
    test::await(gateway->scheduleSeries().cancelScheduleSeries(bot, kRunIdUpper));
    EXPECT_EQ(onlyRequest().path, idPath);

    const QString different =
        QStringLiteral("The Orvo server returned a different repeating task.");
    // The reply carries the builder's id, not the one in the path, so the gateway must not report
    // this cancel as done.
    const QByteArray otherPath = seriesPath + '/' + test::kOtherRunId.toUtf8();
    server.reply("DELETE", otherPath, ScriptedReply::json(200, scheduleSeriesReply()));
    expectFixedFailure(
        failureOf(gateway->scheduleSeries().cancelScheduleSeries(bot, test::kOtherRunId)),
        different);
    // The earlier POST reply for bot-1 has to go, or it could answer in place of the one for
    // bot-2.
    server.clearReplies();
    server.reply("POST", seriesPath, ScriptedReply::json(200, scheduleSeriesReply("bot-2")));
    expectFixedFailure(failureOf(gateway->scheduleSeries().createScheduleSeries(bot, draft)),
                       different);

    // Update and cancel both check the id locally; the single count at the end covers the two
    // calls.
    server.clearRequests();
    const QString badId = QStringLiteral("This repeating task ID is invalid.");
    expectFixedFailure(failureOf(gateway->scheduleSeries().updateScheduleSeries(
                           bot, QStringLiteral("s"), 1, Json::object())),
                       badId);
    expectFixedFailure(
        failureOf(gateway->scheduleSeries().cancelScheduleSeries(bot, QStringLiteral("s"))), badId);
    EXPECT_EQ(server.requestCount(), 0);
}

// The server's code picks the sentence and is also kept on the failure, so callers can act on the
// code without parsing text. The draft has neither prompt nor time and is still sent, which leaves
// the refusal to the server.
TEST_F(SchedulesApiTest, SeriesRefusalsUseTheSeriesTable)
{
    server.reply("POST", seriesPath,
                 ScriptedReply::json(409, test::errorBody("schedule_too_frequent")));
    ScheduleSeriesDraft draft;
    draft.repeat.pattern = QStringLiteral("daily");
    const auto failure = failureOf(gateway->scheduleSeries().createScheduleSeries(bot, draft));
    EXPECT_EQ(failure->message(),
              QStringLiteral("That's too often: a bot can run at most 48 repeating tasks a day."));
    EXPECT_EQ(failure->code(), QStringLiteral("schedule_too_frequent"));
}

} // namespace
} // namespace orvo
