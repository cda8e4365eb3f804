/*
 * Keeps the home's map from bot ids to server computer records current and runs the computer
 * button's actions on it. The list load replaces the map; a single record comes through
 * requestComputer(), is filed by setComputer() and is followed by pollIfNeeded() while it is not
 * ready. Actions are framed by beginAction() and endAction(), whose shared mark keeps a second
 * action for the same bot out. Coroutines that change state after a suspension test a session
 * guard and a QPointer to the home first, so that late replies are dropped.
 */
#include "ui/home/computers/home_computers.h"

#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/store/account_data_changes.h"
#include "services/store/app_store.h"
#include "ui/chat/chat_composer_rules.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace orvo {
namespace {

const QString kComputerUnreachable =
    QStringLiteral("Could not contact the Orvo server. Check server settings and try again.");
const QString kInvalidComputerRecord =
    QStringLiteral("The Orvo server returned an invalid computer record.");
const QString kDesktopNotReady =
    QStringLiteral("The desktop is not ready. Check computer status and try again.");
const QString kComputersSessionEnded =
    QStringLiteral("Your Orvo session has ended. Sign in again.");

// An exact match: a "deleting" computer does not count, so it stays in the map and can be polled
// until the server reports "deleted".
bool isDeleted(const RemoteComputer &computer)
{
    return computer.state == QLatin1String("deleted");
}

// Named coroutines for the callbacks the desktop viewer and the button hold.
QCoro::Task<DesktopLaunchTicket> renewTicketThrough(QPointer<OrvoHomeState> home, QString botId)
{
    // An exception stands in for the ticket the viewer is waiting for once the home is gone.
    if (!home)
        throw ControlPlaneException(kComputersSessionEnded);
    QCoro::Task<DesktopLaunchTicket> renewing = home->computers.renewDesktopTicket(botId);
    co_return co_await std::move(renewing);
}

} // namespace

// --- List ------------------------------------------------------------------------------------

QCoro::Task<> HomeComputers::loadPass()
{
    OrvoHomeState &home = m_home;
    // Taken before the first suspension, so the token and the listing that follow belong to the
    // account that was current at the start, or are dropped.
    const SessionGuard guard = home.captureSessionGuard();
    const QPointer<OrvoHomeState> self(&home);
    QCoro::Task<std::optional<QString>> reading = home.readBearerToken();
    const std::optional<QString> token = co_await std::move(reading);
    if (!self || !guard())
        co_return;
    rebuild([&] { home.session.hasAccessToken = token.has_value(); });
    if (home.controlPlaneConfigured() != home.session.inboxConnectedConfigured)
        home.connectInbox();
    if (!home.controlPlaneConfigured())
        co_return;
    // Covers the placeholder write as well as the listing: a failure in either sets
    // computersLoadFailed, while the map and computersLoaded keep what they held before.
    try {
        QCoro::Task<QList<RemoteComputer>> listing = home.withControlPlane<QList<RemoteComputer>>(
            [](ControlPlaneGateway &gateway) { return gateway.computers().listComputers(); });
        const QList<RemoteComputer> listed = co_await std::move(listing);
        if (!self || !guard())
            co_return;
        // A computer without a local bot gets a placeholder bot, so that its workspace and
        // history have a bot to be stored with (a fresh account has no local bots at all).
        QCoro::Task<> adding = addPlaceholderBots(listed, guard);
        co_await std::move(adding);
        if (!self || !guard())
            co_return;
        // The map is replaced whole, so a computer the server no longer lists disappears here. If
        // a bot id is listed twice, the later record wins.
        rebuild([&] {
            computers.clear();
            for (const RemoteComputer &computer : listed)
                if (!isDeleted(computer))
                    computers.insert(computer.botId, computer);
            computersLoaded = true;
            computersLoadFailed = false;
            for (const QString &botId : std::as_const(home.runs.chatStateLoadedBots))
                home.refreshPresenceInactiveSince(botId);
        });
        // Runs after the map is filled. The work is detached, so a slow deletion or a long poll
        // does not hold up the end of the load.
        for (const RemoteComputer &computer : listed) {
            if (isDeleted(computer))
                home_tasks::detach(finalizeDeletedBot(computer.botId, guard),
                                   "removing the teammate of a deleted computer");
            else
                pollIfNeeded(computer, guard);
        }
        home_tasks::detach(home.loadServerChatState(listed, guard),
                           "loading the server chat state");
    } catch (...) {
        if (self && guard())
            rebuild([&] { computersLoadFailed = true; });
    }
}

