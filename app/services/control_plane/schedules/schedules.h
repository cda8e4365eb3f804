#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// Prompts a bot runs later without a chat message: once at a chosen instant (a scheduled task) or
// again and again by a repeat rule (a repeating task, "series"). The readers are strict: the first
// bad field rejects the whole value with a ControlPlaneException without status or code.
namespace orvo {

struct ScheduleRepeat {
    // "daily", "weekdays", "days_of_week", "weekly", "monthly" or "every_n_hours".
    QString pattern;
    QStringList weekdays;                   // "MO" ... "SU", duplicates and order as given
    std::optional<std::int64_t> everyWeeks; // 1 to 4
    std::optional<std::int64_t> dayOfMonth; // 1 to 31; later than a short month's last day falls
                                            // on that last day
    std::optional<std::int64_t> everyHours; // 1, 2, 3, 4, 6, 8 or 12

    // Fails with "The Orvo server returned an invalid repeat rule.".
    static ScheduleRepeat fromJson(const Json &value);
    // "pattern" and only the keys the pattern uses.
    Json toJson() const;

    bool operator==(const ScheduleRepeat &other) const = default;
};

struct ScheduleSeries {
    QString id; // lower-case UUID
    QString botId;
    QString prompt;
    ScheduleRepeat repeat;
    QString time; // "HH:MM", 24-hour
    QString timeZone;
    bool timeZonePinned = false;
    QString startsOn;              // "YYYY-MM-DD" by shape
    std::optional<QString> endsOn; // likewise
    std::optional<std::int64_t> maxRuns;
    // "awaiting_approval", "active", "paused", "ended", "cancelled" or "declined".
    QString state;
    std::optional<Instant> nextRunAt; // UTC
    QString authority;
    std::int64_t version = 0;
    // The bot's proposed change waiting for the owner, with an update's keys.
    std::shared_ptr<const Json> pendingChange;

    bool isPaused() const;
    bool isClosed() const;
    bool awaitingApproval() const;
    bool ownerApproved() const;
    bool ownerAsked() const;

    // Fails with "The Orvo server returned an invalid repeating task." (or the repeat rule's
    // sentence).
    static ScheduleSeries fromJson(const Json &value);
};

// What the scheduled tasks page builds to create a series; not checked here.
struct ScheduleSeriesDraft {
    QString prompt;
    ScheduleRepeat repeat;
    QString time;
    std::optional<QString> endsOn;
    std::optional<std::int64_t> maxRuns;

    // "prompt", "repeat", "time", then "ends_on" and "max_runs" when set.
    Json toJson() const;
};

struct ScheduleSeriesPage {
    QList<ScheduleSeries> series; // at most 40
    bool enabled = false;         // the server allows repeating tasks
    QString timeZone;             // the zone new series are read in

    // Fails with "The Orvo server returned an invalid repeating task list." (or an entry's own
    // sentence).
    static ScheduleSeriesPage fromJson(const Json &value);
};

struct ScheduledTask {
    QString id; // lower-case UUID
    QString botId;
    QString prompt;
    Instant runAt;  // UTC, whole milliseconds
    QString status; // "pending", "dispatching", "submitted", "cancelled" or "failed"
    std::optional<QString> errorCode;
    std::optional<QString> runId;    // lower-case UUID
    std::optional<QString> seriesId; // the series that created it; lower-case UUID

    bool isDispatching() const;

    // A value that is no object fails with "The Orvo server returned invalid scheduled task.",
    // any other fault with "The Orvo server returned an invalid scheduled task.".
    static ScheduledTask fromJson(const Json &value);

    bool operator==(const ScheduledTask &other) const = default;
};

// One-off tasks of a bot.
class AbsoluteScheduledTaskGateway {
public:
    virtual ~AbsoluteScheduledTaskGateway() = default;

    // At most 50, in the server's order.
    virtual QCoro::Task<QList<ScheduledTask>> listScheduledTasks(QString botId) = 0;
    // The prompt is sent trimmed (1 to 8192 UTF-8 bytes, no NUL) and `runAt` must lie 1 minute to
    // 30 days ahead; otherwise nothing is sent. A reply for another task is reported, never
    // retried: the task may exist on the server.
    virtual QCoro::Task<ScheduledTask> createScheduledTaskAt(QString botId, QString prompt,
                                                             Instant runAt) = 0;
    virtual QCoro::Task<ScheduledTask> cancelScheduledTask(QString botId, QString taskId) = 0;
};

// Repeating tasks of a bot.
class ScheduleSeriesGateway {
public:
    virtual ~ScheduleSeriesGateway() = default;

    // None when this server has no repeating tasks (404).
    virtual QCoro::Task<std::optional<ScheduleSeriesPage>> listScheduleSeries(QString botId) = 0;
    virtual QCoro::Task<ScheduleSeries> createScheduleSeries(QString botId,
                                                             ScheduleSeriesDraft draft) = 0;
    // `changes` is a JSON object of an update's keys; "expected_version" is set on a copy of it.
    virtual QCoro::Task<ScheduleSeries> updateScheduleSeries(QString botId, QString seriesId,
                                                             std::int64_t expectedVersion,
                                                             Json changes) = 0;
    virtual QCoro::Task<ScheduleSeries> cancelScheduleSeries(QString botId, QString seriesId) = 0;
};

} // namespace orvo
