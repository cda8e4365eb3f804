/*
 * Builds schedule records in memory with fixed, plausible values, so a test spells out just the
 * fields it is about. seriesOf() takes its repeat rule from repeatOf() unless told otherwise, and
 * changeOf() supplies the change a bot has asked for on such a series.
 */
#pragma once

#include "core/json.h"
#include "services/calendar/calendar_labels.h"
#include "services/control_plane/schedules/schedules.h"

#include <QString>

#include <memory>
#include <optional>

// Small records for the scheduled tasks tests, built directly (the readers have their own tests).
namespace orvo::test {

inline const CalendarDisplay k24Hour{true};
inline const QString kSeries1 = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString kSeries2 = QStringLiteral("22222222-2222-4222-8222-222222222222");

inline ScheduleRepeat repeatOf(const QString &pattern, QStringList weekdays = {},
                               std::optional<std::int64_t> everyWeeks = std::nullopt,
                               std::optional<std::int64_t> dayOfMonth = std::nullopt,
                               std::optional<std::int64_t> everyHours = std::nullopt)
{
    // Filled by position, so the order here must follow the order of the members in
    // ScheduleRepeat.
    return {pattern, std::move(weekdays), everyWeeks, dayOfMonth, everyHours};
}

inline ScheduleSeries seriesOf(const QString &id, const QString &botId, const QString &state,
                               ScheduleRepeat repeat = repeatOf(QStringLiteral("daily")),
                               const QString &time = QStringLiteral("07:05"))
{
    // Fields not set here keep their defaults; tests set further ones, such as nextRunAt or
    // pendingChange, on the returned copy.
    ScheduleSeries series;
    series.id = id;
    series.botId = botId;
    series.prompt = QStringLiteral("Summarise the inbox");
    series.repeat = std::move(repeat);
    series.time = time;
    series.timeZone = QStringLiteral("Europe/Berlin");
    series.startsOn = QStringLiteral("2026-12-01");
    series.state = state;
    series.authority = QStringLiteral("owner_app");
    series.version = 3;
    return series;
}

// The time is in epoch milliseconds, so tests can use small numbers such as 500 and 3000 just to
// fix an order. Without a seriesId the task counts as one-time.
inline ScheduledTask taskOf(const QString &id, const QString &botId, const QString &status,
                            std::int64_t runAtMillis,
                            std::optional<QString> seriesId = std::nullopt)
{
    ScheduledTask task;
    task.id = id;
    task.botId = botId;
    task.prompt = QStringLiteral("Task ") + id;
    task.runAt = Instant::fromMillis(runAtMillis, true);
    task.status = status;
    task.seriesId = std::move(seriesId);
    return task;
}

inline std::shared_ptr<const Json> changeOf(const char *json)
{
    return std::make_shared<const Json>(Json::parse(json));
}

} // namespace orvo::test
