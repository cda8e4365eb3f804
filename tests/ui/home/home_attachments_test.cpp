/*
 * Drives the home's attachment operations end to end: uploads, downloads into the viewer, the
 * forwarding of messages and documents, and the chat panel callbacks that lead to them. Each test
 * starts a home against the scripted server, awaits an operation and checks the recorded requests
 * together with the home's own state. The two dialogs are replaced by functions that record what
 * they were asked and answer at once, so forwardChoice has to be set before a document is
 * forwarded. Storage refreshes and run synchronisation may still be under way when an operation
 * returns, so the tests run the event loop until those requests appear.
 */
#include "home_server_fixture.h"

#include "core/patterns.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "ui/chat/floating_chat_binding.h"
#include "ui/home/home_chat_panel_inputs.h"

namespace orvo {
namespace {

using test::HomeServerTest;
using test::runReply;
using test::ScriptedReply;
using test::serverRunId;

// Upload replies, download paths and the expected attachment_ids are all built from this one id,
// so they change together.
const QString kAttachmentsId = QStringLiteral("3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f5a6b");

// Answers an upload for the given bot. The arg() call with three arguments fills all places in one
// pass, so text that is put in is not searched for places again. The size stays at 3 bytes
// whatever was uploaded, so a test cannot draw conclusions from it.
QByteArray attachmentsUploadReply(const char *botId)
{
    return QStringLiteral(R"({"attachment":{"id":"%1","bot_id":"%2","filename":"plan.pdf",)"
                          R"("size_bytes":3,"sha256":"%3","created_at":1700000000}})")
        .arg(kAttachmentsId, QLatin1String(botId), QString(64, u'a'))
        .toUtf8();
}

// The home's attachment and forwarding operations against the HTTPS fake control plane, with
// the viewer and the forward chooser answered by the test.
class HomeAttachments : public HomeServerTest {
protected:
    void startAttachmentsHome() { startAttachmentsHome(serverEnvironment()); }
    // Installs the recording dialogs, then starts the home. A test may pass an environment with
    // changes of its own, such as another gateway factory, but documentViewer and forwardTarget
    // are overwritten in any case.
    void startAttachmentsHome(OrvoHomeEnvironment environment)
    {
        environment.dialogs.documentViewer = [this](DocumentViewerRequest request) {
            viewerRequests.append(request);
            return viewerClosed();
        };
        // The list is emptied at every question, so forwardCandidates holds the bots of the latest
        // one, while viewerRequests keeps growing during a test.
        environment.dialogs.forwardTarget = [this](QList<BotPtr> candidates) {
            forwardCandidates.clear();
            for (const BotPtr &bot : candidates)
                forwardCandidates.append(bot->id);
            return chooseTarget(forwardChoice);
        };
        startHome(std::move(environment));
        // Connected once the home exists, so notices shown during startHome are not in the list.
        QObject::connect(home.get(), &OrvoHomeState::transientNoticeShown,
                         [this](const QString &text) { notices.append(text); });
    }

    // Finishes at once, like a viewer closed straight away, so an awaited download does not hang
    // on it.
    static QCoro::Task<> viewerClosed() { co_return; }
    // An empty id is the answer of a user who picks nobody.
    static QCoro::Task<std::optional<QString>> chooseTarget(std::optional<QString> id)
    {
        co_return id;
    }

    // A body that does not parse gives a default Json here, so the failure shows up in the checks
    // that follow.
    static Json attachmentsBody(const test::RecordedRequest &request)
    {
        return json::parse(request.body).value_or(Json());
    }

    // Turns the outcome of an upload into a value to compare: the message of the
    // ControlPlaneException, or nothing if the upload went through. An exception of another type
    // goes on to the test.
    std::optional<QString> uploadFailure(const QByteArray &bytes)
    {
        try {
            test::await(home->uploadAttachment(QStringLiteral("plan.pdf"), bytes));
        } catch (const ControlPlaneException &failure) {
            return failure.message();
        }
        return std::nullopt;
    }

