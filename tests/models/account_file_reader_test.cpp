#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "models/account_file_reader.h"
#include "models/orvo_data.h"
#include "support/account_readers.h"
#include "support/json_mutations.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo {
namespace {

// What a reader made of a text: the decoded account written back, or the kind and sentence of
// its failure.
struct AccountReadOutcome {
    std::string kind;
    QString sentence;
    QByteArray encoded;
};

AccountReadOutcome accountReadOutcome(test::AccountReader reader, const QByteArray &text,
                                      const Clock &clock)
{
    try {
        return {"decoded", QString(), test::decodeWith(reader, text, clock).encode()};
    } catch (const JsonTypeError &error) {
        return {"type error", error.message(), {}};
    } catch (const FormatError &error) {
        return {"not JSON", error.message(), {}};
    }
}

// Every On-Demand reader that runs here (each kernel) against the document reader.
void expectAccountReadersAgree(const QByteArray &text, const Clock &clock)
{
    const AccountReadOutcome document =
        accountReadOutcome(test::AccountReader::document, text, clock);
    for (const test::AccountReader reader : test::onDemandAccountReaders()) {
        const AccountReadOutcome onDemand = accountReadOutcome(reader, text, clock);
        const std::string context = test::accountReaderName(reader) + ": " + text.toStdString();
        EXPECT_EQ(onDemand.kind, document.kind) << context;
        EXPECT_EQ(onDemand.sentence, document.sentence) << context;
        EXPECT_EQ(onDemand.encoded, document.encoded) << context;
    }
}

// One account with every kind of field the file holds, written as the store writes it.
QByteArray accountReaderFixture()
{
    const char *text = R"({
      "schemaVersion": 1,
      "bots": [{"id": "sales", "name": "Sales ✨", "description": "d", "instructions": "i",
                "colorValue": 4278190080}, 7, {"id": "ops", "name": "Ops"}],
      "conversations": [
        {"id": "chat-1", "title": "Plan 🗺️", "botIds": ["sales", 3, "ops"],
         "createdAt": "2023-11-14T22:13:20.000Z", "updatedAt": "2023-11-14T22:13:20.123456",
         "messages": [
           {"id": "run:0f8fad5b-d9cb-469f-a165-70867728950e:user", "role": "user",
            "content": "Line\nnext \"quoted\" \u0001 tab\t é", "createdAt": "2023-11-14T22:13:20.100Z",
            "botId": "sales", "error": false, "statusLabel": null, "peerMessageId": null,
            "peerBotId": null, "peerBotName": null, "runId": "0f8fad5b-d9cb-469f-a165-70867728950e",
            "attachments": [{"id": "a", "filename": "f.txt", "sizeBytes": 5, "sha256": "ab",
                             "bot_id": "sales"}, {"id": "b", "size_bytes": 9, "botId": "ops"}, 4],
            "receipt": "read", "readAt": "2023-11-14T22:13:21.000001Z",
            "reactions": [{"reactor": "owner", "emoji": "👍"},
                          {"reactor": "bot", "bot_id": "ops", "emoji": "🎉"}, 5],
            "replyTo": null, "forwardedFrom": "x", "contextLabel": "About: f",
            "addressable": true},
           {"id": "run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant", "role": "assistant",
            "content": "Answer", "createdAt": "2023-11-14T22:13:22.000", "botId": "sales",
            "error": true, "statusLabel": "Run failed", "attachments": [], "receipt": "none",
            "readAt": null, "reactions": [],
            "replyTo": {"message_id": "run:0f8fad5b-d9cb-469f-a165-70867728950e:user",
                        "author": "You", "excerpt": "Line next"},
            "alert": {"alert_id": "al-1", "kind": "alert", "title": "T", "message": "M",
                      "push": "sent", "sms": "pending", "phone_hint": "+1…"},
            "research": {"jobId": "0f8fad5b-d9cb-469f-a165-70867728950e", "title": "Study",
                         "size": "quick", "timeLimitSeconds": 600}},
           "not a message",
           {"id": "run:R:peer-message:1", "role": "system", "content": "Peer",
            "peerMessageId": "p", "peerBotId": "ops", "peerBotName": "Ops", "systemLine": true,
            "addressable": "maybe"},
           {"id": "pending:n", "content": "Automatic continuation. This is a system event, not a message written by your owner.\nGo on."}
         ],
         "unreadMessageIds": ["run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant", false]},
        {"id": "chat-2", "botIds": ["ops"], "messages": [{"id": "m"}]}
      ],
      "controlPlaneSettings": {"baseUrl": "https://orvo.example", "trustedCaPem": ""}
    })";
    return json::dumpPretty(Json::parse(text));
}

