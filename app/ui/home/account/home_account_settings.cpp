/*
 * Opens and feeds the settings page, applies new server settings, and loads or assigns a bot's
 * model profile. Page choices are written inside a rebuild, while the page itself gets closures
 * that test a QPointer or leave that to a runner. New server settings pass through a fixed order:
 * the dialog, the store, the owner's onChangeSettings, then a reload of the token flag, the inbox
 * and the computers. Model answers are kept in m_home.account as well as returned, and
 * m_home.features.modelProfileLoads marks the bots whose load is still running.
 */
#include "ui/home/account/home_account.h"

#include "core/text.h"
#include "services/control_plane/account_settings/account_settings.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/store/app_store.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/home/runners/home_request_runners.h"
#include "ui/account_settings/account_settings_state.h"

// The settings section's openers, the storage report's folders, the server settings, and the
// model profile of a bot as the chat details read and change it.

namespace orvo {
namespace {

using SettingsHome = QPointer<OrvoHomeState>;

const QString kSettingsModelLoading = QStringLiteral("Model assignment is still loading.");

using LoadedModelProfile = std::pair<QList<ModelProfile>, BotModelProfileAssignment>;

// The catalogue, then the bot's assignment, on one gateway.
QCoro::Task<LoadedModelProfile> modelProfileOn(ControlPlaneGateway &gateway, QString botId)
{
    // The assignment is asked for after the catalogue has arrived; if listing fails, no second
    // request is sent.
    QCoro::Task<QList<ModelProfile>> listing = gateway.accountSettings().listModelProfiles();
    QList<ModelProfile> profiles = co_await std::move(listing);
    QCoro::Task<BotModelProfileAssignment> reading =
        gateway.accountSettings().getBotModelProfile(botId);
    BotModelProfileAssignment assignment = co_await std::move(reading);
    co_return LoadedModelProfile{std::move(profiles), std::move(assignment)};
}

} // namespace

void HomeAccountCallbacks::showAccountSettings(AccountSettingsSection section)
{
    if (m_home.inputs().username.isEmpty())
        return;
    if (!m_home.controlPlaneConfigured()) {
        notice(QStringLiteral("Connect to Orvo to manage your account settings."));
        return;
    }
    // Unlike the missing connection above, a guard that fails ends the call without a notice.
    if (!home_runners::captureAccountProfileGuard(m_home)())
        return;
    m_home.rebuild([&] {
        m_home.pages.accountSettingsSection = section;
        m_home.selection.activeSection = OrvoSection::settings;
    });
}

void HomeAccountCallbacks::selectAccountSettingsSection(AccountSettingsSection section)
{
    m_home.rebuild([&] { m_home.pages.accountSettingsSection = section; });
}

AccountSettingsPageInputs HomeAccountCallbacks::settingsPageInputs()
{
    const SettingsHome home(&m_home);
    AccountSettingsPageInputs inputs;
    inputs.username = m_home.inputs().username;
    inputs.section = m_home.pages.accountSettingsSection;
    inputs.active = m_home.selection.activeSection == OrvoSection::settings;
    inputs.isCurrent = home_runners::captureAccountProfileGuard(m_home);
    inputs.runRequest = [home](AccountSettingsOperation operation) {
        return home_runners::runAccountSettingsRequest<void>(home, std::move(operation));
    };
    inputs.onOpenProfile = [home] {
        if (home)
            home->showAccountProfile();
    };
    inputs.onOpenStorageFolder = [home](StorageFolder folder) {
        if (home)
            home->accountCallbacks.openStorageFolder(folder);
    };
    // The guard taken with these inputs drops a storage report that arrives after the account has
    // changed.
    inputs.onStorageLoaded = [home, guard = inputs.isCurrent](std::optional<AccountStorage> report) {
        if (home && guard())
            home->showStorage(std::move(report));
    };
    // A plain pointer that owns nothing, so the page must not use it once the clock is gone.
    inputs.clock = &m_home.clock();
    // A workspace knowledge source needs a bot whose computer runs.
    inputs.runningBots = m_home.computers.runningComputerBots();
    // Without a store botNames stays empty.
    if (const std::shared_ptr<AppStore> store = m_home.inputs().store)
        for (const BotPtr &bot : store->data()->bots)
            inputs.botNames.insert(bot->id, bot->name);
    return inputs;
}

void HomeAccountCallbacks::openStorageFolder(const StorageFolder &folder)
{
    if (!folder.openable)
        return;
    // A location other than exactly "shared" counts as a bot's folder and then needs a stored bot.
    const bool shared = folder.location == QLatin1String("shared");
    if (!shared && (!folder.botId || !m_home.storedBot(*folder.botId))) {
        notice(QStringLiteral(
            "That bot isn’t on this computer yet, so its files can’t be opened here."));
        return;
    }
    // The fields are written directly because changeFileLocation would clear filesOpenPath, which
    // has to carry the folder. A shared folder with the path "docs" gives sharedPool, no bot and
    // "docs".
    m_home.rebuild([&] {
        HomeAccountPages &pages = m_home.pages;
        // A fresh browser even for the same place and folder.
        ++m_home.selection.filesOpenCount;
        m_home.selection.activeSection = OrvoSection::files;
        pages.filesLocation = shared ? FilesLocation::sharedPool : FilesLocation::botWorkspace;
        pages.selectedFileBotId = shared ? std::nullopt : folder.botId;
        pages.filesOpenPath = folder.path;
    });
}

QCoro::Task<> HomeAccountCallbacks::showControlPlaneSettings(QPointer<QWidget> parent)
{
    Q_UNUSED(parent);
    const SettingsHome home(&m_home);
    if (!m_home.dialogs().serverSettings)
        co_return;
    QCoro::Task<std::optional<ControlPlaneSettings>> asking =
        m_home.dialogs().serverSettings(m_home.inputs().settings);
    // The home state may go away while the dialog is open, so what follows uses home and not
    // m_home.
    const std::optional<ControlPlaneSettings> chosen = co_await std::move(asking);
    if (!home || !home->isMounted())
        co_return;
    if (chosen) {
        // The store first, in memory, so that whatever the gate's change wakes reads them.
        if (const std::shared_ptr<AppStore> store = home->inputs().store) {
            QCoro::Task<> storing = store->updateControlPlaneSettings(*chosen);
            co_await std::move(storing);
        }
        // Tested again, since the home state may have gone while the store was being updated.
        if (home && home->inputs().onChangeSettings) {
            QCoro::Task<> changing = home->inputs().onChangeSettings(*chosen);
            co_await std::move(changing);
        }
    }
    // Reached without a choice as well: a dialog that ends with no settings still leads to a
    // reload.
    if (home)
        home->accountCallbacks.reloadControlPlaneConfiguration();
}

void HomeAccountCallbacks::reloadControlPlaneConfiguration()
{
    if (!m_home.isMounted())
        return;
    // A token of spaces alone counts as none, so hasAccessToken becomes false for it.
    m_home.rebuild(
        [&] { m_home.session.hasAccessToken = !text::isBlank(m_home.inputs().accessToken); });
    m_home.connectInbox();
    if (m_home.controlPlaneConfigured())
        home_tasks::detach(m_home.loadComputers(), "loading the computers after a settings change");
}

QCoro::Task<std::pair<QList<ModelProfile>, BotModelProfileAssignment>>
HomeAccountCallbacks::loadModelProfile(QString botId)
{
    const SettingsHome home(&m_home);
    // Refused before the mark is set, so a second call for the same bot does not remove the first
    // one's mark. Loads for different bots may overlap.
    if (m_home.features.modelProfileLoads.contains(botId))
        throw ControlPlaneException(kSettingsModelLoading);
    m_home.features.modelProfileLoads.insert(botId);
    using Loaded = LoadedModelProfile;
    std::exception_ptr failure;
    std::optional<Loaded> loaded;
    // The failure is kept, not let through, so that the mark is removed on both paths. A mark left
    // behind would refuse later loads for this bot.
    try {
        QCoro::Task<Loaded> loading = home_runners::runThenTestSession<Loaded>(
            home, [botId](ControlPlaneGateway &gateway) { return modelProfileOn(gateway, botId); });
        loaded.emplace(co_await std::move(loading));
        // home is used directly, so the runner has to throw, not return, when the home state has
        // gone. Copies are stored because the return below moves the loaded pair out.
        home->account.modelProfiles = loaded->first;
        home->account.modelAssignments.insert(botId, loaded->second);
    } catch (...) {
        failure = std::current_exception();
    }
    if (home)
        home->features.modelProfileLoads.remove(botId);
    // Rethrown after the mark is gone, so a caller that catches it can try again at once.
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*loaded);
}

QCoro::Task<BotModelProfileAssignment>
HomeAccountCallbacks::assignModelProfile(QString botId, std::optional<QString> profileId,
                                         std::optional<QString> effort, bool effortSpecified)
{
    const SettingsHome home(&m_home);
    QCoro::Task<BotModelProfileAssignment> assigning =
        home_runners::runThenTestSession<BotModelProfileAssignment>(
            home, [botId, profileId, effort, effortSpecified](ControlPlaneGateway &gateway) {
                // effort and effortSpecified travel together unchanged; an empty effort alone does
                // not say whether the caller specified it.
                return gateway.accountSettings().assignBotModelProfile(botId, profileId, effort,
                                                                       effortSpecified);
            });
    BotModelProfileAssignment assignment = co_await std::move(assigning);
    // The answer is kept, not the values asked for, and a failed request leaves the earlier
    // assignment in place.
    home->account.modelAssignments.insert(botId, assignment);
    co_return assignment;
}

} // namespace orvo