    // Counts since the server's record was last cleared. Tests take this number first and then
    // look for one more, so requests from the home's start do not matter.
    qsizetype storageRequests() const
    {
        return server.requestsTo("GET", "/v1/account/storage").size();
    }

    // Writes the computer straight into the home's state without a request. An existing entry for
    // the bot is replaced, so fields other than these three go back to their defaults.
    void setComputer(const QString &botId, const char *state, const char *desired)
    {
        RemoteComputer computer;
        computer.botId = botId;
        computer.state = QString::fromLatin1(state);
        computer.desiredState = QString::fromLatin1(desired);
        home->computers.computers.insert(botId, computer);
    }

    QList<DocumentViewerRequest> viewerRequests;
    QStringList forwardCandidates;
    // Has to be set before the chooser is asked, as its value is copied into the answer at that
    // moment.
    std::optional<QString> forwardChoice;
    QStringList notices;
};

TEST_F(HomeAttachments, UploadsAreRefusedBeforeAnyRequestWithoutATeammateOrOutsideTheLimit)
{
    startAttachmentsHome();
    // Drops the requests of the start, so that the empty record at the end speaks for the three
    // refusals and the selection between them.
    server.clearRequests();
    EXPECT_EQ(uploadFailure("abc"), QStringLiteral("Choose a teammate before attaching files."));

    select(addBotWithWorkspace(QStringLiteral("bot-a")));
    // An empty file gets the same sentence as one that is too large. The limit is 10 * 1024 * 1024
    // = 10,485,760 bytes, so 10,485,761 is the smallest size over it; the next test uploads
    // exactly the limit.
    const QString tooLarge = QStringLiteral("Attachments must be 10 MB or smaller.");
    EXPECT_EQ(uploadFailure(QByteArray()), tooLarge);
    EXPECT_EQ(uploadFailure(QByteArray(10'485'761, 'x')), tooLarge);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HomeAttachments, AnUploadOfExactlyTheLimitGoesToTheRecipientAndRefreshesStorage)
{
    // 14 MB of base64 through JSON and TLS under the sanitizers on a busy machine may pass the
    // 20 s of a JSON call; the limit is what this test is about, not the time-out.
    OrvoHomeEnvironment environment = serverEnvironment();
    // Replaces the gateway the home would otherwise get. Both waits are raised to 120,000 ms, as
    // either of them could run out during the large upload.
    environment.gatewayFactory = [](const QString &token, const ControlPlaneSettings &settings) {
        ControlPlaneGatewayOptions options;
        options.jsonCall.headersMillis = 120'000;
        options.jsonCall.bodyMillis = 120'000;
        return std::make_unique<HttpControlPlaneGateway>(token, settings, options);
    };
    startAttachmentsHome(std::move(environment));
    select(addBotWithWorkspace(QStringLiteral("bot-a")));
    server.reply("POST", "/v1/computers/bot-a/attachments",
                 ScriptedReply::json(200, attachmentsUploadReply("bot-a")));
    // Taken right before the upload, since the last check wants exactly one request more than
    // this.
    const qsizetype storageBefore = storageRequests();

    const ChatAttachment attachment = test::await(
        home->uploadAttachment(QStringLiteral("plan.pdf"), QByteArray(10'485'760, 'x')));

    EXPECT_EQ(attachment.id, kAttachmentsId);
    const auto posts = server.requestsTo("POST", "/v1/computers/bot-a/attachments");
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(attachmentsBody(posts.first())["filename"], Json("plan.pdf"));
    // The upload can return before its storage request has reached the server, so an immediate
    // count could still show the old number.
    ASSERT_TRUE(test::processEventsUntil([&] { return storageRequests() == storageBefore + 1; }));
}

TEST_F(HomeAttachments, AFullStorageRefreshesTheReportAndASessionChangeEndsTheUpload)
{
    startAttachmentsHome();
    select(addBotWithWorkspace(QStringLiteral("bot-a")));
    // Used up by the first upload. The second one is answered by the handler further down.
    server.replyOnce("POST", "/v1/computers/bot-a/attachments",
                     ScriptedReply::json(
                         507, R"({"error":{"code":"storage_full","message":"Storage is full."}})"));
    qsizetype storageAtFailure = -1;
    const qsizetype storageBefore = storageRequests();
    try {
        test::await(home->uploadAttachment(QStringLiteral("plan.pdf"), "abc"));
        ADD_FAILURE() << "the upload should fail";
    } catch (const ControlPlaneException &failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("storage_full"));
        storageAtFailure = storageRequests();
    }
    ASSERT_TRUE(test::processEventsUntil([&] { return storageRequests() == storageBefore + 1; }));
    // When the exception arrives, the refresh may or may not have reached the server, so both
    // storageBefore and storageBefore + 1 are right. A higher number would mean a second refresh.
    EXPECT_LE(storageAtFailure, storageBefore + 1);

