/*
 * Drives the dialog state through screen connections that fail, drop, arrive late or are cut off,
 * and checks the sentence shown, the retry timers and what gets closed. A test scripts the rig's
 * fakes first, then opens the state and lets work run with runLoop(), or moves the fake clock with
 * rig.advance(). A gate keeps a named call unanswered until letGo(), so it has to be held before
 * that call starts. Results are read from the state's getters and from counters on the fakes.
 */
#include "ui/desktop/desktop_viewer_fixture.h"

#include "services/screen/screen_session.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// The three scripted failures are used up by the open and by the retries after 1 s and 2 s, so the
// retry after 4 s is the first to succeed. A retry asks for a new ticket and the open does not:
// three renewals for four connects.
TEST(DesktopViewerBackOff, RetriesAfterOneTwoAndFourSecondsThenStartsAgainAfterAFrame)
{
    DesktopViewerRig rig;
    rig.connector.failNext(3);
    auto &state = rig.open();
    EXPECT_EQ(state.connectionError(), std::optional<QString>(QStringLiteral(
                                           "Could not connect to this bot’s live desktop.")));
    for (const std::int64_t delay : {1000, 2000, 4000}) {
        EXPECT_EQ(rig.clock.pendingDueIn(), std::vector<std::int64_t>{delay});
        const int before = rig.connector.connects;
        rig.advance(delay - 1);
        EXPECT_EQ(rig.connector.connects, before);
        rig.advance(1);
        EXPECT_EQ(rig.connector.connects, before + 1);
    }
    EXPECT_EQ(rig.ticketRenewals, 3);
    ASSERT_FALSE(state.connectionError());
    rig.connector.last()->showFrame();
    runLoop();
    EXPECT_TRUE(state.frameReady());
    EXPECT_FALSE(state.connecting());

    rig.connector.last()->disconnect();
    runLoop();
    EXPECT_EQ(state.connectionError(),
              std::optional<QString>(QStringLiteral("The live desktop connection ended.")));
    // The count started again with the frame: the first delay once more.
    std::vector<std::int64_t> due = rig.clock.pendingDueIn();
    // Searched for instead of comparing the whole list, so other timers started by the drop do not
    // matter here.
    EXPECT_NE(std::find(due.begin(), due.end(), 1000), due.end());
}

// Seven failures cover the open, five automatic retries and the one made by hand. The delay
// doubles up to 8 s and stays there, so the fifth wait is 8 s again and not 16 s.
TEST(DesktopViewerBackOff, StopsAfterFiveRetriesWithoutAFrameButTryAgainStillWorks)
{
    DesktopViewerRig rig;
    rig.connector.failNext(7, QStringLiteral("The desktop is busy."));
    auto &state = rig.open();
    for (const std::int64_t delay : {1000, 2000, 4000, 8000, 8000})
        rig.advance(delay);
    EXPECT_EQ(rig.connector.connects, 6);
    EXPECT_EQ(rig.clock.pendingCount(), 0);
    EXPECT_EQ(state.connectionError(),
              std::optional<QString>(QStringLiteral("The desktop is busy.")));

    auto retry = state.retryConnection();
    runLoop();
    EXPECT_EQ(rig.connector.connects, 7);
}

// A session marked as not reconnectable keeps its own closing text on screen and gets no automatic
// retry. A retry asked for by hand still connects.
TEST(DesktopViewerBackOff, NoRetryAfterTheScreenWasOpenedElsewhere)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    auto session = rig.connector.last();
    session->reconnectable = false;
    session->disconnect(QStringLiteral("This screen was opened on another device."));
    runLoop();
    EXPECT_EQ(state.connectionError(),
              std::optional<QString>(QStringLiteral("This screen was opened on another device.")));
    // Well past the longest retry delay of 8 s, so a wrongly armed retry would show up as a second
    // connect.
    rig.advance(20'000);
    EXPECT_EQ(rig.connector.connects, 1);
    auto retry = state.retryConnection();
    runLoop();
    EXPECT_EQ(rig.connector.connects, 2);
}

