#include "core/clock.h"
#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/desktop/desktop_session.h"
#include "services/screen/screen_errors.h"
#include "services/screen/screen_session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/screen/screen_signaling_stand_in.h"

namespace orvo {
namespace {

const QString kBot = QStringLiteral("b1");
const QString kPath = QStringLiteral("/v1/computers/b1/screen");
const QByteArray kSession =
    R"({"t":"session","session_id":"ws0123456789abcdefghijklmnopqrstuv","ice_servers":[{"urls":["stun:s.example"]}],"ice_refresh_in_ms":60000})";

// The epoch is part of the SDP too, so an answer such as "answer-to-sdp-5" shows which offer it
// belongs to.
QByteArray offer(int epoch)
{
    return R"({"t":"offer","sdp":"sdp-)" + QByteArray::number(epoch) + R"(","epoch":)" +
           QByteArray::number(epoch) + "}";
}

// The line is pasted in unescaped. Its text is how a test recognises the candidate in the peer's
// list.
QByteArray candidate(int epoch, const QByteArray &line = "candidate:1 1 udp 1 10.0.0.9 9 typ host")
{
    return R"({"t":"candidate","candidate":")" + line + R"(","mid":null,"mline":0,"epoch":)" +
           QByteArray::number(epoch) + "}";
}

// Lets queued resumptions of waits run.
void deliver()
{
    // A resumed wait may post the next one, so the queue is drained in several rounds. This sends
    // posted events only and serves neither timers nor sockets, so real network traffic needs
    // processEventsUntil().
    for (int i = 0; i < 20; ++i)
        QCoreApplication::sendPostedEvents();
}

// What the fake signalling saw; it outlives the channel, which the session drops when it ends.
struct ChannelLog {
    // The sent frames of one kind, by their "t".
    QList<QByteArray> sentOfKind(const char *kind) const
    {
        QList<QByteArray> matching;
        for (const QByteArray &frame : sent) {
            // Looks at the start of the frame, so it relies on "t" being the first key. The
            // closing quote keeps a kind from matching a longer one that begins the same way.
            if (frame.startsWith(QByteArray(R"({"t":")") + kind + '"'))
                matching.append(frame);
        }
        return matching;
    }

    QList<QByteArray> sent;
    ScreenBroadcast<QByteArray> incoming;
    bool closed = false;
};

class FakeChannel final : public ScreenSignalingChannel {
public:
    explicit FakeChannel(std::shared_ptr<ChannelLog> log) : m_log(std::move(log)) {}
    void send(const QByteArray &text) override
    {
        // Frames sent after the close are dropped, so the log holds only what an open channel
        // would have carried.
        if (!m_log->closed)
            m_log->sent.append(text);
    }
    const ScreenBroadcast<QByteArray> &messages() const override { return m_log->incoming; }
    QCoro::Task<> close() override
    {
        // The flag is set before the stream ends, so a listener that reacts to the end by sending
        // adds nothing to the log.
        m_log->closed = true;
        m_log->incoming.close();
        co_return;
    }

private:
    std::shared_ptr<ChannelLog> m_log;
};

class FakeRenderer final : public ScreenRenderer {
public:
    // A fixed id that the connect test looks for, to see that the session passes on the texture of
    // this renderer.
    std::optional<qint64> textureId() const override { return 7; }
    ViewBuilder viewBuilder() const override { return {}; }
    const ScreenBroadcast<QSize> &frameSizes() const override { return sizes; }
    void show(std::shared_ptr<ScreenMediaStream>) override {}
    QCoro::Task<> dispose() override
    {
        // Counted rather than flagged, so that a second release would be noticed.
        ++disposals;
        sizes.close();
        co_return;
    }
    ScreenBroadcast<QSize> sizes;
    int disposals = 0;
};

class FakePeer final : public ScreenPeer {
public:
    explicit FakePeer(QList<ScreenIceServer> servers) : iceServers(std::move(servers)) {}
    QCoro::Task<QString> answerOffer(QString sdp) override
    {
        // The offer is recorded and echoed in the answer, which ties each answer frame to the
        // offer behind it.
        offers.append(sdp);
        co_return QStringLiteral("answer-to-") + sdp;
    }
    QCoro::Task<> addRemoteCandidate(std::optional<QString> candidate, std::optional<QString>,
                                     int) override
    {
        // A null candidate is stored as an empty string, so the list keeps one entry for each
        // call.
        remoteCandidates.append(candidate.value_or(QString()));
        co_return;
    }
    void setIceServers(QList<ScreenIceServer> servers) override { iceServers = servers; }
    bool sendControl(const QByteArray &message) override
    {
        // controlOpen lets a test shut the control channel while the peer itself stays open. The
        // pointer channel has no such switch and depends on closed alone.
        if (!controlOpen || closed)
            return false;
        control.append(message);
        return true;
    }
    bool sendPointer(const QByteArray &message) override
    {
        if (closed)
            return false;
        pointer.append(message);
        return true;
    }
    // Hands out a copy, so summary keeps its values for the next report.
    QCoro::Task<ScreenStatsSummary> stats() override { co_return ScreenStatsSummary(summary); }
    QCoro::Task<> close() override
    {
        // Ends all three streams along with the peer, so nobody keeps listening to a replaced one.
        closed = true;
        candidates.close();
        ice.close();
        controlIn.close();
        co_return;
    }
    const ScreenBroadcast<ScreenLocalCandidate> &localCandidates() const override
    {
        return candidates;
    }
    const ScreenBroadcast<ScreenIceState> &iceStates() const override { return ice; }
    const ScreenBroadcast<QByteArray> &controlMessages() const override { return controlIn; }

    QList<ScreenIceServer> iceServers;
    QStringList offers;
    QStringList remoteCandidates;
    QList<QByteArray> control;
    QList<QByteArray> pointer;
    ScreenStatsSummary summary;
    bool controlOpen = true;
    bool closed = false;
    ScreenBroadcast<ScreenLocalCandidate> candidates;
    ScreenBroadcast<ScreenIceState> ice;
    ScreenBroadcast<QByteArray> controlIn;
};

// Result of a connect that runs on its own. It is shared because the coroutine writes to it after
// start() has returned; once done is set, either session or failure tells the result.
struct Outcome {
    std::shared_ptr<DesktopRfbSession> session;
    std::exception_ptr failure;
    bool done = false;
};

// Both parameters are taken by value, so the coroutine frame owns them while the connect is
// waiting.
QCoro::Task<> settleConnect(QCoro::Task<std::shared_ptr<DesktopRfbSession>> task,
                            std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->session = co_await std::move(task);
    } catch (...) {
        // Nobody awaits this task, so an exception not caught here would be lost with it.
        outcome->failure = std::current_exception();
    }
    outcome->done = true;
}

struct Connection;

// These coroutines are plain functions with a pointer parameter, which is copied into the
// coroutine frame. The captures of a lambda coroutine would live in the lambda object instead.
// They are declared here because Connection's constructor calls them, and defined below it because
// they need its members.
QCoro::Task<std::unique_ptr<ScreenSignalingChannel>> fakeConnect(Connection *fixture);
QCoro::Task<std::shared_ptr<ScreenPeer>> fakePeer(Connection *fixture,
                                                  QList<ScreenIceServer> servers);
QCoro::Task<std::shared_ptr<ScreenRenderer>> fakeRenderer(Connection *fixture);

// The connector with fake signalling, peers and renderer on a manual clock.
struct Connection {
    // The callbacks keep this, and the connector keeps the address of the clock, so a Connection
    // must stay where it was built and not be copied or moved.
    Connection()
    {
        connector.clock = &clock;
        connector.packageBuild = 9;
        connector.accessToken = [this] { return token; };
        // Records the arguments before handing over, so they can be read even when the connect is
        // refused.
        connector.connectSignaling = [this](QUrl uri, QString accessToken, QSslConfiguration,
                                            Clock *, std::int64_t timeoutMillis) {
            lastUri = uri;
            lastToken = accessToken;
            lastTimeout = timeoutMillis;
            return fakeConnect(this);
        };
        connector.createPeer = [this](QList<ScreenIceServer> servers,
                                      std::shared_ptr<ScreenRenderer>) {
            return fakePeer(this, std::move(servers));
        };
        connector.createRenderer = [this] { return fakeRenderer(this); };
    }