    // The account changes while the upload is on the wire.
    OrvoHomeInputs renewed = serverInputs();
    renewed.accessToken = QStringLiteral("token-2");
    // Runs when the upload has arrived but has no answer yet, so the token changes exactly while
    // the home is waiting. The server still reports success; the failure must come from the home,
    // which sees that the session is no longer the one that began the upload. Requests other than
    // POST are left to the other replies.
    server.setHandler([&](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.method != "POST")
            return std::nullopt;
        home->updateInputs(renewed);
        return ScriptedReply::json(200, attachmentsUploadReply("bot-a"));
    });
    // The renewed session may send requests that this test has no reply for; they get a 503.
    server.answerUnscripted(ScriptedReply::json(503, "{}"));
    EXPECT_EQ(uploadFailure("abc"), QStringLiteral("Your Orvo session has ended."));
}

TEST_F(HomeAttachments, ADownloadOpensTheViewerOnTheOwnersFileOrTheRecipientsWhenTheBotIsGone)
{
    startAttachmentsHome();
    select(addBotWithWorkspace(QStringLiteral("bot-a")));
    addBotWithWorkspace(QStringLiteral("bot-b"));
    const QByteArray ofB =
        "/v1/computers/bot-b/attachments/" + kAttachmentsId.toUtf8() + "/download";
    const QByteArray ofA =
        "/v1/computers/bot-a/attachments/" + kAttachmentsId.toUtf8() + "/download";
    // The two bodies differ so that the bytes in the viewer tell which bot's path was used.
    server.reply("GET", ofB, ScriptedReply{.status = 200, .body = "bytes of b"});
    server.reply("GET", ofA, ScriptedReply{.status = 200, .body = "bytes of a"});

    ChatAttachmentRef attachment;
    attachment.id = kAttachmentsId;
    attachment.filename = QStringLiteral("plan.pdf");
    attachment.botId = QStringLiteral("bot-b");
    test::await(home->downloadAttachment(attachment));
    // No bot has this id, so the home falls back to the selected bot-a, both for the download path
    // and for the viewer's floating chat.
    attachment.botId = QStringLiteral("no-longer-stored");
    test::await(home->downloadAttachment(attachment));

    ASSERT_EQ(viewerRequests.size(), 2);
    EXPECT_EQ(viewerRequests[0].filename, QStringLiteral("plan.pdf"));
    EXPECT_EQ(viewerRequests[0].bytes, "bytes of b");
    EXPECT_EQ(viewerRequests[0].floatingChat, home->floatingChatFor(QStringLiteral("bot-b")));
    EXPECT_EQ(viewerRequests[0].chatContext, ChatContextRef::file(QStringLiteral("plan.pdf")));
    EXPECT_TRUE(viewerRequests[0].onForward);
    EXPECT_EQ(viewerRequests[1].bytes, "bytes of a");
    EXPECT_EQ(viewerRequests[1].floatingChat, home->floatingChatFor(QStringLiteral("bot-a")));
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(HomeAttachments, OpeningAResearchReportDownloadsItIntoTheViewer)
{
    startAttachmentsHome();
    const ConversationPtr conversation = addBotWithWorkspace(QStringLiteral("bot-a"));
    select(conversation);
    const QString deliveryRun = serverRunId(9);
    ChatMessage delivery;
    delivery.id = QStringLiteral("run:") + deliveryRun + QStringLiteral(":assistant");
    delivery.role = MessageRole::assistant;
    delivery.botId = QStringLiteral("bot-a");
    delivery.runId = deliveryRun;
    delivery.createdAt = world.clock.nowLocal();
    ChatAttachmentRef report;
    report.id = kAttachmentsId;
    report.filename = QStringLiteral("Report.docx");
    report.botId = QStringLiteral("bot-a");
    delivery.attachments.append(report);
    // Neither the reference nor the job names a file. They only give the run and the bot, so the
    // home has to find the attachment through the stored message of that run, which must be in
    // place before the report is opened.
    test::await(world.store->upsertMessage(conversation->id, delivery, {}));
    server.reply("GET", "/v1/computers/bot-a/attachments/" + kAttachmentsId.toUtf8() + "/download",
                 ScriptedReply{.status = 200, .body = "the report"});

    ResearchJob job;
    job.botId = QStringLiteral("bot-a");
    job.state = QStringLiteral("done");
    const ResearchRef reference{QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
                                QStringLiteral("Flights"), QStringLiteral("quick"), 600,
                                deliveryRun};
    test::await(home->openResearchReport(reference, job));

    ASSERT_EQ(viewerRequests.size(), 1);
    EXPECT_EQ(viewerRequests[0].filename, QStringLiteral("Report.docx"));
    EXPECT_EQ(viewerRequests[0].bytes, "the report");
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(HomeAttachments, ADownloadFailureBecomesANoticeAndOpensNoViewer)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString notice;
    };
    // The missing and the changed file have sentences of their own. The 503 carries no error code
    // and ends in the general sentence for a busy server.
    const Case cases[] = {
        {"missing", 404, R"({"error":{"code":"attachment_missing"}})",
         QStringLiteral("This file is no longer in the teammate\u2019s workspace.")},
        {"changed", 409, R"({"error":{"code":"attachment_changed"}})",
         QStringLiteral("This file changed after it was attached. Ask the teammate to attach it "
                        "again.")},
        {"other", 503, "{}", test::kServerBusySentence},
    };
    startAttachmentsHome();
    select(addBotWithWorkspace(QStringLiteral("bot-a")));
    const QByteArray path =
        "/v1/computers/bot-a/attachments/" + kAttachmentsId.toUtf8() + "/download";
    ChatAttachmentRef attachment;
    attachment.id = kAttachmentsId;
    attachment.filename = QStringLiteral("plan.pdf");
    attachment.botId = QStringLiteral("bot-a");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second round would compare two notices with one. The check below also
        // fails if a single download shows its notice twice.
        notices.clear();
        server.replyOnce("GET", path, ScriptedReply::json(c.status, c.body));
        // The await returns normally although the server refused: a failed download is reported by
        // the notice and not by an exception, unlike a failed upload.
        test::await(home->downloadAttachment(attachment));
        EXPECT_EQ(notices, QStringList{c.notice});
    }
    EXPECT_TRUE(viewerRequests.isEmpty());
}

