// The home section's page: the dashboard's inputs, bound to the home's fields and operations.
#include "ui/home/home_state.h"

#include "services/control_plane/home/home_client.h"
#include "services/store/app_store.h"
#include "ui/dashboard/home_dashboard.h"
#include "ui/home/home_section_pages.h"
#include "ui/home/home_tasks.h"
#include "ui/home/runners/home_request_runners.h"

namespace orvo {
namespace {

// The bots whose computer is known and neither deleted nor being deleted, by id.
QMap<QString, QString> dashboardComputerBots(const OrvoHomeState &home)
{
    QMap<QString, QString> names;
    for (const BotPtr &bot : home.computers.availableComputerBots())
        names.insert(bot->id, bot->name);
    return names;
}

} // namespace

// Visibility, bot names and the inbox pointer are read once, here, so the inputs must be built
// again to reflect a later change. The callbacks instead reach the live home through a weak
// pointer and do nothing once it is gone.
HomeDashboardInputs OrvoHomeState::dashboardInputs()
{
    const QPointer<OrvoHomeState> self(this);
    // The guard belongs to the session current at this call, so the dashboard can tell when its
    // inputs have outlived that session.
    const SessionGuard guard = captureSessionGuard();
    HomeDashboardInputs inputs;
    inputs.sessionKey = session.accountEpoch;
    inputs.isCurrent = guard;
    inputs.visible = selection.activeSection == OrvoSection::home;
    inputs.inbox = controllers.attentionInbox.get();
    inputs.botNames = dashboardComputerBots(*this);
    inputs.loadWork = [self](Instant day) {
        return home_runners::runAccountSettingsRequest<HomeSnapshot>(
            self, [day](ControlPlaneGateway &gateway) { return gateway.home().loadHome(day); });
    };
    inputs.loadCalendar = [self](Instant day) {
        return home_runners::runAccountSettingsRequest<HomeCalendar>(
            self,
            [day](ControlPlaneGateway &gateway) { return gateway.home().loadHomeCalendar(day); });
    };
    inputs.onOpenActivity = [self](const BotActivity &activity) {
        if (!self)
            return;
        // A scheduled activity with no run yet opens its bot's scheduled tasks. One with a run, or
        // one that came from no schedule, is stored as the selected activity first and then shown
        // in the activity section.
        if (!activity.scheduleId || activity.runId) {
            self->pages.selectedActivity = std::make_shared<const BotActivity>(activity);
            self->changeActiveSection(OrvoSection::activity);
        } else {
            self->openScheduledTasksFor(activity.botId);
        }
    };
    inputs.onOpenCalendar = [self](std::optional<AccountCalendarEvent> event) {
        // Without an event, the calendar opens with no particular instant.
        if (self)
            openHomeCalendarAt(*self, event ? std::optional<Instant>(event->startsAt())
                                            : std::nullopt);
    };
    inputs.onOpenScheduledWork = [self] {
        if (self)
            self->changeActiveSection(OrvoSection::scheduledTasks);
    };
    inputs.onOpenInbox = [self] {
        if (self)
            self->showInbox();
    };
    inputs.onSetUpBot = [self] {
        if (!self)
            return;
        // The bots are looked up again at the click, because the names captured in the inputs may
        // be out of date. With at least one available the bots section opens; with none, a
        // teammate is created.
        if (!dashboardComputerBots(*self).isEmpty())
            self->changeActiveSection(OrvoSection::bots);
        else
            home_tasks::detach(self->createBot(), "creating a teammate");
    };
    inputs.onOpenActivityList = [self] {
        if (self)
            self->changeActiveSection(OrvoSection::activity);
    };
    return inputs;
}

} // namespace orvo
