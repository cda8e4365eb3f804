/*
 * Runs the update service against a fake HTTPS control plane and a temporary cache folder, from
 * construction to a staged archive and its deletion. A test scripts the server's replies, makes a
 * service from the fixture's configuration, asks for a check and, where needed, hands that check
 * to downloadUpdate. The identity, the request registry and the expiry counter live in the fixture
 * and are shared by the services a test makes, so changing them in a test plays a session that
 * ends or changes. Timers start such events while an operation is waiting. Folders on disk are
 * inspected directly, because a failed download must leave none behind.
 */
#include "services/updates/client_update_service.h"

#include "core/crypto.h"
#include "services/control_plane/gateway/session_request_registry.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/update_signing.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace orvo::test::update_service {
namespace {

using nlohmann::json;

// The configured base ends in /cp/, and the service must add its own path below it and not replace
// it. The channel is matched separately, as the query.
const QByteArray kFeedPath = "/cp/v1/updates/latest";
// The service does not unpack the archive in these tests; its size and digest are what count. The
// blank after \x04 ends the hex escape, which would otherwise take in the following letter a as
// another digit.
const QByteArray kArchive = "PK\x03\x04 an archive of the next Orvo";

template <typename T> QString failureOf(QCoro::Task<T> &&task)
{
    try {
        // The result is dropped, so "ok" means only that no ClientUpdateException came out. Tests
        // that need the result await the task themselves.
        await(std::move(task));
        return QStringLiteral("ok");
    } catch (const ClientUpdateException &error) {
        return error.code() + QStringLiteral(": ") + error.message();
    }
}

// Construction has checks of its own that fail at once, without a task, so it needs this second
// helper.
QString failureOfMaking(const ClientUpdateServiceConfig &config)
{
    try {
        createClientUpdateService(config);
        return QStringLiteral("ok");
    } catch (const ClientUpdateException &error) {
        return error.code() + QStringLiteral(": ") + error.message();
    }
}

// Holds everything the service's callbacks reach. Services are local to the test bodies and are
// therefore destroyed before these members, which the callbacks use through the captured fixture
// pointer. A service kept in a wider scope would break that.
class ClientUpdateServiceTest : public ::testing::Test {
protected:
    FakeControlPlane server;
    // Shared with each service made from config(). Closing it ends the session for all of them at
    // once, without calling close() on any.
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    // Stands for the signed-in account by its pointer, not by the number it holds. Assigning
    // another object is a change of account.
    std::shared_ptr<const void> identity = std::make_shared<int>(1);
    UpdateSigningKey key = UpdateSigningKey::generate();
    QTemporaryDir caches;
    // Counts the calls of onSessionExpired, so tests can tell one report from several or none.
    int expired = 0;

    // Gives a configuration that passes all construction checks. Its installed version is 1.4.0
    // build 6, while release() defaults to 1.4.0 build 7, so the default feed offers an update by
    // its build alone.
    ClientUpdateServiceConfig config(ClientUpdateArchitecture architecture =
                                         ClientUpdateArchitecture::x86_64)
    {
        ClientUpdateServiceConfig made;
        made.platform = ClientUpdatePlatform::macos;
        made.architecture = architecture;
        // The blanks around the token are deliberate: the request must carry it trimmed, as the
        // feed test checks in the authorization header.
        made.accessToken = QStringLiteral("  token-1 \n");
        made.build = 6;
        made.version = QStringLiteral("1.4.0");
        // Reads the member on each call and does not capture its value, so a service sees an
        // identity that was replaced while its request was waiting.
        made.sessionIdentity = [this] { return identity; };
        made.onSessionExpired = [this] { ++expired; };
        made.registry = registry;
        made.settings =
            ControlPlaneSettings{server.baseUrl() + QStringLiteral("/cp/"),
                                 QString::fromUtf8(server.caPem())};
        made.publicKey = key.publicKeyBase64();
        made.cacheDirectory = [this] { return caches.path(); };
        return made;
    }
    std::unique_ptr<ClientUpdateService> make(ClientUpdateServiceConfig made)
    {
        return createClientUpdateService(std::move(made));
    }
    std::unique_ptr<ClientUpdateService> make() { return make(config()); }

