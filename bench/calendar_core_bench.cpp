// The calendar core's hot paths, each beside a baseline measured in the same run: the week's
// layout beside a plain stable sort, counting beside a second pass over the bounds memo, the zone
// list and conversions beside bare date/tz, and quick preference saves beside a plain write.
#include "qt_benchmark_main.h"

#include "platform/directories.h"
#include "services/calendar/calendar_layout.h"
#include "services/calendar/calendar_time_zones.h"
#include "services/calendar/calendar_view_prefs.h"
#include "services/control_plane/calendar/calendar_events.h"

#include <date/tz.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace orvo {
namespace {

// Qt::ISODate on a UTC time gives whole seconds with a trailing Z, so the text names one instant
// whatever zone the process is in.
QString isoUtc(std::int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

// A busy calendar from `firstDay` over `days` days: overlapping meetings, all-day and multi-day
// bars and events across midnight.
QList<CalendarEventRef> busyEvents(int count, QDate firstDay, int days)
{
    // The fixed seed gives the same events for the same arguments, so a benchmark and its baseline
    // work on equal lists.
    std::mt19937 random(7);
    QList<CalendarEventRef> events;
    const std::int64_t base = QDateTime(firstDay, QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        auto event = std::make_shared<AccountCalendarEvent>();
        event->id = QString::number(i);
        event->title = QStringLiteral("Meeting %1").arg(i);
        // `days` must be above zero, since it is the divisor here.
        const int day = static_cast<int>(random() % days);
        const int kind = static_cast<int>(random() % 20);
        // Kinds run from 0 to 19: 0 makes an all-day event, 1 a 30-hour one, 2 one with travel
        // time, and the rest plain meetings.
        if (kind == 0) {
            event->allDay = true;
            const QDate start = firstDay.addDays(day);
            event->start = start.toString(Qt::ISODate);
            event->end = start.addDays(1 + random() % 3).toString(Qt::ISODate);
        } else {
            // Starts fall on quarter hours from 00:00 to 23:45 UTC. With day 2 and slot 37 the
            // offset is 172,800 + 33,300 seconds, which is 09:15 on the third day.
            const std::int64_t start = base + day * 86400 + (random() % 96) * 900;
            // Thirty hours crosses at least one midnight from any start. The other lengths run
            // from 15 minutes to 2 hours, so a 23:00 start can also end on the next day.
            const std::int64_t length = kind == 1 ? 30 * 3600 : (1 + random() % 8) * 900;
            event->start = isoUtc(start);
            event->end = isoUtc(start + length);
            event->travelMinutes = kind == 2 ? 30 : 0;
        }
        events.append(event);
    }
    return events;
}

// Changes the zone of the whole process, and it stays changed after the benchmark returns. The
// events are written in UTC while days are local, so in June 22:30Z already belongs to the next
// Berlin day.
void pinBerlin()
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
}

void BM_WeekLayout(benchmark::State &state)
{
    pinBerlin();
    const QList<CalendarEventRef> events = busyEvents(2000, QDate(2025, 6, 2), 7);
    // Wednesday 4 June 2025 lies in the same week as Monday 2 June, the first day the events are
    // drawn from.
    const QList<Instant> days = weekDays(localDateTime(2025, 6, 4));
    for (auto _ : state) {
        benchmark::DoNotOptimize(layoutStrip(days, events));
        for (const Instant &day : days)
            benchmark::DoNotOptimize(layoutDay(day, events));
    }
}
BENCHMARK(BM_WeekLayout)->Unit(benchmark::kMicrosecond);

void BM_WeekLayoutBaselineStableSort(benchmark::State &state)
{
    pinBerlin();
    const QList<CalendarEventRef> events = busyEvents(2000, QDate(2025, 6, 2), 7);
    for (auto _ : state) {
        // The list is implicitly shared, so the non-const begin() below makes the real copy of its
        // pointers, and that copy is part of the timing. Sorting `events` itself would hand every
        // later iteration a sorted list.
        QList<CalendarEventRef> copy = events;
        std::stable_sort(copy.begin(), copy.end(), [](const auto &a, const auto &b) {
            return eventStart(a).isBefore(eventStart(b));
        });
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_WeekLayoutBaselineStableSort)->Unit(benchmark::kMicrosecond);

QList<CalendarEventRef> monthGridsOfEvents()
{
    // Three grids of 42 days make 126 days, so events start from 26 May to 28 September 2025.
    return busyEvents(10'000, QDate(2025, 5, 26), 3 * 42);
}

void countAndGroup(const QList<CalendarEventRef> &events)
{
    benchmark::DoNotOptimize(eventDayCounts(events));
    benchmark::DoNotOptimize(groupByStartDay(events));
}

void boundsOfAll(const QList<CalendarEventRef> &events)
{
    for (const CalendarEventRef &event : events)
        benchmark::DoNotOptimize(eventBounds(event));
}

// Runs `work` over fresh records each time (so every bound is parsed), or over the same records
// whose bounds are remembered already.
template <typename Work> void overEvents(benchmark::State &state, bool fresh, Work work)
{
    pinBerlin();
    QList<CalendarEventRef> events = monthGridsOfEvents();
    // This untimed pass goes over the records before the loop starts, so with `fresh` false even
    // the first timed pass meets records that were already worked on.
    work(events);
    for (auto _ : state) {
        if (fresh) {
            // Building the new records and releasing the old ones both happen in the assignment,
            // so the pause keeps both out of the figure.
            state.PauseTiming();
            events = monthGridsOfEvents();
            state.ResumeTiming();
        }
        work(events);
    }
}

void BM_CountsFirstPass(benchmark::State &state)
{
    overEvents(state, true, countAndGroup);
}
BENCHMARK(BM_CountsFirstPass)->Unit(benchmark::kMillisecond);

void BM_CountsSecondPass(benchmark::State &state)
{
    overEvents(state, false, countAndGroup);
}
BENCHMARK(BM_CountsSecondPass)->Unit(benchmark::kMillisecond);

void BM_BoundsFirstPass(benchmark::State &state)
{
    overEvents(state, true, boundsOfAll);
}
BENCHMARK(BM_BoundsFirstPass)->Unit(benchmark::kMicrosecond);

void BM_BoundsSecondPass(benchmark::State &state)
{
    overEvents(state, false, boundsOfAll);
}
BENCHMARK(BM_BoundsSecondPass)->Unit(benchmark::kMicrosecond);

// The list is built once per process: the first (and only) timed call builds it.
void BM_ZoneListBuild(benchmark::State &state)
{
    // Called ahead of the loop so that its own cost is not counted as building the list.
    CalendarTimeZones::ensureInitialized();
    for (auto _ : state)
        benchmark::DoNotOptimize(CalendarTimeZones::all());
}
// A fixed count of one also keeps the library from calling the function repeatedly to find an
// iteration count, which would time a list that already exists.
BENCHMARK(BM_ZoneListBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZoneListBaselineWalk(benchmark::State &state)
{
    // The first call loads the zone database, so it stays outside the loop and only the walk and
    // the string conversions are timed.
    const date::tzdb &tzdb = date::get_tzdb();
    for (auto _ : state) {
        QStringList names;
        for (const date::time_zone &zone : tzdb.zones)
            names.append(QString::fromStdString(zone.name()));
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_ZoneListBaselineWalk)->Unit(benchmark::kMillisecond);

void BM_InstantToWall(benchmark::State &state)
{
    const QString zone = QStringLiteral("America/New_York");
    // This is 2025-06-15 15:06:40 UTC, and each iteration moves on by one hour, so a long run also
    // crosses daylight-saving changes.
    std::int64_t micros = 1'750'000'000'000'000LL;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CalendarTimeZones::instantToWall(Instant::fromMicros(micros, true), zone));
        micros += 3'600'000'000LL;
    }
}
BENCHMARK(BM_InstantToWall);

void BM_WallToInstant(benchmark::State &state)
{
    const QString zone = QStringLiteral("America/New_York");
    int hour = 0;
    for (auto _ : state) {
        // `hour` counts through 28 days: 50 gives day 3 at 02:30. Wrapping at 672 keeps the day
        // between 1 and 28, which is valid in June.
        benchmark::DoNotOptimize(
            CalendarTimeZones::wallToInstant({2025, 6, 1 + hour / 24, hour % 24, 30}, zone));
        hour = (hour + 1) % (24 * 28);
    }
}
BENCHMARK(BM_WallToInstant);

void BM_ZonedTimeBaseline(benchmark::State &state)
{
    const date::time_zone *zone = date::locate_zone("America/New_York");
    std::int64_t seconds = 1'750'000'000;
    for (auto _ : state) {
        const date::zoned_seconds zoned(zone, date::sys_seconds(std::chrono::seconds(seconds)));
        benchmark::DoNotOptimize(zoned.get_local_time());
        seconds += 3600;
    }
}
BENCHMARK(BM_ZonedTimeBaseline);

void BM_ZonedTimeBaselineFromLocal(benchmark::State &state)
{
    const date::time_zone *zone = date::locate_zone("America/New_York");
    std::int64_t seconds = 1'750'000'000;
    for (auto _ : state) {
        // Hourly steps through local time reach hours that a clock change skips or repeats, the
        // first being 01:06:40 on 2 November 2025. Without a `choose` argument the constructor
        // throws on those.
        const date::zoned_seconds zoned(zone, date::local_seconds(std::chrono::seconds(seconds)),
                                        date::choose::earliest);
        benchmark::DoNotOptimize(zoned.get_sys_time());
        seconds += 3600;
    }
}
BENCHMARK(BM_ZonedTimeBaselineFromLocal);

// Counts only processor time used by the calling thread, so waiting and work on other threads do
// not show in it.
double threadCpuMillis()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// UI-thread time of 100 quick saves (the file work runs on the file system's threads).
void BM_HourHeightSaves(benchmark::State &state)
{
    QTemporaryDir root;
    Directories::setRootForTesting(root.path());
    FileCalendarViewPrefs prefs(QStringLiteral("https://orvo.example|bench"));
    for (auto _ : state) {
        const double before = threadCpuMillis();
        int done = 0;
        QEventLoop loop;
        // QCoro tasks start when they are called, so all 100 saves are under way before the event
        // loop runs. The vector keeps the tasks alive until they finish.
        std::vector<QCoro::Task<>> saves;
        // Heights run from 32 to 119 and then start again at 32, so neighbouring saves carry
        // different values.
        for (int i = 0; i < 100; ++i)
            saves.push_back(prefs.setHourHeight(32 + i % 88));
        for (auto &save : saves) {
            save.then([&] {
                if (++done == 100)
                    loop.quit();
            });
        }
        // Saves that have already finished run their callback inside then(), so the count can be
        // full here. quit() does nothing on a loop that is not running, and exec() would then wait
        // forever.
        if (done < 100)
            loop.exec();
        // Each iteration overwrites the counter, so the report shows the last one.
        state.counters["ui_ms_per_save"] = (threadCpuMillis() - before) / 100;
    }
    Directories::setRootForTesting({});
}
BENCHMARK(BM_HourHeightSaves)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainWriteBaseline(benchmark::State &state)
{
    QTemporaryDir root;
    const QByteArray path = (root.path() + "/plain.json").toUtf8();
    const QByteArray temporary = path + ".tmp";
    const QByteArray bytes = R"({"hour_height": {"https://orvo.example|bench": 48.0}})";
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            // The rename took the temporary name away, so each pass creates the file anew. Syncing
            // before the rename puts the bytes on disk before the final name points at them.
            const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            benchmark::DoNotOptimize(::write(fd, bytes.constData(), bytes.size()));
            ::fsync(fd);
            ::close(fd);
            ::rename(temporary.constData(), path.constData());
        }
    }
}
BENCHMARK(BM_PlainWriteBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace orvo

int main(int argc, char **argv)
{
    // A QEventLoop needs an application object, and nothing here draws, so the one without a GUI
    // is enough.
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
