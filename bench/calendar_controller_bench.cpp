// The calendar controller's UI-thread work, each beside a baseline measured in the same run: a
// week load of 10 calendars × 200 events beside a plain concatenation and stable sort of the same
// events, the publish of a cached week, and a search over 4 calendars × 17 chunks × 100 events,
// answered one event-loop turn per reply, beside one plain matching and sorting pass. The edits:
// the overlay of a move beside a plain copy of the shown list, dropping a series from 50 cached
// weeks beside a plain filtered copy, a creation's operation key beside one JSON serialisation;
// and a month loaded from the demo service over HTTPS beside the bare gateway's same requests.
#include "qt_benchmark_main.h"

#include "core/json.h"
#include "demo_routes.h"
#include "models/control_plane_settings.h"
#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_layout.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "support/fake_calendar_gateway.h"
#include "support/fake_control_plane.h"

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
    // Nothing here sets this back: notify only raises it, so a benchmark has to zero it right
    // before the stretch it wants to judge, as BM_Search does.
    static inline qint64 longestEventNanos = 0;

    // A handler that delivers further events itself is timed with those included, so the outer
    // delivery counts as one stall of the full length.
    bool notify(QObject *receiver, QEvent *event) override
    {
        QElapsedTimer timer;
        timer.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        longestEventNanos = std::max(longestEventNanos, timer.nsecsElapsed());
        return handled;
    }
};

// The connection and its events carry the same id, so the two must change together.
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
        // Every tenth title holds the word that the search benchmarks look for: a batch of 100
        // events has 10 of them, at i = 0, 10 and so on up to 90.
        event.title =
            i % 10 == 0 ? QStringLiteral("Review %1").arg(i) : QStringLiteral("Meeting %1").arg(i);
        // The day is i % 7 and the minute of that day (i * 37) % 600, so starts fall in the first
        // ten hours after the day's beginning. Event 10 starts on day 3 at minute 370, which is 6
        // h 10 min in. The latest possible end is minute 599 + 30, so no event runs into the next
        // day. The times depend on i alone, so calendars filled from the same instant have
        // identical ones.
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
        // Set before the controller exists, so an event request made while it connects gets an
        // empty page at once and does not stay open.
        gateway->autoEvents = [](const test::FakeEventsCall &) {
            return std::optional(AccountCalendarEventPage{});
        };
        // The lambda holds its own shared pointer to the gateway, which keeps the gateway alive
        // for as long as the controller keeps the lambda.
        controller = std::make_unique<AccountCalendarController>(
            true, [] { return true; }, nullptr,
            [gateway = gateway](std::function<QCoro::Task<>(AccountCalendarGateway &)> step) {
                return step(*gateway);
            });
        AccountCalendarConnections listed;
        listed.connections = {benchConnection()};
        // back() needs a request to be there already: the constructor must have asked for the
        // connections, and this answer must lead to the calendar request answered below, both
        // without a turn of the event loop.
        gateway->connectionCalls.back()->answer(listed);
        QList<AccountCalendarInfo> infos;
        for (int i = 0; i < calendars; ++i) {
            AccountCalendarInfo info;
            info.id = QStringLiteral("cal-%1").arg(i);
            infos.append(info);
        }
        gateway->calendarCalls.back()->answer(infos);
    }

    // Declared before the controller, so it is ready when the constructor body uses it and is
    // destroyed after the controller.
    std::shared_ptr<test::FakeCalendarGateway> gateway =
        std::make_shared<test::FakeCalendarGateway>();
    std::unique_ptr<AccountCalendarController> controller;
};

// Pages of 100 of the calendar's 200 events for the shown week.
void answerWeeks(test::FakeCalendarGateway &gateway, Instant weekStart)
{
    // A request without a cursor gets events a0 to a99 and the cursor "next"; the one with a
    // cursor gets b0 to b99 and no cursor, which ends the paging. Ten calendars thus make the 2000
    // events the benchmarks wait for. The events lie in the week of weekStart whatever range the
    // call asks for, so this has to be set again for each week.
    gateway.autoEvents = [weekStart](const test::FakeEventsCall &call) {
        const bool second = call.cursor.has_value();
        const auto events =
            benchEvents(call.calendarId, weekStart, 100, second ? QStringLiteral("b") : "a");
        return std::optional(AccountCalendarEventPage{
            events, second ? std::nullopt : std::optional<QString>(QStringLiteral("next"))});
    };
}

