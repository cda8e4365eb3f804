/*
 * Holds two readers of the chat feed page to the same behaviour, on a full page, on the edges of
 * JSON and of the page's rules, and on damaged copies. expectFeedReadersAgree gives a body to both
 * and returns the outcome, which some tests then compare with a named result. A change to what one
 * reader accepts therefore has to be made in the other as well. The rules have three levels: bad
 * JSON and a bad page each refuse everything with their own sentence, while a bad item is only
 * left out.
 */
#include "services/control_plane/chat/chat_feed.h"

#include "support/deep_json.h"
#include "support/page_reader_agreement.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::expectFeedReadersAgree;

// For text that is not JSON, and also for valid JSON whose top level is not an object.
const QString kFeedPageInvalidJson = QStringLiteral("The Orvo server returned invalid JSON.");
// For an object that parses but whose items, cursor or has_more breaks a rule.
const QString kFeedPageInvalidUpdate =
    QStringLiteral("The Orvo server returned an invalid chat update.");

// A page with one item of each kind the feed sends, and items that do not read.
QByteArray feedReaderFixture()
{
    // Seven entries, of which four read. The one with seq 0, the plain text and the one with an
    // upper-case id are dropped. The last one repeats seq and has a text for addressable, and
    // still reads.
    return QByteArray(R"({"items":[
  {"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","receipt":"read",
   "read_at":1700000000.125,"reactions":[{"reactor":"owner","emoji":"👍"}],"addressable":true},
  {"seq":2,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant","receipt":null,
   "read_at":null,"reactions":[{"reactor":"bot","bot_id":"helper-bot","emoji":"🎉"},
   {"reactor":"ghost","emoji":"x"},7],"addressable":false,"extra":{"nested":[1,2.5,"t"]}},
  {"seq":3,"message_id":"run:1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b:user","receipt":"queued",
   "read_at":1700000001,"reactions":[]},
  {"seq":0,"message_id":"run:1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b:user","reactions":[]},
  "not an item",
  {"seq":5,"message_id":"run:1B4E28BA-2FA1-4D3B-A3F5-EF19B5A7633B:user","reactions":[]},
  {"seq":6,"message_id":"run:1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b:assistant","reactions":[],
   "seq":7,"addressable":"yes"}
],"next_after_seq":7,"has_more":true,"server":"x"})");
}

TEST(ChatFeedPageReader, TheFixtureReadsAlike)
{
    const test::FeedPageOutcome outcome = expectFeedReadersAgree(feedReaderFixture());
    EXPECT_EQ(outcome.failure, std::nullopt);
    ASSERT_EQ(outcome.items.size(), 4);
    // Times come in seconds with a fraction: 1700000000.125 is 1700000000125 milliseconds.
    EXPECT_EQ(outcome.items[0].readAt, Instant::fromMillis(1'700'000'000'125LL, true));
    // The second item has three reactions; the unknown reactor and the bare 7 are dropped without
    // losing the item.
    EXPECT_EQ(outcome.items[1].reactions.size(), 1);
    EXPECT_EQ(outcome.items[3].seq, 7); // the last of two values counts
    // A text is no boolean, so the flag is left unset instead of refusing the item.
    EXPECT_EQ(outcome.items[3].addressable, std::nullopt);
    EXPECT_EQ(outcome.nextAfterSeq, 7);
    EXPECT_TRUE(outcome.hasMore);
}

