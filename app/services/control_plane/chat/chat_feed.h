#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "models/chat_records.h"
#include "models/message_parts.h"
#include "services/control_plane/runs/agent_runs.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>

// The chat feed: per bot, a numbered sequence of items, each the current receipt, read time,
// reactions and addressable flag of one run message.
namespace orvo {

struct ChatFeedItem {
    std::int64_t seq = 0;
    QString messageId;                             // "run:<lower-case UUID>:user" or ":assistant"
    MessageReceipt receipt = MessageReceipt::none; // none, queued or read
    std::optional<Instant> readAt;                 // UTC
    QList<ChatReaction> reactions;
    std::optional<bool> addressable;

    // Fails with "The Orvo server returned an invalid chat update."; `allowNoChange` admits the
    // sequence 0 of an item that changed nothing.
    static ChatFeedItem fromJson(const Json &value, bool allowNoChange = false);

    bool operator==(const ChatFeedItem &other) const = default;
};

struct ChatFeedPage {
    QList<ChatFeedItem> items; // in the server's order; items that do not read are skipped
    std::int64_t nextAfterSeq = 0;
    bool hasMore = false;

    // Fails with "The Orvo server returned an invalid chat update." when "items", "next_after_seq"
    // or "has_more" is wrong; never because of one bad item.
    static ChatFeedPage fromJson(const Json &reply);
    // The reply's body read with the On-Demand parser: the same page and the same failures as
    // the JSON call's reading of the body followed by fromJson ("The Orvo server returned invalid
    // JSON." for a body that is not a JSON object).
    static ChatFeedPage fromReply(const QByteArray &body);
};

// The name of one bot's feed of one account on one server: user name, U+0000, base URL as stored,
// U+0000, bot id.
QString chatFeedKey(const QString &userName, const QString &baseUrl, const QString &botId);

// The feed call's sign that the server offers no chat feeds at all: the feed endpoint itself
// answered 501, or 404 without an error code of its own (a bot the server does not know comes
// with "not_found"). Deliberately no ControlPlaneException, so that callers handling those do not
// take it for a failure of one bot's feed.
class ChatFeedsUnavailable : public std::exception {
public:
    const char *what() const noexcept override { return "The server offers no chat feeds"; }
};

// The chat feed of the control plane.
class ChatFeedGateway {
public:
    virtual ~ChatFeedGateway() = default;

    // Up to 200 items after `afterSequence`. Fails with ChatFeedsUnavailable when the server has
    // no feeds, else with a ControlPlaneException.
    virtual QCoro::Task<ChatFeedPage> getChatFeed(QString botId, std::int64_t afterSequence) = 0;
};

} // namespace orvo
