#include "ui/home/account/home_details_bindings.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/chat_panel_inputs.h"
#include "ui/home/home_state.h"

#include <QPointer>

namespace orvo {
namespace {

using DetailsHome = QPointer<OrvoHomeState>;

Json detailsOptional(const std::optional<QString> &text)
{
    return text ? json::fromString(*text) : Json(nullptr);
}

Json detailsStrings(const QStringList &texts)
{
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(json::fromString(text));
    return list;
}

Json detailsProfileJson(const ModelProfile &profile)
{
    return Json{{"id", json::fromString(profile.id)},
                {"name", json::fromString(profile.name)},
                {"provider", json::fromString(profile.provider)},
                {"model", json::fromString(profile.model)},
                {"enabled", profile.enabled},
                {"available", profile.available},
                {"is_default", profile.isDefault},
                {"reasoning_capabilities_verified", profile.reasoningCapabilitiesVerified},
                {"reasoning_efforts", detailsStrings(profile.reasoningEfforts)},
                {"default_reasoning_effort", detailsOptional(profile.defaultReasoningEffort)}};
}

Json detailsAssignmentJson(const BotModelProfileAssignment &assignment)
{
    return Json{{"profile_id", detailsOptional(assignment.profileId)},
                {"assigned_profile_id", detailsOptional(assignment.assignedProfileId)},
                {"is_default", assignment.isDefault},
                {"available", assignment.available},
                {"name", detailsOptional(assignment.name)},
                {"reasoning_capabilities_verified", assignment.reasoningCapabilitiesVerified},
                {"reasoning_efforts", detailsStrings(assignment.reasoningEfforts)},
                {"default_reasoning_effort", detailsOptional(assignment.defaultReasoningEffort)},
                {"reasoning_effort", detailsOptional(assignment.reasoningEffort)}};
}

QString detailsBotId(const Json &arguments)
{
    const std::optional<QString> botId = json::stringOrNone(json::member(arguments, "bot_id"));
    if (!botId || botId->isEmpty())
        throw ControlPlaneException(QStringLiteral("Choose a teammate first."));
    return *botId;
}

QCoro::Task<Json> detailsLoadModelProfile(DetailsHome home, Json arguments)
{
    const QString botId = detailsBotId(arguments);
    if (!home)
        throw ControlPlaneException(QStringLiteral("Your Orvo session has ended."));
    QCoro::Task<std::pair<QList<ModelProfile>, BotModelProfileAssignment>> loading =
        home->accountCallbacks.loadModelProfile(botId);
    const auto [profiles, assignment] = co_await std::move(loading);
    Json list = Json::array();
    for (const ModelProfile &profile : profiles)
        list.push_back(detailsProfileJson(profile));
    co_return Json{{"profiles", std::move(list)},
                   {"assignment", detailsAssignmentJson(assignment)}};
}

QCoro::Task<Json> detailsAssignModelProfile(DetailsHome home, Json arguments)
{
    const QString botId = detailsBotId(arguments);
    if (!home)
        throw ControlPlaneException(QStringLiteral("Your Orvo session has ended."));
    QCoro::Task<BotModelProfileAssignment> assigning = home->accountCallbacks.assignModelProfile(
        botId, json::stringOrNone(json::member(arguments, "profile_id")),
        json::stringOrNone(json::member(arguments, "reasoning_effort")),
        json::isTrue(json::member(arguments, "reasoning_effort_specified")));
    const BotModelProfileAssignment assignment = co_await std::move(assigning);
    co_return detailsAssignmentJson(assignment);
}

} // namespace

void bindDetailsAccountCallbacks(OrvoHomeState &home, ChatDetailsCallbacks &callbacks)
{
    const DetailsHome owner(&home);
    callbacks.loadModelProfile = [owner](Json arguments) {
        return detailsLoadModelProfile(owner, std::move(arguments));
    };
    callbacks.assignModelProfile = [owner](Json arguments) {
        return detailsAssignModelProfile(owner, std::move(arguments));
    };
    callbacks.onOpenBusinessSetup = [owner](QString botId) {
        if (owner)
            owner->accountCallbacks.openBusinessSetup(botId);
    };
}

} // namespace orvo