TEST_F(HomeAttachments, ForwardTargetsAreBotsWithAWorkspaceWhoseComputerRunsAndIsMeantTo)
{
    startAttachmentsHome();
    addBotWithWorkspace(QStringLiteral("bot-a"));
    addBotWithWorkspace(QStringLiteral("bot-b"));
    addBotWithWorkspace(QStringLiteral("bot-c"));
    world.addBot(QStringLiteral("bot-d")); // no workspace
    addBotWithWorkspace(QStringLiteral("bot-e"));
    // Bots b, c and d each miss exactly one condition, so a wrong result points to the rule that
    // broke: b is meant to stop, c does not run and d has no workspace. Bot e comes after them to
    // show that the search goes on past a refused bot and keeps the order in which the bots were
    // added.
    setComputer(QStringLiteral("bot-a"), "running", "running");
    setComputer(QStringLiteral("bot-b"), "running", "stopped"); // asked to stop
    setComputer(QStringLiteral("bot-c"), "stopped", "running");
    setComputer(QStringLiteral("bot-d"), "running", "running");
    setComputer(QStringLiteral("bot-e"), "running", "running");

    QStringList ids;
    for (const BotPtr &bot : home->forwardTargets())
        ids.append(bot->id);
    EXPECT_EQ(ids, (QStringList{"bot-a", "bot-e"}));
}

