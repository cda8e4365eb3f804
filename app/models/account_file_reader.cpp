#include "models/account_file_reader.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/instant_text.h"
#include "core/json_on_demand.h"
#include "models/orvo_data.h"
#include "models/record_json.h"

#include <array>
#include <cstdint>

namespace orvo::account_file {
namespace {

namespace od = simdjson::ondemand;
using json::StringRead;

// Nesting levels of the account file (the top object is level 1).
constexpr int kConversationListLevel = 2;
constexpr int kMessageListLevel = 4;

// The keys of a stored message, in the order the writer puts them, so that the next key is
// nearly always the one expected.
enum class MessageKey {
    id,
    role,
    content,
    createdAt,
    botId,
    error,
    statusLabel,
    peerMessageId,
    peerBotId,
    peerBotName,
    runId,
    attachments,
    receipt,
    readAt,
    reactions,
    replyTo,
    forwardedFrom,
    contextLabel,
    addressable,
    alert,
    research,
    systemLine,
    other,
};

constexpr std::array<std::string_view, 22> kMessageKeys = {
    "id",          "role",          "content",   "createdAt",   "botId",         "error",
    "statusLabel", "peerMessageId", "peerBotId", "peerBotName", "runId",         "attachments",
    "receipt",     "readAt",        "reactions", "replyTo",     "forwardedFrom", "contextLabel",
    "addressable", "alert",         "research",  "systemLine",
};

// The key at `expected` or any other known key; `expected` moves on behind the match.
MessageKey messageKeyOf(std::string_view key, std::size_t &expected)
{
    for (std::size_t step = 0; step < kMessageKeys.size(); ++step) {
        const std::size_t index = (expected + step) % kMessageKeys.size();
        if (kMessageKeys[index] == key) {
            expected = index + 1;
            return static_cast<MessageKey>(index);
        }
    }
    return MessageKey::other;
}

std::uint32_t bit(MessageKey key)
{
    return 1u << static_cast<unsigned>(key);
}

template <class Enum, std::size_t Count>
std::array<QByteArray, Count> namesOf(QString (*name)(Enum))
{
    std::array<QByteArray, Count> names;
    for (std::size_t i = 0; i < Count; ++i)
        names[i] = name(static_cast<Enum>(i)).toUtf8();
    return names;
}

template <class Enum, std::size_t Count>
std::optional<Enum> named(const std::array<QByteArray, Count> &names, std::string_view text)
{
    for (std::size_t i = 0; i < Count; ++i) {
        if (std::string_view(names[i].constData(), static_cast<std::size_t>(names[i].size())) ==
            text)
            return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// Calls `read` with each object of a strict list of records; other entries are checked and
// skipped. A list key whose value is not an array (nor null) marks `wrong`.
template <class Read> void forEachObject(od::value value, int level, bool &wrong, Read &&read)
{
    const od::json_type type = value.type().value();
    if (type != od::json_type::array) {
        json::skipValue(value, level);
        wrong = wrong || type != od::json_type::null;
        return;
    }
    od::array elements = value.get_array().value();
    for (auto element : elements) {
        od::value entry = element.value();
        if (entry.type().value() == od::json_type::object)
            read(entry);
        else
            json::skipValue(entry, level + 1);
    }
}

// Walks the account file. A strict field of the wrong type only marks its record: nlohmann refuses
// a text that is not JSON before any field is looked at, so that sentence must win over a type
// error found earlier in the text, and a repeated key's last value is the one that counts.
class Reader {
public:
    explicit Reader(const Clock &clock) : m_clock(clock) {}

    // `failure` is the sentence of the first strict field of the wrong type, in the order that
    // OrvoData::fromJson reads them (bots, conversations, then the settings).
    OrvoData readTop(od::object top, std::optional<QString> &failure);

private:
    QList<ConversationPtr> readConversations(od::value value, bool &wrong);
    Conversation readConversation(od::object object, bool &wrong);
    ChatMessageList readMessages(od::value value, bool &wrong);
    ChatMessage readMessage(od::object object, bool &wrong);
    QList<ChatAttachmentRef> readAttachments(od::value value, int level, bool &wrong);
    QList<ChatReaction> readReactions(od::value value, int level);

    const Clock &m_clock;
    Iso8601Reader m_timestamps;
    const std::array<QByteArray, 3> m_roleNames = namesOf<MessageRole, 3>(&messageRoleName);
    const std::array<QByteArray, 4> m_receiptNames =
        namesOf<MessageReceipt, 4>(&messageReceiptName);
};

OrvoData Reader::readTop(od::object top, std::optional<QString> &failure)
{
    // Everything but the conversations is small: it is built as a document and read by the
    // records' own readers.
    Json rest = Json::object();
    QList<ConversationPtr> conversations;
    bool conversationsWrong = false;
    for (auto entry : top) {
        od::field field = json::fieldOf(std::move(entry));
        const std::string_view key = json::keyOf(field);
        if (key == "conversations") {
            conversationsWrong = false;
            conversations = readConversations(field.value(), conversationsWrong);
        } else {
            Json &slot = rest[std::string(key)];
            slot = json::readValue(field.value(), 2);
        }
    }
    OrvoData data;
    try {
        data = OrvoData::fromJson(rest, m_clock);
    } catch (const JsonTypeError &error) {
        failure = error.message();
    }
    if (conversationsWrong && failure != records::invalidAccountData())
        failure = records::invalidAccountData();
    data.conversations = std::move(conversations);
    return data;
}

QList<ConversationPtr> Reader::readConversations(od::value value, bool &wrong)
{
    QList<ConversationPtr> conversations;
    forEachObject(value, kConversationListLevel, wrong, [&](od::value entry) {
        conversations.append(
            std::make_shared<const Conversation>(readConversation(entry.get_object(), wrong)));
    });
    return conversations;
}

Conversation Reader::readConversation(od::object object, bool &wrong)
{
    Json rest = Json::object();
    ChatMessageList messages;
    bool messagesWrong = false;
    for (auto entry : object) {
        od::field field = json::fieldOf(std::move(entry));
        const std::string_view key = json::keyOf(field);
        if (key == "messages") {
            messagesWrong = false;
            messages = readMessages(field.value(), messagesWrong);
        } else {
            Json &slot = rest[std::string(key)];
            slot = json::readValue(field.value(), kMessageListLevel);
        }
    }
    Conversation conversation;
    try {
        conversation = Conversation::fromJson(rest, m_clock);
    } catch (const JsonTypeError &) {
        wrong = true;
    }
    wrong = wrong || messagesWrong;
    conversation.messages = std::move(messages);
    return conversation;
}

ChatMessageList Reader::readMessages(od::value value, bool &wrong)
{
    ChatMessageList messages;
    forEachObject(value, kMessageListLevel, wrong, [&](od::value entry) {
        messages.append(
            std::make_shared<const ChatMessage>(readMessage(entry.get_object(), wrong)));
    });
    return messages;
}

ChatMessage Reader::readMessage(od::object object, bool &wrong)
{
    constexpr int level = kMessageListLevel + 2; // the level of a value inside the message
    ChatMessage message;
    std::optional<Instant> createdAt;
    // One bit per strict key whose last value had the wrong type; the id is required.
    std::uint32_t wrongKeys = bit(MessageKey::id);
    std::size_t expected = 0;
    for (auto entry : object) {
        od::field field = json::fieldOf(std::move(entry));
        const MessageKey key = messageKeyOf(json::keyOf(field), expected);
        od::value value = field.value();
        std::string_view text;
        // A strict string or null: true for a string; the key is marked when it is neither.
        const auto strictString = [&](MessageKey strictKey) {
            const StringRead read = json::readStringOrNull(value, level, text);
            wrongKeys &= ~bit(strictKey);
            if (read == StringRead::wrong)
                wrongKeys |= bit(strictKey);
            return read == StringRead::string;
        };
        const auto optionalString = [&](MessageKey strictKey) -> std::optional<QString> {
            if (!strictString(strictKey))
                return std::nullopt;
            return json::toQString(text);
        };
        const auto timestamp = [&](MessageKey strictKey) -> std::optional<Instant> {
            if (!strictString(strictKey))
                return std::nullopt;
            return m_timestamps.parse(text);
        };
        switch (key) {
        case MessageKey::id: {
            const StringRead read = json::readStringOrNull(value, level, text);
            wrongKeys |= bit(MessageKey::id);
            if (read == StringRead::string) {
                wrongKeys &= ~bit(MessageKey::id);
                message.id = json::toQString(text);
            }
            break;
        }
        case MessageKey::role: {
            message.role = MessageRole::user;
            if (value.type().value() == od::json_type::string)
                message.role = named<MessageRole>(m_roleNames, value.get_string().value())
                                   .value_or(MessageRole::user);
            else
                json::skipValue(value, level);
            break;
        }
        case MessageKey::content:
            message.content = optionalString(key).value_or(QString());
            break;
        case MessageKey::createdAt:
            createdAt = timestamp(key);
            break;
        case MessageKey::botId:
            message.botId = optionalString(key);
            break;
        case MessageKey::error: {
            wrongKeys &= ~bit(key);
            message.error = false;
            const od::json_type type = value.type().value();
            if (type == od::json_type::boolean) {
                message.error = value.get_bool().value();
            } else {
                json::skipValue(value, level);
                if (type != od::json_type::null)
                    wrongKeys |= bit(key);
            }
            break;
        }
        case MessageKey::statusLabel:
            message.statusLabel = optionalString(key);
            break;
        case MessageKey::peerMessageId:
            message.peerMessageId = optionalString(key);
            break;
        case MessageKey::peerBotId:
            message.peerBotId = optionalString(key);
            break;
        case MessageKey::peerBotName:
            message.peerBotName = optionalString(key);
            break;
        case MessageKey::runId:
            message.runId = optionalString(key);
            break;
        case MessageKey::attachments: {
            bool attachmentsWrong = false;
            message.attachments = readAttachments(value, level, attachmentsWrong);
            wrongKeys &= ~bit(key);
            if (attachmentsWrong)
                wrongKeys |= bit(key);
            break;
        }
        case MessageKey::receipt:
            message.receipt = MessageReceipt::none;
            if (value.type().value() == od::json_type::string)
                message.receipt = named<MessageReceipt>(m_receiptNames, value.get_string().value())
                                      .value_or(MessageReceipt::none);
            else
                json::skipValue(value, level);
            break;
        case MessageKey::readAt:
            message.readAt = timestamp(key);
            break;
        case MessageKey::reactions:
            message.reactions = readReactions(value, level);
            break;
        case MessageKey::replyTo:
            message.replyTo = ChatReplyRef::fromJson(json::readValue(value, level));
            break;
        case MessageKey::forwardedFrom:
            message.forwardedFrom = optionalString(key);
            break;
        case MessageKey::contextLabel:
            message.contextLabel = optionalString(key);
            break;
        case MessageKey::addressable:
            message.addressable.reset();
            if (value.type().value() == od::json_type::boolean)
                message.addressable = value.get_bool().value();
            else
                json::skipValue(value, level);
            break;
        case MessageKey::alert:
            message.alert = OwnerAlert::fromJson(json::readValue(value, level));
            break;
        case MessageKey::research:
            message.research = ResearchRef::fromJson(json::readValue(value, level));
            break;
        case MessageKey::systemLine:
            message.systemLine = false;
            if (value.type().value() == od::json_type::boolean)
                message.systemLine = value.get_bool().value();
            else
                json::skipValue(value, level);
            break;
        case MessageKey::other:
            json::skipValue(value, level);
            break;
        }
    }
    if (wrongKeys != 0)
        wrong = true;
    message.createdAt = createdAt.value_or(m_clock.nowLocal());
    return records::finishReadingMessage(std::move(message));
}

QList<ChatAttachmentRef> Reader::readAttachments(od::value value, int level, bool &wrong)
{
    QList<ChatAttachmentRef> attachments;
    forEachObject(value, level, wrong, [&](od::value entry) {
        // Attachments are few and small; their own reader keeps the key fallbacks.
        const Json object = json::readValue(entry, level + 1);
        try {
            attachments.append(ChatAttachmentRef::fromJson(object));
        } catch (const JsonTypeError &) {
            wrong = true;
        }
    });
    return attachments;
}

// A lenient part: anything but a list reads as no reactions.
QList<ChatReaction> Reader::readReactions(od::value value, int level)
{
    QList<ChatReaction> reactions;
    if (value.type().value() != od::json_type::array) {
        json::skipValue(value, level);
        return reactions;
    }
    od::array elements = value.get_array().value();
    for (auto element : elements) {
        if (auto reaction = ChatReaction::fromJson(json::readValue(element.value(), level + 1)))
            reactions.append(std::move(*reaction));
    }
    return reactions;
}

} // namespace

OrvoData readThroughDocument(const QByteArray &utf8, const Clock &clock)
{
    const auto value = json::parse(utf8);
    if (!value)
        throw FormatError(records::unreadableAccountData());
    if (!value->is_object())
        throw JsonTypeError(records::invalidAccountData());
    return OrvoData::fromJson(*value, clock);
}

OrvoData read(const QByteArray &utf8, const Clock &clock)
{
    const json::OnDemandText text(utf8);
    // A file that does not open with an object or an array is refused either way; the document
    // reader tells which sentence applies.
    if (!text.opensContainer())
        return readThroughDocument(utf8, clock);
    std::optional<QString> failure;
    OrvoData data;
    try {
        od::parser parser;
        od::document document = parser.iterate(text.view());
        od::value top = document.get_value().value();
        if (top.type().value() == od::json_type::object) {
            Reader reader(clock);
            data = reader.readTop(top.get_object(), failure);
        } else {
            json::skipValue(top, 1);
            failure = records::invalidAccountData();
        }
        json::requireEnd(document);
    } catch (const json::NotJson &) {
        throw FormatError(records::unreadableAccountData());
    } catch (const simdjson::simdjson_error &) {
        throw FormatError(records::unreadableAccountData());
    }
    if (failure)
        throw JsonTypeError(*failure);
    return data;
}

} // namespace orvo::account_file
