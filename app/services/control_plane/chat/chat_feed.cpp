/*
 * Reads chat feed pages and items from the server's JSON and builds the key that names a feed. The
 * page's own fields are strict and throw when wrong, while its items are read one by one and a
 * faulty one is dropped. An item read directly through ChatFeedItem::fromJson throws instead.
 */
#include "services/control_plane/chat/chat_feed.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {
namespace {

[[noreturn]] void invalidChatUpdate()
{
    throw ControlPlaneException(QStringLiteral("The Orvo server returned an invalid chat update."));
}

// A page never fails because of one item: an item that does not read is left out.
std::optional<ChatFeedItem> tryChatFeedItem(const Json &value)
{
    try {
        // Passing false means that an item with sequence 0 is dropped from a page.
        return ChatFeedItem::fromJson(value, false);
    } catch (const ControlPlaneException &) {
        return std::nullopt;
    }
}

} // namespace

ChatFeedItem ChatFeedItem::fromJson(const Json &value, bool allowNoChange)
{
    if (!value.is_object())
        invalidChatUpdate();
    ChatFeedItem item;
    const auto seq = json::toInt64(json::member(value, "seq"));
    // A sequence of 0 passes only with allowNoChange; otherwise numbering starts at 1. Negative
    // values always fail.
    if (!seq || *seq < (allowNoChange ? 0 : 1))
        invalidChatUpdate();
    item.seq = *seq;
    const auto messageId = json::stringOrNone(json::member(value, "message_id"));
    if (!messageId || !isChatMessageId(*messageId))
        invalidChatUpdate();
    item.messageId = *messageId;
    const Json &receipt = json::member(value, "receipt");
    if (!receipt.is_null()) {
        const auto name = json::stringOrNone(receipt);
        // A receipt that is not a string leaves name empty, which equals neither word and so ends
        // in the refusal. Null or absent keeps the default of none.
        if (name == u"queued")
            item.receipt = MessageReceipt::queued;
        else if (name == u"read")
            item.receipt = MessageReceipt::read;
        else
            invalidChatUpdate();
    }
    const Json &readAt = json::member(value, "read_at");
    if (!readAt.is_null()) {
        if (!readAt.is_number())
            invalidChatUpdate();
        // The server gives seconds, so 1.5 becomes 1500 milliseconds; a number that cannot be
        // converted fails the item.
        const auto millis = time::secondsToMillis(readAt);
        if (!millis)
            invalidChatUpdate();
        item.readAt = Instant::fromMillis(*millis, true);
    }
    const Json &reactions = json::member(value, "reactions");
    if (!reactions.is_array())
        invalidChatUpdate();
    for (const Json &entry : reactions) {
        // The array itself is required, but a single reaction that does not read is skipped and
        // the item survives.
        if (auto reaction = ChatReaction::fromJson(entry))
            item.reactions.append(std::move(*reaction));
    }
    const Json &addressable = json::member(value, "addressable");
    // Any other type leaves the flag unset, which stays distinct from false.
    if (addressable.is_boolean())
        item.addressable = addressable.get<bool>();
    return item;
}

ChatFeedPage ChatFeedPage::fromJson(const Json &reply)
{
    const Json &items = json::member(reply, "items");
    if (!items.is_array())
        invalidChatUpdate();
    const auto nextAfterSeq = json::toInt64(json::member(reply, "next_after_seq"));
    if (!nextAfterSeq || *nextAfterSeq < 0)
        invalidChatUpdate();
    const Json &hasMore = json::member(reply, "has_more");
    if (!hasMore.is_boolean())
        invalidChatUpdate();
    ChatFeedPage page;
    // The position comes from the reply and not from the last item kept, so a skipped item cannot
    // hold up paging.
    page.nextAfterSeq = *nextAfterSeq;
    page.hasMore = hasMore.get<bool>();
    page.items.reserve(static_cast<qsizetype>(items.size()));
    for (const Json &entry : items) {
        if (auto item = tryChatFeedItem(entry))
            page.items.append(std::move(*item));
    }
    return page;
}

QString chatFeedKey(const QString &userName, const QString &baseUrl, const QString &botId)
{
    // The separators keep different accounts apart: without them user "ab" with base "c" would
    // give the same key as "a" with "bc".
    return userName + QChar(u'\0') + baseUrl + QChar(u'\0') + botId;
}

} // namespace orvo
