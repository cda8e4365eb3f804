/*
 * Runs a single voice call from request to clean-up as coroutines over shared members. start()
 * gets a grant from the server, builds a client, connects it and then sets the timers going; end()
 * and finish() take the client and grant out of the members, close the room and then end the
 * server's session. A start that goes ahead, an end and a disposal each raise m_generation, and
 * work resumed after a wait compares its own number before it changes the call's state. The free
 * helpers at the top put time limits on steps and sort failures into log entries, yes-or-no
 * answers or sentences for the user.
 */
#include "services/voice/voice_call_controller.h"

#include "core/clock.h"
#include "core/completion.h"
#include "core/crypto.h"
#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QPointer>

namespace orvo {
namespace {

const QString kStartFailed =
    QStringLiteral("Could not start the call. Check the server connection and try again.");
const QString kMicrophoneRefused =
    QStringLiteral("Allow microphone access for Orvo in system settings, then try again.");
const QString kNoAudioDevice =
    QStringLiteral("Orvo found no microphone or speaker for the call. Calls need a sound server "
                   "such as PulseAudio or PipeWire on this computer.");
const QString kMuteFailed = QStringLiteral("Could not change the microphone setting. Try again.");
const QString kConnectFailed =
    QStringLiteral("Orvo could not connect this voice session. Try again.");

void detachQuietly(QCoro::Task<> task, const char *reason);

QCoro::Task<> runQuietly(QCoro::Task<> task, const char *reason)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ignoreFailure(reason);
    }
}

// QCoro tasks run as soon as they are called and go on after their handle is dropped, so the
// unawaited result here does not stop the work.
void detachQuietly(QCoro::Task<> task, const char *reason)
{
    runQuietly(std::move(task), reason);
}

// One run of a step that its waiter may stop waiting for: whoever comes first (the step or its
// time limit) decides; a failure after the limit is only logged.
struct TimedRun {
    Completion<bool> done;
    // Set only when the step failed before the limit; stays null after a time-out.
    std::exception_ptr failure;
};

QCoro::Task<> runTimed(QCoro::Task<> task, std::shared_ptr<TimedRun> run)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure has to be stored before done completes, because the waiter reads it once it
    // resumes. With a limit of 45'000, a connect that fails after 46 s finds done already
    // completed by the limit, so its failure goes to the log and not to the waiter.
    if (!run->done.isComplete())
        run->failure = failure;
    else if (failure)
        ignoreFailure("finishing a voice call step after its time ran out", failure);
    run->done.complete(true);
}

// True when `task` finished within `millis` on `clock`; rethrows its failure when it did.
QCoro::Task<bool> finishedWithin(Clock &clock, std::int64_t millis, QCoro::Task<> task)
{
    auto run = std::make_shared<TimedRun>();
    const std::shared_ptr<ScheduledCall> limit =
        clock.schedule(millis, [run] { run->done.complete(false); });
    // Started after the limit is scheduled and not awaited: a step that is late is not cancelled,
    // it only loses its waiter.
    runTimed(std::move(task), run);
    const bool finished = co_await run->done.wait();
    limit->cancel();
    if (finished && run->failure)
        std::rethrow_exception(run->failure);
    co_return finished;
}

// A step that must not hang the call: time-outs and failures are logged once and otherwise
// ignored.
QCoro::Task<> boundedQuietly(Clock &clock, std::int64_t millis, QCoro::Task<> task,
                             const char *reason)
{
    try {
        QCoro::Task<bool> bounded = finishedWithin(clock, millis, std::move(task));
        if (!co_await std::move(bounded))
            ignoreFailure(reason, std::make_exception_ptr(
                                      StateError(QStringLiteral("The step ran out of time."))));
    } catch (...) {
        ignoreFailure(reason);
    }
}

