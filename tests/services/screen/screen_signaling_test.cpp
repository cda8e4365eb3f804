/*
 * Opens screen signaling WebSockets against a local TLS server and checks what the resulting
 * channel, or the refusal, reports. The plain helpers for the address, the TLS configuration and
 * the status text are tested without a network. An open runs as a coroutine: settleOpen stores its
 * result in a shared OpenOutcome while the test spins the event loop until done is set. The
 * fixture uses a real clock, whereas the timing tests pass a ManualClock, so their deadlines fall
 * due only when the test advances it.
 */
#include "core/clock.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/transport/app_user_agent.h"
#include "services/screen/screen_errors.h"
#include "services/screen/screen_signaling.h"

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/log_capture.h"
#include "support/screen/screen_signaling_stand_in.h"

#include <gtest/gtest.h>

#include <QTcpServer>

namespace orvo {
namespace {

using test::processEventsUntil;
using test::ScreenSignalingStandIn;

// Distinctive enough that finding it in a log line, path or header value can only mean the token
// itself got there.
const QByteArray kSentinelToken = "sentinel-token-7f3a9c";
const QByteArray kScreenPath = "/v1/computers/b1/screen";

TEST(ScreenSignalingUri, KeepsHostAndStatedPortOnly)
{
    const auto uri = [](const char *base) {
        return screenSignalingUri(ControlPlaneSettings{QString::fromLatin1(base), ""},
                                  QStringLiteral("/v1/computers/b1/screen"))
            .toString();
    };
    EXPECT_EQ(uri("https://h.example:8443/some/path/"),
              QStringLiteral("wss://h.example:8443/v1/computers/b1/screen"));
    // Surrounding blanks are trimmed, and no port is added when the base states none.
    EXPECT_EQ(uri("  https://h.example  "),
              QStringLiteral("wss://h.example/v1/computers/b1/screen"));
    // 443 is the default port for wss, yet it stays because the base wrote it out.
    EXPECT_EQ(uri("https://h.example:443"),
              QStringLiteral("wss://h.example:443/v1/computers/b1/screen"));
    // In turn: no TLS, credentials in the address, no host, no scheme, and nothing at all. Each
    // ends in the same sentence for the user.
    for (const char *refused :
         {"http://h.example", "https://user:pw@h.example", "https://", "h", ""}) {
        try {
            uri(refused);
            // Reached only when the call did not throw.
            ADD_FAILURE() << refused << " was taken";
        } catch (const DesktopViewerException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Enter a valid HTTPS Orvo server URL."))
                << refused;
        }
    }
}

TEST(DesktopSecurityContext, TrustsTheSystemRootsAndTheGivenCa)
{
    const QString base = QStringLiteral("https://h.example");
    // A CA setting of nothing but whitespace counts as no CA, rather than as a malformed one.
    const QSslConfiguration plain = desktopSecurityContext({base, "  \n"});
    EXPECT_TRUE(plain.caCertificates().isEmpty()) << "no list of its own: the system roots rule";
    EXPECT_EQ(plain.peerVerifyMode(), QSslSocket::VerifyPeer);

    const QString ca = QString::fromUtf8(test::TestCertificates::shared().caPem);
    EXPECT_EQ(desktopSecurityContext({base, ca}).caCertificates(),
              QSslCertificate::fromData(ca.toUtf8(), QSsl::Pem));

    // The two sentences tell two failures apart: the first text is cut off before its END marker,
    // so it lacks the PEM form, while the second has both markers around a body that does not
    // decode.
    const std::vector<std::pair<QString, QString>> refused{
        {ca.left(ca.indexOf(QStringLiteral("-----END CERTIFICATE-----"))),
         QStringLiteral("The trusted CA must be a PEM-encoded certificate.")},
        {QStringLiteral("-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----"),
         QStringLiteral("Orvo could not read the trusted CA certificate.")},
    };
    for (const auto &[pem, sentence] : refused) {
        try {
            desktopSecurityContext({base, pem});
            ADD_FAILURE() << "taken: " << pem.toStdString();
        } catch (const DesktopViewerException &error) {
            EXPECT_EQ(error.message(), sentence);
        }
    }
}

TEST(ScreenSignalingStatus, ReadsThreeDigitsAfterThePhrase)
{
    EXPECT_EQ(
        screenSignalingStatus(QStringLiteral("Unhandled http status code: 401 (Unauthorized).")),
        401);
    // Only two digits stand before the dot, so no status is read, not even 40.
    EXPECT_EQ(screenSignalingStatus(QStringLiteral("status code: 40.")), std::nullopt);
    // The phrase is matched with its case: a capital S is enough to miss it.
    EXPECT_EQ(screenSignalingStatus(QStringLiteral("Status code: 401")), std::nullopt);
    EXPECT_EQ(screenSignalingStatus(QStringLiteral("Connection refused")), std::nullopt);
}

// Result of one open, shared by the test and the coroutine that fills it. A set refused without a
// channel is an open that was turned down.
struct OpenOutcome {
    std::unique_ptr<ScreenSignalingChannel> channel;
    std::optional<ScreenSignalingRefused> refused;
    bool done = false;
};

// Takes the task by value so that the coroutine frame owns it across the suspension. Only
// ScreenSignalingRefused is caught: with another exception done stays false, and the test fails at
// its wait instead of mistaking it for a refusal.
QCoro::Task<> settleOpen(QCoro::Task<std::unique_ptr<ScreenSignalingChannel>> task,
                         std::shared_ptr<OpenOutcome> outcome)
{
    try {
        outcome->channel = co_await std::move(task);
    } catch (const ScreenSignalingRefused &refused) {
        outcome->refused = refused;
    }
    // Set last, so whoever sees done also sees the channel or the refusal.
    outcome->done = true;
}

class ScreenSignalingChannelTest : public ::testing::Test {
protected:
    // Starts an open and returns without waiting for it; callers spin the event loop until done.
    // Without a ca the server's own CA is trusted, and passing another one makes the TLS check
    // fail.
    std::shared_ptr<OpenOutcome> open(const QByteArray &path = kScreenPath,
                                      const QByteArray &token = kSentinelToken,
                                      std::optional<QByteArray> ca = std::nullopt)
    {
        const ControlPlaneSettings settings{server.baseUrl(),
                                            QString::fromUtf8(ca.value_or(server.caPem()))};
        // Shared ownership keeps the outcome alive for the coroutine even if the test has already
        // let go of its copy.
        auto outcome = std::make_shared<OpenOutcome>();
        settleOpen(connectScreenSignaling(screenSignalingUri(settings, QString::fromLatin1(path)),
                                          QString::fromLatin1(token),
                                          desktopSecurityContext(settings), &clock),
                   outcome);
        return outcome;
    }
    std::unique_ptr<ScreenSignalingChannel> connected()
    {
        const auto outcome = open();
        EXPECT_TRUE(processEventsUntil([&] { return outcome->done; }));
        EXPECT_TRUE(outcome->channel) << (outcome->refused ? outcome->refused->what() : "");
        EXPECT_TRUE(processEventsUntil([&] { return screen.isConnected(); }));
        return std::move(outcome->channel);
    }

