/*
 * Declares the object behind the live desktop dialog, which joins a screen connection, a control
 * lease, teaching sessions and an input queue in one QObject. The view calls the public methods,
 * listens to changed() and rereads the getters. Teaching leans on the other parts: its requests go
 * through the gateway, its start is tied to the lease generation and its barrier comes from the
 * screen session. Coroutines suspend between such steps while fields may change, so code that
 * resumes has to test again that the object, the lease and the teaching session are still the ones
 * it began with.
 */
#pragma once

#include "core/completion.h"
#include "core/json.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/control_plane/teaching/teaching.h"
#include "ui/desktop/desktop_viewer_inputs.h"
#include "ui/desktop/desktop_viewer_keys.h"
#include "ui/desktop/desktop_viewer_seams.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// These names stay incomplete here, because the header uses them only through pointers, references
// and a function signature. Code that fills a TeachingReviewInputs or calls the presenter must
// include its full definition.
class Clock;
class ScheduledCall;
struct TeachingReviewInputs;

// Shows the review of a finished demonstration and completes with the saved skill, or none when
// the owner left it; the app's shows TeachingReviewDialog over the desktop dialog.
using TeachingReviewPresenter =
    std::function<QCoro::Task<std::optional<TeachingSkill>>(TeachingReviewInputs inputs)>;

// The live desktop dialog's state: keeps one bot's screen connected, holds the control lease and
// sends the user's input through one worker. Everything runs on the UI thread; `changed()` is the
// one coarse signal for the view.
class DesktopViewerDialogState : public QObject {
    Q_OBJECT
public:
    // The collaborators a caller can swap, for instance in a test. presentReview may stay empty;
    // runTeachingReview then returns without opening anything, and the session keeps its review
    // state.
    struct Seams {
        DesktopViewerConnect connect;
        DesktopViewerGatewayFactory buildGateway = &buildHttpDesktopViewerGateway;
        Clock *clock = nullptr; // the system clock when none
        TeachingReviewPresenter presentReview;
    };

    // One queue entry: the events of one user action.
    struct QueuedInput {
        // Shared and const, so moving an entry between queues copies a pointer at most, and no
        // holder can alter the list that another one still reads.
        std::shared_ptr<const Json> events; // a JSON list
        bool keyRepeat = false;
    };

    DesktopViewerDialogState(DesktopViewerInputs inputs, Seams seams, QObject *parent = nullptr);
    ~DesktopViewerDialogState() override;

    // Starts the first connect (kept apart from the constructor so a caller can listen first).
    void start();
    // The dialog goes away without its close action.
    void dispose();

    // The screen's "Try again".
    QCoro::Task<> retryConnection(bool releaseRecovery = false);
    // The dialog's close action.
    QCoro::Task<> closeAndPop();
    void takeControl(bool fromClick = false);
    QCoro::Task<> giveBackControl(bool closing = false);
    // Every handler's way in; false when refused.
    bool queueInput(Json events, bool keyRepeat = false);
    // A pointer position to send as a move within 16 ms (coalesced).
    void setPendingMove(QPointF position);
    // Teaching calls this before it raises its busy flag and waits for the barrier, so a move
    // still held back by the coalescing is not left behind the end of the recorded input.
    void flushPendingMove();
    // Teaching calls this ahead of a pause or stop, after flushPendingMove(), when control is
    // active or a grant buffer exists.
    void releaseHeldInputs();
    void overflowControl(std::optional<QString> message = std::nullopt);
    // Records a press or release sent through queueInput, so it can be released later.
    void notePressedKey(quint32 physicalKey, QString keyName, std::optional<QString> text);
    void noteReleasedKey(quint32 physicalKey);
    void notePressedButton(int button);
    void noteReleasedButton(int button);
    // Stores the point without emitting changed(), so a view that draws from it is not told about
    // the new value.
    void setLastPointer(QPoint position) { m_lastPointer = position; }

