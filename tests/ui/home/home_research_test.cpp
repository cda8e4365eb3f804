/*
 * Exercises how a home locates, fetches and opens the report of a research job: which run
 * delivered it, which attachment counts as the report, when polling triggers a sync of that run,
 * and where the files section goes for its folder. The delivery run links these steps: it is found
 * from the job or its card, its events bring the attachment into the chat, and the attachment is
 * then handed to the presenting home, which records it. Job answers come from the scripted server,
 * while jobs passed in directly are built locally. Replies must be registered before the call that
 * uses them, and syncs started by polling go on after the poll has returned, so those tests wait
 * before they count requests.
 */
#include "home_presenting_fixture.h"

#include "services/store/app_store.h"
#include "ui/chat/research_card_actions.h"

namespace orvo {
namespace {

using test::PresentingHomeTest;
using test::runReply;
using test::ScriptedReply;
using test::serverRunId;

// The same id is spelled out in the path below and in the JSON of researchJobReply, so all three
// have to change together.
const QString kResearchJobId = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QByteArray kResearchJobPath = "/v1/research/0f8fad5b-d9cb-469f-a165-70867728950e";

// Builds the server's job answer by joining text, so the arguments must not contain characters
// that JSON would need escaped. An empty delivery message id becomes null; otherwise it is put in
// quotes. The Word copy stays at "none", which leaves the Markdown state as the one that tells
// whether a copy was written.
QByteArray researchJobReply(const char *state, const char *mdState,
                            const QByteArray &deliveryMessageId, const char *botId = "bot-a",
                            const char *folder = "research/flights")
{
    return R"({"job":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","size":"quick","state":")" +
           QByteArray(state) + R"(","bot_id":")" + botId +
           R"(","title":"Flights","phase":"p","step":"s","sources_read":1,"notes":1,)"
           R"("elapsed_seconds":3,"time_limit_seconds":600,"budget_used_percent":5,)"
           R"("report_kind":"full","folder":")" +
           folder + R"(","md_state":")" + mdState + R"(","docx_state":"none",)" +
           R"("delivery_message_id":)" +
           (deliveryMessageId.isEmpty() ? QByteArray("null") : '"' + deliveryMessageId + '"') +
           "}}";
}

// The local counterpart for calls that take a job directly: finished, with a written Markdown
// copy. It sets no job id, because the callers pass that separately or within the card's
// reference.
ResearchJob researchJob(std::optional<QString> deliveryMessageId, QString botId = "bot-a",
                        QString folder = "research/flights")
{
    ResearchJob job;
    job.botId = std::move(botId);
    job.state = QStringLiteral("done");
    job.folder = std::move(folder);
    job.mdState = QStringLiteral("written");
    job.docxState = QStringLiteral("none");
    job.deliveryMessageId = std::move(deliveryMessageId);
    return job;
}

class HomeResearch : public PresentingHomeTest {
protected:
    // Takes the message by value in order to stamp the creation time from the world's clock before
    // writing it to the fixture's conversation.
    void storeMessage(ChatMessage message)
    {
        message.createdAt = world.clock.nowLocal();
        test::await(world.store->upsertMessage(conversation->id, message, {}));
    }

    // Stores a reply as if the run had already delivered these files. The run id goes into the
    // message id and into its own field, and a file "report.md" gets the attachment id
    // "att-report.md". An empty list stores a message without attachments.
    void storeReport(const QString &runId, const QStringList &filenames)
    {
        ChatMessage message;
        message.id = QStringLiteral("run:") + runId + QStringLiteral(":assistant");
        message.role = MessageRole::assistant;
        message.botId = QStringLiteral("bot-a");
        message.runId = runId;
        for (const QString &name : filenames) {
            ChatAttachmentRef attachment;
            attachment.id = QStringLiteral("att-") + name;
            attachment.filename = name;
            message.attachments.append(attachment);
        }
        storeMessage(message);
    }

    // The delivery run of the local conversation, completed, with the report as its attachment.
    void serveDeliveryRun(const char *filename = "Report.docx")
    {
        server.reply("GET", ("/v1/runs/" + deliveryRun).toUtf8(),
                     ScriptedReply::json(200, runReply(deliveryRun, QStringLiteral("bot-a"),
                                                       conversation->id, "completed")));
        // The report exists as one assistant_attachment event of the run. Its id "att-report" is
        // what the opening test later expects to be handed over.
        server.reply(
            "GET", ("/v1/runs/" + deliveryRun + "/events").toUtf8(),
            ScriptedReply::json(200, R"({"events":[{"seq":1,"event_type":"assistant_attachment",)"
                                     R"("data_json":{"id":"att-report","filename":")" +
                                         QByteArray(filename) +
                                         R"(","size_bytes":10},"created_at":1700000000}]})"));
    }

    // Counts reads of the run itself and not of its events, which have a path of their own. One
    // sync therefore adds one to the result.
    int deliveryRunReads() const
    {
        return server.requestsTo("GET", ("/v1/runs/" + deliveryRun).toUtf8()).size();
    }

    // Ends up in paths, message ids and card references alike, so each test means the same run by
    // it.
    const QString deliveryRun = serverRunId(9);
};

