/*
 * Checks the functions that turn a conversation into timeline rows: which messages are visible,
 * how some fold into one row, what labels they carry and where the scroll position goes. Small
 * builders make immutable messages and conversations, and the window and folding tests pass these
 * straight to the functions under test and compare counts and ids. Message ids follow list
 * positions in the built conversations, so an expected window size can be worked out from an id.
 * The scrolling tests use plain numbers and row geometry instead, without any view.
 */
#include "ui/chat/timeline/timeline_entries.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A fixed base time, so the gaps between messages depend only on the offsets given to the builder.
const Instant kEntriesStart = Instant::fromMillis(1'750'000'000'000LL, true);

// The defaults describe a message that can take part in group folding: it has a bot and a receipt
// other than none. A test that wants folding to fail has to override one of them. The offset is in
// milliseconds and is multiplied by 1000 because the instant is advanced in microseconds.
ChatMessagePtr entriesMessage(const QString &id, MessageRole role, std::int64_t offsetMillis,
                              const QString &text = QStringLiteral("hello"),
                              std::optional<QString> bot = QStringLiteral("ada"),
                              MessageReceipt receipt = MessageReceipt::queued)
{
    ChatMessage message;
    message.id = id;
    message.role = role;
    message.content = text;
    message.createdAt = kEntriesStart.addMicros(offsetMillis * 1000);
    message.botId = std::move(bot);
    message.receipt = receipt;
    return std::make_shared<const ChatMessage>(message);
}

// Messages run oldest first, one second apart, and the number in each id is its index. With 120
// messages the last is m119, and a window starting at m70 therefore holds 120 - 70 = 50.
ConversationPtr entriesConversation(int count, const QString &id = QStringLiteral("c1"))
{
    Conversation conversation;
    conversation.id = id;
    conversation.botIds = {QStringLiteral("ada")};
    for (int i = 0; i < count; ++i)
        conversation.messages.append(
            entriesMessage(QStringLiteral("m%1").arg(i), MessageRole::assistant, i * 1000));
    return std::make_shared<const Conversation>(conversation);
}

// Works on a copy, so the base stays as the "before" state. The copy keeps the conversation id,
// and numbering continues at the old size: 60 messages plus 5 adds m60 to m64.
ConversationPtr entriesAppended(const ConversationPtr &base, int more)
{
    Conversation next = *base;
    const int from = int(base->messages.size());
    for (int i = from; i < from + more; ++i)
        next.messages.append(
            entriesMessage(QStringLiteral("m%1").arg(i), MessageRole::assistant, i * 1000));
    return std::make_shared<const Conversation>(next);
}

TEST(TimelineEntriesWindow, ShowsTheLastFiftyAndKnowsOlderOnes)
{
    const ConversationPtr conversation = entriesConversation(120);
    const QList<ChatMessagePtr> shown = visibleTimelineMessages(conversation, {});
    ASSERT_EQ(shown.size(), 50);
    EXPECT_EQ(shown.first()->id, QStringLiteral("m70"));
    EXPECT_EQ(shown.last()->id, QStringLiteral("m119"));
    // The last argument can report older messages by itself: with all 120 held messages shown, the
    // answer is false without it and true with it.
    EXPECT_TRUE(timelineHasOlder(conversation, 50, false));
    EXPECT_FALSE(timelineHasOlder(conversation, 120, false));
    EXPECT_TRUE(timelineHasOlder(conversation, 120, true));
    EXPECT_TRUE(visibleTimelineMessages(nullptr, {}).isEmpty());
}

TEST(TimelineEntriesWindow, APinnedFirstMessageHoldsTheStartAndTheFindShowsAll)
{
    const ConversationPtr conversation = entriesConversation(120);
    TimelineWindow pinned;
    // Starting at m60 leaves 120 - 60 = 60 messages, more than the default 50, so the pin
    // overrides the window size. A pinned id that isn't in the conversation falls back to the
    // default instead of giving an empty list.
    pinned.pinnedFirstId = QStringLiteral("m60");
    EXPECT_EQ(visibleTimelineMessages(conversation, pinned).size(), 60);
    pinned.pinnedFirstId = QStringLiteral("gone");
    EXPECT_EQ(visibleTimelineMessages(conversation, pinned).size(), 50);
    TimelineWindow find;
    find.searchOpen = true;
    EXPECT_EQ(visibleTimelineMessages(conversation, find).size(), 120);
}

