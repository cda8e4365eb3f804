// The calendar controller's UI-thread work, each beside a baseline measured in the same run: a
// week load of 10 calendars × 200 events beside a plain concatenation and stable sort of the same
// events, the publish of a cached week, and a search over 4 calendars × 17 chunks × 100 events,
// answered one event-loop turn per reply, beside one plain matching and sorting pass.
#include "qt_benchmark_main.h"

#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_layout.h"
#include "support/fake_calendar_gateway.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace orvo {
namespace {

// Times every event the loop delivers: the longest is the longest stall of the UI thread.
class BenchApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    static inline qint64 longestEventNanos = 0;

    bool notify(QObject *receiver, QEvent *event) override
    {
        QElapsedTimer timer;
        timer.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        longestEventNanos = std::max(longestEventNanos, timer.nsecsElapsed());
        return handled;
    }
};

const QString kBenchConnection = QStringLiteral("11111111-1111-4111-8111-111111111111");

// `count` timed events of one calendar spread over the seven days from `from`.
QList<AccountCalendarEvent> benchEvents(const QString &calendar, Instant from, int count,
                                        const QString &prefix)
{
    QList<AccountCalendarEvent> events;
    for (int i = 0; i < count; ++i) {
        AccountCalendarEvent event;
        event.id = prefix + QString::number(i);
        event.connectionId = kBenchConnection;
        event.calendarId = calendar;
        event.title =
            i % 10 == 0 ? QStringLiteral("Review %1").arg(i) : QStringLiteral("Meeting %1").arg(i);
        const Instant start = from.toUtc().addMillis(std::int64_t(i % 7) * 86'400'000 +
                                                     std::int64_t((i * 37) % 600) * 60'000);
        event.start = start.toIso8601();
        event.end = start.addMillis(30 * 60'000).toIso8601();
        event.timeZone = QStringLiteral("UTC");
        event.etag = QStringLiteral("1");
        events.append(event);
    }
    return events;
}

AccountCalendarConnection benchConnection()
{
    AccountCalendarConnection connection;
    connection.id = kBenchConnection;
    connection.provider = QStringLiteral("google");
    connection.status = QStringLiteral("connected");
    return connection;
}

// A controller over `calendars` calendars of an in-process gateway, connected and idle.
struct BenchCalendar {
    explicit BenchCalendar(int calendars)
    {
        gateway->autoEvents = [](const test::FakeEventsCall &) {
            return std::optional(AccountCalendarEventPage{});
        };
        controller = std::make_unique<AccountCalendarController>(
            true, [] { return true; }, nullptr,
            [gateway = gateway](std::function<QCoro::Task<>(AccountCalendarGateway &)> step) {
                return step(*gateway);
            });
        AccountCalendarConnections listed;
        listed.connections = {benchConnection()};
        gateway->connectionCalls.back()->answer(listed);
        QList<AccountCalendarInfo> infos;
        for (int i = 0; i < calendars; ++i) {
            AccountCalendarInfo info;
            info.id = QStringLiteral("cal-%1").arg(i);
            infos.append(info);
        }
        gateway->calendarCalls.back()->answer(infos);
    }

    std::shared_ptr<test::FakeCalendarGateway> gateway =
        std::make_shared<test::FakeCalendarGateway>();
    std::unique_ptr<AccountCalendarController> controller;
};

// Pages of 100 of the calendar's 200 events for the shown week.
void answerWeeks(test::FakeCalendarGateway &gateway, Instant weekStart)
{
    gateway.autoEvents = [weekStart](const test::FakeEventsCall &call) {
        const bool second = call.cursor.has_value();
        const auto events =
            benchEvents(call.calendarId, weekStart, 100, second ? QStringLiteral("b") : "a");
        return std::optional(AccountCalendarEventPage{
            events, second ? std::nullopt : std::optional<QString>(QStringLiteral("next"))});
    };
}

QList<CalendarEventRef> benchRefs(int calendars, int perCalendar, Instant from)
{
    QList<CalendarEventRef> all;
    for (int c = 0; c < calendars; ++c)
        for (const AccountCalendarEvent &event :
             benchEvents(QStringLiteral("cal-%1").arg(c), from, perCalendar, "a"))
            all.append(std::make_shared<const AccountCalendarEvent>(event));
    return all;
}

void BM_WeekLoad(benchmark::State &state)
{
    BenchCalendar calendar(10);
    AccountCalendarController &controller = *calendar.controller;
    const Instant weekStart = controller.range().start;
    answerWeeks(*calendar.gateway, weekStart);
    QElapsedTimer timer;
    qint64 published = 0;
    QObject::connect(&controller, &AccountCalendarController::changed, [&] {
        if (controller.events().size() == 2000)
            published = timer.nsecsElapsed();
    });
    for (auto _ : state) {
        state.PauseTiming();
        // A week nobody has loaded: move far away and come back to an empty cache.
        controller.resetForAccount(
            true, [] { return true; }, nullptr,
            [gateway = calendar.gateway](auto step) { return step(*gateway); });
        calendar.gateway->autoEvents = [](const test::FakeEventsCall &) {
            return std::optional(AccountCalendarEventPage{});
        };
        AccountCalendarConnections listed;
        listed.connections = {benchConnection()};
        calendar.gateway->connectionCalls.back()->answer(listed);
        QList<AccountCalendarInfo> infos;
        for (int i = 0; i < 10; ++i) {
            AccountCalendarInfo info;
            info.id = QStringLiteral("cal-%1").arg(i);
            infos.append(info);
        }
        calendar.gateway->calendarCalls.back()->answer(infos);
        answerWeeks(*calendar.gateway, weekStart);
        controller.goToDate(weekStart.addMillis(7LL * 86'400'000 * 10));
        state.ResumeTiming();
        timer.start();
        published = 0;
        controller.goToDate(weekStart);
        while (published == 0)
            QCoreApplication::processEvents();
        state.SetIterationTime(double(published) / 1e9);
        if (controller.events().size() != 2000)
            state.SkipWithError("the week did not load");
    }
}
BENCHMARK(BM_WeekLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ConcatenateAndSortBaseline(benchmark::State &state)
{
    BenchCalendar calendar(10);
    QList<QList<CalendarEventRef>> lists;
    const QList<CalendarEventRef> all = benchRefs(10, 200, calendar.controller->range().start);
    for (int c = 0; c < 10; ++c)
        lists.append(all.mid(c * 200, 200));
    for (auto _ : state) {
        QList<CalendarEventRef> joined;
        for (const auto &list : lists)
            joined += list;
        std::stable_sort(joined.begin(), joined.end(), [](const auto &a, const auto &b) {
            return eventStart(a).isBefore(eventStart(b));
        });
        benchmark::DoNotOptimize(joined);
    }
}
BENCHMARK(BM_ConcatenateAndSortBaseline)->Unit(benchmark::kMillisecond);

void BM_CachedWeekPublish(benchmark::State &state)
{
    BenchCalendar calendar(10);
    AccountCalendarController &controller = *calendar.controller;
    answerWeeks(*calendar.gateway, controller.range().start);
    controller.loadEvents();
    const CalendarRange week = controller.range();
    while (controller.cachedEvents(week).size() != 2000)
        QCoreApplication::processEvents();
    for (auto _ : state) {
        const QList<CalendarEventRef> shown = controller.cachedEvents(week);
        if (shown.size() != 2000)
            state.SkipWithError("the week is not cached");
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_CachedWeekPublish)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State &state)
{
    BenchCalendar calendar(4);
    AccountCalendarController &controller = *calendar.controller;
    QCoreApplication::processEvents();
    const Instant from = searchRange(Instant::nowLocal()).start;
    calendar.gateway->autoEvents = [from](const test::FakeEventsCall &call) {
        return std::optional(AccountCalendarEventPage{
            benchEvents(call.calendarId, call.start, 100,
                        QString::number(call.start.millis() - from.millis()) + "-"),
            std::nullopt});
    };
    for (auto _ : state) {
        // A new window each time: nothing comes from the chunk cache.
        controller.refreshConnections();
        AccountCalendarConnections listed;
        listed.connections = {benchConnection()};
        calendar.gateway->connectionCalls.back()->answer(listed);
        QList<AccountCalendarInfo> infos;
        for (int i = 0; i < 4; ++i) {
            AccountCalendarInfo info;
            info.id = QStringLiteral("cal-%1").arg(i);
            infos.append(info);
        }
        calendar.gateway->calendarCalls.back()->answer(infos);
        while (!calendar.gateway->openEventCalls().isEmpty())
            QCoreApplication::processEvents();
        BenchApplication::longestEventNanos = 0;
        QElapsedTimer timer;
        timer.start();
        auto stream = controller.search(QStringLiteral("review"));
        int lists = 0;
        bool closed = false;
        stream->listen([&lists](const QList<CalendarEventRef> &) { ++lists; },
                       [&closed] { closed = true; });
        const qint64 start = timer.nsecsElapsed();
        while (!closed)
            QCoreApplication::processEvents();
        // Every reply is answered at once and resumes from a posted event, so the loop never
        // idles: the wall time is UI-thread time.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["longest_step_ms"] =
            double(std::max(start, BenchApplication::longestEventNanos)) / 1e6;
        state.counters["lists"] = lists;
    }
}
BENCHMARK(BM_Search)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MatchAndSortBaseline(benchmark::State &state)
{
    QList<CalendarEventRef> all;
    const Instant from = searchRange(Instant::nowLocal()).start;
    for (int chunk = 0; chunk < 17; ++chunk)
        for (int c = 0; c < 4; ++c)
            for (const AccountCalendarEvent &event :
                 benchEvents(QStringLiteral("cal-%1").arg(c),
                             from.addMillis(std::int64_t(chunk) * 28 * 86'400'000), 100,
                             QString::number(chunk) + "-"))
                all.append(std::make_shared<const AccountCalendarEvent>(event));
    for (auto _ : state) {
        QList<CalendarEventRef> matches;
        for (const CalendarEventRef &event : all)
            if (eventMatches(*event, QStringLiteral("review")))
                matches.append(event);
        benchmark::DoNotOptimize(sortedByStart(matches));
    }
}
BENCHMARK(BM_MatchAndSortBaseline)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace orvo

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<orvo::BenchApplication>(argc, argv);
}