    // Starts the connect and runs it up to its first real wait. The outcome is usually not done on
    // return; a test then plays the server. The default path is the one that belongs to kBot.
    std::shared_ptr<Outcome> start(std::optional<QString> path = kPath)
    {
        auto outcome = std::make_shared<Outcome>();
        // The returned task is dropped on purpose: QCoro lets the coroutine run on, and it reports
        // through outcome.
        settleConnect(connector.connect(cancellation, settings,
                                        DesktopLaunchTicket{kBot, ScreenTransportInfo{path}}),
                      outcome);
        deliver();
        return outcome;
    }

    void serverSends(const QByteArray &frame)
    {
        // Needs a channel, so the connect must have reached the signalling through the fake.
        channel->incoming.add(frame);
        deliver();
    }
    void ice(ScreenIceState state, int peerIndex = -1)
    {
        // A negative index picks the newest peer. With no peer yet, size() - 1 wraps around and
        // at() throws.
        peers.at(peerIndex < 0 ? peers.size() - 1 : peerIndex)->ice.add(state);
        deliver();
    }
    void advance(std::int64_t millis)
    {
        // The clock goes first, since moving it is what wakes the waits that deliver() then
        // resumes.
        clock.advance(millis);
        deliver();
    }
    // Opens a live session: session frame, offer 1, ICE connected.
    std::shared_ptr<DesktopRfbSession> live()
    {
        // Leaves the session at epoch 1 with one peer and input still off. The clock does not move
        // on the way, so time limits tested afterwards count from zero.
        auto outcome = start();
        serverSends(kSession);
        serverSends(offer(1));
        ice(ScreenIceState::connected);
        // This check does not stop the helper, so a connect that is still waiting makes it return
        // a null session.
        EXPECT_TRUE(outcome->done);
        if (outcome->failure)
            std::rethrow_exception(outcome->failure);
        return outcome->session;
    }
    FakePeer &peer() { return *peers.back(); }

