#include "core/clock.h"
#include "services/control_plane/transport/http_transport.h"
#include "services/control_plane/transport/system_roots.h"
#include "support/async.h"
#include "support/fake_control_plane.h"

#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QThread>

#include <atomic>

namespace orvo {
namespace {

// A stand-in for the system store that tells where and how often it was read.
struct SystemRootsProbe {
    QList<QSslCertificate> certificates;
    std::atomic<int> loads = 0;
    std::atomic<QThread *> thread = nullptr;

    http::SystemRoots::Loader loader()
    {
        return [this] {
            ++loads;
            thread = QThread::currentThread();
            return certificates;
        };
    }
};

http::Request systemRootsMeRequest(const test::FakeControlPlane &server)
{
    http::Request request;
    request.method = "GET";
    request.url = QUrl(server.baseUrl() + QStringLiteral("/v1/auth/me"));
    request.timeouts = http::Timeouts::jsonCall();
    return request;
}

TEST(SystemRoots, LoadOnceOnAWorkerWhateverTheNumberOfWaiters)
{
    SystemRootsProbe probe;
    probe.certificates = QSslCertificate::fromData(test::TestCertificates::shared().caPem);
    http::SystemRoots roots(probe.loader());
    roots.preload();
    roots.preload();
    auto first = roots.certificates();
    auto second = roots.certificates();
    EXPECT_EQ(test::await(std::move(first)), probe.certificates);
    EXPECT_EQ(test::await(std::move(second)), probe.certificates);
    EXPECT_EQ(probe.loads, 1);
    EXPECT_NE(probe.thread.load(), nullptr);
    EXPECT_NE(probe.thread.load(), QThread::currentThread());
}

// A transport whose own authority is not the server's reaches it only through the system roots
// it awaited; with the server's CA as its own it reaches it with the process's real roots.
TEST(SystemRoots, TransportTrustsTheSystemRootsAndItsOwnAuthority)
{
    test::FakeControlPlane server;
    server.reply("GET", "/v1/auth/me", test::ScriptedReply::json(200, "{}"));
    const test::TestCertificates &certificates = test::TestCertificates::shared();

    SystemRootsProbe probe;
    probe.certificates = QSslCertificate::fromData(certificates.caPem);
    http::SystemRoots roots(probe.loader());
    http::HttpTransport viaRoots(
        http::trustConfiguration(QString::fromUtf8(certificates.otherCaPem)), Clock::system(),
        roots);
    auto one = viaRoots.send(systemRootsMeRequest(server));
    auto two = viaRoots.send(systemRootsMeRequest(server));
    EXPECT_EQ(test::await(std::move(one)).status, 200);
    EXPECT_EQ(test::await(std::move(two)).status, 200);
    EXPECT_EQ(probe.loads, 1);
    EXPECT_NE(probe.thread.load(), QThread::currentThread());

    SystemRootsProbe unrelated;
    unrelated.certificates = QSslCertificate::fromData(certificates.otherCaPem);
    http::SystemRoots otherRoots(unrelated.loader());
    http::HttpTransport withoutRoots(
        http::trustConfiguration(QString::fromUtf8(certificates.otherCaPem)), Clock::system(),
        otherRoots);
    try {
        test::await(withoutRoots.send(systemRootsMeRequest(server)));
        ADD_FAILURE() << "an untrusted server was accepted";
    } catch (const http::TransportError &error) {
        EXPECT_EQ(error.kind(), http::FailureKind::tls);
    }

    http::HttpTransport withProcessRoots(
        http::trustConfiguration(QString::fromUtf8(certificates.caPem)));
    EXPECT_EQ(test::await(withProcessRoots.send(systemRootsMeRequest(server))).status, 200);
    EXPECT_EQ(server.requestCount(), 3);
}

// The store is read when a transport that adds the roots is made, before it sends anything; a
// transport that trusts the system's own authorities never has it read.
TEST(SystemRoots, ReadWhenATransportThatAddsThemIsMadeAndNeverOtherwise)
{
    const test::TestCertificates &certificates = test::TestCertificates::shared();
    SystemRootsProbe plain;
    http::SystemRoots plainRoots(plain.loader());
    http::HttpTransport withoutOwnAuthority(http::trustConfiguration(QString()), Clock::system(),
                                            plainRoots);
    SystemRootsProbe adding;
    http::SystemRoots addingRoots(adding.loader());
    http::HttpTransport withOwnAuthority(
        http::trustConfiguration(QString::fromUtf8(certificates.otherCaPem)), Clock::system(),
        addingRoots);
    for (int waited = 0; waited < 500 && adding.loads == 0; ++waited)
        QThread::msleep(10);
    EXPECT_EQ(adding.loads, 1);
    EXPECT_NE(adding.thread.load(), QThread::currentThread());
    plainRoots.release();
    EXPECT_EQ(plain.loads, 0);
}

// Every per-call gateway asks for the configuration of the same authority: each gets the one
// built first, while a text that is no certificate keeps failing however often it is asked for.
TEST(SystemRoots, TheTrustConfigurationOfOneAuthorityIsBuiltOnceAndFailuresAreNotKept)
{
    const test::TestCertificates &certificates = test::TestCertificates::shared();
    const QString pem = QString::fromUtf8(certificates.caPem);
    const QSslConfiguration first = http::trustConfiguration(pem);
    const QSslConfiguration again = http::trustConfiguration(pem);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again.caCertificates(), QSslCertificate::fromData(certificates.caPem));
    EXPECT_EQ(http::trustConfiguration(QString::fromUtf8(certificates.otherCaPem)).caCertificates(),
              QSslCertificate::fromData(certificates.otherCaPem));

    const QString notPem = QStringLiteral("not a certificate");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            http::trustConfiguration(notPem);
            ADD_FAILURE() << "a text without a certificate was taken";
        } catch (const http::TrustedCaError &error) {
            EXPECT_EQ(error.kind(), http::TrustedCaError::Kind::notPem);
        }
    }
}

} // namespace
} // namespace orvo
