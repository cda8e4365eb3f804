/*
 * Checks how a chat attachment record is read from JSON with camelCase or snake_case keys, how it
 * is written back, and which values refuse it. The tests call fromJson and toJson directly,
 * without a server. Unlike optional data elsewhere, a bad value in one of the tested fields
 * refuses the whole record.
 */
#include "services/control_plane/chat/chat_attachments.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::kRunId;
using test::localFailure;
using test::parsed;

const QString kAttachment = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const QString kSha = QString(64, u'a');

TEST(ChatAttachmentRecord, ReadsEitherKeyAndRoundTrips)
{
    // A size of 0 is valid: an empty file is still an attachment.
    const ChatAttachment camel = ChatAttachment::fromJson(parsed(
        R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","botId":"bot","filename":"f","sizeBytes":0,
                   "sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","createdAt":"2024-01-02T03:04:05Z"})"));
    EXPECT_EQ(camel.botId, QStringLiteral("bot"));
    EXPECT_EQ(camel.sizeBytes, 0);
    EXPECT_EQ(ChatAttachment::fromJson(camel.toJson()), camel);
    // Writing uses camelCase keys in this fixed order, and the time gains milliseconds: 05Z
    // becomes 05.000Z.
    EXPECT_EQ(
        json::dumpCompact(camel.toJson()),
        QByteArray(
            R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","botId":"bot","filename":"f","sizeBytes":0,)"
            R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",)"
            R"("createdAt":"2024-01-02T03:04:05.000Z"})"));

    // The snake_case key wins when both are there; a null one gives way.
    Json both = camel.toJson();
    both["bot_id"] = "snake";
    both["size_bytes"] = nullptr;
    const ChatAttachment mixed = ChatAttachment::fromJson(both);
    EXPECT_EQ(mixed.botId, QStringLiteral("snake"));
    // The 0 comes from sizeBytes, since the null size_bytes counts as missing.
    EXPECT_EQ(mixed.sizeBytes, 0);
}

TEST(ChatAttachmentRecord, Rejections)
{
    // Valid at its upper limit: 10485760 bytes is 10 * 1024 * 1024. The time is a number here,
    // which is accepted as well as a date text.
    const Json good =
        parsed(R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","bot_id":"bot","filename":"f",
        "size_bytes":10485760,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","created_at":1})");
    EXPECT_EQ(ChatAttachment::fromJson(good).sizeBytes, 10'485'760);
    // 255 characters is the longest name accepted; 256 is refused below. The lambda edits a copy,
    // so the shared record stays valid for the cases.
    EXPECT_EQ(ChatAttachment::fromJson([&] {
                  Json value = good;
                  value["filename"] = QString(255, u'n').toStdString();
                  return value;
              }())
                  .filename.size(),
              255);

    struct Case {
        const char *key;
        Json value;
    };
    // Sizes fail one byte over the limit, below zero, or with a fraction. The hash must have 64
    // characters, with letters in lower case only.
    const Case cases[] = {
        {"size_bytes", 10485761},
        {"size_bytes", -1},
        {"size_bytes", 1.5},
        {"filename", QString(256, u'n').toStdString()},
        {"filename", ""},
        {"sha256", QString(64, u'A').toStdString()},
        {"sha256", QString(63, u'a').toStdString()},
        {"created_at", "not a date"},
        {"id", "attachment-1"},
        {"bot_id", 5},
    };
    for (const Case &c : cases) {
        // Starts again from the valid record, so each case has a single fault.
        Json value = good;
        value[c.key] = c.value;
        EXPECT_EQ(localFailure([&] { ChatAttachment::fromJson(value); }),
                  QStringLiteral("The Orvo server returned an invalid chat attachment."))
            << c.key << " " << c.value.dump();
    }
    // A value that is not an object gets its own sentence, without the article.
    EXPECT_EQ(localFailure([] { ChatAttachment::fromJson(Json::array()); }),
              QStringLiteral("The Orvo server returned invalid chat attachment."));
}

} // namespace
} // namespace orvo
