/*
 * Plays the user and the server for the scheduled tasks page, with no dialogs or network.
 * surfaces() and inputs() bundle callbacks, most of which forward to the coroutines above them;
 * these take scripted answers from the fake's fields and log what was asked. A test fills the
 * fields, drives the page, then checks the logs. The callbacks hold a bare pointer to the fake, so
 * it must stay at its address and outlive whatever uses them.
 */
#include "scheduled_task_fakes.h"

#include "core/json.h"

namespace orvo::test {
namespace {

// Logs the offered range before answering, so a pick without an answer is still recorded. Answers
// leave the queue in order; once it is empty the result is nullopt, the same as a queued nullopt.
QCoro::Task<std::optional<QDate>> nextDate(FakeScheduledSurfaces *fake, QDate first, QDate initial,
                                           QDate last)
{
    fake->datePicks.append({first, initial, last});
    std::optional<QDate> answer;
    if (!fake->dates.empty()) {
        answer = fake->dates.front();
        fake->dates.pop_front();
    }
    co_return answer;
}

QCoro::Task<std::optional<QTime>> nextTime(FakeScheduledSurfaces *fake)
{
    std::optional<QTime> answer;
    if (!fake->times.empty()) {
        answer = fake->times.front();
        fake->times.pop_front();
    }
    co_return answer;
}

QCoro::Task<bool> answer(FakeScheduledSurfaces *fake, ScheduledTaskQuestion question)
{
    fake->questions.append(question);
    co_return fake->answerYes;
}

// Takes the pointer by value, so the coroutine frame keeps the completion alive even if the test
// clears the server's field during the wait. A null pointer means no wait.
QCoro::Task<> held(std::shared_ptr<Completion<bool>> hold)
{
    if (hold)
        co_await hold->wait();
}

QCoro::Task<QList<ScheduledTask>> loadTasks(FakeScheduleServer *server, QString botId)
{
    // Logged before the wait, so a load that is still held already counts in loadCount().
    server->calls << QStringLiteral("tasks ") + botId;
    co_await held(server->hold);
    // Failure and tasks are looked up after the wait, so a test can set them while the load is
    // held. A bot without an entry yields a null exception_ptr, which tests false.
    if (const std::exception_ptr failure = server->taskFailures.value(botId))
        std::rethrow_exception(failure);
    co_return server->tasks.value(botId);
}

QCoro::Task<std::optional<ScheduleSeriesPage>> loadSeries(FakeScheduleServer *server, QString botId)
{
    server->calls << QStringLiteral("series ") + botId;
    co_await held(server->hold);
    if (const std::exception_ptr failure = server->seriesFailures.value(botId))
        std::rethrow_exception(failure);
    // For a bot without an entry value() returns a default optional, so the caller gets nullopt
    // and not an empty page.
    co_return server->series.value(botId);
}

QCoro::Task<ScheduledTask> createTask(FakeScheduleServer *server, QString botId, QString prompt,
                                      Instant runAt)
{
    server->calls << QStringLiteral("create ") + botId + u' ' + prompt;
    // A failure wins over createdTask when both are set.
    if (server->createFailure)
        std::rethrow_exception(server->createFailure);
    if (server->createdTask)
        co_return *server->createdTask;
    // Built from the request and handed back, but not added to server->tasks: a later load still
    // returns what the test stored there.
    ScheduledTask task;
    task.id = QStringLiteral("00000000-0000-4000-8000-000000000099");
    task.botId = botId;
    task.prompt = prompt;
    task.runAt = runAt.toUtc();
    task.status = QStringLiteral("pending");
    co_return task;
}

QCoro::Task<ScheduledTask> cancelTask(FakeScheduleServer *server, QString botId, QString taskId)
{
    server->calls << QStringLiteral("cancel ") + taskId;
    if (server->cancelFailure)
        std::rethrow_exception(server->cancelFailure);
    ScheduledTask task;
    task.id = taskId;
    task.botId = botId;
    task.status = QStringLiteral("cancelled");
    co_return task;
}

// Serves updates and cancels alike; call is the word that starts the log entry. The series comes
// back as it was passed in: the changes are recorded, not applied.
QCoro::Task<ScheduleSeries> changeSeries(FakeScheduleServer *server, QString call,
                                         ScheduleSeries series, Json changes)
{
    server->calls << call + u' ' + series.id;
    server->seriesChanges.append(changes);
    // The call and its changes are already logged here, so a test can check them while the change
    // is held.
    co_await held(server->changeHold);
    if (server->seriesChangeFailure)
        std::rethrow_exception(server->seriesChangeFailure);
    co_return series;
}

QCoro::Task<ScheduleSeries> createSeries(FakeScheduleServer *server, QString botId,
                                         ScheduleSeriesDraft draft)
{
    server->calls << QStringLiteral("create series ") + botId;
    // Drafts go into the same list as updates and cancels, in call order, so an index into
    // seriesChanges counts all three.
    server->seriesChanges.append(draft.toJson());
    if (server->createFailure)
        std::rethrow_exception(server->createFailure);
    ScheduleSeries series;
    series.id = QStringLiteral("00000000-0000-4000-8000-000000000098");
    series.botId = botId;
    series.prompt = draft.prompt;
    series.repeat = draft.repeat;
    series.time = draft.time;
    series.state = QStringLiteral("active");
    co_return series;
}

} // namespace

ScheduledTaskSurfaces FakeScheduledSurfaces::surfaces()
{
    ScheduledTaskSurfaces surfaces;
    surfaces.clock = &clock;
    surfaces.display = [] { return CalendarDisplay{true}; };
    surfaces.pickDate = [this](QWidget *, QDate first, QDate initial, QDate last) {
        return nextDate(this, first, initial, last);
    };
    // The suggested time is dropped: unlike date picks, time picks leave no record.
    surfaces.pickTime = [this](QWidget *, QTime) { return nextTime(this); };
    surfaces.ask = [this](QWidget *, ScheduledTaskQuestion question) {
        return answer(this, std::move(question));
    };
    surfaces.notice = [this](QWidget *, QString text) { notices << text; };
    return surfaces;
}

ScheduledTasksPageInputs FakeScheduleServer::inputs(QList<BotPtr> bots,
                                                    std::optional<QString> filter)
{
    ScheduledTasksPageInputs inputs;
    inputs.bots = bots;
    inputs.assignableBots = bots;
    inputs.filterBotId = std::move(filter);
    inputs.configured = true;
    inputs.loadTasks = [this](QString botId) { return loadTasks(this, std::move(botId)); };
    inputs.loadSeries = [this](QString botId) { return loadSeries(this, std::move(botId)); };
    inputs.createTask = [this](QString botId, QString prompt, Instant runAt) {
        return createTask(this, std::move(botId), std::move(prompt), runAt);
    };
    inputs.cancelTask = [this](QString botId, QString taskId) {
        return cancelTask(this, std::move(botId), std::move(taskId));
    };
    inputs.createSeries = [this](QString botId, ScheduleSeriesDraft draft) {
        return createSeries(this, std::move(botId), std::move(draft));
    };
    inputs.updateSeries = [this](QString, ScheduleSeries series, Json changes) {
        return changeSeries(this, QStringLiteral("update"), std::move(series), std::move(changes));
    };
    inputs.cancelSeries = [this](QString, QString seriesId) {
        // The callback passes just an id, so a bare series carries it. The empty object means a
        // cancel adds an entry to seriesChanges too.
        ScheduleSeries series;
        series.id = seriesId;
        return changeSeries(this, QStringLiteral("cancel series"), series, Json::object());
    };
    inputs.openTask = [this](ScheduledTask task) { calls << QStringLiteral("open ") + task.id; };
    inputs.openChat = [this](QString botId) { calls << QStringLiteral("chat ") + botId; };
    return inputs;
}

int FakeScheduleServer::loadCount(const QString &botId) const
{
    // Compares whole entries: for "nova", "tasks nova" counts while "series nova" does not.
    return int(calls.count(QStringLiteral("tasks ") + botId));
}

} // namespace orvo::test