TEST(TimelineEntriesWindow, NewMessagesAtTheEndWidenAFullWindow)
{
    struct Case {
        int held;
        int added;
        bool loadingOlder;
        int expected;
    };
    // In the first case 60 held messages with 50 visible start at m10; after 5 arrive, keeping m10
    // first takes 65 - 10 = 55. With 49 held the window isn't full, so 54 messages are cut to 50
    // and the oldest 4 drop out. Exactly 50 held already counts as full, hence 51 after one more.
    const Case cases[] = {
        {60, 5, false, 55},                    // the first visible message stays
        {49, 5, false, 50},                    // fewer than a window before: its oldest leave
        {50, 1, false, 51}, {60, 5, true, 50}, // an older load holds the window itself
        {60, 0, false, 50},
    };
    for (const Case &c : cases) {
        const ConversationPtr before = entriesConversation(c.held);
        const ConversationPtr after = entriesAppended(before, c.added);
        EXPECT_EQ(grownVisibleCount(50, before, after, c.loadingOlder), c.expected)
            << c.held << " + " << c.added;
    }
    // Another conversation never widens it.
    EXPECT_EQ(grownVisibleCount(50, entriesConversation(60),
                                entriesAppended(entriesConversation(60, QStringLiteral("c2")), 5),
                                false),
              50);
}

TEST(TimelineEntriesWindow, ReachingAMessageStartsTheWindowExactlyThere)
{
    const ConversationPtr conversation = entriesConversation(300);
    // Reaching m100 of 300 takes 300 - 100 = 200 messages. m280 needs only 20, so the current 50
    // stands: the count grows to reach a message but doesn't shrink. An unknown id leaves it
    // unchanged too.
    EXPECT_EQ(visibleCountReaching(conversation, QStringLiteral("m100"), 50), 200);
    EXPECT_EQ(visibleCountReaching(conversation, QStringLiteral("m280"), 50), 50);
    EXPECT_EQ(visibleCountReaching(conversation, QStringLiteral("unknown"), 50), 50);
}

// Three copies of one group send, 3 s apart, to three bots.
QList<ChatMessagePtr> entriesGroupSend()
{
    // The copies differ in id, bot and time but share role, text and the default receipt, which is
    // what lets them fold.
    return {
        entriesMessage(QStringLiteral("u1"), MessageRole::user, 0, QStringLiteral("hi all"),
                       QStringLiteral("ada")),
        entriesMessage(QStringLiteral("u2"), MessageRole::user, 3000, QStringLiteral("hi all"),
                       QStringLiteral("bo")),
        entriesMessage(QStringLiteral("u3"), MessageRole::user, 6000, QStringLiteral("hi all"),
                       QStringLiteral("cy")),
    };
}

TEST(TimelineEntriesFolding, GroupCopiesFoldWithinTenWholeSeconds)
{
    QList<ChatMessagePtr> messages = entriesGroupSend();
    // The same text 11 s after the first copy starts a new row.
    messages.append(entriesMessage(QStringLiteral("u4"), MessageRole::user, 11000,
                                   QStringLiteral("hi all"), QStringLiteral("dee")));
    // The time limit is measured from the first copy, not the previous one: u4 at 11 s is only 5 s
    // after u3 and still gets its own row.
    const QList<TimelineEntry> entries = timelineEntries(messages, true);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id(), QStringLiteral("u1"));
    // The row takes the id of the first copy, and the copies list holds only the later ones, here
    // u2 and u3. Looking up a folded id such as u3 must still find the row.
    EXPECT_EQ(entries[0].copies.size(), 2);
    EXPECT_TRUE(entries[0].holds(QStringLiteral("u3")));
    EXPECT_EQ(entries[1].id(), QStringLiteral("u4"));
    // 10.9 s counts as 10 whole seconds.
    messages[3] = entriesMessage(QStringLiteral("u4"), MessageRole::user, 10900,
                                 QStringLiteral("hi all"), QStringLiteral("dee"));
    EXPECT_EQ(timelineEntries(messages, true).size(), 1);
    // Outside a group nothing folds.
    EXPECT_EQ(timelineEntries(entriesGroupSend(), false).size(), 3);
}