QCoro::Task<> HomeComputers::addPlaceholderBots(QList<RemoteComputer> listed, SessionGuard guard)
{
    const std::shared_ptr<AppStore> store = m_home.inputs().store;
    if (!store || !guard())
        co_return;
    const QPointer<OrvoHomeState> self(&m_home);
    // One store write for all of them: a write per bot costs a whole account save each, which
    // froze the window for seconds on a listing with hundreds of unknown bots.
    QList<Bot> missing;
    // A bot id listed twice must yield one placeholder, and storedBot() does not know the ones
    // gathered in this loop.
    QSet<QString> seen;
    for (const RemoteComputer &computer : listed) {
        if (isDeleted(computer) || seen.contains(computer.botId))
            continue;
        seen.insert(computer.botId);
        if (!m_home.storedBot(computer.botId))
            missing.append(botProfileFromComputer(computer));
    }
    if (missing.isEmpty())
        co_return;
    QCoro::Task<> creating = store->createMissingBots(missing, guard);
    co_await std::move(creating);
    if (!self || !guard())
        co_return;
    // Marked only after the write has succeeded: a throwing write leaves placeholderBots
    // untouched, and bots that were already stored are not marked.
    for (const Bot &bot : missing)
        placeholderBots.insert(bot.id);
}

Bot HomeComputers::botWithWorkspace(Bot bot, const BotWorkspace &workspace)
{
    bot.name = workspace.name;
    bot.description = workspace.description;
    bot.instructions = workspace.instructions;
    return bot;
}

Bot HomeComputers::botProfileFromComputer(const RemoteComputer &computer)
{
    Bot bot;
    bot.id = computer.botId;
    bot.name = account_data::displayNameFromId(computer.botId);
    // The name derived from the id can come out empty; the raw id then keeps the teammate from
    // being nameless.
    if (bot.name.isEmpty())
        bot.name = computer.botId;
    bot.colorValue = 0xFFFF895E;
    return bot;
}

QList<BotPtr> HomeComputers::availableComputerBots() const
{
    QList<BotPtr> bots;
    const std::shared_ptr<AppStore> store = m_home.inputs().store;
    if (!store)
        return bots;
    for (const BotPtr &bot : store->data()->bots) {
        const auto computer = computers.constFind(bot->id);
        if (computer != computers.cend() && computer->state != QLatin1String("deleted") &&
            computer->state != QLatin1String("deleting"))
            bots.append(bot);
    }
    return bots;
}

QList<BotPtr> HomeComputers::runningComputerBots() const
{
    QList<BotPtr> bots;
    const QLatin1String running("running");
    for (const BotPtr &bot : availableComputerBots()) {
        // The key is known to exist, since availableComputerBots() looked it up in the same map. A
        // computer with state and actual state "running" but desired state "stopped" is left out.
        const RemoteComputer computer = computers.value(bot->id);
        if (computer.state == running && computer.desiredState == running &&
            computer.actualState == running)
            bots.append(bot);
    }
    return bots;
}

// --- Records ---------------------------------------------------------------------------------

RemoteComputer HomeComputers::checkedFor(const QString &botId, RemoteComputer computer)
{
    // setComputer() files a record under the id it carries, so a reply naming another bot would
    // overwrite that bot's entry if it passed here.
    if (computer.botId != botId)
        throw ControlPlaneException(kInvalidComputerRecord);
    return computer;
}