TEST_F(HomeAttachments, ForwardingAMessageStartsTheTargetsRunAndPlacesItInItsDirectChat)
{
    startAttachmentsHome();
    const ConversationPtr chatA = addBotWithWorkspace(QStringLiteral("bot-a"));
    const ConversationPtr chatB = addBotWithWorkspace(QStringLiteral("bot-b"));
    const QString runId = serverRunId(7);
    // The request goes to the computer of the bot that wrote the message, bot-a, and names the
    // target only in its body. The run in the reply belongs to the target, bot-b.
    server.reply("POST", "/v1/computers/bot-a/chat/forward",
                 ScriptedReply::json(200, R"({"target_bot_id":"bot-b","run":)" +
                                              test::runObject(runId, QStringLiteral("bot-b"),
                                                              QStringLiteral("server-bot-b")) +
                                              "}"));
    // The synchronisation of the new run follows the forward without a further call from the test,
    // so its replies have to be ready beforehand.
    test::answerRunSync(server, QStringLiteral("bot-b"), runId);
    auto message = std::make_shared<ChatMessage>();
    message->id = QStringLiteral("run:") + serverRunId(5) + QStringLiteral(":assistant");
    message->role = MessageRole::assistant;
    message->botId = QStringLiteral("bot-a");
    // The bot added last, which is bot-b.
    const BotPtr target = world.store->data()->bots.last();

    EXPECT_EQ(test::await(home->forwardMessage(message, target)),
              QStringLiteral("Forwarded to bot-b"));

    const auto posts = server.requestsTo("POST", "/v1/computers/bot-a/chat/forward");
    ASSERT_EQ(posts.size(), 1);
    const Json body = attachmentsBody(posts.first());
    EXPECT_EQ(body["message_id"], json::fromString(message->id));
    EXPECT_EQ(body["target_bot_id"], Json("bot-b"));
    // The nonce differs from call to call, so only its form is checked: the word forward, a number
    // and one to six hex digits, for example forward-12-3fa.
    EXPECT_TRUE(fullMatch(anchored(QStringLiteral(R"(forward-\d+-[0-9a-f]{1,6})")),
                          json::toQString(body["client_nonce"])));
    EXPECT_TRUE(home->runs.runs.contains(runId));
    // The run must be tied to chat B, not to chat A where the message was written, or its events
    // would be placed in the wrong conversation.
    EXPECT_EQ(home->conversations.runConversations.value(runId), chatB->id);
    EXPECT_TRUE(home->runs.chatStateLoadedBots.contains(QStringLiteral("bot-b")));
    settleRuns();

    // A message of no bot cannot be forwarded; nothing goes out.
    auto own = std::make_shared<ChatMessage>();
    // The botId is left unset, so there is no computer whose path the request could use.
    own->id = QStringLiteral("run:") + serverRunId(5) + QStringLiteral(":user");
    try {
        test::await(home->forwardMessage(own, target));
        ADD_FAILURE() << "a message without a bot was forwarded";
    } catch (const ControlPlaneException &failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("This message can\u2019t be forwarded."));
    }
    EXPECT_EQ(server.requestsTo("POST", "/v1/computers/bot-a/chat/forward").size(), 1);
    Q_UNUSED(chatA);
}