// Takes its own share of the client, because callers have already let go of m_client while both
// steps run. Closing is tried even when ending failed or timed out, and with 4'000 ms for each
// step the whole takes about 8 s at most.
QCoro::Task<> endClient(Clock &clock, std::shared_ptr<VoiceCallClient> client)
{
    QCoro::Task<> ending = boundedQuietly(clock, VoiceCallController::kClientStepMillis,
                                          client->end(), "ending a voice call's media room");
    co_await std::move(ending);
    QCoro::Task<> closing = boundedQuietly(clock, VoiceCallController::kClientStepMillis,
                                           client->close(), "closing a voice call's media client");
    co_await std::move(closing);
}

// Ends the server's session of a call within the server's bound; fails on a time-out.
QCoro::Task<> endServerSession(Clock &clock, std::function<QCoro::Task<>(QString)> endSession,
                               QString sessionId)
{
    QCoro::Task<bool> ending =
        finishedWithin(clock, VoiceCallController::kServerEndMillis, endSession(sessionId));
    if (!co_await std::move(ending))
        throw ControlPlaneException(kStartFailed);
}

bool holds(const std::function<bool()> &test)
{
    return test && test();
}

bool isRetriedGrantFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        // A failure without a status counts as worth a second ask, as does a server error: 503
        // gives true, 409 gives false.
        return !error.statusCode() || *error.statusCode() >= 500;
    } catch (...) {
        return false;
    }
}

bool isStatus404(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        // A failure without a status compares unequal to 404, so a lost connection does not look
        // like a forgotten session.
        return error.statusCode() == 404;
    } catch (...) {
        return false;
    }
}

bool isMicrophoneRefusal(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VoiceMicrophoneAccessException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The sentence of a failed start.
QString startFailureMessage(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const VoiceMicrophoneAccessException &) {
        return kMicrophoneRefused;
    } catch (const VoiceAudioDeviceException &) {
        return kNoAudioDevice;
    } catch (...) {
        return kStartFailed;
    }
}

} // namespace

VoiceCallClientFactory voiceCallClients(VoiceCallClientEnvironment environment)
{
    return [environment](const VoiceSessionGrant &grant,
                         const ControlPlaneSettings &settings) -> std::unique_ptr<VoiceCallClient> {
        return createLiveKitVoiceCallClient(grant, settings, environment);
    };
}

// An empty factory is accepted here and only shows in start(), which fails once it has a grant.
// The clock is kept as a reference and must outlive the controller.
VoiceCallController::VoiceCallController(VoiceCallClientFactory clients, Clock *clock)
    : m_clients(std::move(clients)), m_clock(clock ? *clock : Clock::system())
{}

VoiceCallController::~VoiceCallController()
{
    stopTimersAndClock();
}

std::optional<QString> VoiceCallController::activeBotId() const
{
    if ((m_isStarting || m_client) && !m_isEnding)
        return m_botId;
    return std::nullopt;
}

std::int64_t VoiceCallController::elapsedMillis() const
{
    if (m_clockStartedAtMillis)
        return m_clock.now().millis() - *m_clockStartedAtMillis;
    return m_storedElapsedMillis;
}

VoiceCallAgentState VoiceCallController::agentState() const
{
    return m_client ? m_client->agentState() : VoiceCallAgentState::ended;
}

QString VoiceCallController::statusLabel(const QString &botName) const
{
    const QString connecting = QStringLiteral("Connecting to ") + botName;
    // The order of the tests decides which state wins: a muted call that is reconnecting reads
    // "Reconnecting", and a start that already has a client still reads as connecting.
    if (m_isEnding)
        return QStringLiteral("Ending call");
    if (m_isStarting)
        return connecting;
    if (!m_client)
        return QStringLiteral("Call ended");
    if (m_client->isReconnecting())
        return QStringLiteral("Reconnecting");
    if (m_isMuted)
        return QStringLiteral("Microphone muted");
    switch (m_client->agentState()) {
    case VoiceCallAgentState::listening:
        return QStringLiteral("Listening");
    case VoiceCallAgentState::working:
        return QStringLiteral("Working");
    case VoiceCallAgentState::speaking:
        return QStringLiteral("Speaking");
    case VoiceCallAgentState::ended:
        return QStringLiteral("Call ended");
    case VoiceCallAgentState::connecting:
        break;
    }
    return connecting;
}