    // The keyboard and pointer on the shown screen. Keys: handled (true) or left to the rest of
    // the dialog. Pointer handlers take the screen area's size.
    bool handleKey(const DesktopKey &key);
    // True when the press was taken to take control instead of clicking.
    bool takeOverPointerDown(int pointerId, Qt::MouseButtons buttons);
    // An empty optional never equals a number, so this is false for each pointer while no press is
    // swallowed.
    bool isSwallowedPointer(int pointerId) const { return m_swallowedPointer == pointerId; }
    // True when the pointer's up or cancel belonged to a take-over press (nothing is sent).
    bool endSwallowedPointer(int pointerId);
    void pointerButton(QPointF position, Qt::MouseButtons buttons, QSizeF area, bool pressed);
    void pointerMove(QPointF position, QSizeF area);
    void pointerScroll(QPointF position, QSizeF area, QPointF delta);
    void screenHoverChanged(bool inside);
    void onFocusChanged(bool focused);
    Qt::CursorShape screenCursor() const;
    // The framebuffer pixel under a position of the area; none outside the shown picture.
    std::optional<QPoint> mapPoint(QPointF position, QSizeF area);
    // The announced frame size of a live session; empty otherwise.
    QSize framebufferSize() const;
    bool hoveringScreen() const { return m_hoveringScreen; }
    std::optional<QPoint> lastPointer() const { return m_lastPointer; }

    // Teaching by demonstration while in control (the toolbar's actions).
    void startTeaching();
    // "pause", "resume" or "stop".
    void changeTeachingState(const QString &action);
    // The way out of both blocked states. With a session held it reads that session again; with an
    // uncertain start it searches the server's list by lease generation.
    void checkTeachingStatus();
    void openReviewDraft(const TeachingSessionSummary &draft);
    void openTeachingReview(const TeachingSession &session);
    // Takes effect at the next review, since runTeachingReview reads the presenter at the moment
    // it opens one. An empty function turns reviews off.
    void setReviewPresenter(TeachingReviewPresenter presenter)
    {
        m_seams.presentReview = std::move(presenter);
    }

    // Refers to the member itself, so a caller that needs the session across a co_await or a
    // changed() must take a copy.
    const std::optional<TeachingSession> &teaching() const { return m_teaching; }
    const QList<TeachingSessionSummary> &reviewDrafts() const { return m_reviewDrafts; }
    bool checkingTeaching() const { return m_checkingTeaching; }
    bool teachingBusy() const { return m_teachingBusy; }
    // True after a pause, resume or stop whose outcome stayed open. startTeaching and
    // changeTeachingState then refuse, and setTeaching lowers the fence once a session read from
    // the server is stored.
    bool teachingFenced() const { return m_teachingFenced; }
    // True when a start failed without a clear refusal, so a session may be recording on the
    // server that m_teaching knows nothing about. It blocks another start until a lookup settles
    // the question.
    bool teachingStartUncertain() const { return m_teachingStartUncertain; }
    bool reviewOpen() const { return m_reviewOpen; }
    const std::optional<QString> &teachingMessage() const { return m_teachingMessage; }

    // Read by the view and tests.
    bool isDisposed() const { return m_disposed; }
    bool isClosed() const { return m_closed; }
    bool canPop() const { return m_canPop; }
    bool sessionExpired() const { return m_sessionExpired; }
    bool connecting() const { return m_connecting; }
    bool retrying() const { return m_retrying; }
    bool frameReady() const { return m_frameReady; }
    std::optional<QSize> frameSize() const { return m_frameSize; }
    std::optional<QString> connectionError() const { return m_connectionError; }
    std::optional<QString> controlMessage() const { return m_controlMessage; }
    std::optional<QString> remoteCursorShape() const { return m_remoteCursorShape; }
    std::int64_t connectionGeneration() const { return m_connectionGeneration; }
    std::shared_ptr<DesktopViewerSession> session() const { return m_session; }
    bool hasGateway() const { return m_gateway != nullptr; }
    std::optional<DesktopControlLease> lease() const { return m_lease; }
    std::int64_t nextSequence() const { return m_nextSequence; }
    bool takingControl() const { return m_takingControl; }
    bool optimisticControl() const { return m_optimisticControl; }
    bool awaitingNativeControl() const { return m_awaitingNativeControl; }
    bool releasingControl() const { return m_releasingControl; }
    bool controlLost() const { return m_controlLost; }
    bool overflowReleasing() const { return m_overflowReleasing; }
    bool inControlPillVisible() const { return m_inControlPillVisible; }
    bool inputWorkerRunning() const { return m_inputWorkerRunning; }
    int queuedEvents() const { return m_queuedEvents; }
    bool wantsKeyboardFocus() const { return m_wantsFocus; }

