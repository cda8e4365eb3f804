#include "models/account_file_reader_strings.h"

#include "core/json.h"
#include "core/json_on_demand_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace orvo {
namespace {

// The string between quotes as nlohmann reads it, or none when it refuses it.
std::optional<QString> documentText(const std::string &raw)
{
    try {
        return json::toQString(Json::parse("\"" + raw + "\""));
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

// textOfRawString of `raw` in a buffer whose bytes behind it are `behind`, as a document's next
// bytes may be: the decoder reads them, and must take none of them for part of the string.
std::optional<QString> rawText(const std::string &raw, char behind)
{
    const std::string buffer = raw + std::string(account_file::kRawStringOverread, behind) + "\xc3";
    try {
        return account_file::textOfRawString(std::string_view(buffer).substr(0, raw.size()));
    } catch (const json::NotJson &) {
        return std::nullopt;
    }
}

void expectReadAlike(const std::string &raw)
{
    const std::optional<QString> expected = documentText(raw);
    // Plain letters, backslashes or lead bytes behind the string.
    for (const char behind : {'x', '\\', '\xe2'}) {
        const std::optional<QString> decoded = rawText(raw, behind);
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << raw;
        if (expected) {
            EXPECT_EQ(*decoded, *expected) << raw;
            EXPECT_EQ(decoded->isNull(), expected->isNull()) << raw;
        }
    }
}

TEST(AccountFileReaderStrings, ReadAsTheDocumentReaderReadsThem)
{
    const std::string a15(15, 'a');
    const std::string a16(16, 'a');
    const std::string cases[] = {
        // plain ASCII on both sides of the 16-byte steps
        "",
        "a",
        a15,
        a16,
        a16 + "b",
        a16 + a15,
        a16 + a16,
        std::string(1000, 'x'),
        // escapes at the start, at the end and across a step
        "\\n",
        "\\\"quoted\\\"",
        a15 + "\\n" + a16,
        a16 + "\\t",
        "\\\\",
        "\\/\\b\\f\\n\\r\\t\\\"\\\\",
        "\\u00e9\\u00E9\\u0041",
        "\\u0000",
        "a\\u0000b",
        a15 + "\\u20ac" + a16,
        // surrogate pairs, alone and across a step; lone or broken halves are refused
        "\\ud83d\\ude00",
        "\\uD83D\\uDE00",
        a15 + "\\ud83d\\ude00",
        a15 + "\\ud83d\\ude00" + a16,
        "\\ud800",
        "\\ud800x",
        "\\ud800\\u0041",
        "\\ud800\\ud800",
        "\\udc00",
        "\\ude00\\ud83d",
        "\\ud800\\u",
        "\\ud800\\udc0",
        // broken escapes
        "\\q",
        "\\u12",
        "\\u12g4",
        "\\u",
        "\\U0041",
        "\\x41",
        "\\",
        "a\\",
        a16 + "\\",
        // UTF-8 of every length, across and at the end of a step
        "é",
        "€",
        "😀",
        a15 + "é",
        a15 + "€" + a16,
        std::string(14, 'a') + "😀" + a16,
        std::string(13, 'a') + "😀",
        "日本語のテキスト、少し長めに書いたもの。",
        "Thanks 🙏",
        "é\\né😀\\ud83d\\ude00€",
        std::string(200, 'y') + "\\n" + std::string(200, 'z') + "🙏",
    };
    for (const std::string &raw : cases)
        expectReadAlike(raw);
}

// Random mixes of ASCII, escapes and multi-byte characters, of every length up to a few steps.
TEST(AccountFileReaderStrings, RandomTextsReadAlike)
{
    static const char *const kPieces[] = {
        "a",
        "Z",
        " ",
        "0",
        "é",
        "€",
        "😀",
        "\\n",
        "\\\"",
        "\\\\",
        "\\/",
        "\\u00e9",
        "\\ud83d\\ude00",
        "\\u0000",
        "\\uffff",
        "\\u007f",
        "~",
        "\x7f",
        "日",
        "\\t",
    };
    constexpr std::size_t kPieceCount = std::size(kPieces);
    std::mt19937 random(20261216);
    for (int n = 0; n < 3000; ++n) {
        std::string raw;
        const std::size_t pieces = random() % 48;
        for (std::size_t i = 0; i < pieces; ++i)
            raw += kPieces[random() % kPieceCount];
        expectReadAlike(raw);
        if (HasFailure())
            return;
    }
}

} // namespace
} // namespace orvo
