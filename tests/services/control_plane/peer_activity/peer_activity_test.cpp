#include "services/control_plane/peer_activity/peer_activity.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::GatewayTest;
using test::localFailure;

const QString kUuidA = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const QString kUuidB = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const QString kInvalidMessage = QStringLiteral("The Orvo server returned an invalid peer message.");
const QString kInvalidHandoff =
    QStringLiteral("The Orvo server returned an invalid delegated task.");
const QString kInvalidList =
    QStringLiteral("The Orvo server returned an invalid peer activity list.");
const QString kOutOfOrder = QStringLiteral("The Orvo server returned out-of-order peer activity.");
const QString kInvalidCursor =
    QStringLiteral("The Orvo server returned an invalid peer activity cursor.");

Json peerMessage(int seq)
{
    return Json{{"id", kUuidA.toUpper().toStdString()},
                {"seq", seq},
                {"conversation_id", "conv"},
                {"sender_bot_id", "alpha"},
                {"sender_name", "Alpha"},
                {"recipient_bot_id", "beta"},
                {"recipient_name", "Beta"},
                {"source_run_id", kUuidB.toStdString()},
                {"tool_call_id", "call-1"},
                {"content", "Can you check the logs?"},
                {"direction", "outbox"},
                {"created_at", 1700000000}};
}

Json handoff(int seq)
{
    return Json{{"id", kUuidA.toStdString()},
                {"handoff_id", kUuidA.toStdString()},
                {"seq", seq},
                {"status", "pending_peer"},
                {"root_run_id", kUuidB.toStdString()},
                {"parent_run_id", kUuidB.toStdString()},
                {"child_run_id", nullptr},
                {"sender_bot_id", "alpha"},
                {"sender_name", "Alpha"},
                {"recipient_bot_id", "beta"},
                {"recipient_name", "Beta"},
                {"depth", 0},
                {"pending_reason", "waiting for approval"},
                {"task", "Summarise the report"},
                {"error_code", nullptr},
                {"result", Json{{"summary", "done"}}},
                {"created_at", "2024-01-02T03:04:05Z"},
                {"updated_at", 1700000000.5}};
}

Json with(Json value, const char *key, Json replacement)
{
    if (replacement.is_discarded())
        value.erase(key);
    else
        value[key] = std::move(replacement);
    return value;
}

const Json kAbsent(Json::value_t::discarded);

TEST(PeerMessageRecordTest, ReadsTheKeptFields)
{
    const PeerMessageRecord record = PeerMessageRecord::fromJson(peerMessage(3));
    EXPECT_EQ(record.id, kUuidA);
    EXPECT_EQ(record.seq, 3);
    EXPECT_EQ(record.senderBotId, QStringLiteral("alpha"));
    EXPECT_EQ(record.recipientName, QStringLiteral("Beta"));
    EXPECT_EQ(record.content, QStringLiteral("Can you check the logs?"));
    EXPECT_EQ(record.createdAt, Instant::fromMillis(1'700'000'000'000LL, true));
}

TEST(PeerMessageRecordTest, Rejections)
{
    struct Case {
        const char *key;
        Json value;
        QString sentence;
    };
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
        EXPECT_EQ(localFailure(
                      [&] { PeerMessageRecord::fromJson(with(peerMessage(1), c.key, c.value)); }),
                  c.sentence)
            << c.key << " " << c.value.dump();
    }
    EXPECT_EQ(localFailure([] { PeerMessageRecord::fromJson(Json("x")); }),
              QStringLiteral("The Orvo server returned invalid peer message."));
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
    EXPECT_EQ(record.createdAt, *Instant::parseIso8601(u"2024-01-02T03:04:05Z"));
    ASSERT_TRUE(record.result);
    EXPECT_EQ(record.result->dump(), R"({"summary":"done"})");

    const PeerHandoffRecord bare = PeerHandoffRecord::fromJson(
        with(with(with(handoff(2), "result", nullptr), "pending_reason", nullptr), "completed_at",
             nullptr));
    EXPECT_EQ(bare.result, nullptr);
    EXPECT_EQ(bare.pendingReason, std::nullopt);
    EXPECT_TRUE(PeerHandoffRecord::fromJson(with(handoff(2), "child_run_id", kUuidB.toStdString()))
                    .task.size());
    EXPECT_TRUE(
        PeerHandoffRecord::fromJson(with(handoff(2), "completed_at", 1700000001)).task.size());
}

