#pragma once

#include "services/control_plane/bot_activity/bot_activity.h"
#include "services/control_plane/gateway/control_plane_requester.h"

namespace orvo {

// One bot's latest activity over a gateway's JSON call.
class BotActivityApi final : public BotActivityGateway {
public:
    explicit BotActivityApi(ControlPlaneRequester request);

    QCoro::Task<QList<BotActivity>> listBotActivity(QString botId) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