    test::FakeControlPlane server;
    ScreenSignalingStandIn screen{server, kScreenPath, kSentinelToken};
    SystemClock clock;
};

TEST_F(ScreenSignalingChannelTest, UpgradeCarriesBearerAndUserAgentAndTextFramesFlow)
{
    // The user agent is global state. It is set before the upgrade that sends it and reset before
    // the first assertion that could leave the test early, so other tests do not inherit it.
    AppUserAgent::loadFrom(QStringLiteral("2.3.0"), QStringLiteral("84"));
    std::unique_ptr<ScreenSignalingChannel> channel = connected();
    AppUserAgent::resetForTesting();
    ASSERT_TRUE(channel);
    ASSERT_EQ(screen.upgrades().size(), 1);
    const test::RecordedRequest upgrade = screen.upgrades().first();
    EXPECT_EQ(upgrade.method, QByteArray("GET"));
    EXPECT_EQ(upgrade.path, kScreenPath);
    EXPECT_EQ(upgrade.header("Authorization"), "Bearer " + kSentinelToken);
    EXPECT_EQ(upgrade.header("User-Agent"), QByteArray("OrvoDesktop/2.3.0+84"));
    EXPECT_FALSE(upgrade.hasHeader("Sec-WebSocket-Extensions")) << "no compression is offered";
    EXPECT_TRUE(upgrade.query.isEmpty());

    QList<QByteArray> received;
    bool ended = false;
    const ScreenSubscription listening = channel->messages().listen(
        [&](const QByteArray &text) { received.append(text); }, [&] { ended = true; });
    channel->send(R"({"t":"hello"})");
    ASSERT_TRUE(screen.waitForFrames(1));
    EXPECT_EQ(screen.frames().first(), QByteArray(R"({"t":"hello"})"));
    // The stand-in answers a hello with the session frame; a binary frame is never delivered.
    screen.sendBinary("\x01\x02");
    // Large, but below the 65537 bytes that end a channel in the oversized test, so it must arrive
    // whole. It is sent after the binary frame: had that one been delivered, it would show up in
    // the list before the offer.
    const QByteArray offer = ScreenSignalingStandIn::offerFrame(1, QByteArray(32768, 'a'));
    screen.sendText(offer);
    ASSERT_TRUE(processEventsUntil([&] { return received.size() >= 2; }));
    EXPECT_EQ(received, (QList<QByteArray>{ScreenSignalingStandIn::sessionFrame(), offer}));

    test::await(channel->close());
    EXPECT_TRUE(ended);
    // The close code reaches the server through the event loop, hence the wait. 1000 is the
    // WebSocket code for a normal closure.
    ASSERT_TRUE(processEventsUntil([&] { return screen.clientCloseCode().has_value(); }));
    EXPECT_EQ(screen.clientCloseCode(), 1000);
    // After the close, a send is dropped and a second close still completes.
    channel->send(R"({"t":"late"})");
    test::await(channel->close());
    // The condition never holds, so this simply runs the event loop for 50 ms, time for a wrongly
    // sent frame to arrive. The count then still shows the hello alone.
    processEventsUntil([] { return false; }, 50);
    EXPECT_EQ(screen.frames().size(), 1);
}

TEST_F(ScreenSignalingChannelTest, RefusalsAndUnreachableServers)
{
    const auto wrongToken = open(kScreenPath, "other-token");
    ASSERT_TRUE(processEventsUntil([&] { return wrongToken->done; }));
    ASSERT_TRUE(wrongToken->refused);
    EXPECT_EQ(wrongToken->refused->status(), 401) << "from Qt's own error text";

    server.reply("GET", "/v1/computers/b2/screen", test::ScriptedReply::json(403, "{}"));
    const auto forbidden = open("/v1/computers/b2/screen");
    ASSERT_TRUE(processEventsUntil([&] { return forbidden->done; }));
    ASSERT_TRUE(forbidden->refused);
    EXPECT_EQ(forbidden->refused->status(), 403);

    // The handshake fails before any HTTP response exists, which is why the refusal carries no
    // status.
    const auto untrusted =
        open(kScreenPath, kSentinelToken, test::TestCertificates::shared().otherCaPem);
    ASSERT_TRUE(processEventsUntil([&] { return untrusted->done; }));
    ASSERT_TRUE(untrusted->refused);
    EXPECT_EQ(untrusted->refused->status(), std::nullopt);
}

TEST(ScreenSignalingOpen, RefusedConnectionAndTimeOut)
{
    // Listening and closing again yields a port number on which nothing answers, so the connection
    // is refused at TCP level.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    SystemClock clock;
    auto refused = std::make_shared<OpenOutcome>();
    settleOpen(connectScreenSignaling(QUrl(QStringLiteral("wss://127.0.0.1:%1/s").arg(port)),
                                      QStringLiteral("t"),
                                      QSslConfiguration::defaultConfiguration(), &clock),
               refused);
    ASSERT_TRUE(processEventsUntil([&] { return refused->done; }));
    ASSERT_TRUE(refused->refused);
    EXPECT_EQ(refused->refused->status(), std::nullopt);

    test::FakeControlPlane server;
    test::ScriptedReply silent;
    silent.neverAnswer = true;
    server.reply("GET", kScreenPath, silent);
    ManualClock manual;
    const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    auto timedOut = std::make_shared<OpenOutcome>();
    settleOpen(
        connectScreenSignaling(screenSignalingUri(settings, QString::fromLatin1(kScreenPath)),
                               QStringLiteral("t"), desktopSecurityContext(settings), &manual),
        timedOut);
    // The request has to be at the server before the clock moves, so that the time out hits an
    // open waiting for its answer.
    ASSERT_TRUE(server.waitForRequests(1));
    // The limit is 5000 ms: at 4999 the open must still be pending, and the one millisecond added
    // below ends it.
    manual.advance(4999);
    processEventsUntil([] { return false; }, 20);
    EXPECT_FALSE(timedOut->done);
    manual.advance(1);
    ASSERT_TRUE(processEventsUntil([&] { return timedOut->done; }));
    ASSERT_TRUE(timedOut->refused);
    EXPECT_EQ(timedOut->refused->status(), std::nullopt);
}

TEST_F(ScreenSignalingChannelTest, OversizedFramesAndAVanishingServerEndTheChannel)
{
    for (const bool oversized : {true, false}) {
        std::unique_ptr<ScreenSignalingChannel> channel = connected();
        ASSERT_TRUE(channel);
        QList<QByteArray> received;
        bool ended = false;
        const ScreenSubscription listening = channel->messages().listen(
            [&](const QByteArray &text) { received.append(text); }, [&] { ended = true; });
        // 65537 bytes, one more than 64 KiB. The other round cuts the connection without a closing
        // handshake; listeners must see the same end in both.
        if (oversized)
            screen.sendText(QByteArray(64 * 1024 + 1, 'x'));
        else
            screen.dropSocket();
        EXPECT_TRUE(processEventsUntil([&] { return ended; })) << oversized;
        EXPECT_TRUE(received.isEmpty()) << oversized;
        // Closing a channel that has already ended must still complete.
        test::await(channel->close());
    }
}

TEST(ScreenSignalingPing, APingUnansweredWhenTheNextIsDueEndsTheSocket)
{
    test::FakeControlPlane server;
    ScreenSignalingStandIn screen{server, kScreenPath, kSentinelToken};
    // Pings follow this clock, but pongs travel over the real socket and need the event loop to
    // run.
    ManualClock clock;
    const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    auto outcome = std::make_shared<OpenOutcome>();
    settleOpen(connectScreenSignaling(
                   screenSignalingUri(settings, QString::fromLatin1(kScreenPath)),
                   QString::fromLatin1(kSentinelToken), desktopSecurityContext(settings), &clock),
               outcome);
    ASSERT_TRUE(processEventsUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->channel);
    bool ended = false;
    const ScreenSubscription listening =
        outcome->channel->messages().listen([](const QByteArray &) {}, [&] { ended = true; });

    // Answered pings keep it open.
    for (int i = 0; i < 3; ++i) {
        clock.advance(15000);
        processEventsUntil([] { return false; }, 150);
        EXPECT_FALSE(ended) << i;
    }
    // The next two fall due before the pong of the first can arrive.
    clock.advance(15000);
    clock.advance(15000);
    // No events are processed between the two advances, so the end is reported from within the
    // second advance itself.
    EXPECT_TRUE(ended);
    EXPECT_TRUE(screen.waitForDisconnect());
    test::await(outcome->channel->close());
}

TEST_F(ScreenSignalingChannelTest, TheTokenAppearsOnlyInTheAuthorizationHeader)
{
    const test::LogCapture log;
    // The wrong token contains the sentinel, so a leak of the refused token is found by the same
    // search.
    const auto refused = open(kScreenPath, kSentinelToken + "-wrong");
    ASSERT_TRUE(processEventsUntil([&] { return refused->done; }));
    ASSERT_TRUE(refused->refused);
    EXPECT_FALSE(QByteArray(refused->refused->what()).contains(kSentinelToken));
    std::unique_ptr<ScreenSignalingChannel> channel = connected();
    test::await(channel->close());
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QString::fromLatin1(kSentinelToken))) << line.toStdString();
    for (const test::RecordedRequest &upgrade : screen.upgrades()) {
        EXPECT_FALSE(upgrade.path.contains(kSentinelToken));
        EXPECT_FALSE(upgrade.query.contains(kSentinelToken));
        for (const auto &[name, value] : upgrade.headers) {
            if (value.contains(kSentinelToken)) {
                // Header names are case-insensitive in HTTP, so the name is lowered before
                // comparing.
                EXPECT_EQ(name.toLower(), QByteArray("authorization"));
            }
        }
    }
}

} // namespace
} // namespace orvo
