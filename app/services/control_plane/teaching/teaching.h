#pragma once

#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Teaching a bot by demonstration: the server records the owner's input on the bot's computer as
// numbered steps of a session, which the owner reviews and saves as a named skill. The readers are
// strict: the first bad field rejects the whole value with a ControlPlaneException without status
// or code.
namespace orvo {

struct TeachingStep {
    QString id; // lower-case UUID
    std::int64_t stepNumber = 1;
    std::int64_t sourceSequence = 1;    // the capture's sequence the step began at
    std::shared_ptr<const Json> events; // a list of input-event objects, in the server's order
    std::optional<QString> explanation;

    // Fails with "The Orvo server returned an invalid teaching step.".
    static TeachingStep fromJson(const Json &value);
    // The server's keys, as fromJson reads them (null events give an empty list).
    Json toJson() const;
};

struct TeachingSession {
    QString id; // lower-case UUID
    QString botId;
    QString state;                    // "recording", "paused", "review" or "saved"
    std::int64_t leaseGeneration = 1; // the control lease it was recorded under
    QList<TeachingStep> steps;        // at most 200
    // The server's capture overflowed: the session can be stopped and reviewed, but neither
    // resumed nor saved as a skill.
    bool captureOverflow = false;

    bool isActive() const;
    TeachingSession copyWith(const QString &newState) const;

    // Fails with "The Orvo server returned an invalid teaching session.".
    static TeachingSession fromJson(const Json &value);
    Json toJson() const;
};

// One entry of a bot's session list; saved sessions are not listed.
struct TeachingSessionSummary {
    QString id; // lower-case UUID
    QString botId;
    QString state; // "recording", "paused" or "review"
    std::int64_t leaseGeneration = 1;
    std::int64_t stepCount = 0; // 0 to 200

    // Fails with "The Orvo server returned an invalid teaching-session list.".
    static TeachingSessionSummary fromJson(const Json &value);
    Json toJson() const;

    bool operator==(const TeachingSessionSummary &other) const = default;
};

struct TeachingSkillStep {
    std::int64_t stepNumber = 1;
    std::shared_ptr<const Json> events; // a list of input-event objects
    std::optional<QString> explanation;

    // Fails with "The Orvo server returned an invalid saved skill.".
    static TeachingSkillStep fromJson(const Json &value);
    Json toJson() const;
};

struct TeachingSkill {
    QString id; // lower-case UUID
    QString botId;
    QString name;
    QString instructions;
    QList<TeachingSkillStep> steps; // the demonstration, at most 200

    // Fails with "The Orvo server returned an invalid saved skill.".
    static TeachingSkill fromJson(const Json &value);
    // The steps under "demonstration", as the server nests them.
    Json toJson() const;
};

// What the desktop viewer does with teaching while it holds the control lease: the state changes,
// each marked with the capture barrier that the remote computer acknowledged (none once control
// is lost), and the reads that settle an uncertain outcome. Session ids are UUIDs, sent
// lower-cased (else "This teaching record ID is invalid.").
class TeachingCaptureBarrierGateway {
public:
    virtual ~TeachingCaptureBarrierGateway() = default;

    // A generation below 1 fails with "The control lease is invalid." before anything else.
    virtual QCoro::Task<TeachingSession>
    startTeachingSessionWithCaptureBarrier(QString botId, std::int64_t leaseGeneration,
                                           std::optional<QString> captureBarrier) = 0;
    virtual QCoro::Task<TeachingSession>
    pauseTeachingSessionWithCaptureBarrier(QString sessionId,
                                           std::optional<QString> captureBarrier) = 0;
    virtual QCoro::Task<TeachingSession>
    resumeTeachingSessionWithCaptureBarrier(QString sessionId,
                                            std::optional<QString> captureBarrier) = 0;
    virtual QCoro::Task<TeachingSession>
    stopTeachingSessionWithCaptureBarrier(QString sessionId,
                                          std::optional<QString> captureBarrier) = 0;
    virtual QCoro::Task<TeachingSession> getTeachingSession(QString sessionId) = 0;
    // Up to three pages of 50, in the order received.
    virtual QCoro::Task<QList<TeachingSessionSummary>> listTeachingSessions(QString botId) = 0;
};

// Everything of teaching: the viewer's part, the review of steps and the saved skills.
class TeachingGateway : public TeachingCaptureBarrierGateway {
public:
    virtual QCoro::Task<TeachingSession> removeTeachingStep(QString sessionId, QString stepId) = 0;
    // None clears the step's explanation.
    virtual QCoro::Task<TeachingSession>
    updateTeachingStepExplanation(QString sessionId, QString stepId,
                                  std::optional<QString> explanation) = 0;
    virtual QCoro::Task<TeachingSkill> saveTeachingSkill(QString sessionId, QString name,
                                                         QString instructions) = 0;
    virtual QCoro::Task<TeachingSkill> getTeachingSkill(QString botId, QString skillId) = 0;
    // At most 20.
    virtual QCoro::Task<QList<TeachingSkill>> listTeachingSkills(QString botId) = 0;
    virtual QCoro::Task<> deleteTeachingSkill(QString botId, QString skillId) = 0;
};

} // namespace orvo
