/*
 * Turns stored JSON into chat records and back, in strict and lenient parts: id and text fields of
 * the wrong type throw JsonTypeError, while roles, receipts, reactions, replies, alerts and
 * research fall back to a default or to nothing. Reading runs from Conversation::fromJson through
 * ChatMessage::fromJson to the message parts, so a throw in one attachment fails the whole
 * conversation. A message read ends in records::finishReadingMessage, which fills in the run and
 * swaps a continuation prompt for a short system line. Saving such a record therefore writes the
 * short line, not the prompt.
 */
#include "models/chat_records.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/patterns.h"
#include "models/record_json.h"

#include <array>

namespace orvo {
namespace {

// Compared in full with a prompt's first line, so changing even one character here makes stored
// prompts with the old wording read back as ordinary user messages.
const QString kContinuationSentence = QStringLiteral(
    "Automatic continuation. This is a system event, not a message written by your owner.");
const QString kContinuationLine = QStringLiteral("Continuing automatically");

// An index in this array is the enumerator's value, and the code casts both ways, so the order
// must match MessageRole. The names are also the stored form: after a rename, records holding the
// old name would read as user.
constexpr std::array kRoleNames = {u"user", u"assistant", u"system"};
// The same index rule ties this array to MessageReceipt: "read" sits at index 3 and casts to
// MessageReceipt::read. A receipt inserted in the enum needs its name at the same place here.
constexpr std::array kReceiptNames = {u"none", u"sent", u"queued", u"read"};

// Never fails: a missing, non-string or unknown role becomes user. The match is case-sensitive, so
// "Assistant" also reads as user.
MessageRole roleNamed(const Json &value)
{
    if (value.is_string()) {
        const QString name = json::toQString(value);
        for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
            if (name == QStringView(kRoleNames[i]))
                return static_cast<MessageRole>(i);
        }
    }
    return MessageRole::user;
}

// Writes an absent time as an explicit null, so the key is still present in the stored object.
Json optionalInstant(const std::optional<Instant> &instant)
{
    return instant ? json::fromString(instant->toIso8601()) : Json(nullptr);
}

// Entries that are not objects are skipped, but an object with a wrongly typed field makes
// ChatAttachmentRef::fromJson throw, and that ends the reading of the whole message.
QList<ChatAttachmentRef> readAttachments(const Json &object)
{
    QList<ChatAttachmentRef> attachments;
    if (const Json *list =
            records::strictArray(object, "attachments", records::invalidAccountData())) {
        for (const Json &entry : *list) {
            if (entry.is_object())
                attachments.append(ChatAttachmentRef::fromJson(entry));
        }
    }
    return attachments;
}

// Reactions are a lenient part: a value that is no list reads as none at all.
QList<ChatReaction> readReactions(const Json &object)
{
    QList<ChatReaction> reactions;
    const Json &list = json::member(object, "reactions");
    if (!list.is_array())
        return reactions;
    for (const Json &entry : list) {
        // ChatReaction::fromJson gives none for an entry it refuses, so one bad reaction is
        // dropped and the rest keep their order.
        if (auto reaction = ChatReaction::fromJson(entry))
            reactions.append(std::move(*reaction));
    }
    return reactions;
}

// Starts from an empty message instead of a copy, so the prompt's attachments, reactions, reply,
// alert and error flag do not carry over. Keeping the id and time leaves the line identifiable and
// in the same place in the chat.
ChatMessage continuationLine(const ChatMessage &prompt)
{
    ChatMessage line;
    line.id = prompt.id;
    line.role = MessageRole::system;
    line.content = kContinuationLine;
    line.createdAt = prompt.createdAt;
    line.botId = prompt.botId;
    line.runId = prompt.runId;
    line.receipt = MessageReceipt::none;
    // An explicit false means known not to be addressable; leaving it unset would mean not yet
    // known.
    line.addressable = false;
    line.systemLine = true;
    return line;
}

} // namespace

// The role indexes the array without a bounds check, so it must be one of the declared
// enumerators. The same holds for messageReceiptName.
QString messageRoleName(MessageRole role)
{
    return QString::fromUtf16(kRoleNames[static_cast<std::size_t>(role)]);
}

QString messageReceiptName(MessageReceipt receipt)
{
    return QString::fromUtf16(kReceiptNames[static_cast<std::size_t>(receipt)]);
}

// Unlike roleNamed this reports an unknown name as none, which leaves the fallback to the caller;
// ChatMessage::fromJson picks MessageReceipt::none.
std::optional<MessageReceipt> messageReceiptNamed(QStringView name)
{
    for (std::size_t i = 0; i < kReceiptNames.size(); ++i) {
        if (name == QStringView(kReceiptNames[i]))
            return static_cast<MessageReceipt>(i);
    }
    return std::nullopt;
}

