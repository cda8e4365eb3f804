#include "ui/home/updates/home_updates.h"

#include "../home_server_fixture.h"
#include "../voice/recording_voice_controller.h"

#include "services/updates/client_update_installer.h"
#include "services/updates/staged_client_update.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// What the feed clients made by the home did, over all of them.
struct UpdateFeedRecord {
    bool available = true;
    bool throwOnAsk = false;
    int made = 0;
    int asked = 0;
    int checked = 0;
    int downloads = 0;
    int closed = 0;
    int deletedFiles = 0;
    // A download waits for this while it is not released.
    std::shared_ptr<Hold> downloadGate;
    QList<ClientUpdateCancellation> cancellations;
    QTemporaryDir stagingRoot;
};

class RecordingUpdateService final : public ClientUpdateService {
public:
    explicit RecordingUpdateService(UpdateFeedRecord *record) : m_record(record) {}

    QCoro::Task<bool> hasAvailableUpdate(ClientUpdateCancellation cancellation) override
    {
        ++m_record->asked;
        m_record->cancellations.append(cancellation);
        if (m_record->throwOnAsk)
            throw ClientUpdateException(QStringLiteral("The feed is down."), QStringLiteral("x"));
        co_return m_record->available;
    }
    QCoro::Task<ClientUpdateCheck> checkForUpdates(ClientUpdateCancellation) override
    {
        ++m_record->checked;
        auto release = std::make_shared<ClientUpdateRelease>();
        release->version = QStringLiteral("2.1.0");
        release->build = 58;
        ClientUpdateArtifact artifact;
        artifact.filename = QStringLiteral("orvo-2.1.0.zip");
        artifact.size = 4;
        release->artifacts = {artifact};
        ClientUpdateCheck check;
        check.release = release;
        check.artifact = artifact;
        co_return check;
    }
    QCoro::Task<std::shared_ptr<StagedClientUpdate>>
    downloadUpdate(ClientUpdateCheck check, ClientUpdateCancellation,
                   ClientUpdateProgressCallback) override
    {
        ++m_record->downloads;
        UpdateFeedRecord *record = m_record;
        if (const std::shared_ptr<Hold> gate = record->downloadGate; gate && !gate->isReleased())
            co_await qCoro(gate.get(), &Hold::released);
        StagedClientUpdate::Parts parts;
        parts.release = check.release;
        parts.artifact = *check.artifact;
        parts.stagingDirectory = record->stagingRoot.path() + QStringLiteral("/stage-test");
        parts.file = parts.stagingDirectory + QStringLiteral("/orvo-2.1.0.zip");
        // Forgotten exactly once, when the value is deleted or invalidated.
        parts.forget = [record] { ++record->deletedFiles; };
        co_return std::make_shared<StagedClientUpdate>(std::move(parts));
    }
    void close() override { ++m_record->closed; }

private:
    UpdateFeedRecord *m_record;
};

class RecordingInstaller final : public ClientUpdateInstaller {
public:
    RecordingInstaller()
        : ClientUpdateInstaller(QStringLiteral("linux"), QStringLiteral("stable"), {})
    {}

    ClientUpdateCapabilities can{true, true};
    ClientUpdateInstallResult answer{QStringLiteral("error"), std::nullopt};
    int installs = 0;

    QCoro::Task<ClientUpdateCapabilities> capabilities() override { co_return can; }
    QCoro::Task<ClientUpdateInstallResult> install(std::shared_ptr<StagedClientUpdate>,
                                                   EventCallback) override
    {
        ++installs;
        co_return answer;
    }
};

// Dialogs that stay open until the test closes them, keeping what they were given.
struct RecordedUpdateDialogs {
    QList<ClientUpdateDialogInputs> shown;
    std::shared_ptr<Hold> open = std::make_shared<Hold>();

    std::function<QCoro::Task<>(ClientUpdateDialogInputs)> dialog()
    {
        return [this](ClientUpdateDialogInputs inputs) { return show(this, std::move(inputs)); };
    }

private:
    static QCoro::Task<> show(RecordedUpdateDialogs *self, ClientUpdateDialogInputs inputs)
    {
        self->shown.append(inputs);
        const std::shared_ptr<Hold> held = self->open;
        if (!held->isReleased())
            co_await qCoro(held.get(), &Hold::released);
    }
};

