#include "ui/home/home_controllers.h"

#include "core/clock.h"
#include "core/crypto.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QTimeZone>

namespace orvo {

QCoro::Task<> VoiceCallController::end(bool endServerSession)
{
    Q_UNUSED(endServerSession);
    co_return;
}

AccountContactsController::AccountContactsController(bool configured, SessionGuard guard)
    : m_configured(configured), m_guard(std::move(guard))
{
}

void AccountContactsController::resetForAccount(bool configured, SessionGuard guard)
{
    m_configured = configured;
    m_guard = std::move(guard);
}

void MacCalendarController::resetForAccount(bool configured) { m_configured = configured; }

AccountCalendarController::AccountCalendarController(bool configured, SessionGuard guard)
    : m_configured(configured), m_guard(std::move(guard))
{
}

void AccountCalendarController::resetForAccount(bool configured, SessionGuard guard)
{
    m_configured = configured;
    m_guard = std::move(guard);
}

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

DeviceTimeZoneReporter::~DeviceTimeZoneReporter() { DeviceTimeZoneReporter::dispose(); }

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
    m_state->nextCheck = m_state->config.clock->schedule(m_state->config.checkIntervalSeconds * 1000, [this, weak] {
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
            state->quietUntil = state->config.clock->now().addMicros(state->config.backoffSeconds * 1'000'000);
    } catch (...) {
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

ClientUpdateInstaller::ClientUpdateInstaller(QString platform, QString channel,
                                             std::function<QByteArray(int)> nonceSource)
    : m_platform(std::move(platform)), m_channel(std::move(channel)), m_nonceSource(std::move(nonceSource))
{
}

HomeControllerFactory HomeControllerFactory::standard()
{
    HomeControllerFactory factory;
    factory.voiceCall = [] { return std::make_unique<VoiceCallController>(); };
    factory.contacts = [](bool configured, SessionGuard guard) {
        return std::make_unique<AccountContactsController>(configured, std::move(guard));
    };
    factory.calendar = [](bool configured, SessionGuard guard) {
        return std::make_unique<AccountCalendarController>(configured, std::move(guard));
    };
    factory.macCalendar = [] { return std::make_unique<MacCalendarController>(); };
    factory.timeZoneReporter = [](DeviceTimeZoneReporter::Config config) {
        return std::make_unique<DeviceTimeZoneReporter>(std::move(config));
    };
    factory.attentionInbox = [] { return std::make_unique<AttentionInbox>(); };
    factory.updateInstaller = [](QString platform, QString channel) {
        return std::make_unique<ClientUpdateInstaller>(std::move(platform), std::move(channel),
                                                       [](int count) { return crypto::secureRandomBytes(count); });
    };
    return factory;
}

} // namespace orvo
