/*
 * Turns calendar data into the texts the channel carries and reads such texts back. Anything with
 * a clock passes through whole UTC seconds: parseTime hands a text to parseDay or parseInstant,
 * and instantText and dayText write the seconds out again. Parsers give none for malformed input
 * instead of a nearby value. Zone names, whether from the device or from a TZID, are accepted only
 * when isZone finds them in Qt's zone list. Apart from its table of known names and the compiled
 * patterns, no state is kept between calls.
 */
#include "calendar_values.h"

#include "core/text.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QUrl>

namespace orvo::host::calendar {
namespace {

// Asking Qt whether a zone exists walks its whole zone list: once per name and thread.
bool isZone(const QString &name)
{
    if (name.isEmpty())
        return false;
    // Each thread has its own table, so no lock is needed. Names that are not zones are remembered
    // too, since the tails that ianaZone tries fail the same way again and again.
    thread_local QHash<QString, bool> known;
    const auto found = known.constFind(name);
    if (found != known.constEnd())
        return *found;
    const bool available = QTimeZone::isTimeZoneIdAvailable(name.toUtf8());
    known.insert(name, available);
    return available;
}

bool wholeMatch(const QRegularExpression &pattern, const QString &text,
                QRegularExpressionMatch *match)
{
    *match = pattern.match(text);
    return match->hasMatch();
}

// Indexed directly by libical's weekday number, where Sunday is 1 and Saturday 7. Slot 0 stands
// for no weekday and only keeps the others in place.
const char *const kDayCodes[] = {"MO", "SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// libical ends a BY list with ICAL_RECURRENCE_ARRAY_MAX, but a completely filled array may lack
// that mark, so the size bounds the loop as well. An empty list adds no part at all, because
// "BYMONTH=" without a value would not be a valid rule.
void appendList(QStringList &parts, const char *name, const short *values, int size)
{
    QStringList numbers;
    for (int i = 0; i < size && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        numbers.append(QString::number(values[i]));
    if (!numbers.isEmpty())
        parts.append(QString::fromLatin1(name) + numbers.join(QLatin1Char(',')));
}

} // namespace

QString deviceTimeZoneId()
{
    QString fromEnv = qEnvironmentVariable("TZ");
    // TZ may be written with a leading colon, as in ":Europe/Berlin"; the name starts after it.
    if (fromEnv.startsWith(QLatin1Char(':')))
        fromEnv.remove(0, 1);
    // TZ may also be a path to a zone file: "/usr/share/zoneinfo/Europe/Berlin" is cut to
    // "Europe/Berlin". A path that leads to no known zone falls through to the system's link
    // below.
    if (fromEnv.startsWith(QLatin1Char('/'))) {
        if (const auto zone = ianaZone(fromEnv.section(QStringLiteral("zoneinfo/"), -1)))
            return *zone;
    } else if (isZone(fromEnv)) {
        return fromEnv;
    }
    // The target is empty when /etc/localtime is a plain copy instead of a link; then Qt's own
    // reading of the system zone decides, with UTC as the last resort.
    const QString link = QFileInfo(QStringLiteral("/etc/localtime")).symLinkTarget();
    if (!link.isEmpty() && link.contains(QStringLiteral("zoneinfo/"))) {
        const QString name = link.section(QStringLiteral("zoneinfo/"), -1);
        if (isZone(name))
            return name;
    }
    const QString system = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    return isZone(system) ? system : QStringLiteral("UTC");
}

QTimeZone deviceTimeZone()
{
    return QTimeZone(deviceTimeZoneId().toUtf8());
}

QString firstGraphemes(const QString &text, qsizetype count)
{
    // A text never has more clusters than UTF-16 units, so a short one needs no boundary scan.
    if (text.size() <= count)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == count)
            return text.left(finder.position());
    }
    // Reached when the text has more units than `count` but fewer clusters: a single flag emoji
    // has four units and one cluster, so with a count of 2 it comes back whole.
    return text;
}

std::optional<QDate> parseDay(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{4})-(\\d{2})-(\\d{2})")));
    QRegularExpressionMatch match;
    if (!wholeMatch(pattern, text, &match))
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(),
                    match.captured(3).toInt());
    if (!day.isValid())
        return std::nullopt;
    return day;
}

