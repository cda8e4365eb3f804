// The home's mail and text watcher against the HTTPS fake control plane, with the real home shown
// in a window of the host's size.
//
// BM_WatcherCheck: a group conversation of 20 bots is selected, so all 20 are active; each has 200
// text threads and 200 mail threads. After a first check (which only learns the unread counts),
// each measured check finds one new text and one new mail from a person for every bot, so it
// reads 40 replies and posts 40 notifications. Reported: the UI thread's CPU time per check (from
// its start until its notifications are posted) beside the gateway's plain reading of the same 40
// replies on the same thread (JSON parse and the summaries' readers, as TextingApi::textThreads
// and BotMailApi::mailThreads do it), and the event loop's longest gap and p99 over the checks.
// Goals: longest <= 16 ms, p99 <= 4 ms, a check <= 1.5x the parse.
//
// The fake answers from a thread of its own, so that its work is not counted as the client's.

#include "core/json.h"
#include "models/chat_records.h"
#include "models/orvo_data.h"
#include "services/control_plane/gateway/lenient_readers.h"
#include "services/control_plane/mail/bot_mail.h"
#include "services/control_plane/texting/texting.h"
#include "services/notifications/orvo_notifications.h"
#include "ui/home/home_state.h"

#include "counting_notifications.h"
#include "event_loop.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "served_home.h"
#include "ui_gap_meter.h"

#include <QCoro/QCoroTask>

#include <QApplication>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace orvo::bench {
namespace {

constexpr int kWatchedBots = 20;
constexpr int kWatchedThreads = 200;
constexpr int kWatchedChecks = 5;
constexpr int kWatchParseRounds = 20;
constexpr int kWatchTimeoutMs = 120'000;
const QString kWatchUser = QStringLiteral("7b2e3f40-5c6d-4e7f-8091-a2b3c4d5e6f7");
const QString kWatchConversation = QStringLiteral("watch-group");

QString watchBotId(int b)
{
    return QStringLiteral("watch_bot-%1").arg(b, 2, 10, QLatin1Char('0'));
}

// The bot's text or mail threads in round `round`: thread 0 has `round` unread messages from a
// person, so every round after the first brings one new message a bot and kind.
QByteArray watchThreads(bool mail, int round)
{
    Json list = Json::array();
    for (int t = 0; t < kWatchedThreads; ++t) {
        const int unread = t == 0 ? round : t % 3;
        const std::string id = QStringLiteral("5d0e6a7b-8c9d-4e0f-a1b2-%1")
                                   .arg(t, 12, 10, QLatin1Char('0'))
                                   .toStdString();
        const std::int64_t at = 1'765'000'000'000LL + t * 60'000LL;
        if (mail)
            list.push_back(Json{{"id", id},
                                {"subject", "Invoice " + std::to_string(1000 + t)},
                                {"last_from", "lee@fabrikam.example"},
                                {"last_from_name", "Lee Chen"},
                                {"last_body", "Please find the invoice attached, due on Friday."},
                                {"last_kind", t % 4 == 1 ? "bot" : "person"},
                                {"participants", Json::array({"lee@fabrikam.example"})},
                                {"last_outbound", false},
                                {"last_message_at", at},
                                {"needs_owner", t % 10 == 0},
                                {"unread_count", unread}});
        else
            list.push_back(Json{{"id", id},
                                {"peer_e164", "+14155551234"},
                                {"contact_name", "Sam Ortiz"},
                                {"last_body", "Can we move the tasting to Friday?"},
                                {"last_sender", t % 4 == 1 ? "bot" : "contact"},
                                {"last_message_at", at},
                                {"opted_out", false},
                                {"unread_count", unread}});
    }
    return json::dumpCompact(Json{{"threads", std::move(list)}});
}

// The replies of every round, made before the run.
struct WatchScript {
    std::atomic<int> round{1};
    QList<QByteArray> texts;
    QList<QByteArray> mail;

