/*
 * Works out what one bot is doing and keeps the last published result for all bots. resolve()
 * looks at the bot's runs, then at questions and a send in flight, and falls back to
 * resolveByComputer() when none of these decides. The resulting state is an index into kLooks,
 * which gives label and colour. BotPresenceSnapshot compares each update with what it holds and
 * signals only a difference.
 */
#include "ui/widgets/bot_presence.h"

#include "ui/design/palette.h"

#include <algorithm>

namespace orvo {

namespace {

using design::Role;

struct StateLook {
    const char *label;
    Role color;
};

// Indexed by BotPresenceState.
constexpr StateLook kLooks[] = {
    {"Unknown", Role::presenceOffline},     {"Offline", Role::presenceOffline},
    {"Starting", Role::presenceChanging},   {"Stopping", Role::presenceChanging},
    {"Unavailable", Role::presenceFailed},  {"Sending", Role::presenceChanging},
    {"Queued", Role::presenceChanging},     {"Working", Role::presenceWorking},
    {"Waiting", Role::presenceWaiting},     {"Waiting for you", Role::presenceWaiting},
    {"Needs review", Role::presenceFailed}, {"Available", Role::presenceAvailable},
    {"Idle", Role::presenceAvailable},
};

// The state's number is the index, with no range check, so the enum and the rows of kLooks must
// change together: needsInput is 9 and finds "Waiting for you". The array takes its length from
// its rows, so the compiler doesn't notice a missing one.
const StateLook &lookOf(BotPresenceState state)
{
    return kLooks[static_cast<int>(state)];
}

bool isOneOf(const QString &value, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(),
                       [&](const char *name) { return value == QLatin1String(name); });
}

// The first matching check wins, so the order is part of the rule: a failed computer that is also
// wanted stopped is unavailable, not stopping.
BotPresence resolveByComputer(const std::optional<RemoteComputer> &computer, bool computersLoaded,
                              const std::optional<Instant> &inactiveSince, Instant now,
                              bool historyLoaded)
{
    using S = BotPresenceState;
    // Before the computers are loaded, a missing one proves nothing, hence unknown rather than
    // offline.
    if (!computer)
        return computersLoaded ? S::offline : S::unknown;
    if (isOneOf(computer->state, {"stopped", "deleted", "deleting"}))
        return S::offline;
    if (computer->state == QLatin1String("reconcile_required"))
        return S::needsReview;
    if (computer->state == QLatin1String("failed"))
        return S::unavailable;
    if (computer->desiredState == QLatin1String("stopped"))
        return S::stopping; // the state is not "stopped" here: that one was offline above
    if (!computer->desktopAvailable())
        return S::starting;
    if (!historyLoaded)
        return S::unknown;
    // Idle at once here, whatever inactiveSince says. desktopAvailable() held above, so it can be
    // true while desktopReady is false.
    if (computer->homeLocked && !computer->desktopReady)
        return S::idle;
    // A time in the future means the clock moved back; the bot is not idle then.
    if (inactiveSince && !inactiveSince->isAfter(now) &&
        now.micros() - inactiveSince->micros() >= BotPresence::kIdleAfterMicros)
        return S::idle;
    // Reached with no inactive time, one in the future or one too recent: after 599 seconds the
    // bot is still available, at exactly 600 it is idle.
    return S::available;
}

// QMap iterates in key order, so equal maps can be walked in step. The size check keeps `right`
// from running past its end.
bool sameTimes(const QMap<QString, Instant> &a, const QMap<QString, Instant> &b)
{
    if (a.size() != b.size())
        return false;
    for (auto left = a.cbegin(), right = b.cbegin(); left != a.cend(); ++left, ++right) {
        if (left.key() != right.key() || left.value().micros() != right.value().micros())
            return false;
    }
    return true;
}

} // namespace

QString BotPresence::label() const
{
    return QString::fromUtf8(lookOf(m_state).label);
}

std::uint32_t BotPresence::colorValue() const
{
    return design::argb(lookOf(m_state).color);
}

BotPresence BotPresence::resolve(const QString &botId,
                                 const std::optional<RemoteComputer> &computer,
                                 bool computersLoaded, const std::optional<Instant> &inactiveSince,
                                 Instant now, const QList<RunQuestion> &questions,
                                 bool historyLoaded, const QList<AgentRun> &runs, bool sending)
{
    using S = BotPresenceState;
    // Points into `runs`, which outlives the call, so no run is copied.
    QList<const AgentRun *> active;
    for (const AgentRun &run : runs) {
        if (run.botId != botId)
            continue;
        // Returns from inside the loop, so one such run outranks the bot's other runs, wherever it
        // stands in the list, and any question.
        if (run.needsReconciliation())
            return S::needsReview;
        if (run.isActive())
            active.append(&run);
    }
    const auto anyActive = [&](AgentRunStatus status) {
        return std::any_of(active.cbegin(), active.cend(),
                           [&](const AgentRun *run) { return run->status == status; });
    };
    // A question counts only through an active run of this bot; one left over from a finished run,
    // or belonging to another bot, is ignored.
    const bool asked =
        std::any_of(questions.cbegin(), questions.cend(), [&](const RunQuestion &question) {
            return std::any_of(active.cbegin(), active.cend(),
                               [&](const AgentRun *run) { return run->id == question.runId; });
        });
    if (asked)
        return S::needsInput;
    // The bot's runs are ranked by status, not by list order: one queued and one running give
    // working.
    if (anyActive(AgentRunStatus::waitingForChild))
        return S::waiting;
    if (anyActive(AgentRunStatus::running))
        return S::working;
    if (anyActive(AgentRunStatus::queued))
        return S::queued;
    if (sending)
        return S::submitting;
    return resolveByComputer(computer, computersLoaded, inactiveSince, now, historyLoaded);
}

BotPresenceSnapshot::BotPresenceSnapshot(QObject *parent) : QObject(parent) {}

void BotPresenceSnapshot::update(const QMap<QString, Instant> &latestReplies, bool appInForeground,
                                 const QMap<QString, BotPresence> &presences,
                                 const std::optional<QString> &selectedBotId)
{
    if (m_disposed)
        return;
    if (appInForeground == m_appInForeground && selectedBotId == m_selectedBotId &&
        presences == m_presences && sameTimes(latestReplies, m_latestReplies))
        return;
    m_latestReplies = latestReplies;
    m_appInForeground = appInForeground;
    m_presences = presences;
    m_selectedBotId = selectedBotId;
    // Emitted after all four fields are stored, so a listener that reads the snapshot straight
    // away sees one consistent update.
    emit changed();
}

BotPresence BotPresenceSnapshot::presenceFor(const QString &botId) const
{
    return m_presences.value(botId, BotPresence(BotPresenceState::unknown));
}

void BotPresenceSnapshot::dispose()
{
    m_disposed = true;
}

} // namespace orvo
