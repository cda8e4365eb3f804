// Teaching by demonstration in the live desktop dialog: the session bound to the held lease, its
// state changes behind input barriers, the fences and the review.
#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/details/teaching_review_dialog.h"
#include "ui/desktop/desktop_viewer_state.h"
#include "ui/home/home_tasks.h"

#include <QPointer>

namespace orvo {

namespace {

// Goes with m_teachingStartUncertain, which keeps startTeaching closed until a lookup has settled
// whether a session exists.
const QString kStartUncertain =
    QStringLiteral("Could not confirm whether teaching started. Stop using the desktop until its "
                   "teaching status is checked.");
const QString kPauseUnconfirmed = QStringLiteral(
    "Pause was not confirmed. Input is blocked until you check the teaching status.");
const QString kStopUnconfirmed =
    QStringLiteral("Stop was not confirmed. Input is blocked until you check the teaching status.");
// Fallback text handed to failureMessage for a failed resume; pause and stop use their own fixed
// texts above.
const QString kChangeUnconfirmed = QStringLiteral("Could not confirm the teaching change.");
const QString kInvalidAction = QStringLiteral("This teaching action is invalid.");
const QString kStatusFailed =
    QStringLiteral("Could not check teaching status. Input remains blocked.");
// Shown by a resolving lookup only. The start stays uncertain, because nothing tells which of the
// sessions belongs to the unanswered request.
const QString kSeveralMatches =
    QStringLiteral("More than one teaching session matches this lease. Input remains blocked.");
const QString kNoMatch =
    QStringLiteral("The server found no teaching session for this control lease.");
const QString kLostUnconfirmed =
    QStringLiteral("Control was lost. Orvo could not confirm teaching stopped; input is fenced "
                   "until control is restored and status is checked.");
const QString kViewerEnded = QStringLiteral("The viewer session has ended.");
const QString kDraftFailed = QStringLiteral("Could not open this teaching review.");
const QString kGiveBackBarrierFailed =
    QStringLiteral("The host did not confirm that teaching input was captured. Stop was not sent; "
                   "check teaching status after control is released.");
const QString kGiveBackStopFailed = QStringLiteral(
    "Control is being released. Teaching stop was not confirmed; no more inputs will be sent.");

// A server error with an HTTP status below 500: the server certainly refused.
std::optional<QString> refusalOf(std::exception_ptr failure)
{
    // Rethrowing is how the type behind an exception_ptr is found. Both handlers end here, so the
    // caller gets a value and never an exception from the failure it passed in.
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        // A status of 409 returns the server's message. A status of 503, or an error without any
        // status, falls through to nullopt, since the request may still have taken effect.
        if (error.statusCode() && *error.statusCode() < 500)
            return error.message();
    } catch (...) {
        // Anything else leaves the outcome open.
    }
    return std::nullopt;
}

// States in which a session can be taken over again by its lease. One already "saved" under the
// same lease is left out, so a lookup counts it as no match.
bool isMatchingState(const QString &state)
{
    return state == QLatin1String("review") || state == QLatin1String("recording") ||
           state == QLatin1String("paused");
}

// The request of one action word. Kept out of the coroutines: GCC 12 mishandles the temporaries
// of a conditional expression inside a coroutine body.
QCoro::Task<TeachingSession> teachingAction(TeachingGateway &teaching, const QString &action,
                                            const QString &sessionId,
                                            const std::optional<QString> &barrier)
{
    if (action == QLatin1String("stop"))
        return teaching.stopTeachingSessionWithCaptureBarrier(sessionId, barrier);
    if (action == QLatin1String("resume"))
        return teaching.resumeTeachingSessionWithCaptureBarrier(sessionId, barrier);
    // Pause is what remains after the two tests, so an unknown word would be sent as a pause.
    // changeTeachingState filters the words before they get here.
    return teaching.pauseTeachingSessionWithCaptureBarrier(sessionId, barrier);
}

} // namespace

// Requires m_gateway to be set; there is no null test behind the reference.
TeachingGateway &DesktopViewerDialogState::teachingGateway() const
{
    return m_gateway->teaching();
}