class AccountFileReaderAgreement : public ::testing::Test {
protected:
    ManualClock clock{Instant::fromMillis(1'700'000'000'000LL, true)};
};

TEST_F(AccountFileReaderAgreement, TheFixtureReadsAlikeAndWhole)
{
    const QByteArray text = accountReaderFixture();
    expectAccountReadersAgree(text, clock);
    const OrvoData data = account_file::read(text, clock);
    ASSERT_EQ(data.bots.size(), 2);
    ASSERT_EQ(data.conversations.size(), 2);
    EXPECT_EQ(data.conversations[0]->messages.size(), 4);
}

// Texts at the edges of JSON and of the file's rules, where a reader of its own most easily
// parts ways with nlohmann.
TEST_F(AccountFileReaderAgreement, EdgesOfTheGrammarAndOfTheRules)
{
    const QByteArray deep = QByteArray(255, '[') + QByteArray(255, ']');
    const QByteArray tooDeep = QByteArray(256, '[') + QByteArray(256, ']');
    const QByteArray cases[] = {
        // white space, byte order mark, what follows the top value
        "  {}  ",
        "\xEF\xBB\xBF{}",
        "\xEF\xBB{}",
        "{} {}",
        "{}}",
        QByteArray("{}\0", 3),
        "[]",
        "5",
        "\"orvo\"",
        "null",
        "",
        // repeated keys: the last value counts, also when an earlier one was of the wrong type
        R"({"bots":5,"bots":[]})",
        R"({"bots":[],"bots":5})",
        R"({"conversations":5,"conversations":[{"id":"c"}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","content":5,"content":"x"}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","content":"x","content":5}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":5,"id":"m"}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","id":null}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"content":5}],"messages":[]}]})",
        R"({"conversations":[{"id":"c","messages":[],"messages":[{"content":5}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","attachments":[{"sizeBytes":"1"}],"attachments":[]}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","addressable":true,"addressable":1}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","role":"assistant","role":7}]}]})",
        // escaped keys are the same keys
        R"({"conversations":[{"id":"c","messages":[{"i\u0064":"m","cont\u0065nt":"x"}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id\u0000":"m"}]}]})",
        // keys that only begin like a known one, and known ones spelled with escapes
        R"({"conversations":[{"id":"c","messages":[{"idx":5,"id":"m","contentX":7,"botIdy":[]}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","b\u006ftId":"a","r\u0075nId":7}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","role\"":"assistant"}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","\q":1}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","conten":5,"i":7,"contextLabelAndMoreThan16":7,"peerMessageIdX":[]}]}]})",
        // the message's own strings: escapes, control characters and broken UTF-8 where they are
        // read in place
        R"({"conversations":[{"id":"c","messages":[{"id":"m\"1","content":"a\nb\u00e9\ud83d\ude00"}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","content":"a\qb"}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","botId":"\ud800"}]}]})",
        "{\"conversations\":[{\"id\":\"c\",\"messages\":[{\"id\":\"m\",\"content\":\"a\x01\"}]}]}",
        "{\"conversations\":[{\"id\":\"c\",\"messages\":[{\"id\":\"m\xff\"}]}]}",
        "{\"conversations\":[{\"id\":\"c\",\"messages\":[{\"id\":\"m\",\"runId\":\"\xc3\"}]}]}",
        "{\"conversations\":[{\"id\":\"c\",\"messages\":[{\"id\":\"m\",\"botId\":\"a\tb\"}]}]}",
        // repeated values of a field, also when spelled differently or of another type between
        R"({"conversations":[{"id":"c","messages":[{"id":"m1","botId":"a","runId":"r"},{"id":"m2","botId":"\u0061","runId":"r"},{"id":"m3","botId":null,"runId":""},{"id":"m4","botId":"a","runId":""}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m1","botId":"a"},{"id":"m2","botId":5}]}]})",
        // integers and reals
        R"({"bots":[{"id":"a","name":"A","colorValue":-0}]})",
        R"({"bots":[{"id":"a","name":"A","colorValue":4294967295}]})",
        R"({"bots":[{"id":"a","name":"A","colorValue":4294967296}]})",
        R"({"bots":[{"id":"a","name":"A","colorValue":1.0}]})",
        R"({"bots":[{"id":"a","name":"A","colorValue":1e2}]})",
        R"({"bots":[{"id":"a","name":"A","colorValue":18446744073709551616}]})",
        R"({"x":1e400})",
        R"({"x":-1e400})",
        R"({"x":1e-400})",
        R"({"x":)" + QByteArray(400, '9') + "}",
        R"({"x":01})",
        R"({"x":1.})",
        R"({"x":.5})",
        R"({"x":-})",
        R"({"x":+1})",
        R"({"x":1e})",
        R"({"x":0x10})",
        // strings
        R"({"x":"\ud800"})",
        R"({"x":"\udc00"})",
        R"({"x":"\ud83d\ude00"})",
        R"({"x":"\u00"})",
        R"({"x":"\q"})",
        "{\"x\":\"a\x01\"}",
        "{\"x\":\"\xff\"}",
        "{\"x\":\"\xc3\"}",
        // atoms
        R"({"x":tru})",
        R"({"x":nul})",
        R"({"x":nullx})",
        R"({"x":True})",
        // structure
        R"({"x":[1,]})",
        R"({"x":1,})",
        R"({"x" 1})",
        R"({"x":[1 2]})",
        R"({"x":{"a":1]})",
        R"({"x":})",
        // a value followed by what may not follow it, where a reader reads it and where it skips it
        R"({"x":12:{"a":1}})",
        R"({"x":"s":{"a":1}})",
        R"({"x":true:1})",
        R"({"x":null:1})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m":{"a":1}}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","content":"x" "y"}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","error":1:2}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","attachments":[{"sizeBytes":1:2}]}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","reactions":[{"emoji":"a":"b"}]}]}]})",
        R"({"conversations":[{"id":"c","messages":[{"id":"m","botId":"b"],"x":1}]}]})",
        // depth: the top object and "x" take two levels
        R"({"x":)" + deep.mid(1, deep.size() - 2) + "}",
        R"({"x":)" + deep + "}",
        R"({"x":)" + tooDeep + "}",
        // a type error first and not JSON later: not JSON wins
        R"({"bots":[{"id":"a","name":"A","colorValue":"x"}],"y":tru})",
        // which sentence: the settings have their own, the account's comes first
        R"({"controlPlaneSettings":{"baseUrl":5}})",
        R"({"controlPlaneSettings":{"baseUrl":5},"conversations":5})",
        R"({"conversations":5,"controlPlaneSettings":{"baseUrl":5}})",
        R"({"controlPlaneSettings":{"baseUrl":5},"bots":5})",
        R"({"controlPlaneSettings":5})",
        R"({"controlPlaneSettings":null,"bots":null,"conversations":null})",
    };
    for (const QByteArray &text : cases)
        expectAccountReadersAgree(text, clock);
}