    // Declared before the connector that points to it, so it is destroyed after the connector.
    ManualClock clock;
    ControlPlaneSettings settings{"https://h.example:8443/", ""};
    WebRtcScreenConnector connector;
    std::shared_ptr<DesktopViewerCancellation> cancellation =
        std::make_shared<DesktopViewerCancellation>();
    QString token = QStringLiteral("token-sentinel-84");
    // When set, the fake signalling throws this instead of opening a channel.
    std::optional<ScreenSignalingRefused> refusal;
    // Replaced on each connect, so it shows the latest channel only.
    std::shared_ptr<ChannelLog> channel;
    std::vector<std::shared_ptr<FakePeer>> peers;
    std::shared_ptr<FakeRenderer> renderer;
    QUrl lastUri;
    QString lastToken;
    std::int64_t lastTimeout = 0;
    int connects = 0;
};

QCoro::Task<std::unique_ptr<ScreenSignalingChannel>> fakeConnect(Connection *fixture)
{
    // Counted before the refusal, so a refused attempt counts as well.
    ++fixture->connects;
    if (fixture->refusal)
        throw *fixture->refusal;
    fixture->channel = std::make_shared<ChannelLog>();
    std::unique_ptr<ScreenSignalingChannel> channel =
        std::make_unique<FakeChannel>(fixture->channel);
    co_return channel;
}

QCoro::Task<std::shared_ptr<ScreenPeer>> fakePeer(Connection *fixture,
                                                  QList<ScreenIceServer> servers)
{
    auto peer = std::make_shared<FakePeer>(std::move(servers));
    // The fixture shares ownership, so a test can still inspect a peer after the session has let
    // go of it.
    fixture->peers.push_back(peer);
    co_return peer;
}

QCoro::Task<std::shared_ptr<ScreenRenderer>> fakeRenderer(Connection *fixture)
{
    fixture->renderer = std::make_shared<FakeRenderer>();
    // A copy: QCoro moves from whatever co_return names.
    co_return std::shared_ptr<ScreenRenderer>(fixture->renderer);
}

// The sentence and, for ScreenUnavailableException, the reason of a failed connect.
std::pair<QString, QString> failureOf(const Outcome &outcome)
{
    // States without a failure get texts in brackets, so a failed comparison shows how far the
    // connect came.
    if (!outcome.done)
        return {QStringLiteral("(still opening)"), {}};
    if (!outcome.failure)
        return {QStringLiteral("(connected)"), {}};
    // Rethrows to sort the failure by type. The handler that can read a reason comes before the
    // plain one, which has none to give.
    try {
        std::rethrow_exception(outcome.failure);
    } catch (const ScreenUnavailableException &error) {
        return {error.message(), error.reason()};
    } catch (const DesktopViewerException &error) {
        return {error.message(), QStringLiteral("(plain)")};
    } catch (const std::exception &error) {
        return {QString::fromUtf8(error.what()), QStringLiteral("(other)")};
    }
}

const QString kUnreachable = QStringLiteral("Can’t reach your computer right now.");
const QString kDesktopClosed = QStringLiteral("The desktop connection was closed.");
const QString kEnded = QStringLiteral("The live desktop connection ended.");
const QString kUnconfirmed = QStringLiteral("Desktop input could not be confirmed.");

// The pair expected when the user sees the general sentence and the reason tells the cases apart.
std::pair<QString, QString> unavailable(const char *reason)
{
    return {kUnreachable, QString::fromLatin1(reason)};
}

TEST(ScreenConnect, TicketFaultsFailBeforeAnySocketOpens)
{
    struct Case {
        const char *name;
        std::optional<QString> path;
        QString token;
        const char *reason;
    };
    // The path has to be exactly that of the ticket's bot: "b2" in a ticket for "b1" fails, and so
    // does the right path with "/x" added. A missing path and an empty token share one reason.
    const std::vector<Case> cases{
        {"another bot's path", QStringLiteral("/v1/computers/b2/screen"), "t",
         "screen_path_mismatch"},
        {"a path with more", QStringLiteral("/v1/computers/b1/screen/x"), "t",
         "screen_path_mismatch"},
        {"no path", std::nullopt, "t", "webrtc_not_offered"},
        {"an empty token", kPath, "", "webrtc_not_offered"},
    };
    for (const Case &test : cases) {
        Connection connection;
        connection.token = test.token;
        const auto outcome = connection.start(test.path);
        EXPECT_EQ(failureOf(*outcome), unavailable(test.reason)) << test.name;
        // The ticket is checked before anything is created, so there is neither a socket nor a
        // renderer to clean up.
        EXPECT_EQ(connection.connects, 0) << test.name;
        EXPECT_FALSE(connection.renderer) << test.name;
    }
}

TEST(ScreenConnect, OpensTheSignallingWithTheTokenAndSaysHello)
{
    Connection connection;
    const auto outcome = connection.start();
    // The https address becomes wss with host and port kept, and its trailing slash does not
    // double the one that starts the path.
    EXPECT_EQ(connection.lastUri, QUrl("wss://h.example:8443/v1/computers/b1/screen"));
    EXPECT_EQ(connection.lastToken, connection.token);
    EXPECT_EQ(connection.lastTimeout, 5000);
    // The hello goes out before the server has said anything, and its build is the connector's
    // packageBuild of 9.
    EXPECT_EQ(
        connection.channel->sent,
        (QList<QByteArray>{
            R"({"t":"hello","v":1,"platform":"macos","build":9,"codecs":{"h264":true,"vp8":true}})"}));
    connection.serverSends(kSession);
    connection.serverSends(offer(1));
    ASSERT_EQ(connection.peers.size(), 1u);
    // The servers come from the session frame, so a peer cannot be built before that frame has
    // arrived.
    EXPECT_EQ(connection.peer().iceServers,
              (QList<ScreenIceServer>{{{"stun:s.example"}, std::nullopt, std::nullopt}}));
    EXPECT_EQ(connection.channel->sentOfKind("answer"),
              (QList<QByteArray>{R"({"t":"answer","sdp":"answer-to-sdp-1"})"}));
    // Answering the offer is not enough; the connect finishes only when ICE reports a connection.
    EXPECT_FALSE(outcome->done);
    connection.ice(ScreenIceState::connected);
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->session) << failureOf(*outcome).first.toStdString();
    EXPECT_EQ(outcome->session->textureId(), 7);
}

TEST(ScreenConnect, RefusedUpgrades)
{
    struct Case {
        std::optional<int> status;
        std::pair<QString, QString> failure;
    };
    // Only 401 asks the user to sign in again, and it comes as a plain viewer exception. Another
    // status becomes part of the reason, and no status at all means the server was not reached.
    const std::vector<Case> cases{
        {403, unavailable("signaling_403")},
        {std::nullopt, unavailable("signaling_unreachable")},
        {401,
         {QStringLiteral("Your Orvo session ended. Sign in again."), QStringLiteral("(plain)")}},
    };
    for (const Case &test : cases) {
        Connection connection;
        connection.refusal = ScreenSignalingRefused(test.status);
        const auto outcome = connection.start();
        EXPECT_EQ(failureOf(*outcome), test.failure);
        // The renderer is created before the signalling opens, so a refusal has to release it, and
        // just once.
        ASSERT_TRUE(connection.renderer);
        EXPECT_EQ(connection.renderer->disposals, 1);
    }
}

TEST(ScreenConnect, TimeOutsOfTheOpen)
{
    Connection silent;
    const auto noSession = silent.start();
    // The session frame may take 5000 ms: at 4999 the connect still waits, and one more
    // millisecond ends it.
    silent.advance(4999);
    EXPECT_FALSE(noSession->done);
    silent.advance(1);
    EXPECT_EQ(failureOf(*noSession), unavailable("session_timeout"));
    // The channel was open by then, so the failed connect says goodbye before closing it.
    EXPECT_EQ(silent.channel->sentOfKind("bye").size(), 1);
    EXPECT_TRUE(silent.channel->closed);

    Connection noMedia;
    const auto noIce = noMedia.start();
    // Spends part of the first time limit to show that the second has a start of its own: at 3000
    // + 9999 = 12999 ms the connect still waits, and it fails 10000 ms after the session and offer
    // arrived.
    noMedia.advance(3000);
    noMedia.serverSends(kSession);
    noMedia.serverSends(offer(1));
    noMedia.advance(9999);
    EXPECT_FALSE(noIce->done);
    noMedia.advance(1);
    EXPECT_EQ(failureOf(*noIce), unavailable("ice_timeout"));
    EXPECT_TRUE(noMedia.peer().closed);

    // ICE that fails during the open is the open's own business: no reconnect frame.
    Connection failing;
    const auto failed = failing.start();
    failing.serverSends(kSession);
    failing.serverSends(offer(1));
    failing.ice(ScreenIceState::failed);
    failing.ice(ScreenIceState::disconnected);
    // In a live session, a disconnect of this length would send a reconnect frame.
    failing.advance(2000);
    EXPECT_TRUE(failing.channel->sentOfKind("reconnect").isEmpty());
    EXPECT_FALSE(failed->done);
    // 2000 + 8000 = 10000 ms, so the failed state neither shortened nor extended the limit.
    failing.advance(8000);
    EXPECT_EQ(failureOf(*failed), unavailable("ice_timeout"));
}

TEST(ScreenConnect, CancellingOrAClosingFrameDuringTheOpen)
{
    Connection cancelled;
    const auto outcome = cancelled.start();
    // Cancels while the connect waits for the session frame. It fails at once, without the clock
    // moving, and still says bye and releases the renderer.
    cancelled.cancellation->cancel();
    deliver();
    EXPECT_EQ(failureOf(*outcome), std::make_pair(kDesktopClosed, QStringLiteral("(plain)")));
    EXPECT_EQ(cancelled.channel->sentOfKind("bye").size(), 1);
    EXPECT_EQ(cancelled.renderer->disposals, 1);

    Connection elsewhere;
    const auto taken = elsewhere.start();
    elsewhere.serverSends(kSession);
    // The reason from the frame is passed on as the reason of the exception, next to a sentence
    // meant for the user.
    elsewhere.serverSends(R"({"t":"closing","reason":"opened_elsewhere"})");
    EXPECT_EQ(failureOf(*taken),
              std::make_pair(QStringLiteral("This screen was opened on another device."),
                             QStringLiteral("opened_elsewhere")));

    Connection broken;
    const auto garbled = broken.start();
    // A session frame without its fields is refused by the strict parser. The user gets the
    // general sentence, not the text of the parser.
    broken.serverSends(R"({"t":"session"})");
    EXPECT_EQ(failureOf(*garbled), std::make_pair(kEnded, QStringLiteral("protocol_error")));

    // A token cancelled before connect refuses at once.
    Connection early;
    early.cancellation->cancel();
    EXPECT_EQ(failureOf(*early.start()), std::make_pair(kDesktopClosed, QStringLiteral("(plain)")));
    EXPECT_EQ(early.connects, 0);
}

TEST(ScreenSessionEpochs, OffersAndCandidatesFollowTheNewestEpoch)
{
    Connection connection;
    const auto session = connection.live();
    // Epochs may skip numbers; any higher one replaces the peer and closes the old one.
    connection.serverSends(offer(5));
    ASSERT_EQ(connection.peers.size(), 2u);
    EXPECT_TRUE(connection.peers[0]->closed);
    // Epoch 3 is below the current 5, so this offer is ignored and no third peer appears.
    connection.serverSends(offer(3));
    EXPECT_EQ(connection.peers.size(), 2u);
    // Epoch 4 belongs to a replaced peer and is dropped, while 5 matches and goes to the current
    // one.
    connection.serverSends(candidate(4, "candidate:old"));
    connection.serverSends(candidate(5, "candidate:now"));
    EXPECT_EQ(connection.peer().remoteCandidates, QStringList{"candidate:now"});
    // A candidate may overtake its offer. This one for epoch 6 is held back, kept from the peer of
    // epoch 5, and handed over once offer 6 has created its peer.
    connection.serverSends(candidate(6, "candidate:early"));
    EXPECT_EQ(connection.peer().remoteCandidates, QStringList{"candidate:now"});
    connection.serverSends(offer(6));
    ASSERT_EQ(connection.peers.size(), 3u);
    EXPECT_EQ(connection.peer().remoteCandidates, QStringList{"candidate:early"});
    EXPECT_EQ(connection.channel->sentOfKind("answer").last(),
              QByteArray(R"({"t":"answer","sdp":"answer-to-sdp-6"})"));
}

TEST(ScreenSessionEpochs, LocalCandidatesOfTheCurrentPeerOnlyAndNeverMdns)
{
    Connection connection;
    const auto session = connection.live();
    const std::shared_ptr<FakePeer> first = connection.peers[0];
    first->candidates.add(
        {QStringLiteral("candidate:1 1 udp 1 10.0.0.2 5000 typ host"), QStringLiteral("0"), 0});
    // A name ending in ".local" is an mDNS name, which means nothing outside the local network.
    // The capitals show that case makes no difference.
    first->candidates.add(
        {QStringLiteral("candidate:2 1 udp 1 abcd.LOCAL 5000 typ host"), std::nullopt, 0});
    // Replaces the first peer, so the candidate it reports next is not sent on.
    connection.serverSends(offer(2));
    first->candidates.add(
        {QStringLiteral("candidate:3 1 udp 1 10.0.0.3 5000 typ host"), std::nullopt, 1});
    EXPECT_EQ(
        connection.channel->sentOfKind("candidate"),
        (QList<QByteArray>{
            R"({"t":"candidate","candidate":"candidate:1 1 udp 1 10.0.0.2 5000 typ host","mid":"0","mline":0})"}));
}

TEST(ScreenSessionRecovery, ShortDisconnectsAreRidden)
{
    Connection connection;
    const auto session = connection.live();
    connection.renderer->sizes.add(QSize(1280, 800));
    connection.ice(ScreenIceState::disconnected);
    // One millisecond short of the 2000 ms after which a reconnect is requested. Connecting again
    // cancels that wait, so the 5000 ms that follow send nothing either.
    connection.advance(1999);
    connection.ice(ScreenIceState::connected);
    connection.advance(5000);
    EXPECT_TRUE(connection.channel->sentOfKind("reconnect").isEmpty());
}

TEST(ScreenSessionRecovery, ALongDisconnectAsksForOneRenegotiation)
{
    Connection connection;
    // Moves the first statistics report far beyond the 12 seconds this test spans.
    connection.connector.statsIntervalMillis = 1'000'000;
    const auto session = connection.live();
    connection.renderer->sizes.add(QSize(1280, 800));
    std::vector<RemoteScreenEvent> events;
    const ScreenSubscription listening =
        session->events().listen([&](const RemoteScreenEvent &event) { events.push_back(event); });
    connection.ice(ScreenIceState::disconnected);
    connection.advance(2000);
    // The recovery is already under way, so the failed state adds no second reconnect frame.
    connection.ice(ScreenIceState::failed);
    EXPECT_EQ(connection.channel->sentOfKind("reconnect"),
              (QList<QByteArray>{R"({"t":"reconnect"})"}));
    EXPECT_EQ(events, (std::vector<RemoteScreenEvent>{
                          {RemoteScreenEventType::framebufferChanged, 1280, 800, {}}}));
    EXPECT_EQ(session->diagnostics().value().value("reconnecting"), QVariant(true));
    EXPECT_FALSE(session->sendInput(Json::array({Json{{"type", "key"}}})));

    connection.serverSends(offer(2));
    connection.ice(ScreenIceState::connected);
    // The recovered picture is announced with the last known size, since the new peer has not
    // reported one yet.
    EXPECT_EQ(events.back(), (RemoteScreenEvent{RemoteScreenEventType::frameReady, 1280, 800, {}}));
    EXPECT_EQ(session->diagnostics().value().value("reconnecting"), QVariant(false));
    // Passes the time limit of the recovery. No disconnected event follows, so the new connection
    // has called that limit off.
    connection.advance(10000);
    EXPECT_EQ(events.size(), 2u);
}

TEST(ScreenSessionRecovery, NoRecoveryWithinTenSecondsEndsTheSession)
{
    Connection connection;
    const auto session = connection.live();
    std::vector<RemoteScreenEvent> events;
    const ScreenSubscription listening =
        session->events().listen([&](const RemoteScreenEvent &event) { events.push_back(event); });
    connection.ice(ScreenIceState::failed);
    // A recovery has 10000 ms: nothing is reported at 9999, and the next millisecond ends the
    // session.
    connection.advance(9999);
    EXPECT_TRUE(events.empty());
    connection.advance(1);
    EXPECT_EQ(events, (std::vector<RemoteScreenEvent>{
                          {RemoteScreenEventType::disconnected, 0, 0, kEnded}}));
    // The value becomes false rather than going back to the unknown state it has before any status
    // message.
    EXPECT_EQ(session->control().value(), false);
    EXPECT_TRUE(session->canReconnect());
}

TEST(ScreenSessionEnds, ClosingReasonsAndOtherEnds)
{
    struct Case {
        const char *name;
        QByteArray frame; // empty: the signalling ends
        QString message;
        bool canReconnect;
    };
    // Reconnecting is ruled out only where the server says that the viewer lost the screen: opened
    // elsewhere or revoked. A stopped bot, a restart, a broken frame and a lost socket leave it
    // open. The broken frame is an offer with epoch 1.0, which the strict parser refuses.
    const std::vector<Case> cases{
        {"opened elsewhere", R"({"t":"closing","reason":"opened_elsewhere"})",
         QStringLiteral("This screen was opened on another device."), false},
        {"revoked", R"({"t":"closing","reason":"revoked"})",
         QStringLiteral("Your access to this screen ended."), false},
        {"bot stopped", R"({"t":"closing","reason":"bot_stopped"})",
         QStringLiteral("The computer stopped."), true},
        {"server restart", R"({"t":"closing","reason":"server_restart"})", kEnded, true},
        {"unparsable frame", R"({"t":"offer","sdp":"x","epoch":1.0})", kEnded, true},
        {"socket ended", {}, kEnded, true},
    };
    for (const Case &test : cases) {
        Connection connection;
        const auto session = connection.live();
        std::vector<RemoteScreenEvent> events;
        const ScreenSubscription listening = session->events().listen(
            [&](const RemoteScreenEvent &event) { events.push_back(event); });
        // An empty frame stands for a server that just goes away, which the session sees as the
        // end of its message stream.
        if (test.frame.isEmpty())
            connection.channel->incoming.close();
        else
            connection.serverSends(test.frame);
        deliver();
        // Comparing the whole list also shows that the end is reported once.
        EXPECT_EQ(events, (std::vector<RemoteScreenEvent>{
                              {RemoteScreenEventType::disconnected, 0, 0, test.message}}))
            << test.name;
        EXPECT_EQ(session->canReconnect(), test.canReconnect) << test.name;
        EXPECT_FALSE(session->sendInput(Json::array({Json{{"type", "key"}}}))) << test.name;
    }
}

TEST(ScreenSessionInput, RateGuardRefusesTheRestOfTheCall)
{
    Connection connection;
    // Pings travel on the control channel as well and would disturb the counts below, so they are
    // moved out of reach.
    connection.connector.statsIntervalMillis = 1'000'000;
    const auto session = connection.live();
    const Json key = Json::array({Json{{"type", "key"}}});
    EXPECT_FALSE(session->sendInput(key)) << "input is off until the viewer enables it";
    EXPECT_TRUE(connection.peer().control.isEmpty());
    session->setInputEnabled(true);
    // An empty list succeeds without a message and takes no place in the limit; otherwise only 1
    // of the two messages expected later would fit.
    EXPECT_TRUE(session->sendInput(Json::array()));
    // Each call holds one event and so makes one message, 998 in all.
    for (int i = 0; i < 998; ++i)
        ASSERT_TRUE(session->sendInput(key));
    Json three = Json::array();
    // 48 events make three batches of 16, which would be messages 999, 1000 and 1001.
    for (int i = 0; i < 48; ++i)
        three.push_back(Json{{"type", "key"}});
    // Messages 999 and 1000 go; the 1001st and the rest of the call do not.
    EXPECT_FALSE(session->sendInput(three));
    EXPECT_EQ(connection.peer().control.size(), 1000);
    // All 1000 messages carry the same time, since the clock stood still. After 999 ms they all
    // still count, and at 1000 ms they leave the window together.
    connection.advance(999);
    EXPECT_FALSE(session->sendInput(key));
    connection.advance(1);
    EXPECT_TRUE(session->sendInput(key));
    EXPECT_EQ(connection.peer().control.size(), 1001);

    // With the limit no longer in the way, the closed channel alone makes the call fail.
    connection.peer().controlOpen = false;
    EXPECT_FALSE(session->sendInput(key));
}

TEST(ScreenSessionInput, MovesTravelOnThePointerChannel)
{
    Connection connection;
    const auto session = connection.live();
    session->sendMove(1, 2);
    EXPECT_TRUE(connection.peer().pointer.isEmpty());
    session->setInputEnabled(true);
    session->sendMove(3, 4);
    // The move made while input was off was not numbered either, so the first one sent has "n" 1.
    EXPECT_EQ(connection.peer().pointer, (QList<QByteArray>{R"({"t":"mv","n":1,"x":3,"y":4})"}));
}

// Result of a barrier that runs on its own: ack on success, failure otherwise, and neither while
// done is false.
struct BarrierOutcome {
    std::optional<QString> ack;
    QString failure;
    bool done = false;
};

// The coroutine holds the session by shared pointer, so it stays alive while the barrier waits.
QCoro::Task<> settleBarrier(std::shared_ptr<DesktopRfbSession> session,
                            std::shared_ptr<BarrierOutcome> outcome)
{
    try {
        outcome->ack = co_await session->barrier();
    } catch (const DesktopViewerException &error) {
        outcome->failure = error.message();
    }
    outcome->done = true;
}

std::shared_ptr<BarrierOutcome> barrier(const std::shared_ptr<DesktopRfbSession> &session)
{
    auto outcome = std::make_shared<BarrierOutcome>();
    // The task runs on after being dropped; what a test sees on return is a barrier that was sent
    // or has already failed.
    settleBarrier(session, outcome);
    deliver();
    return outcome;
}

QString nonceOf(const QByteArray &message)
{
    return QString::fromStdString(Json::parse(message.toStdString())["nonce"].get<std::string>());
}

TEST(ScreenSessionBarrier, AcknowledgedUnknownEmptyAndLate)
{
    Connection connection;
    // Keeps pings off the control channel, so its last message is the barrier just sent.
    connection.connector.statsIntervalMillis = 1'000'000;
    const auto session = connection.live();

    const auto confirmed = barrier(session);
    ASSERT_EQ(connection.peer().control.size(), 1);
    const QString nonce = nonceOf(connection.peer().control.last());
    // 32 lower-case hex digits are 16 bytes.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(nonce).hasMatch())
        << nonce.toStdString();
    // An acknowledgement with a foreign nonce settles nothing, so the barrier goes on waiting for
    // its own.
    connection.peer().controlIn.add(R"({"t":"barrier_ack","nonce":"0123","ack":"x"})");
    deliver();
    EXPECT_FALSE(confirmed->done);
    connection.peer().controlIn.add(QByteArray(R"({"t":"barrier_ack","nonce":")") +
                                    nonce.toLatin1() + R"(","ack":"applied-7"})");
    deliver();
    EXPECT_EQ(confirmed->ack, QStringLiteral("applied-7"));

