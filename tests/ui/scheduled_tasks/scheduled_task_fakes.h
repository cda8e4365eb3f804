#pragma once

#include "core/clock.h"
#include "core/completion.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/scheduled_tasks/scheduled_tasks_page.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

// Answers for the scheduled tasks views: the platform's pickers and questions, and a server of
// tasks and series behind the page's callbacks. Answers may be held back until released.
namespace orvo::test {

struct FakeScheduledSurfaces {
    ManualClock clock{Instant::fromMillis(1'797'409'237'500LL, true)}; // 2026-12-16 08:20:37.5 UTC
    std::deque<std::optional<QDate>> dates;
    std::deque<std::optional<QTime>> times;
    bool answerYes = true;
    QList<ScheduledTaskQuestion> questions;
    QStringList notices;
    struct DatePick {
        QDate first, initial, last;
    };
    QList<DatePick> datePicks;

    ScheduledTaskSurfaces surfaces();
};

struct FakeScheduleServer {
    QHash<QString, QList<ScheduledTask>> tasks;
    QHash<QString, std::optional<ScheduleSeriesPage>> series; // absent bot: a 404
    QHash<QString, std::exception_ptr> taskFailures;
    QHash<QString, std::exception_ptr> seriesFailures;
    std::exception_ptr createFailure;
    std::exception_ptr cancelFailure;
    std::exception_ptr seriesChangeFailure;
    std::optional<ScheduledTask> createdTask; // none: the asked task comes back
    QStringList calls;
    QList<Json> seriesChanges;
    // While set, every load waits for it.
    std::shared_ptr<Completion<bool>> hold;
    // While set, series changes wait for it.
    std::shared_ptr<Completion<bool>> changeHold;

    ScheduledTasksPageInputs inputs(QList<BotPtr> bots, std::optional<QString> filter = {});
    int loadCount(const QString &botId) const;
};

} // namespace orvo::test