// Pins the order in which the sources are asked: the run learned from events, then the one on the
// stored card, then the one inside the job's delivery message id. A value that is not a
// well-formed run id counts as missing.
TEST_F(HomeResearch, FindingTheDeliveryRun)
{
    const QString run = deliveryRun;
    const QString upper = run.toUpper();
    struct Case {
        const char *name;
        std::optional<QString> learned;   // from run events
        std::optional<QString> onCard;    // the stored card's delivery run
        std::optional<QString> messageId; // the job's delivery message id
        std::optional<QString> expected;
    };
    // In the first row three different runs compete and the learned one wins. Upper case is
    // accepted but comes back in lower case. From "run:ID:assistant" the part between the colons
    // is taken, and "run:ID" without a second colon works too, whereas "msg:ID", an empty middle,
    // a path or an added query yield nothing.
    const QList<Case> cases = {
        {"learned first", run, serverRunId(1), "run:" + serverRunId(2) + ":assistant", run},
        {"learned in upper case", upper, std::nullopt, std::nullopt, run},
        {"a hostile learned id falls through", QStringLiteral("../../x"), run, std::nullopt, run},
        {"the card next", std::nullopt, run, "run:" + serverRunId(2) + ":assistant", run},
        {"the message id last", std::nullopt, std::nullopt, "run:" + run + ":assistant", run},
        {"the message id in upper case", std::nullopt, std::nullopt, "run:" + upper + ":x", run},
        {"the message id without a kind", std::nullopt, std::nullopt, "run:" + run, run},
        {"nothing between the colons", std::nullopt, std::nullopt, QStringLiteral("run::x"),
         std::nullopt},
        {"nothing after run:", std::nullopt, std::nullopt, QStringLiteral("run:"), std::nullopt},
        {"not a run", std::nullopt, std::nullopt, "msg:" + run, std::nullopt},
        {"a path in the message id", std::nullopt, std::nullopt, QStringLiteral("run:..:x"),
         std::nullopt},
        {"a query in the message id", std::nullopt, std::nullopt, "run:" + run + "?a=b:x",
         std::nullopt},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        // The map outlives a single case, so without this a run learned in one row would decide
        // the following rows.
        home->conversations.researchDeliveryRuns.clear();
        if (c.learned)
            home->conversations.researchDeliveryRuns.insert(kResearchJobId, *c.learned);
        // The card keeps the same id in each round, so storing it replaces the previous one. A row
        // without a run on the card thereby also removes the run that the row before had put
        // there.
        ChatMessage card;
        card.id = QStringLiteral("research:") + kResearchJobId;
        card.role = MessageRole::assistant;
        card.botId = QStringLiteral("bot-a");
        card.research = ResearchRef{kResearchJobId, QStringLiteral("Flights"),
                                    QStringLiteral("quick"), 600, c.onCard};
        storeMessage(card);
        EXPECT_EQ(home->researchDeliveryRunId(kResearchJobId, researchJob(c.messageId)), c.expected)
            << c.name;
    }
}

// A .docx file wins over an .md file wherever it stands in the list, and the case of the extension
// does not matter. The last extension decides: "report.docx.txt" is no report.
TEST_F(HomeResearch, TheWordReportIsPreferredOverTheMarkdownOne)
{
    struct Case {
        QStringList filenames;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {{"report.md", "Report.DOCX"}, "Report.DOCX"},
        {{"notes.txt", "Report.MD"}, "Report.MD"},
        {{"report.md"}, "report.md"},
        {{"report.pdf", "report.docx.txt"}, std::nullopt},
        {{}, std::nullopt},
    };
    // Each case gets its own run, 10 to 14, so a report stored earlier cannot be found by mistake.
    // Run 99 further down has no message at all.
    int n = 10;
    for (const Case &c : cases) {
        const QString runId = serverRunId(n++);
        storeReport(runId, c.filenames);
        const std::optional<ChatAttachmentRef> found = home->researchReportAttachment(runId);
        EXPECT_EQ(found ? std::optional(found->filename) : std::nullopt, c.expected)
            << c.filenames.join(',').toStdString();
    }
    EXPECT_EQ(home->researchReportAttachment(serverRunId(99)), std::nullopt);
}

