/*
 * Drives a desktop viewer dialog state against in-memory fakes, with no real server or screen
 * behind it. The rig at the end owns a manual clock, the fake servers and the fake connector, and
 * hands them to the dialog state as inputs and seams. A gated fake call notes that it was made,
 * waits at its gate, and then answers from a hook or script if one is set, or else with a plain
 * success. A test can therefore hold a call, look at what the viewer does meanwhile, change the
 * coming answer, and let it go. Settings that are copied into the inputs and seams, such as the
 * access token and the review presenter, must be set before the dialog is opened.
 */
#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "core/json.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/teaching/teaching.h"
#include "services/screen/screen_errors.h"
#include "ui/desktop/desktop_viewer_state.h"

#include <QCoreApplication>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvo::test {

inline const QString kBot = QStringLiteral("bot-desk");
// Two tokens that differ in every character, so a test can tell one lease from another; the first
// is the default of a granted lease.
inline const QString kToken1 = QString(40, QLatin1Char('a'));
inline const QString kToken2 = QString(40, QLatin1Char('b'));

// Calls held at a gate until the test opens them; with the gate open they answer at once.
class Gates {
public:
    void hold(const QString &kind) { m_held[kind] = true; }
    // Clears the flag before draining the queue, so a caller that enters the same kind again while
    // being resumed passes straight through instead of joining the queue being emptied.
    void letGo(const QString &kind)
    {
        m_held[kind] = false;
        while (openNext(kind)) {
        }
    }
    // Lets the oldest held call of `kind` answer; false when none waits.
    bool openNext(const QString &kind)
    {
        // Indexing creates an empty queue for a kind not seen before, so asking about an unknown
        // kind is harmless and yields false.
        auto &waiting = m_waiting[kind];
        if (waiting.empty())
            return false;
        // Copied and taken off the queue before it is completed, so code that runs on completion
        // finds the queue already without this entry.
        const Completion<bool> gate = waiting.front();
        waiting.pop_front();
        gate.complete(true);
        return true;
    }
    int waiting(const QString &kind) { return int(m_waiting[kind].size()); }
    // The caller waits on the returned gate while a copy of it sits in the queue; completing that
    // copy is what resumes the caller. Opening one call does not lift the hold: with "input" held
    // and two calls waiting, openNext leaves one, and a third call then makes two again.
    Completion<bool> enter(const QString &kind)
    {
        Completion<bool> gate;
        // A kind that was never held reads as false here, so gates are open by default.
        if (m_held[kind])
            m_waiting[kind].push_back(gate);
        else
            gate.complete(true);
        return gate;
    }

private:
    std::map<QString, bool> m_held;
    std::map<QString, std::deque<Completion<bool>>> m_waiting;
};

// A screen session under the test's hand: it records input and closes, and the test sends its
// events and its host control reports.
class FakeScreenSession final : public DesktopViewerSession {
public:
    bool nativeVideo = true;
    bool inputChannel = true;
    bool reconnectable = true;
    bool acceptInput = true; // false: sendInput reports a partial hand-over
    // Starts off: until the viewer enables input, sendInput refuses and sendMove drops what it
    // gets.
    bool inputEnabled = false;
    std::optional<qint64> texture = 1;
    // Counts each close call, so a test can notice a session closed twice or not at all.
    int closes = 0;
    // Only the batches that were accepted; a refused one leaves no trace here.
    std::vector<Json> sent;
    std::vector<QPoint> moves; // on the pointer channel
    // Counted on entry, so a barrier that is still held or later fails is included.
    int barriers = 0;
    bool barrierFails = false;
    ScreenBroadcast<RemoteScreenEvent> stream;
    ScreenValueNotifier<std::optional<bool>> controlValue;
    ScreenValueNotifier<std::optional<QString>> cursor;
    Gates barrierGate;

