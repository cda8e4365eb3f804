// A bot's memory view and the four cards of its Overview, against the HTTPS fake control plane.
//
// BM_MemoryPaging: 2,500 memories over 50 pages, the first page loaded as the view opens and the
// other 49 through "Load more memories", in the 480-wide stacked layout of the chat details sheet;
// then the list scrolled top to bottom and a search run from the search button. Reported: the UI
// thread's CPU time per page (from the click until the page's tiles are in and drawn; mean and
// worst) beside the plain parse of the same page (JSON and memory reader, no view) on the same
// thread, as a ratio; the longest event-loop stall and the p99 over the paging, the scroll and the
// search (goals: longest <= 16 ms, p99 <= 4 ms).
//
// BM_OverviewCards: the phone, autonomy, system and mail cards, and apart from them the memory
// view, each built in a 480x800 sheet and shown until every answer is in and drawn; beside an
// empty sheet of the same size built and drawn the same way. The phone, mail and memory answers
// come through the gateway from the fake; the autonomy and system loaders answer at once, as the
// callbacks the home binds. Reported: the UI thread's CPU time to the first paint and to the
// settled view, and its ratio to the empty sheet's (goal: <= 16 ms).
//
// The fake answers from a thread of its own, so that its work is not counted as the client's.

#include "core/json.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/control_plane/memory/memory.h"
#include "ui/bot_cards/bot_autonomy_card.h"
#include "ui/bot_cards/bot_mail_address_card.h"
#include "ui/bot_cards/bot_phone_number_card.h"
#include "ui/bot_cards/bot_system_section.h"
#include "ui/design/theme.h"
#include "ui/memory/memory_dialog.h"