class HomeUpdatesTest : public HomeServerTest {
protected:
    void startUpdateHome(const char *buildNumber = "57")
    {
        // An earlier home of the same test closed its session's registry.
        world.registry = std::make_shared<SessionRequestRegistry>();
        OrvoHomeEnvironment environment = serverEnvironment();
        environment.controllers.updateService = [this](ClientUpdateServiceConfig config) {
            ++feed.made;
            return createCheckedService(std::move(config));
        };
        environment.controllers.packageInfo = [buildNumber] {
            PackageInfo info;
            info.version = QStringLiteral("2.0.0");
            info.build = QString::fromLatin1(buildNumber);
            // Any key will do for the recording service; without one the home asks for nothing.
            info.updateFeedPublicKey = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
            return info;
        };
        environment.controllers.updateInstaller = [this](QString, QString) {
            auto made = std::make_unique<RecordingInstaller>();
            installer = made.get();
            return made;
        };
        environment.controllers.voiceCall = [this] {
            auto made = std::make_unique<RecordingVoiceController>();
            call = made.get();
            return made;
        };
        environment.dialogs.clientUpdateDialog = dialogs.dialog();
        startHome(std::move(environment));
        // All but the availability timer, which is under test here.
        for (const auto &timer : {home->heartbeat.homeHeartbeat, home->heartbeat.messageWatchTimer,
                                  home->heartbeat.storageTimer})
            timer->cancel();
        home->controllers.attentionInbox->setActive(false);
        notices = std::make_unique<QSignalSpy>(home.get(), &OrvoHomeState::transientNoticeShown);
        settle();
    }

    std::unique_ptr<ClientUpdateService> createCheckedService(ClientUpdateServiceConfig config)
    {
        // The standard checks, then the recording client.
        createClientUpdateService(config);
        return std::make_unique<RecordingUpdateService>(&feed);
    }

    void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    void backToForegroundAfter(std::int64_t millis)
    {
        home->appLifecycleChanged(AppLifecycleState::paused);
        world.clock.advance(millis);
        home->appLifecycleChanged(AppLifecycleState::resumed);
        settle();
    }

    UpdateFeedRecord feed;
    RecordingInstaller *installer = nullptr;
    RecordingVoiceController *call = nullptr;
    RecordedUpdateDialogs dialogs;
    std::unique_ptr<QSignalSpy> notices;
};

