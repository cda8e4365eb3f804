/*
 * Changes the home's state in answer to workspace actions, making the changes inside rebuild so
 * that the view follows. Slow work runs in coroutines started through detach or, for the server
 * check, returned to the caller. Answers from the control plane can arrive after the home is gone
 * or the session has changed, so the coroutines hold the home through a QPointer. Storage reports
 * also carry a request number, while the server check uses a flag to admit one run at a time.
 */
#include "ui/home/home_state.h"

#include "core/ignored_failure.h"
#include "services/control_plane/account_storage/account_storage_gateway.h"
#include "services/store/app_store.h"
#include "ui/home/home_tasks.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

// The home state's operations behind the workspace frame: sections and tabs, the sidebar width,
// the banners' dismissals and the storage report they show.

namespace orvo {
namespace {

constexpr double kWorkspaceMinSidebarWidth = 240;
constexpr double kWorkspaceMaxSidebarWidth = 480;

// Takes the store by value so that the coroutine keeps it alive across the await, even if the home
// lets go of it. Standard exceptions end here with their text in the debug log, so a failed save
// does not disturb the user.
QCoro::Task<> saveSidebarWidth(std::shared_ptr<AppStore> store, double width)
{
    try {
        QCoro::Task<> saving = store->updateSidebarWidthPreference(width);
        co_await std::move(saving);
    } catch (const AppStoreSessionEnded &) {
        // The session ended meanwhile; nothing is left to save it for.
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Could not save sidebar width preference: ") +
                                  QString::fromUtf8(error.what());
    }
}

QCoro::Task<std::optional<AccountStorage>> loadStorageOn(ControlPlaneGateway &gateway)
{
    QCoro::Task<std::optional<AccountStorage>> loading = gateway.storageReport().accountStorage();
    co_return co_await std::move(loading);
}

QCoro::Task<> refreshStorageFor(QPointer<OrvoHomeState> home, std::int64_t request,
                                SessionGuard guard)
{
    // Using home unchecked is fine before the first await: the task starts inside refreshStorage,
    // while the home is still running that call. A failure here leaves through detach, and the
    // previous report stays.
    QCoro::Task<std::optional<AccountStorage>> loading =
        home->withControlPlane<std::optional<AccountStorage>>(&loadStorageOn);
    std::optional<AccountStorage> storage = co_await std::move(loading);
    // Only the latest answer of this session counts.
    if (!home || !guard() || home->features.storageRequests != request)
        co_return;
    home->showStorage(std::move(storage));
}

} // namespace

void OrvoHomeState::changeActiveSection(OrvoSection section)
{
    // Settings need a signed-in user, so without a username the request is dropped and the current
    // section stays.
    if (section == OrvoSection::settings && m_inputs.username.isEmpty())
        return;
    if (section != selection.activeSection)
        rebuild([&] {
            selection.activeSection = section;
            // The counter moves only on a real switch to the section; openScheduledTasksFor raises
            // it even when the section is already showing.
            if (section == OrvoSection::scheduledTasks)
                ++selection.scheduledTasksReloads;
        });
    // Runs also when bots was already the active section, so pressing it again still marks the
    // visible conversation read.
    if (section == OrvoSection::bots && selection.botTab == BotWorkspaceTab::chat) {
        markSelectedConversationReadIfVisible();
        refreshVisibleBotActivity();
    }
}

void OrvoHomeState::changeBotTab(BotWorkspaceTab tab)
{
    // A group conversation has only the chat tab, so other tabs are refused while one is selected.
    if ((groupConversationSelected() && tab != BotWorkspaceTab::chat) || tab == selection.botTab)
        return;
    rebuild([&] { selection.botTab = tab; });
    if (tab == BotWorkspaceTab::chat) {
        markSelectedConversationReadIfVisible();
        refreshVisibleBotActivity();
    }
}

bool OrvoHomeState::groupConversationSelected() const
{
    if (!m_inputs.store || !selection.selectedConversationId)
        return false;
    const ConversationPtr conversation =
        m_inputs.store->conversationById(*selection.selectedConversationId);
    // Two bots make a group; a conversation missing from the store counts as none.
    return conversation && conversation->botIds.size() >= 2;
}

void OrvoHomeState::resizeSidebarBy(double delta)
{
    // At 470, a delta of 25 gives 495 and is clamped to 480; the next 25 leaves 480 unchanged and
    // costs no rebuild.
    const double width = std::clamp(selection.sidebarWidth + delta, kWorkspaceMinSidebarWidth,
                                    kWorkspaceMaxSidebarWidth);
    if (width != selection.sidebarWidth)
        rebuild([&] { selection.sidebarWidth = width; });
}

// Separate from resizeSidebarBy so that a drag can change the width many times and write it once.
void OrvoHomeState::persistSidebarWidth()
{
    if (m_inputs.store)
        home_tasks::detach(saveSidebarWidth(m_inputs.store, selection.sidebarWidth),
                           "saving the sidebar width preference");
}

void OrvoHomeState::dismissStorageBanner()
{
    // Stores warning whatever the current level is. The banner hides only while the report's level
    // is warning too, so a dismissal does not silence other levels.
    rebuild([&] { account.dismissedStorageLevel = StorageLevel::warning; });
}

void OrvoHomeState::deferReadyUpdate()
{
    rebuild([&] { clientUpdate.readyUpdateDeferred = true; });
}

void OrvoHomeState::refreshStorage()
{
    if (!storageActive())
        return;
    // Numbers the request so that a late answer loses: with 4 and 5 both under way, the counter is
    // 5 and the answer to 4 is discarded whichever comes first.
    const std::int64_t request = ++features.storageRequests;
    home_tasks::detach(refreshStorageFor(this, request, captureSessionGuard()),
                       "refreshing the account storage");
}

void OrvoHomeState::showStorage(std::optional<AccountStorage> storage)
{
    // The old level has to be read before the move below replaces the report.
    const std::optional<StorageLevel> before =
        account.storage ? std::optional(account.storage->level) : std::nullopt;
    const std::optional<StorageLevel> after =
        storage ? std::optional(storage->level) : std::nullopt;
    rebuild([&] {
        account.storage = std::move(storage);
        // A dismissal lasts as long as the level does: warning to warning keeps it, while warning
        // to ok and back shows the banner again. Gaining or losing the report counts as a change.
        if (before != after)
            account.dismissedStorageLevel.reset();
    });
}

void OrvoHomeState::showAccountProfile()
{
    accountCallbacks.showAccountProfile();
}

void OrvoHomeState::showAccountSettings(AccountSettingsSection section)
{
    accountCallbacks.showAccountSettings(section);
}

void OrvoHomeState::showStorageSettings()
{
    showAccountSettings(AccountSettingsSection::storage);
}

void OrvoHomeState::openScheduledTasksFor(const QString &botId)
{
    if (!storedBot(botId))
        return;
    rebuild([&] {
        pages.scheduledTasksBotId = botId;
        ++selection.scheduledTasksReloads;
        selection.activeSection = OrvoSection::scheduledTasks;
    });
}

QCoro::Task<> OrvoHomeState::checkServer()
{
    if (!controlPlaneConfigured() || session.checkingServer)
        co_return;
    const QPointer<OrvoHomeState> self(this);
    rebuild([&] { session.checkingServer = true; });
    QString notice = QStringLiteral("Orvo server connection checked.");
    try {
        QCoro::Task<> checking = withControlPlane<void>(
            [](ControlPlaneGateway &gateway) { return gateway.checkConnection(); });
        co_await std::move(checking);
        QCoro::Task<bool> asking = withControlPlane<bool>(
            [](ControlPlaneGateway &gateway) { return gateway.runs().agentRunsAvailable(); });
        const bool available = co_await std::move(asking);
        // Either await may have outlived the home or the session, so the answer is stored only if
        // both still hold.
        if (self && self->sessionIsActive())
            rebuild([&] { session.agentRunsAvailable = available; });
        if (self && available)
            home_tasks::detach(loadComputers(), "loading the computers after a server check");
    } catch (...) {
        notice = home_tasks::failureMessage(std::current_exception(),
                                            QStringLiteral("Could not check the Orvo server."));
    }
    // The pointer is tested first because m_mounted can be read only on a living home. Success and
    // failure both reach this point, so the flag set above is cleared either way.
    if (!self || !m_mounted)
        co_return;
    emit transientNoticeShown(notice);
    rebuild([&] { session.checkingServer = false; });
}

std::optional<QString> OrvoHomeState::voiceCallOwnerId() const
{
    const VoiceCallController &call = *controllers.voiceCallController;
    if (const std::optional<QString> active = call.activeBotId())
        return active;
    // An active call wins; after it comes the bot of a call that is ending, then the one being
    // started. The epoch comparison keeps a call begun under an earlier account from owning this
    // one's header.
    if (call.isEnding() && voiceCall.voiceCallBot &&
        voiceCall.voiceCallBotEpoch == session.accountEpoch)
        return voiceCall.voiceCallBot->id;
    if (!call.isEnding() && voiceCall.startingVoiceCallBotId &&
        voiceCall.startingVoiceCallEpoch == session.accountEpoch)
        return voiceCall.startingVoiceCallBotId;
    return std::nullopt;
}

} // namespace orvo