    bool controlIsActive() const;
    bool framebufferIsCurrent() const;
    bool clickCanTakeOver() const;
    bool showTakingControlStatus() const;
    bool canInteract() const;
    bool canBufferInput() const;
    bool canCaptureInput() const { return canInteract() || canBufferInput(); }

signals:
    // Carries no detail, so a receiver compares or rereads the getters it cares about. A directly
    // connected slot runs inside the method that emitted, before that method goes on.
    void changed();
    // After the frame: the dialog should leave the screen (closed, or the sign-in session ended).
    void popRequested();

private:
    Clock &clock() const;
    // Methods set the related fields first and call this afterwards, so a listener does not see a
    // new message next to an old session or fence.
    void rebuild() { emit changed(); }
    // Reads a member, so it cannot tell whether the object still exists. After a co_await the
    // QPointer must be tested first, and this second.
    bool mounted() const { return !m_disposed; }
    bool isCurrentViewer() const;
    bool isNativeVideo() const;
    // Lets a coroutine compare the lease it copied before suspending with the one held now. The
    // teaching code drops its result, or stops the session it just started, when they differ.
    bool sameLease(const DesktopControlLease &lease) const;
    bool registryClosed() const;
    void afterFrame(std::function<void()> step);

    // Connection lifecycle.
    QCoro::Task<> connect(std::optional<DesktopLaunchTicket> ticket = std::nullopt);
    // Takes the task by value and returns its result or its failure; the teaching calls leave both
    // optional arguments out. The template is only declared here, so a file that uses it with a
    // new T needs either the body in view or an explicit instantiation beside the body, or the
    // program does not link.
    template <typename T>
    QCoro::Task<T> viewerRequest(QCoro::Task<T> operation,
                                 std::optional<std::int64_t> connectionGeneration = std::nullopt,
                                 std::function<bool()> stillRelevant = {});
    QCoro::Task<> viewerRequest(QCoro::Task<> operation,
                                std::optional<std::int64_t> connectionGeneration = std::nullopt,
                                std::function<bool()> stillRelevant = {});
    void noteUnauthorizedFailure(std::exception_ptr failure, std::int64_t generation,
                                 const std::function<bool()> &stillRelevant);
    void scheduleAutoReconnect(std::int64_t generation);
    void cancelReconnectTimer();
    void handleNativeEvent(const RemoteScreenEvent &event, std::int64_t generation);
    void handleEventsEnd(std::int64_t generation);
    void transportFailure(std::int64_t generation);
    QCoro::Task<> probeSessionAfterTransportFailure(std::int64_t generation);
    QCoro::Task<> releaseAfterTransportFailure(DesktopControlLease lease, std::int64_t generation);
    // The release of a lease nobody waits for; its failure is only logged.
    QCoro::Task<> releaseIgnoringFailure(DesktopControlLease lease, const char *reason,
                                         std::optional<std::int64_t> generation = std::nullopt,
                                         std::function<bool()> stillRelevant = {});
    QCoro::Task<> giveBackClosing();
    void expireViewerSession();
    void revokeForSessionEnd();
    std::optional<std::int64_t> beginExpectedLeaseTransitionDisconnect();
    void endExpectedLeaseTransitionDisconnect(std::optional<std::int64_t> token);
    bool ignoreExpectedLeaseTransitionDisconnect(std::int64_t generation);
    QCoro::Task<bool> awaitNativeKeyboardPermission(std::shared_ptr<DesktopViewerSession> session,
                                                    bool expected,
                                                    std::optional<std::int64_t> token,
                                                    bool acceptCurrent = true);
    QCoro::Task<bool> reconnectNativeTransport(bool reopen = true);
    QCoro::Task<> restoreNativeSessionAfterFailedAcquire(std::optional<std::int64_t> token);
    void watchCursorShape(const std::shared_ptr<DesktopViewerSession> &session);
    QCoro::Task<> close();
    void detachSession();
    // Static, with the session held in the coroutine's own frame, so it does not depend on this
    // object still existing when the close finishes.
    static QCoro::Task<> closeSession(std::shared_ptr<DesktopViewerSession> session);
    // Owns the gateway through the unique_ptr parameter, which keeps it alive for the whole
    // release even after m_gateway and this object are gone.
    static QCoro::Task<> releaseDetached(std::unique_ptr<DesktopViewerGateway> gateway,
                                         QString botId, DesktopControlLease lease);

    // Control lease.
    QCoro::Task<> performTakeControl();
    void finishTakeControl(std::optional<std::int64_t> token, bool keepWhenInteractive);
    QCoro::Task<> releaseUnwantedLease(DesktopControlLease lease);
    QCoro::Task<> performGiveBackControl(bool closing, Completion<bool> done);
    QCoro::Task<> performOverflowRelease(DesktopControlLease lease);
    QCoro::Task<> releaseOnDispose();
    void stopControl(const QString &message);
    void scheduleRenewal();
    QCoro::Task<> renewControl();
    QCoro::Task<> dispatchRenewal(Completion<bool> request);
    void beginOptimisticControl();
    void endOptimisticControl(bool keep);
    void showInControlPill();
    void cancelRenewTimer();

