/*
 * Carries out the teaching calls: it checks the IDs, builds a path under either the session or the
 * bot's computer, awaits the requester and parses the reply. Calls that change a session return
 * the session as the server now reports it, so callers can replace their copy. Pause, resume and
 * stop share one coroutine, while listing sessions follows cursors over several requests. The
 * object keeps nothing between calls except the requester.
 */
#include "services/control_plane/teaching/teaching_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/record_reader.h"

#include <QSet>

namespace orvo {
namespace {

// Together with the page size this caps a listing at 3 × 50 = 150 sessions.
constexpr int kMaxSessionPages = 3;
constexpr std::size_t kMaxSessionsPerPage = 50;
constexpr std::size_t kMaxSkills = 20;

const QString kSessions = QStringLiteral("/v1/teaching-sessions/");

// Session, step and skill ids alike.
QString teachingPath(const QString &id)
{
    // The check also keeps slashes and other path characters out of the URL, as callers join the
    // result into it directly.
    if (!isUuid(id))
        throw ControlPlaneException(QStringLiteral("This teaching record ID is invalid."));
    return id.toLower();
}

QString stepPath(const QString &sessionId, const QString &stepId)
{
    // Checked in its own statement so that the session ID is tested before the step ID; the order
    // of operands within one sum is not fixed.
    const QString session = teachingPath(sessionId);
    return kSessions + session + QStringLiteral("/steps/") + teachingPath(stepId);
}

TeachingSession sessionFrom(const Json &reply)
{
    // Replies wrap the session in a "session" member, and the strict reader then rejects a
    // malformed one.
    return TeachingSession::fromJson(json::member(reply, "session"));
}

TeachingSkill skillFrom(const Json &reply)
{
    return TeachingSkill::fromJson(json::member(reply, "skill"));
}

// One page of sessions, appended to `sessions`; gives its lower-cased next cursor.
std::optional<QString> appendSessionPage(const Json &reply, const QString &botId,
                                         QList<TeachingSessionSummary> &sessions)
{
    const reply::RecordReader read(reply, QStringLiteral("teaching-session list"));
    const Json &entries = read.list("sessions", kMaxSessionsPerPage);
    const std::optional<QString> cursor = read.optionalLowerUuid("next_cursor");
    const Json &truncated = read["truncated"];
    // A page marked truncated must say where to go on: true without a cursor is rejected, while
    // true with a cursor, false, or a value that is not a boolean passes.
    read.require(!(truncated.is_boolean() && truncated.get<bool>() && !cursor));
    // Collected apart from `sessions`, so a bad entry or a foreign bot throws before anything is
    // appended.
    QList<TeachingSessionSummary> page;
    for (const Json &entry : entries)
        page.append(TeachingSessionSummary::fromJson(entry));
    for (const TeachingSessionSummary &summary : page) {
        if (summary.botId != botId)
            throw ControlPlaneException(
                QStringLiteral("The Orvo server returned a teaching session for another bot."));
    }
    sessions.append(page);
    return cursor;
}

} // namespace

TeachingApi::TeachingApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<TeachingSession>
TeachingApi::startTeachingSessionWithCaptureBarrier(QString botId, std::int64_t leaseGeneration,
                                                    std::optional<QString> captureBarrier)
{
    // Tested before the path is built, so a bad generation is reported ahead of a bad bot ID.
    if (leaseGeneration < 1)
        throw ControlPlaneException(QStringLiteral("The control lease is invalid."));
    const QString path = control_plane::computerPath(botId) + QStringLiteral("/teaching-sessions");
    Json body = Json::object();
    // The request calls this "generation", while replies call it "lease_generation".
    body["generation"] = leaseGeneration;
    // Without a barrier the key is left out, not sent as null.
    if (captureBarrier)
        body["capture_barrier"] = json::fromString(*captureBarrier);
    co_return sessionFrom(
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt));
}

// Shared by pause, resume and stop, which differ only in the last part of the path. Without a
// barrier the body is still sent, as an empty object.
QCoro::Task<TeachingSession> TeachingApi::teachingAction(QString sessionId, QString action,
                                                         std::optional<QString> captureBarrier)
{
    // The action goes into the path as it stands, so anything but these three words is refused
    // before a request is made.
    if (action != QLatin1String("pause") && action != QLatin1String("resume") &&
        action != QLatin1String("stop"))
        throw ControlPlaneException(QStringLiteral("This teaching action is invalid."));
    const QString path = kSessions + teachingPath(sessionId) + QLatin1Char('/') + action;
    Json body = Json::object();
    if (captureBarrier)
        body["capture_barrier"] = json::fromString(*captureBarrier);
    co_return sessionFrom(
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt));
}

QCoro::Task<TeachingSession>
TeachingApi::pauseTeachingSessionWithCaptureBarrier(QString sessionId,
                                                    std::optional<QString> captureBarrier)
{
    // Not a coroutine itself: it hands back the task of teachingAction, so errors surface when
    // that task is awaited.
    return teachingAction(std::move(sessionId), QStringLiteral("pause"), std::move(captureBarrier));
}

QCoro::Task<TeachingSession>
TeachingApi::resumeTeachingSessionWithCaptureBarrier(QString sessionId,
                                                     std::optional<QString> captureBarrier)
{
    return teachingAction(std::move(sessionId), QStringLiteral("resume"),
                          std::move(captureBarrier));
}

