/*
 * Follows a control lease through the dialog state: acquired from the fake server, put into effect
 * on the screen session, renewed before it expires, and given back or lost. After an acquire the
 * lease takes effect either in place, once the session reports control, or by closing the session
 * and opening a new one. The fake server counts calls by kind and can hold them at a gate, and the
 * rig's clock drives the 4 s waits and the renewals. Sentences reach the user through
 * controlMessage(), apart from connectionError().
 */
#include "ui/desktop/desktop_viewer_fixture.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

const QString kEndedControl =
    QStringLiteral("The live desktop connection ended. Control was released.");

// The first press already shows control as taken while its acquire is unanswered. The second press
// must be dropped even with its differing argument, or two leases could be requested.
TEST(DesktopViewerTakeControl, TwoQuickPressesSendOneAcquire)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    rig.server.gates.hold(QStringLiteral("acquire"));
    state.takeControl();
    state.takeControl(true);
    runLoop();
    EXPECT_EQ(rig.server.count(QStringLiteral("acquire")), 1);
    EXPECT_TRUE(state.optimisticControl());
    EXPECT_TRUE(state.inControlPillVisible());
}

// nativeInPlace is left unset here, so the old session is closed and a second one opened with
// input enabled. Holding the lease is not enough to interact: canInteract() waits for the new
// session's first frame.
TEST(DesktopViewerTakeControl, ALeaseNotNativeInPlaceReopensAndShowsTakingControlUntilTheFirstFrame)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    auto first = rig.connector.last();
    state.takeControl();
    runLoop();
    EXPECT_EQ(first->closes, 1);
    ASSERT_EQ(rig.connector.connects, 2);
    auto second = rig.connector.last();
    EXPECT_TRUE(second->inputEnabled); // opened while control is held
    EXPECT_TRUE(state.showTakingControlStatus());
    EXPECT_FALSE(state.canInteract());
    second->showFrame();
    runLoop();
    EXPECT_FALSE(state.showTakingControlStatus());
    EXPECT_TRUE(state.canInteract());
}

// The confirmation arrives at 3999 ms, one millisecond inside the wait. The running session is
// then kept and its input switched on, so the connect count stays at 1.
TEST(DesktopViewerTakeControl, NativeInPlaceConfirmedWithinFourSecondsSwitchesInputOnWithoutReopen)
{
    DesktopViewerRig rig;
    rig.server.nativeInPlace = true;
    // New sessions start out reporting no control, so the change to true further down is what
    // confirms the lease.
    rig.connector.prepare = [](FakeScreenSession &s) { s.controlValue.setValue(false); };
    auto &state = rig.openLive();
    auto session = rig.connector.last();
    state.takeControl();
    runLoop();
    EXPECT_TRUE(state.awaitingNativeControl());
    rig.advance(3999);
    session->controlValue.setValue(true);
    runLoop();
    EXPECT_FALSE(state.awaitingNativeControl());
    EXPECT_TRUE(session->inputEnabled);
    EXPECT_EQ(rig.connector.connects, 1);
    EXPECT_TRUE(state.canInteract());
}

// With no confirmation the wait ends at exactly 4000 ms and the state falls back to a reopen. The
// lease is kept across it.
TEST(DesktopViewerTakeControl, NativeInPlaceUnconfirmedAfterFourSecondsReopens)
{
    DesktopViewerRig rig;
    rig.server.nativeInPlace = true;
    auto &state = rig.openLive();
    state.takeControl();
    runLoop();
    rig.advance(3999);
    EXPECT_EQ(rig.connector.connects, 1);
    rig.advance(1);
    EXPECT_EQ(rig.connector.connects, 2);
    EXPECT_TRUE(state.lease());
}