TEST_F(HomeUpdatesTest, TheForegroundChecksOnlyAfterFifteenMinutesAndTheTimerAlways)
{
    feed.available = false;
    startUpdateHome();
    ASSERT_EQ(feed.asked, 1); // the first frame's forced check
    backToForegroundAfter(10 * 60'000);
    EXPECT_EQ(feed.asked, 1);
    backToForegroundAfter(6 * 60'000);
    EXPECT_EQ(feed.asked, 2);
    EXPECT_EQ(feed.closed, 2);
    // The 4 h timer does not wait for the quarter hour.
    home->appLifecycleChanged(AppLifecycleState::resumed);
    world.clock.advance(14'400'000 - 16 * 60'000);
    settle();
    EXPECT_EQ(feed.asked, 3);
}

TEST_F(HomeUpdatesTest, AnUpdateTheHostCannotInstallIsShownButNotDownloaded)
{
    struct Case {
        const char *name;
        ClientUpdateCapabilities can;
    };
    const Case cases[] = {{"unsupported", {false, true}}, {"unavailable", {true, false}}};
    for (const Case &c : cases) {
        home.reset();
        feed = {};
        feed.available = false;
        startUpdateHome();
        installer->can = c.can;
        feed.available = true;
        home->refreshClientUpdateAvailability(true);
        settle();
        EXPECT_TRUE(home->clientUpdate.updateAvailable) << c.name;
        EXPECT_EQ(feed.downloads, 0) << c.name;
        EXPECT_FALSE(home->clientUpdate.readyUpdate) << c.name;
        EXPECT_EQ(feed.closed, feed.made) << c.name;
    }
}

TEST_F(HomeUpdatesTest, AReadyUpdateKeepsItsFeedClientUntilDiscarded)
{
    startUpdateHome();
    ASSERT_TRUE(home->clientUpdate.readyUpdate);
    EXPECT_EQ(home->clientUpdate.readyUpdate->version(), QStringLiteral("2.1.0"));
    EXPECT_TRUE(home->updates.readyService());
    EXPECT_EQ(feed.closed, 0);
    // No check while an update is ready.
    home->refreshClientUpdateAvailability(true);
    settle();
    EXPECT_EQ(feed.asked, 1);

    // An account change deletes the staged files and closes their client.
    OrvoHomeInputs next = serverInputs();
    next.accessToken = QStringLiteral("token-2");
    home->updateInputs(next);
    settle();
    EXPECT_EQ(feed.deletedFiles, 1);
    EXPECT_EQ(feed.closed, 1);
}

TEST_F(HomeUpdatesTest, AnAccountChangeDuringAnInstallLeavesTheFilesToTheInstaller)
{
    startUpdateHome();
    ASSERT_TRUE(home->clientUpdate.readyUpdate);
    installer->answer = ClientUpdateInstallResult{QStringLiteral("installing"), std::nullopt};
    await(home->updates.installReadyUpdate());
    EXPECT_TRUE(home->clientUpdate.installingUpdate);
    OrvoHomeInputs next = serverInputs();
    next.accessToken = QStringLiteral("token-2");
    home->updateInputs(next);
    settle();
    EXPECT_EQ(feed.deletedFiles, 0);
    EXPECT_EQ(feed.closed, 0);
    EXPECT_TRUE(home->clientUpdate.installingUpdate);
}

TEST_F(HomeUpdatesTest, OpeningTheDialogCancelsARunningDownloadAndClosesItsClient)
{
    feed.available = false;
    startUpdateHome();
    feed.available = true;
    feed.downloadGate = std::make_shared<Hold>();
    home->refreshClientUpdateAvailability(true);
    ASSERT_TRUE(processEventsUntil([&] { return feed.downloads == 1; }));
    const int closedBefore = feed.closed;

    QCoro::Task<> showing = home->updates.showDialog();
    EXPECT_TRUE(feed.cancellations.last().isCancelled());
    EXPECT_EQ(feed.closed, closedBefore + 1);
    EXPECT_FALSE(home->clientUpdate.checkingAvailability);
    feed.downloadGate->release();
    settle();
    EXPECT_FALSE(home->clientUpdate.readyUpdate);
    EXPECT_EQ(feed.deletedFiles, 1);

    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_FALSE(dialogs.shown[0].blockingSentence);
    // The dialog's feed client is closed when the dialog goes.
    const std::shared_ptr<ClientUpdateService> service =
        dialogs.shown[0].createService(dialogs.shown[0].packageInfo());
    EXPECT_EQ(home->updates.dialogService(), service);
    dialogs.shown[0].onAvailability(true);
    EXPECT_TRUE(home->clientUpdate.updateAvailable);
    const int closedWhileOpen = feed.closed;
    dialogs.open->release();
    await(std::move(showing));
    EXPECT_EQ(feed.closed, closedWhileOpen + 1);
    EXPECT_FALSE(home->updates.dialogOpen());
}

TEST_F(HomeUpdatesTest, TheDialogSaysWhatBlocksIt)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        QString sentence;
    };
    const Case cases[] = {
        {"blank token",
         [this] {
             OrvoHomeInputs blank = serverInputs();
             blank.accessToken = QStringLiteral("  ");
             home->updateInputs(blank);
         },
         QStringLiteral("Sign in to Orvo before checking for updates.")},
        {"closed registry", [this] { world.registry->closeAll(); },
         QStringLiteral("Your Orvo session is unavailable. Sign in again.")},
    };
    for (const Case &c : cases) {
        dialogs = {};
        home.reset();
        startUpdateHome();
        home->clientUpdate.readyUpdate.reset();
        c.prepare();
        dialogs.open->release();
        await(home->updates.showDialog());
        ASSERT_EQ(dialogs.shown.size(), 1) << c.name;
        EXPECT_EQ(dialogs.shown[0].blockingSentence, std::optional(c.sentence)) << c.name;
    }
}

TEST_F(HomeUpdatesTest, ABuildNumberThatIsNoIntegerIsRefusedAndTheCheckStaysSilent)
{
    startUpdateHome("57b");
    EXPECT_EQ(feed.made, 0);
    EXPECT_FALSE(home->clientUpdate.updateAvailable);
    EXPECT_TRUE(notices->isEmpty());
    PackageInfo info;
    info.build = QStringLiteral("fifty");
    try {
        home->updates.createClientUpdateService(info, home->captureSessionGuard(), {}, nullptr,
                                                home->session.accountEpoch, home->inputs().settings,
                                                QStringLiteral("t"));
        ADD_FAILURE() << "an unreadable build made a feed client";
    } catch (const ClientUpdateException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("The installed app version could not be read."));
        EXPECT_EQ(error.code(), QStringLiteral("invalid_client_version"));
    }
}

