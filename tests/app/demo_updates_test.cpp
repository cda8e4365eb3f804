// The demo control plane's update feed, as scripts/run starts it: keys made for the run, an
// install directory, and the client's feed client checking and downloading the next release.
#include "demo_update_run.h"

#include "core/crypto.h"
#include "services/updates/client_update_service.h"

#include "support/async.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace orvo::test::demo_updates {
namespace {

TEST(DemoUpdates, TheNextReleaseOfTheInstallIsSignedAndDownloads)
{
    DemoUpdateRun run;
    const QString install = run.path(QStringLiteral("install"));
    writeFile(install + QStringLiteral("/package-info.json"),
              QStringLiteral("{\"version\": \"0.1.0\", \"build\": \"1\", "
                             "\"update_feed_public_key\": \"%1\"}")
                  .arg(run.feedKey.publicKeyBase64())
                  .toUtf8());
    writeFile(install + QStringLiteral("/Orvo"), "#!/bin/sh\n");
    run.start(install);

    const ClientUpdateServiceConfig config = run.clientConfig(QStringLiteral("0.1.0"), 1);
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
        QByteArray::fromBase64(run.archiveKey.publicKeyBase64().toLatin1()), archive,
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
