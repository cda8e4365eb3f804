/*
 * Checks the helpers that turn loosely typed run event values into short text for display, and the
 * two that judge peer identifiers. The label and summary helpers take raw JSON, so a missing or
 * wrongly typed value has to end in a fallback phrase, not an error. The tests share no state:
 * they call the helpers directly with values on both sides of a length or format limit.
 */
#include "models/chat/run_event_labels.h"

#include "core/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::parsed;

TEST(RunEventLabels, PeerStatusWords)
{
    // Matching is exact and case-sensitive: "Completed" falls through to the same "updated" as an
    // empty or unlisted status.
    const std::pair<const char *, const char *> cases[] = {
        {"completed", "completed"},
        {"failed", "failed"},
        {"cancelled", "cancelled"},
        {"unknown", "outcome unknown"},
        {"needs_reconciliation", "outcome unknown"},
        {"pending_peer", "updated"},
        {"", "updated"},
        {"Completed", "updated"},
    };
    for (const auto &[status, word] : cases)
        EXPECT_EQ(humanizePeerStatus(QString::fromLatin1(status)), QString::fromLatin1(word))
            << status;
}

TEST(RunEventLabels, PeerLabelsAndCallSummariesAreTrimmedAndCut)
{
    const QString long128 = QString(128, QLatin1Char('a'));
    const QString long129 = QString(129, QLatin1Char('b'));
    const QString long200 = QString(200, QLatin1Char('c'));
    const QString long201 = QString(201, QLatin1Char('d'));
    struct Case {
        Json value;
        QString peer;
        QString summary;
    };
    // One value feeds both helpers because their limits differ. At 129 units the peer label is cut
    // to 125 plus an ellipsis while the summary stays whole; the summary is cut only at 201, to
    // 197 plus an ellipsis. A no-break space counts as blank, so the third value gives the
    // fallbacks.
    const Case cases[] = {
        {Json(), QStringLiteral("another teammate"), QStringLiteral("Phone call ended")},
        {Json(12), QStringLiteral("another teammate"), QStringLiteral("Phone call ended")},
        {Json(" \t\u00a0"), QStringLiteral("another teammate"), QStringLiteral("Phone call ended")},
        {Json("  Ada \n"), QStringLiteral("Ada"), QStringLiteral("Ada")},
        {json::fromString(long128), long128, long128},
        {json::fromString(long129), QString(125, QLatin1Char('b')) + QStringLiteral("…"), long129},
        {json::fromString(long200), QString(125, QLatin1Char('c')) + QStringLiteral("…"), long200},
        {json::fromString(long201), QString(125, QLatin1Char('d')) + QStringLiteral("…"),
         QString(197, QLatin1Char('d')) + QStringLiteral("…")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(safePeerLabel(c.value), c.peer) << c.value.dump();
        EXPECT_EQ(safeCallReportSummary(c.value), c.summary) << c.value.dump();
    }
}

TEST(RunEventLabels, PeerIdentifiers)
{
    // Upper-case hex is accepted, and so are version digit 8 and variant digit b in the next line.
    EXPECT_TRUE(isPeerMessageId(parsed(R"("0F8FAD5B-D9CB-469F-A165-70867728950E")")));
    EXPECT_TRUE(isPeerMessageId(parsed(R"("0f8fad5b-d9cb-869f-b165-70867728950e")")));
    EXPECT_FALSE(isPeerMessageId(parsed(R"("0f8fad5b-d9cb-969f-a165-70867728950e")"))); // version 9
    EXPECT_FALSE(isPeerMessageId(parsed(R"("0f8fad5b-d9cb-469f-c165-70867728950e")"))); // variant
    // The JSON escape parses to a real newline at the end, which a pattern closed with a plain $
    // could let through.
    EXPECT_FALSE(isPeerMessageId(parsed("\"0f8fad5b-d9cb-469f-a165-70867728950e\\n\"")));
    EXPECT_FALSE(isPeerMessageId(parsed("7")));

    EXPECT_TRUE(isPeerBotId(parsed(R"("a")")));
    // One letter plus 62 more characters makes 63, the longest id accepted; the next check has 64.
    EXPECT_TRUE(isPeerBotId(json::fromString(QStringLiteral("b") + QString(62, QLatin1Char('_')))));
    EXPECT_FALSE(
        isPeerBotId(json::fromString(QStringLiteral("b") + QString(63, QLatin1Char('x')))));
    EXPECT_FALSE(isPeerBotId(parsed(R"(".bot")")));
    EXPECT_FALSE(isPeerBotId(parsed("\"bot\\n\"")));
    EXPECT_FALSE(isPeerBotId(parsed("null")));
}

TEST(RunEventLabels, ReplyNotificationBodies)
{
    EXPECT_EQ(replyNotificationBody(QStringLiteral("  Done:\n\n  the  report\tis ready ")),
              QStringLiteral("Done: the report is ready"));
    // Exactly 140 units pass unchanged. A longer body keeps its first 140 and gains the ellipsis
    // on top, so the result has 141.
    EXPECT_EQ(replyNotificationBody(QString(140, QLatin1Char('x'))),
              QString(140, QLatin1Char('x')));
    EXPECT_EQ(replyNotificationBody(QString(300, QLatin1Char('y'))),
              QString(140, QLatin1Char('y')) + QStringLiteral("…"));
}

} // namespace
} // namespace orvo
