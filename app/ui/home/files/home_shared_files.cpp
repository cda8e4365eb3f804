/*
 * Builds the inputs of the shared files page and runs its list, download, delete and knowledge
 * requests. The four requests take the same path: check the home, the session guard and the bot,
 * run one operation through the home, then check at least the home and the guard again before
 * finishing. The guard is captured once, when the inputs are built, and copied into the four
 * callbacks. A refusal is an exception that reaches the page through the awaited task.
 */
#include "ui/home/files/home_shared_files.h"

#include "core/session_guard.h"
#include "services/control_plane/account_files/account_files.h"
#include "services/control_plane/chat/chat_attachments.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/knowledge/knowledge.h"
#include "services/store/app_store.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"

#include <QPointer>

namespace orvo {
namespace {

using Home = QPointer<OrvoHomeState>;

// One exit for a vanished home, a failed guard and an unknown bot, so the page shows the same
// message for all three. Thrown inside a coroutine, it surfaces where the task is awaited, not
// where the callback is called.
[[noreturn]] void sharedFilesSessionEnded()
{
    throw ControlPlaneException(QStringLiteral("Your Orvo session has ended."));
}

bool sharedFilesHasBot(const Home &home, const QString &botId)
{
    return home && home->storedBot(botId) != nullptr;
}

// Without a bot id the bot check is skipped and only the home and the guard decide; with one, the
// bot must also be stored in the home.
QCoro::Task<AccountAttachmentPage> listSharedFiles(Home home, SessionGuard guard, int limit,
                                                   std::optional<QString> cursor,
                                                   std::optional<QString> botId)
{
    if (!home || !guard() || (botId && !sharedFilesHasBot(home, *botId)))
        sharedFilesSessionEnded();
    // The lambda copies its values, so botId is still intact for the check after the await.
    OrvoHomeState::Operation<AccountAttachmentPage> operation =
        [botId, cursor, limit](ControlPlaneGateway &gateway) {
            return gateway.accountAttachments().listAccountAttachments(botId, cursor, limit);
        };
    QCoro::Task<AccountAttachmentPage> running = home->withControlPlane(std::move(operation));
    AccountAttachmentPage page = co_await std::move(running);
    // The home, the session or the bot can go while the request is under way. The page is then
    // dropped, so entries fetched for one session are not shown in another.
    if (!home || !guard() || (botId && !sharedFilesHasBot(home, *botId)))
        sharedFilesSessionEnded();
    co_return page;
}

QCoro::Task<QByteArray> downloadSharedFile(Home home, SessionGuard guard, QString botId,
                                           QString attachmentId)
{
    if (!home || !guard() || !sharedFilesHasBot(home, botId))
        sharedFilesSessionEnded();
    OrvoHomeState::Operation<QByteArray> operation = [botId,
                                                      attachmentId](ControlPlaneGateway &gateway) {
        return gateway.chatMessages().downloadChatAttachment(botId, attachmentId);
    };
    // The home is used to start the request and not touched again until it has been tested after
    // the await.
    QCoro::Task<QByteArray> running = home->withControlPlane(std::move(operation));
    QByteArray bytes = co_await std::move(running);
    if (!home || !guard())
        sharedFilesSessionEnded();
    co_return bytes;
}

QCoro::Task<> deleteSharedFile(Home home, SessionGuard guard, QString botId, QString attachmentId)
{
    if (!home || !guard() || !sharedFilesHasBot(home, botId))
        sharedFilesSessionEnded();
    OrvoHomeState::Operation<void> operation = [botId, attachmentId](ControlPlaneGateway &gateway) {
        return gateway.chatMessages().deleteChatAttachment(botId, attachmentId);
    };
    QCoro::Task<> running = home->withControlPlane(std::move(operation));
    co_await std::move(running);
    // By now the delete request has completed, so a refusal here tells that the session or the bot
    // went away meanwhile, not that the file was kept.
    if (!home || !guard() || !sharedFilesHasBot(home, botId))
        sharedFilesSessionEnded();
}

QCoro::Task<bool> addSharedFileToKnowledge(Home home, SessionGuard guard, QString botId,
                                           QString attachmentId)
{
    if (!home || !guard() || !sharedFilesHasBot(home, botId))
        sharedFilesSessionEnded();
    OrvoHomeState::Operation<bool> operation = [botId, attachmentId](ControlPlaneGateway &gateway) {
        return gateway.knowledgeSources().addAttachmentToKnowledge(botId, attachmentId);
    };
    QCoro::Task<bool> running = home->withControlPlane(std::move(operation));
    // The flag from the service is handed on unchanged, but only once the checks below have
    // passed.
    const bool already = co_await std::move(running);
    if (!home || !guard() || !sharedFilesHasBot(home, botId))
        sharedFilesSessionEnded();
    co_return already;
}

// The files page's "Server settings": the account menu's dialog.
QCoro::Task<> sharedFilesServerSettings(Home home, QPointer<QWidget> parent)
{
    // Ends quietly instead of throwing, because this task runs detached and no page awaits its
    // result.
    if (!home)
        co_return;
    QCoro::Task<> showing = home->accountCallbacks.showControlPlaneSettings(parent);
    co_await std::move(showing);
}

} // namespace

SharedFilesPageInputs HomeSharedFiles::inputs(OrvoHomeState &state, bool active)
{
    const Home home(&state);
    SharedFilesPageInputs inputs;
    // Without a store the bot list keeps its default value and the rest of the inputs are still
    // filled in.
    if (const std::shared_ptr<AppStore> &store = state.inputs().store)
        inputs.bots = store->data()->bots;
    inputs.filterBotId = state.pages.filesBotFilterId;
    // Captured here and not inside the callbacks: a guard taken at call time would match whatever
    // session is current then, and callbacks left from an earlier session would pass.
    const SessionGuard guard = state.captureSessionGuard();
    inputs.listAttachments = [home, guard](int limit, std::optional<QString> cursor,
                                           std::optional<QString> botId) {
        return listSharedFiles(home, guard, limit, std::move(cursor), std::move(botId));
    };
    inputs.downloadAttachment = [home, guard](QString botId, QString attachmentId) {
        return downloadSharedFile(home, guard, std::move(botId), std::move(attachmentId));
    };
    inputs.deleteAttachment = [home, guard](QString botId, QString attachmentId) {
        return deleteSharedFile(home, guard, std::move(botId), std::move(attachmentId));
    };
    inputs.addAttachmentToKnowledge = [home, guard](QString botId, QString attachmentId) {
        return addSharedFileToKnowledge(home, guard, std::move(botId), std::move(attachmentId));
    };
    inputs.requestRegistry = state.inputs().sessionRegistry;
    inputs.onSessionExpired = state.inputs().onSessionExpired;
    inputs.configured = state.controlPlaneConfigured();
    // The lambda need not test the home, since the coroutine does so before using it.
    inputs.onOpenSettings = [home] {
        home_tasks::detach(sharedFilesServerSettings(home, nullptr),
                           "changing the server settings from the files page");
    };
    inputs.active = active;
    return inputs;
}

} // namespace orvo