// The message's strings are decoded in one pass from the bytes as written: every field with
// every shape of string, spelled with and without escapes, and next to the end of the text.
TEST_F(AccountFileReaderAgreement, StringsOfEveryShapeReadAlike)
{
    const QByteArray shapes[] = {
        "",
        "a",
        "exactly sixteen!",
        "a text of more than thirty-two bytes, all of it ASCII",
        "line\\nnext\\t\\\"quoted\\\" \\\\ \\/",
        "caf\\u00e9 \\u20AC \\ud83d\\ude00 \\u0000 end",
        "café € 😀 日本語",
        "fifteen bytes: \\n then more after the step",
        "fifteen bytes:é and more after the step",
        "Thanks 🙏",
        QByteArray(300, 'x') + "\\n" + QByteArray(300, 'y') + "🙏",
    };
    const char *const fields[] = {
        "id",        "content",     "botId", "statusLabel",   "peerMessageId",
        "peerBotId", "peerBotName", "runId", "forwardedFrom", "contextLabel"};
    QByteArray messages;
    int n = 0;
    for (const char *field : fields) {
        for (const QByteArray &shape : shapes) {
            messages += (n > 0 ? "," : "") + QByteArray(R"({"id":"m)") + QByteArray::number(n) +
                        R"(",")" + field + R"(":")" + shape + R"(",)" +
                        R"("attachments":[{"id":")" + shape + R"(","filename":")" + shape +
                        R"(","sha256":")" + shape + R"(","bot_id":")" + shape + R"("}],)" +
                        R"("reactions":[{"reactor":"bot","bot_id":")" + shape + R"(","emoji":")" +
                        shape + R"("}]})";
            ++n;
        }
    }
    // Names, times and repeated texts spelled with escapes; the same text after another spelling
    // of it.
    messages +=
        R"(,{"id":"r1","role":"assist\u0061nt","receipt":"r\u0065ad","botId":"ab",)"
        R"("createdAt":"2023-11-14T22:13:20\u002e100Z","readAt":"2023\u002d11-14T22:13:21.000"},)"
        R"({"id":"r2","role":"assistant","botId":"a\u0062","runId":"r\u0031"},)"
        R"({"id":"r3","botId":"ab","runId":"r1","createdAt":"2023-11-14T22:13:20\u002eZ"})";
    const QByteArray text = R"({"conversations":[{"id":"c","messages":[)" + messages +
                            R"(,{"id":"last","content":")" + shapes[5] + R"("}]}]})";
    expectAccountReadersAgree(text, clock);
    // The last string ends a few bytes before the text, which is read in place with whatever
    // follows it in memory: here backslashes and a lead byte, which must not count.
    QByteArray inPlace = text + QByteArray(100, '\\') + "\xc3";
    inPlace.truncate(text.size());
    expectAccountReadersAgree(inPlace, clock);
    const OrvoData data = account_file::read(inPlace, clock);
    ASSERT_EQ(data.conversations.size(), 1);
    EXPECT_EQ(data.conversations[0]->messages.last()->content,
              QString::fromUtf8("caf\u00e9 \u20ac \U0001F600 ") + QChar(0) +
                  QStringLiteral(" end"));
}