// The test to repeat after each wait before a result is stored. The id guards against another
// session having been adopted meanwhile. Passing no lease skips the lease comparison, which the
// review needs, as it may go on after control has ended.
bool DesktopViewerDialogState::teachingContextIsLive(
    const QString &sessionId, const std::optional<DesktopControlLease> &lease) const
{
    return mounted() && !m_closed && !registryClosed() && m_teaching &&
           m_teaching->id == sessionId && (!lease || sameLease(*lease));
}

// Like teachingContextIsLive, but tied to a lookup number instead of a session id, because no
// session need be held while a lookup runs.
bool DesktopViewerDialogState::lookupIsCurrent(std::int64_t lookup,
                                               const std::optional<DesktopControlLease> &lease) const
{
    return mounted() && !m_closed && !registryClosed() && lookup == m_teachingLookup &&
           (!lease || sameLease(*lease));
}

// Stores a session the server has confirmed, and for that reason lowers the fence and clears the
// old message with it. Code that wants to show a message alongside the new session must set it
// afterwards.
void DesktopViewerDialogState::setTeaching(TeachingSession session)
{
    if (!mounted() || m_closed)
        return;
    m_teaching = std::move(session);
    m_teachingFenced = false;
    m_teachingMessage.reset();
    rebuild();
}

void DesktopViewerDialogState::setTeachingMessage(std::optional<QString> message)
{
    if (!mounted() || m_closed)
        return;
    m_teachingMessage = std::move(message);
    rebuild();
}

// Asks the screen session for a marker of the input position, which the teaching request then
// carries. Without active control or a session there is no input to mark and the result is empty;
// a failing barrier throws to the caller.
QCoro::Task<std::optional<QString>> DesktopViewerDialogState::captureInputBarrierForTeaching()
{
    if (!controlIsActive() || !m_session)
        co_return std::nullopt;
    // The copy keeps the session alive until its barrier is answered, even if a reconnect or close
    // changes m_session during the wait.
    const std::shared_ptr<DesktopViewerSession> session = m_session;
    auto barrier = session->barrier();
    QString acknowledgement = co_await barrier;
    co_return acknowledgement;
}

// Every toolbar action lets the queued input reach the computer before it takes the barrier, so
// the barrier sits after everything the user did.
QCoro::Task<std::optional<QString>> DesktopViewerDialogState::barrierAfterInputWorker()
{
    QPointer<DesktopViewerDialogState> self(this);
    auto idle = awaitInputWorker();
    co_await idle;
    // The empty result has no meaning of its own here. Callers test their own QPointer before they
    // use it.
    if (!self)
        co_return std::nullopt;
    auto capturing = captureInputBarrierForTeaching();
    co_return co_await capturing;
}

// ---- Start ----

void DesktopViewerDialogState::startTeaching()
{
    // Only the lease holder can start, and not while an earlier start is unresolved: a second
    // request could leave two sessions under one lease, which a lookup cannot tell apart.
    if (!m_gateway || !m_lease || !controlIsActive() || m_teaching || m_teachingBusy ||
        m_teachingFenced || m_teachingStartUncertain)
        return;
    // A QCoro task runs at once up to its first suspension, so the busy flag is already up when
    // this call returns and a second click is refused by the test above.
    home_tasks::detach(performStartTeaching(), "starting a teaching session");
}

QCoro::Task<> DesktopViewerDialogState::performStartTeaching()
{
    // The coroutine's frame can outlive the object, so after each wait this pointer is tested
    // before any member is read. The other coroutines here follow the same pattern.
    QPointer<DesktopViewerDialogState> self(this);
    flushPendingMove();
    m_teachingBusy = true;
    m_teachingMessage.reset();
    rebuild();
    // A copy, since m_lease may be renewed, replaced or emptied while the coroutine waits. Both
    // the request and the later comparisons use the lease that was held at the click.
    const DesktopControlLease lease = *m_lease;
    std::exception_ptr failure;
    try {
        auto settled = barrierAfterInputWorker();
        const std::optional<QString> barrier = co_await settled;
        if (!self)
            co_return;
        // Control may have ended while the input queue drained. Then no request goes out and the
        // method ends without a message, only lowering the busy flag.
        if (controlIsActive() && sameLease(lease) && !m_closed) {
            auto starting = viewerRequest(teachingGateway().startTeachingSessionWithCaptureBarrier(
                m_inputs.botId, lease.generation, barrier));
            TeachingSession started = co_await starting;
            if (!self)
                co_return;
            // From here on the session exists on the server, so its outcome must be handled: it is
            // either adopted or stopped.
            if (!m_closed && !registryClosed()) {
                if (controlIsActive() && sameLease(lease))
                    setTeaching(std::move(started));
                else
                    // Recorded under a lease that is gone: nothing of it may stay open.
                    home_tasks::detach(stopIgnoringOutcome(started.id),
                                       "stopping a stale teaching session");
            }
        }
    } catch (...) {
        // Kept for after the try block, where the object is tested first and only then the fields
        // are changed.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && mounted() && !m_closed) {
        // A refusal such as 409 proves that nothing was started, so the user may try again at
        // once. A 503 or a broken connection proves nothing, and the start counts as uncertain
        // until checkTeachingStatus resolves it.
        if (const std::optional<QString> refusal = refusalOf(failure)) {
            m_teachingStartUncertain = false;
            m_teachingMessage = refusal;
        } else {
            m_teachingStartUncertain = true;
            m_teachingMessage = kStartUncertain;
        }
    }
    if (mounted() && !m_closed)
        m_teachingBusy = false;
    rebuild();
}