// Each second message departs in one respect from a pair that would fold: user role, same text,
// different bots, one second apart. Keep it to one difference per case, or a failure no longer
// shows which condition broke.
TEST(TimelineEntriesFolding, WhatIsNeverAGroupCopy)
{
    struct Case {
        const char *name;
        ChatMessagePtr second;
    };
    const ChatMessagePtr first = entriesMessage(QStringLiteral("u1"), MessageRole::user, 0,
                                                QStringLiteral("hi"), QStringLiteral("ada"));
    ChatMessage replying = *entriesMessage(QStringLiteral("u2"), MessageRole::user, 1000,
                                           QStringLiteral("hi"), QStringLiteral("bo"));
    replying.replyTo =
        ChatReplyRef{QStringLiteral("x"), QStringLiteral("Ada"), QStringLiteral("e")};
    const Case cases[] = {
        {"same bot twice", entriesMessage(QStringLiteral("u2"), MessageRole::user, 1000,
                                          QStringLiteral("hi"), QStringLiteral("ada"))},
        {"receipt none",
         entriesMessage(QStringLiteral("u2"), MessageRole::user, 1000, QStringLiteral("hi"),
                        QStringLiteral("bo"), MessageReceipt::none)},
        {"other text", entriesMessage(QStringLiteral("u2"), MessageRole::user, 1000,
                                      QStringLiteral("hey"), QStringLiteral("bo"))},
        {"bot message", entriesMessage(QStringLiteral("u2"), MessageRole::assistant, 1000,
                                       QStringLiteral("hi"), QStringLiteral("bo"))},
        {"other reply target", std::make_shared<const ChatMessage>(replying)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(timelineEntries({first, c.second}, true).size(), 2) << c.name;
    // A first copy that was never sent takes no copies either.
    const ChatMessagePtr unsent =
        entriesMessage(QStringLiteral("u0"), MessageRole::user, 0, QStringLiteral("hi"),
                       QStringLiteral("ada"), MessageReceipt::none);
    // The second message would be a valid copy, so the two rows come from the first message's
    // receipt alone.
    EXPECT_EQ(timelineEntries({unsent, entriesMessage(QStringLiteral("u2"), MessageRole::user, 1000,
                                                      QStringLiteral("hi"), QStringLiteral("bo"))},
                              true)
                  .size(),
              2);
}

// The shared run id ties a note to its reply. The 500 ms offset puts it before the reply at 2000
// ms, so folding has to work towards a later message.
ChatMessagePtr entriesPeerNote(const QString &id, const QString &run)
{
    ChatMessage note = *entriesMessage(id, MessageRole::assistant, 500);
    note.peerMessageId = QStringLiteral("p-") + id;
    note.peerBotId = QStringLiteral("bo");
    note.runId = run;
    return std::make_shared<const ChatMessage>(note);
}

TEST(TimelineEntriesFolding, PeerNotesFoldUnderTheirRunsReplyOnlyWhenItIsShown)
{
    ChatMessage reply = *entriesMessage(QStringLiteral("r1"), MessageRole::assistant, 2000);
    reply.runId = QStringLiteral("run-1");
    const ChatMessagePtr replyPtr = std::make_shared<const ChatMessage>(reply);
    const ChatMessagePtr note = entriesPeerNote(QStringLiteral("n1"), QStringLiteral("run-1"));

    // Group folding is off here, which shows that notes fold independently of that flag. The
    // merged row keeps the reply's id, not that of the earlier note.
    const QList<TimelineEntry> folded = timelineEntries({note, replyPtr}, false);
    ASSERT_EQ(folded.size(), 1);
    EXPECT_EQ(folded[0].id(), QStringLiteral("r1"));
    ASSERT_EQ(folded[0].peerMessages.size(), 1);
    EXPECT_EQ(folded[0].peerMessages[0]->id, QStringLiteral("n1"));

    // The reply is outside the window: the note stays a row of its own.
    const QList<TimelineEntry> lone = timelineEntries({note}, false);
    ASSERT_EQ(lone.size(), 1);
    EXPECT_EQ(lone[0].id(), QStringLiteral("n1"));
}

TEST(TimelineEntriesLabels, PeerRunStatusLabels)
{
    // Matching is case-sensitive: "running" has a label and "Running" has none. An unrecognised
    // status yields no label rather than a generic text.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"queued", QStringLiteral("Waiting for reply")},
        {"running", QStringLiteral("Waiting for reply")},
        {"waiting_for_child", QStringLiteral("Waiting for reply")},
        {"needs_reconciliation", QStringLiteral("Run needs review")},
        {"completed", QStringLiteral("Run completed")},
        {"failed", QStringLiteral("Run failed")},
        {"cancelled", QStringLiteral("Run cancelled")},
        {"closed_uncertain", QStringLiteral("Outcome unknown")},
        {"Running", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[status, label] : cases)
        EXPECT_EQ(peerRunStatusLabel(QString::fromLatin1(status)), label) << status;
    EXPECT_EQ(peerRunStatusLabel(std::nullopt), std::nullopt);
}

// One note is filled in step by step to show the order of preference: the peer's name, then its
// id, then the generic wording.
TEST(TimelineEntriesLabels, PeerFooterNamesThePeer)
{
    ChatMessage note;
    EXPECT_EQ(peerFooterText(note), QStringLiteral("Sent to teammate"));
    note.peerBotId = QStringLiteral("bo");
    EXPECT_EQ(peerFooterText(note), QStringLiteral("Sent to bo"));
    note.peerBotName = QStringLiteral("Bo");
    EXPECT_EQ(peerFooterText(note), QStringLiteral("Sent to Bo"));
}

TEST(TimelineEntriesScrolling, OlderLoadsAndFollowingTheEnd)
{
    struct Case {
        double distance;
        double delta;
        bool up;
        bool error;
        bool loads;
    };
    // The limit is exclusive: 159 loads and 160 doesn't. A negative distance, past the top edge,
    // still loads.
    const Case cases[] = {
        {159, -10, true, false, true},  {160, -10, true, false, false},
        {100, 10, false, false, false}, // scrolling down near the top
        {100, -10, true, true, false},  // a failed load waits for its retry
        {-5, -10, true, false, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shouldLoadOlderOnScroll(c.distance, c.delta, c.up, c.error), c.loads)
            << c.distance;
    // Unlike the load limit, this one is inclusive: 80 still follows the end and 81 doesn't.
    EXPECT_TRUE(followsEnd(80));
    EXPECT_FALSE(followsEnd(81));
}

TEST(TimelineEntriesScrolling, AnchorCaptureAndCorrection)
{
    const QStringList ids{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // Row a ends above the edge; b is the first whose bottom lies below it.
    const QList<TimelineRowGeometry> before{{0, -80, 60}, {1, -20, 50}, {2, 30, 40}};
    // Each geometry is index, top, height. Row a ends at -80 + 60 = -20, above the edge at 0,
    // while b ends at -20 + 50 = 30, so b is the anchor. With the edge at 500 even c, ending at
    // 70, lies above it, and there is no anchor.
    const std::optional<HistoryScrollAnchor> anchor = HistoryScrollAnchor::capture(ids, before, 0);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->rowId, QStringLiteral("b"));
    EXPECT_EQ(anchor->top, -20);
    EXPECT_FALSE(HistoryScrollAnchor::capture(ids, before, 500));

    // 50 rows were inserted above: b is laid out 200 lower, so the position moves by 200.
    const QStringList after{QStringLiteral("x"), QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_EQ(anchor->correctedPosition(after, {{2, 180, 50}}, 1000), 1200);
    // b is not laid out: estimated from the nearest measured row (the later one on a tie).
    EXPECT_EQ(anchor->correctedPosition(after, {{1, 100, 40}}, 1000), 1000 + 100 + 20 + 40);
    // Rows 0 and 4 are equally far from b at index 2, so the later one is used. The mean height is
    // (10 + 30) / 2 = 20, putting b at 300 - 2 * 20 = 260. It was at -20, so the position moves by
    // 280; starting from row 0 would give 60.
    EXPECT_EQ(
        anchor->correctedPosition({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("b"),
                                   QStringLiteral("z"), QStringLiteral("w")},
                                  {{0, 0, 10}, {4, 300, 30}}, 0),
        300 + 20 - 2 * 20);
    // No correction is returned when the anchor row has left the list, nor when no row is
    // measured, so callers must handle an empty result.
    EXPECT_FALSE(anchor->correctedPosition({QStringLiteral("x")}, {{0, 0, 10}}, 0));
    EXPECT_FALSE(anchor->correctedPosition(after, {}, 0));
}

TEST(TimelineEntriesScrolling, EstimatedEntryPositions)
{
    // Nothing measured: along the extent.
    EXPECT_EQ(estimatedEntryPosition(50, 101, {}, 0, 1000), 500);
    // A single entry has no span to divide by, since count - 1 is 0, and the result is the start
    // whatever the current position.
    EXPECT_EQ(estimatedEntryPosition(0, 1, {}, 300, 1000), 0);
    // From the nearest measured row (the earlier on a tie) and the mean height.
    EXPECT_EQ(estimatedEntryPosition(10, 100, {{20, 0, 100}, {21, 0, 50}}, 5000, 9000),
              5000 - 10 * 75);
    // Entries 10 and 20 are both 5 away from 15. The earlier gives 5000 + 5 * 40 = 5200, the later
    // would give 4800. This tie rule is the opposite of the one in the anchor correction.
    EXPECT_EQ(estimatedEntryPosition(15, 100, {{10, 0, 40}, {20, 0, 40}}, 5000, 9000),
              5000 + 5 * 40);
    // Clamped to the extent.
    EXPECT_EQ(estimatedEntryPosition(0, 100, {{90, 0, 100}}, 100, 9000), 0);
}

} // namespace
} // namespace orvo
