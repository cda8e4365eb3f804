// The Calls tab and the call card.
//
// BM_CallsTranscriptPaging: a Calls page of 1280x800 holding 100 calls (five history pages of 20,
// the four older ones through "Load older calls"), one of them opened and its 10,000-entry
// transcript merged from 100 pages of 100 (range(1) pages; 4 for a short run). With range(0) == 0
// the pages come through "Load earlier messages", each after the last one held; with
// range(0) == 1 the transcript is live and each refresh repeats the entry it ended with (still
// being spoken, with more text) before 100 new ones, so that the merge replaces an entry every
// time. Reported: the UI thread's CPU time per page, from the click until the page's entries are
// in and drawn (mean and worst; the first and the last ten pages apart), beside a plain sort and
// de-duplication of the same entries (what is held and the page, by sequence, the later entry
// kept) in the same run, as a ratio (goal <= 1.5x); the longest event-loop stall and the p99 over
// the paging (goals 16 ms and 4 ms).
//
// BM_CallCardTick: the card of a connected call over a 1280x800 window, its once-a-second tick
// (the controller's clock moving a second, the card's label set and drawn) beside a bare QLabel
// of the same style given the same text the same way, in the same window. Reported: the UI
// thread's CPU time per tick and per bare update (means over 600 ticks), and their ratio (goals
// <= 2x and under 0.3 ms).

#include "core/clock.h"
#include "services/voice/voice_call_controller.h"
#include "ui/design/theme.h"
#include "ui/design/typography.h"
#include "ui/voice/calls_format.h"
#include "ui/voice/calls_page.h"
#include "ui/voice/transcript_entries.h"
#include "ui/voice/voice_call_floating_card.h"