std::optional<qint64> parseInstant(const QString &text, bool fractions)
{
    // The empty group stands where the other pattern has its fraction, so that in both the zone is
    // group 8, its sign 9, its hours 10 and its minutes 11. The fractional pattern demands a
    // fraction, which is why parseTime has to try both.
    static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral(
        "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})()(Z|([+-])(\\d{2}):(\\d{2}))")));
    static const QRegularExpression fractional(QRegularExpression::anchoredPattern(QStringLiteral(
        "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(\\.\\d+)(Z|([+-])(\\d{2}):(\\d{2}))")));
    QRegularExpressionMatch match;
    if (!wholeMatch(fractions ? fractional : plain, text, &match))
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(),
                    match.captured(3).toInt());
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    // The pattern checks only the number of digits; the ranges are checked here. A leap second,
    // written as 60, is refused.
    if (!day.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int offset = 0;
    if (match.captured(8) != QLatin1String("Z")) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    // The clock time is first counted as if it were UTC, then the offset is taken off:
    // 09:30:00+02:00 has an offset of 7200 seconds and becomes 07:30:00Z.
    const qint64 local = QDateTime(day, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() +
                         hour * 3600 + minute * 60 + second;
    return local - offset;
}

std::optional<qint64> parseTime(const std::optional<QString> &text, const QTimeZone &zone)
{
    if (!text)
        return std::nullopt;
    // The length alone chooses the form. Ten characters that are no real day give none at once, as
    // an instant needs at least twenty.
    if (orvo::text::graphemeCount(*text) == 10) {
        const auto day = parseDay(*text);
        if (!day)
            return std::nullopt;
        return startOfDay(*day, zone);
    }
    if (const auto instant = parseInstant(*text, false))
        return instant;
    return parseInstant(*text, true);
}

QString instantText(qint64 instant)
{
    // Digits written by hand: formatting is the largest part of a large answer otherwise.
    const qint64 days = instant >= 0 ? instant / 86400 : -((-instant + 86399) / 86400);
    // The day count above rounds down, also before 1970, which keeps the seconds within 0 to
    // 86399. For -1 it gives day -1 and second 86399, so 1969-12-31T23:59:59Z; plain division
    // would give day 0 and a negative time.
    const int seconds = int(instant - days * 86400);
    int year = 0;
    int month = 0;
    int day = 0;
    QDate(1970, 1, 1).addDays(days).getDate(&year, &month, &day);
    // The digits below have room for exactly four year places, so other years are left to Qt's
    // formatting.
    if (year < 0 || year > 9999)
        return QDateTime::fromSecsSinceEpoch(instant, QTimeZone::utc())
            .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    // Exactly the twenty characters of the text, with no terminating zero, so the length must be
    // passed when the string is made.
    char text[20];
    const auto two = [](char *at, int value) {
        at[0] = char('0' + value / 10);
        at[1] = char('0' + value % 10);
    };
    two(text, year / 100);
    two(text + 2, year % 100);
    text[4] = '-';
    two(text + 5, month);
    text[7] = '-';
    two(text + 8, day);
    text[10] = 'T';
    two(text + 11, seconds / 3600);
    text[13] = ':';
    two(text + 14, seconds / 60 % 60);
    text[16] = ':';
    two(text + 17, seconds % 60);
    text[19] = 'Z';
    return QString::fromLatin1(text, 20);
}

// The zone decides the day: 2024-05-01T23:00:00Z is already 2024-05-02 in Berlin.
QString dayText(qint64 instant, const QTimeZone &zone)
{
    return QDateTime::fromSecsSinceEpoch(instant, zone).date().toString(QStringLiteral("yyyy-MM-dd"));
}

qint64 startOfDay(const QDate &day, const QTimeZone &zone)
{
    // Qt gives the first moment of the day that exists in the zone. Where the clocks skip midnight
    // that is a later time, which adding hours to a fixed midnight would miss.
    return day.startOfDay(zone).toSecsSinceEpoch();
}

QString rruleText(const icalrecurrencetype &rule, bool allDay, const QTimeZone &zone)
{
    QStringList parts;
    switch (rule.freq) {
    case ICAL_WEEKLY_RECURRENCE:
        parts.append(QStringLiteral("FREQ=WEEKLY"));
        break;
    case ICAL_MONTHLY_RECURRENCE:
        parts.append(QStringLiteral("FREQ=MONTHLY"));
        break;
    case ICAL_YEARLY_RECURRENCE:
        parts.append(QStringLiteral("FREQ=YEARLY"));
        break;
    default:
        parts.append(QStringLiteral("FREQ=DAILY"));
        break;
    }
    // An interval of 1 is the default of the iCalendar standard and is left unsaid.
    if (rule.interval >= 2)
        parts.append(QStringLiteral("INTERVAL=%1").arg(rule.interval));
    QStringList days;
    for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        const int weekday = icalrecurrencetype_day_day_of_week(rule.by_day[i]);
        // libical packs the weekday and its position into one number. Position -1 with Friday
        // gives "-1FR", the last Friday; position 0 means every such weekday and gets no prefix.
        const int position = icalrecurrencetype_day_position(rule.by_day[i]);
        const char *code = weekday >= 1 && weekday <= 7 ? kDayCodes[weekday] : "MO";
        days.append((position != 0 ? QString::number(position) : QString()) +
                    QString::fromLatin1(code));
    }
    if (!days.isEmpty())
        parts.append(QStringLiteral("BYDAY=") + days.join(QLatin1Char(',')));
    appendList(parts, "BYMONTHDAY=", rule.by_month_day, ICAL_BY_MONTHDAY_SIZE);
    appendList(parts, "BYMONTH=", rule.by_month, ICAL_BY_MONTH_SIZE);
    appendList(parts, "BYWEEKNO=", rule.by_week_no, ICAL_BY_WEEKNO_SIZE);
    appendList(parts, "BYYEARDAY=", rule.by_year_day, ICAL_BY_YEARDAY_SIZE);
    appendList(parts, "BYSETPOS=", rule.by_set_pos, ICAL_BY_SETPOS_SIZE);
    // A rule may carry COUNT or UNTIL but not both, so a count wins and UNTIL is looked at only
    // without one.
    if (rule.count > 0) {
        parts.append(QStringLiteral("COUNT=%1").arg(rule.count));
    } else if (!icaltime_is_null_time(rule.until)) {
        const QDate untilDay(rule.until.year, rule.until.month, rule.until.day);
        if (rule.until.is_date) {
            parts.append(QStringLiteral("UNTIL=") + untilDay.toString(QStringLiteral("yyyyMMdd")));
        } else {
            // A stored UNTIL is UTC; a floating one is read in the device's zone.
            const bool utc = rule.until.zone == icaltimezone_get_utc_timezone() ||
                             icaltime_is_utc(rule.until);
            const QDateTime at(untilDay, QTime(rule.until.hour, rule.until.minute, rule.until.second),
                               utc ? QTimeZone::utc() : zone);
            // An all-day series ends on a day, so the instant is moved into the zone before its
            // date is taken: 20240430T220000Z is 20240501 in Berlin, while its UTC date would end
            // the series a day early.
            if (allDay)
                parts.append(QStringLiteral("UNTIL=") +
                             at.toTimeZone(zone).date().toString(QStringLiteral("yyyyMMdd")));
            else
                parts.append(QStringLiteral("UNTIL=") +
                             at.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
        }
    }
    return parts.join(QLatin1Char(';'));
}

std::optional<QString> participantEmail(const QString &url)
{
    if (!url.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive))
        return std::nullopt;
    QString address = url.mid(7);
    // The query part is cut off before decoding, so an escaped "%3F" inside the address is not
    // taken for its start.
    const qsizetype query = address.indexOf(QLatin1Char('?'));
    if (query >= 0)
        address.truncate(query);
    const QByteArray encoded = address.toUtf8();
    static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    // With a broken escape anywhere, such as "%4" at the end, the address stays as written instead
    // of being half decoded.
    if (!badEscape.match(address).hasMatch()) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(encoded);
        const QString text = QString::fromUtf8(decoded);
        // Bytes that are not valid UTF-8, such as a lone "%FF", would turn into replacement
        // characters. Encoding the text again shows this, and the address then keeps its escapes.
        if (text.toUtf8() == decoded)
            address = text;
    }
    // Trimmed after decoding, so that escaped blanks at the ends go too.
    address = address.trimmed();
    if (!address.contains(QLatin1Char('@')) || orvo::text::graphemeCount(address) >= 255)
        return std::nullopt;
    return address.toLower();
}

QString colorHex(const QString &color)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("#[0-9A-Fa-f]{6}")));
    return pattern.match(color).hasMatch() ? color.toLower() : QString();
}

std::optional<QString> ianaZone(const QString &tzid)
{
    QString candidate = tzid;
    // Tries the longest name first and drops one leading part at a time: "/prefix/Europe/Berlin",
    // then "prefix/Europe/Berlin", then "Europe/Berlin". A zone of several parts, such as
    // "America/Argentina/Salta", is thus found whole.
    while (!candidate.isEmpty()) {
        if (isZone(candidate))
            return candidate;
        const qsizetype slash = candidate.indexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        candidate = candidate.mid(slash + 1);
    }
    return std::nullopt;
}

} // namespace orvo::host::calendar
