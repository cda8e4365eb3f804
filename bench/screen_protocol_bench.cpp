// The remote screen's protocol, each beside its floor in the same run:
//
// - BM_ScreenParse/offer and /candidate: the strict reading of a 32 KiB offer frame and of a
//   candidate frame, beside BM_PlainJsonParse of the same text with nlohmann's ordered_json.
//   Goal: <= 1.3x.
// - BM_ScreenEncodeBatch: 16 key events made into one "in" message, beside BM_PlainJsonDump of
//   that message already built. Goal: <= 1.3x.
// - BM_ScreenConnect: the connector's open of the screen up to the session frame, over real WSS
//   to the tests' signalling stand-in on 127.0.0.1 (answering from a thread of its own), beside
//   BM_BareWebSocketOpen: a bare QWebSocket with the same headers opened to the same path, saying
//   the same hello and taking the same session frame. Goal: <= 1.2x.

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/control_plane/transport/app_user_agent.h"
#include "services/screen/screen_input.h"
#include "services/screen/screen_messages.h"
#include "services/screen/screen_session.h"
#include "services/screen/screen_signaling.h"

#include "control_plane_thread.h"
#include "event_loop.h"
#include "qt_benchmark_main.h"
#include "support/screen/screen_signaling_stand_in.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orvo::bench {
namespace {

const QByteArray kScreenPath = "/v1/computers/b1/screen";
const QByteArray kScreenToken = "screen-bench-token";
constexpr int kScreenTimeoutMs = 10'000;

// An offer whose SDP is just under 32 KiB: a video and a data section, then candidate lines.
QByteArray largeOfferFrame()
{
    // The loop stops at the first line that reaches 32,000 bytes, so the SDP passes that by less
    // than one line. The remainder keeps the address part below 250, and at 69 bytes or more a
    // line fewer than 500 are added, which holds the ports under 50,500.
    QByteArray sdp = test::ScreenSignalingStandIn::defaultSdp();
    for (int n = 0; sdp.size() < 32'000; ++n)
        sdp += "a=candidate:" + QByteArray::number(n) + " 1 udp 2122260223 10.0." +
               QByteArray::number(n % 250) + ".9 " + QByteArray::number(50000 + n) +
               " typ host generation 0\r\n";
    return test::ScreenSignalingStandIn::offerFrame(3, sdp);
}

// Both frames are built on the first call, whichever is asked for, and the references stay valid
// for the rest of the process. 0 picks the offer, and any other value the candidate.
const QByteArray &screenFrame(int which)
{
    static const QByteArray offer = largeOfferFrame();
    static const QByteArray candidate =
        R"({"t":"candidate","candidate":"candidate:1 1 udp 2122260223 10.0.0.9 50000 typ host generation 0","mid":"0","mline":0,"epoch":3})";
    return which == 0 ? offer : candidate;
}

// Has to run after the benchmark loop, since the byte total is the iteration count times the
// frame's size. The label is what pairs a strict parse with the plain parse of the same frame.
void screenFrameLabel(benchmark::State &state)
{
    state.SetLabel(state.range(0) == 0 ? "offer" : "candidate");
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(screenFrame(state.range(0)).size()));
}

void BM_ScreenParse(benchmark::State &state)
{
    // Fetched ahead of the loop so that building the frames is not timed.
    const QByteArray &frame = screenFrame(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseScreenServerMessage(frame));
    screenFrameLabel(state);
}
BENCHMARK(BM_ScreenParse)->Arg(0)->Arg(1);

// Reads the same bytes into a document and checks nothing beyond JSON syntax, so the difference
// from BM_ScreenParse is the price of the strict reading.
void BM_PlainJsonParse(benchmark::State &state)
{
    const QByteArray &frame = screenFrame(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            nlohmann::ordered_json::parse(frame.constData(), frame.constData() + frame.size()));
    screenFrameLabel(state);
}
BENCHMARK(BM_PlainJsonParse)->Arg(0)->Arg(1);

// Fills a batch to the encoder's own limit. Even positions press the key and odd ones release it.
Json keyEvents()
{
    Json events = Json::array();
    for (int i = 0; i < ScreenInputEncoder::kMaxBatchEvents; ++i)
        events.push_back(Json{{"type", "key"}, {"code", "KeyA"}, {"down", i % 2 == 0}});
    return events;
}

void BM_ScreenEncodeBatch(benchmark::State &state)
{
    const Json events = keyEvents();
    // One encoder serves all iterations, and the events are built beforehand, so the loop times
    // encodeEvents alone.
    ScreenInputEncoder encoder;
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.encodeEvents(events));
}
BENCHMARK(BM_ScreenEncodeBatch);