    json release(const QList<json> &artifacts, const QString &version = QStringLiteral("1.4.0"),
                 qint64 build = 7)
    {
        json record = releaseRecord(version, build);
        for (const json &artifact : artifacts)
            record["artifacts"].push_back(artifact);
        return record;
    }
    // A negative size means the real length of the bytes. The digest is taken from the bytes in
    // either case.
    json archiveArtifact(const QByteArray &bytes = kArchive, qint64 size = -1)
    {
        return releaseArtifact("macos", "universal", QStringLiteral("orvo-1.4.0.zip"),
                               size < 0 ? bytes.size() : size, crypto::sha256Hex(bytes));
    }
    void serveFeed(const json &record)
    {
        // A later call for the same path takes the place of the earlier reply, which lets one test
        // serve several feeds in turn.
        server.reply("GET", kFeedPath,
                     ScriptedReply::json(200, signedEnvelope(key, canonicalRecordBytes(record))));
    }
    void serveArchive(const ScriptedReply &reply)
    {
        // The path is made of the release id and file name from the signed record. A record with
        // other names needs its own reply.
        server.reply("GET", "/cp/v1/updates/artifacts/rel-1.4.0/orvo-1.4.0.zip", reply);
    }
    static ScriptedReply archiveReply(const QByteArray &body)
    {
        ScriptedReply reply;
        reply.headers = {{"content-type", "application/zip"}};
        reply.body = body;
        return reply;
    }
    // Leaves build 7 on the feed and returns a check with a release and an artifact, the kind
    // downloadUpdate accepts from the service that made it. Passing another service gives a check
    // that is foreign to the first.
    ClientUpdateCheck newerCheck(ClientUpdateService &service)
    {
        serveFeed(release({archiveArtifact()}));
        return await(service.checkForUpdates(ClientUpdateCancellation()));
    }
    // Counts just the per-download folders. It is empty as well when the updates folder does not
    // exist yet.
    QStringList stagingFolders() const
    {
        return QDir(caches.filePath(QStringLiteral("orvo-client-updates")))
            .entryList({QStringLiteral("stage-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

TEST_F(ClientUpdateServiceTest, TheFeedIsAskedOnTheBasePathWithTheSessionsToken)
{
    // Build 6 equals the installed build, so the answer is valid but offers nothing: no release
    // and no artifact.
    serveFeed(release({archiveArtifact()}, QStringLiteral("1.4.0"), 6));
    const auto service = make();
    const ClientUpdateCheck check = await(service->checkForUpdates(ClientUpdateCancellation()));
    EXPECT_FALSE(check.release);
    EXPECT_FALSE(check.artifact);
    EXPECT_TRUE(check.meetsMinimum);
    EXPECT_EQ(check.sessionIdentity, identity);
    const QList<RecordedRequest> asked = server.requestsTo("GET", kFeedPath);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].query, QByteArray("channel=stable"));
    EXPECT_EQ(asked[0].header("accept"), QByteArray("application/json"));
    EXPECT_EQ(asked[0].header("accept-encoding"), QByteArray("identity"));
    EXPECT_EQ(asked[0].header("authorization"), QByteArray("Bearer token-1"));
    // Nothing is kept: a second check asks again.
    EXPECT_FALSE(await(service->hasAvailableUpdate(ClientUpdateCancellation())));
    EXPECT_EQ(server.requestsTo("GET", kFeedPath).size(), 2);
}

TEST_F(ClientUpdateServiceTest, AnswersOtherThan200AreRefused)
{
    // A redirect is refused as such and carries no status, while the other failures keep the HTTP
    // code. Only 401 is treated as the end of the session; 403 is an ordinary server error.
    struct Case {
        ScriptedReply reply;
        QString expected;
        std::optional<int> status;
    } cases[] = {
        {ScriptedReply::redirect(301, "https://elsewhere.example/feed"),
         QStringLiteral("redirect_blocked: The update server attempted an unsafe redirect."),
         std::nullopt},
        {ScriptedReply::json(403, "{}"),
         QStringLiteral("server_error: The Orvo server could not provide this update (HTTP 403)."),
         403},
        {ScriptedReply::json(503, "{}"),
         QStringLiteral("server_error: The Orvo server could not provide this update (HTTP 503)."),
         503},
        {ScriptedReply::json(401, "{}"),
         QStringLiteral("session_expired: Your Orvo session has expired."), 401},
    };
    for (const Case &c : cases) {
        server.reply("GET", kFeedPath, c.reply);
        // A new service for each row, so that no state from an earlier failure, such as an expiry
        // already reported, reaches the next.
        const auto service = make();
        try {
            await(service->checkForUpdates(ClientUpdateCancellation()));
            ADD_FAILURE() << c.expected.toStdString();
        } catch (const ClientUpdateException &error) {
            EXPECT_EQ(error.code() + QStringLiteral(": ") + error.message(), c.expected);
            EXPECT_EQ(error.statusCode(), c.status) << c.expected.toStdString();
        }
    }
    // Of the four rows just the 401 reports an expired session.
    EXPECT_EQ(expired, 1);
    // The redirect's target was never asked.
    EXPECT_EQ(server.requestCount(), 4);
}

TEST_F(ClientUpdateServiceTest, ASessionExpiresOncePerService)
{
    server.reply("GET", kFeedPath, ScriptedReply::json(401, "{}"));
    const auto service = make();
    EXPECT_EQ(failureOf(service->checkForUpdates(ClientUpdateCancellation())),
              QStringLiteral("session_expired: Your Orvo session has expired."));
    // The second failure is reported to its caller just like the first, but the callback must not
    // run again, or the application would handle one expiry twice.
    EXPECT_EQ(failureOf(service->checkForUpdates(ClientUpdateCancellation())),
              QStringLiteral("session_expired: Your Orvo session has expired."));
    EXPECT_EQ(expired, 1);
}

TEST_F(ClientUpdateServiceTest, ConstructionChecksInItsOrder)
{
    // Has no certificate lines at all, whereas the next text has them around a body that is no
    // certificate. The two give different sentences under the same code.
    const QString noPem = QStringLiteral("MIIB...");
    const QString unreadablePem =
        QStringLiteral("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n");
    struct Case {
        const char *name;
        std::function<void(ClientUpdateServiceConfig &)> change;
        QString expected;
    };
    // Each row changes a configuration that is otherwise good. The row with two faults fixes an
    // order: text without PEM lines is reported even though the URL is wrong too.
    const Case cases[] = {
        {"a blank token", [](auto &c) { c.accessToken = QStringLiteral(" \t"); },
         QStringLiteral("session_required: Sign in to Orvo before checking for updates.")},
        {"plain http",
         [](auto &c) { c.settings.baseUrl = QStringLiteral("http://cp.example:8443/cp/"); },
         QStringLiteral("invalid_server_url: Enter a valid HTTPS Orvo server URL.")},
        {"a query", [](auto &c) { c.settings.baseUrl = QStringLiteral("https://cp.example/?a"); },
         QStringLiteral("invalid_server_url: Enter a valid HTTPS Orvo server URL.")},
        {"no PEM lines before a bad URL",
         [&](auto &c) {
             c.settings.trustedCaPem = noPem;
             c.settings.baseUrl = QStringLiteral("http://cp.example/");
         },
         QStringLiteral("invalid_trusted_ca: The trusted CA must be a PEM-encoded certificate.")},
        {"an unreadable certificate", [&](auto &c) { c.settings.trustedCaPem = unreadablePem; },
         QStringLiteral("invalid_trusted_ca: Orvo could not read the trusted CA certificate.")},
        {"no identity", [](auto &c) { c.sessionIdentity = [] { return nullptr; }; },
         QStringLiteral("session_expired: Your Orvo session has expired.")},
        {"a failing reader",
         [](auto &c) {
             // The return type must be written out, since a body that only throws would give a
             // lambda returning void. The reader's own error must come out as session_unavailable,
             // so a locked store is not mistaken for a signed-out user.
             c.sessionIdentity = []() -> std::shared_ptr<const void> {
                 throw std::runtime_error("store locked");
             };
         },
         QStringLiteral("session_unavailable: Could not verify the current Orvo session.")},
        {"an invalid version", [](auto &c) { c.version = QStringLiteral("1.4"); },
         QStringLiteral("invalid_metadata: The update version is invalid.")},
        {"a negative build", [](auto &c) { c.build = -1; },
         QStringLiteral("invalid_client_version: The installed build is invalid.")},
        {"a build beyond 32 bits", [](auto &c) { c.build = 2147483648LL; },
         QStringLiteral("invalid_client_version: The installed build is invalid.")},
    };
    for (const Case &c : cases) {
        ClientUpdateServiceConfig changed = config();
        c.change(changed);
        EXPECT_EQ(failureOfMaking(changed), c.expected) << c.name;
    }
    // Only the row without an identity counts as an expired session. A blank token and a failing
    // reader are reported to the caller alone.
    EXPECT_EQ(expired, 1);
    // Construction must not talk to the server, not even for the rows that fail late.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ClientUpdateServiceTest, CancellingAWaitingCheckEndsItAtOnce)
{
    ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", kFeedPath, silent);
    const auto service = make();
    ClientUpdateCancellation cancellation;
    // A zero timer fires when the event loop runs, which is after the check has started to wait.
    // Waiting for the request first makes sure that the cancellation meets a request already at
    // the server and not one still to be sent.
    QTimer::singleShot(0, [&] {
        server.waitForRequests(1);
        cancellation.cancel();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(failureOf(service->checkForUpdates(cancellation)),
              QStringLiteral("cancelled: The update operation was cancelled."));
    // The server never answers, so only the cancellation can end the wait soon. The bound is wide
    // to allow for a slow machine.
    EXPECT_LT(elapsed.elapsed(), 10'000);
    // A token that fired before the operation began ends it as a finished session.
    EXPECT_EQ(failureOf(service->checkForUpdates(cancellation)),
              QStringLiteral("session_changed: The signed-in session has ended."));
}

TEST_F(ClientUpdateServiceTest, AChangedSessionOrAClosedServiceNeverGivesAResult)
{
    ScriptedReply slow = ScriptedReply::json(
        200, signedEnvelope(key, canonicalRecordBytes(release({archiveArtifact()}))));
    // The answer comes 300 ms after the request and the timers below fire at 50 ms, so the event
    // falls into the wait. The reply itself is valid; without the event these checks would
    // succeed.
    slow.delayMs = 300;
    server.reply("GET", kFeedPath, slow);
    {
        const auto service = make();
        // Replaces the pointer the service compares with. The answer that arrives later is good
        // but belongs to the old account, so it must be thrown away.
        QTimer::singleShot(50, [&] { identity = std::make_shared<int>(2); });
        EXPECT_EQ(failureOf(service->checkForUpdates(ClientUpdateCancellation())),
                  QStringLiteral("session_changed: The signed-in account changed during the update "
                                 "operation."));
        // The new identity is not the service's: nothing begins any more.
        EXPECT_EQ(failureOf(service->checkForUpdates(ClientUpdateCancellation())),
                  QStringLiteral("session_changed: The signed-in account changed during the update "
                                 "operation."));
    }
    {
        // Made after the identity was replaced, so this service takes the new one as its own and
        // starts valid.
        const auto service = make();
        QTimer::singleShot(50, [&] { service->close(); });
        const QString closed = failureOf(service->checkForUpdates(ClientUpdateCancellation()));
        // Closing both aborts the request and ends the session for this service, and either may be
        // noticed first. The test accepts both sentences, but not a result.
        EXPECT_TRUE(closed == QStringLiteral("cancelled: The update operation was cancelled.") ||
                    closed == QStringLiteral("session_changed: The signed-in session has ended."))
            << closed.toStdString();
        // A new operation has just one right answer after close(), unlike the one that was
        // interrupted.
        EXPECT_EQ(failureOf(service->checkForUpdates(ClientUpdateCancellation())),
                  QStringLiteral("service_closed: The update service is closed."));
    }
    {
        const auto service = make();
        // Ends the session from outside. The service itself is not closed, so later calls report
        // the ended session and not service_closed.
        QTimer::singleShot(50, [&] { registry->closeAll(); });
        const QString ended = failureOf(service->checkForUpdates(ClientUpdateCancellation()));
        EXPECT_TRUE(ended == QStringLiteral("cancelled: The update operation was cancelled.") ||
                    ended == QStringLiteral("session_changed: The signed-in session has ended."))
            << ended.toStdString();
        EXPECT_EQ(failureOf(service->checkForUpdates(ClientUpdateCancellation())),
                  QStringLiteral("session_changed: The signed-in session has ended."));
    }
}

TEST_F(ClientUpdateServiceTest, TheFeedBodyIsBoundedAtOneMebibyte)
{
    QByteArray envelope = signedEnvelope(key, canonicalRecordBytes(release({archiveArtifact()})));
    // Trailing blanks keep the JSON valid and reach the bound exactly.
    envelope.append(QByteArray(1048576 - envelope.size(), ' '));
    const auto service = make();
    server.reply("GET", kFeedPath, ScriptedReply::json(200, envelope));
    EXPECT_EQ(failureOf(service->checkForUpdates(ClientUpdateCancellation())), QStringLiteral("ok"));
    // One blank more than the bound. The JSON would still be valid, so the size alone is the
    // reason for the refusal.
    ScriptedReply tooLarge = ScriptedReply::json(200, envelope + ' ');
    server.reply("GET", kFeedPath, tooLarge);
    EXPECT_EQ(failureOf(service->checkForUpdates(ClientUpdateCancellation())),
              QStringLiteral("response_too_large: The update metadata is too large."));
    // Without a stated length, as it streams.
    ScriptedReply chunked;
    // The pieces are 700,000 and 348,577 bytes, together one over the bound of 1,048,576. Each is
    // small enough alone, so the service has to add them up while reading.
    chunked.chunks = {envelope.left(700'000), envelope.mid(700'000) + ' '};
    server.reply("GET", kFeedPath, chunked);
    EXPECT_EQ(failureOf(service->checkForUpdates(ClientUpdateCancellation())),
              QStringLiteral("response_too_large: The update metadata is too large."));
}

TEST_F(ClientUpdateServiceTest, TheArtifactFitsThePlatformAndArchitecture)
{
    // Any well-formed digest will do, since nothing is downloaded in this test.
    const QString sha = QString(64, u'c');
    const json universal = releaseArtifact("macos", "universal", QStringLiteral("u.zip"), 1, sha);
    const json arm = releaseArtifact("macos", "arm64", QStringLiteral("a.zip"), 1, sha);
    const json linux = releaseArtifact("linux", "x86_64", QStringLiteral("l.zip"), 1, sha);
    const json windows = releaseArtifact("windows", "universal", QStringLiteral("w.zip"), 1, sha);
    using A = ClientUpdateArchitecture;
    // The pairs appear in both orders because the first fitting artifact wins: arm64 gets u.zip
    // when universal is listed first and a.zip when it is listed second. A newer release without a
    // fitting artifact is a failure, not an answer of no update.
    struct Case {
        QList<json> artifacts;
        A architecture;
        ClientUpdatePlatform platform;
        QString expected; // the chosen file, or the failure
    } cases[] = {
        {{universal, arm}, A::arm64, ClientUpdatePlatform::macos, QStringLiteral("u.zip")},
        {{universal, arm}, A::x86_64, ClientUpdatePlatform::macos, QStringLiteral("u.zip")},
        {{arm, universal}, A::arm64, ClientUpdatePlatform::macos, QStringLiteral("a.zip")},
        {{arm, universal}, A::x86_64, ClientUpdatePlatform::macos, QStringLiteral("u.zip")},
        {{linux, windows}, A::x86_64, ClientUpdatePlatform::macos,
         QStringLiteral("unsupported_platform: This update does not include an artifact for this "
                        "computer.")},
        {{arm, linux}, A::x86_64, ClientUpdatePlatform::linux, QStringLiteral("l.zip")},
        {{arm, linux}, A::arm64, ClientUpdatePlatform::linux,
         QStringLiteral("unsupported_platform: This update does not include an artifact for this "
                        "computer.")},
    };
    for (const Case &c : cases) {
        serveFeed(release(c.artifacts));
        ClientUpdateServiceConfig made = config(c.architecture);
        made.platform = c.platform;
        const auto service = make(made);
        QString chosen;
        try {
            const ClientUpdateCheck check =
                await(service->checkForUpdates(ClientUpdateCancellation()));
            // "none" would mean that the feed held nothing newer. No row expects it, so a wrong
            // comparison of builds shows up here as well.
            chosen = check.artifact ? check.artifact->filename : QStringLiteral("none");
        } catch (const ClientUpdateException &error) {
            chosen = error.code() + QStringLiteral(": ") + error.message();
        }
        EXPECT_EQ(chosen, c.expected);
    }
    // An answer that is not newer never looks at the artifacts.
    serveFeed(release({linux}, QStringLiteral("1.4.0"), 6));
    const auto current = make();
    EXPECT_FALSE(await(current->hasAvailableUpdate(ClientUpdateCancellation())));
}

TEST_F(ClientUpdateServiceTest, AnInstalledVersionBelowTheMinimumMakesTheUpdateRequired)
{
    json record = release({archiveArtifact()});
    // Set before serveFeed signs the record, so the signature covers it. Installed 1.0.0 lies
    // below 1.1.0, which makes the newer release required and not just available.
    record["min_supported_version"] = "1.1.0";
    serveFeed(record);
    ClientUpdateServiceConfig made = config();
    made.version = QStringLiteral("1.0.0");
    const auto service = make(made);
    const ClientUpdateCheck check = await(service->checkForUpdates(ClientUpdateCancellation()));
    EXPECT_FALSE(check.meetsMinimum);
    EXPECT_TRUE(check.updateRequired());
    ASSERT_TRUE(check.release);
    EXPECT_EQ(check.release->minSupportedVersion, QStringLiteral("1.1.0"));
}

TEST_F(ClientUpdateServiceTest, OnlyThisServicesOwnFittingCheckIsDownloaded)
{
    const auto service = make();
    const auto other = make();
    // A genuine check with a signed release, but made by another service. It must be refused even
    // though both services share key, session and settings.
    const ClientUpdateCheck othersCheck = newerCheck(*other);
    // Build 6 again, so this check has no release to download.
    serveFeed(release({archiveArtifact()}, QStringLiteral("1.4.0"), 6));
    const ClientUpdateCheck upToDate = await(service->checkForUpdates(ClientUpdateCancellation()));
    const QString sha = QString(64, u'c');
    serveFeed(release({releaseArtifact("macos", "arm64", QStringLiteral("a.zip"), 1, sha),
                       releaseArtifact("macos", "universal", QStringLiteral("u.zip"), 1, sha)}));
    ClientUpdateCheck armOnIntel = await(service->checkForUpdates(ClientUpdateCancellation()));
    // Puts in an artifact that is signed and part of this very release, but made for arm64 while
    // the service runs as x86_64. Being in the release is not enough; it must also fit.
    armOnIntel.artifact = armOnIntel.release->artifacts[0];
    ClientUpdateCheck foreignArtifact = newerCheck(*service);
    // One byte more in the size is enough: the artifact no longer equals the one that was signed,
    // and the check must not be believed.
    foreignArtifact.artifact->size += 1;
    // Forgets the requests of the checks above, so the count below covers the refused downloads
    // alone.
    server.clearRequests();
    for (const ClientUpdateCheck &check : {othersCheck, upToDate, armOnIntel, foreignArtifact})
        EXPECT_EQ(failureOf(service->downloadUpdate(check, ClientUpdateCancellation())),
                  QStringLiteral("unverified_update: Check for a signed update before "
                                 "downloading it."));
    EXPECT_EQ(server.requestCount(), 0);
    // The refusal comes before anything is written; even the parent folder has not been made.
    EXPECT_FALSE(QFileInfo::exists(caches.filePath(QStringLiteral("orvo-client-updates"))));
}

TEST_F(ClientUpdateServiceTest, AVerifiedDownloadIsStagedInAPrivateFolder)
{
    const auto service = make();
    const ClientUpdateCheck check = newerCheck(*service);
    ScriptedReply reply;
    reply.chunks = {kArchive.left(10), kArchive.mid(10)};
    // The pause keeps the two pieces apart, so that each is read, written and reported by itself.
    reply.chunkDelayMs = 40;
    serveArchive(reply);
    QList<ClientUpdateProgress> progress;
    const std::shared_ptr<StagedClientUpdate> staged =
        await(service->downloadUpdate(check, ClientUpdateCancellation(),
                                      [&](const ClientUpdateProgress &p) { progress.append(p); }));
    const qint64 size = kArchive.size();
    // Progress starts with a report of zero, follows with one for each piece and repeats the full
    // size at the end. A display must therefore cope with receiving the same value twice.
    EXPECT_EQ(progress, (QList<ClientUpdateProgress>{{0, size}, {10, size}, {size, size},
                                                      {size, size}}));
    const QList<RecordedRequest> asked =
        server.requestsTo("GET", "/cp/v1/updates/artifacts/rel-1.4.0/orvo-1.4.0.zip");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].header("accept"), QByteArray("application/octet-stream"));
    EXPECT_EQ(asked[0].header("authorization"), QByteArray("Bearer token-1"));

    const QString file = staged->file();
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("orvo-1.4.0.zip"));
    QFile archive(file);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    EXPECT_EQ(archive.readAll(), kArchive);
    const QStringList folders = stagingFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(QFileInfo(file).dir().dirName(), folders[0]);
    // Only the finished file is left. The name with .partial, used while the bytes arrive, must be
    // gone by the time the caller gets the path.
    EXPECT_EQ(QDir(staged->stagingDirectory()).entryList(QDir::Files),
              QStringList{QStringLiteral("orvo-1.4.0.zip")});
    struct stat info {};
    ASSERT_EQ(::stat(staged->stagingDirectory().toLocal8Bit().constData(), &info), 0);
    // Only the owner may list, read or change the folder, so other users of the computer cannot
    // swap the archive before it is installed.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A second download of the same release gets a folder of its own.
    serveArchive(archiveReply(kArchive));
    // The same check may be used again. Separate folders keep one staged update from overwriting
    // or deleting the other.
    const auto second = await(service->downloadUpdate(check, ClientUpdateCancellation()));
    EXPECT_NE(second->stagingDirectory(), staged->stagingDirectory());
    EXPECT_EQ(stagingFolders().size(), 2);
}

TEST_F(ClientUpdateServiceTest, SizeAndDigestFailuresLeaveNoFolder)
{
    const auto service = make();
    const ClientUpdateCheck check = newerCheck(*service);
    // States one byte more than the signed size. The mismatch shows in the headers, so the
    // download must end before a file is opened, which the empty list of partial sizes confirms.
    ScriptedReply overstated = archiveReply(kArchive);
    overstated.streamed = [](qint64 offset, qint64 most) {
        return kArchive.mid(offset, most);
    };
    overstated.streamedBytes = kArchive.size();
    overstated.statedLength = kArchive.size() + 1;
    // Has no stated length, so the extra byte shows only while reading: 8 bytes first, then the
    // rest and one more.
    ScriptedReply longer;
    longer.chunks = {kArchive.left(8), kArchive.mid(8) + 'x'};
    longer.chunkDelayMs = 40;
    // Changes the content but not the length, so all size checks pass and just the digest can
    // refuse it. The copy is needed because kArchive is constant.
    ScriptedReply wrongDigest = archiveReply(QByteArray(kArchive).replace('P', 'Q'));
    // Without a stated length: a stated one that is short fails before the body.
    ScriptedReply shorter;
    shorter.chunks = {kArchive.chopped(1)};
    struct Case {
        ScriptedReply reply;
        QString expected;
    } cases[] = {
        {overstated,
         QStringLiteral("artifact_size_mismatch: The downloaded update has an invalid size.")},
        {longer, QStringLiteral(
                     "artifact_size_mismatch: The downloaded update exceeds its declared size.")},
        {archiveReply(kArchive.chopped(1)),
         QStringLiteral("artifact_size_mismatch: The downloaded update has an invalid size.")},
        {shorter,
         QStringLiteral(
             "artifact_size_mismatch: The downloaded update does not match its declared size.")},
        {wrongDigest,
         QStringLiteral(
             "artifact_hash_mismatch: The downloaded update failed its integrity check.")},
    };
    for (const Case &c : cases) {
        serveArchive(c.reply);
        QList<qint64> partialSizes;
        EXPECT_EQ(failureOf(service->downloadUpdate(
                      check, ClientUpdateCancellation(),
                      [&](const ClientUpdateProgress &) {
                          // Runs at each progress report and reads the size of the partial file on
                          // disk, which shows how much had been written by then and not just how
                          // much was received.
                          const QStringList folders = stagingFolders();
                          if (folders.size() == 1)
                              partialSizes.append(
                                  QFileInfo(caches.filePath(QStringLiteral("orvo-client-updates/") +
                                                            folders[0] +
                                                            QStringLiteral("/orvo-1.4.0.zip.partial")))
                                      .size());
                      }))
                      .toStdString(),
                  c.expected.toStdString());
        EXPECT_TRUE(stagingFolders().isEmpty()) << c.expected.toStdString();
        // Comparing addresses picks out the row by its place in the table, so moving the first two
        // rows breaks these extra checks.
        if (&c == &cases[0]) {
            EXPECT_TRUE(partialSizes.isEmpty()) << "the partial file opened";
        }
        if (&c == &cases[1]) {
            // A busy machine may read both chunks as one, which is refused before any write.
            EXPECT_TRUE(partialSizes == (QList<qint64>{0, 8}) || partialSizes == QList<qint64>{0})
                << "only the first chunk was written";
        }
    }
    // Cleaning up removes the download's own folder but keeps the parent, where other staged
    // updates may lie.
    EXPECT_TRUE(QFileInfo(caches.filePath(QStringLiteral("orvo-client-updates"))).isDir());
}

TEST_F(ClientUpdateServiceTest, CancellingADownloadAbortsItAndRemovesTheFolder)
{
    const auto service = make();
    const QByteArray big(600'000, 'z');
    // The record states the true size and digest of the large body, so nothing but the
    // cancellation can make this download fail.
    serveFeed(release({archiveArtifact(big)}));
    const ClientUpdateCheck check = await(service->checkForUpdates(ClientUpdateCancellation()));
    ScriptedReply slow;
    slow.chunks = {big.left(100'000), big.mid(100'000, 100'000), big.mid(200'000)};
    slow.chunkDelayMs = 400;
    serveArchive(slow);
    ClientUpdateCancellation cancellation;
    int reports = 0;
    EXPECT_EQ(failureOf(service->downloadUpdate(check, cancellation,
                                                [&](const ClientUpdateProgress &p) {
                                                    // Cancels from inside the progress callback, at the
                                                    // first bytes or at the second report, whichever
                                                    // comes first. With 400 ms between the pieces most
                                                    // of the body is still to come.
                                                    if (++reports == 2 || p.receivedBytes > 0)
                                                        cancellation.cancel();
                                                })),
              QStringLiteral("cancelled: The update operation was cancelled."));
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(ClientUpdateServiceTest, StagedUpdatesEndWithTheSessionUnlessReleased)
{
    const auto service = make();
    const ClientUpdateCheck check = newerCheck(*service);
    serveArchive(archiveReply(kArchive));
    const auto waiting = await(service->downloadUpdate(check, ClientUpdateCancellation()));
    const auto released = await(service->downloadUpdate(check, ClientUpdateCancellation()));
    // Hands the files to the caller: the path stays usable, but the object no longer counts as a
    // valid staged update, as ensureValid shows. From here on the end of the session must leave
    // the folder alone.
    const QString releasedFile = released->releaseForInstall();
    try {
        released->ensureValid();
        ADD_FAILURE() << "a released update stayed valid";
    } catch (const ClientUpdateException &error) {
        EXPECT_EQ(error.code(), QStringLiteral("staged_update_invalid"));
    }

    registry->closeAll();
    // The update is invalid as soon as the registry closes, but its files go later. That is why
    // the next line runs the event loop until the deletion has finished.
    EXPECT_FALSE(waiting->isValid());
    ASSERT_TRUE(processEventsUntil([&] { return waiting->isDeleted(); }));
    EXPECT_FALSE(QFileInfo::exists(waiting->stagingDirectory()));
    EXPECT_TRUE(QFileInfo::exists(releasedFile));
    try {
        waiting->file();
        ADD_FAILURE() << "an invalidated update gave its file";
    } catch (const ClientUpdateException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("This staged update is no longer available."));
    }
    // The installer deletes a released update's files itself.
    await(released->deleteFiles());
    EXPECT_FALSE(QFileInfo::exists(released->stagingDirectory()));
}

TEST_F(ClientUpdateServiceTest, DeletingTwiceOrDuringTheInvalidationDeletesOnce)
{
    const auto service = make();
    const ClientUpdateCheck check = newerCheck(*service);
    serveArchive(archiveReply(kArchive));
    const auto first = await(service->downloadUpdate(check, ClientUpdateCancellation()));
    const auto second = await(service->downloadUpdate(check, ClientUpdateCancellation()));

    // Closing the service invalidates both and starts their deletions, which run on a worker and
    // may already be done here on a fast machine; a deletion asked for meanwhile joins them.
    service->close();
    EXPECT_FALSE(first->isValid());
    EXPECT_FALSE(second->isValid());
    // Must finish only when the files are really gone, whether it joins the deletion already
    // running or finds it done. Returning early would make the next two lines fail now and then.
    await(first->deleteFiles());
    EXPECT_TRUE(first->isDeleted());
    EXPECT_FALSE(QFileInfo::exists(first->stagingDirectory()));

    // Once deleted, later calls touch nothing: a folder made again at that path stays.
    ASSERT_TRUE(QDir().mkpath(first->stagingDirectory()));
    await(first->deleteFiles());
    EXPECT_TRUE(QFileInfo::exists(first->stagingDirectory()));
}

TEST_F(ClientUpdateServiceTest, LeftoverStagingFoldersOlderThanADayGoAtTheFirstDownload)
{
    // Only the first download into an updates folder sweeps it; this test's folder is new.
    const QString parent = caches.filePath(QStringLiteral("orvo-client-updates"));
    // The nested folder makes sure that the sweep removes a whole tree and not just an empty
    // folder.
    ASSERT_TRUE(QDir().mkpath(parent + QStringLiteral("/stage-old/inner")));
    ASSERT_TRUE(QDir().mkpath(parent + QStringLiteral("/stage-recent")));
    QTemporaryDir outside;
    // The link points out of the cache. The sweep has to remove the link itself and not follow it,
    // or it would delete the file behind it.
    ASSERT_TRUE(QFile::link(outside.path(), parent + QStringLiteral("/stage-old/inner/link")));
    QFile kept(outside.filePath(QStringLiteral("kept.txt")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("mine");
    kept.close();
    std::error_code error;
    // Set after the contents are made, because adding an entry to a folder renews its time. 48
    // hours is well past the limit of one day, while stage-recent keeps the time of its creation.
    std::filesystem::last_write_time((parent + QStringLiteral("/stage-old")).toStdString(),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(48),
                                     error);
    ASSERT_FALSE(error);

    const auto service = make();
    const ClientUpdateCheck check = newerCheck(*service);
    serveArchive(archiveReply(kArchive));
    // The sweep belongs to the download; neither making the service nor the check is what this
    // test relies on to start it.
    await(service->downloadUpdate(check, ClientUpdateCancellation()));
    EXPECT_FALSE(QFileInfo::exists(parent + QStringLiteral("/stage-old")));
    EXPECT_TRUE(QFileInfo::exists(parent + QStringLiteral("/stage-recent")));
    // The file behind the link must have survived although the folder that held the link is gone.
    EXPECT_TRUE(kept.exists());
}

} // namespace
} // namespace orvo::test::update_service
