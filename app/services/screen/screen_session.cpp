/*
 * Runs a live remote screen over WebRTC. connect() checks the ticket; open() then sets up the
 * renderer and the signalling channel, sends the hello frame and waits first for the session
 * frame, then for a connected ICE state. Server frames enter at onSignal(), where an offer with a
 * higher epoch replaces the peer, and the peer's own news comes back through the subscriptions
 * made in watch(). Callers hold a DesktopRfbSession that forwards to the shared session. fail()
 * reports an end but releases nothing; closeNow() does the releasing.
 */
#include "services/screen/screen_session.h"

#include "core/build_info.h"
#include "core/clock.h"
#include "core/completion.h"
#include "core/crypto.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "platform/scheduler_slice.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/screen/screen_errors.h"
#include "services/screen/screen_messages.h"

#include <QCoro/QCoroSignal>

#include <QPointer>
#include <QUrl>

#include <map>

namespace orvo {
namespace {

const QString kUnreachable = QStringLiteral("Can’t reach your computer right now.");
const QString kClosed = QStringLiteral("The desktop connection was closed.");
const QString kEnded = QStringLiteral("The live desktop connection ended.");
const QString kUnconfirmed = QStringLiteral("Desktop input could not be confirmed.");

QString closingSentence(const QString &reason)
{
    if (reason == QLatin1String("opened_elsewhere"))
        return QStringLiteral("This screen was opened on another device.");
    if (reason == QLatin1String("revoked"))
        return QStringLiteral("Your access to this screen ended.");
    if (reason == QLatin1String("bot_stopped"))
        return QStringLiteral("The computer stopped.");
    // The remaining reasons share the general sentence; onSignal() still passes the exact reason
    // to fail() beside it.
    return kEnded;
}

// An absent number becomes an invalid QVariant, so updateDiagnostics() overwrites the previous
// figure instead of leaving an outdated one standing.
QVariant optionalValue(const std::optional<std::int64_t> &value)
{
    return value ? QVariant::fromValue<qlonglong>(*value) : QVariant();
}

// The coroutine owns the task it is given and swallows whatever that throws. Some callers drop the
// returned task, and close() awaits others in a row, where one exception would skip the rest.
QCoro::Task<> runDetached(QCoro::Task<> task, const char *reason)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ignoreFailure(reason);
    }
}

// A one-shot wait that its owner completes or fails at most once. A failure that nobody awaits
// is dropped.
template <typename T> class ScreenWait {
public:
    // Copies share one State: barrier() keeps one copy and puts another in m_barriers, and
    // completing either wakes the waiter of both. That is also why complete() and fail() can be
    // const.
    ScreenWait() : m_state(std::make_shared<State>()) {}

    bool isPending() const { return !m_state->done; }
    bool hasValue() const { return m_state->done && !m_state->error; }
    void complete(T value) const
    {
        // The first outcome wins, so the fail() calls in closeNow() change nothing once the
        // opening has succeeded.
        if (m_state->done)
            return;
        // The state is filled in before the signal goes out, because the waiter reads it as soon
        // as it resumes.
        m_state->done = true;
        m_state->value = std::move(value);
        emit m_state->signal.completed();
    }
    void fail(std::exception_ptr error) const
    {
        if (m_state->done)
            return;
        m_state->done = true;
        m_state->error = std::move(error);
        emit m_state->signal.completed();
    }
    // None when `timeoutMillis` passed first; rethrows the failure.
    QCoro::Task<std::optional<T>> wait(Clock *clock, std::int64_t timeoutMillis) const
    {
        return waitFor(m_state, clock, timeoutMillis);
    }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        CompletionSignal signal;
    };

    // Static, with the state taken by value, so the coroutine owns what it waits on even when the
    // ScreenWait it came from is destroyed meanwhile.
    static QCoro::Task<std::optional<T>> waitFor(std::shared_ptr<State> state, Clock *clock,
                                                 std::int64_t timeoutMillis)
    {
        // An outcome that came before the wait is returned at once; its signal has already been
        // emitted and would not come again.
        if (!state->done) {
            // The timer wakes the waiter through the same signal but leaves `done` false, which is
            // how a time-out is told from an outcome.
            const auto limit = clock->schedule(timeoutMillis, [weak = std::weak_ptr<State>(state)] {
                if (const auto timedOut = weak.lock())
                    emit timedOut->signal.completed();
            });
            co_await qCoro(&state->signal, &CompletionSignal::completed);
            limit->cancel();
            if (!state->done)
                co_return std::nullopt;
        }
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy: QCoro moves from whatever co_return names.
        co_return std::optional<T>(state->value);
    }

    std::shared_ptr<State> m_state;
};

// A remote candidate that had no matching peer when it came; onOffer() hands it on after sending
// the answer for its epoch.
struct PendingCandidate {
    ScreenCandidateMessage frame;
};

} // namespace

