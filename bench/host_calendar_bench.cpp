// The host's calendar bridge on a private calendar store (a session bus of the bench's own, as
// the tests start it), each figure beside a baseline of the same run:
// - "events" of a daily series over ten years (3,653 occurrences): libical's bare iteration of
//   the same rule and start, the bridge's in-process part over the same events held in memory,
//   and the whole call with its D-Bus round trips;
// - 20 calendars with 5,000 occurrences over 210 days, with the UI thread's longest stall;
// - a calendar holding a FREQ=SECONDLY series, and an "apply" whose look-up needs the 730-day
//   window of a daily series.
#include "calendar/calendar_bridge_core.h"
#include "calendar/mac_calendar_bridge.h"

#include "platform/host_channels.h"

#include "support/private_calendar_store.h"

#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

using namespace orvo;
using namespace orvo::host;

const QString kChannel = QString::fromLatin1(kMacCalendarChannelName);

// Both values go in with one two-argument arg() call, so a percent sign inside the uid or body is
// not taken for a place marker. END:VEVENT follows the body directly, so a body must end with its
// own CRLF.
QString vevent(const QString &uid, const QString &body)
{
    return QStringLiteral("BEGIN:VEVENT\r\nUID:%1\r\nDTSTAMP:20240101T000000Z\r\n%2END:VEVENT\r\n")
        .arg(uid, body);
}

// The rule has neither COUNT nor UNTIL, so only the queried range ends the series. From 2024-01-01
// to 2034-01-01 that is 3,650 days plus the leap days of 2024, 2028 and 2032: 3,653 occurrences.
const QString kDailyBody = QStringLiteral("SUMMARY:Daily\r\nDTSTART;TZID=Europe/Berlin:20240101T090000\r\n"
                                          "DTEND;TZID=Europe/Berlin:20240101T093000\r\n"
                                          "RRULE:FREQ=DAILY\r\n");

// The store's events held in memory: the bridge's own work without the round trips.
class MemoryStore final : public CalendarStore {
public:
    std::optional<QString> connect() override { return std::nullopt; }
    bool connected() const override { return true; }
    QList<StoreCalendar> calendars() override { return m_calendars; }
    // Hands out clones, so what the caller does with its components leaves the held ones as they
    // were for the next iteration; the cloning is therefore part of the measured time. The second
    // argument is ignored and every event of the calendar comes back. An unknown id gives an empty
    // list, not an empty optional.
    std::optional<std::vector<IcalComponentPtr>> components(const QString &id,
                                                            const QStringList *) override
    {
        std::vector<IcalComponentPtr> list;
        for (const auto &event : m_events.value(id))
            list.push_back(cloneComponent(event.get()));
        return list;
    }
    // The three writes change nothing and return an empty optional: the in-process benchmark only
    // asks for "events".
    std::optional<QString> create(const QString &, const icalcomponent &) override { return {}; }
    std::optional<QString> modify(const QString &, const icalcomponent &, StoreSpan) override
    {
        return {};
    }
    std::optional<QString> remove(const QString &, const QString &, const QString &,
                                  StoreSpan) override
    {
        return {};
    }
    // The listener is dropped, so this store never announces a change, not even after add().
    void setChangeListener(std::function<void()>) override {}

    // The first event of an id also registers its calendar, as writable; later events of the same
    // id only join the list, so calendars() names each id once.
    void add(const QString &id, const QString &event)
    {
        if (!m_events.contains(id)) {
            StoreCalendar calendar;
            calendar.id = id;
            calendar.readOnly = false;
            m_calendars.append(calendar);
        }
        m_events[id].push_back(
            IcalComponentPtr(icalcomponent_new_from_string(event.toUtf8().constData())));
    }

private:
    QList<StoreCalendar> m_calendars;
    // Shared pointers because QHash::value() copies the vector: the copy then shares the parsed
    // components instead of needing copies of them.
    QHash<QString, std::vector<std::shared_ptr<icalcomponent>>> m_events;
};

QVariantMap query(const QString &calendarId, const char *start, const char *end)
{
    return {{QStringLiteral("calendarIds"), QVariantList{calendarId}},
            {QStringLiteral("start"), QString::fromLatin1(start)},
            {QStringLiteral("end"), QString::fromLatin1(end)}};
}