QCoro::Task<TeachingSession>
TeachingApi::stopTeachingSessionWithCaptureBarrier(QString sessionId,
                                                   std::optional<QString> captureBarrier)
{
    return teachingAction(std::move(sessionId), QStringLiteral("stop"), std::move(captureBarrier));
}

QCoro::Task<TeachingSession> TeachingApi::getTeachingSession(QString sessionId)
{
    const QString path = kSessions + teachingPath(sessionId);
    co_return sessionFrom(
        co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt));
}

// Requests pages one after another until a reply has no cursor or three pages are read. A failure
// on a later page discards the earlier ones. m_request is used again after each reply, so this
// object must outlive the task.
QCoro::Task<QList<TeachingSessionSummary>> TeachingApi::listTeachingSessions(QString botId)
{
    QList<TeachingSessionSummary> sessions;
    QSet<QString> seenCursors;
    std::optional<QString> cursor;
    for (int page = 0; page < kMaxSessionPages; ++page) {
        const QString path =
            control_plane::computerPath(botId) + QStringLiteral("/teaching-sessions");
        // Must agree with kMaxSessionsPerPage: appendSessionPage rejects a page with more entries
        // than that.
        form::QueryPairs query = {{QStringLiteral("limit"), QStringLiteral("50")}};
        if (cursor)
            query.emplace_back(QStringLiteral("cursor"), *cursor);
        const Json reply =
            co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::move(query));
        // When the third page still gives a cursor, the loop simply ends and the sessions read so
        // far are returned without an error.
        cursor = appendSessionPage(reply, botId, sessions);
        if (!cursor)
            break;
        // A server that hands out a cursor again would page in a circle.
        if (seenCursors.contains(*cursor))
            throw ControlPlaneException(
                QStringLiteral("The Orvo server returned a repeated teaching-session cursor."));
        // If page one gives cursor A and page two gives A again, the second is caught above.
        // Cursors are lower-cased on reading, so a change of case does not hide a repeat.
        seenCursors.insert(*cursor);
    }
    co_return sessions;
}

QCoro::Task<TeachingSession> TeachingApi::removeTeachingStep(QString sessionId, QString stepId)
{
    const QString path = stepPath(sessionId, stepId);
    co_return sessionFrom(
        co_await m_request(QStringLiteral("DELETE"), path, std::nullopt, std::nullopt));
}

QCoro::Task<TeachingSession>
TeachingApi::updateTeachingStepExplanation(QString sessionId, QString stepId,
                                           std::optional<QString> explanation)
{
    const QString path = stepPath(sessionId, stepId);
    Json body = Json::object();
    // The key is sent even without an explanation: null asks for it to be cleared, whereas an
    // absent key would not say so.
    body["explanation"] = explanation ? json::fromString(*explanation) : Json(nullptr);
    co_return sessionFrom(
        co_await m_request(QStringLiteral("PATCH"), path, std::move(body), std::nullopt));
}

QCoro::Task<TeachingSkill> TeachingApi::saveTeachingSkill(QString sessionId, QString name,
                                                          QString instructions)
{
    const QString path = kSessions + teachingPath(sessionId) + QStringLiteral("/skills");
    Json body = Json::object();
    body["name"] = json::fromString(name);
    body["instructions"] = json::fromString(instructions);
    co_return skillFrom(
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt));
}

QCoro::Task<TeachingSkill> TeachingApi::getTeachingSkill(QString botId, QString skillId)
{
    // Resolved before the skill ID is checked, so a failure over the bot is reported first.
    const QString bot = control_plane::computerPath(botId);
    const QString path = bot + QStringLiteral("/skills/") + teachingPath(skillId);
    co_return skillFrom(
        co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt));
}

QCoro::Task<QList<TeachingSkill>> TeachingApi::listTeachingSkills(QString botId)
{
    const QString path = control_plane::computerPath(botId) + QStringLiteral("/skills");
    const Json reply = co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt);
    const Json &entries = json::member(reply, "skills");
    // Exactly 20 skills pass; 21 reject the whole reply before any is parsed.
    if (!entries.is_array() || entries.size() > kMaxSkills)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid saved skills list."));
    QList<TeachingSkill> skills;
    for (const Json &entry : entries)
        skills.append(TeachingSkill::fromJson(entry));
    co_return skills;
}

QCoro::Task<> TeachingApi::deleteTeachingSkill(QString botId, QString skillId)
{
    const QString bot = control_plane::computerPath(botId);
    // Kept in a variable because the lower-case ID is needed twice: in the path and to match the
    // reply.
    const QString skill = teachingPath(skillId);
    const Json reply =
        co_await m_request(QStringLiteral("DELETE"), bot + QStringLiteral("/skills/") + skill,
                           std::nullopt, std::nullopt);
    const Json &deleted = json::member(reply, "deleted");
    // Success needs both a boolean true and the ID that was asked for. A reply of true for another
    // skill therefore throws, and the caller cannot take the deletion as done.
    if (!deleted.is_boolean() || !deleted.get<bool>() ||
        json::stringOrNone(json::member(reply, "id")) != skill)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server did not confirm skill deletion."));
}

} // namespace orvo
