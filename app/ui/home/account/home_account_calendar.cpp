/*
 * Ties the home state to the calendar controllers and to the business setup dialog. Preferences
 * flow outward: a key made from the server address and user name goes into the preference objects
 * handed to the controllers. Mac calendar news flows back: a new status is compared with the one
 * kept in m_home.account and may make the account calendar reload, while failed writes become
 * notices. The setup dialog gets closures holding a QPointer to the home state and a session
 * guard, both tested again once an answer arrives.
 */
#include "ui/home/account/home_account.h"

#include "core/json.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/mac_calendar_controller.h"
#include "services/control_plane/business_setup/business_setup.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/notifications/orvo_notifications.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"

#include <algorithm>

// The calendars' side of the home: the account key of their preference files, the Mac share's
// changes and failed writes, and the business setup dialog of a bot.

namespace orvo {
namespace {

using CalendarHome = QPointer<OrvoHomeState>;

constexpr int kCalendarFailuresShown = 3;

// Home and guard are tested before the call and again after the await, since the home state may be
// gone or the session over by then. A reply that comes so late is replaced by an exception.
QCoro::Task<Json> businessRequestFor(CalendarHome home, SessionGuard guard, QString method,
                                     QString path, std::optional<Json> body)
{
    if (!home || !guard())
        throw ControlPlaneException(QStringLiteral("Business setup is unavailable."));
    QCoro::Task<Json> running = home->withControlPlane<Json>(
        [guard, method, path, body](ControlPlaneGateway &gateway) -> QCoro::Task<Json> {
            // The lambda is no coroutine: it copies its captures into the parameters of
            // businessRequestOn, whose frame then owns them while the request runs.
            return HomeAccountCallbacks::businessRequestOn(gateway, guard, method, path, body);
        });
    Json reply = co_await std::move(running);
    if (!home || !guard())
        throw ControlPlaneException(QStringLiteral("Your account changed."));
    co_return reply;
}

} // namespace

QCoro::Task<Json> HomeAccountCallbacks::businessRequestOn(ControlPlaneGateway &gateway,
                                                          SessionGuard guard, QString method,
                                                          QString path, std::optional<Json> body)
{
    if (!guard())
        throw ControlPlaneException(QStringLiteral("Business setup is unavailable."));
    QCoro::Task<Json> sending = gateway.businessSetup().businessRequest(
        std::move(method), std::move(path), std::move(body));
    co_return co_await std::move(sending);
}

QString HomeAccountCallbacks::calendarAccountKey() const
{
    return FileCalendarViewPrefs::accountKeyFor(m_home.inputs().settings.baseUrl,
                                                m_home.inputs().username);
}

std::shared_ptr<FileCalendarViewPrefs> HomeAccountCallbacks::calendarViewPrefs() const
{
    return std::make_shared<FileCalendarViewPrefs>(calendarAccountKey());
}

std::shared_ptr<FileMacCalendarPrefs> HomeAccountCallbacks::macCalendarPrefs() const
{
    return std::make_shared<FileMacCalendarPrefs>(calendarAccountKey());
}

void HomeAccountCallbacks::handCalendarPreferences()
{
    // The preference objects carry the account key as it is at this call. Either controller may be
    // absent and is then passed over.
    HomeControllers &controllers = m_home.controllers;
    if (controllers.accountCalendarController)
        controllers.accountCalendarController->setViewPrefs(calendarViewPrefs());
    if (controllers.macCalendarController) {
        controllers.macCalendarController->setPrefs(macCalendarPrefs());
        // The controller keeps the callback, so it holds a QPointer and does nothing once the home
        // state is gone.
        const CalendarHome home(&m_home);
        controllers.macCalendarController->setFailuresCallback(
            [home](QList<MacCalendarFailure> failures) {
                if (home)
                    home->accountCallbacks.showMacCalendarFailures(failures);
            });
    }
}

void HomeAccountCallbacks::macCalendarChanged()
{
    const std::optional<MacCalendarStatus> current =
        m_home.controllers.macCalendarController->status();
    // A reference into the account state, so that the reset and the assignment below last until
    // the next call.
    std::optional<MacCalendarStatus> &last = m_home.account.macCalendarStatus;
    if (!current) {
        // The next status counts as a first one.
        last.reset();
        return;
    }
    // Compared before last is overwritten, or the old status would be lost. The new one is stored
    // even when there is no account calendar to reload.
    const MacSyncChange change = macSyncChange(last, *current);
    last = current;
    AccountCalendarController *calendar = m_home.controllers.accountCalendarController.get();
    if (!calendar)
        return;
    if (change == MacSyncChange::refreshAll)
        calendar->refreshConnections();
    else if (change == MacSyncChange::reloadMac)
        calendar->reloadProvider();
}

QString HomeAccountCallbacks::macCalendarFailureText(const MacCalendarFailure &failure)
{
    // A title of Lunch gives "Lunch" in quotes before the reason; an empty title gives the general
    // subject without quotes.
    const QString subject = failure.title.isEmpty()
                                ? QStringLiteral("A calendar change")
                                : QLatin1Char('"') + failure.title + QLatin1Char('"');
    return subject + QStringLiteral(" couldn’t be saved to Calendar: ") + failure.reason;
}

void HomeAccountCallbacks::showMacCalendarFailures(const QList<MacCalendarFailure> &failures)
{
    OrvoNotifications *notifications = m_home.m_environment.notifications;
    // With five failures the loop shows indexes 0 to 2 and leaves out the other two. std::min has
    // its type spelled out because the constant is an int and size() a qsizetype.
    for (qsizetype i = 0; i < std::min<qsizetype>(failures.size(), kCalendarFailuresShown); ++i) {
        const QString text = macCalendarFailureText(failures.at(i));
        if (notifications)
            home_tasks::detach(notifications->show(QStringLiteral("Calendar"), text),
                               "telling of a calendar change not saved");
        notice(text);
    }
}

QCoro::Task<> HomeAccountCallbacks::openBusinessSetup(QString botId)
{
    const SessionGuard guard = m_home.captureSessionGuard();
    const BotPtr bot = m_home.storedBot(botId);
    if (!bot || !guard() || !m_home.dialogs().businessSetup)
        co_return;
    const CalendarHome home(&m_home);
    BusinessSetupRequest request;
    request.botId = botId;
    request.botName = bot->name;
    request.request = [home, guard](QString method, QString path, std::optional<Json> body,
                                    std::optional<form::QueryPairs>) {
        return businessRequestFor(home, guard, std::move(method), std::move(path), std::move(body));
    };
    // Turns false as well when the bot is removed while the dialog is open, not just when the
    // session ends.
    request.isCurrent = [home, guard, botId] {
        return home && guard() && home->storedBot(botId) != nullptr;
    };
    request.store = m_home.inputs().store;
    // m_home is not touched after this await, so the home state may go away while the dialog is
    // showing.
    QCoro::Task<> showing = m_home.dialogs().businessSetup(std::move(request));
    co_await std::move(showing);
}

} // namespace orvo
