/*
 * Runs one check at a time: read the zone, note it locally, then report it if it is new and no
 * back-off is running. The state sits in a shared block, which a running check keeps alive even
 * after the reporter is destroyed. Each reset raises a generation number, and a check compares it
 * with the one it started with before it stores an outcome.
 */
#include "services/calendar/device_time_zone_reporter.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "core/instant.h"
#include "models/calendar_values.h"
#include "services/calendar/calendar_time_zones.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {

struct DeviceTimeZoneReporter::State {
    Config config;
    std::shared_ptr<ScheduledCall> timer;
    std::optional<QString> lastReported;
    std::optional<Instant> backoffUntil;
    bool checking = false;
    bool rerunRequested = false;
    bool disposed = false;
    std::uint64_t generation = 0;
};

DeviceTimeZoneReporter::DeviceTimeZoneReporter(Config config) : m_state(std::make_shared<State>())
{
    // `report` gets no default: without it the checks still read and note the zone but send
    // nothing.
    if (!config.clock)
        config.clock = &Clock::system();
    if (!config.reader)
        config.reader = [] { return readDeviceTimeZone(); };
    if (!config.note)
        config.note = CalendarTimeZones::noteDevice;
    m_state->config = std::move(config);
}

DeviceTimeZoneReporter::~DeviceTimeZoneReporter()
{
    // Qualified because virtual dispatch no longer reaches a derived class from a destructor.
    DeviceTimeZoneReporter::dispose();
}

void DeviceTimeZoneReporter::start()
{
    if (m_state->disposed)
        return;
    if (!m_state->timer)
        scheduleNext(m_state);
    check();
}

void DeviceTimeZoneReporter::scheduleNext(const std::shared_ptr<State> &state)
{
    // The state owns the timer, so a strong reference in the callback would keep both alive in a
    // cycle.
    std::weak_ptr<State> weak = state;
    state->timer = state->config.clock->schedule(state->config.checkIntervalSeconds * 1000, [weak] {
        if (auto state = weak.lock(); state && !state->disposed) {
            // The next round is set before the check starts, so a slow read or report does not
            // delay it.
            scheduleNext(state);
            runCheck(state);
        }
    });
}

void DeviceTimeZoneReporter::check()
{
    runCheck(m_state);
}

QCoro::Task<> DeviceTimeZoneReporter::runCheck(std::shared_ptr<State> state)
{
    if (state->disposed)
        co_return;
    if (state->checking) {
        state->rerunRequested = true;
        co_return;
    }
    state->checking = true;
    state->rerunRequested = false;
    // Taken before the first await, so that a reset during the read or the report shows as a
    // difference.
    const std::uint64_t generation = state->generation;

    std::optional<QString> zone;
    bool read = true;
    try {
        // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice when the
        // awaited task fails.
        auto reading = state->config.reader();
        zone = co_await std::move(reading);
    } catch (...) {
        ignoreFailure("reading the device's time zone");
        read = false;
    }
    if (read && !state->disposed) {
        // Noted even while a back-off is running, which holds back only the report.
        state->config.note(zone);
        const Instant now = state->config.clock->now();
        const bool pausing = state->backoffUntil && now.isBefore(*state->backoffUntil);
        if (!pausing && validDeviceTimeZone(zone) && zone != state->lastReported &&
            state->config.report) {
            try {
                auto reporting = state->config.report(*zone);
                co_await std::move(reporting);
                // If a reset raised the generation from 0 to 1 during the report, the zone went
                // out for the earlier account and must not count as reported for the new one.
                if (state->generation == generation)
                    state->lastReported = zone;
            } catch (const ControlPlaneException &error) {
                // Other status codes change nothing, so the next check tries again. The default
                // 21600 seconds become 21,600,000,000 microseconds.
                if (error.statusCode() == 404 && state->generation == generation)
                    state->backoffUntil = state->config.clock->now().addMicros(
                        state->config.backoffSeconds * 1'000'000);
            } catch (...) {
                // Nothing is remembered, so the next check reports again.
                ignoreFailure("reporting the device's time zone");
            }
        }
    }
    // Must be cleared before the rerun below, which would otherwise only set the request flag
    // again and return.
    state->checking = false;
    // A request during this check reads the same zone, unless the account changed meanwhile.
    if (state->rerunRequested && state->generation != generation) {
        state->rerunRequested = false;
        runCheck(state);
    }
}

void DeviceTimeZoneReporter::reset()
{
    ++m_state->generation;
    m_state->lastReported.reset();
    m_state->backoffUntil.reset();
}

void DeviceTimeZoneReporter::dispose()
{
    // Final: start and runCheck return at once from here on, and a check waiting for its read
    // stops before noting the zone.
    m_state->disposed = true;
    if (m_state->timer)
        m_state->timer->cancel();
    m_state->timer.reset();
}

} // namespace orvo
