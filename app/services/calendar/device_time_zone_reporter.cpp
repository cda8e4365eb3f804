#include "services/calendar/device_time_zone_reporter.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "core/instant.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QTimeZone>

#include <optional>

namespace orvo {

struct DeviceTimeZoneReporter::State {
    Config config;
    bool started = false;
    bool disposed = false;
    bool checking = false;
    std::optional<QString> lastReported;
    std::optional<Instant> quietUntil;
    std::shared_ptr<ScheduledCall> nextCheck;
};

DeviceTimeZoneReporter::DeviceTimeZoneReporter(Config config) : m_state(std::make_shared<State>())
{
    if (!config.clock)
        config.clock = &Clock::system();
    if (!config.readZone)
        config.readZone = [] { return QString::fromUtf8(QTimeZone::systemTimeZoneId()); };
    m_state->config = std::move(config);
}

DeviceTimeZoneReporter::~DeviceTimeZoneReporter()
{
    DeviceTimeZoneReporter::dispose();
}

void DeviceTimeZoneReporter::start()
{
    if (m_state->started || m_state->disposed)
        return;
    m_state->started = true;
    check();
    scheduleNext();
}

void DeviceTimeZoneReporter::scheduleNext()
{
    std::weak_ptr<State> weak = m_state;
    m_state->nextCheck =
        m_state->config.clock->schedule(m_state->config.checkIntervalSeconds * 1000, [this, weak] {
            // The reporter owns the state; while the state lives, so does the reporter.
            if (auto state = weak.lock(); state && !state->disposed) {
                check();
                scheduleNext();
            }
        });
}

void DeviceTimeZoneReporter::check()
{
    State &state = *m_state;
    if (state.disposed || state.checking)
        return;
    const QString zone = state.config.readZone();
    if (state.config.noteZone)
        state.config.noteZone(zone);
    if (zone.trimmed().isEmpty() || zone == state.lastReported || !state.config.report)
        return;
    if (state.quietUntil && state.config.clock->now().isBefore(*state.quietUntil))
        return;
    runCheck(m_state, zone);
}

QCoro::Task<> DeviceTimeZoneReporter::runCheck(std::shared_ptr<State> state, QString zone)
{
    state->checking = true;
    try {
        // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice when the
        // awaited task fails.
        QCoro::Task<> report = state->config.report(zone);
        co_await std::move(report);
        state->lastReported = zone;
        state->quietUntil.reset();
    } catch (const ControlPlaneException &error) {
        if (error.statusCode() == 404)
            state->quietUntil =
                state->config.clock->now().addMicros(state->config.backoffSeconds * 1'000'000);
    } catch (...) {
        // The zone stays unreported, so the next check sends it again.
        ignoreFailure("reporting the device's time zone");
    }
    state->checking = false;
}

void DeviceTimeZoneReporter::reset()
{
    m_state->lastReported.reset();
    m_state->quietUntil.reset();
    m_state->started = false;
    if (m_state->nextCheck)
        m_state->nextCheck->cancel();
}

void DeviceTimeZoneReporter::dispose()
{
    m_state->disposed = true;
    if (m_state->nextCheck)
        m_state->nextCheck->cancel();
}

} // namespace orvo
