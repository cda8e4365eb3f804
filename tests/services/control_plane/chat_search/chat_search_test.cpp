#include "core/errors.h"
#include "services/control_plane/chat_search/chat_search.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::GatewayTest;
using test::kRunId;
using test::parsed;

// The sentence of the FormatError that `run` ends with; none when it succeeds.
template <typename Run> std::optional<QString> formatFailure(Run run)
{
    try {
        run();
    } catch (const FormatError &error) {
        return error.message();
    }
    return std::nullopt;
}

const QString kEnter = QStringLiteral("Enter up to 200 characters to search.");
const QString kInvalidPage = QStringLiteral("Invalid search page.");
const QString kInvalidResult = QStringLiteral("Invalid search result.");
const QString kInvalidCursor = QStringLiteral("Invalid search cursor.");
const QString kGone = QStringLiteral("The message is no longer available.");

Json hit(int sequence, const char *eventType = "assistant_message")
{
    Json value = Json::object();
    value["id"] = (kRunId + QStringLiteral(":%1").arg(sequence)).toStdString();
    value["run_id"] = kRunId.toStdString();
    value["bot_id"] = "bot";
    value["role"] = "assistant";
    value["event_type"] = eventType;
    value["content"] = "found text";
    value["sequence"] = sequence;
    value["created_at"] = 1700000000.25;
    value["truncated"] = false;
    return value;
}

Json pageOf(int hits, bool hasMore, Json nextBefore = nullptr)
{
    Json reply = Json::object();
    reply["items"] = Json::array();
    for (int i = 1; i <= hits; ++i)
        reply["items"].push_back(hit(i));
    reply["has_more"] = hasMore;
    reply["next_before"] = std::move(nextBefore);
    return reply;
}

std::string idOf(int sequence)
{
    return (kRunId + QStringLiteral(":%1").arg(sequence)).toStdString();
}

TEST(ChatSearchItemRecord, ReadsAHit)
{
    const ChatSearchItem item = ChatSearchItem::fromJson(hit(7), QStringLiteral("bot"));
    EXPECT_EQ(item.id, kRunId + QStringLiteral(":7"));
    EXPECT_EQ(item.runId, kRunId);
    EXPECT_EQ(item.botId, QStringLiteral("bot"));
    EXPECT_EQ(item.role, MessageRole::assistant);
    EXPECT_EQ(item.sequence, 7);
    EXPECT_EQ(item.createdAt, Instant::fromMillis(1'700'000'000'250LL, true));
    Json edge = hit(1);
    edge["created_at"] = 253402300799LL;
    edge["content"] = QString(16000, u'c').toStdString();
    EXPECT_EQ(ChatSearchItem::fromJson(edge, QStringLiteral("bot")).content.size(), 16000);
}

TEST(ChatSearchItemRecord, Rejections)
{
    struct Case {
        const char *name;
        const char *key;
        Json value;
    };
    const Case cases[] = {
        {"sequence with a leading zero in the id", "id", kRunId.toStdString() + ":07"},
        {"upper-case run id", "run_id", kRunId.toUpper().toStdString()},
        {"created before the epoch", "created_at", -1},
        {"created after year 9999", "created_at", 253402300800LL},
        {"created as text", "created_at", "2024-01-01T00:00:00Z"},
        {"content of 16001", "content", QString(16001, u'c').toStdString()},
        {"truncated missing", "truncated", Json(Json::value_t::discarded)},
        {"truncated a string", "truncated", "no"},
        {"another bot", "bot_id", "other"},
        {"unknown role", "role", "owner"},
        {"unknown event type", "event_type", "tool_call"},
        {"sequence 0", "sequence", 0},
    };
    for (const Case &c : cases) {
        Json value = hit(7);
        if (c.value.is_discarded())
            value.erase(c.key);
        else
            value[c.key] = c.value;
        EXPECT_EQ(formatFailure([&] { ChatSearchItem::fromJson(value, QStringLiteral("bot")); }),
                  kInvalidResult)
            << c.name;
    }
}