bool VoiceCallController::callContextCurrent() const
{
    return m_call && holds(m_call->isCallContextCurrent);
}

void VoiceCallController::notify()
{
    if (!m_disposed)
        emit changed();
}

void VoiceCallController::stopTimersAndClock()
{
    if (m_clockTimer)
        m_clockTimer->cancel();
    if (m_statusTimer)
        m_statusTimer->cancel();
    m_clockTimer.reset();
    m_statusTimer.reset();
    // The elapsed time is frozen before the start time goes: started at 10'000 and stopped at
    // 73'000, the call keeps showing 63'000. A second stop finds no start time and leaves that
    // value alone, which lets end() and finish() both call this.
    if (m_clockStartedAtMillis) {
        m_storedElapsedMillis = m_clock.now().millis() - *m_clockStartedAtMillis;
        m_clockStartedAtMillis.reset();
    }
}

void VoiceCallController::removeRegistryEntry()
{
    if (SessionRequestRegistry::Untrack untrack = std::exchange(m_registryEntry, {}))
        untrack();
}

void VoiceCallController::startClock(std::uint64_t generation)
{
    if (m_disposed || generation != m_generation || m_clockStartedAtMillis)
        return;
    m_storedElapsedMillis = 0;
    m_clockStartedAtMillis = m_clock.now().millis();
    const QPointer<VoiceCallController> self(this);
    // The tick only emits changed(); elapsedMillis() reads the clock each time it is asked, so
    // late or missed ticks add no error.
    m_clockTimer = scheduleRepeating(m_clock, 1000, [self, generation] {
        if (self && !self->m_disposed && self->m_generation == generation)
            emit self->changed();
    });
}