TEST_F(HomeAttachments, ForwardingADocumentHoldsTheSendSlotAndReusesItsNonceOnRetry)
{
    startAttachmentsHome();
    world.addBot(QStringLiteral("bot-a")); // no direct conversation
    BotWorkspace workspace;
    workspace.conversationId = QStringLiteral("server-bot-a");
    // The workspace is inserted by hand because addBotWithWorkspace also yields a conversation.
    // The test records no computer for the bot either, and it is still offered as a target for the
    // document.
    home->conversations.workspaces.insert(QStringLiteral("bot-a"), workspace);
    home->selection.selectedBotId = QStringLiteral("bot-a");
    home->selection.selectedConversationId.reset();
    forwardChoice = QStringLiteral("bot-a");
    const QString runId = serverRunId(8);

    // The send slot as it stood when a POST reached the server.
    struct Slot {
        std::optional<QString> bot, conversation;
    };
    QList<Slot> slotsOnTheWire;
    int submissions = 0;
    server.setHandler([&](const test::RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.method != "POST")
            return std::nullopt;
        // Recorded here because the slot is free again once the forward ends, so later checks
        // could not see that it was held. Uploads are recorded too, which shows that the slot is
        // taken before the first byte goes out and not just for the run.
        slotsOnTheWire.append({home->runs.sendingBotId, home->runs.sendingConversationId});
        if (request.path == "/v1/computers/bot-a/attachments")
            return ScriptedReply::json(200, attachmentsUploadReply("bot-a"));
        // Counts run submissions only, as uploads have returned above. The first gets a 503, and
        // later ones get the run.
        if (++submissions == 1)
            return ScriptedReply::json(503, "{}");
        return ScriptedReply::json(
            200, runReply(runId, QStringLiteral("bot-a"), QStringLiteral("server-bot-a")));
    });
    test::answerRunSync(server, QStringLiteral("bot-a"), runId);

    // Both attempts have to go through this one function: the reuse of the nonce is tied to it,
    // and a further call of documentForwarder starts with new ones.
    const auto forward = home->documentForwarder();
    bool failed = false;
    try {
        test::await(forward(QStringLiteral("plan.pdf"), "abc"));
    } catch (const ControlPlaneException &failure) {
        failed = true;
        EXPECT_EQ(failure.message(), test::kServerBusySentence);
    }
    EXPECT_TRUE(failed);
    // A failed forward has to give back both parts of the slot, just like a successful one.
    EXPECT_FALSE(home->runs.sendingBotId);
    EXPECT_FALSE(home->runs.sendingConversationId);
    EXPECT_EQ(forwardCandidates, QStringList{"bot-a"});

    EXPECT_TRUE(test::await(forward(QStringLiteral("plan.pdf"), "abc")));

    const auto runPosts = server.requestsTo("POST", "/v1/computers/bot-a/runs");
    ASSERT_EQ(runPosts.size(), 2);
    const Json body = attachmentsBody(runPosts.last());
    EXPECT_EQ(body["prompt"], Json("Forwarded file: plan.pdf"));
    EXPECT_EQ(body["attachment_ids"], Json::array({kAttachmentsId.toStdString()}));
    EXPECT_EQ(body["conversation_id"], Json("server-bot-a"));
    // The refused and the accepted submission carry the same nonce, which marks them as one and
    // the same send.
    EXPECT_EQ(attachmentsBody(runPosts.first())["client_nonce"], body["client_nonce"]);
    // No write-ahead record and no optimistic message for a forwarded document.
    EXPECT_TRUE(pendingSends().empty());
    EXPECT_TRUE(world.store->data()->conversations.isEmpty());
    // The slot names the bot but no conversation, since bot-a has no direct chat here.
    for (const Slot &slot : slotsOnTheWire) {
        EXPECT_EQ(slot.bot, QStringLiteral("bot-a"));
        EXPECT_FALSE(slot.conversation);
    }
    EXPECT_FALSE(home->runs.sendingBotId);
    EXPECT_TRUE(home->runs.runs.contains(runId));
    // Synchronised at once; without a direct chat there is nowhere to place its events yet.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !server.requestsTo("GET", ("/v1/runs/" + runId).toUtf8()).isEmpty(); }));

    // Another viewer has nonces of its own.
    server.clearRequests();
    // Counts the refused attempt as already made: the next submission raises the number to 2 and
    // gets the run at once.
    submissions = 1;
    EXPECT_TRUE(test::await(home->documentForwarder()(QStringLiteral("plan.pdf"), "abc")));
    const auto fresh = server.requestsTo("POST", "/v1/computers/bot-a/runs");
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_NE(attachmentsBody(fresh.first())["client_nonce"], body["client_nonce"]);
    // The run id is the same as before, but the record was cleared, so this waits for the
    // synchronisation that the latest forward started.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !server.requestsTo("GET", ("/v1/runs/" + runId).toUtf8()).isEmpty(); }));
    QCoreApplication::processEvents();
}

