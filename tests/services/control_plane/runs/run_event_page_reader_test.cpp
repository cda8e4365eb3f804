#include "services/control_plane/runs/agent_runs.h"

#include "support/deep_json.h"
#include "support/page_reader_agreement.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::expectEventReadersAgree;

const QString kEventPageInvalidJson = QStringLiteral("The Orvo server returned invalid JSON.");
const QString kEventPageInvalidEvents =
    QStringLiteral("The Orvo server returned invalid run events.");
const QString kEventPageInvalidEvent =
    QStringLiteral("The Orvo server returned an invalid run event.");

// A page of events as a run sends them: data of every JSON type, times as numbers and texts.
QByteArray eventReaderFixture()
{
    return QByteArray(R"({"events":[
  {"seq":1,"event_type":"run_queued","data_json":{},"created_at":1700000000},
  {"seq":2,"event_type":"user_message","data_json":{"content":"Write the \"report\"\n","n":1,
   "n":2,"big":18446744073709551615,"neg":-9223372036854775808,"real":1.5e-7,"ok":true,
   "none":null,"list":[1,"two",{"three":3.0}],"text":"caf\u00e9 \ud83d\ude00 ✨"},
   "created_at":1700000000.125,"addressable":true},
  {"seq":3,"event_type":"assistant_message","data_json":{"z":1,"a":{"b":[]}},
   "created_at":"2024-03-01T10:00:00.250Z","addressable":"no"},
  {"seq":4,"event_type":"progress","data_json":{"progress_message":"Reading"},
   "created_at":"2024-03-01 10:00:00.5","extra":[{"x":null}]},
  {"seq":5,"event_type":"tool_call","data_json":{"tool":"files.read"},
   "created_at":"2024-03-01T10:00:00+02:30","addressable":false}
],"next":null})");
}

TEST(RunEventPageReader, TheFixtureReadsAlike)
{
    const test::EventPageOutcome outcome = expectEventReadersAgree(eventReaderFixture());
    EXPECT_EQ(outcome.failure, std::nullopt);
    ASSERT_EQ(outcome.events.size(), 5);
    // Key order and the last of two values kept, integers told from reals.
    EXPECT_EQ(outcome.events[1].data().dump(),
              R"({"content":"Write the \"report\"\n","n":2,"big":18446744073709551615,)"
              R"("neg":-9223372036854775808,"real":1.5e-07,"ok":true,"none":null,)"
              R"("list":[1,"two",{"three":3.0}],"text":"café 😀 ✨"})");
    EXPECT_EQ(outcome.events[2].data().dump(), R"({"z":1,"a":{"b":[]}})");
    EXPECT_EQ(outcome.events[1].createdAt, Instant::fromMillis(1'700'000'000'125LL, true));
    EXPECT_FALSE(outcome.events[3].createdAt.isUtc());
    EXPECT_EQ(outcome.events[2].addressable, std::nullopt);
}

