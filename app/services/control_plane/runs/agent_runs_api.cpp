/*
 * Translates run operations into control-plane requests and turns the JSON replies back into run
 * records. Arguments are checked while the path and body are built, so a bad ID, cursor or answer
 * throws before anything is sent. Calls on an existing run share runsPath for the address, and
 * calls that return a run share runOf for the reply. Event pages use the second requester, whose
 * raw body goes to runs::eventPageOfReply. Closing an uncertain run and answering a question also
 * compare the reply with what was asked, which happens after the server has handled the request.
 */
#include "services/control_plane/runs/agent_runs_api.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/chat_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

#include <QSet>

namespace orvo {
namespace {

// Sent as the limit of an event page, so a run with 1200 events needs at least three calls, each
// continuing after the last seq received.
constexpr int kEventPageSize = 500;
// Compared with QString::size, which counts UTF-16 units, so a character outside the basic plane
// uses up two.
constexpr int kAnswerMaxUnits = kRunAnswerMaxLength;

// runPath refuses an ID that is no UUID, so building the path first stops a bad run ID before any
// request.
QString runsPath(const QString &runId)
{
    return QStringLiteral("/v1/runs/") + runs::runPath(runId);
}

AgentRun runOf(const Json &reply)
{
    return AgentRun::fromJson(json::member(reply, "run"));
}

// Lower-cases the IDs before looking for duplicates, so two spellings of one UUID count as the
// same. Three IDs of which two match give a set of two against a list of three, and the call
// throws. The order is kept, and an empty list passes.
QStringList checkedAttachmentIds(const QStringList &attachmentIds)
{
    QStringList lowered;
    lowered.reserve(attachmentIds.size());
    for (const QString &id : attachmentIds) {
        if (!isUuid(id))
            throw ControlPlaneException(QStringLiteral("This attachment ID is invalid."));
        lowered.append(id.toLower());
    }
    if (QSet<QString>(lowered.cbegin(), lowered.cend()).size() != lowered.size())
        throw ControlPlaneException(QStringLiteral("Attachment IDs must be unique."));
    return lowered;
}

} // namespace

AgentRunsApi::AgentRunsApi(ControlPlaneRequester request, ControlPlaneTextRequester pages)
    : m_request(std::move(request)), m_pages(std::move(pages))
{}

// The arguments are taken by value because the coroutine's frame then owns them across co_await,
// where a reference could dangle. clientNonce is passed on as given; nothing here creates or
// checks it.
QCoro::Task<AgentRun> AgentRunsApi::submitRun(QString botId, QStringList attachmentIds,
                                              QString clientNonce, QString conversationId,
                                              QString prompt, std::optional<QString> replyTo,
                                              std::optional<Json> context)
{
    const QStringList attachments = checkedAttachmentIds(attachmentIds);
    const QString path =
        QStringLiteral("/v1/computers/") + control_plane::botPath(botId) + QStringLiteral("/runs");
    Json body = Json::object();
    body["conversation_id"] = json::fromString(conversationId);
    body["client_nonce"] = json::fromString(clientNonce);
    body["prompt"] = json::fromString(prompt);
    // An empty attachment list leaves its key out of the body, as do an absent replyTo and context
    // below.
    if (!attachments.isEmpty()) {
        Json ids = Json::array();
        for (const QString &id : attachments)
            ids.push_back(json::fromString(id));
        body["attachment_ids"] = std::move(ids);
    }
    if (replyTo)
        body["reply_to"] = json::fromString(*replyTo);
    if (context)
        body["context"] = std::move(*context);
    const Json reply =
        co_await chatRequest(m_request, QStringLiteral("POST"), path, std::move(body), std::nullopt,
                             chat_errors::Tables{.chatRoute = false});
    co_return runOf(reply);
}

QCoro::Task<AgentRun> AgentRunsApi::getRun(QString runId)
{
    const QString path = runsPath(runId);
    const Json reply = co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt);
    co_return runOf(reply);
}

QCoro::Task<QList<AgentRunEvent>> AgentRunsApi::getRunEvents(QString runId,
                                                             std::int64_t afterSequence)
{
    // Zero is the lowest cursor and covers a run from its start, since the page reader accepts no
    // seq below 1.
    if (afterSequence < 0)
        throw ControlPlaneException(QStringLiteral("The run event page cursor is invalid."));
    const QString path = runsPath(runId) + QStringLiteral("/events");
    form::QueryPairs query = {{QStringLiteral("after_seq"), QString::number(afterSequence)},
                              {QStringLiteral("limit"), QString::number(kEventPageSize)}};
    const QByteArray reply =
        co_await m_pages(QStringLiteral("GET"), path, std::nullopt, std::move(query));
    co_return runs::eventPageOfReply(reply);
}

// The reply is not checked for a cancelled status, so the status of the returned run is what tells
// whether the run has stopped.
QCoro::Task<AgentRun> AgentRunsApi::cancelRun(QString runId)
{
    const QString path = runsPath(runId) + QStringLiteral("/cancel");
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, Json::object(), std::nullopt);
    co_return runOf(reply);
}

QCoro::Task<AgentRun> AgentRunsApi::closeUncertainRun(QString runId)
{
    const QString path = runsPath(runId) + QStringLiteral("/close-uncertain");
    // Lower-cased for the comparison with the reply, so a run ID passed in upper case still
    // matches.
    const QString expectedId = runId.toLower();
    Json body = Json::object();
    body["acknowledge_unknown_outcome"] = true;
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    const AgentRun run = runOf(reply);
    // The request has been made by now, so this exception means the acknowledgement is
    // unconfirmed, not that the server left the run unchanged.
    if (run.id != expectedId || !run.closedWithUnknownOutcome())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server did not confirm the unknown-outcome acknowledgement."));
    co_return run;
}

QCoro::Task<> AgentRunsApi::answerRunQuestion(QString runId, QString questionId, QString answer)
{
    if (!isUuid(questionId))
        throw ControlPlaneException(QStringLiteral("This question ID is invalid."));
    // An answer of exactly the maximum length passes. The text is only tested for blankness and is
    // sent untrimmed.
    if (text::isBlank(answer) || answer.size() > kAnswerMaxUnits)
        throw ControlPlaneException(QStringLiteral("Enter an answer before sending."));
    const QString path = runsPath(runId) + QStringLiteral("/answer");
    const QString expectedQuestion = questionId.toLower();
    const QString expectedRun = runId.toLower();
    Json body = Json::object();
    body["question_id"] = json::fromString(expectedQuestion);
    body["answer"] = json::fromString(answer);
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    // The reply is read only to confirm that the answer reached this question of this run; the
    // record itself is dropped.
    const RunQuestion question = RunQuestion::fromJson(json::member(reply, "question"));
    if (question.id != expectedQuestion || question.runId != expectedRun)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server answered a different question."));
}

QCoro::Task<bool> AgentRunsApi::agentRunsAvailable()
{
    const Json reply = co_await m_request(QStringLiteral("GET"), QStringLiteral("/v1/settings"),
                                          std::nullopt, std::nullopt);
    const Json &agentRuns = json::member(json::member(reply, "settings"), "agent_runs");
    // The type is tested first because get<bool> throws on a value that is no boolean. A 1 or the
    // string "true" therefore counts as unavailable, while a failed request still reaches the
    // caller as an exception.
    co_return agentRuns.is_boolean() && agentRuns.get<bool>();
}

} // namespace orvo
