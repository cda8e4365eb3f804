/*
 * Runs the live desktop viewer: it opens the screen session, takes, renews and gives back the
 * control lease, and sends input under that lease. start() comes first, as it builds the gateway
 * and begins connecting. A connection generation is raised for each new connection, and callbacks
 * carrying an older number drop out. One worker at a time drains the queues, releases before
 * renewals before user input, so input requests and renewals do not overlap. Coroutines that use
 * the state after a suspension check a QPointer first, because the object may be gone by then.
 */
#include "ui/desktop/desktop_viewer_state.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/screen/screen_errors.h"
#include "services/screen/screen_session.h"
#include "ui/home/home_tasks.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

const QString kConnectFailed = QStringLiteral("Could not connect to this bot’s live desktop.");
const QString kConnectionEnded = QStringLiteral("The live desktop connection ended.");
const QString kReleaseRecoveryFailed = QStringLiteral(
    "Control release was not confirmed. Could not reconnect to a fresh read-only desktop session.");
const QString kFreshSessionFailed =
    QStringLiteral("Could not request a fresh desktop session. Try again.");
const QString kReopenFailed = QStringLiteral("Could not reconnect to this bot’s live desktop.");
const QString kTransportEndedControl =
    QStringLiteral("The live desktop connection ended. Control was released.");
const QString kTakeControlFailed = QStringLiteral("Could not take control. Try again.");
const QString kLeaseTransportFailed =
    QStringLiteral("Could not open the screen connection for this control lease.");
const QString kRenewalChanged =
    QStringLiteral("Desktop control changed unexpectedly. Take control again.");
const QString kRenewalExpired = QStringLiteral("Desktop control expired. Take control again.");
const QString kRenewalFailed =
    QStringLiteral("Could not renew desktop control. Take control again.");
const QString kReleaseUnconfirmed =
    QStringLiteral("Control release was not confirmed. The server will reset the session; check "
                   "status before taking control again.");
const QString kReleasedNoReadOnly =
    QStringLiteral("Control was released, but the read-only desktop could not reconnect.");
const QString kReleaseUnconfirmedClosed =
    QStringLiteral("Control release was not confirmed. The native session was closed for safety.");
const QString kReleaseUnconfirmedReconnecting =
    QStringLiteral("Control release was not confirmed. Reconnecting read-only…");
const QString kQueueFilled = QStringLiteral("Input queue filled. Control was released for safety.");
const QString kTextTooLong =
    QStringLiteral("A text input exceeded the safe batch size. Control was released for safety.");
const QString kInputConnectionFailed =
    QStringLiteral("Desktop input connection failed. Take control again.");
const QString kInputUnconfirmed =
    QStringLiteral("Desktop input was not confirmed. Take control again.");
const QString kInputSessionEnded = QStringLiteral("Your Orvo session ended. Sign in again.");
const QString kInvalidReceipt =
    QStringLiteral("The Orvo server returned an invalid desktop input receipt.");

// Counts retries since the last ready frame, not since the last successful connect, because
// frameReady is what resets the counter.
constexpr int kMaxAutoReconnects = 5;
constexpr std::int64_t kMaxReconnectDelayMillis = 8'000;
constexpr std::int64_t kProbeTimeoutMillis = 5'000;
constexpr std::int64_t kNativeControlWaitMillis = 4'000;
constexpr std::int64_t kRenewBeforeExpiryMillis = 25'000;
constexpr std::int64_t kGrantBufferMillis = 2'000;
constexpr std::int64_t kInControlPillMillis = 2'500;
constexpr std::int64_t kPendingMoveMillis = 16;
constexpr int kMaxQueuedEvents = 96;
constexpr int kMaxQueuedWheels = 24;
constexpr int kMaxQueuedTexts = 48;
constexpr int kMaxQueuedKeyRepeats = 16;
constexpr int kMaxGrantBufferEvents = 256;
constexpr int kMaxReleaseEvents = 80;
// Limits how far entries are joined into one batch; a single entry with more events is still sent
// whole.
constexpr int kMaxBatchEvents = 8;
// Measured in bytes of the stored string, not in characters, so accented letters use up the limit
// faster.
constexpr qsizetype kMaxTextBytes = 1024;

// Gives an empty string for a non-object, a missing type or a type that is not a string, so
// callers can compare the result without checking the event first.
QString eventType(const Json &event)
{
    if (!event.is_object())
        return {};
    const auto it = event.find("type");
    if (it == event.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// Adds up the text of "text" events alone; other events and a missing or non-string text count as
// zero. The size is in UTF-8 bytes, so "né" counts as 3.
qsizetype textBytes(const Json &events)
{
    qsizetype bytes = 0;
    for (const Json &event : events) {
        if (eventType(event) != QLatin1String("text"))
            continue;
        const auto it = event.find("text");
        if (it != event.end() && it->is_string())
            bytes += qsizetype(it->get_ref<const std::string &>().size());
    }
    return bytes;
}

int eventCount(const DesktopViewerDialogState::QueuedInput &entry)
{
    return int(entry.events->size());
}

// An entry is classified by its first event alone, so the events of one entry are expected to be
// of one kind. An empty entry gives an empty type.
QString firstType(const DesktopViewerDialogState::QueuedInput &entry)
{
    return entry.events->empty() ? QString() : eventType(entry.events->front());
}

bool isWheelEntry(const DesktopViewerDialogState::QueuedInput &entry)
{
    return firstType(entry) == QLatin1String("pointer.wheel");
}

bool isTextEntry(const DesktopViewerDialogState::QueuedInput &entry)
{
    return firstType(entry) == QLatin1String("text");
}

// Just an entry with exactly one move may be replaced by a newer one; replacing a longer entry
// would lose its other events.
bool isSingleMove(const DesktopViewerDialogState::QueuedInput &entry)
{
    return entry.events->size() == 1 && firstType(entry) == QLatin1String("pointer.move");
}

// An event counts as a release when "pressed" is present and is the boolean false. A missing or
// non-boolean value does not count, so such an event is discarded with the rest of the queue.
bool isRelease(const Json &event)
{
    const QString type = eventType(event);
    if (type != QLatin1String("key") && type != QLatin1String("pointer.button"))
        return false;
    const auto it = event.find("pressed");
    return it != event.end() && it->is_boolean() && !it->get<bool>();
}

// Rethrows the stored exception to look at its type, so the pointer must not be null. Failures
// other than a ControlPlaneException give false.
bool isUnauthorized(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.statusCode() == 401;
    } catch (...) {
        return false;
    }
}

} // namespace

