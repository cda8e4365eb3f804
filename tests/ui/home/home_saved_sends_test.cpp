/*
 * Exercises the path by which a chat send whose delivery was not confirmed is counted, offered for
 * review and then kept, removed or sent again. The tests put records into the recovery store,
 * through a refused submission or directly, and script the answers a user would give. They then
 * compare shared state: the records still pending, the texts presented, the requests the server
 * got and the notices. Replies and choices have to be in place before the review starts, because
 * it is awaited to its end. Further fixtures cover a home without a recovery store and drive the
 * real dialog by mouse and keyboard.
 */
#include "home_presenting_fixture.h"

#include "services/store/app_store.h"
#include "ui/design/theme.h"
#include "ui/home/dialogs/saved_send_review.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

namespace orvo {
namespace {

using test::PresentingHomeTest;
using test::runReply;
using test::ScriptedReply;
using test::serverRunId;

// The request paths and the "server-bot-a" ids in the tests spell this id out, so a change here
// has to be made there too.
const QString kSavedSendsBot = QStringLiteral("bot-a");

// Seeds records and reads back what a review did. The list helpers and bot() look at the current
// state on each call, so a test can use them before and after a review.
class SavedSendsReview : public PresentingHomeTest {
protected:
    // A send the server refused: its write-ahead record stays, as after a lost connection.
    QString savedSend(const QString &text)
    {
        // Scripted for one request, so a retry later in the same test gets the reply scripted for
        // it, not this refusal.
        server.replyOnce("POST", "/v1/computers/bot-a/runs",
                         ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));
        EXPECT_FALSE(test::await(home->sendMessage(text, {})));
        const Json pending = pendingSends();
        // The nonce is made inside the send, so the record is found by its text. Two saved sends
        // in one test need different texts, or the first match is returned for both.
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it.value()["text"] == json::fromString(text))
                return QString::fromStdString(it.key());
        ADD_FAILURE() << "no record for " << text.toStdString();
        return {};
    }

    // A record written as the pipeline writes it, for a bot or conversation of the test's choice.
    void putRecord(const QString &nonce, const QString &botId, const QString &localConversation,
                   const QString &text)
    {
        // The keys and their order follow what a real send writes, with no attachments, reply or
        // context.
        Json record = Json::object();
        record["bot_id"] = json::fromString(botId);
        // Derived from the bot, so "bot-a" gives "server-bot-a", the conversation that the
        // scripted run replies name.
        record["conversation_id"] = json::fromString("server-" + botId);
        record["local_conversation_id"] = json::fromString(localConversation);
        // The nonce serves as the fingerprint, so records with the same bot and text still differ
        // here.
        record["fingerprint"] = json::fromString(nonce);
        record["text"] = json::fromString(text);
        record["attachment_ids"] = Json::array();
        record["reply_to"] = Json();
        record["context"] = Json();
        // Each record made here has the same time, so an order seen between them cannot come from
        // it.
        record["created_at"] = "2026-01-01T00:00:00Z";
        test::await(world.store->chatRecovery()->putPending(nonce, record));
    }

    // The nonces come in the order in which the Json object iterates, and tests compare them as an
    // ordered list.
    QStringList pendingNonces() const
    {
        QStringList nonces;
        const Json pending = pendingSends();
        for (auto it = pending.begin(); it != pending.end(); ++it)
            nonces.append(QString::fromStdString(it.key()));
        return nonces;
    }

    // A text is listed once for each time it was presented, so the result shows both the order and
    // the number of reviews.
    QStringList reviewedTexts() const
    {
        QStringList texts;
        for (const SavedSendReview &review : presenting->reviews)
            texts.append(review.text);
        return texts;
    }

    // Reviews the sends that the line lists at this moment. The assertion leaves only this helper:
    // if there is no line, the calling test still goes on to its own checks.
    void review()
    {
        const std::optional<SavedSendsLine> line = home->savedSendsLineFor(bot());
        ASSERT_TRUE(line);
        test::await(home->reviewSavedSends(std::make_shared<const Bot>(bot()), line->sends));
    }

