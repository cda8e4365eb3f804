#pragma once

#include "services/control_plane/calendar/calendar_connections.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace orvo {

// ARGB colours of calendars without a colour of their own: red, orange, yellow, green, teal,
// blue, purple, brown.
inline constexpr std::array<std::uint32_t, 8> kCalendarPalette = {
    0xFFFF3B30, 0xFFFF9500, 0xFFFFCC00, 0xFF34C759, 0xFF30B0C7, 0xFF007AFF, 0xFFAF52DE, 0xFFA2845E};

// "#" and six hexadecimal digits (either case) give that opaque colour; anything else a palette
// colour picked by a 32-bit FNV-1a hash of the key's UTF-16 code units, the same on every run and
// device.
std::uint32_t calendarColor(const std::optional<QString> &colorText, const QString &key);

// One calendar of one connection, as the controller lists them.
struct CalendarSource {
    AccountCalendarConnection connection;
    AccountCalendarInfo calendar;

    // "<connection id>/<calendar id>": what caches, the hidden set and event keys go by.
    QString key() const { return connection.id + u'/' + calendar.id; }
    std::uint32_t color() const { return calendarColor(calendar.color, key()); }

    bool operator==(const CalendarSource &other) const = default;
};

} // namespace orvo
