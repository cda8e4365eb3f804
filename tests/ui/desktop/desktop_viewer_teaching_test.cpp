/*
 * Drives the teaching feature of the desktop viewer dialog against fake servers and a fake screen
 * session, from starting a recording through pausing, stopping and reviewing it to refreshing the
 * review drafts. Tests that need control build a Teaching, which installs Reviews as the review
 * presenter and then opens the dialog holding a lease of generation 1. Requests made through the
 * dialog state finish in the event loop, so runLoop comes before results are read. Failures and
 * gates set on the fakes decide how and when a request is answered, and the tests compare the
 * dialog's flags and message with the calls the fakes recorded.
 */
#include "ui/desktop/desktop_viewer_fixture.h"

#include "ui/chat/details/teaching_review_dialog.h"
#include "ui/home/home_tasks.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

// Expected whenever the start may have taken effect or its barrier failed; five of the six start
// failure cases share it.
const QString kStartUncertain =
    QStringLiteral("Could not confirm whether teaching started. Stop using the desktop until its "
                   "teaching status is checked.");

// Gives expected texts the same type as the dialog's optional messages and barriers, so EXPECT_EQ
// compares them directly. The result always holds a text; a missing value is written as
// std::nullopt. Decoding as UTF-8 matters for the curly quotes in the saved message.
std::optional<QString> optionalText(const char *value)
{
    return QString::fromUtf8(value);
}

// The review as the tests drive it: every shown review waits for the test to close it.
struct Reviews {
    // Both vectors grow together by one entry per review, so the same index, or back() on both,
    // belongs to one review. Entries stay after a review closes, which lets tests count how many
    // were opened.
    std::vector<TeachingReviewInputs> shown;
    std::vector<Completion<std::optional<TeachingSkill>>> open;

    TeachingReviewPresenter presenter()
    {
        // The lambda is not a coroutine itself. It passes its pointer to the static show, whose
        // parameters live in the coroutine frame, so a waiting review does not depend on the
        // lambda object. The Reviews must keep its address as long as the presenter can be called.
        return [this](TeachingReviewInputs inputs) { return show(this, std::move(inputs)); };
    }
    static QCoro::Task<std::optional<TeachingSkill>> show(Reviews *reviews,
                                                          TeachingReviewInputs inputs)
    {
        reviews->shown.push_back(inputs);
        Completion<std::optional<TeachingSkill>> closed;
        // The stored copy and the local one share a result: completing open.back() later is what
        // ends the wait below. The review is recorded before that wait, so a test can see it while
        // it is still open.
        reviews->open.push_back(closed);
        auto waiting = closed.wait();
        co_return co_await waiting;
    }
    void closeUnsaved()
    {
        // No skill is the answer of a review closed without saving. This acts on the newest
        // review, and one must have been shown, since back() on an empty vector is undefined.
        open.back().complete(std::nullopt);
        runLoop();
    }
    // Saves through the review's own operation, then closes with the skill.
    void saveAndClose(QString name)
    {
        home_tasks::detach(saveThenClose(shown.back(), open.back(), std::move(name)), "test save");
        runLoop();
    }
    // Runs detached, so the inputs and the completion are taken by value and do not refer to
    // vector elements, which would move if another review were added.
    static QCoro::Task<> saveThenClose(TeachingReviewInputs inputs,
                                       Completion<std::optional<TeachingSkill>> closed, QString name)
    {
        auto saving = inputs.saveSkill(name, QStringLiteral("Open the invoice and file it."));
        TeachingSkill skill = co_await saving;
        // Reached only when the save succeeded; if saveSkill throws, the review stays open.
        closed.complete(skill);
    }
};

// In control, with reviews driven by the test.
struct Teaching {
    DesktopViewerRig rig;
    Reviews reviews;
    DesktopViewerDialogState *state = nullptr;
    std::shared_ptr<FakeScreenSession> session;

    Teaching()
    {
        // Set before the dialog opens, so its reviews arrive in this object. The presenter keeps
        // the address of reviews, so a Teaching must not be copied or moved.
        rig.presentReview = reviews.presenter();
        state = &rig.openInControl();
        session = rig.connector.last();
    }
    void startRecording()
    {
        state->startTeaching();
        runLoop();
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on
        // without a recording.
        ASSERT_TRUE(state->teaching());
        ASSERT_EQ(state->teaching()->state, QStringLiteral("recording"));
    }
};

