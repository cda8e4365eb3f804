#pragma once

#include "services/control_plane/account_settings/model_profiles.h"
#include "services/control_plane/bot_system/bot_system.h"
#include "services/control_plane/connectors/connectors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/peer_activity/peer_activity.h"
#include "services/control_plane/teaching/teaching.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace orvo {

class ControlPlaneGateway;

// Runs one operation of a server family on a gateway of its own, under a fresh session guard.
using ChatGatewayRunner =
    std::function<QCoro::Task<>(std::function<QCoro::Task<>(ControlPlaneGateway &)>)>;

template <typename T> using GatewayOperation = std::function<QCoro::Task<T>(ControlPlaneGateway &)>;

namespace gateway_runner_detail {
template <typename T>
QCoro::Task<> keepAnswer(GatewayOperation<T> operation, ControlPlaneGateway &gateway,
                         std::shared_ptr<std::optional<T>> answer)
{
    QCoro::Task<T> running = operation(gateway);
    answer->emplace(co_await std::move(running));
}
} // namespace gateway_runner_detail

// Runs `operation` through `runner` and yields its answer. A runner that is missing, or that
// completes without having run the operation, fails with `noAnswer`.
template <typename T>
QCoro::Task<T> runGatewayOperation(ChatGatewayRunner runner, GatewayOperation<T> operation,
                                   QString noAnswer)
{
    if (!runner)
        throw ControlPlaneException(noAnswer);
    auto answer = std::make_shared<std::optional<T>>();
    QCoro::Task<> running = runner([operation, answer](ControlPlaneGateway &gateway) {
        return gateway_runner_detail::keepAnswer<T>(operation, gateway, answer);
    });
    co_await std::move(running);
    if (!*answer)
        throw ControlPlaneException(noAnswer);
    co_return std::move(**answer);
}

using ModelProfileLoader =
    std::function<QCoro::Task<std::pair<QList<ModelProfile>, BotModelProfileAssignment>>(
        QString botId)>;
// Bot, profile (none: the account's default), effort (none clears the override), and whether
// the effort is sent at all.
using ModelProfileAssigner = std::function<QCoro::Task<BotModelProfileAssignment>(
    QString botId, std::optional<QString> profileId, std::optional<QString> effort,
    bool effortSpecified)>;

using TeachingSkillsLoader = std::function<QCoro::Task<QList<TeachingSkill>>(QString botId)>;
using TeachingSkillReader =
    std::function<QCoro::Task<TeachingSkill>(QString botId, QString skillId)>;
using TeachingSkillDeleter = std::function<QCoro::Task<>(QString botId, QString skillId)>;

using TeachingSessionsLoader =
    std::function<QCoro::Task<QList<TeachingSessionSummary>>(QString botId)>;
using TeachingSessionReader = std::function<QCoro::Task<TeachingSession>(QString sessionId)>;
// None clears the step's explanation.
using TeachingExplanationUpdater = std::function<QCoro::Task<TeachingSession>(
    QString sessionId, QString stepId, std::optional<QString> explanation)>;
using TeachingStepRemover =
    std::function<QCoro::Task<TeachingSession>(QString sessionId, QString stepId)>;
using TeachingSkillSaver = std::function<QCoro::Task<TeachingSkill>(QString sessionId, QString name,
                                                                    QString instructions)>;

// Both lists of the bot after the given sequences: message, then handoff.
using PeerActivityLoader = std::function<QCoro::Task<PeerActivitySnapshot>(
    QString botId, std::int64_t afterMessageSequence, std::int64_t afterHandoffSequence)>;
using ConnectorsLoader = std::function<QCoro::Task<QList<Connector>>()>;

// What the chat panel hands unchanged to the chat details dialog; an absent callback leaves its
// part of the dialog out or inactive.
struct ChatDetailsCallbacks {
    std::function<void()> onEditBot; // none without a recipient
    ModelProfileLoader loadModelProfile;
    ModelProfileAssigner assignModelProfile;
    TeachingSkillsLoader loadTeachingSkills;
    TeachingSkillReader readTeachingSkill;
    TeachingSkillDeleter deleteTeachingSkill;
    TeachingSessionsLoader loadTeachingSessions;
    TeachingSessionReader readTeachingSession;
    TeachingExplanationUpdater updateTeachingStepExplanation;
    TeachingStepRemover removeTeachingStep;
    TeachingSkillSaver saveTeachingSkill;
    // The memory view's requests, each on a gateway of its own; see runGatewayOperation.
    ChatGatewayRunner requestMemory;
    PeerActivityLoader loadPeerActivity;
    ConnectorsLoader loadConnectors;
    std::function<QCoro::Task<>(QString botId)> openBusinessSetup;
    // Given only while a server is configured.
    ChatGatewayRunner withMessagingGateway;
    ChatGatewayRunner withMailGateway;
    std::function<QCoro::Task<QString>(QString botId)> loadAutonomy;
    std::function<QCoro::Task<QString>(QString botId, QString autonomy)> saveAutonomy;
    std::function<QCoro::Task<std::optional<BotSystem>>(QString botId)> loadBotSystem;
    std::function<QCoro::Task<>(QString botId)> resetBotSystem;
};

} // namespace orvo