// A failed acquire must undo the early display of control as well, and input offered afterwards is
// refused. Server text is shown as it is; another error gets a general sentence.
TEST(DesktopViewerTakeControl, FailureSentences)
{
    struct Case {
        const char *name;
        std::function<DesktopControlLease()> acquire;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"server refusal",
         []() -> DesktopControlLease {
             throw ControlPlaneException(QStringLiteral("Someone else is in control."), 409);
         },
         QStringLiteral("Someone else is in control.")},
        {"other error", []() -> DesktopControlLease { throw std::runtime_error("reset"); },
         QStringLiteral("Could not take control. Try again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DesktopViewerRig rig;
        rig.server.acquire = c.acquire;
        auto &state = rig.openLive();
        state.takeControl();
        runLoop();
        EXPECT_EQ(state.controlMessage(), std::optional<QString>(c.shown));
        EXPECT_FALSE(state.takingControl());
        EXPECT_FALSE(state.optimisticControl());
        EXPECT_FALSE(state.lease());
        EXPECT_FALSE(state.queueInput(keyEvent("KeyA", true)));
    }
}

// The failure is queued after openLive(), so it hits the reopen made for the lease. Control
// without a screen is of no use, so the lease goes back to the server and the message names the
// screen connection as the cause.
TEST(DesktopViewerTakeControl, AFailedReopenGivesControlBack)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    rig.connector.failNext(1);
    state.takeControl();
    runLoop();
    EXPECT_EQ(rig.server.count(QStringLiteral("release")), 1);
    EXPECT_FALSE(state.lease());
    EXPECT_EQ(state.controlMessage(),
              std::optional<QString>(
                  QStringLiteral("Could not open the screen connection for this control lease.")));
}

// The lease arrives after the dialog has closed. It must be released at once, since no one is left
// to use it or give it back, and no message is set.
TEST(DesktopViewerTakeControl, ADialogClosedDuringTheAcquireReleasesTheNewLeaseAtOnce)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    rig.server.gates.hold(QStringLiteral("acquire"));
    state.takeControl();
    runLoop();
    auto closing = state.closeAndPop();
    runLoop();
    rig.server.gates.letGo(QStringLiteral("acquire"));
    runLoop();
    EXPECT_EQ(rig.server.count(QStringLiteral("release")), 1);
    EXPECT_FALSE(state.lease());
    EXPECT_FALSE(state.controlMessage());
}