// One attempted or live connection: follows the server's offers epoch by epoch, replaces peers,
// relays candidates, recovers from ICE interruptions and carries input.
class ScreenSession : public std::enable_shared_from_this<ScreenSession> {
public:
    // The connector's clock must not be null, since both guards bind to it here.
    explicit ScreenSession(const WebRtcScreenConnector &connector)
        : m_connector(connector), m_clock(connector.clock), m_inputGuard(*connector.clock),
          m_pointerGuard(*connector.clock)
    {}

    // The static coroutines take the session by shared pointer, so it lives through their waits
    // even if its other owners let go.
    static QCoro::Task<std::shared_ptr<DesktopRfbSession>>
    open(std::shared_ptr<ScreenSession> self, ControlPlaneSettings settings, QString path,
         QString token, std::shared_ptr<DesktopViewerCancellation> cancellation);

    std::optional<qint64> textureId() const
    {
        return m_renderer ? m_renderer->textureId() : m_textureId;
    }
    ScreenRenderer::ViewBuilder viewBuilder() const
    {
        return m_renderer ? m_renderer->viewBuilder() : m_viewBuilder;
    }

    bool sendInput(const Json &events);
    void sendMove(std::int64_t x, std::int64_t y);
    static QCoro::Task<QString> barrier(std::shared_ptr<ScreenSession> self);
    // Gates sendInput() and sendMove() only; barrier() does not look at it.
    void setInputEnabled(bool enabled) { m_inputEnabled = enabled; }
    bool canReconnect() const { return m_reconnectAllowed; }
    // Ends the session now; the returned task finishes once the peer, the socket and the
    // renderer have gone.
    QCoro::Task<> close();
    // The synchronous part of close(): ends the session and starts releasing it.
    void closeNow();

    ScreenBroadcast<RemoteScreenEvent> events;
    ScreenValueNotifier<std::optional<bool>> controlNotifier;
    ScreenValueNotifier<std::optional<QString>> cursorNotifier;
    ScreenValueNotifier<QVariantMap> diagnosticsNotifier;

private:
    struct Peer {
        std::shared_ptr<ScreenPeer> peer;
        std::vector<ScreenSubscription> subscriptions;
    };

    // For use after a wait in open(). If closeNow() ran during the wait, its release() could not
    // see a renderer or channel that open() stored afterwards, so release() runs once more before
    // the exception.
    void stopIfClosed()
    {
        if (m_isClosed) {
            release();
            throw DesktopViewerException(kClosed);
        }
    }

    void onSignal(const QByteArray &text);
    // fail() keeps the first reason, so a closing frame followed by the end of the socket is still
    // reported with the reason the server gave.
    void onSignalingClosed()
    {
        if (!m_isClosed)
            fail(kEnded, QStringLiteral("signaling_closed"));
    }
    static QCoro::Task<> onOffer(std::shared_ptr<ScreenSession> self, ScreenOfferMessage offer);
    void onRemoteCandidate(const ScreenCandidateMessage &candidate);
    void watch(const std::shared_ptr<ScreenPeer> &peer, std::int64_t epoch);
    void onIce(ScreenIceState state, std::int64_t epoch);
    void requestReconnect(std::int64_t epoch);
    void onFrameSize(const QSize &size);
    void onControl(const QByteArray &text);
    void onPong(const ScreenControlPong &pong);
    void startStatsTimer();
    static QCoro::Task<> reportStats(std::shared_ptr<ScreenSession> self);
    void updateDiagnostics(const QVariantMap &changes);
    // Events that come after release() has closed the broadcast are dropped.
    void emitEvent(RemoteScreenEvent event)
    {
        if (!events.isClosed())
            events.add(event);
    }
    void fail(const QString &message, const QString &reason);
    void dropPeer();
    void release();
    void keepClosing(QCoro::Task<> task);
    void sendSignal(const QByteArray &frame)
    {
        if (m_signaling)
            m_signaling->send(frame);
    }
    static void cancelTimer(std::shared_ptr<ScheduledCall> &timer)
    {
        if (timer) {
            timer->cancel();
            timer.reset();
        }
    }
    std::shared_ptr<ScheduledCall> schedule(std::int64_t millis, void (ScreenSession::*method)())
    {
        return m_clock->schedule(millis, [weak = weak_from_this(), method] {
            if (const auto self = weak.lock())
                (self.get()->*method)();
        });
    }
    std::int64_t nowMillis() const { return m_clock->now().millis(); }

