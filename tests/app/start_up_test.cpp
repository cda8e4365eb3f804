/*
 * Runs the application's entry point and checks what start-up leaves behind, in-process inside a
 * window the tests own and as a separate program. ORVO_INITIALIZE_DATA_ONLY chooses the path: the
 * value 1 prepares the data directory and returns 0, while the other values tried here put a view
 * in the window and return kAppContinues. The tests point XDG_DATA_HOME at a temporary folder
 * before start-up runs. The sign-in test also needs the fake server scripted and its address on
 * disk beforehand, then works only through the widgets a user would see.
 */
#include "main.h"

#include "demo_app_host.h"

#include "core/json.h"
#include "models/control_plane_settings.h"
#include "platform/host_channels.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/home_start_up.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::ScopedEnv;
using test::ScriptedReply;

const QString kUser = QStringLiteral("0b6f3c1e-2d4a-4f5b-8c6d-7e8f9a0b1c2d");

// Points the real directory lookup (App has its own copy of it) at a temporary folder.
class ScopedDataHome {
public:
    // The old value is read in the initializer list, before the body overwrites it. The variable
    // belongs to the whole process, so the object must outlive the Host that start-up fills.
    explicit ScopedDataHome(const QString &path) : m_old(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", path.toUtf8());
    }
    ~ScopedDataHome() { qputenv("XDG_DATA_HOME", m_old); }

private:
    QByteArray m_old;
};

// What orvoAppMain needs from its host. The context points at the three members declared before
// it, so it must not be used after the Host is gone.
struct Host {
    QMainWindow window;
    HostMessenger messenger;
    PluginRegistry plugins;
    HostContext context{&window, &messenger, &plugins};

    ~Host()
    {
        // takeCentralWidget hands ownership to the caller, so the view has to be deleted here. The
        // destructor body runs before the members are destroyed, so the view goes while the
        // window, messenger and plugins still exist. After a data-only start the pointer is null
        // and the delete does nothing.
        delete window.takeCentralWidget();
        test::demoAppSettle();
    }
};

// Several widgets may share an object name, so hidden ones are skipped and the first visible one
// wins; the result is null if there is none. A widget counts as visible only once its window is
// shown, so call this after show().
QWidget *findVisible(QWidget *root, const char *key)
{
    for (QWidget *widget : root->findChildren<QWidget *>(QString::fromLatin1(key))) {
        if (widget->isVisible())
            return widget;
    }
    return nullptr;
}

TEST(StartUp, OnlyTheExactValueOneSelectsTheDataOnlyStart)
{
    QTemporaryDir data;
    ScopedDataHome home(data.path());
    // An empty optional stands for an unset variable. Near misses such as "01" and " 1" show that
    // the value is neither trimmed nor read as a number.
    for (const std::optional<QByteArray> &value :
         {std::optional<QByteArray>(), std::optional<QByteArray>("true"),
          std::optional<QByteArray>("01"), std::optional<QByteArray>(" 1"),
          std::optional<QByteArray>("")}) {
        // Declared before the Host, so the variable keeps its value until the Host has been torn
        // down.
        ScopedEnv mode("ORVO_INITIALIZE_DATA_ONLY", value);
        Host host;
        EXPECT_EQ(orvoAppMain(&host.context), kAppContinues)
            << value.value_or("(unset)").constData();
        ASSERT_TRUE(host.window.centralWidget());
        EXPECT_EQ(host.window.centralWidget()->objectName(), QStringLiteral("root-view"));
    }
    ScopedEnv mode("ORVO_INITIALIZE_DATA_ONLY", QByteArray("1"));
    Host host;
    EXPECT_EQ(orvoAppMain(&host.context), 0);
    EXPECT_FALSE(host.window.centralWidget());
    EXPECT_TRUE(QFileInfo(data.filePath(QStringLiteral("Orvo"))).isDir());
}

