// The home's teammate operations: the bot editor and what the home does with its result, the
// server creation behind the editor, deleting a teammate with its computer, and opening one.
#include "ui/home/home_state.h"

#include "core/clock.h"
#include "core/completion.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "services/control_plane/account_settings/account_settings.h"
#include "services/store/app_store.h"
#include "ui/bot_editor/bot_editor.h"
#include "ui/home/home_tasks.h"

#include <QWidget>

namespace orvo {
namespace {

constexpr int kNewBotMemoryMb = 4096;

const QString kEditorSessionEnded = QStringLiteral("Your Orvo session has ended. Sign in again.");

QCoro::Task<QList<ModelProfile>> homeLoadModelProfiles(QPointer<OrvoHomeState> home,
                                                       SessionGuard guard)
{
    if (!home || !guard())
        throw ControlPlaneException(kEditorSessionEnded);
    QCoro::Task<QList<ModelProfile>> listing = home->withControlPlane<QList<ModelProfile>>(
        [](ControlPlaneGateway &gateway) { return gateway.accountSettings().listModelProfiles(); });
    QList<ModelProfile> profiles = co_await std::move(listing);
    if (!home || !guard())
        throw ControlPlaneException(kEditorSessionEnded);
    co_return profiles;
}

QCoro::Task<> homeCreateServerBot(QPointer<OrvoHomeState> home, SessionGuard guard, Bot bot,
                                  std::optional<QString> profileId, std::optional<QString> effort,
                                  bool effortChosen)
{
    if (!home)
        throw BotCreationFailure(kEditorSessionEnded, false);
    QCoro::Task<> creating =
        home->createServerBot(std::move(bot), profileId, effort, effortChosen, guard);
    co_await std::move(creating);
}

// The assignment the server reports is the one the user chose.
bool homeAssignmentMatches(const BotModelProfileAssignment &assignment,
                           const std::optional<QString> &profileId,
                           const std::optional<QString> &effort, bool effortChosen)
{
    const bool profileMatches =
        profileId ? assignment.profileId &&
                        assignment.profileId->compare(*profileId, Qt::CaseInsensitive) == 0 &&
                        assignment.available
                  : assignment.isDefault;
    return profileMatches && (!effortChosen || assignment.reasoningEffort == effort);
}

// The bot under the identity the server keeps for it; the colour stays the local one.
Bot homeBotWithWorkspace(Bot bot, const BotWorkspace &workspace)
{
    bot.name = workspace.name;
    bot.description = workspace.description;
    bot.instructions = workspace.instructions;
    return bot;
}

} // namespace

QCoro::Task<> OrvoHomeState::createBot(std::optional<Bot> edited)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    if (!store)
        co_return;
    const SessionGuard guard = captureSessionGuard();
    const QPointer<OrvoHomeState> self(this);
    const bool serverMode = controlPlaneConfigured();
    BotCreateCallback create;
    BotModelLoader loader;
    if (!edited && serverMode) {
        create = [self, guard](Bot bot, std::optional<QString> profileId,
                               std::optional<QString> effort, bool effortChosen) {
            return homeCreateServerBot(self, guard, std::move(bot), std::move(profileId),
                                       std::move(effort), effortChosen);
        };
        loader = [self, guard] { return homeLoadModelProfiles(self, guard); };
    }
    QCoro::Task<std::optional<BotEditorResult>> showing =
        showBotEditor(qobject_cast<QWidget *>(parent()), edited, create, loader,
                      store->createId(QStringLiteral("bot")));
    const std::optional<BotEditorResult> result = co_await std::move(showing);
    if (!self)
        co_return;
    if (!result) {
        if (create && guard())
            loadComputers();
        co_return;
    }
    if (result->deleteRequested && edited) {
        QCoro::Task<> deleting = deleteBot(std::make_shared<const Bot>(*edited));
        co_await std::move(deleting);
        co_return;
    }
    if (!result->bot)
        co_return;
    const Bot bot = *result->bot;
    if (!edited) {
        if (serverMode && !guard())
            co_return;
        if (!serverMode) {
            QCoro::Task<> storing = store->createBot(bot, guard);
            co_await std::move(storing);
            if (!self || !guard())
                co_return;
        }
        QCoro::Task<> selecting = selectBot(storedBot(bot.id));
        co_await std::move(selecting);
        if (!self || !guard() || serverMode)
            co_return;
        if (const std::optional<QString> direct = directConversationFor(bot.id))
            rebuild([&] {
                conversations.conversationNotices.insert(
                    *direct,
                    QStringLiteral("Connect an Orvo server to create this teammate’s computer."));
            });
        co_return;
    }
    if (!serverMode) {
        emit transientNoticeShown(QStringLiteral("Connect to Orvo to edit teammate identity."));
        co_return;
    }
    try {
        const QString botId = bot.id;
        QCoro::Task<BotWorkspace> updating = pushWorkspaceIdentity(bot);
        const BotWorkspace workspace = co_await std::move(updating);
        if (!self || !guard())
            co_return;
        QCoro::Task<ConversationPtr> syncing = store->syncBotWorkspace(
            homeBotWithWorkspace(bot, workspace), workspace.conversationId, guard);
        co_await std::move(syncing);
        if (self && guard())
            rebuild([&] { conversations.workspaces.insert(botId, workspace); });
    } catch (...) {
        if (self && guard())
            emit transientNoticeShown(home_tasks::failureMessage(
                std::current_exception(),
                QStringLiteral("Could not update teammate identity on Orvo.")));
    }
}

