#pragma once

// The real home of a signed-in account, shown in a window of the host's size with the app's
// theme, on a manual clock, over a real store in a temporary root, against the HTTPS fake control
// plane answering from a thread of its own. The account file is written before the store opens;
// the fake answers through `handler` (on its thread) and 404 to everything else.

#include "core/clock.h"
#include "models/server_identity.h"
#include "platform/directories.h"
#include "services/store/app_store.h"
#include "ui/design/theme.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/home_state.h"
#include "ui/home/orvo_home.h"

#include "control_plane_thread.h"
#include "event_loop.h"
#include "home_window.h"
#include "offline_home.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

namespace orvo::bench {

struct ServedHome {
    using Handler = test::FakeControlPlane::Handler;

    // `environment` may name the notifications; the clock and lifecycle are the world's.
    ServedHome(const QString &userId, const QByteArray &accountFile, Handler handler,
               OrvoHomeEnvironment environment = {})
    {
        Directories::setRootForTesting(root.path());
        server = std::make_unique<ControlPlaneThread>([handler](test::FakeControlPlane &fake) {
            fake.answerUnscripted();
            fake.setHandler(handler);
        });
        const ControlPlaneSettings settings = server->settings();
        const QString directory = Directories::orvoData() + QStringLiteral("/accounts/") +
                                  accountStorageNamespace(settings, userId);
        QDir().mkpath(directory);
        QFile storeFile(directory + QStringLiteral("/orvo.json"));
        if (!storeFile.open(QIODevice::WriteOnly) || storeFile.write(accountFile) < 0)
            throw std::runtime_error("cannot write the account file");
        storeFile.close();
        store = QCoro::waitFor(AppStore::openForAccount(settings, userId));

        OrvoHomeInputs inputs = offlineHomeInputs(store);
        inputs.key = QStringLiteral("account-served-bench");
        inputs.settings = settings;
        environment.clock = &clock;
        environment.lifecycle = &lifecycle;
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        home = showHomeInHostWindow(window, std::move(inputs), std::move(environment));
        if (!QTest::qWaitForWindowExposed(&window))
            throw std::runtime_error("the window was not shown");
    }
    ~ServedHome()
    {
        delete home;
        store.reset();
        pumpFor(200);
        server.reset();
        Directories::setRootForTesting(QString());
    }
    ServedHome(const ServedHome &) = delete;
    ServedHome &operator=(const ServedHome &) = delete;

    OrvoHomeState &state() const { return *home->state(); }

    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/served-home-bench-XXXXXX")};
    std::unique_ptr<ControlPlaneThread> server;
    ManualClock clock{Instant::fromMillis(QDateTime::currentMSecsSinceEpoch(), true)};
    AppLifecycle lifecycle;
    std::shared_ptr<AppStore> store;
    QWidget window;
    OrvoHome *home = nullptr;
};

} // namespace orvo::bench