    bool hasNativeVideo() const override { return nativeVideo; }
    const ScreenBroadcast<RemoteScreenEvent> &events() const override { return stream; }
    bool hasInputChannel() const override { return inputChannel; }
    bool sendInput(const Json &events) override
    {
        // Either reason gives the same refusal, and nothing is recorded, so the sent list holds
        // exactly what the viewer was told had been handed over.
        if (!inputEnabled || !acceptInput)
            return false;
        sent.push_back(events);
        return true;
    }
    void setInputEnabled(bool enabled) override { inputEnabled = enabled; }
    void sendMove(std::int64_t x, std::int64_t y) override
    {
        // A move has no result to report, so it is dropped silently while input is off. The
        // acceptInput switch does not affect moves.
        if (inputEnabled)
            moves.emplace_back(int(x), int(y));
    }
    QCoro::Task<QString> barrier() override
    {
        ++barriers;
        auto gate = barrierGate.enter(QStringLiteral("barrier"));
        co_await gate.wait();
        // Read after the gate, so a test can hold a barrier first and decide later whether it
        // fails.
        if (barrierFails)
            throw DesktopViewerException(QStringLiteral("Desktop input could not be confirmed."));
        // Barriers that run one after another answer "ack-1", "ack-2" and so on.
        co_return QStringLiteral("ack-%1").arg(barriers);
    }
    const ScreenValueNotifier<std::optional<bool>> &control() const override
    {
        return controlValue;
    }
    const ScreenValueNotifier<std::optional<QString>> &cursorShape() const override
    {
        return cursor;
    }
    bool canReconnect() const override { return reconnectable; }
    std::optional<qint64> textureId() const override { return texture; }
    // Closing ends the event stream as well as raising the count; no disconnected event is sent
    // first.
    QCoro::Task<> close() override
    {
        ++closes;
        stream.close();
        co_return;
    }

    // Sends the size first and the ready frame after it, so the viewer knows the dimensions by the
    // time it is told there is a picture.
    void showFrame(int width = 1280, int height = 800)
    {
        stream.add({RemoteScreenEventType::framebufferChanged, width, height, {}});
        stream.add({RemoteScreenEventType::frameReady, width, height, {}});
    }
    // Only reports the loss to the listeners. The stream stays open and the close count is
    // untouched, so a later close seen in the count came from a call to close.
    void disconnect(QString message = {})
    {
        stream.add({RemoteScreenEventType::disconnected, 0, 0, std::move(message)});
    }
};

// One request as the fake server saw it. Acquire and probe leave the generation at 0, and only
// input fills in the sequence and events.
struct RecordedCall {
    QString kind; // "acquire", "renew", "release", "input", "probe"
    std::int64_t generation = 0;
    std::int64_t sequence = 0;
    Json events;
};

// The desktop and computer families with scripted answers; the test may hold any kind of call.
class FakeDesktopServer final : public DesktopGateway, public ComputersGateway {
public:
    // Keeps a reference to the clock, which must outlive the server.
    explicit FakeDesktopServer(Clock &clock) : m_clock(clock) {}

    Gates gates;
    std::vector<RecordedCall> calls;
    int inFlight = 0;    // input and renewal requests under way
    int maxInFlight = 0; // the most at once
    // Lease length for both grants and default renewals: 120 puts the expiry 120000 ms after the
    // clock's present time.
    std::int64_t leaseSeconds = 120;
    bool nativeInPlace = false;
    // These hooks replace the default answers, or add a step where the call returns no scripted
    // value. They run after the gate has opened, so they can be set or changed while a call is
    // held, and a hook that throws makes its call fail.
    std::function<DesktopControlLease()> acquire;
    std::function<DesktopControlLease(const DesktopControlLease &)> renew;
    std::function<void(const DesktopControlLease &)> release;
    std::function<DesktopInputReceipt(std::int64_t sequence)> input;
    std::function<void()> probe;