    const WebRtcScreenConnector m_connector;
    Clock *m_clock;
    ScreenInputEncoder m_encoder;
    ScreenRateGuard m_inputGuard;
    ScreenRateGuard m_pointerGuard;
    ScreenWait<ScreenSessionMessage> m_sessionReady;
    // Completed at the first connected ICE state, unless it failed before. requestReconnect() does
    // nothing until it holds a value.
    ScreenWait<bool> m_mediaReady;
    // Keyed by nonce. Each barrier() call adds its own entry and erases it whether it succeeds or
    // throws.
    std::map<QString, ScreenWait<QString>> m_barriers;
    std::vector<PendingCandidate> m_pendingCandidates;
    std::shared_ptr<ScreenSignalingChannel> m_signaling;
    ScreenSubscription m_signalingSubscription;
    std::shared_ptr<ScreenRenderer> m_renderer;
    ScreenSubscription m_frameSizeSubscription;
    // What the renderer offered, kept for the handle once the renderer has gone.
    std::optional<qint64> m_textureId;
    ScreenRenderer::ViewBuilder m_viewBuilder;
    std::optional<Peer> m_peer;
    QList<ScreenIceServer> m_iceServers;
    // Epoch of the latest accepted offer. It only rises, and since it starts at 0 the first offer
    // needs an epoch of at least 1.
    std::int64_t m_currentEpoch = 0;
    std::optional<std::int64_t> m_reconnectEpoch;
    // Set from a reconnect request until the next connected state. Meanwhile no input or barrier
    // is sent and no frameReady event goes out.
    bool m_reconnecting = false;
    bool m_inputEnabled = false;
    bool m_reconnectAllowed = true;
    // Set by fail() while the peer and the channel stay in place; m_isClosed marks the end through
    // closeNow(), which lets them go.
    bool m_hasFailed = false;
    bool m_isClosed = false;
    std::optional<QSize> m_lastFrameSize;
    std::shared_ptr<ScheduledCall> m_iceGraceTimer;
    std::shared_ptr<ScheduledCall> m_recoverTimer;
    std::shared_ptr<ScheduledCall> m_statsTimer;
    std::int64_t m_pingCounter = 0;
    std::optional<std::int64_t> m_pingMs;
    std::optional<std::int64_t> m_bestPingRtt;
    // The closing of peers, sockets and renderers under way, for close() to await.
    std::vector<QCoro::Task<>> m_closing;
};

// --- cancellation and rate guard ---

void DesktopViewerCancellation::throwIfCancelled() const
{
    if (isCancelled())
        throw DesktopViewerException(kClosed);
}

// Counts calls in windows of one second, each opened by the first call after the former window has
// run out. With a limit of 3, calls at 0, 0.1 and 0.2 s pass, one at 0.3 s is refused, and one at
// 1.0 s opens a new window and passes.
bool ScreenRateGuard::admit()
{
    const std::int64_t now = m_clock.now().micros();
    if (!m_windowStartMicros || now - *m_windowStartMicros >= 1'000'000) {
        m_windowStartMicros = now;
        m_count = 0;
    }
    // Refused calls are counted too, but they don't move the start of the window, so steady
    // overuse does not lengthen the pause.
    ++m_count;
    return m_count <= m_limit;
}

// --- opening ---

QCoro::Task<std::shared_ptr<DesktopRfbSession>>
ScreenSession::open(std::shared_ptr<ScreenSession> self, ControlPlaneSettings settings,
                    QString path, QString token,
                    std::shared_ptr<DesktopViewerCancellation> cancellation)
{
    const WebRtcScreenConnector &connector = self->m_connector;
    // A cancel during the opening runs closeNow(), which fails both waits, so open() ends without
    // sitting out its time-outs. The callback is taken back on success and on failure.
    const std::function<void()> unregister =
        cancellation->registerOnCancel([weak = std::weak_ptr<ScreenSession>(self)] {
            if (const auto session = weak.lock())
                session->closeNow();
        });
    // The stream's decoder threads share the cores with this (the UI) thread from here on: at the
    // scheduler's default slice, a frame's or a key's turn waited 3-7 ms for a decoder's slice to end.
    preferShortSchedulerSlice();
    try {
        std::shared_ptr<ScreenRenderer> renderer = co_await connector.createRenderer();
        // Stored before the closed check, so that release() can dispose of this renderer if the
        // session was closed while it was being created.
        self->m_renderer = renderer;
        self->m_textureId = renderer->textureId();
        self->m_viewBuilder = renderer->viewBuilder();
        self->stopIfClosed();
        self->m_frameSizeSubscription =
            renderer->frameSizes().listen([weak = self->weak_from_this()](const QSize &size) {
                if (const auto session = weak.lock())
                    session->onFrameSize(size);
            });

        const QUrl uri = screenSignalingUri(settings, path);
        const QSslConfiguration tls = desktopSecurityContext(settings);
        std::unique_ptr<ScreenSignalingChannel> channel;
        try {
            channel = co_await connector.connectSignaling(uri, token, tls, self->m_clock,
                                                          connector.sessionTimeoutMillis);
        } catch (const ScreenSignalingRefused &refused) {
            // A close during the connect takes precedence: the caller then gets the closed error,
            // not the refusal.
            self->stopIfClosed();
            if (refused.status() == 401)
                throw DesktopViewerException(
                    QStringLiteral("Your Orvo session ended. Sign in again."));
            // The reason carries the status when there is one: 503 gives "signaling_503", and a
            // refusal without a status gives "signaling_unreachable".
            throw ScreenUnavailableException(
                kUnreachable, QStringLiteral("signaling_") +
                                  (refused.status() ? QString::number(*refused.status())
                                                    : QStringLiteral("unreachable")));
        }
        self->m_signaling = std::move(channel);
        self->stopIfClosed();
        const auto weak = self->weak_from_this();
        // Listening starts before the hello frame is sent, so the server's reply finds its
        // listener.
        self->m_signalingSubscription = self->m_signaling->messages().listen(
            [weak](const QByteArray &text) {
                if (const auto session = weak.lock())
                    session->onSignal(text);
            },
            [weak] {
                if (const auto session = weak.lock())
                    session->onSignalingClosed();
            });
        self->sendSignal(screenHelloMessage(connector.packageBuild));

        // None means that the time ran out; a fail() or closeNow() during the wait is rethrown
        // here instead.
        const std::optional<ScreenSessionMessage> session =
            co_await self->m_sessionReady.wait(self->m_clock, connector.sessionTimeoutMillis);
        self->stopIfClosed();
        if (!session)
            throw ScreenUnavailableException(kUnreachable, QStringLiteral("session_timeout"));
        self->m_iceServers = session->iceServers;

        // Nothing here starts the media. The server's offer does that through onSignal() and
        // onOffer(), and the first connected ICE state ends this wait.
        const std::optional<bool> media =
            co_await self->m_mediaReady.wait(self->m_clock, connector.mediaTimeoutMillis);
        self->stopIfClosed();
        if (!media)
            throw ScreenUnavailableException(kUnreachable, QStringLiteral("ice_timeout"));
        cancellation->throwIfCancelled();
    } catch (...) {
        // Says bye if the channel is already up and releases whatever was stored so far, however
        // far the opening got.
        self->closeNow();
        unregister();
        throw;
    }
    unregister();
    self->startStatsTimer();
    co_return std::make_shared<DesktopRfbSession>(self);
}