// Messages share their memory with the other messages of the same read: one kept after all the
// others (and the account) are gone is still whole, and so are many kept from many reads.
TEST_F(AccountFileReaderAgreement, MessagesKeptFromAReadOutliveTheRest)
{
    QByteArray text = R"({"conversations":[{"id":"c","messages":[)";
    for (int i = 0; i < 500; ++i)
        text += (i > 0 ? "," : "") + QByteArray(R"({"id":"m)") + QByteArray::number(i) +
                R"(","content":"text )" + QByteArray::number(i) + R"("})";
    text += "]}]}";
    for (const test::AccountReader reader : test::onDemandAccountReaders()) {
        QList<ChatMessagePtr> kept;
        for (int read = 0; read < 3; ++read) {
            OrvoData data = test::decodeWith(reader, text, clock);
            ASSERT_EQ(data.conversations.size(), 1);
            ASSERT_EQ(data.conversations[0]->messages.size(), 500);
            kept.append(data.conversations[0]->messages[100 * read + 7]);
        }
        for (int read = 0; read < 3; ++read) {
            EXPECT_EQ(kept[read]->id, QStringLiteral("m%1").arg(100 * read + 7));
            EXPECT_EQ(kept[read]->content, QStringLiteral("text %1").arg(100 * read + 7));
        }
    }
}

// A fixed sequence of damaged copies of the fixture: both readers accept the same ones with the
// same data and refuse the others with the same sentence.
TEST_F(AccountFileReaderAgreement, MutatedFilesReadAlike)
{
    const QByteArray fixture = accountReaderFixture();
    test::JsonMutator mutator(20261216);
    int decoded = 0;
    for (int n = 0; n < 3000; ++n) {
        const QByteArray text = mutator.mutate(fixture);
        expectAccountReadersAgree(text, clock);
        if (HasFailure())
            return;
        try {
            account_file::read(text, clock);
            ++decoded;
        } catch (const FormatError &) {
            // refused alike, as compared above
        }
    }
    // Some mutants must still read, or the test would only compare refusals.
    EXPECT_GT(decoded, 100);
}

} // namespace
} // namespace orvo
