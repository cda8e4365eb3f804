/*
 * Drives the update installer against a fake host on a messenger channel, from checking a staged
 * archive to serving it over a local HTTP relay. The fixture stages an archive, builds installers
 * with a fixed byte source and records the feed addresses the host receives. An install checks the
 * archive, hands the host a feed address, forwards the host's events and turns its reply into a
 * status with an optional sentence. A host handler must be set before installing, or the result is
 * "unsupported". The first tests cover the text, signature and nonce helpers by themselves.
 */
#include "services/updates/client_update_installer.h"

#include "platform/host_channels.h"
#include "services/updates/staged_client_update.h"

#include "support/async.h"
#include "support/raw_http_client.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace orvo::test::update_installer {
namespace {

const QString kChannel = QStringLiteral("dev.orvo/updater");
// 64 bytes encode to 88 Base64 characters ending in "==", the length and form that the signature
// check accepts.
const QString kSignature = QString::fromLatin1(QByteArray(64, '\x11').toBase64());

// The folder path is kept beside the update so a test can still look for the folder after the
// installer has disposed of it.
struct Staging {
    QString folder;
    std::shared_ptr<StagedClientUpdate> update;
};

// Installers and host handlers hold pointers into this fixture, so it must outlive them and stay
// where it is. Tests declare it before the installer for that reason.
struct InstallerFixture {
    QTemporaryDir dir;
    HostMessenger messenger;
    std::optional<MethodReply> pendingInstall;
    QStringList feedUrls;
    QByteArray archiveBytes = QByteArray(4096, 'a');
    // Numbers the staging folders, so several updates staged in one test do not share a folder and
    // the removal of one leaves the others alone.
    int made = 0;

    // A staged update in its own folder; `change` adjusts the artifact before staging.
    Staging stage(const std::function<void(ClientUpdateArtifact &)> &change = {})
    {
        auto release = std::make_shared<ClientUpdateRelease>();
        release->version = QStringLiteral("1.4.0");
        release->build = 7;
        release->publishedAt = *Instant::parseIso8601(u"2024-05-01T09:30:00Z");
        ClientUpdateArtifact artifact;
        artifact.platform = ClientUpdatePlatform::linux;
        artifact.architecture = ClientUpdateArchitecture::universal;
        artifact.filename = QStringLiteral("orvo-1.4.0.zip");
        artifact.size = archiveBytes.size();
        artifact.edSignature = kSignature;
        // Runs before the path is built, so a changed filename is also the name of the file on
        // disk.
        if (change)
            change(artifact);
        const QString folder = dir.filePath(QStringLiteral("staging-%1").arg(++made));
        QDir().mkpath(folder);
        // An empty filename would resolve to the folder itself, so a fixed name takes its place.
        const QString file = QDir(folder).filePath(artifact.filename.isEmpty()
                                                       ? QStringLiteral("archive")
                                                       : artifact.filename);
        writeFile(file, archiveBytes);
        StagedClientUpdate::Parts parts;
        parts.release = release;
        parts.artifact = artifact;
        parts.file = file;
        parts.stagingDirectory = folder;
        return {folder, std::make_shared<StagedClientUpdate>(std::move(parts))};
    }

    std::unique_ptr<ClientUpdateInstaller>
    installer(ClientUpdateArchitecture machine = ClientUpdateArchitecture::x86_64)
    {
        // With every byte 0x07 the nonce is always BwcHBwcHBwcHBwcHBwcHBw, which lets the relay
        // test spell out full paths.
        return std::make_unique<ClientUpdateInstaller>(
            QStringLiteral("linux"), kChannel,
            [](int count) { return QByteArray(count, '\x07'); }, &messenger, machine);
    }

