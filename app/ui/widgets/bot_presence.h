#pragma once

#include "core/instant.h"
#include "services/control_plane/computers/computers.h"
#include "services/control_plane/runs/agent_runs.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// What a bot is doing as the workspace shows it, in declaration order.
enum class BotPresenceState {
    unknown,
    offline,
    starting,
    stopping,
    unavailable,
    submitting,
    queued,
    working,
    waiting,
    needsInput,
    needsReview,
    available,
    idle,
};

// One bot's presence: a state with its label and colour. resolve() is the one rule that gives it,
// from the bot's computer, the runs and questions the home knows, a send in flight and how long
// the bot has been inactive.
class BotPresence {
public:
    // A bot inactive for at least this long counts as idle.
    static constexpr std::int64_t kIdleAfterMicros = 600'000'000;

    constexpr BotPresence(BotPresenceState state = BotPresenceState::unknown) : m_state(state) {}

    constexpr BotPresenceState state() const { return m_state; }
    QString label() const;
    std::uint32_t colorValue() const; // ARGB

    // `questions` and `runs` are every one the home knows, of all bots; only their run ids, bot ids
    // and statuses are read.
    static BotPresence resolve(const QString &botId, const std::optional<RemoteComputer> &computer,
                               bool computersLoaded, const std::optional<Instant> &inactiveSince,
                               Instant now, const QList<RunQuestion> &questions, bool historyLoaded,
                               const QList<AgentRun> &runs, bool sending);

    constexpr bool operator==(const BotPresence &other) const = default;

private:
    BotPresenceState m_state;
};

// The presence of every bot as the home last published it, with the foreground flag, the selected
// bot and each bot's latest reply time. Owned by the home state for its whole life; views listen
// to changed(), which fires only when update() was given something different.
class BotPresenceSnapshot : public QObject {
    Q_OBJECT
public:
    explicit BotPresenceSnapshot(QObject *parent = nullptr);
    Q_DISABLE_COPY(BotPresenceSnapshot)

    // Copies are kept, so later changes of the caller's maps don't reach the snapshot.
    void update(const QMap<QString, Instant> &latestReplies, bool appInForeground,
                const QMap<QString, BotPresence> &presences,
                const std::optional<QString> &selectedBotId);

    BotPresence presenceFor(const QString &botId) const;
    QMap<QString, BotPresence> presences() const { return m_presences; }
    QMap<QString, Instant> latestReplies() const { return m_latestReplies; }
    bool appInForeground() const { return m_appInForeground; }
    std::optional<QString> selectedBotId() const { return m_selectedBotId; }

    // Stops notifying for good.
    void dispose();

signals:
    void changed();

private:
    QMap<QString, BotPresence> m_presences;
    QMap<QString, Instant> m_latestReplies;
    bool m_appInForeground = false;
    std::optional<QString> m_selectedBotId;
    bool m_disposed = false;
};

} // namespace orvo