TEST(ChatSearchPageRecord, PagesAndCursors)
{
    const ChatSearchPage more =
        ChatSearchPage::fromJson(pageOf(2, true, idOf(2)), std::nullopt, QStringLiteral("bot"));
    EXPECT_EQ(more.items.size(), 2);
    EXPECT_EQ(more.nextBefore, QString::fromStdString(idOf(2)));
    EXPECT_EQ(ChatSearchPage::fromJson(pageOf(26, false), std::nullopt, QStringLiteral("bot"))
                  .items.size(),
              26);
    EXPECT_EQ(
        ChatSearchPage::fromJson(pageOf(0, false), std::nullopt, QStringLiteral("bot")).nextBefore,
        std::nullopt);

    Json twice = pageOf(2, false);
    twice["items"][1] = hit(1);
    Json noHasMore = pageOf(1, false);
    noHasMore.erase("has_more");
    Json badResult = pageOf(2, false);
    badResult["items"][1]["role"] = 3;
    struct Case {
        const char *name;
        Json reply;
        std::optional<QString> before;
        QString sentence;
    };
    const Case cases[] = {
        {"51 items", pageOf(51, false), std::nullopt, kInvalidPage},
        {"has_more missing", noHasMore, std::nullopt, kInvalidPage},
        {"one bad hit", badResult, std::nullopt, kInvalidResult},
        {"the same id twice", twice, std::nullopt, kInvalidCursor},
        {"more without items", pageOf(0, true, "x"), std::nullopt, kInvalidCursor},
        {"cursor not the last id", pageOf(2, true, idOf(1)), std::nullopt, kInvalidCursor},
        {"cursor equal to the one sent", pageOf(2, true, idOf(2)), QString::fromStdString(idOf(2)),
         kInvalidCursor},
        {"no more but a cursor", pageOf(2, false, idOf(2)), std::nullopt, kInvalidCursor},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(formatFailure(
                      [&] { ChatSearchPage::fromJson(c.reply, c.before, QStringLiteral("bot")); }),
                  c.sentence)
            << c.name;
    }
}

class ChatSearchGatewayTest : public GatewayTest {};

TEST_F(ChatSearchGatewayTest, SearchSendsTheTrimmedQuery)
{
    answer("GET", "/v1/computers/bot/chat/search",
           QByteArray::fromStdString(pageOf(1, false).dump()));
    const QString query = QStringLiteral(" ") + QString(198, u'q') + QStringLiteral(" ");
    const ChatSearchPage page =
        test::await(gateway->searchChat(QStringLiteral("bot"), query, std::nullopt));
    EXPECT_EQ(page.items.size(), 1);
    EXPECT_EQ(onlyRequest().query, "q=" + QByteArray(198, 'q') + "&limit=25");

    server.clearRequests();
    test::await(
        gateway->searchChat(QStringLiteral("bot"), QStringLiteral("a b&c"), QStringLiteral("x:1")));
    EXPECT_EQ(onlyRequest().query, "q=a+b%26c&limit=25&before=x%3A1");
}