    // The expiry is worked out when this runs, so an acquire that was held for a while still gets
    // a full lease counted from the moment it is answered.
    DesktopControlLease grantedLease(QString token = kToken1, std::int64_t generation = 1,
                                     std::int64_t nextSequence = 1) const
    {
        return {token, generation, m_clock.now().addMillis(leaseSeconds * 1000), nextSequence,
                nativeInPlace};
    }
    void record(QString kind, std::int64_t generation = 0, std::int64_t sequence = 0,
                Json events = Json())
    {
        calls.push_back({std::move(kind), generation, sequence, std::move(events)});
    }
    int count(const QString &kind) const
    {
        return int(std::count_if(calls.begin(), calls.end(),
                                 [&kind](const RecordedCall &c) { return c.kind == kind; }));
    }
    std::vector<RecordedCall> callsOf(const QString &kind) const
    {
        std::vector<RecordedCall> found;
        for (const RecordedCall &call : calls)
            if (call.kind == kind)
                found.push_back(call);
        return found;
    }

    // Neither recorded nor gated, so it does not show up in the list of calls.
    QCoro::Task<DesktopLaunchTicket> createDesktopSession(QString botId) override
    {
        co_return DesktopLaunchTicket{botId, {}};
    }
    QCoro::Task<DesktopControlLease> acquireDesktopControl(QString) override
    {
        // Recorded before the wait, as in the other gated calls, so a test can count a request
        // that has not been answered yet.
        record(QStringLiteral("acquire"));
        auto gate = gates.enter(QStringLiteral("acquire"));
        co_await gate.wait();
        co_return acquire ? acquire() : grantedLease();
    }
    QCoro::Task<DesktopControlLease> renewDesktopControl(QString,
                                                         DesktopControlLease lease) override
    {
        record(QStringLiteral("renew"), lease.generation);
        // Counted as under way before the gate, so a held renewal overlaps with an input sent
        // meanwhile and shows in the maximum.
        enterFlight();
        auto gate = gates.enter(QStringLiteral("renew"));
        co_await gate.wait();
        // Lowered before the hook runs, so a renewal that throws does not leave the count too
        // high.
        --inFlight;
        if (renew)
            co_return renew(lease);
        // The default renewal keeps the token, generation and next sequence and moves only the
        // expiry.
        DesktopControlLease renewed = lease;
        renewed.expiresAt = m_clock.now().addMillis(leaseSeconds * 1000);
        co_return renewed;
    }
    // Not part of the in-flight count, which covers only input and renewals.
    QCoro::Task<> releaseDesktopControl(QString, DesktopControlLease lease) override
    {
        record(QStringLiteral("release"), lease.generation);
        auto gate = gates.enter(QStringLiteral("release"));
        co_await gate.wait();
        if (release)
            release(lease);
    }
    QCoro::Task<DesktopInputReceipt> sendDesktopInput(QString, DesktopControlLease lease,
                                                      std::int64_t sequence, Json events) override
    {
        record(QStringLiteral("input"), lease.generation, sequence, events);
        enterFlight();
        auto gate = gates.enter(QStringLiteral("input"));
        co_await gate.wait();
        --inFlight;
        // The default receipt confirms the batch and names the following number as next: sequence
        // 5 gives 5 and 6.
        co_return input ? input(sequence) : DesktopInputReceipt{sequence, sequence + 1};
    }

    QCoro::Task<RemoteComputer> getComputer(QString botId) override
    {
        record(QStringLiteral("probe"));
        auto gate = gates.enter(QStringLiteral("probe"));
        co_await gate.wait();
        // This hook gives no value; it serves to throw, or to act at the moment the probe is
        // answered.
        if (probe)
            probe();
        RemoteComputer computer;
        computer.botId = botId;
        co_return computer;
    }
    // From here to the workspace calls the answers are empty defaults that are neither recorded
    // nor gated.
    QCoro::Task<QList<RemoteComputer>> listComputers() override { co_return {}; }
    QCoro::Task<RemoteComputer> provision(QString, QString, QString, int, QString,
                                          ProvisionOptions) override
    {
        co_return {};
    }
    QCoro::Task<RemoteComputer> deleteComputer(QString) override { co_return {}; }
    QCoro::Task<RemoteComputer> start(QString) override { co_return {}; }
    QCoro::Task<RemoteComputer> stop(QString) override { co_return {}; }
    QCoro::Task<BotWorkspace> getWorkspace(QString) override { co_return {}; }
    QCoro::Task<BotWorkspace> updateWorkspace(QString, Json) override { co_return {}; }

private:
    void enterFlight()
    {
        ++inFlight;
        // Keeps the peak: an input sent during a held renewal raises both counts to 2, and the
        // maximum stays 2 after both finish. A maximum of 1 proves the requests never overlapped.
        maxInFlight = std::max(maxInFlight, inFlight);
    }
    Clock &m_clock;
};