std::optional<MessageReceipt> messageReceiptNamed(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return messageReceiptNamed(json::toQString(value));
}

// The whole id has to match, so upper-case hex digits, extra text at either end and peer-message
// ids are all refused. The static pattern is built once, on the first call.
bool isChatMessageId(const QString &id)
{
    static const QRegularExpression pattern = anchored(QStringLiteral(
        "run:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:(user|assistant)"));
    return fullMatch(pattern, id);
}

// Takes the text between the first two colons. For "run:abc:assistant" the prefix is 4 long, the
// next colon is at 7, the rest is "assistant" and the result is "abc". A ":user" id gives none,
// although isChatMessageId can accept it, and the run itself is not checked to be a UUID.
std::optional<QString> runIdFromMessageId(const QString &id)
{
    static const QString prefix = QStringLiteral("run:");
    if (!id.startsWith(prefix))
        return std::nullopt;
    const qsizetype end = id.indexOf(QLatin1Char(':'), prefix.size());
    // Covers two cases at once: no second colon (-1) and an empty run, as in "run::assistant",
    // where the colon is found at 4, right after the prefix.
    if (end <= prefix.size())
        return std::nullopt;
    const QStringView rest = QStringView(id).mid(end + 1);
    if (rest != u"assistant" && !rest.startsWith(u"peer-message:"))
        return std::nullopt;
    return id.mid(prefix.size(), end - prefix.size());
}

// Only the first line counts, so the text after it may vary from prompt to prompt. The comparison
// is exact: a leading space or a missing full stop makes the text an ordinary message.
bool isContinuationPrompt(const QString &text)
{
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    // A text without a line break is its own first line. The view points into the caller's string,
    // so nothing is copied.
    const QStringView firstLine = lineEnd < 0 ? QStringView(text) : QStringView(text).left(lineEnd);
    return firstLine == kContinuationSentence;
}

// ChatMessage

ChatMessage ChatMessage::copyWith(const Changes &changes) const
{
    // Id, role, content, times of creation and run are not in Changes and so survive every copy.
    // The copy does not go through finishReadingMessage.
    ChatMessage copy = *this;
    if (changes.attachments)
        copy.attachments = *changes.attachments;
    if (changes.receipt)
        copy.receipt = *changes.receipt;
    // The record's own field is optional here, so the whole optional is assigned. Without the
    // test, a change that leaves readAt out would clear it.
    if (changes.readAt)
        copy.readAt = changes.readAt;
    if (changes.reactions)
        copy.reactions = *changes.reactions;
    if (changes.replyTo)
        copy.replyTo = changes.replyTo;
    if (changes.forwardedFrom)
        copy.forwardedFrom = changes.forwardedFrom;
    if (changes.contextLabel)
        copy.contextLabel = changes.contextLabel;
    if (changes.addressable)
        copy.addressable = changes.addressable;
    if (changes.alert)
        copy.alert = changes.alert;
    if (changes.research)
        copy.research = changes.research;
    return copy;
}

ChatMessage ChatMessage::fromJson(const Json &object)
{
    return fromJson(object, Clock::system());
}

// Needs only a string id; the other keys may be missing. The clock is a parameter so that the
// fallback for createdAt can be controlled by the caller.
ChatMessage ChatMessage::fromJson(const Json &object, const Clock &clock)
{
    using json::strictOptionalString;

    ChatMessage message;
    const Json &id = json::member(object, "id");
    if (!id.is_string())
        throw JsonTypeError(records::invalidAccountData());
    message.id = json::toQString(id);
    message.role = roleNamed(json::member(object, "role"));
    message.content =
        json::strictString(object, "content", QString(), records::invalidAccountData());
    message.createdAt = records::strictTimestamp(object, "createdAt", records::invalidAccountData())
                            .value_or(clock.nowLocal());
    message.botId = strictOptionalString(object, "botId", records::invalidAccountData());
    message.error = json::strictBool(object, "error", false, records::invalidAccountData());
    message.statusLabel =
        strictOptionalString(object, "statusLabel", records::invalidAccountData());
    message.peerMessageId =
        strictOptionalString(object, "peerMessageId", records::invalidAccountData());
    message.peerBotId = strictOptionalString(object, "peerBotId", records::invalidAccountData());
    message.peerBotName =
        strictOptionalString(object, "peerBotName", records::invalidAccountData());
    message.runId = strictOptionalString(object, "runId", records::invalidAccountData());
    message.attachments = readAttachments(object);
    // A receipt that is missing, misspelt or not a string reads as none instead of throwing.
    message.receipt =
        messageReceiptNamed(json::member(object, "receipt")).value_or(MessageReceipt::none);
    message.readAt = records::strictTimestamp(object, "readAt", records::invalidAccountData());
    message.reactions = readReactions(object);
    message.replyTo = ChatReplyRef::fromJson(json::member(object, "replyTo"));
    message.forwardedFrom =
        strictOptionalString(object, "forwardedFrom", records::invalidAccountData());
    message.contextLabel =
        strictOptionalString(object, "contextLabel", records::invalidAccountData());
    // Three states: true, false, and unset for a missing or non-boolean value. Replacing unset
    // with false would turn "not yet known" into a definite no.
    const Json &addressable = json::member(object, "addressable");
    if (addressable.is_boolean())
        message.addressable = addressable.get<bool>();
    message.alert = OwnerAlert::fromJson(json::member(object, "alert"));
    message.research = ResearchRef::fromJson(json::member(object, "research"));
    const Json &systemLine = json::member(object, "systemLine");
    message.systemLine = systemLine.is_boolean() && systemLine.get<bool>();
    // Has to come last, since it looks at the id, role, content, runId and systemLine set above.
    return records::finishReadingMessage(std::move(message));
}

