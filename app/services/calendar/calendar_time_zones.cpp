/*
 * Converts between instants and wall-clock times in named zones, lists the zones a user can pick,
 * and finds the device's own zone. One process-wide ZoneDatabase, loaded on first use, backs the
 * lookups; it also remembers the noted device zone, the picker list and the last zone used.
 * readDeviceTimeZone() is the asynchronous way to find the device zone, and noteDevice() stores a
 * name that device() then prefers over reading the link. calendarZoneToSend() uses device() to
 * choose the zone that goes out with an event.
 */
#include "services/calendar/calendar_time_zones.h"

#include "core/ignored_failure.h"
#include "models/calendar_values.h"
#include "platform/worker_pool.h"
#include "services/control_plane/calendar/calendar_events.h"

#include <date/tz.h>

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <vector>

namespace orvo {
namespace {

// The database as the calendar uses it: every name to its zone.
struct ZoneDatabase {
    // The pointers refer to zones owned by the date library's database, so moving or returning a
    // ZoneDatabase leaves them valid.
    QHash<QString, const date::time_zone *> zones;
    std::optional<QString> notedDevice;
    std::optional<QStringList> selectable;

    static ZoneDatabase &instance()
    {
        // The language runs this initialisation once, even when several threads arrive first. The
        // fields changed later have no lock of their own. As load() catches its errors, a failed
        // load leaves an empty map and is not tried again.
        static ZoneDatabase database = load();
        return database;
    }

    static ZoneDatabase load()
    {
        ZoneDatabase database;
        try {
            const date::tzdb &tzdb = date::get_tzdb();
            // Read from the zoneinfo files, the database holds every name as a zone of its own
            // (the backward links "US/Eastern" and "UTC" among them).
            database.zones.reserve(static_cast<qsizetype>(tzdb.zones.size()));
            for (const date::time_zone &zone : tzdb.zones)
                database.zones.insert(QString::fromStdString(zone.name()), &zone);
        } catch (...) {
            // Without zoneinfo no zone is known: the calendar then shows device-local times only.
            ignoreFailure("loading the system's time zone database");
        }
        return database;
    }

    // Callers convert many times in one zone: the last zone asked for is kept at hand.
    const date::time_zone &zone(const QString &name)
    {
        if (lastZone && name == lastName)
            return *lastZone;
        const auto found = zones.constFind(name);
        // Thrown before the two assignments below, so an unknown name leaves the remembered zone
        // as it was.
        if (found == zones.cend())
            throw UnknownTimeZoneError(name);
        lastName = name;
        lastZone = *found;
        return **found;
    }

    QString lastName;
    const date::time_zone *lastZone = nullptr;
};

using SysMicros = date::sys_time<std::chrono::microseconds>;

SysMicros sysTime(Instant instant)
{
    return SysMicros(std::chrono::microseconds(instant.micros()));
}

bool isSelectableRegion(QStringView name)
{
    static const QStringList regions = {QStringLiteral("Africa"),     QStringLiteral("America"),
                                        QStringLiteral("Antarctica"), QStringLiteral("Arctic"),
                                        QStringLiteral("Asia"),       QStringLiteral("Atlantic"),
                                        QStringLiteral("Australia"),  QStringLiteral("Europe"),
                                        QStringLiteral("Indian"),     QStringLiteral("Pacific")};
    const qsizetype slash = name.indexOf(u'/');
    // Needs a region before the slash: "Europe/Paris" passes, while "UTC" has no slash and
    // "US/Eastern" has a region that is not listed. This keeps most alias names out of the picker.
    return slash > 0 && regions.contains(name.left(slash));
}

QStringList buildSelectable(const ZoneDatabase &database)
{
    struct Entry {
        QString city;
        QString name;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(database.zones.size()));
    for (auto it = database.zones.cbegin(); it != database.zones.cend(); ++it) {
        if (isSelectableRegion(it.key()))
            entries.push_back({CalendarTimeZones::city(it.key()), it.key()});
    }
    // QString's operator< compares UTF-16 code units, upper-case letters first.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // The full name breaks ties between equal cities. Without it their order would follow the
        // hash, which has no fixed order.
        return a.city != b.city ? a.city < b.city : a.name < b.name;
    });
    QStringList names;
    names.reserve(static_cast<qsizetype>(entries.size()) + 1);
    // Put first by hand and outside the sort. It cannot appear twice, because "Etc" is not a
    // selectable region, and it is offered even when no zones were loaded.
    names.append(QStringLiteral("Etc/UTC"));
    for (Entry &entry : entries)
        names.append(std::move(entry.name));
    return names;
}

