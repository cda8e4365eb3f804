/*
 * Drives the client update dialog through checking, downloading and installing against a scripted
 * local server, and checks the phase, the wording, the buttons and the staging folders on disk.
 * The fixture signs a release record with its own key, hands the dialog a real update service that
 * trusts that key, and replaces just the installer with a fake. A test scripts the feed and
 * archive replies first, then opens the dialog, clicks buttons by object name and pumps the event
 * loop until the expected state appears. The callbacks given to the dialog read the fixture's
 * fields when called, so a test sets those fields before opening.
 */
#include "ui/home/updates/client_update_dialog.h"

#include "core/crypto.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/updates/client_update_installer.h"
#include "ui/design/theme.h"

#include "support/async.h"
#include "support/docs_picture.h"
#include "support/fake_control_plane.h"
#include "support/update_signing.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo::test::update_dialog {
namespace {

using nlohmann::json;

const QByteArray kFeedPath = "/v1/updates/latest";
const QByteArray kArchivePath = "/v1/updates/artifacts/rel-1.5.0/orvo-1.5.0-linux.zip";
// Thirty bytes long: four of signature and 26 of text. The expected sizes and progress below are
// computed from its size, so a change here carries through, but it must stay longer than the five
// bytes sent as a first chunk.
const QByteArray kArchive = "PK\x03\x04 the archive of Orvo 1.5.0";

// Stands in for the platform installer: it reports the capabilities in can and ends each install
// with the preset answer. A test sets both before clicking install. It still releases and deletes
// the staged files itself, so the dialog's handling of file ownership is exercised too.
class RecordingInstaller final : public ClientUpdateInstaller {
public:
    RecordingInstaller()
        : ClientUpdateInstaller(QStringLiteral("linux"), QStringLiteral("dev.orvo/updater"), {})
    {}

    // The two flags lead to different refusals: {true, false} gives the missing native updater
    // sentence, {false, false} the unsupported platform one.
    ClientUpdateCapabilities can{true, true};
    ClientUpdateInstallResult answer{QStringLiteral("dismissed"), std::nullopt};
    QStringList events;
    int installs = 0;

    QCoro::Task<ClientUpdateCapabilities> capabilities() override { co_return can; }
    QCoro::Task<ClientUpdateInstallResult> install(std::shared_ptr<StagedClientUpdate> update,
                                                   EventCallback onEvent) override
    {
        ++installs;
        // Takes the staged files over from the dialog before anything else happens, so that
        // closing the dialog during the hand-off does not remove them.
        update->releaseForInstall();
        for (const QString &event : events)
            onEvent(event);
        // As the host's installer does: the files go when the hand-off ends.
        if (answer.status != u"installing") {
            // Awaited before the answer is returned, so the files are already gone when the dialog
            // learns that the hand-off ended. With "installing" the step is skipped, because the
            // archive is still needed after this call.
            QCoro::Task<> deleting = update->deleteFiles();
            co_await std::move(deleting);
        }
        co_return answer;
    }
};

// Holds what one dialog needs. The dialog is declared last and therefore destroyed first, while
// the server, cache folder and installer that its callbacks and pointers refer to are still alive;
// keep that order when adding fields.
class ClientUpdateDialogTest : public ::testing::Test {
protected:
    FakeControlPlane server;
    UpdateSigningKey key = UpdateSigningKey::generate();
    // Shared with the service through its config, which holds its own reference.
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    // The service gets this same pointer each time it asks, so the session looks unchanged for the
    // whole test. The int inside carries no meaning for these tests.
    std::shared_ptr<const void> identity = std::make_shared<int>(1);
    QTemporaryDir caches;
    RecordingInstaller installer;
    bool sessionCurrent = true;
    QList<bool> availability;
    // Version 1.4.0, build 6: older than the served 1.5.0, build 9, and above the default minimum
    // of 1.0.0, so by default an update is offered but not required.
    PackageInfo installed{QStringLiteral("1.4.0"), QStringLiteral("6"), {}, {}};
    std::unique_ptr<ClientUpdateDialog> dialog;

