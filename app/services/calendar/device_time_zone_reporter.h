#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Clock;

// Tells the service the device's time zone every check interval and whenever the home asks (a
// return to the foreground), when the zone differs from the one last reported; after a 404 it
// reports nothing for the back-off. A check that a reset overtook leaves no trace in the new
// account's state.
class DeviceTimeZoneReporter {
public:
    struct Config {
        // readDeviceTimeZone with its defaults when not given.
        std::function<QCoro::Task<std::optional<QString>>()> reader;
        std::function<QCoro::Task<>(QString zone)> report;
        // CalendarTimeZones::noteDevice when not given.
        std::function<void(const std::optional<QString> &zone)> note;
        Clock *clock = nullptr;
        std::int64_t checkIntervalSeconds = 300;
        std::int64_t backoffSeconds = 21600;
    };

    explicit DeviceTimeZoneReporter(Config config);
    virtual ~DeviceTimeZoneReporter();
    Q_DISABLE_COPY(DeviceTimeZoneReporter)

    // Starts the periodic timer unless it runs already, and checks now.
    virtual void start();
    virtual void check();
    // A new account: forgets the last reported zone and the back-off.
    virtual void reset();
    virtual void dispose();

private:
    struct State;
    static QCoro::Task<> runCheck(std::shared_ptr<State> state);
    static void scheduleNext(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
};

} // namespace orvo