// Each row brings about a situation in which retryConnection() must not connect. An ASSERT inside
// a row leaves the arranging lambda, not the test, so the loop goes on after a failed set-up.
TEST(DesktopViewerTryAgain, DoesNothingWhileBusyHoldingALeaseOrWithoutAnError)
{
    struct Case {
        const char *name;
        std::function<void(DesktopViewerRig &)> arrange;
    };
    const std::vector<Case> cases = {
        {"no error shown", [](DesktopViewerRig &rig) { rig.openLive(); }},
        {"connecting",
         [](DesktopViewerRig &rig) {
             rig.connector.gates.hold(QStringLiteral("connect"));
             rig.open();
         }},
        {"a retry waits for its ticket",
         [](DesktopViewerRig &rig) {
             rig.connector.failNext(1);
             rig.open();
             // Held after the failed open, so it catches the ticket request of the retry due at
             // 1000 ms; retrying() stays true while that request waits.
             rig.gates.hold(QStringLiteral("ticket"));
             rig.advance(1000);
             ASSERT_TRUE(rig.state->retrying());
         }},
        {"a lease is held",
         [](DesktopViewerRig &rig) {
             // A lease whose screen could not be reopened, while its release is under way.
             rig.openLive();
             // Queued after openLive() has made its connect, so the failure hits the reopen that
             // takeControl() needs for its lease.
             rig.connector.failNext(1);
             rig.server.gates.hold(QStringLiteral("release"));
             rig.state->takeControl();
             runLoop();
             ASSERT_TRUE(rig.state->lease());
             ASSERT_TRUE(rig.state->connectionError());
             ASSERT_FALSE(rig.state->connecting());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DesktopViewerRig rig;
        c.arrange(rig);
        // Taken after arranging, because the rows differ in the connects already made: one in the
        // first row, two in the last.
        const int connects = rig.connector.connects;
        auto retry = rig.state->retryConnection();
        runLoop();
        EXPECT_EQ(rig.connector.connects, connects);
    }
}

TEST(DesktopViewerTryAgain, DoesNothingWhileATakeControlRuns)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    rig.server.gates.hold(QStringLiteral("acquire"));
    state.takeControl();
    runLoop();
    auto retry = state.retryConnection();
    runLoop();
    EXPECT_EQ(rig.connector.connects, 1);
    EXPECT_EQ(rig.ticketRenewals, 0);
}

// An announcement invalidates the picture even at an unchanged size, and a ready frame counts only
// if its size equals the announced one: 1024 by 768 is ignored, 1280 by 800 ends the wait. With no
// runLoop() in between, the state has to handle stream events at once.
TEST(DesktopViewerFrames, SameSizeAnnouncementWhileReadyClearsTheFrameUntilTheNextFrame)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    auto session = rig.connector.last();
    session->stream.add({RemoteScreenEventType::framebufferChanged, 1280, 800, {}});
    EXPECT_FALSE(state.frameReady());
    EXPECT_TRUE(state.connecting());
    session->stream.add({RemoteScreenEventType::frameReady, 1024, 768, {}});
    EXPECT_FALSE(state.frameReady());
    session->stream.add({RemoteScreenEventType::frameReady, 1280, 800, {}});
    EXPECT_TRUE(state.frameReady());
    EXPECT_FALSE(state.connecting());
    EXPECT_EQ(state.frameSize(), std::optional<QSize>(QSize(1280, 800)));
}

// The dialog closes while its connect is unanswered. The state must close the session that arrives
// afterwards and not adopt it, or the connection would stay open behind a closed dialog.
TEST(DesktopViewerFrames, ASessionArrivingAfterTheDialogClosedIsClosedAtOnce)
{
    DesktopViewerRig rig;
    rig.connector.gates.hold(QStringLiteral("connect"));
    auto &state = rig.open();
    auto closing = state.closeAndPop();
    runLoop();
    rig.connector.gates.letGo(QStringLiteral("connect"));
    runLoop();
    ASSERT_TRUE(rig.connector.last());
    EXPECT_EQ(rig.connector.last()->closes, 1);
    EXPECT_FALSE(state.session());
}

