/*
 * Turns a conversation's flat message list into the rows of a chat timeline, and does the
 * arithmetic that keeps scrolling steady while that list grows. A window first selects the tail of
 * the messages, then the entry builder folds group copies and peer notes into the rows they belong
 * to. Separate helpers widen the window when messages arrive or a given message must be reached.
 * The scroll helpers work on row indexes and measured geometry: an anchor is captured before the
 * rows change and turned into a corrected position afterwards. Nothing here keeps state between
 * calls; the caller holds the window, the anchor and the position.
 */
#include "ui/chat/timeline/timeline_entries.h"

#include "models/chat/chat_decorations.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace orvo {

namespace {

constexpr std::int64_t kTimelineGroupCopySeconds = 10;
constexpr double kTimelineOlderLoadDistance = 160;
constexpr double kTimelineFollowDistance = 80;

// A user message whose receipt is none fails this test, so it neither joins another entry as a
// copy nor takes copies itself.
bool timelineIsSentUserMessage(const ChatMessage &message)
{
    return message.role == MessageRole::user && message.receipt != MessageReceipt::none;
}

// Returning an optional lets two messages that reply to nothing compare equal, while a reply never
// matches a non-reply.
std::optional<QString> timelineReplyTarget(const ChatMessage &message)
{
    return message.replyTo ? std::optional(message.replyTo->messageId) : std::nullopt;
}

} // namespace

ChatMessagePtr TimelineEntry::folded() const
{
    return foldGroupCopies(message, copies);
}

// Looks at the entry's own message and its group copies; ids of the attached peer messages are not
// matched.
bool TimelineEntry::holds(const QString &messageId) const
{
    if (message->id == messageId)
        return true;
    return std::any_of(copies.begin(), copies.end(),
                       [&](const ChatMessagePtr &copy) { return copy->id == messageId; });
}

QList<ChatMessagePtr> visibleTimelineMessages(const ConversationPtr &conversation,
                                              const TimelineWindow &window)
{
    if (!conversation)
        return {};
    const QList<ChatMessagePtr> &messages = conversation->messages;
    if (window.searchOpen)
        return messages;
    // A pinned first message fixes the top of the window whatever the count says. If its id is no
    // longer among the messages, start stays -1 and the count decides instead.
    qsizetype start = -1;
    if (window.pinnedFirstId) {
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (messages[i]->id == *window.pinnedFirstId) {
                start = i;
                break;
            }
        }
    }
    // The count is taken from the end: 50 messages with a count of 30 start at index 20. A count
    // larger than the list would go negative, hence the floor of 0.
    if (start < 0)
        start = std::max<qsizetype>(0, messages.size() - window.visibleCount);
    return messages.mid(start);
}

// Older messages may be held locally beyond the window or still be on the server; either is
// enough. A null conversation counts as zero held messages.
bool timelineHasOlder(const ConversationPtr &conversation, int visibleCount, bool hasServerHistory)
{
    const qsizetype count = conversation ? conversation->messages.size() : 0;
    return visibleCount < count || hasServerHistory;
}

// Finds the entry that a group message duplicates: same text, same reply target, close in time,
// but addressed to a bot the entry does not have yet.
std::optional<int> timelineGroupOriginal(const QList<TimelineEntry> &entries,
                                         const ChatMessage &message)
{
    if (!timelineIsSentUserMessage(message))
        return std::nullopt;
    // The search runs from the newest entry backwards and gives up at the first one outside the
    // time limit, so it relies on entries being in time order and stays short on long lists.
    for (int i = int(entries.size()) - 1; i >= 0; --i) {
        const TimelineEntry &entry = entries[i];
        const ChatMessage &first = *entry.message;
        // Whole seconds, the fraction dropped (truncated towards zero).
        const std::int64_t seconds =
            (message.createdAt.micros() - first.createdAt.micros()) / 1'000'000;
        // The limit is inclusive and applies to whole seconds: a gap of 10.9 s truncates to 10 and
        // still passes, 11.0 s does not. The absolute value accepts a message stamped slightly
        // earlier than the entry.
        if (std::llabs(seconds) > kTimelineGroupCopySeconds)
            return std::nullopt;
        // Bots of the copies already folded in count too, so the same text sent twice to one bot
        // keeps two rows.
        QList<std::optional<QString>> bots{first.botId};
        for (const ChatMessagePtr &copy : entry.copies)
            bots.append(copy->botId);
        if (timelineIsSentUserMessage(first) && first.content == message.content &&
            timelineReplyTarget(first) == timelineReplyTarget(message) &&
            !bots.contains(message.botId))
            return i;
    }
    return std::nullopt;
}

