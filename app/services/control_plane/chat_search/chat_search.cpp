/*
 * Turns a search reply into checked hits and a cursor. ChatSearchPage::fromJson checks the page's
 * shape, reads the entries through ChatSearchItem::fromJson and then holds the cursor against the
 * hits. One bad hit fails the whole page; none is left out or repaired. Faults are thrown as
 * FormatError.
 */
#include "services/control_plane/chat_search/chat_search.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/patterns.h"

#include <QSet>

#include <cmath>

namespace orvo {
namespace {

constexpr qsizetype kPageMaxItems = 50;
// Compared with QString::size(), which counts UTF-16 units: a character outside the basic plane
// counts as two.
constexpr int kContentMaxUnits = 16000;
// The last second of the year 9999, UTC.
constexpr double kLatestSeconds = 253402300799.0;

[[noreturn]] void invalidResult()
{
    throw FormatError(QStringLiteral("Invalid search result."));
}
[[noreturn]] void invalidCursor()
{
    throw FormatError(QStringLiteral("Invalid search cursor."));
}

std::optional<MessageRole> roleNamed(const std::optional<QString> &name)
{
    // An absent name equals none of the three, so it gives no role.
    if (name == u"user")
        return MessageRole::user;
    if (name == u"assistant")
        return MessageRole::assistant;
    if (name == u"system")
        return MessageRole::system;
    return std::nullopt;
}

bool isSearchedEventType(const QString &type)
{
    return type == u"user_message" || type == u"assistant_message" ||
           type == u"assistant_attachment" || type == u"owner_alert";
}

} // namespace

ChatSearchItem ChatSearchItem::fromJson(const Json &value, const QString &searchedBotId)
{
    if (!value.is_object())
        invalidResult();
    ChatSearchItem item;
    const auto runId = json::stringOrNone(json::member(value, "run_id"));
    if (!runId || !isLowerUuid(*runId))
        invalidResult();
    item.runId = *runId;
    const auto sequence = json::toInt64(json::member(value, "sequence"));
    if (!sequence || *sequence < 1)
        invalidResult();
    item.sequence = *sequence;
    // Written exactly as the server forms it, so a sequence with a leading zero is no match.
    const auto id = json::stringOrNone(json::member(value, "id"));
    if (!id || *id != item.runId + QLatin1Char(':') + QString::number(item.sequence))
        invalidResult();
    item.id = *id;
    // A missing bot_id compares unequal too, so a hit is accepted only when it names the searched
    // bot.
    if (json::stringOrNone(json::member(value, "bot_id")) != searchedBotId)
        invalidResult();
    item.botId = searchedBotId;
    const auto role = roleNamed(json::stringOrNone(json::member(value, "role")));
    if (!role)
        invalidResult();
    item.role = *role;
    const auto eventType = json::stringOrNone(json::member(value, "event_type"));
    if (!eventType || !isSearchedEventType(*eventType))
        invalidResult();
    item.eventType = *eventType;
    const auto content = json::stringOrNone(json::member(value, "content"));
    if (!content || content->size() > kContentMaxUnits)
        invalidResult();
    item.content = *content;
    const Json &createdAt = json::member(value, "created_at");
    const auto seconds = json::toDouble(createdAt);
    // isfinite() is needed because neither comparison rejects NaN. The range is checked before the
    // conversion to milliseconds; 0 itself is accepted.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > kLatestSeconds)
        invalidResult();
    const auto millis = time::secondsToMillis(createdAt);
    if (!millis)
        invalidResult();
    item.createdAt = Instant::fromMillis(*millis, true);
    // The flag has to be a boolean, but its value is not kept in the item.
    if (!json::member(value, "truncated").is_boolean())
        invalidResult();
    return item;
}

ChatSearchPage ChatSearchPage::fromJson(const Json &reply,
                                        const std::optional<QString> &requestedBefore,
                                        const QString &searchedBotId)
{
    const Json &items = json::member(reply, "items");
    const Json &hasMore = json::member(reply, "has_more");
    // The size is tested before reserve() and before an entry is read, so a reply of 51 entries is
    // refused at once.
    if (!items.is_array() || items.size() > static_cast<std::size_t>(kPageMaxItems) ||
        !hasMore.is_boolean())
        throw FormatError(QStringLiteral("Invalid search page."));
    ChatSearchPage page;
    page.items.reserve(static_cast<qsizetype>(items.size()));
    for (const Json &entry : items)
        page.items.append(ChatSearchItem::fromJson(entry, searchedBotId));
    // An id is made of run and sequence, so a repeated id means the same event came twice on this
    // page.
    QSet<QString> ids;
    for (const ChatSearchItem &item : page.items) {
        if (ids.contains(item.id))
            invalidCursor();
        ids.insert(item.id);
    }
    const Json &nextBefore = json::member(reply, "next_before");
    if (hasMore.get<bool>()) {
        const auto cursor = json::stringOrNone(nextBefore);
        // The cursor must be the id of the last hit: a page ending in "R:7" needs next_before
        // "R:7". isEmpty() guards last(), which needs a non-empty list. A cursor equal to the
        // requested one would fetch the same page again without end.
        if (page.items.isEmpty() || cursor != page.items.last().id || cursor == requestedBefore)
            invalidCursor();
        page.nextBefore = cursor;
    } else if (!nextBefore.is_null()) {
        // With has_more false, a leftover cursor contradicts the flag.
        invalidCursor();
    }
    return page;
}

} // namespace orvo
