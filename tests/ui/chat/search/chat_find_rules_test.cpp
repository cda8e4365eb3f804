/*
 * Checks the plain functions behind the find in an open chat: which timeline rows match, which
 * result is current, what the counter reads, where the bar sits and how matches are coloured. The
 * two matching tests build a Conversation, turn it into rows with chatFindEntries and pass those
 * rows to chatFindResults, so a result's index counts rows and not messages. The other tests
 * compare direct calls with fixed values. The tests share only the start time and the message
 * builder.
 */
#include "ui/chat/search/chat_find_rules.h"

#include "ui/chat/search/chat_find_highlight.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A fixed start, so the order of the messages comes from the offsets given to them and not from
// the time of the run.
const Instant kFindRulesStart = Instant::fromMillis(1'750'000'000'000LL, true);

// Builds an immutable message of the bot ada, `second` seconds after the start. Each name in
// `files` becomes an attachment that carries the name in its first two fields.
ChatMessagePtr findRulesMessage(const QString &id, const QString &text, MessageRole role,
                                int second, QStringList files = {})
{
    ChatMessage message;
    message.id = id;
    message.role = role;
    message.content = text;
    message.botId = QStringLiteral("ada");
    // The cast comes before the multiplication, so the product is computed in 64 bits: second 30
    // gives 30'000'000 microseconds.
    message.createdAt = kFindRulesStart.addMicros(std::int64_t(second) * 1'000'000);
    if (role == MessageRole::user)
        message.receipt = MessageReceipt::queued;
    for (const QString &file : files)
        message.attachments.append(ChatAttachmentRef{file, file, 1024, QString(), std::nullopt});
    return std::make_shared<const ChatMessage>(message);
}