QList<TimelineEntry> timelineEntries(const QList<ChatMessagePtr> &messages, bool isGroup)
{
    // A peer note is itself an assistant message of its run; only the run's other messages count
    // as its reply, or a note whose reply is outside the window would lose its row.
    QSet<QString> runsWithReplies;
    for (const ChatMessagePtr &message : messages) {
        if (message->role == MessageRole::assistant && message->runId && !message->peerMessageId)
            runsWithReplies.insert(*message->runId);
    }
    // Notes are collected before any entry is built, so a note reaches its run's reply whether it
    // comes before or after it in the list. Notes that do not qualify stay in rest and get their
    // own row.
    QHash<QString, QList<ChatMessagePtr>> peerNotes;
    QList<TimelineEntry> entries;
    QList<ChatMessagePtr> rest;
    for (const ChatMessagePtr &message : messages) {
        if (message->peerMessageId && message->peerBotId && message->runId &&
            runsWithReplies.contains(*message->runId))
            peerNotes[*message->runId].append(message);
        else
            rest.append(message);
    }
    for (const ChatMessagePtr &message : rest) {
        if (isGroup) {
            // Matching uses the entries built so far, so the first message of a group send becomes
            // the row and later ones become its copies.
            if (const std::optional<int> original = timelineGroupOriginal(entries, *message)) {
                entries[*original].copies.append(message);
                continue;
            }
        }
        TimelineEntry entry{message, {}, {}};
        if (message->role == MessageRole::assistant && message->runId)
            entry.peerMessages = peerNotes.value(*message->runId);
        entries.append(std::move(entry));
    }
    return entries;
}

// Because the window is counted from the end, messages appended at the bottom would push the same
// number of rows out at the top. The count grows by the number appended to prevent that.
int grownVisibleCount(int visibleCount, const ConversationPtr &previous,
                      const ConversationPtr &next, bool loadingOlder)
{
    if (loadingOlder || !previous || !next || previous->id != next->id)
        return visibleCount;
    const QList<ChatMessagePtr> &before = previous->messages;
    const QList<ChatMessagePtr> &after = next->messages;
    if (before.size() < kTimelineWindowStep || after.size() <= before.size())
        return visibleCount;
    // An unchanged last message means the extra ones were not appended at the end, so the window
    // needs no growth.
    if (after.last()->id == before.last()->id)
        return visibleCount;
    const QString lastId = before.last()->id;
    // With the old last message at index 49 of 52, two messages are new and a count of 30 becomes
    // 32. If that message is gone, the count is left alone.
    for (qsizetype i = after.size() - 1; i >= 0; --i) {
        if (after[i]->id == lastId)
            return visibleCount + int(after.size() - i - 1);
    }
    return visibleCount;
}

int visibleCountReaching(const ConversationPtr &conversation, const QString &messageId, int current)
{
    if (!conversation)
        return current;
    const QList<ChatMessagePtr> &messages = conversation->messages;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        // Message 12 of 40 needs a count of 28 to be the top row. The maximum keeps a window that
        // is already wider from shrinking.
        if (messages[i]->id == messageId)
            return std::max<int>(current, int(messages.size() - i));
    }
    return current;
}

std::optional<QString> peerRunStatusLabel(const std::optional<QString> &runStatus)
{
    if (!runStatus)
        return std::nullopt;
    const QString &status = *runStatus;
    if (status == u"queued" || status == u"running" || status == u"waiting_for_child")
        return QStringLiteral("Waiting for reply");
    if (status == u"needs_reconciliation")
        return QStringLiteral("Run needs review");
    if (status == u"completed")
        return QStringLiteral("Run completed");
    if (status == u"failed")
        return QStringLiteral("Run failed");
    if (status == u"cancelled")
        return QStringLiteral("Run cancelled");
    if (status == u"closed_uncertain")
        return QStringLiteral("Outcome unknown");
    // A status not listed above yields no label, just like a missing one.
    return std::nullopt;
}

