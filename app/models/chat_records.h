#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "models/chat_message_list.h"
#include "models/message_parts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>

// The value records of one account's chats: bots, conversations and messages, with their stored
// JSON forms. Records are immutable once built; a change is a new record (copyWith). Lists hold
// shared pointers so that the store can tell "unchanged" by identity: a transform that keeps a
// record keeps the very same pointer.
namespace orvo {

class Clock;

enum class MessageRole { user, assistant, system };

// Rising order: whenever two receipts meet, the higher one wins (plain < and std::max work).
enum class MessageReceipt { none, sent, queued, read };

QString messageRoleName(MessageRole role);
QString messageReceiptName(MessageReceipt receipt);
// The receipt whose name equals the value exactly (case-sensitive); none for anything else.
std::optional<MessageReceipt> messageReceiptNamed(const Json &value);
std::optional<MessageReceipt> messageReceiptNamed(QStringView name);

// The ids the server can address for reactions, replies, forwarding and receipts:
// "run:<lower-case UUID>:user" and "run:<lower-case UUID>:assistant".
bool isChatMessageId(const QString &id);
// The run of a "run:<run>:assistant" or "run:<run>:peer-message:..." id; none for other forms.
std::optional<QString> runIdFromMessageId(const QString &id);
// True when the first line is the sentence that opens an automatic continuation prompt.
bool isContinuationPrompt(const QString &text);

struct ChatMessage {
    QString id;
    MessageRole role = MessageRole::user;
    QString content;
    Instant createdAt;
    std::optional<QString> botId;
    bool error = false;
    std::optional<QString> statusLabel;
    std::optional<QString> peerMessageId;
    std::optional<QString> peerBotId;
    std::optional<QString> peerBotName;
    std::optional<QString> runId;
    QList<ChatAttachmentRef> attachments;
    MessageReceipt receipt = MessageReceipt::none;
    std::optional<Instant> readAt;
    QList<ChatReaction> reactions;
    std::optional<ChatReplyRef> replyTo;
    std::optional<QString> forwardedFrom;
    std::optional<QString> contextLabel;
    std::optional<bool> addressable; // none: not yet known whether the server can address it
    std::optional<OwnerAlert> alert;
    std::optional<ResearchRef> research;
    bool systemLine = false;

    // What copyWith may replace; a field left out keeps its value, so nothing can be cleared.
    // Every member has `{}`, so a designated initialiser may name only the ones it changes.
    struct Changes {
        std::optional<QList<ChatAttachmentRef>> attachments{};
        std::optional<MessageReceipt> receipt{};
        std::optional<Instant> readAt{};
        std::optional<QList<ChatReaction>> reactions{};
        std::optional<ChatReplyRef> replyTo{};
        std::optional<QString> forwardedFrom{};
        std::optional<QString> contextLabel{};
        std::optional<bool> addressable{};
        std::optional<OwnerAlert> alert{};
        std::optional<ResearchRef> research{};
    };
    ChatMessage copyWith(const Changes &changes) const;

    // Reads a stored message; a stored continuation prompt reads back as its system line. Missing
    // or unparseable createdAt becomes the clock's current local time.
    static ChatMessage fromJson(const Json &object);
    static ChatMessage fromJson(const Json &object, const Clock &clock);
    Json toJson() const;

    bool operator==(const ChatMessage &other) const = default;
};

using ChatMessagePtr = std::shared_ptr<const ChatMessage>;

struct Bot {
    static constexpr std::uint32_t kDefaultColorValue = 0xFFFF8757u;

    QString id;
    QString name;
    QString description;
    QString instructions;
    std::uint32_t colorValue = kDefaultColorValue; // ARGB

    struct Changes {
        std::optional<QString> name{};
        std::optional<QString> description{};
        std::optional<QString> instructions{};
        std::optional<std::uint32_t> colorValue{};
    };
    // The id never changes.
    Bot copyWith(const Changes &changes) const;

    static Bot fromJson(const Json &object);
    Json toJson() const;
};

using BotPtr = std::shared_ptr<const Bot>;

struct Conversation {
    static inline const QString kDefaultTitle = QStringLiteral("New conversation");

    QString id;
    QString title;
    QStringList botIds;
    Instant createdAt;
    Instant updatedAt;
    // Copied in chunks: a copy shares every message and a change copies one chunk.
    ChatMessageList messages;
    QStringList unreadMessageIds;

    struct Changes {
        std::optional<QString> id{};
        std::optional<QString> title{};
        std::optional<QStringList> botIds{};
        std::optional<Instant> updatedAt{};
        std::optional<ChatMessageList> messages{};
        std::optional<QStringList> unreadMessageIds{};
    };
    // createdAt never changes.
    Conversation copyWith(const Changes &changes) const;

    static Conversation fromJson(const Json &object);
    static Conversation fromJson(const Json &object, const Clock &clock);
    Json toJson() const;
};

using ConversationPtr = std::shared_ptr<const Conversation>;

} // namespace orvo