    // The host keeps "installFromFeed" pending until the test answers it.
    void hostKeepsInstallPending(QVariantMap capabilities = {})
    {
        // The capabilities are captured by value because the handler runs long after this function
        // has returned.
        messenger.setHostHandler(kChannel, [this, capabilities](const MethodCall &call,
                                                                const MethodReply &reply) {
            // Answered at once; any other method is taken as an install, its argument recorded as
            // the feed address and its reply kept for later.
            if (call.method == u"capabilities")
                return reply(MethodResult::success(capabilities));
            feedUrls << call.arguments.toString();
            pendingInstall = reply;
        });
    }
    // Replies to every call straight away with the same result and replaces an earlier handler on
    // the channel. It also records every call as a feed address, so it suits tests that only
    // install.
    void hostAnswers(const MethodResult &result)
    {
        messenger.setHostHandler(kChannel,
                                 [this, result](const MethodCall &call, const MethodReply &reply) {
                                     feedUrls << call.arguments.toString();
                                     reply(result);
                                 });
    }
};

QVariantMap statusMap(const QString &status)
{
    return {{QStringLiteral("status"), status}, {QStringLiteral("installed"), false}};
}

TEST(ClientUpdateInstaller, NonceIsSixteenBytesInUnpaddedBase64Url)
{
    QByteArray bytes;
    // The last byte is 0xFF so that the text ends in "_w", where ordinary Base64 would have "/w".
    // This proves the URL alphabet is used; the 22 characters prove that the two padding signs are
    // dropped.
    for (int i = 0; i < 16; ++i)
        bytes.append(char(i == 15 ? 0xFF : i));
    int asked = 0;
    const QString nonce = client_update::secureNonce([&](int count) {
        asked = count;
        return bytes;
    });
    EXPECT_EQ(asked, 16);
    EXPECT_EQ(nonce, QStringLiteral("AAECAwQFBgcICQoLDA0O_w"));
}

TEST(ClientUpdateInstaller, SanitisesHostTexts)
{
    const QString longText = QString(300, u'x');
    // A cut after 237 units would fall between the two halves of the emoji, which sits at units
    // 237 and 238.
    const QString pairAtCut = QString(236, u'y') + QStringLiteral("\U0001F600") + QString(20, u'z');
    struct Case {
        const char *name;
        std::optional<QString> in;
        std::optional<QString> out;
    };
    // The limit is 240 UTF-16 units including the dots: 300 becomes 237 plus "...", while exactly
    // 240 is left alone. If the cut would split a surrogate pair the whole pair goes, leaving 236
    // plus the dots. Text that is empty or only white space counts as no message.
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"blank", QStringLiteral(" \n\t "), std::nullopt},
        {"line feeds", QStringLiteral("a\nb\rc"), QStringLiteral("a b c")},
        {"trimmed", QStringLiteral("  ok  "), QStringLiteral("ok")},
        {"240 kept", QString(240, u'k'), QString(240, u'k')},
        {"300 cut", longText, QString(237, u'x') + QStringLiteral("...")},
        {"pair kept whole", pairAtCut, QString(236, u'y') + QStringLiteral("...")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(client_update::safeErrorMessage(c.in), c.out) << c.name;
}

TEST(ClientUpdateInstaller, ReadsTheHostsResult)
{
    struct Case {
        const char *name;
        QVariant answer;
        QString status;
        std::optional<QString> sentence;
    };
    // A missing or non-text status is an invalid result, while a text status outside the known set
    // is an unknown one; both end as "error" with their own sentence. An error value that is not
    // text is dropped without changing the status.
    const Case cases[] = {
        {"installing", statusMap(QStringLiteral("installing")), QStringLiteral("installing"),
         std::nullopt},
        {"with error",
         QVariantMap{{QStringLiteral("status"), QStringLiteral("error")},
                     {QStringLiteral("error"), QStringLiteral("Disk\nfull")}},
         QStringLiteral("error"), QStringLiteral("Disk full")},
        {"error not text",
         QVariantMap{{QStringLiteral("status"), QStringLiteral("noUpdate")},
                     {QStringLiteral("error"), 3}},
         QStringLiteral("noUpdate"), std::nullopt},
        {"weird", statusMap(QStringLiteral("weird")), QStringLiteral("error"),
         QStringLiteral("The native updater returned an unknown result.")},
        {"empty", QVariant(), QStringLiteral("error"),
         QStringLiteral("The native updater returned an invalid result.")},
        {"status not text", QVariantMap{{QStringLiteral("status"), 1}}, QStringLiteral("error"),
         QStringLiteral("The native updater returned an invalid result.")},
    };
    for (const Case &c : cases) {
        const ClientUpdateInstallResult result = client_update::resultFromNative(c.answer);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.sentence, c.sentence) << c.name;
    }
}