// --- server frames ---

void ScreenSession::onSignal(const QByteArray &text)
{
    ScreenServerMessage message;
    try {
        message = parseScreenServerMessage(text);
    } catch (const ScreenProtocolException &) {
        // A single frame that the strict parser rejects ends the session, whereas onControl() just
        // skips messages it cannot read.
        fail(kEnded, QStringLiteral("protocol_error"));
        return;
    }
    if (const auto *session = std::get_if<ScreenSessionMessage>(&message)) {
        // Only the first session frame has an effect, as complete() ignores repeats.
        m_sessionReady.complete(*session);
    } else if (const auto *servers = std::get_if<ScreenIceServersMessage>(&message)) {
        // Kept for peers created by later offers as well as passed to the one in use.
        m_iceServers = servers->iceServers;
        if (m_peer)
            m_peer->peer->setIceServers(m_iceServers);
    } else if (const auto *candidate = std::get_if<ScreenCandidateMessage>(&message)) {
        onRemoteCandidate(*candidate);
    } else if (const auto *offer = std::get_if<ScreenOfferMessage>(&message)) {
        // Answering runs as its own task, so more frames, even a newer offer, can come in while it
        // waits. onOffer() therefore checks after its waits whether it has been overtaken.
        runDetached(onOffer(shared_from_this(), *offer), "answering a screen offer");
    } else if (const auto *closing = std::get_if<ScreenClosingMessage>(&message)) {
        // Set before fail(), which emits the disconnected event, so a listener that asks
        // canReconnect() there gets the new answer. After these two reasons reconnecting is not
        // allowed.
        m_reconnectAllowed = closing->reason != QLatin1String("opened_elsewhere") &&
                             closing->reason != QLatin1String("revoked");
        fail(closingSentence(closing->reason), closing->reason);
    }
}

QCoro::Task<> ScreenSession::onOffer(std::shared_ptr<ScreenSession> self, ScreenOfferMessage offer)
{
    // Epochs must rise: after epoch 3, an offer with epoch 3 or 2 is ignored.
    if (offer.epoch <= self->m_currentEpoch || self->m_isClosed)
        co_return;
    const std::int64_t epoch = offer.epoch;
    // Raised before the first wait, so callbacks and candidates of the former epoch count as
    // outdated from here on.
    self->m_currentEpoch = epoch;
    self->dropPeer();
    if (!self->m_renderer)
        co_return;
    // Tells whether a close or a newer offer came during a wait. The references stay valid because
    // `self` and `epoch` live in the coroutine's frame.
    const auto stale = [&] { return self->m_isClosed || self->m_currentEpoch != epoch; };

    std::shared_ptr<ScreenPeer> peer =
        co_await self->m_connector.createPeer(self->m_iceServers, self->m_renderer);
    // This peer has not been stored in m_peer yet, so dropPeer() cannot reach it and it must be
    // closed here.
    if (stale()) {
        co_await peer->close();
        co_return;
    }
    // The peer is stored first because watch() files its subscriptions under m_peer, and watched
    // before it answers so that candidates and ICE states set off by the answer are not missed.
    // From here on dropPeer() sees to its closing, so the next stale check just returns.
    self->m_peer = Peer{peer, {}};
    self->watch(peer, epoch);
    const QString answer = co_await peer->answerOffer(offer.sdp);
    if (stale())
        co_return;
    self->sendSignal(screenAnswerMessage(answer));

    // The matching candidates move to a local list, because onRemoteCandidate() may add to the
    // member during the waits below.
    std::vector<PendingCandidate> taken;
    for (PendingCandidate &pending : std::exchange(self->m_pendingCandidates, {})) {
        if (pending.frame.epoch == epoch)
            taken.push_back(std::move(pending));
    }
    for (const PendingCandidate &pending : taken) {
        if (stale())
            co_return;
        co_await peer->addRemoteCandidate(pending.frame.candidate, pending.frame.mid,
                                          pending.frame.mline);
    }
}

