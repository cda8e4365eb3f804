/*
 * Forwards requests about teaching, connectors and peer activity to the gateway's services through
 * one shared runner, home_runners::runThenTestSession. The caller's arguments are copied into a
 * small lambda, the runner calls it with a gateway, and the resulting task goes back to the
 * caller. Nothing is stored in the home state here, so the results belong to whoever awaits them,
 * and failures reach that caller as exceptions. Peer activity differs in testing the session
 * before it asks.
 */
#include "ui/home/account/home_account.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/home/home_state.h"
#include "ui/home/runners/home_request_runners.h"

// The chat details' teaching drafts and reviews, saved skills, connectors and peer activity: plain
// calls whose late answers are dropped once the session ended, without bot checks.

namespace orvo {

// Returns the runner's task directly and is no coroutine itself. The lambda owns a copy of botId,
// because the parameter is gone once this method returns.
QCoro::Task<QList<TeachingSessionSummary>> HomeAccountCallbacks::loadTeachingSessions(QString botId)
{
    return home_runners::runThenTestSession<QList<TeachingSessionSummary>>(
        &m_home, [botId](ControlPlaneGateway &gateway) {
            return gateway.teaching().listTeachingSessions(botId);
        });
}

QCoro::Task<TeachingSession> HomeAccountCallbacks::readTeachingSession(QString sessionId)
{
    return home_runners::runThenTestSession<TeachingSession>(
        &m_home, [sessionId](ControlPlaneGateway &gateway) {
            return gateway.teaching().getTeachingSession(sessionId);
        });
}

QCoro::Task<TeachingSession> HomeAccountCallbacks::removeTeachingStep(QString sessionId,
                                                                      QString stepId)
{
    return home_runners::runThenTestSession<TeachingSession>(
        &m_home, [sessionId, stepId](ControlPlaneGateway &gateway) {
            return gateway.teaching().removeTeachingStep(sessionId, stepId);
        });
}

QCoro::Task<TeachingSession>
HomeAccountCallbacks::updateTeachingStepExplanation(QString sessionId, QString stepId,
                                                    std::optional<QString> explanation)
{
    return home_runners::runThenTestSession<TeachingSession>(
        &m_home, [sessionId, stepId, explanation](ControlPlaneGateway &gateway) {
            // A missing explanation is passed on as std::nullopt, not turned into an empty string.
            return gateway.teaching().updateTeachingStepExplanation(sessionId, stepId, explanation);
        });
}

// A skill is saved from its teaching session, whereas reading and deleting address it by bot and
// skill id.
QCoro::Task<TeachingSkill> HomeAccountCallbacks::saveTeachingSkill(QString sessionId, QString name,
                                                                   QString instructions)
{
    return home_runners::runThenTestSession<TeachingSkill>(
        &m_home, [sessionId, name, instructions](ControlPlaneGateway &gateway) {
            return gateway.teaching().saveTeachingSkill(sessionId, name, instructions);
        });
}

QCoro::Task<QList<TeachingSkill>> HomeAccountCallbacks::loadTeachingSkills(QString botId)
{
    return home_runners::runThenTestSession<QList<TeachingSkill>>(
        &m_home, [botId](ControlPlaneGateway &gateway) {
            return gateway.teaching().listTeachingSkills(botId);
        });
}

QCoro::Task<TeachingSkill> HomeAccountCallbacks::readTeachingSkill(QString botId, QString skillId)
{
    return home_runners::runThenTestSession<TeachingSkill>(
        &m_home, [botId, skillId](ControlPlaneGateway &gateway) {
            return gateway.teaching().getTeachingSkill(botId, skillId);
        });
}

// No value comes back, so an await that ends without an exception is the sign of success.
QCoro::Task<> HomeAccountCallbacks::deleteTeachingSkill(QString botId, QString skillId)
{
    return home_runners::runThenTestSession<void>(
        &m_home, [botId, skillId](ControlPlaneGateway &gateway) {
            return gateway.teaching().deleteTeachingSkill(botId, skillId);
        });
}

QCoro::Task<QList<Connector>> HomeAccountCallbacks::loadConnectors()
{
    return home_runners::runThenTestSession<QList<Connector>>(
        &m_home,
        [](ControlPlaneGateway &gateway) { return gateway.connectors().listConnectors(); });
}

// A coroutine, unlike its neighbours, so the exception thrown for an ended session reaches the
// caller at the co_await and not at the call.
QCoro::Task<PeerActivitySnapshot>
HomeAccountCallbacks::loadPeerActivity(QString botId, std::int64_t afterMessageSequence,
                                       std::int64_t afterHandoffSequence)
{
    // Tested before as well: the dialog reads again and again, and needs no request to learn
    // that the session ended.
    if (!m_home.sessionIsActive())
        throw ControlPlaneException(home_runners::kRunnerSessionEnded);
    QCoro::Task<PeerActivitySnapshot> loading =
        home_runners::runThenTestSession<PeerActivitySnapshot>(
            &m_home,
            [botId, afterMessageSequence, afterHandoffSequence](ControlPlaneGateway &gateway) {
                // The two sequences change places: this method takes messages first, the gateway
                // handoffs first. Called with 12 and 5, it passes 5 and then 12. Both are 64-bit
                // integers, so the compiler would not notice a mix-up.
                return gateway.peerActivity().loadPeerActivity(botId, afterHandoffSequence,
                                                               afterMessageSequence);
            });
    co_return co_await std::move(loading);
}

} // namespace orvo
