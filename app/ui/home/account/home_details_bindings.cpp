#include "ui/home/account/home_details_bindings.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/chat_panel_inputs.h"
#include "ui/home/home_state.h"

#include <QPointer>

namespace orvo {
namespace {

using DetailsHome = QPointer<OrvoHomeState>;

const QString kDetailsEnded = QStringLiteral("Your Orvo session has ended.");

QString detailsBotId(const Json &arguments)
{
    const std::optional<QString> botId = json::stringOrNone(json::member(arguments, "bot_id"));
    if (!botId || botId->isEmpty())
        throw ControlPlaneException(QStringLiteral("Choose a teammate first."));
    return *botId;
}

// A text argument; absent or of another type reads as empty, which the gateway's own checks
// refuse where an id is needed.
QString detailsText(const Json &arguments, const char *key)
{
    return json::stringOrNone(json::member(arguments, key)).value_or(QString());
}

std::int64_t detailsCursor(const Json &arguments, const char *key)
{
    const Json &value = json::member(arguments, key);
    if (value.is_null())
        return 0;
    const std::optional<std::int64_t> cursor = json::toInt64(value);
    if (!cursor)
        throw ControlPlaneException(QStringLiteral("The peer activity cursor is invalid."));
    return *cursor;
}

HomeAccountCallbacks &detailsCallbacksOf(const DetailsHome &home)
{
    if (!home)
        throw ControlPlaneException(kDetailsEnded);
    return home->accountCallbacks;
}

template <typename Record> Json detailsList(const QList<Record> &records)
{
    Json list = Json::array();
    for (const Record &record : records)
        list.push_back(record.toJson());
    return list;
}

QCoro::Task<Json> detailsLoadModelProfile(DetailsHome home, Json arguments)
{
    const QString botId = detailsBotId(arguments);
    QCoro::Task<std::pair<QList<ModelProfile>, BotModelProfileAssignment>> loading =
        detailsCallbacksOf(home).loadModelProfile(botId);
    const auto [profiles, assignment] = co_await std::move(loading);
    co_return Json{{"profiles", detailsList(profiles)}, {"assignment", assignment.toJson()}};
}

QCoro::Task<Json> detailsAssignModelProfile(DetailsHome home, Json arguments)
{
    const QString botId = detailsBotId(arguments);
    QCoro::Task<BotModelProfileAssignment> assigning = detailsCallbacksOf(home).assignModelProfile(
        botId, json::stringOrNone(json::member(arguments, "profile_id")),
        json::stringOrNone(json::member(arguments, "reasoning_effort")),
        json::isTrue(json::member(arguments, "reasoning_effort_specified")));
    const BotModelProfileAssignment assignment = co_await std::move(assigning);
    co_return assignment.toJson();
}

// The teaching calls that answer one session.
enum class DetailsSessionCall { read, removeStep, updateExplanation };

QCoro::Task<Json> detailsSessionCall(DetailsHome home, DetailsSessionCall call, Json arguments)
{
    const QString sessionId = detailsText(arguments, "session_id");
    HomeAccountCallbacks &callbacks = detailsCallbacksOf(home);
    std::optional<QCoro::Task<TeachingSession>> running;
    switch (call) {
    case DetailsSessionCall::read:
        running.emplace(callbacks.readTeachingSession(sessionId));
        break;
    case DetailsSessionCall::removeStep:
        running.emplace(callbacks.removeTeachingStep(sessionId, detailsText(arguments, "step_id")));
        break;
    case DetailsSessionCall::updateExplanation:
        running.emplace(callbacks.updateTeachingStepExplanation(
            sessionId, detailsText(arguments, "step_id"), detailsText(arguments, "explanation")));
        break;
    }
    const TeachingSession session = co_await std::move(*running);
    co_return Json{{"session", session.toJson()}};
}

QCoro::Task<Json> detailsLoadTeachingSessions(DetailsHome home, Json arguments)
{
    const QString botId = detailsBotId(arguments);
    QCoro::Task<QList<TeachingSessionSummary>> loading =
        detailsCallbacksOf(home).loadTeachingSessions(botId);
    const QList<TeachingSessionSummary> sessions = co_await std::move(loading);
    co_return Json{{"sessions", detailsList(sessions)}};
}

QCoro::Task<Json> detailsSaveTeachingSkill(DetailsHome home, Json arguments)
{
    QCoro::Task<TeachingSkill> saving = detailsCallbacksOf(home).saveTeachingSkill(
        detailsText(arguments, "session_id"), detailsText(arguments, "name"),
        detailsText(arguments, "instructions"));
    const TeachingSkill skill = co_await std::move(saving);
    co_return Json{{"skill", skill.toJson()}};
}

QCoro::Task<Json> detailsLoadTeachingSkills(DetailsHome home, Json arguments)
{
    const QString botId = detailsBotId(arguments);
    QCoro::Task<QList<TeachingSkill>> loading = detailsCallbacksOf(home).loadTeachingSkills(botId);
    const QList<TeachingSkill> skills = co_await std::move(loading);
    co_return Json{{"skills", detailsList(skills)}};
}

QCoro::Task<Json> detailsReadTeachingSkill(DetailsHome home, Json arguments)
{
    const QString botId = detailsBotId(arguments);
    QCoro::Task<TeachingSkill> reading =
        detailsCallbacksOf(home).readTeachingSkill(botId, detailsText(arguments, "skill_id"));
    const TeachingSkill skill = co_await std::move(reading);
    co_return Json{{"skill", skill.toJson()}};
}

QCoro::Task<Json> detailsDeleteTeachingSkill(DetailsHome home, Json arguments)
{
    const QString botId = detailsBotId(arguments);
    QCoro::Task<> deleting =
        detailsCallbacksOf(home).deleteTeachingSkill(botId, detailsText(arguments, "skill_id"));
    co_await std::move(deleting);
    co_return Json::object();
}

QCoro::Task<Json> detailsLoadConnectors(DetailsHome home)
{
    QCoro::Task<QList<Connector>> loading = detailsCallbacksOf(home).loadConnectors();
    const QList<Connector> listed = co_await std::move(loading);
    co_return connectors::connectorListJson(listed);
}

QCoro::Task<Json> detailsLoadPeerActivity(DetailsHome home, Json arguments)
{
    const QString botId = detailsBotId(arguments);
    const std::int64_t afterMessage = detailsCursor(arguments, "after_message_sequence");
    const std::int64_t afterHandoff = detailsCursor(arguments, "after_handoff_sequence");
    QCoro::Task<PeerActivitySnapshot> loading =
        detailsCallbacksOf(home).loadPeerActivity(botId, afterMessage, afterHandoff);
    const PeerActivitySnapshot snapshot = co_await std::move(loading);
    co_return snapshot.toJson();
}

} // namespace

void bindDetailsAccountCallbacks(OrvoHomeState &home, ChatDetailsCallbacks &callbacks)
{
    const DetailsHome owner(&home);
    const auto bind = [owner](QCoro::Task<Json> (*call)(DetailsHome, Json)) {
        return [owner, call](Json arguments) { return call(owner, std::move(arguments)); };
    };
    const auto bindSession = [owner](DetailsSessionCall call) {
        return [owner, call](Json arguments) {
            return detailsSessionCall(owner, call, std::move(arguments));
        };
    };
    callbacks.loadModelProfile = bind(detailsLoadModelProfile);
    callbacks.assignModelProfile = bind(detailsAssignModelProfile);
    callbacks.loadTeachingSessions = bind(detailsLoadTeachingSessions);
    callbacks.readTeachingSession = bindSession(DetailsSessionCall::read);
    callbacks.removeTeachingStep = bindSession(DetailsSessionCall::removeStep);
    callbacks.updateTeachingStepExplanation = bindSession(DetailsSessionCall::updateExplanation);
    callbacks.saveTeachingSkill = bind(detailsSaveTeachingSkill);
    callbacks.loadTeachingSkills = bind(detailsLoadTeachingSkills);
    callbacks.readTeachingSkill = bind(detailsReadTeachingSkill);
    callbacks.deleteTeachingSkill = bind(detailsDeleteTeachingSkill);
    callbacks.loadConnectors = [owner](Json) { return detailsLoadConnectors(owner); };
    callbacks.loadPeerActivity = bind(detailsLoadPeerActivity);
    callbacks.onOpenBusinessSetup = [owner](QString botId) {
        if (owner)
            owner->accountCallbacks.openBusinessSetup(botId);
    };
}

} // namespace orvo
