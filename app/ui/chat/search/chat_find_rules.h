#pragma once

#include "models/chat_records.h"
#include "ui/chat/timeline/timeline_entries.h"

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>

// The rules of the in-conversation find that need no widget: which timeline entries match, how
// the current result steps and stays in range, what the counter reads, how a match is coloured and
// where the bar floats. The find bar and the row painter call these.
//   const QList<ChatFindResult> results = chatFindResults(chatFindEntries(conversation, group), q);
namespace orvo {

// One matching row of the timeline.
struct ChatFindResult {
    int entryIndex = 0; // in the timeline's entries while the find is open
    QString messageId;  // the id of that entry's message

    bool operator==(const ChatFindResult &other) const = default;
};

// The entries the find walks: every stored message of the conversation, folded as the timeline
// folds them while the find is open, oldest first.
QList<TimelineEntry> chatFindEntries(const ConversationPtr &conversation, bool isGroup);

// The entries whose own message holds the trimmed query in its text or in a file name of its
// attachments, ignoring letter case; peer messages folded under an entry and group copies are not
// searched. A blank query finds nothing.
QList<ChatFindResult> chatFindResults(const QList<TimelineEntry> &entries, const QString &query);

// The current result kept in range: 0 without results, the last one when it points past the end.
int chatFindClampedIndex(int index, int count);

// The result `step` (1 or -1) away, wrapping at both ends; 0 without results.
int chatFindSteppedIndex(int index, int step, int count);

// "2/7" for the second of seven results, "0" without results.
QString chatFindCounter(int index, int count);

// The colours of a highlighted match: the current result's row stands out from the others.
struct ChatFindMatchColors {
    QColor text;
    QColor background;
};
ChatFindMatchColors chatFindMatchColors(bool currentResult);

// Where the bar floats over a message area `areaWidth` wide: at the right, 10 from the top and 18
// plus the activity card's reserve from the right edge, as wide as the area allows up to 348.
QRect chatFindBarGeometry(int areaWidth, int activityCardReserve, int barHeight);

} // namespace orvo
