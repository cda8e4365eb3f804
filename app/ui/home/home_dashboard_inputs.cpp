// The home section's page: the dashboard's inputs, bound to the home's fields and operations.
#include "ui/home/home_state.h"

#include "services/control_plane/home/home_client.h"
#include "services/store/app_store.h"
#include "ui/dashboard/home_dashboard.h"
#include "ui/home/home_tasks.h"

namespace orvo {
namespace {

// The bots whose computer is known and neither deleted nor being deleted, by id.
QMap<QString, QString> dashboardComputerBots(const OrvoHomeState &home)
{
    QMap<QString, QString> names;
    if (!home.inputs().store)
        return names;
    for (const BotPtr &bot : home.inputs().store->data()->bots) {
        const auto computer = home.computers.computers.constFind(bot->id);
        if (computer != home.computers.computers.cend() &&
            computer->state != QLatin1String("deleted") &&
            computer->state != QLatin1String("deleting"))
            names.insert(bot->id, bot->name);
    }
    return names;
}

// Runs one dashboard load on a gateway of its own, only while the session holds before and after.
template <typename T>
QCoro::Task<T> dashboardLoad(QPointer<OrvoHomeState> home, SessionGuard guard,
                             std::function<QCoro::Task<T>(HomeGateway &)> load)
{
    const QString ended = QStringLiteral("Your Orvo session has ended.");
    if (!home || !guard())
        throw ControlPlaneException(ended);
    QCoro::Task<T> running = home->withControlPlane<T>(
        [load](ControlPlaneGateway &gateway) { return load(gateway.home()); });
    T value = co_await std::move(running);
    if (!home || !guard())
        throw ControlPlaneException(ended);
    co_return value;
}

} // namespace

HomeDashboardInputs OrvoHomeState::dashboardInputs()
{
    const QPointer<OrvoHomeState> self(this);
    const SessionGuard guard = captureSessionGuard();
    HomeDashboardInputs inputs;
    inputs.sessionKey = session.accountEpoch;
    inputs.isCurrent = guard;
    inputs.visible = selection.activeSection == OrvoSection::home;
    inputs.inbox = controllers.attentionInbox.get();
    inputs.botNames = dashboardComputerBots(*this);
    inputs.loadWork = [self, guard](Instant day) {
        return dashboardLoad<HomeSnapshot>(self, guard,
                                           [day](HomeGateway &home) { return home.loadHome(day); });
    };
    inputs.loadCalendar = [self, guard](Instant day) {
        return dashboardLoad<HomeCalendar>(
            self, guard, [day](HomeGateway &home) { return home.loadHomeCalendar(day); });
    };
    inputs.onOpenActivity = [self](const BotActivity &activity) {
        if (!self)
            return;
        if (!activity.scheduleId || activity.runId) {
            self->pages.selectedActivity = std::make_shared<const BotActivity>(activity);
            self->changeActiveSection(OrvoSection::activity);
        } else {
            self->openScheduledTasksFor(activity.botId);
        }
    };
    inputs.onOpenCalendar = [self](std::optional<AccountCalendarEvent>) {
        // Moving the calendar to the event's day comes with the calendar page.
        if (self)
            self->changeActiveSection(OrvoSection::calendar);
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
