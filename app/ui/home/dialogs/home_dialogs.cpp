/*
 * Supplies the functions behind the home's dialogs and lets a partly filled set borrow the rest.
 * standard() fills every member with a lambda that passes its arguments on to a show function,
 * together with the window active at that moment. fillFrom() then copies members into a set that
 * has gaps, leaving those already set alone. A member added to the struct needs an entry in both
 * functions: calling an empty std::function throws std::bad_function_call.
 */
#include "ui/home/dialogs/home_dialogs.h"

#include "ui/activity/account_activity_history.h"
#include "ui/activity/activity_result_view.h"
#include "ui/auth/server_settings_dialog.h"
#include "ui/desktop/desktop_viewer_dialog.h"
#include "ui/home/dialogs/business_setup_dialog.h"
#include "ui/home/dialogs/delete_conversation_dialog.h"
#include "ui/home/dialogs/forward_target_dialog.h"
#include "ui/home/dialogs/group_creator_dialog.h"
#include "ui/widgets/calendar/calendar_connection_dialogs.h"

#include <QApplication>

namespace orvo {

// The lambdas capture nothing, so the returned set can be copied and kept freely. They are plain
// functions that return the show function's task, not coroutines themselves.
HomeDialogs HomeDialogs::standard()
{
    HomeDialogs dialogs;
    // The active window is looked up when the dialog is asked for, not when the set is built, so
    // the dialog lands over the window in use then. Qt returns null when no window of the
    // application is active, and the dialog then has no parent.
    dialogs.groupCreator = [](QList<BotPtr> bots) {
        return showGroupCreator(QApplication::activeWindow(), std::move(bots));
    };
    dialogs.deleteConfirmation = [](bool group, std::optional<QString> name) {
        return showDeleteConversationConfirmation(QApplication::activeWindow(), group,
                                                  std::move(name));
    };
    dialogs.forwardTarget = [](QList<BotPtr> candidates) {
        return showForwardTargetChooser(QApplication::activeWindow(), std::move(candidates));
    };
    dialogs.documentViewer = [](DocumentViewerRequest request) {
        return showDocumentViewer(QApplication::activeWindow(), std::move(request));
    };
    // The two callbacks are moved along with the bot and the id; none of them is called here.
    dialogs.botEditor = [](std::optional<Bot> bot, BotCreateCallback create,
                           BotModelLoader loadModels, QString newBotId) {
        return showBotEditor(QApplication::activeWindow(), std::move(bot), std::move(create),
                             std::move(loadModels), std::move(newBotId));
    };
    // Goes to showLiveDesktop, not to showDesktopViewerPlaceholder.
    dialogs.desktopViewer = [](DesktopViewerInputs inputs) {
        return showLiveDesktop(QApplication::activeWindow(), std::move(inputs));
    };
    dialogs.monitorDialog = [](MonitorDialogInputs inputs) {
        return showMonitorDialog(QApplication::activeWindow(), std::move(inputs));
    };
    dialogs.clientUpdateDialog = [](ClientUpdateDialogInputs inputs) {
        return showClientUpdateDialog(QApplication::activeWindow(), std::move(inputs));
    };
    dialogs.activityResult = [](ActivityResultRequest request) {
        return showActivityResultDialog(QApplication::activeWindow(), std::move(request));
    };
    dialogs.activityHistory = [](ActivityHistoryRequest request) {
        return showAccountActivityHistoryDialog(QApplication::activeWindow(), std::move(request));
    };
    dialogs.businessSetup = [](BusinessSetupRequest request) {
        return showBusinessSetupDialog(QApplication::activeWindow(), std::move(request));
    };
    dialogs.serverSettings = [](ControlPlaneSettings current) {
        return showControlPlaneSettings(QApplication::activeWindow(), std::move(current));
    };
    // Only the bare pointer is handed on, and this lambda neither tests it nor takes ownership.
    dialogs.calendarConnection = [](AccountCalendarController *calendar) {
        return showAccountCalendarConnectionDialog(QApplication::activeWindow(), calendar);
    };
    return dialogs;
}

// Works member by member, so a caller can replace one dialog and keep the others. If only
// deleteConfirmation is set, it stays and the other twelve are copied. A member that is empty in
// `defaults` too stays empty. A second call with the same defaults changes nothing.
void HomeDialogs::fillFrom(const HomeDialogs &defaults)
{
    if (!groupCreator)
        groupCreator = defaults.groupCreator;
    if (!deleteConfirmation)
        deleteConfirmation = defaults.deleteConfirmation;
    if (!forwardTarget)
        forwardTarget = defaults.forwardTarget;
    if (!documentViewer)
        documentViewer = defaults.documentViewer;
    if (!botEditor)
        botEditor = defaults.botEditor;
    if (!desktopViewer)
        desktopViewer = defaults.desktopViewer;
    if (!monitorDialog)
        monitorDialog = defaults.monitorDialog;
    if (!clientUpdateDialog)
        clientUpdateDialog = defaults.clientUpdateDialog;
    if (!activityResult)
        activityResult = defaults.activityResult;
    if (!activityHistory)
        activityHistory = defaults.activityHistory;
    if (!businessSetup)
        businessSetup = defaults.businessSetup;
    if (!serverSettings)
        serverSettings = defaults.serverSettings;
    if (!calendarConnection)
        calendarConnection = defaults.calendarConnection;
}

} // namespace orvo