TEST_F(ChatSearchGatewayTest, SearchRefusalsBeforeAnyRequest)
{
    struct Case {
        const char *name;
        QString botId;
        QString query;
    };
    const Case cases[] = {
        {"201 characters trimming to 199", QStringLiteral("bot"),
         QStringLiteral(" ") + QString(199, u'q') + QStringLiteral(" ")},
        {"blanks only", QStringLiteral("bot"), QStringLiteral(" \t ")},
        {"empty", QStringLiteral("bot"), QString()},
        {"bad bot id", QStringLiteral("bot/x"), QStringLiteral("q")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(formatFailure(
                      [&] { test::await(gateway->searchChat(c.botId, c.query, std::nullopt)); }),
                  kEnter)
            << c.name;
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatSearchGatewayTest, SearchRequestFailuresKeepTheGeneralMapping)
{
    answer("GET", "/v1/computers/bot/chat/search", R"({"error":{"code":"not_found"}})", 404);
    const auto failure =
        failureOf(gateway->searchChat(QStringLiteral("bot"), QStringLiteral("q"), std::nullopt));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 404);
    EXPECT_EQ(failure->code(), QStringLiteral("not_found"));
}

ChatSearchItem hitItem(const char *eventType, int sequence = 5)
{
    return ChatSearchItem::fromJson(hit(sequence, eventType), QStringLiteral("bot"));
}

class ReadSearchMessageTest : public ChatSearchGatewayTest {
protected:
    void answerRun(const char *botId = "bot")
    {
        answer("GET", "/v1/runs/" + kRunId.toUtf8(),
               QByteArray(R"({"run":{"id":")") + kRunId.toUtf8() + R"(","bot_id":")" + botId +
                   "\"}}");
    }
    void answerEvents(const Json &events)
    {
        answer("GET", "/v1/runs/" + kRunId.toUtf8() + "/events",
               QByteArray::fromStdString(Json{{"events", events}}.dump()));
    }
    static Json event(int seq, const char *type, Json data)
    {
        return Json{{"seq", seq}, {"event_type", type}, {"data_json", std::move(data)}};
    }
};

TEST_F(ReadSearchMessageTest, AsksForTheRunThenTheOneEvent)
{
    answerRun();
    answerEvents(Json::array({event(5, "assistant_message", Json{{"content", "full text"}})}));
    EXPECT_EQ(test::await(gateway->readSearchMessage(hitItem("assistant_message"))),
              QStringLiteral("full text"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/v1/runs/" + kRunId.toUtf8());
    EXPECT_EQ(requests[1].path, "/v1/runs/" + kRunId.toUtf8() + "/events");
    EXPECT_EQ(requests[1].query, "after_seq=4&limit=1");
}

TEST_F(ReadSearchMessageTest, TextsOfEachKind)
{
    struct Case {
        const char *type;
        Json data;
        QString text;
    };
    const Case cases[] = {
        {"owner_alert", Json{{"message", "Water the plants"}},
         QStringLiteral("\nWater the plants")},
        {"owner_alert", Json{{"title", "Reminder"}, {"message", "Now"}},
         QStringLiteral("Reminder\nNow")},
        {"assistant_attachment", Json{{"filename", "report.pdf"}, {"content", "ignored"}},
         QStringLiteral("File: report.pdf")},
        {"assistant_attachment", Json{{"content", "no file name"}}, QStringLiteral("no file name")},
        {"user_message",
         Json{{"content", "See these"},
              {"attachments", Json::array({Json{{"filename", "a.txt"}}, Json("skip"),
                                           Json{{"filename", "b.png"}}})}},
         QStringLiteral("See these\nFile: a.txt\nFile: b.png")},
        {"assistant_message",
         Json{{"content", "x"}, {"attachments", Json::array({Json{{"filename", "a.txt"}}})}},
         QStringLiteral("x")},
    };
    for (const Case &c : cases) {
        server.clearReplies();
        answerRun();
        answerEvents(Json::array({event(5, c.type, c.data)}));
        EXPECT_EQ(test::await(gateway->readSearchMessage(hitItem(c.type))), c.text) << c.type;
    }
}

TEST_F(ReadSearchMessageTest, MismatchesMeanTheMessageIsGone)
{
    struct Case {
        const char *name;
        const char *runBot;
        Json events;
    };
    const Json good = event(5, "assistant_message", Json{{"content", "t"}});
    const Case cases[] = {
        {"run of another bot", "other", Json::array({good})},
        {"event type changed", "bot",
         Json::array({event(5, "user_message", Json{{"content", "t"}})})},
        {"two events", "bot",
         Json::array({good, event(6, "assistant_message", Json{{"content", "u"}})})},
        {"no events", "bot", Json::array()},
        {"another sequence", "bot",
         Json::array({event(6, "assistant_message", Json{{"content", "t"}})})},
        {"payload not an object", "bot",
         Json::array({event(5, "assistant_message", Json::array())})},
        {"content not a string", "bot",
         Json::array({event(5, "assistant_message", Json{{"content", 3}})})},
    };
    for (const Case &c : cases) {
        server.clearReplies();
        answerRun(c.runBot);
        answerEvents(c.events);
        EXPECT_EQ(formatFailure([&] {
                      test::await(gateway->readSearchMessage(hitItem("assistant_message")));
                  }),
                  kGone)
            << c.name;
    }
}

TEST_F(ReadSearchMessageTest, AHitWithAForeignRunIdIsNotSent)
{
    ChatSearchItem forged = hitItem("assistant_message");
    forged.runId = QStringLiteral("../../v1/settings");
    EXPECT_EQ(formatFailure([&] { test::await(gateway->readSearchMessage(forged)); }), kGone);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