// Texts at the edges of JSON's grammar and of the page's rules: both readers give the same
// events or the same sentence, and the sentence is the one named.
TEST(RunEventPageReader, EdgesOfTheGrammarAndOfTheRules)
{
    const QByteArray good = R"({"seq":1,"event_type":"a","data_json":{},"created_at":1})";
    struct Case {
        QByteArray body;
        std::optional<QString> failure;
        qsizetype events;
    };
    const Case cases[] = {
        {R"({"events":[]})", std::nullopt, 0},
        {R"({"events":[)" + good + "," + good + "]}", std::nullopt, 2},
        {"\xEF\xBB\xBF{\"events\":[" + good + "]}", std::nullopt, 1},
        {R"({"events":[)" + good + "]}" + QByteArray("\0junk", 5), std::nullopt, 1},
        {R"({})", kEventPageInvalidEvents, 0},
        {R"({"events":null})", kEventPageInvalidEvents, 0},
        {R"({"events":{}})", kEventPageInvalidEvents, 0},
        // The last of two values of a key counts.
        {R"({"events":{},"events":[)" + good + "]}", std::nullopt, 1},
        {R"({"events":[)" + good + R"(],"events":7})", kEventPageInvalidEvents, 0},
        {R"({"events":[{"seq":0}],"events":[)" + good + "]}", std::nullopt, 1},
        {R"({"even\u0074s":[)" + good + "]}", std::nullopt, 1},
        // The first bad event fails the page; the rest is still checked as JSON.
        {R"({"events":[)" + good + R"(,{"seq":0},"x"]})", kEventPageInvalidEvent, 0},
        {R"({"events":[)" + good + R"(,{"seq":0},01]})", kEventPageInvalidJson, 0},
        {R"({"events":[{"seq":0}],"x":[1,]})", kEventPageInvalidJson, 0},
        {R"({"events":[{"seq":1,"event_type":"a","data_json":{"x":"\ud800"},"created_at":1}]})",
         kEventPageInvalidJson, 0},
        {R"({"events":[{"seq":1,"event_type":"a","data_json":)" + test::nestedArrays(1) + "}]}",
         kEventPageInvalidEvent, 0},
        // The top object is the first level of 256; data_json is the fourth.
        {R"({"events":[{"seq":1,"event_type":"a","created_at":1,"data_json":{"d":)" +
             test::nestedArrays(252) + "}}]}",
         std::nullopt, 1},
        {R"({"events":[{"seq":1,"event_type":"a","created_at":1,"data_json":{"d":)" +
             test::nestedArrays(253) + "}}]}",
         kEventPageInvalidJson, 0},
        {"[]", kEventPageInvalidJson, 0},
        {"\"events\"", kEventPageInvalidJson, 0},
        {"", kEventPageInvalidJson, 0},
        {"{\"events\":[]}\xC3", kEventPageInvalidJson, 0},
    };
    for (const Case &c : cases) {
        const test::EventPageOutcome outcome = expectEventReadersAgree(c.body);
        EXPECT_EQ(outcome.failure, c.failure) << c.body.constData();
        EXPECT_EQ(outcome.events.size(), c.events) << c.body.constData();
    }

    // Events: their fields as the record reader reads them.
    const char *events[] = {
        R"({"seq":1.0,"event_type":"a","data_json":{},"created_at":1})",
        R"({"seq":9223372036854775807,"event_type":"a","data_json":{},"created_at":1})",
        R"({"seq":9223372036854775808,"event_type":"a","data_json":{},"created_at":1})",
        R"({"seq":1,"event_type":"","data_json":{},"created_at":1})",
        R"({"seq":1,"event_type":"\u0000","data_json":{},"created_at":1})",
        R"({"seq":1,"event_type":null,"data_json":{},"created_at":1})",
        R"({"seq":1,"event_type":"a","data_json":{},"data_json":[],"created_at":1})",
        R"({"seq":1,"event_type":"a","data_json":[],"data_json":{"k":1},"created_at":1})",
        R"({"seq":1,"event_type":"a","data_json":{},"created_at":1e300})",
        R"({"seq":1,"event_type":"a","data_json":{},"created_at":-0.0005})",
        R"({"seq":1,"event_type":"a","data_json":{},"created_at":"2024-02-30T00:00:00Z"})",
        R"({"seq":1,"event_type":"a","data_json":{},"created_at":"2024-03-01T10:00:00.123456789Z"})",
        R"({"seq":1,"event_type":"a","data_json":{},"created_at":"20240301T1000"})",
        R"({"seq":1,"event_type":"a","data_json":{},"created_at":"2024-03-01T10:00:00.123"})",
        R"({"seq":1,"event_type":"a","data_json":{},"created_at":"x"})",
        R"({"seq":1,"event_type":"a","data_json":{},"created_at":true})",
        R"({"seq":1,"event_type":"a","data_json":{},"created_at":1,"addressable":true,"addressable":0})",
    };
    for (const char *text : events)
        expectEventReadersAgree(QByteArray(R"({"events":[)") + text + "]}");
}

// A fixed sequence of damaged copies of the fixture: both readers accept the same ones with the
// same events and refuse the others with the same sentence.
TEST(RunEventPageReader, MutatedPagesReadAlike)
{
    test::expectMutatedPagesReadAlike(eventReaderFixture(), 20261217, 3000,
                                      &expectEventReadersAgree);
}

} // namespace
} // namespace orvo