// Counts reads of the delivery run to show that repeated polling starts one sync, while a save
// starts another even though the job looks the same.
TEST_F(HomeResearch, PollingAFinishedJobSyncsItsDeliveryOnceAndEachSaveAgain)
{
    // Load and save give this same body, so the difference in behaviour comes from the action and
    // not from the job's state.
    const QByteArray finished =
        researchJobReply("done", "written", ("run:" + deliveryRun + ":assistant").toUtf8());
    server.reply("GET", kResearchJobPath, ScriptedReply::json(200, finished));
    server.reply("POST", kResearchJobPath + "/save", ScriptedReply::json(200, finished));
    // The delivery run brings no report, so that every poll would look for it again.
    server.reply("GET", ("/v1/runs/" + deliveryRun).toUtf8(),
                 ScriptedReply::json(200, runReply(deliveryRun, QStringLiteral("bot-a"),
                                                   QStringLiteral("server-bot-a"), "completed")));
    server.reply("GET", ("/v1/runs/" + deliveryRun + "/events").toUtf8(),
                 ScriptedReply::json(200, R"({"events":[]})"));
    const std::shared_ptr<ResearchCardActions> actions = home->researchCardActions();
    EXPECT_EQ(home->researchCardActions(), actions); // made once

    const std::optional<ResearchJob> job = test::await(actions->load(kResearchJobId));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, QStringLiteral("done"));
    // The sync is not part of what load awaits, so the test runs the event loop until the read
    // arrives.
    ASSERT_TRUE(test::processEventsUntil([&] { return deliveryRunReads() == 1; }));
    settleRuns();

    // The job itself is asked a second time, but the count of delivery reads has to stay at 1.
    test::await(actions->load(kResearchJobId));
    EXPECT_EQ(server.requestsTo("GET", kResearchJobPath).size(), 2);
    settleRuns();
    EXPECT_EQ(deliveryRunReads(), 1);

    // Saving raises the count from 1 to 2 although this job had been synced before.
    test::await(actions->save(kResearchJobId));
    ASSERT_TRUE(test::processEventsUntil([&] { return deliveryRunReads() == 2; }));
    settleRuns();
    EXPECT_TRUE(home->conversations.researchDeliverySyncs.contains(kResearchJobId));
}

// Three polls that must not start a sync: a job still running, a finished one whose Markdown copy
// is "none", and one the server does not know. Stopping a job is checked at the end.
TEST_F(HomeResearch, AnActiveJobOrOneWithoutACopyIsNotSynced)
{
    const QByteArray delivery = ("run:" + deliveryRun + ":assistant").toUtf8();
    const std::shared_ptr<ResearchCardActions> actions = home->researchCardActions();
    // One-time answers are used up in the order they are registered, one for each of the three
    // loads below.
    server.replyOnce("GET", kResearchJobPath,
                     ScriptedReply::json(200, researchJobReply("running", "written", delivery)));
    server.replyOnce("GET", kResearchJobPath,
                     ScriptedReply::json(200, researchJobReply("done", "none", delivery)));
    server.replyOnce("GET", kResearchJobPath, ScriptedReply::json(404, R"({"error":"not_found"})"));
    EXPECT_TRUE(test::await(actions->load(kResearchJobId)));
    EXPECT_TRUE(test::await(actions->load(kResearchJobId)));
    // An unknown job is an empty result, not an exception.
    EXPECT_EQ(test::await(actions->load(kResearchJobId)), std::nullopt);
    // Gives a sync that a load might have queued the chance to run; otherwise the zero below could
    // merely mean that it had not started yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(deliveryRunReads(), 0);
    EXPECT_TRUE(home->conversations.researchDeliverySyncs.isEmpty());

    // Stop answers the job; a refusal reaches the card.
    server.replyOnce("POST", kResearchJobPath + "/cancel",
                     ScriptedReply::json(200, researchJobReply("stopped", "none", "")));
    EXPECT_EQ(test::await(actions->stop(kResearchJobId)).state, QStringLiteral("stopped"));
    server.replyOnce("POST", kResearchJobPath + "/cancel",
                     ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));
    EXPECT_THROW(test::await(actions->stop(kResearchJobId)), ControlPlaneException);
}

