/*
 * Opens a monitor item from the inbox. It fetches the bot's monitor list, finds the item's entry
 * and feeds both to the monitor dialog, whose answer decides whether the bot's chat opens. The
 * session guard captured at the start is checked again after each wait, because the account may
 * change while the reply or the dialog is pending.
 */
#include "ui/home/inbox/home_inbox_monitors.h"

#include "core/json.h"
#include "services/attention/attention_inbox.h"
#include "services/control_plane/business_setup/business_setup.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/home/home_state.h"
#include "ui/home/inbox/monitor_dialog.h"

#include <QPointer>

namespace orvo {
namespace {

const QString kMonitorUnavailable = QStringLiteral("Monitoring is unavailable.");
const QString kMonitorGone = QStringLiteral("This monitor is no longer available.");

QCoro::Task<Json> inboxMonitorsOn(ControlPlaneGateway *gateway, SessionGuard guard, QString botId)
{
    // Checked when the gateway runs the operation, so a request that was held up does not go out
    // for a session that has ended.
    if (!guard())
        throw ControlPlaneException(kMonitorUnavailable);
    QCoro::Task<Json> listing = gateway->businessSetup().inboxMonitors(botId);
    co_return co_await std::move(listing);
}

} // namespace

std::optional<InboxMonitorEntry> findInboxMonitor(const Json &reply, const QString &monitorId)
{
    const Json &monitors = json::member(reply, "monitors");
    if (!monitors.is_array())
        return std::nullopt;
    for (const Json &entry : monitors) {
        if (!entry.is_object())
            continue;
        const std::optional<QString> id = json::stringOrNone(json::member(entry, "id"));
        if (!id || *id != monitorId)
            continue;
        // The first entry with the id decides; later duplicates are not looked at.
        return InboxMonitorEntry{json::isTrue(json::member(entry, "paused")),
                                 entry.contains("last_error") && !entry.at("last_error").is_null()};
    }
    return std::nullopt;
}

QCoro::Task<> openInboxMonitor(OrvoHomeState &home, InboxItem item)
{
    const SessionGuard guard = home.captureSessionGuard();
    const QPointer<OrvoHomeState> self(&home);
    const QString botId = item.botId;
    QCoro::Task<Json> asking =
        home.withControlPlane<Json>([guard, botId](ControlPlaneGateway &gateway) {
            return inboxMonitorsOn(&gateway, guard, botId);
        });
    const Json reply = co_await std::move(asking);
    // A changed session or closed home ends quietly, unlike a missing monitor, which throws a
    // sentence for the user.
    if (!self || !guard() || !self->isMounted())
        co_return;
    const std::optional<InboxMonitorEntry> entry =
        findInboxMonitor(reply, item.monitorId.value_or(QString()));
    if (!entry) {
        // The stale item goes from the inbox; the launcher says the open failed.
        home.controllers.attentionInbox->refresh();
        throw ControlPlaneException(kMonitorGone);
    }

    MonitorDialogInputs inputs;
    inputs.source = home.controllers.attentionInbox.get();
    // Called on each dialog refresh. Only the guard is evaluated anew; the item's text and the
    // paused and failed flags are copies from when the dialog opened.
    inputs.content = [guard, item, entry = *entry] {
        MonitorDialogContent content;
        if (!guard()) {
            content.title = QStringLiteral("Your account changed");
            content.accountChanged = true;
            return content;
        }
        content.title = item.title;
        content.body = item.body;
        content.botName = item.botName;
        content.paused = entry.paused;
        content.lastCheckFailed = entry.lastCheckFailed;
        return content;
    };
    QCoro::Task<bool> showing = home.dialogs().monitorDialog(std::move(inputs));
    const bool openChat = co_await std::move(showing);
    // The dialog can stay open for long, so home and session are tested once more before the chat
    // opens.
    if (openChat && self && guard())
        self->openBotChat(botId);
}

} // namespace orvo