    // Teaching.
    void discoverTeachingSessions(std::optional<DesktopControlLease> lease = std::nullopt,
                                  bool resolveUncertainStart = false);
    // False for a held session that has ended, such as one waiting for review, so it is a narrower
    // test than asking whether m_teaching is set.
    bool teachingActive() const { return m_teaching && m_teaching->isActive(); }
    QCoro::Task<> teachingStepsOfGiveBack(DesktopControlLease lease);
    void stopTeachingAfterControlLoss();
    TeachingGateway &teachingGateway() const;
    bool teachingContextIsLive(const QString &sessionId,
                               const std::optional<DesktopControlLease> &lease = std::nullopt) const;
    bool lookupIsCurrent(std::int64_t lookup, const std::optional<DesktopControlLease> &lease) const;
    void setTeaching(TeachingSession session);
    void setTeachingMessage(std::optional<QString> message);
    QCoro::Task<std::optional<QString>> captureInputBarrierForTeaching();
    QCoro::Task<std::optional<QString>> barrierAfterInputWorker();
    QCoro::Task<> performStartTeaching();
    QCoro::Task<> performChangeTeachingState(QString action);
    QCoro::Task<> performCheckTeachingStatus();
    QCoro::Task<> performLookup(std::int64_t lookup, std::optional<DesktopControlLease> lease,
                                bool resolve);
    QCoro::Task<> adoptLookedUp(TeachingSessionSummary match, std::int64_t lookup,
                                std::optional<DesktopControlLease> lease, bool resolve);
    QCoro::Task<> performOpenReviewDraft(TeachingSessionSummary draft);
    QCoro::Task<> runTeachingReview(TeachingSession session);
    QCoro::Task<> performStopAfterControlLoss(TeachingSession session);
    QCoro::Task<> stopIgnoringOutcome(QString sessionId);
    // The three review coroutines are static and take a QPointer because the review dialog holds
    // them as callbacks and can call one after this object was destroyed. They then throw instead
    // of touching a dead object.
    static QCoro::Task<TeachingSession> reviewUpdate(QPointer<DesktopViewerDialogState> self,
                                                     QString sessionId, QString stepId,
                                                     std::optional<QString> explanation);
    static QCoro::Task<TeachingSession> reviewRemove(QPointer<DesktopViewerDialogState> self,
                                                     QString sessionId, QString stepId);
    static QCoro::Task<TeachingSkill> reviewSave(QPointer<DesktopViewerDialogState> self,
                                                 QString sessionId, QString name,
                                                 QString instructions);

    // Keyboard and pointer.
    int buttonForEvent(Qt::MouseButtons buttons, bool pressed) const;
    void sendFrameMove(std::shared_ptr<DesktopViewerSession> session);

    // Input queue and worker.
    bool bufferGrantInput(const QueuedInput &entry);
    void dropGrantInput();
    void replayGrantBuffer(std::vector<QueuedInput> buffered);
    std::vector<Json> queuedInputReleases() const;
    std::vector<Json> heldInputReleases() const;
    void forgetHeldInputs();
    void queueSafetyRelease(std::vector<Json> releases);
    void discardQueuedInputs();
    void discardUserInputs();
    void cancelPendingMove();
    void startInputWorker();
    QCoro::Task<> runInputWorker();
    QCoro::Task<> awaitInputWorker();
    QCoro::Task<> confirmHandedOverInput();
    Json takeUserInputBatch();
    void dequeueCounters(const QueuedInput &entry);
    QCoro::Task<> dispatchInput(Json events);

    DesktopViewerInputs m_inputs;
    Seams m_seams;

    // Connection lifecycle.
    DesktopLaunchTicket m_ticket;
    // Shared, so that a coroutine can copy the pointer and keep the session alive over its own
    // await even when this member is replaced or cleared meanwhile.
    std::shared_ptr<DesktopViewerSession> m_session;
    ScreenSubscription m_eventsSubscription;
    std::shared_ptr<DesktopViewerCancellation> m_cancellation;
    std::int64_t m_connectionGeneration = 0;
    std::optional<QString> m_connectionError;
    bool m_connecting = true;
    bool m_retrying = false;
    bool m_frameReady = false;
    std::optional<QSize> m_frameSize;
    bool m_teachingDiscovered = false;
    bool m_transportFailureHandled = false;
    std::shared_ptr<ScheduledCall> m_reconnectTimer;
    int m_reconnectAttempts = 0;
    std::optional<std::int64_t> m_expectedDisconnectGeneration;
    std::optional<std::int64_t> m_expectedDisconnectSeen;
    std::optional<Completion<bool>> m_nativeControlWaiter;
    std::uint64_t m_nativeWaitSerial = 0;
    ScreenSubscription m_cursorShapeSubscription;
    std::optional<QString> m_remoteCursorShape;
    // May be null, which hasGateway() reports. teachingGateway() dereferences it without a test,
    // so the teaching entry points check it before they start a request.
    std::unique_ptr<DesktopViewerGateway> m_gateway;
    bool m_ownsGateway = false;
    SessionRequestRegistry::Untrack m_registration;
    SessionRequestRegistry::Untrack m_gatewayRegistration;
    bool m_closed = false;
    bool m_sessionExpired = false;
    bool m_closing = false;
    bool m_canPop = false;
    bool m_disposed = false;

