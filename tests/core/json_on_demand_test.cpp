/*
 * Compares the on-demand JSON parser with the ordinary one, which serves as the reference. Both
 * get the same text, first from a list of awkward cases and then from random changes to a
 * realistic document, and must both refuse it or build the same values. No case states whether its
 * text is valid; only agreement counts.
 */
#include "core/json.h"
#include "core/json_on_demand.h"

#include "support/json_mutations.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo {
namespace {

// The same kind at every place: nlohmann keeps unsigned, signed and real numbers apart.
bool sameJsonKinds(const Json &a, const Json &b)
{
    // Equal sizes are what lets the loops below walk both values in step without running past the
    // end of b.
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
            // Keys are compared by position, so the same members in another order count as
            // different.
            if (left.key() != right.key() || !sameJsonKinds(*left, *right))
                return false;
        }
    } else if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameJsonKinds(a[i], b[i]))
                return false;
        }
    }
    return true;
}

void expectJsonParsersAgree(const QByteArray &text)
{
    const std::optional<Json> expected = json::parse(text);
    const std::optional<Json> actual = json::parseOnDemand(text);
    // A failed ASSERT leaves only this function, not the test that called it; a caller that wants
    // to stop has to ask HasFailure().
    ASSERT_EQ(actual.has_value(), expected.has_value()) << text.toStdString();
    if (!expected)
        return;
    EXPECT_EQ(json::dumpCompact(*actual), json::dumpCompact(*expected)) << text.toStdString();
    // The text alone is not enough: a signed and an unsigned 1 are both written as "1".
    EXPECT_TRUE(sameJsonKinds(*actual, *expected)) << text.toStdString();
    EXPECT_EQ(json::parseObjectOnDemand(text).has_value(), expected->is_object());
}

// Shaped like the chat recovery file: drafts and write-ahead records of any JSON.
QByteArray jsonOnDemandFixture()
{
    // Holds the largest unsigned and the smallest signed 64-bit integers, where a parser must
    // choose the number's kind with care.
    return json::dumpPretty(Json::parse(R"({
      "version": 1,
      "drafts": {"chat-1": {"text": "Hello \"you\"\n", "attachments": [{"name": "a.png",
                 "size": 12, "sha256": "ab"}], "updated": 1700000000.5},
                 "chat-2": {"text": "", "nested": [[1, -2, 3.25], {"k": null, "t": true}]}},
      "pending": {"nonce-1": {"bot_id": "sales", "count": 18446744073709551615,
                  "small": -9223372036854775808, "real": 1e-7, "flag": false,
                  "text": "é ✨ \u0001"}}
    })"));
}

TEST(JsonOnDemand, ValuesKindsAndOrderAsNlohmannBuildsThem)
{
    // Among them are integers one step outside the 64-bit ranges, repeated keys, a byte order
    // mark, a second value after the first, a real too large for a double, a leading zero, half a
    // surrogate pair, a raw control character and an escaped key.
    const QByteArray cases[] = {
        jsonOnDemandFixture(),
        R"({"b":1,"a":1.0,"c":1e2,"d":-0,"e":18446744073709551616,"f":-9223372036854775809})",
        R"({"k":1,"k":[2],"j":3,"k":{"x":4}})",
        // a value followed by what may not follow it
        R"({"x":12:{"a":1}})",
        R"({"x":"s":{"a":1}})",
        R"({"x":[1:2]})",
        R"({"x":["s":2]})",
        R"({"x":true:1})",
        R"([1,"x",null,true,false,[],{}])",
        "\xEF\xBB\xBF[1]",
        "  [ 1 , 2 ]  ",
        R"("top")",
        "-5",
        "tru",
        "[1] [2]",
        R"({"x":1e400})",
        R"({"x":01})",
        R"({"x":"\ud800"})",
        "{\"x\":\"\x1f\"}",
        R"({"\u006b":"\u00e9\ud83d\ude00"})",
    };
    for (const QByteArray &text : cases)
        expectJsonParsersAgree(text);
}

TEST(JsonOnDemand, MutatedTextsParseAlike)
{
    const QByteArray fixture = jsonOnDemandFixture();
    test::JsonMutator mutator(16122026);
    int parsed = 0;
    for (int n = 0; n < 3000; ++n) {
        const QByteArray text = mutator.mutate(fixture);
        expectJsonParsersAgree(text);
        // Stops at the first disagreement, which would otherwise be followed by up to 2,999 more
        // texts.
        if (HasFailure())
            return;
        parsed += json::parse(text) ? 1 : 0;
    }
    // Without this the test could pass on refusals alone, never comparing a parsed value.
    EXPECT_GT(parsed, 100);
}

} // namespace
} // namespace orvo
