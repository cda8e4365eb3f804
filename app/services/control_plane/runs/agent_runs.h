#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// Agent runs as the control plane reports them: a chat message to a bot becomes a run, and every
// step the bot takes is a numbered run event. The readers are strict: the first bad field rejects
// the whole value with a ControlPlaneException without status or code.
namespace orvo {

enum class AgentRunStatus {
    queued,
    running,
    waitingForChild,
    needsReconciliation, // stopped with an unknown outcome; no new message until acknowledged
    completed,
    failed,
    cancelled,
    closedUncertain, // ended after the owner acknowledged the unknown outcome
};

// The wire name ("waiting_for_child", ...).
QString agentRunStatusName(AgentRunStatus status);
std::optional<AgentRunStatus> agentRunStatusNamed(const QString &name);

struct AgentRun {
    QString id; // lower-case UUID
    QString botId;
    QString conversationId; // the server conversation of the bot's workspace
    AgentRunStatus status = AgentRunStatus::queued;
    Instant createdAt;

    bool isActive() const;
    bool needsReconciliation() const { return status == AgentRunStatus::needsReconciliation; }
    bool closedWithUnknownOutcome() const { return status == AgentRunStatus::closedUncertain; }

    // Fails with "The Orvo server returned an invalid agent run.".
    static AgentRun fromJson(const Json &value);

    bool operator==(const AgentRun &other) const = default;
};

struct AgentRunEvent {
    std::int64_t seq = 0; // at least 1 within its run
    QString eventType;
    std::shared_ptr<const Json> dataJson; // always an object
    Instant createdAt;
    std::optional<bool> addressable; // none: the chat view decides

    const Json &data() const;

    // Fails with "The Orvo server returned an invalid run event.".
    static AgentRunEvent fromJson(const Json &value);
};

// The longest answer to a run's question, in UTF-16 code units: the gateway refuses a longer one
// and the question prompt's field stops there.
inline constexpr int kRunAnswerMaxLength = 4096;

// A question that a running bot asks its owner.
struct RunQuestion {
    QString id;    // lower-case UUID
    QString runId; // lower-case UUID
    QString question;
    QStringList options; // at most 10, none empty, in the server's order

    // A value that is no object fails with "The Orvo server returned invalid run question.",
    // any other fault with "The Orvo server returned an invalid question.".
    static RunQuestion fromJson(const Json &value);

    bool operator==(const RunQuestion &other) const = default;
};

// One page of a conversation's runs, newest first as the server orders them.
struct RunHistoryPage {
    QList<AgentRun> runs;
    std::optional<QString> nextBefore; // the run id to pass as "before" for the next older page
    // The reply carried a boolean "has_more": the server also keeps the chat state of runs.
    bool hasMoreReported = false;
};

namespace runs {

// A server time: seconds since the epoch (integer or real, to whole milliseconds, halves away
// from zero, UTC) or an ISO 8601 text (without a zone read as local time); none otherwise.
std::optional<Instant> timestamp(const Json &value);

// The "events" of a run-event page, in the server's order. Fails with "The Orvo server returned
// invalid run events." when it is no list, and with the event's sentence at the first bad entry.
QList<AgentRunEvent> eventPage(const Json &reply);
// The reply's body read with the On-Demand parser: the same events and the same failures as the
// JSON call's reading of the body followed by eventPage ("The Orvo server returned invalid JSON."
// for a body that is not a JSON object).
QList<AgentRunEvent> eventPageOfReply(const QByteArray &body);

// The run id checked as a UUID (else "This run ID is invalid.") and lower-cased, ready for a path.
QString runPath(const QString &runId);

} // namespace runs

// The run operations of the control plane: start, read back and steer runs.
class AgentRunsGateway {
public:
    virtual ~AgentRunsGateway() = default;

    // `replyTo` is a message id; `context` the wire form of a ChatContextRef (or the object saved
    // with a restored send). Both are sent unchanged when given.
    virtual QCoro::Task<AgentRun> submitRun(QString botId, QStringList attachmentIds,
                                            QString clientNonce, QString conversationId,
                                            QString prompt, std::optional<QString> replyTo,
                                            std::optional<Json> context) = 0;
    virtual QCoro::Task<AgentRun> getRun(QString runId) = 0;
    // Up to 500 events after `afterSequence`; a full page means more may follow.
    virtual QCoro::Task<QList<AgentRunEvent>> getRunEvents(QString runId,
                                                           std::int64_t afterSequence = 0) = 0;
    // The run as the server has it after the request; it may still be active.
    virtual QCoro::Task<AgentRun> cancelRun(QString runId) = 0;
    virtual QCoro::Task<AgentRun> closeUncertainRun(QString runId) = 0;
    // The answer is sent untrimmed.
    virtual QCoro::Task<> answerRunQuestion(QString runId, QString questionId, QString answer) = 0;
    // False for any reply shape but "settings"."agent_runs" true; fails only when the request does.
    virtual QCoro::Task<bool> agentRunsAvailable() = 0;
};

} // namespace orvo
