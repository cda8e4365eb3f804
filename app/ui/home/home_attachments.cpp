// Files in chats: uploads for the composer, downloads into the document viewer, and forwarding a
// message or an open document to another bot as a new run.
#include "ui/home/home_state.h"

#include "core/ignored_failure.h"
#include "core/patterns.h"
#include "services/store/app_store.h"
#include "ui/chat/chat_pending_file.h"
#include "ui/chat/floating_chat_binding.h"
#include "ui/home/home_tasks.h"

#include <QCoro/QCoroFuture>

namespace orvo {

namespace {

const QString kNoTeammate = QStringLiteral("Choose a teammate before attaching files.");
const QString kTooLarge = QStringLiteral("Attachments must be 10 MB or smaller.");
const QString kUploadSessionEnded = QStringLiteral("Your Orvo session has ended.");
const QString kAttachmentMissing =
    QStringLiteral("This file is no longer in the teammate\u2019s workspace.");
const QString kAttachmentChanged =
    QStringLiteral("This file changed after it was attached. Ask the teammate to attach it again.");
const QString kOpenFailed = QStringLiteral("Could not open that attachment.");
const QString kNotForwardable = QStringLiteral("This message can\u2019t be forwarded.");
const QString kRunning = QStringLiteral("running");

// Rethrowing is how the stored exception is sorted by type, so the pointer must not be null. Two
// control-plane codes get a text of their own, any other control-plane error shows the message it
// carries, and every other exception ends in the general notice.
QString downloadFailureNotice(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        if (error.code() == QLatin1String("attachment_missing"))
            return kAttachmentMissing;
        if (error.code() == QLatin1String("attachment_changed"))
            return kAttachmentChanged;
        return error.message();
    } catch (...) {
        ignoreFailure("opening a chat attachment (the user is told)");
        return kOpenFailed;
    }
}

// A free coroutine that holds its own QPointer and by-value arguments, so the viewer may call it
// after the home has gone. The pointer is tested before the home is touched, and a vanished home
// answers false, the same as a cancelled forward.
QCoro::Task<bool> forwardDocumentThrough(QPointer<OrvoHomeState> owner, QString filename,
                                         QByteArray bytes,
                                         OrvoHomeState::DocumentForwardNonces nonces)
{
    if (!owner)
        co_return false;
    QCoro::Task<bool> forwarding =
        owner->forwardDocument(std::move(filename), std::move(bytes), std::move(nonces));
    co_return co_await std::move(forwarding);
}

QCoro::Task<> syncIgnoringFailure(QPointer<OrvoHomeState> owner, QString runId)
{
    if (!owner)
        co_return;
    QCoro::Task<> syncing = owner->syncRun(std::move(runId));
    QCoro::Task<> ignoring =
        home_tasks::ignoringFailure(std::move(syncing), "synchronising a forwarded run");
    co_await std::move(ignoring);
}

} // namespace

QCoro::Task<ChatAttachment> OrvoHomeState::uploadAttachment(QString filename, QByteArray bytes)
{
    // The bot is picked before the first suspension, so choosing another teammate while the upload
    // runs does not redirect the file.
    const BotPtr bot = recipient();
    if (!bot)
        throw ControlPlaneException(kNoTeammate);
    // An empty file is refused with the same text as one that is too large. A file of exactly
    // kMaxBytes still passes.
    if (bytes.isEmpty() || bytes.size() > ChatAttachment::kMaxBytes)
        throw ControlPlaneException(kTooLarge);
    const SessionGuard guard = captureSessionGuard();
    QPointer<OrvoHomeState> self(this);
    const QString botId = bot->id;
    std::optional<ChatAttachment> uploaded;
    try {
        QCoro::Task<ChatAttachment> uploading = withControlPlane<ChatAttachment>(
            [botId, filename, bytes](ControlPlaneGateway &gateway) {
                return gateway.chatMessages().uploadChatAttachment(botId, filename, bytes);
            });
        uploaded = co_await std::move(uploading);
    } catch (const ControlPlaneException &failure) {
        // With the storage full the home rereads its storage figures, and the error still goes on
        // to the caller. The home may have been destroyed during the wait, hence the test of self.
        if (failure.code() == QLatin1String("storage_full") && self)
            self->refreshStorage();
        throw;
    }
    // The upload can succeed after the session has changed. Throwing here keeps the attachment
    // from reaching a composer that now belongs to another session.
    if (!guard() || !self || !self->sessionIsActive())
        throw ControlPlaneException(kUploadSessionEnded);
    refreshStorage();
    co_return *uploaded;
}

