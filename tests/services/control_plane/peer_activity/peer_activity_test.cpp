/*
 * Checks how peer messages, handoffs and their pages are read from server JSON, when they are
 * refused, and that they can be written out and read again. The rejection tests start from a valid
 * sample and change one thing, so the expected sentence can be tied to that change. Page tests
 * also pass the seq the page was requested after, because records and cursor are judged against
 * it.
 */
#include "services/control_plane/peer_activity/peer_activity.h"

#include "peer_activity_samples.h"
#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using namespace test::peer_samples;
using test::localFailure;

TEST(PeerMessageRecordTest, ReadsTheKeptFields)
{
    const PeerMessageRecord record = PeerMessageRecord::fromJson(peerMessage(3));
    EXPECT_EQ(record.id, kUuidA);
    EXPECT_EQ(record.seq, 3);
    EXPECT_EQ(record.senderBotId, QStringLiteral("alpha"));
    EXPECT_EQ(record.recipientName, QStringLiteral("Beta"));
    EXPECT_EQ(record.content, QStringLiteral("Can you check the logs?"));
    // The sample's created_at of 1700000000 is in seconds, so it becomes 1'700'000'000'000
    // milliseconds.
    EXPECT_EQ(record.createdAt, Instant::fromMillis(1'700'000'000'000LL, true));
}

TEST(PeerMessageRecordTest, Rejections)
{
    // One changed key per case: value replaces the sample's own, or kAbsent removes the key, and
    // sentence is the exact failure text expected.
    struct Case {
        const char *key;
        Json value;
        QString sentence;
    };
    // Most bad fields share one sentence, but a bad date has its own. The content of 4097
    // characters is one past the longest that is accepted, which the end of this test checks. The
    // conversation_id rows show that the key must be present as well as within its length.
    const Case cases[] = {
        {"direction", "all", kInvalidMessage},
        {"content", QString(4097, u'c').toStdString(), kInvalidMessage},
        {"content", "", kInvalidMessage},
        {"seq", 0, kInvalidMessage},
        {"id", "m-1", kInvalidMessage},
        {"conversation_id", QString(129, u'c').toStdString(), kInvalidMessage},
        {"conversation_id", kAbsent, kInvalidMessage},
        {"sender_bot_id", "-alpha", kInvalidMessage},
        {"recipient_bot_id", 7, kInvalidMessage},
        {"sender_name", QString(257, u'n').toStdString(), kInvalidMessage},
        {"source_run_id", "run", kInvalidMessage},
        {"tool_call_id", "", kInvalidMessage},
        {"created_at", nullptr,
         QStringLiteral("The Orvo server returned invalid peer message date.")},
        {"created_at", "soon",
         QStringLiteral("The Orvo server returned invalid peer message date.")},
    };
    for (const Case &c : cases) {
        // The message is rebuilt for each case, so one case's change cannot reach the next. The
        // streamed key and value name the failing row.
        EXPECT_EQ(localFailure(
                      [&] { PeerMessageRecord::fromJson(with(peerMessage(1), c.key, c.value)); }),
                  c.sentence)
            << c.key << " " << c.value.dump();
    }
    // A value that is not an object fails as a whole, with a sentence that differs from
    // kInvalidMessage by lacking "an".
    EXPECT_EQ(localFailure([] { PeerMessageRecord::fromJson(Json("x")); }),
              QStringLiteral("The Orvo server returned invalid peer message."));
    // Exactly 4096 characters still reads, which together with the refused 4097 fixes the limit.
    EXPECT_EQ(PeerMessageRecord::fromJson(
                  with(peerMessage(1), "content", QString(4096, u'c').toStdString()))
                  .content.size(),
              4096);
}

