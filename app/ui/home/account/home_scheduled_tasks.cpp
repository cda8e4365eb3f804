/*
 * Collects what the scheduled tasks page needs from the home: a snapshot of its bots, filter and
 * configuration, and callbacks that work later. Task calls are taken over as they are, while the
 * three series changes are wrapped as gateway operations and run through the shared seriesCall.
 */
#include "ui/home/account/home_scheduled_tasks.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/home/home_state.h"

#include <QPointer>

namespace orvo {

ScheduledTasksPageInputs HomeScheduledTasks::inputs(OrvoHomeState &state)
{
    const QPointer<OrvoHomeState> home(&state);
    const ScheduledTasksCallbacks callbacks = state.accountCallbacks.scheduledTasksCallbacks();
    // Copied out so that the series lambdas carry this one function and not the whole bundle.
    const auto seriesCall = callbacks.seriesCall;
    ScheduledTasksPageInputs inputs;
    inputs.bots = state.computers.availableComputerBots();
    inputs.assignableBots = inputs.bots;
    inputs.filterBotId = state.pages.scheduledTasksBotId;
    inputs.loadTasks = callbacks.loadTasks;
    inputs.createTask = callbacks.createTask;
    inputs.cancelTask = callbacks.cancelTask;
    inputs.configured = state.controlPlaneConfigured();
    inputs.registry = state.inputs().sessionRegistry;
    inputs.guard = state.captureSessionGuard();
    inputs.openTask = callbacks.showTaskDetail;
    inputs.loadSeries = callbacks.loadSeries;
    inputs.createSeries = [seriesCall](QString botId, ScheduleSeriesDraft draft) {
        return seriesCall([botId, draft](ControlPlaneGateway &gateway) {
            return gateway.scheduleSeries().createScheduleSeries(botId, draft);
        });
    };
    // Takes only the id and version from the series. The version is the one the page last read, so
    // a page holding version 3 sends 3 with its changes.
    inputs.updateSeries = [seriesCall](QString botId, ScheduleSeries series, Json changes) {
        return seriesCall([botId, id = series.id, version = series.version,
                           changes](ControlPlaneGateway &gateway) {
            return gateway.scheduleSeries().updateScheduleSeries(botId, id, version, changes);
        });
    };
    inputs.cancelSeries = [seriesCall](QString botId, QString seriesId) {
        return seriesCall([botId, seriesId](ControlPlaneGateway &gateway) {
            return gateway.scheduleSeries().cancelScheduleSeries(botId, seriesId);
        });
    };
    inputs.openChat = [home](QString botId) {
        if (home)
            home->openBotChat(botId);
    };
    // A copy of the counter's present value; a later reload shows only in inputs built afterwards.
    inputs.reloadCounter = state.selection.scheduledTasksReloads;
    return inputs;
}

} // namespace orvo
