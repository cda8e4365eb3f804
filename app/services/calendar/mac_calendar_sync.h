#pragma once

#include "core/clock.h"
#include "core/json_fwd.h"
#include "core/session_guard.h"
#include "models/calendar_values.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QMetaObject>

#include <functional>
#include <memory>
#include <utility>

namespace orvo {

class MacCalendarBridge;
class MacCalendarGateway;
class MacCalendarPrefs;

// The push format this client speaks.
inline constexpr int kMacBridgeVersion = 4;

// Shares the chosen calendars of this computer with the service: pushes them with their events
// every push interval and a change delay after the last of a burst of the host's change notices,
// and every ops interval applies the changes the service queued (events the bots create, change
// or delete) through the host, reporting each outcome. At most one push and one pass run at a
// time; a trigger meanwhile is dropped.
//
// A sync acts for one account only: it keeps the session guard it was made with, and after every
// wait and before every call to the host or the server it ends silently once it was stopped or
// the guard fails. A stopped sync never starts again. The outcome of each applied change is
// recorded before it is reported, so that a change whose report failed is reported by a later
// pass, not applied twice.
class MacCalendarSync final : public std::enable_shared_from_this<MacCalendarSync> {
public:
    using FailuresCallback = std::function<void(QList<MacCalendarFailure>)>;
    using StatusCallback = std::function<void(MacCalendarStatus)>;

    struct Config {
        std::shared_ptr<MacCalendarBridge> bridge;
        std::shared_ptr<MacCalendarGateway> gateway;
        std::shared_ptr<MacCalendarPrefs> prefs;
        FailuresCallback onFailures;
        StatusCallback onStatus;
        Clock *clock = nullptr; // the system clock when none
        SessionGuard guard;     // always holds when none
        std::int64_t pushIntervalMillis = 300'000;
        std::int64_t opsIntervalMillis = 15'000;
        std::int64_t changeDelayMillis = 3'000;
    };

    static std::shared_ptr<MacCalendarSync> create(Config config);
    ~MacCalendarSync();
    MacCalendarSync(const MacCalendarSync &) = delete;
    MacCalendarSync &operator=(const MacCalendarSync &) = delete;

    // Runs when the account shares calendars and the host grants full access: then the first
    // push and the first pass, to completion. Errors reading the shared list or the access status
    // reach the caller.
    QCoro::Task<> start();
    // Ends sharing at once: timers and the change listener go; a push or pass under way ends at
    // its next check.
    void stop();
    QCoro::Task<> push();
    QCoro::Task<> applyOps();
    void onChanged();

    bool running() const { return m_running; }
    bool pushing() const { return m_pushing; }
    bool applying() const { return m_applying; }

private:
    explicit MacCalendarSync(Config config);

    // Still running for the account it was made for.
    bool live() const;
    static QCoro::Task<> startOn(std::shared_ptr<MacCalendarSync> self);
    static QCoro::Task<> pushOn(std::shared_ptr<MacCalendarSync> self);
    static QCoro::Task<> applyOn(std::shared_ptr<MacCalendarSync> self);
    static QCoro::Task<bool> applyEach(std::shared_ptr<MacCalendarSync> self);

    Config m_config;
    std::shared_ptr<ScheduledCall> m_pushTimer;
    std::shared_ptr<ScheduledCall> m_opsTimer;
    std::shared_ptr<ScheduledCall> m_changeTimer;
    QMetaObject::Connection m_changes;
    bool m_pushing = false;
    bool m_applying = false;
    bool m_running = false;
    bool m_stopped = false;
};

// The event maps to push without the host's private "_" keys (a "series_id" over 512
// characters sent as null), and the series they belong to: {"rrule", "calendar_id",
// "time_zone", "editable"} by series id, the first occurrence of a series winning, at most 2000.
std::pair<Json, Json> splitMacSeries(QList<Json> events);

// Cuts the attendee lists of `events` (an array) to 10,000 attendees in all, the events nearest
// to `now` keeping theirs first; an unreadable start comes last. The order of the events stays.
void capMacAttendees(Json &events, Instant now);

} // namespace orvo
