/*
 * Connects the chat details' callbacks to the methods of the home's account callbacks. Each bound
 * lambda packs its arguments into a small call and gives it to one shared coroutine, which tests
 * that the home still lives, runs the call and passes its result or exception back. The lambdas
 * hold a weak pointer to the home, so the details may keep them longer than the home exists.
 * Nothing is cached here, and arguments and results go through unchanged.
 */
#include "ui/home/account/home_details_bindings.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/chat_panel_inputs.h"
#include "ui/home/home_state.h"

#include <QPointer>

#include <type_traits>

namespace orvo {
namespace {

using DetailsHome = QPointer<OrvoHomeState>;

// Runs `call` on the home's account callbacks while the home lives.
template <typename T, typename Call> QCoro::Task<T> throughDetailsHome(DetailsHome home, Call call)
{
    // Thrown inside the coroutine body, so the caller meets it when awaiting the task, in the same
    // place as a failed request, and not when invoking the callback.
    if (!home)
        throw ControlPlaneException(QStringLiteral("Your Orvo session has ended."));
    // The home is tested only before the call. `call` is a by-value parameter and thus part of the
    // coroutine frame, so the ids it captured last until the awaited task has ended.
    QCoro::Task<T> running = call(home->accountCallbacks);
    // A void task has no result to hand back, so it is awaited and the coroutine runs off its end;
    // exceptions still travel to the caller.
    if constexpr (std::is_void_v<T>)
        co_await std::move(running);
    else
        co_return co_await std::move(running);
}

} // namespace

// Assigns the account fields of `callbacks`, replacing what they held, and leaves its other fields
// alone. A new account callback needs its own binding here.
void bindDetailsAccountCallbacks(OrvoHomeState &home, ChatDetailsCallbacks &callbacks)
{
    using Account = HomeAccountCallbacks;
    const DetailsHome owner(&home);
    // The outer lambda keeps the home pointer for later calls, while the inner one copies the
    // arguments of a single call.
    callbacks.loadModelProfile = [owner](QString botId) {
        return throughDetailsHome<std::pair<QList<ModelProfile>, BotModelProfileAssignment>>(
            owner, [botId](Account &account) { return account.loadModelProfile(botId); });
    };
    // `specified` travels beside the two optionals and is not derived from them: an empty profile
    // or effort is forwarded as empty, together with whatever flag the caller gave.
    callbacks.assignModelProfile = [owner](QString botId, std::optional<QString> profileId,
                                           std::optional<QString> effort, bool specified) {
        return throughDetailsHome<BotModelProfileAssignment>(
            owner, [botId, profileId, effort, specified](Account &account) {
                return account.assignModelProfile(botId, profileId, effort, specified);
            });
    };
    callbacks.loadTeachingSkills = [owner](QString botId) {
        return throughDetailsHome<QList<TeachingSkill>>(
            owner, [botId](Account &account) { return account.loadTeachingSkills(botId); });
    };
    callbacks.readTeachingSkill = [owner](QString botId, QString skillId) {
        return throughDetailsHome<TeachingSkill>(owner, [botId, skillId](Account &account) {
            return account.readTeachingSkill(botId, skillId);
        });
    };
    callbacks.deleteTeachingSkill = [owner](QString botId, QString skillId) {
        return throughDetailsHome<void>(owner, [botId, skillId](Account &account) {
            return account.deleteTeachingSkill(botId, skillId);
        });
    };
    callbacks.loadTeachingSessions = [owner](QString botId) {
        return throughDetailsHome<QList<TeachingSessionSummary>>(
            owner, [botId](Account &account) { return account.loadTeachingSessions(botId); });
    };
    // From here on the session operations are addressed by session id alone; the bot id was needed
    // only to list the sessions.
    callbacks.readTeachingSession = [owner](QString sessionId) {
        return throughDetailsHome<TeachingSession>(owner, [sessionId](Account &account) {
            return account.readTeachingSession(sessionId);
        });
    };
    // Returns the session as the account call gives it back, as the removal below does, so the
    // caller can show the result without reading it again.
    callbacks.updateTeachingStepExplanation = [owner](QString sessionId, QString stepId,
                                                      std::optional<QString> explanation) {
        return throughDetailsHome<TeachingSession>(
            owner, [sessionId, stepId, explanation](Account &account) {
                return account.updateTeachingStepExplanation(sessionId, stepId, explanation);
            });
    };
    callbacks.removeTeachingStep = [owner](QString sessionId, QString stepId) {
        return throughDetailsHome<TeachingSession>(owner, [sessionId, stepId](Account &account) {
            return account.removeTeachingStep(sessionId, stepId);
        });
    };
    callbacks.saveTeachingSkill = [owner](QString sessionId, QString name, QString instructions) {
        return throughDetailsHome<TeachingSkill>(
            owner, [sessionId, name, instructions](Account &account) {
                return account.saveTeachingSkill(sessionId, name, instructions);
            });
    };
    // Takes no bot id, unlike the other list loaders here.
    callbacks.loadConnectors = [owner] {
        return throughDetailsHome<QList<Connector>>(
            owner, [](Account &account) { return account.loadConnectors(); });
    };
    // Messages and handoffs have separate positions, which are forwarded side by side and must not
    // be swapped: both are 64-bit integers, so the compiler would not notice.
    callbacks.loadPeerActivity = [owner](QString botId, std::int64_t afterMessage,
                                         std::int64_t afterHandoff) {
        return throughDetailsHome<PeerActivitySnapshot>(
            owner, [botId, afterMessage, afterHandoff](Account &account) {
                return account.loadPeerActivity(botId, afterMessage, afterHandoff);
            });
    };
    callbacks.openBusinessSetup = [owner](QString botId) {
        return throughDetailsHome<void>(
            owner, [botId](Account &account) { return account.openBusinessSetup(botId); });
    };
}

} // namespace orvo
