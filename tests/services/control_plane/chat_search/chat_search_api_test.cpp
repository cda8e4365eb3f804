/*
 * Checks how the gateway searches a bot's chat and how it opens a hit. Searching is one request,
 * tested for its query string and for the input refused before sending. Opening a hit takes two
 * requests, first the run and then the single event, so those tests script both replies before
 * they call readSearchMessage. The event's payload is turned into text according to its type, and
 * a reply that does not fit the hit ends in the sentence kGone.
 */
#include "core/errors.h"
#include "services/control_plane/chat_search/chat_search.h"

#include "chat_search_samples.h"
#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using namespace test::search_samples;
using test::failureOf;
using test::GatewayTest;
using test::kRunId;
using test::parsed;

class ChatSearchApiTest : public GatewayTest {};

TEST_F(ChatSearchApiTest, SearchSendsTheTrimmedQuery)
{
    answer("GET", "/v1/computers/bot/chat/search",
           QByteArray::fromStdString(pageOf(1, false).dump()));
    // One blank, 198 letters and one blank make 200 characters, which is still allowed. The blanks
    // are trimmed before sending, so the request carries 198.
    const QString query = QStringLiteral(" ") + QString(198, u'q') + QStringLiteral(" ");
    const ChatSearchPage page =
        test::await(gateway->chatSearch().searchChat(QStringLiteral("bot"), query, std::nullopt));
    EXPECT_EQ(page.items.size(), 1);
    // Without a cursor the before parameter is left out entirely, not sent empty.
    EXPECT_EQ(onlyRequest().query, "q=" + QByteArray(198, 'q') + "&limit=25");

    server.clearRequests();
    test::await(gateway->chatSearch().searchChat(QStringLiteral("bot"), QStringLiteral("a b&c"),
                                                 QStringLiteral("x:1")));
    // The space becomes a plus sign, and the ampersand and colon are percent-encoded. An unencoded
    // ampersand would end q after "a b" and start another parameter.
    EXPECT_EQ(onlyRequest().query, "q=a+b%26c&limit=25&before=x%3A1");
}

TEST_F(ChatSearchApiTest, SearchRefusalsBeforeAnyRequest)
{
    struct Case {
        const char *name;
        QString botId;
        QString query;
    };
    // The length is counted before trimming: 199 letters and two blanks are 201 characters and are
    // refused, although 199 would remain. A bad bot id gets the same sentence as a bad query.
    const Case cases[] = {
        {"201 characters trimming to 199", QStringLiteral("bot"),
         QStringLiteral(" ") + QString(199, u'q') + QStringLiteral(" ")},
        {"blanks only", QStringLiteral("bot"), QStringLiteral(" \t ")},
        {"empty", QStringLiteral("bot"), QString()},
        {"bad bot id", QStringLiteral("bot/x"), QStringLiteral("q")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(formatFailure([&] {
                      test::await(gateway->chatSearch().searchChat(c.botId, c.query, std::nullopt));
                  }),
                  kEnter)
            << c.name;
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatSearchApiTest, SearchRequestFailuresKeepTheGeneralMapping)
{
    // The error body has a code but no message. The status and the code must both reach the caller
    // all the same.
    answer("GET", "/v1/computers/bot/chat/search", R"({"error":{"code":"not_found"}})", 404);
    const auto failure = failureOf(
        gateway->chatSearch().searchChat(QStringLiteral("bot"), QStringLiteral("q"), std::nullopt));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), 404);
    EXPECT_EQ(failure->code(), QStringLiteral("not_found"));
}

// Goes through fromJson, so the event type must be one that a hit may have. The default sequence 5
// matches the events scripted below, and the bot matches the default of answerRun.
ChatSearchItem hitItem(const char *eventType, int sequence = 5)
{
    return ChatSearchItem::fromJson(hit(sequence, eventType), QStringLiteral("bot"));
}

class ReadSearchMessageTest : public ChatSearchApiTest {
protected:
    // The run reply holds just the id and the bot, which is enough for readSearchMessage. Another
    // botId makes the run belong to a different bot than the hit.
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
    // The payload goes into data_json as a JSON value, not as a string that holds JSON.
    static Json event(int seq, const char *type, Json data)
    {
        return Json{{"seq", seq}, {"event_type", type}, {"data_json", std::move(data)}};
    }
};

TEST_F(ReadSearchMessageTest, AsksForTheRunThenTheOneEvent)
{
    answerRun();
    answerEvents(Json::array({event(5, "assistant_message", Json{{"content", "full text"}})}));
    EXPECT_EQ(test::await(gateway->chatSearch().readSearchMessage(hitItem("assistant_message"))),
              QStringLiteral("full text"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].path, "/v1/runs/" + kRunId.toUtf8());
    EXPECT_EQ(requests[1].path, "/v1/runs/" + kRunId.toUtf8() + "/events");
    // The event is addressed by what precedes it: for sequence 5 the request asks for events after
    // 4 and limits the answer to one.
    EXPECT_EQ(requests[1].query, "after_seq=4&limit=1");
}

TEST_F(ReadSearchMessageTest, TextsOfEachKind)
{
    struct Case {
        const char *type;
        Json data;
        QString text;
    };
    // An alert is title, line break and message, and the break stays when there is no title. An
    // attachment shows its file name and falls back to its content only when the name is missing.
    // A user message lists its attachments below the text, skipping the entry that is not an
    // object, while an assistant message leaves its attachments out.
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
        // Each case scripts the same two paths again, so the replies of the case before must go
        // first.
        server.clearReplies();
        answerRun();
        answerEvents(Json::array({event(5, c.type, c.data)}));
        EXPECT_EQ(test::await(gateway->chatSearch().readSearchMessage(hitItem(c.type))), c.text)
            << c.type;
    }
}

TEST_F(ReadSearchMessageTest, MismatchesMeanTheMessageIsGone)
{
    struct Case {
        const char *name;
        const char *runBot;
        Json events;
    };
    // Matches the hit in every respect. Used with a run of another bot, it shows that the bot
    // alone is reason enough to refuse; used as the first of two events, it shows that a surplus
    // event is refused and not ignored.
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
                      test::await(
                          gateway->chatSearch().readSearchMessage(hitItem("assistant_message")));
                  }),
                  kGone)
            << c.name;
    }
}

TEST_F(ReadSearchMessageTest, AHitWithAForeignRunIdIsNotSent)
{
    // The run id is replaced after fromJson has accepted the hit, so readSearchMessage has to
    // check it again itself before it builds a path from it.
    ChatSearchItem forged = hitItem("assistant_message");
    forged.runId = QStringLiteral("../../v1/settings");
    EXPECT_EQ(formatFailure([&] { test::await(gateway->chatSearch().readSearchMessage(forged)); }),
              kGone);
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