void ScreenSession::onRemoteCandidate(const ScreenCandidateMessage &candidate)
{
    // m_peer is empty while createPeer() is running, so candidates of the current epoch are held
    // back until then, as are those that come ahead of their offer. With current epoch 2, a
    // candidate of epoch 1 is dropped and one of epoch 3 is held.
    if (m_peer && candidate.epoch == m_currentEpoch) {
        runDetached(
            m_peer->peer->addRemoteCandidate(candidate.candidate, candidate.mid, candidate.mline),
            "adding a remote screen candidate");
    } else if (candidate.epoch >= m_currentEpoch) {
        m_pendingCandidates.push_back({candidate});
    }
}

void ScreenSession::watch(const std::shared_ptr<ScreenPeer> &peer, std::int64_t epoch)
{
    // Needs m_peer to hold this peer already. The callbacks keep only a weak pointer, so a peer
    // does not keep its session alive.
    const auto weak = weak_from_this();
    std::vector<ScreenSubscription> &subscriptions = m_peer->subscriptions;
    subscriptions.push_back(
        peer->localCandidates().listen([weak, epoch](const ScreenLocalCandidate &candidate) {
            const auto self = weak.lock();
            // The outgoing frame carries no epoch, so a candidate of an earlier peer has to be
            // stopped here. An mDNS name resolves on the local network only, so it is not sent
            // either.
            if (!self || epoch != self->m_currentEpoch || isMdnsCandidate(candidate.candidate))
                return;
            self->sendSignal(screenCandidateMessage(candidate.candidate, candidate.sdpMid,
                                                    candidate.sdpMLineIndex));
        }));
    subscriptions.push_back(peer->iceStates().listen([weak, epoch](const ScreenIceState &state) {
        if (const auto self = weak.lock())
            self->onIce(state, epoch);
    }));
    subscriptions.push_back(peer->controlMessages().listen([weak](const QByteArray &text) {
        if (const auto self = weak.lock())
            self->onControl(text);
    }));
}

// --- ICE and recovery ---

void ScreenSession::onIce(ScreenIceState state, std::int64_t epoch)
{
    if (epoch != m_currentEpoch || m_isClosed)
        return;
    switch (state) {
    case ScreenIceState::connected:
        cancelTimer(m_iceGraceTimer);
        cancelTimer(m_recoverTimer);
        m_mediaReady.complete(true);
        if (m_reconnecting) {
            // Cleared before the event goes out, so that a listener that answers it with input is
            // not refused.
            m_reconnecting = false;
            // onFrameSize() held frameReady back during the interruption, and the renderer may not
            // announce a size again, so the last known one is used.
            if (m_lastFrameSize)
                emitEvent({RemoteScreenEventType::frameReady,
                           m_lastFrameSize->width(),
                           m_lastFrameSize->height(),
                           {}});
            updateDiagnostics({{QStringLiteral("reconnecting"), false}});
        }
        break;
    case ScreenIceState::disconnected:
        // A disconnected ICE state can recover by itself, so the request waits for a grace time. A
        // repeated disconnected state does not restart a running timer.
        if (!m_iceGraceTimer || !m_iceGraceTimer->isActive()) {
            m_iceGraceTimer = m_clock->schedule(m_connector.iceDisconnectGraceMillis,
                                                [weak = weak_from_this(), epoch] {
                                                    if (const auto self = weak.lock()) {
                                                        self->m_iceGraceTimer.reset();
                                                        self->requestReconnect(epoch);
                                                    }
                                                });
        }
        break;
    case ScreenIceState::failed:
        // Unlike disconnected, this state asks for a reconnect without a grace time.
        requestReconnect(epoch);
        break;
    case ScreenIceState::checking:
    case ScreenIceState::closed:
        break;
    }
}

void ScreenSession::requestReconnect(std::int64_t epoch)
{
    // During the open, the open's own time-outs rule.
    if (m_isClosed || epoch != m_currentEpoch || m_reconnectEpoch == epoch ||
        !m_mediaReady.hasValue())
        return;
    // Limits the request to one per epoch; the next offer raises the epoch and makes another
    // possible.
    m_reconnectEpoch = epoch;
    m_reconnecting = true;
    // The size is the one already announced; frameReady follows only when the connection is back.
    if (m_lastFrameSize)
        emitEvent({RemoteScreenEventType::framebufferChanged,
                   m_lastFrameSize->width(),
                   m_lastFrameSize->height(),
                   {}});
    updateDiagnostics({{QStringLiteral("reconnecting"), true}});
    sendSignal(screenReconnectMessage());
    cancelTimer(m_recoverTimer);
    // A connected state cancels this timer; otherwise the session fails when the same limit as for
    // the opening's media wait has passed.
    m_recoverTimer = m_clock->schedule(m_connector.mediaTimeoutMillis, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->fail(kEnded, QStringLiteral("ice_timeout"));
    });
}

