// The home state's operations on conversations and runs: run polling and discovery, chat feeds,
// conversation selection and read state, floating chats and citations.
#include "ui/home/home_state.h"

#include "core/ignored_failure.h"
#include "services/control_plane/runs/run_history.h"
#include "services/store/app_store.h"
#include "ui/home/home_tasks.h"

#include <algorithm>
#include <exception>

namespace orvo {

// Active runs are followed even while the app is not resumed: the condition passed here leaves out
// session.appResumed, which discovery and feed polling both ask for. The condition is worked out
// once, before the pass starts, so syncActiveRunsPass checks the session again between runs.
QCoro::Task<> OrvoHomeState::pollActiveRuns()
{
    static constexpr SingleFlight runPolling{
        "polling the active runs",
        [](OrvoHomeState &home) -> bool & { return home.heartbeat.pollingRuns; }};
    return singleFlight(runPolling, sessionIsActive() && session.agentRunsAvailable,
                        [this] { return syncActiveRunsPass(); });
}

QCoro::Task<> OrvoHomeState::discoverServerRuns(bool full)
{
    static constexpr SingleFlight runDiscovery{
        "discovering runs started elsewhere",
        [](OrvoHomeState &home) -> bool & { return home.heartbeat.discoveringRuns; }};
    // The value of full travels unchanged to discoverRunsPass, where it widens the search from the
    // selected bot to every bot that has a workspace.
    return singleFlight(runDiscovery,
                        sessionIsActive() && session.agentRunsAvailable && session.appResumed,
                        [this, full] { return discoverRunsPass(full); });
}

QCoro::Task<> OrvoHomeState::pollChatFeeds(bool forced)
{
    // Each of the three polls has its own heartbeat flag, so a slow feed read does not count as a
    // run poll or a discovery in progress.
    static constexpr SingleFlight feedPolling{
        "polling the chat feeds",
        [](OrvoHomeState &home) -> bool & { return home.heartbeat.pollingFeeds; }};
    return singleFlight(feedPolling,
                        sessionIsActive() && session.agentRunsAvailable && session.appResumed &&
                            !feeds.feedsDisabled,
                        [this, forced] { return pollFeedsPass(forced); });
}

namespace {

const QString kNeedsReview =
    QStringLiteral("This run may have changed the computer before its result was saved. Review "
                   "the desktop before sending another message.");
const QString kClosedUncertain =
    QStringLiteral("The previous action’s outcome remains unknown. It was not retried; this "
                   "teammate can accept a new task.");
// syncRunOn finds a notice by this exact ending, leading space included, and removes it once the
// run has completed. Notices meant to be cleared that way must end with this same constant.
const QString kNotResentEnding = QStringLiteral(
    " Your message was not automatically resent; check chat history before trying again.");
// The opening words matter: syncRunOn clears notices that start with "Could not refresh" when the
// run becomes final, so rewording this text means changing that check too.
const QString kRefreshFailed =
    QStringLiteral("Could not refresh this agent run. It was not resent.");
const QString kHistoryStuck =
    QStringLiteral("Could not finish loading this exchange. Please retry.");
const QString kOlderHistoryFailed = QStringLiteral("Could not load older messages.");

// Being inactive is not enough. A run that has stopped but still needs reconciliation keeps its
// progress message and its notice.
bool isFinal(const AgentRun &run)
{
    return !run.isActive() && !run.needsReconciliation();
}

using home_tasks::failureMessage;

} // namespace

// Synchronises at most four active runs (or runs with events waiting) in rotation.
QCoro::Task<> OrvoHomeState::syncActiveRunsPass()
{
    QStringList candidates;
    for (auto it = runs.runs.cbegin(); it != runs.runs.cend(); ++it) {
        // A finished run stays a candidate while it still has events waiting, so its last pages
        // are read too. A run that has used up kMaxRunPolls is left out, whatever its state.
        if ((it->isActive() || runs.runsWithMoreEvents.contains(it.key())) &&
            heartbeat.runPollCounts.value(it.key(), 0) < kMaxRunPolls)
            candidates.append(it.key());
    }
    const int n = static_cast<int>(candidates.size());
    if (n == 0)
        co_return;
    // The double modulo gives an index from 0 to n - 1 even for a negative cursor, and fits the
    // cursor to a list that may have shrunk. With six candidates, four per tick and a cursor of 4,
    // the pass takes indexes 4, 5, 0 and 1 and leaves the cursor at 2.
    const int start = ((heartbeat.runPollCursor % n) + n) % n;
    const int count = std::min(kRunsPerPollTick, n);
    QStringList chosen;
    for (int i = 0; i < count; ++i)
        chosen.append(candidates.at((start + i) % n));
    heartbeat.runPollCursor = (start + count) % n;

    const QPointer<OrvoHomeState> self(this);
    // The loop runs over copied ids, because syncRun inserts into runs.runs while this pass is
    // suspended. The home may also be destroyed in that time, hence the check of self before any
    // member is touched.
    for (const QString &runId : chosen) {
        if (!self || !sessionIsActive())
            break;
        // Counted before the attempt, so a run whose refresh keeps failing also reaches the limit.
        ++heartbeat.runPollCounts[runId];
        std::exception_ptr failure;
        try {
            QCoro::Task<> syncing = syncRun(runId);
            co_await std::move(syncing);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure is kept to its own run: it becomes a notice on that run's conversation and the
        // loop goes on. Nothing is shown once the home or the session is gone.
        if (!failure || !self || !sessionIsActive())
            continue;
        std::optional<QString> conversationId;
        if (conversations.runConversations.contains(runId))
            conversationId = conversations.runConversations.value(runId);
        else if (runs.runs.contains(runId))
            conversationId = localConversationForRun(runs.runs.value(runId));
        // A run that belongs to no known conversation has nowhere to show the notice, so its
        // failure is passed over.
        if (conversationId)
            rebuild([&] {
                conversations.conversationNotices.insert(*conversationId,
                                                         failureMessage(failure, kRefreshFailed));
            });
    }
}

QCoro::Task<> OrvoHomeState::syncRun(QString runId)
{
    // The guard is taken before the gateway is asked for, so a session change during that wait is
    // already visible to syncRunOn.
    const SessionGuard guard = captureSessionGuard();
    QCoro::Task<> syncing =
        withControlPlane<void>([this, runId, guard](ControlPlaneGateway &gateway) {
            return syncRunOn(&gateway, runId, guard);
        });
    co_await std::move(syncing);
}

// Reads the run, then its new events, and stores the run's new state only after those events have
// been applied. The guard is checked after each wait, so results from a session that has ended are
// dropped. The id and guard are held by value across suspensions, but the gateway is a bare
// pointer that must outlive the task.
QCoro::Task<> OrvoHomeState::syncRunOn(ControlPlaneGateway *gateway, QString runId,
                                       SessionGuard guard)
{
    QCoro::Task<AgentRun> fetching = gateway->runs().getRun(runId);
    const AgentRun run = co_await std::move(fetching);
    if (!guard())
        co_return;
    std::optional<QString> conversationId;
    if (conversations.runConversations.contains(run.id))
        conversationId = conversations.runConversations.value(run.id);
    else
        conversationId = localConversationForRun(run);
    // A run that cannot be placed in a conversation is dropped before its events are read, as
    // there is nowhere to apply them.
    if (!conversationId)
        co_return;
    conversations.runConversations.insert(run.id, *conversationId);

    QCoro::Task<QList<AgentRunEvent>> paging =
        gateway->runs().getRunEvents(run.id, conversations.runEventSeqs.value(run.id, 0));
    const QList<AgentRunEvent> events = co_await std::move(paging);
    if (!guard())
        co_return;
    // A full page may have more behind it. If it happened to be the last one, the run stays marked
    // until the next sync gets a shorter or empty page.
    if (events.size() == kRunEventPageSize)
        runs.runsWithMoreEvents.insert(run.id);
    else
        runs.runsWithMoreEvents.remove(run.id);

    QCoro::Task<> applying = applyRunEvents(run, *conversationId, events, guard);
    co_await std::move(applying);
    if (!guard())
        co_return;

    // For a run with id r7 this removes the message run:r7:progress. It comes after
    // applyRunEvents, so the progress message stays until the events read here have been applied.
    if (isFinal(run) && m_inputs.store) {
        const QString progressId = QStringLiteral("run:") + run.id + QStringLiteral(":progress");
        QCoro::Task<> removing =
            home_tasks::removeMessagesWithId(m_inputs.store, progressId, guard);
        co_await std::move(removing);
        if (!guard())
            co_return;
    }

    // Read before the insert below overwrites it. A run counts as settled only if this sync sees
    // it stop being active or stop needing reconciliation; one met for the first time has no
    // previous state and does not count.
    const std::optional<AgentRun> previous =
        runs.runs.contains(run.id) ? std::optional(runs.runs.value(run.id)) : std::nullopt;
    const bool settled =
        previous && ((previous->isActive() && !run.isActive()) ||
                     (previous->needsReconciliation() && !run.needsReconciliation()));
    rebuild([&] {
        runs.runs.insert(run.id, run);
        runs.chatStateLoadedBots.insert(run.botId);
        refreshPresenceInactiveSince(run.botId, settled);
        QMap<QString, QString> &notices = conversations.conversationNotices;
        if (run.needsReconciliation())
            notices.insert(*conversationId, kNeedsReview);
        else if (run.closedWithUnknownOutcome())
            notices.insert(*conversationId, kClosedUncertain);
        // Looked up after the inserts above, so the check sees the notice now in force. An active
        // run keeps its refresh failure notice even though this sync succeeded; it goes when the
        // run is final.
        const QString notice = notices.value(*conversationId);
        if ((run.status == AgentRunStatus::completed && notice.endsWith(kNotResentEnding)) ||
            (isFinal(run) && notice.startsWith(QLatin1String("Could not refresh"))))
            notices.remove(*conversationId);
    });
    if (!run.isActive() && selection.selectedBotId == run.botId)
        refreshVisibleBotActivity(true);
}

// Looks for runs started elsewhere: the open workspace's bot, or every bot with a workspace.
QCoro::Task<> OrvoHomeState::discoverRunsPass(bool full)
{
    QStringList botIds;
    for (auto it = conversations.workspaces.cbegin(); it != conversations.workspaces.cend(); ++it) {
        // Without full, a selected bot that has no workspace leaves the list empty, and the pass
        // ends without touching serverUnreachable.
        if (full || it.key() == selection.selectedBotId)
            botIds.append(it.key());
    }
    if (botIds.isEmpty())
        co_return;
    const SessionGuard guard = captureSessionGuard();
    bool failed = false;
    try {
        QCoro::Task<> discovering =
            withControlPlane<void>([this, botIds, guard](ControlPlaneGateway &gateway) {
                return discoverRunsOn(&gateway, botIds, guard);
            });
        co_await std::move(discovering);
    } catch (...) {
        // Any exception marks the server unreachable, and the next pass that succeeds clears the
        // mark. Bots are read one after another, so a failure at one also skips those after it
        // until a later pass.
        ignoreFailure("discovering runs started elsewhere");
        failed = true;
    }
    if (!guard())
        co_return;
    if (failed)
        rebuild([&] { account.serverUnreachable = true; });
    else if (account.serverUnreachable)
        rebuild([&] { account.serverUnreachable = false; });
}

QCoro::Task<> OrvoHomeState::discoverRunsOn(ControlPlaneGateway *gateway, QStringList botIds,
                                            SessionGuard guard)
{
    for (const QString &botId : botIds) {
        // Checked for each bot, because a workspace may have been removed while an earlier bot was
        // being read. The copy below is taken for the same reason.
        if (!conversations.workspaces.contains(botId))
            continue;
        const BotWorkspace workspace = conversations.workspaces.value(botId);
        QCoro::Task<RunHistoryPage> listing =
            gateway->runHistory().getRunHistory(botId, workspace.conversationId);
        const RunHistoryPage page = co_await std::move(listing);
        if (!guard())
            co_return;
        const bool noneKnown =
            std::none_of(page.runs.cbegin(), page.runs.cend(),
                         [&](const AgentRun &run) { return runs.runs.contains(run.id); });
        // When a loaded bot's newest page holds no known run, there may be unseen runs between
        // that page and the older ones. Moving the cursor to the end of this page lets
        // loadOlderRunHistory fill the gap. The empty check is needed because none_of is true for
        // an empty page.
        if (page.nextBefore && !page.runs.isEmpty() && runs.chatStateLoadedBots.contains(botId) &&
            noneKnown)
            runs.historyCursors.insert(botId, page.nextBefore);

        for (const AgentRun &run : page.runs) {
            if (runs.runs.contains(run.id))
                continue;
            conversations.runConversations.insert(run.id, workspace.conversationId);
            QCoro::Task<QList<AgentRunEvent>> paging = gateway->runs().getRunEvents(run.id, 0);
            const QList<AgentRunEvent> events = co_await std::move(paging);
            if (!guard())
                co_return;
            // Only the first page of events is read here. Marking the run makes syncActiveRunsPass
            // fetch the rest, even if the run has already finished.
            if (events.size() == kRunEventPageSize)
                runs.runsWithMoreEvents.insert(run.id);
            QCoro::Task<> applying = applyRunEvents(run, workspace.conversationId, events, guard);
            co_await std::move(applying);
            if (!guard())
                co_return;
            if (page.hasMoreReported) {
                QCoro::Task<ChatFeedPage> reading =
                    gateway->runHistory().getChatHistoryState(botId, QStringList{run.id});
                const ChatFeedPage state = co_await std::move(reading);
                if (!guard())
                    co_return;
                QCoro::Task<> feeding = applyChatFeedItems(botId, state.items, guard);
                co_await std::move(feeding);
                if (!guard())
                    co_return;
            }
            // Stored last, because presence in runs.runs is what makes discovery skip a run. If a
            // step above fails, the run stays unknown and the next discovery reads it from the
            // start.
            rebuild([&] { runs.runs.insert(run.id, run); });
        }
    }
}

QCoro::Task<> OrvoHomeState::loadRunHistory(QString botId, BotWorkspace workspace,
                                            SessionGuard guard, std::optional<QString> before)
{
    QCoro::Task<> loading = withControlPlane<void>(
        [this, botId, workspace, guard, before](ControlPlaneGateway &gateway) {
            return loadRunHistoryOn(&gateway, botId, workspace, guard, before);
        });
    co_await std::move(loading);
}

// Loads one page of history: the newest when before is empty, otherwise the one that cursor points
// to. The listing, the chat state and all events are fetched first and applied afterwards, so a
// failed fetch adds no messages and no runs, though runsWithMoreEvents may already have changed.
QCoro::Task<> OrvoHomeState::loadRunHistoryOn(ControlPlaneGateway *gateway, QString botId,
                                              BotWorkspace workspace, SessionGuard guard,
                                              std::optional<QString> before)
{
    QCoro::Task<RunHistoryPage> listing =
        gateway->runHistory().getRunHistory(botId, workspace.conversationId, before);
    const RunHistoryPage page = co_await std::move(listing);
    if (!guard())
        co_return;

    // Remembers what was known of each run before the long fetches. If a poll moves a run from
    // active to completed meanwhile, the comparison further down finds a difference and keeps the
    // polled state over the listed one.
    QMap<QString, std::optional<AgentRun>> known;
    QStringList runIds;
    for (const AgentRun &run : page.runs) {
        known.insert(run.id, runs.runs.contains(run.id) ? std::optional(runs.runs.value(run.id))
                                                        : std::nullopt);
        runIds.append(run.id);
    }
    const ConversationPtr direct =
        m_inputs.store ? m_inputs.store->conversationById(directConversationFor(botId)) : nullptr;
    // Sampled now, because applying the events and feed items below may add messages to this
    // conversation.
    const bool directHadMessages = direct && !direct->messages.isEmpty();

    std::optional<ChatFeedPage> chatState;
    if (page.hasMoreReported) {
        QCoro::Task<ChatFeedPage> reading =
            gateway->runHistory().getChatHistoryState(botId, runIds);
        chatState = co_await std::move(reading);
        if (!guard())
            co_return;
    }

    QMap<QString, QList<AgentRunEvent>> collected;
    for (const AgentRun &run : page.runs) {
        QList<AgentRunEvent> &events = collected[run.id];
        std::int64_t after = 0;
        for (int pageNumber = 1; pageNumber <= kHistoryEventPages; ++pageNumber) {
            QCoro::Task<QList<AgentRunEvent>> paging = gateway->runs().getRunEvents(run.id, after);
            const QList<AgentRunEvent> eventPage = co_await std::move(paging);
            if (!guard())
                co_return;
            // Every page must move past the last sequence number. With after at 40, a page that
            // also ends at 40 would be requested again and again, so the load fails instead.
            if (!eventPage.isEmpty() && eventPage.last().seq <= after)
                throw ControlPlaneException(kHistoryStuck);
            events.append(eventPage);
            if (eventPage.size() < kRunEventPageSize) {
                runs.runsWithMoreEvents.remove(run.id);
                break;
            }
            after = eventPage.last().seq;
            // The page limit was reached with a full page, so the run is left marked for
            // syncActiveRunsPass to continue.
            if (pageNumber == kHistoryEventPages)
                runs.runsWithMoreEvents.insert(run.id);
        }
    }

    for (const AgentRun &run : page.runs) {
        // Unlike syncRunOn, this falls back to the workspace's conversation, so each listed run
        // gets a place.
        QString conversationId = workspace.conversationId;
        if (conversations.runConversations.contains(run.id))
            conversationId = conversations.runConversations.value(run.id);
        else if (const std::optional<QString> local = localConversationForRun(run))
            conversationId = *local;
        conversations.runConversations.insert(run.id, conversationId);
        QCoro::Task<> applying =
            applyRunEvents(run, conversationId, collected.value(run.id), guard, before.has_value());
        co_await std::move(applying);
        if (!guard())
            co_return;
        rebuild([&] {
            const std::optional<AgentRun> now =
                runs.runs.contains(run.id) ? std::optional(runs.runs.value(run.id)) : std::nullopt;
            // A newer state learnt during the load wins.
            if (now == known.value(run.id))
                runs.runs.insert(run.id, run);
            if (run.needsReconciliation())
                conversations.conversationNotices.insert(conversationId, kNeedsReview);
        });
    }

    if (chatState) {
        feeds.feedAvailable.insert(botId, true);
        QCoro::Task<> feeding = applyChatFeedItems(botId, chatState->items, guard);
        co_await std::move(feeding);
        if (!guard())
            co_return;
        // The feed cursor moves only after a newest-page load into a direct conversation that was
        // missing or empty at the start. The save is not awaited.
        if (!before && !directHadMessages)
            home_tasks::detach(conversations.feedCursors.advance(
                                   chatFeedKey(m_inputs.username, m_inputs.settings.baseUrl, botId),
                                   chatState->nextAfterSeq),
                               "saving a chat-feed cursor after a history load");
    }

    rebuild([&] {
        // Reloading the newest page must not lose how far back the user has already gone, so it
        // sets a cursor only when there is none. An empty nextBefore is stored as well: it tells
        // loadOlderRunHistory that the history has ended.
        if (before || !runs.historyCursors.contains(botId))
            runs.historyCursors.insert(botId, page.nextBefore);
        runs.chatStateLoadedBots.insert(botId);
        refreshPresenceInactiveSince(botId);
    });
}

QCoro::Task<> OrvoHomeState::loadOlderRunHistory(QString botId)
{
    const auto cursor = runs.historyCursors.constFind(botId);
    // Nothing happens if the history was never loaded, has reached its end, has no workspace, or
    // is already loading older messages for this bot.
    if (cursor == runs.historyCursors.cend() || !cursor.value() ||
        !conversations.workspaces.contains(botId) || runs.olderHistoryLoads.contains(botId))
        co_return;
    const std::optional<QString> before = cursor.value();
    const SessionGuard guard = captureSessionGuard();
    // Only the pointer's identity counts, not the 0. On finishing, a load clears the entry only if
    // it still holds its own token, so it cannot remove one set by a later load.
    const auto token = std::make_shared<const int>(0);
    rebuild([&] {
        runs.olderHistoryLoads.insert(botId, token);
        runs.olderHistoryErrors.remove(botId);
    });
    std::exception_ptr failure;
    try {
        QCoro::Task<> loading =
            loadRunHistory(botId, conversations.workspaces.value(botId), guard, before);
        co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard())
        co_return;
    if (failure)
        rebuild([&] {
            runs.olderHistoryErrors.insert(botId, failureMessage(failure, kOlderHistoryFailed));
        });
    if (runs.olderHistoryLoads.value(botId) == token)
        rebuild([&] { runs.olderHistoryLoads.remove(botId); });
}

std::optional<QString> OrvoHomeState::localConversationForRun(const AgentRun &run) const
{
    if (!m_inputs.store)
        return std::nullopt;
    // The closing colon keeps ids apart: the prefix for run 12 does not match run:123:progress.
    const QString prefix = QStringLiteral("run:") + run.id + QLatin1Char(':');
    for (const ConversationPtr &conversation : m_inputs.store->data()->conversations) {
        for (const ChatMessagePtr &message : conversation->messages) {
            if (message->id.startsWith(prefix))
                return conversation->id;
        }
    }
    // Messages already stored for the run decide first; the server's conversation id is used only
    // if the store holds that conversation.
    if (const ConversationPtr server = m_inputs.store->conversationById(run.conversationId))
        return server->id;
    return std::nullopt;
}

void OrvoHomeState::closeCitationViewer()
{
    // The callback is moved out before it is called, so a nested close finds the field empty and
    // does not call it twice. The page below is handled the same way.
    if (const auto untrack = std::exchange(citation.citationUntrack, {}))
        untrack();
    citation.openingCitation = false;
    // Raised on each close, so an epoch noted before the close no longer matches.
    ++citation.citationEpoch;
    if (const auto page = std::exchange(citation.citationViewerPage, {}); page && page->isActive())
        page->remove();
}

QMap<QString, Instant> OrvoHomeState::latestBotReplies() const
{
    if (!m_inputs.store)
        return {};
    return buildViews.latestReplies(m_inputs.store->data()->conversations);
}

} // namespace orvo