std::optional<QString> linkTargetNow()
{
    const QString target = QFileInfo(QStringLiteral("/etc/localtime")).symLinkTarget();
    // The target is empty when the path is not a symbolic link, for example when the zone file was
    // copied there.
    return target.isEmpty() ? std::nullopt : std::optional(target);
}

QCoro::Task<std::optional<QString>> readLocaltimeLink()
{
    // The link is read on the file pool so that the awaiting thread does not block on the disk.
    auto reading = onPool(fileIoPool(), std::function<std::optional<QString>()>(linkTargetNow));
    co_return co_await reading;
}

std::optional<QString> processEnvironment(const char *name)
{
    // Keeps an unset variable apart from one that is set but empty.
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

// TZ as a zone name: glibc reads a leading ":" as "a file name follows".
std::optional<QString> zoneOfTz(const std::optional<QString> &tz)
{
    if (!tz)
        return std::nullopt;
    const QString name = tz->startsWith(u':') ? tz->mid(1) : *tz;
    // TZ may also hold a rule such as "CET-1CEST" instead of a name; that is not in the database
    // and gives none, so the caller goes on to the link.
    if (validDeviceTimeZone(name) && CalendarTimeZones::isKnown(name))
        return name;
    return std::nullopt;
}

} // namespace

UnknownTimeZoneError::UnknownTimeZoneError(const QString &zone)
    : ArgumentError(QStringLiteral("zone"), QStringLiteral("This time zone is not known.")),
      m_zone(zone)
{}

void CalendarTimeZones::ensureInitialized()
{
    // Called for its side effect: the load happens now and not within the first conversion.
    ZoneDatabase::instance();
}

bool CalendarTimeZones::isKnown(const QString &name)
{
    return !name.isEmpty() && ZoneDatabase::instance().zones.contains(name);
}

void CalendarTimeZones::noteDevice(const std::optional<QString> &name)
{
    // An absent or unknown name is ignored and does not clear a zone noted earlier.
    if (name && isKnown(*name))
        ZoneDatabase::instance().notedDevice = name;
}

std::optional<QString> CalendarTimeZones::device()
{
    if (const auto &noted = ZoneDatabase::instance().notedDevice)
        return noted;
    // With nothing noted, the link is read again on each call, on the calling thread.
    return readDeviceNow();
}

std::optional<QString> CalendarTimeZones::readDeviceNow()
{
    return deviceZoneFrom(linkTargetNow());
}

std::optional<QString> CalendarTimeZones::deviceZoneFrom(const std::optional<QString> &linkTarget)
{
    const auto zone = zoneFromLocaltimeTarget(linkTarget);
    return zone && isKnown(*zone) ? zone : std::nullopt;
}

QStringList CalendarTimeZones::all()
{
    ZoneDatabase &database = ZoneDatabase::instance();
    // Sorted once and kept; later calls return a copy of the stored list.
    if (!database.selectable)
        database.selectable = buildSelectable(database);
    return *database.selectable;
}

QString CalendarTimeZones::city(const QString &name)
{
    if (name == QLatin1String("Etc/UTC") || name == QLatin1String("UTC"))
        return QStringLiteral("UTC");
    // Without a slash lastIndexOf() gives -1, so the whole name is taken.
    // "America/Argentina/Buenos_Aires" gives "Buenos Aires".
    QString last = name.mid(name.lastIndexOf(u'/') + 1);
    last.replace(u'_', u' ');
    return last;
}

std::chrono::milliseconds CalendarTimeZones::offsetAt(const QString &name, Instant instant)
{
    const date::time_zone &zone = ZoneDatabase::instance().zone(name);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        zone.get_info(std::chrono::floor<std::chrono::seconds>(sysTime(instant))).offset);
}

WallClockTime CalendarTimeZones::instantToWall(Instant instant, const QString &name)
{
    const date::time_zone &zone = ZoneDatabase::instance().zone(name);
    // Rounds down and not towards zero, so instants before 1970 also land in the minute they
    // belong to. The seconds are dropped, as WallClockTime has none.
    const auto local = zone.to_local(std::chrono::floor<std::chrono::minutes>(sysTime(instant)));
    const auto day = std::chrono::floor<date::days>(local);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<std::chrono::seconds> time(local - day);
    return WallClockTime{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
                         int(time.hours().count()), int(time.minutes().count())};
}