// Callers choose the gateway method through `call`. A failed request and a mismatched record both
// surface as an exception from the await, so one catch handles both.
QCoro::Task<RemoteComputer>
HomeComputers::requestComputer(QString botId,
                               std::function<QCoro::Task<RemoteComputer>(ComputersGateway &)> call)
{
    QCoro::Task<RemoteComputer> asking = m_home.withControlPlane<RemoteComputer>(
        [call](ControlPlaneGateway &gateway) { return call(gateway.computers()); });
    RemoteComputer computer = co_await std::move(asking);
    co_return checkedFor(botId, std::move(computer));
}

void HomeComputers::setComputer(const RemoteComputer &computer)
{
    if (!m_home.isMounted())
        return;
    // A record that arrived supersedes the last failure, so its sentence goes in the same rebuild.
    // Presence is refreshed after the insert, when the new record can be read.
    rebuild([&] {
        computers.insert(computer.botId, computer);
        computerErrors.remove(computer.botId);
        m_home.refreshPresenceInactiveSince(computer.botId);
    });
}

void HomeComputers::forgetComputer(const QString &botId)
{
    rebuild([&] {
        computers.remove(botId);
        computerErrors.remove(botId);
    });
}

void HomeComputers::setComputerError(const QString &botId, std::optional<QString> sentence)
{
    if (!m_home.isMounted())
        return;
    if (sentence)
        computerErrors.insert(botId, *sentence);
    else
        computerErrors.remove(botId);
}

void HomeComputers::setComputerErrorFrom(const QString &botId, const std::exception_ptr &failure)
{
    setComputerError(botId, home_tasks::failureMessage(failure, kComputerUnreachable));
}

bool HomeComputers::beginAction(const QString &botId)
{
    // No suspension lies between this test and the insert below, so on the UI thread two presses
    // cannot both get true.
    if (computerActions.contains(botId))
        return false;
    rebuild([&] {
        computerActions.insert(botId);
        computerErrors.remove(botId);
    });
    return true;
}

void HomeComputers::endAction(const QString &botId)
{
    rebuild([&] { computerActions.remove(botId); });
}

QCoro::Task<> HomeComputers::finalizeDeletedBot(QString botId, SessionGuard guard)
{
    const std::shared_ptr<AppStore> store = m_home.inputs().store;
    const QPointer<OrvoHomeState> self(&m_home);
    if (!guard() || !store || !m_home.storedBot(botId))
        co_return;
    // The record is forgotten only after the store has deleted the bot; if the deletion throws,
    // the record stays in the map.
    QCoro::Task<> deleting = store->deleteBot(botId, guard);
    co_await std::move(deleting);
    if (self && guard() && self->isMounted())
        forgetComputer(botId);
}

// --- Readiness -------------------------------------------------------------------------------

bool HomeComputers::needsReadinessPoll(const RemoteComputer &computer)
{
    // States outside this list wait for the desktop, "deleting" and unknown ones included.
    // "running" without a desktop gives true; "stopped" gives false whatever the desktop says.
    static const QStringList settled = {QStringLiteral("failed"),
                                        QStringLiteral("reconcile_required"),
                                        QStringLiteral("stopped"), QStringLiteral("deleted")};
    return !settled.contains(computer.state) && !computer.desktopAvailable();
}

void HomeComputers::pollIfNeeded(const RemoteComputer &computer, const SessionGuard &guard)
{
    if (needsReadinessPoll(computer))
        home_tasks::detach(pollComputer(computer.botId, guard), "polling a computer");
}

