/*
 * Holds the memory state of one bot for a view: the loaded sources, selection, index status,
 * search result and error, announced through changed(). Actions check canUse(), take a generation
 * and scope, call the gateway through request(), and apply the reply only while isCurrent() still
 * accepts both. Saves and forgets then reload the list and status with a forced refresh(). start()
 * makes the first load and ties the object to the session registry; endSession() and detach() shut
 * it for good. Forms, questions and notices go through the m_prompts callbacks, which must be set
 * for those actions to do anything.
 */
#include "ui/memory/memory_dialog_state.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/chat/details/details_parts.h"
#include "ui/home/home_tasks.h"

#include <QPointer>

namespace orvo {
namespace {

const QString kMemoryEmptyAnswer =
    QStringLiteral("The Orvo server returned an empty memory response.");
// Both tails start with a space because they are appended directly to the text of
// memorySafeError().
const QString kMemorySaveTail =
    QStringLiteral(" If the save may have completed, refresh before trying again.");
const QString kMemoryForgetTail =
    QStringLiteral(" Refresh before retrying to confirm the current state.");

} // namespace

QString memorySafeError(std::exception_ptr failure)
{
    return chat_details::failureMessage(std::move(failure),
                                        QStringLiteral("Could not complete this memory request."));
}

// Loads nothing yet; the first request goes out from start().
MemoryDialogState::MemoryDialogState(QString botId, ChatGatewayRunner runner,
                                     std::shared_ptr<SessionRequestRegistry> registry,
                                     QObject *parent)
    : QObject(parent), m_botId(std::move(botId)), m_runner(std::move(runner)),
      m_registry(std::move(registry))
{}

// After detach() m_untrack is already empty, so the registration is not released twice.
MemoryDialogState::~MemoryDialogState()
{
    if (m_untrack)
        m_untrack();
}

// Runs once; later calls return at m_started, so the registry never holds two callbacks for one
// object.
void MemoryDialogState::start()
{
    if (m_started)
        return;
    m_started = true;
    if (m_registry) {
        // The registry's callback holds a QPointer, so it does nothing if it runs after this
        // object is destroyed.
        QPointer<MemoryDialogState> self(this);
        m_untrack = m_registry->track([self] {
            if (self)
                self->endSession();
        });
    }
    // Covers a session end that is reported while track() is still running: no load is started for
    // a closed session.
    if (m_ended)
        return;
    home_tasks::detach(refresh(), "loading a bot's memory");
}

// Cuts the state off from its view. The new generation makes replies still on their way stale, and
// clearing m_untrack keeps the destructor from calling it again. No changed() is emitted, and a
// later endSession() leaves the container alone.
void MemoryDialogState::detach()
{
    m_detached = true;
    ++m_generation;
    if (m_untrack) {
        m_untrack();
        m_untrack = nullptr;
    }
}

// False for good once detached or ended. Without a registry the session counts as open.
bool MemoryDialogState::canUse() const
{
    return !m_detached && !m_ended && !(m_registry && m_registry->isClosed());
}

// Tells whether a reply still belongs to what is shown. The generation is needed besides the
// scope: a load begun at generation 3 is followed by 4 and 5 when the user switches scope and
// back, so the scope matches again but the old reply is still dropped. Callers must test their
// QPointer first, as this reads members.
bool MemoryDialogState::isCurrent(int generation, const QString &scope) const
{
    return canUse() && m_generation == generation && m_scope == scope;
}

// Safe to call repeatedly: m_ended lets the container be closed at most once. Raising the
// generation drops replies in flight, and changed() goes out before the container closes.
void MemoryDialogState::endSession()
{
    if (m_ended)
        return;
    m_ended = true;
    ++m_generation;
    emit changed();
    if (m_prompts.closeContainer && !m_detached)
        m_prompts.closeContainer();
}

// The one way to the gateway here, so each call shares the same runner and the same text for an
// empty answer. Operations capture copies of their arguments rather than this, so they stay valid
// if the object goes away while they run.
template <typename T> QCoro::Task<T> MemoryDialogState::request(GatewayOperation<T> operation)
{
    return runGatewayOperation<T>(m_runner, std::move(operation), kMemoryEmptyAnswer);
}

// Turns a thrown failure into a value: the result has either value or failure set. That lets
// refresh() await two loads in turn and still use one when the other failed.
template <typename T>
QCoro::Task<MemoryDialogState::Loaded<T>>
MemoryDialogState::loadSafely(GatewayOperation<T> operation)
{
    Loaded<T> loaded;
    try {
        QCoro::Task<T> running = request<T>(std::move(operation));
        loaded.value.emplace(co_await std::move(running));
    } catch (...) {
        loaded.failure = std::current_exception();
    }
    co_return loaded;
}

// Reloads the first page and the index status for the current scope. force passes the m_busy
// check; showSpinner false leaves m_loading unset so that the reload after a change is quiet. Load
// failures end up in m_error and are not thrown to the caller.
QCoro::Task<> MemoryDialogState::refresh(bool force, bool showSpinner)
{
    if (!canUse() || (m_busy && !force))
        co_return;
    // Each refresh takes a new generation, so an older refresh, a page from loadMore() or a source
    // being read is discarded when it arrives later.
    QPointer<MemoryDialogState> self(this);
    const int generation = ++m_generation;
    const QString scope = m_scope;
    m_error.reset();
    if (showSpinner)
        m_loading = true;
    emit changed();
    const QString botId = m_botId;
    const bool forgotten = m_includeForgotten;
    // Both start before either is awaited, so the page and the status travel together.
    QCoro::Task<Loaded<MemorySourcePage>> pageLoad =
        loadSafely<MemorySourcePage>([botId, forgotten, scope](ControlPlaneGateway &gateway) {
            return gateway.memory().listMemorySources(botId, forgotten, scope, std::nullopt);
        });
    QCoro::Task<Loaded<MemoryIndexStatus>> statusLoad =
        loadSafely<MemoryIndexStatus>([botId, scope](ControlPlaneGateway &gateway) {
            return gateway.memory().getMemoryStatus(botId, scope);
        });
    Loaded<MemorySourcePage> page = co_await std::move(pageLoad);
    Loaded<MemoryIndexStatus> status = co_await std::move(statusLoad);
    // The object may have been destroyed during either wait, so self is tested before any member
    // is read.
    if (!self || !isCurrent(generation, scope))
        co_return;
    const std::optional<QString> selectedId =
        m_selected ? std::optional<QString>(m_selected->id) : std::nullopt;
    // A failed page leaves the old list, cursor and selection in place. A good one replaces the
    // list and restarts paging, so the used cursors are forgotten too. The selection is looked up
    // again by id to take the fresh copy; it is cleared if the id is not on this first page, even
    // if it had come from a later one.
    if (page.value) {
        m_sources = page.value->sources;
        m_nextCursor = page.value->nextCursor;
        m_usedCursors.clear();
        m_selected.reset();
        if (selectedId) {
            for (const MemorySource &source : m_sources) {
                if (source.id == *selectedId) {
                    m_selected = source;
                    break;
                }
            }
        }
    }
    if (status.value)
        m_indexStatus = *status.value;
    // Only one error is shown, and the page's wins over the status's. With neither, an error set
    // by another action during the wait is cleared.
    if (page.failure)
        m_error = memorySafeError(page.failure);
    else if (status.failure)
        m_error = memorySafeError(status.failure);
    else
        m_error.reset();
    m_loading = false;
    emit changed();
}

// Appends the next page. It does not raise the generation, so it never cancels other work, but a
// refresh, search or save started meanwhile makes its page stale.
QCoro::Task<> MemoryDialogState::loadMore()
{
    const std::optional<QString> cursor = m_nextCursor;
    if (!canUse() || m_loadingMore || !cursor)
        co_return;
    QPointer<MemoryDialogState> self(this);
    const int generation = m_generation;
    const QString scope = m_scope;
    if (m_usedCursors.contains(*cursor)) {
        m_error = QStringLiteral("The Orvo server repeated a memory page cursor.");
        m_nextCursor.reset();
        emit changed();
        co_return;
    }
    m_loadingMore = true;
    m_error.reset();
    // Marked before the request, so a page that names its own cursor as the next one is recognised
    // as a repeat.
    m_usedCursors.insert(*cursor);
    emit changed();
    const QString botId = m_botId;
    const bool forgotten = m_includeForgotten;
    try {
        QCoro::Task<MemorySourcePage> loading = request<MemorySourcePage>(
            [botId, forgotten, scope, cursor](ControlPlaneGateway &gateway) {
                return gateway.memory().listMemorySources(botId, forgotten, scope, cursor);
            });
        MemorySourcePage page = co_await std::move(loading);
        if (!self)
            co_return;
        if (isCurrent(generation, scope)) {
            // A page is taken whole or not at all. If cursor A led to B and the page for B names A
            // again, A is already in m_usedCursors, so the page is dropped and paging stops. The
            // same happens when a source id is already listed or occurs twice within the page.
            QSet<QString> known;
            for (const MemorySource &source : m_sources)
                known.insert(source.id);
            bool repeated = page.nextCursor && m_usedCursors.contains(*page.nextCursor);
            for (const MemorySource &source : page.sources) {
                if (known.contains(source.id))
                    repeated = true;
                known.insert(source.id);
            }
            if (repeated) {
                m_error = QStringLiteral("The Orvo server returned a repeated memory page.");
                m_nextCursor.reset();
            } else {
                m_sources.append(page.sources);
                m_nextCursor = page.nextCursor;
            }
            m_loadingMore = false;
        }
    } catch (...) {
        if (!self)
            co_return;
        if (isCurrent(generation, scope)) {
            // m_nextCursor still holds this cursor, so it must be released here or the next try
            // would be refused as a repeat.
            m_usedCursors.remove(*cursor);
            m_loadingMore = false;
            m_error = memorySafeError(std::current_exception());
        }
    }
    // A page made stale by a newer generation skips both resets above; without this one,
    // loadMore() would keep returning early.
    if (canUse() && m_loadingMore)
        m_loadingMore = false;
    emit changed();
}

// Everything tied to the old scope is cleared and announced before the reload, so sources of one
// scope are never listed under the other. Clearing m_loadingMore lets the new scope page at once.
QCoro::Task<> MemoryDialogState::changeVisibility(QString scope)
{
    if (scope == m_scope || !canUse() || m_busy)
        co_return;
    m_scope = scope;
    m_sources.clear();
    m_selected.reset();
    m_indexStatus.reset();
    m_nextCursor.reset();
    m_searchResult.reset();
    m_usedCursors.clear();
    m_loadingMore = false;
    emit changed();
    co_await refresh();
}

// Unlike a scope change, the current list stays until refresh() brings the one for the new
// setting.
QCoro::Task<> MemoryDialogState::setIncludeForgotten(bool include)
{
    if (m_busy || !canUse())
        co_return;
    m_includeForgotten = include;
    emit changed();
    co_await refresh();
}

// A blank query does nothing and keeps the earlier result. Otherwise the earlier result goes
// before the request, so a failed search leaves an error and no old hits. m_selected is untouched.
QCoro::Task<> MemoryDialogState::searchMemory()
{
    const QString query = searchText.trimmed();
    if (!canUse() || m_busy || query.isEmpty())
        co_return;
    QPointer<MemoryDialogState> self(this);
    const int generation = ++m_generation;
    const QString scope = m_scope;
    m_busy = true;
    m_error.reset();
    m_searchResult.reset();
    emit changed();
    const QString botId = m_botId;
    try {
        QCoro::Task<MemorySearchResult> searching =
            request<MemorySearchResult>([botId, query, scope](ControlPlaneGateway &gateway) {
                return gateway.memory().searchMemory(botId, query, scope);
            });
        MemorySearchResult result = co_await std::move(searching);
        if (self && isCurrent(generation, scope))
            m_searchResult = std::move(result);
    } catch (...) {
        if (self && isCurrent(generation, scope))
            m_error = memorySafeError(std::current_exception());
    }
    if (self && isCurrent(generation, scope)) {
        m_busy = false;
        emit changed();
    }
}

QCoro::Task<> MemoryDialogState::retryIndex()
{
    // Accepts either optional record; one that is not loaded counts as not failed.
    const auto failed = [](const auto &record) {
        return record && record->status == QLatin1String("failed");
    };
    if (!canUse() || m_busy || !(failed(m_indexStatus) || failed(m_searchResult)))
        co_return;
    QPointer<MemoryDialogState> self(this);
    const int generation = ++m_generation;
    const QString scope = m_scope;
    m_busy = true;
    m_error.reset();
    emit changed();
    const QString botId = m_botId;
    try {
        QCoro::Task<MemoryIndexStatus> retrying =
            request<MemoryIndexStatus>([botId, scope](ControlPlaneGateway &gateway) {
                return gateway.memory().retryMemoryIndex(botId, scope);
            });
        MemoryIndexStatus status = co_await std::move(retrying);
        if (self && isCurrent(generation, scope)) {
            m_indexStatus = std::move(status);
            // Dropping the search result also removes its "failed" status, which would otherwise
            // keep the retry check above true.
            m_searchResult.reset();
            // m_busy must be cleared before refresh(), which raises the generation: if this retry
            // holds 7, refresh makes it 8, and the check at the end no longer matches to clear the
            // flag.
            m_busy = false;
            emit changed();
            co_await refresh(true, false);
        }
    } catch (...) {
        if (self && isCurrent(generation, scope))
            m_error = memorySafeError(std::current_exception());
    }
    if (self && isCurrent(generation, scope)) {
        m_busy = false;
        emit changed();
    }
}

// Opens the source behind a search hit. As a plain read it neither sets m_busy nor raises the
// generation, so any action that does raises it past this read and wins.
QCoro::Task<> MemoryDialogState::showSourceReference(MemorySourceReference reference)
{
    if (!canUse() || m_busy)
        co_return;
    QPointer<MemoryDialogState> self(this);
    const int generation = m_generation;
    const QString scope = m_scope;
    const QString botId = m_botId;
    const QString sourceId = reference.sourceId;
    try {
        QCoro::Task<MemorySource> reading =
            request<MemorySource>([botId, sourceId](ControlPlaneGateway &gateway) {
                return gateway.memory().getMemorySource(botId, sourceId);
            });
        MemorySource source = co_await std::move(reading);
        if (!self || !isCurrent(generation, scope))
            co_return;
        // The request carries no scope, so the reply's own visibility is compared. A source from
        // another scope or with another id is ignored without an error, and the search result
        // stays.
        if (source.visibility == scope && source.id == sourceId) {
            m_selected = std::move(source);
            m_searchResult.reset();
            emit changed();
        }
    } catch (...) {
        if (self && isCurrent(generation, scope)) {
            m_error = memorySafeError(std::current_exception());
            emit changed();
        }
    }
}

void MemoryDialogState::select(const MemorySource &source)
{
    m_selected = source;
    m_searchResult.reset();
    emit changed();
}

// Keeps m_selected, so a source chosen before the search is still selected once the results are
// gone.
void MemoryDialogState::clearSearch()
{
    m_searchResult.reset();
    emit changed();
}

// Shared end of create and edit; the caller must have checked isCurrent(). m_busy is cleared
// before the reload because refresh() raises the generation and the caller's own final check then
// fails. The notice needs only canUse(): the save succeeded even if the reload did not. It reads,
// for example, "Memory saved. Index status: failed."
QCoro::Task<> MemoryDialogState::applyChange(MemorySourceMutation mutation, QString noticePrefix)
{
    QPointer<MemoryDialogState> self(this);
    m_indexStatus = mutation.index;
    m_selected = mutation.source;
    m_busy = false;
    emit changed();
    co_await refresh(true, false);
    if (self && canUse() && m_prompts.notice)
        m_prompts.notice(noticePrefix + mutation.index.status + QStringLiteral("."));
}

QCoro::Task<> MemoryDialogState::createMemory()
{
    if (!canUse() || m_busy)
        co_return;
    QPointer<MemoryDialogState> self(this);
    if (!m_prompts.editSource)
        co_return;
    QCoro::Task<std::optional<MemoryInput>> asking =
        m_prompts.editSource(std::nullopt, m_scope == memory_view::sharedScope);
    const std::optional<MemoryInput> input = co_await std::move(asking);
    // The form can stay open for long, so the object and the session are checked again. The
    // generation is taken only after the answer; taken earlier, a refresh started behind the form
    // would make the save's reply look stale.
    if (!input || !self || !canUse())
        co_return;
    const int generation = ++m_generation;
    const QString scope = m_scope;
    m_busy = true;
    m_error.reset();
    emit changed();
    const QString botId = m_botId;
    const QString content = input->content;
    // An empty title is sent as no title at all, whereas editMemory() passes the title on as
    // typed.
    const std::optional<QString> title =
        input->title.isEmpty() ? std::nullopt : std::optional<QString>(input->title);
    try {
        QCoro::Task<MemorySourceMutation> creating = request<MemorySourceMutation>(
            [botId, content, title, scope](ControlPlaneGateway &gateway) {
                return gateway.memory().createMemorySource(botId, content, title, scope);
            });
        MemorySourceMutation mutation = co_await std::move(creating);
        if (self && isCurrent(generation, scope))
            co_await applyChange(std::move(mutation),
                                 QStringLiteral("Memory saved. Index status: "));
    } catch (...) {
        if (self && isCurrent(generation, scope))
            m_error = memorySafeError(std::current_exception()) + kMemorySaveTail;
    }
    if (self && isCurrent(generation, scope)) {
        m_busy = false;
        emit changed();
    }
}

// Only sources of type "manual" that are not forgotten can be edited; others return before the
// form opens.
QCoro::Task<> MemoryDialogState::editMemory(MemorySource memory)
{
    if (!canUse() || m_busy || memory.forgotten || memory.sourceType != QLatin1String("manual"))
        co_return;
    QPointer<MemoryDialogState> self(this);
    if (!m_prompts.editSource)
        co_return;
    QCoro::Task<std::optional<MemoryInput>> asking =
        m_prompts.editSource(memory, m_scope == memory_view::sharedScope);
    const std::optional<MemoryInput> input = co_await std::move(asking);
    if (!input || !self || !canUse())
        co_return;
    const int generation = ++m_generation;
    const QString scope = m_scope;
    m_busy = true;
    m_error.reset();
    emit changed();
    const QString botId = m_botId;
    const QString sourceId = memory.id;
    const MemoryInput given = *input;
    try {
        QCoro::Task<MemorySourceMutation> updating = request<MemorySourceMutation>(
            [botId, sourceId, given, scope](ControlPlaneGateway &gateway) {
                return gateway.memory().updateMemorySource(botId, sourceId, given.content,
                                                           given.title, scope);
            });
        MemorySourceMutation mutation = co_await std::move(updating);
        if (self && isCurrent(generation, scope))
            co_await applyChange(std::move(mutation),
                                 QStringLiteral("Memory updated. Index status: "));
    } catch (...) {
        if (self && isCurrent(generation, scope))
            m_error = memorySafeError(std::current_exception()) + kMemorySaveTail;
    }
    if (self && isCurrent(generation, scope)) {
        m_busy = false;
        emit changed();
    }
}

QCoro::Task<> MemoryDialogState::forgetMemory(MemorySource memory)
{
    if (!canUse() || m_busy || memory.forgotten)
        co_return;
    QPointer<MemoryDialogState> self(this);
    if (!m_prompts.confirmForget)
        co_return;
    QCoro::Task<bool> asking = m_prompts.confirmForget();
    const bool yes = co_await std::move(asking);
    if (!yes || !self || !canUse())
        co_return;
    const int generation = ++m_generation;
    const QString scope = m_scope;
    m_busy = true;
    m_error.reset();
    emit changed();
    const QString botId = m_botId;
    const QString sourceId = memory.id;
    try {
        QCoro::Task<MemoryForgetResult> forgetting =
            request<MemoryForgetResult>([botId, sourceId, scope](ControlPlaneGateway &gateway) {
                return gateway.memory().forgetMemorySource(botId, sourceId, scope);
            });
        MemoryForgetResult result = co_await std::move(forgetting);
        if (self && isCurrent(generation, scope)) {
            // A reply that does not confirm this very source counts as a failure. The throw lands
            // in the catch below, so it gets the same error text and tail as a failed request, and
            // the selection is kept.
            if (!result.forgotten || result.sourceId != sourceId)
                throw ControlPlaneException(
                    QStringLiteral("The server did not confirm that memory was forgotten."));
            // Cleared before the reload, since refresh() would select the same id again if it is
            // still listed, as it may be when forgotten records are included.
            m_selected.reset();
            m_indexStatus = result.index;
            m_busy = false;
            emit changed();
            co_await refresh(true, false);
            if (self && canUse() && m_prompts.notice)
                m_prompts.notice(QStringLiteral("Memory and its history were erased."));
        }
    } catch (...) {
        if (self && isCurrent(generation, scope))
            m_error = memorySafeError(std::current_exception()) + kMemoryForgetTail;
    }
    if (self && isCurrent(generation, scope)) {
        m_busy = false;
        emit changed();
    }
}

// Reads without setting m_busy or raising the generation, so a newer action makes the reply stale
// and no history dialog opens over it.
QCoro::Task<> MemoryDialogState::showHistory(MemorySource memory)
{
    if (!canUse() || m_busy)
        co_return;
    QPointer<MemoryDialogState> self(this);
    const int generation = m_generation;
    const QString scope = m_scope;
    const QString botId = m_botId;
    const QString sourceId = memory.id;
    std::optional<MemorySourceHistory> history;
    try {
        QCoro::Task<MemorySourceHistory> reading =
            request<MemorySourceHistory>([botId, sourceId](ControlPlaneGateway &gateway) {
                return gateway.memory().getMemorySourceHistory(botId, sourceId);
            });
        history = co_await std::move(reading);
    } catch (...) {
        if (self && isCurrent(generation, scope)) {
            m_error = memorySafeError(std::current_exception());
            emit changed();
        }
        co_return;
    }
    // history is set here, as the catch above returns. A history for another source is dropped
    // silently.
    if (!self || !isCurrent(generation, scope) || history->sourceId != sourceId ||
        !m_prompts.showHistory)
        co_return;
    co_await m_prompts.showHistory(std::move(*history));
}

} // namespace orvo
