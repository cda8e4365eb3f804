/*
 * Keeps the choices of the files section in m_home.pages and gives the file browser its callbacks
 * for knowledge sources. The choices are a location, a bot and an open path; they change together
 * inside a rebuild, and a call that would change nothing returns early. The knowledge callbacks
 * hold a QPointer, so they may outlive the home state. Listing and enabling go through a shared
 * runner, while creating a source has its own coroutine that also tests the bot.
 */
#include "ui/home/account/home_account.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/knowledge/knowledge.h"
#include "ui/home/home_state.h"
#include "ui/home/runners/home_request_runners.h"

// Which place the files section shows, and the file browser's knowledge callbacks.

namespace orvo {
namespace {

using FilesHome = QPointer<OrvoHomeState>;

// An unfit bot is reported with the same message as an ended session, so a caller cannot tell the
// two apart.
[[noreturn]] void filesSessionEnded()
{
    throw ControlPlaneException(home_runners::kRunnerSessionEnded);
}

// A workspace source must name a bot of this computer; a shared one needs none.
bool knowledgeBotFits(const FilesHome &home, const std::optional<QString> &botId,
                      const QString &scope)
{
    // The comparison is exact and case-sensitive; a scope with other text passes without a bot.
    if (scope != QLatin1String("workspace"))
        return true;
    return home && botId && home->storedBot(*botId);
}

QCoro::Task<KnowledgeSourceReference> createSourceFor(FilesHome home, std::optional<QString> botId,
                                                      QString name, QString path, QString scope,
                                                      QString targetKind)
{
    // Without a home the guard is a default one, which is not called because !home is tested
    // first.
    const SessionGuard guard = home ? home->captureSessionGuard() : SessionGuard();
    if (!home || !guard() || !knowledgeBotFits(home, botId, scope))
        filesSessionEnded();
    QCoro::Task<KnowledgeSourceReference> creating =
        home->withControlPlane<KnowledgeSourceReference>(
            [botId, name, path, scope, targetKind](ControlPlaneGateway &gateway) {
                return gateway.knowledgeSources().createKnowledgeSource(botId, name, path, scope,
                                                                        targetKind);
            });
    KnowledgeSourceReference source = co_await std::move(creating);
    // The bot may have been removed during the await, so it is tested again. Throwing here keeps
    // the source from the caller but does not undo its creation.
    if (!home || !guard() || !knowledgeBotFits(home, botId, scope))
        filesSessionEnded();
    co_return source;
}

} // namespace

void HomeAccountCallbacks::filterFilesByBot(const std::optional<QString> &botId)
{
    // std::nullopt clears the filter; an unknown bot id leaves it as it was.
    if (botId && !m_home.storedBot(*botId))
        return;
    if (m_home.pages.filesBotFilterId != botId)
        m_home.rebuild([&] { m_home.pages.filesBotFilterId = botId; });
}

void HomeAccountCallbacks::changeFileLocation(FilesLocation location)
{
    HomeAccountPages &pages = m_home.pages;
    const bool forgetsBot = location != FilesLocation::botWorkspace;
    // The same location still needs a rebuild when a path is open or a bot has to be forgotten:
    // sharedPool to sharedPool with selectedFileBotId set goes on.
    if (pages.filesLocation == location && pages.filesOpenPath.isEmpty() &&
        (!forgetsBot || !pages.selectedFileBotId))
        return;
    m_home.rebuild([&] {
        pages.filesLocation = location;
        pages.filesOpenPath.clear();
        if (forgetsBot)
            pages.selectedFileBotId.reset();
    });
}

void HomeAccountCallbacks::selectFileBot(const QString &botId)
{
    HomeAccountPages &pages = m_home.pages;
    // Choosing the same bot again is not ignored while a path is open, since that path is then
    // cleared. filesLocation is left alone.
    if (!m_home.storedBot(botId) ||
        (pages.selectedFileBotId == botId && pages.filesOpenPath.isEmpty()))
        return;
    m_home.rebuild([&] {
        pages.selectedFileBotId = botId;
        pages.filesOpenPath.clear();
    });
}

BotPtr HomeAccountCallbacks::fileBrowserBot() const
{
    // A choice whose bot is no longer stored is passed over but not cleared. The first available
    // bot stands in, or null when there is none.
    if (const std::optional<QString> &chosen = m_home.pages.selectedFileBotId)
        if (BotPtr bot = m_home.storedBot(*chosen))
            return bot;
    const QList<BotPtr> available = m_home.computers.availableComputerBots();
    return available.isEmpty() ? nullptr : available.first();
}

KnowledgeCallbacks HomeAccountCallbacks::knowledgeCallbacks()
{
    const FilesHome home(&m_home);
    KnowledgeCallbacks callbacks;
    callbacks.listSources = [home] {
        return home_runners::runOneShot<QList<KnowledgeSourceReference>>(
            home, home_runners::RunnerGuard::session, [](ControlPlaneGateway &gateway) {
                return gateway.knowledgeSources().listKnowledgeSources();
            });
    };
    // Goes through createSourceFor, not runOneShot, because the bot has to be tested along with
    // the session.
    callbacks.createSource = [home](std::optional<QString> botId, QString name, QString path,
                                    QString scope, QString targetKind) {
        return createSourceFor(home, std::move(botId), std::move(name), std::move(path),
                               std::move(scope), std::move(targetKind));
    };
    callbacks.setSourceEnabled = [home](QString sourceId, bool enabled) {
        return home_runners::runOneShot<KnowledgeSourceReference>(
            home, home_runners::RunnerGuard::session,
            [sourceId, enabled](ControlPlaneGateway &gateway) {
                return gateway.knowledgeSources().updateKnowledgeSource(sourceId, enabled);
            });
    };
    return callbacks;
}

} // namespace orvo
