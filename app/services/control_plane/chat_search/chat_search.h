#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "models/chat_records.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Searching a bot's whole chat history on the server. Faults of the arguments and of the replies
// are FormatErrors with a finished sentence; failed requests are ControlPlaneExceptions.
namespace orvo {

// One hit: a message of the bot's chat, found in the run event that holds it.
struct ChatSearchItem {
    QString id;    // "<run id>:<sequence>"
    QString runId; // lower-case UUID
    QString botId; // the searched bot
    MessageRole role = MessageRole::user;
    QString eventType; // "user_message", "assistant_message", "assistant_attachment", "owner_alert"
    QString content;   // the text shown in the hit list; may be empty
    std::int64_t sequence = 1;
    Instant createdAt; // UTC

    // Fails with "Invalid search result.".
    static ChatSearchItem fromJson(const Json &value, const QString &searchedBotId);

    bool operator==(const ChatSearchItem &other) const = default;
};

struct ChatSearchPage {
    QList<ChatSearchItem> items;       // in the server's order
    std::optional<QString> nextBefore; // the cursor of the next older page; none at the end

    // Fails with "Invalid search page.", "Invalid search result." or "Invalid search cursor.".
    static ChatSearchPage fromJson(const Json &reply, const std::optional<QString> &requestedBefore,
                                   const QString &searchedBotId);
};

class ChatSearchGateway {
public:
    virtual ~ChatSearchGateway() = default;

    // One page of hits for the trimmed query, older than `before` when given.
    virtual QCoro::Task<ChatSearchPage>
    searchChat(QString botId, QString query, std::optional<QString> before = std::nullopt) = 0;
    // The complete text of a hit, read from its run event.
    virtual QCoro::Task<QString> readSearchMessage(ChatSearchItem hit) = 0;
};

} // namespace orvo