TEST(ClientUpdateInstaller, IsEdSignatureWantsEightyEightCharactersOfSixtyFourBytes)
{
    EXPECT_TRUE(client_update::isEdSignature(kSignature));
    EXPECT_FALSE(client_update::isEdSignature(kSignature.left(87)));
    // This has 88 characters but only one padding sign, so it decodes to 65 bytes; length alone is
    // not enough.
    EXPECT_FALSE(client_update::isEdSignature(QString(86, u'A') + QStringLiteral("A=")));
    // Right length and padding, but "-" belongs to the URL alphabet and not to the standard one.
    EXPECT_FALSE(client_update::isEdSignature(QString(86, u'-') + QStringLiteral("==")));
}

TEST(ClientUpdateInstaller, CapabilitiesCheckTheHostsAnswer)
{
    InstallerFixture f;
    auto installer = f.installer();
    f.hostKeepsInstallPending({{QStringLiteral("supported"), true},
                               {QStringLiteral("available"), false},
                               {QStringLiteral("reason"), QStringLiteral("missingOrInvalidPublicKey")}});
    const ClientUpdateCapabilities can = await(installer->capabilities());
    EXPECT_TRUE(can.supported);
    EXPECT_FALSE(can.available);

    // QVariant would convert the text "true" to a boolean without complaint, so the type itself
    // has to be checked.
    f.hostKeepsInstallPending({{QStringLiteral("supported"), QStringLiteral("true")},
                               {QStringLiteral("available"), true}});
    try {
        await(installer->capabilities());
        // Reached only if nothing was thrown; without it the test would pass when the bad answer
        // is accepted.
        ADD_FAILURE() << "text accepted as a boolean";
    } catch (const UserFacingError &failure) {
        EXPECT_EQ(failure.message(),
                  QStringLiteral("The native updater returned invalid capabilities."));
    }
}

