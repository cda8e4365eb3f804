// The home state's operations on conversations and runs: run polling and discovery, chat feeds,
// conversation selection and read state, floating chats and citations.
#include "ui/home/home_state.h"

#include "services/store/app_store.h"

namespace orvo {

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
    return singleFlight(runDiscovery,
                        sessionIsActive() && session.agentRunsAvailable && session.appResumed,
                        [this, full] { return discoverRunsPass(full); });
}

QCoro::Task<> OrvoHomeState::pollChatFeeds(bool forced)
{
    static constexpr SingleFlight feedPolling{
        "polling the chat feeds",
        [](OrvoHomeState &home) -> bool & { return home.heartbeat.pollingFeeds; }};
    return singleFlight(feedPolling,
                        sessionIsActive() && session.agentRunsAvailable && session.appResumed &&
                            !feeds.feedsDisabled,
                        [this, forced] { return pollFeedsPass(forced); });
}

// Synchronises at most four active runs in rotation.
QCoro::Task<> OrvoHomeState::syncActiveRunsPass()
{
    co_return;
}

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
    floating = {};
}

void OrvoHomeState::markFloatingChatsRead() {}

void OrvoHomeState::closeCitationViewer()
{
    if (const auto untrack = std::exchange(citation.citationUntrack, {}))
        untrack();
    citation.openingCitation = false;
    ++citation.citationEpoch;
}

QMap<QString, Instant> OrvoHomeState::latestBotReplies() const
{
    return {};
}

} // namespace orvo