QCoro::Task<> OrvoHomeState::downloadAttachment(ChatAttachmentRef attachment)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!store)
        co_return;
    // The bot named by the attachment comes first. When the attachment names none, or one that is
    // no longer in the store, the current recipient stands in, and without either nothing happens.
    BotPtr owner;
    for (const BotPtr &bot : store->data()->bots)
        if (attachment.botId && bot->id == *attachment.botId)
            owner = bot;
    if (!owner)
        owner = recipient();
    if (!owner)
        co_return;
    const SessionGuard guard = captureSessionGuard();
    QPointer<OrvoHomeState> self(this);
    const QString botId = owner->id;
    // Run events keep an id as written; only a UUID, in the server's lower case, reaches a path.
    const QString attachmentId = attachment.id.toLower();
    // An upper-case UUID passes because it was lowered just above. Any other form ends here with a
    // notice, before a request is made.
    if (!isLowerUuid(attachmentId)) {
        if (m_mounted)
            emit transientNoticeShown(kOpenFailed);
        co_return;
    }
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> downloading =
            withControlPlane<QByteArray>([botId, attachmentId](ControlPlaneGateway &gateway) {
                return gateway.chatMessages().downloadChatAttachment(botId, attachmentId);
            });
        bytes = co_await std::move(downloading);
    } catch (...) {
        // The exception is turned into text inside the handler, and the notice is shown only if
        // the home is still mounted in the same session. Otherwise the failure ends quietly.
        const QString notice = downloadFailureNotice(std::current_exception());
        if (self && self->m_mounted && guard())
            emit self->transientNoticeShown(notice);
        co_return;
    }
    // The order matters: self is tested first, because the members read after it belong to a home
    // that may have been destroyed during the download.
    if (!self || !self->m_mounted || !guard() || !sessionIsActive())
        co_return;
    DocumentViewerRequest request;
    request.filename = attachment.filename;
    request.bytes = std::move(bytes);
    // Each opened viewer gets a forwarder with its own nonce map, so repeated forwards from one
    // viewer are recognised as the same, while a viewer opened later starts afresh.
    request.onForward = documentForwarder();
    request.floatingChat = floatingChatFor(botId);
    request.chatContext = ChatContextRef::file(attachment.filename);
    QCoro::Task<> viewing = m_environment.dialogs.documentViewer(std::move(request));
    co_await std::move(viewing);
}

// A target needs a known workspace and a computer that both is running and is meant to be. One
// that is running with another desired state is therefore left out. Without a store the list is
// empty.
QList<BotPtr> OrvoHomeState::forwardTargets() const
{
    QList<BotPtr> targets;
    if (!m_inputs.store)
        return targets;
    for (const BotPtr &bot : m_inputs.store->data()->bots) {
        const auto computer = computers.computers.constFind(bot->id);
        if (conversations.workspaces.contains(bot->id) && computer != computers.computers.cend() &&
            computer->state == kRunning && computer->desiredState == kRunning)
            targets.append(bot);
    }
    return targets;
}

