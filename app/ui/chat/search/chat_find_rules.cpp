/*
 * Works out matches, stepping, counter text, colours and the bar's place as plain functions that
 * keep no state. chatFindEntries folds the conversation into entries, and chatFindResults notes
 * the index and message id of each entry that matches. Those indexes fit only a timeline that is
 * folded with the same settings.
 */
#include "ui/chat/search/chat_find_rules.h"

#include "core/text.h"
#include "models/chat/chat_text.h"
#include "ui/chat/chat_metrics.h"
#include "ui/chat/search/chat_search_metrics.h"
#include "ui/chat/timeline/timeline_metrics.h"

#include <algorithm>

namespace orvo {

namespace {

bool chatFindMessageMatches(const ChatMessage &message, const QString &query)
{
    if (containsSearchText(message.content, query))
        return true;
    return std::any_of(message.attachments.begin(), message.attachments.end(),
                       [&query](const ChatAttachmentRef &attachment) {
                           return containsSearchText(attachment.filename, query);
                       });
}

} // namespace

QList<TimelineEntry> chatFindEntries(const ConversationPtr &conversation, bool isGroup)
{
    TimelineWindow everything;
    // Has to be set, or the entry indexes could differ from those of the timeline, which ChatFind
    // asks to scroll by index.
    everything.searchOpen = true;
    return timelineEntries(visibleTimelineMessages(conversation, everything), isGroup);
}

QList<ChatFindResult> chatFindResults(const QList<TimelineEntry> &entries, const QString &query)
{
    QList<ChatFindResult> results;
    if (text::isBlank(query))
        return results;
    for (int i = 0; i < entries.size(); ++i) {
        if (chatFindMessageMatches(*entries[i].message, query))
            results.append({i, entries[i].id()});
    }
    return results;
}

int chatFindClampedIndex(int index, int count)
{
    // Also keeps the upper bound below from becoming -1: std::clamp is undefined when its upper
    // bound is less than its lower one.
    if (count <= 0)
        return 0;
    return std::clamp(index, 0, count - 1);
}

int chatFindSteppedIndex(int index, int step, int count)
{
    // A count of 0 would make the remainder below a division by zero. With 7 results, a step of -1
    // from index 0 gives -1 % 7 = -1, then 6; a step of 1 from index 6 gives 0.
    if (count <= 0)
        return 0;
    // The remainder of a negative sum is negative in C++; one more count brings it into range.
    return ((index + step) % count + count) % count;
}

QString chatFindCounter(int index, int count)
{
    if (count <= 0)
        return QStringLiteral("0");
    return QString::number(index + 1) + QLatin1Char('/') + QString::number(count);
}

ChatFindMatchColors chatFindMatchColors(bool currentResult)
{
    namespace palette = chat::timeline::palette;
    return {palette::color(palette::findMatchText),
            palette::color(currentResult ? palette::findCurrentMatch : palette::findMatch)};
}

QRect chatFindBarGeometry(int areaWidth, int activityCardReserve, int barHeight)
{
    const int width =
        std::clamp(areaWidth - chat::search::metrics::findBarSideRoom - activityCardReserve, 0,
                   chat::metrics::findBarMaxWidth);
    // The reserve moves the right edge as well as taking room from the width. In an area 1000 wide
    // with a reserve of 200, the bar ends at 1000 - 18 - 200 = 782.
    const int right = areaWidth - chat::metrics::findBarRight - activityCardReserve;
    return QRect(right - width, chat::metrics::findBarTop, width, barHeight);
}

} // namespace orvo
