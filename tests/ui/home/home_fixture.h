#pragma once

#include "core/clock.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/contacts/account_contacts_controller.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/store/app_store.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/home_state.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/home_start_up.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <memory>
#include <optional>

namespace orvo::test {

inline const QString kHomeUserId = QStringLiteral("0b6f3c1e-2d4a-4f5b-8c6d-7e8f9a0b1c2d");

// Holds an operation until released.
// The account calendar as an unconfigured one, whatever the home says: home tests script only the
// requests they are about.
class OfflineCalendar final : public AccountCalendarController {
public:
    explicit OfflineCalendar(SessionGuard guard)
        : AccountCalendarController(false, std::move(guard))
    {}
    void resetForAccount(bool, SessionGuard guard) override
    {
        AccountCalendarController::resetForAccount(false, std::move(guard));
    }
};

// The same for the address book, which loads its first page as soon as it is configured.
class OfflineContacts final : public AccountContactsController {
public:
    explicit OfflineContacts(SessionGuard guard)
        : AccountContactsController(false, std::move(guard))
    {}
    void resetForAccount(bool, SessionGuard guard) override
    {
        AccountContactsController::resetForAccount(false, std::move(guard));
    }
};

class Hold : public QObject {
    Q_OBJECT
public:
    void release()
    {
        m_released = true;
        emit released();
    }
    bool isReleased() const { return m_released; }

signals:
    void released();

private:
    bool m_released = false;
};

// A home state whose periodic passes only record that they ran (with the tick count at that
// moment), optionally holding until the test releases them.
class ProbeHomeState : public OrvoHomeState {
public:
    using OrvoHomeState::OrvoHomeState;

    QStringList events;
    std::shared_ptr<Hold> holdRuns, holdDiscovery, holdFeeds, holdComputers;

protected:
    QCoro::Task<> syncActiveRunsPass() override { return record(QStringLiteral("runs"), holdRuns); }
    QCoro::Task<> discoverRunsPass(bool full) override
    {
        return record(full ? QStringLiteral("discover-full") : QStringLiteral("discover"),
                      holdDiscovery);
    }
    QCoro::Task<> pollFeedsPass(bool forced) override
    {
        return record(forced ? QStringLiteral("feeds-forced") : QStringLiteral("feeds"), holdFeeds);
    }
    QCoro::Task<> loadComputersPass() override
    {
        return record(QStringLiteral("computers"), holdComputers);
    }

private:
    static QCoro::Task<> hold(std::shared_ptr<Hold> held)
    {
        if (!held->isReleased())
            co_await qCoro(held.get(), &Hold::released);
    }
    QCoro::Task<> record(QString event, std::shared_ptr<Hold> held)
    {
        events.append(event);
        if (held)
            co_await hold(held);
    }
};

// A store on a real temporary directory, a registry, a manual clock and lifecycle.
struct HomeWorld {
    ScopedAppDirectories directories;
    ManualClock clock;
    AppLifecycle lifecycle;
    std::shared_ptr<AppStore> store;
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    int sessionExpiredCalls = 0;

    HomeWorld()
    {
        ControlPlaneSettings settings{QStringLiteral("https://orvo.example"), {}};
        store = await(AppStore::openForAccount(settings, kHomeUserId));
    }

    OrvoHomeInputs inputs(const QString &token = QStringLiteral("token-1"))
    {
        OrvoHomeInputs result;
        result.key = QStringLiteral("account-test");
        result.store = store;
        result.accessToken = token;
        result.username = QStringLiteral("ada");
        result.settings = ControlPlaneSettings{QStringLiteral("https://orvo.example"), {}};
        result.sessionRegistry = registry;
        result.onSignOut = [] {};
        result.onSessionExpired = [this] { ++sessionExpiredCalls; };
        return result;
    }

    OrvoHomeEnvironment environment()
    {
        OrvoHomeEnvironment result;
        result.clock = &clock;
        result.lifecycle = &lifecycle;
        // Tests that talk to a server give their own; no other test reaches the network.
        result.gatewayFactory =
            [](const QString &,
               const ControlPlaneSettings &) -> std::unique_ptr<ControlPlaneGateway> {
            throw ControlPlaneException(QStringLiteral("No server in this test."));
        };
        // The calendar asks the server for nothing here; its own tests drive it.
        result.controllers.calendar = [](bool, SessionGuard guard) {
            return std::make_unique<OfflineCalendar>(std::move(guard));
        };
        result.controllers.contacts = [](bool, SessionGuard guard) {
            return std::make_unique<OfflineContacts>(std::move(guard));
        };
        return result;
    }

    // Reopens the account's store over a recovery file that cannot be read, so that the store has
    // no recovery store.
    void reopenWithUnreadableRecovery()
    {
        const QString directory = store->directory();
        store->dispose();
        EXPECT_TRUE(QDir().mkpath(directory + QStringLiteral("/chat-recovery")));
        QFile damaged(directory + QStringLiteral("/chat-recovery/chat-recovery.json"));
        EXPECT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("{bad");
        damaged.close();
        store = await(AppStore::openForAccount(
            ControlPlaneSettings{QStringLiteral("https://orvo.example"), {}}, kHomeUserId));
    }

    Bot addBot(const QString &id)
    {
        Bot bot;
        bot.id = id;
        bot.name = id;
        await(store->createBot(bot));
        return bot;
    }
};

} // namespace orvo::test
