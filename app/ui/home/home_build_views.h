#pragma once

#include "core/instant.h"
#include "models/chat_records.h"
#include "services/control_plane/runs/agent_runs.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>

namespace orvo {

// What every build of the home derives from the account's runs and conversations, which hold
// thousands of finished runs and messages while a build follows one streamed event. Each view is
// kept while what it was read from is the same object (the same shared runs map, the same
// conversation), so a build reads only what changed since the last.
class HomeBuildViews {
public:
    // The runs under way or awaiting review, in the map's order: the few that a presence, a
    // composer or a review notice looks at. The map is held, sharing its data, until it changes:
    // its first change after a build copies it once, where every build would otherwise walk it
    // (twice) node by node.
    const QList<AgentRun> &liveRuns(const QMap<QString, AgentRun> &runs);
    // The same runs by bot, kept as long as they are.
    const QHash<QString, QList<AgentRun>> &liveRunsByBot(const QMap<QString, AgentRun> &runs);
    // The status names of the runs that `conversation`'s peer notes belong to, by run id: the
    // only runs whose status a timeline shows. The same statuses as at the last call come back
    // as the same (shared) map, so a timeline sees at once that nothing changed.
    const QMap<QString, QString> &peerRunStatuses(const ConversationPtr &conversation,
                                                  const QMap<QString, AgentRun> &runs);
    // Per bot, when its latest reply in the conversations it belongs to was written.
    const QMap<QString, Instant> &latestReplies(const QList<ConversationPtr> &conversations);

    // Per member bot of `conversation`, when its latest reply there (an assistant message
    // without error) was written.
    static QMap<QString, Instant> latestRepliesIn(const Conversation &conversation);

private:
    struct ConversationReplies {
        std::weak_ptr<const Conversation> conversation;
        QMap<QString, Instant> replies;
    };

    QMap<QString, AgentRun> m_liveSource;
    QList<AgentRun> m_live;
    bool m_liveMade = false;
    QHash<QString, QList<AgentRun>> m_liveByBot;
    bool m_liveByBotMade = false;
    std::weak_ptr<const Conversation> m_peerRunsOf;
    QStringList m_peerRuns;
    QMap<QString, QString> m_peerRunStatuses;
    // A copy of the conversations list shares its data: while it is shared, the list is
    // unchanged (the conversations themselves never change; a change is a new object).
    QList<ConversationPtr> m_repliesSource;
    QMap<QString, Instant> m_replies;
    bool m_repliesMade = false;
    QHash<QString, ConversationReplies> m_repliesByConversation;
};

} // namespace orvo
