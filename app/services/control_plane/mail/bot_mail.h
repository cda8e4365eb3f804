#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// A bot's mail box. Its records are read leniently: the readers never fail, a missing or
// mistyped value reads as its default, and lists skip entries that are not JSON objects.
namespace orvo {

struct BotMailbox {
    std::optional<QString> address;
    QString status = QStringLiteral("disabled"); // the server's status when it gives one
    bool sendingPaused = true;                   // paused unless the server says exactly false

    static BotMailbox fromPayload(const Json &reply);

    bool operator==(const BotMailbox &other) const = default;
};

// One entry of a bot's mail threads.
struct MailThreadSummary {
    QString id;
    QString subject;
    QString lastFrom;
    QString lastFromName;
    QString lastBody;
    QString lastKind;
    QStringList participants;
    bool lastOutbound = false;
    Instant lastMessageAt; // the epoch when the server gives no number
    std::int64_t unreadCount = 0;
    bool needsOwner = false;

    static MailThreadSummary fromPayload(const Json &value);

    // "You" for mail the bot sent last, else the sender's name, else the address.
    QString senderLabel() const;

    bool operator==(const MailThreadSummary &other) const = default;
};

struct MailAttachment {
    QString id;
    // The name the server gives: data, never a path. Whoever saves the attachment passes it
    // through safeFileName (core/file_names.h) first.
    QString filename;
    bool saved = false;
    std::optional<QString> notSavedReason; // "storage_full", or none

    static MailAttachment fromPayload(const Json &value);

    bool operator==(const MailAttachment &other) const = default;
};

struct MailMessage {
    QString id;
    QString kind;
    QString fromAddress;
    QString fromName;
    QString body;
    QString status;
    bool outbound = false;
    QStringList to;
    QStringList cc;
    Instant createdAt;
    QList<MailAttachment> attachments;

    static MailMessage fromPayload(const Json &value);

    // A newsletter or an automatic message ("bulk" or "automatic").
    bool quiet() const;

    bool operator==(const MailMessage &other) const = default;
};

// One opened mail thread.
struct MailThreadPage {
    bool needsOwner = false;
    QList<MailMessage> messages; // in the server's order

    static MailThreadPage fromPayload(const Json &reply);

    bool operator==(const MailThreadPage &other) const = default;
};

// A bot's mail box, threads, messages and attachments. Thread and attachment ids are UUIDs, put
// into paths exactly as given; they are checked before the bot id.
class BotMailGateway {
public:
    virtual ~BotMailGateway() = default;

    // The largest attachment a download takes: 30 MiB.
    static constexpr std::int64_t kMaxAttachmentBytes = 31'457'280;

    virtual QCoro::Task<BotMailbox> mailbox(QString botId) = 0;
    // `filter` is "all", "needs_you" or "sent".
    virtual QCoro::Task<QList<MailThreadSummary>>
    mailThreads(QString botId, QString filter = QStringLiteral("all")) = 0;
    virtual QCoro::Task<MailThreadPage> mailThread(QString botId, QString threadId) = 0;
    // Does nothing for an id that is not a UUID (opening it is refused already).
    virtual QCoro::Task<> markMailThreadRead(QString botId, QString threadId) = 0;
    virtual QCoro::Task<QByteArray> downloadMailAttachment(QString botId, QString threadId,
                                                           QString attachmentId) = 0;
};

} // namespace orvo