QCoro::Task<> HomeComputers::pollComputer(QString botId, SessionGuard guard)
{
    if (!guard() || !m_home.controlPlaneConfigured())
        co_return;
    const QPointer<OrvoHomeState> self(&m_home);
    try {
        // Up to 90 rounds of 2,000 ms make 180 s of sleep, plus the time the requests take. A
        // computer that is still not ready then keeps its last record, and no failure is recorded.
        for (int poll = 0; poll < kMaxPolls && self && self->isMounted(); ++poll) {
            // Sleeping comes first because the caller has just received a record; asking again at
            // once would most likely repeat it.
            QCoro::Task<> sleeping = home_tasks::sleepFor(m_home.clock(), kPollMillis);
            co_await std::move(sleeping);
            if (!self || !guard())
                co_return;
            QCoro::Task<RemoteComputer> reading = requestComputer(
                botId, [botId](ComputersGateway &gateway) { return gateway.getComputer(botId); });
            const RemoteComputer computer = co_await std::move(reading);
            if (!self || !guard())
                co_return;
            // Not passed to setComputer(): a deleted computer must lead to the removal of the
            // local bot and its record.
            if (isDeleted(computer)) {
                QCoro::Task<> finalizing = finalizeDeletedBot(botId, guard);
                co_await std::move(finalizing);
                co_return;
            }
            setComputer(computer);
            if (!needsReadinessPoll(computer))
                co_return;
        }
    } catch (...) {
        if (self && guard())
            setComputerErrorFrom(botId, std::current_exception());
    }
}

// --- The computer button ---------------------------------------------------------------------

QCoro::Task<> HomeComputers::runAction(QString botId, SessionGuard guard,
                                       std::function<QCoro::Task<>()> steps)
{
    const QPointer<OrvoHomeState> self(&m_home);
    if (!beginAction(botId))
        co_return;
    try {
        // `steps` is a parameter of this coroutine, so the callback and its captures live in the
        // frame until the work is done.
        QCoro::Task<> running = steps();
        co_await std::move(running);
    } catch (...) {
        // A failure from an ended session is not recorded, because computerErrors outlives an
        // account reset and the sentence would carry over to the next account.
        if (self && guard())
            setComputerErrorFrom(botId, std::current_exception());
    }
    // Released by the action that set it, also when the session changed meanwhile: the set
    // outlives an account reset, and a mark left behind would block the bot for good.
    if (self && self->isMounted())
        endAction(botId);
}

QCoro::Task<> HomeComputers::provisionComputer(Bot bot)
{
    const SessionGuard guard = m_home.captureSessionGuard();
    // Tested before the configuration, so that a second press does not write an error sentence
    // over a running action. runAction() tests again when it takes the mark.
    if (computerActions.contains(bot.id))
        co_return;
    if (!m_home.controlPlaneConfigured()) {
        setComputerError(
            bot.id, QStringLiteral("Connect an Orvo server to create this teammate’s computer."));
        co_return;
    }
    const QString botId = bot.id;
    QCoro::Task<> running =
        runAction(botId, guard, [this, bot, guard] { return provisionSteps(bot, guard); });
    co_await std::move(running);
}