#include "control_plane_thread.h"
#include "event_loop.h"
#include "first_paint.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "support/test_bots.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QHash>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orvo::bench {
namespace {

constexpr int kPages = 50;
constexpr int kPerPage = 50;
constexpr int kSheetWidth = 480;
constexpr int kSheetHeight = 800;
constexpr int kTimeoutMs = 120'000;
constexpr int kParseRounds = 20;
const QByteArray kSourcesPath = "/v1/computers/nova/memory/sources";

QString memoryUuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The cursor that asks for page `page` (1-based after the first).
QString pageCursor(int page)
{
    return memoryUuid(900'000 + page);
}

Json benchMemory(int n)
{
    static const char *const kTopics[] = {
        "Cite every source with its title, publisher and year, and link the page when there is "
        "one.",
        "Keep summaries under 200 words unless asked for more; open with the answer.",
        "The quarterly review with the board happens in the first week of each quarter.",
        "Track Northwind Analytics, Brightline Labs and Fathom Research for pricing changes.",
        "Prefer primary sources: filings, regulator publications and peer-reviewed papers.\n"
        "Secondary coverage only when nothing primary exists.",
    };
    const std::string content = kTopics[n % 5];
    return Json{{"id", memoryUuid(n).toStdString()},
                {"visibility", "private"},
                {"source_type", n % 4 == 0 ? "conversation_summary" : "manual"},
                {"version", 1 + n % 3},
                {"forgotten", false},
                {"title", "Memory " + std::to_string(n) + ": working notes"},
                {"content", content},
                {"provenance", Json::object()},
                {"created_at", 1767225600 + n},
                {"updated_at", 1767916800 + n}};
}

// Page `page` (0-based) of the bench's memories, as the server sends it.
QByteArray benchPage(int page)
{
    Json sources = Json::array();
    for (int i = 0; i < kPerPage; ++i)
        sources.push_back(benchMemory(page * kPerPage + i + 1));
    const bool more = page + 1 < kPages;
    return json::dumpCompact(Json{{"sources", sources},
                                  {"truncated", more},
                                  {"next_cursor", more ? Json(pageCursor(page + 1).toStdString())
                                                       : Json(nullptr)}});
}

QByteArray benchSearch()
{
    Json hits = Json::array();
    for (int i = 0; i < 5; ++i)
        hits.push_back(
            Json{{"kind", "fact"},
                 {"text", "Nova cites every source with its publisher and year (" +
                              std::to_string(i + 1) + ")."},
                 {"source_refs", Json::array({Json{{"source_id", memoryUuid(i + 1).toStdString()},
                                                   {"source_type", "manual"},
                                                   {"version", 2},
                                                   {"title", "Citation style"}}})}});
    return json::dumpCompact(Json{{"status", "ready"}, {"hits", hits}, {"context", ""}});
}

// Every page by the cursor that asks for it ("" for the first), the status, the search, and the
// two card replies.
void serveMemory(test::FakeControlPlane &fake)
{
    QHash<QByteArray, QByteArray> pages;
    for (int page = 0; page < kPages; ++page)
        pages.insert(page == 0 ? QByteArray() : pageCursor(page).toUtf8(), benchPage(page));
    const QByteArray search = benchSearch();
    fake.setHandler([pages, search](const test::RecordedRequest &request)
                        -> std::optional<test::ScriptedReply> {
        if (request.path == kSourcesPath) {
            const qsizetype at = request.query.indexOf("cursor=");
            const QByteArray cursor = at < 0 ? QByteArray() : request.query.mid(at + 7);
            const auto found = pages.constFind(cursor);
            if (found == pages.constEnd())
                return test::ScriptedReply::json(404, R"({"error":{"code":"not_found"}})");
            return test::ScriptedReply::json(200, *found);
        }
        if (request.path == "/v1/computers/nova/memory/status")
            return test::ScriptedReply::json(
                200, R"({"scope":"private","state":"active","status":"ready","revision":7})");
        if (request.path == "/v1/computers/nova/memory/search")
            return test::ScriptedReply::json(200, search);
        if (request.path == "/v1/computers/nova/phone-number")
            return test::ScriptedReply::json(200, R"({"number":{"e164":"+14155550123"}})");
        if (request.path == "/v1/computers/nova/mailbox")
            return test::ScriptedReply::json(
                200, R"({"address":"nova@demo.orvo.mail","status":"active"})");
        return std::nullopt;
    });
}

// The fake on its thread and one gateway of the client on the UI thread, as the home's runners
// make them.
struct ServedGateway {
    ServedGateway()
        : server(serveMemory),
          gateway(std::make_unique<HttpControlPlaneGateway>(QStringLiteral("bench-token"),
                                                            server.settings()))
    {}
    ChatGatewayRunner runner() const
    {
        HttpControlPlaneGateway *through = gateway.get();
        return [through](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
            return step(*through);
        };
    }
    ControlPlaneThread server;
    std::unique_ptr<HttpControlPlaneGateway> gateway;
};

// An empty sheet of the chat details' size, its column ready for what it shows.
std::unique_ptr<QWidget> benchSheet()
{
    auto sheet = std::make_unique<QWidget>();
    sheet->resize(kSheetWidth, kSheetHeight);
    auto *column = new QVBoxLayout(sheet.get());
    column->setContentsMargins(0, 0, 0, 0);
    return sheet;
}

BotPtr benchBot()
{
    return test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova"));
}

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// The plain parse of every page, the baseline of one page's UI time: the mean over the pages of
// the best of a few rounds.
double plainParseMsPerPage(const std::vector<QByteArray> &bodies)
{
    std::vector<double> perPage;
    for (int page = 0; page < kPages; ++page) {
        const std::optional<QString> sent =
            page == 0 ? std::nullopt : std::optional<QString>(pageCursor(page));
        double best = 1e9;
        for (int round = 0; round < kParseRounds; ++round) {
            const double start = threadCpuMs();
            const std::optional<Json> value = json::parseObject(bodies[std::size_t(page)]);
            if (!value)
                throw std::runtime_error("a bench page did not parse");
            const MemorySourcePage read =
                MemorySourcePage::fromJson(*value, sent, QStringLiteral("private"));
            benchmark::DoNotOptimize(read.sources.size());
            best = std::min(best, threadCpuMs() - start);
        }
        perPage.push_back(best);
    }
    return mean(perPage);
}

void BM_MemoryPaging(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    std::vector<QByteArray> bodies;
    for (int page = 0; page < kPages; ++page)
        bodies.push_back(benchPage(page));
    for (auto _ : state) {
        const double parseMs = plainParseMsPerPage(bodies);
        ServedGateway served;
        std::unique_ptr<QWidget> sheet = benchSheet();
        auto *view = new MemoryDialog({benchBot(), served.runner(), nullptr, {}});
        sheet->layout()->addWidget(view);
        sheet->show();
        const MemoryDialogState &memory = view->state();
        pumpUntilOrThrow([&] { return !memory.isLoading() && memory.sources().size() == kPerPage; },
                         "the first page never came", kTimeoutMs);
        if (view->isSideBySide())
            throw std::runtime_error("the 480-wide view is not stacked");
        pumpFor(50);

        UiGapMeter meter;
        meter.start();
        std::vector<double> pageMs;
        auto *more = view->findChild<QPushButton *>(QStringLiteral("memory-load-more"));
        for (int page = 1; page < kPages; ++page) {
            if (!more || more->isHidden() || !more->isEnabled())
                throw std::runtime_error("no \"Load more memories\" row");
            meter.enter("a page");
            const double start = threadCpuMs();
            more->click();
            pumpUntilOrThrow(
                [&] {
                    return memory.sources().size() == (page + 1) * kPerPage &&
                           !memory.isLoadingMore();
                },
                "a further page never came", kTimeoutMs);
            // The page's tiles drawn.
            processEventsForAMoment();
            pageMs.push_back(threadCpuMs() - start);
        }
        if (memory.nextCursor() || memory.error())
            throw std::runtime_error("paging did not end cleanly");

        meter.enter("scrolling");
        auto *list = view->findChild<QListView *>(QStringLiteral("memory-list"));
        if (!list)
            throw std::runtime_error("the view has no list");
        QScrollBar *bar = list->verticalScrollBar();
        const double scrollStart = threadCpuMs();
        const int step = std::max(1, bar->maximum() / 200);
        for (int y = 0; y <= bar->maximum(); y += step) {
            bar->setValue(y);
            processEventsForAMoment();
        }
        const double scrollMs = threadCpuMs() - scrollStart;

        meter.enter("searching");
        auto *field = view->findChild<QLineEdit *>(QStringLiteral("memory-search-field"));
        auto *search = view->findChild<QToolButton *>(QStringLiteral("memory-search"));
        if (!field || !search)
            throw std::runtime_error("the view has no search");
        const double searchStart = threadCpuMs();
        field->setText(QStringLiteral("citation"));
        search->click();
        pumpUntilOrThrow([&] { return memory.searchResult().has_value() && !memory.isBusy(); },
                         "the search never answered", kTimeoutMs);
        processEventsForAMoment();
        const double searchMs = threadCpuMs() - searchStart;
        meter.stop();

        const double pageMean = mean(pageMs);
        state.counters["pages"] = double(pageMs.size() + 1);
        state.counters["page_ui_ms"] = pageMean;
        state.counters["page_ui_worst_ms"] = *std::max_element(pageMs.begin(), pageMs.end());
        state.counters["page_parse_ms"] = parseMs;
        state.counters["page_over_parse"] = pageMean / parseMs;
        state.counters["scroll_ui_ms"] = scrollMs;
        state.counters["search_ui_ms"] = searchMs;
        state.counters["longest_ms"] = meter.longestMs();
        state.counters["p99_ms"] = meter.percentileMs(0.99);
        sheet.reset();
        pumpFor(20);
    }
}
BENCHMARK(BM_MemoryPaging)->Unit(benchmark::kMillisecond)->Iterations(1);

QCoro::Task<QString> benchAutonomy()
{
    co_return QStringLiteral("balanced");
}

QCoro::Task<QString> benchAutonomyChange(QString value)
{
    co_return value;
}

QCoro::Task<std::optional<BotSystem>> benchSystem()
{
    BotSystem system;
    system.enabled = true;
    system.usedBytes = 3865470566;
    system.quotaBytes = 10LL * 1073741824LL;
    system.baseVersion = QStringLiteral("20251104T0930Z");
    system.currentBase = QStringLiteral("20251201T1015Z");
    system.packages = {QStringLiteral("python3-pandas"), QStringLiteral("pandoc"),
                       QStringLiteral("ripgrep"), QStringLiteral("jq")};
    system.sources = {QStringLiteral("cran.r-project.org")};
    system.state = QStringLiteral("ready");
    system.missing = {QStringLiteral("r-base-core")};
    system.recordedAt = Instant::nowUtc().addMicros(-3LL * 3600 * 1'000'000);
    co_return system;
}

QCoro::Task<> benchReset()
{
    co_return;
}

struct SheetTimes {
    double firstPaintMs = 0;
    double settledMs = 0;
    double longestMs = 0;
};

enum class SheetContent { empty, cards, memory };

// Builds one sheet, shows it and waits until what it holds has its answers and is drawn.
SheetTimes openSheet(SheetContent content, const ServedGateway &served)
{
    UiGapMeter meter;
    meter.start();
    const double start = threadCpuMs();
    std::unique_ptr<QWidget> sheet = benchSheet();
    auto *column = static_cast<QVBoxLayout *>(sheet->layout());
    std::function<bool()> settled = [] { return true; };
    const BotPtr bot = benchBot();
    if (content == SheetContent::cards) {
        const ClipboardWriter clipboard = [](const QString &) {};
        auto *phone = new BotPhoneNumberCard(bot, served.runner(), nullptr, clipboard);
        auto *autonomy = new BotAutonomyCard(
            bot, [](QString) { return benchAutonomy(); },
            [](QString, QString value) { return benchAutonomyChange(value); });
        auto *system = new BotSystemSection(
            bot, [](QString) { return benchSystem(); }, [](QString) { return benchReset(); });
        auto *mail = new BotMailAddressCard(bot, served.runner(), clipboard);
        for (QWidget *card : std::initializer_list<QWidget *>{phone, autonomy, system, mail})
            column->addWidget(card);
        settled = [phone, autonomy, system, mail] {
            return !phone->isBusy() && phone->status() && autonomy->autonomy() &&
                   system->isLoaded() && mail->mailbox();
        };
    } else if (content == SheetContent::memory) {
        auto *view = new MemoryDialog({bot, served.runner(), nullptr, {}});
        column->addWidget(view);
        settled = [view] {
            return !view->state().isLoading() && view->state().indexStatus().has_value();
        };
    }
    column->addStretch(1);
    FirstPaint painted(sheet.get());
    sheet->show();
    pumpUntilOrThrow([&] { return painted.painted(); }, "the sheet was never painted",
                     kTimeoutMs);
    SheetTimes times;
    times.firstPaintMs = threadCpuMs() - start;
    pumpUntilOrThrow(settled, "the sheet's answers never came", kTimeoutMs);
    // What the answers changed, drawn.
    pumpFor(30);
    times.settledMs = threadCpuMs() - start;
    meter.stop();
    times.longestMs = meter.longestMs();
    sheet.reset();
    pumpFor(20);
    return times;
}

void BM_OverviewCards(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    ServedGateway served;
    // One warm-up of each, so that fonts, icons and the TLS session are in place as they are
    // once the window has been open for a while.
    openSheet(SheetContent::empty, served);
    openSheet(SheetContent::cards, served);
    openSheet(SheetContent::memory, served);
    for (auto _ : state) {
        const SheetTimes empty = openSheet(SheetContent::empty, served);
        const SheetTimes cards = openSheet(SheetContent::cards, served);
        const SheetTimes memory = openSheet(SheetContent::memory, served);
        state.counters["empty_first_paint_ui_ms"] = empty.firstPaintMs;
        state.counters["empty_settled_ui_ms"] = empty.settledMs;
        state.counters["cards_first_paint_ui_ms"] = cards.firstPaintMs;
        state.counters["cards_settled_ui_ms"] = cards.settledMs;
        state.counters["cards_over_empty"] = cards.settledMs / empty.settledMs;
        state.counters["cards_longest_ms"] = cards.longestMs;
        state.counters["memory_first_paint_ui_ms"] = memory.firstPaintMs;
        state.counters["memory_settled_ui_ms"] = memory.settledMs;
        state.counters["memory_over_empty"] = memory.settledMs / empty.settledMs;
        state.counters["memory_longest_ms"] = memory.longestMs;
    }
}
BENCHMARK(BM_OverviewCards)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
