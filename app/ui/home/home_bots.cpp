// The home state's operations for bots, computers, presence and the account features.
#include "ui/home/home_state.h"

#include "core/clock.h"
#include "services/store/app_store.h"

namespace orvo {

QCoro::Task<> OrvoHomeState::loadComputers()
{
    static constexpr SingleFlight computerLoad{
        "loading the computers",
        [](OrvoHomeState &home) -> bool & { return home.computers.loadingComputers; },
        /*perAccount=*/true};
    return singleFlight(computerLoad, true, [this] { return loadComputersPass(); });
}

QCoro::Task<> OrvoHomeState::loadComputersPass()
{
    const SessionGuard guard = captureSessionGuard();
    const QPointer<OrvoHomeState> self(this);
    QCoro::Task<std::optional<QString>> reading = readBearerToken();
    const std::optional<QString> token = co_await std::move(reading);
    if (!self || !guard())
        co_return;
    session.hasAccessToken = token.has_value();
    if (controlPlaneConfigured() != session.inboxConnectedConfigured)
        connectInbox();
    if (!controlPlaneConfigured())
        co_return;
    try {
        QCoro::Task<QList<RemoteComputer>> listing = withControlPlane<QList<RemoteComputer>>(
            [](ControlPlaneGateway &gateway) { return gateway.computers().listComputers(); });
        const QList<RemoteComputer> listed = co_await std::move(listing);
        if (!self || !guard())
            co_return;
        rebuild([&] {
            computers.computers.clear();
            for (const RemoteComputer &computer : listed)
                computers.computers.insert(computer.botId, computer);
            computers.computersLoaded = true;
            computers.computersLoadFailed = false;
        });
    } catch (...) {
        if (self && guard())
            rebuild([&] { computers.computersLoadFailed = true; });
    }
}

void OrvoHomeState::connectInbox()
{
    session.inboxConnectedConfigured = controlPlaneConfigured();
    bindInbox();
    controllers.attentionInbox->connectAccount(session.inboxConnectedConfigured);
}

void OrvoHomeState::loadAccountProfile() {}

void OrvoHomeState::refreshVisibleBotActivity(bool force)
{
    Q_UNUSED(force);
}

void OrvoHomeState::refreshClientUpdateAvailability(bool force)
{
    Q_UNUSED(force);
}

void OrvoHomeState::checkForNewTexts() {}

void OrvoHomeState::refreshStorage() {}

void OrvoHomeState::dismissClientUpdateDialog()
{
    clientUpdate.clientUpdateDialogOpen = false;
}

void OrvoHomeState::cancelClientUpdateAvailability()
{
    clientUpdate.checkingAvailability = false;
}

void OrvoHomeState::discardReadyUpdate()
{
    clientUpdate.readyUpdate.reset();
    clientUpdate.readyUpdateDeferred = false;
}

void OrvoHomeState::onVoiceCallChanged()
{
    const std::optional<QString> activeBotId = controllers.voiceCallController->activeBotId();
    const bool ending = controllers.voiceCallController->isEnding();
    if (activeBotId && m_inputs.store) {
        for (const BotPtr &bot : m_inputs.store->data()->bots) {
            if (bot->id == *activeBotId) {
                voiceCall.voiceCallBot = bot;
                voiceCall.voiceCallBotEpoch = session.accountEpoch;
            }
        }
    }
    const std::optional<QString> botId =
        voiceCall.voiceCallBot ? std::optional(voiceCall.voiceCallBot->id) : std::nullopt;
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
    account.macCalendarStatus = controllers.macCalendarController->status();
}

void OrvoHomeState::inboxChanged()
{
    rebuild();
}

QMap<QString, BotPresence> OrvoHomeState::botPresences() const
{
    QMap<QString, BotPresence> presences;
    if (!m_inputs.store)
        return presences;
    const QList<RunQuestion> questions = runs.runQuestions.values();
    const QList<AgentRun> knownRuns = runs.runs.values();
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
                questions, runs.chatStateLoadedBots.contains(bot->id), knownRuns,
                runs.sendingBotId == bot->id));
    }
    return presences;
}

void OrvoHomeState::schedulePresenceSnapshotUpdate(const QMap<QString, BotPresence> &presences)
{
    const QMap<QString, Instant> replies = latestBotReplies();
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
