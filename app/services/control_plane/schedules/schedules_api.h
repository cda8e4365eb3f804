/*
 * Declares two gateways that share no state, so either can be built and used without the other.
 * Their methods are coroutines that take arguments by value, which keeps the strings alive in the
 * coroutine while a reply is awaited.
 */
#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/schedules/schedules.h"

namespace orvo {

// A forward declaration is enough here, since only a reference is stored.
class Clock;

// One-off scheduled tasks over a gateway's JSON call; `clock` says how far ahead a run time is.
class ScheduledTasksApi final : public AbsoluteScheduledTaskGateway {
public:
    ScheduledTasksApi(ControlPlaneRequester request, Clock &clock);

    QCoro::Task<QList<ScheduledTask>> listScheduledTasks(QString botId) override;
    // Returns the server's record, whose prompt is the trimmed text and whose run time is cut to
    // milliseconds.
    QCoro::Task<ScheduledTask> createScheduledTaskAt(QString botId, QString prompt,
                                                     Instant runAt) override;
    QCoro::Task<ScheduledTask> cancelScheduledTask(QString botId, QString taskId) override;

private:
    ControlPlaneRequester m_request;
    // Not owned: the clock must outlive this object.
    Clock &m_clock;
};

// Repeating tasks over a gateway's JSON call.
class ScheduleSeriesApi final : public ScheduleSeriesGateway {
public:
    explicit ScheduleSeriesApi(ControlPlaneRequester request);

    QCoro::Task<std::optional<ScheduleSeriesPage>> listScheduleSeries(QString botId) override;
    QCoro::Task<ScheduleSeries> createScheduleSeries(QString botId,
                                                     ScheduleSeriesDraft draft) override;
    // `seriesId` may be in upper or lower case.
    QCoro::Task<ScheduleSeries> updateScheduleSeries(QString botId, QString seriesId,
                                                     std::int64_t expectedVersion,
                                                     Json changes) override;
    QCoro::Task<ScheduleSeries> cancelScheduleSeries(QString botId, QString seriesId) override;

private:
    ControlPlaneRequester m_request;
};

} // namespace orvo
