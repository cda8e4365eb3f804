#pragma once

// The host's side of one start of App against the demo control plane, and signing in through the
// window's own fields; shared by the tests that drive the whole client through its entry.

#include "main.h"

#include "core/json.h"
#include "models/control_plane_settings.h"
#include "platform/host_channels.h"
#include "ui/home/orvo_home.h"

#include "demo_routes.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvo::test {

// The demo control plane with its account, and a fresh data directory (XDG_DATA_HOME) whose
// connection settings point at it, as scripts/run prepares them. The client asks for more than
// the demo knows (mail, updates without `updates`, ...): those requests are answered "not found"
// without failing.
struct DemoAppService {
    explicit DemoAppService(const QString &password,
                            std::optional<DemoUpdateOptions> updates = std::nullopt)
    {
        server.answerUnscripted();
        DemoRoutesOptions options;
        options.password = password;
        options.updates = std::move(updates);
        credentials = installDemoRoutes(server, options);
        const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        writeFile(data.filePath(QStringLiteral("Orvo/connection.json")),
                  json::dumpCompact(settings.toJson()));
    }

    FakeControlPlane server;
    DemoCredentials credentials;
    QTemporaryDir data;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.path().toUtf8()};
    ScopedEnv mode{"ORVO_INITIALIZE_DATA_ONLY", std::nullopt};

    // Whether the client has asked the service to end a voice session.
    bool endedAVoiceSession() const
    {
        for (const RecordedRequest &request : server.requests())
            if (request.method == "DELETE" && request.path.startsWith("/v1/voice/sessions/"))
                return true;
        return false;
    }
};

// Runs the event loop until no queued call has arrived for `quietMs` (at most `timeoutMs`), so
// that the file steps App's views left in flight when they went (a draft save, a store write)
// resume and end, as they do in the client whose loop runs on. App keeps worker pools of its own
// that a test cannot wait for; each step they finish comes back as a queued call.
class DemoAppSettling : public QObject {
public:
    DemoAppSettling(int quietMs, int timeoutMs)
    {
        m_quiet.setSingleShot(true);
        m_quiet.setInterval(quietMs);
        QObject::connect(&m_quiet, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &m_loop, &QEventLoop::quit);
        QCoreApplication::instance()->installEventFilter(this);
        m_quiet.start();
        m_loop.exec();
        QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall)
            m_quiet.start();
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop m_loop;
    QTimer m_quiet;
};

inline void demoAppSettle(int quietMs = 500, int timeoutMs = 15000)
{
    DemoAppSettling settling(quietMs, timeoutMs);
}

// The shown window of its own (a dialog, a viewer) keyed `key`, or none.
inline QWidget *shownTopLevel(const QString &key)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == key && widget->isVisible())
            return widget;
    return nullptr;
}

// Waits for the shown window of its own keyed `key` and of type `Window`; none after the wait.
template <class Window>
Window *waitForShown(const QString &key, int timeoutMs = 20000)
{
    Window *window = nullptr;
    processEventsUntil(
        [&] { return (window = qobject_cast<Window *>(shownTopLevel(key))) != nullptr; },
        timeoutMs);
    return window;
}

// Closes every dialog still shown, so that none outlives the test's app.
inline void closeShownDialogs()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(top) && top->isVisible())
            top->close();
    }
}

// The window, messenger and plug-in registry the host hands App.
struct DemoAppHost {
    QMainWindow window;
    HostMessenger messenger;
    PluginRegistry plugins;
    HostContext context{&window, &messenger, &plugins};

    // App's views go first, and what they left in flight ends before the test does.
    ~DemoAppHost()
    {
        delete window.takeCentralWidget();
        demoAppSettle();
    }

    void start()
    {
        window.resize(1280, 800);
        ASSERT_EQ(orvoAppMain(&context), kAppContinues);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget *visible(const QString &key) const
    {
        for (QWidget *widget : window.findChildren<QWidget *>(key)) {
            if (widget->isVisible())
                return widget;
        }
        return nullptr;
    }
    OrvoHome *home() const { return window.findChild<OrvoHome *>(); }
    // Whether the call card says the bot is listening (the call is up).
    bool callListening() const
    {
        QWidget *status = visible(QStringLiteral("call-card-status"));
        return status && status->accessibleName().startsWith(QStringLiteral("Listening"));
    }

    // Types the account into the sign-in page and waits for the home's frame.
    void signIn(const DemoCredentials &credentials)
    {
        QLineEdit *username = nullptr;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return (username =
                            qobject_cast<QLineEdit *>(visible(QStringLiteral("sign-in-username"))));
            },
            15000));
        QTest::keyClicks(username, credentials.username);
        auto *password = qobject_cast<QLineEdit *>(visible(QStringLiteral("sign-in-password")));
        ASSERT_TRUE(password);
        QTest::keyClicks(password, credentials.password);
        QTest::keyClick(password, Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil(
            [&] { return visible(QStringLiteral("home-frame")) != nullptr; }, 15000));
    }

    // Clicks a bot's row in the sidebar: its direct chat's row, or the bot's own row while the
    // bot has no direct chat yet (until the chat-state load reaches it).
    QWidget *botRow(const QString &botId) const
    {
        QWidget *row = visible(QStringLiteral("bot-chat-") + botId);
        return row ? row : visible(QStringLiteral("bot-") + botId);
    }
    void clickBotRow(const QString &botId, int timeoutMs = 15000)
    {
        QWidget *row = nullptr;
        ASSERT_TRUE(processEventsUntil([&] { return (row = botRow(botId)) != nullptr; }, timeoutMs))
            << botId.toStdString();
        QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
    }

    // Clicks a visible widget found by key once it shows.
    void click(const QString &key, int timeoutMs = 15000)
    {
        QWidget *widget = nullptr;
        ASSERT_TRUE(
            processEventsUntil([&] { return (widget = visible(key)) != nullptr; }, timeoutMs))
            << key.toStdString();
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    }
};

} // namespace orvo::test
