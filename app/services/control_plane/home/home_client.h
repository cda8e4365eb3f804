#pragma once

#include "core/instant.h"
#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/home/home_snapshot.h"

#include <QCoro/QCoroTask>

#include <utility>

namespace orvo {

// Loads the two pictures of the home dashboard for one day: the work snapshot (one call) and a
// small calendar digest built from the calendar endpoints under fixed caps. Every request is a
// GET through the request function it is given.
class HomeClient {
public:
    // Caps of the calendar digest.
    static constexpr int kConnectionsRead = 4;
    static constexpr int kPairsRead = 12;
    static constexpr int kEventRequestsAtOnce = 3;
    static constexpr int kEventsAsked = 100;
    static constexpr int kEventsKept = 8;

    explicit HomeClient(ControlPlaneRequester request);

    // The local day of `time`: its local midnight and the next date's local midnight, so that a
    // daylight-saving change gives a day of 23 or 25 hours.
    static std::pair<Instant, Instant> day(Instant time);

    // GET /v1/account/home with the day's bounds as "start" and "end" (Unix seconds).
    QCoro::Task<HomeSnapshot> loadWork(Instant time);
    // Fails only when the connection list cannot be loaded or read; every later failure becomes
    // a notice of its connection or calendar.
    QCoro::Task<HomeCalendar> loadCalendar(Instant time);

private:
    ControlPlaneRequester m_request;
};

// The home dashboard's two loads.
class HomeGateway {
public:
    virtual ~HomeGateway() = default;

    virtual QCoro::Task<HomeSnapshot> loadHome(Instant time) = 0;
    virtual QCoro::Task<HomeCalendar> loadHomeCalendar(Instant time) = 0;
};

} // namespace orvo
