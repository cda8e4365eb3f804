/*
 * Derives live runs, peer run statuses and latest replies from the home's runs and conversations,
 * and keeps the results so that repeated builds need not walk everything again. For runs and
 * replies it keeps a copy of the source container: Qt shares the data until one side is written
 * to, so isSharedWith() tells cheaply whether anything changed. The methods that return references
 * point into members, and a later call with changed input overwrites what they refer to.
 */
#include "ui/home/home_build_views.h"

#include <QSet>

namespace orvo {

const QList<AgentRun> &HomeBuildViews::liveRuns(const QMap<QString, AgentRun> &runs)
{
    // The flag is needed beside the sharing test because two empty containers can count as shared
    // before anything has been worked out.
    if (m_liveMade && m_liveSource.isSharedWith(runs))
        return m_live;
    m_live.clear();
    for (const AgentRun &run : runs) {
        if (run.isActive() || run.needsReconciliation())
            m_live.append(run);
    }
    m_liveSource = runs;
    m_liveMade = true;
    // The grouping by bot is built from m_live, so it goes stale here and is made again only when
    // asked for.
    m_liveByBotMade = false;
    return m_live;
}

const QHash<QString, QList<AgentRun>> &
HomeBuildViews::liveRunsByBot(const QMap<QString, AgentRun> &runs)
{
    // Must come before the flag is read, since this call clears it when the runs have changed.
    const QList<AgentRun> &live = liveRuns(runs);
    if (m_liveByBotMade)
        return m_liveByBot;
    m_liveByBot.clear();
    for (const AgentRun &run : live)
        m_liveByBot[run.botId].append(run);
    m_liveByBotMade = true;
    return m_liveByBot;
}

const QMap<QString, QString> &HomeBuildViews::peerRunStatuses(const ConversationPtr &conversation,
                                                              const QMap<QString, AgentRun> &runs)
{
    // The second test handles a destroyed conversation: the weak pointer then locks to null and
    // equals a null argument, yet the old run ids are still held and must be dropped.
    if (m_peerRunsOf.lock() != conversation || (!conversation && !m_peerRuns.isEmpty())) {
        QSet<QString> seen;
        m_peerRuns.clear();
        if (conversation) {
            for (const ChatMessagePtr &message : conversation->messages) {
                if (message->peerMessageId && message->runId && !seen.contains(*message->runId)) {
                    seen.insert(*message->runId);
                    m_peerRuns.append(*message->runId);
                }
            }
        }
        m_peerRunsOf = conversation;
    }
    // Rebuilt on each call, because statuses change while the conversation stays the same. Runs
    // not in the map are left out.
    QMap<QString, QString> statuses;
    for (const QString &runId : std::as_const(m_peerRuns)) {
        const auto run = runs.constFind(runId);
        if (run != runs.cend())
            statuses.insert(runId, agentRunStatusName(run->status));
    }
    if (statuses != m_peerRunStatuses)
        m_peerRunStatuses = std::move(statuses);
    return m_peerRunStatuses;
}

// Relies on messages being stored oldest first. With members A and B and messages A1, B1, A2, the
// walk takes A2 for A and B1 for B, then stops before A1. Failed replies do not count.
QMap<QString, Instant> HomeBuildViews::latestRepliesIn(const Conversation &conversation)
{
    QMap<QString, Instant> latest;
    const QSet<QString> members(conversation.botIds.cbegin(), conversation.botIds.cend());
    // From the newest message back, until every member has been met.
    for (auto it = conversation.messages.crbegin();
         it != conversation.messages.crend() && latest.size() < members.size(); ++it) {
        const ChatMessage &message = **it;
        if (message.role != MessageRole::assistant || message.error || !message.botId ||
            !members.contains(*message.botId) || latest.contains(*message.botId))
            continue;
        latest.insert(*message.botId, message.createdAt);
    }
    return latest;
}

const QMap<QString, Instant> &
HomeBuildViews::latestReplies(const QList<ConversationPtr> &conversations)
{
    if (m_repliesMade && m_repliesSource.isSharedWith(conversations))
        return m_replies;
    QHash<QString, ConversationReplies> byConversation;
    byConversation.reserve(conversations.size());
    QMap<QString, Instant> latest;
    for (const ConversationPtr &conversation : conversations) {
        // Only a conversation that is a new object since the last walk is read again.
        ConversationReplies known = m_repliesByConversation.value(conversation->id);
        // Compares objects, not content, so a conversation must be replaced and not edited in
        // place for new messages to be seen. An id met for the first time has an empty pointer and
        // is read as well.
        if (known.conversation.lock() != conversation)
            known = ConversationReplies{conversation, latestRepliesIn(*conversation)};
        for (auto it = known.replies.cbegin(); it != known.replies.cend(); ++it) {
            const auto held = latest.constFind(it.key());
            // A bot in several conversations keeps its newest reply: 10:00 in one and 10:05 in
            // another gives 10:05.
            if (held == latest.cend() || held->micros() < it->micros())
                latest.insert(it.key(), *it);
        }
        byConversation.insert(conversation->id, std::move(known));
    }
    // Replacing the whole map drops the entries of conversations that are no longer listed.
    m_repliesByConversation = std::move(byConversation);
    m_replies = std::move(latest);
    m_repliesSource = conversations;
    m_repliesMade = true;
    return m_replies;
}

} // namespace orvo
