#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class Clock;

// True while the session an operation started in is still the current one.
using SessionGuard = std::function<bool()>;

// The controllers the home state owns for the account features around the chat. These are the
// parts the home drives (creation, account reset, disposal); the features fill them in. The base
// classes do nothing, which is how the home runs until a feature exists.

// The live voice call of the account.
class VoiceCallController : public QObject {
    Q_OBJECT
public:
    VoiceCallController() = default;
    Q_DISABLE_COPY(VoiceCallController)

    virtual bool isStarting() const { return false; }
    virtual bool isConnected() const { return false; }
    virtual bool isEnding() const { return false; }
    // The bot whose call is starting or connected and not ending.
    virtual std::optional<QString> activeBotId() const { return std::nullopt; }
    virtual QCoro::Task<> end(bool endServerSession = true);
    virtual void dispose() {}

signals:
    void changed();
};

class AccountContactsController {
public:
    AccountContactsController(bool configured, SessionGuard guard);
    virtual ~AccountContactsController() = default;
    Q_DISABLE_COPY(AccountContactsController)

    virtual void resetForAccount(bool configured, SessionGuard guard);
    virtual void dispose() {}

    bool configured() const { return m_configured; }

protected:
    bool m_configured;
    SessionGuard m_guard;
};

// Shares this computer's calendars with the service.
class MacCalendarController : public QObject {
    Q_OBJECT
public:
    MacCalendarController() = default;
    Q_DISABLE_COPY(MacCalendarController)

    virtual void start() {}
    virtual void resetForAccount(bool configured);
    virtual QString status() const { return {}; }
    virtual void dispose() {}

    bool configured() const { return m_configured; }

signals:
    void changed();

protected:
    bool m_configured = false;
};

class AccountCalendarController {
public:
    AccountCalendarController(bool configured, SessionGuard guard);
    virtual ~AccountCalendarController() = default;
    Q_DISABLE_COPY(AccountCalendarController)

    virtual void setMacCalendarController(MacCalendarController *controller) { m_macCalendar = controller; }
    virtual void resetForAccount(bool configured, SessionGuard guard);
    virtual void dispose() {}

    bool configured() const { return m_configured; }

protected:
    bool m_configured;
    SessionGuard m_guard;
    MacCalendarController *m_macCalendar = nullptr;
};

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

// The account's attention inbox: questions and alerts across bots.
class AttentionInbox : public QObject {
    Q_OBJECT
public:
    AttentionInbox() = default;
    Q_DISABLE_COPY(AttentionInbox)

    // Connects to the current account; `configured` tells whether a server can be asked.
    virtual void connectAccount(bool configured) { m_configured = configured; }
    // Active: refreshes now and every 30 s.
    virtual void setActive(bool active) { m_active = active; }
    virtual void refresh() {}
    virtual void dispose() {}

    bool configured() const { return m_configured; }
    bool active() const { return m_active; }

signals:
    void changed();

protected:
    bool m_configured = false;
    bool m_active = false;
};

// Installs downloaded client updates through the host.
class ClientUpdateInstaller {
public:
    ClientUpdateInstaller(QString platform, QString channel, std::function<QByteArray(int)> nonceSource);
    virtual ~ClientUpdateInstaller() = default;
    Q_DISABLE_COPY(ClientUpdateInstaller)

    QString platform() const { return m_platform; }
    QString channel() const { return m_channel; }

private:
    QString m_platform;
    QString m_channel;
    std::function<QByteArray(int)> m_nonceSource;
};

// How the home makes its controllers; standard() gives the ones above. Tests substitute recording
// ones.
struct HomeControllerFactory {
    std::function<std::unique_ptr<VoiceCallController>()> voiceCall;
    std::function<std::unique_ptr<AccountContactsController>(bool configured, SessionGuard guard)> contacts;
    std::function<std::unique_ptr<AccountCalendarController>(bool configured, SessionGuard guard)> calendar;
    std::function<std::unique_ptr<MacCalendarController>()> macCalendar;
    std::function<std::unique_ptr<DeviceTimeZoneReporter>(DeviceTimeZoneReporter::Config config)> timeZoneReporter;
    std::function<std::unique_ptr<AttentionInbox>()> attentionInbox;
    std::function<std::unique_ptr<ClientUpdateInstaller>(QString platform, QString channel)> updateInstaller;

    static HomeControllerFactory standard();
};

} // namespace orvo
