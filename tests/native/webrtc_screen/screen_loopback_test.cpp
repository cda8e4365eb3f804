#include "webrtc_screen.h"

#include "core/clock.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/screen/screen_errors.h"
#include "services/screen/screen_session.h"

#include "gst_support.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/screen/loopback_screen_computer.h"
#include "support/screen/screen_signaling_stand_in.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace orvo {
namespace {

using test::LoopbackScreenComputer;
using test::processEventsUntil;
using test::ScreenSignalingStandIn;

const QByteArray kToken = "loopback-token-85";
const QByteArray kPath = "/v1/computers/nova/screen";

struct Opened {
    std::shared_ptr<DesktopRfbSession> session;
    std::exception_ptr failure;
    bool done = false;
};

QCoro::Task<> openInto(QCoro::Task<std::shared_ptr<DesktopRfbSession>> task,
                       std::shared_ptr<Opened> opened)
{
    try {
        opened->session = co_await std::move(task);
    } catch (...) {
        opened->failure = std::current_exception();
    }
    opened->done = true;
}

QCoro::Task<> settleBarrier(std::shared_ptr<DesktopRfbSession> session,
                            std::shared_ptr<std::optional<QString>> result,
                            std::shared_ptr<QString> failure)
{
    try {
        auto waiting = session->barrier();
        *result = co_await waiting;
    } catch (const DesktopViewerException &error) {
        *failure = error.message();
    }
}

// The real connector over loopback: the demo's own signalling stand-in, the loopback computer,
// webrtcbin at both ends and the texture renderer.
struct Loopback {
    explicit Loopback(LoopbackScreenComputer::Options options = {})
        : computer(signaling, std::move(options))
    {
        useWebRtcScreenStack(connector, settings);
        connector.createRenderer = &createTextureScreenRenderer;
        connector.clock = &clock;
        connector.accessToken = [] { return QString::fromLatin1(kToken); };
    }

    ~Loopback()
    {
        if (session)
            test::await(session->close());
        session.reset();
        computer.vanish();
        // Nothing of the session may stay behind: pipelines and their elements are finalised.
        const bool gone = processEventsUntil(
            [] {
                gst::waitForTearDowns();
                return webRtcScreenLiveCounts() == WebRtcScreenLiveCounts{};
            },
            8000);
        const WebRtcScreenLiveCounts left = webRtcScreenLiveCounts();
        EXPECT_TRUE(gone) << left.pipelines << " pipelines, " << left.elements << " elements ("
                          << gst::liveElementNames() << ") and " << left.channels
                          << " data channels were left";
    }

    // Connects and waits for the session; fails the test when it does not open.
    void connect()
    {
        auto opened = std::make_shared<Opened>();
        openInto(connector.connect(cancellation, settings,
                                   DesktopLaunchTicket{QStringLiteral("nova"),
                                                       ScreenTransportInfo{QString::fromLatin1(kPath)}}),
                 opened);
        ASSERT_TRUE(processEventsUntil([&] { return opened->done; }, 15000)) << "no session";
        if (opened->failure) {
            try {
                std::rethrow_exception(opened->failure);
            } catch (const DesktopViewerException &error) {
                FAIL() << error.message().toStdString();
            }
        }
        session = opened->session;
        subscription = session->events().listen(
            [this](const RemoteScreenEvent &event) { events.push_back(event); });
    }

    // The hello arrives once "ctl" is open.
    bool waitForHello()
    {
        return processEventsUntil(
            [&] { return session->diagnostics().value().contains(QStringLiteral("encoder")); },
            5000);
    }

    bool waitForEvent(const RemoteScreenEvent &event, int timeoutMs = 8000)
    {
        return processEventsUntil(
            [&] { return std::find(events.begin(), events.end(), event) != events.end(); },
            timeoutMs);
    }