    // The nonce matches this time, but an empty "ack" confirms nothing and counts as a failure.
    const auto empty = barrier(session);
    connection.peer().controlIn.add(QByteArray(R"({"t":"barrier_ack","nonce":")") +
                                    nonceOf(connection.peer().control.last()).toLatin1() +
                                    R"(","ack":""})");
    deliver();
    EXPECT_EQ(empty->failure, kUnconfirmed);

    const auto late = barrier(session);
    // Each barrier has a nonce of its own, so a late acknowledgement cannot confirm a newer one.
    EXPECT_NE(nonceOf(connection.peer().control.last()), nonce);
    // The wait is limited to 3000 ms: still open at 2999, failed one millisecond later.
    connection.advance(2999);
    EXPECT_FALSE(late->done);
    connection.advance(1);
    EXPECT_EQ(late->failure, kUnconfirmed);

    connection.peer().controlOpen = false;
    // A barrier that cannot be sent fails at once; the clock does not move here.
    EXPECT_EQ(barrier(session)->failure, kUnconfirmed);
    connection.peer().controlOpen = true;

    // Closing the session must settle a barrier that still waits, and with the sentence about the
    // close instead of the one for a missing confirmation.
    const auto pending = barrier(session);
    test::await(session->close());
    deliver();
    EXPECT_EQ(pending->failure, kDesktopClosed);
    EXPECT_EQ(barrier(session)->failure, kUnconfirmed) << "no peer after close";
}

