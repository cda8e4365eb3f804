#pragma once

#include "core/json_fwd.h"

#include <QString>

#include <cstdint>
#include <optional>

// The optional parts a chat message carries. Their stored form mirrors the server's, so several
// keys stay snake_case inside the otherwise camelCase account file. Apart from the attachment,
// every part is read leniently: a value that breaks a rule gives nothing, never an error, so one bad
// part cannot make a message unreadable.
namespace orvo {

struct ChatMessage;

// One file attached to a message. Its fields are strict; the upload and download operations, not
// the record, check the values.
struct ChatAttachmentRef {
    QString id;
    QString filename;
    std::int64_t sizeBytes = 0;
    QString sha256;
    std::optional<QString> botId;

    // Takes a JSON object; raises JsonTypeError on a field of the wrong type. Also reads the older
    // "size_bytes" and "botId" keys.
    static ChatAttachmentRef fromJson(const Json &object);
    Json toJson() const;

    bool operator==(const ChatAttachmentRef &other) const = default;
};

// One emoji reaction; compares by value.
struct ChatReaction {
    enum class Reactor { owner, bot };

    Reactor reactor = Reactor::owner;
    std::optional<QString> botId; // only for a bot's reaction
    QString emoji;

    static std::optional<ChatReaction> fromJson(const Json &value);
    // fromJson's rules over the string values of the object's "reactor", "bot_id" and "emoji"
    // (none where a key is absent or holds no string), for readers that build no JSON object.
    static std::optional<ChatReaction> fromFields(const std::optional<QString> &reactor,
                                                  const std::optional<QString> &botId,
                                                  const std::optional<QString> &emoji);
    Json toJson() const;

    bool operator==(const ChatReaction &other) const = default;
};

// A quote of the message that a message replies to.
struct ChatReplyRef {
    QString messageId;
    QString author;
    QString excerpt;

    static std::optional<ChatReplyRef> fromJson(const Json &value);
    Json toJson() const;

    // The reference for replying to `message`: its content with white space folded, cut to 280
    // units plus an ellipsis.
    static ChatReplyRef quoting(const ChatMessage &message, const QString &author);

    bool operator==(const ChatReplyRef &other) const = default;
};

// The card of a research job inside a message.
struct ResearchRef {
    QString jobId;
    QString title;
    QString size; // "quick", "standard" or "deep"
    int timeLimitSeconds = 0;
    std::optional<QString> deliveryRunId;

    // The stored form (camelCase keys).
    static std::optional<ResearchRef> fromJson(const Json &value);
    // The data of a run's research event (snake_case keys); nothing once the event is final.
    static std::optional<ResearchRef> fromEvent(const Json &data);
    Json toJson() const;

    ResearchRef withDelivery(const QString &runId) const;
    // Carries the delivery run of `previous` over when this reference has none.
    ResearchRef keepDelivery(const std::optional<ResearchRef> &previous) const;

    bool operator==(const ResearchRef &other) const = default;
};

// An alert for the owner carried in a message, with the delivery states of its push and text
// message.
struct OwnerAlert {
    QString alertId;
    QString kind; // "alert" or "schedule"
    QString title;
    QString message;
    QString push = QStringLiteral("unavailable");
    QString sms = QStringLiteral("unavailable");
    std::optional<QString> phoneHint;
    std::optional<QString> seriesId;

    static std::optional<OwnerAlert> fromJson(const Json &value);
    Json toJson() const;

    bool smsSettled() const;
    bool isSchedule() const;
    QString plainText() const;
    OwnerAlert withSms(const QString &status) const;
    // The alert after a reported text-message status, or none when the report changes nothing.
    std::optional<OwnerAlert> afterSmsStatus(const QString &status) const;

    bool operator==(const OwnerAlert &other) const = default;
};

} // namespace orvo
