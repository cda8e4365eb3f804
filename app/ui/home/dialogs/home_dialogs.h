#pragma once

#include "models/chat_records.h"
#include "models/control_plane_settings.h"
#include "ui/bot_editor/bot_editor.h"
#include "ui/desktop/desktop_viewer_inputs.h"
#include "ui/home/account/account_dialog_requests.h"
#include "ui/home/inbox/monitor_dialog.h"
#include "ui/home/updates/client_update_dialog.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvo {

class AccountCalendarController;

// The dialogs and pages the home's conversation operations open. standard() shows the real ones
// over the active window; tests substitute answering ones.
struct HomeDialogs {
    // The chosen ids (two or more), none when cancelled.
    std::function<QCoro::Task<std::optional<QStringList>>(QList<BotPtr> bots)> groupCreator;
    // True only when confirmed.
    std::function<QCoro::Task<bool>(bool group, std::optional<QString> teammateName)>
        deleteConfirmation;
    // The chosen bot's id, none when nothing was chosen.
    std::function<QCoro::Task<std::optional<QString>>(QList<BotPtr> candidates)> forwardTarget;
    // Completes when the viewer is closed.
    std::function<QCoro::Task<>(DocumentViewerRequest request)> documentViewer;
    // The teammate editor (showBotEditor without its parent).
    std::function<QCoro::Task<std::optional<BotEditorResult>>(
        std::optional<Bot> bot, BotCreateCallback create, BotModelLoader loadModels,
        QString newBotId)>
        botEditor;
    // The live desktop of a bot's computer; completes when its dialog has closed.
    using DesktopViewer = std::function<QCoro::Task<>(DesktopViewerInputs inputs)>;
    DesktopViewer desktopViewer;
    // The monitor of an inbox item; true when the user asked for the bot's chat.
    std::function<QCoro::Task<bool>(MonitorDialogInputs inputs)> monitorDialog;
    // The client update dialog; completes when it has closed.
    std::function<QCoro::Task<>(ClientUpdateDialogInputs inputs)> clientUpdateDialog;
    // The account dialogs; each completes when it has closed.
    std::function<QCoro::Task<>(ActivityResultRequest request)> activityResult;
    std::function<QCoro::Task<>(ActivityHistoryRequest request)> activityHistory;
    std::function<QCoro::Task<>(BusinessSetupRequest request)> businessSetup;
    // The server settings dialog: the new settings, none when cancelled.
    std::function<QCoro::Task<std::optional<ControlPlaneSettings>>(ControlPlaneSettings current)>
        serverSettings;
    // The add-a-calendar flow over the account's calendar.
    std::function<QCoro::Task<>(AccountCalendarController *calendar)> calendarConnection;

    static HomeDialogs standard();
    // Fills every dialog this one lacks from `defaults`.
    void fillFrom(const HomeDialogs &defaults);
};

} // namespace orvo