QCoro::Task<> HomeComputers::provisionSteps(Bot bot, SessionGuard guard)
{
    OrvoHomeState &home = m_home;
    const QPointer<OrvoHomeState> self(&home);
    // Remembered before the request, which lets the end of this coroutine see whether the
    // selection has moved on meanwhile.
    const std::int64_t selectionEpoch = home.selection.selectionEpoch;
    const QString botId = bot.id;
    QCoro::Task<RemoteComputer> provisioning =
        requestComputer(botId, [bot](ComputersGateway &gateway) {
            return gateway.provision(bot.id, bot.description, bot.instructions, kMemoryMb,
                                     bot.name);
        });
    const RemoteComputer computer = co_await std::move(provisioning);
    if (!self || !guard())
        co_return;
    // Filed before the workspace is fetched: if a later step fails, the computer is still known
    // and runAction() records the failure.
    setComputer(computer);
    QCoro::Task<BotWorkspace> fetching = home.withControlPlane<BotWorkspace>(
        [botId](ControlPlaneGateway &gateway) { return gateway.computers().getWorkspace(botId); });
    const BotWorkspace workspace = co_await std::move(fetching);
    if (!self || !guard())
        co_return;
    home.conversations.workspaces.insert(botId, workspace);
    // Read before the sync hands the workspace's conversation id to the store, to know which
    // direct chat could have been on screen until now.
    const std::optional<QString> direct = home.directConversationFor(botId);
    QCoro::Task<ConversationPtr> syncing = home.inputs().store->syncBotWorkspace(
        botWithWorkspace(bot, workspace), workspace.conversationId, guard);
    co_await std::move(syncing);
    if (!self || !guard())
        co_return;
    HomeSelection &selection = home.selection;
    // The selection moves to the workspace's conversation only if the bot's direct chat is still
    // shown or the bot is still open without a chat. A user who went to another bot during the
    // request stays there.
    const bool directWasOpen = selection.stillShows(direct);
    const bool botOpenWithoutChat = selection.selectionEpoch == selectionEpoch &&
                                    selection.selectedBotId == botId &&
                                    !selection.selectedConversationId;
    if (directWasOpen || botOpenWithoutChat)
        rebuild([&] {
            selection.selectedConversationId = workspace.conversationId;
            selection.selectedBotId = botId;
        });
    pollIfNeeded(computer, guard);
}

QCoro::Task<> HomeComputers::changeComputerState(QString botId)
{
    const SessionGuard guard = m_home.captureSessionGuard();
    if (computerActions.contains(botId) || !m_home.controlPlaneConfigured())
        co_return;
    QCoro::Task<> running = runAction(botId, guard, [this, botId, guard] {
        return storeComputerSteps(botId, guard, ComputerCall::start);
    });
    co_await std::move(running);
}

QCoro::Task<> HomeComputers::refreshComputer(QString botId)
{
    const SessionGuard guard = m_home.captureSessionGuard();
    if (computerActions.contains(botId))
        co_return;
    if (!m_home.controlPlaneConfigured()) {
        setComputerError(botId, QStringLiteral("Connect an Orvo server to check this computer."));
        co_return;
    }
    QCoro::Task<> running = runAction(botId, guard, [this, botId, guard] {
        return storeComputerSteps(botId, guard, ComputerCall::refresh);
    });
    co_await std::move(running);
}

QCoro::Task<> HomeComputers::storeComputerSteps(QString botId, SessionGuard guard,
                                                ComputerCall call)
{
    const QPointer<OrvoHomeState> self(&m_home);
    RemoteComputer computer;
    try {
        QCoro::Task<RemoteComputer> asking =
            requestComputer(botId, [botId, call](ComputersGateway &gateway) {
                return call == ComputerCall::start ? gateway.start(botId)
                                                   : gateway.getComputer(botId);
            });
        computer = co_await std::move(asking);
    } catch (const ControlPlaneException &error) {
        // The server no longer has it: forgotten, while the local bot stays.
        if (call == ComputerCall::refresh && error.statusCode() == 404) {
            if (self && self->isMounted() && guard())
                forgetComputer(botId);
            co_return;
        }
        // Includes a 404 on start: runAction() records it as the bot's failure, and the known
        // computer record stays.
        throw;
    }
    if (!self || !guard())
        co_return;
    setComputer(computer);
    pollIfNeeded(computer, guard);
}

// --- The live desktop --------------------------------------------------------------------------