// Stops a session that was never stored in m_teaching, so there is no state to update and no fence
// to raise. No barrier is sent, as the lease that its input belonged to is gone. No member is read
// after the wait, which is why no QPointer is needed.
QCoro::Task<> DesktopViewerDialogState::stopIgnoringOutcome(QString sessionId)
{
    if (!m_gateway)
        co_return;
    try {
        auto stopping = viewerRequest(
            teachingGateway().stopTeachingSessionWithCaptureBarrier(sessionId, std::nullopt));
        co_await stopping;
    } catch (...) {
        ignoreFailure("stopping a teaching session of a lease no longer held");
    }
}

// ---- Pause, resume, stop ----

void DesktopViewerDialogState::changeTeachingState(const QString &action)
{
    // The fence refuses stop as well as pause and resume; checkTeachingStatus has to succeed
    // before another change is sent.
    if (!m_gateway || !m_teaching || m_teachingBusy || m_teachingFenced)
        return;
    const bool pause = action == QLatin1String("pause");
    const bool resume = action == QLatin1String("resume");
    const bool stop = action == QLatin1String("stop");
    if (!pause && !resume && !stop) {
        setTeachingMessage(kInvalidAction);
        return;
    }
    // Pause needs control, but stop has no such condition: a session can still be stopped once
    // control has ended, and then goes out without a barrier.
    if (pause && (!m_lease || !controlIsActive()))
        return;
    // A session is resumed only under the lease that recorded it. With a session of generation 4
    // and a current lease of generation 5 the call returns without a message.
    if (resume && (!m_lease || !controlIsActive() ||
                   m_teaching->leaseGeneration != m_lease->generation))
        return;
    home_tasks::detach(performChangeTeachingState(action), "changing the teaching session");
}

