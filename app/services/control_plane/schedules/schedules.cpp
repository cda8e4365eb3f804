/*
 * Reads repeating and one-off scheduled tasks from server JSON and writes the JSON for new series.
 * RecordReader checks the fields one after another, and the first fault ends the read, so no
 * half-filled record is returned. A page reads its series, and a series reads its repeat rule,
 * through their own fromJson, so the fault of a nested value is reported in that value's words. In
 * the other direction a draft embeds the JSON of its repeat rule and does no checks of its own.
 */
#include "services/control_plane/schedules/schedules.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/record_reader.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {
namespace {

using reply::RecordReader;

// The most series accepted in one page; a longer list is refused, not cut short.
constexpr std::size_t kMaxPageSeries = 40;

const QStringList kDayCodes = {QStringLiteral("MO"), QStringLiteral("TU"), QStringLiteral("WE"),
                               QStringLiteral("TH"), QStringLiteral("FR"), QStringLiteral("SA"),
                               QStringLiteral("SU")};

// The pattern named "weekdays" is not among these: it stands for a fixed set of days and carries
// no day list.
bool usesWeekdays(const QString &pattern)
{
    return pattern == QLatin1String("days_of_week") || pattern == QLatin1String("weekly");
}

Json optionalInteger(const std::optional<std::int64_t> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

// The detail fields are read whatever the pattern is; toJson later picks the ones that the pattern
// uses.
ScheduleRepeat ScheduleRepeat::fromJson(const Json &value)
{
    const RecordReader read(value, QStringLiteral("repeat rule"));
    ScheduleRepeat repeat;
    repeat.pattern =
        read.among("pattern", {QStringLiteral("daily"), QStringLiteral("weekdays"),
                               QStringLiteral("days_of_week"), QStringLiteral("weekly"),
                               QStringLiteral("monthly"), QStringLiteral("every_n_hours")});
    // A null leaves the list empty. The number of entries is not capped, and repeated days are
    // kept as they come.
    if (!read["weekdays"].is_null()) {
        for (const Json &day : read.list("weekdays", std::numeric_limits<std::size_t>::max())) {
            const auto code = json::stringOrNone(day);
            // Must come before the append, which dereferences code.
            read.require(code && kDayCodes.contains(*code));
            repeat.weekdays.append(*code);
        }
    }
    repeat.everyWeeks = read.optionalInteger("every_weeks", 1, 4);
    repeat.dayOfMonth = read.optionalInteger("day_of_month", 1, 31);
    repeat.everyHours = read.optionalInteger("every_hours", 1, 12);
    static const QList<std::int64_t> hourSteps = {1, 2, 3, 4, 6, 8, 12};
    // Narrows the range check above to the divisors of 24 up to 12, so that the steps fit evenly
    // into a day: 5 passes the range but fails here, while 6 passes both.
    read.require(!repeat.everyHours || hourSteps.contains(*repeat.everyHours));
    return repeat;
}

Json ScheduleRepeat::toJson() const
{
    Json object = Json::object();
    object["pattern"] = json::fromString(pattern);
    if (usesWeekdays(pattern)) {
        Json days = Json::array();
        for (const QString &day : weekdays)
            days.push_back(json::fromString(day));
        object["weekdays"] = std::move(days);
    }
    // A weekly rule without an interval is written as every 1 week. The monthly and hourly rules
    // have no such default and write null when their number is not set.
    if (pattern == QLatin1String("weekly"))
        object["every_weeks"] = everyWeeks.value_or(1);
    if (pattern == QLatin1String("monthly"))
        object["day_of_month"] = optionalInteger(dayOfMonth);
    if (pattern == QLatin1String("every_n_hours"))
        object["every_hours"] = optionalInteger(everyHours);
    return object;
}

bool ScheduleSeries::isPaused() const
{
    return state == QLatin1String("paused");
}

// These three states are final for the page's purposes; "active", "paused" and "awaiting_approval"
// all give false.
bool ScheduleSeries::isClosed() const
{
    return state == QLatin1String("ended") || state == QLatin1String("cancelled") ||
           state == QLatin1String("declined");
}

bool ScheduleSeries::awaitingApproval() const
{
    return state == QLatin1String("awaiting_approval");
}

bool ScheduleSeries::ownerApproved() const
{
    return authority == QLatin1String("owner_approved");
}

// Unlike the state, the authority is not held to a fixed list when read, so an unknown value makes
// both this and ownerApproved false.
bool ScheduleSeries::ownerAsked() const
{
    return authority == QLatin1String("owner_app") || authority == QLatin1String("owner_request");
}

ScheduleSeries ScheduleSeries::fromJson(const Json &value)
{
    const RecordReader read(value, QStringLiteral("repeating task"));
    ScheduleSeries series;
    series.id = read.lowerUuid("id");
    series.botId = read.string("bot_id");
    series.prompt = read.string("prompt");
    series.time = read.string("time");
    read.require(fullMatch(reply::timePattern(), series.time));
    series.timeZone = read.string("time_zone");
    series.timeZonePinned = read.boolean("time_zone_pinned");
    series.startsOn = read.string("starts_on");
    read.require(fullMatch(reply::datePattern(), series.startsOn));
    series.endsOn = read.optionalString("ends_on");
    // Both dates are matched by shape alone and are not compared with each other.
    read.require(!series.endsOn || fullMatch(reply::datePattern(), *series.endsOn));
    series.maxRuns = read.optionalInteger("max_runs", std::numeric_limits<std::int64_t>::min());
    // Read for the check alone: the count is not kept, but it still has to be an integer. The end
    // reason, summary and creator below are treated the same way.
    read.integer("run_count", std::numeric_limits<std::int64_t>::min());
    series.state =
        read.among("state", {QStringLiteral("awaiting_approval"), QStringLiteral("active"),
                             QStringLiteral("paused"), QStringLiteral("ended"),
                             QStringLiteral("cancelled"), QStringLiteral("declined")});
    read.optionalString("end_reason");
    read.string("summary");
    read.string("created_by");
    series.authority = read.string("authority");
    series.version = read.integer("version", std::numeric_limits<std::int64_t>::min());
    // A null leaves the pointer empty, which means that no change is waiting. Copies of the series
    // share the one constant document.
    if (!read["pending_change"].is_null())
        series.pendingChange = std::make_shared<const Json>(read.object("pending_change"));
    // The repeat rule is read once everything else has passed, so its sentence names only it.
    series.repeat = ScheduleRepeat::fromJson(read["repeat"]);
    series.nextRunAt = reply::seconds(read["next_run_at"]);
    reply::seconds(read["last_run_at"]);
    return series;
}

Json ScheduleSeriesDraft::toJson() const
{
    Json object = Json::object();
    object["prompt"] = json::fromString(prompt);
    object["repeat"] = repeat.toJson();
    object["time"] = json::fromString(time);
    // An unset end date or run limit leaves its key out, unlike the null that a repeat rule writes
    // for a missing number.
    if (endsOn)
        object["ends_on"] = json::fromString(*endsOn);
    if (maxRuns)
        object["max_runs"] = *maxRuns;
    return object;
}

ScheduleSeriesPage ScheduleSeriesPage::fromJson(const Json &value)
{
    const RecordReader read(value, QStringLiteral("repeating task list"));
    ScheduleSeriesPage page;
    const Json &entries = read.list("series", kMaxPageSeries);
    page.enabled = read.boolean("enabled");
    page.timeZone = read.string("time_zone");
    // One bad entry throws and so rejects the whole page; the good series before it are not
    // returned.
    for (const Json &entry : entries)
        page.series.append(ScheduleSeries::fromJson(entry));
    return page;
}

bool ScheduledTask::isDispatching() const
{
    return status == QLatin1String("dispatching");
}

ScheduledTask ScheduledTask::fromJson(const Json &value)
{
    const RecordReader read(value, QStringLiteral("scheduled task"),
                            RecordReader::Wording::memoryRecord);
    ScheduledTask task;
    task.id = read.lowerUuid("id");
    task.botId = read.string("bot_id");
    task.prompt = read.string("prompt");
    // require turns a time that cannot be converted into this record's own error. A run_at of
    // 1700000000 seconds becomes 1700000000000 milliseconds.
    const auto millis = read.require(time::secondsToMillis(read["run_at"]));
    task.runAt = Instant::fromMillis(millis, true);
    task.status = read.among("status", {QStringLiteral("pending"), QStringLiteral("dispatching"),
                                        QStringLiteral("submitted"), QStringLiteral("cancelled"),
                                        QStringLiteral("failed")});
    task.errorCode = read.optionalString("error_code");
    // Null for a task that has no run; when present it must be a UUID and is lower-cased, so it
    // can be compared directly with other lower-cased IDs.
    task.runId = read.optionalLowerUuid("run_id");
    task.seriesId = read.optionalLowerUuid("series_id");
    return task;
}

} // namespace orvo