void BM_PlainJsonDump(benchmark::State &state)
{
    // The message is complete before the loop starts, which leaves only the writing of the text to
    // be timed.
    const Json message{{"t", "in"}, {"s", 1}, {"n", 0}, {"e", keyEvents()}};
    for (auto _ : state)
        benchmark::DoNotOptimize(message.dump());
}
BENCHMARK(BM_PlainJsonDump);

// --- opening over WSS --------------------------------------------------------------------------

bool isSessionFrame(const QByteArray &text)
{
    // Compares the first bytes without parsing, which keeps the probe cheap. It relies on "t"
    // being the first key and on there being no spaces, so a frame starting {"t": "session" would
    // not match.
    return text.startsWith(R"({"t":"session")");
}

// The stand-in on the fake's thread.
struct ScreenServer {
    ScreenServer() : server([](test::FakeControlPlane &fake) { fake.answerUnscripted(); })
    {
        server.run([this](test::FakeControlPlane &fake) {
            screen =
                std::make_unique<test::ScreenSignalingStandIn>(fake, kScreenPath, kScreenToken);
        });
    }
    ~ScreenServer()
    {
        server.run([this](test::FakeControlPlane &) { screen.reset(); });
    }
    ControlPlaneThread server;
    std::unique_ptr<test::ScreenSignalingStandIn> screen;
};

// When the connector's signalling channel delivered the session frame.
struct SessionProbe {
    // Holds the first session frame's arrival only; connectOnce empties it before each open.
    std::optional<std::chrono::steady_clock::time_point> sessionAt;
    ScreenSubscription listening;
};

QCoro::Task<std::unique_ptr<ScreenSignalingChannel>>
probedSignaling(SessionProbe *probe, QUrl uri, QString token, QSslConfiguration tls, Clock *clock,
                std::int64_t timeoutMillis)
{
    // The real signalling open does the work, and the wrapper only adds a listener before the
    // connector gets the channel. The arguments are held by value in the coroutine's frame, while
    // the probe is a plain pointer that must outlive the listener.
    QCoro::Task<std::unique_ptr<ScreenSignalingChannel>> opening =
        connectScreenSignaling(uri, token, tls, clock, timeoutMillis);
    std::unique_ptr<ScreenSignalingChannel> channel = co_await std::move(opening);
    probe->listening = channel->messages().listen([probe](const QByteArray &text) {
        if (isSessionFrame(text) && !probe->sessionAt)
            probe->sessionAt = std::chrono::steady_clock::now();
    });
    co_return channel;
}

// Satisfies the connector without drawing anything: it has no texture and ignores the stream it is
// told to show. Disposing of it ends the frame-size broadcast.
class BenchRenderer final : public ScreenRenderer {
public:
    std::optional<qint64> textureId() const override { return std::nullopt; }
    ViewBuilder viewBuilder() const override { return {}; }
    const ScreenBroadcast<QSize> &frameSizes() const override { return m_sizes; }
    void show(std::shared_ptr<ScreenMediaStream>) override {}
    QCoro::Task<> dispose() override
    {
        m_sizes.close();
        co_return;
    }

private:
    ScreenBroadcast<QSize> m_sizes;
};

QCoro::Task<std::shared_ptr<ScreenRenderer>> benchRenderer()
{
    co_return std::make_shared<BenchRenderer>();
}

QCoro::Task<> settleOpen(QCoro::Task<std::shared_ptr<DesktopRfbSession>> opening, bool *done)
{
    // The caller drops the returned task, so nobody would see an exception leave here. Success and
    // failure both end by setting the flag, which therefore has to outlive the coroutine.
    try {
        co_await std::move(opening);
    } catch (...) {
        ignoreFailure("settling a cancelled screen open in the benchmark");
    }
    *done = true;
}

