#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/runs/agent_runs.h"

namespace orvo {

// The run operations over a gateway's JSON call; `pages` is the same call handing back the body,
// for the run-event pages, which are read with the On-Demand reader.
class AgentRunsApi final : public AgentRunsGateway {
public:
    AgentRunsApi(ControlPlaneRequester request, ControlPlaneTextRequester pages);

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

private:
    ControlPlaneRequester m_request;
    ControlPlaneTextRequester m_pages;
};

} // namespace orvo
