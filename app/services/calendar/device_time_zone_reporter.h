#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvo {

class Clock;

// Tells the service the device's time zone: at start and every check interval, whenever the zone
// differs from the one last reported successfully; after a 404 it reports nothing for the back-off.
class DeviceTimeZoneReporter {
public:
    struct Config {
        std::function<QString()> readZone;
        std::function<QCoro::Task<>(QString zone)> report;
        std::function<void(const QString &zone)> noteZone;
        Clock *clock = nullptr;
        std::int64_t checkIntervalSeconds = 300;
        std::int64_t backoffSeconds = 21600;
    };

    explicit DeviceTimeZoneReporter(Config config);
    virtual ~DeviceTimeZoneReporter();
    Q_DISABLE_COPY(DeviceTimeZoneReporter)

    // Once: checks at once, then every interval.
    virtual void start();
    virtual void check();
    // Forgets the last reported zone and the back-off, and stops until started again.
    virtual void reset();
    virtual void dispose();

private:
    struct State;
    static QCoro::Task<> runCheck(std::shared_ptr<State> state, QString zone);
    void scheduleNext();

    std::shared_ptr<State> m_state;
};

} // namespace orvo