ChatMessage records::finishReadingMessage(ChatMessage stored)
{
    finishReadingMessageInPlace(stored);
    return stored;
}

// Running this twice changes nothing more: the first pass turns a prompt into a system-role line,
// which the second test no longer accepts.
void records::finishReadingMessageInPlace(ChatMessage &stored)
{
    // A stored run wins over one derived from the id. This step comes first because
    // continuationLine copies runId from the message, and a run filled in later would be based on
    // a record already replaced.
    if (!stored.runId)
        stored.runId = runIdFromMessageId(stored.id);
    // The role test keeps an assistant message that quotes the sentence from being replaced.
    if (stored.role == MessageRole::user && !stored.systemLine &&
        isContinuationPrompt(stored.content))
        stored = continuationLine(stored);
}

Json ChatMessage::toJson() const
{
    using records::append;
    using records::stringOrNull;

    // Room for 18 keys that are always written plus the four optional ones at the end; raise it
    // when adding a key.
    Json object = records::objectWithCapacity(22);
    append(object, "id", json::fromString(id));
    append(object, "role", json::fromString(messageRoleName(role)));
    append(object, "content", json::fromString(content));
    append(object, "createdAt", json::fromString(createdAt.toIso8601()));
    append(object, "botId", stringOrNull(botId));
    append(object, "error", error);
    append(object, "statusLabel", stringOrNull(statusLabel));
    append(object, "peerMessageId", stringOrNull(peerMessageId));
    append(object, "peerBotId", stringOrNull(peerBotId));
    append(object, "peerBotName", stringOrNull(peerBotName));
    append(object, "runId", stringOrNull(runId));
    Json attachmentList = Json::array();
    for (const auto &attachment : attachments)
        attachmentList.push_back(attachment.toJson());
    append(object, "attachments", std::move(attachmentList));
    append(object, "receipt", json::fromString(messageReceiptName(receipt)));
    append(object, "readAt", optionalInstant(readAt));
    Json reactionList = Json::array();
    for (const auto &reaction : reactions)
        reactionList.push_back(reaction.toJson());
    append(object, "reactions", std::move(reactionList));
    append(object, "replyTo", replyTo ? replyTo->toJson() : Json(nullptr));
    append(object, "forwardedFrom", stringOrNull(forwardedFrom));
    append(object, "contextLabel", stringOrNull(contextLabel));
    // These four keys are left out when unset or false, in contrast to the nulls above. Reading
    // treats a missing key the same way, so the record survives a round trip.
    if (addressable)
        append(object, "addressable", *addressable);
    if (alert)
        append(object, "alert", alert->toJson());
    if (research)
        append(object, "research", research->toJson());
    if (systemLine)
        append(object, "systemLine", true);
    return object;
}

// Bot

Bot Bot::copyWith(const Changes &changes) const
{
    Bot copy = *this;
    if (changes.name)
        copy.name = *changes.name;
    if (changes.description)
        copy.description = *changes.description;
    if (changes.instructions)
        copy.instructions = *changes.instructions;
    if (changes.colorValue)
        copy.colorValue = *changes.colorValue;
    return copy;
}

