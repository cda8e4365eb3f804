#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// What the bots of one account said to each other and handed each other to do, as the server
// lists them per bot. The readers are strict: one bad record or page fails the whole read.
namespace orvo {

struct PeerMessageRecord {
    QString id; // lower-case UUID
    std::int64_t seq = 0;
    QString conversationId;
    QString senderBotId;
    QString senderName;
    QString recipientBotId;
    QString recipientName;
    QString sourceRunId; // UUID
    QString toolCallId;
    QString content;
    QString direction; // "inbox" or "outbox", as the asked bot sees it
    Instant createdAt;

    // Fails with "The Orvo server returned an invalid peer message." (or the sentences of an object
    // or a date that does not read).
    static PeerMessageRecord fromJson(const Json &value);
    // The server's keys, as fromJson reads them.
    Json toJson() const;
};

// A task one bot handed to another.
struct PeerHandoffRecord {
    QString id; // lower-case UUID
    std::int64_t seq = 0;
    QString senderBotId;
    QString senderName;
    QString recipientBotId;
    QString recipientName;
    QString status; // "pending_peer", "queued", "running", "completed", "failed", "cancelled",
                    // "needs_reconciliation"
    std::optional<QString> pendingReason;
    QString task;
    QString rootRunId;   // UUID
    QString parentRunId; // UUID
    std::optional<QString> childRunId;
    std::int64_t depth = 0; // 0 to 3
    std::optional<QString> errorCode;
    Instant createdAt;
    Instant updatedAt;
    std::optional<Instant> completedAt;
    std::shared_ptr<const Json> result; // an object, or null for none

    // Fails with "The Orvo server returned an invalid delegated task." (or the sentences of an
    // object or a date that does not read).
    static PeerHandoffRecord fromJson(const Json &value);
    // The server's keys, as fromJson reads them ("handoff_id" repeats the id).
    Json toJson() const;
};

template <typename Record> struct PeerActivityPage {
    QList<Record> records;  // strictly rising by seq
    bool truncated = false; // more records follow
    std::optional<std::int64_t>
        nextCursor; // the seq to ask after next; present exactly when truncated
};

struct PeerActivitySnapshot {
    PeerActivityPage<PeerMessageRecord> messages;
    PeerActivityPage<PeerHandoffRecord> handoffs;

    // {"messages": the messages page, "handoffs": the hand-offs page}, each as the server sends
    // it, so that messagesPage and handoffsPage read them back.
    Json toJson() const;
};

namespace peer_activity {

// True for a string matching the bot id rule; false for anything else.
bool isPeerBotId(const Json &value);

// One page of the list under "messages" or "handoffs", checked against the sequence it was asked
// after.
PeerActivityPage<PeerMessageRecord> messagesPage(const Json &reply, std::int64_t afterSequence);
PeerActivityPage<PeerHandoffRecord> handoffsPage(const Json &reply, std::int64_t afterSequence);
// The page as the server sends it: the list, "truncated" and "next_cursor".
Json messagesPageJson(const PeerActivityPage<PeerMessageRecord> &page);
Json handoffsPageJson(const PeerActivityPage<PeerHandoffRecord> &page);

} // namespace peer_activity

// The peer activity of a bot on the control plane.
class PeerActivityGateway {
public:
    virtual ~PeerActivityGateway() = default;

    // One page (up to 50) of each list, both asked at once.
    virtual QCoro::Task<PeerActivitySnapshot>
    loadPeerActivity(QString botId, std::int64_t afterHandoffSequence = 0,
                     std::int64_t afterMessageSequence = 0) = 0;
};

} // namespace orvo
