#pragma once

#include "services/control_plane/bot_system/bot_system.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// A bot's system card over a gateway's JSON call.
class BotSystemApi final : public BotSystemGateway {
public:
    explicit BotSystemApi(ControlPlaneRequester request);

    QCoro::Task<std::optional<BotSystem>> botSystem(QString botId) override;
    QCoro::Task<> resetBotSystem(QString botId) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
