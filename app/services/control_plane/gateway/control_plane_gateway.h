#pragma once

#include "core/form_encoding.h"
#include "core/json_fwd.h"
#include "services/control_plane/runs/agent_runs.h"
#include "services/control_plane/bot_system/bot_system.h"
#include "services/control_plane/chat/chat_attachments.h"
#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/chat_search/chat_search.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/control_plane/peer_activity/peer_activity.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace orvo {

// A request function (method, path, optional JSON body, optional query) giving the reply object:
// how the small clients of the account pages and the gateway's own sub-clients reach the server
// without holding a token or a gateway. Each one is bound to the JSON call of one gateway.
using ControlPlaneRequester = std::function<QCoro::Task<Json>(
    QString method, QString path, std::optional<Json> body, std::optional<form::QueryPairs> query)>;

// The control plane as the rest of the client sees it: every operation of the service, written
// against this type (or one of the narrower role interfaces it inherits) so that callers can be
// tested with a stand-in. HttpControlPlaneGateway implements it over HTTPS.
class ControlPlaneGateway : public BotSystemGateway,
                            public virtual AgentRunOperations,
                            public virtual RunHistoryGateway,
                            public virtual ChatFeedGateway,
                            public virtual ChatMessageOperations,
                            public virtual ChatSearchGateway,
                            public virtual PeerActivityOperations {
public:
    ~ControlPlaneGateway() override = default;

    // Completes when the server accepts the token and answers.
    virtual QCoro::Task<> checkConnection() = 0;
    // Aborts what is in flight; later requests fail. Never fails, harmless twice.
    virtual void close() = 0;

    // Computers and workspaces.
    virtual QCoro::Task<RemoteComputer> getComputer(QString botId) = 0;
    virtual QCoro::Task<QList<RemoteComputer>> listComputers() = 0;
    virtual QCoro::Task<RemoteComputer> provision(QString botId, QString description,
                                                  QString instructions, int memoryMb, QString name,
                                                  ProvisionOptions options = {}) = 0;
    virtual QCoro::Task<RemoteComputer> deleteComputer(QString botId) = 0;
    virtual QCoro::Task<RemoteComputer> start(QString botId) = 0;
    virtual QCoro::Task<RemoteComputer> stop(QString botId) = 0;
    virtual QCoro::Task<BotWorkspace> getWorkspace(QString botId) = 0;
    // `fields`: a JSON object with some of "name", "description", "instructions", "autonomy".
    virtual QCoro::Task<BotWorkspace> updateWorkspace(QString botId, Json fields) = 0;

    // Desktop sessions and control leases.
    virtual QCoro::Task<DesktopLaunchTicket> createDesktopSession(QString botId) = 0;
    virtual QCoro::Task<DesktopControlLease> acquireDesktopControl(QString botId) = 0;
    virtual QCoro::Task<DesktopControlLease> renewDesktopControl(QString botId,
                                                                 DesktopControlLease lease) = 0;
    virtual QCoro::Task<> releaseDesktopControl(QString botId, DesktopControlLease lease) = 0;
    // `events`: the JSON list of input events, sent unchanged.
    virtual QCoro::Task<DesktopInputReceipt> sendDesktopInput(QString botId,
                                                              DesktopControlLease lease,
                                                              std::int64_t sequence,
                                                              Json events) = 0;
};

} // namespace orvo
