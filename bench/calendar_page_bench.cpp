// The calendar page shown offscreen over a heavy account (20 calendars, 100 events in every
// 28-day listing of each, about 10,000 events over the months in view) on the real controller
// over the tests' in-process gateway, each figure beside the same page left idle for as long in
// the same run: showing the calendar section again from a warm cache, opening the event panel on
// an event, and 200 ticks of paging weeks, switching views, moving an event, opening and closing
// the panel and typing in the search, with the UI thread's longest stall and 99th percentile.
// The gateway's listings are made on a thread of the bench, so the UI thread's figures hold the
// client's work and not the stand-in server's.
// Goals: showing <= 50 ms of UI time, opening the panel <= 16 ms, the stall <= 16 ms and the
// 99th percentile <= 4 ms.
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_layout.h"
#include "services/calendar/calendar_time_zones.h"
#include "support/fake_calendar_gateway.h"
#include "ui/design/motion_settings.h"
#include "ui/design/theme.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/account_calendar_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <malloc.h>

namespace orvo {
namespace {

const QString kPageBenchConnection = QStringLiteral("44444444-4444-4444-8444-444444444444");
constexpr int kPageBenchCalendars = 20;
constexpr int kPageBenchPerListing = 100;

AccountCalendarEvent pageBenchEvent(const test::FakeEventsCall &call, int i)
{
    const std::int64_t span = std::max<std::int64_t>(1, call.end.millis() - call.start.millis());
    AccountCalendarEvent event;
    event.id =
        QStringLiteral("%1-%2-%3").arg(call.calendarId).arg(call.start.toUtc().millis()).arg(i);
    event.connectionId = kPageBenchConnection;
    event.calendarId = call.calendarId;
    event.title = QStringLiteral("Meeting %1").arg(i);
    // Spread over the listing in working hours, 30 to 90 minutes long.
    const std::int64_t day = (span / 86'400'000) > 0 ? (i % (span / 86'400'000)) : 0;
    const Instant start =
        call.start.toUtc().addMillis(day * 86'400'000 + (7 + (i * 7) % 11) * 3'600'000LL);
    event.start = start.toIso8601();
    event.end = start.addMillis((30 + (i % 3) * 30) * 60'000LL).toIso8601();
    event.timeZone = QStringLiteral("UTC");
    event.etag = QStringLiteral("1");
    event.peopleLoaded = true;
    return event;
}

QList<AccountCalendarEvent> pageBenchEvents(const test::FakeEventsCall &call)
{
    QList<AccountCalendarEvent> events;
    events.reserve(kPageBenchPerListing);
    for (int i = 0; i < kPageBenchPerListing; ++i)
        events.append(pageBenchEvent(call, i));
    return events;
}

// Key presses into the field, so that it reports each edit as the user's typing.
void pageBenchType(QWidget *field, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

void pageBenchErase(QWidget *field, int count)
{
    for (int i = 0; i < count; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(field, &press);
    }
}

void pageBenchSettle(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

// The page in a window over a connected controller whose week and neighbours are loaded.
struct PageBench {
    PageBench()
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        design::MotionSettings::instance().setReducedMotion(true);
        gateway->keepAnsweredListings = false;
        // The fake server makes its listings on a thread of the bench, as a server makes them in
        // a process of its own: the UI thread takes only the answers, as it would from the wire.
        server.setMaxThreadCount(1);
        gateway->autoEvents = [this](const test::FakeEventsCall &call) {
            serve(call);
            return std::optional<AccountCalendarEventPage>();
        };
        controller = std::make_unique<AccountCalendarController>(
            true, [] { return true; }, nullptr,
            [gateway = gateway](std::function<QCoro::Task<>(AccountCalendarGateway &)> step) {
                return step(*gateway);
            });
        AccountCalendarConnections listed;
        AccountCalendarConnection connection;
        connection.id = kPageBenchConnection;
        connection.provider = QStringLiteral("google");
        connection.status = QStringLiteral("connected");
        listed.connections = {connection};
        gateway->connectionCalls.back()->answer(listed);
        QList<AccountCalendarInfo> infos;
        for (int i = 0; i < kPageBenchCalendars; ++i) {
            AccountCalendarInfo info;
            info.id = QStringLiteral("cal-%1").arg(i);
            info.name = info.id;
            infos.append(info);
        }
        gateway->calendarCalls.back()->answer(infos);
        window.resize(1280, 800);
        page = new AccountCalendarPage(Clock::system(), &window);
        page->resize(window.size());
        window.show();
        AccountCalendarPageInputs in;
        in.controller = controller.get();
        in.active = true;
        in.configured = true;
        page->setInputs(in);
        settleServed();
    }
    ~PageBench()
    {
        delete page;
        controller->dispose();
        server.waitForDone();
        pageBenchSettle();
        for (const auto &call : gateway->eventWrites)
            if (!call->answered())
                call->fail(QStringLiteral("The bench has ended."));
        pageBenchSettle();
    }

    CalendarEventRef someEvent() const
    {
        for (const CalendarEventRef &event : page->displayed()) {
            if (event->id != QLatin1String("__draft__"))
                return event;
        }
        return nullptr;
    }

    // Makes the listing off the UI thread and answers the call (the gateway keeps it among its
    // open calls until then) on a later turn of the UI thread.
    void serve(const test::FakeEventsCall &call)
    {
        ++serving;
        test::FakeEventsCall asked;
        asked.calendarId = call.calendarId;
        asked.start = call.start;
        asked.end = call.end;
        const test::FakeEventsCall *address = &call;
        server.start([this, asked, address] {
            AccountCalendarEventPage listing{pageBenchEvents(asked), std::nullopt};
            QMetaObject::invokeMethod(
                &answering,
                [this, address, listing = std::move(listing)] {
                    --serving;
                    QList<std::shared_ptr<test::FakeEventsCall>> &calls = gateway->eventCalls;
                    for (qsizetype i = 0; i < calls.size(); ++i) {
                        if (calls.at(i).get() == address) {
                            calls.takeAt(i)->answerLater(listing);
                            return;
                        }
                    }
                },
                Qt::QueuedConnection);
        });
    }

    // Runs the event loop until every listing asked for (and those its answers ask for) is in.
    void settleServed()
    {
        for (int round = 0; round < 100'000; ++round) {
            pageBenchSettle(40);
            if (serving == 0) {
                pageBenchSettle(400);
                if (serving == 0)
                    return;
            }
            QThread::usleep(200);
        }
    }

    void answerWrites()
    {
        for (const auto &call : gateway->eventWrites) {
            if (!call->answered()) {
                AccountCalendarEvent saved = pageBenchEvent(test::FakeEventsCall{}, 0);
                saved.id = call->args.eventId;
                saved.calendarId = call->args.calendarId;
                call->answerLater(saved);
            }
        }
    }

    std::shared_ptr<test::FakeCalendarGateway> gateway =
        std::make_shared<test::FakeCalendarGateway>();
    QThreadPool server;
    QObject answering; // late answers die with the bench
    int serving = 0;
    std::unique_ptr<AccountCalendarController> controller;
    QWidget window;
    AccountCalendarPage *page = nullptr;
};

void BM_ShowCalendarFromWarmCache(benchmark::State &state)
{
    PageBench bench;
    for (auto _ : state) {
        bench.page->hide();
        pageBenchSettle();
        QElapsedTimer timer;
        timer.start();
        bench.page->show();
        AccountCalendarPageInputs in = bench.page->inputs();
        in.active = true;
        bench.page->setInputs(in);
        bench.page->repaint();
        pageBenchSettle();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["shown_events"] = double(bench.page->displayed().size());
}
BENCHMARK(BM_ShowCalendarFromWarmCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same page left idle over the same event-loop turns: the baseline of both timings above.
void BM_IdlePageBaseline(benchmark::State &state)
{
    PageBench bench;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        pageBenchSettle();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_IdlePageBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OpenPanelOnEvent(benchmark::State &state)
{
    PageBench bench;
    for (auto _ : state) {
        const CalendarEventRef event = bench.someEvent();
        QElapsedTimer timer;
        timer.start();
        bench.page->open(event, QRect(bench.window.mapToGlobal(QPoint(300, 300)), QSize(80, 30)));
        pageBenchSettle(3);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (CalendarEventPanel *panel = openCalendarEventPanel(&bench.window))
            panel->editor()->dismiss();
        pageBenchSettle();
        bench.answerWrites();
        pageBenchSettle();
    }
}
BENCHMARK(BM_OpenPanelOnEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The bytes the heap hands out now: its growth over the ticks is what the caches kept.
double pageBenchHeapMb()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// 200 ticks 16 ms apart, each one step of use; the gaps of the UI thread's 1 ms timer tell the
// stalls. With `idle` the same ticks do nothing: the baseline.
void runTicks(benchmark::State &state, bool idle)
{
    PageBench bench;
    bench::UiGapMeter meter;
    const CalendarView views[] = {CalendarView::day, CalendarView::week, CalendarView::month,
                                  CalendarView::week};
    double heapBefore = 0;
    double heapAfter = 0;
    for (auto _ : state) {
        heapBefore = pageBenchHeapMb();
        meter.start();
        int tick = 0;
        QTimer ticker;
        ticker.setInterval(16);
        QEventLoop loop;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const int step = tick++;
            if (step >= 200) {
                loop.quit();
                return;
            }
            if (idle)
                return;
            static const char *const names[] = {
                "paging a week on",  "paging a week back", "switching views",
                "moving an event",   "opening the panel",  "closing the panel",
                "typing a search",   "erasing the search"};
            meter.enter(names[step % 8]);
            switch (step % 8) {
            case 0:
                bench.controller->move(1);
                break;
            case 1:
                bench.controller->move(-1);
                break;
            case 2:
                bench.controller->setView(views[(step / 8) % 4]);
                break;
            case 3:
                if (const CalendarEventRef event = bench.someEvent()) {
                    const Instant start = eventStart(event).addMillis(3'600'000);
                    home_tasks::detach(bench.page->changeTimes(event, start,
                                                               eventEnd(event).addMillis(3'600'000),
                                                               event->allDay),
                                       "moving an event in the bench");
                }
                break;
            case 4:
                if (const CalendarEventRef event = bench.someEvent())
                    bench.page->open(event, QRect(QPoint(300, 300), QSize(80, 30)));
                break;
            case 5:
                if (CalendarEventPanel *panel = openCalendarEventPanel(&bench.window))
                    panel->editor()->dismiss();
                bench.answerWrites();
                break;
            case 6:
                if (bench.page->searchField())
                    pageBenchType(bench.page->searchField(), QStringLiteral("meet"));
                break;
            case 7:
                if (bench.page->searchField())
                    pageBenchErase(bench.page->searchField(), 4);
                break;
            }
        });
        ticker.start();
        loop.exec();
        meter.stop();
        heapAfter = pageBenchHeapMb();
        bench.answerWrites();
        pageBenchSettle();
    }
    state.counters["heap_before_mb"] = heapBefore;
    state.counters["heap_after_mb"] = heapAfter;
    state.counters["longest_stall_ms"] = meter.longestMs();
    state.counters["p99_stall_ms"] = meter.percentileMs(0.99);
}

void BM_UseForTwoHundredTicks(benchmark::State &state)
{
    runTicks(state, false);
}
BENCHMARK(BM_UseForTwoHundredTicks)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_IdleForTwoHundredTicksBaseline(benchmark::State &state)
{
    runTicks(state, true);
}
BENCHMARK(BM_IdleForTwoHundredTicksBaseline)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