    test::FakeControlPlane server;
    ScreenSignalingStandIn signaling{server, kPath, kToken};
    LoopbackScreenComputer computer;
    SystemClock clock;
    ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    WebRtcScreenConnector connector;
    std::shared_ptr<DesktopViewerCancellation> cancellation =
        std::make_shared<DesktopViewerCancellation>();
    std::shared_ptr<DesktopRfbSession> session;
    ScreenSubscription subscription;
    std::vector<RemoteScreenEvent> events;
};

RemoteScreenEvent frameReady(int width, int height)
{
    return {RemoteScreenEventType::frameReady, width, height, {}};
}

TEST(ScreenLoopback, FirstFrameHelloAndInputRoundTrip)
{
    Loopback loopback;
    loopback.connect();
    ASSERT_TRUE(loopback.session);
    EXPECT_TRUE(loopback.waitForEvent(frameReady(640, 480)));

    ASSERT_TRUE(loopback.waitForHello());
    // Both ends stream: neither the sender's nor the viewer's pipeline keeps its messages.
    EXPECT_EQ(gst::pipelinesHoldingMessages(), 0);
    const QVariantMap diagnostics = loopback.session->diagnostics().value();
    EXPECT_EQ(diagnostics.value(QStringLiteral("encoder")), QVariant(QStringLiteral("vp8")));
    EXPECT_EQ(diagnostics.value(QStringLiteral("width")).toInt(), 640);
    EXPECT_EQ(diagnostics.value(QStringLiteral("height")).toInt(), 480);

    loopback.session->setInputEnabled(true);
    const Json events = Json::array({Json{{"type", "text"}, {"text", "héllo"}}});
    EXPECT_TRUE(loopback.session->sendInput(events));
    loopback.session->sendMove(12, 34);
    ASSERT_TRUE(processEventsUntil(
        [&] { return !loopback.computer.inputs().isEmpty() && !loopback.computer.moves().isEmpty(); },
        5000));
    EXPECT_EQ(loopback.computer.inputs().first(),
              QByteArray(R"({"t":"in","s":1,"n":0,"e":[{"type":"text","text":"héllo"}]})"));
    EXPECT_EQ(loopback.computer.moves().first(), QByteArray(R"({"t":"mv","n":1,"x":12,"y":34})"));
    EXPECT_EQ(loopback.computer.typedText(), QStringLiteral("héllo"));

    auto acked = std::make_shared<std::optional<QString>>();
    auto failure = std::make_shared<QString>();
    settleBarrier(loopback.session, acked, failure);
    ASSERT_TRUE(processEventsUntil([&] { return acked->has_value() || !failure->isEmpty(); }, 5000));
    EXPECT_EQ(*acked, QStringLiteral("applied:1")) << failure->toStdString();
}

RemoteScreenEvent resized(int width, int height)
{
    return {RemoteScreenEventType::framebufferChanged, width, height, {}};
}

TEST(ScreenLoopback, SizeChangeMidStreamIsAnnouncedThenShown)
{
    Loopback loopback;
    loopback.connect();
    ASSERT_TRUE(loopback.waitForEvent(frameReady(640, 480)));
    loopback.computer.setSize({1280, 720});
    ASSERT_TRUE(loopback.waitForEvent(frameReady(1280, 720)));
    const auto changed = std::find(loopback.events.begin(), loopback.events.end(), resized(1280, 720));
    const auto ready = std::find(loopback.events.begin(), loopback.events.end(), frameReady(1280, 720));
    ASSERT_NE(changed, loopback.events.end());
    EXPECT_LT(changed, ready) << "the new size is announced before its first frame";
}

TEST(ScreenLoopback, StatsNameTheHostPair)
{
    Loopback loopback;
    loopback.connector.statsIntervalMillis = 300;
    loopback.connect();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return loopback.session->diagnostics().value().value(QStringLiteral("pair")) ==
                   QVariant(QStringLiteral("host"));
        },
        20000));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            const QList<QByteArray> frames = loopback.signaling.frames();
            return std::any_of(frames.begin(), frames.end(), [](const QByteArray &frame) {
                return frame.startsWith(R"({"t":"stats")") && frame.contains(R"("pair":"host")");
            });
        },
        20000));
}

TEST(ScreenLoopback, H264StreamShows)
{
    LoopbackScreenComputer::Options options;
    options.encoder = QStringLiteral("h264");
    options.size = {800, 600};
    Loopback loopback(options);
    loopback.connect();
    EXPECT_TRUE(loopback.waitForEvent(frameReady(800, 600)));
    ASSERT_TRUE(loopback.waitForHello());
    EXPECT_EQ(loopback.session->diagnostics().value().value(QStringLiteral("encoder")),
              QVariant(QStringLiteral("h264")));
}

TEST(ScreenLoopback, ClosedControlChannelRefusesInput)
{
    Loopback loopback;
    loopback.connect();
    ASSERT_TRUE(loopback.waitForHello());
    loopback.session->setInputEnabled(true);
    ASSERT_TRUE(loopback.session->sendInput(Json::array({Json{{"type", "text"}, {"text", "a"}}})));
    loopback.computer.closeControl();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            return !loopback.session->sendInput(
                Json::array({Json{{"type", "text"}, {"text", "b"}}}));
        },
        5000));
}

TEST(ScreenLoopback, DroppedIceReconnectsWithANewOffer)
{
    Loopback loopback;
    loopback.connect();
    ASSERT_TRUE(loopback.waitForEvent(frameReady(640, 480)));
    loopback.events.clear();
    loopback.computer.dropIce();
    ASSERT_TRUE(processEventsUntil([&] { return loopback.computer.offers() == 2; }, 15000))
        << "no new offer";
    ASSERT_TRUE(loopback.waitForEvent(frameReady(640, 480), 10000));
    EXPECT_EQ(std::count(loopback.events.begin(), loopback.events.end(), resized(640, 480)), 1)
        << "one reconnect frame";
}

TEST(ScreenLoopback, VanishedComputerEndsTheSession)
{
    Loopback loopback;
    loopback.connect();
    ASSERT_TRUE(loopback.waitForEvent(frameReady(640, 480)));
    loopback.computer.vanish();
    // A silent transport asks for a reconnect; nothing answers it.
    ASSERT_TRUE(processEventsUntil(
        [&] { return loopback.signaling.frames().contains(R"({"t":"reconnect"})"); }, 8000));
    QElapsedTimer sinceReconnect;
    sinceReconnect.start();
    const RemoteScreenEvent ended{RemoteScreenEventType::disconnected, 0, 0,
                                  QStringLiteral("The live desktop connection ended.")};
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return std::any_of(loopback.events.begin(), loopback.events.end(),
                               [&](const RemoteScreenEvent &event) {
                                   return event.type == RemoteScreenEventType::disconnected;
                               });
        },
        15000));
    EXPECT_LE(sinceReconnect.elapsed(), 11000) << "the media time-out is 10 s";
    const auto disconnected =
        std::find_if(loopback.events.begin(), loopback.events.end(), [](const RemoteScreenEvent &e) {
            return e.type == RemoteScreenEventType::disconnected;
        });
    EXPECT_EQ(disconnected->message, ended.message);

}

} // namespace
} // namespace orvo
