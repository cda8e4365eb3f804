#pragma once

#include "demo_routes.h"

#include "core/json.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/control_plane/transport/http_transport.h"
#include "services/updates/client_update_service.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/update_signing.h"

#include <QTemporaryDir>

#include <memory>

namespace orvo::test {

// What scripts/run sets up for the update feed, inside a test: two keys made for the run with
// their private halves written where the demo control plane reads them, and the control plane
// signing the next release of an install directory that the test has filled, signed in as the
// demo account.
struct DemoUpdateRun {
    QTemporaryDir run;
    UpdateSigningKey feedKey = UpdateSigningKey::generate();
    UpdateSigningKey archiveKey = UpdateSigningKey::generate();
    FakeControlPlane server;
    QString accessToken;

    QString path(const QString &relative) const { return run.filePath(relative); }

    // The demo routes with the next release of `installDirectory`, as it is now; then the sign-in.
    void start(const QString &installDirectory)
    {
        feedKey.writePrivateKeyPem(path(QStringLiteral("feed.pem")));
        archiveKey.writePrivateKeyPem(path(QStringLiteral("archive.pem")));
        server.answerUnscripted();
        DemoRoutesOptions options;
        options.password = QStringLiteral("demo-update-password");
        options.updates = DemoUpdateOptions{path(QStringLiteral("feed.pem")),
                                            path(QStringLiteral("archive.pem")),
                                            installDirectory,
                                            {}};
        accessToken = signIn(installDemoRoutes(server, options));
    }

    // The client's feed client for the installed `version` and `build`, as the demo account.
    ClientUpdateServiceConfig clientConfig(const QString &version, qint64 build) const
    {
        ClientUpdateServiceConfig config;
        config.platform = ClientUpdatePlatform::linux;
        config.architecture = currentClientArchitecture();
        config.accessToken = accessToken;
        config.build = build;
        config.version = version;
        const auto identity = std::make_shared<int>(0);
        config.sessionIdentity = [identity] { return identity; };
        config.registry = std::make_shared<SessionRequestRegistry>();
        config.settings = ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        config.publicKey = feedKey.publicKeyBase64();
        config.cacheDirectory = [cache = path(QStringLiteral("cache"))] { return cache; };
        return config;
    }

private:
    QString signIn(const DemoCredentials &credentials)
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
        return body ? QString::fromStdString((*body)["access_token"].get<std::string>())
                    : QString();
    }
};

} // namespace orvo::test
