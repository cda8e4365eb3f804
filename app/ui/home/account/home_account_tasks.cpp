/*
 * Runs the account's scheduled-task, schedule-series and activity requests as coroutines and
 * bundles them into the callbacks that the page, the section and the dialogs call. The server
 * requests share one shape: take a session guard, in most cases test it and the bot, send through
 * withControlPlane, then test again when the reply is in, because the home or the session may have
 * gone during the wait. A failed test throws, so the reply is dropped. The selection and filter
 * methods change the home's page state inside rebuild, and the two dialog methods fill a request,
 * hand it over and do not wait for the dialog.
 */
#include "ui/home/account/home_account.h"

#include "services/control_plane/account_activity/account_activity.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/schedules/schedules.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/home/runners/home_request_runners.h"

#include <QSet>

// The scheduled-tasks page, the activity section and the two activity dialogs: their callbacks,
// the selection the home keeps for them, and the reader of one run with all its events.

namespace orvo {
namespace {

using TasksHome = QPointer<OrvoHomeState>;

const QString kTasksChooseTeammate =
    QStringLiteral("Choose an available teammate in this account.");
// Used once the create request has gone out, when the outcome on the server is unknown, so it
// sends the user to the list instead of inviting a second try.
const QString kTasksNotConfirmed =
    QStringLiteral("Your Orvo session changed before the task was confirmed. Refresh the list to "
                   "check its status.");
const QString kTasksOutsideAccount =
    QStringLiteral("The server returned activity outside this account.");
const QString kTasksAnotherTeammate =
    QStringLiteral("The server returned a result for another teammate.");
const QString kTasksInvalidActivity = QStringLiteral("The server returned invalid task activity.");

// Never returns, which lets the callers below use it as a guard clause and dereference the home
// right after it.
[[noreturn]] void tasksRefuse(const QString &sentence)
{
    throw ControlPlaneException(sentence);
}

// Looks among the stored bots, while tasksAvailableBot looks among the available computer bots.
// Listing and cancelling tasks use this test; creating a task and reading a run use the other. A
// home that is gone knows no bot.
bool tasksKnownBot(const TasksHome &home, const QString &botId)
{
    return home && home->storedBot(botId) != nullptr;
}

// Gives an empty set when the home is gone, so a membership test then fails without a separate
// null check.
QSet<QString> tasksAvailableBotIds(const TasksHome &home)
{
    QSet<QString> ids;
    if (home)
        for (const BotPtr &bot : home->computers.availableComputerBots())
            ids.insert(bot->id);
    return ids;
}

bool tasksAvailableBot(const TasksHome &home, const QString &botId)
{
    return tasksAvailableBotIds(home).contains(botId);
}

// Takes its arguments by value because the coroutine can outlive the call that started it; a
// reference could dangle after the first suspension.
QCoro::Task<QList<ScheduledTask>> loadTasksFor(TasksHome home, QString botId)
{
    // With no home the guard is default-constructed and must not be called. The tests below
    // therefore ask for the home first and rely on || stopping there.
    const SessionGuard guard = home ? home->captureSessionGuard() : SessionGuard();
    if (!home || !guard() || !tasksKnownBot(home, botId))
        tasksRefuse(home_runners::kRunnerSessionEnded);
    QCoro::Task<QList<ScheduledTask>> loading =
        home->withControlPlane<QList<ScheduledTask>>([botId](ControlPlaneGateway &gateway) {
            return gateway.scheduledTasks().listScheduledTasks(botId);
        });
    QList<ScheduledTask> tasks = co_await std::move(loading);
    // The QPointer turns null if the home was destroyed while the request was out, so the home,
    // the session and the bot are all tested anew before the tasks are handed on.
    if (!home || !guard() || !tasksKnownBot(home, botId))
        tasksRefuse(home_runners::kRunnerSessionEnded);
    co_return tasks;
}

// Refuses in two different ways, depending on whether the request has been sent. Before sending it
// throws UnsentRequestError, so a caller can tell that no task was created; afterwards it throws
// the plain ControlPlaneException of tasksRefuse, which leaves the outcome open.
QCoro::Task<ScheduledTask> createTaskFor(TasksHome home, QString botId, QString prompt,
                                         Instant runAt)
{
    const SessionGuard guard = home ? home->captureSessionGuard() : SessionGuard();
    if (!home || !guard() || !tasksAvailableBot(home, botId))
        throw UnsentRequestError(kTasksChooseTeammate);
    QCoro::Task<ScheduledTask> creating =
        home->withControlPlane<ScheduledTask>([botId, prompt, runAt](ControlPlaneGateway &gateway) {
            return gateway.scheduledTasks().createScheduledTaskAt(botId, prompt, runAt);
        });
    ScheduledTask task = co_await std::move(creating);
    // The task may exist on the server now: it is neither cancelled nor sent again.
    if (!home || !guard() || !tasksAvailableBot(home, botId))
        tasksRefuse(kTasksNotConfirmed);
    co_return task;
}

// Needs just a stored bot, so a task can still be cancelled when its bot is no longer among the
// available ones. The reply must name the same bot and the same task, or it is refused even though
// the request was sent.
QCoro::Task<ScheduledTask> cancelTaskFor(TasksHome home, QString botId, QString taskId)
{
    const SessionGuard guard = home ? home->captureSessionGuard() : SessionGuard();
    if (!home || !guard() || !tasksKnownBot(home, botId))
        tasksRefuse(home_runners::kRunnerSessionEnded);
    QCoro::Task<ScheduledTask> cancelling =
        home->withControlPlane<ScheduledTask>([botId, taskId](ControlPlaneGateway &gateway) {
            return gateway.scheduledTasks().cancelScheduledTask(botId, taskId);
        });
    ScheduledTask task = co_await std::move(cancelling);
    // Task ids are UUIDs, which the gateway hands back in lower case.
    if (!home || !guard() || task.botId != botId ||
        task.id.compare(taskId, Qt::CaseInsensitive) != 0)
        tasksRefuse(home_runners::kRunnerSessionEnded);
    co_return task;
}

// After the reply only the home and the session are tested, not the bot again. An empty optional
// from the gateway is passed on unchanged, so the caller has to handle it.
QCoro::Task<std::optional<ScheduleSeriesPage>> loadSeriesFor(TasksHome home, QString botId)
{
    const SessionGuard guard = home ? home->captureSessionGuard() : SessionGuard();
    if (!home || !guard() || !tasksKnownBot(home, botId))
        tasksRefuse(home_runners::kRunnerSessionEnded);
    QCoro::Task<std::optional<ScheduleSeriesPage>> loading =
        home->withControlPlane<std::optional<ScheduleSeriesPage>>(
            [botId](ControlPlaneGateway &gateway) {
                return gateway.scheduleSeries().listScheduleSeries(botId);
            });
    std::optional<ScheduleSeriesPage> page = co_await std::move(loading);
    if (!home || !guard())
        tasksRefuse(home_runners::kRunnerSessionEnded);
    co_return page;
}

// Runs an operation that the page has built, with its bot id already captured inside, so no bot
// can be checked here. The home is tested before the guard is captured because the capture
// dereferences it without a condition.
QCoro::Task<ScheduleSeries> seriesCallFor(TasksHome home,
                                          ScheduledTasksCallbacks::SeriesOperation operation)
{
    if (!home)
        tasksRefuse(home_runners::kRunnerSessionEnded);
    // Captured now, tested only once the page's own operation is done.
    const SessionGuard guard = home->captureSessionGuard();
    QCoro::Task<ScheduleSeries> running =
        home->withControlPlane<ScheduleSeries>(std::move(operation));
    ScheduleSeries series = co_await std::move(running);
    if (!home || !guard())
        tasksRefuse(home_runners::kRunnerSessionEnded);
    co_return series;
}

// Sequences must rise above the page's starting point and from one event to the next.
bool runEventPageIsOrdered(const QList<AgentRunEvent> &page, std::int64_t after)
{
    // Starting from `after` rejects events already read as well as disorder inside the page. With
    // after = 5, the sequences 6, 7, 9 pass, gaps included; 5, 6 fails at once and 6, 6 fails at
    // the second event. An empty page passes.
    std::int64_t last = after;
    for (const AgentRunEvent &event : page) {
        if (event.seq <= last)
            return false;
        last = event.seq;
    }
    return true;
}

// Reads the run first and its events second, page by page, and returns them together. Any refusal
// on the way throws, so a caller gets no partly read run; the one accepted shortfall is the page
// limit, which `truncated` reports.
QCoro::Task<ActivityRunDetails> loadRunFor(TasksHome home, QString runId, QString botId)
{
    const SessionGuard guard = home ? home->captureSessionGuard() : SessionGuard();
    if (!home || !guard() || !tasksAvailableBot(home, botId))
        tasksRefuse(home_runners::kRunnerSessionEnded);
    QCoro::Task<AgentRun> reading = home->withControlPlane<AgentRun>(
        [runId](ControlPlaneGateway &gateway) { return gateway.runs().getRun(runId); });
    ActivityRunDetails details;
    details.run = co_await std::move(reading);
    // Tested before any event is requested, so events are not fetched for a run that belongs to
    // another bot.
    if (!home || !guard() || details.run.id != runId || details.run.botId != botId)
        tasksRefuse(kTasksAnotherTeammate);

    // Position of the last event read. Starting at 0 means that the first event must have a
    // sequence of at least 1 to pass the order check.
    std::int64_t after = 0;
    for (int page = 0; page < HomeAccountCallbacks::kRunEventPages; ++page) {
        // Each page on a fresh gateway, so that a session change stops after the page in flight.
        QCoro::Task<QList<AgentRunEvent>> paging = home->withControlPlane<QList<AgentRunEvent>>(
            [runId, after](ControlPlaneGateway &gateway) {
                return gateway.runs().getRunEvents(runId, after);
            });
        QList<AgentRunEvent> events = co_await std::move(paging);
        if (!home || !guard())
            tasksRefuse(home_runners::kRunnerSessionEnded);
        // The order check is also what makes paging advance: `after` is taken from the last event,
        // so it rises with each full page and no event is appended twice.
        if (events.size() > HomeAccountCallbacks::kRunEventPage ||
            !runEventPageIsOrdered(events, after))
            tasksRefuse(kTasksInvalidActivity);
        details.events.append(events);
        // A page below the limit is the last one. When the events fill their pages exactly, one
        // more request returns an empty page and ends the loop here.
        if (events.size() < HomeAccountCallbacks::kRunEventPage)
            break;
        after = events.constLast().seq;
        // Reached after a full page only, and true just for the last page allowed. If three pages
        // were allowed, full pages 0 and 1 would give false and a full page 2 would give 3 == 3,
        // true. It means that more events may exist, not that they do.
        details.truncated = page + 1 == HomeAccountCallbacks::kRunEventPages;
    }
    if (!home || !guard())
        tasksRefuse(home_runners::kRunnerSessionEnded);
    co_return details;
}

// Without a bot id the page covers the whole account; with one, the bot must be available and the
// reply may hold that bot's items only.
QCoro::Task<AccountActivityPage> loadActivityPageFor(TasksHome home, std::optional<QString> botId,
                                                     std::optional<QString> cursor, int limit)
{
    const SessionGuard guard = home ? home->captureSessionGuard() : SessionGuard();
    // Taken once, before the request, and used again on the reply: the items are judged by the
    // bots that were available when the page was asked for.
    const QSet<QString> available = tasksAvailableBotIds(home);
    if (!home || !guard() || (botId && !available.contains(*botId)))
        tasksRefuse(home_runners::kRunnerSessionEnded);
    QCoro::Task<AccountActivityPage> listing = home->withControlPlane<AccountActivityPage>(
        [botId, cursor, limit](ControlPlaneGateway &gateway) {
            return gateway.accountActivity().listAccountActivity(botId, cursor, limit);
        });
    AccountActivityPage page = co_await std::move(listing);
    if (!home || !guard())
        tasksRefuse(kTasksOutsideAccount);
    // A single item of another bot refuses the whole page; it is not filtered out, so the caller
    // never receives a silently shortened page.
    for (const BotActivity &item : page.items)
        if (!available.contains(item.botId) || (botId && item.botId != *botId))
            tasksRefuse(kTasksOutsideAccount);
    co_return page;
}

// Ends quietly when the home is gone, unlike the readers above, which throw.
QCoro::Task<> openAttachmentFor(TasksHome home, ChatAttachmentRef attachment)
{
    if (!home)
        co_return;
    QCoro::Task<> opening = home->downloadAttachment(std::move(attachment));
    co_await std::move(opening);
}

// The home's attachment opener, which reports its own failures.
AttachmentOpener tasksAttachmentOpener(OrvoHomeState &home)
{
    return [home = TasksHome(&home)](ChatAttachmentRef attachment) {
        return openAttachmentFor(home, std::move(attachment));
    };
}

} // namespace

// The callbacks capture a QPointer and not `this`, so the page may keep them longer than the home
// lives: the requests then refuse and showTaskDetail does nothing.
ScheduledTasksCallbacks HomeAccountCallbacks::scheduledTasksCallbacks()
{
    const TasksHome home(&m_home);
    ScheduledTasksCallbacks callbacks;
    callbacks.loadTasks = [home](QString botId) { return loadTasksFor(home, std::move(botId)); };
    callbacks.createTask = [home](QString botId, QString prompt, Instant runAt) {
        return createTaskFor(home, std::move(botId), std::move(prompt), runAt);
    };
    callbacks.cancelTask = [home](QString botId, QString taskId) {
        return cancelTaskFor(home, std::move(botId), std::move(taskId));
    };
    callbacks.loadSeries = [home](QString botId) { return loadSeriesFor(home, std::move(botId)); };
    callbacks.seriesCall = [home](ScheduledTasksCallbacks::SeriesOperation operation) {
        return seriesCallFor(home, std::move(operation));
    };
    callbacks.showTaskDetail = [home](ScheduledTask task) {
        if (home)
            home->accountCallbacks.showScheduledTaskDetail(task);
    };
    return callbacks;
}

// Built on the same coroutines as the public loaders below, so the section, the dialogs and direct
// callers get the same checks. The two callbacks that open or select something do nothing once the
// home is gone.
AccountActivityCallbacks HomeAccountCallbacks::activityCallbacks()
{
    const TasksHome home(&m_home);
    AccountActivityCallbacks callbacks;
    callbacks.loadPage = [home](std::optional<QString> botId, std::optional<QString> cursor,
                                int limit) {
        return loadActivityPageFor(home, std::move(botId), std::move(cursor), limit);
    };
    callbacks.loadRun = [home](QString runId, QString botId) {
        return loadRunFor(home, std::move(runId), std::move(botId));
    };
    callbacks.showHistory = [home](QString botId, std::shared_ptr<const BotActivity> initial) {
        if (home)
            home->accountCallbacks.showAccountActivityHistory(botId, std::move(initial));
    };
    callbacks.selectActivity = [home](std::shared_ptr<const BotActivity> activity) {
        if (home)
            home->accountCallbacks.selectAccountActivity(std::move(activity));
    };
    callbacks.openAttachment = tasksAttachmentOpener(m_home);
    return callbacks;
}

QCoro::Task<AccountActivityPage>
HomeAccountCallbacks::loadAccountActivityPage(std::optional<QString> botId,
                                              std::optional<QString> cursor, int limit)
{
    return loadActivityPageFor(TasksHome(&m_home), std::move(botId), std::move(cursor), limit);
}

QCoro::Task<ActivityRunDetails> HomeAccountCallbacks::loadActivityRun(QString runId, QString botId)
{
    return loadRunFor(TasksHome(&m_home), std::move(runId), std::move(botId));
}

// No bot id removes the filter. An id that is not stored leaves the present filter in place, and
// an unchanged value causes no rebuild.
void HomeAccountCallbacks::filterScheduledTasksByBot(const std::optional<QString> &botId)
{
    if (botId && !m_home.storedBot(*botId))
        return;
    if (m_home.pages.scheduledTasksBotId != botId)
        m_home.rebuild([&] { m_home.pages.scheduledTasksBotId = botId; });
}

// Two activities count as the same when both the id and the bot id agree, so a newer copy of the
// selected one is not stored. Null is ignored; the selection is cleared by
// accountActivityFilterChanged.
void HomeAccountCallbacks::selectAccountActivity(std::shared_ptr<const BotActivity> activity)
{
    const std::shared_ptr<const BotActivity> &selected = m_home.pages.selectedActivity;
    if (!activity ||
        (selected && selected->id == activity->id && selected->botId == activity->botId))
        return;
    // The lambda holds `activity` by reference and moves from it, so this relies on rebuild
    // running it before it returns.
    m_home.rebuild([&] { m_home.pages.selectedActivity = std::move(activity); });
}

// Drops the selection when the new filter would hide it: with bot A selected, filtering by B
// clears it, while filtering by A or by no bot keeps it.
void HomeAccountCallbacks::accountActivityFilterChanged(const std::optional<QString> &botId)
{
    const std::shared_ptr<const BotActivity> &selected = m_home.pages.selectedActivity;
    if (botId && selected && selected->botId != *botId)
        m_home.rebuild([&] { m_home.pages.selectedActivity.reset(); });
}

// Opens nothing when the task's bot is not available or no result dialog was supplied. The task is
// copied field by field into the request; a status of "submitted" becomes "running" only if there
// is a run id, and other statuses pass unchanged.
void HomeAccountCallbacks::showScheduledTaskDetail(const ScheduledTask &task)
{
    BotPtr bot;
    for (const BotPtr &candidate : m_home.computers.availableComputerBots())
        if (candidate->id == task.botId)
            bot = candidate;
    if (!bot || !m_home.dialogs().activityResult)
        return;
    ActivityResultRequest request;
    request.bot = bot;
    // Captured at opening, which ties the dialog to the session that was current when the user
    // asked for it.
    request.guard = m_home.captureSessionGuard();
    const TasksHome home(&m_home);
    request.loadRun = [home](QString runId, QString botId) {
        return loadRunFor(home, std::move(runId), std::move(botId));
    };
    request.downloadAttachment = tasksAttachmentOpener(m_home);
    request.runId = task.runId;
    request.scheduledFor = task.runAt;
    // A submitted task whose run exists is under way.
    request.status = task.runId && task.status == QLatin1String("submitted")
                         ? QStringLiteral("running")
                         : task.status;
    request.prompt = task.prompt;
    // The request is moved away here, so it has to be complete by now. The dialog runs on by
    // itself; the text names the detached work.
    home_tasks::detach(m_home.dialogs().activityResult(std::move(request)),
                       "showing a scheduled task's result");
}

// Does nothing without a configured control plane, a history dialog or at least one available bot.
// The initial bot and activity are passed on unchecked.
void HomeAccountCallbacks::showAccountActivityHistory(const QString &initialBotId,
                                                      std::shared_ptr<const BotActivity> initial)
{
    if (!m_home.controlPlaneConfigured() || !m_home.dialogs().activityHistory)
        return;
    ActivityHistoryRequest request;
    request.guard = m_home.captureSessionGuard();
    request.bots = m_home.computers.availableComputerBots();
    if (request.bots.isEmpty())
        return;
    request.initialActivity = std::move(initial);
    request.initialBotId = initialBotId;
    // Taking the loaders from activityCallbacks gives the dialog the checks of the activity
    // section instead of a second set of its own.
    const AccountActivityCallbacks activity = activityCallbacks();
    request.loadPage = activity.loadPage;
    request.loadRun = activity.loadRun;
    request.downloadAttachment = tasksAttachmentOpener(m_home);
    home_tasks::detach(m_home.dialogs().activityHistory(std::move(request)),
                       "showing the activity history");
}

} // namespace orvo
