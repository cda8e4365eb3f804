#pragma once

#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/runs/agent_runs.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <optional>

namespace orvo {

// What run discovery and history loading read: pages of a conversation's runs and their chat state.
class RunHistoryGateway {
public:
    virtual ~RunHistoryGateway() = default;

    // 25 runs of the conversation, older than `before` when given.
    virtual QCoro::Task<RunHistoryPage>
    getRunHistory(QString botId, QString conversationId,
                  std::optional<QString> before = std::nullopt) = 0;
    // The chat state of up to 25 runs, as chat-feed items.
    virtual QCoro::Task<ChatFeedPage> getChatHistoryState(QString botId, QStringList runIds) = 0;
};

} // namespace orvo
