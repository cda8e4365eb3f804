#pragma once

#include "core/errors.h"
#include "core/instant.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace orvo {

struct AccountCalendarEvent;

// A zone name that the zone database does not hold; callers check names with isKnown first.
class UnknownTimeZoneError : public ArgumentError {
public:
    explicit UnknownTimeZoneError(const QString &zone);

    QString zone() const { return m_zone; }

private:
    QString m_zone;
};

// A date and time of day on a zone's clock, without the zone.
struct WallClockTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;

    bool operator==(const WallClockTime &other) const = default;
};

// The IANA zone database of the system (date/tz over /usr/share/zoneinfo), loaded on first use
// and kept for the process. Everything runs on the UI thread.
class CalendarTimeZones {
public:
    static void ensureInitialized();
    // False for the empty text; names are case-sensitive.
    static bool isKnown(const QString &name);
    // Remembers a device zone that the database knows; anything else changes nothing.
    static void noteDevice(const std::optional<QString> &name);
    // The noted device zone, else the zone of the /etc/localtime link read now (not remembered).
    static std::optional<QString> device();
    // The zone of a local-time link target, when it is a valid and known name.
    static std::optional<QString> deviceZoneFrom(const std::optional<QString> &linkTarget);
    // "Etc/UTC", then the zones a user may choose, sorted by city and then by name; built once.
    static QStringList all();
    // "UTC" for "Etc/UTC" and "UTC"; else the last segment with "_" read as a space.
    static QString city(const QString &name);

    // These fail with UnknownTimeZoneError for a name the database does not hold.
    static std::chrono::milliseconds offsetAt(const QString &name, Instant instant);
    // Seconds and smaller units are dropped.
    static WallClockTime instantToWall(Instant instant, const QString &name);
    // Seconds are not part of a wall time. A time the zone skips is read with the offset before
    // the change, a repeated time as its first occurrence (the iCalendar rule). The result is UTC.
    static Instant wallToInstant(const WallClockTime &wall, const QString &name);

    // Forgets the noted device zone (tests).
    static void forgetDeviceForTesting();

private:
    static std::optional<QString> readDeviceNow();
};

// The zone sent with a saved event: none for an all-day event; for a new event or an edited
// zone the chosen zone, else the device zone, else the calendar's zone; for an existing event
// its own zone when it was set explicitly; otherwise none (the server keeps what it has).
struct CalendarZoneChoice {
    std::optional<QString> chosenZone;
    const AccountCalendarEvent *existingEvent = nullptr;
    std::optional<QString> calendarZone; // none when the calendar's zone is empty
};
std::optional<QString> calendarZoneToSend(bool allDay, bool zoneEdited,
                                          const CalendarZoneChoice &choice);

// The zone name in a local-time link target: the text after the last "/zoneinfo/", without a
// leading "posix/" and then "right/", when it passes validDeviceTimeZone.
std::optional<QString> zoneFromLocaltimeTarget(const std::optional<QString> &target);

// Where readDeviceTimeZone looks; every member has the system's default.
struct DeviceZoneSources {
    // The value of an environment variable, or none.
    std::function<std::optional<QString>(const char *name)> environment;
    // Only on macOS: the host bridge's answer to "deviceTimeZone".
    std::function<QCoro::Task<std::optional<QString>>()> askHost;
    bool onMac = false;
    // The target of /etc/localtime, or none.
    std::function<QCoro::Task<std::optional<QString>>()> readLink;
};

// The device's zone name: on macOS the host's answer, on this system TZ when it names a zone the
// database knows (a POSIX rule such as "CET-1CEST" names none), then the /etc/localtime link.
QCoro::Task<std::optional<QString>> readDeviceTimeZone(DeviceZoneSources sources = {});

} // namespace orvo