QCoro::Task<> HomeComputers::openDesktop(QString botId)
{
    // The iterator is used only before the first suspension; a list load that runs during one
    // clears the map.
    const auto computer = computers.constFind(botId);
    if (computer == computers.cend() || !computer->desktopAvailable()) {
        setComputerError(botId, kDesktopNotReady);
        co_return;
    }
    // The mark is held until the viewer closes, because showDesktop() waits for it. Provision,
    // start and refresh for this bot do nothing meanwhile, while polling and ticket renewal ignore
    // the mark and go on.
    if (!beginAction(botId))
        co_return;
    // A dialog must never pair this account's ticket with the next one's token.
    const SessionGuard guard = m_home.captureSessionGuard();
    const QPointer<OrvoHomeState> self(&m_home);
    try {
        QCoro::Task<DesktopLaunchTicket> asking =
            m_home.withControlPlane<DesktopLaunchTicket>([botId](ControlPlaneGateway &gateway) {
                return gateway.desktop().createDesktopSession(botId);
            });
        DesktopLaunchTicket ticket = co_await std::move(asking);
        // If the session changed while the ticket was requested, the ticket is dropped and no
        // dialog opens, but the mark is still released below.
        if (self && self->isMounted() && guard()) {
            QCoro::Task<> showing = showDesktop(botId, std::move(ticket));
            co_await std::move(showing);
        }
    } catch (...) {
        if (self)
            setComputerErrorFrom(botId, std::current_exception());
    }
    if (self && self->isMounted())
        endAction(botId);
}

QCoro::Task<> HomeComputers::showDesktop(QString botId, DesktopLaunchTicket ticket)
{
    const OrvoHomeInputs &inputs = m_home.inputs();
    const QPointer<OrvoHomeState> self(&m_home);
    DesktopViewerInputs viewer;
    viewer.settings = inputs.settings;
    viewer.ticket = std::move(ticket);
    viewer.botId = botId;
    viewer.registry = inputs.sessionRegistry;
    viewer.accessToken = inputs.accessToken;
    viewer.onSessionExpired = inputs.onSessionExpired;
    // Holds a QPointer and the id instead of `this`, so a renewal asked for after the home is
    // destroyed throws rather than reaching a dead object.
    viewer.renewTicket = [self, botId] { return renewTicketThrough(self, botId); };
    viewer.floatingChat = m_home.floatingChatFor(botId);
    QCoro::Task<> showing = m_home.dialogs().desktopViewer(std::move(viewer));
    co_await std::move(showing);
}

QCoro::Task<DesktopLaunchTicket> HomeComputers::renewDesktopTicket(QString botId)
{
    // Throws to its caller, unlike the button actions: the viewer is waiting for a ticket and has
    // to learn that none comes. An active session gets a new desktop session, by the same call as
    // in openDesktop().
    if (!m_home.sessionIsActive())
        throw ControlPlaneException(kComputersSessionEnded);
    QCoro::Task<DesktopLaunchTicket> asking =
        m_home.withControlPlane<DesktopLaunchTicket>([botId](ControlPlaneGateway &gateway) {
            return gateway.desktop().createDesktopSession(botId);
        });
    co_return co_await std::move(asking);
}

QCoro::Task<> HomeComputers::runComputerButton(QString botId)
{
    const auto known = computers.constFind(botId);
    const std::optional<RemoteComputer> computer =
        known == computers.cend() ? std::nullopt : std::optional(*known);
    const ComputerButtonAction which = computerButtonAction(computer);
    if (which == ComputerButtonAction::provision) {
        // Provisioning sends the bot's name, description and instructions, so it needs the stored
        // record and not just the id; without one the button does nothing.
        const BotPtr bot = m_home.storedBot(botId);
        if (!bot)
            co_return;
        QCoro::Task<> provisioning = provisionComputer(*bot);
        co_await std::move(provisioning);
        co_return;
    }
    QCoro::Task<> running = which == ComputerButtonAction::open    ? openDesktop(botId)
                            : which == ComputerButtonAction::start ? changeComputerState(botId)
                                                                   : refreshComputer(botId);
    co_await std::move(running);
}

void HomeComputers::rebuild(const std::function<void()> &change)
{
    m_home.rebuild(change);
}

} // namespace orvo
