/*
 * Starts voice calls, opens the one that is running, and carries voice requests to the control
 * plane. A start from the header reads the bot's voice configuration and the account's preferred
 * voice, checks them, and hands the call controller a set of callbacks. Those callbacks, like the
 * ones for the call lists, pass through free coroutines that hold the home weakly and then call
 * HomeVoice's request methods. Nearly all of these end in voiceRequest, which tests the session
 * before and after the request, so a reply that comes too late turns into an error. The account
 * preference uses another runner and makes the same tests itself.
 */
#include "ui/home/voice/home_voice.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/voice/voice_gateway.h"
#include "services/store/app_store.h"
#include "services/voice/voice_call_controller.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/home/runners/home_request_runners.h"

#include <QPointer>

#include <algorithm>
#include <type_traits>

namespace orvo {
namespace {

// The fallback for a configuration that is off or unavailable and gives no reason of its own.
const QString kVoiceUnavailable =
    QStringLiteral("Voice calls are not available for this teammate right now.");
const QString kVoiceMissingPreferred = QStringLiteral(
    "Your preferred voice is not available for this teammate. Choose another voice in Settings.");
const QString kVoiceAlreadyActive = QStringLiteral(
    "A voice call is already active for this teammate. Refresh call history before trying again.");
const QString kVoiceStartFailed =
    QStringLiteral("Could not start the call. Check the server connection and try again.");

using home_runners::kRunnerSessionEnded;

// One voice operation through the voice feature runner, with the bot check before and after when
// a bot is named.
template <typename T>
QCoro::Task<T> voiceRequest(QPointer<OrvoHomeState> home, ControlPlaneSettings settings,
                            SessionGuard guard, std::optional<QString> checkedBot,
                            OrvoHomeState::Operation<T> operation)
{
    // Evaluated afresh at each use, since the home, the session and the bot can all go away during
    // a wait. An empty guard fails; without a named bot only the home and the session count.
    const auto holds = [&] {
        return home && guard && guard() && (!checkedBot || home->storedBot(*checkedBot));
    };
    if (!holds())
        throw ControlPlaneException(kRunnerSessionEnded);
    // settings and operation are moved because they are not needed again. guard is copied, because
    // holds() still reads it after the wait.
    QCoro::Task<T> running =
        home_runners::withFeatureGateway<T>(home, home_runners::GatewayFeature::voiceSession,
                                            std::move(settings), guard, std::move(operation));
    // A void request has no result to store across the second test, so it needs a branch of its
    // own.
    if constexpr (std::is_void_v<T>) {
        co_await std::move(running);
        if (!holds())
            throw ControlPlaneException(kRunnerSessionEnded);
    } else {
        T value = co_await std::move(running);
        // A result that arrives after the session ended or the bot was removed is dropped, and the
        // caller gets the session error instead.
        if (!holds())
            throw ControlPlaneException(kRunnerSessionEnded);
        co_return value;
    }
}

// The controller's callbacks hold the home weakly: a call may outlive it.
QCoro::Task<VoiceSessionGrant> voiceCreateThrough(QPointer<OrvoHomeState> home, QString botId,
                                                  QString nonce, SessionGuard guard,
                                                  ControlPlaneSettings settings,
                                                  std::optional<QString> voiceId)
{
    // A home that is gone fails in the same way as an ended session, so the controller has one
    // kind of error to handle for both.
    if (!home)
        throw ControlPlaneException(kRunnerSessionEnded);
    // Nothing waits between the test above and this call, so the home is still there. The task it
    // returns holds its own weak pointer to the home.
    QCoro::Task<VoiceSessionGrant> creating =
        home->voice.createBotVoiceSession(botId, nonce, guard, settings, voiceId);
    co_return co_await std::move(creating);
}

// Takes no bot id, because ending a session does not depend on the bot still being stored.
QCoro::Task<> voiceEndThrough(QPointer<OrvoHomeState> home, QString sessionId,
                              ControlPlaneSettings settings, SessionGuard guard)
{
    if (!home)
        throw ControlPlaneException(kRunnerSessionEnded);
    QCoro::Task<> ending = home->voice.endVoiceSession(sessionId, settings, guard);
    co_await std::move(ending);
}

QCoro::Task<VoiceSessionSnapshot> voiceLoadThrough(QPointer<OrvoHomeState> home, QString sessionId,
                                                   ControlPlaneSettings settings,
                                                   SessionGuard guard)
{
    if (!home)
        throw ControlPlaneException(kRunnerSessionEnded);
    QCoro::Task<VoiceSessionSnapshot> loading =
        home->voice.loadVoiceSession(sessionId, settings, guard);
    co_return co_await std::move(loading);
}

// Puts the arguments of the history callback in the order of loadBotVoiceHistory, after making
// sure that the home still exists.
QCoro::Task<BotVoiceSessionHistoryPage>
voiceHistoryThrough(QPointer<OrvoHomeState> home, QString botId, std::optional<QString> before,
                    SessionGuard guard, std::int64_t limit, ControlPlaneSettings settings)
{
    if (!home)
        throw ControlPlaneException(kRunnerSessionEnded);
    QCoro::Task<BotVoiceSessionHistoryPage> loading =
        home->voice.loadBotVoiceHistory(botId, before, guard, limit, settings);
    co_return co_await std::move(loading);
}

QCoro::Task<VoiceSessionTranscriptPage>
voiceTranscriptThrough(QPointer<OrvoHomeState> home, QString botId, QString sessionId,
                       std::int64_t after, SessionGuard guard, std::int64_t limit,
                       ControlPlaneSettings settings)
{
    if (!home)
        throw ControlPlaneException(kRunnerSessionEnded);
    QCoro::Task<VoiceSessionTranscriptPage> loading =
        home->voice.loadVoiceSessionTranscript(botId, sessionId, after, guard, limit, settings);
    co_return co_await std::move(loading);
}

} // namespace

// ownedAtBuild is the state the header was built with, so a press does what the button showed even
// if the call has changed since. With no call and no bot in the workspace, nothing happens.
void HomeVoice::headerCallPressed(bool ownedAtBuild)
{
    if (ownedAtBuild) {
        home_tasks::detach(openActiveVoiceCall(), "opening the active voice call");
        return;
    }
    if (const BotPtr bot = m_home.workspaceBot())
        home_tasks::detach(startVoiceCallFromHeader(bot->id), "starting a voice call");
}

// Reads the configuration, then the preference, validates both and only then starts the
// controller. Problems found on the way are thrown and shown as one notice after the try block.
QCoro::Task<> HomeVoice::startVoiceCallFromHeader(QString botId)
{
    OrvoHomeState &home = m_home;
    VoiceCallController &call = *home.controllers.voiceCallController;
    // One call at a time: a call that is still ending also blocks a new one.
    if (home.voiceCallOwnerId() || call.isStarting() || call.hasMediaClient() || call.isEnding())
        co_return;
    const ControlPlaneSettings settings = home.inputs().settings;
    // Kept with the bot id in the starting mark, so the cleanup can tell this start from one made
    // for the same bot under another account epoch.
    const HomeSession::AccountEpoch identity = home.session.accountEpoch;
    const SessionGuard guard = home.captureSessionGuard();
    const QPointer<OrvoHomeState> self(&home);
    // Captures by value because the controller gets a copy, which may be called after this
    // coroutine has finished.
    const std::function<bool()> isCallContextCurrent = [self, guard, botId] {
        return self && guard() && self->storedBot(botId);
    };
    if (!isCallContextCurrent())
        co_return;
    // The mark is set before the first wait, so it shows while the configuration loads. From here
    // on the function does not return early: a lost context falls through the nested tests to the
    // cleanup at the end.
    home.rebuild([&] {
        home.voiceCall.startingVoiceCallBotId = botId;
        home.voiceCall.startingVoiceCallEpoch = identity;
    });

    std::exception_ptr failure;
    try {
        QCoro::Task<BotVoiceConfiguration> configuring =
            loadBotVoiceConfiguration(botId, settings, guard);
        const BotVoiceConfiguration configuration = co_await std::move(configuring);
        if (isCallContextCurrent()) {
            QCoro::Task<AccountVoicePreference> preferring = loadAccountVoicePreference(guard);
            const AccountVoicePreference preference = co_await std::move(preferring);
            if (isCallContextCurrent()) {
                // The order of the three tests decides which sentence appears. For a disabled bot
                // that also lacks the preferred voice, the configuration's reason is shown and not
                // the advice to choose another voice.
                if (!configuration.enabled || !configuration.available)
                    throw ControlPlaneException(configuration.reason.value_or(kVoiceUnavailable));
                const QString preferred = preference.preferredVoiceId;
                // Ids must match exactly. With "a" preferred and "b" and "c" offered the start
                // fails, and so it does with an empty list, for which none_of is true.
                if (std::none_of(configuration.voices.cbegin(), configuration.voices.cend(),
                                 [&](const BotVoiceOption &v) { return v.id == preferred; }))
                    throw ControlPlaneException(kVoiceMissingPreferred);
                // The test at the top sees only this home's controller; this one covers a session
                // that the loaded configuration reports as active.
                if (configuration.activeSessionId)
                    throw ControlPlaneException(kVoiceAlreadyActive);

                VoiceCallStart start;
                start.botId = botId;
                // The callbacks keep the guard and settings of this start, so later requests for
                // the call use the settings it began with even if the home's settings change
                // meanwhile.
                start.createSession = [self, guard, settings](QString bot, QString nonce,
                                                              std::optional<QString> voiceId) {
                    return voiceCreateThrough(self, bot, nonce, guard, settings, voiceId);
                };
                start.endSession = [self, guard, settings](QString sessionId) {
                    return voiceEndThrough(self, sessionId, settings, guard);
                };
                start.isCallContextCurrent = isCallContextCurrent;
                start.guard = guard;
                start.loadSession = [self, guard, settings](QString sessionId) {
                    return voiceLoadThrough(self, sessionId, settings, guard);
                };
                // Read after both waits, unlike settings. The home may be used here because the
                // context test above passed and nothing has waited since.
                start.registry = home.inputs().sessionRegistry;
                start.settings = settings;
                start.voiceId = preferred;
                // The controller may be destroyed while the start is awaited, so it is watched
                // weakly and tested before its error is read.
                QPointer<VoiceCallController> controller(&call);
                QCoro::Task<> starting = call.start(std::move(start));
                co_await std::move(starting);
                // A start can return normally and still leave an error message, so this is looked
                // at in addition to caught exceptions.
                if (controller && isCallContextCurrent())
                    if (const std::optional<QString> sentence = controller->errorMessage())
                        emit self->transientNoticeShown(*sentence);
            }
        }
    } catch (...) {
        // Only stored here, so that the notice and the removal of the mark follow on one path for
        // success and failure.
        failure = std::current_exception();
    }
    // No notice appears once the session or the bot is gone, since the failure then concerns
    // something the user has left.
    if (failure && isCallContextCurrent())
        emit self->transientNoticeShown(home_tasks::failureMessage(failure, kVoiceStartFailed));
    // The mark is removed only if it is still this start's own. If it names another bot or another
    // epoch, it belongs to a different start and stays.
    if (self && self->isMounted() && self->voiceCall.startingVoiceCallBotId == botId &&
        self->voiceCall.startingVoiceCallEpoch == identity)
        self->rebuild([&] {
            self->voiceCall.startingVoiceCallBotId.reset();
            self->voiceCall.startingVoiceCallEpoch.reset();
        });
}

// Goes to the calls tab of the owner's direct conversation, creating that conversation first if
// the store has none.
QCoro::Task<> HomeVoice::openActiveVoiceCall()
{
    OrvoHomeState &home = m_home;
    const std::optional<QString> owner = home.voiceCallOwnerId();
    const std::shared_ptr<AppStore> store = home.inputs().store;
    // Leaves quietly when no call has an owner, the store is absent or the owner is no longer a
    // stored bot.
    if (!owner || !store || !home.storedBot(*owner))
        co_return;
    const QPointer<OrvoHomeState> self(&home);
    ConversationPtr conversation = store->conversationById(home.directConversationFor(*owner));
    if (!conversation) {
        QCoro::Task<ConversationPtr> creating = store->createConversation({*owner});
        conversation = co_await std::move(creating);
    }
    // Creating the conversation may have waited, so the home and the bot are tested again. A null
    // conversation also ends here.
    if (!self || !self->isMounted() || !self->storedBot(*owner) || !conversation)
        co_return;
    self->selectConversation(conversation);
    self->changeBotTab(BotWorkspaceTab::calls);
}

QCoro::Task<BotVoiceConfiguration>
HomeVoice::loadBotVoiceConfiguration(QString botId, ControlPlaneSettings settings,
                                     SessionGuard guard)
{
    // botId is copied into both the bot check and the lambda. The lambda needs its own copy
    // because the request can run on after this function has returned.
    return voiceRequest<BotVoiceConfiguration>(
        QPointer<OrvoHomeState>(&m_home), std::move(settings), std::move(guard), botId,
        [botId](ControlPlaneGateway &gateway) { return gateway.voice().getBotVoice(botId); });
}

// Does not go through voiceRequest: the account runner takes neither settings nor guard, so the
// guard is tested here on both sides of the request.
QCoro::Task<AccountVoicePreference> HomeVoice::loadAccountVoicePreference(SessionGuard guard)
{
    const QPointer<OrvoHomeState> home(&m_home);
    if (!guard || !guard())
        throw ControlPlaneException(kRunnerSessionEnded);
    QCoro::Task<AccountVoicePreference> reading =
        home_runners::runAccountSettingsRequest<AccountVoicePreference>(
            home, [](ControlPlaneGateway &gateway) {
                return gateway.voice().getAccountVoicePreference();
            });
    AccountVoicePreference preference = co_await std::move(reading);
    // Keeps a preference from being returned to a session that ended during the wait. Emptiness
    // was ruled out above, so calling the guard is enough.
    if (!guard())
        throw ControlPlaneException(kRunnerSessionEnded);
    co_return preference;
}

QCoro::Task<VoiceSessionGrant> HomeVoice::createBotVoiceSession(QString botId, QString clientNonce,
                                                                SessionGuard guard,
                                                                ControlPlaneSettings settings,
                                                                std::optional<QString> voiceId)
{
    // The nonce is sent in lower case, so "AB12" and "ab12" reach the gateway as the same value.
    return voiceRequest<VoiceSessionGrant>(
        QPointer<OrvoHomeState>(&m_home), std::move(settings), std::move(guard), botId,
        [botId, nonce = clientNonce.toLower(), voiceId](ControlPlaneGateway &gateway) {
            return gateway.voice().startVoiceSession(botId, nonce, voiceId);
        });
}

QCoro::Task<> HomeVoice::endVoiceSession(QString sessionId, ControlPlaneSettings settings,
                                         SessionGuard guard)
{
    // No bot is named, so the session can still be ended after its bot was removed; the home and
    // the session guard must still hold.
    return voiceRequest<void>(QPointer<OrvoHomeState>(&m_home), std::move(settings),
                              std::move(guard), std::nullopt,
                              [sessionId](ControlPlaneGateway &gateway) {
                                  return gateway.voice().endVoiceSession(sessionId);
                              });
}

QCoro::Task<VoiceSessionSnapshot>
HomeVoice::loadVoiceSession(QString sessionId, ControlPlaneSettings settings, SessionGuard guard)
{
    // Looks up a session by its id alone, so a bot that is no longer stored does not make it fail.
    return voiceRequest<VoiceSessionSnapshot>(QPointer<OrvoHomeState>(&m_home), std::move(settings),
                                              std::move(guard), std::nullopt,
                                              [sessionId](ControlPlaneGateway &gateway) {
                                                  return gateway.voice().getVoiceSession(sessionId);
                                              });
}

QCoro::Task<BotVoiceSessionHistoryPage>
HomeVoice::loadBotVoiceHistory(QString botId, std::optional<QString> before, SessionGuard guard,
                               std::int64_t limit, ControlPlaneSettings settings)
{
    // before is passed on as it came, unset included, and the bot must still be stored when the
    // page arrives.
    return voiceRequest<BotVoiceSessionHistoryPage>(
        QPointer<OrvoHomeState>(&m_home), std::move(settings), std::move(guard), botId,
        [botId, before, limit](ControlPlaneGateway &gateway) {
            return gateway.voice().getBotVoiceHistory(botId, before, limit);
        });
}

QCoro::Task<VoiceSessionTranscriptPage>
HomeVoice::loadVoiceSessionTranscript(QString botId, QString sessionId, std::int64_t afterSequence,
                                      SessionGuard guard, std::int64_t limit,
                                      ControlPlaneSettings settings)
{
    // botId serves only the bot check before and after; the gateway finds the transcript by the
    // session id.
    return voiceRequest<VoiceSessionTranscriptPage>(
        QPointer<OrvoHomeState>(&m_home), std::move(settings), std::move(guard), botId,
        [sessionId, afterSequence, limit](ControlPlaneGateway &gateway) {
            return gateway.voice().getVoiceSessionTranscript(sessionId, afterSequence, limit);
        });
}

// The callbacks stay tied to the guard and settings given here. After a session change they fail
// with the session error, and a new set has to be made for the new session.
VoiceCallsCallbacks HomeVoice::callsCallbacks(SessionGuard guard, ControlPlaneSettings settings)
{
    const QPointer<OrvoHomeState> self(&m_home);
    VoiceCallsCallbacks callbacks;
    // The caller may leave out the limit, in which case kHistoryPageSize applies.
    callbacks.loadHistory = [self, guard, settings](QString botId, std::optional<QString> before,
                                                    std::optional<std::int64_t> limit) {
        return voiceHistoryThrough(self, botId, before, guard, limit.value_or(kHistoryPageSize),
                                   settings);
    };
    // Missing values become numbers here: with neither after nor limit given, the request asks for
    // kTranscriptPageSize entries with 0 as the sequence to continue after.
    callbacks.loadTranscript = [self, guard, settings](QString botId, QString sessionId,
                                                       std::optional<std::int64_t> after,
                                                       std::optional<std::int64_t> limit) {
        return voiceTranscriptThrough(self, botId, sessionId, after.value_or(0), guard,
                                      limit.value_or(kTranscriptPageSize), settings);
    };
    return callbacks;
}

} // namespace orvo