    // Control lease.
    std::optional<DesktopControlLease> m_lease;
    bool m_takingControl = false;
    bool m_optimisticControl = false;
    bool m_awaitingNativeControl = false;
    bool m_awaitingControlTransport = false;
    bool m_releasingControl = false;
    bool m_controlLost = false;
    bool m_overflowReleasing = false;
    std::optional<QString> m_controlMessage;
    std::shared_ptr<ScheduledCall> m_renewTimer;
    std::optional<Completion<bool>> m_renewalRequest;
    std::optional<Completion<bool>> m_giveBack;
    std::int64_t m_nextSequence = 1;
    bool m_inControlPillVisible = false;
    std::shared_ptr<ScheduledCall> m_inControlPillTimer;
    bool m_wantsFocus = false;

    // Teaching.
    std::optional<TeachingSession> m_teaching;
    // Rebuilt as a whole by performLookup from the summaries in state "review". A list of one
    // recording and two review sessions leaves two entries here, whichever lease they were made
    // under.
    QList<TeachingSessionSummary> m_reviewDrafts;
    // Belongs to the newest lookup: an older one that ends late leaves it alone. While it is set,
    // openReviewDraft refuses.
    bool m_checkingTeaching = false;
    // Number of the newest lookup, raised by one at each start. If lookup 4 is waiting and lookup
    // 5 begins, the answer to 4 no longer equals this value and is dropped, so a slow reply cannot
    // overwrite a newer one.
    std::int64_t m_teachingLookup = 0;
    // Admits one start, change or status check at a time. It goes up before the first suspension
    // and comes down at the end of the same coroutine, after success and failure alike.
    bool m_teachingBusy = false;
    // Kept apart from m_teachingBusy because it outlives the request: busy ends with the
    // coroutine, while the fence stays until setTeaching stores a session again.
    bool m_teachingFenced = false;
    // Lowered by a clear refusal of the start, by a resolving lookup that finds no match, or by
    // one that adopts its single match. Several matches leave it set.
    bool m_teachingStartUncertain = false;
    std::optional<QString> m_teachingMessage;
    // Holds a second review back while one is showing, since a stop, a status check and a lookup
    // can each ask for the same review.
    bool m_reviewOpen = false;

    // Input queue and worker.
    std::deque<QueuedInput> m_inputQueue;
    std::deque<QueuedInput> m_releaseQueue;
    int m_queuedEvents = 0;
    int m_queuedWheels = 0;
    int m_queuedTexts = 0;
    int m_queuedKeyRepeats = 0;
    // An existing but empty vector is not the same as no buffer: performChangeTeachingState asks
    // only whether the buffer exists when it decides to release held inputs.
    std::optional<std::vector<QueuedInput>> m_grantBuffer;
    int m_grantBufferedEvents = 0;
    bool m_grantBufferDropped = false;
    std::shared_ptr<ScheduledCall> m_grantTimer;
    std::optional<QPointF> m_pendingMove;
    std::shared_ptr<ScheduledCall> m_pendingMoveTimer;
    std::vector<int> m_pressedButtons;
    // Keeps the order in which entries were added, while the map below is sorted by physical key.
    std::vector<std::pair<quint32, QString>> m_pressedKeys;
    std::map<quint32, QString> m_typedKeys;
    std::optional<QPoint> m_lastPointer;
    bool m_inputWorkerRunning = false;
    std::optional<QPoint> m_frameMove;
    bool m_frameMoveScheduled = false;
    std::shared_ptr<ScheduledCall> m_frameMoveTimer;
    std::optional<int> m_swallowedPointer;
    std::shared_ptr<ScheduledCall> m_hoverTimer;
    bool m_hoveringScreen = false;
    std::optional<Completion<bool>> m_inputWorkerIdle;
};

} // namespace orvo