struct TeachingCall {
    QString kind; // "start", "pause", "resume", "stop", "get", "list", "explain", "remove", "save"
    QString id;   // the session id, or the bot id for "start" and "list"
    // Empty when the caller passed no barrier, and for the kinds that take none.
    std::optional<QString> barrier;
    std::int64_t generation = 0; // of "start"
};

// The teaching family over scripted sessions; any kind of call may be held or made to fail.
class FakeTeachingServer final : public TeachingGateway {
public:
    Gates gates;
    std::vector<TeachingCall> calls;
    std::map<QString, TeachingSession> sessions; // by id
    // An entry stays in force until the test removes it, so each later call of that kind fails
    // too, not just the next one.
    std::map<QString, std::function<void()>> failures; // by kind: throws
    int nextId = 1;
    int stepsRecorded = 0; // steps of every session started from now on

    // Pads the number with zeros to 12 digits, so idOf(1) ends in 000000000001. The equal width
    // makes text order match number order.
    static QString idOf(int n)
    {
        return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    }
    // Also lets a test plant a session that existed before the dialog opened. The returned
    // reference stays valid while other sessions are added, because map entries do not move.
    TeachingSession &add(QString state, std::int64_t generation, int steps = 0)
    {
        TeachingSession session;
        session.id = idOf(nextId++);
        session.botId = kBot;
        session.state = std::move(state);
        session.leaseGeneration = generation;
        for (int i = 0; i < steps; ++i) {
            TeachingStep step;
            // Step ids start at 1000 to keep clear of the session ids counted up from 1. They
            // repeat from one session to the next, so a step is identified only together with its
            // session.
            step.id = idOf(1000 + i);
            step.stepNumber = i + 1;
            session.steps.push_back(step);
        }
        return sessions[session.id] = session;
    }
    int count(const QString &kind) const
    {
        return int(std::count_if(calls.begin(), calls.end(),
                                 [&kind](const TeachingCall &c) { return c.kind == kind; }));
    }
    std::vector<TeachingCall> callsOf(const QString &kind) const
    {
        std::vector<TeachingCall> found;
        for (const TeachingCall &call : calls)
            if (call.kind == kind)
                found.push_back(call);
        return found;
    }

