// ChatFeedPage::fromReply: the feed page read field by field with the On-Demand parser, by the
// rules of ChatFeedPage::fromJson and ChatFeedItem::fromJson.
#include "services/control_plane/chat/chat_feed.h"

#include "services/control_plane/gateway/on_demand_reply.h"

namespace orvo {
namespace {

namespace od = simdjson::ondemand;
using json::StringRead;

// Nesting levels of the page (the top object is level 1).
constexpr int kFeedItemListLevel = 2;
// The list is level 2, an item in it level 3 and the item's fields level 4, hence 2 + 2. The
// number has to match the value's real depth, since it is handed to the read and skip helpers.
constexpr int kFeedItemFieldLevel = kFeedItemListLevel + 2;

// "run:<lower-case UUID>:user" or ":assistant", as isChatMessageId's pattern reads it: the text is
// ASCII there, so its bytes are checked as they are.
bool isChatMessageIdUtf8(std::string_view text)
{
    constexpr std::string_view prefix = "run:";
    constexpr std::size_t uuidLength = 36;
    // The size test asks for at least one byte after the UUID, so 4 + 36 + 1 = 41 bytes, which
    // keeps the indexing below in range. substr clamps its length, so a shorter text just fails
    // the comparison.
    if (text.substr(0, prefix.size()) != prefix || text.size() < prefix.size() + uuidLength + 1)
        return false;
    const std::string_view uuid = text.substr(prefix.size(), uuidLength);
    for (std::size_t i = 0; i < uuidLength; ++i) {
        const char c = uuid[i];
        // Dashes split the 36 characters 8-4-4-4-12; upper-case hex digits are refused.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    const std::string_view role = text.substr(prefix.size() + uuidLength);
    return role == ":user" || role == ":assistant";
}

// One item; none when it breaks a rule (the page leaves it out). The last value of a key counts.
std::optional<ChatFeedItem> readFeedItem(od::value entry)
{
    // readMember overwrites the verdict on an earlier value of the same key, and the flags are
    // judged only after the whole object is read. A bad receipt followed by a good one is thus
    // accepted, while a good one followed by a bad one drops the item.
    ChatFeedItem item;
    std::optional<std::int64_t> seq;
    bool messageIdRead = false;
    bool receiptWrong = false;
    bool readAtWrong = false;
    bool reactionsRead = false;
    const auto readMember = [&](std::string_view key, od::value value) {
        std::string_view text;
        if (key == "seq") {
            seq = reply::int64OnDemand(value, kFeedItemFieldLevel);
        } else if (key == "message_id") {
            messageIdRead =
                json::readStringOrNull(value, kFeedItemFieldLevel, text) == StringRead::string &&
                isChatMessageIdUtf8(text);
            if (messageIdRead)
                item.messageId = json::toQString(text);
        } else if (key == "receipt") {
            const StringRead read = json::readStringOrNull(value, kFeedItemFieldLevel, text);
            // A value that is neither a string nor wrong leaves none without a fault; an unknown
            // word counts as wrong.
            item.receipt = MessageReceipt::none;
            receiptWrong = read == StringRead::wrong;
            if (read == StringRead::string) {
                if (text == "queued")
                    item.receipt = MessageReceipt::queued;
                else if (text == "read")
                    item.receipt = MessageReceipt::read;
                else
                    receiptWrong = true;
            }
        } else if (key == "read_at") {
            item.readAt.reset();
            readAtWrong = false;
            // The type is looked at first because the parser only moves forward: a value that is
            // not a number still has to be skipped before the next member. Null means no read
            // time; other types are wrong.
            const od::json_type type = value.type().value();
            if (type == od::json_type::number) {
                const auto millis = time::secondsToMillis(json::numberOf(value));
                readAtWrong = !millis;
                if (millis)
                    item.readAt = Instant::fromMillis(*millis, true);
            } else {
                json::skipValue(value, kFeedItemFieldLevel);
                readAtWrong = type != od::json_type::null;
            }
        } else if (key == "reactions") {
            item.reactions.clear();
            reactionsRead = value.type().value() == od::json_type::array;
            if (!reactionsRead) {
                json::skipValue(value, kFeedItemFieldLevel);
                return;
            }
            od::array reactions = value.get_array().value();
            // A reaction that ChatReaction::fromJson refuses is left out while the item stays.
            // Reactions sit one level below their array, at 4 + 1 = 5.
            for (auto reaction : reactions) {
                if (auto read = ChatReaction::fromJson(
                        json::readValue(reaction.value(), kFeedItemFieldLevel + 1)))
                    item.reactions.append(std::move(*read));
            }
        } else if (key == "addressable") {
            item.addressable = reply::boolOnDemand(value, kFeedItemFieldLevel);
        } else {
            json::skipValue(value, kFeedItemFieldLevel);
        }
    };
    if (!reply::forEachMember(entry, kFeedItemListLevel + 1, readMember))
        return std::nullopt;
    // seq, message_id and reactions must be present; receipt and read_at may be missing but not
    // wrong. An empty reactions array is fine, a seq of 0 is not.
    if (!seq || *seq < 1 || !messageIdRead || receiptWrong || readAtWrong || !reactionsRead)
        return std::nullopt;
    item.seq = *seq;
    return item;
}

// The page as read, and whether one of its own keys broke a rule.
struct FeedPageRead {
    ChatFeedPage page;
    bool wrong = false;
};

// Walks the top object once, in whatever order its keys come. An item that readFeedItem refuses is
// left out silently, but a fault in items, next_after_seq or has_more itself marks the page wrong.
FeedPageRead readFeedPage(od::object top)
{
    FeedPageRead read;
    bool itemsRead = false;
    std::optional<std::int64_t> nextAfterSeq;
    std::optional<bool> hasMore;
    reply::forEachMember(top, [&](std::string_view key, od::value value) {
        if (key == "items") {
            // A repeated items key starts over, so only its last value counts.
            read.page.items.clear();
            itemsRead = value.type().value() == od::json_type::array;
            if (!itemsRead) {
                json::skipValue(value, kFeedItemListLevel);
                return;
            }
            od::array items = value.get_array().value();
            for (auto entry : items) {
                if (auto item = readFeedItem(entry.value()))
                    read.page.items.append(std::move(*item));
            }
        } else if (key == "next_after_seq") {
            nextAfterSeq = reply::int64OnDemand(value, kFeedItemListLevel);
        } else if (key == "has_more") {
            hasMore = reply::boolOnDemand(value, kFeedItemListLevel);
        } else {
            json::skipValue(value, kFeedItemListLevel);
        }
    });
    // A next_after_seq of 0 passes, -1 does not. The optionals are unwrapped only on a page that
    // is not wrong, since reading an empty one is undefined.
    read.wrong = !itemsRead || !nextAfterSeq || *nextAfterSeq < 0 || !hasMore;
    if (!read.wrong) {
        read.page.nextAfterSeq = *nextAfterSeq;
        read.page.hasMore = *hasMore;
    }
    return read;
}

} // namespace

// Reads the bytes through readFeedPage and turns its wrong flag into an exception, so a caller
// never gets a half-filled page.
ChatFeedPage ChatFeedPage::fromReply(const QByteArray &body)
{
    FeedPageRead read = reply::readObjectOnDemand(body, &readFeedPage);
    if (read.wrong)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid chat update."));
    return std::move(read.page);
}

} // namespace orvo