TEST(ScreenSessionBarrier, RefusedWhileReconnecting)
{
    Connection connection;
    const auto session = connection.live();
    connection.ice(ScreenIceState::failed);
    // The old peer could still take messages, but nothing is sent while the session recovers, as
    // the empty control list shows.
    EXPECT_EQ(barrier(session)->failure, kUnconfirmed);
    EXPECT_TRUE(connection.peer().control.isEmpty());
}

TEST(ScreenSessionControl, LenientControlMessages)
{
    Connection connection;
    const auto session = connection.live();
    FakePeer &peer = connection.peer();
    // Each of these is one the lenient reader refuses. The last would be a valid status but is
    // larger than the 65536 bytes allowed.
    for (const QByteArray &ignored :
         {QByteArray("not json"), QByteArray("[1]"), QByteArray(R"({"t":"cursor","shape":"hand"})"),
          QByteArray(R"({"t":"status","control":"yes"})"), QByteArray(R"({"t":"other"})"),
          QByteArray(R"({"t":"status","control":true,"pad":")") + QByteArray(70000, 'x') + "\"}"})
        peer.controlIn.add(ignored);
    deliver();
    // Both values are still unset, which differs from false: the server has not said anything
    // usable so far.
    EXPECT_EQ(session->control().value(), std::nullopt);
    EXPECT_EQ(session->cursorShape().value(), std::nullopt);
    peer.controlIn.add(R"({"t":"status","control":true})");
    peer.controlIn.add(R"({"t":"cursor","shape":"resize_row"})");
    peer.controlIn.add(R"({"t":"hello","encoder":"vp8","w":1920,"h":1080})");
    deliver();
    EXPECT_EQ(session->control().value(), true);
    EXPECT_EQ(session->cursorShape().value(), QStringLiteral("resize_row"));
    // The hello feeds the diagnostics, where "w" appears as "width".
    EXPECT_EQ(session->diagnostics().value().value("encoder"), QVariant("vp8"));
    EXPECT_EQ(session->diagnostics().value().value("width").toLongLong(), 1920);
}