TEST_F(HomeAttachments, AForwardWithoutACandidateOrAChoiceSendsNothing)
{
    startAttachmentsHome();
    server.clearRequests();
    // Each way of not sending gives false instead of an exception: no candidates here, then no
    // choice, then a session without agent runs.
    EXPECT_FALSE(test::await(home->forwardDocument(QStringLiteral("plan.pdf"), "abc")));
    EXPECT_TRUE(forwardCandidates.isEmpty()); // no candidates: nobody is asked

    select(addBotWithWorkspace(QStringLiteral("bot-a")));
    forwardChoice.reset();
    EXPECT_FALSE(test::await(home->forwardDocument(QStringLiteral("plan.pdf"), "abc")));
    EXPECT_EQ(forwardCandidates, QStringList{"bot-a"});
    home->session.agentRunsAvailable = false;
    // A valid choice is ready this time, so only the missing agent runs can stop the forward.
    forwardChoice = QStringLiteral("bot-a");
    EXPECT_FALSE(test::await(home->forwardDocument(QStringLiteral("plan.pdf"), "abc")));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(home->runs.sendingBotId);
}

TEST_F(HomeAttachments, TheChatPanelsUploadForwardAndOpenCallbacksReachTheHome)
{
    startAttachmentsHome();
    select(addBotWithWorkspace(QStringLiteral("bot-a")));
    // Needed for the panel's forward targets, which leave out a bot unless its computer runs and
    // is meant to.
    setComputer(QStringLiteral("bot-a"), "running", "running");
    const QByteArray path =
        "/v1/computers/bot-a/attachments/" + kAttachmentsId.toUtf8() + "/download";
    server.reply("GET", path, ScriptedReply{.status = 200, .body = "bytes"});
    // Built after the selection and the computer are set, because forwardTargets is a finished
    // list and would not pick up later changes.
    const ChatPanelInputs inputs = buildChatPanelInputs(*home, 800);

    ASSERT_TRUE(inputs.uploadAttachment);
    try {
        // An empty file fails on the home's own size check, so its sentence proves that the
        // callback reaches the home without any upload reply being scripted.
        test::await(inputs.uploadAttachment(QStringLiteral("empty.txt"), QByteArray()));
        ADD_FAILURE() << "an empty file was uploaded";
    } catch (const ControlPlaneException &failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("Attachments must be 10 MB or smaller."));
    }
    ASSERT_EQ(inputs.forwardTargets.size(), 1);
    EXPECT_EQ(inputs.forwardTargets.first()->id, QStringLiteral("bot-a"));
    ASSERT_TRUE(inputs.onForward);
    try {
        test::await(
            inputs.onForward(std::make_shared<ChatMessage>(), inputs.forwardTargets.first()));
        ADD_FAILURE() << "a message without a bot was forwarded";
    } catch (const ControlPlaneException &failure) {
        EXPECT_EQ(failure.message(), QStringLiteral("This message can\u2019t be forwarded."));
    }
    ASSERT_TRUE(inputs.onOpenAttachment);
    ChatAttachmentRef attachment;
    attachment.id = kAttachmentsId;
    attachment.filename = QStringLiteral("notes.txt");
    attachment.botId = QStringLiteral("bot-a");
    // Gives nothing to await: the download goes on in the event loop, so the test waits until the
    // viewer has been asked.
    inputs.onOpenAttachment(attachment);
    ASSERT_TRUE(test::processEventsUntil([&] { return !viewerRequests.isEmpty(); }));
    EXPECT_EQ(viewerRequests.first().filename, QStringLiteral("notes.txt"));
}

} // namespace
} // namespace orvo
