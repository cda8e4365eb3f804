#pragma once

#include "models/chat_records.h"

#include <QList>
#include <QString>

#include <optional>

// The rules of the chat timeline that need no pixels: which messages the window holds, how peer
// notes and the per-bot copies of one group send fold into rows, how the window grows, and the
// small decisions of older-history loading and scrolling. The timeline widget calls these and only
// measures and paints.
//   const QList<ChatMessagePtr> shown = visibleTimelineMessages(conversation, window);
//   const QList<TimelineEntry> entries = timelineEntries(shown, conversation.botIds.size() > 1);
namespace orvo {

inline constexpr int kTimelineWindowStep = 50;

// One row of the timeline.
struct TimelineEntry {
    ChatMessagePtr message;             // for a group send, the first copy
    QList<ChatMessagePtr> peerMessages; // what the row's run sent to other bots
    QList<ChatMessagePtr> copies;       // later copies of a group send

    // The message the row shows (group copies folded); its id is the row's id.
    ChatMessagePtr folded() const;
    QString id() const { return message->id; }
    // Whether the row stands for the message with this id (itself or one of its copies).
    bool holds(const QString &messageId) const;
};

// The window of the timeline: its size and, while older history loads, its pinned first message.
struct TimelineWindow {
    int visibleCount = kTimelineWindowStep;
    std::optional<QString> pinnedFirstId;
    bool searchOpen = false; // the in-panel find shows every message
};

QList<ChatMessagePtr> visibleTimelineMessages(const ConversationPtr &conversation,
                                              const TimelineWindow &window);

// Older messages exist, here or on the server.
bool timelineHasOlder(const ConversationPtr &conversation, int visibleCount, bool hasServerHistory);

QList<TimelineEntry> timelineEntries(const QList<ChatMessagePtr> &messages, bool isGroup);

// The index of the entry of which `message` is a group copy: a sent user message with the same
// text and reply target, for a bot not yet in the entry, at most 10 whole seconds apart.
std::optional<int> timelineGroupOriginal(const QList<TimelineEntry> &entries,
                                         const ChatMessage &message);

// The window after new inputs: new messages appended at the end widen it, so its first message
// stays, once the conversation held at least a full window.
int grownVisibleCount(int visibleCount, const ConversationPtr &previous,
                      const ConversationPtr &next, bool loadingOlder);

// The window that starts exactly at the message with this id, when it is wider than `current`.
int visibleCountReaching(const ConversationPtr &conversation, const QString &messageId,
                         int current);

// The note beside a lone peer message for its run's status: "Waiting for reply", "Run needs
// review", ... ; none for other or absent statuses.
std::optional<QString> peerRunStatusLabel(const std::optional<QString> &runStatus);

// "Sent to " and the peer bot's name, else its id, else "teammate".
QString peerFooterText(const ChatMessage &message);

// Older history loads when the user scrolls up (a negative delta) closer than 160 to the top, and
// no failed load waits for its retry.
bool shouldLoadOlderOnScroll(double distanceFromTop, double delta, bool userScrollingUp,
                             bool olderHistoryError);

// The end is followed while the view is at most 80 from it.
bool followsEnd(double distanceToEnd);

// A laid-out row: its index in timeline order, top edge (window coordinates) and height.
struct TimelineRowGeometry {
    int index = 0;
    double top = 0;
    double height = 0;
};

// The row that was at the top of the view, and where its top edge was.
struct HistoryScrollAnchor {
    QString rowId;
    double top = 0;

    // The first laid-out row whose bottom edge lies below `topEdge`; none without one.
    static std::optional<HistoryScrollAnchor>
    capture(const QStringList &rowIds, const QList<TimelineRowGeometry> &laidOut, double topEdge);

    // The scroll position that brings the anchored row back, from the current position and the
    // rows laid out now; none when no correction helps (row gone, nothing measured). The caller
    // clamps the result and stops when it moves less than 0.5.
    std::optional<double> correctedPosition(const QStringList &rowIds,
                                            const QList<TimelineRowGeometry> &laidOut,
                                            double position) const;
};

inline constexpr int kAnchorMaxCorrections = 16;
inline constexpr double kAnchorTolerance = 0.5;

// Where entry `index` of `count` probably is, for a jump towards a row not built yet: from the
// measured row nearest to it (the earlier on a tie) and the mean measured height, or, with nothing
// measured, proportionally along the extent. Clamped to [0, maxExtent].
double estimatedEntryPosition(int index, int count, const QList<TimelineRowGeometry> &measured,
                              double position, double maxExtent);

inline constexpr int kScrollMaxJumps = 10;

} // namespace orvo
