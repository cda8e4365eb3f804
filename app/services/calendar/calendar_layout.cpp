#include "services/calendar/calendar_layout.h"

#include "core/text.h"
#include "services/control_plane/calendar/calendar_events.h"

#include <QHash>

#include <date/date.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvo {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
constexpr int kMaxCountedDates = 400;

std::int64_t floorDivide(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct DeviceClock {
    int offsetSeconds = 0;
    const char *zoneName = nullptr;
};

DeviceClock readDeviceClock(std::int64_t utcSeconds)
{
    const std::time_t seconds = static_cast<std::time_t>(utcSeconds);
    std::tm parts{};
    if (!localtime_r(&seconds, &parts))
        return {};
    return {static_cast<int>(parts.tm_gmtoff), parts.tm_zone};
}

// The device clock's offset by UTC hour. Asking the C library costs a stat of /etc/localtime per
// call (tzset must run each time to follow a changed TZ), which made laying out a month of
// thousands of events take a tenth of a second. An hour is kept only when its first and last
// second agree, so a change of offset inside an hour is always read afresh. The cache is
// dropped when TZ changes, and at least once a second, so a new system zone is followed too.
class DeviceClockCache {
public:
    DeviceClock at(std::int64_t utcSeconds)
    {
        refresh();
        const std::int64_t hour = floorDivide(utcSeconds, 3600);
        if (const auto found = m_hours.find(hour); found != m_hours.end())
            return found->second;
        const DeviceClock first = readDeviceClock(hour * 3600);
        const DeviceClock last = readDeviceClock(hour * 3600 + 3599);
        if (first.offsetSeconds != last.offsetSeconds || first.zoneName != last.zoneName)
            return readDeviceClock(utcSeconds);
        if (m_hours.size() > 4096)
            m_hours.clear();
        m_hours.emplace(hour, first);
        return first;
    }

private:
    void refresh()
    {
        const char *tz = std::getenv("TZ");
        const bool tzSet = tz != nullptr;
        const bool sameTz = tzSet == m_tzSet && (!tzSet || m_tz == tz);
        const std::int64_t now = std::time(nullptr);
        if (sameTz && now == m_checkedAt)
            return;
        // tzset re-reads the zone only when TZ or the zone file changed; the hours kept are
        // dropped either way, as finding out whether it did costs what tzset costs.
        tzset();
        m_hours.clear();
        m_tzSet = tzSet;
        m_tz = tzSet ? std::string(tz) : std::string();
        m_checkedAt = now;
    }

    bool m_tzSet = false;
    std::string m_tz;
    std::int64_t m_checkedAt = -1;
    std::unordered_map<std::int64_t, DeviceClock> m_hours;
};

DeviceClock deviceClockAt(std::int64_t utcSeconds)
{
    static thread_local DeviceClockCache cache;
    return cache.at(utcSeconds);
}

int offsetAtUtcSeconds(std::int64_t utcSeconds)
{
    return deviceClockAt(utcSeconds).offsetSeconds;
}

// Days since the epoch of (year, month, day) with overflow carried in every unit.
std::int64_t civilDays(int year, int month, int day)
{
    const std::int64_t months = std::int64_t(year) * 12 + (month - 1);
    const std::int64_t y = floorDivide(months, 12);
    const unsigned m = static_cast<unsigned>(months - y * 12 + 1);
    const date::sys_days first{date::year(static_cast<int>(y)) / date::month(m) / date::day(1)};
    return first.time_since_epoch().count() + (day - 1);
}

// The UTC moment of a wall reading on the device clock. Offsets a day either side are the
// candidates; one that holds at its own moment is a reading of that offset. Both holding is a
// repeated hour (the earlier wins); neither is a skipped one (the offset before the change).
std::int64_t deviceWallToUtcMicros(std::int64_t wallMicros)
{
    const std::int64_t wallSeconds = floorDivide(wallMicros, kMicrosPerSecond);
    const int before = offsetAtUtcSeconds(wallSeconds - 86'400);
    const std::int64_t early = wallMicros - before * kMicrosPerSecond;
    const bool earlyHolds = offsetAtUtcSeconds(floorDivide(early, kMicrosPerSecond)) == before;
    const int after = offsetAtUtcSeconds(wallSeconds + 86'400);
    if (after == before)
        return earlyHolds ? early
                          : wallMicros - offsetAtUtcSeconds(floorDivide(early, kMicrosPerSecond)) *
                                             kMicrosPerSecond;
    const std::int64_t late = wallMicros - after * kMicrosPerSecond;
    const bool lateHolds = offsetAtUtcSeconds(floorDivide(late, kMicrosPerSecond)) == after;
    if (earlyHolds && lateHolds)
        return std::min(early, late);
    if (lateHolds)
        return late;
    return early;
}

Instant local(std::int64_t micros)
{
    return Instant::fromMicros(micros, false);
}

Instant nextDate(const LocalFields &f, int days = 1)
{
    return localDateTime(f.year, f.month, f.day + days);
}

// The digits at [at, at + count) of `text`, or -1 when one of them is no ASCII digit.
int endpointDigits(QStringView text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// A timed endpoint in the form the listings write, "YYYY-MM-DDTHH:MM", optional seconds and
// fraction, then "Z" or "+HH:MM"/"-HH:MM", read by hand: the general reader's pattern was most of
// the cost of storing a listing. Any other text, or a field out of its range, is left to the
// general reader (none here), which reads these forms to the same instant.
std::optional<Instant> quickTimedEndpoint(QStringView text)
{
    const qsizetype n = text.size();
    if (n < 17 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':')
        return std::nullopt;
    const int year = endpointDigits(text, 0, 4);
    const int month = endpointDigits(text, 5, 2);
    const int day = endpointDigits(text, 8, 2);
    const int hour = endpointDigits(text, 11, 2);
    const int minute = endpointDigits(text, 14, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59)
        return std::nullopt;
    qsizetype at = 16;
    int second = 0;
    std::int64_t fraction = 0;
    if (at < n && text[at] == u':') {
        if (at + 3 > n || (second = endpointDigits(text, at + 1, 2)) < 0 || second > 59)
            return std::nullopt;
        at += 3;
        if (at < n && text[at] == u'.') {
            ++at;
            const qsizetype first = at;
            while (at < n && text[at] >= u'0' && text[at] <= u'9')
                ++at;
            const qsizetype digits = at - first;
            if (digits == 0)
                return std::nullopt;
            // Microseconds: the first six digits, the seventh rounding half up.
            for (qsizetype i = 0; i < 6; ++i)
                fraction = fraction * 10 + (i < digits ? text[first + i].unicode() - u'0' : 0);
            if (digits > 6 && text[first + 6].unicode() - u'0' >= 5)
                ++fraction;
        }
    }
    int offsetMinutes = 0;
    if (at + 1 == n && text[at] == u'Z') {
        offsetMinutes = 0;
    } else if (at + 6 == n && (text[at] == u'+' || text[at] == u'-') && text[at + 3] == u':') {
        const int hours = endpointDigits(text, at + 1, 2);
        const int minutes = endpointDigits(text, at + 4, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
            return std::nullopt;
        offsetMinutes = (hours * 60 + minutes) * (text[at] == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    const std::int64_t wall = civilDays(year, month, day) * kMicrosPerDay +
                              hour * 3'600'000'000LL + minute * 60'000'000LL +
                              second * 1'000'000LL + fraction;
    return Instant::fromMicros(wall - offsetMinutes * 60'000'000LL, true);
}

std::optional<Instant> readTimedEndpoint(const QString &text)
{
    if (const std::optional<Instant> quick = quickTimedEndpoint(text))
        return quick;
    return calendar::readEndpoint(text, false);
}

// The memo of event bounds: keyed by record identity, holding the record only weakly, so an
// entry of a record that died is recomputed if the address is reused.
class BoundsMemo {
public:
    static BoundsMemo &instance()
    {
        static BoundsMemo memo;
        return memo;
    }

    // The bounds with the local dates (Julian day numbers) of the start and of the last moment:
    // counting asks for those once per event and pass.
    struct Entry {
        const AccountCalendarEvent *record = nullptr;
        std::weak_ptr<const AccountCalendarEvent> owner;
        EventBounds bounds;
        qint64 firstDay = 0;
        qint64 lastDay = 0;
        QString key; // made on first use
    };

    Entry &of(const CalendarEventRef &event)
    {
        const AccountCalendarEvent *record = event.get();
        if (!m_slots.empty()) {
            for (std::size_t i = slotOf(record);; i = (i + 1) & m_mask) {
                const Slot &slot = m_slots[i];
                if (!slot.record)
                    break;
                if (slot.record != record)
                    continue;
                Entry &entry = m_entries[slot.index];
                // The same control block is the same record: the caller holds it, so it lives.
                // Compared as addresses, without reading the block (a cache miss per event).
                // Another block at the address is a new record after a dead one.
                if (entry.owner.owner_before(event) || event.owner_before(entry.owner))
                    entry = measured(event);
                return entry;
            }
        }
        if (m_entries.size() >= m_sweepAt)
            sweep();
        if ((m_entries.size() + 1) * 2 > m_slots.size())
            reslot(std::max<std::size_t>(kFirstSlots, std::bit_ceil((m_entries.size() + 1) * 4)));
        m_entries.push_back(measured(event));
        place(record, std::uint32_t(m_entries.size() - 1));
        return m_entries.back();
    }

    QString keyOf(const CalendarEventRef &event)
    {
        Entry &entry = of(event);
        if (entry.key.isNull())
            entry.key = eventKeyText(*event);
        return entry.key;
    }

private:
    // A record's address and where its entry is: the probes compare addresses side by side in
    // one array, and only the entry found is read. Thousands of events are asked for on every
    // view's change, and a probe that read each entry it passed cost a cache miss or two more.
    struct Slot {
        const AccountCalendarEvent *record = nullptr;
        std::uint32_t index = 0;
    };
    static constexpr std::size_t kFirstSlots = 8192;

    std::size_t slotOf(const AccountCalendarEvent *record) const
    {
        // Fibonacci hashing of the address without its always-zero low bits.
        const std::uint64_t h = (std::uint64_t(reinterpret_cast<std::uintptr_t>(record)) >> 4) *
                                0x9E3779B97F4A7C15ull;
        return std::size_t(h >> m_shift);
    }

    void place(const AccountCalendarEvent *record, std::uint32_t index)
    {
        std::size_t i = slotOf(record);
        while (m_slots[i].record)
            i = (i + 1) & m_mask;
        m_slots[i] = {record, index};
    }

    void reslot(std::size_t count)
    {
        m_slots.assign(count, Slot{});
        m_mask = count - 1;
        m_shift = 64 - std::countr_zero(count);
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            place(m_entries[i].record, std::uint32_t(i));
    }

    static Entry measured(const CalendarEventRef &event)
    {
        const EventBounds bounds = compute(*event);
        const qint64 firstDay = bounds.start.date().toJulianDay();
        const qint64 lastDay = bounds.end.isAfter(bounds.start)
                                   ? bounds.end.addMicros(-1).date().toJulianDay()
                                   : firstDay;
        return Entry{event.get(), event, bounds, firstDay, lastDay, {}};
    }

    static Instant allDayBound(const QString &text)
    {
        const QDate written = QDate::fromString(text.left(10), Qt::ISODate);
        if (written.isValid())
            return localDate(written);
        return calendar::readEndpoint(text, false).value_or(Instant()).toLocal();
    }

    static EventBounds compute(const AccountCalendarEvent &event)
    {
        if (event.allDay)
            return {allDayBound(event.start), allDayBound(event.end)};
        const Instant start = readTimedEndpoint(event.start).value_or(Instant());
        const Instant end = readTimedEndpoint(event.end).value_or(start);
        return {start.toLocal(), end.toLocal()};
    }

    void sweep()
    {
        std::erase_if(m_entries, [](const Entry &entry) { return entry.owner.expired(); });
        m_sweepAt = std::max<std::size_t>(4096, m_entries.size() * 2);
        reslot(std::max<std::size_t>(kFirstSlots, std::bit_ceil((m_entries.size() + 1) * 4)));
    }

    // In a deque, so an entry stays where it is while others are added after it.
    std::deque<Entry> m_entries;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    int m_shift = 64;
    std::size_t m_sweepAt = 4096;
};

struct Bounded {
    CalendarEventRef event;
    EventBounds bounds;
};

QList<Bounded> withBounds(const QList<CalendarEventRef> &events)
{
    QList<Bounded> result;
    result.reserve(events.size());
    for (const CalendarEventRef &event : events)
        result.append({event, eventBounds(event)});
    return result;
}

bool isStripEvent(const AccountCalendarEvent &event, const EventBounds &bounds)
{
    return event.allDay || bounds.end.micros() - bounds.start.micros() >= kMicrosPerDay;
}

} // namespace

QString calendarViewText(CalendarView view)
{
    switch (view) {
    case CalendarView::day:
        return QStringLiteral("CalendarView.day");
    case CalendarView::week:
        return QStringLiteral("CalendarView.week");
    case CalendarView::month:
        return QStringLiteral("CalendarView.month");
    case CalendarView::year:
        return QStringLiteral("CalendarView.year");
    }
    return {};
}

namespace {

// The C library's abbreviation as text. Laying out a week reads the clock thousands of times, and
// decoding the same few letters each time was most of the cost of a reading.
QString zoneNameText(const char *zoneName)
{
    if (!zoneName)
        return QString();
    struct Last {
        std::string bytes;
        QString text;
        bool set = false;
    };
    static thread_local Last last;
    if (!last.set || last.bytes != zoneName) {
        last.bytes = zoneName;
        last.text = QString::fromLocal8Bit(zoneName);
        last.set = true;
    }
    return last.text;
}

} // namespace

LocalFields localFields(Instant t)
{
    const DeviceClock clock = deviceClockAt(floorDivide(t.micros(), kMicrosPerSecond));
    const std::int64_t wall = t.micros() + clock.offsetSeconds * kMicrosPerSecond;
    const std::int64_t days = floorDivide(wall, kMicrosPerDay);
    std::int64_t ofDay = wall - days * kMicrosPerDay;
    const date::sys_days day{date::days(days)};
    const date::year_month_day ymd(day);
    LocalFields fields;
    fields.year = int(ymd.year());
    fields.month = int(unsigned(ymd.month()));
    fields.day = int(unsigned(ymd.day()));
    fields.hour = static_cast<int>(ofDay / (60 * kMicrosPerMinute));
    ofDay -= fields.hour * 60 * kMicrosPerMinute;
    fields.minute = static_cast<int>(ofDay / kMicrosPerMinute);
    ofDay -= fields.minute * kMicrosPerMinute;
    fields.second = static_cast<int>(ofDay / kMicrosPerSecond);
    fields.microsecond = static_cast<int>(ofDay - fields.second * kMicrosPerSecond);
    fields.weekday = static_cast<int>(date::weekday(day).iso_encoding());
    fields.offsetSeconds = clock.offsetSeconds;
    fields.zoneName = zoneNameText(clock.zoneName);
    return fields;
}

int localOffsetSeconds(Instant t)
{
    return offsetAtUtcSeconds(floorDivide(t.micros(), kMicrosPerSecond));
}

Instant localDateTime(int year, int month, int day, int hour, int minute, int second,
                      int microsecond)
{
    const std::int64_t wall = civilDays(year, month, day) * kMicrosPerDay +
                              std::int64_t(hour) * 60 * kMicrosPerMinute +
                              std::int64_t(minute) * kMicrosPerMinute +
                              std::int64_t(second) * kMicrosPerSecond + microsecond;
    return local(deviceWallToUtcMicros(wall));
}

Instant localDate(QDate date)
{
    return localDateTime(date.year(), date.month(), date.day());
}

Instant dateOnly(Instant t)
{
    const LocalFields f = localFields(t);
    return localDateTime(f.year, f.month, f.day);
}

Instant weekStart(Instant t)
{
    const LocalFields f = localFields(t);
    return localDateTime(f.year, f.month, f.day - f.weekday + 1);
}

QList<Instant> weekDays(Instant t)
{
    const LocalFields f = localFields(t);
    QList<Instant> days;
    for (int i = 0; i < 7; ++i)
        days.append(localDateTime(f.year, f.month, f.day - f.weekday + 1 + i));
    return days;
}

QList<Instant> monthGridDays(Instant t)
{
    const LocalFields f = localFields(t);
    const LocalFields first = localFields(weekStart(localDateTime(f.year, f.month, 1)));
    QList<Instant> days;
    for (int i = 0; i < 42; ++i)
        days.append(localDateTime(first.year, first.month, first.day + i));
    return days;
}

CalendarRange visibleRange(CalendarView view, Instant anchor)
{
    const LocalFields f = localFields(anchor);
    switch (view) {
    case CalendarView::day:
        return {localDateTime(f.year, f.month, f.day), nextDate(f)};
    case CalendarView::week: {
        const Instant start = weekStart(anchor);
        return {start, nextDate(localFields(start), 7)};
    }
    case CalendarView::month: {
        const Instant start = weekStart(localDateTime(f.year, f.month, 1));
        return {start, nextDate(localFields(start), 42)};
    }
    case CalendarView::year:
        return {localDateTime(f.year, 1, 1), localDateTime(f.year + 1, 1, 1)};
    }
    return {};
}

Instant stepAnchor(CalendarView view, Instant anchor, int n)
{
    const LocalFields f = localFields(anchor);
    switch (view) {
    case CalendarView::day:
        return localDateTime(f.year, f.month, f.day + n);
    case CalendarView::week:
        return localDateTime(f.year, f.month, f.day + 7 * n);
    case CalendarView::month:
        return localDateTime(f.year, f.month + n, 1);
    case CalendarView::year:
        return localDateTime(f.year + n, 1, 1);
    }
    return anchor;
}

QList<CalendarRange> splitRange(Instant start, Instant end)
{
    QList<CalendarRange> chunks;
    while (start.isBefore(end)) {
        const LocalFields f = localFields(start);
        Instant boundary = localDateTime(f.year, f.month, f.day + 28, f.hour, f.minute);
        if (!boundary.isBefore(end))
            boundary = end;
        chunks.append({start, boundary});
        start = boundary;
    }
    return chunks;
}

CalendarRange searchRange(Instant t)
{
    const Instant day = dateOnly(t);
    return {addMonths(day, -3), addMonths(day, 12)};
}

Instant addMonths(Instant t, int n)
{
    const LocalFields f = localFields(t);
    const LocalFields first = localFields(localDateTime(f.year, f.month + n, 1));
    const int last = QDate(first.year, first.month, 1).daysInMonth();
    return localDateTime(first.year, first.month, std::min(f.day, last));
}

int minutesIntoDay(Instant t)
{
    // The wall clock's minutes, without the rest of a reading: the grid asks this of every block.
    const DeviceClock clock = deviceClockAt(floorDivide(t.micros(), kMicrosPerSecond));
    const std::int64_t wall = t.micros() + clock.offsetSeconds * kMicrosPerSecond;
    const std::int64_t ofDay = wall - floorDivide(wall, kMicrosPerDay) * kMicrosPerDay;
    return static_cast<int>(ofDay / kMicrosPerMinute);
}

EventBounds eventBounds(const CalendarEventRef &event)
{
    return BoundsMemo::instance().of(event).bounds;
}

QString eventKeyText(const AccountCalendarEvent &event)
{
    return event.connectionId + u'/' + event.calendarId + u'/' + event.id;
}

QString eventKeyOf(const CalendarEventRef &event)
{
    return BoundsMemo::instance().keyOf(event);
}

Instant eventStart(const CalendarEventRef &event)
{
    return eventBounds(event).start;
}

Instant eventEnd(const CalendarEventRef &event)
{
    return eventBounds(event).end;
}

QList<CalendarEventRef> sortedByStart(const QList<CalendarEventRef> &events)
{
    QList<Bounded> bounded = withBounds(events);
    std::stable_sort(bounded.begin(), bounded.end(), [](const Bounded &a, const Bounded &b) {
        return a.bounds.start.isBefore(b.bounds.start);
    });
    QList<CalendarEventRef> sorted;
    sorted.reserve(bounded.size());
    for (Bounded &item : bounded)
        sorted.append(std::move(item.event));
    return sorted;
}

bool eventMatches(const AccountCalendarEvent &event, const QString &query)
{
    const QString q = text::trimmed(query).toLower();
    if (q.size() < 2)
        return false;
    return event.title.toLower().contains(q) || event.location.toLower().contains(q) ||
           event.description.toLower().contains(q);
}

std::map<QDate, int> eventDayCounts(const QList<CalendarEventRef> &events)
{
    // Counted by day number first: a flat table is cheaper than a tree for thousands of events.
    std::unordered_map<qint64, int> counts;
    for (const CalendarEventRef &event : events) {
        const auto &entry = BoundsMemo::instance().of(event);
        const qint64 stop = std::min(entry.lastDay, entry.firstDay + kMaxCountedDates - 1);
        for (qint64 day = entry.firstDay; day <= stop; ++day)
            ++counts[day];
    }
    std::map<QDate, int> result;
    for (const auto &[day, count] : counts)
        result.emplace(QDate::fromJulianDay(day), count);
    return result;
}

std::map<QDate, QList<CalendarEventRef>> groupByStartDay(const QList<CalendarEventRef> &events)
{
    std::map<QDate, QList<CalendarEventRef>> groups;
    for (const CalendarEventRef &event : sortedByStart(events))
        groups[QDate::fromJulianDay(BoundsMemo::instance().of(event).firstDay)].append(event);
    return groups;
}

bool inAllDayStrip(const CalendarEventRef &event)
{
    return isStripEvent(*event, eventBounds(event));
}

EventDays eventDays(const CalendarEventRef &event)
{
    const auto &entry = BoundsMemo::instance().of(event);
    return {entry.bounds, entry.firstDay, entry.lastDay, isStripEvent(*event, entry.bounds)};
}

namespace {

// An event with what laying out a day reads of it, read once for all the days of a week.
struct DayCandidate {
    const CalendarEventRef *event = nullptr;
    EventBounds bounds;
};

std::vector<DayCandidate> dayCandidates(const QList<CalendarEventRef> &events)
{
    std::vector<DayCandidate> candidates;
    candidates.reserve(std::size_t(events.size()));
    for (const CalendarEventRef &event : events) {
        const EventBounds bounds = eventBounds(event);
        if (!isStripEvent(*event, bounds))
            candidates.push_back({&event, bounds});
    }
    return candidates;
}

QList<TimedBlock> layoutDayOf(Instant day, const std::vector<DayCandidate> &candidates)
{
    const LocalFields f = localFields(day);
    const Instant dayStart = localDateTime(f.year, f.month, f.day);
    const Instant dayEnd = nextDate(f);

    struct Item {
        TimedBlock block;
        std::int64_t top;
        std::int64_t visualEnd;
    };
    std::vector<Item> items;
    for (const DayCandidate &candidate : candidates) {
        const CalendarEventRef &event = *candidate.event;
        const EventBounds &bounds = candidate.bounds;
        const Instant s = bounds.start.isBefore(dayStart) ? dayStart : bounds.start;
        const Instant e = bounds.end.isAfter(dayEnd) ? dayEnd : bounds.end;
        if (!s.isBefore(dayEnd))
            continue;
        const bool ownStart = s.micros() == bounds.start.micros();
        if (!e.isAfter(s) && !(e.micros() == s.micros() && ownStart))
            continue;
        std::optional<Instant> travel;
        if (event->travelMinutes > 0 && ownStart) {
            const Instant raw = s.addMicros(-event->travelMinutes * kMicrosPerMinute);
            travel = raw.isBefore(dayStart) ? dayStart : raw;
        }
        const std::int64_t top = (travel ? *travel : s).micros();
        const std::int64_t visualEnd = std::max(e.micros(), s.micros() + 15 * kMicrosPerMinute);
        items.push_back({TimedBlock{event, s, e, 0, 1, travel}, top, visualEnd});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        if (a.top != b.top)
            return a.top < b.top;
        return a.block.end.micros() - a.block.start.micros() >
               b.block.end.micros() - b.block.start.micros();
    });

    QList<TimedBlock> blocks;
    blocks.reserve(static_cast<qsizetype>(items.size()));
    std::vector<std::int64_t> columnEnds;
    qsizetype clusterFirst = 0;
    std::optional<std::int64_t> clusterEnd;
    const auto flush = [&] {
        for (qsizetype i = clusterFirst; i < blocks.size(); ++i)
            blocks[i].columns = static_cast<int>(columnEnds.size());
        clusterFirst = blocks.size();
        columnEnds.clear();
        clusterEnd.reset();
    };
    for (Item &item : items) {
        if (clusterEnd && item.top >= *clusterEnd)
            flush();
        const auto free = std::find_if(columnEnds.begin(), columnEnds.end(),
                                       [&](std::int64_t end) { return end <= item.top; });
        if (free != columnEnds.end()) {
            item.block.column = static_cast<int>(free - columnEnds.begin());
            *free = item.visualEnd;
        } else {
            item.block.column = static_cast<int>(columnEnds.size());
            columnEnds.push_back(item.visualEnd);
        }
        clusterEnd = clusterEnd ? std::max(*clusterEnd, item.visualEnd) : item.visualEnd;
        blocks.append(std::move(item.block));
    }
    flush();
    return blocks;
}

} // namespace

QList<TimedBlock> layoutDay(Instant day, const QList<CalendarEventRef> &events)
{
    return layoutDayOf(day, dayCandidates(events));
}

QList<QList<TimedBlock>> layoutDays(const QList<Instant> &days,
                                    const QList<CalendarEventRef> &events)
{
    const std::vector<DayCandidate> candidates = dayCandidates(events);
    QList<QList<TimedBlock>> blocks;
    blocks.reserve(days.size());
    for (Instant day : days)
        blocks.append(layoutDayOf(day, candidates));
    return blocks;
}

QList<StripBar> layoutStrip(const QList<Instant> &days, const QList<CalendarEventRef> &events)
{
    QList<StripBar> bars;
    if (days.isEmpty())
        return bars;
    const Instant first = days.first();
    const Instant stripEnd = nextDate(localFields(days.last()));

    QList<Bounded> candidates;
    for (const CalendarEventRef &event : events) {
        const EventBounds bounds = eventBounds(event);
        if (isStripEvent(*event, bounds) && bounds.start.isBefore(stripEnd) &&
            bounds.end.isAfter(first))
            candidates.append({event, bounds});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Bounded &a, const Bounded &b) {
        if (a.bounds.start.micros() != b.bounds.start.micros())
            return a.bounds.start.isBefore(b.bounds.start);
        return a.bounds.end.isAfter(b.bounds.end);
    });

    // The highest index whose day is at or before `t`; 0 when none is.
    const auto columnOf = [&](Instant t) {
        const auto after =
            std::upper_bound(days.begin(), days.end(), t,
                             [](Instant value, Instant day) { return value.isBefore(day); });
        return after == days.begin() ? 0 : static_cast<int>(after - days.begin()) - 1;
    };
    std::vector<int> rowEnds;
    for (const Bounded &candidate : candidates) {
        const int startColumn = columnOf(candidate.bounds.start);
        const Instant last = candidate.bounds.end.addMicros(-1);
        const int endColumn =
            last.isBefore(stripEnd) ? columnOf(last) : static_cast<int>(days.size()) - 1;
        const auto row = std::find_if(rowEnds.begin(), rowEnds.end(),
                                      [&](int end) { return end < startColumn; });
        int rowIndex = 0;
        if (row != rowEnds.end()) {
            rowIndex = static_cast<int>(row - rowEnds.begin());
            *row = endColumn;
        } else {
            rowIndex = static_cast<int>(rowEnds.size());
            rowEnds.push_back(endColumn);
        }
        bars.append(StripBar{candidate.event, startColumn, endColumn, rowIndex});
    }
    return bars;
}

} // namespace orvo
