/*
 * Turns a repeat rule into English text for the event editor. repeatLabel() is the entry for the
 * menu: it settles a missing or read-only rule itself, then tries presetLabel() and falls back on
 * recurrenceSummary(). The summary appends clauses in a fixed order: interval, weekdays, month
 * days, months, position, end. Weekday names are tied together by position, Monday first, so the
 * code list and both name tables must keep the same order.
 */
#include "services/calendar/calendar_recurrence.h"

#include "services/calendar/calendar_labels.h"
#include "services/calendar/calendar_layout.h"

#include <QStringList>

namespace orvo {
namespace {

const QString kReadOnlyRule = QStringLiteral("Custom (set in another app)");

// Monday is at index 0. The position in this list is the index into both name tables and the
// result of subtracting 1 from a weekday number in weekdayCode().
const QStringList &weekdayCodes()
{
    static const QStringList codes = {
        QStringLiteral("MO"), QStringLiteral("TU"), QStringLiteral("WE"), QStringLiteral("TH"),
        QStringLiteral("FR"), QStringLiteral("SA"), QStringLiteral("SU")};
    return codes;
}

// The index must be 0 to 6; it is not checked. The caller's loop over weekdayCodes() keeps to that
// range.
QString shortWeekdayName(qsizetype index)
{
    static const char *const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return QString::fromLatin1(names[index]);
}

QString fullWeekdayName(const QString &code)
{
    static const char *const names[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
    const qsizetype index = weekdayCodes().indexOf(code);
    // A code that is not in the list is shown as it came instead of indexing the table with -1.
    return index >= 0 ? QString::fromLatin1(names[index]) : code;
}

QString ordinalWord(int ordinal)
{
    switch (ordinal) {
    case 1:
        return QStringLiteral("first");
    case 2:
        return QStringLiteral("second");
    case 3:
        return QStringLiteral("third");
    case 4:
        return QStringLiteral("fourth");
    case 5:
        return QStringLiteral("fifth");
    // Every value outside 1 to 5 reads as "last", -1 included.
    default:
        return QStringLiteral("last");
    }
}

QString monthDayOrdinal(int day)
{
    if (day == -1)
        return QStringLiteral("last day");
    const int lastTwo = day % 100;
    const int last = day % 10;
    const char *suffix = "th";
    // 11, 12 and 13 keep "th" although they end in 1, 2 and 3: 12 gives "12th", while 22 gives
    // "22nd".
    if (lastTwo < 11 || lastTwo > 13) {
        if (last == 1)
            suffix = "st";
        else if (last == 2)
            suffix = "nd";
        else if (last == 3)
            suffix = "rd";
    }
    return QString::number(day) + QLatin1String(suffix);
}

QString unitText(const EventRecurrence &rule)
{
    // "year" is the fallback, so "yearly" and any frequency not tested below read as years.
    const char *singular = "year";
    if (rule.frequency == QLatin1String("daily"))
        singular = "day";
    else if (rule.frequency == QLatin1String("weekly"))
        singular = "week";
    else if (rule.frequency == QLatin1String("monthly"))
        singular = "month";
    if (rule.interval == 1)
        return QLatin1String(singular);
    return QString::number(rule.interval) + u' ' + QLatin1String(singular) + u's';
}

QString untilText(QDate date, const QString &localeName)
{
    const QString month = shortMonthName(date.month());
    // The year is left out, so end dates a year apart read the same.
    const QString day = QString::number(date.day());
    if (localeName == QLatin1String("en_US") || localeName == QLatin1String("en"))
        return month + u' ' + day;
    return day + u' ' + month;
}

} // namespace

const QList<RecurrencePreset> &recurrencePresets()
{
    // Built on the first call and shared afterwards; callers get a reference to this one list.
    static const QList<RecurrencePreset> presets = [] {
        const struct {
            const char *label;
            const char *frequency;
            int interval;
        } table[] = {{"Every day", "daily", 1},
                     {"Every week", "weekly", 1},
                     {"Every 2 weeks", "weekly", 2},
                     {"Every month", "monthly", 1},
                     {"Every year", "yearly", 1}};
        QList<RecurrencePreset> list;
        for (const auto &row : table) {
            EventRecurrence rule;
            rule.frequency = QLatin1String(row.frequency);
            rule.interval = row.interval;
            // Without this flag recurrenceSummary() and repeatLabel() would show the read-only
            // text for a preset's rule.
            rule.editable = true;
            list.append({QString::fromLatin1(row.label), rule});
        }
        return list;
    }();
    return presets;
}

std::optional<QString> presetLabel(const EventRecurrence &rule)
{
    for (const RecurrencePreset &preset : recurrencePresets()) {
        if (rule.sameRuleAs(preset.rule))
            return preset.label;
    }
    return std::nullopt;
}

QString recurrenceSummary(const EventRecurrence &rule, const QString &localeName)
{
    if (!rule.editable)
        return kReadOnlyRule;
    QString text = QStringLiteral("Every ") + unitText(rule);
    if (!rule.weekdays.isEmpty()) {
        QStringList names;
        // Walks the week and not the rule's own list, so weekdays stored as WE, MO still read
        // "Mon, Wed". Codes outside the list are left out.
        for (qsizetype i = 0; i < weekdayCodes().size(); ++i) {
            if (rule.weekdays.contains(weekdayCodes()[i]))
                names.append(shortWeekdayName(i));
        }
        text += QStringLiteral(" on ") + names.join(QStringLiteral(", "));
    }
    if (!rule.monthDays.isEmpty()) {
        QStringList days;
        // Unlike the weekdays, month days keep the rule's order: 15 and -1 give " on the 15th,
        // last day".
        for (int day : rule.monthDays)
            days.append(monthDayOrdinal(day));
        text += QStringLiteral(" on the ") + days.join(QStringLiteral(", "));
    }
    if (!rule.months.isEmpty()) {
        QStringList months;
        for (int month : rule.months)
            months.append(shortMonthName(month));
        text += QStringLiteral(" in ") + months.join(QStringLiteral(", "));
    }
    // For a monthly rule with interval 1, ordinal -1 and weekday "FR", the text becomes "Every
    // month on the last Friday".
    if (rule.position)
        text += QStringLiteral(" on the ") + ordinalWord(rule.position->ordinal) + u' ' +
                fullWeekdayName(rule.position->weekday);
    switch (rule.ends.type) {
    case RecurrenceEnd::Type::after:
        text += QStringLiteral(", ") + QString::number(rule.ends.count) + QStringLiteral(" times");
        break;
    case RecurrenceEnd::Type::on:
        text += QStringLiteral(", until ") + untilText(rule.ends.date, localeName);
        break;
    // An endless rule adds nothing, so its text stops after the last clause above.
    case RecurrenceEnd::Type::never:
        break;
    }
    return text;
}

QString repeatLabel(const std::optional<EventRecurrence> &rule, const QString &localeName)
{
    if (!rule)
        return QStringLiteral("None");
    if (!rule->editable)
        return kReadOnlyRule;
    // The argument of value_or() is evaluated in any case, so the summary is built even when a
    // preset matches.
    return presetLabel(*rule).value_or(recurrenceSummary(*rule, localeName));
}

QString weekdayCode(Instant t)
{
    // Relies on localFields() numbering weekdays from 1 for Monday to 7 for Sunday; 7 picks index
    // 6, "SU".
    return weekdayCodes()[localFields(t).weekday - 1];
}

} // namespace orvo