// Mutated "ctl" messages are read leniently: never an error, never an end of the session.
TEST(ScreenSessionControl, BoundedMutationsAreIgnoredOrApplied)
{
    Connection connection;
    const auto session = connection.live();
    std::vector<RemoteScreenEvent> events;
    const ScreenSubscription listening =
        session->events().listen([&](const RemoteScreenEvent &event) { events.push_back(event); });
    const QList<QByteArray> seeds{
        R"({"t":"hello","encoder":"vp8","w":1920,"h":1080})",
        R"({"t":"status","control":true})",
        R"({"t":"cursor","shape":"text"})",
        R"({"t":"barrier_ack","nonce":"00112233445566778899aabbccddeeff","ack":"ok"})",
        R"({"t":"pong","c":1700000000000,"s":1700000000100})",
    };
    // The fixed seed makes a failing run repeatable.
    QRandomGenerator random(841);
    const QByteArray alphabet = "{}[]\",:0123456789.-e\\tfn \x01\xff";
    for (int round = 0; round < 3000; ++round) {
        QByteArray message = seeds[random.bounded(seeds.size())];
        // Up to four edits, each replacing one byte or removing one to three, as long as bytes are
        // left.
        for (int e = 0, edits = 1 + random.bounded(4); e < edits && !message.isEmpty(); ++e) {
            const int at = random.bounded(message.size());
            if (random.bounded(2) == 0)
                message[at] = alphabet[random.bounded(alphabet.size())];
            else
                message.remove(at, 1 + random.bounded(3));
        }
        connection.peer().controlIn.add(message);
    }
    deliver();
    // Many of the messages may have changed the control state or the cursor, so only the absence
    // of an end is checked.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(session->canReconnect());
}

