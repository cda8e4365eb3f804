/*
 * Tests how chat feed items are read from JSON, merged into stored messages and held until they
 * are asked for. The reading cases parse an item or a page and put the same JSON through
 * expectFeedReadersAgree, so a lone item and an item inside a page are held to the same rules. The
 * merge cases build a feed item and a stored message with one shared ID, then combine them with
 * applyChatFeedItem or keepChatDecorations. The last cases drive ChatFeedPending, where the order
 * of the hold calls decides which item is dropped.
 */
#include "services/chat/chat_feed_pending.h"
#include "services/chat/chat_feed_store.h"
#include "services/control_plane/chat/chat_feed.h"

#include "support/gateway_fixture.h"
#include "support/json_text.h"
#include "support/page_reader_agreement.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

using test::kInvalidUpdate;
const QString kMessage = QStringLiteral("run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant");

// Starts from an item that reads without error and changes one key, so a rejection can be put down
// to that key alone. A discarded value removes the key, whereas a JSON null is stored as null.
Json itemWith(const char *key, Json value)
{
    Json item =
        parsed(R"({"seq":4,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:assistant",
                           "receipt":"read","read_at":1700000000.5,"reactions":[],"addressable":true})");
    if (value.is_discarded())
        item.erase(key);
    else
        item[key] = std::move(value);
    return item;
}

using test::absent;

