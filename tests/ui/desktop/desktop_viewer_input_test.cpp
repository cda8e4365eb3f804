/*
 * Tests how queued input becomes ordered requests, and when the viewer gives control up instead.
 * Many cases hold the input requests at a gate in the fake server: the first entry occupies the
 * worker, later ones gather behind it, and opening the gate shows how they were merged, split or
 * discarded. Others cover the session's data channel, keys buffered while a grant is pending, and
 * giving control back. The last test runs seeded random schedules and then reads the server's call
 * log to check the rules of worker and lease.
 */
#include "ui/desktop/desktop_viewer_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace orvo::test {
namespace {

const QString kQueueFilled = QStringLiteral("Input queue filled. Control was released for safety.");

// In control of a screen whose input goes over HTTP, with every input request held, so that
// the queue fills behind the first batch.
struct HttpControl {
    DesktopViewerRig rig;
    DesktopViewerDialogState *state = nullptr;
    std::shared_ptr<FakeScreenSession> session;

    // Control is taken first with the session as the fixture sets it up. Then the input channel is
    // switched off, so that later input goes over HTTP, and the gate is closed before anything is
    // queued.
    HttpControl()
    {
        state = &rig.openInControl();
        session = rig.connector.last();
        session->inputChannel = false;
        rig.server.gates.hold(QStringLiteral("input"));
    }
    // The first entry leaves alone and holds the worker.
    void occupyWorker()
    {
        // A failed ASSERT leaves just this helper, not the test that called it.
        ASSERT_TRUE(state->queueInput(keyEvent("F1", true)));
        // The loop must run here so that F1 leaves the queue. Otherwise it would count towards the
        // limits and batch sizes that the callers check.
        runLoop();
        ASSERT_EQ(rig.server.count(QStringLiteral("input")), 1);
    }
    // Lets one held request through at a time and runs the loop after it, so that the worker can
    // send its next batch and have that one held too. It ends when no request is waiting; the
    // bound of 50 keeps an endless worker from hanging the test.
    void answerAll()
    {
        for (int i = 0; i < 50 && rig.server.gates.openNext(QStringLiteral("input")); ++i)
            runLoop();
    }
};

TEST(DesktopViewerQueue, Limits)
{
    struct Case {
        const char *name;
        int taken; // entries that must be taken
        std::function<Json()> entry;
        // Handed to queueInput as its second argument; repeats have a limit of their own, far
        // below the one for plain events.
        bool keyRepeat;
        bool lastOverflows; // the next one releases control; else it is dropped silently
    };
    // The limits are counted behind the F1 already in flight. The 97th event, the 25th wheel entry
    // and the 49th text entry end control, while the 17th key repeat is dropped and the lease
    // stays. Identical presses are not merged: 96 equal ones fill the queue.
    const std::vector<Case> cases = {
        {"96 events", 96, [] { return keyEvent("KeyA", true); }, false, true},
        {"24 wheel entries", 24, [] { return wheelEvent(); }, false, true},
        {"48 text entries", 48, [] { return textEvent("a"); }, false, true},
        {"16 key repeats", 16, [] { return keyEvent("KeyA", true); }, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpControl control;
        control.occupyWorker();
        auto &state = *control.state;
        for (int i = 0; i < c.taken; ++i)
            ASSERT_TRUE(state.queueInput(c.entry(), c.keyRepeat)) << i;
        EXPECT_TRUE(state.lease());
        const bool taken = state.queueInput(c.entry(), c.keyRepeat);
        // The result does not say whether the entry was queued. The 17th repeat returns true
        // although queuedEvents stays at 16; false comes back when the entry overflows the queue
        // and ends control.
        EXPECT_EQ(taken, !c.lastOverflows);
        if (!c.lastOverflows) {
            EXPECT_TRUE(state.lease());
            EXPECT_EQ(state.queuedEvents(), c.taken);
            continue;
        }
        EXPECT_EQ(state.controlMessage(), std::optional<QString>(kQueueFilled));
        EXPECT_FALSE(state.lease());
        // The release waits for the worker's request in flight.
        EXPECT_EQ(control.rig.server.count(QStringLiteral("release")), 0);
        control.answerAll();
        EXPECT_EQ(control.rig.server.count(QStringLiteral("release")), 1);
        // Still just F1: the entries queued behind it were discarded with the lease, and answering
        // the held request must not send them after all.
        EXPECT_EQ(control.rig.server.count(QStringLiteral("input")), 1);
    }
}

TEST(DesktopViewerQueue, TextOfOneInputIsCappedAt1024Bytes)
{
    for (const int bytes : {1024, 1025}) {
        SCOPED_TRACE(bytes);
        HttpControl control;
        // "é" is two bytes: the limit counts UTF-8, not characters.
        std::string text;
        for (int i = 0; i + 2 <= bytes; i += 2)
            text += "é";
        // For 1025 the loop above stops after 512 characters, which is 1024 bytes, and this adds
        // the odd byte.
        if (bytes % 2)
            text += "a";
        // Also fails if the compiler stores the accented letter in an encoding where it is not two
        // bytes long.
        ASSERT_EQ(int(text.size()), bytes);
        const bool taken = control.state->queueInput(textEvent(text));
        EXPECT_EQ(taken, bytes == 1024);
        EXPECT_EQ(control.state->controlMessage(),
                  bytes == 1024 ? std::nullopt
                                : std::optional<QString>(QStringLiteral(
                                      "A text input exceeded the safe batch size. Control was "
                                      "released for safety.")));
    }
}

TEST(DesktopViewerQueue, MergedSafetyReleasesAbove80EventsOverflow)
{
    HttpControl control;
    control.occupyWorker();
    auto &state = *control.state;
    // These are 81 different physical keys, with codes 4 to 84, each needing a release at the same
    // moment. That is fewer than the 96 events plain input may queue, yet control ends with the
    // same message.
    for (int key = 0; key < 81; ++key)
        state.notePressedKey(quint32(key + 4), QStringLiteral("Key%1").arg(key), std::nullopt);
    state.releaseHeldInputs();
    EXPECT_EQ(state.controlMessage(), std::optional<QString>(kQueueFilled));
}

TEST(DesktopViewerBatches, FirstEntryAloneThenEightAndTwo)
{
    HttpControl control;
    control.occupyWorker();
    // Ten entries wait behind F1. A batch takes at most eight of them, so they leave as eight and
    // two.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(control.state->queueInput(keyEvent("KeyB", i % 2 == 0)));
    control.answerAll();
    const auto inputs = control.rig.server.callsOf(QStringLiteral("input"));
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].events.size(), 1u);
    EXPECT_EQ(inputs[1].events.size(), 8u);
    EXPECT_EQ(inputs[2].events.size(), 2u);
    // Sequence numbers advance one batch at a time.
    EXPECT_EQ(inputs[0].sequence, 1);
    EXPECT_EQ(inputs[1].sequence, 2);
    EXPECT_EQ(inputs[2].sequence, 3);
    // The lease began at 1 and three batches were confirmed, so the next one would carry 4. Events
    // do not count: eleven of them used up three numbers.
    EXPECT_EQ(control.state->nextSequence(), 4);
}