TEST(ScreenSessionStats, ReportsThenPingsEveryFiveSeconds)
{
    Connection connection;
    const auto session = connection.live();
    connection.peer().summary.pair = QStringLiteral("host");
    connection.peer().summary.fps = 30;
    connection.advance(4999);
    EXPECT_TRUE(connection.channel->sentOfKind("stats").isEmpty());
    connection.advance(1);
    // Values the peer did not give are left out of the frame, and "ping_ms" is missing because no
    // pong has come yet.
    EXPECT_EQ(connection.channel->sentOfKind("stats"),
              (QList<QByteArray>{R"({"t":"stats","fps":30,"pair":"host"})"}));
    // Read right after the report, while the clock still stands at the time the ping was sent. The
    // pong has to return this value.
    const std::int64_t first = connection.clock.now().millis();
    EXPECT_EQ(connection.peer().control,
              (QList<QByteArray>{R"({"t":"ping","id":1,"c":)" + QByteArray::number(first) + "}"}));

    // A pong of 30 ms, then one of 40 ms: the latest round trip is reported, the offset stays
    // with the best.
    connection.clock.advance(30);
    connection.peer().controlIn.add(R"({"t":"pong","c":)" + QByteArray::number(first) + R"(,"s":)" +
                                    QByteArray::number(first + 1000) + "}");
    deliver();
    // The server's time is compared with the middle of the round trip: it was 1000 ahead of the
    // sending time, less half of 30, which gives 985.
    EXPECT_EQ(session->diagnostics().value().value("clock_offset_ms").toLongLong(), 985);
    EXPECT_EQ(session->diagnostics().value().value("ping_rtt_ms").toLongLong(), 30);
    // 30 + 4970 = 5000 ms since the last report, so the second one is due and carries the round
    // trip measured before it.
    connection.advance(4970);
    const std::int64_t second = connection.clock.now().millis();
    EXPECT_EQ(connection.peer().control.last(),
              R"({"t":"ping","id":2,"c":)" + QByteArray::number(second) + "}");
    EXPECT_EQ(connection.channel->sentOfKind("stats").last(),
              QByteArray(R"({"t":"stats","fps":30,"pair":"host","ping_ms":30})"));
    // This round trip of 40 ms would give an offset of 5000 - 20 = 4980. It is slower than the
    // first, so its estimate is less exact and the offset remains at 985.
    connection.clock.advance(40);
    connection.peer().controlIn.add(R"({"t":"pong","c":)" + QByteArray::number(second) +
                                    R"(,"s":)" + QByteArray::number(second + 5000) + "}");
    deliver();
    EXPECT_EQ(session->diagnostics().value().value("ping_ms").toLongLong(), 30)
        << "ping_ms changes at the next report";
    // 40 + 4960 completes the next 5000 ms, and the report takes over the new round trip.
    connection.advance(4960);
    EXPECT_EQ(session->diagnostics().value().value("ping_ms").toLongLong(), 40);
    EXPECT_EQ(session->diagnostics().value().value("clock_offset_ms").toLongLong(), 985);
    EXPECT_EQ(connection.channel->sentOfKind("stats").last(),
              QByteArray(R"({"t":"stats","fps":30,"pair":"host","ping_ms":40})"));
    EXPECT_EQ(session->diagnostics().value().value("pair"), QVariant("host"));
    // The peer never gave this value, yet the diagnostics keep the key with a null, unlike the
    // stats frame, which leaves it out.
    EXPECT_TRUE(session->diagnostics().value().contains("rtt_ms"));
    EXPECT_TRUE(session->diagnostics().value().value("rtt_ms").isNull());
}

