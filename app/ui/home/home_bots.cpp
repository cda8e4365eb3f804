// The home state's operations for bots, computers, presence and the account features.
#include "ui/home/home_state.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "services/control_plane/account_settings/account_settings.h"
#include "services/store/account_data_changes.h"
#include "services/store/app_store.h"
#include "ui/home/home_tasks.h"

#include <algorithm>
#include <iterator>

namespace orvo {

QCoro::Task<> OrvoHomeState::loadComputers()
{
    // The description is static and shared, but the flag it points to lives in each home, so one
    // home's load does not hold back another's.
    static constexpr SingleFlight computerLoad{
        "loading the computers",
        [](OrvoHomeState &home) -> bool & { return home.computers.loadingComputers; },
        /*perAccount=*/true};
    return singleFlight(computerLoad, true, [this] { return loadComputersPass(); });
}

QCoro::Task<> OrvoHomeState::loadComputersPass()
{
    return computers.loadPass();
}

// Lets one load run per account epoch: the key holds the epoch while a load is under way, and a
// second call for the same epoch returns at once. Failures end here and are not passed to the
// caller.
QCoro::Task<> OrvoHomeState::loadServerChatState(QList<RemoteComputer> listed, SessionGuard guard)
{
    if (!controlPlaneConfigured())
        co_return;
    const AccountEpoch token = session.accountEpoch;
    if (session.chatStateLoadKey == token)
        co_return;
    // The count tells loads apart. If this load takes 5 and one for another epoch then takes 6,
    // this one ends, sees 6 and leaves the newer load's key alone.
    const std::int64_t count = ++session.chatStateLoadCount;
    session.chatStateLoadKey = token;
    const QPointer<OrvoHomeState> self(this);
    try {
        // The selection epoch is taken now, before anything suspends, so that later steps can tell
        // whether a conversation was chosen while the load ran.
        QCoro::Task<> loading =
            loadServerChatStateSteps(std::move(listed), guard, selection.selectionEpoch);
        co_await std::move(loading);
    } catch (...) {
        ignoreFailure("loading the server chat state");
    }
    // A reset for another account raised the count, so this load no longer owns the key.
    if (self && self->session.chatStateLoadCount == count &&
        self->session.chatStateLoadKey == token)
        self->session.chatStateLoadKey.reset();
}

// Asks whether the server runs agents, loads the bots one after another, then fills in the model
// profiles. Each step catches its own failures, so one that fails does not stop the rest, but a
// guard that no longer holds ends the whole load.
QCoro::Task<> OrvoHomeState::loadServerChatStateSteps(QList<RemoteComputer> listed,
                                                      SessionGuard guard,
                                                      std::int64_t selectionEpoch)
{
    // Two flags keep three outcomes apart: yes, no, and no answer. Only the last one marks the
    // server as unreachable.
    bool available = false;
    bool answered = true;
    try {
        QCoro::Task<bool> asking = withControlPlane<bool>(
            [](ControlPlaneGateway &gateway) { return gateway.runs().agentRunsAvailable(); });
        available = co_await std::move(asking);
    } catch (...) {
        ignoreFailure("asking whether the server runs agents");
        answered = false;
    }
    if (!guard())
        co_return;
    if (answered)
        rebuild([&] { session.agentRunsAvailable = available; });
    else
        rebuild([&] {
            session.agentRunsAvailable = false;
            account.serverUnreachable = true;
        });

    QList<RemoteComputer> kept;
    std::copy_if(
        listed.cbegin(), listed.cend(), std::back_inserter(kept),
        [](const RemoteComputer &computer) { return computer.state != QLatin1String("deleted"); });
    // A server that answered no has no agent runs to wait for, so the bots count as loaded at
    // once. The mark is set before the refresh because the refresh requires it.
    if (answered && !available)
        rebuild([&] {
            for (const RemoteComputer &computer : kept) {
                runs.chatStateLoadedBots.insert(computer.botId);
                refreshPresenceInactiveSince(computer.botId);
            }
        });

    for (const RemoteComputer &computer : kept) {
        // Tested before each bot, since the account may have changed while the previous one was
        // loading.
        if (!guard())
            co_return;
        try {
            QCoro::Task<> loading = loadBotChatState(computer, guard, selectionEpoch);
            co_await std::move(loading);
        } catch (...) {
            ignoreFailure("loading one teammate's chat state");
        }
    }
    if (!guard())
        co_return;

    // Asked for only while no profiles are held. A failure leaves the list empty, so a later load
    // tries again.
    if (session.agentRunsAvailable && account.modelProfiles.isEmpty()) {
        try {
            QCoro::Task<QList<ModelProfile>> listing =
                withControlPlane<QList<ModelProfile>>([](ControlPlaneGateway &gateway) {
                    return gateway.accountSettings().listModelProfiles();
                });
            const QList<ModelProfile> profiles = co_await std::move(listing);
            if (guard())
                rebuild([&] { account.modelProfiles = profiles; });
        } catch (...) {
            ignoreFailure("listing the model profiles");
        }
    }
}

// The fields and the id are copied before the function returns, so the bot reference need not
// outlive the call even though the request runs on.
QCoro::Task<BotWorkspace> OrvoHomeState::pushWorkspaceIdentity(const Bot &bot)
{
    Json fields = Json::object();
    fields["name"] = json::fromString(bot.name);
    fields["description"] = json::fromString(bot.description);
    fields["instructions"] = json::fromString(bot.instructions);
    return withControlPlane<BotWorkspace>([botId = bot.id, fields](ControlPlaneGateway &gateway) {
        return gateway.computers().updateWorkspace(botId, fields);
    });
}

// Fetches the workspace, reconciles it with the stored bot, then loads the run history. Errors go
// up to the caller's loop, which moves on to the next bot. The guard is tested after the awaits
// here, before shared state is written.
QCoro::Task<> OrvoHomeState::loadBotChatState(RemoteComputer computer, SessionGuard guard,
                                              std::int64_t selectionEpoch)
{
    const QString botId = computer.botId;
    QCoro::Task<BotWorkspace> fetching = withControlPlane<BotWorkspace>(
        [botId](ControlPlaneGateway &gateway) { return gateway.computers().getWorkspace(botId); });
    BotWorkspace workspace = co_await std::move(fetching);
    if (!guard())
        co_return;

    const std::shared_ptr<AppStore> store = m_inputs.store;
    BotPtr local;
    for (const BotPtr &bot : store ? store->data()->bots : QList<BotPtr>{}) {
        if (bot->id == botId)
            local = bot;
    }
    if (local) {
        // Blank means that the server still uses the bot's id as its name and has neither
        // description nor instructions.
        const bool blankOnServer = workspace.name == botId && workspace.description.isEmpty() &&
                                   workspace.instructions.isEmpty();
        // The local bot counts as real once its name differs from the one derived from the
        // computer, or it has a description or instructions.
        const bool realLocally =
            !(local->name == HomeComputers::botProfileFromComputer(computer).name &&
              local->description.isEmpty() && local->instructions.isEmpty());
        // The local identity goes up only when the server has none and the local one is not a
        // placeholder. In every other case the server's values win below. The reply replaces the
        // workspace, so the sync that follows works from what the server now holds.
        if (!computers.placeholderBots.contains(botId) && blankOnServer && realLocally) {
            QCoro::Task<BotWorkspace> pushing = pushWorkspaceIdentity(*local);
            workspace = co_await std::move(pushing);
            if (!guard())
                co_return;
        }

        // Noted before the store sync, which can replace the direct conversation; afterwards the
        // old id could no longer be looked up.
        const std::optional<QString> directBefore = directConversationFor(botId);
        const bool directWasOpen = directBefore && selection.selectedConversationId == directBefore;
        Bot synced = *local;
        synced.name = workspace.name;
        synced.description = workspace.description;
        synced.instructions = workspace.instructions;
        QCoro::Task<ConversationPtr> syncing =
            store->syncBotWorkspace(synced, workspace.conversationId, guard);
        co_await std::move(syncing);
        if (!guard())
            co_return;
        // Open still: nobody chose another conversation meanwhile (the store's removal of the
        // replaced one moves the selection too, and that move does not count as a choice).
        const bool directStillOpen =
            directWasOpen && (selection.selectedConversationId == directBefore ||
                              (selection.lostConversationId == directBefore &&
                               selection.lostAtEpoch == selection.selectionEpoch));
        rebuild([&] {
            if (directStillOpen) {
                // The same conversation under its server id.
                selection.selectedConversationId = workspace.conversationId;
                selection.selectedBotId = botId;
            } else if (selection.selectionEpoch == selectionEpoch &&
                       selection.selectedBotId == botId && !selection.selectedConversationId) {
                // Opens the direct conversation only if this bot is selected with no conversation
                // and no choice was made since the load began. Otherwise the selection stays as it
                // is.
                selection.selectedConversationId = workspace.conversationId;
            }
        });
    }

    // Done even when the store has no such bot, and before the history loads, so a failed history
    // still leaves the workspace known. Forwarding requires this entry.
    conversations.workspaces.insert(botId, workspace);
    QCoro::Task<> loading = loadRunHistory(botId, workspace, guard);
    co_await std::move(loading);
}

// Keeps the moment a bot became idle. The bot must have its desktop available and its chat state
// loaded, with no live run and no send under way; otherwise the moment is removed. If it is 10:00
// and the call comes at 10:05, it stays 10:00 without reset and becomes 10:05 with it. Call this
// after changing runs, marks or computers, not before.
void OrvoHomeState::refreshPresenceInactiveSince(const QString &botId, bool reset)
{
    const auto computer = computers.computers.constFind(botId);
    const bool busy = std::any_of(runs.runs.cbegin(), runs.runs.cend(), [&](const AgentRun &run) {
        return run.botId == botId && (run.isActive() || run.needsReconciliation());
    });
    if (computer != computers.computers.cend() && computer->desktopAvailable() &&
        runs.chatStateLoadedBots.contains(botId) && !busy && runs.sendingBotId != botId) {
        if (reset || !activity.inactiveSince.contains(botId))
            activity.inactiveSince.insert(botId, clock().nowLocal());
    } else {
        activity.inactiveSince.remove(botId);
    }
}

void OrvoHomeState::connectInbox()
{
    // Read once, so the value kept in the session and the one given to the inbox cannot differ.
    session.inboxConnectedConfigured = controlPlaneConfigured();
    bindInbox();
    controllers.attentionInbox->connectAccount(session.inboxConnectedConfigured);
}

void OrvoHomeState::loadAccountProfile()
{
    accountCallbacks.loadAccountProfile();
}

void OrvoHomeState::refreshVisibleBotActivity(bool force)
{
    presence.refreshVisibleBotActivity(force);
}

void OrvoHomeState::refreshClientUpdateAvailability(bool force)
{
    // Runs detached: the method returns at once and the caller learns nothing of the result.
    home_tasks::detach(updates.refreshAvailability(force), "checking for a client update");
}

void OrvoHomeState::checkForNewTexts()
{
    home_tasks::detach(watchers.checkForNewTexts(), "checking for new mail and texts");
}

void OrvoHomeState::dismissClientUpdateDialog()
{
    updates.dismissDialog();
}

void OrvoHomeState::cancelClientUpdateAvailability()
{
    updates.cancelAvailability();
}

void OrvoHomeState::discardReadyUpdate()
{
    updates.discardReadyUpdate();
}

// The bot is held longer than the call itself: while the call is ending there may be no active id,
// yet the bot stays until ending is over too. It is looked up again only when the active id
// changes, and the account epoch is recorded with it.
void OrvoHomeState::onVoiceCallChanged()
{
    const std::optional<QString> activeBotId = controllers.voiceCallController->activeBotId();
    const bool ending = controllers.voiceCallController->isEnding();
    if (activeBotId && (!voiceCall.voiceCallBot || voiceCall.voiceCallBot->id != *activeBotId)) {
        voiceCall.voiceCallBot = storedBot(*activeBotId);
        voiceCall.voiceCallBotEpoch = session.accountEpoch;
    } else if (!activeBotId && !ending) {
        voiceCall.voiceCallBot.reset();
        voiceCall.voiceCallBotEpoch.reset();
    }
    const std::optional<QString> botId =
        voiceCall.voiceCallBot ? std::optional(voiceCall.voiceCallBot->id) : std::nullopt;
    // Compares against the values of the last rebuild, so a notification that alters none of the
    // three causes no rebuild.
    if (activeBotId == voiceCall.lastVoiceCallActiveBotId &&
        botId == voiceCall.lastVoiceCallBotId && ending == voiceCall.lastVoiceCallEnding)
        return;
    voiceCall.lastVoiceCallActiveBotId = activeBotId;
    voiceCall.lastVoiceCallBotId = botId;
    voiceCall.lastVoiceCallEnding = ending;
    rebuild();
}

void OrvoHomeState::onMacCalendarChanged()
{
    accountCallbacks.macCalendarChanged();
}

void OrvoHomeState::inboxChanged()
{
    rebuild();
}

// Gives an entry to every bot in the store. A bot without a known computer or idle moment still
// gets one, with nullopt passed for what is missing. Without a store the map is empty.
QMap<QString, BotPresence> OrvoHomeState::botPresences() const
{
    QMap<QString, BotPresence> presences;
    if (!m_inputs.store)
        return presences;
    const QList<RunQuestion> questions = runs.runQuestions.values();
    // Only runs under way or in need of review tell a presence; finished ones, which the loaded
    // histories add by the thousand, are left out instead of copied and walked for every bot.
    const QHash<QString, QList<AgentRun>> &liveRuns = buildViews.liveRunsByBot(runs.runs);
    // Read once before the loop, so all bots are measured against the same instant.
    const Instant now = clock().nowLocal();
    for (const BotPtr &bot : m_inputs.store->data()->bots) {
        const auto computer = computers.computers.constFind(bot->id);
        const auto since = activity.inactiveSince.constFind(bot->id);
        presences.insert(
            bot->id,
            BotPresence::resolve(
                bot->id,
                computer == computers.computers.cend() ? std::nullopt : std::optional(*computer),
                computers.computersLoaded,
                since == activity.inactiveSince.cend() ? std::nullopt : std::optional(*since), now,
                questions, runs.chatStateLoadedBots.contains(bot->id), liveRuns.value(bot->id),
                runs.sendingBotId == bot->id));
    }
    return presences;
}

// Does nothing when the snapshot already holds the same state. Otherwise the update waits until
// after the frame; the replies and presences are those of this call, while the foreground flag and
// the selected bot are read when the update runs.
void OrvoHomeState::schedulePresenceSnapshotUpdate(const QMap<QString, BotPresence> &presences)
{
    const QMap<QString, Instant> replies = latestBotReplies();
    // Equal sizes plus a match for each key make the maps equal. Times are compared in
    // microseconds. It stands last in the test below, so the walk happens only when everything
    // else matches.
    const auto sameReplies = [&] {
        const QMap<QString, Instant> current = controllers.presenceSnapshot->latestReplies();
        if (current.size() != replies.size())
            return false;
        for (auto it = replies.cbegin(); it != replies.cend(); ++it) {
            if (!current.contains(it.key()) ||
                current.value(it.key()).micros() != it.value().micros())
                return false;
        }
        return true;
    };
    if (presences == controllers.presenceSnapshot->presences() &&
        session.appResumed == controllers.presenceSnapshot->appInForeground() &&
        selection.selectedBotId == controllers.presenceSnapshot->selectedBotId() && sameReplies())
        return;
    afterFrame([this, replies, presences] {
        controllers.presenceSnapshot->update(replies, session.appResumed, presences,
                                             selection.selectedBotId);
    });
}

} // namespace orvo
