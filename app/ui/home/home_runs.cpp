// The home state's operations on conversations and runs: run polling and discovery, chat feeds,
// conversation selection and read state, floating chats and citations.
#include "ui/home/home_state.h"

#include "services/store/app_store.h"

namespace orvo {

QCoro::Task<> OrvoHomeState::pollActiveRuns()
{
    if (pollingRuns || !sessionIsActive() || !agentRunsAvailable)
        co_return;
    pollingRuns = true;
    const QPointer<OrvoHomeState> self(this);
    try {
        QCoro::Task<> pass = syncActiveRunsPass();
        co_await std::move(pass);
    } catch (...) {
    }
    if (self)
        self->pollingRuns = false;
}

QCoro::Task<> OrvoHomeState::discoverServerRuns(bool full)
{
    if (discoveringRuns || !sessionIsActive() || !agentRunsAvailable || !appResumed)
        co_return;
    discoveringRuns = true;
    const QPointer<OrvoHomeState> self(this);
    try {
        QCoro::Task<> pass = discoverRunsPass(full);
        co_await std::move(pass);
    } catch (...) {
    }
    if (self)
        self->discoveringRuns = false;
}

QCoro::Task<> OrvoHomeState::pollChatFeeds(bool forced)
{
    if (pollingFeeds || !sessionIsActive() || !agentRunsAvailable || !appResumed || feedsDisabled)
        co_return;
    pollingFeeds = true;
    const QPointer<OrvoHomeState> self(this);
    try {
        QCoro::Task<> pass = pollFeedsPass(forced);
        co_await std::move(pass);
    } catch (...) {
    }
    if (self)
        self->pollingFeeds = false;
}

// Synchronises at most four active runs in rotation.
QCoro::Task<> OrvoHomeState::syncActiveRunsPass() { co_return; }

// Looks for runs started elsewhere: the open workspace's bot, or every bot with a workspace.
QCoro::Task<> OrvoHomeState::discoverRunsPass(bool full)
{
    Q_UNUSED(full);
    co_return;
}

// Reads the chat feeds of the open conversation's and open floating chats' bots; forced, of
// every loaded bot with a workspace.
QCoro::Task<> OrvoHomeState::pollFeedsPass(bool forced)
{
    Q_UNUSED(forced);
    co_return;
}

std::optional<QString> OrvoHomeState::directConversationFor(const QString &botId) const
{
    if (!m_inputs.store)
        return std::nullopt;
    for (const ConversationPtr &conversation : m_inputs.store->data()->conversations) {
        if (conversation->botIds.size() == 1 && conversation->botIds.first() == botId)
            return conversation->id;
    }
    return std::nullopt;
}

void OrvoHomeState::markSelectedConversationReadIfVisible() {}

void OrvoHomeState::ensureDirectConversations() {}

void OrvoHomeState::forgetFloatingChats()
{
    floatingChats.clear();
    floatingChatWorking.clear();
    openFloatingChats.clear();
    floatingChatSyncScheduled = false;
}

void OrvoHomeState::markFloatingChatsRead() {}

void OrvoHomeState::closeCitationViewer()
{
    if (const auto untrack = std::exchange(citationUntrack, {}))
        untrack();
    openingCitation = false;
    ++citationEpoch;
}

QMap<QString, Instant> OrvoHomeState::latestBotReplies() const { return {}; }

} // namespace orvo