    QCoro::Task<TeachingSession>
    startTeachingSessionWithCaptureBarrier(QString botId, std::int64_t generation,
                                           std::optional<QString> barrier) override
    {
        calls.push_back({QStringLiteral("start"), botId, barrier, generation});
        auto gate = enter(QStringLiteral("start"));
        co_await gate.wait();
        // Comes before the session is added, so a failed start creates no session and uses up no
        // id.
        fail(QStringLiteral("start"));
        // Copies: GCC 12 moves from a reference named in co_return.
        const TeachingSession started = add(QStringLiteral("recording"), generation, stepsRecorded);
        co_return started;
    }
    QCoro::Task<TeachingSession>
    pauseTeachingSessionWithCaptureBarrier(QString id, std::optional<QString> barrier) override
    {
        return change(QStringLiteral("pause"), id, barrier, QStringLiteral("paused"));
    }
    QCoro::Task<TeachingSession>
    resumeTeachingSessionWithCaptureBarrier(QString id, std::optional<QString> barrier) override
    {
        return change(QStringLiteral("resume"), id, barrier, QStringLiteral("recording"));
    }
    QCoro::Task<TeachingSession>
    stopTeachingSessionWithCaptureBarrier(QString id, std::optional<QString> barrier) override
    {
        return change(QStringLiteral("stop"), id, barrier, QStringLiteral("review"));
    }
    QCoro::Task<TeachingSession> getTeachingSession(QString id) override
    {
        // An empty new state means the session is returned as it stands.
        return change(QStringLiteral("get"), id, std::nullopt, {});
    }
    QCoro::Task<QList<TeachingSessionSummary>> listTeachingSessions(QString botId) override
    {
        calls.push_back({QStringLiteral("list"), botId, std::nullopt, 0});
        auto gate = enter(QStringLiteral("list"));
        co_await gate.wait();
        fail(QStringLiteral("list"));
        QList<TeachingSessionSummary> listed;
        // Built after the gate, so it shows the sessions as they are when the call is answered.
        // Map order is id order, which for sessions made by add is the order of creation. Saved
        // sessions are left out.
        for (const auto &[id, session] : sessions)
            if (session.state != QLatin1String("saved"))
                listed.push_back({id, session.botId, session.state, session.leaseGeneration,
                                  std::int64_t(session.steps.size())});
        co_return listed;
    }
    QCoro::Task<TeachingSession> removeTeachingStep(QString id, QString stepId) override
    {
        sessions[id].steps.removeIf([&stepId](const TeachingStep &s) { return s.id == stepId; });
        return change(QStringLiteral("remove"), id, std::nullopt, {});
    }
    // The step and the text are not stored; the test sees that the call was made, and the caller
    // gets the current session back.
    QCoro::Task<TeachingSession> updateTeachingStepExplanation(QString id, QString,
                                                               std::optional<QString>) override
    {
        return change(QStringLiteral("explain"), id, std::nullopt, {});
    }
    QCoro::Task<TeachingSkill> saveTeachingSkill(QString id, QString name, QString) override
    {
        calls.push_back({QStringLiteral("save"), id, std::nullopt, 0});
        auto gate = enter(QStringLiteral("save"));
        co_await gate.wait();
        // Throws before the state is changed, so a failed save leaves the session in the list and
        // it can be saved again.
        fail(QStringLiteral("save"));
        sessions[id].state = QStringLiteral("saved");
        TeachingSkill skill;
        skill.id = idOf(9000);
        skill.botId = kBot;
        skill.name = name;
        co_return skill;
    }
    QCoro::Task<TeachingSkill> getTeachingSkill(QString, QString) override { co_return {}; }
    QCoro::Task<QList<TeachingSkill>> listTeachingSkills(QString) override { co_return {}; }
    QCoro::Task<> deleteTeachingSkill(QString, QString) override { co_return; }

private:
    Completion<bool> enter(const QString &kind) { return gates.enter(kind); }
    void fail(const QString &kind)
    {
        const auto it = failures.find(kind);
        // An entry that holds an empty function counts as no failure.
        if (it != failures.end() && it->second)
            it->second();
    }
    // Common path of the calls that act on an existing session. The parameters are taken by value
    // so that the coroutine owns them while it is suspended at the gate.
    QCoro::Task<TeachingSession> change(QString kind, QString id, std::optional<QString> barrier,
                                        QString newState)
    {
        calls.push_back({kind, id, barrier, 0});
        auto gate = enter(kind);
        co_await gate.wait();
        fail(kind);
        // An unknown id throws std::out_of_range here instead of quietly creating a session.
        TeachingSession &session = sessions.at(id);
        if (!newState.isEmpty())
            session.state = newState;
        const TeachingSession answer = session;
        co_return answer;
    }
};

// The viewer's own gateway over the fake servers; counts its closes.
class FakeViewerGateway final : public DesktopViewerGateway {
public:
    // Owns nothing: the servers and the counter belong to the caller and must outlive the gateway.
    // Keeping the counter outside lets a test read it after the viewer has destroyed the gateway.
    FakeViewerGateway(FakeDesktopServer &server, FakeTeachingServer &teaching, int &closes)
        : m_server(server), m_teaching(teaching), m_closes(closes)
    {}
    DesktopGateway &desktop() override { return m_server; }
    // The same object serves both families, so desktop calls and computer probes land in one list,
    // in the order they were made.
    ComputersGateway &computers() override { return m_server; }
    TeachingGateway &teaching() override { return m_teaching; }
    void close() override { ++m_closes; }

private:
    FakeDesktopServer &m_server;
    FakeTeachingServer &m_teaching;
    int &m_closes;
};