// The clock lands exactly on the end of the 30 s lease, and that moment already counts as expired.
// No runLoop() follows the change, so the getters have to compare with the clock themselves.
TEST(DesktopViewerLease, AnExpiredLeaseStopsCountingAtOnce)
{
    DesktopViewerRig rig;
    rig.server.leaseSeconds = 30;
    auto &state = rig.openInControl();
    ASSERT_TRUE(state.controlIsActive());
    rig.server.gates.hold(QStringLiteral("renew"));
    rig.clock.setNow(rig.clock.now().addMillis(30'000));
    EXPECT_FALSE(state.controlIsActive());
    EXPECT_FALSE(state.canInteract());
    EXPECT_FALSE(state.queueInput(keyEvent("KeyA", true)));
    EXPECT_FALSE(state.controlMessage());
}

// The renewal is due 25 s before the lease ends: 120 - 25 gives 95 s, so nothing is sent at 94'999
// ms and one request a millisecond later. For a 10 s lease that point has already passed, and
// advance(0) is enough to send it.
TEST(DesktopViewerRenewal, ArmedTwentyFiveSecondsBeforeExpiryOrAtOnce)
{
    for (const std::int64_t seconds : {120, 10}) {
        SCOPED_TRACE(seconds);
        DesktopViewerRig rig;
        rig.server.leaseSeconds = seconds;
        rig.server.gates.hold(QStringLiteral("renew"));
        auto &state = rig.openInControl();
        if (seconds == 120) {
            EXPECT_EQ(rig.server.count(QStringLiteral("renew")), 0);
            rig.advance(94'999);
            EXPECT_EQ(rig.server.count(QStringLiteral("renew")), 0);
            rig.advance(1);
        } else {
            rig.advance(0);
        }
        EXPECT_EQ(rig.server.count(QStringLiteral("renew")), 1);
        EXPECT_TRUE(state.lease());
    }
}

// A renewal is adopted if it keeps the token and does not step the sequence back. The other
// answers drop the lease with a sentence telling the user to take control again. nextSequence is
// compared for the adopted row only.
TEST(DesktopViewerRenewal, Answers)
{
    struct Case {
        const char *name;
        std::function<DesktopControlLease(const DesktopControlLease &)> renew;
        std::optional<QString> stopped; // none: adopted
        std::int64_t nextSequence;
    };
    // Keeps the token and moves the expiry 60 s on, so the sequence number alone decides between
    // the first two rows.
    const auto withSequence = [](std::int64_t next) {
        return [next](const DesktopControlLease &lease) {
            DesktopControlLease renewed = lease;
            renewed.nextSequence = next;
            renewed.expiresAt = lease.expiresAt.addMillis(60'000);
            return renewed;
        };
    };
    const std::vector<Case> cases = {
        {"sequence above", withSequence(9), std::nullopt, 9},
        {"sequence below", withSequence(0),
         QStringLiteral("Desktop control changed unexpectedly. Take control again."), 1},
        {"other token",
         [](const DesktopControlLease &lease) {
             DesktopControlLease renewed = lease;
             renewed.leaseToken = kToken2;
             return renewed;
         },
         QStringLiteral("Desktop control changed unexpectedly. Take control again."), 1},
        {"server error",
         [](const DesktopControlLease &) -> DesktopControlLease {
             throw ControlPlaneException(QStringLiteral("Lease expired."), 409);
         },
         QStringLiteral("Desktop control expired. Take control again."), 1},
        {"other error",
         [](const DesktopControlLease &) -> DesktopControlLease {
             throw std::runtime_error("reset");
         },
         QStringLiteral("Could not renew desktop control. Take control again."), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DesktopViewerRig rig;
        rig.server.renew = c.renew;
        auto &state = rig.openInControl();
        rig.advance(95'000);
        ASSERT_EQ(rig.server.count(QStringLiteral("renew")), 1);
        EXPECT_EQ(state.controlMessage(), c.stopped);
        EXPECT_EQ(state.lease().has_value(), !c.stopped);
        if (!c.stopped) {
            EXPECT_EQ(state.nextSequence(), c.nextSequence);
        }
    }
}

// The renewal falls due at 95 s while an input batch is still unanswered, and must wait for it.
// Letting the batch go sends the renewal, and maxInFlight at 1 shows that the two never
// overlapped.
TEST(DesktopViewerRenewal, RunsBetweenInputBatchesNeverBesideOne)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    // Without an input channel the session cannot carry the batch, so it goes through the server,
    // where the gate can hold it.
    rig.connector.last()->inputChannel = false;
    rig.server.gates.hold(QStringLiteral("input"));
    ASSERT_TRUE(state.queueInput(keyEvent("KeyA", true)));
    rig.advance(95'000);
    EXPECT_EQ(rig.server.count(QStringLiteral("renew")), 0);
    rig.server.gates.letGo(QStringLiteral("input"));
    runLoop();
    EXPECT_EQ(rig.server.count(QStringLiteral("renew")), 1);
    EXPECT_EQ(rig.server.maxInFlight, 1);
}

// The second call comes while the first is still under way and must not send a release of its own.
// Keys and buttons still held are lifted first, because input cannot be sent once the lease is
// gone and they would stay pressed on the computer.
TEST(DesktopViewerGiveBack, TwiceSendsOneReleaseAndHeldInputGoesFirst)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    auto session = rig.connector.last();
    ASSERT_TRUE(state.queueInput(keyEvent("ShiftLeft", true)));
    state.notePressedKey(0xE1, QStringLiteral("ShiftLeft"), std::nullopt);
    state.notePressedButton(1);
    state.setLastPointer(QPoint(40, 50));
    std::size_t sentAtRelease = 0;
    rig.server.release = [&](const DesktopControlLease &) { sentAtRelease = session->sent.size(); };
    rig.server.gates.hold(QStringLiteral("release"));
    auto first = state.giveBackControl();
    auto second = state.giveBackControl();
    runLoop();
    rig.server.gates.letGo(QStringLiteral("release"));
    runLoop();
    session->controlValue.setValue(false); // the host leaves controlled mode
    runLoop();
    EXPECT_EQ(rig.server.count(QStringLiteral("release")), 1);
    ASSERT_EQ(session->sent.size(), 2u);
    EXPECT_EQ(sentAtRelease, 2u);
    // Batch 0 is the Shift press from above. Batch 1 lifts the button at the last pointer
    // position, 40 by 50, and then the key.
    EXPECT_EQ(session->sent[1],
              Json::parse(R"([{"type":"pointer.button","x":40,"y":50,"button":1,"pressed":false},
                              {"type":"key","key":"ShiftLeft","pressed":false}])"));
    EXPECT_FALSE(state.lease());
    EXPECT_FALSE(state.releasingControl());
}

// After a confirmed release the session stays if the host reports the end of control; otherwise it
// is reopened read-only after 4 s. An unconfirmed release closes the session and reconnects with a
// fresh ticket.
TEST(DesktopViewerGiveBack, ReturnToReadOnly)
{
    struct Case {
        const char *name;
        bool releaseFails;
        bool hostEndsControl;
        bool reopenFails;
        std::optional<QString> message;
        std::optional<QString> connectionError;
    };
    const std::vector<Case> cases = {
        {"released, host reports read-only", false, true, false, std::nullopt, std::nullopt},
        {"released, reopened read-only", false, false, false, std::nullopt, std::nullopt},
        {"released, no read-only reconnect", false, false, true,
         QStringLiteral("Control was released, but the read-only desktop could not reconnect."),
         QStringLiteral("Could not connect to this bot’s live desktop.")},
        {"not released", true, false, false,
         QStringLiteral("Control release was not confirmed. The native session was closed for "
                        "safety."),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DesktopViewerRig rig;
        auto &state = rig.openInControl();
        auto session = rig.connector.last();
        if (c.releaseFails)
            rig.server.release = [](const DesktopControlLease &) {
                throw ControlPlaneException(QStringLiteral("Busy."), 503);
            };
        // Queued once control is held, so it hits the read-only reopen and not the first connect.
        if (c.reopenFails)
            rig.connector.failNext(1);
        auto giving = state.giveBackControl();
        runLoop();
        if (c.hostEndsControl)
            session->controlValue.setValue(false);
        else
            rig.advance(4000);
        EXPECT_EQ(state.controlMessage(), c.message);
        EXPECT_FALSE(state.lease());
        if (c.releaseFails) {
            // The read-only reconnect runs with a fresh ticket.
            EXPECT_EQ(rig.ticketRenewals, 1);
            EXPECT_EQ(session->closes, 1);
            EXPECT_EQ(rig.connector.connects, 2);
            continue;
        }
        EXPECT_EQ(state.connectionError(), c.connectionError);
        // openInControl() accounts for one connect, so 2 means that the screen was reopened.
        EXPECT_EQ(rig.connector.connects, c.hostEndsControl ? 1 : 2);
    }
}

// With nativeVideo off, the message for an unconfirmed release leaves the reset to the server and
// does not speak of a closed native session.
TEST(DesktopViewerGiveBack, AReleaseNotConfirmedOnAnHttpOnlyScreenAsksToCheckStatus)
{
    DesktopViewerRig rig;
    rig.connector.prepare = [](FakeScreenSession &s) { s.controlValue.setValue(false); };
    auto &state = rig.openInControl();
    rig.server.release = [](const DesktopControlLease &) { throw std::runtime_error("reset"); };
    rig.connector.last()->nativeVideo = false;
    auto giving = state.giveBackControl();
    runLoop();
    EXPECT_EQ(state.controlMessage(),
              std::optional<QString>(QStringLiteral(
                  "Control release was not confirmed. The server will reset the session; check "
                  "status before taking control again.")));
}

// The drop takes the lease away and shows the message at once, but the release waits until the
// input request under way has been answered. That keeps the release the last call the server sees,
// with no input arriving behind it.
TEST(DesktopViewerTransportFailure, DropsControlAndReleasesAfterTheWorkerStopped)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    auto session = rig.connector.last();
    session->inputChannel = false;
    rig.server.gates.hold(QStringLiteral("input"));
    ASSERT_TRUE(state.queueInput(keyEvent("KeyA", true)));
    runLoop();
    session->disconnect();
    runLoop();
    EXPECT_EQ(state.controlMessage(), std::optional<QString>(kEndedControl));
    EXPECT_FALSE(state.lease());
    EXPECT_EQ(rig.server.count(QStringLiteral("release")), 0);
    rig.server.gates.letGo(QStringLiteral("input"));
    runLoop();
    EXPECT_EQ(rig.server.count(QStringLiteral("release")), 1);
    EXPECT_EQ(rig.server.calls.back().kind, QStringLiteral("release"));
}

} // namespace
} // namespace orvo::test
