/*
 * Holds the rules of the repeat form: how an edit changes the value, when the value can be saved,
 * and how it converts to and from the schedule's own records. The with… methods and copyWith leave
 * the value untouched and return a changed copy. Fields of patterns and ends not currently chosen
 * are kept, so switching back finds them again; toRepeat, maxRunsValue and endsOnText pass on just
 * what the current choice uses. The label function works from a stored rule instead and needs no
 * form.
 */
#include "ui/scheduled_tasks/repeat_form.h"

#include "core/text.h"

#include <stdexcept>

namespace orvo {

// The Monday-first order matters: inWeekOrder sorts by it and the day chips are laid out and
// indexed by it.
const std::array<WeekdayName, 7> kWeekdays = {{{"MO", "Monday"},
                                               {"TU", "Tuesday"},
                                               {"WE", "Wednesday"},
                                               {"TH", "Thursday"},
                                               {"FR", "Friday"},
                                               {"SA", "Saturday"},
                                               {"SU", "Sunday"}}};

QString weekdayFullName(const QString &code)
{
    for (const WeekdayName &day : kWeekdays)
        if (code == QLatin1String(day.code))
            return QString::fromLatin1(day.full);
    return code;
}

// An unknown code comes back from the lookup unchanged and is then shown whole; "MO" becomes
// "Monday" and then "Mon".
QString weekdayShortName(const QString &code)
{
    const QString full = weekdayFullName(code);
    return full == code ? code : full.left(3);
}

// Walks the week rather than the input, which also drops duplicates and unknown codes: SU, MO, MO
// gives MO, SU.
QStringList inWeekOrder(const QStringList &days)
{
    QStringList ordered;
    for (const WeekdayName &day : kWeekdays)
        if (days.contains(QLatin1String(day.code)))
            ordered << QString::fromLatin1(day.code);
    return ordered;
}

std::optional<std::int64_t> RepeatFormValue::maxRunsValue() const
{
    return ends == u"runs" ? maxRuns : std::nullopt;
}

std::optional<QString> RepeatFormValue::endsOnText() const
{
    if (ends != u"date" || !endsOn)
        return std::nullopt;
    return QStringLiteral("%1-%2-%3")
        .arg(endsOn->year(), 4, 10, QLatin1Char('0'))
        .arg(endsOn->month(), 2, 10, QLatin1Char('0'))
        .arg(endsOn->day(), 2, 10, QLatin1Char('0'));
}

// Sets just the fields that belong to the pattern, leaving the others at their defaults. A weekly
// rule carries one day, the earliest in the week: FR and TU give TU. Run problem() first, since
// missing days are not reported here.
std::optional<ScheduleRepeat> RepeatFormValue::toRepeat() const
{
    if (!repeats())
        return std::nullopt;
    const QStringList days = inWeekOrder(weekdays);
    ScheduleRepeat repeat;
    repeat.pattern = choice;
    if (choice == u"weekly") {
        if (!days.isEmpty())
            repeat.weekdays = {days.first()};
        repeat.everyWeeks = everyWeeks;
    } else if (choice == u"days_of_week") {
        repeat.weekdays = days;
    } else if (choice == u"monthly") {
        repeat.dayOfMonth = dayOfMonth;
    } else if (choice == u"every_n_hours") {
        repeat.everyHours = everyHours;
    }
    return repeat;
}

// Returns the first obstacle to saving, or none. Values of hidden fields are not checked, so a run
// count of 5000 does no harm while the end is "never".
std::optional<QString> RepeatFormValue::problem() const
{
    if (!repeats())
        return std::nullopt;
    if ((choice == u"weekly" || choice == u"days_of_week") && weekdays.isEmpty())
        return QStringLiteral("Choose at least one day.");
    if (ends == u"date" && !endsOn)
        return QStringLiteral("Choose the end date.");
    if (ends == u"runs" && (!maxRuns || *maxRuns < 1 || *maxRuns > 1000))
        return QStringLiteral("Choose 1 to 1,000 runs.");
    return std::nullopt;
}

// An empty entry in `changes` means "leave as is", so a call can replace the end date but can't
// clear it.
RepeatFormValue RepeatFormValue::copyWith(const Changes &changes) const
{
    RepeatFormValue next = *this;
    if (changes.choice)
        next.choice = *changes.choice;
    if (changes.weekdays)
        next.weekdays = *changes.weekdays;
    if (changes.everyWeeks)
        next.everyWeeks = *changes.everyWeeks;
    if (changes.dayOfMonth)
        next.dayOfMonth = *changes.dayOfMonth;
    if (changes.everyHours)
        next.everyHours = *changes.everyHours;
    if (changes.ends)
        next.ends = *changes.ends;
    if (changes.endsOn)
        next.endsOn = changes.endsOn;
    return next;
}

RepeatFormValue RepeatFormValue::withChoice(const QString &newChoice) const
{
    QStringList days = weekdays;
    // Weekly allows exactly one day. From WE and MO it keeps MO, the first in week order; without
    // a known day it falls back to Monday. Other patterns keep the days as they are.
    if (newChoice == u"weekly" && days.size() != 1) {
        const QStringList ordered = inWeekOrder(days);
        days = {ordered.isEmpty() ? QStringLiteral("MO") : ordered.first()};
    }
    return copyWith({.choice = newChoice, .weekdays = days});
}

RepeatFormValue RepeatFormValue::withDayToggled(const QString &code, bool selected) const
{
    // In weekly mode the chips act like radio buttons: the clicked day replaces the old one even
    // when the click unchecked it, so the day can't be lost.
    if (choice == u"weekly")
        return copyWith({.weekdays = QStringList{code}});
    QStringList days = weekdays;
    if (selected && !days.contains(code))
        days << code;
    if (!selected)
        days.removeAll(code);
    return copyWith({.weekdays = days});
}

RepeatFormValue RepeatFormValue::withMaxRunsText(const QString &text) const
{
    RepeatFormValue next = *this;
    bool ok = false;
    const QString trimmed = text::trimmed(text);
    // Whole decimal digits only: no sign, no blanks inside, no other base.
    bool digits = !trimmed.isEmpty();
    for (QChar c : trimmed)
        digits = digits && c >= u'0' && c <= u'9';
    // toLongLong clears `ok` when the digits overflow 64 bits, which gives no number. A count such
    // as 0 or 1001 is kept, so that problem() can refuse it.
    const qlonglong number = digits ? trimmed.toLongLong(&ok) : 0;
    next.maxRuns = digits && ok ? std::optional<std::int64_t>(number) : std::nullopt;
    return next;
}

RepeatFormValue RepeatFormValue::fromSeries(const ScheduleSeries &series)
{
    RepeatFormValue value;
    value.choice = series.repeat.pattern;
    // Clears the days a new form starts with, so that they don't mix with those of the series.
    value.weekdays.clear();
    for (const QString &day : series.repeat.weekdays)
        if (!value.weekdays.contains(day))
            value.weekdays << day;
    if (value.weekdays.isEmpty())
        value.weekdays = {QStringLiteral("MO")};
    value.everyWeeks = int(series.repeat.everyWeeks.value_or(1));
    value.dayOfMonth = int(series.repeat.dayOfMonth.value_or(1));
    value.everyHours = int(series.repeat.everyHours.value_or(6));
    if (series.endsOn) {
        // An end date that does not parse is dropped, and the end then falls back to the run count
        // or "never".
        const QDate date = QDate::fromString(*series.endsOn, Qt::ISODate);
        if (date.isValid())
            value.endsOn = date;
    }
    value.maxRuns = series.maxRuns;
    // The end is inferred from what is set; a date wins when the series has both a date and a run
    // count.
    value.ends = value.endsOn    ? QStringLiteral("date")
                 : value.maxRuns ? QStringLiteral("runs")
                                 : QStringLiteral("never");
    return value;
}

namespace {

// Gives "Mon, Wed and Fri" for three days, "Mon and Wed" for two and the bare name for one;
// value(0) yields an empty string for none.
QString joinedDays(const QStringList &codes)
{
    QStringList names;
    for (const QString &code : codes)
        names << weekdayShortName(code);
    if (names.size() < 2)
        return names.value(0);
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

QString scheduleRepeatLabel(const CalendarDisplay &display, const ScheduleRepeat &repeat,
                            const QString &time)
{
    const QStringList parts = time.split(QLatin1Char(':'));
    bool hourOk = false;
    bool minuteOk = false;
    // Without exactly one colon both flags stay false and the time is refused with an exception,
    // as "24:00" is by the range test.
    const int hour = parts.size() == 2 ? parts[0].toInt(&hourOk) : -1;
    const int minute = parts.size() == 2 ? parts[1].toInt(&minuteOk) : -1;
    if (!hourOk || !minuteOk || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        throw std::invalid_argument("not a time of day");
    // The formatter takes a full date and time, so an arbitrary fixed day carries the hour and
    // minute.
    const QString t = formatCalendarTime(display, localDateTime(2000, 1, 1, hour, minute));
    const QString &pattern = repeat.pattern;
    if (pattern == u"daily")
        return QStringLiteral("Every day at ") + t;
    if (pattern == u"weekdays")
        return QStringLiteral("Every weekday at ") + t;
    if (pattern == u"days_of_week") {
        // A rule without days (the server admits one) has no days to name.
        if (repeat.weekdays.isEmpty())
            return QStringLiteral("On chosen days at ") + t;
        return QStringLiteral("Every ") + joinedDays(repeat.weekdays) + QStringLiteral(" at ") + t;
    }
    if (pattern == u"weekly") {
        const std::int64_t n = repeat.everyWeeks.value_or(1);
        const QString every =
            n > 1 ? QStringLiteral("Every %1 weeks").arg(n) : QStringLiteral("Every week");
        if (repeat.weekdays.isEmpty())
            return every + QStringLiteral(" at ") + t;
        return every + QStringLiteral(" on ") + weekdayFullName(repeat.weekdays.first()) +
               QStringLiteral(" at ") + t;
    }
    if (pattern == u"monthly") {
        const std::int64_t d = repeat.dayOfMonth.value_or(1);
        return QStringLiteral("Monthly on day %1").arg(d) +
               (d >= 29 ? QStringLiteral(" (last day in shorter months)") : QString()) +
               QStringLiteral(" at ") + t;
    }
    // "every_n_hours" ends up here, as does any pattern not named above. The time is the starting
    // point, hence "from": 6 gives "Every 6 hours from …".
    const std::int64_t n = repeat.everyHours.value_or(1);
    return n > 1 ? QStringLiteral("Every %1 hours from ").arg(n) + t
                 : QStringLiteral("Every hour from ") + t;
}

} // namespace orvo