void ScreenSession::onFrameSize(const QSize &size)
{
    if (m_isClosed)
        return;
    // Announcing 1280x720 twice gives framebufferChanged, frameReady and again frameReady: only a
    // new size counts as a change.
    if (m_lastFrameSize != size) {
        m_lastFrameSize = size;
        emitEvent({RemoteScreenEventType::framebufferChanged, size.width(), size.height(), {}});
    }
    if (!m_reconnecting)
        emitEvent({RemoteScreenEventType::frameReady, size.width(), size.height(), {}});
}

// --- data-channel messages ---

void ScreenSession::onControl(const QByteArray &text)
{
    const std::optional<ScreenControlMessage> message = readScreenControlMessage(text);
    if (!message)
        return;
    if (const auto *hello = std::get_if<ScreenControlHello>(&*message)) {
        updateDiagnostics({{QStringLiteral("encoder"), hello->encoder},
                           {QStringLiteral("width"), hello->width},
                           {QStringLiteral("height"), hello->height}});
    } else if (const auto *status = std::get_if<ScreenControlStatus>(&*message)) {
        controlNotifier.setValue(status->control);
    } else if (const auto *cursor = std::get_if<ScreenControlCursor>(&*message)) {
        cursorNotifier.setValue(cursor->shape);
    } else if (const auto *ack = std::get_if<ScreenControlBarrierAck>(&*message)) {
        // An acknowledgement that comes after barrier() gave up finds no entry and is dropped.
        const auto found = m_barriers.find(ack->nonce);
        if (found != m_barriers.end())
            found->second.complete(ack->ack);
    } else if (const auto *pong = std::get_if<ScreenControlPong>(&*message)) {
        onPong(*pong);
    }
}

void ScreenSession::onPong(const ScreenControlPong &pong)
{
    const std::int64_t roundTrip = nowMillis() - pong.clientMillis;
    // A negative round trip, which a clock set back can cause, leaves no ping value to report.
    m_pingMs = roundTrip >= 0 ? std::optional(roundTrip) : std::nullopt;
    // The offset takes the server's time to be read halfway through the round trip, so a shorter
    // trip leaves less room for error and only those update it. Sent at 1000 and back at 1100 with
    // server time 5060, the trip is 100 and the offset 5060 - (1000 + 50) = 4010.
    if (!m_bestPingRtt || roundTrip < *m_bestPingRtt) {
        m_bestPingRtt = roundTrip;
        updateDiagnostics(
            {{QStringLiteral("clock_offset_ms"),
              QVariant::fromValue<qlonglong>(pong.serverMillis -
                                             (pong.clientMillis + roundTrip / 2))},
             {QStringLiteral("ping_rtt_ms"), QVariant::fromValue<qlonglong>(roundTrip)}});
    }
}

// --- input ---

bool ScreenSession::sendInput(const Json &events)
{
    if (!m_inputEnabled || !m_peer || m_reconnecting || m_hasFailed)
        return false;
    const std::shared_ptr<ScreenPeer> peer = m_peer->peer;
    // Each encoded message passes the guard by itself, so a false result can come after earlier
    // ones have already been sent.
    for (const QByteArray &message : m_encoder.encodeEvents(events)) {
        if (!m_inputGuard.admit() || !peer->sendControl(message))
            return false;
    }
    return true;
}

void ScreenSession::sendMove(std::int64_t x, std::int64_t y)
{
    if (!m_inputEnabled || !m_peer || m_reconnecting || m_hasFailed)
        return;
    // Moves have a guard of their own, so they don't use up the allowance of sendInput(). One
    // above the limit is dropped without notice.
    if (m_pointerGuard.admit())
        m_peer->peer->sendPointer(m_encoder.encodeMove(x, y));
}

QCoro::Task<QString> ScreenSession::barrier(std::shared_ptr<ScreenSession> self)
{
    if (!self->m_peer || self->m_reconnecting)
        throw DesktopViewerException(kUnconfirmed);
    // Sixteen random bytes make a nonce of 32 hex digits, which ties an acknowledgement to its own
    // call when several barriers are under way.
    const QString nonce = QString::fromLatin1(crypto::secureRandomBytes(16).toHex());
    const ScreenWait<QString> acknowledged;
    // Entered before the message is sent, so that even an immediate acknowledgement finds its
    // wait.
    self->m_barriers.emplace(nonce, acknowledged);
    std::optional<QString> ack;
    try {
        if (!self->m_peer->peer->sendControl(ScreenInputEncoder::barrier(nonce)))
            throw DesktopViewerException(kUnconfirmed);
        ack = co_await acknowledged.wait(self->m_clock, self->m_connector.barrierTimeoutMillis);
    } catch (...) {
        self->m_barriers.erase(nonce);
        throw;
    }
    self->m_barriers.erase(nonce);
    // A time-out and an empty acknowledgement both count as unconfirmed.
    if (!ack || ack->isEmpty())
        throw DesktopViewerException(kUnconfirmed);
    co_return *ack;
}