    // Adds an artifact for the architecture the test runs on, with the true size and SHA-256 of
    // kArchive. Both must match the bytes serveArchive sends, or the download would not verify.
    json releaseRecord(const QString &minimum = QStringLiteral("1.0.0"))
    {
        // The test:: qualifier is needed because this member hides the namespace function of the
        // same name; without it the call would look for the one-argument member.
        json record = test::releaseRecord(QStringLiteral("1.5.0"), 9);
        record["min_supported_version"] = minimum.toStdString();
        record["artifacts"].push_back(releaseArtifact(
            "linux", clientUpdateArchitectureName(currentClientArchitecture()).toUtf8().constData(),
            QStringLiteral("orvo-1.5.0-linux.zip"), kArchive.size(), crypto::sha256Hex(kArchive)));
        return record;
    }
    void serveFeed(const json &record)
    {
        // The signature covers the canonical bytes of the record, so edits to the record have to
        // be made before this call. The config in inputs carries the public half of the same key.
        server.reply("GET", kFeedPath,
                     ScriptedReply::json(200, signedEnvelope(key, canonicalRecordBytes(record))));
    }
    void serveArchive()
    {
        ScriptedReply reply;
        reply.body = kArchive;
        server.reply("GET", kArchivePath, reply);
    }

    // Builds the dialog's callbacks. They capture the fixture rather than copies, so installed,
    // identity and sessionCurrent are read at the moment of the call. A blocking sentence, when
    // given, keeps the dialog from checking at all.
    ClientUpdateDialogInputs inputs(std::optional<QString> blocking = std::nullopt)
    {
        ClientUpdateDialogInputs made;
        made.packageInfo = [this] { return installed; };
        made.createService = [this](PackageInfo info) {
            ClientUpdateServiceConfig config;
            config.platform = ClientUpdatePlatform::linux;
            config.architecture = currentClientArchitecture();
            config.accessToken = QStringLiteral("token-1");
            config.build = info.build.toLongLong();
            config.version = info.version;
            config.sessionIdentity = [this] { return identity; };
            config.registry = registry;
            config.settings = ControlPlaneSettings{server.baseUrl(),
                                                   QString::fromUtf8(server.caPem())};
            config.publicKey = key.publicKeyBase64();
            // The temporary folder keeps staged downloads out of the user's cache, and
            // stagingFolders looks in the same place.
            config.cacheDirectory = [this] { return caches.path(); };
            return std::shared_ptr<ClientUpdateService>(createClientUpdateService(config));
        };
        made.installer = &installer;
        made.guard = [this] { return sessionCurrent; };
        made.blockingSentence = std::move(blocking);
        // Appends rather than overwrites, so a test can tell one report from several, and no
        // report from a false one.
        made.onAvailability = [this](bool available) { availability.append(available); };
        return made;
    }

