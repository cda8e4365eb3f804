/*
 * Declares the teaching gateway that works through HTTP-style requests, covering recording
 * control, step review and saved skills. Callers normally start a session, pause or resume it,
 * stop it for review, and then save it as a skill; the server keeps track of that order, as this
 * class stores no session state.
 */
#pragma once

#include "services/control_plane/gateway/control_plane_requester.h"
#include "services/control_plane/teaching/teaching.h"

namespace orvo {

// Teaching sessions and saved skills over a gateway's JSON call.
class TeachingApi final : public TeachingGateway {
public:
    explicit TeachingApi(ControlPlaneRequester request);

    QCoro::Task<TeachingSession>
    startTeachingSessionWithCaptureBarrier(QString botId, std::int64_t leaseGeneration,
                                           std::optional<QString> captureBarrier) override;
    QCoro::Task<TeachingSession>
    pauseTeachingSessionWithCaptureBarrier(QString sessionId,
                                           std::optional<QString> captureBarrier) override;
    QCoro::Task<TeachingSession>
    resumeTeachingSessionWithCaptureBarrier(QString sessionId,
                                            std::optional<QString> captureBarrier) override;
    QCoro::Task<TeachingSession>
    stopTeachingSessionWithCaptureBarrier(QString sessionId,
                                          std::optional<QString> captureBarrier) override;
    QCoro::Task<TeachingSession> getTeachingSession(QString sessionId) override;
    // Makes one to three requests in turn, so the sessions may come from replies taken at slightly
    // different moments.
    QCoro::Task<QList<TeachingSessionSummary>> listTeachingSessions(QString botId) override;
    QCoro::Task<TeachingSession> removeTeachingStep(QString sessionId, QString stepId) override;
    QCoro::Task<TeachingSession>
    updateTeachingStepExplanation(QString sessionId, QString stepId,
                                  std::optional<QString> explanation) override;
    QCoro::Task<TeachingSkill> saveTeachingSkill(QString sessionId, QString name,
                                                 QString instructions) override;
    QCoro::Task<TeachingSkill> getTeachingSkill(QString botId, QString skillId) override;
    QCoro::Task<QList<TeachingSkill>> listTeachingSkills(QString botId) override;
    // Completes without a value; any reply that does not confirm the deletion arrives as an
    // exception.
    QCoro::Task<> deleteTeachingSkill(QString botId, QString skillId) override;

private:
    // `action` must be "pause", "resume" or "stop"; the three public methods pass these as fixed
    // words.
    QCoro::Task<TeachingSession> teachingAction(QString sessionId, QString action,
                                                std::optional<QString> captureBarrier);

    // The only member, set once in the constructor and used by every request.
    ControlPlaneRequester m_request;
};

} // namespace orvo
