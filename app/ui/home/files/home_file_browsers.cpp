/*
 * Builds the inputs that connect a file browser to the home, for a bot's tab and for the files
 * section. Both entry points start from the same common set and then add the scope, path and
 * callbacks of their place. Settings, session epoch and bot are taken when the set is built, while
 * the lambdas that reach back to the home hold a QPointer and test it when they run. A browser
 * that outlives the home therefore gets no token, false or null instead of touching a destroyed
 * object.
 */
#include "ui/home/files/home_file_browsers.h"

#include "ui/home/account/home_account.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/home/workspace_sections.h"

#include <QPointer>

namespace orvo {
namespace {

using BrowserHome = QPointer<OrvoHomeState>;

// Coroutines of their own, not capturing lambdas: a new build replaces the lambdas meanwhile.
QCoro::Task<std::optional<QString>> browserReadToken(BrowserHome home)
{
    if (!home)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> reading = home->readBearerToken();
    co_return co_await std::move(reading);
}

// The arguments are taken by value because they must live in the coroutine's frame while the
// forwarding is suspended; references to the caller's strings could dangle.
QCoro::Task<bool> browserForward(BrowserHome home, QString filename, QByteArray bytes)
{
    if (!home)
        co_return false;
    QCoro::Task<bool> forwarding = home->forwardDocument(std::move(filename), std::move(bytes));
    co_return co_await std::move(forwarding);
}

FileBrowserInputs browserCommonInputs(OrvoHomeState &state, BotPtr bot, bool active)
{
    const BrowserHome home(&state);
    FileBrowserInputs inputs;
    inputs.bot = std::move(bot);
    // A const copy shared by pointer: later changes to the home's settings reach the browser only
    // with a newly built set.
    inputs.settings = std::make_shared<const ControlPlaneSettings>(state.inputs().settings);
    inputs.readBearerToken = [home] { return browserReadToken(home); };
    inputs.requestRegistry = state.inputs().sessionRegistry;
    inputs.sessionIdentity = state.session.accountEpoch;
    inputs.onSessionExpired = state.inputs().onSessionExpired;
    inputs.configured = state.controlPlaneConfigured();
    inputs.onOpenSettings = [home] {
        if (home)
            home_tasks::detach(home->accountCallbacks.showControlPlaneSettings(nullptr),
                               "changing the server settings from the files");
    };
    inputs.onForwardDocument = [home](QString filename, QByteArray bytes) {
        return browserForward(home, std::move(filename), std::move(bytes));
    };
    const KnowledgeCallbacks knowledge = state.accountCallbacks.knowledgeCallbacks();
    inputs.listKnowledgeSources = knowledge.listSources;
    // Wrapped only when present, since a lambda around an empty callback would look usable and
    // fail when called. The wrapper also reorders the arguments: the browser passes name, scope,
    // bot, path, kind, and the callback takes bot, name, path, scope, kind. Four of them are plain
    // strings, so the compiler would not notice a swap.
    if (knowledge.createSource)
        inputs.createKnowledgeSource = [create = knowledge.createSource](
                                           QString name, QString scope, std::optional<QString> bot,
                                           QString path, QString kind) {
            return create(std::move(bot), std::move(name), std::move(path), std::move(scope),
                          std::move(kind));
        };
    inputs.setKnowledgeSourceEnabled = knowledge.setSourceEnabled;
    inputs.floatingChatFor = [home](QString botId) -> std::shared_ptr<FloatingChatBinding> {
        return home ? home->floatingChatFor(botId) : nullptr;
    };
    inputs.active = active;
    return inputs;
}

} // namespace

FileBrowserInputs HomeFileBrowsers::tabInputs(OrvoHomeState &state, BotPtr bot, bool active)
{
    FileBrowserInputs inputs = browserCommonInputs(state, std::move(bot), active);
    inputs.initialScope = FileScope::workspace;
    inputs.showScopeSelector = true;
    return inputs;
}

std::optional<FileBrowserInputs> HomeFileBrowsers::sectionInputs(OrvoHomeState &state, bool active)
{
    const HomeAccountPages &pages = state.pages;
    if (pages.filesLocation == FilesLocation::allFiles)
        return std::nullopt;
    const BrowserHome home(&state);
    FileBrowserInputs inputs =
        browserCommonInputs(state, state.accountCallbacks.fileBrowserBot(), active);
    inputs.showHeader = true;
    // Any location other than the shared pool opens at the workspace scope; "All files" has
    // already returned above.
    inputs.initialScope =
        pages.filesLocation == FilesLocation::sharedPool ? FileScope::shared : FileScope::workspace;
    inputs.initialPath = pages.filesOpenPath;
    // The reverse of the mapping above: a scope change in the browser moves the home's own
    // location, so the two stay in step.
    inputs.onScopeChanged = [home](FileScope scope) {
        if (home)
            home->accountCallbacks.changeFileLocation(scope == FileScope::shared
                                                          ? FilesLocation::sharedPool
                                                          : FilesLocation::botWorkspace);
    };
    inputs.onManageStorage = [home] {
        if (home)
            home->showStorageSettings();
    };
    inputs.onFilesChanged = [home] {
        if (home)
            home->refreshStorage();
    };
    return inputs;
}

} // namespace orvo
