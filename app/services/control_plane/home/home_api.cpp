/*
 * Answers the dashboard's two loads by handing each call to the HomeClient it owns, adding no step
 * between.
 */
#include "services/control_plane/home/home_api.h"

namespace orvo {

HomeApi::HomeApi(ControlPlaneRequester request) : m_client(std::move(request)) {}

QCoro::Task<HomeSnapshot> HomeApi::loadHome(Instant time)
{
    return m_client.loadWork(time);
}

QCoro::Task<HomeCalendar> HomeApi::loadHomeCalendar(Instant time)
{
    return m_client.loadCalendar(time);
}

} // namespace orvo