// Opens fake sessions, or fails as scripted; each connect may be held.
class FakeConnector {
public:
    using Outcome = std::function<std::shared_ptr<FakeScreenSession>()>;

    Gates gates;
    std::deque<Outcome> script; // empty: a new live session
    // Only the connects that succeeded, oldest first. The shared ownership keeps a session
    // readable after the viewer has let go of it.
    std::vector<std::shared_ptr<FakeScreenSession>> sessions;
    // Counts attempts on entry, including the held and the failed ones, so it can exceed the
    // number of sessions.
    int connects = 0;
    std::function<void(FakeScreenSession &)> prepare; // applied to every new session

    // Adds to the end of the script, so failures queue behind outcomes already there. After
    // failNext(2) on an empty script, two connects throw and the third opens a live session. An
    // empty message gives a plain runtime error, any other a viewer exception with that text.
    void failNext(int times, QString message = {})
    {
        for (int i = 0; i < times; ++i) {
            // The return type is spelled out because the body only throws and would otherwise be
            // deduced as void, which does not fit Outcome.
            script.push_back([message]() -> std::shared_ptr<FakeScreenSession> {
                if (message.isEmpty())
                    throw std::runtime_error("socket closed");
                throw DesktopViewerException(message);
            });
        }
    }
    // Null until a connect has succeeded. After a failed reconnect it is still the earlier
    // session.
    std::shared_ptr<FakeScreenSession> last() const
    {
        return sessions.empty() ? nullptr : sessions.back();
    }

    DesktopViewerConnect function()
    {
        // Captures the connector by pointer, so it must outlive the dialog state. The arguments
        // are ignored: the script alone decides the outcome.
        return [this](std::shared_ptr<DesktopViewerCancellation>, ControlPlaneSettings,
                      DesktopLaunchTicket) { return connect(); };
    }

private:
    QCoro::Task<std::shared_ptr<DesktopViewerSession>> connect()
    {
        ++connects;
        auto gate = gates.enter(QStringLiteral("connect"));
        co_await gate.wait();
        Outcome outcome;
        // The script is read after the gate, so a test may hold a connect and choose its outcome
        // later.
        if (!script.empty()) {
            // Taken off the script before it runs, so an outcome that throws is used up and does
            // not hit the next attempt as well.
            outcome = std::move(script.front());
            script.pop_front();
        }
        auto session = outcome ? outcome() : std::make_shared<FakeScreenSession>();
        // Runs before the viewer receives the session, so the viewer never sees it in its
        // unprepared state.
        if (prepare)
            prepare(*session);
        sessions.push_back(session);
        co_return session;
    }
};

// One pass may post work that only a later pass handles, so a chain of resumed coroutines needs
// several. It does not wait for real time to pass, and it needs a QCoreApplication.
inline void runLoop()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// One dialog state over the fakes, on a manual clock.
class DesktopViewerRig {
public:
    // Declared before the server, which is built with a reference to it.
    ManualClock clock;
    FakeDesktopServer server{clock};
    FakeTeachingServer teaching;
    TeachingReviewPresenter presentReview; // none: no review is shown
    FakeConnector connector;
    std::shared_ptr<SessionRequestRegistry> registry = std::make_shared<SessionRequestRegistry>();
    int gatewayCloses = 0;
    int sessionExpiries = 0;
    int ticketRenewals = 0;
    int pops = 0;
    Gates gates;                                      // "ticket": the home's fresh tickets
    std::function<DesktopLaunchTicket()> renewTicket; // none: a ticket of the bot
    QString accessToken = QStringLiteral("access-token");
    // Declared last, so it is destroyed first, while the clock, servers and connector it uses are
    // still alive.
    std::unique_ptr<DesktopViewerDialogState> state;