TEST(ChatFindRules, ResultsMatchTextAndFileNamesIgnoringCaseOldestFirst)
{
    Conversation conversation;
    conversation.id = QStringLiteral("c1");
    conversation.botIds = {QStringLiteral("ada")};
    conversation.messages = {
        findRulesMessage(QStringLiteral("m1"), QStringLiteral("The quarterly report"),
                         MessageRole::user, 0),
        findRulesMessage(QStringLiteral("m2"), QStringLiteral("Nothing here"),
                         MessageRole::assistant, 10),
        findRulesMessage(QStringLiteral("m3"), QStringLiteral("See attached"),
                         MessageRole::assistant, 20, {QStringLiteral("Q3-REPORT.pdf")}),
        findRulesMessage(QStringLiteral("m4"), QStringLiteral("REPORTED back"), MessageRole::user,
                         30),
    };
    const QList<TimelineEntry> entries =
        chatFindEntries(std::make_shared<const Conversation>(conversation), /*isGroup=*/false);
    // Asserted first, since the indexes below need one row for each message: m1 is row 0 and m4 is
    // row 3.
    ASSERT_EQ(entries.size(), 4);

    struct Case {
        QString query;
        QList<ChatFindResult> results;
    };
    // The first two cases expect the same list, because spaces and tabs around the query are
    // dropped and case is ignored. m2 holds no match, so the indexes go 0, 2, 3: they are places
    // among the rows, not among the results.
    const Case cases[] = {
        {QStringLiteral("report"),
         {{0, QStringLiteral("m1")}, {2, QStringLiteral("m3")}, {3, QStringLiteral("m4")}}},
        {QStringLiteral("  REPORT\t"),
         {{0, QStringLiteral("m1")}, {2, QStringLiteral("m3")}, {3, QStringLiteral("m4")}}},
        {QStringLiteral("q3-"), {{2, QStringLiteral("m3")}}}, // only in the file name
        {QStringLiteral("   "), {}},
        {QString(), {}},
        {QStringLiteral("missing"), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chatFindResults(entries, c.query), c.results) << c.query.toStdString();
}

TEST(ChatFindRules, PeerMessagesAndGroupCopiesAreNotSearched)
{
    Conversation conversation;
    conversation.id = QStringLiteral("g1");
    conversation.botIds = {QStringLiteral("ada"), QStringLiteral("bo")};
    ChatMessage reply = *findRulesMessage(QStringLiteral("r1"), QStringLiteral("Working on it"),
                                          MessageRole::assistant, 0);
    reply.runId = QStringLiteral("run-1");
    // Copied after the run id is set, so the peer note belongs to the same run as the reply.
    ChatMessage peer = reply;
    peer.id = QStringLiteral("p1");
    peer.peerMessageId = QStringLiteral("peer-1");
    peer.peerBotId = QStringLiteral("bo");
    peer.content = QStringLiteral("Please draft the press kit.");
    peer.createdAt = kFindRulesStart.addMicros(-1'000'000);
    // One group send: the same text to both bots, a second apart; only the first copy is a row.
    ChatMessage first = *findRulesMessage(QStringLiteral("u1"), QStringLiteral("launch plan"),
                                          MessageRole::user, 60);
    ChatMessage copy = first;
    copy.id = QStringLiteral("u2");
    copy.botId = QStringLiteral("bo");
    // A copy folds by its text alone; a file only it carries is not searched.
    copy.attachments = {ChatAttachmentRef{QStringLiteral("f1"), QStringLiteral("brief.pdf"), 10,
                                          QString(), std::nullopt}};
    copy.createdAt = kFindRulesStart.addMicros(61'000'000);
    conversation.messages = {
        std::make_shared<const ChatMessage>(peer), std::make_shared<const ChatMessage>(reply),
        std::make_shared<const ChatMessage>(first), std::make_shared<const ChatMessage>(copy)};
    const QList<TimelineEntry> entries =
        chatFindEntries(std::make_shared<const Conversation>(conversation), /*isGroup=*/true);
    ASSERT_EQ(entries.size(), 2); // the peer note folds under its reply, the copy under the send

    // The press kit is named only in the peer note and the brief only in the copy's attachment, so
    // a result here would mean that a folded message was searched.
    EXPECT_TRUE(chatFindResults(entries, QStringLiteral("press kit")).isEmpty());
    EXPECT_TRUE(chatFindResults(entries, QStringLiteral("brief")).isEmpty());
    // Two messages hold this text but only one result is expected. Its index is 1 because the
    // reply is row 0, and its id is that of the first copy.
    EXPECT_EQ(chatFindResults(entries, QStringLiteral("launch")),
              (QList<ChatFindResult>{{1, QStringLiteral("u1")}}));
}

TEST(ChatFindRules, SteppingWrapsAndTheIndexStaysInRange)
{
    struct Step {
        int index;
        int step;
        int count;
        int expected;
    };
    // With 7 results, 6 + 1 wraps to 0 and 0 - 1 wraps to 6; with one result both steps stay at 0.
    // A count of 0 must give 0 too, where a bare modulo would divide by zero.
    const Step steps[] = {
        {0, 1, 7, 1}, {6, 1, 7, 0},  {0, -1, 7, 6}, {3, -1, 7, 2},
        {0, 1, 1, 0}, {0, -1, 1, 0}, {0, 1, 0, 0},  {0, -1, 0, 0},
    };
    for (const Step &s : steps)
        EXPECT_EQ(chatFindSteppedIndex(s.index, s.step, s.count), s.expected)
            << s.index << " + " << s.step << " of " << s.count;

    struct Clamp {
        int index;
        int count;
        int expected;
    };
    // An index past the end falls back to the last result, so 6 of 3 gives 2, and -1 rises to 0.
    // Without results the answer is 0, although the list then has no such place.
    const Clamp clamps[] = {{0, 0, 0}, {4, 0, 0}, {6, 3, 2}, {1, 3, 1}, {-1, 3, 0}};
    for (const Clamp &c : clamps)
        EXPECT_EQ(chatFindClampedIndex(c.index, c.count), c.expected) << c.index << "/" << c.count;
}

TEST(ChatFindRules, TheCounterReadsPositionSlashCountOrZero)
{
    struct Case {
        int index;
        int count;
        QString text;
    };
    // The index starts at 0 and the shown position at 1, so index 1 of 7 reads 2/7. A count of 0
    // gives a bare 0 and not 1/0.
    const Case cases[] = {
        {1, 7, QStringLiteral("2/7")},
        {0, 1, QStringLiteral("1/1")},
        {0, 0, QStringLiteral("0")},
        {11, 12, QStringLiteral("12/12")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chatFindCounter(c.index, c.count), c.text);
}

TEST(ChatFindRules, TheBarFloatsTopRightWithinItsWidthLimits)
{
    struct Case {
        int areaWidth;
        int reserve;
        QRect geometry;
    };
    // The left edge is the area width less the reserve, the margin of 18 and the bar's width: 1000
    // - 0 - 18 - 348 = 634, and 1400 - 324 - 18 - 348 = 710. At 30 wide, 30 - 36 is negative, so
    // the width stops at 0 and the left edge is 30 - 18 = 12.
    const Case cases[] = {
        // Wide: 348 wide, 18 from the right edge, 10 from the top.
        {1000, 0, QRect(634, 10, 348, 40)},
        // The activity card's reserve moves the bar left by as much.
        {1400, 324, QRect(710, 10, 348, 40)},
        // Narrow: the width minus 36.
        {300, 0, QRect(18, 10, 264, 40)},
        // Too narrow for any bar.
        {30, 0, QRect(12, 10, 0, 40)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chatFindBarGeometry(c.areaWidth, c.reserve, 40), c.geometry)
            << c.areaWidth << " reserve " << c.reserve;
}

TEST(ChatFindRules, MatchesAreColouredByWhetherTheRowIsTheCurrentResult)
{
    const ChatFindMatchColors current = chatFindMatchColors(true);
    const ChatFindMatchColors other = chatFindMatchColors(false);
    // The leading FF in each value is the alpha, so the colours are opaque. The text colour is the
    // same in both kinds of row; only the background tells them apart.
    EXPECT_EQ(current.text.rgba(), 0xFFFFE1A2u);
    EXPECT_EQ(current.background.rgba(), 0xFF75531Fu);
    EXPECT_EQ(other.text.rgba(), 0xFFFFE1A2u);
    EXPECT_EQ(other.background.rgba(), 0xFF57472Bu);
}

TEST(ChatFindRules, FormatRangesCoverEveryMatchWithoutOverlaps)
{
    struct Range {
        int start;
        int length;
    };
    struct Case {
        QString text;
        QString query;
        QList<Range> ranges;
    };
    // The search goes on after the end of a match, so aa in aaaa is found at 0 and 2 but not at 1.
    // In the file name q3 starts at 7, after the seven characters of Budget-.
    const Case cases[] = {
        {QStringLiteral("aaaa"), QStringLiteral("aa"), {{0, 2}, {2, 2}}},
        {QStringLiteral("Budget-Q3.xlsx"), QStringLiteral("q3"), {{7, 2}}},
        {QStringLiteral("notes.txt"), QStringLiteral(" "), {}},
        {QStringLiteral("notes.txt"), QStringLiteral("pdf"), {}},
    };
    for (const Case &c : cases) {
        const QList<QTextLayout::FormatRange> formats = chatFindFormats(c.text, c.query, false);
        // Asserted, since the loop below uses the positions of `formats` to index the expected
        // ranges.
        ASSERT_EQ(formats.size(), c.ranges.size()) << c.text.toStdString();
        for (qsizetype i = 0; i < formats.size(); ++i) {
            EXPECT_EQ(formats[i].start, c.ranges[i].start);
            EXPECT_EQ(formats[i].length, c.ranges[i].length);
            EXPECT_EQ(formats[i].format.background().color().rgba(), 0xFF57472Bu);
        }
    }
}

} // namespace
} // namespace orvo