// Returns the line to show, such as "Forwarded to Ada" for a target named Ada. A message without a
// bot throws, while a missing target or store, or a home that changed during the request, gives an
// empty string, so callers must treat empty as nothing to report.
QCoro::Task<QString> OrvoHomeState::forwardMessage(ChatMessagePtr message, BotPtr target)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!message || !message->botId)
        throw ControlPlaneException(kNotForwardable);
    if (!target || !store)
        co_return QString();
    const SessionGuard guard = captureSessionGuard();
    QPointer<OrvoHomeState> self(this);
    const QString sourceId = *message->botId;
    const QString messageId = message->id;
    const QString targetId = target->id;
    // Made once outside the request lambda, so calling the lambda again would send the same nonce
    // and not a new one.
    const QString nonce = store->createId(QStringLiteral("forward"));
    QCoro::Task<ChatForwardResult> forwarding = withControlPlane<ChatForwardResult>(
        [sourceId, messageId, targetId, nonce](ControlPlaneGateway &gateway) {
            return gateway.chatMessages().forwardChatMessage(sourceId, messageId, targetId, nonce);
        });
    const ChatForwardResult forwarded = co_await std::move(forwarding);
    if (!guard() || !self || !self->m_mounted)
        co_return QString();
    const AgentRun run = forwarded.run;
    // The run is tied to its conversation before the rebuild adds it, so whatever looks at the new
    // run can already find where it belongs.
    if (const std::optional<QString> direct = directConversationFor(targetId))
        conversations.runConversations.insert(run.id, *direct);
    rebuild([&] {
        runs.runs.insert(run.id, run);
        // The idle time in refreshPresenceInactiveSince is kept only for bots with this mark.
        runs.chatStateLoadedBots.insert(targetId);
    });
    // The sync runs on its own, so the caller gets its answer at once, and a failed sync does not
    // turn a completed forward into an error.
    home_tasks::detach(syncIgnoringFailure(self, run.id), "synchronising a forwarded run");
    co_return QStringLiteral("Forwarded to ") + target->name;
}

// The returned function and all its copies share one nonce map, which lives as long as any of
// them. The map lets a second attempt with the same file and bot reuse the nonce of the first.
std::function<QCoro::Task<bool>(QString, QByteArray)> OrvoHomeState::documentForwarder()
{
    QPointer<OrvoHomeState> owner(this);
    auto nonces = std::make_shared<QMap<QString, QString>>();
    return [owner, nonces](QString filename, QByteArray bytes) {
        return forwardDocumentThrough(owner, std::move(filename), std::move(bytes), nonces);
    };
}

// Starts with an empty nonce map on each call, so two calls with the same file count as two
// separate forwards. Callers that want retries recognised go through documentForwarder().
QCoro::Task<bool> OrvoHomeState::forwardDocument(QString filename, QByteArray bytes)
{
    QCoro::Task<bool> forwarding = forwardDocument(std::move(filename), std::move(bytes),
                                                   std::make_shared<QMap<QString, QString>>());
    co_return co_await std::move(forwarding);
}

