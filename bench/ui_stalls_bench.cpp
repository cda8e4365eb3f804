// The UI thread of the real home, signed in to the demo control plane with a heavy account (50
// bots, 20,000 messages of history, all of it in the local store as after earlier sessions):
// 200 heartbeat ticks with 50 conversation switches, 20 sends whose replies stream in over the
// following ticks, and the timeline scrolled on every tick. A 1 ms timer on the UI thread measures
// the gaps of the event loop; the run reports the longest gap and the 99th percentile beside the
// same loop over the same home left idle. Goals: longest stall <= 16 ms, p99 <= 4 ms.
//
// The demo service answers from a thread of its own, so that its work is not counted as the
// client's. The heartbeat runs on the home's clock seam: a tick is one advance of a manual clock
// (which also moves the service's clock, so the scripted replies stream tick by tick).
//
// A second run signs in to the demo account as it ships, starts Atlas's computer with the
// workspace's computer button and opens its desktop once ready, with the same figures. A third
// keeps Nova's chat open while the heartbeat runs on until the mail and text watcher announces the
// demo's new text and mail (a contact writes two minutes after the start) and Nova turns idle.

#include "core/clock.h"
#include "models/chat_records.h"
#include "models/orvo_data.h"
#include "models/server_identity.h"
#include "platform/directories.h"
#include "services/auth/auth_api.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/notifications/orvo_notifications.h"
#include "services/store/app_store.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/design/theme.h"
#include "ui/home/app_lifecycle.h"
#include "ui/home/home_state.h"
#include "ui/home/orvo_home.h"
#include "ui/widgets/bot_presence.h"

#include "control_plane_thread.h"
#include "counting_notifications.h"
#include "demo_routes.h"
#include "demo_service.h"
#include "event_loop.h"
#include "home_window.h"
#include "support/fake_control_plane.h"

