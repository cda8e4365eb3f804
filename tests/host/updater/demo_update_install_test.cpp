// The whole update road as a person walks it in scripts/run: a throwaway install carrying the
// run's keys, the demo control plane's next release of it, the client's feed check and download,
// App's installer handing it to the host's bridge over our updater, the click on "Install and
// Restart", and the program started again from its swapped folder.
#include "host_updater.h"

#include "demo_update_run.h"

#include "core/crypto.h"
#include "core/json.h"
#include "platform/host_channels.h"
#include "platform/package_info.h"
#include "services/updates/client_update_installer.h"
#include "services/updates/client_update_service.h"
#include "services/updates/staged_client_update.h"
#include "updater/orvo_updater.h"
#include "updater_bridge.h"

#include "support/async.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo::test::demo_update_install {
namespace {

using host::updater::OrvoUpdaterEnvironment;

// The stand-in for the installed program: it copies the package description of the folder it
// was started from to the file that ORVO_STARTED_FROM names, which tells the releases apart.
const QByteArray kStandInProgram = "#!/bin/sh\n"
                                   "cat \"$(dirname \"$0\")/package-info.json\" "
                                   ">\"$ORVO_STARTED_FROM\"\n";

// App's installer runs to its end while the test plays the person at the offer window.
QCoro::Task<> installStaged(ClientUpdateInstaller *installer,
                            std::shared_ptr<StagedClientUpdate> update,
                            std::optional<ClientUpdateInstallResult> *result, QStringList *events)
{
    QCoro::Task<ClientUpdateInstallResult> installing =
        installer->install(std::move(update), [events](const QString &event) { *events << event; });
    *result = co_await std::move(installing);
}

// A text field of a package description; empty when it has none.
QString fieldOf(const QByteArray &packageInfo, const char *name)
{
    const std::optional<Json> object = json::parseObject(packageInfo);
    if (!object || !object->contains(name) || !(*object)[name].is_string())
        return {};
    return QString::fromStdString((*object)[name].get<std::string>());
}

TEST(DemoUpdateInstall, TheNextReleaseInstallsIntoTheInstallAndTheProgramStartsAgainFromIt)
{
    DemoUpdateRun run;
    const QString install = run.path(QStringLiteral("install/bin"));
    const QString program = install + QStringLiteral("/Orvo");
    // As scripts/run writes it over the one that `cmake --install` put there.
    const QByteArray installedInfo =
        QStringLiteral("{\n  \"version\": \"0.1.0\",\n  \"build\": \"1\",\n"
                       "  \"update_feed_public_key\": \"%1\",\n"
                       "  \"update_archive_public_key\": \"%2\"\n}\n")
            .arg(run.feedKey.publicKeyBase64(), run.archiveKey.publicKeyBase64())
            .toUtf8();
    writeFile(install + QStringLiteral("/package-info.json"), installedInfo);
    writeFile(program, kStandInProgram);
    ASSERT_TRUE(QFile::setPermissions(
        program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    run.start(install);

    const auto service = createClientUpdateService(run.clientConfig(QStringLiteral("0.1.0"), 1));
    const ClientUpdateCheck check = await(service->checkForUpdates(ClientUpdateCancellation()));
    ASSERT_TRUE(check.namesUpdate());
    EXPECT_EQ(check.release->version, QStringLiteral("0.1.1"));
    const std::shared_ptr<StagedClientUpdate> staged =
        await(service->downloadUpdate(check, ClientUpdateCancellation()));
    const QString staging = staged->stagingDirectory();
    ASSERT_TRUE(QFileInfo(staging).isDir());

    // The host's side as the window program wires it, in the throwaway install; only the
    // restart is recorded instead of done.
    HostMessenger messenger;
    QStringList restarts;
    const std::unique_ptr<host::OrvoUpdaterBridge> bridge =
        bridgeOverOrvoUpdater(messenger, [&install, &program, &restarts] {
            OrvoUpdaterEnvironment environment = OrvoUpdaterEnvironment::current();
            environment.programDirectory = install;
            environment.programPath = program;
            environment.installed = [install] { return PackageInfo::readFrom(install); };
            environment.restart = [&restarts](const QString &path) { restarts << path; };
            return environment;
        });
    ClientUpdateInstaller installer(
        QStringLiteral("linux"), QString::fromLatin1(host::kUpdaterChannel),
        [](int count) { return crypto::secureRandomBytes(count); }, &messenger);

    std::optional<ClientUpdateInstallResult> result;
    QStringList events;
    QCoro::Task<> installing = installStaged(&installer, staged, &result, &events);
    bool pressed = false;
    const bool ended = processEventsUntil(
        [&] {
            if (!pressed && shownUpdateOffer()) {
                auto *button =
                    shownUpdateOffer()->findChild<QPushButton *>(QStringLiteral("updater-install"));
                if (button && button->isVisible() && button->isEnabled()) {
                    pressed = true;
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
            return result.has_value();
        },
        60000);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(result->status, QStringLiteral("installing"));
    EXPECT_EQ(result->sentence.value_or(QString()), QString());
    EXPECT_EQ(events, (QStringList{QStringLiteral("updateAvailable"), QStringLiteral("downloaded"),
                                   QStringLiteral("installing")}));

    const QByteArray swappedInfo = readFile(install + QStringLiteral("/package-info.json"));
    EXPECT_EQ(fieldOf(swappedInfo, "version"), QStringLiteral("0.1.1"));
    EXPECT_EQ(fieldOf(swappedInfo, "build"), QStringLiteral("2"));
    EXPECT_EQ(fieldOf(swappedInfo, "update_archive_public_key"), run.archiveKey.publicKeyBase64());
    EXPECT_EQ(readFile(run.path(QStringLiteral("install/bin.previous/package-info.json"))),
              installedInfo);
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_TRUE(staged->isDeleted());
    // The updater's own staging beside the program's folder is gone too.
    EXPECT_EQ(QDir(run.path(QStringLiteral("install")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("bin"), QStringLiteral("bin.previous")}));
    ASSERT_EQ(restarts, QStringList{run.path(QStringLiteral("install/bin/Orvo"))});

    // The restart itself: the program at that path is the new release's.
    const QString startedFrom = run.path(QStringLiteral("started-from.json"));
    QProcess restarted;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_STARTED_FROM"), startedFrom);
    restarted.setProcessEnvironment(environment);
    restarted.start(restarts.first(), {});
    ASSERT_TRUE(restarted.waitForFinished(30000)) << restarted.errorString().toStdString();
    EXPECT_EQ(restarted.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(restarted.exitCode(), 0);
    const QByteArray started = readFile(startedFrom);
    EXPECT_EQ(fieldOf(started, "version"), QStringLiteral("0.1.1"));
    EXPECT_EQ(fieldOf(started, "build"), QStringLiteral("2"));
}

} // namespace
} // namespace orvo::test::demo_update_install