    // Returns once the first check has ended, so a reply that never comes cannot be tested through
    // it. Opening again replaces the previous dialog.
    void open(std::optional<QString> blocking = std::nullopt)
    {
        dialog = std::make_unique<ClientUpdateDialog>(inputs(std::move(blocking)));
        dialog->show();
        await(dialog->initialize());
    }
    // Gives null when no child has that object name and type; title and detail use the result
    // directly and so rely on their labels existing.
    template <typename T> T *find(const char *key) const
    {
        return dialog->findChild<T *>(QString::fromLatin1(key));
    }
    QString title() const { return find<QLabel>("client-update-status-title")->text(); }
    QString detail() const { return find<QLabel>("client-update-status-detail")->text(); }
    bool shown(const char *key) const
    {
        QWidget *widget = find<QWidget>(key);
        // Asks whether the widget is hidden within the dialog, independent of whether the dialog's
        // own window is on screen.
        return widget && widget->isVisibleTo(dialog.get());
    }
    void click(const char *key)
    {
        QPushButton *button = find<QPushButton>(key);
        // Checked first because a simulated click on a disabled button does nothing, which would
        // otherwise surface later as a puzzling timeout. The assertion needs a function returning
        // void.
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << key;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool waitForPhase(ClientUpdateDialog::Phase phase)
    {
        // Pumps events while waiting, since the dialog's network replies and coroutines advance on
        // this same thread's event loop.
        return processEventsUntil([&] { return dialog->phase() == phase; }, 10'000);
    }
    QStringList stagingFolders() const
    {
        // Yields an empty list when the parent folder does not exist yet, so "no staged files" and
        // "never staged" look the same.
        return QDir(caches.filePath(QStringLiteral("orvo-client-updates")))
            .entryList({QStringLiteral("stage-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // Brings a fresh dialog to a verified archive through the real feed, click and download path,
    // leaving one staging folder on disk.
    void downloadToReady()
    {
        serveFeed(releaseRecord());
        serveArchive();
        open();
        ASSERT_EQ(dialog->phase(), ClientUpdateDialog::Phase::available);
        click("client-update-download");
        ASSERT_TRUE(waitForPhase(ClientUpdateDialog::Phase::ready));
    }
};

using Phase = ClientUpdateDialog::Phase;

TEST(ClientUpdateBytes, AreWrittenInBinaryUnits)
{
    // The values sit on the unit boundaries: 1023 stays in whole bytes while 1024 becomes 1.0 KB.
    // 1536 / 1024 gives 1.5 KB, and from 1073741824 on there are two decimals.
    const std::pair<std::int64_t, const char *> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},         {1024, "1.0 KB"},
        {1536, "1.5 KB"},    {1048576, "1.0 MB"},      {1572864, "1.5 MB"},
        {1073741824, "1.00 GB"}, {2147483648LL, "2.00 GB"},
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(formatUpdateBytes(bytes), QString::fromLatin1(expected)) << bytes;
}

TEST_F(ClientUpdateDialogTest, ABlockedDialogSaysWhyAndChecksNothing)
{
    open(QStringLiteral("Sign in to Orvo before checking for updates."));
    EXPECT_EQ(dialog->phase(), Phase::unavailable);
    EXPECT_EQ(title(), QStringLiteral("Update check unavailable"));
    EXPECT_EQ(detail(), QStringLiteral("Sign in to Orvo before checking for updates."));
    // One report of false: a blocked check still tells the home that nothing is available.
    EXPECT_EQ(availability, QList<bool>{false});
    EXPECT_TRUE(shown("client-update-check-again"));
    EXPECT_FALSE(find<QPushButton>("client-update-check-again")->isEnabled());
    EXPECT_EQ(find<QLabel>("client-update-installed-version")->text(), QStringLiteral("1.4.0 (6)"));
    EXPECT_EQ(dialog->accessibleDescription(),
              QStringLiteral("Update check unavailable. Sign in to Orvo before checking for "
                             "updates."));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ClientUpdateDialogTest, AnUnreadableInstalledVersionIsSaid)
{
    // A fraction, a blank, a negative number and a word are all refused as builds, before any
    // request is sent.
    for (const char *build : {"6.5", "", "-1", "six"}) {
        // Cleared on each pass so that the comparison below sees the reports of this build alone.
        availability.clear();
        installed.build = QString::fromLatin1(build);
        open();
        EXPECT_EQ(title(), QStringLiteral("Update check unavailable")) << build;
        EXPECT_EQ(detail(), QStringLiteral("The installed app version could not be read."));
        EXPECT_EQ(find<QLabel>("client-update-installed-version")->text(),
                  QStringLiteral("Reading installed version…"));
        EXPECT_EQ(availability, QList<bool>{false});
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ClientUpdateDialogTest, ANewerReleaseIsShownWithItsBox)
{
    serveFeed(releaseRecord());
    open();
    EXPECT_EQ(dialog->phase(), Phase::available);
    EXPECT_EQ(title(), QStringLiteral("Update available"));
    EXPECT_EQ(detail(), QStringLiteral("A newer release is ready to download."));
    EXPECT_EQ(availability, QList<bool>{true});
    ASSERT_TRUE(shown("client-update-release"));
    EXPECT_EQ(find<QLabel>("client-update-release-title")->text(),
              QStringLiteral("Version 1.5.0 · build 9"));
    EXPECT_FALSE(shown("client-update-required-badge"));
    // With the 30-byte archive this reads "30 B · orvo-1.5.0-linux.zip".
    EXPECT_EQ(find<QLabel>("client-update-release-file")->text(),
              QStringLiteral("%1 B · orvo-1.5.0-linux.zip").arg(kArchive.size()));
    EXPECT_EQ(find<QLabel>("client-update-notes")->text(),
              QStringLiteral("Faster start-up.\nCalendar fixes."));
    EXPECT_TRUE(shown("client-update-download"));
    EXPECT_TRUE(find<QPushButton>("client-update-download")->isDefault());
    EXPECT_TRUE(find<QPushButton>("client-update-close")->isEnabled());
}

TEST_F(ClientUpdateDialogTest, AMinimumAboveTheInstalledVersionMakesItRequired)
{
    // The minimum of 1.5.0 lies above the installed 1.4.0, which turns the same release from
    // optional into required.
    serveFeed(releaseRecord(QStringLiteral("1.5.0")));
    open();
    EXPECT_EQ(title(), QStringLiteral("Update required"));
    EXPECT_EQ(detail(), QStringLiteral("This release is required to remain supported."));
    EXPECT_TRUE(shown("client-update-required-badge"));
    EXPECT_EQ(find<QLabel>("client-update-required-badge")->text(), QStringLiteral("REQUIRED"));
}

TEST_F(ClientUpdateDialogTest, AnUpToDateInstallSaysSo)
{
    // Matches both the build and the version of the served release, so nothing newer remains.
    installed.build = QStringLiteral("9");
    installed.version = QStringLiteral("1.5.0");
    serveFeed(releaseRecord());
    open();
    EXPECT_EQ(dialog->phase(), Phase::upToDate);
    EXPECT_EQ(title(), QStringLiteral("You’re up to date"));
    EXPECT_EQ(detail(), QStringLiteral("No newer signed release is available."));
    EXPECT_FALSE(shown("client-update-release"));
    EXPECT_EQ(availability, QList<bool>{false});
    // "Check again" asks anew.
    click("client-update-check-again");
    ASSERT_TRUE(waitForPhase(Phase::upToDate));
    // The phase is the same before and after the second check, so the request count is what proves
    // that the feed was asked again.
    EXPECT_EQ(server.requestsTo("GET", kFeedPath).size(), 2);
}

TEST_F(ClientUpdateDialogTest, CancellingTheCheckTellsTheHomeNothing)
{
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", kFeedPath, silent);
    dialog = std::make_unique<ClientUpdateDialog>(inputs());
    dialog->show();
    bool done = false;
    // Started without awaiting, unlike in open, because the feed never answers and the test must
    // go on to press cancel. The flag records when the task ends.
    QCoro::connect(dialog->initialize(), dialog.get(), [&] { done = true; });
    // Makes sure a request is in flight, so the cancellation interrupts a running check rather
    // than one that has yet to start.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(dialog->phase(), Phase::checking);
    EXPECT_EQ(title(), QStringLiteral("Checking for updates"));
    EXPECT_FALSE(find<QPushButton>("client-update-close")->isEnabled());
    EXPECT_EQ(find<QPushButton>("client-update-close")->toolTip(), QStringLiteral("Please wait"));
    click("client-update-cancel-check");
    ASSERT_TRUE(processEventsUntil([&] { return done; }));
    EXPECT_EQ(title(), QStringLiteral("Update check unavailable"));
    EXPECT_EQ(detail(), QStringLiteral("The update operation was cancelled."));
    // A cancelled check learned nothing, so it reports neither true nor false, whereas a blocked
    // or failed version read reports false.
    EXPECT_TRUE(availability.isEmpty());
    EXPECT_TRUE(find<QPushButton>("client-update-check-again")->isEnabled());
}

TEST_F(ClientUpdateDialogTest, AVerifiedDownloadIsReadyAndClosingDeletesIt)
{
    downloadToReady();
    EXPECT_EQ(title(), QStringLiteral("Download verified"));
    EXPECT_EQ(detail(), QStringLiteral("The signed archive is ready for installation."));
    EXPECT_TRUE(find<QPushButton>("client-update-install")->isDefault());
    ASSERT_EQ(stagingFolders().size(), 1);
    // Copied before closing, since the staged update may no longer be reachable through the dialog
    // afterwards.
    const QString folder = dialog->stagedUpdate()->stagingDirectory();
    dialog->reject();
    // Deletion finishes asynchronously, so the folder is polled instead of being checked right
    // after reject.
    ASSERT_TRUE(processEventsUntil([&] { return !QFileInfo::exists(folder); }));
}

TEST_F(ClientUpdateDialogTest, CancellingTheDownloadReturnsToTheRelease)
{
    serveFeed(releaseRecord());
    ScriptedReply slow;
    // Five bytes arrive, then the remaining 25 after a two-second pause, which leaves time to
    // observe the partial download and cancel it.
    slow.chunks = {kArchive.left(5), kArchive.mid(5)};
    slow.chunkDelayMs = 2000;
    server.reply("GET", kArchivePath, slow);
    open();
    click("client-update-download");
    ASSERT_TRUE(processEventsUntil([&] {
        return dialog->phase() == Phase::downloading && detail().startsWith(u"5 B");
    }));
    EXPECT_EQ(title(), QStringLiteral("Downloading update"));
    EXPECT_EQ(detail(), QStringLiteral("5 B of %1 B").arg(kArchive.size()));
    EXPECT_TRUE(shown("client-update-progress"));
    // The bar counts in thousandths with integer division: 5 * 1000 / 30 gives 166.
    EXPECT_EQ(find<QProgressBar>("client-update-progress")->value(),
              5 * 1000 / int(kArchive.size()));
    click("client-update-cancel-download");
    ASSERT_TRUE(waitForPhase(Phase::available));
    EXPECT_EQ(title(), QStringLiteral("Update available"));
    // The reason is kept, while the panel keeps its own sentence.
    EXPECT_EQ(dialog->message(), QStringLiteral("Download canceled."));
    EXPECT_EQ(detail(), QStringLiteral("A newer release is ready to download."));
    EXPECT_EQ(find<QLabel>("client-update-release-title")->text(),
              QStringLiteral("Version 1.5.0 · build 9"));
    EXPECT_TRUE(processEventsUntil([&] { return stagingFolders().isEmpty(); }));

    serveArchive();
    click("client-update-download");
    ASSERT_TRUE(waitForPhase(Phase::ready));
    // Exactly one folder shows that the second attempt staged afresh and that the cancelled one
    // left nothing behind.
    EXPECT_EQ(stagingFolders().size(), 1);
}

TEST_F(ClientUpdateDialogTest, TheInstallStepFollowsTheInstallersAnswer)
{
    // One row per outcome. The first two vary the capabilities and stay at ready; the others allow
    // installing and vary the answer. The optional last field is filled just for "cancelled",
    // where the panel shows the release sentence while the dialog keeps the reason.
    struct Case {
        const char *name;
        ClientUpdateCapabilities can;
        ClientUpdateInstallResult answer;
        Phase phase;
        QString title;
        QString detail;
        // The note the dialog keeps, when it is not the detail shown.
        std::optional<QString> kept = std::nullopt;
    } cases[] = {
        {"no native updater", {true, false}, {}, Phase::ready, QStringLiteral("Download verified"),
         QStringLiteral("The native updater is not available in this build.")},
        {"unsupported", {false, false}, {}, Phase::ready, QStringLiteral("Download verified"),
         QStringLiteral("Installing updates is not supported on this platform yet.")},
        {"installing", {true, true}, {QStringLiteral("installing"), std::nullopt},
         Phase::installing, QStringLiteral("Starting installer"),
         QStringLiteral("Orvo is restarting to complete the update.")},
        {"dismissed", {true, true}, {QStringLiteral("dismissed"), std::nullopt}, Phase::finished,
         QStringLiteral("Update cycle finished"),
         QStringLiteral("The update cycle ended. Check again after restarting to confirm the "
                        "installed version.")},
        {"error", {true, true}, {QStringLiteral("error"), std::nullopt}, Phase::unavailable,
         QStringLiteral("Update check unavailable"),
         QStringLiteral("The native updater could not start.")},
        {"cancelled", {true, true}, {QStringLiteral("cancelled"), std::nullopt}, Phase::available,
         QStringLiteral("Update available"), QStringLiteral("A newer release is ready to download."),
         QStringLiteral("The native update was canceled. Download it to retry.")},
    };
    for (const Case &c : cases) {
        installer.can = c.can;
        installer.answer = c.answer;
        downloadToReady();
        click("client-update-install");
        // Waits on the detail, not the phase: in the first two rows the phase is already ready
        // before the click, so waiting for it would pass at once.
        ASSERT_TRUE(processEventsUntil([&] { return detail() == c.detail; })) << c.name;
        EXPECT_EQ(dialog->phase(), c.phase) << c.name;
        EXPECT_EQ(title(), c.title) << c.name;
        EXPECT_EQ(detail(), c.detail) << c.name;
        EXPECT_EQ(dialog->message(), c.kept.value_or(c.detail)) << c.name;
        if (c.phase == Phase::ready) {
            EXPECT_TRUE(find<QPushButton>("client-update-install")->isEnabled()) << c.name;
        }
        if (c.phase == Phase::installing) {
            // The host installs: the dialog cannot be left, and closing it leaves the files.
            EXPECT_FALSE(find<QPushButton>("client-update-close")->isEnabled());
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(stagingFolders().size(), 1);
            dialog.reset();
            // Gives any deletion queued by the dialog's destruction a chance to run before the
            // folder is counted again.
            QCoreApplication::processEvents();
            EXPECT_EQ(stagingFolders().size(), 1);
            // Nobody else removes these files in the test, so they are cleared by hand; otherwise
            // the emptiness check below would fail.
            QDir(caches.filePath(QStringLiteral("orvo-client-updates"))).removeRecursively();
        }
        // Outside the installing row this destroys the dialog, and staged files it still owns must
        // go with it. After the installing row the pointer is already null and the call does
        // nothing.
        dialog.reset();
        EXPECT_TRUE(processEventsUntil([&] { return stagingFolders().isEmpty(); })) << c.name;
    }
}

TEST_F(ClientUpdateDialogTest, TheKeyboardReachesEveryButton)
{
    serveFeed(releaseRecord());
    serveArchive();
    open();
    // Qt reports a focus widget just for the active window, so without this the loop could find
    // none.
    QApplication::setActiveWindow(dialog.get());
    QSet<QString> reached;
    // Records the focused widget before each Tab press. The set absorbs repeats when focus wraps
    // around, so the order and exact number of stops are not fixed by the test.
    for (int i = 0; i < 8; ++i) {
        if (QWidget *focused = QApplication::focusWidget())
            reached.insert(focused->objectName());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.get(),
                        Qt::Key_Tab);
    }
    EXPECT_TRUE(reached.contains(QStringLiteral("client-update-download")));
    EXPECT_TRUE(reached.contains(QStringLiteral("client-update-dismiss")));
    EXPECT_TRUE(reached.contains(QStringLiteral("client-update-close")));
    EXPECT_EQ(find<QPushButton>("client-update-download")->accessibleName(),
              QStringLiteral("Download update"));
    // Return presses the filled button.
    find<QPushButton>("client-update-dismiss")->setFocus();
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    ASSERT_TRUE(waitForPhase(Phase::ready));
}

// The picture in the README: a verified download.
TEST_F(ClientUpdateDialogTest, GrabOfAVerifiedDownload)
{
    // Applied before the dialog is created, so that it is built and laid out with the themed look.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    downloadToReady();
    // Fits the window to its content, so the picture has no spare space and the size checks
    // measure the layout itself.
    dialog->adjustSize();
    const QImage image = dialog->grab().toImage();
    // The image is measured in device pixels, so 520 holds at a scale factor of 1. The height may
    // reach 640.
    EXPECT_EQ(image.width(), 520);
    EXPECT_LE(image.height(), 480 + 160);
    saveDocsPicture(image, QStringLiteral("client-update-dialog.png"));
}

} // namespace
} // namespace orvo::test::update_dialog
