// What the user does to a run from the chat panel: stop it, close it with an unknown outcome,
// answer its question; and whether the bot's chat actions are offered.
#include "ui/home/home_state.h"

#include "core/ignored_failure.h"
#include "services/store/app_store.h"
#include "ui/home/home_tasks.h"

#include <exception>

namespace orvo {
namespace {

using home_tasks::failureMessage;

const QString kStopUnconfirmed =
    QStringLiteral("Could not confirm cancellation. The run was not resubmitted.");
const QString kCloseUnconfirmed =
    QStringLiteral("Could not confirm closure. The task remains fenced and was not retried.");
const QString kClosed = QStringLiteral("The previous action’s outcome remains unknown. It was not "
                                       "retried; this teammate can accept a new task.");
const QString kClosedHistoryLoading = QStringLiteral(
    "The task is closed with an unknown outcome and was not retried. Its audit history is still "
    "loading.");
const QString kAnswerNotSent = QStringLiteral("Could not send your answer.");

} // namespace

QCoro::Task<> OrvoHomeState::stopActiveRun()
{
    // Copied before the request, because the user may select another conversation meanwhile; a
    // failure notice has to land in the one whose run was being stopped.
    const std::optional<QString> conversationId = selection.selectedConversationId;
    if (!conversationId)
        co_return;
    std::optional<QString> runId;
    // The search stops at the first active run of the conversation, so one call cancels at most
    // one run.
    for (auto it = runs.runs.cbegin(); it != runs.runs.cend(); ++it) {
        if (it->isActive() && conversations.runConversations.value(it.key()) == *conversationId) {
            runId = it.key();
            break;
        }
    }
    if (!runId)
        co_return;

    std::exception_ptr failure;
    try {
        QCoro::Task<AgentRun> cancelling = withControlPlane<AgentRun>(
            [id = *runId](ControlPlaneGateway &gateway) { return gateway.runs().cancelRun(id); });
        const AgentRun cancelled = co_await std::move(cancelling);
        // If the session ended during the request, the cancelled run must not be written into the
        // state of the next one.
        if (!sessionIsActive())
            co_return;
        runs.runs.insert(cancelled.id, cancelled);
        QCoro::Task<> syncing = syncRun(cancelled.id);
        co_await std::move(syncing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && sessionIsActive())
        rebuild([&] {
            conversations.conversationNotices.insert(*conversationId,
                                                     failureMessage(failure, kStopUnconfirmed));
        });
}

QCoro::Task<> OrvoHomeState::closeUncertainRun(QString runId)
{
    // Only a known run that is tied to a conversation and waits for reconciliation can be closed;
    // any other call returns without a request or a notice.
    if (!runs.runs.contains(runId) || !conversations.runConversations.contains(runId) ||
        !runs.runs.value(runId).needsReconciliation() || !sessionIsActive())
        co_return;
    // Looked up now, since the map may have changed by the time the notices below are written.
    const QString conversationId = conversations.runConversations.value(runId);

    std::optional<AgentRun> closed;
    std::exception_ptr failure;
    try {
        QCoro::Task<AgentRun> closing =
            withControlPlane<AgentRun>([runId](ControlPlaneGateway &gateway) {
                return gateway.runs().closeUncertainRun(runId);
            });
        closed = co_await std::move(closing);
    } catch (...) {
        failure = std::current_exception();
    }
    // This precedes the look at the failure, so neither a notice nor a result of the old session
    // is written after it ended.
    if (!sessionIsActive())
        co_return;
    if (failure) {
        rebuild([&] {
            conversations.conversationNotices.insert(conversationId,
                                                     failureMessage(failure, kCloseUnconfirmed));
        });
        co_return;
    }
    // A request that succeeded is not enough: unless the returned run says it was closed with an
    // unknown outcome, nothing is changed or announced. The value is present here because a
    // failure has already returned.
    if (!closed->closedWithUnknownOutcome())
        co_return;
    // The closure is shown before the history is fetched, so a slow or failed synchronisation
    // cannot hide it.
    rebuild([&] {
        runs.runs.insert(runId, *closed);
        conversations.conversationNotices.insert(conversationId, kClosed);
        refreshPresenceInactiveSince(closed->botId, true);
    });

    bool synced = true;
    try {
        QCoro::Task<> syncing = syncRun(runId);
        co_await std::move(syncing);
    } catch (...) {
        ignoreFailure("synchronising a run closed with an unknown outcome");
        synced = false;
    }
    // The run stays closed when only the synchronisation failed. The notice kClosed, stored under
    // the same conversation, is replaced by one saying that the history is still loading.
    if (!synced && sessionIsActive())
        rebuild([&] {
            conversations.conversationNotices.insert(conversationId, kClosedHistoryLoading);
        });
}

QCoro::Task<> OrvoHomeState::answerQuestion(RunQuestion question, QString answer)
{
    const SessionGuard guard = captureSessionGuard();
    std::exception_ptr failure;
    try {
        QCoro::Task<> answering =
            withControlPlane<void>([question, answer](ControlPlaneGateway &gateway) {
                return gateway.runs().answerRunQuestion(question.runId, question.id, answer);
            });
        co_await std::move(answering);
    } catch (...) {
        failure = std::current_exception();
    }
    // The exception is thrown on after the notice, so the caller also learns that the answer was
    // not sent. The question is still in runs.runQuestions, as its removal below is not reached.
    if (failure) {
        if (isMounted() && guard())
            emit transientNoticeShown(failureMessage(failure, kAnswerNotSent));
        std::rethrow_exception(failure);
    }
    // Refreshing the inbox needs only a mounted home, while the changes to the run below also need
    // the session the answer was sent in.
    if (isMounted())
        controllers.attentionInbox->refresh();
    if (!isMounted() || !guard())
        co_return;
    // The question goes before the synchronisation starts, so it disappears at once and stays away
    // even if that fails.
    rebuild([&] { runs.runQuestions.remove(question.runId); });
    QCoro::Task<> syncing = home_tasks::ignoringFailure(
        syncRun(question.runId), "synchronising a run after its question was answered");
    co_await std::move(syncing);
}

bool OrvoHomeState::chatActionsAvailableFor(const QString &botId) const
{
    // A bot with no entry in feedAvailable counts as unavailable, and feedsDisabled overrides
    // every bot's own entry.
    return !feeds.feedsDisabled && feeds.feedAvailable.value(botId, false);
}

} // namespace orvo