    // Returns a copy from the store's current data, or a default Bot when the id is not there.
    Bot bot() const
    {
        for (const BotPtr &stored : world.store->data()->bots)
            if (stored->id == kSavedSendsBot)
                return *stored;
        return {};
    }
};

TEST_F(SavedSendsReview, TheLineCountsOnlyTheOpenBotsSavedSends)
{
    // With nothing saved there is no line and no strip at all, rather than a count of zero.
    EXPECT_EQ(home->savedSendsLineFor(bot()), std::nullopt);
    EXPECT_EQ(home->savedSendsFor(std::make_shared<const Bot>(bot())), nullptr);

    // This record carries the open conversation's local id, so it must be left out by its bot or
    // server conversation.
    putRecord(QStringLiteral("nonce-other"), QStringLiteral("bot-b"), conversation->id,
              QStringLiteral("elsewhere"));
    EXPECT_EQ(home->savedSendsLineFor(bot()), std::nullopt);

    struct Case {
        const char *nonce;
        QString text;
    };
    // The cases build on each other: each adds one record to those before it, so their order
    // matters. Only the first uses the singular.
    const Case cases[] = {{"nonce-1", QStringLiteral("1 saved send \u00b7 Review")},
                          {"nonce-2", QStringLiteral("2 saved sends \u00b7 Review")},
                          {"nonce-3", QStringLiteral("3 saved sends \u00b7 Review")}};
    for (const Case &c : cases) {
        // All three records have the same text, which shows that equal texts are counted
        // separately.
        putRecord(QString::fromLatin1(c.nonce), kSavedSendsBot, conversation->id,
                  QStringLiteral("hello"));
        const std::optional<SavedSendsLine> line = home->savedSendsLineFor(bot());
        ASSERT_TRUE(line) << c.nonce;
        EXPECT_EQ(line->text, c.text);
        EXPECT_FALSE(line->unavailable);
    }

    // The strip shows the same line, and the same widget is handed over on every build.
    const QPointer<QWidget> strip = home->savedSendsFor(std::make_shared<const Bot>(bot()));
    ASSERT_TRUE(strip);
    auto *button = strip->findChild<QPushButton *>(QStringLiteral("chat-saved-sends-review"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("3 saved sends \u00b7 Review"));
    EXPECT_EQ(home->savedSendsFor(std::make_shared<const Bot>(bot())), strip);

    // Pressing it reviews the records listed at that build, in the store's order.
    QTest::mouseClick(button, Qt::LeftButton);
    // The click gives the test no task to await, so the event loop runs until the first review has
    // been presented.
    ASSERT_TRUE(test::processEventsUntil([&] { return !presenting->reviews.isEmpty(); }));
    EXPECT_EQ(presenting->reviews.size(), 1); // kept: the review ended
}

TEST_F(SavedSendsReview, KeepOnTheFirstOfThreeEndsTheReview)
{
    for (const char *nonce : {"nonce-1", "nonce-2", "nonce-3"})
        putRecord(QString::fromLatin1(nonce), kSavedSendsBot, conversation->id,
                  QString::fromLatin1(nonce));
    // Requests made before this point are dropped, so the zero below speaks for the review alone.
    server.clearRequests();
    // The second choice is a trap: if the review went on after the keep, it would remove nonce-2
    // and the list of three would no longer match.
    presenting->choices = {SavedSendChoice::keep, SavedSendChoice::remove};

    review();

    EXPECT_EQ(reviewedTexts(), QStringList{"nonce-1"});
    EXPECT_EQ(pendingNonces(), (QStringList{"nonce-1", "nonce-2", "nonce-3"}));
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SavedSendsReview, RemoveTakesTheRecordAndTheReviewGoesOn)
{
    putRecord(QStringLiteral("nonce-1"), kSavedSendsBot, conversation->id, QStringLiteral("one"));
    // A copy of the first record, text included. The two differ in nonce and attachments, so the
    // removal has to go by the nonce.
    Json withFiles = pendingSends()["nonce-1"];
    withFiles["attachment_ids"] = Json::array({"file-1", "file-2"});
    test::await(world.store->chatRecovery()->putPending(QStringLiteral("nonce-2"), withFiles));
    server.clearRequests();
    presenting->choices = {SavedSendChoice::remove, SavedSendChoice::keep};

    review();

    ASSERT_EQ(presenting->reviews.size(), 2);
    EXPECT_EQ(presenting->reviews[0].attachmentCount, 0);
    EXPECT_EQ(presenting->reviews[1].attachmentCount, 2);
    EXPECT_EQ(pendingNonces(), QStringList{"nonce-2"});
    // The line is worked out again from the store: two records less the removed one give the
    // singular.
    EXPECT_EQ(home->savedSendsLineFor(bot())->text, QStringLiteral("1 saved send \u00b7 Review"));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SavedSendsReview, AConfirmedRetryResendsWithTheSavedNonceAndClearsTheComposer)
{
    // Made by a real refused send, so the nonce and the fields of the record are the pipeline's
    // own.
    const QString nonce = savedSend(QStringLiteral("lost in transit"));
    ASSERT_FALSE(nonce.isEmpty());
    const QString runId = serverRunId(7);
    // Forgets the refused attempt, so the single POST expected below is the retry.
    server.clearRequests();
    server.replyOnce("POST", "/v1/computers/bot-a/runs",
                     ScriptedReply::json(200, runReply(runId, kSavedSendsBot, "server-bot-a")));
    // The sync after the confirmation reads the run and its events, so both need replies before
    // the review starts.
    server.reply(
        "GET", ("/v1/runs/" + runId).toUtf8(),
        ScriptedReply::json(200, runReply(runId, kSavedSendsBot, "server-bot-a", "completed")));
    server.reply("GET", ("/v1/runs/" + runId + "/events").toUtf8(),
                 ScriptedReply::json(200, R"({"events":[]})"));
    // The signal is emitted while the review runs, so the spy has to be connected first.
    QSignalSpy cleared(home.get(), &OrvoHomeState::recoveredSendConfirmed);
    presenting->choices = {SavedSendChoice::retry};

    review();

    const auto posts = server.requestsTo("POST", "/v1/computers/bot-a/runs");
    ASSERT_EQ(posts.size(), 1);
    const Json body = json::parse(posts.first().body).value_or(Json());
    // Sending the nonce of the refused attempt again marks this as a repeat of that send and not
    // as a second one.
    EXPECT_EQ(body["client_nonce"], json::fromString(nonce));
    EXPECT_EQ(body["prompt"], Json("lost in transit"));
    EXPECT_TRUE(pendingSends().empty());
    // One message in all: the confirmed one, named after the run, with no pending copy beside it.
    EXPECT_EQ(messageIds(conversation->id), QStringList{"run:" + runId + ":user"});
    EXPECT_EQ(home->savedSendsLineFor(bot()), std::nullopt);
    ASSERT_EQ(cleared.size(), 1);
    // The signal carries the text and the attachment ids of the confirmed send, here an empty
    // list.
    EXPECT_EQ(cleared.first().at(0).toString(), QStringLiteral("lost in transit"));
    EXPECT_EQ(cleared.first().at(1).toStringList(), QStringList());
    settleRuns();
}

TEST_F(SavedSendsReview, ARetryWhoseConversationIsGoneShowsANoticeAndTheReviewGoesOn)
{
    // No conversation with this local id exists in the store, so the retry ends before a request
    // is made.
    putRecord(QStringLiteral("nonce-1"), kSavedSendsBot, QStringLiteral("conversation-deleted"),
              QStringLiteral("orphan"));
    putRecord(QStringLiteral("nonce-2"), kSavedSendsBot, conversation->id, QStringLiteral("next"));
    server.clearRequests();
    presenting->choices = {SavedSendChoice::retry, SavedSendChoice::remove};

    review();

    EXPECT_EQ(notices, QStringList{"The original conversation is no longer available."});
    EXPECT_EQ(reviewedTexts(), (QStringList{"orphan", "next"}));
    // The record that could not be retried stays. The one that is gone was taken by the second
    // choice.
    EXPECT_EQ(pendingNonces(), QStringList{"nonce-1"});
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SavedSendsReview, AnUnconfirmedRetryEndsTheReviewAndKeepsTheRecord)
{
    const QString first = savedSend(QStringLiteral("first"));
    const QString second = savedSend(QStringLiteral("second"));
    server.clearRequests();
    server.replyOnce("POST", "/v1/computers/bot-a/runs",
                     ScriptedReply::json(503, R"({"error":{"code":"busy","message":"x"}})"));
    // If the review went on after the failed retry, the second choice would remove a record and
    // the count of two below would fail.
    presenting->choices = {SavedSendChoice::retry, SavedSendChoice::remove};

    review();

    EXPECT_EQ(reviewedTexts(), QStringList{"first"});
    EXPECT_EQ(server.requestsTo("POST", "/v1/computers/bot-a/runs").size(), 1);
    EXPECT_EQ(pendingNonces().size(), 2);
    EXPECT_TRUE(pendingSends().contains(first.toStdString()));
    EXPECT_TRUE(pendingSends().contains(second.toStdString()));
    // The failure is reported on the conversation itself, which is why the general notices stay
    // empty.
    EXPECT_EQ(home->conversations.conversationNotices.value(conversation->id),
              test::kServerBusySentence + test::kNotResentEnding);
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SavedSendsReview, TheReviewStopsAfterSignOut)
{
    putRecord(QStringLiteral("nonce-1"), kSavedSendsBot, conversation->id, QStringLiteral("one"));
    putRecord(QStringLiteral("nonce-2"), kSavedSendsBot, conversation->id, QStringLiteral("two"));
    // Taken before the sign-out, so the review gets two sends and has something to stop at.
    const std::optional<SavedSendsLine> line = home->savedSendsLineFor(bot());
    world.registry->closeAll();
    presenting->choices = {SavedSendChoice::remove, SavedSendChoice::remove};

    test::await(home->reviewSavedSends(std::make_shared<const Bot>(bot()), line->sends));

    // Not even the first send is presented, so the sign-out is noticed before a choice is asked
    // for.
    EXPECT_TRUE(presenting->reviews.isEmpty());
    EXPECT_EQ(pendingNonces().size(), 2);
}

// Without a recovery store the line says why instead of counting.
class SavedSendsUnavailable : public ::testing::Test {
protected:
    test::HomeWorld world;
};

TEST_F(SavedSendsUnavailable, TheLineShowsTheOpenErrorOrTheGeneralSentence)
{
    const Bot bot = world.addBot(kSavedSendsBot);
    world.reopenWithUnreadableRecovery();
    ASSERT_FALSE(world.store->chatRecovery());

    // Built after the reopening, so its inputs come from the world in which the recovery store
    // failed to open.
    OrvoHomeState failed(world.inputs(), world.environment());
    std::optional<SavedSendsLine> line = failed.savedSendsLineFor(bot);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->unavailable);
    EXPECT_EQ(line->text,
              QStringLiteral("Saved drafts could not be opened. Reopen Orvo before sending."));
    EXPECT_TRUE(line->sends.isEmpty());
    const QPointer<QWidget> strip = failed.savedSendsFor(std::make_shared<const Bot>(bot));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->findChild<QLabel *>(QStringLiteral("chat-saved-sends-unavailable"))->text(),
              line->text);
    // A child of a strip that was not shown is not visible in any case. isHidden() tells that the
    // button itself was hidden.
    EXPECT_TRUE(strip->findChild<QPushButton *>(QStringLiteral("chat-saved-sends-review"))
                    ->isHidden());

    // The second cause: with no store there is no opening error to quote, so the general sentence
    // is used.
    OrvoHomeInputs storeless = world.inputs();
    storeless.store = nullptr;
    OrvoHomeState withoutStore(storeless, world.environment());
    line = withoutStore.savedSendsLineFor(bot);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, QStringLiteral("Saved messages are unavailable."));
}