TEST(ChatFeedItemRecord, ReadsEveryField)
{
    Json value = itemWith(
        "reactions", parsed(R"([{"reactor":"owner","emoji":"👍"},{"reactor":"ghost","emoji":"x"},
                                                  {"reactor":"bot","bot_id":"helper","emoji":"🎉"}])"));
    const ChatFeedItem item = ChatFeedItem::fromJson(value);
    EXPECT_EQ(item.seq, 4);
    EXPECT_EQ(item.messageId, kMessage);
    EXPECT_EQ(item.receipt, MessageReceipt::read);
    // read_at counts seconds with a fraction, so 1700000000.5 becomes 1,700,000,000,500
    // milliseconds.
    EXPECT_EQ(item.readAt, Instant::fromMillis(1'700'000'000'500LL, true));
    ASSERT_EQ(item.reactions.size(), 2); // the reaction that does not read is dropped
    // Dropping an entry closes the gap: the bot's reaction is third in the JSON but ends up at
    // index 1.
    EXPECT_EQ(item.reactions[0].emoji, QStringLiteral("👍"));
    EXPECT_EQ(item.reactions[1].botId, QStringLiteral("helper"));
    EXPECT_EQ(item.addressable, true);
    EXPECT_EQ(test::expectFeedReadersAgree(test::feedPageOf(value)).items, QList{item});

    // A null receipt, a missing read_at and an addressable of the wrong type do not fail the item.
    // They read as none, no time and unknown. read_at is stricter, since a text there rejects the
    // item, as the next test shows.
    const ChatFeedItem bare = ChatFeedItem::fromJson(parsed(
        R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user","receipt":null,
                   "reactions":[],"addressable":"yes"})"));
    EXPECT_EQ(bare.receipt, MessageReceipt::none);
    EXPECT_EQ(bare.readAt, std::nullopt);
    EXPECT_EQ(bare.addressable, std::nullopt);
    EXPECT_EQ(test::expectFeedReadersAgree(
                  test::feedPageOf(parsed(
                      R"({"seq":1,"message_id":"run:0f8fad5b-d9cb-469f-a165-70867728950e:user",
                      "receipt":null,"reactions":[],"addressable":"yes"})")))
                  .items,
              QList{bare});
}

TEST(ChatFeedItemRecord, Rejections)
{
    struct Case {
        const char *name;
        Json value;
    };
    // Null is the accepted way to say that there is no receipt, so the word "none" fails just as
    // "sent" does. The value 2.0 equals 2 but is a floating-point number in JSON, so seq must be
    // an integer by type and not only by value. The UUID inside the message ID must be in lower
    // case.
    const Case cases[] = {
        {"receipt sent", itemWith("receipt", "sent")},
        {"receipt none by name", itemWith("receipt", "none")},
        {"read_at as a text", itemWith("read_at", "2024-01-01T00:00:00Z")},
        {"reactions missing", itemWith("reactions", absent())},
        {"reactions an object", itemWith("reactions", Json::object())},
        {"seq 0", itemWith("seq", 0)},
        {"seq real", itemWith("seq", 2.0)},
        {"status message id",
         itemWith("message_id", "run:0f8fad5b-d9cb-469f-a165-70867728950e:status")},
        {"upper-case UUID",
         itemWith("message_id", "run:0F8FAD5B-D9CB-469F-A165-70867728950E:user")},
        {"not an object", Json::array()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(localFailure([&] { ChatFeedItem::fromJson(c.value); }), kInvalidUpdate) << c.name;
        // The page reader leaves the item out alike.
        EXPECT_TRUE(test::expectFeedReadersAgree(test::feedPageOf(c.value)).items.isEmpty())
            << c.name;
    }
    // The second argument lowers the smallest accepted seq from 1 to 0, and -1 still fails. A
    // reply to a reaction that changed nothing carries seq 0 and needs this.
    EXPECT_EQ(ChatFeedItem::fromJson(itemWith("seq", 0), true).seq, 0);
    EXPECT_EQ(localFailure([&] { ChatFeedItem::fromJson(itemWith("seq", -1), true); }),
              kInvalidUpdate);
}

TEST(ChatFeedPageRecord, SkipsItemsThatDoNotRead)
{
    Json reply = Json::object();
    // One entry of the three reads: the first has a bad receipt and the last is not an object.
    // Neither of them fails the page.
    reply["items"] = Json::array({itemWith("receipt", "sent"), itemWith("seq", 9), Json("x")});
    reply["next_after_seq"] = 9;
    reply["has_more"] = false;
    const ChatFeedPage page = ChatFeedPage::fromJson(reply);
    EXPECT_EQ(test::expectFeedReadersAgree(json::dumpCompact(reply)).items, page.items);
    ASSERT_EQ(page.items.size(), 1);
    EXPECT_EQ(page.items[0].seq, 9);
    EXPECT_EQ(page.nextAfterSeq, 9);
    EXPECT_FALSE(page.hasMore);

    // A page on which nothing reads is still a valid page with its next_after_seq, so a cursor
    // taken from it moves past such entries.
    reply["items"] = Json::array({Json(1), Json(2)});
    reply["has_more"] = true;
    EXPECT_TRUE(ChatFeedPage::fromJson(reply).items.isEmpty());
}

TEST(ChatFeedPageRecord, RejectsBadPageKeys)
{
    // A bad item is skipped, but a bad page key fails the whole page. The cases cover has_more
    // missing or null, items missing or not an array, and next_after_seq missing, negative or
    // fractional.
    const char *bad[] = {
        R"({"items":[],"next_after_seq":0})",
        R"({"items":[],"next_after_seq":0,"has_more":null})",
        R"({"items":{},"next_after_seq":0,"has_more":false})",
        R"({"next_after_seq":0,"has_more":false})",
        R"({"items":[],"next_after_seq":-1,"has_more":false})",
        R"({"items":[],"next_after_seq":1.5,"has_more":false})",
        R"({"items":[],"has_more":false})",
    };
    for (const char *text : bad) {
        EXPECT_EQ(localFailure([&] { ChatFeedPage::fromJson(parsed(text)); }), kInvalidUpdate)
            << text;
        EXPECT_EQ(test::expectFeedReadersAgree(QByteArray(text)).failure, kInvalidUpdate) << text;
    }
}

TEST(ChatFeedKey, SeparatesItsPartsWithNul)
{
    // The separator keeps different parts from running into the same key: without it, "an"
    // followed by "nb" would equal "ann" followed by "b".
    const QString key =
        chatFeedKey(QStringLiteral("ann"), QStringLiteral("https://x/"), QStringLiteral("bot"));
    EXPECT_EQ(key, QStringLiteral("ann") + QChar(0) + QStringLiteral("https://x/") + QChar(0) +
                       QStringLiteral("bot"));
    // The length counts both NULs, 3 + 1 + 10 + 1 + 3 = 18, so the key does not end at the first
    // one.
    EXPECT_EQ(key.size(), 3 + 1 + 10 + 1 + 3);
}

// ---- merge rules

ChatFeedItem item(MessageReceipt receipt, std::optional<bool> addressable,
                  QList<ChatReaction> reactions = {}, std::optional<Instant> readAt = std::nullopt)
{
    ChatFeedItem feedItem;
    feedItem.seq = 1;
    // The same ID as in storedMessage, so the item belongs to that message unless a test changes
    // one of them.
    feedItem.messageId = kMessage;
    feedItem.receipt = receipt;
    feedItem.addressable = addressable;
    feedItem.reactions = std::move(reactions);
    feedItem.readAt = readAt;
    return feedItem;
}

// The defaults describe a message that has been sent and about which the feed has said nothing
// yet: no read time, no reactions and addressable unknown.
ChatMessage storedMessage(MessageReceipt receipt = MessageReceipt::sent,
                          std::optional<bool> addressable = std::nullopt)
{
    ChatMessage chat;
    chat.id = kMessage;
    chat.role = MessageRole::assistant;
    chat.content = QStringLiteral("hello");
    chat.createdAt = Instant::fromMillis(10, true);
    chat.receipt = receipt;
    chat.addressable = addressable;
    return chat;
}

const ChatReaction kThumb{ChatReaction::Reactor::owner, std::nullopt, QStringLiteral("👍")};

TEST(ApplyChatFeedItem, ReceiptAddressableReadTimeAndReactions)
{
    struct Case {
        const char *name;
        MessageReceipt stored;
        std::optional<bool> storedAddressable;
        MessageReceipt incoming;
        std::optional<bool> incomingAddressable;
        MessageReceipt receipt;
        std::optional<bool> addressable;
    };
    // A receipt moves up from sent to queued to read and does not fall back. False for
    // addressable, on either side, overrides that and gives none: a stored sent with false stays
    // none even when the item says read. An unset addressable in the item keeps the stored value.
    const Case cases[] = {
        {"read stays over queued", MessageReceipt::read, true, MessageReceipt::queued, std::nullopt,
         MessageReceipt::read, true},
        {"queued raises sent", MessageReceipt::sent, std::nullopt, MessageReceipt::queued, true,
         MessageReceipt::queued, true},
        {"not addressable clears", MessageReceipt::read, true, MessageReceipt::read, false,
         MessageReceipt::none, false},
        {"stored not addressable, item unknown", MessageReceipt::sent, false, MessageReceipt::read,
         std::nullopt, MessageReceipt::none, false},
        {"none leaves the stored receipt", MessageReceipt::sent, std::nullopt, MessageReceipt::none,
         std::nullopt, MessageReceipt::sent, std::nullopt},
    };
    for (const Case &c : cases) {
        const ChatMessage result = applyChatFeedItem(storedMessage(c.stored, c.storedAddressable),
                                                     item(c.incoming, c.incomingAddressable));
        EXPECT_EQ(result.receipt, c.receipt) << c.name;
        EXPECT_EQ(result.addressable, c.addressable) << c.name;
        EXPECT_EQ(result.content, QStringLiteral("hello")) << c.name;
    }

    ChatMessage reacted = storedMessage();
    reacted.reactions = {kThumb};
    reacted.readAt = Instant::fromMillis(5, true);
    // An empty reaction list is a statement and clears the stored thumb, while a missing read time
    // is silence and leaves the stored 5 ms in place.
    const ChatMessage cleared =
        applyChatFeedItem(reacted, item(MessageReceipt::none, std::nullopt));
    EXPECT_TRUE(cleared.reactions.isEmpty());
    EXPECT_EQ(cleared.readAt, Instant::fromMillis(5, true));
    // A read time in the item replaces the stored one, 9 ms over 5 ms. The reactions are taken
    // over as they come, so two equal thumbs stay two.
    const ChatMessage readLater = applyChatFeedItem(
        reacted, item(MessageReceipt::read, true, {kThumb, kThumb}, Instant::fromMillis(9, true)));
    EXPECT_EQ(readLater.readAt, Instant::fromMillis(9, true));
    EXPECT_EQ(readLater.reactions.size(), 2);
}

TEST(ApplyChatFeedItem, SystemLineIsLeftAlone)
{
    ChatMessage line = storedMessage(MessageReceipt::sent, true);
    line.systemLine = true;
    line.reactions = {kThumb};
    // On an ordinary message this item would set the receipt to none, addressable to false and the
    // reactions to an empty list. Each check below would therefore notice if system lines were
    // merged like the rest.
    const ChatMessage result = applyChatFeedItem(line, item(MessageReceipt::read, false));
    EXPECT_EQ(result.receipt, MessageReceipt::sent);
    EXPECT_EQ(result.addressable, true);
    EXPECT_EQ(result.reactions.size(), 1);
}

OwnerAlert alertWithSms(const QString &sms)
{
    OwnerAlert alert;
    alert.alertId = QStringLiteral("a1");
    alert.kind = QStringLiteral("alert");
    alert.title = QStringLiteral("t");
    alert.message = QStringLiteral("m");
    alert.sms = sms;
    return alert;
}

TEST(KeepChatDecorations, KeepsWhatTheRebuiltMessageLacks)
{
    // The two messages share an ID but differ in content, receipt, SMS state and research title,
    // so each check below can tell which side a value came from.
    ChatMessage stored = storedMessage(MessageReceipt::read, true);
    stored.readAt = Instant::fromMillis(7, true);
    stored.reactions = {kThumb};
    stored.replyTo =
        ChatReplyRef{QStringLiteral("run:x:user"), QStringLiteral("Ann"), QStringLiteral("hi")};
    stored.forwardedFrom = QStringLiteral("Helper");
    stored.contextLabel = QStringLiteral("a.txt");
    stored.alert = alertWithSms(QStringLiteral("sent"));
    stored.research = ResearchRef{QStringLiteral("job"), QStringLiteral("T"),
                                  QStringLiteral("quick"), 60, QStringLiteral("delivery-run")};

    ChatMessage fresh = storedMessage(MessageReceipt::queued, std::nullopt);
    fresh.content = QStringLiteral("hello, rebuilt");
    fresh.alert = alertWithSms(QStringLiteral("pending"));
    fresh.research = ResearchRef{QStringLiteral("job"), QStringLiteral("T2"),
                                 QStringLiteral("quick"), 60, std::nullopt};

    // The text comes from the rebuilt message, while the stored read wins over the fresh queued
    // and the stored "sent" over the fresh "pending".
    const ChatMessage kept = keepChatDecorations(stored, fresh);
    EXPECT_EQ(kept.content, QStringLiteral("hello, rebuilt"));
    EXPECT_EQ(kept.receipt, MessageReceipt::read);
    EXPECT_EQ(kept.addressable, true);
    EXPECT_EQ(kept.readAt, Instant::fromMillis(7, true));
    EXPECT_EQ(kept.reactions, (QList<ChatReaction>{kThumb}));
    ASSERT_TRUE(kept.replyTo);
    EXPECT_EQ(kept.replyTo->author, QStringLiteral("Ann"));
    EXPECT_EQ(kept.forwardedFrom, QStringLiteral("Helper"));
    EXPECT_EQ(kept.contextLabel, QStringLiteral("a.txt"));
    ASSERT_TRUE(kept.alert);
    EXPECT_EQ(kept.alert->sms, QStringLiteral("sent"));
    ASSERT_TRUE(kept.research);
    // The research reference is merged field by field: the title is the fresh "T2", and the
    // delivery run, which the fresh reference lacks, comes from the stored one.
    EXPECT_EQ(kept.research->title, QStringLiteral("T2"));
    EXPECT_EQ(kept.research->deliveryRunId, QStringLiteral("delivery-run"));
}

TEST(KeepChatDecorations, TheFreshMessageWinsWhereItSpeaks)
{
    ChatMessage stored = storedMessage(MessageReceipt::read, true);
    stored.reactions = {kThumb};
    stored.alert = alertWithSms(QStringLiteral("sent"));
    stored.research = ResearchRef{QStringLiteral("job"), QStringLiteral("T"),
                                  QStringLiteral("quick"), 60, std::nullopt};

    struct Case {
        const char *name;
        ChatMessage fresh;
        MessageReceipt receipt;
    };
    // The stored receipt is read, so these cases show when it does not survive. Here a fresh none
    // counts as an answer and replaces it, whereas applyChatFeedItem treats a none from the feed
    // as silence and keeps the stored receipt.
    ChatMessage noReceipt = storedMessage(MessageReceipt::none, std::nullopt);
    ChatMessage unaddressable = storedMessage(MessageReceipt::queued, false);
    ChatMessage higher = storedMessage(MessageReceipt::read, true);
    const Case cases[] = {
        {"fresh receipt none", noReceipt, MessageReceipt::none},
        {"fresh not addressable", unaddressable, MessageReceipt::none},
        {"fresh read", higher, MessageReceipt::read},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keepChatDecorations(stored, c.fresh).receipt, c.receipt) << c.name;

    // Without an alert or research reference the rebuilt message has none.
    const ChatMessage bare = keepChatDecorations(stored, storedMessage());
    EXPECT_EQ(bare.alert, std::nullopt);
    EXPECT_EQ(bare.research, std::nullopt);

    // A fresh "pending" gave way to the stored "sent" in the test above, but a fresh "failed"
    // stands against it.
    ChatMessage settled = storedMessage();
    settled.alert = alertWithSms(QStringLiteral("failed"));
    EXPECT_EQ(keepChatDecorations(stored, settled).alert->sms, QStringLiteral("failed"));

    // The lists are not joined: a fresh list that is not empty replaces the stored thumb.
    ChatMessage reacted = storedMessage();
    const ChatReaction party{ChatReaction::Reactor::bot, QStringLiteral("b"), QStringLiteral("🎉")};
    reacted.reactions = {party};
    EXPECT_EQ(keepChatDecorations(stored, reacted).reactions, (QList<ChatReaction>{party}));

    // Decorations pass between two forms of one message, so with another ID the stored thumb must
    // not be carried over.
    ChatMessage other = storedMessage();
    other.id = QStringLiteral("run:0f8fad5b-d9cb-469f-a165-70867728950e:user");
    EXPECT_TRUE(keepChatDecorations(stored, other).reactions.isEmpty());
}

// ---- pending items

ChatFeedItem pendingItem(int n)
{
    // Both seq and the ID come from n, so items with different n never collide. The ID needs no
    // valid UUID because nothing here parses it.
    ChatFeedItem feedItem;
    feedItem.seq = n;
    feedItem.messageId = QStringLiteral("run:%1:user").arg(n);
    return feedItem;
}

TEST(ChatFeedPending, HoldsUntilTakenPerBot)
{
    ChatFeedPending pending;
    pending.hold(QStringLiteral("a"), pendingItem(1));
    // A miss for bot b must leave the item of bot a in place. The repeated take for a then shows
    // that taking an item also removes it.
    EXPECT_EQ(pending.take(QStringLiteral("b"), pendingItem(1).messageId), std::nullopt);
    EXPECT_EQ(pending.take(QStringLiteral("a"), pendingItem(1).messageId), pendingItem(1));
    EXPECT_EQ(pending.take(QStringLiteral("a"), pendingItem(1).messageId), std::nullopt);
}

TEST(ChatFeedPending, DropsTheOldestBeyond500AndRefreshesOnHoldAgain)
{
    ChatFeedPending pending;
    const QString bot = QStringLiteral("a");
    // Fills the store to its limit. Holding message 1 again replaces its entry, so the count stays
    // at 500, and message 501 then pushes out one item.
    for (int n = 1; n <= 500; ++n)
        pending.hold(bot, pendingItem(n));
    // Holding message 1 again makes it the newest, so message 2 is now the oldest.
    ChatFeedItem newer = pendingItem(1);
    newer.seq = 900;
    pending.hold(bot, newer);
    pending.hold(bot, pendingItem(501));
    EXPECT_EQ(pending.take(bot, pendingItem(2).messageId), std::nullopt);
    // Seq 900 shows that the later item replaced the first one and did not merely renew its place.
    EXPECT_EQ(pending.take(bot, pendingItem(1).messageId)->seq, 900);
    // Message 3 was next in line after message 2, so finding it shows that a single item was
    // dropped.
    EXPECT_TRUE(pending.take(bot, pendingItem(3).messageId));
    EXPECT_TRUE(pending.take(bot, pendingItem(501).messageId));

    // The counterpart without a second hold: message 1 keeps its place as the oldest and is the
    // one that 501 items push out.
    ChatFeedPending plain;
    for (int n = 1; n <= 501; ++n)
        plain.hold(bot, pendingItem(n));
    EXPECT_EQ(plain.take(bot, pendingItem(1).messageId), std::nullopt);
    EXPECT_TRUE(plain.take(bot, pendingItem(2).messageId));
}

} // namespace
} // namespace orvo
