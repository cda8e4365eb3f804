#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "models/orvo_data.h"
#include "support/account_readers.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The reading tests run against both readers of the account file.
class OrvoDataReading : public ::testing::TestWithParam<test::AccountReader> {
protected:
    OrvoData decode(const QByteArray &text, const Clock &clock) const
    {
        return test::decodeWith(GetParam(), text, clock);
    }
    OrvoData decode(const QByteArray &text) const { return test::decodeWith(GetParam(), text); }
};
ORVO_WITH_BOTH_ACCOUNT_READERS(OrvoDataReading);

TEST(OrvoData, EncodesAnEmptyAccountWithFourKeysIndentedByTwo)
{
    const QByteArray expected = "{\n"
                                "  \"schemaVersion\": 1,\n"
                                "  \"bots\": [],\n"
                                "  \"conversations\": [],\n"
                                "  \"controlPlaneSettings\": {\n"
                                "    \"baseUrl\": \"\",\n"
                                "    \"trustedCaPem\": \"\"\n"
                                "  }\n"
                                "}";
    EXPECT_EQ(OrvoData().encode(), expected);
}

TEST_P(OrvoDataReading, DecodesWhatItEncodes)
{
    ManualClock clock;
    const QByteArray text = R"({
        "schemaVersion": 1,
        "bots": [{"id": "sales", "name": "Sales ✨", "colorValue": 4278190080}],
        "conversations": [{"id": "chat-1", "title": "Plan 🗺️", "botIds": ["sales"],
            "createdAt": "2023-11-14T22:13:20.000Z", "updatedAt": "2023-11-14T22:13:20.123456",
            "messages": [{"id": "run:R:assistant", "role": "assistant", "content": "Line\nnext \"quoted\"",
                "createdAt": "2023-11-14T22:13:20.100Z", "receipt": "read",
                "attachments": [{"id": "a", "size_bytes": 5, "botId": "sales"}]}],
            "unreadMessageIds": ["run:R:assistant"]}],
        "controlPlaneSettings": {"baseUrl": "https://orvo.example", "trustedCaPem": "PEM"}
    })";
    const OrvoData data = decode(text, clock);
    ASSERT_EQ(data.bots.size(), 1);
    ASSERT_EQ(data.conversations.size(), 1);
    EXPECT_EQ(data.controlPlaneSettings.baseUrl, QStringLiteral("https://orvo.example"));
    const auto &message = data.conversations[0]->messages.at(0);
    EXPECT_EQ(message->runId, QStringLiteral("R"));
    EXPECT_EQ(message->attachments.at(0).sizeBytes, 5);

    const QByteArray encoded = data.encode();
    EXPECT_EQ(decode(encoded, clock).encode(), encoded);
    EXPECT_TRUE(encoded.contains("\"sizeBytes\": 5"));
    EXPECT_TRUE(encoded.contains("\"bot_id\": \"sales\""));
    EXPECT_TRUE(encoded.contains("Sales ✨")); // UTF-8, not escaped
}

TEST_P(OrvoDataReading, SkipsNonObjectEntriesButRejectsWrongTypes)
{
    const OrvoData data = decode(
        R"({"schemaVersion":"ignored","bots":[5,{"id":"a","name":"A"},"b",{"id":"b","name":"B"}],
            "conversations":[null,{"id":"c"}]})");
    ASSERT_EQ(data.bots.size(), 2);
    EXPECT_EQ(data.bots[1]->id, QStringLiteral("b"));
    EXPECT_EQ(data.conversations.size(), 1);
    EXPECT_EQ(data.controlPlaneSettings, ControlPlaneSettings());

    const char *typeErrors[] = {
        R"([])",
        R"("orvo")",
        R"({"bots":{}})",
        R"({"conversations":"c"})",
        R"({"controlPlaneSettings":"https://orvo.example"})",
        R"({"controlPlaneSettings":{"baseUrl":5}})",
        R"({"bots":[{"id":"a","name":"A"},{"id":"b","name":"B","colorValue":"orange"}]})",
    };
    for (const char *text : typeErrors)
        EXPECT_THROW(decode(text), JsonTypeError) << text;

    for (const char *text : {"", "{", "{\"bots\":[]} trailing", "\xff\xfe"}) {
        try {
            decode(text);
            ADD_FAILURE() << "decoded: " << text;
        } catch (const JsonTypeError &) {
            ADD_FAILURE() << "not JSON, yet reported as a type error: " << text;
        } catch (const FormatError &) {
        }
    }
}

TEST_P(OrvoDataReading, TextWithHalfASurrogatePairStillWritesReadableJson)
{
    auto message = std::make_shared<ChatMessage>();
    message->id = QStringLiteral("m");
    message->content = QStringLiteral("ok ") + QChar(0xD83D);
    Conversation conversation;
    conversation.id = QStringLiteral("c");
    conversation.messages = {message};
    OrvoData data;
    data.conversations = {std::make_shared<const Conversation>(conversation)};

    // The half pair is replaced by one stand-in character; the rest of the file stays readable.
    const OrvoData back = decode(data.encode());
    const QString content = back.conversations.at(0)->messages.at(0)->content;
    EXPECT_EQ(content.size(), 4);
    EXPECT_TRUE(content.startsWith(QStringLiteral("ok ")));
    EXPECT_FALSE(content.back().isSurrogate());
}

TEST(ControlPlaneSettings, ReadsMissingKeysAsEmptyAndRejectsNonStrings)
{
    EXPECT_EQ(ControlPlaneSettings::fromJson(Json::object()), ControlPlaneSettings());
    EXPECT_THROW(ControlPlaneSettings::fromJson(Json::parse(R"({"baseUrl":5})")), JsonTypeError);
    EXPECT_THROW(ControlPlaneSettings::fromJson(Json::parse(R"({"trustedCaPem":[]})")),
                 JsonTypeError);
    const ControlPlaneSettings settings{QStringLiteral("https://a"), QStringLiteral("PEM")};
    EXPECT_EQ(json::dumpCompact(settings.toJson()),
              QByteArray(R"({"baseUrl":"https://a","trustedCaPem":"PEM"})"));
    EXPECT_EQ(ControlPlaneSettings::fromJson(settings.toJson()), settings);
}

} // namespace
} // namespace orvo
