/*
 * Keeps the page's list of knowledge sources in step with the gateway. User changes go through
 * mutate into a small coroutine that calls the gateway, checks that the page still exists and is
 * current, edits the local list inside rebuild and then reconsiders the poll. Section loads and
 * polls share m_loadGeneration, so a result that was overtaken is dropped. The poll is a single
 * timer that is set again only while some source is still queued or processing.
 */
#include "ui/account_settings/account_settings_state.h"

#include "core/clock.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/design/text_controller.h"
#include "ui/home/home_tasks.h"

#include <algorithm>

// The knowledge section's operations: its load, the one-shot poll while a source is indexing, the
// folder form and the switch, reindex and removal of a source.

namespace orvo {
namespace {

const QString kSourceNeedsNameAndBot = QStringLiteral("Enter a name and choose a running bot.");
const QString kSourceNeedsRelativePath = QStringLiteral("Enter a relative folder path.");

bool isIndexing(const KnowledgeSourceReference &source)
{
    return source.status == QLatin1String("queued") ||
           source.status == QLatin1String("processing");
}

// The page's own check; the gateway checks the rest (empty segments, length, NUL).
bool isRelativeFolderPath(const QString &path)
{
    // Leading slashes and backslashes are refused. An empty path passes, since it stands for the
    // root folder.
    if (path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return false;
    // Whole segments are compared, so "docs/../x" is refused while "docs/..x" passes. "docs//x"
    // passes here too, as its empty segment is left to the gateway.
    for (const QString &segment : path.split(QLatin1Char('/')))
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    return true;
}

QCoro::Task<QList<KnowledgeSourceReference>> listSourcesOn(ControlPlaneGateway &gateway)
{
    QCoro::Task<QList<KnowledgeSourceReference>> listing =
        gateway.knowledgeSources().listKnowledgeSources();
    co_return co_await std::move(listing);
}

} // namespace

// --- Load and poll ---------------------------------------------------------------------------

QCoro::Task<> AccountSettingsPageState::loadKnowledge(std::int64_t generation)
{
    // The caller hands in the generation it started with. There is no try block here, so a failed
    // listing leaves through the awaiting caller with the old list untouched.
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<QList<KnowledgeSourceReference>> listing =
        run<QList<KnowledgeSourceReference>>(&listSourcesOn);
    QList<KnowledgeSourceReference> sources = co_await std::move(listing);
    if (!self || !loadIsCurrent(generation))
        co_return;
    // The list has to be replaced before scheduling, because scheduleKnowledgePoll decides from
    // the statuses in m_knowledgeSources.
    rebuild([&] { m_knowledgeSources = std::move(sources); });
    scheduleKnowledgePoll();
}

void AccountSettingsPageState::cancelKnowledgePoll()
{
    if (m_knowledgePoll)
        m_knowledgePoll->cancel();
    m_knowledgePoll.reset();
}

void AccountSettingsPageState::scheduleKnowledgePoll()
{
    // Cancelling first keeps at most one timer alive however often this is called. It also means
    // that a call made when no poll is due any more, for example after the last indexing source
    // was removed, stops the pending one.
    cancelKnowledgePoll();
    if (!current() || !m_inputs.active || m_inputs.section != AccountSettingsSection::knowledge)
        return;
    if (std::none_of(m_knowledgeSources.cbegin(), m_knowledgeSources.cend(), &isIndexing))
        return;
    Clock &clock = m_inputs.clock ? *m_inputs.clock : Clock::system();
    const QPointer<AccountSettingsPageState> self(this);
    // The timer holds a guarded pointer, since the page may be destroyed before it fires. The
    // handle is dropped before the poll starts, so that it does not stand for a timer that has
    // already fired.
    m_knowledgePoll = clock.schedule(kKnowledgePollMillis, [self] {
        if (!self)
            return;
        self->m_knowledgePoll.reset();
        home_tasks::detach(self->pollKnowledgeSources(), "polling the knowledge sources");
    });
}

QCoro::Task<> AccountSettingsPageState::pollKnowledgeSources()
{
    // The conditions are tested again because the page may have changed while the timer ran. A
    // call that finds a poll in flight just returns; the running poll sets the next timer itself.
    if (!current() || !m_inputs.active || m_inputs.section != AccountSettingsSection::knowledge ||
        m_knowledgePollInFlight)
        co_return;
    const QPointer<AccountSettingsPageState> self(this);
    m_knowledgePollInFlight = true;
    // A poll is a load of its own: whichever of a poll and a section load starts later wins.
    const std::int64_t generation = ++m_loadGeneration;
    std::exception_ptr failure;
    std::optional<QList<KnowledgeSourceReference>> sources;
    // The exception is kept rather than passed on, so that the in-flight flag below is cleared
    // after a failure as well.
    try {
        QCoro::Task<QList<KnowledgeSourceReference>> listing =
            run<QList<KnowledgeSourceReference>>(&listSourcesOn);
        sources = co_await std::move(listing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A poll that brings nothing new leaves the cards as they are drawn.
    const bool unchanged = sources && *sources == m_knowledgeSources && !m_error;
    if (loadIsCurrent(generation) && !unchanged)
        rebuild([&] {
            // An unchanged list still gets here while an error is showing, because a successful
            // poll has to clear it. A failed poll changes only the error and keeps the last known
            // sources.
            if (sources) {
                m_knowledgeSources = std::move(*sources);
                m_error.reset();
            } else {
                m_error = settings_views::errorSentence(failure);
            }
        });
    // Cleared even when a newer load overtook this poll; otherwise the guard at the top would turn
    // away every later poll. Only a poll that is still current sets the next timer, and after a
    // failure that serves as the retry.
    m_knowledgePollInFlight = false;
    if (loadIsCurrent(generation))
        scheduleKnowledgePoll();
}

// --- The folder form -------------------------------------------------------------------------

void AccountSettingsPageState::openSourceForm(bool clearNotice)
{
    rebuild([&] {
        m_sourceFormOpen = true;
        if (clearNotice)
            m_error.reset();
    });
}

void AccountSettingsPageState::cancelSourceForm()
{
    // Only the two texts are cleared; the chosen scope and bot are still set when the form is next
    // opened.
    m_sourceName->clear();
    m_sourcePath->clear();
    rebuild([&] { m_sourceFormOpen = false; });
}

void AccountSettingsPageState::setSourceScope(const QString &scope)
{
    rebuild([&] {
        // An empty scope counts as shared. Shared sources belong to no bot, so that choice drops
        // the bot id.
        m_sourceScope = scope.isEmpty() ? QStringLiteral("shared") : scope;
        if (m_sourceScope == QLatin1String("shared")) {
            m_sourceBotId.reset();
            return;
        }
        const auto running = [&](const BotPtr &bot) { return bot->id == m_sourceBotId; };
        // A bot picked earlier is kept while it still runs. With bots A and B running, a held B
        // stays, a held C becomes A, and with none running the id is emptied.
        if (!m_sourceBotId || std::none_of(m_inputs.runningBots.cbegin(),
                                           m_inputs.runningBots.cend(), running))
            m_sourceBotId = m_inputs.runningBots.isEmpty()
                                ? std::nullopt
                                : std::optional(m_inputs.runningBots.first()->id);
    });
}

void AccountSettingsPageState::setSourceBotId(const QString &botId)
{
    rebuild([&] { m_sourceBotId = botId; });
}

void AccountSettingsPageState::normalizeSourceBotSelection()
{
    // Applies the same fallback as setSourceScope but regardless of the scope, and without
    // rebuild, so redrawing is left to the caller.
    const QList<BotPtr> &bots = m_inputs.runningBots;
    if (m_sourceBotId && std::any_of(bots.cbegin(), bots.cend(), [&](const BotPtr &bot) {
            return bot->id == *m_sourceBotId;
        }))
        return;
    m_sourceBotId = bots.isEmpty() ? std::nullopt : std::optional(bots.first()->id);
}

bool AccountSettingsPageState::canStartIndexing() const
{
    if (m_busy)
        return false;
    // Decides only whether the button is enabled. Name and path are not looked at here;
    // createFolderSource checks them when it is pressed.
    return m_sourceScope == QLatin1String("shared") ||
           (!m_inputs.runningBots.isEmpty() && m_sourceBotId.has_value());
}

QCoro::Task<> AccountSettingsPageState::createFolderSource()
{
    if (m_busy || !current())
        co_return;
    const QString name = text::trimmed(m_sourceName->text());
    const QString path = text::trimmed(m_sourcePath->text());
    const bool workspace = m_sourceScope == QLatin1String("workspace");
    // The bot id is passed on for workspace sources only, because m_sourceBotId can hold a bot
    // while the scope is shared.
    const std::optional<QString> botId = workspace ? m_sourceBotId : std::nullopt;
    if (name.isEmpty() || (workspace && !botId)) {
        setError(kSourceNeedsNameAndBot);
        co_return;
    }
    if (!isRelativeFolderPath(path)) {
        setError(kSourceNeedsRelativePath);
        co_return;
    }
    const QString scope = m_sourceScope;
    // The trimmed texts and the scope are captured by value, so edits made in the form while the
    // request runs do not alter it.
    QCoro::Task<> changing =
        mutate([this, botId, name, path, scope] { return storeSource(botId, name, path, scope); });
    co_await std::move(changing);
}

QCoro::Task<> AccountSettingsPageState::storeSource(std::optional<QString> botId, QString name,
                                                    QString path, QString scope)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<KnowledgeSourceReference> creating = run<KnowledgeSourceReference>(
        [botId, name, path, scope](ControlPlaneGateway &gateway) {
            return gateway.knowledgeSources().createKnowledgeSource(botId, name, path, scope,
                                                                    QStringLiteral("folder"));
        });
    // If the gateway call throws, the function ends here, so the form stays open with what was
    // typed.
    KnowledgeSourceReference created = co_await std::move(creating);
    if (!self || !current())
        co_return;
    m_sourceName->clear();
    m_sourcePath->clear();
    rebuild([&] {
        m_knowledgeSources.append(std::move(created));
        m_sourceFormOpen = false;
    });
    scheduleKnowledgePoll();
}

// --- A source's actions ----------------------------------------------------------------------

void AccountSettingsPageState::replaceSource(const KnowledgeSourceReference &source)
{
    // The new entry goes to the end rather than into its old place: replacing B in A, B, C gives
    // A, C, B. An id that is not in the list is simply added. Callers wrap this in rebuild, as it
    // does not redraw.
    QList<KnowledgeSourceReference> kept;
    for (const KnowledgeSourceReference &entry : m_knowledgeSources)
        if (entry.id != source.id)
            kept.append(entry);
    kept.append(source);
    m_knowledgeSources = std::move(kept);
}

QCoro::Task<> AccountSettingsPageState::changeSourceEnabled(KnowledgeSourceReference source,
                                                            bool enabled)
{
    if (m_busy || !current())
        co_return;
    // Only the id is carried on; the rest of the source comes back fresh in the gateway's answer.
    const QString id = source.id;
    QCoro::Task<> changing = mutate([this, id, enabled] { return switchSource(id, enabled); });
    co_await std::move(changing);
}

QCoro::Task<> AccountSettingsPageState::switchSource(QString id, bool enabled)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<KnowledgeSourceReference> switching =
        run<KnowledgeSourceReference>([id, enabled](ControlPlaneGateway &gateway) {
            return gateway.knowledgeSources().updateKnowledgeSource(id, enabled);
        });
    // The card shows what the gateway reports, not the value that was asked for.
    const KnowledgeSourceReference changed = co_await std::move(switching);
    if (!self || !current())
        co_return;
    rebuild([&] { replaceSource(changed); });
    scheduleKnowledgePoll();
}

QCoro::Task<> AccountSettingsPageState::reindexSource(KnowledgeSourceReference source)
{
    const QString id = source.id;
    QCoro::Task<> changing = mutate([this, id] { return reindexOne(id); });
    co_await std::move(changing);
}

QCoro::Task<> AccountSettingsPageState::reindexOne(QString id)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<KnowledgeSourceReference> reindexing =
        run<KnowledgeSourceReference>([id](ControlPlaneGateway &gateway) {
            return gateway.knowledgeSources().reindexKnowledgeSource(id);
        });
    const KnowledgeSourceReference changed = co_await std::move(reindexing);
    if (!self || !current())
        co_return;
    // If the answer comes back as queued or processing, the call after this one starts the polling
    // that follows its progress.
    rebuild([&] { replaceSource(changed); });
    scheduleKnowledgePoll();
}

QCoro::Task<> AccountSettingsPageState::removeSource(KnowledgeSourceReference source)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<bool> asking = settings_views::confirm(
        m_view, QStringLiteral("Its original files will stay in place."),
        QStringLiteral("Remove source"), QStringLiteral("Remove this source from Knowledge?"));
    // The question can stay open for a while, so the page is checked again after the answer. The
    // change itself begins only after a yes.
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self || !current())
        co_return;
    const QString id = source.id;
    QCoro::Task<> changing = mutate([this, id] { return dropSource(id); });
    co_await std::move(changing);
}

QCoro::Task<> AccountSettingsPageState::dropSource(QString id)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<> removing = run<void>([id](ControlPlaneGateway &gateway) {
        return gateway.knowledgeSources().removeKnowledgeSource(id);
    });
    co_await std::move(removing);
    if (!self || !current())
        co_return;
    // The entry is removed locally once the gateway call has succeeded, without loading the list
    // again. If it was the last one indexing, the scheduling call below ends the polling.
    rebuild([&] {
        m_knowledgeSources.removeIf(
            [&](const KnowledgeSourceReference &entry) { return entry.id == id; });
    });
    scheduleKnowledgePoll();
}

} // namespace orvo