TEST(ScreenSessionClose, ClosesOnceAndReleasesEverything)
{
    Connection connection;
    const auto session = connection.live();
    bool done = false;
    // The second callback runs when the event stream ends, which is how a listener learns of a
    // close the viewer asked for.
    const ScreenSubscription listening =
        session->events().listen([](const RemoteScreenEvent &) {}, [&] { done = true; });
    test::await(session->close());
    // The second close has to return normally and repeat nothing, which the counts of one bye and
    // one disposal confirm.
    test::await(session->close());
    EXPECT_EQ(connection.channel->sentOfKind("bye").size(), 1);
    EXPECT_TRUE(connection.channel->closed);
    EXPECT_TRUE(connection.peer().closed);
    EXPECT_EQ(connection.renderer->disposals, 1);
    EXPECT_TRUE(done);
    connection.advance(60000);
    EXPECT_TRUE(connection.channel->sentOfKind("stats").isEmpty());
}

TEST(ScreenSessionClose, ADroppedHandleStillSaysByeAndReleases)
{
    Connection connection;
    // The outcome inside live() is gone by now, so this drops the last handle without a call to
    // close(). The cleanup then has to finish without the owner.
    connection.live().reset();
    deliver();
    EXPECT_EQ(connection.channel->sentOfKind("bye").size(), 1);
    EXPECT_TRUE(connection.channel->closed);
    EXPECT_TRUE(connection.peer().closed);
    EXPECT_EQ(connection.renderer->disposals, 1);
}

TEST(ScreenSessionOverSignaling, OpensRenegotiatesAndEndsOverTheStandIn)
{
    test::FakeControlPlane server;
    // Path and token are the ones Connection uses, so the upgrade is accepted.
    test::ScreenSignalingStandIn screen(server, "/v1/computers/b1/screen", "token-sentinel-84");
    screen.offerAfterSession = true;
    Connection connection;
    connection.settings = {server.baseUrl(), QString::fromUtf8(server.caPem())};
    // Replaces only the signalling; peers, renderer and clock remain fakes. Since fakeConnect() no
    // longer runs, channel stays null and serverSends() cannot be used here.
    connection.connector.connectSignaling = &connectScreenSignaling;
    const auto outcome = connection.start();
    // Real sockets need the event loop, which deliver() does not run, so each exchange with the
    // server is awaited this way.
    ASSERT_TRUE(test::processEventsUntil([&] { return screen.frames().size() >= 2; }));
    // The SDP travels inside JSON, so its line breaks are expected as two-character escapes.
    EXPECT_EQ(
        screen.frames(),
        (QList<QByteArray>{
            R"({"t":"hello","v":1,"platform":"macos","build":9,"codecs":{"h264":true,"vp8":true}})",
            R"({"t":"answer","sdp":"answer-to-)" +
                QByteArray(test::ScreenSignalingStandIn::defaultSdp())
                    .replace("\r", "\\r")
                    .replace("\n", "\\n") +
                R"("})"}));
    ASSERT_EQ(connection.peers.size(), 1u);
    connection.ice(ScreenIceState::connected);
    ASSERT_TRUE(test::processEventsUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->session);
    const auto session = outcome->session;

    connection.ice(ScreenIceState::failed);
    ASSERT_TRUE(test::processEventsUntil([&] { return connection.peers.size() == 2; }));
    // Index 2 follows the hello and the first answer.
    EXPECT_EQ(screen.frames()[2], QByteArray(R"({"t":"reconnect"})"));
    EXPECT_TRUE(connection.peers[0]->closed);

    std::vector<RemoteScreenEvent> events;
    const ScreenSubscription listening =
        session->events().listen([&](const RemoteScreenEvent &event) { events.push_back(event); });
    screen.sendClosing("revoked");
    ASSERT_TRUE(test::processEventsUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events.front().message, QStringLiteral("Your access to this screen ended."));
    EXPECT_FALSE(session->canReconnect());
    // The session has already ended, but closing it still sends the bye and shuts the socket
    // properly; 1000 is the WebSocket code for a normal closure.
    test::await(session->close());
    ASSERT_TRUE(test::processEventsUntil([&] { return screen.clientCloseCode().has_value(); }));
    EXPECT_EQ(screen.frames().last(), QByteArray(R"({"t":"bye"})"));
    EXPECT_EQ(screen.clientCloseCode(), 1000);
}

TEST(ScreenRateGuard, WindowOfOneSecond)
{
    ManualClock clock;
    // Admits three calls in any span of 1000 ms.
    ScreenRateGuard guard(clock, 3);
    EXPECT_TRUE(guard.admit());
    clock.advance(500);
    EXPECT_TRUE(guard.admit());
    // Calls at 0, 500 and 500 ms fill the window, so the next one is refused.
    EXPECT_TRUE(guard.admit());
    EXPECT_FALSE(guard.admit());
    // At 999 ms the first call still counts. At 1000 ms it drops out and frees one place; the
    // refused calls took none, or the last one would fail too.
    clock.advance(499);
    EXPECT_FALSE(guard.admit());
    clock.advance(1);
    EXPECT_TRUE(guard.admit());
}

TEST(DesktopViewerCancellation, CallbacksRunOnceAndUnregister)
{
    DesktopViewerCancellation token;
    int first = 0;
    int second = 0;
    token.registerOnCancel([&] { ++first; });
    // Registering returns a function that takes the callback out again; called before the cancel,
    // it keeps second at 0.
    const auto unregister = token.registerOnCancel([&] { ++second; });
    // An exception from a callback must not come out of cancel().
    token.registerOnCancel([] { throw std::runtime_error("ignored"); });
    unregister();
    EXPECT_NO_THROW(token.throwIfCancelled());
    token.cancel();
    // The callbacks were used up by the first cancel, so repeating it changes nothing.
    token.cancel();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    int late = 0;
    // Once cancelled, the token runs a new callback during registration, so whoever registers late
    // does not miss the cancel.
    token.registerOnCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_THROW(token.throwIfCancelled(), DesktopViewerException);
}

} // namespace
} // namespace orvo