// --- statistics ---

void ScreenSession::startStatsTimer()
{
    m_statsTimer = m_clock->schedule(m_connector.statsIntervalMillis, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->m_isClosed)
            return;
        // The next round is scheduled before this report starts, so a slow or failing report does
        // not stop the series.
        self->startStatsTimer();
        runDetached(reportStats(self), "reporting screen statistics");
    });
}

QCoro::Task<> ScreenSession::reportStats(std::shared_ptr<ScreenSession> self)
{
    if (!self->m_peer || self->m_isClosed)
        co_return;
    // Holds the peer through the wait, during which a new offer may replace m_peer.
    const std::shared_ptr<ScreenPeer> peer = self->m_peer->peer;
    const ScreenStatsSummary summary = co_await peer->stats();
    if (self->m_isClosed)
        co_return;
    if (self->m_signaling) {
        Json frame = summary.toMessage();
        if (self->m_pingMs)
            frame["ping_ms"] = *self->m_pingMs;
        self->m_signaling->send(json::dumpCompact(frame));
    }
    self->updateDiagnostics({
        {QStringLiteral("pair"), summary.pair ? QVariant(*summary.pair) : QVariant()},
        {QStringLiteral("fps"), optionalValue(summary.fps)},
        {QStringLiteral("rtt_ms"), optionalValue(summary.rttMs)},
        {QStringLiteral("decode_ms"), optionalValue(summary.decodeMs)},
        {QStringLiteral("frames_dropped"), optionalValue(summary.framesDropped)},
        {QStringLiteral("buffer_ms"), optionalValue(summary.bufferMs)},
        {QStringLiteral("ping_ms"), optionalValue(self->m_pingMs)},
    });
    ++self->m_pingCounter;
    // The pong comes back later through onPong(), so the ping value in a report stems from an
    // earlier round.
    peer->sendControl(ScreenInputEncoder::ping(self->m_pingCounter, self->nowMillis()));
}

// Merges instead of replacing, because the encoder details, the ping figures and the statistics
// come at different times and share one map.
void ScreenSession::updateDiagnostics(const QVariantMap &changes)
{
    QVariantMap merged = diagnosticsNotifier.value();
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    diagnosticsNotifier.setValue(std::move(merged));
}

// --- ends ---

void ScreenSession::fail(const QString &message, const QString &reason)
{
    if (m_hasFailed || m_isClosed)
        return;
    m_hasFailed = true;
    controlNotifier.setValue(false);
    const auto error = std::make_exception_ptr(ScreenUnavailableException(message, reason));
    // During the opening these make open() throw this error; once both waits are settled, only the
    // disconnected event tells of it.
    m_sessionReady.fail(error);
    m_mediaReady.fail(error);
    emitEvent({RemoteScreenEventType::disconnected, 0, 0, message});
}

void ScreenSession::closeNow()
{
    if (!m_isClosed) {
        // Set first, so that whatever the next steps set off finds the session closed;
        // onSignalingClosed(), for one, then reports no failure.
        m_isClosed = true;
        cancelTimer(m_iceGraceTimer);
        cancelTimer(m_recoverTimer);
        cancelTimer(m_statsTimer);
        const auto error = std::make_exception_ptr(DesktopViewerException(kClosed));
        m_sessionReady.fail(error);
        m_mediaReady.fail(error);
        // Has to come before release(), which takes the channel away.
        sendSignal(screenByeMessage());
    }
    release();
}

QCoro::Task<> ScreenSession::close()
{
    // Keeps the session alive until the last closing has finished, even if the handle goes first.
    const auto self = shared_from_this();
    closeNow();
    // Taken out of the member, because keepClosing() may change that list during the waits.
    std::vector<QCoro::Task<>> closing = std::exchange(m_closing, {});
    for (QCoro::Task<> &task : closing)
        co_await std::move(task);
}

void ScreenSession::dropPeer()
{
    if (!m_peer)
        return;
    Peer dropped = std::move(*m_peer);
    // Emptied before the cancelling and closing, so that code they set off no longer finds this
    // peer.
    m_peer.reset();
    // Cancelled before the close, so that the ICE states of a peer being closed do not reach
    // onIce().
    for (ScreenSubscription &subscription : dropped.subscriptions)
        subscription.cancel();
    keepClosing(runDetached(dropped.peer->close(), "closing a screen peer"));
}

namespace {

// Each keeps what it closes alive until it has gone.
QCoro::Task<> closeScreenChannel(std::shared_ptr<ScreenSignalingChannel> channel)
{
    co_await channel->close();
}

QCoro::Task<> disposeScreenRenderer(std::shared_ptr<ScreenRenderer> renderer)
{
    co_await renderer->dispose();
}

} // namespace