// The text of a DesktopViewerException is shown word for word, while another exception gets a
// general sentence, so "boom" does not reach the user. Both arm the first retry at 1000 ms.
TEST(DesktopViewerFailures, ConnectFailureSentences)
{
    struct Case {
        const char *name;
        FakeConnector::Outcome outcome;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"viewer error",
         []() -> std::shared_ptr<FakeScreenSession> {
             throw DesktopViewerException(QStringLiteral("This bot’s desktop is asleep."));
         },
         QStringLiteral("This bot’s desktop is asleep.")},
        {"anything else",
         []() -> std::shared_ptr<FakeScreenSession> { throw std::runtime_error("boom"); },
         QStringLiteral("Could not connect to this bot’s live desktop.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DesktopViewerRig rig;
        rig.connector.script.push_back(c.outcome);
        auto &state = rig.open();
        EXPECT_EQ(state.connectionError(), std::optional<QString>(c.shown));
        EXPECT_FALSE(state.connecting());
        EXPECT_EQ(rig.clock.pendingDueIn(), std::vector<std::int64_t>{1000});
    }
}

// Uses the real WebRtcScreenConnector on the rig's clock. Its refusal becomes the sentence shown
// and is retried like other connect failures.
TEST(DesktopViewerFailures, BlankTokenStartsWithoutAGatewayAndTheRealConnectorRefusesThenRetries)
{
    DesktopViewerRig rig;
    rig.accessToken = QStringLiteral("  ");
    // Declared before the state that reaches it through a pointer in the seams, so it is destroyed
    // after that state.
    WebRtcScreenConnector connector;
    connector.accessToken = [] { return QString(); };
    connector.clock = &rig.clock;
    auto seams = rig.seams();
    seams.connect = connectThrough(&connector);
    auto inputs = rig.inputs();
    inputs.ticket.screen.path = QStringLiteral("/v1/computers/bot-desk/screen");
    const LogCapture log;
    DesktopViewerDialogState state(inputs, seams);
    state.start();
    runLoop();
    EXPECT_FALSE(state.hasGateway());
    EXPECT_EQ(state.connectionError(),
              std::optional<QString>(QStringLiteral("Can’t reach your computer right now.")));
    EXPECT_TRUE(
        log.lines().contains(QStringLiteral("other: screen_unavailable reason=webrtc_not_offered")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rig.clock.pendingDueIn(), std::vector<std::int64_t>{1000});
}

// A failed ticket renewal is judged by its status: a 401 closes the dialog and reports an expired
// session, the others show a sentence and leave a retry pending. In a release recovery the
// server's text for a 409 gives way to one about the unconfirmed release.
TEST(DesktopViewerFailures, FreshTicketFailures)
{
    struct Case {
        const char *name;
        bool releaseRecovery;
        std::function<DesktopLaunchTicket()> renew;
        QString shown;
        bool retried;
    };
    const auto refuse = [](std::optional<int> status) {
        return [status]() -> DesktopLaunchTicket {
            throw ControlPlaneException(QStringLiteral("This computer is stopped."), status);
        };
    };
    const std::vector<Case> cases = {
        {"server refusal", false, refuse(409), QStringLiteral("This computer is stopped."), true},
        {"401", false, refuse(401), QStringLiteral("This computer is stopped."), false},
        {"refusal in a release recovery", true, refuse(409),
         QStringLiteral("Control release was not confirmed. Could not reconnect to a fresh "
                        "read-only desktop session."),
         true},
        {"401 in a release recovery", true, refuse(401),
         QStringLiteral("This computer is stopped."), false},
        {"other failure", false,
         []() -> DesktopLaunchTicket { throw std::runtime_error("no route"); },
         QStringLiteral("Could not request a fresh desktop session. Try again."), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DesktopViewerRig rig;
        rig.connector.failNext(1);
        auto &state = rig.open();
        rig.renewTicket = c.renew;
        auto retry = state.retryConnection(c.releaseRecovery);
        runLoop();
        // The failed open had left a retry timer of its own, so for a 401 this also shows that
        // closing removes it.
        EXPECT_EQ(rig.clock.pendingCount() > 0, c.retried);
        if (!c.retried) {
            // A 401 is the end of the sign-in session, not a sentence in the dialog.
            EXPECT_TRUE(state.isClosed());
            EXPECT_EQ(rig.sessionExpiries, 1);
            continue;
        }
        EXPECT_EQ(state.connectionError(), std::optional<QString>(c.shown));
        EXPECT_FALSE(state.retrying());
        EXPECT_FALSE(state.connecting());
    }
}

// Sign-out drops the lease locally without asking the server, yet the session is closed exactly
// once and the dialog popped once.
TEST(DesktopViewerSessionEnd, SignOutClosesTheDialogWithoutAReleaseRequest)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    ASSERT_TRUE(state.lease());
    auto session = rig.connector.last();
    rig.registry->closeAll();
    runLoop();
    EXPECT_TRUE(state.isClosed());
    EXPECT_FALSE(state.lease());
    EXPECT_EQ(rig.server.count(QStringLiteral("release")), 0);
    EXPECT_EQ(session->closes, 1);
    EXPECT_EQ(rig.pops, 1);
    EXPECT_GE(rig.gatewayCloses, 1);
}

// After a drop the state probes the server once. A 401 answer ends the sign-in session and closes
// the dialog; a 500 leaves both alone.
TEST(DesktopViewerSessionEnd, AProbeAnswered401EndsTheSessionAndOtherProbeFailuresChangeNothing)
{
    for (const int status : {401, 500}) {
        SCOPED_TRACE(status);
        DesktopViewerRig rig;
        rig.server.probe = [status] {
            throw ControlPlaneException(QStringLiteral("Refused."), status);
        };
        auto &state = rig.openLive();
        rig.connector.last()->disconnect();
        runLoop();
        EXPECT_EQ(rig.server.count(QStringLiteral("probe")), 1);
        EXPECT_EQ(rig.sessionExpiries, status == 401 ? 1 : 0);
        EXPECT_EQ(state.isClosed(), status == 401);
    }
}

// The probe has five seconds to answer, so the 401 let go after that must be ignored.
TEST(DesktopViewerSessionEnd, AProbeAnsweringAfterFiveSecondsEndsNothing)
{
    DesktopViewerRig rig;
    rig.server.probe = [] { throw ControlPlaneException(QStringLiteral("Refused."), 401); };
    rig.server.gates.hold(QStringLiteral("probe"));
    rig.openLive();
    // Rules out automatic reconnects, which would otherwise fall due within the 5 s advance.
    rig.connector.last()->reconnectable = false;
    rig.connector.last()->disconnect();
    runLoop();
    rig.advance(5000);
    rig.server.gates.letGo(QStringLiteral("probe"));
    runLoop();
    EXPECT_EQ(rig.sessionExpiries, 0);
}

// The release must reach the server while the session is still open, so its handler notes the
// closes at that moment: 0 then, 1 at the end.
TEST(DesktopViewerSessionEnd, ClosingInControlGivesControlBackBeforeTheSessionCloses)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    auto session = rig.connector.last();
    // Starts at -1 so that a release that never came cannot pass for one that came before the
    // close.
    int closesAtRelease = -1;
    rig.server.release = [&](const DesktopControlLease &) { closesAtRelease = session->closes; };
    auto closing = state.closeAndPop();
    runLoop();
    EXPECT_EQ(closesAtRelease, 0);
    EXPECT_EQ(session->closes, 1);
    EXPECT_TRUE(state.canPop());
    EXPECT_EQ(rig.pops, 1);
    EXPECT_FALSE(state.controlMessage());
}

// Even without closeAndPop(), dispose() leads to one release and closes gateway and session once
// each.
TEST(DesktopViewerSessionEnd, DisposingWithoutClosingReleasesInTheBackground)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    state.dispose();
    runLoop();
    EXPECT_EQ(rig.server.count(QStringLiteral("release")), 1);
    EXPECT_EQ(rig.gatewayCloses, 1);
    EXPECT_EQ(rig.connector.last()->closes, 1);
}