Bot Bot::fromJson(const Json &object)
{
    Bot bot;
    const Json &id = json::member(object, "id");
    const Json &name = json::member(object, "name");
    // Id and name have no default, so a bot lacking either is refused. Only the type is checked;
    // an empty string passes.
    if (!id.is_string() || !name.is_string())
        throw JsonTypeError(records::invalidAccountData());
    bot.id = json::toQString(id);
    bot.name = json::toQString(name);
    bot.description =
        json::strictString(object, "description", QString(), records::invalidAccountData());
    bot.instructions =
        json::strictString(object, "instructions", QString(), records::invalidAccountData());
    const std::int64_t color = records::strictInteger(object, "colorValue", kDefaultColorValue,
                                                      records::invalidAccountData());
    // Anything outside 32 bits is not an ARGB colour.
    if (color < 0 || color > 0xFFFFFFFFLL)
        throw JsonTypeError(records::invalidAccountData());
    // The range check has to come before this cast: 4294967295 is the largest value accepted,
    // while 4294967296 would silently wrap to 0.
    bot.colorValue = static_cast<std::uint32_t>(color);
    return bot;
}

Json Bot::toJson() const
{
    Json object = Json::object();
    object["id"] = json::fromString(id);
    object["name"] = json::fromString(name);
    object["description"] = json::fromString(description);
    object["instructions"] = json::fromString(instructions);
    object["colorValue"] = colorValue;
    return object;
}

// Conversation

Conversation Conversation::copyWith(const Changes &changes) const
{
    // The copy shares its messages with the original until one of the lists changes. updatedAt is
    // not advanced by itself, so a caller that edits the messages passes the new time too.
    Conversation copy = *this;
    if (changes.id)
        copy.id = *changes.id;
    if (changes.title)
        copy.title = *changes.title;
    if (changes.botIds)
        copy.botIds = *changes.botIds;
    if (changes.updatedAt)
        copy.updatedAt = *changes.updatedAt;
    if (changes.messages)
        copy.messages = *changes.messages;
    if (changes.unreadMessageIds)
        copy.unreadMessageIds = *changes.unreadMessageIds;
    return copy;
}

Conversation Conversation::fromJson(const Json &object)
{
    return fromJson(object, Clock::system());
}

Conversation Conversation::fromJson(const Json &object, const Clock &clock)
{
    Conversation conversation;
    const Json &id = json::member(object, "id");
    if (!id.is_string())
        throw JsonTypeError(records::invalidAccountData());
    conversation.id = json::toQString(id);
    conversation.title =
        json::strictString(object, "title", kDefaultTitle, records::invalidAccountData());
    conversation.botIds =
        records::strictStringList(object, "botIds", records::invalidAccountData());
    const auto createdAt =
        records::strictTimestamp(object, "createdAt", records::invalidAccountData());
    const auto updatedAt =
        records::strictTimestamp(object, "updatedAt", records::invalidAccountData());
    // The clock is read once and only when a time is missing, so a conversation lacking both gets
    // the same instant for creation and update.
    if (!createdAt || !updatedAt) {
        const Instant now = clock.nowLocal();
        conversation.createdAt = createdAt.value_or(now);
        conversation.updatedAt = updatedAt.value_or(now);
    } else {
        conversation.createdAt = *createdAt;
        conversation.updatedAt = *updatedAt;
    }
    if (const Json *list =
            records::strictArray(object, "messages", records::invalidAccountData())) {
        conversation.messages.reserve(static_cast<qsizetype>(list->size()));
        // Entries that are not objects are skipped, while an object without a string id throws and
        // fails the conversation. Messages without a time use the same clock, each reading it for
        // itself.
        for (const Json &entry : *list) {
            if (entry.is_object())
                conversation.messages.append(
                    std::make_shared<const ChatMessage>(ChatMessage::fromJson(entry, clock)));
        }
    }
    // The ids are not matched against the messages just read, so the list may name a message that
    // was skipped.
    conversation.unreadMessageIds =
        records::strictStringList(object, "unreadMessageIds", records::invalidAccountData());
    return conversation;
}

Json Conversation::toJson() const
{
    using records::append;

    // One place for each of the seven keys written below.
    Json object = records::objectWithCapacity(7);
    append(object, "id", json::fromString(id));
    append(object, "title", json::fromString(title));
    Json bots = Json::array();
    for (const auto &botId : botIds)
        bots.push_back(json::fromString(botId));
    append(object, "botIds", std::move(bots));
    append(object, "createdAt", json::fromString(createdAt.toIso8601()));
    append(object, "updatedAt", json::fromString(updatedAt.toIso8601()));
    Json messageList = Json::array();
    // Reserves in the underlying array, so a long chat does not move its already built messages
    // each time the array grows.
    messageList.get_ref<Json::array_t &>().reserve(static_cast<std::size_t>(messages.size()));
    // Each pointer is followed without a test, so the list must not hold null.
    for (const auto &message : messages)
        messageList.push_back(message->toJson());
    append(object, "messages", std::move(messageList));
    Json unread = Json::array();
    for (const auto &messageId : unreadMessageIds)
        unread.push_back(json::fromString(messageId));
    append(object, "unreadMessageIds", std::move(unread));
    return object;
}

} // namespace orvo
