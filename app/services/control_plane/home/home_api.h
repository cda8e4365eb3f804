/*
 * Declares the HomeGateway implementation that builds one HomeClient from the request function and
 * sends both loads through it.
 */
#pragma once

#include "services/control_plane/home/home_client.h"

namespace orvo {

class HomeApi final : public HomeGateway {
public:
    explicit HomeApi(ControlPlaneRequester request);

    QCoro::Task<HomeSnapshot> loadHome(Instant time) override;
    QCoro::Task<HomeCalendar> loadHomeCalendar(Instant time) override;

private:
    HomeClient m_client;
};

} // namespace orvo