TEST(DesktopViewerBatches, MovesDuringARequestLeaveAsOneMove)
{
    HttpControl control;
    control.occupyWorker();
    // Positions are absolute, so the latest move stands for the earlier ones. Of the twenty, from
    // (0, 0) on, just x = 19 with y = 2 * 19 = 38 reaches the server.
    for (int x = 0; x < 20; ++x)
        ASSERT_TRUE(control.state->queueInput(moveEvent(x, 2 * x)));
    control.answerAll();
    const auto inputs = control.rig.server.callsOf(QStringLiteral("input"));
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1].events, moveEvent(19, 38));
}

TEST(DesktopViewerBatches, ThePendingMoveLeavesAfter16MsTruncated)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    auto session = rig.connector.last();
    state.setPendingMove(QPointF(10.9, 20.2));
    // Takes the place of the first position. The fractions are cut off, not rounded: 30.7 and
    // 40.99 become 30 and 40, where rounding would give 31 and 41.
    state.setPendingMove(QPointF(30.7, 40.99));
    // One millisecond short of the delay on the rig's clock, so nothing may have left yet.
    rig.advance(15);
    EXPECT_TRUE(session->sent.empty());
    rig.advance(1);
    ASSERT_EQ(session->sent.size(), 1u);
    EXPECT_EQ(session->sent[0], moveEvent(30, 40));
}

