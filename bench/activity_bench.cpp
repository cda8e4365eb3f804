// The account activity views.
//
// BM_ActivityResultSections: the walk of a run's 5,000 public events (messages of 30,000
// characters, tool steps, files) into the result sections, beside a plain parse of the same ten
// event pages of 500 (goal: the walk at most 0.3 times the parse); then the result pane shown with
// those sections and scrolled top to bottom, with the UI thread's longest stall and p99.
//
// BM_ActivityHistorySidebar: the sidebar form of the activity history shown in a window and fed
// 167 pages of 30 through "Load more", then scrolled end to end. Reported: the UI thread's CPU time
// per page beside a plain parse of the same page replies, and the longest stall and p99 of the
// whole run (goals 16 ms and 4 ms).

#include "core/json.h"
#include "services/control_plane/account_activity/account_activity.h"
#include "ui/activity/account_activity_history.h"
#include "ui/activity/activity_result_list.h"
#include "ui/activity/activity_result_view.h"
#include "ui/activity/activity_results.h"
#include "ui/design/theme.h"

#include "event_loop.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>
#include <stdexcept>

namespace orvo::bench {
namespace {

// Both benchmarks build their JSON replies once, before the measured loop, and take a parse of
// those bytes as the yardstick for the view's work. The views get their data through loader
// callbacks, which are coroutines answering from memory, so neither network nor disk adds to the
// numbers. Each wait pumps the event loop until a condition on the view holds, and a gap meter
// records the stalls meanwhile. The replies, the view and the meter share the UI thread, and the
// design theme is applied before a view is built.
constexpr int kEventPages = 10;
constexpr int kEventsPerPage = 500;
// Together with kPageItems this makes 167 * 30 = 5,010 history items, the total checked at the end
// of the sidebar run.
constexpr int kHistoryPages = 167;
constexpr int kPageItems = 30;
// The limit applies to each wait separately, not to the whole benchmark.
constexpr int kTimeoutMs = 120'000;

// Builds the replies from a running seq of 1 to 5,000 that carries on across pages. The order of
// the tests decides the mix: multiples of 10 become messages (500, so 15 million characters of
// text), then the remaining multiples of 97 become attachments (46), and the rest alternate
// between finished and started tool steps by parity.
QList<QByteArray> eventPages()
{
    QList<QByteArray> pages;
    const std::string text(30'000, 'r');
    std::int64_t seq = 0;
    for (int page = 0; page < kEventPages; ++page) {
        Json events = Json::array();
        for (int i = 0; i < kEventsPerPage; ++i) {
            ++seq;
            const std::string id = "call-" + std::to_string(seq / 2);
            Json data;
            const char *type = "tool_started";
            if (seq % 10 == 0) {
                type = "assistant_message";
                data = Json{{"content", text}};
            } else if (seq % 97 == 0) {
                // The suffix has four digits for every seq, which completes the last group of the
                // id to twelve characters: seq 97 gives 1097. Seq 970 does not get here, because
                // the multiple of 10 is tested first.
                type = "assistant_attachment";
                data = Json{
                    {"id", "3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f" + std::to_string(1000 + seq % 9000)},
                    {"filename", "file-" + std::to_string(seq) + ".pdf"},
                    {"size_bytes", 1024}};
            } else if (seq % 2 == 0) {
                type = "tool_finished";
                data = Json{{"tool_call_id", id}};
            } else {
                data = Json{{"name", "web_search"}, {"tool_call_id", id}};
            }
            events.push_back(Json{{"seq", seq},
                                  {"event_type", type},
                                  {"data_json", data},
                                  {"created_at", 1'741'356'300.0 + double(seq)}});
        }
        pages.append(json::dumpCompact(Json{{"events", events}}));
    }
    return pages;
}

// Covers both the JSON parse and the building of the event records, so the parse time includes
// both. Every page must hold a JSON object, since the optional is dereferenced unchecked.
QList<AgentRunEvent> parseEvents(const QList<QByteArray> &pages)
{
    QList<AgentRunEvent> events;
    for (const QByteArray &page : pages) {
        const std::optional<Json> parsed = json::parseObject(page);
        for (const Json &event : json::member(*parsed, "events"))
            events.append(AgentRunEvent::fromJson(event));
    }
    return events;
}

ActivityRunDetails detailsOf(QList<AgentRunEvent> events)
{
    ActivityRunDetails details;
    details.run.id = QStringLiteral("5e0c7a3b-2f1d-4b8e-9c6a-7d4e3f2a1b0c");
    details.run.botId = QStringLiteral("nova");
    details.run.status = AgentRunStatus::completed;
    details.events = std::move(events);
    details.truncated = true;
    return details;
}

// The shared pointer is taken by value so that the coroutine frame keeps the run alive. Nothing is
// awaited, so the result is ready when the call returns, and the caller receives its own copy of
// the details.
QCoro::Task<ActivityRunDetails> serveRun(std::shared_ptr<const ActivityRunDetails> details)
{
    co_return *details;
}

void BM_ActivityResultSections(benchmark::State &state)
{
    const QList<QByteArray> pages = eventPages();
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QList<AgentRunEvent> events = parseEvents(pages);
        const double parseMs = clock.nsecsElapsed() / 1e6;
        const auto details =
            std::make_shared<const ActivityRunDetails>(detailsOf(std::move(events)));
        // Restarted only after the events have been moved into the details, so that hand-over
        // counts neither as parse nor as walk.
        clock.restart();
        const activity::RunResultSections sections = activity::resultSections(*details);
        const double walkMs = clock.nsecsElapsed() / 1e6;
        // Keeps the compiler from dropping the walk; the view below is not given these sections
        // but loads the run through loadRun.
        benchmark::DoNotOptimize(sections);

        ActivityResultInputs inputs;
        Bot bot;
        bot.id = QStringLiteral("nova");
        bot.name = QStringLiteral("Nova");
        inputs.bot = std::make_shared<const Bot>(bot);
        inputs.title = QStringLiteral("Reconciled the year's invoices");
        inputs.status = QStringLiteral("completed");
        inputs.runId = details->run.id;
        inputs.loadRun = [details](QString, QString) { return serveRun(details); };
        inputs.isSessionCurrent = [] { return true; };
        UiGapMeter meter;
        // Started before the view is constructed, so construction, first show, loading and
        // scrolling all count towards the stalls.
        meter.start();
        ActivityResultView view(inputs);
        view.resize(900, 700);
        view.show();
        pumpUntilOrThrow([&] { return view.details().has_value(); }, "the run did not load",
                         kTimeoutMs);
        // Gives pending events time to run before the scroll range is read.
        pumpFor(50);
        QScrollBar *bar = view.scrollArea()->verticalScrollBar();
        // About 200 steps whatever the height: a maximum of 50,000 gives steps of 250. Below 200
        // the division yields 0, and the lower bound of 1 keeps the loop from running forever. The
        // maximum is read again on each pass, so a range that changes while scrolling is followed.
        for (int y = 0; y <= bar->maximum(); y += std::max(1, bar->maximum() / 200)) {
            bar->setValue(y);
            // Without a turn of the event loop between the jumps, Qt could merge their repaints
            // and the scroll would cost less than a real one.
            processEventsForAMoment();
        }
        // Stopped before the view goes out of scope, which keeps its destruction out of the
        // figures.
        meter.stop();
        state.counters["parse_ms"] = parseMs;
        state.counters["walk_ms"] = walkMs;
        state.counters["walk_over_parse"] = walkMs / parseMs;
        state.counters["pane_longest_ms"] = meter.longestMs();
        state.counters["pane_p99_ms"] = meter.percentileMs(0.99);
    }
}
// The counters are assigned rather than summed, so they describe the single iteration requested
// here.
BENCHMARK(BM_ActivityResultSections)->Unit(benchmark::kMillisecond)->Iterations(1);

// Item n runs on across pages, and its fields vary by remainder: the bot by 3, an empty summary
// for every fourth item, a failed status for every seventh. Times fall by 60 per item, so the list
// runs from newest to oldest.
QList<QByteArray> historyReplies()
{
    QList<QByteArray> replies;
    const char *bots[] = {"nova", "atlas", "juniper"};
    for (int page = 0; page < kHistoryPages; ++page) {
        Json items = Json::array();
        for (int i = 0; i < kPageItems; ++i) {
            const int n = page * kPageItems + i;
            items.push_back(Json{{"id", "act-" + std::to_string(n)},
                                 {"bot_id", bots[n % 3]},
                                 {"kind", "run"},
                                 {"title", "Checked the support inbox and answered " +
                                               std::to_string(n % 17) + " customers"},
                                 {"summary", n % 4 ? "Everything was in order; two tickets "
                                                     "wait for your review before Friday."
                                                   : ""},
                                 {"status", n % 7 ? "completed" : "failed"},
                                 {"occurred_at", 1'741'356'300.0 - n * 60.0},
                                 {"run_id", nullptr}});
        }
        Json reply{{"activity", items}};
        // Each page names the next: page 0 carries "c1", page 165 carries "c166", and page 166
        // carries null, which ends the chain.
        reply["next_cursor"] =
            page + 1 < kHistoryPages ? Json("c" + std::to_string(page + 1)) : Json(nullptr);
        replies.append(json::dumpCompact(reply));
    }
    return replies;
}

// Used for the baseline and for serving the view, so both do the same parsing work on the same
// bytes.
AccountActivityPage readPage(const QByteArray &reply)
{
    const std::optional<Json> parsed = json::parseObject(reply);
    AccountActivityPage page;
    for (const Json &item : json::member(*parsed, "activity"))
        page.items.append(BotActivity::fromJson(item));
    page.nextCursor = json::stringOrNone(json::member(*parsed, "next_cursor"));
    return page;
}

// The list is passed as a pointer and must outlive the coroutine; the cursor is taken by value so
// the frame owns it.
QCoro::Task<AccountActivityPage> servePage(const QList<QByteArray> *replies,
                                           std::optional<QString> cursor)
{
    // Undoes the cursor format of historyReplies: "c166" loses its first character and gives index
    // 166, while no cursor means the first page.
    const int index = cursor ? cursor->mid(1).toInt() : 0;
    co_return readPage(replies->at(index));
}

void BM_ActivityHistorySidebar(benchmark::State &state)
{
    const QList<QByteArray> replies = historyReplies();
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    for (auto _ : state) {
        double parseMs = 0;
        {
            // CPU time of this thread, the same clock as for the load below, so time spent waiting
            // for events enters neither side of the ratio.
            const double start = threadCpuMs();
            for (const QByteArray &reply : replies)
                benchmark::DoNotOptimize(readPage(reply));
            parseMs = threadCpuMs() - start;
        }
        AccountActivityHistoryInputs inputs;
        for (const char *id : {"nova", "atlas", "juniper"}) {
            Bot bot;
            bot.id = QString::fromLatin1(id);
            bot.name = bot.id;
            inputs.bots.append(std::make_shared<const Bot>(bot));
        }
        // Captures the replies by reference, which holds because they are declared outside the
        // loop and so outlive the view. The parse runs on the UI thread inside this call.
        inputs.loadActivityPage = [&replies](std::optional<QString>, std::optional<QString> cursor,
                                             int) {
            return servePage(&replies, std::move(cursor));
        };
        inputs.isSessionCurrent = [] { return true; };
        inputs.embedded = true;
        inputs.listOnly = true;
        AccountActivityHistoryDialog view;
        view.setInputs(inputs);
        view.resize(300, 800);
        UiGapMeter meter;
        meter.start();
        const double start = threadCpuMs();
        view.show();
        pumpUntilOrThrow([&] { return view.items().size() == kPageItems; }, "no first page",
                         kTimeoutMs);
        // The first page came with showing the view, so 166 further calls complete the 167.
        for (int page = 1; page < kHistoryPages; ++page) {
            // Read before the call because the reply is ready at once, so the list may already
            // have grown when loadNextPage returns.
            const qsizetype before = view.items().size();
            view.loadNextPage();
            // Waits for the loading flag to clear as well as for new items, so the next call never
            // starts while a page is still in flight.
            pumpUntilOrThrow([&] { return view.items().size() > before && !view.isLoadingMore(); },
                             "a page did not load", kTimeoutMs);
        }
        // Taken before the scrolling, which therefore counts only towards the stall figures and
        // not towards the time per page.
        const double loadMs = threadCpuMs() - start;
        QScrollBar *bar = view.list()->verticalScrollBar();
        for (int y = 0; y <= bar->maximum(); y += 400) {
            bar->setValue(y);
            processEventsForAMoment();
        }
        meter.stop();
        // Guards against reporting figures for a shorter list than intended.
        if (view.items().size() != kHistoryPages * kPageItems)
            throw std::runtime_error("the history is incomplete");
        state.counters["ui_ms_per_page"] = loadMs / kHistoryPages;
        state.counters["parse_ms_per_page"] = parseMs / kHistoryPages;
        // The load includes one parse of each reply, so a ratio of 3 means that the view itself
        // costs about twice the parse.
        state.counters["ratio"] = loadMs / parseMs;
        state.counters["longest_ms"] = meter.longestMs();
        state.counters["p99_ms"] = meter.percentileMs(0.99);
    }
}
BENCHMARK(BM_ActivityHistorySidebar)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo::bench

// A QApplication is needed because both benchmarks show widgets and style them through qApp.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