// The bench's private store with its calendars, made once.
struct Store {
    // Declared before the bridge that is constructed with it, so it is destroyed after the bridge.
    HostMessenger messenger;
    std::unique_ptr<MacCalendarBridge> bridge;
    std::optional<test::TestCalendarWriter> writer;
    QString daily;
    QStringList twenty;
    QString secondly;
    QString wide;
    // Stays false when the constructor returns early; readyFor() then skips the benchmark.
    bool ready = false;

    static Store &instance()
    {
        // Built on the first call, which comes from readyFor() ahead of a benchmark's loop, so
        // filling the calendars is not timed. Benchmarks that do not ask for the store never start
        // it.
        static Store store;
        return store;
    }
    // The store, or none with the benchmark skipped when it cannot run here.
    static Store *readyFor(benchmark::State &state)
    {
        if (instance().ready)
            return &instance();
        // The caller must return on the null pointer without entering its loop.
        state.SkipWithError("the calendar store cannot run here");
        return nullptr;
    }

    // Makes the asynchronous channel call synchronous: it runs the event loop until the answer
    // callback has filled the result. With no answer within 60 seconds the caller gets the error
    // "bench" instead.
    MethodResult call(const QString &method, const QVariant &arguments)
    {
        std::optional<MethodResult> result;
        messenger.invokeMethod(kChannel, method, arguments,
                               [&result](const MethodResult &answer) { result = answer; });
        test::processEventsUntil([&] { return result.has_value(); }, 60000);
        return result.value_or(MethodResult::error(QStringLiteral("bench"), QStringLiteral("none")));
    }

private:
    Store()
    {
        auto &bus = test::PrivateCalendarBus::instance();
        // Checked before any calendar is added, so the bench writes only to a bus that is its own.
        if (!bus.missing().isEmpty() || !bus.failure().isEmpty() || !bus.isOurs())
            return;
        // Set for the whole process before the bridge is made, so the local zone is the one the
        // daily series is written in and does not depend on the machine.
        qputenv("TZ", "Europe/Berlin");
        bridge = std::make_unique<MacCalendarBridge>(messenger);
        writer.emplace();
        daily = test::addTestCalendar(QStringLiteral("Daily"));
        writer->waitFor(daily);
        writer->add(daily, vevent(QStringLiteral("daily"), kDailyBody));
        for (int c = 0; c < 20; ++c) {
            const QString id = test::addTestCalendar(QStringLiteral("Team %1").arg(c));
            writer->waitFor(id);
            // 210 daily occurrences and 40 single events: 250 in the 210 days.
            writer->add(id, vevent(QStringLiteral("series-%1").arg(c),
                                   QStringLiteral("DTSTART:20240101T%10000Z\r\nDTEND:20240101T%1300"
                                                  "0Z\r\nRRULE:FREQ=DAILY;COUNT=210\r\n")
                                       .arg(10 + c % 10)));
            // Single events five days apart: the last, e = 39, falls 195 days after 1 January, on
            // 2024-07-14, inside the range the twenty-calendar benchmark asks for.
            for (int e = 0; e < 40; ++e)
                writer->add(id, vevent(QStringLiteral("single-%1-%2").arg(c).arg(e),
                                       QStringLiteral("DTSTART:%1T080000Z\r\nDTEND:%1T090000Z\r\n")
                                           .arg(QDate(2024, 1, 1).addDays(e * 5).toString(
                                               QStringLiteral("yyyyMMdd")))));
            twenty.append(id);
        }
        secondly = test::addTestCalendar(QStringLiteral("Seconds"));
        writer->waitFor(secondly);
        // An endless series with one occurrence a second: unfolded in full over the ten years
        // queried it would be 3,653 × 86,400 = 315,619,200 occurrences. The weekly series beside
        // it has 522 in the same range.
        writer->add(secondly, vevent(QStringLiteral("every-second"),
                                     QStringLiteral("DTSTART:20240101T000000Z\r\nRRULE:FREQ=SECONDLY\r\n")));
        writer->add(secondly, vevent(QStringLiteral("weekly"),
                                     QStringLiteral("DTSTART:20240101T090000Z\r\nRRULE:FREQ=WEEKLY\r\n")));
        wide = test::addTestCalendar(QStringLiteral("Wide"));
        writer->waitFor(wide);
        writer->add(wide, vevent(QStringLiteral("wide"), kDailyBody));
        // One occurrence moved 100 days away: only the 730-day window finds it.
        icalcomponent *moved = icalcomponent_new_from_string(
            vevent(QStringLiteral("wide"),
                   QStringLiteral("RECURRENCE-ID;TZID=Europe/Berlin:20240301T090000\r\n"
                                  "DTSTART:20240609T120000Z\r\nDTEND:20240609T130000Z\r\n"))
                .toUtf8()
                .constData());
        // The component carries the series' UID and the RECURRENCE-ID of 1 March, so with
        // thisOccurrence it replaces that single day and leaves the rest of the series alone.
        writer->store().modify(wide, *moved, StoreSpan::thisOccurrence);
        // The component from icalcomponent_new_from_string() belongs to this function; modify()
        // only receives a const reference.
        icalcomponent_free(moved);
        // Asks every calendar for one day until the bridge answers with success, with up to 200
        // tries and 50 ms of event loop after each failed one, so that the first timed call is not
        // also a calendar's first.
        for (const QString &id : QStringList{daily, secondly, wide} + twenty) {
            for (int i = 0; i < 200; ++i) {
                if (call(QStringLiteral("events"), query(id, "2024-01-01", "2024-01-02")).isSuccess())
                    break;
                test::processEventsUntil([] { return false; }, 50);
            }
        }
        // Last, so that it is set only once the calendars have been filled.
        ready = true;
    }
};

