#pragma once

#include <QDate>
#include <QString>
#include <QTimeZone>

#include <libical/ical.h>

#include <optional>

// The texts of the calendar channel: instants, days, repeat rules, addresses and colours.
// Instants are whole seconds since the Unix epoch, UTC.
namespace orvo::host::calendar {

// The device's zone as it is now: TZ when it names a zone, else the zone /etc/localtime links
// to, else the zone Qt reads. Read anew at every call, so a change shows at once.
QString deviceTimeZoneId();
QTimeZone deviceTimeZone();

// The first `count` user-perceived characters (grapheme clusters) of the text.
QString firstGraphemes(const QString &text, qsizetype count);

// "yyyy-MM-dd" of a real day, strictly ("2024-02-30" is none).
std::optional<QDate> parseDay(const QString &text);
// RFC 3339 with seconds and "Z" or "+hh:mm"/"-hh:mm"; with `fractions` also with a fractional
// part, which is dropped.
std::optional<qint64> parseInstant(const QString &text, bool fractions);
// A text of exactly 10 characters is a day (its local midnight in `zone`); anything else an
// instant, first without, then with fractional seconds.
std::optional<qint64> parseTime(const std::optional<QString> &text, const QTimeZone &zone);

// 2024-05-01T09:30:00Z.
QString instantText(qint64 instant);
// yyyy-MM-dd of the instant in `zone`.
QString dayText(qint64 instant, const QTimeZone &zone);
qint64 startOfDay(const QDate &day, const QTimeZone &zone);

// The repeat rule's text: FREQ, INTERVAL (2 or more), BYDAY, BYMONTHDAY, BYMONTH, BYWEEKNO,
// BYYEARDAY, BYSETPOS, then COUNT or UNTIL, in that order. UNTIL of an all-day event is its day in
// `zone` as digits, else the UTC instant.
QString rruleText(const icalrecurrencetype &rule, bool allDay, const QTimeZone &zone);

// A "mailto:" address, decoded, trimmed and lower-cased; none for anything else.
std::optional<QString> participantEmail(const QString &url);

// "#rrggbb" in lower case, or "" for a colour in any other form.
QString colorHex(const QString &color);

// The IANA zone that a TZID names: the TZID itself or its tail after one of its "/" (stores
// write prefixed names such as "/freeassociation.sourceforge.net/Europe/Berlin"); none when no
// tail is a zone.
std::optional<QString> ianaZone(const QString &tzid);

} // namespace orvo::host::calendar
