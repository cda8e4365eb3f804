#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/runs/run_history.h"

namespace orvo {

// A conversation's run history and the chat state of its runs, over a gateway's JSON call.
class RunHistoryApi final : public RunHistoryGateway {
public:
    explicit RunHistoryApi(ControlPlaneRequester request);

    QCoro::Task<RunHistoryPage>
    getRunHistory(QString botId, QString conversationId,
                  std::optional<QString> before = std::nullopt) override;
    // Refuses more than 25 ids ("Too many exchanges.") and ids that are no UUIDs before any
    // request.
    QCoro::Task<ChatFeedPage> getChatHistoryState(QString botId, QStringList runIds) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