QCoro::Task<> DesktopViewerDialogState::performChangeTeachingState(QString action)
{
    QPointer<DesktopViewerDialogState> self(this);
    const bool resume = action == QLatin1String("resume");
    const bool stop = action == QLatin1String("stop");
    // Pause and stop close a stretch of input, so the last move goes out first and the releases
    // follow. Both must come before the barrier wait below, or they would fall outside the
    // recording.
    if (!resume) {
        flushPendingMove();
        // The demonstration must not end with keys or buttons down.
        if (controlIsActive() || m_grantBuffer)
            releaseHeldInputs();
    }
    m_teachingBusy = true;
    m_teachingMessage.reset();
    rebuild();
    // Copied before the wait, so that the checks below notice if m_teaching is replaced by another
    // session in the meantime.
    const QString sessionId = m_teaching->id;
    const std::optional<DesktopControlLease> lease = m_lease;
    std::exception_ptr failure;
    try {
        auto settled = barrierAfterInputWorker();
        const std::optional<QString> barrier = co_await settled;
        if (!self)
            co_return;
        // When stop is called without a lease, the empty optional turns the lease comparison off
        // and the session id alone decides.
        if (teachingContextIsLive(sessionId, lease)) {
            auto changing =
                viewerRequest(teachingAction(teachingGateway(), action, sessionId, barrier));
            TeachingSession changed = co_await changing;
            if (!self)
                co_return;
            // The server has answered, but the session or lease may have changed meanwhile. A late
            // answer is dropped so that it does not overwrite newer state or lower a newer fence.
            if (teachingContextIsLive(sessionId, lease)) {
                setTeaching(changed);
                // runTeachingReview returns at once unless the state is "review", so a stop
                // answered with another state opens nothing.
                if (stop)
                    openTeachingReview(changed);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Unlike a failed start, any failure raises the fence here, even a plain refusal such as 409:
    // the state held locally is no longer taken as agreeing with the server until it is read
    // again.
    if (failure && teachingContextIsLive(sessionId, lease)) {
        m_teachingFenced = true;
        m_teachingMessage = stop     ? kStopUnconfirmed
                            : resume ? failureMessage(failure, kChangeUnconfirmed)
                                     : kPauseUnconfirmed;
    }
    if (mounted() && !m_closed)
        m_teachingBusy = false;
    rebuild();
}

// ---- Status check and lookups ----

void DesktopViewerDialogState::checkTeachingStatus()
{
    if (!m_gateway || m_teachingBusy)
        return;
    if (!m_teaching) {
        // The lookup recognises the session by its lease generation, so without a lease there is
        // nothing to search for and the start stays uncertain.
        if (m_teachingStartUncertain && m_lease)
            discoverTeachingSessions(m_lease, true);
        return;
    }
    home_tasks::detach(performCheckTeachingStatus(), "checking the teaching status");
}

// Reads the held session again, without a barrier, as nothing is changed on the server. Success
// goes through setTeaching and so lowers the fence; a failure changes only the message and leaves
// the fence as it was.
QCoro::Task<> DesktopViewerDialogState::performCheckTeachingStatus()
{
    QPointer<DesktopViewerDialogState> self(this);
    m_teachingBusy = true;
    m_teachingMessage.reset();
    rebuild();
    const QString sessionId = m_teaching->id;
    const std::optional<DesktopControlLease> lease = m_lease;
    try {
        auto reading = viewerRequest(teachingGateway().getTeachingSession(sessionId));
        TeachingSession session = co_await reading;
        if (!self)
            co_return;
        if (teachingContextIsLive(sessionId, lease)) {
            setTeaching(session);
            if (session.state == QLatin1String("review"))
                openTeachingReview(session);
        }
    } catch (...) {
        if (!self)
            co_return;
        if (teachingContextIsLive(sessionId, lease))
            m_teachingMessage = failureMessage(std::current_exception(), kStatusFailed);
    }
    if (mounted() && !m_closed)
        m_teachingBusy = false;
    rebuild();
}

void DesktopViewerDialogState::discoverTeachingSessions(std::optional<DesktopControlLease> lease,
                                                        bool resolveUncertainStart)
{
    if (!m_gateway || m_closed || registryClosed())
        return;
    // Raising the number makes an older lookup stale at once. It is not cancelled; its answer is
    // ignored when it arrives.
    const std::int64_t lookup = ++m_teachingLookup;
    m_checkingTeaching = true;
    rebuild();
    home_tasks::detach(performLookup(lookup, std::move(lease), resolveUncertainStart),
                       "looking up teaching sessions");
}

QCoro::Task<> DesktopViewerDialogState::performLookup(std::int64_t lookup,
                                                      std::optional<DesktopControlLease> lease,
                                                      bool resolve)
{
    QPointer<DesktopViewerDialogState> self(this);
    try {
        auto listing = viewerRequest(teachingGateway().listTeachingSessions(m_inputs.botId));
        const QList<TeachingSessionSummary> sessions = co_await listing;
        if (!self)
            co_return;
        // A stale answer changes neither the drafts nor the session, and falls through to the end
        // of the method.
        if (lookupIsCurrent(lookup, lease)) {
            m_reviewDrafts.clear();
            for (const TeachingSessionSummary &summary : sessions)
                if (summary.state == QLatin1String("review"))
                    m_reviewDrafts.push_back(summary);
            rebuild();
            // Without a lease the call only refreshes the drafts. With one it also looks for the
            // session that was recorded under it.
            if (lease) {
                QList<TeachingSessionSummary> matches;
                for (const TeachingSessionSummary &summary : sessions)
                    if (summary.leaseGeneration == lease->generation &&
                        isMatchingState(summary.state))
                        matches.push_back(summary);
                QList<TeachingSessionSummary> active;
                for (const TeachingSessionSummary &summary : matches)
                    if (summary.state != QLatin1String("review"))
                        active.push_back(summary);
                // A single match is adopted whether or not the caller is resolving a start. For a
                // lease of generation 7, the list 7 review, 7 recording, 6 paused gives two
                // matches and one active session. A resolving lookup then reports several matches,
                // while a plain one adopts the recording session, if none is held.
                if (matches.size() == 1) {
                    auto adopting = adoptLookedUp(matches.front(), lookup, lease, resolve);
                    co_await adopting;
                } else if (resolve && matches.size() > 1) {
                    m_teachingMessage = kSeveralMatches;
                } else if (resolve) {
                    // An answered list without a match shows that the start left no session to
                    // take over, so starting again is allowed.
                    m_teachingStartUncertain = false;
                    m_teachingMessage = kNoMatch;
                } else if (active.size() == 1 && !m_teaching) {
                    auto adopting = adoptLookedUp(active.front(), lookup, lease, resolve);
                    co_await adopting;
                }
            }
        }
    } catch (...) {
        if (!self)
            co_return;
        // Only a lookup that resolves a start reports its failure. A background one ends quietly
        // and leaves the fields as they were.
        if (resolve && lookupIsCurrent(lookup, lease))
            m_teachingMessage = failureMessage(std::current_exception(), kStatusFailed);
    }
    if (!self)
        co_return;
    // If a newer lookup has begun, the flag is now its own, and clearing it here would show the
    // check as finished too early.
    if (lookup == m_teachingLookup && mounted() && !m_closed)
        m_checkingTeaching = false;
    rebuild();
}

// Summaries only serve to find the candidate; the full session is read before it is stored. A
// failed read throws into performLookup, which handles it like a failed list.
QCoro::Task<> DesktopViewerDialogState::adoptLookedUp(TeachingSessionSummary match,
                                                      std::int64_t lookup,
                                                      std::optional<DesktopControlLease> lease,
                                                      bool resolve)
{
    QPointer<DesktopViewerDialogState> self(this);
    auto reading = viewerRequest(teachingGateway().getTeachingSession(match.id));
    TeachingSession session = co_await reading;
    if (!self || !lookupIsCurrent(lookup, lease))
        co_return;
    // A reply for another bot, session or lease generation is dropped, and an uncertain start then
    // stays uncertain.
    if (session.botId != m_inputs.botId || session.id != match.id ||
        session.leaseGeneration != match.leaseGeneration)
        co_return;
    setTeaching(session);
    if (resolve)
        m_teachingStartUncertain = false;
    if (session.state == QLatin1String("review"))
        openTeachingReview(session);
}

void DesktopViewerDialogState::openReviewDraft(const TeachingSessionSummary &draft)
{
    if (!m_gateway || m_closed || m_checkingTeaching)
        return;
    home_tasks::detach(performOpenReviewDraft(draft), "opening a demonstration for review");
}

QCoro::Task<> DesktopViewerDialogState::performOpenReviewDraft(TeachingSessionSummary draft)
{
    QPointer<DesktopViewerDialogState> self(this);
    // Uses the same counter as performLookup, so a lookup begun while this read is pending makes
    // the reply stale.
    const std::int64_t lookup = ++m_teachingLookup;
    m_checkingTeaching = true;
    m_teachingMessage.reset();
    rebuild();
    try {
        auto reading = viewerRequest(teachingGateway().getTeachingSession(draft.id));
        TeachingSession session = co_await reading;
        if (!self)
            co_return;
        // The draft came from an earlier list and may have been saved since, so the state is
        // tested again on the fresh copy.
        if (lookupIsCurrent(lookup, std::nullopt) && session.botId == m_inputs.botId &&
            session.id == draft.id && session.state == QLatin1String("review")) {
            setTeaching(session);
            // Awaited, unlike in openTeachingReview, so m_checkingTeaching keeps a second draft
            // from being opened while this one is on screen, and the list is refreshed only after
            // the review has closed.
            auto reviewing = runTeachingReview(session);
            co_await reviewing;
            if (!self)
                co_return;
            if (mounted() && !m_closed && !registryClosed())
                discoverTeachingSessions();
        }
    } catch (...) {
        if (!self)
            co_return;
        if (lookupIsCurrent(lookup, std::nullopt))
            m_teachingMessage = failureMessage(std::current_exception(), kDraftFailed);
    }
    if (!self)
        co_return;
    // If this draft took number 3 and the refresh above took 4, the two differ and the flag is
    // left for the refresh to clear.
    if (lookup == m_teachingLookup && mounted() && !m_closed)
        m_checkingTeaching = false;
    rebuild();
}

// ---- Review ----

void DesktopViewerDialogState::openTeachingReview(const TeachingSession &session)
{
    home_tasks::detach(runTeachingReview(session), "reviewing a demonstration");
}

// Common end of the stop, status, lookup and draft paths. They need not check whether a review
// makes sense: a wrong state, a missing presenter or a review already open ends it here.
QCoro::Task<> DesktopViewerDialogState::runTeachingReview(TeachingSession session)
{
    if (!mounted() || m_closed || session.state != QLatin1String("review") || !m_gateway ||
        !m_seams.presentReview || m_reviewOpen)
        co_return;
    QPointer<DesktopViewerDialogState> self(this);
    const QString sessionId = session.id;
    TeachingReviewInputs inputs;
    inputs.session = session;
    // The callbacks hold a QPointer and the id, never this. They are plain lambdas that copy both
    // into a static coroutine's parameters, so a pending request does not depend on the lambda
    // that began it.
    inputs.updateExplanation = [self, sessionId](QString stepId,
                                                 std::optional<QString> explanation) {
        return reviewUpdate(self, sessionId, std::move(stepId), std::move(explanation));
    };
    inputs.removeStep = [self, sessionId](QString stepId) {
        return reviewRemove(self, sessionId, std::move(stepId));
    };
    inputs.saveSkill = [self, sessionId](QString name, QString instructions) {
        return reviewSave(self, sessionId, std::move(name), std::move(instructions));
    };
    inputs.registry = m_inputs.registry;
    m_reviewOpen = true;
    rebuild();
    std::optional<TeachingSkill> skill;
    // If the presenter throws, the skill stays empty and the review ends as if the owner had left
    // it. The flag below is cleared either way, so a review can be opened again.
    try {
        auto reviewing = m_seams.presentReview(std::move(inputs));
        skill = co_await reviewing;
    } catch (...) {
        ignoreFailure("showing the teaching review");
    }
    if (!self)
        co_return;
    m_reviewOpen = false;
    // No lease is passed, as a review may be finished after control was given back. The message is
    // set here, after reviewSave, because its setTeaching has cleared the message.
    if (skill && teachingContextIsLive(sessionId)) {
        m_teaching = m_teaching->copyWith(QStringLiteral("saved"));
        m_teachingMessage = QStringLiteral("Saved “") + skill->name +
                            QStringLiteral("” to this bot’s skills.");
    }
    rebuild();
}

// Tests the object, the gateway and the session before the request, and the object and session
// again after it. An exception goes back to the review dialog that made the call. When only the
// second test fails, the server may already hold the change.
QCoro::Task<TeachingSession>
DesktopViewerDialogState::reviewUpdate(QPointer<DesktopViewerDialogState> self, QString sessionId,
                                       QString stepId, std::optional<QString> explanation)
{
    if (!self || !self->m_gateway || !self->teachingContextIsLive(sessionId))
        throw ControlPlaneException(kViewerEnded);
    auto updating = self->viewerRequest(
        self->teachingGateway().updateTeachingStepExplanation(sessionId, stepId, explanation));
    TeachingSession updated = co_await updating;
    if (!self || !self->teachingContextIsLive(sessionId))
        throw ControlPlaneException(kViewerEnded);
    // The server's reply replaces the held session, so the view and the dialog go on from the same
    // steps.
    self->setTeaching(updated);
    co_return updated;
}

QCoro::Task<TeachingSession>
DesktopViewerDialogState::reviewRemove(QPointer<DesktopViewerDialogState> self, QString sessionId,
                                       QString stepId)
{
    if (!self || !self->m_gateway || !self->teachingContextIsLive(sessionId))
        throw ControlPlaneException(kViewerEnded);
    auto removing =
        self->viewerRequest(self->teachingGateway().removeTeachingStep(sessionId, stepId));
    TeachingSession updated = co_await removing;
    if (!self || !self->teachingContextIsLive(sessionId))
        throw ControlPlaneException(kViewerEnded);
    self->setTeaching(updated);
    co_return updated;
}

// The save returns a skill and no session, so the session's new state is derived here with
// copyWith once the server has answered.
QCoro::Task<TeachingSkill> DesktopViewerDialogState::reviewSave(QPointer<DesktopViewerDialogState> self,
                                                                QString sessionId, QString name,
                                                                QString instructions)
{
    if (!self || !self->m_gateway || !self->teachingContextIsLive(sessionId))
        throw ControlPlaneException(kViewerEnded);
    auto saving =
        self->viewerRequest(self->teachingGateway().saveTeachingSkill(sessionId, name, instructions));
    TeachingSkill skill = co_await saving;
    if (!self || !self->teachingContextIsLive(sessionId))
        throw ControlPlaneException(kViewerEnded);
    self->setTeaching(self->m_teaching->copyWith(QStringLiteral("saved")));
    co_return skill;
}

// ---- Control ends ----

void DesktopViewerDialogState::stopTeachingAfterControlLoss()
{
    // Hands over a copy, so the stop concerns the session held when control was lost, whatever
    // m_teaching becomes later.
    if (m_teaching)
        home_tasks::detach(performStopAfterControlLoss(*m_teaching),
                           "stopping teaching after control loss");
}

QCoro::Task<> DesktopViewerDialogState::performStopAfterControlLoss(TeachingSession session)
{
    // A session already in review or saved records nothing more, so no request is sent and no
    // fence can result.
    if (!m_gateway || !session.isActive())
        co_return;
    QPointer<DesktopViewerDialogState> self(this);
    try {
        auto stopping = viewerRequest(
            teachingGateway().stopTeachingSessionWithCaptureBarrier(session.id, std::nullopt));
        TeachingSession stopped = co_await stopping;
        // Compared by id alone: the lease has been lost, so a lease test would reject the very
        // answer that is wanted.
        if (self && teachingContextIsLive(session.id))
            setTeaching(stopped);
    } catch (...) {
        if (self && teachingContextIsLive(session.id)) {
            // Recording may still be running on the server. The fence outlasts the loss of
            // control, so even with a new lease the status has to be checked first.
            m_teachingFenced = true;
            m_teachingMessage = kLostUnconfirmed;
            rebuild();
        }
    }
}

// Requires m_teaching to be set on entry. The order matters: the barrier is taken while the
// session still accepts input, then input is shut off, then the stop is sent with that barrier. No
// failure of these two requests leaves the method, so the caller can go on releasing control.
QCoro::Task<> DesktopViewerDialogState::teachingStepsOfGiveBack(DesktopControlLease lease)
{
    QPointer<DesktopViewerDialogState> self(this);
    const QString sessionId = m_teaching->id;
    std::optional<QString> barrier;
    try {
        auto capturing = captureInputBarrierForTeaching();
        barrier = co_await capturing;
    } catch (...) {
        if (!self)
            co_return;
        // The raised fence is also what makes the test further down skip the stop, since a stop
        // without a confirmed barrier could cut off input still on its way.
        if (teachingContextIsLive(sessionId, lease)) {
            m_teachingFenced = true;
            m_teachingMessage = kGiveBackBarrierFailed;
        }
    }
    if (!self)
        co_return;
    // Done after a failed barrier too, so no further input follows, whether or not the stop is
    // sent.
    if (m_session)
        m_session->setInputEnabled(false);
    // Tested again because the session may have ended, or the fence gone up, during the wait for
    // the barrier.
    if (!teachingActive() || registryClosed() || m_teachingFenced)
        co_return;
    try {
        auto stopping = viewerRequest(
            teachingGateway().stopTeachingSessionWithCaptureBarrier(sessionId, barrier));
        TeachingSession stopped = co_await stopping;
        if (self && teachingContextIsLive(sessionId, lease))
            setTeaching(stopped);
    } catch (...) {
        if (self && teachingContextIsLive(sessionId, lease)) {
            // Set without rebuild(), so the view learns of the fence and the message at the next
            // changed().
            m_teachingFenced = true;
            m_teachingMessage = kGiveBackStopFailed;
        }
    }
}

} // namespace orvo