    DesktopViewerInputs inputs()
    {
        DesktopViewerInputs inputs;
        inputs.settings.baseUrl = QStringLiteral("https://127.0.0.1:1");
        inputs.ticket = {kBot, {}};
        inputs.botId = kBot;
        inputs.registry = registry;
        inputs.accessToken = accessToken;
        inputs.onSessionExpired = [this] { ++sessionExpiries; };
        // Goes through a static coroutine with the rig as a parameter. A coroutine lambda would
        // find its captures through the lambda object, which may be gone when it resumes; a
        // parameter lives in the coroutine itself.
        inputs.renewTicket = [this] { return renewed(this); };
        return inputs;
    }

    DesktopViewerDialogState::Seams seams()
    {
        DesktopViewerDialogState::Seams seams;
        seams.connect = connector.function();
        // Each build returns a new gateway over the same servers and counter, so recorded calls
        // and closes add up across gateways.
        seams.buildGateway = [this](const QString &, const ControlPlaneSettings &, Clock *) {
            return std::make_unique<FakeViewerGateway>(server, teaching, gatewayCloses);
        };
        seams.clock = &clock;
        seams.presentReview = presentReview;
        return seams;
    }

    DesktopViewerDialogState &open()
    {
        state = std::make_unique<DesktopViewerDialogState>(inputs(), seams());
        // Connected before start, so a pop requested during the start is counted too.
        QObject::connect(state.get(), &DesktopViewerDialogState::popRequested, [this] { ++pops; });
        state->start();
        runLoop();
        return *state;
    }

    // Open, with the first frame shown.
    DesktopViewerDialogState &openLive()
    {
        open();
        // Needs a connected session: with the connect held or scripted to fail there is none, and
        // last() is null.
        connector.last()->showFrame();
        runLoop();
        return *state;
    }

    // Open and holding a lease granted without reopening the screen.
    DesktopViewerDialogState &openInControl()
    {
        // Makes the default grant say that control can be taken on the present screen session. It
        // stays set for later grants too.
        server.nativeInPlace = true;
        // Has the host report no control from the outset, so the later change to true is a real
        // transition. This replaces any prepare the test had set and also applies to sessions
        // opened later.
        connector.prepare = [](FakeScreenSession &s) { s.controlValue.setValue(false); };
        openLive();
        state->takeControl();
        runLoop();
        // The host's confirmation comes only after the lease request has run through the loop, in
        // the order of a real takeover: lease first, then control.
        connector.last()->controlValue.setValue(true);
        runLoop();
        return *state;
    }

    // Moves the manual clock and then lets the work this woke run on. With the default lease,
    // 120000 reaches the expiry of one granted just before.
    void advance(std::int64_t millis)
    {
        clock.advance(millis);
        runLoop();
    }

    static QCoro::Task<DesktopLaunchTicket> renewed(DesktopViewerRig *rig)
    {
        ++rig->ticketRenewals;
        auto gate = rig->gates.enter(QStringLiteral("ticket"));
        co_await gate.wait();
        // The hook is looked up after the gate, so a test can hold a ticket renewal and then make
        // it throw or return another ticket.
        co_return rig->renewTicket ? rig->renewTicket() : DesktopLaunchTicket{kBot, {}};
    }
};

// A batch holding one event, in the array form that the input calls take; a press and its release
// are two separate batches.
inline Json keyEvent(const char *key, bool pressed)
{
    return Json::array({Json{{"type", "key"}, {"key", key}, {"pressed", pressed}}});
}

inline Json moveEvent(int x, int y)
{
    return Json::array({Json{{"type", "pointer.move"}, {"x", x}, {"y", y}}});
}

inline Json wheelEvent()
{
    return Json::array(
        {Json{{"type", "pointer.wheel"}, {"x", 1}, {"y", 1}, {"delta_x", 0}, {"delta_y", 120}}});
}

inline Json textEvent(const std::string &text)
{
    return Json::array({Json{{"type", "text"}, {"text", text}}});
}

} // namespace orvo::test