#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"
#include "ui_stalls_report.h"

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace orvo::bench {
namespace {

constexpr int kStallBots = 50;
constexpr int kStallExchangesPerBot = 200; // two messages each: 20,000 in all
constexpr int kStallTicks = 200;
constexpr int kStallBotsLoadedFirst = 5;
constexpr int kStallSwitches = 50;
constexpr int kStallSends = 20;
// Real time the event loop runs after each tick, in both loops.
constexpr int kStallSliceMs = 60;
const QString kStallPassword = QStringLiteral("ui-stalls-password");
// The bot of the demo account whose computer the second run starts.
const QString kStallDemoBot = QStringLiteral("atlas");

using OrderedJson = nlohmann::ordered_json;

QString stallBotId(int b)
{
    return QStringLiteral("crew-%1").arg(b, 2, 10, QLatin1Char('0'));
}

// Message texts of the kinds a chat holds: plain lines, Markdown with lists and links, code.
QString stallPrompt(int b, int i)
{
    switch (i % 4) {
    case 0:
        return QStringLiteral("Can you summarise what changed in the %1 report this week?").arg(i);
    case 1:
        return QStringLiteral("Draft a short note to the team about item %1, friendly but brief.")
            .arg(i + b);
    case 2:
        return QStringLiteral("Why does this loop never end?\n```cpp\nfor (int i = 0; i < n; --i)\n"
                              "    total += i;\n```");
    default:
        return QStringLiteral("Compare https://example.com/plans/%1 with last quarter's numbers.")
            .arg(i);
    }
}

QString stallReply(int b, int i)
{
    switch (i % 3) {
    case 0:
        return QStringLiteral("Here is where it stands:\n\n- **Revenue** is up 4% on week %1\n"
                              "- Two open risks, both owned\n- Nothing blocks the launch\n\n"
                              "Details are in [the tracker](https://example.com/tracker/%2).")
            .arg(i)
            .arg(b);
    case 1:
        return QStringLiteral(
            "The counter runs downwards, so `i < n` stays true forever. Count up:\n"
            "```cpp\nfor (int i = 0; i < n; ++i)\n    total += i;\n```\n"
            "That ends after n steps.");
    default:
        return QStringLiteral("Done. I kept it to three sentences and left the dates out, since "
                              "they are still moving. Tell me if you want a longer version for "
                              "the newsletter.");
    }
}

// The demo data file with the heavy account's bots in place of the demo's three; the answers
// and fixed replies stay the demo's own, with no answer that waits for a question.
QByteArray heavyDemoData()
{
    QFile shipped(test::DemoService::defaultDataFile());
    if (!shipped.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the demo data file");
    OrderedJson data = OrderedJson::parse(shipped.readAll().toStdString());
    OrderedJson bots = OrderedJson::array();
    for (int b = 0; b < kStallBots; ++b) {
        OrderedJson history = OrderedJson::array();
        for (int i = 0; i < kStallExchangesPerBot; ++i) {
            const int hoursAgo = (kStallExchangesPerBot - i) * 7;
            history.push_back({{"ago", QStringLiteral("%1h").arg(hoursAgo).toStdString()},
                               {"prompt", stallPrompt(b, i).toStdString()},
                               {"reply", stallReply(b, i).toStdString()},
                               {"reply_after_s", 20 + i % 30}});
        }
        const bool running = b % 2 == 0;
        bots.push_back({{"id", stallBotId(b).toStdString()},
                        {"name", QStringLiteral("Crew %1").arg(b).toStdString()},
                        {"description", "A teammate of the benchmark."},
                        {"instructions", ""},
                        {"conversation_id", ("conv-" + stallBotId(b)).toStdString()},
                        {"computer",
                         {{"state", running ? "running" : "stopped"},
                          {"desired_state", running ? "running" : "stopped"},
                          {"actual_state", running ? "running" : "stopped"},
                          {"desktop_ready", running}}},
                        {"history", std::move(history)}});
    }
    data["bots"] = std::move(bots);
    data["keywords"] = OrderedJson::array();
    data["rotation"] = {"plain", "attachment", "plain", "research"};
    return QByteArray::fromStdString(data.dump());
}

// The account as the client's store holds it after earlier sessions: every bot, and every
// message of every history as the history load left it (under the service's ids and times, read
// when its run started, addressable), so that loading the history again changes nothing.
QByteArray heavyStoreFile(qint64 serviceStartMs)
{
    OrvoData data;
    for (int b = 0; b < kStallBots; ++b) {
        Bot bot;
        bot.id = stallBotId(b);
        bot.name = QStringLiteral("Crew %1").arg(b);
        bot.description = QStringLiteral("A teammate of the benchmark.");
        data.bots.append(std::make_shared<const Bot>(bot));

        Conversation conversation;
        conversation.id = QStringLiteral("conv-") + bot.id;
        conversation.title = bot.name;
        conversation.botIds = {bot.id};
        for (int i = 0; i < kStallExchangesPerBot; ++i) {
            const QString runId = test::DemoService::historyRunId(bot.id, i);
            const qint64 at = serviceStartMs - qint64(kStallExchangesPerBot - i) * 7 * 3'600'000;
            ChatMessage user;
            user.id = QStringLiteral("run:%1:user").arg(runId);
            user.role = MessageRole::user;
            user.content = stallPrompt(b, i);
            user.createdAt = Instant::fromMillis(at, true);
            user.botId = bot.id;
            user.receipt = MessageReceipt::read;
            user.readAt = Instant::fromMillis(at + 2000, true);
            user.addressable = true;
            ChatMessage reply;
            reply.id = QStringLiteral("run:%1:assistant").arg(runId);
            reply.role = MessageRole::assistant;
            reply.content = stallReply(b, i);
            reply.createdAt = Instant::fromMillis(at + (20 + i % 30) * 1000, true);
            reply.botId = bot.id;
            reply.runId = runId;
            reply.addressable = true;
            conversation.messages.append(std::make_shared<const ChatMessage>(std::move(user)));
            conversation.messages.append(std::make_shared<const ChatMessage>(std::move(reply)));
            if (i == 0)
                conversation.createdAt = Instant::fromMillis(at, true);
            conversation.updatedAt = Instant::fromMillis(at, true);
        }
        data.conversations.append(std::make_shared<const Conversation>(std::move(conversation)));
    }
    return data.encode();
}

// The demo control plane on a thread of its own. Its clock starts at `startMs` exactly, so that
// the history it tells has the times the store file was written with, and runs `offsetMs` ahead
// of real time, so that the bench moves it along with the home's manual clock.
class StallDemoServer {
public:
    StallDemoServer(const QString &dataFile, qint64 startMs,
                    std::shared_ptr<std::atomic<qint64>> offsetMs)
        : m_server([this, dataFile, startMs, offsetMs](test::FakeControlPlane &server) {
              server.answerUnscripted();
              test::DemoRoutesOptions options;
              options.dataFile = dataFile;
              options.password = kStallPassword;
              // Read on the service's thread only.
              auto sinceStart = std::make_shared<QElapsedTimer>();
              options.clock = [startMs, offsetMs, sinceStart] {
                  if (!sinceStart->isValid())
                      sinceStart->start();
                  return startMs + sinceStart->elapsed() + offsetMs->load();
              };
              m_username = test::installDemoRoutes(server, options).username;
          })
    {}
    ControlPlaneSettings settings() const { return m_server.settings(); }
    QString username() const { return m_username; }

private:
    QString m_username;
    ControlPlaneThread m_server;
};

// The application object of the bench. With ORVO_UI_STALLS_LIST_MS set, every event that the
// event loop itself delivers and that takes longer than that many milliseconds is printed with its
// steady-clock span, receiver and type; at the end the slow events are summed by receiver and
// type, and the time of every paint event by widget, so that a stall in the list can be told by
// what ran in it.
class StallApplication : public QApplication {
public:
    using QApplication::QApplication;
    ~StallApplication() override
    {
        if (m_listAboveMs <= 0)
            return;
        std::fprintf(stderr, "slow events by receiver and type:\n");
        printTotals(m_slowTotals);
        std::fprintf(stderr, "paint events by widget:\n");
        printTotals(m_paintTotals);
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_listAboveMs <= 0)
            return QApplication::notify(receiver, event);
        // Paint events come inside the window's update request; they are summed at any depth.
        const bool paint = event->type() == QEvent::Paint;
        const bool outermost = m_depth == 0;
        if (!paint && !outermost)
            return QApplication::notify(receiver, event);
        // The receiver may be gone once the event is handled.
        const QString what = QStringLiteral("%1 '%2' event %3")
                                 .arg(QString::fromLatin1(receiver->metaObject()->className()),
                                      receiver->objectName().section(QLatin1Char(':'), 0, 0))
                                 .arg(int(event->type()));
        ++m_depth;
        const auto start = std::chrono::steady_clock::now();
        const bool handled = QApplication::notify(receiver, event);
        const auto end = std::chrono::steady_clock::now();
        --m_depth;
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        if (paint)
            add(m_paintTotals, what, ms);
        if (outermost && ms > m_listAboveMs) {
            std::fprintf(stderr, "event %.1f ms from %lld to %lld ns: %s\n", ms,
                         static_cast<long long>(start.time_since_epoch().count()),
                         static_cast<long long>(end.time_since_epoch().count()), qPrintable(what));
            add(m_slowTotals, what, ms);
        }
        return handled;
    }

private:
    using Totals = QMap<QString, std::pair<double, int>>;
    static void add(Totals &totals, const QString &what, double ms)
    {
        auto &total = totals[what];
        total.first += ms;
        ++total.second;
    }
    static void printTotals(const Totals &totals)
    {
        for (auto it = totals.cbegin(); it != totals.cend(); ++it)
            std::fprintf(stderr, "  %9.1f ms in %5d: %s\n", it->first, it->second,
                         qPrintable(it.key()));
    }

    int m_depth = 0;
    Totals m_slowTotals;
    Totals m_paintTotals;
    const double m_listAboveMs = qEnvironmentVariableIntValue("ORVO_UI_STALLS_LIST_MS");
};

QCoro::Task<> signInTo(ControlPlaneSettings settings, QString username,
                       std::optional<OrvoAuthSession> *session)
{
    HttpOrvoAuthApi auth;
    QCoro::Task<OrvoAuthSession> login = auth.login(settings, username, kStallPassword);
    *session = co_await std::move(login);
}

// The accounts the home is signed in to: the heavy account, or the demo's own as it ships (its
// three bots, nothing stored locally yet).
enum class StallAccount { heavy, demo };

// The signed-in home of the account in a window of the host's size.
struct StallWorld {
    explicit StallWorld(StallAccount account = StallAccount::heavy)
    {
        Directories::setRootForTesting(root.path());
        const bool heavy = account == StallAccount::heavy;
        QString dataFile = test::DemoService::defaultDataFile();
        if (heavy) {
            dataFile = root.filePath(QStringLiteral("heavy_demo_account.json"));
            QFile data(dataFile);
            if (!data.open(QIODevice::WriteOnly) || data.write(heavyDemoData()) < 0)
                throw std::runtime_error("cannot write the heavy demo data");
        }
        const qint64 serviceStartMs = QDateTime::currentMSecsSinceEpoch();
        server = std::make_unique<StallDemoServer>(dataFile, serviceStartMs, serviceOffsetMs);
        const ControlPlaneSettings settings = server->settings();

        std::optional<OrvoAuthSession> signedIn;
        QCoro::waitFor(signInTo(settings, server->username(), &signedIn));
        const OrvoAuthSession session = *signedIn;
        const QString directory = Directories::orvoData() + QStringLiteral("/accounts/") +
                                  accountStorageNamespace(settings, session.user().id);
        QDir().mkpath(directory);
        if (heavy) {
            QFile storeFile(directory + QStringLiteral("/orvo.json"));
            if (!storeFile.open(QIODevice::WriteOnly) ||
                storeFile.write(heavyStoreFile(serviceStartMs)) < 0)
                throw std::runtime_error("cannot write the account file");
        }
        store = QCoro::waitFor(AppStore::openForAccount(settings, session.user().id));

        OrvoHomeInputs inputs;
        inputs.key = QStringLiteral("account-ui-stalls");
        inputs.store = store;
        inputs.accessToken = session.accessToken();
        inputs.username = server->username();
        inputs.settings = settings;
        inputs.sessionRegistry = std::make_shared<SessionRequestRegistry>();
        inputs.onSignOut = [] {};
        inputs.onSessionExpired = [] {};
        OrvoHomeEnvironment environment;
        environment.clock = &clock;
        environment.lifecycle = &lifecycle;
        QCoro::waitFor(notifications.initialize());
        environment.notifications = &notifications;
        // The app's theme, as its entry applies it: the fonts, palette and thin scroll bars that
        // users see and that the paints below cost.
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        home = showHomeInHostWindow(window, std::move(inputs), std::move(environment));
        if (!QTest::qWaitForWindowExposed(&window))
            throw std::runtime_error("the window was not shown");
        // Start-up: the computers, then the workspace and newest history of one bot after the
        // other. On a busy machine that takes minutes for 50 bots; the loops start once agent
        // runs are known and a few bots are loaded, so the rest of the load runs under both.
        // The demo account waits for Atlas, the bot its benchmark works with.
        if (!pumpUntil(
                [this, heavy] {
                    const auto &loaded = home->state()->runs.chatStateLoadedBots;
                    return (heavy ? loaded.size() >= kStallBotsLoadedFirst
                                  : loaded.contains(kStallDemoBot)) &&
                           home->state()->session.agentRunsAvailable;
                },
                300'000))
            throw std::runtime_error(
                QStringLiteral("the home did not load the chat state: %1 bots loaded, "
                               "agent runs %2")
                    .arg(home->state()->runs.chatStateLoadedBots.size())
                    .arg(home->state()->session.agentRunsAvailable ? "available" : "unavailable")
                    .toStdString());
        pumpFor(500);
    }
    ~StallWorld()
    {
        delete home;
        store.reset();
        pumpFor(200);
        server.reset();
        Directories::setRootForTesting(QString());
    }

    // One heartbeat: the home's clock and the service's move 2 s.
    void tick()
    {
        *serviceOffsetMs += OrvoHomeState::kHeartbeatMillis;
        clock.advance(OrvoHomeState::kHeartbeatMillis);
    }

    // Bot `b`'s conversation, or the next one after it whose workspace the home has loaded: a
    // message is sent only once the bot's workspace is known, and the start-up load of the 50
    // bots runs on under the loop, so a switch to a bot still waiting would leave the sends of
    // the next ticks nowhere to go.
    void switchTo(int b)
    {
        for (int step = 0; step < kStallBots; ++step) {
            const QString botId = stallBotId((b + step) % kStallBots);
            if (!home->state()->conversations.workspaces.contains(botId))
                continue;
            if (const ConversationPtr conversation =
                    store->conversationById(QStringLiteral("conv-") + botId))
                home->state()->selectConversation(conversation);
            return;
        }
    }

    // Types `text` into the composer and presses Enter, unless the home is still sending the
    // previous message (its composer then takes no new one): false when nothing was typed.
    bool send(const QString &text)
    {
        if (home->state()->runs.sendingConversationId)
            return false;
        QWidget *field = nullptr;
        for (QWidget *candidate :
             window.findChildren<QWidget *>(QStringLiteral("chat-composer-field"))) {
            if (candidate->isVisible() && candidate->isEnabled())
                field = candidate;
        }
        if (!field)
            return false;
        field->setFocus();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        return true;
    }

    // A few notches of the mouse wheel over the timeline, upwards or downwards.
    void scroll(bool up)
    {
        QWidget *viewport = window.findChild<QWidget *>(QStringLiteral("chat-timeline-viewport"));
        if (!viewport || !viewport->isVisible())
            return;
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        for (int notch = 0; notch < 3; ++notch) {
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &wheel);
        }
    }

    // How many of `prompts` were answered: their "run:<id>:user" message has its
    // "run:<id>:assistant" beside it.
    int repliesTo(const QStringList &prompts) const
    {
        int replies = 0;
        for (const ConversationPtr &conversation : store->data()->conversations) {
            QSet<QString> ids;
            for (const ChatMessagePtr &message : conversation->messages)
                ids.insert(message->id);
            for (const ChatMessagePtr &message : conversation->messages) {
                if (message->role == MessageRole::user && prompts.contains(message->content) &&
                    message->id.endsWith(QLatin1String(":user")) &&
                    ids.contains(message->id.chopped(4) + QStringLiteral("assistant")))
                    ++replies;
            }
        }
        return replies;
    }

    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/ui-stalls-bench-XXXXXX")};
    std::shared_ptr<std::atomic<qint64>> serviceOffsetMs = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<CountingNotifications> notices = std::make_shared<CountingNotifications>();
    OrvoNotifications notifications{notices};
    std::unique_ptr<StallDemoServer> server;
    ManualClock clock{Instant::fromMillis(QDateTime::currentMSecsSinceEpoch(), true)};
    AppLifecycle lifecycle;
    std::shared_ptr<AppStore> store;
    QWidget window;
    OrvoHome *home = nullptr;
};

struct StallFigures {
    double longestMs = 0;
    double p99Ms = 0;
};

// The loop of both runs: kStallTicks slices of kStallSliceMs; the busy run acts on the home at
// the start of each slice.
StallFigures stallLoop(StallWorld *busy, QStringList *sentPrompts)
{
    UiGapMeter meter;
    meter.start();
    int switches = 0;
    int sends = 0;
    int sendsDue = 0;
    for (int t = 0; t < kStallTicks; ++t) {
        if (busy) {
            if (t % (kStallTicks / kStallSwitches) == 0 && switches < kStallSwitches) {
                meter.enter("a conversation switch");
                busy->switchTo((switches++ * 7) % kStallBots);
            }
            // A tick after a switch at the earliest, never in the tick of one: the composer of
            // the conversation just chosen is laid out after the frame.
            if (t % (kStallTicks / kStallSends) == 3 && sendsDue < kStallSends)
                ++sendsDue;
            // A send falls due every ten ticks; one that finds the previous message still being
            // sent (its local writes and the submission can take longer than ten ticks on a busy
            // machine) waits for the next tick, as a person would wait for the composer.
            if (sends < sendsDue) {
                meter.enter("a send");
                const QString prompt =
                    QStringLiteral("Benchmark message %1: how is the plan going?").arg(sends);
                if (busy->send(prompt)) {
                    sentPrompts->append(prompt);
                    ++sends;
                }
            }
            meter.enter("scrolling");
            busy->scroll(t % 8 < 5);
            meter.enter("a heartbeat tick");
            busy->tick();
            meter.enter("the events after a tick");
        }
        pumpFor(kStallSliceMs);
    }
    meter.stop();
    return StallFigures{meter.longestMs(), meter.percentileMs(0.99)};
}

void BM_UiStallsHeavyAccount(benchmark::State &state)
{
    StallWorld world;
    for (auto _ : state) {
        const StallFigures idle = stallLoop(nullptr, nullptr);
        QStringList prompts;
        const StallFigures busy = stallLoop(&world, &prompts);
        // The last replies stream in over a few more ticks (at most 30); not measured.
        for (int t = 0; t < 30 && world.repliesTo(prompts) < prompts.size(); ++t) {
            world.tick();
            pumpFor(kStallSliceMs);
        }
        state.counters["idle_longest_ms"] = idle.longestMs;
        state.counters["idle_p99_ms"] = idle.p99Ms;
        state.counters["longest_ms"] = busy.longestMs;
        state.counters["p99_ms"] = busy.p99Ms;
        state.counters["sends"] = prompts.size();
        state.counters["replies"] = world.repliesTo(prompts);
        state.counters["bots_loaded"] = world.home->state()->runs.chatStateLoadedBots.size();
    }
}
BENCHMARK(BM_UiStallsHeavyAccount)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The computer button of the demo account: Atlas's stopped computer is started, its desktop comes
// up after a few heartbeat ticks of polling, and the button then opens the desktop's viewer, which
// is closed again. The event loop is measured from the first press until the button's mark is
// released, beside the same home left idle for as long.
constexpr int kDesktopTimeoutMs = 60'000;

void pressComputerButton(QWidget &window)
{
    auto *button = window.findChild<QAbstractButton *>(QStringLiteral("workspace-action-computer"));
    if (!button || !button->isVisible() || !button->isEnabled())
        throw std::runtime_error("the workspace's computer button is not shown");
    QTest::mouseClick(button, Qt::LeftButton);
}

QWidget *shownDesktopViewer()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("desktop-viewer") && widget->isVisible())
            return widget;
    return nullptr;
}

void BM_UiStallsAtlasDesktop(benchmark::State &state)
{
    StallWorld world(StallAccount::demo);
    OrvoHomeState &home = *world.home->state();
    const BotPtr atlas = home.storedBot(kStallDemoBot);
    if (!atlas)
        throw std::runtime_error("the demo account has no Atlas");
    QCoro::waitFor(home.selectBot(atlas));
    pumpFor(500);
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        UiGapMeter busy;
        busy.start();
        busy.enter("starting the computer");
        pressComputerButton(world.window);
        int ticks = 0;
        const bool ready = pumpUntil(
            [&] {
                if (home.computers.computers.value(kStallDemoBot).desktopAvailable())
                    return true;
                // One heartbeat tick each slice, for the readiness poll's 2 s sleeps.
                busy.enter("a heartbeat tick");
                world.tick();
                ++ticks;
                pumpFor(kStallSliceMs);
                busy.enter("polling the computer");
                return false;
            },
            kDesktopTimeoutMs);
        if (!ready)
            throw std::runtime_error("Atlas's desktop did not become ready");
        busy.enter("opening the desktop");
        pressComputerButton(world.window);
        QWidget *viewer = nullptr;
        if (!pumpUntil([&] { return (viewer = shownDesktopViewer()) != nullptr; },
                       kDesktopTimeoutMs))
            throw std::runtime_error("the desktop viewer did not open");
        pumpFor(kStallSliceMs);
        busy.enter("closing the desktop");
        auto *close = viewer->findChild<QAbstractButton *>(QStringLiteral("desktop-viewer-close"));
        if (!close)
            throw std::runtime_error("the desktop viewer has no Close button");
        QTest::mouseClick(close, Qt::LeftButton);
        if (!pumpUntil([&] { return !home.computers.computerActions.contains(kStallDemoBot); },
                       kDesktopTimeoutMs))
            throw std::runtime_error("the desktop's mark was not released");
        reportBesideIdle(state, busy, elapsed.elapsed());
        state.counters["ticks_to_ready"] = ticks;
    }
}
BENCHMARK(BM_UiStallsAtlasDesktop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Nova's chat stays open while the heartbeat ticks: the 45 s mail and text watcher runs until it
// announces the text and the two emails the demo's contacts send two minutes after the start, and
// the presence's one idle timer turns Nova idle 600 s after it went quiet. The event loop is
// measured over all of it, beside the same home left idle for as long.
const QString kStallWatchedBot = QStringLiteral("nova");
constexpr int kStallDemoNotices = 3;
constexpr int kStallWatchTimeoutMs = 240'000;

void BM_UiStallsWatcherAndIdle(benchmark::State &state)
{
    StallWorld world(StallAccount::demo);
    OrvoHomeState &home = *world.home->state();
    const BotPtr nova = home.storedBot(kStallWatchedBot);
    if (!nova)
        throw std::runtime_error("the demo account has no Nova");
    QCoro::waitFor(home.selectBot(nova));
    pumpFor(500);
    for (auto _ : state) {
        const int noticesBefore = world.notices->posts;
        QElapsedTimer elapsed;
        elapsed.start();
        UiGapMeter busy;
        busy.start();
        int ticks = 0;
        int watcherTicks = 0;
        const auto novaIdle = [&] {
            return home.botPresences().value(kStallWatchedBot).state() == BotPresenceState::idle;
        };
        const bool done = pumpUntil(
            [&] {
                if (world.notices->posts - noticesBefore >= kStallDemoNotices && novaIdle())
                    return true;
                busy.enter("a heartbeat tick");
                world.tick();
                ++ticks;
                watcherTicks =
                    ticks * OrvoHomeState::kHeartbeatMillis / OrvoHomeState::kMessageWatchMillis;
                busy.enter("the events after a tick");
                pumpFor(kStallSliceMs);
                return false;
            },
            kStallWatchTimeoutMs);
        if (!done)
            throw std::runtime_error(QStringLiteral("after %1 ticks: %2 notices, Nova %3")
                                         .arg(ticks)
                                         .arg(world.notices->posts - noticesBefore)
                                         .arg(novaIdle() ? "idle" : "not idle")
                                         .toStdString());
        reportBesideIdle(state, busy, elapsed.elapsed());
        state.counters["ticks"] = ticks;
        state.counters["watcher_checks"] = watcherTicks;
        state.counters["notices"] = world.notices->posts - noticesBefore;
    }
}
BENCHMARK(BM_UiStallsWatcherAndIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<orvo::bench::StallApplication>(argc, argv);
}
