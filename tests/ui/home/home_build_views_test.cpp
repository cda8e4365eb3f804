/*
 * Tests the three views a home build derives from runs and conversations: the status text of runs
 * named by peer notes, the list of live runs, and each bot's newest reply time. Each test sends a
 * series of calls through one HomeBuildViews, so it checks what is kept between calls as well as
 * the values. Unchanged input must give back the same shared map data, while a run edited in
 * place, a replaced conversation object or another map must show at the next call. Messages and
 * conversations are built as const shared objects, so an edit copies one and wraps the copy in a
 * new pointer.
 */
#include "ui/home/home_build_views.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <tuple>

namespace orvo {
namespace {

// Fields other than these three keep their defaults, so no expectation may rest on them.
AgentRun buildViewsRun(const char *id, const char *botId, AgentRunStatus status)
{
    AgentRun run;
    run.id = QString::fromLatin1(id);
    run.botId = QString::fromLatin1(botId);
    run.status = status;
    return run;
}

// The runs by id, each of its own bot and status.
QMap<QString, AgentRun>
buildViewsRuns(std::initializer_list<std::tuple<const char *, const char *, AgentRunStatus>> runs)
{
    // QMap sorts by key, so the order of the list does not matter, and a repeated id would keep
    // its last run.
    QMap<QString, AgentRun> map;
    for (const auto &[id, botId, status] : runs)
        map.insert(QString::fromLatin1(id), buildViewsRun(id, botId, status));
    return map;
}

ChatMessagePtr buildViewsMessage(const char *id, MessageRole role, const char *botId,
                                 qint64 atMillis, bool failed = false)
{
    ChatMessage message;
    message.id = QString::fromLatin1(id);
    message.role = role;
    message.botId = QString::fromLatin1(botId);
    message.createdAt = Instant::fromMillis(atMillis, true);
    // Touched for a failed message alone, so an ordinary one keeps the field's default.
    if (failed)
        message.error = true;
    return std::make_shared<const ChatMessage>(std::move(message));
}

// Messages keep the order given and are not sorted by their time; the pointers are shared with the
// caller, not deep copied.
ConversationPtr buildViewsConversation(const char *id, QStringList botIds,
                                       QList<ChatMessagePtr> messages)
{
    Conversation conversation;
    conversation.id = QString::fromLatin1(id);
    conversation.botIds = std::move(botIds);
    for (const ChatMessagePtr &message : messages)
        conversation.messages.append(message);
    return std::make_shared<const Conversation>(std::move(conversation));
}

// A message counts as a peer note through its peer fields, which buildViewsMessage leaves unset.
// The pointee is const, so the message is copied, completed and wrapped again; "p1" gets the peer
// message id "peer-p1".
ChatMessagePtr buildViewsPeerNote(const char *id, const char *runId)
{
    ChatMessage message = *buildViewsMessage(id, MessageRole::assistant, "bot-b", 1000);
    message.runId = QString::fromLatin1(runId);
    message.peerMessageId = QStringLiteral("peer-") + message.id;
    message.peerBotId = QStringLiteral("bot-a");
    return std::make_shared<const ChatMessage>(std::move(message));
}

TEST(HomeBuildViewsTest, PeerRunStatusesFollowTheRunsAndTheConversationsNotes)
{
    // One object serves every call of the test, because the sharing check needs what an earlier
    // call left behind.
    HomeBuildViews views;
    QMap<QString, AgentRun> runs = buildViewsRuns({{"run-1", "bot-b", AgentRunStatus::running},
                                                   {"run-2", "bot-b", AgentRunStatus::completed},
                                                   {"run-3", "bot-a", AgentRunStatus::running}});
    // Has a run but no peer fields, so run-3 must stay out of the result although it is in the run
    // map.
    ChatMessage reply = *buildViewsMessage("r1", MessageRole::assistant, "bot-a", 900);
    reply.runId = QStringLiteral("run-3");
    // Only the peer notes' runs (run-1 twice, run-2, and run-9 that is not known) are shown.
    const ConversationPtr group = buildViewsConversation(
        "c-group", {"bot-a", "bot-b"},
        {std::make_shared<const ChatMessage>(reply), buildViewsPeerNote("p1", "run-1"),
         buildViewsPeerNote("p2", "run-1"), buildViewsPeerNote("p3", "run-2"),
         buildViewsPeerNote("p4", "run-9")});

    const QMap<QString, QString> first = views.peerRunStatuses(group, runs);
    // Five messages give two entries: r1 is no peer note, p1 and p2 name the same run, and the run
    // of p4 is missing from the map.
    EXPECT_EQ(first, (QMap<QString, QString>{{"run-1", "running"}, {"run-2", "completed"}}));
    // Statuses as they were come back as the same map, so a timeline compares them at once.
    EXPECT_TRUE(views.peerRunStatuses(group, runs).isSharedWith(first));

    // A run that finishes shows at the next build.
    runs["run-1"].status = AgentRunStatus::completed;
    // The conversation is still the same object here, so a view that looked for changes in the
    // conversation alone would answer "running".
    EXPECT_EQ(views.peerRunStatuses(group, runs).value("run-1"), QStringLiteral("completed"));
    // A new note in the conversation (a new object) brings its run in.
    runs.insert("run-9", buildViewsRun("run-9", "bot-b", AgentRunStatus::failed));
    Conversation noted = *group;
    noted.messages.append(buildViewsPeerNote("p5", "run-3"));
    const ConversationPtr next = std::make_shared<const Conversation>(std::move(noted));
    // Two causes meet here: run-3 appears because p5 was added, while run-9 appears because the
    // run is now in the map, its note p4 having been there from the start.
    EXPECT_EQ(views.peerRunStatuses(next, runs), (QMap<QString, QString>{{"run-1", "completed"},
                                                                         {"run-2", "completed"},
                                                                         {"run-3", "running"},
                                                                         {"run-9", "failed"}}));
    // A null conversation gives an empty map, with nothing left over from the filled results
    // before it.
    EXPECT_TRUE(views.peerRunStatuses(nullptr, runs).isEmpty());
}

TEST(HomeBuildViewsTest, LiveRunsAreThoseUnderWayOrAwaitingReviewInMapOrder)
{
    HomeBuildViews views;
    QMap<QString, AgentRun> runs =
        buildViewsRuns({{"run-1", "bot-a", AgentRunStatus::running},
                        {"run-2", "bot-b", AgentRunStatus::completed},
                        {"run-3", "bot-a", AgentRunStatus::needsReconciliation},
                        {"run-4", "bot-b", AgentRunStatus::queued},
                        {"run-5", "bot-b", AgentRunStatus::closedUncertain}});
    // Captures the views by reference so that all calls share what is kept, and lists the ids as
    // returned, so the comparisons check the order too.
    const auto live = [&views](const QMap<QString, AgentRun> &map) {
        QStringList ids;
        for (const AgentRun &run : views.liveRuns(map))
            ids << run.id;
        return ids;
    };
    EXPECT_EQ(live(runs), QStringList({"run-1", "run-3", "run-4"}));
    // The repeat with unchanged input must equal the first answer, wherever it comes from.
    EXPECT_EQ(live(runs), QStringList({"run-1", "run-3", "run-4"}));
    // A change in place, a new run in a copy, and another map altogether each show at once.
    runs["run-1"].status = AgentRunStatus::completed;
    EXPECT_EQ(live(runs), QStringList({"run-3", "run-4"}));
    // The copy shares its data with runs until the insert detaches it, so run-0 never reaches
    // runs. Its id sorts first, hence its place at the front of the result.
    QMap<QString, AgentRun> next = runs;
    next.insert("run-0", buildViewsRun("run-0", "bot-b", AgentRunStatus::waitingForChild));
    EXPECT_EQ(live(next), QStringList({"run-0", "run-3", "run-4"}));
    // Going back to the earlier map must not return the answer worked out for the copy.
    EXPECT_EQ(live(runs), QStringList({"run-3", "run-4"}));
    EXPECT_TRUE(live({}).isEmpty());
}

TEST(HomeBuildViewsTest, LatestRepliesAreEachMembersNewestReplyAndFollowAChangedConversation)
{
    HomeBuildViews views;
    // For bot-a this leaves m2 at 2000: m1 is the user's and m3, though newer, failed.
    const ConversationPtr direct = buildViewsConversation(
        "c-direct", {"bot-a"},
        {buildViewsMessage("m1", MessageRole::user, "bot-a", 1000),
         buildViewsMessage("m2", MessageRole::assistant, "bot-a", 2000),
         buildViewsMessage("m3", MessageRole::assistant, "bot-a", 3000, true)});
    // In the group, bot-a's newest reply is older than its direct one; bot-c is no member, and a
    // reply from it counts for nobody.
    const ConversationPtr group =
        buildViewsConversation("c-group", {"bot-a", "bot-b"},
                               {buildViewsMessage("g1", MessageRole::assistant, "bot-a", 1500),
                                buildViewsMessage("g2", MessageRole::assistant, "bot-b", 2500),
                                buildViewsMessage("g3", MessageRole::assistant, "bot-c", 9000)});
    QList<ConversationPtr> conversations{direct, group};

    const QMap<QString, Instant> first = views.latestReplies(conversations);
    ASSERT_EQ(first.keys(), QStringList({"bot-a", "bot-b"}));
    // The larger of 2000 from the direct chat and 1500 from the group.
    EXPECT_EQ(first.value("bot-a").millis(), 2000);
    EXPECT_EQ(first.value("bot-b").millis(), 2500);
    EXPECT_TRUE(views.latestReplies(conversations).isSharedWith(first));

    // A new reply makes a new conversation object: its time shows, the group's stays.
    Conversation replied = *direct;
    replied.messages.append(buildViewsMessage("m4", MessageRole::assistant, "bot-a", 4000));
    // Replaces one element of the list; the group's pointer stays as it was.
    conversations[0] = std::make_shared<const Conversation>(std::move(replied));
    EXPECT_EQ(views.latestReplies(conversations).value("bot-a").millis(), 4000);
    EXPECT_EQ(views.latestReplies(conversations).value("bot-b").millis(), 2500);

    // A conversation gone takes its replies with it.
    conversations.removeAt(1);
    // bot-b had a reply in the group alone, so its key goes away instead of keeping 2500.
    EXPECT_EQ(views.latestReplies(conversations).keys(), QStringList({"bot-a"}));
    EXPECT_TRUE(views.latestReplies({}).isEmpty());
}

} // namespace
} // namespace orvo