TEST(PeerHandoffRecordTest, ReadsTheKeptFields)
{
    const PeerHandoffRecord record = PeerHandoffRecord::fromJson(handoff(2));
    EXPECT_EQ(record.id, kUuidA);
    EXPECT_EQ(record.seq, 2);
    EXPECT_EQ(record.senderName, QStringLiteral("Alpha"));
    EXPECT_EQ(record.recipientName, QStringLiteral("Beta"));
    EXPECT_EQ(record.status, QStringLiteral("pending_peer"));
    EXPECT_EQ(record.pendingReason, QStringLiteral("waiting for approval"));
    EXPECT_EQ(record.task, QStringLiteral("Summarise the report"));
    // The handoff sample gives this date as ISO text, whereas the message sample uses seconds;
    // both forms are read.
    EXPECT_EQ(record.createdAt, *Instant::parseIso8601(u"2024-01-02T03:04:05Z"));
    // Must stop the test when there is no result, since the next line dereferences it.
    ASSERT_TRUE(record.result);
    EXPECT_EQ(record.result->dump(), R"({"summary":"done"})");

    // The calls apply from the inside out and leave three keys as null. A null result reads as an
    // empty pointer and not as a pointer to a JSON null, and a null completed_at is accepted just
    // like a missing one.
    const PeerHandoffRecord bare = PeerHandoffRecord::fromJson(
        with(with(with(handoff(2), "result", nullptr), "pending_reason", nullptr), "completed_at",
             nullptr));
    EXPECT_EQ(bare.result, nullptr);
    EXPECT_EQ(bare.pendingReason, std::nullopt);
    // The sample has a null child_run_id, so this covers the other accepted form, a UUID. Looking
    // at the task only shows that the read went through.
    EXPECT_TRUE(PeerHandoffRecord::fromJson(with(handoff(2), "child_run_id", kUuidB.toStdString()))
                    .task.size());
    EXPECT_TRUE(
        PeerHandoffRecord::fromJson(with(handoff(2), "completed_at", 1700000001)).task.size());
}