// The dialog itself: its texts, its three actions and what each returns.
class SavedSendDialogTest : public ::testing::Test {
protected:
    void SetUp() override { design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme()); }
};

TEST_F(SavedSendDialogTest, ShowsTheSendAndReturnsTheChosenAction)
{
    struct Case {
        const char *button; // none: dismissed with Escape
        SavedSendChoice choice;
    };
    // Escape gives the same choice as Keep, so dismissing the dialog does not remove or resend
    // anything.
    const Case cases[] = {{"saved-send-remove", SavedSendChoice::remove},
                          {"saved-send-keep", SavedSendChoice::keep},
                          {"saved-send-retry", SavedSendChoice::retry},
                          {nullptr, SavedSendChoice::keep}};
    for (const Case &c : cases) {
        // Each case ends its dialog, so the next one needs a new one.
        SavedSendReviewDialog dialog({QStringLiteral("Book the flight"), 2});
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Saved send"));
        EXPECT_EQ(dialog.width(), 560);
        QStringList texts;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts.append(label->text());
        // The labels are compared as a list, so a changed order or an extra label fails as well as
        // a changed wording.
        EXPECT_EQ(texts, (QStringList{"Saved send",
                                      "Delivery was not confirmed. Retry checks the original send "
                                      "and prevents duplicates.",
                                      "Book the flight", "2 attached files"}));
        QStringList actions;
        for (const QPushButton *button : dialog.findChildren<QPushButton *>())
            actions.append(button->text());
        EXPECT_EQ(actions, (QStringList{"Remove saved send", "Keep", "Retry send"}));
        if (c.button)
            QTest::mouseClick(dialog.findChild<QPushButton *>(QString::fromLatin1(c.button)),
                              Qt::LeftButton);
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
        // The result is asked for after the press, so the dialog has to hold the choice until
        // then.
        EXPECT_EQ(test::await(dialog.result()), c.choice) << (c.button ? c.button : "Escape");
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(SavedSendDialogTest, ASendWithoutFilesShowsNoFileCount)
{
    SavedSendReviewDialog dialog({QStringLiteral("Plain"), 0});
    // With a count of zero the label is not created, rather than left empty or hidden.
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("saved-send-review-attachments")), nullptr);
    EXPECT_TRUE(dialog.findChild<QLabel *>(QStringLiteral("saved-send-review-text"))
                    ->textInteractionFlags()
                    .testFlag(Qt::TextSelectableByMouse));
}

// The picture in the README is this grab; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to
// the checkout writes it into its docs/.
TEST_F(SavedSendDialogTest, GrabOfTheReview)
{
    SavedSendReviewDialog dialog(
        {QStringLiteral("Please move Thursday's planning call to 3 PM and tell the team."), 1});
    dialog.resize(560, 260);
    // The dialog is shown and its events handled before the grab, so the layout has been applied
    // to the picture.
    dialog.show();
    QCoreApplication::processEvents();
    const QImage image = dialog.grab().toImage();
    // The grab is measured in device pixels: at a ratio of 2 the 560 wide dialog gives an image
    // 1120 wide.
    ASSERT_EQ(image.width(), 560 * dialog.devicePixelRatio());
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Both variables are needed to write the file. Without them the test checks just the width of
    // the grab.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // Saving an image does not create directories, so docs is made first.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/saved-sends.png")));
    }
}

} // namespace
} // namespace orvo