QCoro::Task<> OrvoHomeState::createServerBot(Bot bot, std::optional<QString> profileId,
                                             std::optional<QString> effort, bool effortChosen,
                                             SessionGuard guard)
{
    if (!guard())
        throw BotCreationFailure(kEditorSessionEnded, false);
    if (computers.creatingBotIds.contains(bot.id))
        throw BotCreationFailure(
            QStringLiteral("This teammate is already being created. Wait before retrying."), false);
    const QPointer<OrvoHomeState> self(this);
    const AccountEpoch epoch = session.accountEpoch;
    const QString botId = bot.id;
    computers.creatingBotIds.insert(botId);
    const QString changedBefore = QStringLiteral(
        "Your Orvo session changed before creation was confirmed. Sign in and check the teammate "
        "list.");
    std::exception_ptr failure;
    try {
        ProvisionOptions options;
        options.modelProfileId = profileId ? std::optional(profileId->toLower()) : std::nullopt;
        options.modelProfileSpecified = profileId.has_value();
        options.reasoningEffort = effort;
        options.reasoningEffortSpecified = effortChosen;
        RemoteComputer computer;
        try {
            QCoro::Task<RemoteComputer> provisioning =
                withControlPlane<RemoteComputer>([bot, options](ControlPlaneGateway &gateway) {
                    return gateway.computers().provision(bot.id, bot.description, bot.instructions,
                                                         kNewBotMemoryMb, bot.name, options);
                });
            computer = co_await std::move(provisioning);
        } catch (const ControlPlaneException &error) {
            // Only a refused profile leaves the user free to pick another model.
            throw BotCreationFailure(
                error.message(), error.statusCode() == 409 &&
                                     error.code() == QStringLiteral("model_profile_unavailable"));
        }
        if (!self || !guard())
            throw BotCreationFailure(changedBefore, false);
        QCoro::Task<BotWorkspace> fetching =
            withControlPlane<BotWorkspace>([botId](ControlPlaneGateway &gateway) {
                return gateway.computers().getWorkspace(botId);
            });
        const BotWorkspace workspace = co_await std::move(fetching);
        if (!self || !guard())
            throw BotCreationFailure(changedBefore, false);
        QCoro::Task<BotModelProfileAssignment> asking =
            withControlPlane<BotModelProfileAssignment>([botId](ControlPlaneGateway &gateway) {
                return gateway.accountSettings().getBotModelProfile(botId);
            });
        const BotModelProfileAssignment assignment = co_await std::move(asking);
        if (!self || !guard())
            throw BotCreationFailure(changedBefore, false);
        if (!homeAssignmentMatches(assignment, profileId, effort, effortChosen))
            throw BotCreationFailure(
                QStringLiteral("Orvo created the reservation but could not confirm the selected "
                               "model or reasoning effort. Retry with the same choices or contact "
                               "your administrator."),
                false);
        try {
            QCoro::Task<ConversationPtr> syncing = m_inputs.store->syncBotWorkspace(
                homeBotWithWorkspace(bot, workspace), workspace.conversationId, guard);
            co_await std::move(syncing);
        } catch (const AppStoreSessionEnded &) {
            throw BotCreationFailure(QStringLiteral("Your Orvo session ended during local save. "
                                                    "Sign in and check the teammate list."),
                                     false);
        }
        if (!self || !guard())
            throw BotCreationFailure(QStringLiteral("Your Orvo session changed during local save. "
                                                    "Sign in and check the teammate list."),
                                     false);
        rebuild([&] {
            conversations.workspaces.insert(botId, workspace);
            computers.computers.insert(botId, computer);
        });
    } catch (const BotCreationFailure &) {
        failure = std::current_exception();
    } catch (const ControlPlaneException &error) {
        failure = std::make_exception_ptr(BotCreationFailure(error.message(), false));
    } catch (...) {
        failure = std::make_exception_ptr(BotCreationFailure(
            QStringLiteral(
                "Orvo could not confirm this teammate. Retry to check the same teammate ID."),
            false));
    }
    if (self && session.accountEpoch == epoch)
        computers.creatingBotIds.remove(botId);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace orvo
