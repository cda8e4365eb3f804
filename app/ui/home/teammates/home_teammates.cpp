/*
 * Creates, edits and deletes teammates as coroutines that keep the server, the local store and the
 * home screen's state in step. createBot runs the editor and then routes to deletion, editing or
 * creation; with a control plane configured, the editor gets a callback that ends in
 * createServerBot while the dialog is still open. Server work comes first, the store second and
 * the home state last, so a failed request leaves the local teammate as it was. Since the home or
 * the session can go away during a wait, a QPointer and a SessionGuard taken beforehand are
 * checked before work goes on. Creation and deletion also share the computerActions set, which
 * turns away a second action on the same bot.
 */
#include "ui/home/teammates/home_teammates.h"

#include "core/json.h"
#include "services/control_plane/account_settings/account_settings.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/store/app_store.h"
#include "ui/bot_editor/bot_editor.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"

#include <QPointer>

namespace orvo {
namespace {

const QString kTeammateSessionEnded = QStringLiteral("Your Orvo session has ended. Sign in again.");
const QString kChangedBeforeConfirmed = QStringLiteral(
    "Your Orvo session changed before creation was confirmed. Sign in and check the teammate "
    "list.");
// Thrown for the states "failed" and "reconcile_required", whether seen during the deletion
// polling or on its last reading.
const QString kDeletionUnsafe =
    QStringLiteral("The Orvo server could not safely delete this computer. The teammate was kept.");

// Both arguments are taken by value because the coroutine's frame must own them across the wait.
// The check runs again after the reply, so profiles fetched for one session are not handed over in
// another.
QCoro::Task<QList<ModelProfile>> teammateModelProfiles(QPointer<OrvoHomeState> home,
                                                       SessionGuard guard)
{
    if (!home || !guard())
        throw ControlPlaneException(kTeammateSessionEnded);
    QCoro::Task<QList<ModelProfile>> listing = home->withControlPlane<QList<ModelProfile>>(
        [](ControlPlaneGateway &gateway) { return gateway.accountSettings().listModelProfiles(); });
    QList<ModelProfile> profiles = co_await std::move(listing);
    if (!home || !guard())
        throw ControlPlaneException(kTeammateSessionEnded);
    co_return profiles;
}

QCoro::Task<> teammateCreateOnServer(QPointer<OrvoHomeState> home, SessionGuard guard, Bot bot,
                                     std::optional<QString> profileId,
                                     std::optional<QString> effort, bool effortChosen)
{
    // Only the home's existence is checked here, as it is needed to reach teammates;
    // createServerBot checks the guard itself before it starts.
    if (!home)
        throw BotCreationFailure(kTeammateSessionEnded, false);
    QCoro::Task<> creating =
        home->teammates.createServerBot(std::move(bot), profileId, effort, effortChosen, guard);
    co_await std::move(creating);
}

// The assignment the server reports is the one the user chose.
bool teammateAssignmentConfirms(const BotModelProfileAssignment &assignment,
                                const std::optional<QString> &profileId,
                                const std::optional<QString> &effort, bool effortChosen)
{
    // A chosen profile must be reported as a non-default assignment with the same id, and no
    // choice must be reported as the default with no assigned id. Case is ignored because the id
    // was sent in lower case: a choice of "Ab1" goes out as "ab1" and still matches.
    const bool profileConfirmed =
        profileId ? !assignment.isDefault && assignment.assignedProfileId &&
                        assignment.assignedProfileId->compare(*profileId, Qt::CaseInsensitive) == 0
                  : assignment.isDefault && !assignment.assignedProfileId;
    // The effort counts only when the user chose one and it has a value. A choice of "high"
    // reported as "low" fails, while with effortChosen false either report passes.
    const bool effortConfirmed = !effortChosen || !effort || assignment.reasoningEffort == effort;
    return profileConfirmed && assignment.available && effortConfirmed;
}

} // namespace

// --- The editor --------------------------------------------------------------------------------

QCoro::Task<> HomeTeammates::createBot(std::optional<Bot> edited)
{
    // Serves both a new teammate (edited is empty) and an existing one. The reference does not
    // keep the home alive, so after each wait self has to be tested before home is used again.
    OrvoHomeState &home = m_home;
    // The shared pointer keeps this store alive while the editor is open, even if the home's
    // inputs change meanwhile.
    const std::shared_ptr<AppStore> store = home.inputs().store;
    if (!store)
        co_return;
    // An edit never counts as server mode here: its callbacks stay empty and editBot talks to the
    // server after the dialog closes.
    const bool serverMode = !edited && home.controlPlaneConfigured();
    // Made once per opening of the editor, before it is shown, so the id does not change between
    // attempts in one dialog.
    const QString newBotId = store->createId(QStringLiteral("bot"));
    // Captured before the dialog, so that a session change while it is open is noticed afterwards.
    const SessionGuard guard = home.captureSessionGuard();
    const QPointer<OrvoHomeState> self(&home);
    BotCreateCallback create;
    BotModelLoader loader;
    if (serverMode) {
        // Runs while createBot is suspended in the dialog. The lambda is no coroutine itself; it
        // passes copies of self and guard into one, whose frame then owns them, so the running
        // task does not depend on the lambda's captures.
        create = [self, guard](Bot bot, std::optional<QString> profileId,
                               std::optional<QString> effort, bool effortChosen) {
            return teammateCreateOnServer(self, guard, std::move(bot), std::move(profileId),
                                          std::move(effort), effortChosen);
        };
        loader = [self, guard] { return teammateModelProfiles(self, guard); };
    }
    QCoro::Task<std::optional<BotEditorResult>> showing =
        home.dialogs().botEditor(edited, create, loader, newBotId);
    const std::optional<BotEditorResult> result = co_await std::move(showing);
    if (!self || !self->isMounted())
        co_return;
    // The editor was dismissed. The reload is detached, so createBot ends without waiting for it,
    // and it is skipped if the session has changed.
    if (!result) {
        // A reservation may have been made before the editor was dismissed.
        if (serverMode && guard())
            home_tasks::detach(home.loadComputers(), "loading the computers after the editor");
        co_return;
    }
    // Deletion gets the bot as it was before the editor opened, not the edited fields; deleteBot
    // uses only its id.
    if (result->deleteRequested && edited) {
        QCoro::Task<> deleting = deleteBot(std::make_shared<const Bot>(*edited));
        co_await std::move(deleting);
        co_return;
    }
    if (!result->bot)
        co_return;
    const Bot bot = *result->bot;
    if (edited) {
        QCoro::Task<> editing = editBot(bot);
        co_await std::move(editing);
        co_return;
    }
    if (serverMode) {
        // The create callback has stored the bot already.
        if (!guard())
            co_return;
    } else {
        // Without a server the bot exists only in the store. The computer error set afterwards
        // tells the user why it has no computer.
        QCoro::Task<> storing = store->createBot(bot, guard);
        co_await std::move(storing);
        if (!self || !guard())
            co_return;
        home.computers.setComputerError(
            bot.id, QStringLiteral("Connect an Orvo server to create this teammate’s computer."));
    }
    // Selects the stored bot rather than the editor's copy, since in server mode
    // createServerBotSteps stored a version combined with the server's workspace.
    QCoro::Task<> selecting = home.selectBot(home.storedBot(bot.id));
    co_await std::move(selecting);
    // Server mode is finished here; what follows is the notice for a teammate made without a
    // server.
    if (!self || !guard() || serverMode)
        co_return;
    if (const std::optional<QString> direct = home.directConversationFor(bot.id))
        home.rebuild([&] {
            home.conversations.conversationNotices.insert(
                *direct,
                QStringLiteral("Connect an Orvo server to create this teammate’s computer."));
        });
}

QCoro::Task<> HomeTeammates::editBot(Bot bot)
{
    // Sends the identity to the server, then stores the workspace it answers with. A failure in
    // either step ends as a notice, not as an exception to the caller.
    OrvoHomeState &home = m_home;
    if (!home.controlPlaneConfigured()) {
        notice(QStringLiteral("Connect to Orvo to edit teammate identity."));
        co_return;
    }
    const SessionGuard guard = home.captureSessionGuard();
    const QPointer<OrvoHomeState> self(&home);
    const QString botId = bot.id;
    try {
        // Just these three fields are sent; other changes in the bot do not reach the server
        // through this request.
        Json fields = Json::object();
        fields["name"] = json::fromString(bot.name);
        fields["description"] = json::fromString(bot.description);
        fields["instructions"] = json::fromString(bot.instructions);
        QCoro::Task<BotWorkspace> updating =
            home.withControlPlane<BotWorkspace>([botId, fields](ControlPlaneGateway &gateway) {
                return gateway.computers().updateWorkspace(botId, fields);
            });
        const BotWorkspace workspace = co_await std::move(updating);
        if (!self || !guard())
            co_return;
        // Looked up before the sync, because the workspace may name a different conversation as
        // the bot's own.
        const std::optional<QString> direct = home.directConversationFor(botId);
        QCoro::Task<ConversationPtr> syncing = home.inputs().store->syncBotWorkspace(
            HomeComputers::botWithWorkspace(bot, workspace), workspace.conversationId, guard);
        co_await std::move(syncing);
        if (!self || !guard())
            co_return;
        // Asked after the sync, as the user may have moved on during the waits. If the old
        // conversation "c1" is still open and the workspace names "c9", the selection moves to
        // "c9"; otherwise it is left alone.
        const bool directOpen = home.selection.stillShows(direct);
        home.rebuild([&] {
            home.conversations.workspaces.insert(botId, workspace);
            if (directOpen)
                home.selection.selectedConversationId = workspace.conversationId;
        });
    } catch (...) {
        // A failure that arrives after the home is gone, unmounted or in another session is
        // dropped silently.
        if (self && self->isMounted() && guard())
            notice(home_tasks::failureMessage(
                std::current_exception(),
                QStringLiteral("Could not update teammate identity on Orvo.")));
    }
}

// --- Creation on the server --------------------------------------------------------------------

QCoro::Task<> HomeTeammates::createServerBot(Bot bot, std::optional<QString> profileId,
                                             std::optional<QString> effort, bool effortChosen,
                                             SessionGuard guard)
{
    // Wraps createServerBotSteps so that the editor's callback sees one exception type,
    // BotCreationFailure, whatever went wrong inside the steps.
    OrvoHomeState &home = m_home;
    if (!guard())
        throw BotCreationFailure(kTeammateSessionEnded, false);
    // No wait lies between this check and beginAction, so no other task on this thread can start
    // an action on the same bot in between.
    if (home.computers.computerActions.contains(bot.id))
        throw BotCreationFailure(
            QStringLiteral("This teammate is already being created. Wait before retrying."), false);
    const QPointer<OrvoHomeState> self(&home);
    // Copied before bot is moved into the steps, because endAction still needs the id afterwards.
    const QString botId = bot.id;
    home.computers.beginAction(botId);
    // The failure is held here and rethrown at the end, so that endAction runs on success and
    // failure alike.
    std::exception_ptr failure;
    try {
        QCoro::Task<> creating =
            createServerBotSteps(std::move(bot), profileId, effort, effortChosen, guard);
        co_await std::move(creating);
    } catch (const BotCreationFailure &) {
        // Passed on unchanged, which keeps its flag telling whether another model may be picked;
        // the failures built in the other handlers set that flag to false.
        failure = std::current_exception();
    } catch (const AppStoreSessionEnded &) {
        failure = std::make_exception_ptr(BotCreationFailure(
            QStringLiteral(
                "Your Orvo session ended during local save. Sign in and check the teammate list."),
            false));
    } catch (...) {
        failure = std::make_exception_ptr(BotCreationFailure(
            home_tasks::failureMessage(
                std::current_exception(),
                QStringLiteral(
                    "Orvo could not confirm this teammate. Retry to check the same teammate ID.")),
            false));
    }
    // The guard is left out on purpose of the test: the mark must also go when the session has
    // changed, or the bot would stay blocked as busy.
    if (self && self->isMounted())
        home.computers.endAction(botId);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> HomeTeammates::createServerBotSteps(Bot bot, std::optional<QString> profileId,
                                                  std::optional<QString> effort, bool effortChosen,
                                                  SessionGuard guard)
{
    // Order matters: provision, read back the workspace and the model assignment, compare, store,
    // then update the home. A throw after provisioning leaves the server's reservation in place
    // but nothing in the home state set by these steps.
    OrvoHomeState &home = m_home;
    const QPointer<OrvoHomeState> self(&home);
    const QString botId = bot.id;
    ProvisionOptions options;
    // The profile is marked as specified even when no id was chosen, and
    // teammateAssignmentConfirms later expects the default in that case. The effort is marked only
    // when the user chose one.
    options.modelProfileId = profileId ? std::optional(profileId->toLower()) : std::nullopt;
    options.modelProfileSpecified = true;
    options.reasoningEffort = effort;
    options.reasoningEffortSpecified = effortChosen;
    // Declared outside the try because the home takes it over at the end. The try covers
    // provisioning alone, so control plane errors from later requests get their sentence in
    // createServerBot.
    RemoteComputer computer;
    try {
        QCoro::Task<RemoteComputer> provisioning =
            home.computers.requestComputer(botId, [bot, options](ComputersGateway &gateway) {
                return gateway.provision(bot.id, bot.description, bot.instructions,
                                         HomeComputers::kMemoryMb, bot.name, options);
            });
        computer = co_await std::move(provisioning);
    } catch (const ControlPlaneException &error) {
        // Only a refused profile leaves the user free to pick another model.
        throw BotCreationFailure(error.message(),
                                 error.statusCode() == 409 &&
                                     error.code() == QStringLiteral("model_profile_unavailable"));
    }
    if (!self || !guard())
        throw BotCreationFailure(kChangedBeforeConfirmed, false);
    QCoro::Task<BotWorkspace> fetching = home.withControlPlane<BotWorkspace>(
        [botId](ControlPlaneGateway &gateway) { return gateway.computers().getWorkspace(botId); });
    const BotWorkspace workspace = co_await std::move(fetching);
    if (!self || !guard())
        throw BotCreationFailure(kChangedBeforeConfirmed, false);
    QCoro::Task<BotModelProfileAssignment> asking =
        home.withControlPlane<BotModelProfileAssignment>([botId](ControlPlaneGateway &gateway) {
            return gateway.accountSettings().getBotModelProfile(botId);
        });
    const BotModelProfileAssignment assignment = co_await std::move(asking);
    if (!self || !guard())
        throw BotCreationFailure(kChangedBeforeConfirmed, false);
    // Compared before the store is touched, so a teammate with the wrong model is not saved
    // locally.
    if (!teammateAssignmentConfirms(assignment, profileId, effort, effortChosen))
        throw BotCreationFailure(
            QStringLiteral("Orvo created the reservation but could not confirm the selected "
                           "model or reasoning effort. Retry with the same choices or contact "
                           "your administrator."),
            false);
    QCoro::Task<ConversationPtr> syncing = home.inputs().store->syncBotWorkspace(
        HomeComputers::botWithWorkspace(bot, workspace), workspace.conversationId, guard);
    co_await std::move(syncing);
    if (!self || !guard())
        throw BotCreationFailure(QStringLiteral("Your Orvo session changed during local save. "
                                                "Sign in and check the teammate list."),
                                 false);
    home.rebuild([&] {
        home.conversations.workspaces.insert(botId, workspace);
        home.account.modelAssignments.insert(botId, assignment);
    });
    home.computers.setComputer(computer);
    // Nothing is awaited here: creation ends, and the editor can go on, without waiting for the
    // computer to settle.
    home.computers.pollIfNeeded(computer, guard);
}

// --- Deletion ----------------------------------------------------------------------------------

QCoro::Task<> HomeTeammates::deleteBot(BotPtr bot)
{
    // Reports its failures through the computer's error and a notice instead of throwing, so
    // createBot can await it without a handler. A null bot, or a home without a store, does
    // nothing.
    OrvoHomeState &home = m_home;
    if (!bot || !home.inputs().store)
        co_return;
    const SessionGuard guard = home.captureSessionGuard();
    const QString botId = bot->id;
    // Returns without a notice when a creation or deletion of this bot is already under way.
    if (home.computers.computerActions.contains(botId))
        co_return;
    if (!home.controlPlaneConfigured()) {
        notice(
            QStringLiteral("Connect to the Orvo server to delete this teammate and its computer."));
        co_return;
    }
    const QPointer<OrvoHomeState> self(&home);
    home.computers.beginAction(botId);
    try {
        QCoro::Task<> deleting = deleteBotSteps(botId, guard);
        co_await std::move(deleting);
    } catch (...) {
        if (self && self->isMounted() && guard()) {
            const QString sentence = home_tasks::failureMessage(
                std::current_exception(),
                QStringLiteral("Could not confirm computer deletion. The teammate was kept."));
            // The sentence is shown twice over: the error stays with the computer, while the
            // notice is transient.
            home.computers.setComputerError(botId, sentence);
            notice(sentence);
        }
    }
    // Runs after success as well as failure, and without asking the guard, so that the bot does
    // not stay marked as busy.
    if (self && self->isMounted())
        home.computers.endAction(botId);
}

QCoro::Task<> HomeTeammates::deleteBotSteps(QString botId, SessionGuard guard)
{
    // Removes the local teammate only once the server reports its computer as "deleted". Every
    // other end either throws, for deleteBot to report, or returns early because the home or
    // session went away.
    OrvoHomeState &home = m_home;
    const QPointer<OrvoHomeState> self(&home);
    QCoro::Task<RemoteComputer> deleting = home.computers.requestComputer(
        botId, [botId](ComputersGateway &gateway) { return gateway.deleteComputer(botId); });
    RemoteComputer computer = co_await std::move(deleting);
    if (!self || !guard())
        co_return;
    home.computers.setComputer(computer);
    if (computer.state == QLatin1String("deleting"))
        notice(QStringLiteral("Waiting for Orvo to destroy the teammate’s computer…"));
    // A first answer of "deleted" skips the loop. Otherwise each round checks for failure, sleeps
    // and reads the state again, at most kDeletionPolls times.
    for (int polls = 0; computer.state != QLatin1String("deleted") && polls < kDeletionPolls &&
                        self && self->isMounted();
         ++polls) {
        if (computer.state == QLatin1String("failed") ||
            computer.state == QLatin1String("reconcile_required"))
            throw ControlPlaneException(kDeletionUnsafe);
        QCoro::Task<> sleeping = home_tasks::sleepFor(home.clock(), kDeletionPollMillis);
        co_await std::move(sleeping);
        // Checked after the sleep too, so that no further request goes out for a session that has
        // ended.
        if (!self || !guard())
            co_return;
        QCoro::Task<RemoteComputer> reading = home.computers.requestComputer(
            botId, [botId](ComputersGateway &gateway) { return gateway.getComputer(botId); });
        computer = co_await std::move(reading);
        if (!self || !guard())
            co_return;
        home.computers.setComputer(computer);
    }
    // Repeated because the loop can end on its count right after a reading, before its own check
    // has seen that state. Without it a "failed" on the last poll would be reported as still
    // pending.
    if (computer.state == QLatin1String("failed") ||
        computer.state == QLatin1String("reconcile_required"))
        throw ControlPlaneException(kDeletionUnsafe);
    // Also reached when the home was unmounted during polling; deleteBot then swallows the
    // exception without a notice.
    if (computer.state != QLatin1String("deleted"))
        throw ControlPlaneException(QStringLiteral(
            "Computer deletion is still pending. The teammate was kept so you can retry."));
    // The store comes before the home state, so if removal throws, the selection and the workspace
    // entry are still intact.
    QCoro::Task<> removing = home.inputs().store->deleteBot(botId, guard);
    co_await std::move(removing);
    if (!self || !self->isMounted() || !guard())
        co_return;
    home.computers.forgetComputer(botId);
    home.rebuild([&] {
        home.conversations.workspaces.remove(botId);
        // Nothing stays selected that pointed at the deleted teammate.
        HomeSelection &selection = home.selection;
        // The selection is cleared, and its epoch advanced, only when the deleted bot was the
        // selected one; another teammate's open conversation is not disturbed.
        if (selection.selectedBotId == botId) {
            selection.selectedBotId.reset();
            selection.selectedConversationId.reset();
            selection.selectedRecipientId.reset();
            ++selection.selectionEpoch;
        }
    });
    notice(QStringLiteral("Teammate deleted. Its private workspace was retained by Orvo."));
}

void HomeTeammates::notice(const QString &text)
{
    // Reads m_home directly, so callers that have waited must first make sure the home still
    // exists. Once it is unmounted the text is dropped.
    if (m_home.isMounted())
        emit m_home.transientNoticeShown(text);
}

} // namespace orvo