// No reference to the state is kept here, since reset() destroys it; the release and the gateway
// close must complete without it.
TEST(DesktopViewerSessionEnd, DestroyingInControlStillReleasesTheLease)
{
    DesktopViewerRig rig;
    rig.openInControl();
    rig.state.reset();
    runLoop();
    EXPECT_EQ(rig.server.count(QStringLiteral("release")), 1);
    EXPECT_EQ(rig.gatewayCloses, 1);
}

// While control changes hands a dropped session is expected: its text is not shown and no probe is
// sent. The drop also settles the native wait, so the reopen comes without moving the clock.
TEST(DesktopViewerExpectedDisconnect, ADropDuringTheLeaseChangeShowsNothingAndEndsTheNativeWait)
{
    DesktopViewerRig rig;
    rig.server.nativeInPlace = true;
    auto &state = rig.openLive();
    auto session = rig.connector.last();
    session->controlValue.setValue(false);
    state.takeControl();
    runLoop();
    ASSERT_TRUE(state.awaitingNativeControl());
    session->disconnect(QStringLiteral("Renegotiating."));
    runLoop();
    // The wait ended at once (no 4 s), and the transport is reopened for the lease.
    EXPECT_FALSE(state.awaitingNativeControl());
    EXPECT_EQ(rig.connector.connects, 2);
    EXPECT_FALSE(state.connectionError());
    EXPECT_EQ(rig.server.count(QStringLiteral("probe")), 0);
}

// The shape set by prepare must be picked up as the starting value, and a later change is followed
// without a runLoop() in between.
TEST(DesktopViewerCursor, FollowsTheSessionsCursorShape)
{
    DesktopViewerRig rig;
    rig.connector.prepare = [](FakeScreenSession &s) { s.cursor.setValue(QStringLiteral("text")); };
    auto &state = rig.openLive();
    EXPECT_EQ(state.remoteCursorShape(), std::optional<QString>(QStringLiteral("text")));
    rig.connector.last()->cursor.setValue(QStringLiteral("pointer"));
    EXPECT_EQ(state.remoteCursorShape(), std::optional<QString>(QStringLiteral("pointer")));
}

} // namespace
} // namespace orvo::test