// The list runs calendar by calendar, which BM_ConcatenateAndSortBaseline relies on when it cuts
// it into equal slices. Ids repeat from one calendar to the next (each has an a0), and only
// calendarId tells such events apart.
QList<CalendarEventRef> benchRefs(int calendars, int perCalendar, Instant from)
{
    QList<CalendarEventRef> all;
    for (int c = 0; c < calendars; ++c)
        for (const AccountCalendarEvent &event :
             benchEvents(QStringLiteral("cal-%1").arg(c), from, perCalendar, "a"))
            all.append(std::make_shared<const AccountCalendarEvent>(event));
    return all;
}

// The time reported runs from the goToDate call to the changed signal that finds all 2000 events
// shown. Signals with a partly loaded week are passed over.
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
        // Back to empty pages while the reset controller reconnects, since the previous round left
        // the gateway answering with full weeks.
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
        // Ten weeks ahead, so that the timed goToDate below is a real change of week and not a
        // move to the week already shown.
        controller.goToDate(weekStart.addMillis(7LL * 86'400'000 * 10));
        state.ResumeTiming();
        timer.start();
        // Zero means not published yet. Without clearing the value of the round before, the loop
        // below would end at once and report that old time.
        published = 0;
        controller.goToDate(weekStart);
        while (published == 0)
            QCoreApplication::processEvents();
        state.SetIterationTime(double(published) / 1e9);
        if (controller.events().size() != 2000)
            state.SkipWithError("the week did not load");
    }
}
// With manual time the reported figure is what SetIterationTime was given, in seconds, hence the
// division of the nanoseconds by 1e9.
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
        // Ties are the rule here: event i starts at the same instant in all ten calendars. The
        // stable sort leaves such events in calendar order.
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
    // The load is not awaited; the loop below turns the event loop until the cache holds 10 × 200
    // events. Only then does the timed part start, so it measures reading the cache and no
    // loading.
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
    // Events are laid out from the start of the range asked for, and the distance of that start
    // from the whole search range goes into their ids, so two chunks of one calendar never share
    // an id. There is no cursor, so each chunk is a single page.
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
        // Event requests left open by the reconnect are finished first, so that their work does
        // not count as part of the search.
        while (!calendar.gateway->openEventCalls().isEmpty())
            QCoreApplication::processEvents();
        // Cleared here because the reconnect above also went through the event loop and may have
        // raised it.
        BenchApplication::longestEventNanos = 0;
        QElapsedTimer timer;
        timer.start();
        auto stream = controller.search(QStringLiteral("review"));
        int lists = 0;
        bool closed = false;
        stream->listen([&lists](const QList<CalendarEventRef> &) { ++lists; },
                       [&closed] { closed = true; });
        // Calling search and subscribing happen outside notify, so longestEventNanos cannot see
        // them. Their time is kept apart and compared with the longest event below, as either
        // could be the longest stall.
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

// The same amount of data as the search: 17 chunks of 28 days × 4 calendars × 100 events are 6800
// events, of which 680 have the searched word in their title. All are built before the loop, so
// only matching, collecting and sorting are timed.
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

// --- editing ------------------------------------------------------------------------------

// The week of 2,000 events shown and 49 more weeks cached beside it.
void benchFillWeeks(BenchCalendar &calendar, int weeks)
{
    AccountCalendarController &controller = *calendar.controller;
    const Instant first = controller.range().start;
    // Goes from the last week back to week 0, so the week shown at the start is loaded last and is
    // the one on screen when this returns. Each week must be complete before the next step
    // replaces the gateway's answers.
    for (int w = weeks - 1; w >= 0; --w) {
        const Instant start = first.addMillis(std::int64_t(w) * 7 * 86'400'000);
        answerWeeks(*calendar.gateway, start);
        controller.goToDate(start);
        while (controller.cachedEvents(controller.range()).size() != 2000)
            QCoreApplication::processEvents();
    }
    // The reloads after each save find the shown week as it was.
    answerWeeks(*calendar.gateway, first);
}