TEST(ClientUpdateInstaller, RefusesArchivesItCannotHandOff)
{
    struct Case {
        const char *name;
        std::function<void(ClientUpdateArtifact &)> change;
        ClientUpdateArchitecture machine;
        bool accepted;
    };
    const auto x86 = ClientUpdateArchitecture::x86_64;
    const auto arm = ClientUpdateArchitecture::arm64;
    // Each row changes one property of an otherwise acceptable universal archive. An archive for a
    // single architecture must match the machine, and the zip extension is compared without regard
    // to case.
    const Case cases[] = {
        {"short signature", [](ClientUpdateArtifact &a) { a.edSignature = a.edSignature->left(87); },
         x86, false},
        {"no signature", [](ClientUpdateArtifact &a) { a.edSignature.reset(); }, x86, false},
        {"not zip", [](ClientUpdateArtifact &a) { a.filename = QStringLiteral("orvo.tar"); }, x86,
         false},
        {"other platform", [](ClientUpdateArtifact &a) { a.platform = ClientUpdatePlatform::macos; },
         x86, false},
        {"arm64 on x86-64", [](ClientUpdateArtifact &a) { a.architecture = ClientUpdateArchitecture::arm64; },
         x86, false},
        {"arm64 on arm64", [](ClientUpdateArtifact &a) { a.architecture = ClientUpdateArchitecture::arm64; },
         arm, true},
        {"x86-64 on x86-64", [](ClientUpdateArtifact &a) { a.architecture = ClientUpdateArchitecture::x86_64; },
         x86, true},
        {"capital extension", [](ClientUpdateArtifact &a) { a.filename = QStringLiteral("orvo.ZIP"); },
         x86, true},
    };
    // A new fixture for each row keeps the count of feed addresses to that row alone.
    for (const Case &c : cases) {
        InstallerFixture f;
        // An immediate "noUpdate" lets accepted archives finish without a real download.
        f.hostAnswers(MethodResult::success(statusMap(QStringLiteral("noUpdate"))));
        auto installer = f.installer(c.machine);
        Staging staged = f.stage(c.change);
        const ClientUpdateInstallResult result = await(installer->install(staged.update));
        if (c.accepted) {
            EXPECT_EQ(result.status, QStringLiteral("noUpdate")) << c.name;
            EXPECT_EQ(f.feedUrls.size(), 1) << c.name;
        } else {
            EXPECT_EQ(result.status, QStringLiteral("error")) << c.name;
            EXPECT_EQ(result.sentence,
                      QStringLiteral("The staged update is not a valid signed Linux ZIP."))
                << c.name;
            // Refusal comes before the host is contacted, so no feed address may have been sent.
            EXPECT_TRUE(f.feedUrls.isEmpty()) << c.name;
        }
        // The staging folder is removed whether the archive was accepted or refused.
        EXPECT_FALSE(QDir(staged.folder).exists()) << c.name;
    }
}

TEST(ClientUpdateInstaller, RefusesAnArchiveThatChangedSizeAndAHostWithoutAnUpdater)
{
    InstallerFixture f;
    auto installer = f.installer();
    Staging grown = f.stage();
    // One extra byte makes the file 4097 long against the 4096 recorded at staging. No host
    // handler is set either, so getting the size sentence shows that the size is checked first.
    writeFile(grown.update->file(), f.archiveBytes + "!");
    ClientUpdateInstallResult result = await(installer->install(grown.update));
    EXPECT_EQ(result.status, QStringLiteral("error"));
    EXPECT_EQ(result.sentence, QStringLiteral("The verified update archive changed size."));
    EXPECT_FALSE(QDir(grown.folder).exists());

    // Valid this time, so the install gets as far as the host and finds nobody answering on the
    // channel.
    Staging orphan = f.stage();
    result = await(installer->install(orphan.update));
    EXPECT_EQ(result.status, QStringLiteral("unsupported"));
    EXPECT_EQ(result.sentence, QStringLiteral("The native updater is unavailable in this build."));
    EXPECT_FALSE(QDir(orphan.folder).exists());
}

TEST(ClientUpdateInstaller, PassesTheHostsRefusalOnSanitised)
{
    InstallerFixture f;
    f.hostAnswers(MethodResult::error(QStringLiteral("updater_busy"), QString(300, u'b')));
    auto installer = f.installer();
    const ClientUpdateInstallResult result = await(installer->install(f.stage().update));
    EXPECT_EQ(result.status, QStringLiteral("error"));
    // The sentence comes from the host's message, cut to 240 units, and not from its error code.
    EXPECT_EQ(result.sentence, QString(237, u'b') + QStringLiteral("..."));
}