TEST(PeerHandoffRecordTest, Rejections)
{
    const QString date = QStringLiteral("The Orvo server returned invalid delegated task date.");
    struct Case {
        const char *key;
        Json value;
        QString sentence;
    };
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
    EXPECT_EQ(localFailure([] { PeerHandoffRecord::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned invalid peer handoff."));
}

Json page(const char *key, Json records, bool truncated, Json nextCursor = kAbsent)
{
    Json reply{{key, std::move(records)}, {"truncated", truncated}};
    if (!nextCursor.is_discarded())
        reply["next_cursor"] = std::move(nextCursor);
    return reply;
}

Json messages(std::initializer_list<int> seqs)
{
    Json list = Json::array();
    for (int seq : seqs)
        list.push_back(peerMessage(seq));
    return list;
}

TEST(PeerActivityPageTest, PagesThatRead)
{
    Json fifty = Json::array();
    for (int seq = 1; seq <= 50; ++seq)
        fifty.push_back(peerMessage(seq));
    const auto full = peer_activity::messagesPage(page("messages", fifty, true, 50), 0);
    EXPECT_EQ(full.records.size(), 50);
    EXPECT_TRUE(full.truncated);
    EXPECT_EQ(full.nextCursor, 50);

    const auto empty = peer_activity::messagesPage(page("messages", Json::array(), false), 0);
    EXPECT_TRUE(empty.records.isEmpty());
    EXPECT_EQ(empty.nextCursor, std::nullopt);
    EXPECT_EQ(
        peer_activity::messagesPage(page("messages", Json::array(), false, nullptr), 0).nextCursor,
        std::nullopt);
}

TEST(PeerActivityPageTest, PagesThatAreRefused)
{
    Json fiftyOne = Json::array();
    for (int seq = 1; seq <= 51; ++seq)
        fiftyOne.push_back(peerMessage(seq));
    struct Case {
        const char *name;
        Json reply;
        std::int64_t after;
        QString sentence;
    };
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
        {"cursor not the last seq", page("messages", messages({5, 6}), true, 9), 0, kInvalidCursor},
        {"cursor with no records", page("messages", messages({}), true, 9), 0, kInvalidCursor},
        {"a bad record", page("messages", Json::array({Json{{"id", 1}}}), false), 0,
         kInvalidMessage},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFailure([&] { peer_activity::messagesPage(c.reply, c.after); }), c.sentence)
            << c.name;
    EXPECT_EQ(localFailure([] { peer_activity::handoffsPage(Json::array(), 0); }),
              QStringLiteral("The Orvo server returned invalid peer activity list."));
}

TEST(PeerActivityPageTest, PeerBotIdTest)
{
    EXPECT_TRUE(peer_activity::isPeerBotId(Json("a")));
    EXPECT_TRUE(peer_activity::isPeerBotId(Json("a.b-c_d")));
    EXPECT_FALSE(peer_activity::isPeerBotId(Json(".a")));
    EXPECT_FALSE(peer_activity::isPeerBotId(Json(QString(64, u'a').toStdString())));
    EXPECT_FALSE(peer_activity::isPeerBotId(Json(5)));
    EXPECT_FALSE(peer_activity::isPeerBotId(Json()));
}

class PeerActivityGatewayTest : public GatewayTest {};

TEST_F(PeerActivityGatewayTest, AsksBothListsAtOnce)
{
    answer("GET", "/v1/computers/bot/peer-messages",
           QByteArray::fromStdString(page("messages", messages({8}), true, 8).dump()));
    answer("GET", "/v1/computers/bot/peer-handoffs",
           QByteArray::fromStdString(page("handoffs", Json::array({handoff(3)}), false).dump()));
    const PeerActivitySnapshot snapshot =
        test::await(gateway->loadPeerActivity(QStringLiteral("bot"), 2, 7));
    EXPECT_EQ(snapshot.messages.nextCursor, 8);
    EXPECT_EQ(snapshot.handoffs.records.size(), 1);

    const auto messagesRequests = server.requestsTo("GET", "/v1/computers/bot/peer-messages");
    const auto handoffRequests = server.requestsTo("GET", "/v1/computers/bot/peer-handoffs");
    ASSERT_EQ(messagesRequests.size(), 1);
    ASSERT_EQ(handoffRequests.size(), 1);
    EXPECT_EQ(messagesRequests[0].query, "direction=all&after_seq=7&limit=50");
    EXPECT_EQ(handoffRequests[0].query, "after_seq=2&limit=50");
}

TEST_F(PeerActivityGatewayTest, RefusalsBeforeAnyRequest)
{
    const QString cursor = QStringLiteral("The peer activity cursor is invalid.");
    EXPECT_EQ(
        localFailure([&] { test::await(gateway->loadPeerActivity(QStringLiteral("bot"), -1, 0)); }),
        cursor);
    EXPECT_EQ(
        localFailure([&] { test::await(gateway->loadPeerActivity(QStringLiteral("bot"), 0, -1)); }),
        cursor);
    EXPECT_EQ(
        localFailure([&] { test::await(gateway->loadPeerActivity(QStringLiteral(""), 0, 0)); }),
        QStringLiteral("This teammate ID is invalid."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(PeerActivityGatewayTest, OneFailureFailsTheWhole)
{
    answer("GET", "/v1/computers/bot/peer-messages",
           QByteArray::fromStdString(page("messages", messages({1}), false).dump()));
    answer("GET", "/v1/computers/bot/peer-handoffs", R"({"error":{"code":"not_found"}})", 404);
    const auto failure = failureOf(gateway->loadPeerActivity(QStringLiteral("bot"), 0, 0));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 404);
    // Both were asked, even though one failed.
    EXPECT_EQ(server.requestCount(), 2);

    server.clearReplies();
    answer("GET", "/v1/computers/bot/peer-messages",
           QByteArray::fromStdString(page("messages", messages({1}), false).dump()));
    answer("GET", "/v1/computers/bot/peer-handoffs",
           QByteArray::fromStdString(
               page("handoffs", Json::array({with(handoff(1), "depth", 9)}), false).dump()));
    const auto invalid = failureOf(gateway->loadPeerActivity(QStringLiteral("bot"), 0, 0));
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->message(), kInvalidHandoff);
}

} // namespace
} // namespace orvo
