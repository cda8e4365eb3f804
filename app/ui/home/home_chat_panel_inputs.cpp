// The chat panel's inputs, computed once per home build from the home's fields.
#include "ui/home/home_chat_panel_inputs.h"

#include "core/errors.h"
#include "core/json.h"
#include "services/control_plane/bot_system/bot_system.h"
#include "services/store/app_store.h"
#include "ui/chat/chat_metrics.h"
#include "ui/chat/research_card_actions.h"
#include "ui/home/computers/home_computer_bindings.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/home/account/home_details_bindings.h"
#include "ui/home/runners/home_runner_bindings.h"

#include <QPointer>

namespace orvo {

namespace {

// An empty optional matches nothing, not even an empty `b`, so an unset sending bot is never taken
// for the recipient.
bool sameId(const std::optional<QString> &a, const QString &b)
{
    return a && *a == b;
}

// The active run that a conversation's composer and question prompt follow: the first in the
// map's order.
const AgentRun *firstActiveRun(const QList<AgentRun> &liveRuns)
{
    // The result points into `liveRuns`, so it is valid only while the caller keeps that list
    // alive and unchanged. Runs that only await review are in the list too, and `isActive` passes
    // over them.
    for (const AgentRun &run : liveRuns)
        if (run.isActive())
            return &run;
    // Reached for an empty list as well as for one that holds nothing but runs awaiting review.
    return nullptr;
}

// True only when the home has a call bot and the controller's active bot is that same one; a
// missing bot or controller counts as no call.
bool voiceCallActive(const OrvoHomeState &home)
{
    const VoiceCallController *controller = home.controllers.voiceCallController.get();
    const BotPtr bot = home.voiceCall.voiceCallBot;
    return bot && controller && controller->activeBotId() == bot->id;
}

// The card belongs to a chat with one bot, outside a voice call, in an area that is wide enough.
// The width test is strict, so an area of exactly the minimum width still gets the card.
std::optional<ChatActivityCard> activityCardFor(OrvoHomeState &home, const BotPtr &bot, bool group,
                                                int chatAreaMaxWidth)
{
    if (!bot || group || voiceCallActive(home) ||
        chatAreaMaxWidth < chat::metrics::activityCardMinChatWidth)
        return std::nullopt;
    ChatActivityCard card;
    card.botName = bot->name;
    // A bot whose activity has not been read yet gives the default empty value here; the loading
    // flag and the error below tell that state from a bot that has none.
    card.items = home.activity.botActivity.value(bot->id);
    card.loading = home.activity.botActivityLoading.contains(bot->id);
    // The error is set only when the map has an entry, so that "no error" does not become an empty
    // error text.
    if (home.activity.botActivityErrors.contains(bot->id))
        card.error = home.activity.botActivityErrors.value(bot->id);
    // The card's callbacks may outlive the home, so each one holds a guarded pointer and does
    // nothing once the home is gone.
    QPointer<OrvoHomeState> owner(&home);
    card.onRefresh = [owner] {
        if (owner)
            owner->refreshVisibleBotActivity(true);
    };
    // The callbacks keep the id rather than the bot object, which is all the history page is asked
    // for.
    const QString botId = bot->id;
    card.onViewAll = [owner, botId] {
        if (owner)
            owner->accountCallbacks.showAccountActivityHistory(botId);
    };
    card.onOpenItem = [owner, botId](std::shared_ptr<const BotActivity> item) {
        if (owner)
            owner->accountCallbacks.showAccountActivityHistory(botId, std::move(item));
    };
    return card;
}

// The helpers from here on are free coroutines taking their arguments by value. A coroutine lambda
// would read its captures from the lambda object, which is destroyed when the panel's inputs are
// replaced, while these parameters live in the coroutine's own frame across each suspension.
QCoro::Task<bool> sendThrough(QPointer<OrvoHomeState> owner, QString text, QStringList ids,
                              std::optional<QString> replyTo)
{
    // A send through a home that is gone reports false, the same type of answer the panel gets
    // from a real send, rather than throwing.
    if (!owner)
        co_return false;
    QCoro::Task<bool> sending = owner->sendMessage(std::move(text), std::move(ids), replyTo);
    co_return co_await std::move(sending);
}

// The result of a resend is not awaited by anyone.
QCoro::Task<> sendIgnoringResult(QPointer<OrvoHomeState> owner, QString text, QStringList ids)
{
    QCoro::Task<bool> sending = sendThrough(owner, std::move(text), std::move(ids), std::nullopt);
    co_await std::move(sending);
}

// Takes no run id: which run is stopped is decided by the home when the call arrives, not when the
// inputs were built.
QCoro::Task<> stopThrough(QPointer<OrvoHomeState> owner)
{
    if (!owner)
        co_return;
    QCoro::Task<> stopping = owner->stopActiveRun();
    co_await std::move(stopping);
}

// Unlike stopping, this names its run, because the notice it comes from is about one particular
// run (`reviewRunId`).
QCoro::Task<> closeRunThrough(QPointer<OrvoHomeState> owner, QString runId)
{
    if (!owner)
        co_return;
    QCoro::Task<> closing = owner->closeUncertainRun(std::move(runId));
    co_await std::move(closing);
}

QCoro::Task<> answerThrough(QPointer<OrvoHomeState> owner, RunQuestion question, QString answer)
{
    if (!owner)
        co_return;
    QCoro::Task<> answering = owner->answerQuestion(std::move(question), std::move(answer));
    co_await std::move(answering);
}

// Reloads the computers, then looks for runs of the open workspace's bot only.
QCoro::Task<> retrySync(QPointer<OrvoHomeState> owner)
{
    if (!owner)
        co_return;
    QCoro::Task<> loading = owner->loadComputers();
    co_await std::move(loading);
    // The home may have been destroyed while the computers were loading, so the pointer is tested
    // again before its second use.
    if (!owner)
        co_return;
    QCoro::Task<> discovering = owner->discoverServerRuns(false);
    co_await std::move(discovering);
}

QCoro::Task<> loadOlderHistory(QPointer<OrvoHomeState> owner, QString botId)
{
    if (!owner)
        co_return;
    QCoro::Task<> loading = owner->loadOlderRunHistory(std::move(botId));
    co_await std::move(loading);
}

// The text of the exceptions thrown below when the home is already gone. Helpers that must return
// a value throw it, while those without a result mostly just end.
const QString kChatPanelSessionEnded =
    QStringLiteral("Your Orvo session has ended. Sign in again.");

void openCitationThrough(QPointer<OrvoHomeState> owner, ChatMessagePtr message, QString sourceId)
{
    // The citation opens as a detached task, since the panel's callback returns nothing to wait
    // on.
    if (owner)
        home_tasks::detach(owner->openKnowledgeCitation(std::move(message), std::move(sourceId)),
                           "opening a knowledge citation");
}

QCoro::Task<std::optional<BotSystem>> loadBotSystemThrough(QPointer<OrvoHomeState> owner,
                                                           QString botId)
{
    // Returning an empty optional here would look like a bot that has no system, so a lost home is
    // reported as an error instead.
    if (!owner)
        throw StateError(kChatPanelSessionEnded);
    // The operation captures the id by value because it may run after this statement, when a
    // reference to a caller's string could not be relied on.
    OrvoHomeState::Operation<std::optional<BotSystem>> reading =
        [botId](ControlPlaneGateway &gateway) { return gateway.botSystem().botSystem(botId); };
    QCoro::Task<std::optional<BotSystem>> running = owner->withControlPlane(std::move(reading));
    co_return co_await std::move(running);
}

QCoro::Task<> resetBotSystemThrough(QPointer<OrvoHomeState> owner, QString botId)
{
    // Throws although there is no value to return: ending quietly would tell the caller that the
    // reset had been done.
    if (!owner)
        throw StateError(kChatPanelSessionEnded);
    OrvoHomeState::Operation<void> resetting = [botId](ControlPlaneGateway &gateway) {
        return gateway.botSystem().resetBotSystem(botId);
    };
    QCoro::Task<> running = owner->withControlPlane(std::move(resetting));
    co_await std::move(running);
}

// There is no separate read for the autonomy: the whole workspace is fetched and only that field
// is handed on.
QCoro::Task<QString> loadAutonomyThrough(QPointer<OrvoHomeState> owner, QString botId)
{
    if (!owner)
        throw StateError(kChatPanelSessionEnded);
    OrvoHomeState::Operation<BotWorkspace> reading = [botId](ControlPlaneGateway &gateway) {
        return gateway.computers().getWorkspace(botId);
    };
    QCoro::Task<BotWorkspace> running = owner->withControlPlane(std::move(reading));
    co_return (co_await std::move(running)).autonomy;
}

// Returns the autonomy found in the server's answer, not the argument, so the caller shows what
// was stored even if the two differ.
QCoro::Task<QString> saveAutonomyThrough(QPointer<OrvoHomeState> owner, QString botId,
                                         QString autonomy)
{
    if (!owner)
        throw StateError(kChatPanelSessionEnded);
    OrvoHomeState::Operation<BotWorkspace> writing = [botId,
                                                      autonomy](ControlPlaneGateway &gateway) {
        // The update carries the single field `autonomy`, and no other workspace field is sent
        // along with it.
        return gateway.computers().updateWorkspace(botId,
                                                   Json{{"autonomy", autonomy.toStdString()}});
    };
    QCoro::Task<BotWorkspace> running = owner->withControlPlane(std::move(writing));
    co_return (co_await std::move(running)).autonomy;
}

// The bot editor for the chat's bot, as it is stored when the editor opens.
void editBotThrough(QPointer<OrvoHomeState> owner, QString botId)
{
    if (!owner)
        return;
    // The bot is looked up at the moment of the click, so changes made since the inputs were built
    // are in the editor. A bot that is no longer stored opens nothing.
    if (const BotPtr bot = owner->storedBot(botId))
        home_tasks::detach(owner->createBot(*bot), "editing a teammate");
}

QCoro::Task<ChatAttachment> uploadThrough(QPointer<OrvoHomeState> owner, QString filename,
                                          QByteArray bytes)
{
    // This helper and the forwarding one throw `ControlPlaneException`, where the details helpers
    // above throw `StateError`; a caller that catches by type has to know which one it gets.
    if (!owner)
        throw ControlPlaneException(kChatPanelSessionEnded);
    QCoro::Task<ChatAttachment> uploading =
        owner->uploadAttachment(std::move(filename), std::move(bytes));
    co_return co_await std::move(uploading);
}

QCoro::Task<QString> forwardMessageThrough(QPointer<OrvoHomeState> owner, ChatMessagePtr message,
                                           BotPtr target)
{
    if (!owner)
        throw ControlPlaneException(kChatPanelSessionEnded);
    QCoro::Task<QString> forwarding = owner->forwardMessage(std::move(message), std::move(target));
    co_return co_await std::move(forwarding);
}

QCoro::Task<> openAttachmentThrough(QPointer<OrvoHomeState> owner, ChatAttachmentRef attachment)
{
    if (!owner)
        co_return;
    QCoro::Task<> opening = owner->downloadAttachment(std::move(attachment));
    co_await std::move(opening);
}

// Resending after a failed reply: the last user message before it goes again, to the failed
// message's bot.
void retryFailedReply(OrvoHomeState &home, const ChatMessagePtr &failed)
{
    const std::shared_ptr<AppStore> store = home.inputs().store;
    if (!store || !failed)
        return;
    const ConversationPtr conversation =
        store->conversationById(home.selection.selectedConversationId);
    if (!conversation)
        return;
    // Finds the failed message by id in the conversation as it is now, since the message passed in
    // may come from an earlier build. -1 stands for not found.
    qsizetype at = -1;
    for (qsizetype i = 0; i < conversation->messages.size(); ++i)
        if (conversation->messages[i]->id == failed->id)
            at = i;
    // Index 0 is refused along with -1, because a first message has no prompt before it.
    if (at <= 0)
        return;
    ChatMessagePtr prompt;
    // Walks back to the nearest user message and stops there. With a user message at 0, one bot's
    // reply at 1 and another's failure at 2, the walk starts at 1, skips the reply and takes the
    // message at 0.
    for (qsizetype i = at - 1; i >= 0 && !prompt; --i)
        if (conversation->messages[i]->role == MessageRole::user)
            prompt = conversation->messages[i];
    // Stays null when the failed message names no bot or its bot is no longer stored, and then
    // nothing is resent.
    BotPtr bot;
    for (const BotPtr &candidate : store->data()->bots)
        if (failed->botId && candidate->id == *failed->botId)
            bot = candidate;
    if (!prompt || !bot)
        return;
    // Sending takes no bot argument, so the recipient has to be selected before the send starts.
    // The selection stays on this bot afterwards.
    home.selection.selectedRecipientId = bot->id;
    emit home.changed();
    // The attachments go again by the ids they already have; their bytes are not uploaded a second
    // time.
    QStringList ids;
    for (const ChatAttachmentRef &attachment : prompt->attachments)
        ids.append(attachment.id);
    home_tasks::detach(sendIgnoringResult(&home, prompt->content, ids), "resending a failed reply");
}

} // namespace

// Outside the anonymous namespace because the floating chat boxes bind it too. With the home gone
// the reaction is dropped without an error.
QCoro::Task<> reactThrough(QPointer<OrvoHomeState> owner, ChatMessagePtr message,
                           std::optional<QString> emoji)
{
    if (!owner)
        co_return;
    QCoro::Task<> reacting = owner->reactToMessage(std::move(message), std::move(emoji));
    co_await std::move(reacting);
}

// Reads the home's state into plain values and binds the callbacks. The values are a snapshot of
// this build, while the callbacks reach the home through `owner` and so act on its state at the
// time they are called.
ChatPanelInputs buildChatPanelInputs(OrvoHomeState &home, int chatAreaMaxWidth)
{
    ChatPanelInputs inputs;
    const std::shared_ptr<AppStore> store = home.inputs().store;
    QPointer<OrvoHomeState> owner(&home);
    const BotPtr workspaceBot = home.workspaceBot();
    const BotPtr recipient = home.recipient();
    // Null without a store or when no stored conversation is selected, so each use below has to
    // test it.
    const ConversationPtr conversation =
        store ? store->conversationById(home.selection.selectedConversationId) : nullptr;
    // More than one bot makes a group. Without a conversation this is false, and the parts for a
    // single bot then depend on `workspaceBot` alone.
    const bool group = conversation && conversation->botIds.size() > 1;

    inputs.recoveryStore = store ? store->chatRecovery() : nullptr;
    inputs.syncInterrupted = home.account.serverUnreachable || home.computers.computersLoadFailed;
    inputs.onRetrySync = [owner] { return retrySync(owner); };
    inputs.hasServerHistory = !group && workspaceBot && home.runs.hasOlderHistory(workspaceBot->id);
    if (workspaceBot && home.runs.olderHistoryErrors.contains(workspaceBot->id))
        inputs.olderHistoryError = home.runs.olderHistoryErrors.value(workspaceBot->id);
    // Without a workspace bot the callback stays unset, as there is no id to load history for.
    if (workspaceBot) {
        const QString botId = workspaceBot->id;
        inputs.onLoadOlderHistory = [owner, botId] { return loadOlderHistory(owner, botId); };
    }
    inputs.bots = home.activeBots();
    inputs.recipient = recipient;
    inputs.conversation = conversation;
    // The view hands back the same shared map while the statuses are equal, which lets the
    // timeline skip work; building a fresh map here would lose that.
    inputs.runStatuses = home.buildViews.peerRunStatuses(conversation, home.runs.runs);
    // Held as a local list, which shares its data, because `active` below points into it and must
    // stay valid to the end of the function.
    const QList<AgentRun> liveRuns = home.buildViews.liveRuns(home.runs.runs);

    const std::optional<QString> &sendingConversation = home.runs.sendingConversationId;
    // Both the conversation and the recipient must match. While a message to bot A is being sent
    // in the open conversation with bot B selected, this is false and `sendingElsewhere` becomes
    // true.
    inputs.sendingHere = sendingConversation && conversation &&
                         *sendingConversation == conversation->id && recipient &&
                         sameId(home.runs.sendingBotId, recipient->id);
    const AgentRun *active = firstActiveRun(liveRuns);
    inputs.runActive = active != nullptr;
    inputs.sendingElsewhere = sendingConversation.has_value() && !inputs.sendingHere;
    // The run must belong to the open conversation and to the selected bot. A run with no recorded
    // conversation gives an empty id from `value` and does not count as here.
    inputs.runActiveHere =
        active && conversation &&
        home.conversations.runConversations.value(active->id) == conversation->id && recipient &&
        active->botId == recipient->id;
    // An active run takes precedence; before there is one, the bot being sent to is shown as
    // working, and with neither the value is empty.
    inputs.workingBotId = active ? std::optional(active->botId) : home.runs.sendingBotId;
    inputs.agentRunsAvailable = home.session.agentRunsAvailable;
    if (conversation && home.conversations.conversationNotices.contains(conversation->id))
        inputs.notice = home.conversations.conversationNotices.value(conversation->id);
    // Looks only at the recipient's runs and stops at the first that needs reconciliation, so
    // several such runs come up one after another, in the map's order.
    if (recipient) {
        for (const AgentRun &run : liveRuns) {
            if (run.botId == recipient->id && run.needsReconciliation()) {
                inputs.needsReview = true;
                inputs.reviewRunId = run.id;
                break;
            }
        }
    }
    inputs.chatVisible = home.selection.activeSection == OrvoSection::bots &&
                         home.selection.botTab == BotWorkspaceTab::chat;
    inputs.sessionToken = home.session.accountEpoch;
    inputs.activityCard = activityCardFor(home, workspaceBot, group, chatAreaMaxWidth);
    // Space is reserved only when there is a card, so the timeline has the full width otherwise.
    inputs.activityCardReserve = inputs.activityCard ? chat::metrics::activityCardReserve : 0;
    inputs.showHeader = group;
    inputs.serverConfigured = home.controlPlaneConfigured();
    inputs.checkingServer = home.session.checkingServer;
    inputs.computers = home.computers.computers;
    bindComputerActions(home, inputs);
    if (active && home.runs.runQuestions.contains(active->id))
        inputs.pendingQuestion = home.runs.runQuestions.value(active->id);
    inputs.researchActions = home.conversations.researchCardActions;
    inputs.requestRegistry = home.inputs().sessionRegistry;
    inputs.researchActions = home.researchCardActions();
    inputs.savedSends = home.savedSendsFor(workspaceBot);
    // A group gets no server search history, because that history is looked up by a single bot.
    if (!group && workspaceBot)
        inputs.searchHistory = home.searchHistoryFor(workspaceBot->id);
    inputs.readSearchMessage = home.searchMessageReader();
    inputs.onReact = [owner](ChatMessagePtr message, std::optional<QString> emoji) {
        return reactThrough(owner, std::move(message), std::move(emoji));
    };
    inputs.onOpenCitation = [owner](ChatMessagePtr message, QString sourceId) {
        openCitationThrough(owner, std::move(message), std::move(sourceId));
    };

    inputs.onSend = [owner](QString text, QStringList ids) {
        return sendThrough(owner, std::move(text), std::move(ids), std::nullopt);
    };
    inputs.onSendReply = [owner](QString text, QStringList ids, QString replyTo) {
        return sendThrough(owner, std::move(text), std::move(ids), std::move(replyTo));
    };
    inputs.onStop = [owner] { home_tasks::detach(stopThrough(owner), "stopping the active run"); };
    inputs.onCloseUncertainRun = [owner](QString runId) {
        return closeRunThrough(owner, std::move(runId));
    };
    inputs.onAnswerQuestion = [owner](RunQuestion question, QString answer) {
        return answerThrough(owner, std::move(question), std::move(answer));
    };
    // Answers false once the home is gone, so the panel offers no action that could not be carried
    // out.
    inputs.chatActionsAvailable = [owner](QString botId) {
        return owner && owner->chatActionsAvailableFor(botId);
    };
    // The retry does its lookups at once, on the live home, so a plain reference is enough after
    // this test; only the send it starts outlives the call.
    inputs.onRetryMessage = [owner](ChatMessagePtr failed) {
        if (owner)
            retryFailedReply(*owner, failed);
    };
    inputs.onManageStorage = [owner] {
        if (owner)
            owner->showStorageSettings();
    };
    inputs.onOpenScheduledTasks = [owner](QString botId) {
        if (owner)
            owner->openScheduledTasksFor(botId);
    };
    inputs.onCheckServer = [owner] {
        if (owner)
            home_tasks::detach(owner->checkServer(), "checking the Orvo server");
    };
    inputs.onAlertSettings = [owner] {
        if (owner)
            owner->showAccountSettings(AccountSettingsSection::alerts);
    };
    inputs.uploadAttachment = [owner](QString filename, QByteArray bytes) {
        return uploadThrough(owner, std::move(filename), std::move(bytes));
    };
    inputs.onOpenAttachment = [owner](ChatAttachmentRef attachment) {
        home_tasks::detach(openAttachmentThrough(owner, std::move(attachment)),
                           "opening a chat attachment");
    };
    inputs.forwardTargets = home.forwardTargets();
    inputs.onForward = [owner](ChatMessagePtr message, BotPtr target) {
        return forwardMessageThrough(owner, std::move(message), std::move(target));
    };
    // The bot cards' callbacks of the chat details exist only while a server is configured.
    bindDetailsAccountCallbacks(home, inputs.detailsCallbacks);
    bindDetailsRunners(home, inputs.detailsCallbacks);
    // Tied to the recipient rather than the workspace bot; without a recipient this function binds
    // no edit action.
    if (inputs.recipient) {
        inputs.detailsCallbacks.onEditBot = [owner, botId = inputs.recipient->id] {
            editBotThrough(owner, botId);
        };
    }
    // These four need a server to answer them, so without one they are not bound here.
    if (inputs.serverConfigured) {
        inputs.detailsCallbacks.loadAutonomy = [owner](QString botId) {
            return loadAutonomyThrough(owner, std::move(botId));
        };
        inputs.detailsCallbacks.saveAutonomy = [owner](QString botId, QString autonomy) {
            return saveAutonomyThrough(owner, std::move(botId), std::move(autonomy));
        };
        inputs.detailsCallbacks.loadBotSystem = [owner](QString botId) {
            return loadBotSystemThrough(owner, std::move(botId));
        };
        inputs.detailsCallbacks.resetBotSystem = [owner](QString botId) {
            return resetBotSystemThrough(owner, std::move(botId));
        };
    } else {
        // Clears what the binding calls above may have set, so this branch has to stay after them.
        inputs.detailsCallbacks.withMessagingGateway = nullptr;
        inputs.detailsCallbacks.withMailGateway = nullptr;
    }
    return inputs;
}

} // namespace orvo