TEST(PeerHandoffRecordTest, Rejections)
{
    // Shared by the three date keys, whichever of them is bad.
    const QString date = QStringLiteral("The Orvo server returned invalid delegated task date.");
    struct Case {
        const char *key;
        Json value;
        QString sentence;
    };
    // A nullable key is not always an optional one: child_run_id and result may be null but are
    // refused when missing, while completed_at may be either. Depth 0 is in the sample, and both
    // -1 and 4 fall outside the range. Upper-casing handoff_id alone is refused, although the same
    // id in lower case passes.
    const Case cases[] = {
        {"handoff_id", kUuidA.toUpper().toStdString(), kInvalidHandoff},
        {"depth", 4, kInvalidHandoff},
        {"depth", -1, kInvalidHandoff},
        {"child_run_id", "", kInvalidHandoff},
        {"child_run_id", kAbsent, kInvalidHandoff},
        {"status", "done", kInvalidHandoff},
        {"task", QString(8193, u't').toStdString(), kInvalidHandoff},
        {"result", Json::array(), kInvalidHandoff},
        {"result", kAbsent, kInvalidHandoff},
        {"error_code", 3, kInvalidHandoff},
        {"pending_reason", false, kInvalidHandoff},
        {"root_run_id", nullptr, kInvalidHandoff},
        {"recipient_bot_id", "", kInvalidHandoff},
        {"created_at", nullptr, date},
        {"updated_at", kAbsent, date},
        {"completed_at", "later", date},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            localFailure([&] { PeerHandoffRecord::fromJson(with(handoff(1), c.key, c.value)); }),
            c.sentence)
            << c.key << " " << c.value.dump();
    }
    // The whole-value failure says "peer handoff", while the field failures above say "delegated
    // task".
    EXPECT_EQ(localFailure([] { PeerHandoffRecord::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned invalid peer handoff."));
}

TEST(PeerActivityPageTest, PagesThatRead)
{
    // Fifty records is a full page. Their seqs run from 1 to 50, so the cursor of 50 matches the
    // last record, as a truncated page requires.
    Json fifty = Json::array();
    for (int seq = 1; seq <= 50; ++seq)
        fifty.push_back(peerMessage(seq));
    const auto full = peer_activity::messagesPage(page("messages", fifty, true, 50), 0);
    EXPECT_EQ(full.records.size(), 50);
    EXPECT_TRUE(full.truncated);
    EXPECT_EQ(full.nextCursor, 50);

    // A page that is not truncated has no cursor, whether next_cursor is missing, as here, or
    // null, as in the next check.
    const auto empty = peer_activity::messagesPage(page("messages", Json::array(), false), 0);
    EXPECT_TRUE(empty.records.isEmpty());
    EXPECT_EQ(empty.nextCursor, std::nullopt);
    EXPECT_EQ(
        peer_activity::messagesPage(page("messages", Json::array(), false, nullptr), 0).nextCursor,
        std::nullopt);
}

TEST(PeerActivityPageTest, PagesThatAreRefused)
{
    // One record more than the full page that reads. Its seqs rise and it is not truncated, so the
    // count is the only thing wrong.
    Json fiftyOne = Json::array();
    for (int seq = 1; seq <= 51; ++seq)
        fiftyOne.push_back(peerMessage(seq));
    // after is the seq the page was requested from; records must lie strictly beyond it.
    struct Case {
        const char *name;
        Json reply;
        std::int64_t after;
        QString sentence;
    };
    // The sentence tells which rule broke. Shape errors, including a cursor that is not beyond
    // after, give kInvalidList: cursor 4 with after 4 fails this way even with no records. A
    // cursor that is beyond after but does not match the last seq gives kInvalidPeerCursor, as 9
    // does after records 5 and 6 or after none. The real number 5.0 is refused although it equals
    // the last seq.
    const Case cases[] = {
        {"51 records", page("messages", fiftyOne, false), 0, kInvalidList},
        {"list under another key", page("handoffs", messages({1}), false), 0, kInvalidList},
        {"truncated missing", Json{{"messages", messages({1})}}, 0, kInvalidList},
        {"truncated without cursor", page("messages", messages({1}), true), 0, kInvalidList},
        {"cursor without truncated", page("messages", messages({1}), false, 1), 0, kInvalidList},
        {"cursor equal to after", page("messages", messages({}), true, 4), 4, kInvalidList},
        {"cursor real", page("messages", messages({5}), true, 5.0), 0, kInvalidList},
        {"seq repeated", page("messages", messages({5, 5}), false), 0, kOutOfOrder},
        {"seq falling", page("messages", messages({6, 5}), false), 0, kOutOfOrder},
        {"first seq equal to after", page("messages", messages({4}), false), 4, kOutOfOrder},
        {"cursor not the last seq", page("messages", messages({5, 6}), true, 9), 0,
         kInvalidPeerCursor},
        {"cursor with no records", page("messages", messages({}), true, 9), 0, kInvalidPeerCursor},
        {"a bad record", page("messages", Json::array({Json{{"id", 1}}}), false), 0,
         kInvalidMessage},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { peer_activity::messagesPage(c.reply, c.after); }), c.sentence)
            << c.name;
    // A reply that is not an object is refused before any list is looked for, again with a
    // sentence lacking "an".
    EXPECT_EQ(localFailure([] { peer_activity::handoffsPage(Json::array(), 0); }),
              QStringLiteral("The Orvo server returned invalid peer activity list."));
}

TEST(PeerActivityPageTest, PeerBotIdTest)
{
    // One letter is enough, and dots, hyphens and underscores may follow it. A leading dot, 64
    // characters, a number and null each give false and not a failure.
    EXPECT_TRUE(peer_activity::isPeerBotId(Json("a")));
    EXPECT_TRUE(peer_activity::isPeerBotId(Json("a.b-c_d")));
    EXPECT_FALSE(peer_activity::isPeerBotId(Json(".a")));
    EXPECT_FALSE(peer_activity::isPeerBotId(Json(QString(64, u'a').toStdString())));
    EXPECT_FALSE(peer_activity::isPeerBotId(Json(5)));
    EXPECT_FALSE(peer_activity::isPeerBotId(Json()));
}

TEST(PeerActivityJsonTest, RecordsAndPagesReadBackAsTheyWere)
{
    // Writing normalises what was read: the upper-case id comes out in lower case, and 1700000000
    // comes out as 2023-11-14T22:13:20.000Z.
    const Json message = PeerMessageRecord::fromJson(peerMessage(4)).toJson();
    EXPECT_EQ(message, test::parsed(R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","seq":4,
        "conversation_id":"conv","sender_bot_id":"alpha","sender_name":"Alpha",
        "recipient_bot_id":"beta","recipient_name":"Beta",
        "source_run_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","tool_call_id":"call-1",
        "content":"Can you check the logs?","direction":"outbox",
        "created_at":"2023-11-14T22:13:20.000Z"})"));
    // The written form must itself be valid input, and reading it again must change nothing.
    EXPECT_EQ(PeerMessageRecord::fromJson(message).toJson(), message);

    // Fills in the fields that the sample leaves null or out, so that each key of a handoff is
    // compared with a real value.
    Json finished = with(handoff(5), "completed_at", "2024-01-02T04:00:00Z");
    finished["child_run_id"] = kUuidB.toStdString();
    finished["error_code"] = "peer_timeout";
    const Json written = PeerHandoffRecord::fromJson(finished).toJson();
    // The half second in updated_at, 1700000000.5, must survive as .500Z.
    EXPECT_EQ(written, test::parsed(R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427",
        "handoff_id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","seq":5,"status":"pending_peer",
        "root_run_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",
        "parent_run_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",
        "child_run_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","sender_bot_id":"alpha",
        "sender_name":"Alpha","recipient_bot_id":"beta","recipient_name":"Beta","depth":0,
        "pending_reason":"waiting for approval","task":"Summarise the report",
        "error_code":"peer_timeout","result":{"summary":"done"},
        "created_at":"2024-01-02T03:04:05.000Z","updated_at":"2023-11-14T22:13:20.500Z",
        "completed_at":"2024-01-02T04:00:00.000Z"})"));
    EXPECT_EQ(PeerHandoffRecord::fromJson(written).toJson(), written);
    // Fields without a value are written as null and not dropped. This matters for result, because
    // reading the handoff back would refuse a missing key.
    const Json open = PeerHandoffRecord::fromJson(with(handoff(1), "result", nullptr)).toJson();
    EXPECT_TRUE(open["result"].is_null() && open["completed_at"].is_null());
    EXPECT_EQ(PeerHandoffRecord::fromJson(open).toJson(), open);

    // A truncated page keeps its cursor; the snapshot holds both pages as the server sends them.
    PeerActivitySnapshot snapshot;
    // Requested after 2, the page holds seqs 3 and 4, so 4 is the only cursor that is accepted.
    snapshot.messages = peer_activity::messagesPage(page("messages", messages({3, 4}), true, 4), 2);
    snapshot.handoffs = peer_activity::handoffsPage(page("handoffs", Json::array(), false), 0);
    const Json both = snapshot.toJson();
    EXPECT_EQ(both["messages"]["truncated"], true);
    EXPECT_EQ(both["messages"]["next_cursor"], 4);
    // The reply had no next_cursor, yet the written page carries one as null.
    EXPECT_EQ(both["handoffs"], test::parsed(R"({"handoffs":[],"truncated":false,
        "next_cursor":null})"));
    // Each half of the snapshot is a full page object, so it can go straight back to its page
    // reader. The same after of 2 is passed because 3 or more would put the first record out of
    // order.
    const auto again = peer_activity::messagesPage(both["messages"], 2);
    EXPECT_EQ(peer_activity::messagesPageJson(again), both["messages"]);
    EXPECT_EQ(peer_activity::handoffsPageJson(peer_activity::handoffsPage(both["handoffs"], 0)),
              both["handoffs"]);
}

} // namespace
} // namespace orvo