// Texts at the edges of JSON's grammar and of the page's rules: both readers give the same page
// or the same sentence, and the sentence is the one named.
TEST(ChatFeedPageReader, EdgesOfTheGrammarAndOfTheRules)
{
    // A valid item, so that the count shows whether the page was read: 1 if it was, 0 if it was
    // refused.
    const QByteArray item =
        R"({"seq":4,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[]})";
    // The rest follows the items as raw text, which lets a case repeat a key or break the grammar
    // in ways that a JSON builder could not.
    const auto page = [&](const QByteArray &rest) {
        return QByteArray(R"({"items":[)") + item + "]," + rest + "}";
    };
    struct Case {
        QByteArray body;
        std::optional<QString> failure;
        qsizetype items;
    };
    const Case cases[] = {
        {page(R"("next_after_seq":0,"has_more":false)"), std::nullopt, 1},
        {"\xEF\xBB\xBF" + page(R"("next_after_seq":0,"has_more":false)"), std::nullopt, 1},
        {page(R"("next_after_seq":0,"has_more":false)") + " \n", std::nullopt, 1},
        {page(R"("next_after_seq":0,"has_more":false)") + QByteArray("\0junk", 5), std::nullopt, 1},
        // The last of two values of a key counts, also for the page's own keys.
        {page(R"("next_after_seq":-1,"has_more":false,"next_after_seq":3)"), std::nullopt, 1},
        {page(R"("items":{},"next_after_seq":0,"has_more":false)"), kFeedPageInvalidUpdate, 0},
        {R"({"items":{},"items":[],"next_after_seq":0,"has_more":false})", std::nullopt, 0},
        {R"({"ite\u006ds":[],"next_after_seq":0,"has_more":false})", std::nullopt, 0},
        {page(R"("next_after_seq":7.0,"has_more":false)"), kFeedPageInvalidUpdate, 0},
        {page(R"("next_after_seq":1e2,"has_more":false)"), kFeedPageInvalidUpdate, 0},
        {page(R"("next_after_seq":9223372036854775808,"has_more":false)"), kFeedPageInvalidUpdate,
         0},
        {page(R"("next_after_seq":-0,"has_more":true)"), std::nullopt, 1},
        {page(R"("next_after_seq":0,"has_more":1)"), kFeedPageInvalidUpdate, 0},
        // A text that is not JSON is refused as such, even after a fault of the page.
        {page(R"("next_after_seq":"x","has_more":false,)"), kFeedPageInvalidJson, 0},
        {page(R"("next_after_seq":0,"has_more":false)") + "{}", kFeedPageInvalidJson, 0},
        {page(R"("next_after_seq":01,"has_more":false)"), kFeedPageInvalidJson, 0},
        {page(R"("next_after_seq":0,"has_more":false,"x":"\u12")"), kFeedPageInvalidJson, 0},
        {page(R"("next_after_seq":0,"has_more":false,"x":"caf\xC3")"), kFeedPageInvalidJson, 0},
        {page(R"("next_after_seq":0,"has_more":false,"x":1e400)"), kFeedPageInvalidJson, 0},
        // The top object is the first level of 256.
        {page(R"("next_after_seq":0,"has_more":false,"x":)" + test::nestedArrays(255)),
         std::nullopt, 1},
        {page(R"("next_after_seq":0,"has_more":false,"x":)" + test::nestedArrays(256)),
         kFeedPageInvalidJson, 0},
        {"[]", kFeedPageInvalidJson, 0},
        {"7", kFeedPageInvalidJson, 0},
        {"", kFeedPageInvalidJson, 0},
        {"  ", kFeedPageInvalidJson, 0},
        {"\xFF{}", kFeedPageInvalidJson, 0},
    };
    // Agreement alone is not enough here: both readers could be wrong in the same way, so the
    // sentence and the item count are checked as well.
    for (const Case &c : cases) {
        const test::FeedPageOutcome outcome = expectFeedReadersAgree(c.body);
        EXPECT_EQ(outcome.failure, c.failure) << c.body.constData();
        EXPECT_EQ(outcome.items.size(), c.items) << c.body.constData();
    }

    // Items: their keys as the record reader reads them.
    const char *items[] = {
        R"({"seq":1,"message_id":"\u0072un:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[]})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user ","reactions":[]})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:userx","reactions":[]})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950:user","reactions":[]})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950é:user","reactions":[]})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165_70867728950e:user","reactions":[]})",
        R"({"seq":1,"message_id":7,"reactions":[]})",
        R"({"seq":"1","message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[]})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":null})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[],"receipt":"read","receipt":5})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[],"receipt":5,"receipt":"read"})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[],"read_at":1e300})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[],"read_at":-0.0005})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[],"read_at":"1"})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[{"reactor":"owner","emoji":""},{"reactor":"bot","emoji":"x"},{"reactor":"owner","emoji":"\ud83d\ude00"}]})",
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","reactions":[],"addressable":true,"addressable":null})",
    };
    // Only agreement is checked for these items, not whether a given one is kept. To fix the
    // result of one, add an expectation on the outcome.
    for (const char *text : items) {
        // Each item stands alone in a valid page, so a difference between the readers can only
        // come from the item.
        const QByteArray body =
            QByteArray(R"({"items":[)") + text + R"(],"next_after_seq":0,"has_more":false})";
        expectFeedReadersAgree(body);
    }
}

// A fixed sequence of damaged copies of the fixture: both readers accept the same ones with the
// same page and refuse the others with the same sentence.
TEST(ChatFeedPageReader, MutatedPagesReadAlike)
{
    // Starts from the fixture because it has good and bad items, nested values and text outside
    // ASCII to damage. The comparison passed in is the one the tests above use.
    test::expectMutatedPagesReadAlike(feedReaderFixture(), 20261216, 3000, &expectFeedReadersAgree);
}

} // namespace
} // namespace orvo
