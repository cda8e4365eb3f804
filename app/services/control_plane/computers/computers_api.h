/*
 * Puts the ComputersGateway interface on top of one injected request function, so that code using
 * the interface needs to know nothing of how requests are sent. Calls share no state beyond that
 * function: no computer or workspace is cached, and each call asks the server again.
 */
#pragma once

#include "services/control_plane/computers/computers.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// Computers and workspaces over a gateway's JSON call.
class ComputersApi final : public ComputersGateway {
public:
    explicit ComputersApi(ControlPlaneRequester request);

    QCoro::Task<RemoteComputer> getComputer(QString botId) override;
    QCoro::Task<QList<RemoteComputer>> listComputers() override;
    QCoro::Task<RemoteComputer> provision(QString botId, QString description, QString instructions,
                                          int memoryMb, QString name,
                                          ProvisionOptions options = {}) override;
    QCoro::Task<RemoteComputer> deleteComputer(QString botId) override;
    QCoro::Task<RemoteComputer> start(QString botId) override;
    QCoro::Task<RemoteComputer> stop(QString botId) override;
    QCoro::Task<BotWorkspace> getWorkspace(QString botId) override;
    QCoro::Task<BotWorkspace> updateWorkspace(QString botId, Json fields) override;

private:
    // Set once by the constructor and used by every call for its single request.
    ControlPlaneRequester m_request;
};

} // namespace orvo
