// The home state's operations for bots, computers, presence and the account features.
#include "ui/home/home_state.h"

#include "core/clock.h"
#include "services/store/app_store.h"

namespace orvo {

QCoro::Task<> OrvoHomeState::loadComputers()
{
    if (loadingComputers)
        co_return;
    loadingComputers = true;
    const QPointer<OrvoHomeState> self(this);
    const AccountEpoch epoch = accountEpoch;
    try {
        QCoro::Task<> pass = loadComputersPass();
        co_await std::move(pass);
    } catch (...) {
    }
    // An account reset may have started a load of its own meanwhile.
    if (self && self->accountEpoch == epoch)
        self->loadingComputers = false;
}

QCoro::Task<> OrvoHomeState::loadComputersPass()
{
    const SessionGuard guard = captureSessionGuard();
    const QPointer<OrvoHomeState> self(this);
    QCoro::Task<std::optional<QString>> reading = readBearerToken();
    const std::optional<QString> token = co_await std::move(reading);
    if (!self || !guard())
        co_return;
    hasAccessToken = token.has_value();
    if (controlPlaneConfigured() != inboxConnectedConfigured)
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
            computers.clear();
            for (const RemoteComputer &computer : listed)
                computers.insert(computer.botId, computer);
            computersLoaded = true;
            computersLoadFailed = false;
        });
    } catch (...) {
        if (self && guard())
            rebuild([&] { computersLoadFailed = true; });
    }
}

void OrvoHomeState::connectInbox()
{
    inboxConnectedConfigured = controlPlaneConfigured();
    attentionInbox->connectAccount(inboxConnectedConfigured);
}

void OrvoHomeState::loadAccountProfile() {}

void OrvoHomeState::refreshVisibleBotActivity(bool force) { Q_UNUSED(force); }

void OrvoHomeState::refreshClientUpdateAvailability(bool force) { Q_UNUSED(force); }

void OrvoHomeState::checkForNewTexts() {}

void OrvoHomeState::refreshStorage() {}

void OrvoHomeState::dismissClientUpdateDialog() { clientUpdateDialogOpen = false; }

void OrvoHomeState::cancelClientUpdateAvailability() { checkingAvailability = false; }

void OrvoHomeState::discardReadyUpdate()
{
    readyUpdate.reset();
    readyUpdateDeferred = false;
}

void OrvoHomeState::onVoiceCallChanged()
{
    const std::optional<QString> activeBotId = voiceCallController->activeBotId();
    const bool ending = voiceCallController->isEnding();
    if (activeBotId && m_inputs.store) {
        for (const BotPtr &bot : m_inputs.store->data()->bots) {
            if (bot->id == *activeBotId) {
                voiceCallBot = bot;
                voiceCallBotEpoch = accountEpoch;
            }
        }
    }
    const std::optional<QString> botId = voiceCallBot ? std::optional(voiceCallBot->id) : std::nullopt;
    if (activeBotId == lastVoiceCallActiveBotId && botId == lastVoiceCallBotId && ending == lastVoiceCallEnding)
        return;
    lastVoiceCallActiveBotId = activeBotId;
    lastVoiceCallBotId = botId;
    lastVoiceCallEnding = ending;
    rebuild();
}

void OrvoHomeState::onMacCalendarChanged() { macCalendarStatus = macCalendarController->status(); }

void OrvoHomeState::inboxChanged() { rebuild(); }

QMap<QString, BotPresence> OrvoHomeState::botPresences() const
{
    QMap<QString, BotPresence> presences;
    if (!m_inputs.store)
        return presences;
    const QList<RunQuestion> questions = runQuestions.values();
    const QList<AgentRun> knownRuns = runs.values();
    const Instant now = clock().nowLocal();
    for (const BotPtr &bot : m_inputs.store->data()->bots) {
        const auto computer = computers.constFind(bot->id);
        const auto since = inactiveSince.constFind(bot->id);
        presences.insert(bot->id,
                         BotPresence::resolve(bot->id,
                                              computer == computers.cend() ? std::nullopt : std::optional(*computer),
                                              computersLoaded,
                                              since == inactiveSince.cend() ? std::nullopt : std::optional(*since), now,
                                              questions, chatStateLoadedBots.contains(bot->id), knownRuns,
                                              sendingBotId == bot->id));
    }
    return presences;
}

void OrvoHomeState::schedulePresenceSnapshotUpdate(const QMap<QString, BotPresence> &presences)
{
    const QMap<QString, Instant> replies = latestBotReplies();
    const auto sameReplies = [&] {
        const QMap<QString, Instant> current = presenceSnapshot->latestReplies();
        if (current.size() != replies.size())
            return false;
        for (auto it = replies.cbegin(); it != replies.cend(); ++it) {
            if (!current.contains(it.key()) || current.value(it.key()).micros() != it.value().micros())
                return false;
        }
        return true;
    };
    if (presences == presenceSnapshot->presences() && appResumed == presenceSnapshot->appInForeground() &&
        selectedBotId == presenceSnapshot->selectedBotId() && sameReplies())
        return;
    afterFrame([this, replies, presences] {
        presenceSnapshot->update(replies, appResumed, presences, selectedBotId);
    });
}

} // namespace orvo