void BM_ChangeEventTimesOverlay(benchmark::State &state)
{
    BenchCalendar calendar(10);
    benchFillWeeks(calendar, 50);
    AccountCalendarController &controller = *calendar.controller;
    for (auto _ : state) {
        if (controller.events().size() != 2000) {
            state.SkipWithError("the week is not shown");
            break;
        }
        // A copy, not a reference into the list, because the event is still needed for the key and
        // the answer after the controller has published a changed list.
        const AccountCalendarEvent moved = *controller.events().at(1000);
        const Instant start = moved.startsAt().addMillis(3'600'000);
        QElapsedTimer timer;
        timer.start();
        // Only the part that runs before the call returns is timed: the gateway's answer comes
        // later, outside the measurement. The event moves by one hour and keeps its length of 30
        // minutes.
        auto saving = controller.changeEventTimes(moved, start, start.addMillis(1'800'000), false,
                                                  std::nullopt);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (!controller.saving().contains(AccountCalendarController::eventKey(moved)))
            state.SkipWithError("the overlay was not published");
        state.PauseTiming();
        // The gateway answers with the unmoved event, in line with the week it still serves, so
        // the next round starts from the same list. Waiting for saving to empty keeps two edits
        // from overlapping.
        calendar.gateway->eventWrites.back()->answer(moved);
        while (!controller.saving().isEmpty())
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChangeEventTimesOverlay)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

void BM_CopyShownListBaseline(benchmark::State &state)
{
    const QList<CalendarEventRef> shown = benchRefs(10, 200, Instant::fromMillis(0, true));
    for (auto _ : state) {
        // Filled element by element because assigning one QList to another only shares the data
        // and would cost next to nothing. What is copied are the shared pointers, not the events.
        QList<CalendarEventRef> copy;
        copy.reserve(shown.size());
        for (const CalendarEventRef &event : shown)
            copy.append(event);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyShownListBaseline)->Unit(benchmark::kMicrosecond);

// 300 occurrences of one series in each week, the week's start the occurrence's.
QList<AccountCalendarEvent> benchSeriesWeek(Instant weekStart)
{
    // The week's start goes into the id prefix, so occurrences of different weeks have different
    // ids although they share one series.
    QList<AccountCalendarEvent> events = benchEvents(
        QStringLiteral("cal-0"), weekStart, 300, QStringLiteral("s%1-").arg(weekStart.millis()));
    for (AccountCalendarEvent &event : events) {
        event.recurring = true;
        event.seriesId = QStringLiteral("series");
        event.occurrenceStart = event.start;
    }
    return events;
}

void BM_DropSeriesFrom(benchmark::State &state)
{
    BenchCalendar calendar(1);
    AccountCalendarController &controller = *calendar.controller;
    const Instant first = controller.range().start;
    // Runs before every round, since dropSeriesFrom empties part of the cache. Weeks are loaded
    // from 49 down to 0, which leaves the first week shown.
    const auto fill = [&] {
        for (int w = 49; w >= 0; --w) {
            const Instant start = first.addMillis(std::int64_t(w) * 7 * 86'400'000);
            // Only the request for this very week gets occurrences. Other ranges get an empty
            // page, so a neighbouring week is not filled with events of this one.
            calendar.gateway->autoEvents = [start](const test::FakeEventsCall &call) {
                return std::optional(AccountCalendarEventPage{
                    call.start == start ? benchSeriesWeek(start) : QList<AccountCalendarEvent>{},
                    std::nullopt});
            };
            controller.goToDate(start);
            while (controller.cachedEvents(controller.range()).size() != 300)
                QCoreApplication::processEvents();
        }
    };
    // From the middle: the later half of the weeks lose every occurrence.
    const AccountCalendarEvent from =
        benchSeriesWeek(first.addMillis(25LL * 7 * 86'400'000)).front();
    for (auto _ : state) {
        state.PauseTiming();
        fill();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        controller.dropSeriesFrom(from);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_DropSeriesFrom)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FilteredCopyBaseline(benchmark::State &state)
{
    const Instant first = Instant::fromMillis(1'780'000'000'000, true);
    QList<QList<CalendarEventRef>> lists;
    for (int w = 0; w < 50; ++w) {
        QList<CalendarEventRef> list;
        for (const AccountCalendarEvent &event :
             benchSeriesWeek(first.addMillis(std::int64_t(w) * 7 * 86'400'000)))
            list.append(std::make_shared<const AccountCalendarEvent>(event));
        lists.append(list);
    }
    // The first occurrence of week 25 starts exactly at this instant, so weeks 0 to 24 stay whole
    // and weeks 25 to 49 go: 7500 of the 15000 occurrences are kept.
    const Instant from = first.addMillis(25LL * 7 * 86'400'000);
    for (auto _ : state) {
        QList<QList<CalendarEventRef>> kept;
        for (const QList<CalendarEventRef> &list : lists) {
            QList<CalendarEventRef> copy;
            for (const CalendarEventRef &event : list) {
                const auto at =
                    Instant::parseIso8601(event->occurrenceStart.value_or(event->start));
                // An event stays if it belongs to another series or its occurrence lies before the
                // cut. One that starts exactly at the cut goes, and so does one of the series
                // whose time cannot be parsed. Parsing the time of each event is part of the
                // measured cost.
                if (event->seriesId != QStringLiteral("series") || (at && at->isBefore(from)))
                    copy.append(event);
            }
            kept.append(copy);
        }
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_FilteredCopyBaseline)->Unit(benchmark::kMillisecond);

// Both the operation key and its baseline start from these fields. The title has spaces around it,
// which the baseline trims, and the same invitee is listed twice.
CalendarEventFields benchCreateFields()
{
    CalendarEventFields fields;
    fields.title = QStringLiteral("  Quarterly planning  ");
    fields.description = QStringLiteral("Agenda in the shared folder.");
    fields.location = QStringLiteral("Room 4");
    fields.start = QStringLiteral("2026-05-21T10:00:00.000+02:00");
    fields.end = QStringLiteral("2026-05-21T11:30:00.000+02:00");
    fields.timeZone = QStringLiteral("Europe/Berlin");
    fields.alerts = QList<int>{10, 60};
    CalendarInvitee invitee;
    invitee.email = QStringLiteral("ana@example.org");
    fields.invitees = QList<CalendarInvitee>{invitee, invitee};
    fields.travelMinutes = 15;
    return fields;
}

// The source and the fields are built once outside the loop; source.key() is called anew in each
// round and counts towards the time.
void BM_OperationKey(benchmark::State &state)
{
    CalendarSource source;
    source.connection = benchConnection();
    source.calendar.id = QStringLiteral("cal-0");
    const CalendarEventFields fields = benchCreateFields();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            AccountCalendarController::operationKey(source.key(), source, fields));
}
BENCHMARK(BM_OperationKey)->Unit(benchmark::kMicrosecond);

void BM_SerialiseOnceBaseline(benchmark::State &state)
{
    const CalendarEventFields fields = benchCreateFields();
    for (auto _ : state) {
        Json body = Json::object();
        body["title"] = fields.title.trimmed().toStdString();
        body["description"] = fields.description.toStdString();
        body["location"] = fields.location.toStdString();
        body["start"] = fields.start.toStdString();
        body["end"] = fields.end.toStdString();
        body["all_day"] = fields.allDay;
        body["time_zone"] = fields.timeZone->toStdString();
        // The alerts, invitees and travel time are written out here and not read from the fields,
        // so a change to benchCreateFields has to be repeated in these lines to keep the two
        // benchmarks comparable.
        body["alerts"] = Json::array({10, 60});
        body["invitees"] = Json::array({"ana@example.org", "ana@example.org"});
        body["travel_minutes"] = 15;
        benchmark::DoNotOptimize(json::dumpCompact(body));
    }
}
BENCHMARK(BM_SerialiseOnceBaseline)->Unit(benchmark::kMicrosecond);

// --- a month over HTTPS ------------------------------------------------------------------------

struct BenchDemo {
    // Logs in before returning, turning the event loop until the session is there, so a benchmark
    // finds a gateway that already holds an access token.
    BenchDemo()
    {
        test::DemoRoutesOptions options;
        options.password = QStringLiteral("bench-demo-password");
        test::installDemoRoutes(server, options);
        // The server's own CA certificate goes into the settings, as the HTTPS client needs it to
        // accept the server.
        const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        HttpOrvoAuthApi auth;
        auto login = auth.login(settings, QStringLiteral("demo"), options.password);
        std::optional<OrvoAuthSession> session;
        // The task and the target are parameters and not captures: a coroutine keeps its
        // parameters in its own frame, while captures would live in the temporary lambda, which is
        // gone at the end of this statement even if the coroutine is still suspended.
        [](auto task, std::optional<OrvoAuthSession> *out) -> QCoro::Task<> {
            out->emplace(co_await std::move(task));
        }(std::move(login), &session);
        while (!session)
            QCoreApplication::processEvents();
        gateway = std::make_shared<HttpControlPlaneGateway>(session->accessToken(), settings);
    }
    // Declared first, so the server outlives this object's hold on the gateway.
    test::FakeControlPlane server;
    std::shared_ptr<HttpControlPlaneGateway> gateway;
};

void BM_MonthOverHttps(benchmark::State &state)
{
    BenchDemo demo;
    for (auto _ : state) {
        state.PauseTiming();
        // A new controller in each round, so no round profits from what an earlier controller has
        // cached. The login is shared by all of them.
        AccountCalendarController controller(
            true, [] { return true; }, nullptr,
            [gateway = demo.gateway](std::function<QCoro::Task<>(AccountCalendarGateway &)> step) {
                return step(gateway->calendar());
            });
        while (controller.sources().size() != 4 || controller.loadingConnections())
            QCoreApplication::processEvents();
        controller.setView(CalendarView::month);
        // The load the view change starts, and its warm-up, end before the timed one.
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Counted after the settling time, so the requests counter shows only what was sent from
        // here until the timed load finished.
        const qsizetype before = demo.server.requests().size();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        // The month was already asked for by setView above; this explicit call gives a task whose
        // end can be waited for, which the view change does not offer here.
        auto loading = controller.loadEvents();
        bool done = false;
        [](QCoro::Task<> task, bool *flag) -> QCoro::Task<> {
            co_await std::move(task);
            *flag = true;
        }(std::move(loading), &done);
        while (!done)
            QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["requests"] = double(demo.server.requests().size() - before);
        // Called while the controller is still in scope, and followed by turns of the event loop,
        // so that work still under way can end before the object is destroyed.
        controller.dispose();
        state.PauseTiming();
        // The neighbours' warm-up ends before the next round.
        for (int i = 0; i < 200; ++i)
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MonthOverHttps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MonthBareGatewayBaseline(benchmark::State &state)
{
    BenchDemo demo;
    // The listing of connections and calendars is done once before the loop, so the baseline times
    // event requests alone.
    const AccountCalendarConnections listed = [&] {
        std::optional<AccountCalendarConnections> out;
        [](auto task, auto *result) -> QCoro::Task<> {
            result->emplace(co_await std::move(task));
        }(demo.gateway->calendar().listCalendarConnections(), &out);
        while (!out)
            QCoreApplication::processEvents();
        return *out;
    }();
    QList<std::pair<QString, QString>> calendars;
    for (const AccountCalendarConnection &connection : listed.connections) {
        std::optional<QList<AccountCalendarInfo>> infos;
        [](auto task, auto *result) -> QCoro::Task<> {
            result->emplace(co_await std::move(task));
        }(demo.gateway->calendar().listCalendars(connection.id), &infos);
        while (!infos)
            QCoreApplication::processEvents();
        for (const AccountCalendarInfo &info : *infos)
            calendars.append({connection.id, info.id});
    }
    const CalendarRange month = visibleRange(CalendarView::month, dateOnly(Instant::nowLocal()));
    // The same visible month is cut with splitRange, and each calendar is asked for each chunk.
    // With 4 calendars and 2 chunks, for example, a round would send 8 requests.
    const QList<CalendarRange> chunks = splitRange(month.start, month.end);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        int open = 0;
        for (const auto &[connection, calendar] : calendars)
            for (const CalendarRange &chunk : chunks) {
                // Raised before the coroutine starts, so the count stays right even if a request
                // finishes without suspending. All requests are started before the loop below
                // waits for any, and the round ends when the count is back at 0.
                ++open;
                [](QCoro::Task<AccountCalendarEventPage> task,
                   int *left) -> QCoro::Task<> {
                    co_await std::move(task);
                    --*left;
                }(demo.gateway->calendar().listCalendarEvents(connection, calendar, chunk.start,
                                                              chunk.end, std::nullopt, 100),
                              &open);
            }
        while (open > 0)
            QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_MonthBareGatewayBaseline)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace
} // namespace orvo

// The application type matters: notify is called on the application object, so with a plain
// QCoreApplication longestEventNanos would stay 0 and BM_Search would report only the time of its
// opening call.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<orvo::BenchApplication>(argc, argv);
}
