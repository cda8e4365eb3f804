/*
 * Turns scheduled tasks and series into the short texts and chip looks the user reads, and holds
 * the input rules for a task's prompt and a series' end date. The functions keep no state between
 * calls; those that show a time take the display's time form as an argument. Larger texts are
 * built from smaller ones: the schedule line uses dateLabel, which uses mediumDate, and the
 * pending-change text describes a partial JSON object against the series' current values. Data
 * that cannot be read leads to a more general wording, so a label can still be shown.
 */
#include "ui/scheduled_tasks/scheduled_task_texts.h"

#include "core/json.h"
#include "core/text.h"
#include "services/calendar/calendar_layout.h"
#include "ui/scheduled_tasks/repeat_form.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace orvo::scheduled_tasks {
namespace {

constexpr qsizetype kQuotedPromptGraphemes = 80;

// Monday comes first, matching the index computed in mediumDate.
const char *const kShortWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

const QString kDot = QStringLiteral(" \u00B7 ");

// The label of a pending rule, or none when the change cannot be read.
std::optional<QString> pendingScheduleLabel(const CalendarDisplay &display,
                                            const ScheduleSeries &series, const Json &change)
{
    // Starts from the series' current rule and lays the change over it, so a change with only a
    // time is labelled with the existing repeat and the new time. A null repeat or a time that is
    // not a string leaves the current value in place.
    try {
        ScheduleRepeat repeat = series.repeat;
        const auto found = change.find("repeat");
        if (found != change.end() && !found->is_null())
            repeat = ScheduleRepeat::fromJson(*found);
        QString time = series.time;
        const auto at = change.find("time");
        if (at != change.end() && at->is_string())
            time = QString::fromStdString(at->get<std::string>());
        return scheduleRepeatLabel(display, repeat, time);
    } catch (const std::exception &) {
        // A malformed repeat or an unreadable time ends up here, and the caller then writes "a new
        // schedule".
        return std::nullopt;
    }
}

// None stands for a missing key, a null and a value of another type alike. Callers for whom a null
// has its own meaning must test contains() first.
std::optional<QString> textMember(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

QString mediumDate(QDate date)
{
    // Qt numbers Monday 1 to Sunday 7, so Monday gives (1 + 6) % 7 = 0 and Sunday 13 % 7 = 6. An
    // invalid date has day 0, which gives 6 and stays inside the array. The year is not shown, so
    // the same day and month of different years differ at most by weekday.
    return QString::fromLatin1(kShortWeekdays[(date.dayOfWeek() + 6) % 7]) + QStringLiteral(", ") +
           shortMonthName(date.month()) + u' ' + QString::number(date.day());
}

// `localTime` must already be converted to local time, as seriesScheduleLine does with toLocal().
QString dateLabel(const CalendarDisplay &display, Instant localTime)
{
    return mediumDate(localFields(localTime).date()) + kDot +
           formatCalendarTime(display, localTime);
}

// Collects one phrase per changed aspect, in the fixed order of the tests below, and joins them
// with semicolons. For example, {"paused": true, "ends_on": null} becomes "pause it; no end date".
// A missing change, one that is not an object, or one with no recognised key reads "a change".
QString describePendingSeriesChange(const CalendarDisplay &display, const ScheduleSeries &series)
{
    static const Json kEmpty = Json::object();
    const Json &change =
        series.pendingChange && series.pendingChange->is_object() ? *series.pendingChange : kEmpty;
    QStringList phrases;
    if (const auto paused = change.find("paused"); paused != change.end() && paused->is_boolean())
        phrases << (paused->get<bool>() ? QStringLiteral("pause it") : QStringLiteral("resume it"));
    // The prompt and the start date are mentioned only if they differ from the series' current
    // value; the other keys are mentioned even when they repeat it.
    if (const std::optional<QString> prompt = textMember(change, "prompt");
        prompt && *prompt != series.prompt)
        phrases << QStringLiteral("new instructions \u201C") +
                       text::elideGraphemes(*prompt, kQuotedPromptGraphemes) +
                       QStringLiteral("\u201D");
    // Repeat and time share one phrase, since the label describes both together.
    if (change.contains("repeat") || change.contains("time"))
        phrases << pendingScheduleLabel(display, series, change)
                       .value_or(QStringLiteral("a new schedule"));
    // Here the presence of the key matters: a null means going back to the user's own time zone,
    // while a missing key means no change. The end date and the run limit below work the same way.
    if (change.contains("time_zone")) {
        const std::optional<QString> zone = textMember(change, "time_zone");
        phrases << (zone ? QStringLiteral("times in ") + *zone
                         : QStringLiteral("times in your time zone"));
    }
    if (const std::optional<QString> start = textMember(change, "starts_on");
        start && *start != series.startsOn)
        phrases << QStringLiteral("start on ") + *start;
    if (change.contains("ends_on")) {
        const std::optional<QString> end = textMember(change, "ends_on");
        phrases << (end ? QStringLiteral("end on ") + *end : QStringLiteral("no end date"));
    }
    if (const auto runs = change.find("max_runs"); runs != change.end())
        phrases << (runs->is_number_integer()
                        ? QStringLiteral("up to %1 runs").arg(runs->get<std::int64_t>())
                        : QStringLiteral("no limit on runs"));
    return phrases.isEmpty() ? QStringLiteral("a change") : phrases.join(QStringLiteral("; "));
}

// Returns the message to show, or none when the prompt is acceptable. The caller must trim first:
// a prompt of spaces alone would otherwise pass as non-empty.
std::optional<QString> promptProblem(const QString &trimmedPrompt)
{
    if (trimmedPrompt.isEmpty() || trimmedPrompt.contains(QChar(0)))
        return QStringLiteral("Enter a task description.");
    // The limit counts UTF-8 bytes, not characters, which is why the message mentions emoji and
    // non-Latin letters. A prompt of exactly kPromptMaxBytes is accepted.
    if (text::utf8ByteCount(trimmedPrompt) > kPromptMaxBytes)
        return QStringLiteral("The task description is too long. Shorten it (emoji and non-Latin "
                              "letters count extra).");
    return std::nullopt;
}

// Gives the bounds and starting day for the end-date picker. With a start 10 days ahead and no
// current end, `first` is today + 10 days, `last` is today + 60 months and `initial` is today + 17
// days.
EndDateRange seriesEndDateRange(QDate today, QDate startDay, std::optional<QDate> currentEnd)
{
    EndDateRange range;
    range.first = std::max(today, startDay);
    range.last = std::min(today.addMonths(60), startDay.addMonths(60));
    // The range would be reversed when the start lies more than 60 months ahead or more than 60
    // months back. It then shrinks to the single day `first`, which also keeps the std::clamp
    // below valid, as that needs its low bound not above its high one.
    if (range.last < range.first)
        range.last = range.first;
    const QDate wanted = currentEnd && currentEnd->isValid() ? *currentEnd : range.first.addDays(7);
    range.initial = std::clamp(wanted, range.first, range.last);
    return range;
}

QString timeZoneLabel(Instant localTime)
{
    const LocalFields fields = localFields(localTime);
    const QString name = text::trimmed(fields.zoneName);
    // The sign is dropped here and written separately below, so the division and remainder work on
    // a positive number: -12600 seconds gives 210 minutes, shown as 03:30 after a minus sign.
    // Seconds beyond a whole minute are cut off.
    const int minutes = std::abs(fields.offsetSeconds) / 60;
    return (name.isEmpty() ? QStringLiteral("Local time") : name) + QStringLiteral(" (UTC") +
           (fields.offsetSeconds < 0 ? QChar(0x2212) : QChar(u'+')) +
           QStringLiteral("%1:%2)")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString statusLabel(const ScheduledTask &task)
{
    const QString &status = task.status;
    if (status == u"pending")
        return QStringLiteral("Scheduled");
    if (status == u"dispatching")
        return QStringLiteral("Starting");
    if (status == u"submitted")
        return QStringLiteral("Started");
    if (status == u"cancelled")
        return QStringLiteral("Cancelled");
    if (status == u"failed")
        return task.errorCode && !task.errorCode->isEmpty()
                   ? QStringLiteral("Failed") + kDot + *task.errorCode
                   : QStringLiteral("Failed");
    // An unknown status is shown as received, so a new one stays visible until it gets a label
    // here.
    return status;
}

ChipLook seriesStateChip(const ScheduleSeries &series)
{
    const QString &state = series.state;
    if (state == u"awaiting_approval")
        return {QStringLiteral("Waiting for your OK"), design::Role::waitingForUser};
    if (state == u"active")
        return {QStringLiteral("Active"), design::Role::accent};
    if (state == u"paused")
        return {QStringLiteral("Paused"), design::Role::muted};
    if (state == u"ended")
        return {QStringLiteral("Ended"), design::Role::muted};
    if (state == u"cancelled")
        return {QStringLiteral("Cancelled"), design::Role::muted};
    // Reached by every state not matched above, so a new state needs its own branch before this
    // line or it will read "Declined".
    return {QStringLiteral("Declined"), design::Role::muted};
}

QString seriesOrigin(const ScheduleSeries &series)
{
    // The order decides: a series that the owner both asked for and approved reads "Asked by you".
    if (series.ownerAsked())
        return QStringLiteral("Asked by you");
    if (series.ownerApproved())
        return QStringLiteral("Bot's idea (you approved)");
    return QStringLiteral("Bot's idea");
}

QString seriesScheduleLine(const CalendarDisplay &display, const ScheduleSeries &series)
{
    QString line;
    try {
        line = scheduleRepeatLabel(display, series.repeat, series.time);
    } catch (const std::exception &) {
        // The reader admits only HH:MM times, so this is a series built elsewhere.
        line = series.time;
    }
    if (series.timeZonePinned)
        line += QStringLiteral(" (pinned: ") + series.timeZone + u')';
    // A closed series can still carry a next run time, so its state is checked too before a run is
    // announced.
    if (series.nextRunAt && !series.isClosed())
        line += kDot + QStringLiteral("Next: ") + dateLabel(display, series.nextRunAt->toLocal());
    return line;
}

QString quoted(const QString &text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

} // namespace orvo::scheduled_tasks
