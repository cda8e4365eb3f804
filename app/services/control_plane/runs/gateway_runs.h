/*
 * Gives a gateway class its run calls and run history as one layer to be combined with others. The
 * bases are virtual, so a class that reaches the same interface along several paths holds one copy
 * of it and one frame. getChatHistoryState is not overridden here, so a class further down has to
 * supply it.
 */
#pragma once

#include "services/control_plane/runs/agent_runs.h"
#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/gateway/gateway_frame_access.h"

namespace orvo {

// The run operations and run history of the gateway, over its frame.
class GatewayRuns : public virtual AgentRunOperations,
                    public virtual RunHistoryGateway,
                    protected virtual GatewayFrameAccess {
public:
    QCoro::Task<AgentRun> submitRun(QString botId, QStringList attachmentIds, QString clientNonce,
                                    QString conversationId, QString prompt,
                                    std::optional<QString> replyTo,
                                    std::optional<Json> context) override;
    QCoro::Task<AgentRun> getRun(QString runId) override;
    QCoro::Task<QList<AgentRunEvent>> getRunEvents(QString runId,
                                                   std::int64_t afterSequence = 0) override;
    QCoro::Task<AgentRun> cancelRun(QString runId) override;
    QCoro::Task<AgentRun> closeUncertainRun(QString runId) override;
    QCoro::Task<> answerRunQuestion(QString runId, QString questionId, QString answer) override;
    QCoro::Task<bool> agentRunsAvailable() override;

    // The default repeats the base's on purpose: a default argument is chosen by the static type
    // of the call, not by the override that runs.
    QCoro::Task<RunHistoryPage>
    getRunHistory(QString botId, QString conversationId,
                  std::optional<QString> before = std::nullopt) override;
};

} // namespace orvo