Instant CalendarTimeZones::wallToInstant(const WallClockTime &wall, const QString &name)
{
    const date::time_zone &zone = ZoneDatabase::instance().zone(name);
    // The overflow-carrying civil constructor: month 13 is next January, day 0 the month's last.
    const int months = wall.year * 12 + (wall.month - 1);
    // Division and remainder are both floored, so months below zero work too. Month 13 of 2024
    // makes 24300 months, which is January 2025; month 0 makes 24287, which is December 2023.
    const date::year_month_day first{date::year(months >= 0 ? months / 12 : (months - 11) / 12),
                                     date::month(unsigned(((months % 12) + 12) % 12 + 1)),
                                     date::day(1)};
    // Day, hour and minute are added as durations and carry over by themselves: day 0 steps back
    // one day from the first, and hour 24 is midnight of the next day.
    const date::local_seconds local = date::local_days(first) + date::days(wall.day - 1) +
                                      std::chrono::hours(wall.hour) +
                                      std::chrono::minutes(wall.minute);
    // `first` is the offset before a skipped hour and the earlier of a repeated one.
    const date::local_info info = zone.get_info(local);
    // When clocks jump from 02:00 to 03:00 and the offset goes from +1 to +2 hours, the skipped
    // 02:30 becomes 01:30 UTC, which reads as 03:30 on the wall.
    const auto utc = local.time_since_epoch() - info.first.offset;
    return Instant::fromMicros(std::chrono::duration_cast<std::chrono::microseconds>(utc).count(),
                               true);
}

void CalendarTimeZones::forgetDeviceForTesting()
{
    ZoneDatabase::instance().notedDevice.reset();
}

std::optional<QString> calendarZoneToSend(bool allDay, bool zoneEdited,
                                          const CalendarZoneChoice &choice)
{
    // An all-day event is sent without a zone, whatever was chosen.
    if (allDay)
        return std::nullopt;
    // A new event or an edited zone takes the user's choice first, then the device's zone, then
    // the calendar's.
    if (!choice.existingEvent || zoneEdited) {
        if (choice.chosenZone)
            return choice.chosenZone;
        if (auto device = CalendarTimeZones::device())
            return device;
        return choice.calendarZone;
    }
    // An untouched zone goes back as the event had it, so editing something else does not move the
    // event to the device's zone.
    if (choice.existingEvent->timeZoneSet)
        return choice.existingEvent->timeZone;
    return std::nullopt;
}

std::optional<QString> zoneFromLocaltimeTarget(const std::optional<QString> &target)
{
    if (!target)
        return std::nullopt;
    static const QString marker = QStringLiteral("/zoneinfo/");
    // The last marker counts, so a directory of that name earlier in the path does no harm.
    const qsizetype at = target->lastIndexOf(marker);
    if (at < 0)
        return std::nullopt;
    QString name = target->mid(at + marker.size());
    // The zoneinfo tree can hold the same zones again under these two directories:
    // "/usr/share/zoneinfo/posix/Europe/Paris" gives "Europe/Paris".
    if (name.startsWith(QLatin1String("posix/")))
        name.remove(0, 6);
    if (name.startsWith(QLatin1String("right/")))
        name.remove(0, 6);
    // Checks the name without looking it up in the database; deviceZoneFrom() adds that lookup.
    return validDeviceTimeZone(name) ? std::optional(name) : std::nullopt;
}

QCoro::Task<std::optional<QString>> readDeviceTimeZone(DeviceZoneSources sources)
{
    // Sources the caller left empty are filled with the real environment and link, so a caller can
    // replace either one alone.
    if (!sources.environment)
        sources.environment = processEnvironment;
    if (!sources.readLink)
        sources.readLink = readLocaltimeLink;
    // On a Mac the host is asked first and TZ is not consulted. A missing askHost, an error or an
    // invalid answer all lead on to the link below.
    if (sources.onMac && sources.askHost) {
        try {
            auto asking = sources.askHost();
            const std::optional<QString> answer = co_await std::move(asking);
            if (validDeviceTimeZone(answer))
                co_return answer;
        } catch (...) {
            ignoreFailure("asking the host for the device's time zone");
        }
    } else if (!sources.onMac) {
        if (auto zone = zoneOfTz(sources.environment("TZ")))
            co_return zone;
    }
    auto reading = sources.readLink();
    const std::optional<QString> target = co_await std::move(reading);
    co_return zoneFromLocaltimeTarget(target);
}

} // namespace orvo
