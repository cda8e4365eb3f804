/*
 * Turns message times into calendar dates and builds from them the labels, keys and pill decisions
 * of a chat timeline. The label, key and same-day functions convert to local time before reading a
 * date; calendarDayDifference does not, so chatDayLabel hands it two times that are already local.
 * Nothing is kept between calls, and the current time is an argument.
 */
#include "models/chat/chat_days.h"

#include <QDate>
#include <QDateTime>

namespace orvo {
namespace {

// Fixed English names: the labels do not follow the system's locale.
const char *const kChatDayWeekdays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
const char *const kChatDayMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The date in the zone the value is given in.
QDate dateAsGiven(const Instant &time)
{
    return time.date();
}

} // namespace

std::int64_t calendarDayDifference(const Instant &a, const Instant &b)
{
    return dateAsGiven(a).daysTo(dateAsGiven(b));
}

bool isSameLocalDay(const Instant &a, const Instant &b)
{
    return dateAsGiven(a.toLocal()) == dateAsGiven(b.toLocal());
}

QString chatDayLabel(const Instant &time, const Instant &now)
{
    const Instant local = time.toLocal();
    // Counted from the message to now, so past days are positive: Saturday 8 March seen on Tuesday
    // 11 March gives 3 and reads "Saturday".
    const std::int64_t days = calendarDayDifference(local, now.toLocal());
    const QDate date = dateAsGiven(local);
    if (days == 0)
        return QStringLiteral("Today");
    if (days == 1)
        return QStringLiteral("Yesterday");
    // Stops at 6 because 7 days ago has the same weekday name as today. A negative count matches
    // no branch and ends as a date.
    if (days >= 2 && days <= 6)
        return QString::fromLatin1(kChatDayWeekdays[date.dayOfWeek() - 1]);
    QString label = monthDayText(local);
    if (date.year() != dateAsGiven(now.toLocal()).year())
        label += QStringLiteral(", ") + QString::number(date.year());
    return label;
}

QString monthDayText(const Instant &time)
{
    const QDate date = dateAsGiven(time.toLocal());
    return QString::fromLatin1(kChatDayMonths[date.month() - 1]) + QLatin1Char(' ') +
           QString::number(date.day());
}

QString dayKey(const Instant &time)
{
    const QDate date = dateAsGiven(time.toLocal());
    return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}

bool needsDayPill(const std::optional<Instant> &previous, const Instant &time)
{
    return !previous || !isSameLocalDay(*previous, time);
}

std::optional<Instant> stickyTopDay(const QList<DayPillRow> &rows)
{
    const DayPillRow *covering = nullptr;
    const DayPillRow *nearestBelow = nullptr;
    for (const DayPillRow &row : rows) {
        if (row.distance <= 0.5) {
            // Strict comparisons keep the earlier row on a tie. Distances -40, 0.3 and 25 choose
            // 0.3; 12 and 30 alone choose 12.
            if (!covering || row.distance > covering->distance)
                covering = &row;
        } else if (!nearestBelow || row.distance < nearestBelow->distance) {
            nearestBelow = &row;
        }
    }
    if (const DayPillRow *chosen = covering ? covering : nearestBelow)
        return chosen->time;
    return std::nullopt;
}

} // namespace orvo