// An empty name or id is treated like a missing one, falling through from name to id to the
// generic text.
QString peerFooterText(const ChatMessage &message)
{
    if (message.peerBotName && !message.peerBotName->isEmpty())
        return QStringLiteral("Sent to ") + *message.peerBotName;
    if (message.peerBotId && !message.peerBotId->isEmpty())
        return QStringLiteral("Sent to ") + *message.peerBotId;
    return QStringLiteral("Sent to teammate");
}

// Negative delta means movement towards older messages. While the error flag is set, scrolling
// alone does not trigger another load.
bool shouldLoadOlderOnScroll(double distanceFromTop, double delta, bool userScrollingUp,
                             bool olderHistoryError)
{
    return std::max(0.0, distanceFromTop) < kTimelineOlderLoadDistance && userScrollingUp &&
           delta < 0 && !olderHistoryError;
}

bool followsEnd(double distanceToEnd)
{
    return distanceToEnd <= kTimelineFollowDistance;
}

std::optional<HistoryScrollAnchor>
HistoryScrollAnchor::capture(const QStringList &rowIds, const QList<TimelineRowGeometry> &laidOut,
                             double topEdge)
{
    // Geometry is looked up by row index, so the laid-out rows may come in any order and have
    // gaps.
    QHash<int, const TimelineRowGeometry *> byIndex;
    for (const TimelineRowGeometry &row : laidOut)
        byIndex.insert(row.index, &row);
    for (int i = 0; i < rowIds.size(); ++i) {
        const TimelineRowGeometry *row = byIndex.value(i);
        // The first row with some part below the edge wins; one ending exactly on it is passed
        // over.
        if (row && row->top + row->height > topEdge)
            return HistoryScrollAnchor{rowIds[i], row->top};
    }
    return std::nullopt;
}

std::optional<double> HistoryScrollAnchor::correctedPosition(
    const QStringList &rowIds, const QList<TimelineRowGeometry> &laidOut, double position) const
{
    const int j = int(rowIds.indexOf(rowId));
    if (j < 0 || laidOut.isEmpty())
        return std::nullopt;
    const TimelineRowGeometry *nearest = nullptr;
    double heights = 0;
    for (const TimelineRowGeometry &row : laidOut) {
        // The anchor row is laid out, so the shift is exact: captured at top 20 and now at 620, it
        // moves the position by 600.
        if (row.index == j)
            return position + (row.top - top);
        heights += row.height;
        const int distance = std::abs(row.index - j);
        const int best = nearest ? std::abs(nearest->index - j) : 0;
        // On equal distance the row with the higher index is preferred, so the result does not
        // depend on list order.
        if (!nearest || distance < best || (distance == best && row.index > nearest->index))
            nearest = &row;
    }
    const double mean = heights / double(laidOut.size());
    // Otherwise the anchor's top is extrapolated from the nearest row. With the anchor at index
    // 30, the nearest at 28 with top 500, a mean height of 60 and a captured top of 20, position
    // 100 becomes 100 + 500 - 20 + 120 = 700.
    return position + nearest->top - top + mean * double(j - nearest->index);
}

double estimatedEntryPosition(int index, int count, const QList<TimelineRowGeometry> &measured,
                              double position, double maxExtent)
{
    double target = 0;
    if (measured.isEmpty()) {
        // With nothing measured, the index is mapped proportionally: entry 10 of 41 in an extent
        // of 4000 gives 1000. The floor of 1 avoids dividing by zero for a single entry.
        target = maxExtent * double(index) / double(std::max(1, count - 1));
    } else {
        const TimelineRowGeometry *nearest = nullptr;
        double heights = 0;
        for (const TimelineRowGeometry &row : measured) {
            heights += row.height;
            const int distance = std::abs(row.index - index);
            if (!nearest || distance < std::abs(nearest->index - index) ||
                (distance == std::abs(nearest->index - index) && row.index < nearest->index))
                nearest = &row;
        }
        const double mean = heights / double(measured.size());
        // Five rows past the nearest measured one, at a mean height of 60, moves position 900 to
        // 1200. Ties in distance go to the lower index here.
        target = position + double(index - nearest->index) * mean;
    }
    // The inner maximum keeps the upper bound from falling below 0, which std::clamp requires.
    return std::clamp(target, 0.0, std::max(0.0, maxExtent));
}

} // namespace orvo