TEST(DesktopViewerHttpInput, ReceiptsAndRefusals)
{
    struct Case {
        const char *name;
        std::function<DesktopInputReceipt(std::int64_t)> answer;
        QString stopped;
        // How often the host is told that the sign-in ended. It stays 0 here because these
        // failures cost the lease, not the sign-in; the 401 has its own test.
        int expiries;
    };
    // A batch with sequence n is confirmed just by a receipt of n and n + 1. For n = 1 the first
    // case answers 2 and 3 and the second 1 and 3. Both stop control with the same message as a
    // refused request, because the viewer can no longer tell what the computer received.
    const std::vector<Case> cases = {
        {"receipt of another sequence",
         [](std::int64_t sequence) {
             return DesktopInputReceipt{sequence + 1, sequence + 2};
         },
         QStringLiteral("Desktop input was not confirmed. Take control again."), 0},
        {"next sequence skipped",
         [](std::int64_t sequence) {
             return DesktopInputReceipt{sequence, sequence + 2};
         },
         QStringLiteral("Desktop input was not confirmed. Take control again."), 0},
        {"server error",
         [](std::int64_t) -> DesktopInputReceipt {
             throw ControlPlaneException(QStringLiteral("Bad batch."), 400);
         },
         QStringLiteral("Desktop input was not confirmed. Take control again."), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpControl control;
        // The fixture holds input requests, so the gate has to be let go before the answer below
        // can come into play.
        control.rig.server.gates.letGo(QStringLiteral("input"));
        control.rig.server.input = c.answer;
        // The entry is taken at first; the bad answer shows once the loop has run.
        EXPECT_TRUE(control.state->queueInput(keyEvent("KeyA", true)));
        runLoop();
        EXPECT_EQ(control.state->controlMessage(), std::optional<QString>(c.stopped));
        EXPECT_FALSE(control.state->lease());
        EXPECT_EQ(control.rig.sessionExpiries, c.expiries);
    }
}

TEST(DesktopViewerHttpInput, A401EndsTheViewersSession)
{
    HttpControl control;
    control.rig.server.gates.letGo(QStringLiteral("input"));
    // A 401 concerns the whole sign-in and not just this lease. So the viewer closes and the host
    // is told once, unlike the 400 above, which stops control alone.
    control.rig.server.input = [](std::int64_t) -> DesktopInputReceipt {
        throw ControlPlaneException(QStringLiteral("Your Orvo session ended. Sign in again."), 401);
    };
    EXPECT_TRUE(control.state->queueInput(keyEvent("KeyA", true)));
    runLoop();
    EXPECT_EQ(control.rig.sessionExpiries, 1);
    EXPECT_TRUE(control.state->isClosed());
    EXPECT_FALSE(control.state->lease());
    // The lease is dropped locally, without a release request.
    EXPECT_EQ(control.rig.server.count(QStringLiteral("release")), 0);
}

TEST(DesktopViewerDataChannel, APartialHandOverStopsControl)
{
    DesktopViewerRig rig;
    auto &state = rig.openInControl();
    // The session now refuses the hand-over. queueInput still returns true, so the key counts as
    // used, but control has already ended when it returns: no loop run is needed in between.
    rig.connector.last()->acceptInput = false;
    EXPECT_TRUE(state.queueInput(keyEvent("KeyA", true)));
    EXPECT_EQ(state.controlMessage(), std::optional<QString>(QStringLiteral(
                                          "Desktop input connection failed. Take control again.")));
    EXPECT_FALSE(state.lease());
}

TEST(DesktopViewerGrantBuffer, AKeyReplayedAfterTheGrantIsReleasedOnFocusLoss)
{
    DesktopViewerRig rig;
    rig.server.nativeInPlace = true;
    // The lease is granted on the same screen session here, and input waits until that session
    // reports control as true. Starting from false keeps the grant pending.
    rig.connector.prepare = [](FakeScreenSession &s) { s.controlValue.setValue(false); };
    auto &state = rig.openLive();
    auto session = rig.connector.last();
    state.takeControl();
    runLoop();
    ASSERT_TRUE(state.queueInput(keyEvent("KeyQ", true)));
    // Safety releases are made from such notes, not from the events that were queued. Without this
    // call the focus loss below would find nothing to release.
    state.notePressedKey(0x14, QStringLiteral("KeyQ"), std::nullopt);
    EXPECT_TRUE(session->sent.empty());
    // Completes the grant, upon which the buffered press is replayed into the session.
    session->controlValue.setValue(true);
    runLoop();
    ASSERT_EQ(session->sent.size(), 1u);
    EXPECT_EQ(session->sent[0], keyEvent("KeyQ", true));
    state.releaseHeldInputs();
    ASSERT_EQ(session->sent.size(), 2u);
    EXPECT_EQ(session->sent[1], keyEvent("KeyQ", false));
}

TEST(DesktopViewerGrantBuffer, AGrantOverTwoSecondsForgetsTheBufferedKey)
{
    DesktopViewerRig rig;
    rig.server.nativeInPlace = true;
    rig.connector.prepare = [](FakeScreenSession &s) { s.controlValue.setValue(false); };
    auto &state = rig.openLive();
    auto session = rig.connector.last();
    // Keeps the acquire request unanswered, so that the grant stays pending while the rig's clock
    // moves on.
    rig.server.gates.hold(QStringLiteral("acquire"));
    state.takeControl();
    runLoop();
    ASSERT_TRUE(state.queueInput(keyEvent("KeyQ", true)));
    state.notePressedKey(0x14, QStringLiteral("KeyQ"), std::nullopt);
    // At two seconds the buffer is given up: KeyQ is forgotten and the next key is refused,
    // although the grant itself still goes on and succeeds later.
    rig.advance(2000);
    EXPECT_FALSE(state.queueInput(keyEvent("KeyW", true)));
    rig.server.gates.letGo(QStringLiteral("acquire"));
    runLoop();
    session->controlValue.setValue(true);
    runLoop();
    ASSERT_TRUE(state.canInteract());
    // The note of KeyQ has to go along with its buffered press. Otherwise this would send a
    // release for a key that the computer never saw pressed.
    state.releaseHeldInputs();
    EXPECT_TRUE(session->sent.empty());
}

TEST(DesktopViewerGrantBuffer, MoreThan256BufferedEventsDropIt)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    rig.server.gates.hold(QStringLiteral("acquire"));
    state.takeControl();
    runLoop();
    // keyEvent returns an array holding one event, so [0] takes the event out and the result is a
    // single entry of 128 events.
    Json many = Json::array();
    for (int i = 0; i < 128; ++i)
        many.push_back(keyEvent("KeyA", i % 2 == 0)[0]);
    // Two of these make 256 events, which just fits. The 257th is refused, and so is the one after
    // it, so dropping the buffer does not make room for new input.
    EXPECT_TRUE(state.queueInput(many));
    EXPECT_TRUE(state.queueInput(many));
    EXPECT_FALSE(state.queueInput(keyEvent("KeyB", true)));
    EXPECT_FALSE(state.queueInput(keyEvent("KeyC", true)));
}

TEST(DesktopViewerGiveBack, ReleasesQueuedByAGiveBackAreSentThoughUserInputIsDiscarded)
{
    HttpControl control;
    control.occupyWorker();
    auto &state = *control.state;
    ASSERT_TRUE(state.queueInput(keyEvent("KeyZ", true)));
    ASSERT_TRUE(state.queueInput(keyEvent("KeyZ", false)));
    // A button noted as held needs its release when control goes back. No pointer position was
    // given in this test, so that release is expected at (0, 0).
    state.notePressedButton(3);
    auto giving = state.giveBackControl();
    runLoop();
    // New input is refused as soon as the give-back has begun, even though F1 is still in flight
    // and the lease has not gone back.
    EXPECT_FALSE(state.queueInput(keyEvent("KeyY", true)));
    control.answerAll();
    const auto inputs = control.rig.server.callsOf(QStringLiteral("input"));
    ASSERT_EQ(inputs.size(), 2u);
    // The waiting press of KeyZ was discarded, but its release was kept, and the release of button
    // 3 joined it in the same batch.
    EXPECT_EQ(inputs[1].events, Json::parse(R"([{"type":"key","key":"KeyZ","pressed":false},
        {"type":"pointer.button","x":0,"y":0,"button":3,"pressed":false}])"));
    // The lease must go back last, since the releases before it are sent under that lease.
    EXPECT_EQ(control.rig.server.calls.back().kind, QStringLiteral("release"));
}