// m_ticket is copied from m_inputs because the parameter has been moved from by then. Members are
// initialised in declaration order, so m_inputs must stay declared before m_ticket.
DesktopViewerDialogState::DesktopViewerDialogState(DesktopViewerInputs inputs, Seams seams,
                                                   QObject *parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_seams(std::move(seams)),
      m_ticket(m_inputs.ticket), m_cancellation(std::make_shared<DesktopViewerCancellation>())
{}

DesktopViewerDialogState::~DesktopViewerDialogState()
{
    if (m_disposed)
        return;
    // Nothing of this object outlives it: a held lease is released by a request that owns the
    // gateway from here on.
    if (!m_closed && m_lease && m_gateway) {
        home_tasks::detach(releaseDetached(std::move(m_gateway), m_inputs.botId, *m_lease),
                           "releasing desktop control as the viewer went away");
        // With the lease cleared, dispose() does not start releaseOnDispose, which would work on
        // an object being destroyed. The gateway was moved away above, so dispose() cannot close
        // it under the pending request either.
        m_lease.reset();
    }
    dispose();
}

Clock &DesktopViewerDialogState::clock() const
{
    return m_seams.clock ? *m_seams.clock : Clock::system();
}

void DesktopViewerDialogState::start()
{
    QPointer<DesktopViewerDialogState> self(this);
    if (m_inputs.registry) {
        m_registration = m_inputs.registry->track([self] {
            if (self)
                self->revokeForSessionEnd();
        });
        // If the registry ran the callback during track(), revokeForSessionEnd has already closed
        // the viewer, and neither a gateway nor a connection may be started.
        if (m_closed)
            return;
    }
    // With a blank token the gateway stays null. The screen is still connected, but takeControl()
    // does nothing and a transport failure is not probed.
    if (!m_inputs.accessToken.trimmed().isEmpty()) {
        try {
            m_gateway = m_seams.buildGateway(m_inputs.accessToken, m_inputs.settings, &clock());
            m_ownsGateway = true;
        } catch (const ControlPlaneException &error) {
            // A gateway that cannot be built does not stop the viewer: the message is kept and the
            // connection below still starts.
            m_controlMessage = error.message();
        }
        if (m_gateway && m_inputs.registry) {
            DesktopViewerGateway *gateway = m_gateway.get();
            m_gatewayRegistration = m_inputs.registry->track([self, gateway] {
                // The raw pointer is compared with the gateway held now, so the callback does
                // nothing once the destructor has handed the gateway to its release request.
                if (self && self->m_gateway.get() == gateway)
                    gateway->close();
            });
        }
    }
    home_tasks::detach(connect(), "connecting the live desktop");
}

bool DesktopViewerDialogState::registryClosed() const
{
    return m_inputs.registry && m_inputs.registry->isClosed();
}

// A closed registry counts at once, even if its callback has not yet reached this object and
// m_closed is still false.
bool DesktopViewerDialogState::isCurrentViewer() const
{
    return mounted() && !m_closed && !registryClosed();
}

bool DesktopViewerDialogState::isNativeVideo() const
{
    return m_session && m_session->hasNativeVideo();
}

// Tells after a suspension whether the lease a request was made under is still the one held.
// Expiry and next sequence are left out, since a renewal changes them without making it another
// lease.
bool DesktopViewerDialogState::sameLease(const DesktopControlLease &lease) const
{
    return m_lease && m_lease->generation == lease.generation &&
           m_lease->leaseToken == lease.leaseToken;
}

void DesktopViewerDialogState::afterFrame(std::function<void()> step)
{
    // A zero timer runs on a later pass of the event loop. With this object as its context, Qt
    // drops the call if the object is destroyed first.
    QTimer::singleShot(0, this, std::move(step));
}

// ---- Server calls ----

void DesktopViewerDialogState::noteUnauthorizedFailure(std::exception_ptr failure,
                                                       std::int64_t generation,
                                                       const std::function<bool()> &stillRelevant)
{
    // Only a 401 for the present generation ends the viewer. A late 401 from a request made before
    // a reconnect is ignored, and the caller still receives the exception.
    if (!isUnauthorized(failure) || !isCurrentViewer() || generation != m_connectionGeneration)
        return;
    if (stillRelevant && !stillRelevant())
        return;
    expireViewerSession();
}

// Awaits a request and rethrows its failure after checking it for a 401. The check comes first, so
// when the caller's handler runs after an expired sign-in it already finds the viewer closed.
template <typename T>
QCoro::Task<T> DesktopViewerDialogState::viewerRequest(QCoro::Task<T> operation,
                                                       std::optional<std::int64_t> generation,
                                                       std::function<bool()> stillRelevant)
{
    QPointer<DesktopViewerDialogState> self(this);
    // Remembered before the suspension; reading it afterwards would make an old request look as if
    // it belonged to the newest connection.
    const std::int64_t remembered = generation.value_or(m_connectionGeneration);
    std::exception_ptr failure;
    try {
        co_return co_await operation;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->noteUnauthorizedFailure(failure, remembered, stillRelevant);
    std::rethrow_exception(failure);
}

// The same 401 handling for requests without a result; a change to one overload belongs in the
// other too.
QCoro::Task<> DesktopViewerDialogState::viewerRequest(QCoro::Task<> operation,
                                                      std::optional<std::int64_t> generation,
                                                      std::function<bool()> stillRelevant)
{
    QPointer<DesktopViewerDialogState> self(this);
    const std::int64_t remembered = generation.value_or(m_connectionGeneration);
    std::exception_ptr failure;
    try {
        co_await operation;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->noteUnauthorizedFailure(failure, remembered, stillRelevant);
    std::rethrow_exception(failure);
}

// ---- Connection lifecycle ----

QCoro::Task<> DesktopViewerDialogState::connect(std::optional<DesktopLaunchTicket> ticket)
{
    if (!mounted() || m_closed)
        co_return;
    QPointer<DesktopViewerDialogState> self(this);
    // Raised before anything suspends, so earlier connects, event callbacks and reconnect timers
    // turn stale at once. Two overlapping connects therefore leave just the later one's session
    // installed.
    const std::int64_t generation = ++m_connectionGeneration;
    m_connecting = true;
    m_connectionError.reset();
    m_transportFailureHandled = false;
    m_frameReady = false;
    m_teachingDiscovered = false;
    rebuild();

    std::shared_ptr<DesktopViewerSession> session;
    std::exception_ptr failure;
    try {
        // An absent connect function and a null session are turned into exceptions so that they
        // take the same failure path as a refused connection.
        if (!m_seams.connect)
            throw DesktopViewerException(kConnectFailed);
        auto opening = viewerRequest(
            m_seams.connect(m_cancellation, m_inputs.settings, ticket.value_or(m_ticket)),
            generation);
        session = co_await opening;
        if (!session)
            throw DesktopViewerException(kConnectFailed);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // The connection may have opened although the viewer went away meanwhile. This frame then
        // holds the session nobody else will close.
        if (session)
            home_tasks::detach(closeSession(session),
                               "closing a screen session of a closed viewer");
        co_return;
    }
    if (failure) {
        QString message = kConnectFailed;
        try {
            std::rethrow_exception(failure);
        } catch (const ScreenUnavailableException &error) {
            qDebug().noquote() << QStringLiteral("screen_unavailable reason=") + error.reason();
            message = error.message();
        } catch (const DesktopViewerException &error) {
            message = error.message();
        } catch (...) {
            // Any other failure is shown with the general connect sentence set above.
        }
        // A failure of an outdated connect is dropped, because m_connecting and the error text now
        // belong to the newer one.
        if (mounted() && !m_closed && generation == m_connectionGeneration) {
            m_connectionError = message;
            m_connecting = false;
            scheduleAutoReconnect(generation);
            rebuild();
        }
        co_return;
    }
    // Installing a session that arrives too late would replace the one a newer connect opened, so
    // it is closed instead.
    if (!mounted() || m_closed || generation != m_connectionGeneration) {
        home_tasks::detach(closeSession(session), "closing a stale screen session");
        co_return;
    }
    m_session = session;
    watchCursorShape(session);
    m_frameSize.reset();
    // After a take-over that reopened the screen the lease is already held, so input is enabled
    // right away. A plain connect has no lease and starts read-only.
    session->setInputEnabled(controlIsActive());
    m_eventsSubscription = session->events().listen(
        [self, generation](const RemoteScreenEvent &event) {
            if (self)
                self->handleNativeEvent(event, generation);
        },
        [self, generation] {
            if (self)
                self->handleEventsEnd(generation);
        });
    // m_connecting stays true here. It is cleared by a frameReady event of the announced size,
    // because an open session without a picture cannot be used yet.
    rebuild();
}

// A framebufferChanged event announces a size and a frameReady event of the same size makes it
// usable. After a change to 1280x720, a ready frame of 1024x768 is ignored and input stays blocked
// until one of 1280x720 arrives.
void DesktopViewerDialogState::handleNativeEvent(const RemoteScreenEvent &event,
                                                 std::int64_t generation)
{
    if (!mounted() || m_closed || generation != m_connectionGeneration)
        return;
    switch (event.type) {
    case RemoteScreenEventType::framebufferChanged: {
        if (event.width <= 0 || event.height <= 0)
            return;
        const QSize size(event.width, event.height);
        // A repeat of the same size while its frame is still awaited changes nothing. Once that
        // frame was ready, even the same size starts a new wait.
        if (m_frameSize != size || m_frameReady) {
            m_frameReady = false;
            m_frameSize = size;
            // While no frame is ready, queueInput refuses events, key and button releases among
            // them. Whatever is held must be released here or it would stay down on the computer.
            if (controlIsActive() || m_grantBuffer)
                releaseHeldInputs();
            m_connecting = true;
            rebuild();
        }
        return;
    }
    case RemoteScreenEventType::frameReady: {
        if (event.width <= 0 || event.height <= 0 ||
            m_frameSize != QSize(event.width, event.height))
            return;
        // The retry budget is restored by a real picture. Doing it when the session opens would
        // let one that connects and drops again be retried without end.
        m_reconnectAttempts = 0;
        cancelReconnectTimer();
        m_frameReady = true;
        m_connecting = false;
        m_awaitingControlTransport = false;
        // The flag limits discovery to one run per connection, since a resize brings another ready
        // frame on the same session.
        if (!m_teachingDiscovered) {
            m_teachingDiscovered = true;
            discoverTeachingSessions();
        }
        rebuild();
        return;
    }
    case RemoteScreenEventType::disconnected:
        if (ignoreExpectedLeaseTransitionDisconnect(generation))
            return;
        // The error is set before transportFailure() so that controlIsActive() is already false
        // there, and so that the end of the event stream, handled by handleEventsEnd, keeps this
        // message.
        m_connectionError = event.message.isEmpty() ? kConnectionEnded : event.message;
        m_connecting = false;
        m_frameReady = false;
        transportFailure(generation);
        scheduleAutoReconnect(generation);
        rebuild();
        return;
    }
}

// An event stream that ends without a disconnected event is treated as a lost connection. If that
// event came first, its error is already set and nothing is done twice.
void DesktopViewerDialogState::handleEventsEnd(std::int64_t generation)
{
    if (!mounted() || m_closed || generation != m_connectionGeneration)
        return;
    if (ignoreExpectedLeaseTransitionDisconnect(generation) || m_connectionError)
        return;
    m_connectionError = kConnectionEnded;
    transportFailure(generation);
    scheduleAutoReconnect(generation);
    rebuild();
}

void DesktopViewerDialogState::watchCursorShape(
    const std::shared_ptr<DesktopViewerSession> &session)
{
    QPointer<DesktopViewerDialogState> self(this);
    m_cursorShapeSubscription =
        session->cursorShape().listen([self](const std::optional<QString> &shape) {
            if (!self || !self->mounted() || self->m_closed)
                return;
            self->m_remoteCursorShape = shape;
            self->rebuild();
        });
    // Takes over the shape the session has now, while the listener brings later ones. No rebuild
    // is needed, as connect() does one when it has finished installing the session.
    m_remoteCursorShape = session->cursorShape().value();
}

void DesktopViewerDialogState::cancelReconnectTimer()
{
    cancelScheduledCall(m_reconnectTimer);
}

void DesktopViewerDialogState::scheduleAutoReconnect(std::int64_t generation)
{
    // A failed connect may leave no session, and that case passes this test and is retried. A
    // session that rules out reconnecting stops the retries.
    if (m_session && !m_session->canReconnect())
        return;
    // A timer that is set means a retry is already pending, so a disconnect followed by the end of
    // the stream uses up one attempt, not two.
    if (!isCurrentViewer() || generation != m_connectionGeneration || m_reconnectTimer)
        return;
    if (m_reconnectAttempts >= kMaxAutoReconnects)
        return;
    ++m_reconnectAttempts;
    // The wait doubles from one second up to the cap: 1, 2, 4 and 8 seconds, and the fifth attempt
    // computes 16 seconds and is cut to 8.
    const std::int64_t delay =
        std::min<std::int64_t>(kMaxReconnectDelayMillis, 1000LL << (m_reconnectAttempts - 1));
    QPointer<DesktopViewerDialogState> self(this);
    m_reconnectTimer = clock().schedule(delay, [self, generation] {
        if (!self)
            return;
        // Cleared before retrying, because a timer still set would make scheduleAutoReconnect
        // refuse the next attempt.
        self->m_reconnectTimer.reset();
        if (self->isCurrentViewer() && generation == self->m_connectionGeneration)
            home_tasks::detach(self->retryConnection(), "retrying the live desktop");
    });
}

// Drops this object's share of the session without calling close() on it. The subscription goes
// first, so no event is handled for a session that is no longer held.
void DesktopViewerDialogState::detachSession()
{
    m_eventsSubscription.cancel();
    m_session.reset();
}

// Closes the old session, fetches a new ticket and connects with it. It serves the reconnect timer
// and, with releaseRecovery, the return to read-only after a release the server did not confirm.
QCoro::Task<> DesktopViewerDialogState::retryConnection(bool releaseRecovery)
{
    cancelReconnectTimer();
    // Runs only while a connection error is set. With a lease or a take-over in progress,
    // reopening the screen belongs to reconnectNativeTransport, and a retry here would cut across
    // it.
    if (!mounted() || m_closed || m_connecting || m_retrying || !m_connectionError || m_lease ||
        m_takingControl)
        co_return;
    // Release recovery skips these checks because performGiveBackControl starts it while
    // m_giveBack is still set.
    if (!releaseRecovery && (m_giveBack || m_overflowReleasing || m_teachingBusy ||
                             m_teachingFenced || m_teachingStartUncertain))
        co_return;
    QPointer<DesktopViewerDialogState> self(this);
    // Raised before the old session is closed, so the events its closing causes are seen as stale
    // and not as a new failure.
    ++m_connectionGeneration;
    ScreenSubscription oldEvents = std::move(m_eventsSubscription);
    std::shared_ptr<DesktopViewerSession> oldSession = std::exchange(m_session, nullptr);
    m_retrying = true;
    m_connecting = true;
    m_connectionError.reset();
    m_transportFailureHandled = false;
    rebuild();
    oldEvents.cancel();
    auto closing = closeSession(std::move(oldSession));
    co_await closing;
    if (!self)
        co_return;

    std::exception_ptr failure;
    try {
        if (isCurrentViewer()) {
            if (!m_inputs.renewTicket)
                throw DesktopViewerException(kFreshSessionFailed);
            // The old ticket is not used again for a retry. The new one is kept in m_ticket, so a
            // later reopening for a lease change uses it too.
            auto renewal = viewerRequest(m_inputs.renewTicket());
            DesktopLaunchTicket ticket = co_await renewal;
            if (!self)
                co_return;
            if (isCurrentViewer()) {
                m_ticket = ticket;
                m_retrying = false;
                // connect() records its own failures in m_connectionError and schedules its own
                // retry, so the handler below deals mainly with a ticket that could not be
                // renewed.
                auto connecting = connect(ticket);
                co_await connecting;
                if (!self)
                    co_return;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && isCurrentViewer()) {
        m_retrying = false;
        m_connecting = false;
        try {
            std::rethrow_exception(failure);
        } catch (const ControlPlaneException &error) {
            const bool unauthorized = error.statusCode() == 401;
            m_connectionError =
                releaseRecovery && !unauthorized ? kReleaseRecoveryFailed : error.message();
            // After a 401 another attempt would use the same sign-in and be refused again, so no
            // timer is set.
            if (!unauthorized)
                scheduleAutoReconnect(m_connectionGeneration);
        } catch (...) {
            m_connectionError = kFreshSessionFailed;
            scheduleAutoReconnect(m_connectionGeneration);
        }
    }
    if (isCurrentViewer() && m_retrying)
        m_retrying = false;
    rebuild();
}

// Ends control locally after the screen connection is lost, then asks the server whether the
// sign-in still holds and releases the lease there. It acts once per connection, since the
// disconnect and the end of the stream may both lead here.
void DesktopViewerDialogState::transportFailure(std::int64_t generation)
{
    if (m_transportFailureHandled || ignoreExpectedLeaseTransitionDisconnect(generation) ||
        !isCurrentViewer() || generation != m_connectionGeneration)
        return;
    m_transportFailureHandled = true;
    // Copied first, because stopControl() clears m_lease and the release request below still needs
    // it.
    const std::optional<DesktopControlLease> lease = m_lease;
    stopControl(kTransportEndedControl);
    if (!m_gateway)
        return;
    home_tasks::detach(probeSessionAfterTransportFailure(generation),
                       "probing the session after a failure");
    if (lease)
        home_tasks::detach(releaseAfterTransportFailure(*lease, generation),
                           "releasing control after the screen connection ended");
}

QCoro::Task<> DesktopViewerDialogState::probeSessionAfterTransportFailure(std::int64_t generation)
{
    if (!isCurrentViewer() || generation != m_connectionGeneration || !m_transportFailureHandled ||
        !m_gateway)
        co_return;
    QPointer<DesktopViewerDialogState> self(this);
    // Only a 401 matters; an answer after the time-out no longer ends anything.
    auto timedOut = std::make_shared<bool>(false);
    // The timer sets a flag and does not cancel the request, so this coroutine still waits for the
    // answer. A 401 after five seconds finds the flag set and is then ignored.
    auto timer = clock().schedule(kProbeTimeoutMillis, [timedOut] { *timedOut = true; });
    auto relevant = [self, generation, timedOut] {
        return self && !*timedOut && self->m_transportFailureHandled &&
               generation == self->m_connectionGeneration;
    };
    try {
        auto probe =
            viewerRequest(m_gateway->computers().getComputer(m_inputs.botId), generation, relevant);
        co_await probe;
    } catch (...) {
        ignoreFailure("probing the sign-in session after the screen connection ended");
    }
    timer->cancel();
}

// For callers that have no further use for the lease and cannot act on a failed release. A 401
// still ends the viewer, because viewerRequest handles it before the exception is swallowed here.
QCoro::Task<>
DesktopViewerDialogState::releaseIgnoringFailure(DesktopControlLease lease, const char *reason,
                                                 std::optional<std::int64_t> generation,
                                                 std::function<bool()> stillRelevant)
{
    if (!m_gateway)
        co_return;
    try {
        auto release =
            viewerRequest(m_gateway->desktop().releaseDesktopControl(m_inputs.botId, lease),
                          generation, std::move(stillRelevant));
        co_await release;
    } catch (...) {
        ignoreFailure(reason);
    }
}

QCoro::Task<> DesktopViewerDialogState::releaseAfterTransportFailure(DesktopControlLease lease,
                                                                     std::int64_t generation)
{
    QPointer<DesktopViewerDialogState> self(this);
    // An input request under this lease may still be under way. Waiting for the worker keeps the
    // release from overtaking it.
    auto idle = awaitInputWorker();
    co_await idle;
    if (!self || !m_gateway)
        co_return;
    auto relevant = [self, generation] {
        return self && self->m_transportFailureHandled &&
               generation == self->m_connectionGeneration;
    };
    auto release = releaseIgnoringFailure(
        lease, "releasing desktop control after the screen connection ended", generation, relevant);
    co_await release;
}

// Marks the present connection as one that may drop because of a lease change, so that its
// disconnect is not shown as an error. Without native video there is no mark, and the functions
// that take the token then do nothing with it.
std::optional<std::int64_t> DesktopViewerDialogState::beginExpectedLeaseTransitionDisconnect()
{
    if (!isNativeVideo())
        return std::nullopt;
    m_expectedDisconnectGeneration = m_connectionGeneration;
    m_expectedDisconnectSeen.reset();
    return m_connectionGeneration;
}

void DesktopViewerDialogState::endExpectedLeaseTransitionDisconnect(
    std::optional<std::int64_t> token)
{
    // A token from an earlier generation leaves a newer mark alone, so a slow operation cannot end
    // the protection of the next one.
    if (token && token == m_expectedDisconnectGeneration) {
        m_expectedDisconnectGeneration.reset();
        m_expectedDisconnectSeen.reset();
    }
}

// Returns true when the disconnect belongs to a lease change in progress, and the caller then
// skips its failure handling. With no mark set, the empty optional differs from every generation
// and the result is false.
bool DesktopViewerDialogState::ignoreExpectedLeaseTransitionDisconnect(std::int64_t generation)
{
    if (m_expectedDisconnectGeneration != generation)
        return false;
    // Recorded so that a failed take-over can tell later that the screen did drop and must be
    // reopened.
    m_expectedDisconnectSeen = generation;
    // The dropped session can no longer report a control change, so the waiter is told at once and
    // does not sit out its four seconds.
    if (m_nativeControlWaiter)
        m_nativeControlWaiter->complete(false);
    return true;
}

// Waits for the host to report the expected control value. The wait gives true on that value, and
// false on the timeout, on the expected disconnect or when dispose() ends it.
QCoro::Task<bool> DesktopViewerDialogState::awaitNativeKeyboardPermission(
    std::shared_ptr<DesktopViewerSession> session, bool expected, std::optional<std::int64_t> token,
    bool acceptCurrent)
{
    // The disconnect came before this wait began, so no waiter was there to be told.
    if (token && m_expectedDisconnectSeen == token)
        co_return false;
    // With acceptCurrent false a value that already matches is not enough. It may date from before
    // the lease, so a new notification is required.
    if (acceptCurrent && session->control().value() == expected)
        co_return true;
    QPointer<DesktopViewerDialogState> self(this);
    Completion<bool> waiter;
    // Lets a finished wait recognise whether m_nativeControlWaiter is still its own. Without it,
    // an earlier wait that ends late would clear the waiter of a newer one.
    const std::uint64_t serial = ++m_nativeWaitSerial;
    m_nativeControlWaiter = waiter;
    ScreenSubscription listening =
        session->control().listen([waiter, expected](const std::optional<bool> &value) {
            if (value == expected)
                waiter.complete(true);
        });
    auto timer = clock().schedule(kNativeControlWaitMillis, [waiter] { waiter.complete(false); });
    auto waiting = waiter.wait();
    const bool confirmed = co_await waiting;
    listening.cancel();
    timer->cancel();
    if (self && m_nativeWaitSerial == serial)
        m_nativeControlWaiter.reset();
    co_return confirmed;
}

// Closes the screen session and, unless reopen is false, opens a new one with the current ticket.
// It gives true without doing anything when there is no native video, and with reopen false true
// means just that the old session was closed.
QCoro::Task<bool> DesktopViewerDialogState::reconnectNativeTransport(bool reopen)
{
    if (!isNativeVideo())
        co_return true;
    QPointer<DesktopViewerDialogState> self(this);
    // From here on events of the old session are stale, including those its closing below brings
    // about.
    ++m_connectionGeneration;
    cancelReconnectTimer();
    ScreenSubscription oldEvents = std::move(m_eventsSubscription);
    std::shared_ptr<DesktopViewerSession> oldSession = std::exchange(m_session, nullptr);
    m_frameSize.reset();
    m_frameReady = false;
    m_teachingDiscovered = false;
    if (mounted() && !m_closed) {
        m_connecting = true;
        m_connectionError.reset();
        m_transportFailureHandled = false;
    }
    rebuild();
    oldEvents.cancel();
    auto closing = closeSession(std::move(oldSession));
    // The old session is closed completely before the new one is opened, so the two do not
    // overlap.
    co_await closing;
    if (!self || !isCurrentViewer())
        co_return false;
    if (!reopen)
        co_return true;
    auto connecting = connect(m_ticket);
    co_await connecting;
    if (!self)
        co_return false;
    // connect() reports failure through m_connectionError and does not throw, so success is read
    // from the state. The first frame may still be on its way at this point.
    co_return !m_connectionError && isNativeVideo();
}

QCoro::Task<>
DesktopViewerDialogState::restoreNativeSessionAfterFailedAcquire(std::optional<std::int64_t> token)
{
    // The read-only session is reopened only if it dropped during the failed take-over. If no
    // disconnect was seen, it is still in use and stays as it is.
    if (!token || m_expectedDisconnectSeen != token || !isCurrentViewer() || !isNativeVideo())
        co_return;
    QPointer<DesktopViewerDialogState> self(this);
    bool failed = false;
    try {
        auto reopening = reconnectNativeTransport();
        co_await reopening;
    } catch (...) {
        ignoreFailure("reopening the live desktop after a failed take-over");
        failed = true;
    }
    if (self && failed && mounted() && !m_closed && !m_connectionError) {
        m_connectionError = kReopenFailed;
        rebuild();
    }
}

void DesktopViewerDialogState::expireViewerSession()
{
    if (!isCurrentViewer() || m_sessionExpired)
        return;
    // Set before the callback runs, so that another 401 arriving through it does not report the
    // expiry a second time.
    m_sessionExpired = true;
    std::exception_ptr failure;
    try {
        if (m_inputs.onSessionExpired)
            m_inputs.onSessionExpired();
    } catch (...) {
        failure = std::current_exception();
    }
    revokeForSessionEnd();
    // Rethrown after the teardown, so a callback that throws cannot leave the viewer open. Coming
    // through viewerRequest, it takes the place of the request's own failure.
    if (failure)
        std::rethrow_exception(failure);
}

// Ends the viewer when the sign-in is gone. Unlike close() it sends neither key releases nor a
// lease release, and drops the local state at once.
void DesktopViewerDialogState::revokeForSessionEnd()
{
    if (m_closed)
        return;
    // Set first, so that coroutines woken by the steps below find the viewer closed and start
    // nothing new.
    m_closed = true;
    m_controlLost = true;
    cancelRenewTimer();
    cancelPendingMove();
    cancelReconnectTimer();
    discardQueuedInputs();
    // renewControl() is suspended on this completion and would stay so if the request were merely
    // dropped.
    if (auto renewal = std::exchange(m_renewalRequest, std::nullopt))
        renewal->complete(false);
    // The server session is gone with the sign-in: nothing to release.
    m_lease.reset();
    forgetHeldInputs();
    if (m_ownsGateway && m_gateway)
        m_gateway->close();
    m_cancellation->cancel();
    m_eventsSubscription.cancel();
    home_tasks::detach(closeSession(std::exchange(m_session, nullptr)),
                       "closing the screen at sign-out");
    QPointer<DesktopViewerDialogState> self(this);
    // Emitted from the event loop and not from here, so a slot that deletes the viewer does not do
    // so while this function or its callers still run.
    afterFrame([self] {
        if (self && !self->m_disposed)
            emit self->popRequested();
    });
    rebuild();
}

// Accepts null and swallows failures, so callers can await or detach it without a check or a
// handler. It works on its argument alone, not on the state's members.
QCoro::Task<> DesktopViewerDialogState::closeSession(std::shared_ptr<DesktopViewerSession> session)
{
    if (!session)
        co_return;
    try {
        auto closing = session->close();
        co_await closing;
    } catch (...) {
        ignoreFailure("closing a screen session");
    }
}

// Takes everything by value and touches no member, so it can finish after the viewer is destroyed.
// The gateway is closed after success and failure alike, and is freed with the coroutine frame.
QCoro::Task<>
DesktopViewerDialogState::releaseDetached(std::unique_ptr<DesktopViewerGateway> gateway,
                                          QString botId, DesktopControlLease lease)
{
    try {
        auto release = gateway->desktop().releaseDesktopControl(botId, lease);
        co_await release;
    } catch (...) {
        ignoreFailure("releasing desktop control as the viewer went away");
    }
    gateway->close();
}

QCoro::Task<> DesktopViewerDialogState::closeAndPop()
{
    if (m_closing || !mounted() || m_closed)
        co_return;
    QPointer<DesktopViewerDialogState> self(this);
    // Blocks a second close while the first is still waiting for the server.
    m_closing = true;
    rebuild();
    auto closing = close();
    co_await closing;
    if (!self)
        co_return;
    // revokeForSessionEnd posts its own popRequested, so a viewer whose sign-in expired during the
    // close must not ask again.
    if (mounted() && !m_sessionExpired && !registryClosed()) {
        m_canPop = true;
        afterFrame([self] {
            if (self && self->m_canPop && !self->m_disposed)
                emit self->popRequested();
        });
    }
    rebuild();
}

QCoro::Task<> DesktopViewerDialogState::giveBackClosing()
{
    try {
        auto givingBack = giveBackControl(true);
        co_await givingBack;
    } catch (...) {
        ignoreFailure("giving back desktop control as the viewer closes");
    }
}

QCoro::Task<> DesktopViewerDialogState::close()
{
    QPointer<DesktopViewerDialogState> self(this);
    // Control is given back while the session and the gateway are still open, because the releases
    // of held keys and the lease release travel over them.
    auto givingBack = giveBackClosing();
    co_await givingBack;
    if (!self)
        co_return;
    // Not set earlier: the input worker stops once the viewer is closed, and the releases queued
    // by the give-back would not be sent. The gateway stays open here and is closed by dispose().
    m_closed = true;
    if (auto untrack = std::exchange(m_registration, nullptr))
        untrack();
    m_cancellation->cancel();
    ScreenSubscription events = std::move(m_eventsSubscription);
    auto closing = closeSession(std::exchange(m_session, nullptr));
    co_await closing;
    events.cancel();
}

void DesktopViewerDialogState::dispose()
{
    if (m_disposed)
        return;
    // The give-back closes the gateway itself once it is done with it.
    const bool releasing = !m_closed && m_lease;
    // Started before m_closed is set, because startInputWorker() refuses a closed viewer and the
    // releases of held keys would stay in the queue.
    if (releasing)
        home_tasks::detach(releaseOnDispose(), "releasing desktop control on dispose");
    m_disposed = true;
    m_closed = true;
    // Exchanged for null before the call, so each registration is undone once even when close()
    // ran earlier.
    if (auto untrack = std::exchange(m_registration, nullptr))
        untrack();
    if (auto untrack = std::exchange(m_gatewayRegistration, nullptr))
        untrack();
    m_cancellation->cancel();
    cancelRenewTimer();
    cancelPendingMove();
    cancelReconnectTimer();
    cancelScheduledCall(m_inControlPillTimer);
    cancelScheduledCall(m_grantTimer);
    cancelScheduledCall(m_frameMoveTimer);
    cancelScheduledCall(m_hoverTimer);
    // Otherwise a coroutine waiting for the host's confirmation would stay suspended until its
    // timer fires.
    if (m_nativeControlWaiter)
        m_nativeControlWaiter->complete(false);
    m_cursorShapeSubscription.cancel();
    if (m_ownsGateway && m_gateway && !releasing)
        m_gateway->close();
    m_eventsSubscription.cancel();
    home_tasks::detach(closeSession(std::exchange(m_session, nullptr)),
                       "closing the screen on dispose");
}

// ---- Control lease ----

bool DesktopViewerDialogState::controlIsActive() const
{
    // Worked out afresh from the clock, so a lease that has run out stops counting without a
    // timer. m_lease can therefore still be set while this is false.
    return m_lease && !m_controlLost && !m_connectionError &&
           m_lease->expiresAt.isAfter(clock().now());
}

bool DesktopViewerDialogState::framebufferIsCurrent() const
{
    // False between a framebufferChanged event and the matching frameReady, which keeps input off
    // a picture that is being replaced.
    return isNativeVideo() && m_frameReady && m_frameSize && m_frameSize->width() > 0 &&
           m_frameSize->height() > 0;
}

bool DesktopViewerDialogState::clickCanTakeOver() const
{
    // A lease that has expired but is still held also rules out a click take-over, just as
    // takeControl() refuses it.
    return !controlIsActive() && !m_lease && m_session && m_gateway && !m_connectionError &&
           framebufferIsCurrent() && !m_takingControl && !m_releasingControl &&
           !m_overflowReleasing && !m_teachingBusy;
}

bool DesktopViewerDialogState::showTakingControlStatus() const
{
    // Covers the time a lease is held while the reopened screen has not shown its first frame;
    // frameReady clears m_awaitingControlTransport.
    return m_awaitingControlTransport && m_lease && (m_takingControl || !framebufferIsCurrent());
}

void DesktopViewerDialogState::takeControl(bool)
{
    if (!mounted() || !m_gateway || !m_session || m_connectionError || m_takingControl ||
        m_overflowReleasing || m_lease)
        return;
    home_tasks::detach(performTakeControl(), "taking control of the desktop");
}

// Acquires a lease and then makes the screen accept input: in place if the lease allows it and the
// host confirms, otherwise by reopening the transport. If reopening fails too, the lease is given
// back.
QCoro::Task<> DesktopViewerDialogState::performTakeControl()
{
    QPointer<DesktopViewerDialogState> self(this);
    m_takingControl = true;
    m_controlMessage.reset();
    // Read before the request. If the host already reported control, that old value cannot confirm
    // the new lease, and the wait below insists on a new report.
    const bool hostAlreadyInControl = m_session->control().value() == std::optional<bool>(true);
    // From here input is buffered, so clicks and keys made before the server answers can be
    // replayed once control is granted.
    beginOptimisticControl();
    // Set before the request goes out, because the screen may drop before the reply arrives.
    const std::optional<std::int64_t> token = beginExpectedLeaseTransitionDisconnect();
    rebuild();

    std::optional<DesktopControlLease> acquired;
    // The failure is stored and handled after the handlers, since C++ does not allow co_await
    // inside a catch block and the recovery has to wait.
    std::optional<QString> failure;
    try {
        auto acquiring = viewerRequest(m_gateway->desktop().acquireDesktopControl(m_inputs.botId));
        acquired = co_await acquiring;
    } catch (const ControlPlaneException &error) {
        failure = error.message();
    } catch (...) {
        failure = kTakeControlFailed;
    }
    if (!self)
        co_return;
    if (failure) {
        m_controlMessage = failure;
        auto restoring = restoreNativeSessionAfterFailedAcquire(token);
        co_await restoring;
        if (!self)
            co_return;
        finishTakeControl(token, false);
        co_return;
    }
    const DesktopControlLease lease = *acquired;
    // The server granted the lease although the viewer closed meanwhile. It has to be released, or
    // it would be held with nobody using it.
    if (!mounted() || m_closed || registryClosed()) {
        home_tasks::detach(releaseUnwantedLease(lease),
                           "releasing a lease the closed viewer no longer wants");
        finishTakeControl(token, false);
        co_return;
    }
    m_lease = lease;
    m_nextSequence = lease.nextSequence;
    m_controlLost = false;
    m_controlMessage.reset();
    // Comes after the lease is stored and m_controlLost cleared, because scheduleRenewal() sets no
    // timer unless control is active.
    scheduleRenewal();

    // Without native video there is no host confirmation to wait for, so the lease alone is
    // enough.
    bool granted = !isNativeVideo();
    if (!granted && lease.nativeInPlace) {
        m_awaitingNativeControl = true;
        rebuild();
        const auto session = m_session;
        bool confirmed = false;
        try {
            auto waiting =
                awaitNativeKeyboardPermission(session, true, token, !hostAlreadyInControl);
            confirmed = co_await waiting;
        } catch (...) {
            ignoreFailure("waiting for the host to confirm control");
        }
        if (!self)
            co_return;
        m_awaitingNativeControl = false;
        // Control may have been lost or replaced during the wait. The rest must not act for a
        // lease that is no longer held.
        if (!isCurrentViewer() || !sameLease(lease)) {
            finishTakeControl(token, false);
            co_return;
        }
        // A confirmation is valid for the session it was awaited on. If that was replaced
        // meanwhile, the reopening path is taken.
        if (confirmed && m_session == session) {
            session->setInputEnabled(true);
            granted = true;
        }
    }
    if (!granted) {
        // The buffered input was meant for the screen that is now being closed, so it is dropped
        // and not replayed on the new one.
        endOptimisticControl(false);
        m_awaitingControlTransport = true;
        rebuild();
        bool reopened = false;
        try {
            // The lease is already in m_lease, so connect() enables input on the new session
            // without a further step.
            auto reopening = reconnectNativeTransport();
            reopened = co_await reopening;
        } catch (...) {
            ignoreFailure("reopening the screen for a control lease");
        }
        if (!self)
            co_return;
        if (!reopened) {
            try {
                auto givingBack = giveBackControl();
                co_await givingBack;
            } catch (...) {
                ignoreFailure("giving back control after the screen did not reopen");
            }
            if (!self)
                co_return;
            // Set after the give-back, which clears or replaces m_controlMessage on its way.
            m_controlMessage = kLeaseTransportFailed;
            finishTakeControl(token, false);
            co_return;
        }
    }
    showInControlPill();
    discoverTeachingSessions(lease);
    afterFrame([self] {
        if (self && self->mounted() && self->controlIsActive()) {
            self->m_wantsFocus = true;
            self->rebuild();
        }
    });
    finishTakeControl(token, true);
}

// The common end of a take-over, whatever its outcome. With keepWhenInteractive the buffered input
// is replayed, but just when input could be sent at this very moment.
void DesktopViewerDialogState::finishTakeControl(std::optional<std::int64_t> token,
                                                 bool keepWhenInteractive)
{
    endExpectedLeaseTransitionDisconnect(token);
    m_takingControl = false;
    // Judged once the request no longer counts as running, which itself blocks interaction.
    endOptimisticControl(keepWhenInteractive && mounted() && !m_closed && canInteract());
    rebuild();
}

QCoro::Task<> DesktopViewerDialogState::releaseUnwantedLease(DesktopControlLease lease)
{
    auto release =
        releaseIgnoringFailure(lease, "releasing a lease granted after the viewer closed");
    co_await release;
}

void DesktopViewerDialogState::beginOptimisticControl()
{
    cancelScheduledCall(m_grantTimer);
    m_grantBuffer.emplace();
    m_grantBufferedEvents = 0;
    m_grantBufferDropped = false;
    QPointer<DesktopViewerDialogState> self(this);
    // One timer covers the whole take-over. Two seconds after it began the buffered input is
    // discarded, so a slow grant does not bring old clicks back late.
    m_grantTimer = clock().schedule(kGrantBufferMillis, [self] {
        if (self)
            self->dropGrantInput();
    });
    m_optimisticControl = true;
    m_awaitingControlTransport = false;
    showInControlPill();
    afterFrame([self] {
        // Checked again because the take-over may have ended before the event loop came round to
        // this step.
        if (self && self->mounted() && !self->m_closed && self->m_optimisticControl) {
            self->m_wantsFocus = true;
            self->rebuild();
        }
    });
}

void DesktopViewerDialogState::endOptimisticControl(bool keep)
{
    // Done while m_grantBuffer is still set, as dropGrantInput() returns early without it and
    // would then not forget the held keys.
    if (!keep)
        dropGrantInput();
    cancelScheduledCall(m_grantTimer);
    // Taken out of the member before the replay, so that queueInput() puts the entries into the
    // real queue and cannot put them back into the buffer.
    std::optional<std::vector<QueuedInput>> buffer = std::exchange(m_grantBuffer, std::nullopt);
    m_grantBufferedEvents = 0;
    m_grantBufferDropped = false;
    if (!keep) {
        if (m_optimisticControl && mounted() && !m_closed)
            m_inControlPillVisible = false;
        m_optimisticControl = false;
        return;
    }
    m_optimisticControl = false;
    if (buffer)
        replayGrantBuffer(std::move(*buffer));
}

void DesktopViewerDialogState::showInControlPill()
{
    if (!mounted() || m_closed)
        return;
    // Showing the pill again restarts its 2.5 seconds, so an earlier timer cannot hide it too
    // soon.
    cancelScheduledCall(m_inControlPillTimer);
    m_inControlPillVisible = true;
    QPointer<DesktopViewerDialogState> self(this);
    m_inControlPillTimer = clock().schedule(kInControlPillMillis, [self] {
        if (!self)
            return;
        self->m_inControlPillVisible = false;
        self->rebuild();
    });
}

void DesktopViewerDialogState::cancelRenewTimer()
{
    cancelScheduledCall(m_renewTimer);
}

void DesktopViewerDialogState::scheduleRenewal()
{
    cancelRenewTimer();
    if (!controlIsActive())
        return;
    // A lease with 60 seconds left is renewed after 35 seconds. One with 20 seconds left would
    // give minus 5, which the lower bound turns into a renewal at once.
    const std::int64_t delay = std::max<std::int64_t>(
        0, m_lease->expiresAt.millis() - clock().now().millis() - kRenewBeforeExpiryMillis);
    QPointer<DesktopViewerDialogState> self(this);
    m_renewTimer = clock().schedule(delay, [self] {
        if (self)
            home_tasks::detach(self->renewControl(), "renewing desktop control");
    });
}

// Leaves a request for the input worker and waits for it, without calling the server itself.
// Renewal and input both move the sequence number on, so they must not run at the same time.
QCoro::Task<> DesktopViewerDialogState::renewControl()
{
    if (!m_gateway || !m_lease || !controlIsActive() || m_closed)
        co_return;
    QPointer<DesktopViewerDialogState> self(this);
    if (!m_renewalRequest)
        m_renewalRequest.emplace();
    // Copied before the worker starts, because the worker clears m_renewalRequest when it takes
    // the request up and may do so before startInputWorker() returns.
    const Completion<bool> request = *m_renewalRequest;
    startInputWorker();
    auto waiting = request.wait();
    co_await waiting;
    // dispatchRenewal() may have set the timer already. Setting it again does no harm, as
    // scheduleRenewal() cancels the previous one first.
    if (self && controlIsActive() && !m_closed)
        scheduleRenewal();
}

QCoro::Task<> DesktopViewerDialogState::dispatchRenewal(Completion<bool> request)
{
    if (!m_gateway || !m_lease || !controlIsActive() || m_controlLost || m_giveBack) {
        // Completed on this early way out as well, since renewControl() would otherwise stay
        // suspended.
        request.complete(false);
        co_return;
    }
    QPointer<DesktopViewerDialogState> self(this);
    const DesktopControlLease lease = *m_lease;
    std::optional<DesktopControlLease> renewed;
    std::optional<QString> failure;
    try {
        auto renewing =
            viewerRequest(m_gateway->desktop().renewDesktopControl(m_inputs.botId, lease));
        renewed = co_await renewing;
    } catch (const ControlPlaneException &) {
        failure = kRenewalExpired;
    } catch (...) {
        failure = kRenewalFailed;
    }
    // If control ended or changed during the request, the answer belongs to an old lease and must
    // not be stored over the present state.
    if (!self || !mounted() || m_closed || !sameLease(lease)) {
        request.complete(false);
        co_return;
    }
    if (failure) {
        stopControl(*failure);
    } else if (renewed->generation != lease.generation || renewed->leaseToken != lease.leaseToken ||
               renewed->nextSequence < m_nextSequence) {
        // Generation and token must be unchanged and the sequence must not go back. With 12 as the
        // local next number, a renewal that says 12 or 15 is accepted, while 11 ends control
        // because numbers already used would come again.
        stopControl(kRenewalChanged);
    } else {
        m_lease = renewed;
        m_nextSequence = renewed->nextSequence;
        rebuild();
        if (controlIsActive() && !m_closed)
            scheduleRenewal();
    }
    // Means that the renewal was dealt with, not that it succeeded. The waiter looks at the lease
    // state instead of this value.
    request.complete(true);
}

// Ends control on this side and sends no release to the server. A caller that still has to release
// the lease must copy it beforehand.
void DesktopViewerDialogState::stopControl(const QString &message)
{
    if (m_session)
        m_session->setInputEnabled(false);
    cancelRenewTimer();
    cancelPendingMove();
    // Waiting key releases are dropped along with user input, because without the lease they could
    // not be sent.
    discardQueuedInputs();
    if (auto renewal = std::exchange(m_renewalRequest, std::nullopt))
        renewal->complete(false);
    m_lease.reset();
    // Stays true until the next lease or a give-back resets it, and makes a worker that is still
    // running throw away what it takes from the queues.
    m_controlLost = true;
    forgetHeldInputs();
    if (mounted() && !m_closed)
        m_controlMessage = message;
    if (teachingActive())
        stopTeachingAfterControlLoss();
    rebuild();
}

void DesktopViewerDialogState::overflowControl(std::optional<QString> message)
{
    if (!m_lease || !m_gateway || m_overflowReleasing)
        return;
    // Blocks a new take-over until the old lease has been released on the server.
    m_overflowReleasing = true;
    // The copy outlives stopControl(), which clears m_lease.
    const DesktopControlLease lease = *m_lease;
    stopControl(message.value_or(kQueueFilled));
    home_tasks::detach(performOverflowRelease(lease), "releasing control after an input overflow");
}

QCoro::Task<> DesktopViewerDialogState::performOverflowRelease(DesktopControlLease lease)
{
    QPointer<DesktopViewerDialogState> self(this);
    auto idle = awaitInputWorker();
    co_await idle;
    if (!self)
        co_return;
    auto release = releaseIgnoringFailure(lease, "releasing control after an input overflow");
    co_await release;
    if (!self)
        co_return;
    m_overflowReleasing = false;
    if (mounted() && !m_closed)
        rebuild();
}

// A single give-back runs at a time and later callers wait for it. The closing flag of the first
// caller decides how it runs; that of a later caller has no effect.
QCoro::Task<> DesktopViewerDialogState::giveBackControl(bool closing)
{
    if (!m_giveBack) {
        Completion<bool> done;
        // Stored before the work starts, because the work may finish before detach() returns and
        // clears this member as it ends.
        m_giveBack = done;
        home_tasks::detach(performGiveBackControl(closing, done), "giving back desktop control");
    }
    if (!m_giveBack)
        co_return; // finished at once
    const Completion<bool> inFlight = *m_giveBack;
    auto waiting = inFlight.wait();
    co_await waiting;
}

// Sends releases for held keys and buttons, waits until they have arrived, finishes teaching,
// releases the lease and returns the screen to read-only. A step that fails is logged or shown,
// and the ones after it still run.
QCoro::Task<> DesktopViewerDialogState::performGiveBackControl(bool closing, Completion<bool> done)
{
    QPointer<DesktopViewerDialogState> self(this);
    // Completes the single flight on every way out, also when the state went away.
    struct Finish {
        QPointer<DesktopViewerDialogState> self;
        Completion<bool> done;
        ~Finish()
        {
            if (self)
                self->m_giveBack.reset();
            done.complete(true);
        }
    } finish{self, done};

    cancelRenewTimer();
    cancelPendingMove();
    if (!m_lease || !m_gateway) {
        if (mounted() && !closing)
            m_releasingControl = false;
        co_return;
    }
    const DesktopControlLease lease = *m_lease;
    m_releasingControl = true;
    if (!closing)
        m_controlMessage.reset();
    // A release still in the queue may belong to a press that was already sent. It is saved here,
    // before the queue is discarded, and sent with the releases of whatever is still held.
    std::vector<Json> releases = queuedInputReleases();
    for (Json &release : heldInputReleases())
        releases.push_back(std::move(release));
    discardUserInputs();
    forgetHeldInputs();
    rebuild();
    const bool releasingKeys = !releases.empty();
    // These go into the release queue, which the worker still sends during a give-back, whereas it
    // throws user input away.
    if (releasingKeys)
        queueSafetyRelease(std::move(releases));
    auto idle = awaitInputWorker();
    co_await idle;
    if (!self)
        co_return;
    if (releasingKeys) {
        auto confirming = confirmHandedOverInput();
        co_await confirming;
        if (!self)
            co_return;
    }
    if (teachingActive()) {
        auto teaching = teachingStepsOfGiveBack(lease);
        co_await teaching;
        if (!self)
            co_return;
    }
    // Comes after the releases have been sent and confirmed; turning input off earlier could hold
    // them back.
    if (m_session)
        m_session->setInputEnabled(false);

    bool released = false;
    std::optional<std::int64_t> mark;
    // If control was lost during the steps above, there is no longer a lease to release here, and
    // released stays false.
    if (sameLease(lease) && !m_controlLost) {
        // Set before the request, because releasing the lease may drop the screen before the
        // answer arrives.
        mark = beginExpectedLeaseTransitionDisconnect();
        try {
            auto releasing =
                viewerRequest(m_gateway->desktop().releaseDesktopControl(m_inputs.botId, lease));
            co_await releasing;
            released = true;
        } catch (...) {
            ignoreFailure("releasing desktop control");
        }
        if (!self)
            co_return;
        if (!released && mounted() && !m_closed && !closing)
            m_controlMessage = kReleaseUnconfirmed;
    }
    // Cleared whether or not the server confirmed. m_controlLost goes back to false because
    // control was given up on purpose.
    m_lease.reset();
    m_controlLost = false;
    rebuild();

    bool backToReadOnly = false;
    // A lease granted in place can also end in place. If the host reports the end of control on
    // the same session, the connection is kept and need not be reopened.
    if (released && !closing && lease.nativeInPlace && isNativeVideo()) {
        const auto session = m_session;
        bool ended = false;
        try {
            auto waiting = awaitNativeKeyboardPermission(session, false, mark);
            ended = co_await waiting;
        } catch (...) {
            ignoreFailure("waiting for the host to end controlled mode");
        }
        if (!self)
            co_return;
        if (ended && m_session == session) {
            endExpectedLeaseTransitionDisconnect(mark);
            backToReadOnly = true;
        }
    }
    if (!backToReadOnly) {
        if (closing || !isNativeVideo()) {
            // Once the mark is removed, a late disconnect of this session would look like a
            // failure. Raising the generation makes it stale instead.
            if (mark && mark == m_connectionGeneration)
                ++m_connectionGeneration;
            endExpectedLeaseTransitionDisconnect(mark);
        } else {
            bool reopened = false;
            try {
                // Without a confirmed release the old session is merely closed. The recovery below
                // then connects with a fresh ticket instead of the present one.
                auto reopening = reconnectNativeTransport(released);
                reopened = co_await reopening;
            } catch (...) {
                ignoreFailure("returning the desktop to read-only");
            }
            if (!self)
                co_return;
            if ((!reopened || !released) && mounted() && !m_closed)
                m_controlMessage = released ? kReleasedNoReadOnly : kReleaseUnconfirmedClosed;
            if (!released && mounted() && !m_closed) {
                // retryConnection() does nothing unless an error is set and m_connecting is false,
                // so both are put in place before it is started.
                m_connectionError = kReleaseUnconfirmedReconnecting;
                m_connecting = false;
                home_tasks::detach(retryConnection(true), "reconnecting read-only after a release");
            }
            endExpectedLeaseTransitionDisconnect(mark);
        }
    }
    if (mounted() && !m_closed && !closing) {
        m_releasingControl = false;
        m_wantsFocus = false;
    }
    rebuild();
}

// The releases of held keys were only handed to the data channel, which may still hold them when
// the transport closes behind the lease; a key left down on the computer would stay down. The
// host's acknowledgement of a barrier sent after them says they arrived. A host that does not
// answer costs the barrier's timeout, and control is given back all the same.
QCoro::Task<> DesktopViewerDialogState::confirmHandedOverInput()
{
    // Without a data channel each input request was awaited until its receipt, so once the worker
    // is idle there is nothing left to confirm.
    if (!m_session || !m_session->hasInputChannel())
        co_return;
    try {
        auto barrier = captureInputBarrierForTeaching();
        co_await barrier;
    } catch (...) {
        ignoreFailure("confirming that the held keys' releases arrived");
    }
}

QCoro::Task<> DesktopViewerDialogState::releaseOnDispose()
{
    QPointer<DesktopViewerDialogState> self(this);
    auto givingBack = giveBackClosing();
    co_await givingBack;
    // dispose() left the gateway open for this release, so it is closed here once the release has
    // ended.
    if (self && m_ownsGateway && m_gateway)
        m_gateway->close();
}


// ---- Input queue ----

bool DesktopViewerDialogState::canInteract() const
{
    // False for the whole take-over because of m_takingControl, which is why finishTakeControl()
    // clears that flag before it asks.
    return controlIsActive() && framebufferIsCurrent() && !m_awaitingNativeControl &&
           !m_takingControl && !m_releasingControl && !m_teachingBusy && !m_teachingFenced &&
           !m_teachingStartUncertain;
}

bool DesktopViewerDialogState::canBufferInput() const
{
    // Like canInteract() but without needing a lease, since this input is collected before the
    // lease is granted.
    return m_grantBuffer && !m_grantBufferDropped && framebufferIsCurrent() && !m_connectionError &&
           !m_releasingControl && !m_teachingBusy && !m_teachingFenced && !m_teachingStartUncertain;
}

// Returns true when the events were queued, buffered or, for a surplus key repeat, dropped on
// purpose. False means they were refused, and a full queue or an overlong text ends control as
// well.
bool DesktopViewerDialogState::queueInput(Json events, bool keyRepeat)
{
    const bool empty = !events.is_array() || events.empty();
    if (!canInteract() && canBufferInput() && !empty)
        return bufferGrantInput({std::make_shared<const Json>(std::move(events)), keyRepeat});
    if (!canInteract() || empty || !m_gateway)
        return false;
    QueuedInput entry{std::make_shared<const Json>(std::move(events)), keyRepeat};
    // Checked per entry: 1024 bytes of text are accepted and 1025 end control.
    if (textBytes(*entry.events) > kMaxTextBytes) {
        overflowControl(kTextTooLong);
        return false;
    }
    // A lone move replaces a lone move still waiting at the end of the queue, so three moves made
    // while the worker is busy send the last position. A click between two moves prevents this and
    // keeps its place. One event replaces one, so the counters stay right.
    if (isSingleMove(entry) && !m_inputQueue.empty() && !m_inputQueue.back().keyRepeat &&
        isSingleMove(m_inputQueue.back())) {
        m_inputQueue.back() = std::move(entry);
        startInputWorker();
        return true;
    }
    const int count = eventCount(entry);
    const bool wheel = isWheelEntry(entry);
    const bool text = isTextEntry(entry);
    // With 94 events waiting an entry of 2 still fits, as 96 is the limit; with 95 it does not.
    const bool tooMany = m_queuedEvents + count > kMaxQueuedEvents;
    // A lost key repeat does little harm, so it is dropped without ending control. With 16 repeats
    // waiting the next is ignored, and the caller is told true.
    if (keyRepeat && (m_queuedKeyRepeats >= kMaxQueuedKeyRepeats || tooMany ||
                      (text && m_queuedTexts >= kMaxQueuedTexts)))
        return true;
    if (tooMany || (wheel && m_queuedWheels >= kMaxQueuedWheels) ||
        (text && m_queuedTexts >= kMaxQueuedTexts)) {
        // Dropping one event here could lose a release and leave a key down, so the whole queue is
        // given up together with control.
        overflowControl();
        return false;
    }
    m_inputQueue.push_back(std::move(entry));
    m_queuedEvents += count;
    m_queuedWheels += wheel ? 1 : 0;
    m_queuedTexts += text ? 1 : 0;
    m_queuedKeyRepeats += keyRepeat ? 1 : 0;
    startInputWorker();
    return true;
}

bool DesktopViewerDialogState::bufferGrantInput(const QueuedInput &entry)
{
    if (!m_grantBuffer || m_grantBufferDropped)
        return false;
    // Moves are merged as in the real queue, so a long mouse movement during the take-over takes
    // up one place.
    if (isSingleMove(entry) && !m_grantBuffer->empty() && isSingleMove(m_grantBuffer->back())) {
        m_grantBuffer->back() = entry;
        return true;
    }
    // When 256 events would be exceeded, the whole buffer goes and not just the new entry. A
    // partial replay could press a key whose release is missing.
    if (m_grantBufferedEvents + eventCount(entry) > kMaxGrantBufferEvents) {
        dropGrantInput();
        return false;
    }
    m_grantBuffer->push_back(entry);
    m_grantBufferedEvents += eventCount(entry);
    return true;
}

void DesktopViewerDialogState::dropGrantInput()
{
    cancelScheduledCall(m_grantTimer);
    if (!m_grantBuffer)
        return;
    m_grantBuffer->clear();
    m_grantBufferedEvents = 0;
    // Stays set for the rest of this take-over. Input collected after the drop would otherwise be
    // replayed from the middle of a key press or a drag.
    m_grantBufferDropped = true;
    cancelPendingMove();
    // None of the buffered presses reached the host.
    forgetHeldInputs();
}

void DesktopViewerDialogState::replayGrantBuffer(std::vector<QueuedInput> buffered)
{
    // The pending move is newer than the buffered entries. It is set aside and sent after them, so
    // the pointer ends at its latest position.
    const std::optional<QPointF> move = std::exchange(m_pendingMove, std::nullopt);
    cancelScheduledCall(m_pendingMoveTimer);
    for (QueuedInput &entry : buffered) {
        // A refusal means that input cannot be sent at the moment, and going on would replay later
        // events without the ones before them.
        if (!queueInput(Json(*entry.events), entry.keyRepeat))
            break;
    }
    m_pendingMove = move;
    if (m_pendingMove)
        flushPendingMove();
}

void DesktopViewerDialogState::setPendingMove(QPointF position)
{
    m_pendingMove = position;
    // The timer is not restarted by further moves. Restarting it would hold back the pointer for
    // as long as the mouse keeps moving; this way the latest position goes out about every 16
    // milliseconds.
    if (m_pendingMoveTimer)
        return;
    QPointer<DesktopViewerDialogState> self(this);
    m_pendingMoveTimer = clock().schedule(kPendingMoveMillis, [self] {
        if (!self)
            return;
        self->m_pendingMoveTimer.reset();
        self->flushPendingMove();
    });
}

void DesktopViewerDialogState::cancelPendingMove()
{
    cancelScheduledCall(m_pendingMoveTimer);
    m_pendingMove.reset();
}

void DesktopViewerDialogState::flushPendingMove()
{
    cancelScheduledCall(m_pendingMoveTimer);
    const std::optional<QPointF> move = std::exchange(m_pendingMove, std::nullopt);
    // queueInput() applies the stricter test afterwards; here a move is dropped early if it could
    // be neither sent nor buffered.
    if (!move || !(controlIsActive() || canBufferInput()))
        return;
    Json event = Json::object();
    event["type"] = "pointer.move";
    // Cuts off towards zero, so 12.9 becomes 12 and -0.5 becomes 0.
    event["x"] = std::int64_t(std::trunc(move->x()));
    event["y"] = std::int64_t(std::trunc(move->y()));
    queueInput(Json::array({std::move(event)}));
}

void DesktopViewerDialogState::notePressedKey(quint32 physicalKey, QString keyName,
                                              std::optional<QString> text)
{
    // Keys that produced text are kept apart from the pressed keys, so heldInputReleases() makes
    // no key release for them.
    if (text) {
        m_typedKeys[physicalKey] = *text;
        return;
    }
    // A repeated press keeps the first name, so that the release later carries the name the press
    // was noted with.
    const auto it =
        std::find_if(m_pressedKeys.begin(), m_pressedKeys.end(),
                     [physicalKey](const auto &key) { return key.first == physicalKey; });
    if (it == m_pressedKeys.end())
        m_pressedKeys.emplace_back(physicalKey, std::move(keyName));
}

// The caller need not know in which of the two lists the key is; an unknown key changes nothing.
void DesktopViewerDialogState::noteReleasedKey(quint32 physicalKey)
{
    m_typedKeys.erase(physicalKey);
    std::erase_if(m_pressedKeys,
                  [physicalKey](const auto &key) { return key.first == physicalKey; });
}

void DesktopViewerDialogState::notePressedButton(int button)
{
    if (std::find(m_pressedButtons.begin(), m_pressedButtons.end(), button) ==
        m_pressedButtons.end())
        m_pressedButtons.push_back(button);
}

void DesktopViewerDialogState::noteReleasedButton(int button)
{
    std::erase(m_pressedButtons, button);
}

// Must be called before the queue is discarded. It keeps the releases in their queued order and
// leaves the queue as it is.
std::vector<Json> DesktopViewerDialogState::queuedInputReleases() const
{
    std::vector<Json> releases;
    for (const QueuedInput &entry : m_inputQueue) {
        for (const Json &event : *entry.events) {
            if (isRelease(event))
                releases.push_back(event);
        }
    }
    return releases;
}

std::vector<Json> DesktopViewerDialogState::heldInputReleases() const
{
    std::vector<Json> releases;
    // Button releases are sent at the last known pointer position, or at 0,0 if there has been
    // none.
    const QPoint at = m_lastPointer.value_or(QPoint(0, 0));
    for (const int button : m_pressedButtons) {
        Json event = Json::object();
        event["type"] = "pointer.button";
        event["x"] = at.x();
        event["y"] = at.y();
        event["button"] = button;
        event["pressed"] = false;
        releases.push_back(std::move(event));
    }
    for (const auto &[physical, name] : m_pressedKeys) {
        Json event = Json::object();
        event["type"] = "key";
        event["key"] = name.toStdString();
        event["pressed"] = false;
        releases.push_back(std::move(event));
    }
    return releases;
}

void DesktopViewerDialogState::forgetHeldInputs()
{
    m_pressedButtons.clear();
    m_pressedKeys.clear();
    m_typedKeys.clear();
}

// Lets go of whatever is held while the lease stays. Input buffered during a take-over is simply
// dropped, because its presses were not sent.
void DesktopViewerDialogState::releaseHeldInputs()
{
    if (m_grantBuffer)
        dropGrantInput();
    // A give-back collects and sends its own releases, so doing it here as well would send them
    // twice.
    if (m_giveBack || !controlIsActive())
        return;
    cancelPendingMove();
    // The order matters: queued releases are saved, the queue is emptied, and the releases for
    // held inputs follow, made before the record of them is cleared.
    std::vector<Json> releases = queuedInputReleases();
    discardUserInputs();
    for (Json &release : heldInputReleases())
        releases.push_back(std::move(release));
    forgetHeldInputs();
    queueSafetyRelease(std::move(releases));
}

void DesktopViewerDialogState::queueSafetyRelease(std::vector<Json> releases)
{
    if (releases.empty() || !m_lease || m_controlLost)
        return;
    // The release queue holds at most one entry, because new releases are merged into the waiting
    // one. With 70 waiting, 10 more reach the limit of 80 and 11 end control.
    const int already = m_releaseQueue.empty() ? 0 : eventCount(m_releaseQueue.front());
    if (already + int(releases.size()) > kMaxReleaseEvents) {
        overflowControl();
        return;
    }
    // A copy is extended because the queued events are shared and const. The releases already
    // waiting stay in front.
    Json merged = m_releaseQueue.empty() ? Json::array() : Json(*m_releaseQueue.front().events);
    for (Json &release : releases)
        merged.push_back(std::move(release));
    m_releaseQueue.clear();
    m_releaseQueue.push_front({std::make_shared<const Json>(std::move(merged)), false});
    startInputWorker();
}

// Leaves the release queue alone, so releases still go out after user input is given up. The
// counters describe the user queue alone and return to zero with it.
void DesktopViewerDialogState::discardUserInputs()
{
    m_inputQueue.clear();
    m_queuedEvents = 0;
    m_queuedWheels = 0;
    m_queuedTexts = 0;
    m_queuedKeyRepeats = 0;
}

void DesktopViewerDialogState::discardQueuedInputs()
{
    discardUserInputs();
    m_releaseQueue.clear();
}

// ---- Worker ----

void DesktopViewerDialogState::startInputWorker()
{
    // Can be called after every change to the queues. A worker that is already running looks at
    // them again after each send and finds the new work.
    if (m_inputWorkerRunning || m_closed)
        return;
    // Both members are set before the coroutine starts, as it may finish before detach() returns
    // and resets them at its end.
    m_inputWorkerRunning = true;
    m_inputWorkerIdle.emplace();
    home_tasks::detach(runInputWorker(), "sending desktop input");
}

// Starts over from the top after each send, so a release that arrives during a long queue goes out
// before the next batch, and a renewal does too.
QCoro::Task<> DesktopViewerDialogState::runInputWorker()
{
    QPointer<DesktopViewerDialogState> self(this);
    bool failed = false;
    try {
        while (!m_closed) {
            if (!m_releaseQueue.empty()) {
                // Copied and removed before the suspension, because stopControl() may clear the
                // queue while the send is under way.
                const QueuedInput entry = m_releaseQueue.front();
                m_releaseQueue.pop_front();
                if (!m_controlLost) {
                    auto sending = dispatchInput(*entry.events);
                    co_await sending;
                    if (!self)
                        co_return;
                }
                continue;
            }
            if (m_renewalRequest) {
                const Completion<bool> request = *m_renewalRequest;
                // Cleared before the request is sent, so a renewal asked for meanwhile gets a
                // completion of its own.
                m_renewalRequest.reset();
                auto renewing = dispatchRenewal(request);
                co_await renewing;
                if (!self)
                    co_return;
                continue;
            }
            if (m_inputQueue.empty())
                break;
            // The batch leaves the queue even when control is lost or being given back; it is then
            // thrown away, which lets the loop come to an end.
            Json batch = takeUserInputBatch();
            if (!m_controlLost && !m_giveBack) {
                auto sending = dispatchInput(std::move(batch));
                co_await sending;
                if (!self)
                    co_return;
            }
        }
    } catch (...) {
        ignoreFailure("running the desktop input worker");
        failed = true;
    }
    if (!self)
        co_return;
    // stopControl() also empties the queues and the renewal request, so the check below does not
    // restart the worker on the work that just failed.
    if (failed)
        stopControl(kInputUnconfirmed);
    m_inputWorkerRunning = false;
    // Taken out before a possible restart, which puts its own completion into the member.
    std::optional<Completion<bool>> idle = std::exchange(m_inputWorkerIdle, std::nullopt);
    if (!m_closed && (!m_releaseQueue.empty() || m_renewalRequest || !m_inputQueue.empty()))
        startInputWorker();
    // Completed last, so a waiter that wakes up sees whether a new worker has started.
    if (idle)
        idle->complete(true);
}

QCoro::Task<> DesktopViewerDialogState::awaitInputWorker()
{
    QPointer<DesktopViewerDialogState> self(this);
    // Loops because another worker may have started by the time the first one reports idle. A
    // single wait could return with input still being sent.
    while (self && m_inputWorkerRunning && m_inputWorkerIdle) {
        const Completion<bool> idle = *m_inputWorkerIdle;
        auto waiting = idle.wait();
        co_await waiting;
    }
}

// Must take off exactly what queueInput() added, using the same tests. A mismatch would drift and
// in time refuse input although the queue is empty.
void DesktopViewerDialogState::dequeueCounters(const QueuedInput &entry)
{
    m_queuedEvents -= eventCount(entry);
    if (isWheelEntry(entry))
        --m_queuedWheels;
    if (isTextEntry(entry))
        --m_queuedTexts;
    if (entry.keyRepeat)
        --m_queuedKeyRepeats;
}

Json DesktopViewerDialogState::takeUserInputBatch()
{
    Json batch = Json::array();
    qsizetype bytes = 0;
    bool first = true;
    while (!m_inputQueue.empty()) {
        const QueuedInput &next = m_inputQueue.front();
        const qsizetype nextBytes = textBytes(*next.events);
        // The first entry is taken whatever its size, since an entry with more than 8 events would
        // otherwise block the queue for good. Entries of 3, 4 and 2 events give a batch of 7, as
        // the third would make 9. Two texts of 600 and 500 bytes go separately, as together they
        // exceed 1024.
        if (!first && (qsizetype(batch.size()) + eventCount(next) > kMaxBatchEvents ||
                       bytes + nextBytes > kMaxTextBytes))
            break;
        for (const Json &event : *next.events)
            batch.push_back(event);
        bytes += nextBytes;
        // Done before pop_front(), because next refers to the element that call destroys.
        dequeueCounters(next);
        m_inputQueue.pop_front();
        first = false;
    }
    return batch;
}

// Sends one batch under the current lease. Over the data channel there is no sequence number and
// no receipt; over HTTP a number goes along and the receipt must confirm it.
QCoro::Task<> DesktopViewerDialogState::dispatchInput(Json events)
{
    if (!m_gateway || !m_lease || !controlIsActive())
        co_return;
    if (m_session && m_session->hasInputChannel()) {
        // A partial hand-over would leave keys half-sent under a held lease.
        if (!m_session->sendInput(events))
            stopControl(kInputConnectionFailed);
        co_return;
    }
    QPointer<DesktopViewerDialogState> self(this);
    const DesktopControlLease lease = *m_lease;
    // The number moves on only after a valid receipt. This works because the worker awaits each
    // send before it starts another, so two requests cannot carry the same number.
    const std::int64_t sequence = m_nextSequence;
    std::optional<QString> failure;
    std::optional<DesktopInputReceipt> receipt;
    try {
        auto sending = viewerRequest(
            m_gateway->desktop().sendDesktopInput(m_inputs.botId, lease, sequence, events));
        receipt = co_await sending;
    } catch (const ControlPlaneException &error) {
        failure = error.statusCode() == 401 ? kInputSessionEnded : kInputUnconfirmed;
    } catch (...) {
        failure = kInputUnconfirmed;
    }
    if (!self)
        co_return;
    if (failure) {
        // It is not known whether the server applied the batch. Sending it again could type or
        // click twice, so control ends instead.
        stopControl(*failure);
        co_return;
    }
    // The lease may have gone during the request; its receipt then says nothing about the sequence
    // in use now.
    if (!sameLease(lease) || m_controlLost)
        co_return;
    // For a batch sent as number 7 the receipt must name 7 and give 8 as the next. Any other pair
    // means the two sides no longer agree, and control ends.
    if (receipt->sequence != sequence || receipt->nextSequence != sequence + 1) {
        qWarning().noquote() << kInvalidReceipt;
        stopControl(kInputUnconfirmed);
        co_return;
    }
    m_nextSequence = receipt->nextSequence;
}

// The teaching requests go through the same request wrapper (desktop_viewer_teaching.cpp).
template QCoro::Task<TeachingSession>
DesktopViewerDialogState::viewerRequest<TeachingSession>(QCoro::Task<TeachingSession>,
                                                         std::optional<std::int64_t>,
                                                         std::function<bool()>);
// The template body is visible in this source file alone, so a result type used from another file
// needs its own instantiation here, or the program does not link.
template QCoro::Task<QList<TeachingSessionSummary>>
DesktopViewerDialogState::viewerRequest<QList<TeachingSessionSummary>>(
    QCoro::Task<QList<TeachingSessionSummary>>, std::optional<std::int64_t>, std::function<bool()>);
template QCoro::Task<TeachingSkill>
DesktopViewerDialogState::viewerRequest<TeachingSkill>(QCoro::Task<TeachingSkill>,
                                                       std::optional<std::int64_t>,
                                                       std::function<bool()>);
template QCoro::Task<QString>
DesktopViewerDialogState::viewerRequest<QString>(QCoro::Task<QString>, std::optional<std::int64_t>,
                                                 std::function<bool()>);

} // namespace orvo