TEST(DesktopViewerTeachingStart, ConfirmedStartCarriesTheBarrierAndGeneration)
{
    Teaching t;
    t.startRecording();
    const auto starts = t.rig.teaching.callsOf(QStringLiteral("start"));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].generation, 1);
    // The barrier comes before the start request, which carries its acknowledgement: ack-1 is the
    // first of this session. The generation is that of the held lease.
    EXPECT_EQ(starts[0].barrier, optionalText("ack-1"));
    EXPECT_TRUE(t.state->canInteract());
    EXPECT_FALSE(t.state->teachingBusy());
}

TEST(DesktopViewerTeachingStart, FailuresLeaveTheOutcomeOpenUnlessTheServerRefused)
{
    // One way for a start to fail. When uncertain is set, the session may be running on the server
    // although the dialog has no confirmation, so input has to stay blocked.
    struct Case {
        const char *name;
        std::function<void()> failure; // empty: the barrier fails
        bool uncertain;
        std::optional<QString> message;
    };
    const std::vector<Case> cases = {
        {"no HTTP status", [] { throw ControlPlaneException(QStringLiteral("Timed out.")); }, true,
         kStartUncertain},
        {"status 503",
         [] { throw ControlPlaneException(QStringLiteral("Unavailable."), 503); }, true,
         kStartUncertain},
        {"status 500", [] { throw ControlPlaneException(QStringLiteral("Broken."), 500); }, true,
         kStartUncertain},
        {"not a server error", [] { throw std::runtime_error("socket"); }, true, kStartUncertain},
        {"the barrier", {}, true, kStartUncertain},
        {"status 409 refusal",
         [] { throw ControlPlaneException(QStringLiteral("Teaching is already running."), 409); },
         false, optionalText("Teaching is already running.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Teaching t;
        // An empty std::function tests as false, which selects the barrier failure on the session
        // instead of a failing server call.
        if (c.failure)
            t.rig.teaching.failures[QStringLiteral("start")] = c.failure;
        else
            t.session->barrierFails = true;
        t.state->startTeaching();
        runLoop();
        EXPECT_EQ(t.state->teachingStartUncertain(), c.uncertain);
        EXPECT_EQ(t.state->teachingMessage(), c.message);
        EXPECT_EQ(t.state->canInteract(), !c.uncertain);
        EXPECT_FALSE(t.state->teaching());
        // The fake counts a start even when it then throws. With a failed barrier the request is
        // never sent, so the count is 0.
        EXPECT_EQ(t.rig.teaching.count(QStringLiteral("start")), c.failure ? 1 : 0);
    }
}

TEST(DesktopViewerTeachingStart, CheckingStatusResolvesAnUncertainStart)
{
    // What a status check finds after an uncertain start. Exactly one session under the lease is
    // adopted, none clears the doubt, and several leave it in place because the dialog cannot tell
    // which is its own.
    struct Case {
        const char *name;
        int recordedUnderLease; // sessions recording under the held lease's generation
        bool uncertainAfter;
        std::optional<QString> message;
    };
    const std::vector<Case> cases = {
        {"one match", 1, false, std::nullopt},
        {"several", 2, true,
         optionalText("More than one teaching session matches this lease. Input remains blocked.")},
        {"none", 0, false, optionalText("The server found no teaching session for this control lease.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Teaching t;
        t.rig.teaching.failures[QStringLiteral("start")] = [] {
            throw ControlPlaneException(QStringLiteral("Timed out."));
        };
        t.state->startTeaching();
        runLoop();
        ASSERT_TRUE(t.state->teachingStartUncertain());
        t.rig.teaching.failures.clear();
        // An older session of another lease never counts.
        t.rig.teaching.add(QStringLiteral("recording"), 7);
        // The failed start left no session in the fake, as the case with none shows, so the
        // matches are just those added here. For "one match" the server lists two sessions, of
        // generations 7 and 1, and only the second counts.
        for (int i = 0; i < c.recordedUnderLease; ++i)
            t.rig.teaching.add(QStringLiteral("recording"), 1);
        t.state->checkTeachingStatus();
        runLoop();
        EXPECT_EQ(t.state->teachingStartUncertain(), c.uncertainAfter);
        EXPECT_EQ(t.state->teachingMessage(), c.message);
        EXPECT_EQ(bool(t.state->teaching()), c.recordedUnderLease == 1);
        EXPECT_EQ(t.state->canInteract(), !c.uncertainAfter);
    }
}

TEST(DesktopViewerTeachingStart, AStartWhoseLeaseEndedMeanwhileIsStoppedAtOnceAndNotMirrored)
{
    Teaching t;
    // Holds the answer, not the call: the start is already counted on the server when the
    // connection drops, so the dialog learns of its success only after the lease is gone.
    t.rig.teaching.gates.hold(QStringLiteral("start"));
    t.state->startTeaching();
    runLoop();
    ASSERT_EQ(t.rig.teaching.count(QStringLiteral("start")), 1);
    t.session->disconnect(); // control ends with the connection
    runLoop();
    ASSERT_FALSE(t.state->lease());
    t.rig.teaching.gates.letGo(QStringLiteral("start"));
    runLoop();
    EXPECT_FALSE(t.state->teaching());
    const auto stops = t.rig.teaching.callsOf(QStringLiteral("stop"));
    ASSERT_EQ(stops.size(), 1u);
    // With control gone there is no barrier to wait for, so the stop goes out without one. The
    // barrier count below stays at the 1 taken for the start.
    EXPECT_EQ(stops[0].barrier, std::nullopt);
    EXPECT_EQ(t.session->barriers, 1);
}

TEST(DesktopViewerTeachingFences, UnconfirmedChangesBlockInputUntilTheStatusIsRead)
{
    // A change that was not confirmed and the message it leaves. A refused resume fences input
    // too, even with a 409, whereas a refused start does not; it only differs in showing the
    // server's text.
    struct Case {
        const char *action;
        std::function<void()> failure;
        QString message;
    };
    const std::vector<Case> cases = {
        {"pause", [] { throw std::runtime_error("lost"); },
         QStringLiteral("Pause was not confirmed. Input is blocked until you check the teaching "
                        "status.")},
        {"stop", [] { throw ControlPlaneException(QStringLiteral("Gone."), 502); },
         QStringLiteral("Stop was not confirmed. Input is blocked until you check the teaching "
                        "status.")},
        {"resume", [] { throw ControlPlaneException(QStringLiteral("Resume refused."), 409); },
         QStringLiteral("Resume refused.")},
        {"resume", [] { throw std::runtime_error("lost"); },
         QStringLiteral("Could not confirm the teaching change.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        Teaching t;
        t.startRecording();
        // Resume applies to a paused session, so these cases pause first. The failure is installed
        // afterwards, or an earlier step could run into it.
        if (QLatin1String(c.action) == QLatin1String("resume")) {
            t.state->changeTeachingState(QStringLiteral("pause"));
            runLoop();
            ASSERT_EQ(t.state->teaching()->state, QStringLiteral("paused"));
        }
        t.rig.teaching.failures[QString::fromLatin1(c.action)] = c.failure;
        t.state->changeTeachingState(QString::fromLatin1(c.action));
        runLoop();
        EXPECT_TRUE(t.state->teachingFenced());
        EXPECT_EQ(t.state->teachingMessage(), std::optional<QString>(c.message));
        EXPECT_FALSE(t.state->canInteract());
        // Fenced: no further change is sent until the status is read.
        const int calls = int(t.rig.teaching.calls.size());
        t.state->changeTeachingState(QStringLiteral("stop"));
        runLoop();
        EXPECT_EQ(int(t.rig.teaching.calls.size()), calls);
        // The failure has to go before the check, which then reads the real state and lifts the
        // fence.
        t.rig.teaching.failures.clear();
        t.state->checkTeachingStatus();
        runLoop();
        EXPECT_FALSE(t.state->teachingFenced());
        EXPECT_TRUE(t.state->canInteract());
    }
}

TEST(DesktopViewerTeachingFences, AFailedStopAfterControlLossFencesInput)
{
    Teaching t;
    t.startRecording();
    t.rig.teaching.failures[QStringLiteral("stop")] = [] { throw std::runtime_error("lost"); };
    t.session->disconnect();
    runLoop();
    // The test never asks for this stop: losing control while recording makes the dialog send it,
    // without a barrier. As it fails, the session may still be recording, so the fence stays up.
    const auto stops = t.rig.teaching.callsOf(QStringLiteral("stop"));
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].barrier, std::nullopt);
    EXPECT_TRUE(t.state->teachingFenced());
    EXPECT_EQ(t.state->teachingMessage(),
              optionalText("Control was lost. Orvo could not confirm teaching stopped; input is fenced "
                   "until control is restored and status is checked."));
}

TEST(DesktopViewerTeachingFences, EveryActionWaitsForTheWorkerBeforeTheBarrier)
{
    Teaching t;
    t.startRecording();
    // With the direct channel off, the held request keeps the input worker busy, which makes the
    // waiting visible.
    t.session->inputChannel = false; // input goes over HTTP, held at the server
    t.rig.server.gates.hold(QStringLiteral("input"));
    ASSERT_TRUE(t.state->queueInput(textEvent("x")));
    runLoop();
    ASSERT_EQ(t.rig.server.count(QStringLiteral("input")), 1);
    t.state->changeTeachingState(QStringLiteral("pause"));
    runLoop();
    // The pause is accepted and marked busy, but neither its barrier nor its request has gone out.
    // A barrier taken now would not cover the input still in flight.
    EXPECT_TRUE(t.state->teachingBusy());
    EXPECT_EQ(t.session->barriers, 1); // the start's only
    EXPECT_EQ(t.rig.teaching.count(QStringLiteral("pause")), 0);
    t.rig.server.gates.letGo(QStringLiteral("input"));
    runLoop();
    EXPECT_EQ(t.session->barriers, 2);
    const auto pauses = t.rig.teaching.callsOf(QStringLiteral("pause"));
    ASSERT_EQ(pauses.size(), 1u);
    // Once the input is answered the order is barrier, then pause, so the request carries the
    // second acknowledgement.
    EXPECT_EQ(pauses[0].barrier, optionalText("ack-2"));
    EXPECT_EQ(t.state->teaching()->state, QStringLiteral("paused"));
    EXPECT_FALSE(t.state->teachingBusy());
}

TEST(DesktopViewerTeachingReview, StopOpensTheReviewThenClosingOrSavingIt)
{
    Teaching t;
    t.startRecording();
    t.state->changeTeachingState(QStringLiteral("stop"));
    runLoop();
    ASSERT_EQ(t.reviews.shown.size(), 1u);
    // Stopping moves the session from recording to review on the server, and the dialog opens the
    // review by itself with that session.
    EXPECT_EQ(t.reviews.shown[0].session.state, QStringLiteral("review"));
    EXPECT_TRUE(t.state->reviewOpen());
    t.reviews.closeUnsaved();
    EXPECT_FALSE(t.state->reviewOpen());
    EXPECT_EQ(t.state->teaching()->state, QStringLiteral("review"));
    EXPECT_EQ(t.state->teachingMessage(), std::nullopt);

    // A review closed without saving can be opened again from the mirrored session. It adds a
    // second entry, the one saveAndClose then picks with back().
    t.state->openTeachingReview(*t.state->teaching());
    runLoop();
    ASSERT_EQ(t.reviews.shown.size(), 2u);
    t.reviews.saveAndClose(QStringLiteral("File the invoice"));
    EXPECT_EQ(t.state->teaching()->state, QStringLiteral("saved"));
    EXPECT_EQ(t.state->teachingMessage(),
              optionalText("Saved “File the invoice” to this bot’s skills."));
    // A mirrored session, even a saved one, is never replaced by a new start in this dialog.
    t.state->startTeaching();
    runLoop();
    // The single start is the one made by startRecording.
    EXPECT_EQ(t.rig.teaching.count(QStringLiteral("start")), 1);
}

TEST(DesktopViewerTeachingReview, ReviewOperationsFailOnceTheViewerEnded)
{
    Teaching t;
    t.startRecording();
    t.state->changeTeachingState(QStringLiteral("stop"));
    runLoop();
    ASSERT_EQ(t.reviews.shown.size(), 1u);
    // A copy of the inputs outlives the dialog, as a review still on screen would. Its operations
    // must then fail with a message for the user instead of reaching the server.
    TeachingReviewInputs inputs = t.reviews.shown[0];
    t.rig.registry->closeAll();
    runLoop();
    std::optional<QString> failure;
    // The lambda captures nothing and gets everything as parameters, which the coroutine frame
    // keeps. The result is written through a pointer, so failure must live until runLoop has
    // finished the task; it stays empty if nothing was thrown.
    const auto attempt = [](TeachingReviewInputs in, std::optional<QString> *out) -> QCoro::Task<> {
        try {
            auto removing = in.removeStep(FakeTeachingServer::idOf(1000));
            co_await removing;
        } catch (const UserFacingError &error) {
            *out = error.message();
        }
    };
    home_tasks::detach(attempt(inputs, &failure), "test remove");
    runLoop();
    EXPECT_EQ(failure, optionalText("The viewer session has ended."));
}

TEST(DesktopViewerTeachingReview, ResumeDoesNothingForASessionOfAnEarlierLease)
{
    Teaching t;
    t.startRecording();
    t.state->changeTeachingState(QStringLiteral("pause"));
    runLoop();
    // The lease is lost while the stop cannot be confirmed: the paused session stays mirrored.
    t.rig.teaching.failures[QStringLiteral("stop")] = [] { throw std::runtime_error("lost"); };
    t.rig.server.renew = [](const DesktopControlLease &) -> DesktopControlLease {
        throw ControlPlaneException(QStringLiteral("Expired."), 409);
    };
    // Moves time on until a renewal is refused with 409, which ends the lease. The dialog then
    // tries to stop the paused session, and that failure raises the fence.
    t.rig.advance(95'000);
    ASSERT_FALSE(t.state->lease());
    ASSERT_TRUE(t.state->teachingFenced());
    t.rig.teaching.failures.clear();
    t.rig.server.renew = {};
    // Control again, under generation 2.
    t.rig.server.acquire = [&t] { return t.rig.server.grantedLease(kToken2, 2); };
    // Control is reported as off first, so that turning it on after takeControl is a real change.
    // Only then is the new lease expected.
    t.session->controlValue.setValue(false);
    t.state->takeControl();
    runLoop();
    t.session->controlValue.setValue(true);
    runLoop();
    ASSERT_TRUE(t.state->lease());
    ASSERT_EQ(t.state->lease()->generation, 2);
    t.state->checkTeachingStatus();
    runLoop();
    ASSERT_FALSE(t.state->teachingFenced());
    // The check lifts the fence but keeps the session of generation 1 mirrored, although the lease
    // now has generation 2.
    ASSERT_EQ(t.state->teaching()->state, QStringLiteral("paused"));
    t.state->changeTeachingState(QStringLiteral("resume"));
    runLoop();
    EXPECT_EQ(t.rig.teaching.count(QStringLiteral("resume")), 0);
    // The count already includes the unconfirmed stop sent at the loss of the lease, so the next
    // one is measured against it. Unlike resume, stop still works on the older session and leads
    // to its review.
    const int stops = t.rig.teaching.count(QStringLiteral("stop"));
    t.state->changeTeachingState(QStringLiteral("stop"));
    runLoop();
    EXPECT_EQ(t.rig.teaching.count(QStringLiteral("stop")), stops + 1);
    EXPECT_EQ(t.state->teaching()->state, QStringLiteral("review"));
}

TEST(DesktopViewerTeachingDrafts, TheFirstFrameOfEveryConnectionRefreshesThem)
{
    DesktopViewerRig rig;
    auto &state = rig.openLive();
    // Opening without control already asks for the list once, on the first frame.
    EXPECT_EQ(rig.teaching.count(QStringLiteral("list")), 1);
    EXPECT_TRUE(state.reviewDrafts().isEmpty());
    rig.teaching.add(QStringLiteral("review"), 3, 4);
    rig.teaching.add(QStringLiteral("recording"), 3);
    rig.connector.last()->disconnect();
    rig.advance(1'000); // the automatic reconnect
    // The reconnect made a new session, so last() has to be called again; the frame must come from
    // that one.
    rig.connector.last()->showFrame();
    runLoop();
    EXPECT_EQ(rig.teaching.count(QStringLiteral("list")), 2);
    // Only the session in review becomes a draft; the recording one is left out.
    ASSERT_EQ(state.reviewDrafts().size(), 1);
    EXPECT_EQ(state.reviewDrafts()[0].stepCount, 4);
    // Without a lease nothing is mirrored.
    EXPECT_FALSE(state.teaching());
}

TEST(DesktopViewerTeachingDrafts, AnOlderLookupsLateAnswerIsDropped)
{
    DesktopViewerRig rig;
    rig.teaching.gates.hold(QStringLiteral("list"));
    auto &state = rig.openLive();
    ASSERT_TRUE(state.checkingTeaching());
    rig.teaching.add(QStringLiteral("review"), 1);
    // Control starts a newer lookup under the lease before the first answers.
    rig.server.nativeInPlace = true;
    rig.connector.last()->controlValue.setValue(false);
    state.takeControl();
    runLoop();
    rig.connector.last()->controlValue.setValue(true);
    runLoop();
    // Two lookups now wait: the one from opening and the newer one from taking control.
    ASSERT_EQ(rig.teaching.gates.waiting(QStringLiteral("list")), 2);
    // Releases the older lookup first. Its answer changes neither the drafts nor the checking
    // flag, which belongs to the newer lookup until that one answers.
    rig.teaching.gates.openNext(QStringLiteral("list"));
    runLoop();
    EXPECT_TRUE(state.reviewDrafts().isEmpty());
    EXPECT_TRUE(state.checkingTeaching());
    rig.teaching.gates.openNext(QStringLiteral("list"));
    runLoop();
    EXPECT_EQ(state.reviewDrafts().size(), 1);
    EXPECT_FALSE(state.checkingTeaching());
}

} // namespace
} // namespace orvo::test