// Random interleavings of input, time, disconnects, refusals and give-backs over the HTTP path;
// after every step the invariants of the worker and the lease must hold.
TEST(DesktopViewerSchedules, RandomInterleavingsKeepTheInvariants)
{
    // One generator, seeded here, chooses both the steps and the server's refusals, so a failing
    // seed can be run again by its number.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        DesktopViewerRig rig;
        // About 30 of the 300 steps move the clock, by up to six seconds each, so a 40-second
        // lease can come due for renewal within a run.
        rig.server.leaseSeconds = 40;
        std::bernoulli_distribution refuse(0.15);
        rig.server.input = [&](std::int64_t sequence) -> DesktopInputReceipt {
            if (refuse(random))
                throw ControlPlaneException(QStringLiteral("Refused."), 409);
            return {sequence, sequence + 1};
        };
        rig.server.gates.hold(QStringLiteral("input"));
        rig.server.gates.hold(QStringLiteral("renew"));
        rig.connector.prepare = [](FakeScreenSession &s) { s.inputChannel = false; };
        auto &state = rig.openLive();
        // Marks in the call log where control was dropped locally: the host resets that lease.
        bool wasLost = false;
        QObject::connect(&state, &DesktopViewerDialogState::changed, [&] {
            // Records just the change from kept to lost, because the signal can fire again while
            // control stays lost. The mark goes into the same log as the requests, which keeps its
            // place among them for the check at the end.
            if (state.controlLost() && !wasLost)
                rig.server.record(QStringLiteral("lost"));
            wasLost = state.controlLost();
        });
        // The last input sequence under the current lease. An acquire clears it, because a new
        // lease brings its own numbering.
        std::optional<std::int64_t> lastSequence;
        // Index of the first log entry not checked yet, so that a step looks at new calls alone.
        std::size_t seen = 0;
        bool closed = false;
        std::size_t callsAtClose = 0;
        for (int step = 0; step < 300; ++step) {
            switch (random() % 10) {
            case 0:
                state.takeControl();
                break;
            case 1:
            case 2: {
                const std::string key = "Key" + std::to_string(random() % 4);
                const bool down = random() % 2;
                // A key is noted as held only if queueInput took it; otherwise a release could be
                // sent for a press that was refused. The character code of the final digit serves
                // as the physical key, which keeps the four names apart.
                if (state.queueInput(keyEvent(key.c_str(), down))) {
                    if (down)
                        state.notePressedKey(quint32(key.back()), QString::fromStdString(key),
                                             std::nullopt);
                    else
                        state.noteReleasedKey(quint32(key.back()));
                }
                break;
            }
            case 3:
                state.queueInput(moveEvent(int(random() % 100), int(random() % 100)));
                break;
            case 4:
                rig.advance(std::int64_t(random() % 6000));
                break;
            case 5:
                rig.server.gates.openNext(QStringLiteral("input"));
                rig.server.gates.openNext(QStringLiteral("renew"));
                break;
            case 6:
                if (random() % 4 == 0 && rig.connector.last())
                    rig.connector.last()->disconnect();
                else if (rig.connector.last())
                    rig.connector.last()->showFrame();
                break;
            case 7: {
                auto giving = state.giveBackControl();
                break;
            }
            case 8:
                // Drawn one time in ten and then one in thirty, a close comes about once in 300
                // steps. That leaves long stretches before it as well as steps after it.
                if (random() % 30 == 0) {
                    auto closing = state.closeAndPop();
                }
                break;
            default:
                state.releaseHeldInputs();
                break;
            }
            runLoop();
            // The log length is taken once, after the loop has run, so calls made while closing do
            // not fall under the rule for calls after it.
            if (!closed && state.isClosed()) {
                closed = true;
                callsAtClose = rig.server.calls.size();
            }
            ASSERT_LE(rig.server.maxInFlight, 1);
            for (; seen < rig.server.calls.size(); ++seen) {
                const RecordedCall &call = rig.server.calls[seen];
                // A "lost" entry is a mark and not a request, so it may come at any time. A
                // release may still follow the close, as the lease has to go back.
                if (closed && seen >= callsAtClose && call.kind != QStringLiteral("lost")) {
                    ASSERT_EQ(call.kind, QStringLiteral("release")) << "after close";
                }
                if (call.kind == QStringLiteral("acquire"))
                    lastSequence.reset();
                if (call.kind != QStringLiteral("input"))
                    continue;
                if (lastSequence) {
                    // Gaps are allowed, but a repeated or lower number under the same lease is
                    // not.
                    ASSERT_GT(call.sequence, *lastSequence);
                }
                lastSequence = call.sequence;
            }
        }
        // Every key pressed under a held lease is released before the lease goes back.
        auto finishing = state.giveBackControl();
        // Moves the rig's clock on by 200 seconds, five times the lease, while letting held
        // requests go. Worker and lease should have come to rest before the final checks.
        for (int i = 0; i < 200; ++i) {
            rig.server.gates.letGo(QStringLiteral("input"));
            rig.server.gates.letGo(QStringLiteral("renew"));
            rig.advance(1000);
        }
        // A lease given back while held must have every key it pressed released first.
        std::map<std::string, bool> down;
        bool lost = false;
        for (const RecordedCall &call : rig.server.calls) {
            if (call.kind == QStringLiteral("acquire")) {
                down.clear();
                lost = false;
            } else if (call.kind == QStringLiteral("lost")) {
                // From here to the next acquire the keys are not checked: releases still queued
                // when control was lost may never have been sent.
                lost = true;
            } else if (call.kind == QStringLiteral("release") && !lost) {
                for (const auto &[key, isDown] : down)
                    EXPECT_FALSE(isDown) << key << " still down at the release";
            } else if (call.kind == QStringLiteral("input")) {
                for (const Json &event : call.events)
                    if (event["type"] == "key")
                        down[event["key"].get<std::string>()] = event["pressed"].get<bool>();
            }
        }
        EXPECT_FALSE(state.lease());
        EXPECT_FALSE(state.inputWorkerRunning());
    }
}

} // namespace
} // namespace orvo::test
