/*
 * Checks how one inbox item is read from JSON and how the inbox is listed and dismissed over HTTP.
 * The record tests change a sample question and look at the fields or the FormatError message. The
 * gateway tests look at the recorded requests, above all at how cursors and ids are encoded.
 */
#include "core/errors.h"
#include "core/json.h"
#include "services/control_plane/attention_inbox/inbox_item.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

// Two values here are not taken over as they stand: can_dismiss is true although the item is a
// question, and the options contain a number. The reading test relies on both.
Json inboxQuestionSample()
{
    return test::parsed(R"({"id":"q1","kind":"question","bot_id":"ada","bot_name":"Ada",
        "title":"Which file?","body":null,"created_at":1.7e9,"can_dismiss":true,
        "run_id":"run-1","question_id":"qq-1","monitor_id":null,"options":["a",1,"b"]})");
}

// Gives the refusal's message, or none if the item was read; only a FormatError counts as a
// refusal.
std::optional<QString> inboxItemFailure(const Json &value)
{
    try {
        InboxItem::fromJson(value);
    } catch (const FormatError &error) {
        return error.message();
    }
    return std::nullopt;
}

TEST(InboxItemRecord, ReadsAQuestion)
{
    const InboxItem item = InboxItem::fromJson(inboxQuestionSample());
    EXPECT_EQ(item.id, QStringLiteral("q1"));
    EXPECT_TRUE(item.isQuestion());
    EXPECT_FALSE(item.canDismiss); // a question is cleared by answering it
    // A null body is read as empty text; Qt treats a null and an empty QString as equal.
    EXPECT_EQ(item.body, QString());
    // 1.7e9 seconds after the epoch is 22:13:20 UTC on 14 November 2023. The sample writes the
    // number as a real, which is accepted.
    EXPECT_EQ(item.createdAt.toQDateTime().toUTC(),
              QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC));
    EXPECT_TRUE(item.createdAt.isUtc());
    // The number 1 is skipped without refusing the item, and the order of the rest is kept.
    EXPECT_EQ(item.options, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(item.runId, QStringLiteral("run-1"));
    EXPECT_EQ(item.questionId, QStringLiteral("qq-1"));
}

TEST(InboxItemRecord, RejectsABadItem)
{
    struct Case {
        const char *name;
        const char *kind; // nullptr keeps "question"
        const char *key;
        const char *value; // nullptr removes the key
        bool valid;
    };
    // Values are JSON text, so "null" keeps the key with a null value while nullptr removes it. A
    // question needs its run id, an alert does not. The unknown kind row writes back the id the
    // sample already has, so the kind is its only change.
    const Case cases[] = {
        {"question without run id", nullptr, "run_id", nullptr, false},
        {"alert without run id", "alert", "run_id", nullptr, true},
        {"question without question id", nullptr, "question_id", "null", false},
        {"created at as text", nullptr, "created_at", R"("1700000000")", false},
        {"created at out of range", nullptr, "created_at", "1e16", false},
        {"unknown kind", "reminder", "id", R"("q1")", false},
        {"empty id", nullptr, "id", R"("")", false},
        {"empty bot name", nullptr, "bot_name", R"("")", false},
        {"body as number", nullptr, "body", "3", false},
        {"body as text", nullptr, "body", R"("Hello")", true},
        {"options as object", nullptr, "options", "{}", false},
        {"options absent", nullptr, "options", nullptr, true},
        {"can dismiss absent", nullptr, "can_dismiss", nullptr, false},
        {"monitor id as number", "monitor", "monitor_id", "7", false},
        {"alert that may be dismissed", "alert", "can_dismiss", "true", true},
    };
    for (const Case &c : cases) {
        Json value = inboxQuestionSample();
        if (c.kind)
            value["kind"] = c.kind;
        if (c.value)
            value[c.key] = test::parsed(c.value);
        else
            value.erase(c.key);
        EXPECT_EQ(inboxItemFailure(value),
                  c.valid ? std::nullopt : std::optional(QStringLiteral("Invalid inbox item")))
            << c.name;
    }
    // The same can_dismiss value that a question overrides is kept for an alert.
    Json alert = inboxQuestionSample();
    alert["kind"] = "alert";
    EXPECT_TRUE(InboxItem::fromJson(alert).canDismiss);
    EXPECT_EQ(inboxItemFailure(Json::array()), QStringLiteral("Invalid inbox item"));
}

using AttentionInboxGatewayTest = test::GatewayTest;

TEST_F(AttentionInboxGatewayTest, ListsAndDismissesOnTheWire)
{
    answer("GET", "/v1/account/inbox", R"({"items":[],"total_count":0})");
    EXPECT_EQ(
        test::compact(test::await(gateway->attentionInbox().listAttentionInbox(std::nullopt))),
        R"({"items":[],"total_count":0})");
    // The cursor goes into the query, where a blank becomes "+"; in the path of the dismissal
    // below it becomes "%20". The slash is escaped in both, so the id "a/b c" stays a single path
    // segment.
    test::await(gateway->attentionInbox().listAttentionInbox(QStringLiteral("c/2 x")));
    answer("POST", "/v1/account/inbox/a%2Fb%20c/dismiss", R"({"ignored":true})");
    test::await(gateway->attentionInbox().dismissAttentionItem(QStringLiteral("a/b c")));

    const QList<test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].query, "limit=50");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].query, "limit=50&cursor=c%2F2+x");
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_EQ(requests[2].path, "/v1/account/inbox/a%2Fb%20c/dismiss");
    EXPECT_EQ(requests[2].query, "");
    // Dismissing has nothing to send, yet the body is an empty JSON object with the matching
    // content type.
    EXPECT_EQ(requests[2].body, "{}");
    EXPECT_EQ(requests[2].header("content-type"), "application/json");
}

TEST_F(AttentionInboxGatewayTest, RefusesAnIdThatWouldChangeThePath)
{
    // Escaping can't help with these ids. An empty one leaves an empty segment, and "." and ".."
    // contain nothing to escape but are resolved as steps within a path, so the request would go
    // elsewhere.
    for (const QString &id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        test::expectFixedFailure(test::failureOf(gateway->attentionInbox().dismissAttentionItem(id)),
                                 QStringLiteral("This inbox item is invalid."));
    }
    EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvo
