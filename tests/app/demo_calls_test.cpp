// Nova's Calls tab and call button through the window against the demo control plane: the history
// over two pages, a live transcript, and a call in the demo's media room (a test tone for the
// microphone), muted and hung up, after which it is ended and shown in the history.
#include "demo_app_host.h"
#include "demo_call_devices.h"

#include "ui/home/home_state.h"
#include "ui/voice/calls_page.h"
#include "voice_room.h"

#include "support/voice_room/voice_room_stand_in.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kLiveCall = QStringLiteral("5b1f0c2e-8a4d-4f3b-9e6a-1c2d3e4f5a01");

TEST(DemoCalls, HistoryTranscriptAndACallWithNova)
{
    test::DemoAppService service(QStringLiteral("e2e-demo-password"));
    auto host = std::make_unique<test::DemoAppHost>();
    test::DemoCallDevices call;
    const std::shared_ptr<test::DemoCallDevices::Heard> &heard = call.heard;
    host->context.voiceDevices = &call.devices;
    ASSERT_NO_FATAL_FAILURE(host->start());
    ASSERT_NO_FATAL_FAILURE(host->signIn(service.credentials));
    OrvoHome *home = host->home();
    ASSERT_TRUE(home);

    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("nova")));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-tab-calls")));
    CallsPage *calls = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            calls = home->findChild<CallsPage *>(QStringLiteral("calls-nova"));
            return calls && calls->sessions().size() == 20;
        },
        20000));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("calls-load-older")));
    ASSERT_TRUE(test::processEventsUntil([&] { return calls->sessions().size() == 24; }, 20000));

    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("call-history-") + kLiveCall));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return calls->transcript() && calls->transcript()->entries.size() == 4; }, 20000));
    EXPECT_EQ(calls->transcript()->captureStatus, QStringLiteral("live"));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("call-transcript-back")));

    // The call button: the demo grants a session on its own host and port, the room joins, Nova
    // greets the caller and listens; the tone of this test's microphone reaches the room.
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-action-call")));
    auto *room = service.server.findChild<test::VoiceRoomStandIn *>();
    ASSERT_TRUE(room);
    ASSERT_TRUE(test::processEventsUntil([&] { return host->callListening(); }, 60000));
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return heard->buffers.load() > 20 && heard->peak.load() > 0.05; }, 20000))
        << "buffers " << heard->buffers.load() << ", peak " << heard->peak.load();
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return room->receivedBuffers() > 20 && room->receivedPeak() > 0.05; }, 20000))
        << "buffers " << room->receivedBuffers() << ", peak " << room->receivedPeak();
    EXPECT_EQ(service.server.requestsTo("POST", "/v1/computers/nova/voice/sessions").size(), 1);

    // Mute, then hang up: the room hears of both, and the session ends on the server.
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("call-card-microphone")));
    ASSERT_TRUE(room->waitForRequest(livekit::SignalRequest::kMute, 1, 20000));
    EXPECT_TRUE(room->requestsOf(livekit::SignalRequest::kMute).last().mute().muted());
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("call-card-end")));
    ASSERT_TRUE(room->waitForRequest(livekit::SignalRequest::kLeave, 1, 20000));
    ASSERT_TRUE(test::processEventsUntil([&] { return service.endedAVoiceSession(); }, 20000));
    // The ended call tops the reloaded history.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return !calls->sessions().isEmpty() && calls->sessions().first().sessionId != kLiveCall;
        },
        20000));
    EXPECT_EQ(calls->sessions().first().status, QStringLiteral("ended"));
    EXPECT_EQ(calls->sessions().size(), 20);
    // Its transcript holds what Nova said, starting with the greeting.
    ASSERT_NO_FATAL_FAILURE(
        host->click(QStringLiteral("call-history-") + calls->sessions().first().sessionId));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return calls->transcript() && !calls->transcript()->entries.isEmpty(); }, 20000));
    EXPECT_EQ(calls->transcript()->entries.first().text,
              QStringLiteral("Hi, it's Nova. I'm listening. What can I do for you today?"));
}

} // namespace
} // namespace orvo
