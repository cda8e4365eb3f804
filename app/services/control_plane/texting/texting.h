#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The records of texting are read leniently: their readers never fail, a missing or mistyped
// value reads as its default, and lists skip entries that are not JSON objects.
namespace orvo {

// The account's texting provider. The provider's secret is never read back; only whether one is
// configured.
struct MessagingConnectionSettings {
    QString provider = QStringLiteral("orvo"); // "orvo", "twilio", "telnyx" or another id
    bool configured = false;
    QString label;
    QString accountRef;
    QString messagingProfileId;
    QString webhookKey;
    bool secretConfigured = false;
    std::optional<QString> webhookUrl;

    static MessagingConnectionSettings fromPayload(const Json &reply);

    bool operator==(const MessagingConnectionSettings &other) const = default;
};

// What a save of the texting connection sends. The secret (an auth token or API key) goes in
// this request only, exactly as typed.
struct MessagingConnectionChange {
    QString provider;
    QString label;
    QString accountRef;
    std::optional<QString> secret = std::nullopt;
    std::optional<QString> webhookKey = std::nullopt;
    std::optional<QString> messagingProfileId = std::nullopt;
};

// A number that belongs to a bot.
struct BotPhoneNumber {
    QString e164;

    static BotPhoneNumber fromPayload(const Json &value);

    bool operator==(const BotPhoneNumber &other) const = default;
};

struct BotTextingStatus {
    std::optional<BotPhoneNumber> number;
    bool canSend = false;
    std::optional<QString> pausedReason;

    static BotTextingStatus fromPayload(const Json &reply);

    bool operator==(const BotTextingStatus &other) const = default;
};

// A number offered for claiming.
struct AvailablePhoneNumber {
    QString e164;
    QString locality;

    static AvailablePhoneNumber fromPayload(const Json &value);

    bool operator==(const AvailablePhoneNumber &other) const = default;
};

// Who wrote a text: the bot, the owner, or (for anything else) the other party.
enum class TextSender { bot, owner, contact };

enum class TextStatus { received, queued, sent, delivered, failed };

// One entry of a bot's text threads.
struct TextThreadSummary {
    QString id;
    QString peerE164;
    QString lastBody;
    std::optional<QString> contactName;
    TextSender lastSender = TextSender::contact;
    Instant lastMessageAt; // the epoch when the server gives no number
    std::int64_t unreadCount = 0;
    bool optedOut = false;

    static TextThreadSummary fromPayload(const Json &value);

    bool operator==(const TextThreadSummary &other) const = default;
};

struct TextMessage {
    TextSender sender = TextSender::contact;
    QString body;
    TextStatus status = TextStatus::sent; // also for a status this client lacks
    Instant createdAt;

    static TextMessage fromPayload(const Json &value);

    bool operator==(const TextMessage &other) const = default;
};

// One opened text thread.
struct TextThreadPage {
    bool optedOut = false;
    QList<TextMessage> messages; // in the server's order

    static TextThreadPage fromPayload(const Json &reply);

    bool operator==(const TextThreadPage &other) const = default;
};

// "+1" and a North American number (area code not starting with 0 or 1) as "(415) 555-0123";
// any other text comes back unchanged.
QString formatPhoneNumber(const QString &number);

// Saving and removing the account's texting connection.
class BotMessagingGateway {
public:
    virtual ~BotMessagingGateway() = default;

    virtual QCoro::Task<MessagingConnectionSettings>
    saveMessagingConnection(MessagingConnectionChange change) = 0;
    // Back to the service's own texting.
    virtual QCoro::Task<MessagingConnectionSettings> deleteMessagingConnection() = 0;
};

// Texting as the gateway hands it out: the account's connection, each bot's number and its text
// threads. Thread ids are UUIDs, sent exactly as given.
class TextingGateway : public BotMessagingGateway {
public:
    virtual QCoro::Task<MessagingConnectionSettings> messagingConnection() = 0;

    virtual QCoro::Task<BotTextingStatus> textingStatus(QString botId) = 0;
    // `areaCode` is three digits, the first from 2 to 9.
    virtual QCoro::Task<QList<AvailablePhoneNumber>> availablePhoneNumbers(QString botId,
                                                                           QString areaCode) = 0;
    // `number` as it was offered.
    virtual QCoro::Task<BotPhoneNumber> claimPhoneNumber(QString botId, QString number) = 0;
    virtual QCoro::Task<> releasePhoneNumber(QString botId) = 0;

    virtual QCoro::Task<QList<TextThreadSummary>> textThreads(QString botId) = 0;
    virtual QCoro::Task<TextThreadPage> textThread(QString botId, QString threadId) = 0;
    // Does nothing for an id that is not a UUID (opening it is refused already).
    virtual QCoro::Task<> markTextThreadRead(QString botId, QString threadId) = 0;
};

} // namespace orvo