#include "event_loop.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "support/fake_voice_room.h"

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orvo::bench {
namespace {

constexpr int kTimeoutMs = 60'000;
constexpr int kCalls = 100;
constexpr int kPerPage = 100;
constexpr int kBaselineRounds = 3;
constexpr int kTicks = 600;
const QString kSessionPrefix = QStringLiteral("0f8fad5b-d9cb-469f-a165-");

QString sessionId(int n)
{
    return kSessionPrefix + QStringLiteral("%1").arg(n, 12, 10, QLatin1Char('0'));
}

Bot nova()
{
    Bot bot;
    bot.id = QStringLiteral("nova");
    bot.name = QStringLiteral("Nova");
    return bot;
}

// The history newest first: in-app and phone calls with their outcomes.
QList<BotVoiceSessionHistory> benchCalls()
{
    static const char *const outcomes[] = {"completed", "no_answer", "busy", "carrier_error"};
    QList<BotVoiceSessionHistory> calls;
    const std::int64_t newest = 1'765'000'000'000LL;
    for (int n = 0; n < kCalls; ++n) {
        BotVoiceSessionHistory call;
        call.sessionId = sessionId(n);
        call.status = QStringLiteral("ended");
        call.createdAt = Instant::fromMillis(newest - n * 3'600'000LL, true);
        call.startedAt = call.createdAt.addMicros(2'000'000);
        call.durationSeconds = 40 + (n * 37) % 900;
        call.endedAt = call.startedAt->addMicros(*call.durationSeconds * 1'000'000);
        if (n % 3 == 0) {
            call.kind = QStringLiteral("phone");
            call.destination = QStringLiteral("+1 415 555 %1").arg(1000 + n);
            call.callerNumber = QStringLiteral("+1 415 555 0100");
            call.callStatus = QString::fromLatin1(outcomes[n % 4]);
            call.purpose = QStringLiteral("Confirm the delivery window for order %1").arg(n);
        } else {
            call.kind = QStringLiteral("in_app");
        }
        calls.append(call);
    }
    return calls;
}

const QString kSentences[] = {
    QStringLiteral("Could you pull last quarter's figures for the northern region?"),
    QStringLiteral("Sure. Revenue was up eleven percent, mostly from the two new stores."),
    QStringLiteral("And the returns?"),
    QStringLiteral("Returns fell slightly; the outlier is the March batch of the blue jackets, "
                   "which came back at almost twice the usual rate because of a sizing fault."),
    QStringLiteral("Put that in the summary for Friday."),
};

VoiceSessionTranscriptEntry entryAt(std::int64_t sequence, bool longer = false)
{
    VoiceSessionTranscriptEntry entry;
    entry.sequence = sequence;
    entry.speaker = sequence % 2 == 0 ? QStringLiteral("assistant") : QStringLiteral("user");
    entry.text = kSentences[sequence % 5];
    if (longer)
        entry.text += QStringLiteral(" I'll add the regional chart as well.");
    entry.createdAt = Instant::fromMillis(1'765'000'000'000LL + sequence * 4'000LL, true);
    entry.interrupted = sequence % 17 == 0;
    return entry;
}

// The transcript pages as the server sends them: page p holds sequences p*100+1 to p*100+100;
// a live page after the first also repeats the entry the page before ended with, grown.
std::vector<QList<VoiceSessionTranscriptEntry>> transcriptPages(bool live, int count)
{
    std::vector<QList<VoiceSessionTranscriptEntry>> pages;
    for (int p = 0; p < count; ++p) {
        QList<VoiceSessionTranscriptEntry> page;
        if (live && p > 0)
            page.append(entryAt(std::int64_t(p) * kPerPage, true));
        for (int i = 1; i <= kPerPage; ++i)
            page.append(entryAt(std::int64_t(p) * kPerPage + i));
        pages.push_back(page);
    }
    return pages;
}

struct BenchServer {
    QList<BotVoiceSessionHistory> calls = benchCalls();
    std::vector<QList<VoiceSessionTranscriptEntry>> pages;
    bool live = false;
    int transcriptRequests = 0;
};

QCoro::Task<BotVoiceSessionHistoryPage>
serveHistory(std::shared_ptr<BenchServer> server, std::optional<QString> before, std::int64_t limit)
{
    qsizetype from = 0;
    if (before) {
        while (from < server->calls.size() && server->calls[from].sessionId != *before)
            ++from;
        ++from;
    }
    BotVoiceSessionHistoryPage page;
    page.sessions = server->calls.mid(from, limit);
    if (from + limit < server->calls.size())
        page.nextBefore = page.sessions.last().sessionId;
    co_return page;
}

QCoro::Task<VoiceSessionTranscriptPage> serveTranscript(std::shared_ptr<BenchServer> server,
                                                        QString session, std::int64_t afterSequence)
{
    ++server->transcriptRequests;
    // The page that holds afterSequence + 1.
    const auto index = std::size_t(afterSequence / kPerPage);
    VoiceSessionTranscriptPage page;
    page.sessionId = session.toLower();
    if (index < server->pages.size())
        page.entries = server->pages[index];
    const bool last = index + 1 >= server->pages.size();
    page.nextSequence = page.entries.isEmpty() ? afterSequence : page.entries.last().sequence;
    page.hasMore = !server->live && !last;
    page.captureStatus = QString::fromUtf8(server->live ? "live" : "complete");
    co_return page;
}

CallsPageInputs pageInputs(const std::shared_ptr<BenchServer> &server)
{
    CallsPageInputs inputs;
    inputs.bot = nova();
    inputs.connectionMarker = std::make_shared<const int>(1);
    inputs.shown = true;
    inputs.configured = true;
    inputs.sessionGuard = [] { return true; };
    inputs.loadHistory = [server](QString, std::optional<QString> before, std::int64_t limit) {
        return serveHistory(server, std::move(before), limit);
    };
    inputs.loadTranscript = [server](QString session, std::int64_t after, std::int64_t) {
        return serveTranscript(server, std::move(session), after);
    };
    return inputs;
}

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double meanOf(const std::vector<double> &values, std::size_t from, std::size_t to)
{
    return mean(std::vector<double>(values.begin() + std::ptrdiff_t(from),
                                    values.begin() + std::ptrdiff_t(to)));
}

// The floor of one page: what is held and the page put in one list, sorted by sequence and
// cut to one entry per sequence, the page's entry winning. Per page the best of a few rounds.
std::vector<double> plainSortMsPerPage(const std::vector<QList<VoiceSessionTranscriptEntry>> &pages)
{
    std::vector<double> perPage;
    std::vector<VoiceSessionTranscriptEntry> held;
    for (const QList<VoiceSessionTranscriptEntry> &page : pages) {
        double best = 1e9;
        std::vector<VoiceSessionTranscriptEntry> merged;
        for (int round = 0; round < kBaselineRounds; ++round) {
            const double start = threadCpuMs();
            merged = held;
            merged.insert(merged.end(), page.cbegin(), page.cend());
            std::stable_sort(merged.begin(), merged.end(),
                             [](const auto &a, const auto &b) { return a.sequence < b.sequence; });
            // Of equal sequences the last one (the page's) stays.
            std::reverse(merged.begin(), merged.end());
            merged.erase(
                std::unique(merged.begin(), merged.end(),
                            [](const auto &a, const auto &b) { return a.sequence == b.sequence; }),
                merged.end());
            std::reverse(merged.begin(), merged.end());
            benchmark::DoNotOptimize(merged.data());
            best = std::min(best, threadCpuMs() - start);
        }
        held = std::move(merged);
        perPage.push_back(best);
    }
    if (held.size() != pages.size() * std::size_t(kPerPage))
        throw std::runtime_error("the plain merge lost entries");
    return perPage;
}

template <typename T> T *child(QWidget &parent, const QString &key)
{
    auto *found = parent.findChild<T *>(key);
    if (!found)
        throw std::runtime_error(("no " + key.toStdString()).c_str());
    return found;
}

void BM_CallsTranscriptPaging(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    const bool live = state.range(0) == 1;
    const int pageCount = int(state.range(1));
    for (auto _ : state) {
        auto server = std::make_shared<BenchServer>();
        server->live = live;
        server->pages = transcriptPages(live, pageCount);
        const std::vector<double> sortMs = plainSortMsPerPage(server->pages);

        ManualClock clock;
        auto page = std::make_unique<CallsPage>(nullptr, &clock);
        page->resize(1280, 800);
        page->setInputs(pageInputs(server));
        page->show();
        pumpUntilOrThrow([&] { return page->sessions().size() == 20; },
                         "the first history page never came", kTimeoutMs);
        auto *older = child<QPushButton>(*page, QStringLiteral("calls-load-older"));
        while (page->sessions().size() < kCalls) {
            const auto had = page->sessions().size();
            if (older->isHidden())
                throw std::runtime_error("no \"Load older calls\"");
            older->click();
            pumpUntilOrThrow([&] { return page->sessions().size() > had; },
                             "an older history page never came", kTimeoutMs);
        }
        pumpFor(50);
        auto *row = child<QAbstractButton>(*page, QStringLiteral("call-history-") + sessionId(3));
        row->click();
        pumpUntilOrThrow(
            [&] { return page->transcript() && page->transcript()->entries.size() == kPerPage; },
            "the transcript never opened", kTimeoutMs);
        pumpFor(300); // the details' fade

        auto *next =
            child<QAbstractButton>(*page, live ? QStringLiteral("call-transcript-refresh")
                                               : QStringLiteral("call-transcript-load-more"));
        UiGapMeter meter;
        meter.start();
        std::vector<double> pageMs;
        for (int p = 1; p < pageCount; ++p) {
            if (next->isHidden() || !next->isEnabled())
                throw std::runtime_error("no button for the next transcript page");
            meter.enter("a transcript page");
            const double start = threadCpuMs();
            next->click();
            pumpUntilOrThrow(
                [&] {
                    return server->transcriptRequests == p + 1 &&
                           page->transcript()->entries.size() == (p + 1) * kPerPage &&
                           next->isEnabled();
                },
                "a transcript page never came", kTimeoutMs);
            // The page's entries laid out and drawn.
            processEventsForAMoment();
            pageMs.push_back(threadCpuMs() - start);
        }
        meter.stop();
        const auto &entries = page->transcript()->entries;
        const std::int64_t total = std::int64_t(pageCount) * kPerPage;
        if (entries.size() != total || entries.last().sequence != total ||
            (live && entries[kPerPage - 1].text != entryAt(kPerPage, true).text))
            throw std::runtime_error("the transcript was not merged");
        const TranscriptEntriesModel &rows = page->transcriptEntries();
        if (rows.rowCount() != total ||
            rows.index(int(total) - 1).data(TranscriptEntriesModel::KeyRole).toString() !=
                QStringLiteral("transcript-entry-") + QString::number(total))
            throw std::runtime_error("the last entry has no row");

        const double uiMean = mean(pageMs);
        // The baseline's first page is the transcript's opening, not measured on the page.
        const std::vector<double> sortPaged(sortMs.begin() + 1, sortMs.end());
        const double sortMean = mean(sortPaged);
        state.counters["page_ui_ms"] = uiMean;
        state.counters["page_ui_worst_ms"] = *std::max_element(pageMs.begin(), pageMs.end());
        const std::size_t tail = std::min<std::size_t>(10, pageMs.size());
        state.counters["page_ui_first_ms"] = pageMs.front();
        state.counters["page_ui_last10_ms"] = meanOf(pageMs, pageMs.size() - tail, pageMs.size());
        state.counters["page_sort_ms"] = sortMean;
        state.counters["page_sort_last10_ms"] =
            meanOf(sortPaged, sortPaged.size() - tail, sortPaged.size());
        state.counters["page_over_sort"] = uiMean / sortMean;
        state.counters["longest_ms"] = meter.longestMs();
        state.counters["p99_ms"] = meter.percentileMs(0.99);
        page.reset();
        pumpFor(20);
    }
}
// The goal's 100 pages, and a short run of 4 pages that shows the cost per page as the
// transcript grows (--benchmark_filter=pages:4).
BENCHMARK(BM_CallsTranscriptPaging)
    ->ArgNames({"live", "pages"})
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

QCoro::Task<VoiceSessionGrant> grantNow(QString, QString, std::optional<QString>)
{
    co_return test::voiceGrantAt(QString::fromUtf8("wss://orvo.example/voice-media"));
}

QCoro::Task<> endNow(QString)
{
    co_return;
}

QCoro::Task<VoiceSessionSnapshot> stillActive(QString)
{
    co_return VoiceSessionSnapshot{QString::fromUtf8("active")};
}

QCoro::Task<> startCall(VoiceCallController &controller, VoiceCallStart call, bool &done)
{
    QCoro::Task<> starting = controller.start(std::move(call));
    co_await std::move(starting);
    done = true;
}

void BM_CallCardTick(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    for (auto _ : state) {
        ManualClock clock;
        test::FakeVoiceRooms rooms;
        VoiceCallController controller(voiceCallClients({rooms.factory(), &clock}), &clock);
        QWidget window;
        window.resize(1280, 800);
        auto *column = new QVBoxLayout(&window);
        auto *card = new VoiceCallFloatingCard(nova(), &controller, &window, &clock);
        column->addWidget(card, 0, Qt::AlignRight | Qt::AlignTop);
        // The floor: a label of the card's status style, its text set as the card sets it.
        auto *bare = new QLabel(&window);
        design::applyTextStyle(bare, design::TextRole::bodySmall);
        bare->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        bare->setFixedWidth(240);
        column->addWidget(bare, 0, Qt::AlignRight);
        column->addStretch(1);
        window.show();

        VoiceCallStart call;
        call.botId = QStringLiteral("nova");
        call.createSession = &grantNow;
        call.endSession = &endNow;
        call.loadSession = &stillActive;
        call.guard = [] { return true; };
        call.isCallContextCurrent = [] { return true; };
        call.settings = {QStringLiteral("https://orvo.example"), {}};
        bool started = false;
        startCall(controller, call, started);
        pumpUntilOrThrow([&] { return started && controller.isConnected(); },
                         "the call never connected", kTimeoutMs);
        rooms.last().setAgentState(VoiceRoomAgentState::listening);
        pumpFor(50);
        if (!card->isShowingCall())
            throw std::runtime_error("the card shows no call");
        auto *status = child<QLabel>(*card, QStringLiteral("call-card-status"));

        std::vector<double> tickMs;
        std::vector<double> bareMs;
        for (int t = 1; t <= kTicks; ++t) {
            double start = threadCpuMs();
            clock.advance(1000);
            processEventsForAMoment();
            tickMs.push_back(threadCpuMs() - start);

            // The same second's text, as the card puts it together and fits it.
            start = threadCpuMs();
            const QString text = QStringLiteral("Listening · ") + calls_format::formatDuration(t);
            const QString shown =
                bare->fontMetrics().elidedText(text, Qt::ElideRight, bare->width());
            if (bare->text() != shown)
                bare->setText(shown);
            processEventsForAMoment();
            bareMs.push_back(threadCpuMs() - start);
        }
        if (status->accessibleName() != QStringLiteral("Listening · 10:00"))
            throw std::runtime_error("the card did not tick");
        // The loop's own sleep and wake-up is in both; the idle wait alone, for reference (on a
        // loaded machine it varies too much to be taken off either).
        std::vector<double> idleMs;
        for (int t = 0; t < kTicks; ++t) {
            const double start = threadCpuMs();
            processEventsForAMoment();
            idleMs.push_back(threadCpuMs() - start);
        }
        const double tick = mean(tickMs);
        const double plain = mean(bareMs);
        state.counters["tick_ui_ms"] = tick;
        state.counters["tick_ui_worst_ms"] = *std::max_element(tickMs.begin(), tickMs.end());
        state.counters["bare_label_ui_ms"] = plain;
        state.counters["tick_over_bare"] = tick / plain;
        state.counters["idle_loop_ui_ms"] = mean(idleMs);
        controller.dispose();
        pumpFor(20);
    }
}
BENCHMARK(BM_CallCardTick)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