// Asks for a target, uploads the file, then submits a run that carries it. False means that no run
// was recorded here, for example because the dialog was cancelled or the session changed; a failed
// upload or submission throws instead. The bot is marked as sending in between.
QCoro::Task<bool> OrvoHomeState::forwardDocument(QString filename, QByteArray bytes,
                                                 DocumentForwardNonces nonces)
{
    const SessionGuard guard = captureSessionGuard();
    const std::shared_ptr<AppStore> store = m_inputs.store;
    const QList<BotPtr> candidates = activeBots();
    if (!store || candidates.isEmpty() || !session.agentRunsAvailable)
        co_return false;
    QPointer<OrvoHomeState> self(this);
    QCoro::Task<std::optional<QString>> choosing = m_environment.dialogs.forwardTarget(candidates);
    const std::optional<QString> chosen = co_await std::move(choosing);
    if (!chosen || !self || !self->m_mounted || !guard())
        co_return false;
    // The bots are read again because the list may have changed while the dialog was open. A
    // choice that is no longer active, or has no workspace, ends the forward.
    BotPtr bot;
    for (const BotPtr &candidate : activeBots())
        if (candidate->id == *chosen)
            bot = candidate;
    if (!bot || !conversations.workspaces.contains(bot->id))
        co_return false;
    const QString botId = bot->id;
    // Both ids are taken before the upload suspends. The server's id goes out with the run, and
    // the local one files the run under its conversation here.
    const QString serverConversationId = conversations.workspaces.value(botId).conversationId;
    const std::optional<QString> conversationId = directConversationFor(botId);
    // The digest names the file for the nonce; it is computed on a worker while the upload runs.
    const std::shared_ptr<ChatFileDigest> digest = ChatFileDigest::start(bytes);

    // The sending mark is set before the presence refresh, which reads it: a bot that is being
    // sent to is not idle, so its idle time is dropped.
    rebuild([&] {
        runs.sendingBotId = botId;
        runs.sendingConversationId = conversationId;
        refreshPresenceInactiveSince(botId);
    });

    bool forwarded = false;
    // Holds a failure until the sending mark below has been cleared; rethrowing straight away
    // would leave the bot shown as sending.
    std::exception_ptr escaped;
    try {
        QCoro::Task<ChatAttachment> uploading = withControlPlane<ChatAttachment>(
            [botId, filename, bytes](ControlPlaneGateway &gateway) {
                return gateway.chatMessages().uploadChatAttachment(botId, filename, bytes);
            });
        const ChatAttachment attachment = co_await std::move(uploading);
        // If the session changed during the upload, no run is submitted and the result stays
        // false.
        if (guard()) {
            const QString sha256 = co_await digest->future();
            const QString key = botId + QLatin1Char(':') + sha256;
            // The key joins bot and content, so the file name plays no part. If submitting fails,
            // the entry stays: a second try with the same bytes and bot finds it and sends the
            // same nonce, while another bot gets a new one.
            if (!nonces->contains(key))
                nonces->insert(key, store->createId(QStringLiteral("client-nonce")));
            const QString nonce = nonces->value(key);
            const QString prompt = QStringLiteral("Forwarded file: ") + filename;
            const QStringList attachmentIds{attachment.id};
            QCoro::Task<AgentRun> submitting =
                withControlPlane<AgentRun>([botId, attachmentIds, nonce, serverConversationId,
                                            prompt](ControlPlaneGateway &gateway) {
                    return gateway.runs().submitRun(botId, attachmentIds, nonce,
                                                    serverConversationId, prompt, std::nullopt,
                                                    std::nullopt);
                });
            const AgentRun run = co_await std::move(submitting);
            if (self && guard() && self->sessionIsActive()) {
                if (conversationId)
                    conversations.runConversations.insert(run.id, *conversationId);
                rebuild([&] {
                    runs.runs.insert(run.id, run);
                    runs.chatStateLoadedBots.insert(botId);
                    // The mark goes in the same rebuild that adds the run, so the bot passes from
                    // sending to having a run with no idle gap between. It is cleared only if it
                    // still names this bot, since another send may have taken it over.
                    if (runs.sendingBotId == botId) {
                        runs.sendingBotId.reset();
                        runs.sendingConversationId.reset();
                    }
                    refreshPresenceInactiveSince(botId, true);
                });
                home_tasks::detach(syncIgnoringFailure(self, run.id),
                                   "synchronising a forwarded document's run");
                forwarded = true;
            }
        }
    } catch (...) {
        escaped = std::current_exception();
    }
    // Covers the ways out that recorded no run. After a success the mark has already been cleared,
    // so the comparison fails and the idle time is not restarted a second time.
    if (self && self->m_mounted && guard() && runs.sendingBotId == botId) {
        rebuild([&] {
            runs.sendingBotId.reset();
            runs.sendingConversationId.reset();
            refreshPresenceInactiveSince(botId, true);
        });
    }
    if (escaped)
        std::rethrow_exception(escaped);
    co_return forwarded;
}

} // namespace orvo
