// The demo control plane's update feed, as scripts/run starts it: keys made for the run, an
// install directory, and the client's feed client checking and downloading the next release.
#include "demo_routes.h"

#include "core/crypto.h"
#include "core/json.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/control_plane/transport/http_transport.h"
#include "services/updates/client_update_service.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/temp_dir.h"
#include "support/update_signing.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo::test::demo_updates {
namespace {

QString signIn(FakeControlPlane &server, const DemoCredentials &credentials)
{
    http::HttpTransport transport(http::trustConfiguration(QString::fromUtf8(server.caPem())));
    http::Request request;
    request.method = "POST";
    request.url = QUrl(server.baseUrl() + QStringLiteral("/v1/auth/login"));
    request.headers = {{"content-type", "application/json"}};
    request.body = json::dumpCompact(Json{{"username", credentials.username.toStdString()},
                                          {"password", credentials.password.toStdString()}});
    request.timeouts = http::Timeouts::jsonCall();
    const http::Response reply = await(transport.send(request));
    const std::optional<Json> body = json::parseObject(reply.body);
    return body ? QString::fromStdString((*body)["access_token"].get<std::string>()) : QString();
}

TEST(DemoUpdates, TheNextReleaseOfTheInstallIsSignedAndDownloads)
{
    QTemporaryDir run;
    const UpdateSigningKey feedKey = UpdateSigningKey::generate();
    const UpdateSigningKey archiveKey = UpdateSigningKey::generate();
    feedKey.writePrivateKeyPem(run.filePath(QStringLiteral("feed.pem")));
    archiveKey.writePrivateKeyPem(run.filePath(QStringLiteral("archive.pem")));
    const QString install = run.filePath(QStringLiteral("install"));
    writeFile(install + QStringLiteral("/package-info.json"),
              QStringLiteral("{\"version\": \"0.1.0\", \"build\": \"1\", "
                             "\"update_feed_public_key\": \"%1\"}")
                  .arg(feedKey.publicKeyBase64())
                  .toUtf8());
    writeFile(install + QStringLiteral("/Orvo"), "#!/bin/sh\n");

    FakeControlPlane server;
    server.answerUnscripted();
    DemoRoutesOptions options;
    options.password = QStringLiteral("demo-update-password");
    options.updates = DemoUpdateOptions{run.filePath(QStringLiteral("feed.pem")),
                                        run.filePath(QStringLiteral("archive.pem")), install, {}};
    const DemoCredentials credentials = installDemoRoutes(server, options);

    ClientUpdateServiceConfig config;
    config.platform = ClientUpdatePlatform::linux;
    config.architecture = currentClientArchitecture();
    config.accessToken = signIn(server, credentials);
    config.build = 1;
    config.version = QStringLiteral("0.1.0");
    const auto identity = std::make_shared<int>(0);
    config.sessionIdentity = [identity] { return identity; };
    config.registry = std::make_shared<SessionRequestRegistry>();
    config.settings = ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    config.publicKey = feedKey.publicKeyBase64();
    config.cacheDirectory = [path = run.filePath(QStringLiteral("cache"))] { return path; };
    const auto service = createClientUpdateService(config);

    const ClientUpdateCheck check = await(service->checkForUpdates(ClientUpdateCancellation()));
    ASSERT_TRUE(check.namesUpdate());
    EXPECT_EQ(check.release->version, QStringLiteral("0.1.1"));
    EXPECT_EQ(check.release->build, 2);
    EXPECT_TRUE(check.release->notes.startsWith(u"Calendar sharing now keeps recurring events"));
    EXPECT_FALSE(check.updateRequired());
    EXPECT_EQ(check.artifact->filename,
              QStringLiteral("orvo-0.1.1-linux-%1.zip")
                  .arg(clientUpdateArchitectureName(currentClientArchitecture())));
    ASSERT_TRUE(check.artifact->edSignature);

    const auto staged = await(service->downloadUpdate(check, ClientUpdateCancellation()));
    const QByteArray archive = readFile(staged->file());
    EXPECT_TRUE(archive.startsWith("PK\x03\x04"));
    EXPECT_TRUE(archive.contains("\"version\": \"0.1.1\""));
    EXPECT_TRUE(archive.contains("\"build\": \"2\""));
    EXPECT_TRUE(archive.contains("#!/bin/sh\n"));
    // The archive's own signature, under the other key.
    EXPECT_TRUE(crypto::ed25519Verify(
        QByteArray::fromBase64(archiveKey.publicKeyBase64().toLatin1()), archive,
        QByteArray::fromBase64(check.artifact->edSignature->toLatin1())));

    // Without a token the feed is refused, as every other route.
    ClientUpdateServiceConfig stranger = config;
    stranger.accessToken = QStringLiteral("not-a-token");
    const auto refused = createClientUpdateService(stranger);
    try {
        await(refused->checkForUpdates(ClientUpdateCancellation()));
        ADD_FAILURE() << "the feed answered a stranger";
    } catch (const ClientUpdateException &error) {
        EXPECT_EQ(error.statusCode(), 401);
    }
}

} // namespace
} // namespace orvo::test::demo_updates
