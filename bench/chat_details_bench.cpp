// The chat details side sheet and the teaching review.
//
// BM_ChatDetailsSheet: the sheet opened as "Chat details" opens it, over a 1280×800 window, for
// one bot whose model profile, connectors, skills and reviews are answered at once, to its first
// painted frame and through every frame of its 180 ms slide; beside the same open and slide of an
// empty sheet (no bot). Reported for each: the UI thread's CPU time to the first paint, the slide's
// frames, the longest event-loop stall and the p99 (goal: the longest at most 16 ms).
//
// BM_TeachingReviewOpen: the review of a session of 200 steps of 20 events each opened and
// scrolled top to bottom, beside a plain parse of the session's JSON. Reported: the UI thread's
// CPU time to the first paint and its ratio to the parse, the longest stall and the p99 of the
// open and the scroll (goals 16 ms and 4 ms).

#include "core/json.h"
#include "services/control_plane/teaching/teaching.h"
#include "ui/chat/details/chat_details_dialog.h"
#include "ui/chat/details/teaching_review_dialog.h"
#include "ui/design/theme.h"

#include "event_loop.h"
#include "first_paint.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <memory>
#include <stdexcept>

namespace orvo::bench {
namespace {

// Limit of a single wait, not of a whole run: openSheet passes it separately to its waits for the
// first paint, the end of the slide and the close.
constexpr int kDetailsTimeoutMs = 60'000;
// Together with the events per step this gives 200 × 20 = 4,000 events in the session's JSON. The
// step count is also what the parsed session is checked against before the review is opened.
constexpr int kReviewSteps = 200;
constexpr int kReviewEvents = 20;

// Pads n in decimal to 12 digits, so benchUuid(601) ends in 000000000601. Callers keep to ranges
// of their own (from 300 skills, 400 sessions, 500 profiles, 600 connectors, 1001 review steps),
// so no two records share an id; a new kind of record needs an unused range.
QString benchUuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

using LoadedProfiles = std::pair<QList<ModelProfile>, BotModelProfileAssignment>;

// Takes the shared pointer by value, so the coroutine holds its own reference to the answer. QCoro
// tasks start eagerly and there is no co_await here, so the result is ready when the call returns
// and no waiting for a reply enters the figures.
QCoro::Task<LoadedProfiles> serveProfiles(std::shared_ptr<const LoadedProfiles> answer)
{
    co_return *answer;
}

QCoro::Task<QList<Connector>> serveConnectors()
{
    QList<Connector> connectors;
    for (int i = 0; i < 5; ++i) {
        Connector connector;
        connector.id = benchUuid(600 + i);
        connector.label = QStringLiteral("Connector %1").arg(i);
        connector.slug = QStringLiteral("connector-%1").arg(i);
        connector.toolCount = i + 2;
        // The two remainders give all four combinations over five connectors: 0 is enabled but
        // unavailable, 1 available but disabled, 2 and 4 are both, 3 is neither.
        connector.enabled = i % 2 == 0;
        connector.available = i % 3 != 0;
        connectors.append(connector);
    }
    co_return connectors;
}

// The callback drops the bot id it is given, so the id written here has to stay equal to the one
// in sheetInputs for the skills to belong to the shown bot. The same holds for serveSessions.
QCoro::Task<QList<TeachingSkill>> serveSkills()
{
    QList<TeachingSkill> skills;
    for (int i = 0; i < 3; ++i) {
        TeachingSkill skill;
        skill.id = benchUuid(300 + i);
        skill.botId = QStringLiteral("nova");
        skill.name = QStringLiteral("Weekly report %1").arg(i);
        skills.append(skill);
    }
    co_return skills;
}

QCoro::Task<QList<TeachingSessionSummary>> serveSessions()
{
    QList<TeachingSessionSummary> sessions;
    for (int i = 0; i < 2; ++i) {
        TeachingSessionSummary summary;
        summary.id = benchUuid(400 + i);
        summary.botId = QStringLiteral("nova");
        summary.state = QStringLiteral("review");
        summary.stepCount = 12;
        sessions.append(summary);
    }
    co_return sessions;
}

// Without a bot the inputs stay as default-constructed, with no callbacks set, which makes the
// empty sheet of the baseline.
ChatDetailsInputs sheetInputs(bool withBot)
{
    ChatDetailsInputs inputs;
    if (!withBot)
        return inputs;
    Bot bot;
    bot.id = QStringLiteral("nova");
    bot.name = QStringLiteral("Nova");
    bot.description = QStringLiteral("Research and writing for the growth team.");
    bot.instructions = QStringLiteral("Answer in short paragraphs. Cite your sources.");
    inputs.bot = std::make_shared<const Bot>(bot);
    inputs.bots = {inputs.bot};
    auto profiles = std::make_shared<LoadedProfiles>();
    for (int i = 0; i < 6; ++i) {
        ModelProfile profile;
        profile.id = benchUuid(500 + i);
        profile.name = QStringLiteral("Profile %1").arg(i);
        profile.model = QStringLiteral("model-%1").arg(i);
        profile.enabled = true;
        profile.available = true;
        profiles->first.append(profile);
    }
    profiles->second.botId = bot.id;
    // The assignment points at the first listed profile, so its id is sure to be in the list. The
    // loop above must add at least one profile, as first() may not be called on an empty list.
    profiles->second.profileId = profiles->first.first().id;
    profiles->second.isDefault = true;
    profiles->second.available = true;
    profiles->second.reasoningCapabilitiesVerified = true;
    profiles->second.reasoningEfforts = {QStringLiteral("low"), QStringLiteral("medium"),
                                         QStringLiteral("high")};
    profiles->second.defaultReasoningEffort = QStringLiteral("medium");
    // The callback captures this pointer by value, so the profiles outlive this function, and each
    // call is answered with a copy of the same list.
    const std::shared_ptr<const LoadedProfiles> answer = profiles;
    inputs.callbacks.loadModelProfile = [answer](QString) { return serveProfiles(answer); };
    inputs.callbacks.loadConnectors = [] { return serveConnectors(); };
    inputs.callbacks.loadTeachingSkills = [](QString) { return serveSkills(); };
    inputs.callbacks.loadTeachingSessions = [](QString) { return serveSessions(); };
    return inputs;
}

// Figures of one open. The first paint is CPU time of the UI thread, while the longest gap and the
// p99 come from the gap meter, which runs from before the sheet is built until shortly after the
// slide has ended.
struct SheetRun {
    double firstPaintUiMs = 0;
    int frames = 0;
    double longestMs = 0;
    double p99Ms = 0;
};

// Opens one sheet over the window, measures it and closes it again. The meter and the CPU clock
// start before the dialog is constructed, so building its widgets counts towards both. It returns
// only once the dialog is destroyed, so the next open starts over a bare window.
SheetRun openSheet(QWidget &window, bool withBot)
{
    UiGapMeter meter;
    meter.start();
    const double start = threadCpuMs();
    // The QPointer turns null when the dialog is deleted, which is how the last wait below knows
    // that the close is complete.
    QPointer<ChatDetailsDialog> sheet = new ChatDetailsDialog(sheetInputs(withBot), &window);
    FirstPaint painted(sheet->sheet());
    pumpUntilOrThrow([&] { return painted.painted(); }, "the sheet was never painted",
                     kDetailsTimeoutMs);
    SheetRun run;
    run.firstPaintUiMs = threadCpuMs() - start;
    auto *slide = sheet->findChild<QVariantAnimation *>();
    if (!slide)
        throw std::runtime_error("the sheet has no slide");
    // Value changes before this point, up to the first paint, are not counted. The lambda refers
    // to the local run, which must therefore outlive the slide; the wait for the sheet's deletion
    // at the end ensures that, since the slide is destroyed with its parent.
    QObject::connect(slide, &QVariantAnimation::valueChanged, [&run] { ++run.frames; });
    pumpUntilOrThrow(
        [&] {
            // A stopped animation alone could also be one that has not started, so the sheet must
            // also rest against the right edge: a sheet 400 px wide in the 1280 px window has to
            // be at x = 880.
            return slide->state() == QAbstractAnimation::Stopped &&
                   sheet->sheet()->x() == window.width() - sheet->sheet()->width();
        },
        "the sheet did not slide in", kDetailsTimeoutMs);
    // The meter runs on for a moment, so work that follows the end of the slide is still caught.
    // It is stopped before dismiss(), which keeps the close out of the longest gap and the p99.
    pumpFor(30);
    meter.stop();
    run.longestMs = meter.longestMs();
    run.p99Ms = meter.percentileMs(0.99);
    sheet->dismiss();
    pumpUntilOrThrow([&] { return sheet.isNull(); }, "the sheet did not close", kDetailsTimeoutMs);
    return run;
}

void BM_ChatDetailsSheet(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    QWidget window;
    window.resize(1280, 800);
    window.show();
    pumpFor(50);
    // One open of each first, so that fonts, icons and the styles are in place as they are once the
    // window has been up a while; otherwise the first sheet measured pays for all of it.
    openSheet(window, false);
    openSheet(window, true);
    for (auto _ : state) {
        // Both sheets are opened in the same iteration and over the same window, so the ratios
        // compare like with like.
        const SheetRun empty = openSheet(window, false);
        const SheetRun full = openSheet(window, true);
        state.counters["first_paint_ui_ms"] = full.firstPaintUiMs;
        state.counters["empty_first_paint_ui_ms"] = empty.firstPaintUiMs;
        state.counters["first_paint_ratio"] = full.firstPaintUiMs / empty.firstPaintUiMs;
        state.counters["slide_frames"] = full.frames;
        state.counters["longest_ms"] = full.longestMs;
        state.counters["p99_ms"] = full.p99Ms;
        state.counters["empty_longest_ms"] = empty.longestMs;
        state.counters["empty_p99_ms"] = empty.p99Ms;
        state.counters["longest_ratio"] = full.longestMs / empty.longestMs;
    }
}
// The counters are assigned, not summed, so more iterations would report just the last pair. The
// benchmark's own time spans both opens, their closes and the fixed pumping, so the counters are
// the figures to read.
BENCHMARK(BM_ChatDetailsSheet)->Unit(benchmark::kMillisecond)->Iterations(1);

// The index picks one of five kinds, so the 20 events of a step hold four of each. Key events fall
// on 1, 6, 11 and 16, where the parity alternates between pressed and released.
Json reviewEvent(int step, int index)
{
    switch (index % 5) {
    case 0:
        return Json{{"type", "text"},
                    {"text", "Quarterly figures for region " + std::to_string(step) + ", row " +
                                 std::to_string(index)}};
    case 1:
        return Json{{"type", "key"}, {"key", "Enter"}, {"pressed", index % 2 == 1}};
    case 2:
        return Json{{"type", "pointer.button"}, {"pressed", true}, {"x", 410}, {"y", 220}};
    case 3:
        return Json{{"type", "pointer.move"}, {"x", 400 + index}, {"y", 200 + step % 300}};
    default:
        return Json{{"type", "pointer.wheel"}, {"delta_y", -120}};
    }
}

QByteArray reviewSessionJson()
{
    Json steps = Json::array();
    for (int n = 1; n <= kReviewSteps; ++n) {
        Json events = Json::array();
        for (int i = 0; i < kReviewEvents; ++i)
            events.push_back(reviewEvent(n, i));
        // Steps count from 1, so source_sequence runs from 20 to 4,000. Every third step has an
        // explanation, 66 of 200. The Json wrappers matter: without them both arms would be const
        // char *, and the second a null pointer instead of a JSON null.
        steps.push_back(
            Json{{"id", benchUuid(1000 + n).toStdString()},
                 {"step_number", n},
                 {"source_sequence", n * kReviewEvents},
                 {"events", events},
                 {"explanation", n % 3 == 0 ? Json("Open the report first.") : Json(nullptr)}});
    }
    return json::dumpCompact(Json{{"id", benchUuid(1).toStdString()},
                                  {"bot_id", "nova"},
                                  {"state", "review"},
                                  {"lease_generation", 1},
                                  {"steps", steps},
                                  {"capture_overflow", false}});
}

// The bytes must hold a JSON object, as those of reviewSessionJson do, because the parsed result
// is dereferenced unchecked. The time taken for the baseline covers both the JSON parse and the
// building of the session.
TeachingSession parseSession(const QByteArray &bytes)
{
    return TeachingSession::fromJson(*json::parseObject(bytes));
}

void BM_TeachingReviewOpen(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    const QByteArray bytes = reviewSessionJson();
    QWidget window;
    window.resize(1280, 800);
    window.show();
    pumpFor(50);
    for (auto _ : state) {
        double start = threadCpuMs();
        TeachingSession session = parseSession(bytes);
        const double parseMs = threadCpuMs() - start;
        // A session with fewer steps would make the review cheaper and the ratio meaningless. The
        // check has to come before the session is moved into the inputs.
        if (session.steps.size() != kReviewSteps)
            throw std::runtime_error("the session did not parse");

        TeachingReviewInputs inputs;
        inputs.session = std::move(session);
        UiGapMeter meter;
        meter.start();
        start = threadCpuMs();
        QPointer<TeachingReviewDialog> review = new TeachingReviewDialog(inputs, &window);
        FirstPaint painted(review);
        review->open();
        pumpUntilOrThrow([&] { return painted.painted(); }, "the review was never painted",
                         kDetailsTimeoutMs);
        const double openMs = threadCpuMs() - start;
        meter.enter("scrolling");
        auto *scroll = review->findChild<QScrollArea *>();
        if (!scroll)
            throw std::runtime_error("the review does not scroll");
        QScrollBar *bar = scroll->verticalScrollBar();
        // Goes down in about 200 steps: a maximum of 50,000 gives 250 px each. The lower bound of
        // 1 keeps the loop moving when the maximum is below 200; at 0 it runs once. The maximum is
        // read again on each pass, so a range that changes while scrolling is followed.
        for (int y = 0; y <= bar->maximum(); y += std::max(1, bar->maximum() / 200)) {
            bar->setValue(y);
            processEventsForAMoment();
        }
        meter.stop();
        state.counters["parse_ms"] = parseMs;
        state.counters["open_ui_ms"] = openMs;
        state.counters["open_over_parse"] = openMs / parseMs;
        state.counters["longest_ms"] = meter.longestMs();
        state.counters["p99_ms"] = meter.percentileMs(0.99);
        review->reject();
        // The window is the parent and would otherwise keep the dialog until the benchmark ends.
        // If the dialog has already been deleted, the QPointer gives null and the delete does
        // nothing.
        delete review.data();
        pumpFor(20);
    }
}
BENCHMARK(BM_TeachingReviewOpen)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo::bench

// Widgets need a QApplication, hence this runner with the application type as its argument.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