// The floor for the daily series: only the rule is stepped, with no component, answer or store
// around it. An iterator can be walked once, so each iteration makes and frees its own.
void BM_LibicalDailyTenYears(benchmark::State &state)
{
    const icalrecurrencetype rule = icalrecurrencetype_from_string("FREQ=DAILY");
    icaltimetype start = icaltime_from_string("20240101T090000");
    // Attaches the zone without converting: 09:00 stays 09:00, now in Berlin time.
    start = icaltime_set_timezone(&start, icaltimezone_get_builtin_timezone("Europe/Berlin"));
    for (auto _ : state) {
        icalrecur_iterator *iterator = icalrecur_iterator_new(rule, start);
        int count = 0;
        // The rule never ends by itself, so the count stops the loop, at the number of days the
        // bridge benchmarks query.
        for (icaltimetype next = icalrecur_iterator_next(iterator);
             !icaltime_is_null_time(next) && count < 3653; next = icalrecur_iterator_next(iterator))
            ++count;
        icalrecur_iterator_free(iterator);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_LibicalDailyTenYears)->Unit(benchmark::kMillisecond);

void BM_BridgeInProcessDailyTenYears(benchmark::State &state)
{
    // Set here too, since this benchmark does not build the private store and may run before it or
    // without it.
    qputenv("TZ", "Europe/Berlin");
    MemoryStore store;
    store.add(QStringLiteral("daily"), vevent(QStringLiteral("daily"), kDailyBody));
    CalendarBridgeCore core(store);
    const MethodCall call{QStringLiteral("events"),
                          query(QStringLiteral("daily"), "2024-01-01", "2034-01-01")};
    qsizetype count = 0;
    for (auto _ : state)
        count = core.handle(call).value.toList().size();
    // Shows how much was unfolded: times of the daily benchmarks compare only while their counts
    // agree.
    state.counters["occurrences"] = double(count);
}
BENCHMARK(BM_BridgeInProcessDailyTenYears)->Unit(benchmark::kMillisecond);

void BM_BridgeCallDailyTenYears(benchmark::State &state)
{
    Store *ready = Store::readyFor(state);
    if (!ready)
        return;
    Store &store = *ready;
    qsizetype count = 0;
    for (auto _ : state)
        count = store.call(QStringLiteral("events"), query(store.daily, "2024-01-01", "2034-01-01"))
                    .value.toList()
                    .size();
    state.counters["occurrences"] = double(count);
}
// Wall time, because much of a call is spent waiting on D-Bus, which this thread's CPU time would
// not show.
BENCHMARK(BM_BridgeCallDailyTenYears)->Unit(benchmark::kMillisecond)->UseRealTime();

// The UI thread's longest gap while it only waits, on this machine now: the stall figures' floor.
void BM_UiStallWhileIdle(benchmark::State &state)
{
    bench::UiGapMeter meter;
    double longest = 0;
    for (auto _ : state) {
        meter.start();
        // The condition is never true, so the loop runs for its full 200 ms with nothing asked of
        // the bridge.
        test::processEventsUntil([] { return false; }, 200);
        meter.stop();
        // Kept across iterations: the figure is the worst gap of the five windows, not an average.
        longest = std::max(longest, meter.longestMs());
    }
    state.counters["ui_longest_stall_ms"] = longest;
}
BENCHMARK(BM_UiStallWhileIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BridgeCallTwentyCalendars(benchmark::State &state)
{
    Store *ready = Store::readyFor(state);
    if (!ready)
        return;
    Store &store = *ready;
    QVariantList ids;
    for (const QString &id : store.twenty)
        ids.append(id);
    // One call names all twenty calendars. 2024-07-29 is 210 days after 2024-01-01.
    const QVariantMap arguments{{QStringLiteral("calendarIds"), ids},
                                {QStringLiteral("start"), QStringLiteral("2024-01-01")},
                                {QStringLiteral("end"), QStringLiteral("2024-07-29")}};
    bench::UiGapMeter meter;
    double longest = 0;
    qsizetype count = 0;
    for (auto _ : state) {
        meter.start();
        // The answer stays alive past the meter: using it is App's work, not the call's.
        const MethodResult result = store.call(QStringLiteral("events"), arguments);
        meter.stop();
        // Converted after the meter has stopped, so it adds nothing to the stall figure, though it
        // still counts in the iteration's time.
        count = result.value.toList().size();
        longest = std::max(longest, meter.longestMs());
    }
    state.counters["occurrences"] = double(count);
    state.counters["ui_longest_stall_ms"] = longest;
}
BENCHMARK(BM_BridgeCallTwentyCalendars)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BridgeCallSecondlyCalendar(benchmark::State &state)
{
    Store *ready = Store::readyFor(state);
    if (!ready)
        return;
    Store &store = *ready;
    qsizetype count = 0;
    for (auto _ : state)
        count = store.call(QStringLiteral("events"), query(store.secondly, "2024-01-01", "2034-01-01"))
                    .value.toList()
                    .size();
    state.counters["occurrences"] = double(count);
}
// A fixed number of calls, so the library does not pick one from the time a call takes.
BENCHMARK(BM_BridgeCallSecondlyCalendar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BridgeApplyThroughTheWideWindow(benchmark::State &state)
{
    Store *ready = Store::readyFor(state);
    if (!ready)
        return;
    Store &store = *ready;
    int n = 0;
    QString status;
    for (auto _ : state) {
        // The event id joins the UID and the occurrence's original start in UTC: 09:00 in Berlin
        // on 1 March is 08:00Z. The occurrence itself now stands on 9 June, so searching near the
        // id's date does not meet it. The title changes with every iteration, so each update has
        // something new to write.
        const QVariantMap change{
            {QStringLiteral("kind"), QStringLiteral("update")},
            {QStringLiteral("calendar_id"), store.wide},
            {QStringLiteral("event_id"), QStringLiteral("wide|2024-03-01T08:00:00Z")},
            {QStringLiteral("payload"), QVariantMap{{QStringLiteral("title"),
                                                     QStringLiteral("Moved %1").arg(++n)}}}};
        status = store.call(QStringLiteral("apply"), change).value.toMap().value("status").toString();
    }
    // Looks at the last iteration's status and turns the run into an error, so the time of a
    // look-up that found nothing is not reported as a result.
    if (status != QLatin1String("applied"))
        state.SkipWithError("the moved occurrence was not found");
}
BENCHMARK(BM_BridgeApplyThroughTheWideWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // An application object without a GUI is enough: the calls need an event loop but no window.
    return orvo::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
