/*
 * Checks how single hits and whole pages are read from JSON, without any gateway or server. The
 * tests start from the valid samples, change one thing and compare the sentence of the resulting
 * FormatError. A page reads its hits first-hand, so one bad hit refuses the whole page with the
 * hit's own sentence.
 */
#include "core/errors.h"
#include "services/control_plane/chat_search/chat_search.h"

#include "chat_search_samples.h"
#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using namespace test::search_samples;
using test::kRunId;
using test::parsed;

TEST(ChatSearchItemRecord, ReadsAHit)
{
    const ChatSearchItem item = ChatSearchItem::fromJson(hit(7), QStringLiteral("bot"));
    EXPECT_EQ(item.id, kRunId + QStringLiteral(":7"));
    EXPECT_EQ(item.runId, kRunId);
    EXPECT_EQ(item.botId, QStringLiteral("bot"));
    EXPECT_EQ(item.role, MessageRole::assistant);
    EXPECT_EQ(item.sequence, 7);
    // The sample time of 1700000000.25 seconds becomes 1,700,000,000,250 milliseconds, so the
    // fraction must survive the conversion.
    EXPECT_EQ(item.createdAt, Instant::fromMillis(1'700'000'000'250LL, true));
    Json edge = hit(1);
    // The last second of the year 9999 in UTC, given as a whole number. It is still accepted; one
    // second later is refused below.
    edge["created_at"] = 253402300799LL;
    // 16,000 characters are the most that content may have; 16,001 are refused below.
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
    // Each value replaces one field of hit(7). A discarded value cannot occur in a real reply, so
    // it serves as the mark for removing the key instead of setting it.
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
    // 26 hits are one more than searchChat asks for, and the page is still accepted. The refusal
    // below is tested with 51.
    EXPECT_EQ(ChatSearchPage::fromJson(pageOf(26, false), std::nullopt, QStringLiteral("bot"))
                  .items.size(),
              26);
    EXPECT_EQ(
        ChatSearchPage::fromJson(pageOf(0, false), std::nullopt, QStringLiteral("bot")).nextBefore,
        std::nullopt);

    // Both entries become the hit with sequence 1, so each is valid alone and only the repeated id
    // is wrong.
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
    // The sentence tells the kind of fault: the page's own shape, a single hit, or the ids and the
    // cursor. The cursor must be the last hit's id when more pages follow and must be absent
    // otherwise. It must also differ from the one sent, or following it would request the same
    // page again.
    const Case cases[] = {
        {"51 items", pageOf(51, false), std::nullopt, kInvalidPage},
        {"has_more missing", noHasMore, std::nullopt, kInvalidPage},
        {"one bad hit", badResult, std::nullopt, kInvalidResult},
        {"the same id twice", twice, std::nullopt, kInvalidSearchCursor},
        {"more without items", pageOf(0, true, "x"), std::nullopt, kInvalidSearchCursor},
        {"cursor not the last id", pageOf(2, true, idOf(1)), std::nullopt, kInvalidSearchCursor},
        {"cursor equal to the one sent", pageOf(2, true, idOf(2)), QString::fromStdString(idOf(2)),
         kInvalidSearchCursor},
        {"no more but a cursor", pageOf(2, false, idOf(2)), std::nullopt, kInvalidSearchCursor},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(formatFailure(
                      [&] { ChatSearchPage::fromJson(c.reply, c.before, QStringLiteral("bot")); }),
                  c.sentence)
            << c.name;
    }
}

} // namespace
} // namespace orvo