    WatchScript()
    {
        for (int r = 0; r <= kWatchedChecks + 1; ++r) {
            texts.append(watchThreads(false, r));
            mail.append(watchThreads(true, r));
        }
    }
};

std::optional<test::ScriptedReply> answerWatch(const WatchScript &script,
                                               const test::RecordedRequest &request)
{
    if (request.method != "GET")
        return std::nullopt;
    if (request.path == "/v1/computers")
        return test::ScriptedReply::json(200, R"({"computers":[]})");
    if (!request.path.startsWith("/v1/computers/watch_bot-"))
        return std::nullopt;
    const int round = script.round.load();
    if (request.path.endsWith("/texts"))
        return test::ScriptedReply::json(200, script.texts.at(round));
    if (request.path.endsWith("/mail"))
        return test::ScriptedReply::json(200, script.mail.at(round));
    return std::nullopt;
}

// The 20 bots and their group conversation.
QByteArray watchStoreFile()
{
    OrvoData data;
    Conversation group;
    group.id = kWatchConversation;
    group.title = QStringLiteral("Everyone");
    for (int b = 0; b < kWatchedBots; ++b) {
        Bot bot;
        bot.id = watchBotId(b);
        bot.name = QStringLiteral("Watch bot %1").arg(b);
        data.bots.append(std::make_shared<const Bot>(bot));
        group.botIds.append(bot.id);
    }
    data.conversations.append(std::make_shared<const Conversation>(std::move(group)));
    return data.encode();
}

OrvoHomeEnvironment watchEnvironment(OrvoNotifications *notifications)
{
    OrvoHomeEnvironment environment;
    environment.notifications = notifications;
    return environment;
}

struct WatchWorld {
    WatchWorld()
    {
        QCoro::waitFor(notifications.initialize());
        served = std::make_unique<ServedHome>(
            kWatchUser, watchStoreFile(),
            [script = script](const test::RecordedRequest &request) {
                return answerWatch(*script, request);
            },
            watchEnvironment(&notifications));
        OrvoHomeState &home = served->state();
        pumpUntilOrThrow([&] { return home.computers.computersLoaded; },
                         "the home did not load its computer list", kWatchTimeoutMs);
        // The 45 s timer is the bench's to run.
        home.heartbeat.messageWatchTimer->cancel();
        home.selectConversation(served->store->conversationById(kWatchConversation));
        pumpFor(1000);
        if (home.activeBots().size() != kWatchedBots)
            throw std::runtime_error("the group conversation is not selected");
    }

    void check()
    {
        QCoro::Task<> checking = served->state().watchers.checkForNewTexts();
        pumpUntilOrThrow([&] { return checking.isReady(); }, "the watcher check did not end",
                         kWatchTimeoutMs);
    }

    std::shared_ptr<WatchScript> script = std::make_shared<WatchScript>();
    std::shared_ptr<CountingNotifications> backend = std::make_shared<CountingNotifications>();
    OrvoNotifications notifications{backend};
    std::unique_ptr<ServedHome> served;
};

// The gateway's reading of one round's 40 replies.
qsizetype parseWatchReplies(const WatchScript &script, int round)
{
    qsizetype read = 0;
    for (int b = 0; b < kWatchedBots; ++b) {
        const Json texts = *json::parseObject(script.texts.at(round));
        for (const Json &entry : lenient::objectEntries(json::member(texts, "threads")))
            read += TextThreadSummary::fromPayload(entry).unreadCount;
        const Json mail = *json::parseObject(script.mail.at(round));
        for (const Json &entry : lenient::objectEntries(json::member(mail, "threads")))
            read += MailThreadSummary::fromPayload(entry).unreadCount;
    }
    return read;
}

void BM_WatcherCheck(benchmark::State &state)
{
    WatchWorld world;
    world.check(); // learns the counts
    if (world.backend->posts != 0)
        throw std::runtime_error("the first check announced something");
    for (auto _ : state) {
        UiGapMeter checking;
        checking.start();
        double checkMs = 0;
        for (int c = 0; c < kWatchedChecks; ++c) {
            world.script->round = c + 2;
            const double start = threadCpuMs();
            world.check();
            // The posts run as detached tasks of the check.
            pumpUntilOrThrow([&] { return world.backend->posts >= (c + 1) * 2 * kWatchedBots; },
                             "the notifications were not posted", kWatchTimeoutMs);
            checkMs += threadCpuMs() - start;
        }
        checking.stop();
        checkMs /= kWatchedChecks;

        const double parseStart = threadCpuMs();
        qsizetype parsed = 0;
        for (int r = 0; r < kWatchParseRounds; ++r)
            parsed += parseWatchReplies(*world.script, 2);
        const double parseMs = (threadCpuMs() - parseStart) / kWatchParseRounds;
        benchmark::DoNotOptimize(parsed);

        state.counters["check_ui_ms"] = checkMs;
        state.counters["parse_ms"] = parseMs;
        state.counters["check_to_parse"] = checkMs / parseMs;
        state.counters["longest_ms"] = checking.longestMs();
        state.counters["p99_ms"] = checking.percentileMs(0.99);
        state.counters["notices"] = world.backend->posts;
    }
}
BENCHMARK(BM_WatcherCheck)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
