/*
 * Drives the updater end to end inside a temporary folder, with the bridge in front of it and a
 * relay serving a signed zip. A test first calls `serve`, which builds the relay, and then
 * `runCycle`, which asks the bridge to install from that relay's feed, plays the person at the
 * offer window and returns the answer map. The result is judged by that map and by what lies on
 * disk: the program's folder, the kept `.previous` folder, staging folders and the recorded
 * restarts. The last test needs neither bridge nor relay and calls the folder-swap functions
 * directly.
 */
#include "host_updater.h"

#include "platform/host_channels.h"
#include "services/updates/update_relay.h"
#include "updater/program_swap.h"
#include "updater/update_offer_window.h"
#include "updater_bridge.h"

#include "support/async.h"
#include "support/office_zip_writer.h"
#include "support/temp_dir.h"
#include "support/update_signing.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo::test::orvo_updater {
namespace {

using host::OrvoUpdaterBridge;
using host::updater::OrvoUpdaterEnvironment;
using host::updater::UpdateOfferWindow;

const QString kChannel = QStringLiteral("dev.orvo/updater");

// All three values go in with one `arg` call, so a percent sign inside one of them is not filled
// in again. Nothing is escaped for JSON, so callers must pass text without quotes or backslashes.
// The build is written as a string, and without `key` the field is there but empty.
QByteArray packageInfo(const QString &version, const QString &build, const QString &key = {})
{
    return QStringLiteral("{\n  \"version\": \"%1\",\n  \"build\": \"%2\",\n"
                          "  \"update_archive_public_key\": \"%3\"\n}\n")
        .arg(version, build, key)
        .toUtf8();
}

// The mode holds the file type as well as the permissions: 0100644 is a plain file, 0100755 an
// executable one and 0120777 a symbolic link.
ZipTestEntry file(const QByteArray &name, const QByteArray &data, std::uint32_t mode = 0100644)
{
    ZipTestEntry entry;
    entry.name = name;
    entry.data = data;
    // In the zip format the high byte 3 says the entry was made on Unix, which is what gives the
    // upper half of the external attributes its meaning as a Unix mode. The low byte 20 is format
    // version 2.0.
    entry.versionMadeBy = (3 << 8) | 20;
    // The mode sits in the upper 16 bits: 0100755 is 0x81ED and becomes 0x81ED0000.
    entry.externalAttributes = mode << 16;
    return entry;
}

// A release archive as the demo service builds one: the program's files and its description.
ZipTestArchive releaseArchive(const QString &version, const QString &build, const QString &key)
{
    ZipTestArchive zip;
    zip.entries.push_back(file("OrvoHost", "program " + version.toUtf8(), 0100755));
    zip.entries.push_back(file("lib/libOrvoApp.so", "library " + version.toUtf8()));
    // The description has to stay the last entry, because the refusal cases replace it through
    // `entries.back()` and drop it with `pop_back()`.
    zip.entries.push_back(file("package-info.json", packageInfo(version, build, key)));
    return zip;
}

// Hidden entries are listed too, so a leftover dot file makes a comparison fail. Sorting by name
// keeps the expected lists stable.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The program's folder in a temporary directory, the App side's relay serving one archive, and
// the bridge over our updater, with the restart recorded instead of done.
struct UpdaterFixture {
    // Declared first, so it is destroyed last: the relay and the bridge are gone before their
    // folder is removed. `program` and `archivePath` are also built from it.
    QTemporaryDir root;
    QString program = root.filePath(QStringLiteral("orvo"));
    // One key plays both sides: its public half goes into the installed description and its
    // private half signs what `serve` offers, so an archive verifies unless a test passes another
    // signature.
    UpdateSigningKey key = UpdateSigningKey::generate();
    // The bridge is given a reference to this, so it must stay declared before `bridge`.
    HostMessenger messenger;
    QStringList restarts;
    // The staging folders still there when the restart was asked: an exec would stop their removal.
    QStringList stagingAtRestart;
    QStringList written; // folders the updater asked to write
    // Read each time the updater asks, so a test can change it after the fixture is built.
    bool writable = true;
    std::unique_ptr<OrvoUpdaterBridge> bridge;
    std::unique_ptr<client_update::UpdateRelay> relay;
    QString archivePath = root.filePath(QStringLiteral("served.zip"));
    int installedBuild = 6;