// Opening waits for the sync, so the report is available by the time the call returns, unlike
// after a poll.
TEST_F(HomeResearch, OpeningTheReportSyncsAKnownDeliveryFirst)
{
    // The report reaches the chat through an event of the run, so event handling is switched on
    // before the sync.
    home->interpretEvents = true;
    serveDeliveryRun("Report.docx");
    // The run is named by this reference alone; the job passed along has no delivery message id.
    const ResearchRef reference{kResearchJobId, QStringLiteral("Flights"), QStringLiteral("quick"),
                                600, deliveryRun};

    test::await(home->researchCardActions()->openReport(reference, researchJob(std::nullopt)));

    EXPECT_EQ(deliveryRunReads(), 1);
    ASSERT_EQ(presenting->openedAttachments.size(), 1);
    EXPECT_EQ(presenting->openedAttachments.first().id, QStringLiteral("att-report"));
    EXPECT_TRUE(notices.isEmpty());

    // Stored now: opening again asks nothing.
    server.clearRequests();
    // The first opening went through the card's actions, this one calls the home directly. It
    // finds the stored attachment, hence a second opening is recorded without a request.
    test::await(home->openResearchReport(reference, researchJob(std::nullopt)));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(presenting->openedAttachments.size(), 2);
    settleRuns();
}

// Neither a missing run nor a failed sync throws. Both end in the same notice and open nothing.
TEST_F(HomeResearch, AReportThatIsNotInTheChatSaysWhereToFindIt)
{
    // No delivery run known at all, and a delivery run whose sync fails.
    const ResearchRef unknown{kResearchJobId, QStringLiteral("Flights"), QStringLiteral("quick"),
                              600, std::nullopt};
    test::await(home->openResearchReport(unknown, researchJob(std::nullopt)));
    server.reply("GET", ("/v1/runs/" + deliveryRun).toUtf8(),
                 ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));
    // Here the job's message id does name a run, but reading it answers 503, so the attempt gets
    // as far as the server before giving up.
    test::await(
        home->openResearchReport(unknown, researchJob("run:" + deliveryRun + ":assistant")));
    EXPECT_EQ(notices, (QStringList{"The report isn't in this chat yet. Open it from Files.",
                                    "The report isn't in this chat yet. Open it from Files."}));
    EXPECT_TRUE(presenting->openedAttachments.isEmpty());
}

// A valid folder switches to the files section, selects the bot and its workspace, and sets the
// path. The open count is compared with its earlier value because its starting point does not
// matter.
TEST_F(HomeResearch, ShowingTheFolder)
{
    const std::int64_t opened = home->selection.filesOpenCount;
    home->showResearchFolder(researchJob(std::nullopt));
    EXPECT_EQ(home->selection.activeSection, OrvoSection::files);
    EXPECT_EQ(home->pages.filesLocation, FilesLocation::botWorkspace);
    EXPECT_EQ(home->pages.selectedFileBotId, QStringLiteral("bot-a"));
    EXPECT_EQ(home->pages.filesOpenPath, QStringLiteral("research/flights"));
    EXPECT_EQ(home->selection.filesOpenCount, opened + 1);

    // A folder that would leave the bot's files opens them at their root.
    const QStringList hostile = {"../../etc", "/etc/passwd", "research/../../x",
                                 "a\\b",      "research//x", "./research",
                                 "a\nb",      "a\u007fb"};
    // Covers parent steps, an absolute path, a backslash, an empty or "." segment and two control
    // characters. Each must result in an empty path and not in a partly cleaned one.
    for (const QString &folder : hostile) {
        // A marker value, so that a path which was reset can be told from one that was left
        // untouched.
        home->pages.filesOpenPath = QStringLiteral("before");
        home->showResearchFolder(researchJob(std::nullopt, QStringLiteral("bot-a"), folder));
        EXPECT_EQ(home->pages.filesOpenPath, QString()) << folder.toStdString();
    }

    // The folder of a bot that is not stored here leaves the section as it was.
    home->selection.activeSection = OrvoSection::bots;
    home->pages.filesOpenPath = QStringLiteral("before");
    const std::int64_t count = home->selection.filesOpenCount;
    // The openings above left the section at files, so it was set to bots first; otherwise an
    // unwanted switch would go unnoticed. The exact match on the notices also shows that none of
    // the earlier folders produced one.
    home->showResearchFolder(researchJob(std::nullopt, QStringLiteral("bot-gone")));
    EXPECT_EQ(notices, QStringList{"That bot isn't on this computer yet, so its files can't be "
                                   "opened here."});
    EXPECT_EQ(home->selection.activeSection, OrvoSection::bots);
    EXPECT_EQ(home->pages.filesOpenPath, QStringLiteral("before"));
    EXPECT_EQ(home->selection.filesOpenCount, count);
}

} // namespace
} // namespace orvo