TEST(ClientUpdateInstaller, HandsOffThroughTheRelayAndCleansUpWhenInstallingBegins)
{
    InstallerFixture f;
    f.hostKeepsInstallPending();
    auto installer = f.installer();
    // A second installer on the same messenger, to show that the limit of one install applies to
    // the channel and not to the object.
    auto other = f.installer();
    Staging staged = f.stage();
    QStringList events;
    std::optional<ClientUpdateInstallResult> result;
    // The coroutine takes parameters and captures nothing: the lambda object is gone after this
    // statement, but parameters live on in the coroutine frame. The task is dropped on purpose and
    // runs on through the event loop, reporting through result.
    [](ClientUpdateInstaller *installer, std::shared_ptr<StagedClientUpdate> update,
       QStringList *events, std::optional<ClientUpdateInstallResult> *result) -> QCoro::Task<> {
        QCoro::Task<ClientUpdateInstallResult> installing =
            installer->install(update, [events](const QString &event) { *events << event; });
        *result = co_await std::move(installing);
    }(installer.get(), staged.update, &events, &result);
    // From here the host has its feed address and holds the reply, so the install stays in
    // progress until the test answers.
    ASSERT_TRUE(processEventsUntil([&] { return f.pendingInstall.has_value(); }));
    ASSERT_EQ(f.feedUrls.size(), 1);
    const QUrl feed(f.feedUrls[0]);
    EXPECT_EQ(f.feedUrls[0],
              QStringLiteral("http://127.0.0.1:%1/BwcHBwcHBwcHBwcHBwcHBw/appcast.xml").arg(feed.port()));

    // A second install, from this installer or another, is refused and its update kept.
    for (ClientUpdateInstaller *second : {installer.get(), other.get()}) {
        Staging waiting = f.stage();
        const ClientUpdateInstallResult busy = await(second->install(waiting.update));
        // Unlike the other refusals, being busy does not use up the update: its folder stays and
        // it can be installed later.
        EXPECT_EQ(busy.sentence, QStringLiteral("An update installation is already in progress."));
        EXPECT_TRUE(QDir(waiting.folder).exists());
        EXPECT_TRUE(waiting.update->isValid());
    }

    // Fetches the archive as the host would, under the same nonce path as the feed, and expects
    // the exact staged bytes.
    const RawHttpResponse archive = rawHttpExchange(
        feed.port(), rawGet("/BwcHBwcHBwcHBwcHBwcHBw/orvo-1.4.0.zip"));
    EXPECT_EQ(archive.body, f.archiveBytes);

    // Three events go out but only two reach the callback, because the unknown state "bogus" is
    // dropped.
    f.messenger.sendToApp(kChannel, QStringLiteral("updaterEvent"),
                          QVariantMap{{QStringLiteral("state"), QStringLiteral("downloaded")}});
    f.messenger.sendToApp(kChannel, QStringLiteral("updaterEvent"),
                          QVariantMap{{QStringLiteral("state"), QStringLiteral("bogus")}});
    f.messenger.sendToApp(kChannel, QStringLiteral("updaterEvent"),
                          QVariantMap{{QStringLiteral("state"), QStringLiteral("installing")}});
    // The "installing" event triggers the clean-up by itself, before the host has answered the
    // install call.
    ASSERT_TRUE(processEventsUntil([&] { return !QDir(staged.folder).exists(); }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("downloaded"), QStringLiteral("installing")}));
    // The relay has stopped listening as well, so the connection is refused. The result is still
    // empty because it waits for the host's reply.
    EXPECT_FALSE(rawHttpExchange(feed.port(), rawGet("/BwcHBwcHBwcHBwcHBwcHBw/appcast.xml")).connected);
    EXPECT_FALSE(result.has_value());

    (*f.pendingInstall)(MethodResult::success(statusMap(QStringLiteral("installing"))));
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->status, QStringLiteral("installing"));
    // The installer gives up its event handler when it finishes, which leaves the channel open for
    // the next one.
    EXPECT_FALSE(f.messenger.hasAppHandler(kChannel));

    // The channel is free again.
    f.hostAnswers(MethodResult::success(statusMap(QStringLiteral("dismissed"))));
    // The installer that was refused as busy now goes through, so the first one released its hold.
    EXPECT_EQ(await(other->install(f.stage().update)).status, QStringLiteral("dismissed"));
}

} // namespace
} // namespace orvo::test::update_installer