TEST_F(HomeUpdatesTest, ABuildWithoutTheFeedKeyMakesNoFeedClient)
{
    startUpdateHome();
    PackageInfo info;
    info.version = QStringLiteral("2.0.0");
    info.build = QStringLiteral("57");
    try {
        home->updates.createClientUpdateService(info, home->captureSessionGuard(), {}, nullptr,
                                                home->session.accountEpoch, home->inputs().settings,
                                                QStringLiteral("t"));
        ADD_FAILURE() << "a build without the feed key made a feed client";
    } catch (const ClientUpdateException &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Client update verification is not configured correctly."));
        EXPECT_EQ(error.code(), QStringLiteral("updates_unavailable"));
    }
}

TEST_F(HomeUpdatesTest, InstallResultsEndTheReadyUpdateAndOnlyErrorsSaySo)
{
    struct Case {
        const char *name;
        ClientUpdateInstallResult answer;
        QStringList notices;
    };
    const Case cases[] = {
        {"cancelled", {QStringLiteral("cancelled"), std::nullopt}, {}},
        {"dismissed", {QStringLiteral("dismissed"), std::nullopt}, {}},
        {"error without a sentence",
         {QStringLiteral("error"), std::nullopt},
         {QStringLiteral("The update could not be installed. Orvo will try again later.")}},
        {"error with one",
         {QStringLiteral("error"), QStringLiteral("The disk is full.")},
         {QStringLiteral("The disk is full.")}},
    };
    for (const Case &c : cases) {
        home.reset();
        feed = {};
        startUpdateHome();
        ASSERT_TRUE(home->clientUpdate.readyUpdate) << c.name;
        installer->answer = c.answer;
        await(home->updates.installReadyUpdate());
        QStringList shown;
        for (const QList<QVariant> &notice : *notices)
            shown.append(notice.at(0).toString());
        EXPECT_EQ(shown, c.notices) << c.name;
        EXPECT_FALSE(home->clientUpdate.readyUpdate) << c.name;
        EXPECT_FALSE(home->clientUpdate.installingUpdate) << c.name;
        EXPECT_FALSE(home->clientUpdate.lastAvailabilityCheck) << c.name;
        EXPECT_EQ(feed.deletedFiles, 1) << c.name;
    }
}

TEST_F(HomeUpdatesTest, InstallDuringAConnectedCallDoesNothing)
{
    startUpdateHome();
    ASSERT_TRUE(home->clientUpdate.readyUpdate);
    call->media = true;
    await(home->updates.installReadyUpdate());
    call->media = false;
    call->starting = true;
    await(home->updates.installReadyUpdate());
    EXPECT_EQ(installer->installs, 0);
    EXPECT_TRUE(home->clientUpdate.readyUpdate);
    EXPECT_FALSE(home->clientUpdate.installingUpdate);
}

} // namespace
} // namespace orvo::test
