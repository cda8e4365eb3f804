/*
 * Checks how a bot's presence is resolved from its runs, open questions, computer and inactivity,
 * how each state is labelled and coloured, and when the shared snapshot signals a change. The
 * small builders make values for one bot, and a table of cases sends them through the static
 * resolve function with a fixed current time, so no clock is involved. The snapshot test runs as
 * one sequence: each update builds on the values left by the one before, and the signal count is
 * cumulative.
 */
#include "ui/widgets/bot_presence.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace orvo {
namespace {

using S = BotPresenceState;

const QString kBot = QStringLiteral("bot-a");
// Both the inactivity limits and the snapshot's reply times are offsets from this fixed instant,
// so results don't depend on when the tests run.
const Instant kNow = Instant::fromMillis(1'700'000'000'000LL, false);

AgentRun run(const QString &id, AgentRunStatus status, const QString &botId = kBot)
{
    AgentRun result;
    result.id = id;
    result.botId = botId;
    result.status = status;
    return result;
}

// A question carries no bot id here, only its run's id (run "r1" gives question "q-r1"). It can
// therefore reach a bot only through a run that belongs to that bot.
RunQuestion question(const QString &runId)
{
    RunQuestion result;
    result.id = QStringLiteral("q-") + runId;
    result.runId = runId;
    return result;
}

// The reported and the actual state are set to the same value, while the desired state stays
// "running" unless given. So machine("running", "stopped") is a computer that still runs but has
// been asked to stop.
RemoteComputer machine(const QString &state, const QString &desired = QStringLiteral("running"),
                       bool ready = true, bool locked = false)
{
    RemoteComputer result;
    result.botId = kBot;
    result.state = state;
    result.desiredState = desired;
    result.actualState = state;
    result.desktopReady = ready;
    result.homeLocked = locked;
    return result;
}

// The defaults describe a healthy bot: running computer, everything loaded, no runs, nothing being
// sent. That resolves to available, as the last case shows, so each case names just what differs.
// Designated initializers must follow the order of these fields, so moving a field means
// reordering the cases.
struct Case {
    const char *name = "";
    QList<AgentRun> runs = {};
    QList<RunQuestion> questions = {};
    bool sending = false;
    std::optional<RemoteComputer> computer = machine(QStringLiteral("running"));
    bool computersLoaded = true;
    bool historyLoaded = true;
    std::optional<Instant> inactiveSince = std::nullopt;
    // A case that leaves this out expects unknown, not available.
    S expected = S::unknown;
};

TEST(BotPresenceTest, ResolvesByTheFirstRuleThatApplies)
{
    using R = AgentRunStatus;
    // Cases where two rules could apply fix the precedence. A run needing reconciliation wins over
    // another run's question, and a queued run wins over sending. A locked home gives idle
    // although its desktop isn't ready, but unloaded history still comes first and gives unknown.
    // The idle limit is inclusive: 600,000,000 microseconds is idle, one microsecond less is
    // available, and a start in the future counts as not yet inactive.
    const Case cases[] = {
        {.name = "review beats another run's question",
         .runs = {run("r1", R::needsReconciliation), run("r2", R::running)},
         .questions = {question("r2")},
         .expected = S::needsReview},
        {.name = "question of an active run",
         .runs = {run("r1", R::running)},
         .questions = {question("r1")},
         .expected = S::needsInput},
        {.name = "question of a finished run is ignored",
         .runs = {run("r1", R::completed)},
         .questions = {question("r1")},
         .expected = S::available},
        {.name = "waiting for a child",
         .runs = {run("r1", R::running), run("r2", R::waitingForChild)},
         .expected = S::waiting},
        {.name = "running",
         .runs = {run("r1", R::queued), run("r2", R::running)},
         .expected = S::working},
        {.name = "queued beats sending",
         .runs = {run("r1", R::queued)},
         .sending = true,
         .expected = S::queued},
        {.name = "sending",
         .runs = {run("r1", R::failed)},
         .sending = true,
         .expected = S::submitting},
        {.name = "runs of other bots don't count",
         .runs = {run("r1", R::needsReconciliation, "bot-b"), run("r2", R::running, "bot-b")},
         .questions = {question("r2")},
         .expected = S::available},
        {.name = "no computer before the first list",
         .computer = std::nullopt,
         .computersLoaded = false,
         .expected = S::unknown},
        {.name = "no computer after the list", .computer = std::nullopt, .expected = S::offline},
        {.name = "stopped", .computer = machine("stopped", "stopped"), .expected = S::offline},
        {.name = "deleted", .computer = machine("deleted"), .expected = S::offline},
        {.name = "deleting", .computer = machine("deleting"), .expected = S::offline},
        {.name = "reconcile required",
         .computer = machine("reconcile_required"),
         .expected = S::needsReview},
        {.name = "failed", .computer = machine("failed"), .expected = S::unavailable},
        {.name = "asked to stop",
         .computer = machine("running", "stopped"),
         .expected = S::stopping},
        {.name = "desktop not ready",
         .computer = machine("running", "running", false),
         .expected = S::starting},
        {.name = "provisioning", .computer = machine("provisioning"), .expected = S::starting},
        {.name = "history not loaded", .historyLoaded = false, .expected = S::unknown},
        {.name = "locked home",
         .computer = machine("running", "running", false, true),
         .expected = S::idle},
        {.name = "locked home before history",
         .computer = machine("running", "running", false, true),
         .historyLoaded = false,
         .expected = S::unknown},
        {.name = "inactive for exactly 600 s",
         .inactiveSince = kNow.addMicros(-600'000'000),
         .expected = S::idle},
        {.name = "inactive for 599.999999 s",
         .inactiveSince = kNow.addMicros(-599'999'999),
         .expected = S::available},
        {.name = "inactive since the future",
         .inactiveSince = kNow.addMicros(3'600'000'000LL),
         .expected = S::available},
        {.name = "available", .expected = S::available},
    };
    for (const Case &c : cases) {
        const BotPresence presence =
            BotPresence::resolve(kBot, c.computer, c.computersLoaded, c.inactiveSince, kNow,
                                 c.questions, c.historyLoaded, c.runs, c.sending);
        // The case name is printed on failure, and the loop goes on, so one run reports every
        // broken rule.
        EXPECT_EQ(presence.state(), c.expected) << c.name;
    }
}

// Colours are 0xAARRGGBB and several states share one, for example unknown and offline, so the
// label is what tells those apart.
TEST(BotPresenceTest, EveryStateHasItsLabelAndColour)
{
    const struct {
        S state;
        const char *label;
        std::uint32_t argb;
    } looks[] = {
        {S::unknown, "Unknown", 0xFFA5A5AF},
        {S::offline, "Offline", 0xFFA5A5AF},
        {S::starting, "Starting", 0xFFF1C778},
        {S::stopping, "Stopping", 0xFFF1C778},
        {S::unavailable, "Unavailable", 0xFFE98779},
        {S::submitting, "Sending", 0xFFF1C778},
        {S::queued, "Queued", 0xFFF1C778},
        {S::working, "Working", 0xFFFF895E},
        {S::waiting, "Waiting", 0xFFB9A8FF},
        {S::needsInput, "Waiting for you", 0xFFB9A8FF},
        {S::needsReview, "Needs review", 0xFFE98779},
        {S::available, "Available", 0xFF78D2B4},
        {S::idle, "Idle", 0xFF78D2B4},
    };
    for (const auto &look : looks) {
        EXPECT_EQ(BotPresence(look.state).label(), QString::fromUtf8(look.label));
        EXPECT_EQ(BotPresence(look.state).colorValue(), look.argb) << look.label;
    }
}

TEST(BotPresenceSnapshotTest, NotifiesOnlyWhenSomethingChanged)
{
    BotPresenceSnapshot snapshot;
    // The spy is attached before the first update, so the counts below cover every signal from
    // this snapshot.
    QSignalSpy spy(&snapshot, &BotPresenceSnapshot::changed);
    // Before any update a bot reads as unknown, the same answer an unlisted bot gets later.
    EXPECT_EQ(snapshot.presenceFor(kBot).state(), S::unknown);
    EXPECT_FALSE(snapshot.appInForeground());

    // These are named variables, not temporaries, so that they can be altered after the update to
    // show that the snapshot is unaffected.
    QMap<QString, BotPresence> presences{{kBot, BotPresence(S::working)}};
    QMap<QString, Instant> replies{{kBot, kNow}};
    snapshot.update(replies, true, presences, kBot);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(snapshot.presenceFor(kBot).state(), S::working);
    EXPECT_EQ(snapshot.presenceFor(QStringLiteral("other")).state(), S::unknown);

    // Equal values, and the same instant written as UTC, change nothing.
    snapshot.update({{kBot, kNow.toUtc()}}, true, {{kBot, BotPresence(S::working)}}, kBot);
    EXPECT_EQ(spy.count(), 1);

    // The snapshot keeps its own copies.
    presences.insert(kBot, BotPresence(S::idle));
    replies.clear();
    EXPECT_EQ(snapshot.presenceFor(kBot).state(), S::working);
    EXPECT_EQ(snapshot.latestReplies().size(), 1);

    // From here each update changes one argument and keeps the rest, so each must add exactly one
    // signal: first the bot id at the end, then the reply time by a single microsecond, then the
    // flag.
    snapshot.update({{kBot, kNow}}, true, {{kBot, BotPresence(S::working)}},
                    QStringLiteral("bot-b"));
    EXPECT_EQ(spy.count(), 2);
    snapshot.update({{kBot, kNow.addMicros(1)}}, true, {{kBot, BotPresence(S::working)}},
                    QStringLiteral("bot-b"));
    EXPECT_EQ(spy.count(), 3);
    snapshot.update({{kBot, kNow.addMicros(1)}}, false, {{kBot, BotPresence(S::working)}},
                    QStringLiteral("bot-b"));
    EXPECT_EQ(spy.count(), 4);

    // The update after dispose differs from the stored values in every argument, so a count that
    // stays at 4 shows that it was dropped, not that it was equal.
    snapshot.dispose();
    snapshot.update({}, false, {}, std::nullopt);
    EXPECT_EQ(spy.count(), 4);
}

} // namespace
} // namespace orvo