QCoro::Task<> VoiceCallController::start(VoiceCallStart call)
{
    const QPointer<VoiceCallController> self(this);
    const auto bothHold = [&call] { return holds(call.guard) && holds(call.isCallContextCurrent); };
    if (m_disposed || !bothHold())
        co_return;
    if (m_endInProgress) {
        const std::shared_ptr<Completion<bool>> ending = m_endInProgress;
        co_await ending->wait();
        if (!self)
            co_return;
    } else if (m_isEnding) {
        // end() sets m_isEnding and notifies before it has a completion to wait on, so a start
        // made from that changed() handler lands here and is refused.
        co_return;
    }
    if (m_disposed || m_endInProgress || m_isEnding || m_isStarting || m_client || !bothHold())
        co_return;

    // If the last number was 4, this call is 5; an end makes it 6, and whatever still carries 5
    // then drops its result.
    const std::uint64_t generation = ++m_generation;
    m_isStarting = true;
    m_errorMessage.reset();
    m_isChangingMute = false;
    m_botId = call.botId;
    m_call = call;
    // One nonce serves both asks below, so a retry names the same request as the first.
    const QString nonce = crypto::uuidV4().toLower();
    // Taken now because the clean-up after a wait may run without the controller, when m_clock is
    // out of reach.
    Clock &clock = m_clock;
    notify();

    const auto current = [&] {
        return self && !self->m_disposed && self->m_generation == generation;
    };
    std::optional<VoiceSessionGrant> grant;
    std::shared_ptr<VoiceCallClient> client;
    std::exception_ptr failure;
    bool retry = false;
    try {
        QCoro::Task<VoiceSessionGrant> asking = call.createSession(call.botId, nonce, call.voiceId);
        grant = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
        retry = isRetriedGrantFailure(failure) && current() && bothHold();
    }
    if (retry) {
        failure = nullptr;
        try {
            QCoro::Task<VoiceSessionGrant> asking =
                call.createSession(call.botId, nonce, call.voiceId);
            grant = co_await std::move(asking);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (!failure && !current()) {
        // Ended (or disposed) while the grant was on its way: its session is ours to end.
        if (holds(call.guard)) {
            QCoro::Task<> ending =
                boundedQuietly(clock, kServerEndMillis, call.endSession(grant->sessionId),
                               "ending the session of an abandoned call");
            co_await std::move(ending);
            // finish() found no grant to end, as m_grant was not stored yet, so this is the place
            // that moves the history revision for such a session. The guard and self need another
            // test after the wait above.
            if (holds(call.guard) && self && !self->m_disposed) {
                ++self->m_historyRevision;
                self->notify();
            }
        }
        co_return;
    }

    // The screen went away but no end was asked for. If the server cannot end the session here,
    // the failure leads on to discardFailedStart(), which asks once more with the same grant.
    if (!failure && !holds(call.isCallContextCurrent)) {
        if (holds(call.guard)) {
            try {
                QCoro::Task<> ending = endServerSession(clock, call.endSession, grant->sessionId);
                co_await std::move(ending);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (!failure) {
            if (current()) {
                m_isStarting = false;
                m_botId.reset();
                m_call.reset();
                notify();
            }
            co_return;
        }
    }

    if (!failure) {
        try {
            // Stored before the client exists, so an end() during the connecting can already end
            // the session on the server.
            m_grant = grant;
            if (!m_clients)
                throw ControlPlaneException(kConnectFailed);
            client = std::shared_ptr<VoiceCallClient>(m_clients(*grant, call.settings));
            m_client = client;
            QObject::connect(client.get(), &VoiceCallClient::changed, this,
                             &VoiceCallController::onClientChanged);
            // A closing session ends the call in the room only: false keeps it from asking the
            // server through a session that is going away.
            if (call.registry)
                m_registryEntry = call.registry->track([self] {
                    if (self)
                        detachQuietly(self->end(false), "ending a call as its session closed");
                });
            notify();
            // A changed() handler may have ended the call during notify(); finish() then owns the
            // client and the grant, and nothing is connected.
            if (current()) {
                QCoro::Task<bool> connecting =
                    finishedWithin(clock, kConnectMillis, client->connect());
                if (!co_await std::move(connecting))
                    throw ControlPlaneException(kConnectFailed);
                if (!current() || self->m_client != client)
                    co_return;
                if (!holds(call.isCallContextCurrent)) {
                    QCoro::Task<> ending = end(holds(call.guard));
                    co_await std::move(ending);
                    co_return;
                }
                // onClientChanged() does not end a call that is still starting, so a room lost in
                // the meantime has to be noticed here.
                if (client->isTerminal() || !client->isConnected())
                    throw ControlPlaneException(kConnectFailed);
                m_isStarting = false;
                startClock(generation);
                m_statusTimer = scheduleRepeating(clock, kStatusCheckMillis, [self, generation] {
                    if (self)
                        self->statusTick(generation);
                });
                notify();
                co_return;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (!current())
        co_return;
    QCoro::Task<> discarding = discardFailedStart(generation, grant, client, call);
    co_await std::move(discarding);
    if (!current())
        co_return;
    if (holds(call.isCallContextCurrent))
        m_errorMessage = startFailureMessage(failure);
    m_isStarting = false;
    notify();
}

// Undoes a start step by step: the room first, then the server's session, the members last.
// m_isStarting stays set during the waits, so start() refuses another call until this one is
// cleared away or ended.
QCoro::Task<> VoiceCallController::discardFailedStart(std::uint64_t generation,
                                                      std::optional<VoiceSessionGrant> grant,
                                                      std::shared_ptr<VoiceCallClient> client,
                                                      VoiceCallStart call)
{
    const QPointer<VoiceCallController> self(this);
    Clock &clock = m_clock;
    if (client) {
        QObject::disconnect(client.get(), nullptr, this, nullptr);
        if (m_client == client)
            m_client.reset();
        QCoro::Task<> ending = endClient(clock, client);
        co_await std::move(ending);
    }
    if (grant && holds(call.guard)) {
        QCoro::Task<> ending =
            boundedQuietly(clock, kServerEndMillis, call.endSession(grant->sessionId),
                           "ending the session of a failed call");
        co_await std::move(ending);
    }
    // The generation moved on during the waits, so the members may belong to a newer call and must
    // stay as they are.
    if (!self || self->m_disposed || self->m_generation != generation)
        co_return;
    m_grant.reset();
    m_isStarting = false;
    m_botId.reset();
    m_call.reset();
    stopTimersAndClock();
    removeRegistryEntry();
}

QCoro::Task<> VoiceCallController::end(bool endServerSession)
{
    if (const std::shared_ptr<Completion<bool>> ending = m_endInProgress) {
        co_await ending->wait();
        co_return;
    }
    if (!m_client && !m_grant && !m_isStarting)
        co_return;
    // Moved before the first wait, so a start still waiting for its grant sees itself abandoned
    // and ends the session it gets.
    ++m_generation;
    m_isEnding = true;
    m_isStarting = false;
    m_errorMessage.reset();
    stopTimersAndClock();
    removeRegistryEntry();
    notify();
    auto ending = std::make_shared<Completion<bool>>();
    m_endInProgress = ending;
    QCoro::Task<> finishing = finish(endServerSession, *ending);
    co_await std::move(finishing);
}

QCoro::Task<> VoiceCallController::finish(bool endServerSession, Completion<bool> done)
{
    const QPointer<VoiceCallController> self(this);
    Clock &clock = m_clock;
    // All that the clean-up needs moves into this frame before the first wait. dispose() then
    // finds nothing left to end twice, and the steps can go on if the controller is destroyed.
    const std::optional<VoiceSessionGrant> grant = std::exchange(m_grant, std::nullopt);
    const std::function<QCoro::Task<>(QString)> endSession =
        m_call ? m_call->endSession : std::function<QCoro::Task<>(QString)>();
    const SessionGuard guard = m_call ? m_call->guard : SessionGuard();
    const std::shared_ptr<VoiceCallClient> client = std::exchange(m_client, nullptr);
    if (client)
        QObject::disconnect(client.get(), nullptr, this, nullptr);
    m_isStarting = false;
    m_isChangingMute = false;
    m_isMuted = false;
    stopTimersAndClock();
    m_botId.reset();
    m_call.reset();

    if (client) {
        QCoro::Task<> ending = endClient(clock, client);
        co_await std::move(ending);
    }
    // The room goes first. If both client steps and this one time out, an end takes about 4 + 4 +
    // 5 = 13 s. A start ended before its grant came has nothing to end here.
    if (endServerSession && grant && endSession && holds(guard)) {
        QCoro::Task<> ending = boundedQuietly(clock, kServerEndMillis, endSession(grant->sessionId),
                                              "ending a voice session on the server");
        co_await std::move(ending);
    }
    // The ending state is cleared before done completes, so a start() waiting on it finds the
    // controller free. done belongs to this frame and is completed even when the controller is
    // gone.
    if (self) {
        self->m_isEnding = false;
        self->m_endInProgress.reset();
        self->notify();
    }
    done.complete(true);
}

QCoro::Task<> VoiceCallController::toggleMute()
{
    if (!m_client || m_isEnding || m_isChangingMute)
        co_return;
    if (!m_call || !holds(m_call->guard) || !holds(m_call->isCallContextCurrent)) {
        QCoro::Task<> ending = end(m_call && holds(m_call->guard));
        co_await std::move(ending);
        co_return;
    }
    const QPointer<VoiceCallController> self(this);
    const bool wasMuted = m_isMuted;
    const std::uint64_t generation = m_generation;
    const std::shared_ptr<VoiceCallClient> client = m_client;
    m_isChangingMute = true;
    m_errorMessage.reset();
    notify();
    std::exception_ptr failure;
    try {
        // The old muted state is the wanted enabled state: muted (true) turns the microphone on,
        // unmuted (false) turns it off.
        QCoro::Task<> switching = client->setMicrophoneEnabled(wasMuted);
        co_await std::move(switching);
    } catch (...) {
        failure = std::current_exception();
    }
    // m_isChangingMute is left alone here, since start() and finish() reset it and it may now
    // belong to another call.
    if (!self || m_disposed || m_generation != generation || m_client != client) {
        if (failure)
            ignoreFailure("changing the microphone of a call that moved on", failure);
        co_return;
    }
    if (!failure)
        m_isMuted = !wasMuted;
    else
        m_errorMessage = isMicrophoneRefusal(failure) ? kMicrophoneRefused : kMuteFailed;
    m_isChangingMute = false;
    notify();
}

void VoiceCallController::statusTick(std::uint64_t generation)
{
    detachQuietly(checkStatus(generation), "checking a voice session's status");
}

QCoro::Task<> VoiceCallController::checkStatus(std::uint64_t generation)
{
    // One request at a time: a tick that comes while a slow one is open is skipped. A call without
    // loadSession is not checked at all.
    if (m_disposed || generation != m_generation || m_isPolling || !m_grant || !m_call ||
        !m_call->loadSession)
        co_return;
    if (!holds(m_call->guard) || !holds(m_call->isCallContextCurrent))
        co_return;
    const QPointer<VoiceCallController> self(this);
    m_isPolling = true;
    bool over = false;
    try {
        QCoro::Task<VoiceSessionSnapshot> loading = m_call->loadSession(m_grant->sessionId);
        const VoiceSessionSnapshot snapshot = co_await std::move(loading);
        over = snapshot.isTerminal();
    } catch (...) {
        // The server forgot the session: the call is over there. Anything else is tried again
        // at the next tick.
        over = isStatus404(std::current_exception());
        if (!over)
            ignoreFailure("checking a voice session's status");
    }
    if (!self)
        co_return;
    // Cleared whatever the generation, because it marks the open request and not the call.
    m_isPolling = false;
    if (over && !m_disposed && m_generation == generation) {
        // The session is already over on the server, so only the room is ended.
        QCoro::Task<> ending = end(false);
        co_await std::move(ending);
    }
}

void VoiceCallController::onClientChanged()
{
    if (m_disposed)
        return;
    if (!m_isStarting && !callContextCurrent()) {
        detachQuietly(end(), "ending a call whose context is gone");
        return;
    }
    if (!m_client)
        return;
    if (!m_isStarting && m_client->isTerminal()) {
        detachQuietly(end(true), "ending a call whose media room was lost");
        return;
    }
    notify();
}

void VoiceCallController::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    // A start still waiting for its grant sees this and ends the late session itself.
    ++m_generation;
    stopTimersAndClock();
    removeRegistryEntry();
    const bool sessionCurrent = m_call && holds(m_call->guard);
    const std::shared_ptr<VoiceCallClient> client = std::exchange(m_client, nullptr);
    const std::optional<VoiceSessionGrant> grant = std::exchange(m_grant, std::nullopt);
    if (client) {
        QObject::disconnect(client.get(), nullptr, this, nullptr);
        // The coroutine holds its own share of the client, so the media is still closed after the
        // controller is destroyed. The server's request below does not wait for it.
        detachQuietly(endClient(m_clock, client), "ending a call's media at disposal");
    }
    if (sessionCurrent && grant && m_call->endSession)
        detachQuietly(m_call->endSession(grant->sessionId),
                      "ending a voice session on the server at disposal");
}

} // namespace orvo
