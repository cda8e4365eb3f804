// The desktop dialog's state over the real screen stack: the connector with webrtcbin at both
// ends, the signalling stand-in and the loopback computer, all on 127.0.0.1. The lease comes
// from the scripted desktop server of the dialog's own tests.

#include "ui/desktop/desktop_viewer_state.h"

#include "webrtc_screen.h"

#include "core/clock.h"
#include "models/control_plane_settings.h"

#include "gst_support.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/screen/loopback_screen_computer.h"
#include "support/screen/screen_signaling_stand_in.h"
#include "ui/desktop/desktop_viewer_fixture.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::LoopbackScreenComputer;
using test::processEventsUntil;
using test::ScreenSignalingStandIn;

const QByteArray kScreenToken = "viewer-loopback-token";
const QByteArray kScreenPath = "/v1/computers/bot-desk/screen";

std::vector<std::string> eventTypesOf(const QList<QByteArray> &inputs)
{
    std::vector<std::string> types;
    for (const QByteArray &text : inputs) {
        const Json message = Json::parse(text.toStdString(), nullptr, false);
        if (!message.is_object() || message.value("t", std::string()) != "in")
            continue;
        for (const Json &event : message.at("e"))
            types.push_back(event.value("type", std::string()) + ":" +
                            (event.contains("key") ? event.at("key").get<std::string>()
                                                   : event.value("text", std::string())) +
                            (event.value("pressed", true) ? "" : "/up"));
    }
    return types;
}

TEST(DesktopViewerLoopback, ConnectTakeControlTypeAndGiveBack)
{
    test::FakeControlPlane server;
    ScreenSignalingStandIn signaling{server, kScreenPath, kScreenToken};
    std::optional<LoopbackScreenComputer> computer;
    computer.emplace(signaling, LoopbackScreenComputer::Options{.size = {640, 480}});
    SystemClock clock;
    WebRtcScreenConnector connector;
    ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    useWebRtcScreenStack(connector, settings);
    connector.createRenderer = &createTextureScreenRenderer;
    connector.clock = &clock;
    connector.accessToken = [] { return QString::fromLatin1(kScreenToken); };

    test::FakeDesktopServer desk(clock);
    test::FakeTeachingServer teaching;
    int gatewayCloses = 0;
    DesktopViewerInputs inputs;
    inputs.settings = settings;
    inputs.ticket = {test::kBot, ScreenTransportInfo{QString::fromLatin1(kScreenPath)}};
    inputs.botId = test::kBot;
    inputs.registry = std::make_shared<SessionRequestRegistry>();
    inputs.accessToken = QStringLiteral("access-token");
    inputs.onSessionExpired = [] {};
    inputs.renewTicket = []() -> QCoro::Task<DesktopLaunchTicket> {
        co_return DesktopLaunchTicket{test::kBot,
                                      ScreenTransportInfo{QString::fromLatin1(kScreenPath)}};
    };
    DesktopViewerDialogState::Seams seams;
    seams.connect = connectThrough(&connector);
    seams.buildGateway = [&](const QString &, const ControlPlaneSettings &, Clock *) {
        return std::make_unique<test::FakeViewerGateway>(desk, teaching, gatewayCloses);
    };
    seams.clock = &clock;

    {
        DesktopViewerDialogState state(inputs, seams);
        state.start();
        ASSERT_TRUE(processEventsUntil([&] { return state.frameReady(); }, 15000))
            << "no first frame: " << state.connectionError().value_or(QString()).toStdString();
        EXPECT_EQ(state.frameSize(), QSize(640, 480));
        EXPECT_FALSE(state.connectionError());
        EXPECT_FALSE(state.canInteract()) << "read-only until a lease is held";

        // The loopback host reports no native control, so the lease reopens the transport and
        // input starts with the new session's first frame.
        state.takeControl(true);
        ASSERT_TRUE(processEventsUntil([&] { return state.canInteract(); }, 15000))
            << state.controlMessage().value_or(QString()).toStdString();
        EXPECT_EQ(desk.count(QStringLiteral("acquire")), 1);
        EXPECT_TRUE(state.lease());

        state.notePressedKey(0x26, QStringLiteral("KeyA"), QStringLiteral("a"));
        EXPECT_TRUE(state.queueInput(test::keyEvent("KeyA", true)));
        state.noteReleasedKey(0x26);
        EXPECT_TRUE(state.queueInput(test::keyEvent("KeyA", false)));
        EXPECT_TRUE(state.queueInput(test::textEvent("hi")));
        // Held when control goes back: its release goes before the lease's.
        state.notePressedKey(0x32, QStringLiteral("ShiftLeft"), std::nullopt);
        EXPECT_TRUE(state.queueInput(test::keyEvent("ShiftLeft", true)));
        ASSERT_TRUE(processEventsUntil([&] { return computer->typedText() == "hi"; }, 5000));
        ASSERT_TRUE(processEventsUntil(
            [&] { return eventTypesOf(computer->inputs()).size() == 4; }, 5000));
        EXPECT_EQ(eventTypesOf(computer->inputs()),
                  (std::vector<std::string>{"key:KeyA", "key:KeyA/up", "text:hi",
                                            "key:ShiftLeft"}));
        EXPECT_EQ(desk.count(QStringLiteral("input")), 0) << "the data channel carries input";

        auto givingBack = state.giveBackControl();
        ASSERT_TRUE(processEventsUntil([&] { return givingBack.isReady(); }, 15000));
        EXPECT_EQ(desk.count(QStringLiteral("release")), 1);
        EXPECT_FALSE(state.lease());
        EXPECT_FALSE(state.controlMessage()) << state.controlMessage()->toStdString();
        // The held key's release has arrived before control was given back: the transport
        // closed behind the lease must not take it with it.
        const std::vector<std::string> sent = eventTypesOf(computer->inputs());
        ASSERT_EQ(sent.size(), 5u) << (sent.empty() ? std::string() : sent.back());
        EXPECT_EQ(sent.back(), "key:ShiftLeft/up");
        ASSERT_TRUE(processEventsUntil([&] { return state.frameReady(); }, 15000))
            << "the read-only screen comes back";
        EXPECT_FALSE(state.queueInput(test::keyEvent("KeyB", true)));

        auto closing = state.closeAndPop();
        ASSERT_TRUE(processEventsUntil([&] { return closing.isReady(); }, 10000));
        EXPECT_EQ(desk.count(QStringLiteral("release")), 1) << "nothing left to release";
    }

    computer->vanish();
    const bool gone = processEventsUntil(
        [] {
            gst::waitForTearDowns();
            return webRtcScreenLiveCounts() == WebRtcScreenLiveCounts{};
        },
        8000);
    EXPECT_TRUE(gone) << "the viewer's pipelines were left behind";
}

} // namespace
} // namespace orvo