// One open up to the session frame; the open is cancelled then and awaited, unmeasured.
double connectOnce(const WebRtcScreenConnector &connector, SessionProbe &probe,
                   const ControlPlaneSettings &settings)
{
    // Drops the previous open's time and subscription; an old time would end the wait below at
    // once.
    probe = SessionProbe{};
    auto cancellation = std::make_shared<DesktopViewerCancellation>();
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    // A QCoro task starts running when it is called and goes on after its handle is dropped, so
    // the open is under way when this returns.
    settleOpen(connector.connect(cancellation, settings,
                                 DesktopLaunchTicket{QStringLiteral("b1"),
                                                     ScreenTransportInfo{QString(kScreenPath)}}),
               &done);
    // The wait also ends when the open finishes early, so a failed open is reported at once and
    // not after the ten-second limit.
    if (!pumpUntil([&] { return probe.sessionAt.has_value() || done; }, kScreenTimeoutMs) ||
        !probe.sessionAt)
        throw std::runtime_error("the connector did not reach the session frame");
    const double seconds = std::chrono::duration<double>(*probe.sessionAt - start).count();
    // The time has been taken by now. Waiting for the cancelled open to end keeps its remains out
    // of the next iteration and keeps the local flag alive while it is still needed.
    cancellation->cancel();
    if (!pumpUntil([&] { return done; }, kScreenTimeoutMs))
        throw std::runtime_error("the cancelled open did not end");
    return seconds;
}

void BM_ScreenConnect(benchmark::State &state)
{
    ScreenServer server;
    const ControlPlaneSettings settings = server.server.settings();
    SessionProbe probe;
    WebRtcScreenConnector connector;
    connector.clock = &Clock::system();
    connector.accessToken = [] { return QString::fromLatin1(kScreenToken); };
    connector.connectSignaling = [&probe](QUrl uri, QString token, QSslConfiguration tls,
                                          Clock *clock, std::int64_t timeoutMillis) {
        return probedSignaling(&probe, uri, token, tls, clock, timeoutMillis);
    };
    connector.createRenderer = [] { return benchRenderer(); };
    // The open is cancelled at the session frame, before a peer is needed. Should one be asked
    // for, the throw makes the open fail.
    connector.createPeer =
        [](QList<ScreenIceServer>,
           std::shared_ptr<ScreenRenderer>) -> QCoro::Task<std::shared_ptr<ScreenPeer>> {
        throw std::runtime_error("no offer is sent in this benchmark");
    };
    // The first open reads the system roots once for the process.
    connectOnce(connector, probe, settings);
    // Manual timing is needed because connectOnce also spends time on cancelling, which the wall
    // clock would include.
    for (auto _ : state)
        state.SetIterationTime(connectOnce(connector, probe, settings));
}
BENCHMARK(BM_ScreenConnect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The bare socket: the same request headers and frames, the trusted CA alone.
double openBareOnce(const QUrl &uri, const QSslConfiguration &tls)
{
    QWebSocket socket;
    socket.setSslConfiguration(tls);
    QNetworkRequest request(uri);
    request.setRawHeader("User-Agent", AppUserAgent::value().toUtf8());
    request.setRawHeader("Authorization", "Bearer " + kScreenToken);
    std::optional<std::chrono::steady_clock::time_point> sessionAt;
    // The hello can go out only once the handshake is complete, so the measured time covers
    // connection, TLS, upgrade, hello and reply.
    QObject::connect(&socket, &QWebSocket::connected, &socket, [&socket] {
        socket.sendTextMessage(QString::fromUtf8(screenHelloMessage(1)));
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                     [&sessionAt](const QString &text) {
                         if (isSessionFrame(text.toUtf8()) && !sessionAt)
                             sessionAt = std::chrono::steady_clock::now();
                     });
    // Starts after the request and handlers are set up, so only the opening itself is measured.
    const auto start = std::chrono::steady_clock::now();
    socket.open(request);
    if (!pumpUntil([&] { return sessionAt.has_value(); }, kScreenTimeoutMs))
        throw std::runtime_error("the bare socket did not take the session frame");
    const double seconds = std::chrono::duration<double>(*sessionAt - start).count();
    // Closing falls outside the measured time, and waiting for it keeps one connection from
    // overlapping the next.
    socket.close();
    pumpUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
              kScreenTimeoutMs);
    return seconds;
}

void BM_BareWebSocketOpen(benchmark::State &state)
{
    ScreenServer server;
    const ControlPlaneSettings settings = server.server.settings();
    const QUrl uri = screenSignalingUri(settings, QString::fromLatin1(kScreenPath));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities, so the system roots play no part in checking the server.
    tls.setCaCertificates(QSslCertificate::fromData(settings.trustedCaPem.toUtf8()));
    // An unmeasured first open, matching the one in BM_ScreenConnect, so both loops start warm.
    openBareOnce(uri, tls);
    for (auto _ : state)
        state.SetIterationTime(openBareOnce(uri, tls));
}
BENCHMARK(BM_BareWebSocketOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace
} // namespace orvo::bench

// A core application is enough: the sockets need an event loop but no windows.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