    UpdaterFixture()
    {
        QDir().mkpath(program);
        writeFile(QDir(program).filePath(QStringLiteral("OrvoHost")), "program 1.3.0");
        writeInstalled(QStringLiteral("1.3.0"), QStringLiteral("6"));
        bridge = bridgeOverOrvoUpdater(messenger, [this] {
            OrvoUpdaterEnvironment environment;
            environment.programDirectory = program;
            environment.programPath = QDir(program).filePath(QStringLiteral("OrvoHost"));
            // Reads the file again at each call, so a second cycle sees the description that the
            // first swap brought in.
            environment.installed = [this] { return PackageInfo::readFrom(program); };
            // Noting the folder before answering lets a test prove that the updater asked, even
            // when the answer is no.
            environment.isWritable = [this](const QString &folder) {
                written << folder;
                return writable;
            };
            environment.restart = [this](const QString &path) {
                restarts << path;
                // Appending a list adds its entries, so `stagingAtRestart` stays empty exactly
                // when no staging folder was left at that moment.
                stagingAtRestart << stagingLeft();
            };
            return environment;
        });
    }
    void writeInstalled(const QString &version, const QString &build)
    {
        writeFile(QDir(program).filePath(QStringLiteral("package-info.json")),
                  packageInfo(version, build, key.publicKeyBase64()));
    }
    // Serves `zip` as release `version` and `build`, signed by `signer` (the installed key when
    // none).
    void serve(const ZipTestArchive &zip, const QString &version, qint64 build,
               std::optional<QByteArray> signature = std::nullopt)
    {
        // The same bytes are written to disk, measured and signed, so size and signature fit the
        // served file by construction.
        const QByteArray bytes = writeZip(zip);
        writeFile(archivePath, bytes);
        auto release = std::make_shared<ClientUpdateRelease>();
        // Version and build here reach only the feed. What the archive says of itself comes from
        // `zip`, so a test can make the two disagree.
        release->version = version;
        release->build = build;
        release->publishedAt = *Instant::parseIso8601(u"2026-12-14T09:30:00Z");
        // The markup characters must come through the feed unchanged and show as plain text in the
        // offer window.
        release->notes = QStringLiteral("Faster start.\nFixes <b> & more.");
        ClientUpdateArtifact artifact;
        artifact.filename = QStringLiteral("orvo-%1.zip").arg(version);
        artifact.size = bytes.size();
        artifact.edSignature = QString::fromLatin1(signature.value_or(key.sign(bytes)).toBase64());
        // Plain assignment would build the new relay while the old one still lives. The reset ends
        // the old one first, as both use the same archive path and nonce.
        relay.reset();
        // The nonce has 22 characters, the shortest length that the bridge accepts in a feed URL,
        // and uses both `_` and `-`.
        relay = std::make_unique<client_update::UpdateRelay>(client_update::UpdateRelay::Source{
            release, artifact, archivePath, QStringLiteral("NonceNonceNonceNonce_-")});
    }
    // Runs one cycle; `answer` acts on the offer window once it shows.
    QVariantMap runCycle(const std::function<void(UpdateOfferWindow &)> &answer)
    {
        // Needs an earlier `serve`, since `relay` is null until then. The callback writes to this
        // local, so the wait below must see the answer before the function returns.
        std::optional<MethodResult> result;
        messenger.invokeMethod(kChannel, QStringLiteral("installFromFeed"), relay->feedUrl(),
                               [&result](const MethodResult &r) { result = r; });
        bool answered = false;
        const bool ended = processEventsUntil(
            [&] {
                // The window can stay visible while the download runs, so the flag keeps `answer`
                // to one call per cycle.
                if (!answered && shownUpdateOffer()) {
                    answered = true;
                    answer(*shownUpdateOffer());
                }
                // The wait ends on the bridge's answer, not on the window, so a cycle that stops
                // before any offer returns without calling `answer`.
                return result.has_value();
            },
            20000);
        // These are EXPECT checks because ASSERT cannot be used in a function that returns a
        // value; the last line therefore copes with a missing result.
        EXPECT_TRUE(ended);
        // A refused archive still counts as success here: the refusal travels as status "error"
        // inside the map, not as a failed method call.
        EXPECT_TRUE(result && result->isSuccess()) << (result ? result->message.toStdString() : "");
        // Processing events by hand can leave objects given to `deleteLater` waiting. Sending
        // their delete events now keeps them from reaching into the next cycle.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return result ? result->value.toMap() : QVariantMap();
    }
    // Looks beside the program's folder, not inside it. The names start with a dot, hence
    // `QDir::Hidden`, and the pattern must match the updater's own naming or the emptiness checks
    // would prove nothing.
    QStringList stagingLeft() const
    {
        return QDir(root.path()).entryList({QStringLiteral(".orvo.update-*")},
                                           QDir::AllEntries | QDir::Hidden);
    }
};

// Return is the key for "Install and Restart". The signature fits `runCycle`, so a test can pass
// this function as the whole answer.
void install(UpdateOfferWindow &window)
{
    QTest::keyClick(&window, Qt::Key_Return);
}

TEST(OrvoUpdater, InstallsAGoodArchiveBySwappingTheProgramsFolder)
{
    // Both cycles below share this fixture, because the second has to start from the folder that
    // the first one swapped in.
    UpdaterFixture f;
    f.serve(releaseArchive(QStringLiteral("1.4.0"), QStringLiteral("7"), f.key.publicKeyBase64()), QStringLiteral("1.4.0"), 7);
    QString shownNotes;
    const QVariantMap result = f.runCycle([&](UpdateOfferWindow &window) {
        // The text is read through its property, so the type of the notes widget does not matter
        // here. It must be read before `install`, while the window is sure to exist.
        shownNotes = window.findChild<QWidget *>(QStringLiteral("updater-notes"))
                         ->property("plainText")
                         .toString();
        install(window);
    });
    EXPECT_EQ(result.value(QStringLiteral("status")), QStringLiteral("installing"));
    EXPECT_EQ(shownNotes, QStringLiteral("Faster start.\nFixes <b> & more."));
    EXPECT_EQ(readFile(QDir(f.program).filePath(QStringLiteral("OrvoHost"))), "program 1.4.0");
    EXPECT_EQ(readFile(QDir(f.program).filePath(QStringLiteral("lib/libOrvoApp.so"))),
              "library 1.4.0");
    // The file is executable only if unpacking applied the 0100755 mode stored in the archive.
    EXPECT_TRUE(QFileInfo(QDir(f.program).filePath(QStringLiteral("OrvoHost"))).isExecutable());
    EXPECT_EQ(readFile(QDir(f.program + QStringLiteral(".previous")).filePath(QStringLiteral("OrvoHost"))),
              "program 1.3.0");
    EXPECT_EQ(f.restarts, QStringList{QDir(f.program).filePath(QStringLiteral("OrvoHost"))});
    EXPECT_TRUE(f.stagingAtRestart.isEmpty());
    EXPECT_TRUE(f.stagingLeft().isEmpty());

    // The next update replaces the kept one.
    f.serve(releaseArchive(QStringLiteral("1.5.0"), QStringLiteral("8"), f.key.publicKeyBase64()), QStringLiteral("1.5.0"), 8);
    // Works with the same key because the 1.4.0 archive carried it in its description, which is
    // now the installed one.
    EXPECT_EQ(f.runCycle(install).value(QStringLiteral("status")), QStringLiteral("installing"));
    EXPECT_EQ(readFile(QDir(f.program).filePath(QStringLiteral("OrvoHost"))), "program 1.5.0");
    EXPECT_EQ(readFile(QDir(f.program + QStringLiteral(".previous")).filePath(QStringLiteral("OrvoHost"))),
              "program 1.4.0");
    // Only one older version is kept: after 1.3.0, 1.4.0 and 1.5.0 there are two folders, and
    // 1.3.0 is gone.
    EXPECT_EQ(QDir(f.root.path()).entryList({QStringLiteral("orvo*")}, QDir::Dirs),
              (QStringList{QStringLiteral("orvo"), QStringLiteral("orvo.previous")}));
}

TEST(OrvoUpdater, RefusesArchivesThatAreNotExactlyTheSignedRelease)
{
    // Each case changes one thing in an otherwise good 1.4.0 archive. An empty `change` leaves the
    // zip alone, and `badSignature` spoils only the signature.
    struct Case {
        const char *name;
        std::function<void(ZipTestArchive &)> change;
        bool badSignature;
    };
    const Case cases[] = {
        {"bad signature", {}, true},
        {"parent piece", [](ZipTestArchive &z) { z.entries.push_back(file("../x", "out")); }, false},
        {"absolute", [](ZipTestArchive &z) { z.entries.push_back(file("/x", "out")); }, false},
        {"inner parent", [](ZipTestArchive &z) { z.entries.push_back(file("lib/../../x", "out")); },
         false},
        {"link", [](ZipTestArchive &z) { z.entries.push_back(file("lib/link", "/etc", 0120777)); },
         false},
        {"older build described",
         [](ZipTestArchive &z) {
             // The feed still announces build 7, but the archive now describes build 5, which is
             // below the installed build 6. Its key field is empty as well.
             z.entries.back() = file("package-info.json", packageInfo(QStringLiteral("1.4.0"),
                                                                      QStringLiteral("5")));
         },
         false},
        {"no description", [](ZipTestArchive &z) { z.entries.pop_back(); }, false},
    };
    for (const Case &c : cases) {
        // A new fixture for each case brings its own folder and key, so nothing left by one case
        // can affect the next.
        UpdaterFixture f;
        ZipTestArchive zip = releaseArchive(QStringLiteral("1.4.0"), QStringLiteral("7"), f.key.publicKeyBase64());
        if (c.change)
            c.change(zip);
        // The zip is changed before it is signed, so the odd entries carry a valid signature and
        // must be refused for what they are. The bad signature comes from the right key, but over
        // other bytes.
        f.serve(zip, QStringLiteral("1.4.0"), 7,
                c.badSignature ? std::optional(f.key.sign("something else")) : std::nullopt);
        const QVariantMap result = f.runCycle(install);
        EXPECT_EQ(result.value(QStringLiteral("status")), QStringLiteral("error")) << c.name;
        EXPECT_FALSE(result.value(QStringLiteral("error")).toString().isEmpty()) << c.name;
        // The archive also holds a `lib` folder, so this exact list shows that not even its good
        // entries reached the program's folder.
        EXPECT_EQ(entriesOf(f.program),
                  (QStringList{QStringLiteral("OrvoHost"), QStringLiteral("package-info.json")}))
            << c.name;
        EXPECT_EQ(readFile(QDir(f.program).filePath(QStringLiteral("OrvoHost"))), "program 1.3.0")
            << c.name;
        EXPECT_FALSE(QFileInfo::exists(f.program + QStringLiteral(".previous"))) << c.name;
        // Seen from a folder directly under the root, `../x` and `lib/../../x` both lead to this
        // path.
        EXPECT_FALSE(QFileInfo::exists(f.root.filePath(QStringLiteral("x")))) << c.name;
        EXPECT_TRUE(f.stagingLeft().isEmpty()) << c.name;
        EXPECT_TRUE(f.restarts.isEmpty()) << c.name;
    }
}

TEST(OrvoUpdater, EndsWithoutInstallingWhenNotNewerLaterOrUnwritable)
{
    {
        UpdaterFixture f;
        // Same version and build as the installed one: an equal build 6 counts as no update.
        f.serve(releaseArchive(QStringLiteral("1.3.0"), QStringLiteral("6"), f.key.publicKeyBase64()), QStringLiteral("1.3.0"), 6);
        EXPECT_EQ(f.runCycle(install).value(QStringLiteral("status")), QStringLiteral("noUpdate"));
    }
    {
        UpdaterFixture f;
        f.serve(releaseArchive(QStringLiteral("1.4.0"), QStringLiteral("7"), f.key.publicKeyBase64()), QStringLiteral("1.4.0"), 7);
        // Escape before any install choice means "Later", which ends the cycle as "dismissed" and
        // not as "cancelled".
        const QVariantMap later = f.runCycle(
            [](UpdateOfferWindow &window) { QTest::keyClick(&window, Qt::Key_Escape); });
        EXPECT_EQ(later.value(QStringLiteral("status")), QStringLiteral("dismissed"));
        EXPECT_EQ(readFile(QDir(f.program).filePath(QStringLiteral("OrvoHost"))), "program 1.3.0");
    }
    {
        UpdaterFixture f;
        f.writable = false;
        f.serve(releaseArchive(QStringLiteral("1.4.0"), QStringLiteral("7"), f.key.publicKeyBase64()), QStringLiteral("1.4.0"), 7);
        // Stays false only if the refusal comes before the offer, so nobody agrees to an update
        // that cannot be written.
        bool offered = false;
        const QVariantMap result = f.runCycle([&](UpdateOfferWindow &) { offered = true; });
        EXPECT_EQ(result.value(QStringLiteral("status")), QStringLiteral("error"));
        EXPECT_FALSE(offered);
        // Shows that the refusal came from the updater's own question about the folder.
        EXPECT_FALSE(f.written.isEmpty());
        EXPECT_TRUE(f.stagingLeft().isEmpty());
        EXPECT_EQ(entriesOf(f.program),
                  (QStringList{QStringLiteral("OrvoHost"), QStringLiteral("package-info.json")}));
    }
}

TEST(OrvoUpdater, ACancelledDownloadEndsCancelledAndLeavesNothingBehind)
{
    UpdaterFixture f;
    f.serve(releaseArchive(QStringLiteral("1.4.0"), QStringLiteral("7"), f.key.publicKeyBase64()),
            QStringLiteral("1.4.0"), 7);
    QStringList events;
    f.messenger.setAppHandler(kChannel, [&events](const MethodCall &call) {
        events << call.arguments.toMap().value(QStringLiteral("state")).toString();
    });
    // Both keys go into one answer because `runCycle` calls it only once.
    const QVariantMap result = f.runCycle([](UpdateOfferWindow &window) {
        install(window);
        // Escape during the download is "Cancel".
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    EXPECT_EQ(result.value(QStringLiteral("status")), QStringLiteral("cancelled"));
    // Events may arrive after the answer, so this gives them a short time. Its result is not
    // checked, since the comparison below tells more when it fails.
    processEventsUntil([&] { return events.size() >= 2; }, 500);
    EXPECT_EQ(events, (QStringList{QStringLiteral("updateAvailable"), QStringLiteral("cancelled")}));
    EXPECT_EQ(readFile(QDir(f.program).filePath(QStringLiteral("OrvoHost"))), "program 1.3.0");
    EXPECT_TRUE(f.stagingLeft().isEmpty());
    EXPECT_TRUE(f.restarts.isEmpty());
}

TEST(OrvoUpdater, SwapsBackAVersionThatNeverShowedItsWindow)
{
    QTemporaryDir root;
    const QString program = root.filePath(QStringLiteral("orvo"));
    const QString previous = program + QStringLiteral(".previous");
    QDir().mkpath(program);
    QDir().mkpath(previous);
    writeFile(QDir(program).filePath(QStringLiteral("OrvoHost")), "new");
    writeFile(QDir(previous).filePath(QStringLiteral("OrvoHost")), "old");
    // Puts the folder in the state of a fresh update that has not yet shown a window. Each
    // `rollBackUnprovenUpdate` call below plays one start of the program.
    host::updater::writeFirstStartMarker(program);

    // The first start of the new version goes on; had it shown its window, nothing would follow.
    EXPECT_FALSE(host::updater::rollBackUnprovenUpdate(program));
    EXPECT_EQ(readFile(QDir(program).filePath(QStringLiteral("OrvoHost"))), "new");
    // The second start without a window in between goes back.
    EXPECT_TRUE(host::updater::rollBackUnprovenUpdate(program));
    EXPECT_EQ(readFile(QDir(program).filePath(QStringLiteral("OrvoHost"))), "old");
    // The folders trade places, so the failed version is kept under `.previous` and not deleted.
    EXPECT_EQ(readFile(QDir(previous).filePath(QStringLiteral("OrvoHost"))), "new");
    // The restored version is not on trial. Otherwise the next start would swap the failed version
    // back in.
    EXPECT_FALSE(host::updater::rollBackUnprovenUpdate(program));

    host::updater::writeFirstStartMarker(program);
    EXPECT_FALSE(host::updater::rollBackUnprovenUpdate(program));
    // Without this call the next start would be the second one without a window and would swap
    // back, as it did above.
    host::updater::markWindowShown(program);
    EXPECT_FALSE(host::updater::rollBackUnprovenUpdate(program));
    EXPECT_EQ(readFile(QDir(program).filePath(QStringLiteral("OrvoHost"))), "old");
}

} // namespace
} // namespace orvo::test::orvo_updater
