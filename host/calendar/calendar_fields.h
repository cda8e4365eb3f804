#pragma once

#include "calendar_event.h"

#include <QString>
#include <QTimeZone>
#include <QVariant>

#include <optional>

// Writing a change's fields, alerts and repeat rule onto an event before it is saved.
namespace orvo::host::calendar {

inline constexpr qsizetype kNotesLimit = 8000;

// The payload's fields in their order onto the record. Gives none, or the sentence of the first
// refusal; the record may then hold part of the change, so callers work on a copy.
std::optional<QString> setFields(EventRecord &event, const QVariantMap &payload,
                                 const QTimeZone &device);
// Replaces the visible alerts; hidden alarms stay in their place and order.
std::optional<QString> setAlerts(EventRecord &event, const QVariantList &alerts);
// The one repeat rule of a recurrence map; none when the map is refused.
std::optional<icalrecurrencetype> recurrenceRule(const QVariantMap &map, bool allDay,
                                                 const QTimeZone &zone, const QTimeZone &device);
// libical's weekday (Sunday 1 to Saturday 7) of an upper-case two-letter code.
std::optional<int> weekday(const QString &code);
// The end of a rule that ends on `day`: for an all-day event that day (a date), else 23:59:59
// on it in `zone`, in UTC.
std::optional<icaltimetype> lastMoment(const QString &day, bool allDay, const QTimeZone &zone);

// Channel values: an integer is an int or long of the codec, never a double or a flag.
bool isInteger(const QVariant &value);
bool isText(const QVariant &value);
bool isMap(const QVariant &value);
bool isList(const QVariant &value);

} // namespace orvo::host::calendar