TEST(StartUp, SignsInThroughTheWindowAndReachesTheHome)
{
    test::FakeControlPlane server;
    // The first arg fills %1 with an expiry one hour ahead, so the token is still valid during the
    // test; the second fills %2 with the user id.
    server.reply(
        "POST", "/v1/auth/login",
        ScriptedReply::json(200, QStringLiteral(R"({"access_token":"tok","expires_at":%1,"user":)"
                                                R"({"id":"%2","username":"ada","role":"owner"}})")
                                     .arg(QDateTime::currentSecsSinceEpoch() + 3600)
                                     .arg(kUser)
                                     .toUtf8()));
    // The refresh reply carries only an expiry, two hours ahead against the login's one, and no
    // new token.
    server.reply("POST", "/v1/auth/refresh",
                 ScriptedReply::json(
                     200, QByteArray(R"({"expires_at":)") +
                              QByteArray::number(QDateTime::currentSecsSinceEpoch() + 7200) + "}"));
    ScriptedReply empty;
    empty.status = 204;
    server.reply("POST", "/v1/auth/logout", empty);
    // The home asks these as soon as it opens, over the connection the sign-in left open.
    test::answerHomeStartUp(server, /*agentRuns=*/false);

    QTemporaryDir data;
    ScopedDataHome home(data.path());
    // Unsets the variable, so a value inherited from the calling shell cannot turn this into a
    // data-only start.
    ScopedEnv mode("ORVO_INITIALIZE_DATA_ONLY", std::nullopt);
    const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    // Start-up gets the fake server's address and certificate from this file, so it must be
    // written before orvoAppMain runs.
    test::writeFile(data.filePath(QStringLiteral("Orvo/connection.json")),
                    json::dumpCompact(settings.toJson()));

    Host host;
    host.window.resize(1280, 800);
    ASSERT_EQ(orvoAppMain(&host.context), kAppContinues);
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));

    QWidget *username = nullptr;
    // The assignment inside the condition is intended: the wait ends once the pointer is non-null,
    // and the pointer is then used below.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return (username = findVisible(&host.window, "sign-in-username")); }, 15000));
    auto *field = qobject_cast<QLineEdit *>(username);
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral("ada"));
    auto *password = qobject_cast<QLineEdit *>(findVisible(&host.window, "sign-in-password"));
    ASSERT_TRUE(password);
    QTest::keyClicks(password, QStringLiteral("secret"));
    // Return in the password field submits the form; no button is clicked.
    QTest::keyClick(password, Qt::Key_Return);

    ASSERT_TRUE(test::processEventsUntil(
        [&] { return findVisible(&host.window, "home-frame") != nullptr; }, 15000));
    // The home sends requests of its own, so the count is only bounded from below. The check also
    // guards the calls to first() that follow.
    ASSERT_GE(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().path, QByteArray("/v1/auth/login"));
    EXPECT_EQ(server.requests().first().body,
              QByteArray(R"({"username":"ada","password":"secret"})"));
    // The account's store lives under the data directory that start-up prepared.
    EXPECT_TRUE(QFileInfo(data.filePath(QStringLiteral("Orvo/accounts"))).isDir());

    auto *account =
        qobject_cast<QAbstractButton *>(findVisible(&host.window, "persistent-account-footer"));
    ASSERT_TRUE(account);
    QTest::mouseClick(account, Qt::LeftButton);
    QAction *signOut = nullptr;
    // The menu's action is looked up as a child of the button and may appear only after the click
    // has been processed, hence the wait.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return (signOut = account->findChild<QAction *>(QStringLiteral("account-menu-logout")));
    }));
    signOut->trigger();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return findVisible(&host.window, "sign-in-username") != nullptr; }, 15000));
}

// The Orvo program itself, in its data-only start.
TEST(StartUp, TheProgramPreparesTheDataDirectoryAndExits)
{
    QTemporaryDir scratch;
    QDir(scratch.path()).mkpath(QStringLiteral("runtime"));
    // XDG_RUNTIME_DIR must be accessible to its owner alone. Qt prints a warning for other
    // permissions, which would break the exact comparison of standard error below.
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A regular file used as the data home: no directory can be created beneath it, which forces
    // the failure cases.
    test::writeFile(scratch.filePath(QStringLiteral("a-file")), "not a directory");

    struct Case {
        const char *name;
        QString dataHome;
        int exitCode;
        QByteArray standardError;
        bool display = true; // false: no display variables at all, as for a set-up script
    };
    // The order matters. Each "already there" case reuses the folder that the case before it
    // created, so the program meets an existing directory.
    const QList<Case> cases = {
        {"fresh", scratch.filePath(QStringLiteral("fresh/share")), 0, {}},
        {"already there", scratch.filePath(QStringLiteral("fresh/share")), 0, {}},
        {"cannot create", scratch.filePath(QStringLiteral("a-file")), 1,
         "Orvo data-directory initialization failed.\n"},
        {"fresh without a display",
         scratch.filePath(QStringLiteral("headless/share")),
         0,
         {},
         false},
        {"already there without a display",
         scratch.filePath(QStringLiteral("headless/share")),
         0,
         {},
         false},
        {"cannot create without a display", scratch.filePath(QStringLiteral("a-file")), 1,
         "Orvo data-directory initialization failed.\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVO_INITIALIZE_DATA_ONLY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), c.dataHome);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           scratch.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Removes the offscreen platform set just above as well as any inherited display, so the
        // program has nothing to open a window on.
        if (!c.display) {
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                environment.remove(QString::fromLatin1(name));
        }
        // A leak report at exit would change both the exit code and standard error in a sanitizer
        // build.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(ORVO_EXECUTABLE), {});
        // Also false if the program could not be started, not only after the 60 seconds have
        // passed.
        ASSERT_TRUE(program.waitForFinished(60000));
        // The exit code means something only after a normal exit, so a crash is checked for
        // separately.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.exitCode);
        EXPECT_EQ(program.readAllStandardError(), c.standardError);
        if (c.exitCode == 0) {
            EXPECT_TRUE(QFileInfo(c.dataHome + QStringLiteral("/Orvo")).isDir());
        }
    }
}

} // namespace
} // namespace orvo