void ScreenSession::keepClosing(QCoro::Task<> task)
{
    // Finished closings are cleared out here, so they don't pile up in a session that goes through
    // many offers.
    std::erase_if(m_closing, [](const QCoro::Task<> &closing) { return closing.isReady(); });
    m_closing.push_back(std::move(task));
}

void ScreenSession::release()
{
    // The members are emptied before anything is closed, so a repeated call finds nothing left and
    // no channel or renderer is closed twice.
    ScreenSubscription signalingSubscription = std::move(m_signalingSubscription);
    ScreenSubscription frameSizeSubscription = std::move(m_frameSizeSubscription);
    std::shared_ptr<ScreenSignalingChannel> channel = std::exchange(m_signaling, nullptr);
    std::shared_ptr<ScreenRenderer> renderer = std::exchange(m_renderer, nullptr);
    signalingSubscription.cancel();
    frameSizeSubscription.cancel();
    // The peer plays into the renderer, so its closing is started before the renderer's disposal.
    dropPeer();
    if (channel)
        keepClosing(runDetached(closeScreenChannel(channel), "closing the screen signalling"));
    if (renderer)
        keepClosing(runDetached(disposeScreenRenderer(renderer), "disposing a screen renderer"));
    const auto error = std::make_exception_ptr(DesktopViewerException(kClosed));
    for (auto &[nonce, wait] : m_barriers)
        wait.fail(error);
    events.close();
}

// --- handle and connector ---

DesktopRfbSession::DesktopRfbSession(std::shared_ptr<ScreenSession> session)
    : m_session(std::move(session))
{}

// A handle dropped without close() still says bye and lets the peer, socket and renderer go.
DesktopRfbSession::~DesktopRfbSession()
{
    // A destructor cannot await, so it uses only the synchronous part.
    m_session->closeNow();
}

std::optional<qint64> DesktopRfbSession::textureId() const
{
    return m_session->textureId();
}

ScreenRenderer::ViewBuilder DesktopRfbSession::viewBuilder() const
{
    return m_session->viewBuilder();
}

const ScreenBroadcast<RemoteScreenEvent> &DesktopRfbSession::events() const
{
    return m_session->events;
}

bool DesktopRfbSession::sendInput(const Json &events)
{
    return m_session->sendInput(events);
}

void DesktopRfbSession::sendMove(std::int64_t x, std::int64_t y)
{
    m_session->sendMove(x, y);
}

QCoro::Task<QString> DesktopRfbSession::barrier()
{
    // Hands over the shared session, so the coroutine does not depend on this handle staying
    // alive.
    return ScreenSession::barrier(m_session);
}

void DesktopRfbSession::setInputEnabled(bool enabled)
{
    m_session->setInputEnabled(enabled);
}

const ScreenValueNotifier<std::optional<bool>> &DesktopRfbSession::control() const
{
    return m_session->controlNotifier;
}

const ScreenValueNotifier<std::optional<QString>> &DesktopRfbSession::cursorShape() const
{
    return m_session->cursorNotifier;
}

const ScreenValueNotifier<QVariantMap> &DesktopRfbSession::diagnostics() const
{
    return m_session->diagnosticsNotifier;
}

bool DesktopRfbSession::canReconnect() const
{
    return m_session->canReconnect();
}

QCoro::Task<> DesktopRfbSession::close()
{
    return m_session->close();
}

std::int64_t WebRtcScreenConnector::applicationPackageBuild()
{
    return screenPackageBuild(QString::fromLatin1(build::buildNumber));
}

QCoro::Task<std::shared_ptr<DesktopRfbSession>>
WebRtcScreenConnector::connect(std::shared_ptr<DesktopViewerCancellation> cancellation,
                               ControlPlaneSettings settings, DesktopLaunchTicket ticket) const
{
    const std::optional<QString> path = ticket.screen.path;
    const QString token = accessToken ? accessToken() : QString();
    // The token goes into the Authorization header only: never into a text form or a log.
    if (!path || token.isEmpty())
        throw ScreenUnavailableException(kUnreachable, QStringLiteral("webrtc_not_offered"));
    // The path is rebuilt from the bot id, and a ticket naming another one is refused before the
    // token is sent. The listed characters stay unescaped, as in JavaScript's encodeURIComponent;
    // the id "a b/c" gives "/v1/computers/a%20b%2Fc/screen".
    const QString expected = QStringLiteral("/v1/computers/") +
                             QString::fromLatin1(QUrl::toPercentEncoding(ticket.botId, "!~*'()")) +
                             QStringLiteral("/screen");
    if (*path != expected)
        throw ScreenUnavailableException(kUnreachable, QStringLiteral("screen_path_mismatch"));
    cancellation->throwIfCancelled();
    // The session keeps its own copy of the connector, but the clock this points to must outlive
    // the session.
    auto session = std::make_shared<ScreenSession>(*this);
    co_return co_await ScreenSession::open(std::move(session), std::move(settings), *path, token,
                                           std::move(cancellation));
}

} // namespace orvo
