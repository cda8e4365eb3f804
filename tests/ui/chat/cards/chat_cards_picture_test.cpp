/*
 * Builds a chat with research and alert cards, and a dialog with an exchange between two bots,
 * checks a few widgets in each and grabs both as pictures. Messages, jobs and peer records are
 * made up here with times counted from one fixed start, and loader callbacks hand them out as
 * coroutines. Each test applies the theme, shows its window, lets the event loop run so that loads
 * and layout can finish, and only then looks at widgets and takes the grab. At the end each waits
 * for what is still running: the draft keeper in one, the dialog's task in the other.
 */
#include "support/test_bots.h"
#include "ui/chat/chat_panel.h"

#include "services/control_plane/gateway/session_request_registry.h"
#include "services/store/chat_recovery_store.h"
#include "support/async.h"
#include "support/docs_picture.h"
#include "support/temp_dir.h"
#include "ui/chat/chat_drafts.h"
#include "ui/chat/details/details_fakes.h"
#include "ui/chat/research_card_actions.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/design/theme.h"
#include "ui/peer_activity/peer_activity_dialog.h"

#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A constant instead of the current time, so the message times do not change from run to run.
const Instant kCardsPictureStart = Instant::fromMillis(1'781'000'000'000LL, true);

ChatMessagePtr cardsPictureMessage(int i, MessageRole role, const QString &content)
{
    ChatMessage message;
    message.id = QStringLiteral("p%1").arg(i);
    message.role = role;
    message.content = content;
    // Messages are 90 seconds apart, so number 5 comes 450 seconds after the start. The cast makes
    // the product 64 bits wide; in 32 bits it would overflow from i = 24.
    message.createdAt = kCardsPictureStart.addMicros(std::int64_t(i) * 90'000'000);
    message.botId = QStringLiteral("nova");
    // Only the user's messages carry a receipt.
    message.receipt = role == MessageRole::user ? MessageReceipt::read : MessageReceipt::none;
    return std::make_shared<const ChatMessage>(message);
}

// Starts from an ordinary system message with no text, copies it because the shared one is const,
// and attaches the job reference.
ChatMessagePtr cardsPictureResearch(int i, const QString &job, const QString &title,
                                    const QString &size)
{
    ChatMessage message = *cardsPictureMessage(i, MessageRole::system, QString());
    // Replaces the "p1" style id with one made from the job, such as "research:job-live".
    message.id = QStringLiteral("research:") + job;
    message.research = ResearchRef{job, title, size, 300, std::nullopt};
    return std::make_shared<const ChatMessage>(message);
}

ChatMessagePtr cardsPictureAlert(int i, const QString &id, const QString &sms,
                                 std::optional<QString> hint)
{
    ChatMessage message = *cardsPictureMessage(i, MessageRole::system, QString());
    // Replaces the numbered id, so the two alerts stay distinct through their own ids.
    message.id = QStringLiteral("alert:") + id;
    OwnerAlert alert;
    alert.alertId = id;
    alert.kind = QStringLiteral("alert");
    alert.title = QStringLiteral("Sign-ups dropped");
    alert.message = QStringLiteral("Weekly sign-ups fell 31% against last week, mostly from the "
                                   "EU landing page.");
    alert.push = QStringLiteral("sent");
    alert.sms = sms;
    alert.phoneHint = std::move(hint);
    message.alert = alert;
    return std::make_shared<const ChatMessage>(message);
}

// The id is taken by value and so lives in the coroutine frame. Any id other than "job-live" gets
// the finished, partial report.
QCoro::Task<std::optional<ResearchJob>> cardsPictureJob(QString jobId)
{
    ResearchJob job;
    job.botId = QStringLiteral("nova");
    job.timeLimitSeconds = 300;
    job.folder = QStringLiteral("research/venues");
    if (jobId == u"job-live") {
        job.state = QStringLiteral("running");
        job.step = QStringLiteral("Reading and comparing sources");
        // 130 of the 300 seconds have passed, so the job is shown part of the way through its
        // limit.
        job.elapsedSeconds = 130;
        job.mdState = job.docxState = QStringLiteral("pending");
    } else {
        job.state = QStringLiteral("done");
        job.reportKind = QStringLiteral("partial");
        job.step = QStringLiteral("Partial report ready. Some sources could not be opened.");
        job.elapsedSeconds = 240;
        job.mdState = QStringLiteral("written");
        job.docxState = QStringLiteral("pending");
    }
    co_return job;
}

// The pictures in the README are these grabs; ORVO_UPDATE_DOCS_IMAGES=1 with
// ORVO_TEST_SOURCE_DIR set to the checkout writes them into its docs/.
TEST(ChatCardsPicture, ResearchAndAlertCardsInAChat)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    // Declared before the store and the panel, so the temporary folders outlive both.
    test::ScopedAppDirectories dirs;
    const std::shared_ptr<ChatRecoveryStore> store = test::await(
        ChatRecoveryStore::open(dirs.path(QStringLiteral("account")), [] { return true; }));
    auto panel = std::make_unique<ChatPanel>();
    ChatPanelInputs inputs;
    inputs.recoveryStore = store;
    inputs.bots = {test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova"))};
    // Copies the first bot, so the list must be filled before this line.
    inputs.recipient = inputs.bots[0];
    Conversation conversation;
    conversation.id = QStringLiteral("conv-nova");
    conversation.botIds = {QStringLiteral("nova")};
    // Listed in the order of their numbers, which is also the order of their times.
    conversation.messages = {
        cardsPictureMessage(0, MessageRole::user,
                            QStringLiteral("Can you look into venues for the spring offsite?")),
        cardsPictureResearch(1, QStringLiteral("job-partial"),
                             QStringLiteral("Offsite venues in Gothenburg"),
                             QStringLiteral("quick")),
        cardsPictureMessage(2, MessageRole::user,
                            QStringLiteral("And a few team activities for the afternoon")),
        cardsPictureResearch(3, QStringLiteral("job-live"),
                             QStringLiteral("Team activities near Gothenburg"),
                             QStringLiteral("standard")),
        cardsPictureAlert(4, QStringLiteral("a1"), QStringLiteral("sent"),
                          QStringLiteral("•• 4821")),
        cardsPictureAlert(5, QStringLiteral("a2"), QStringLiteral("unavailable"), std::nullopt),
    };
    inputs.conversation = std::make_shared<const Conversation>(conversation);
    inputs.serverConfigured = true;
    inputs.chatVisible = true;
    inputs.sessionToken = std::make_shared<const int>(1);
    auto actions = std::make_shared<ResearchCardActions>();
    // Stands in for the server: the live and the partial job are both answered from the function
    // above.
    actions->load = [](QString jobId) { return cardsPictureJob(jobId); };
    inputs.researchActions = actions;
    inputs.onAlertSettings = [] {};
    panel->resize(1000, 960);
    panel->setInputs(inputs);
    panel->show();
    // Gives the job loads and the layout time to finish; the widget lookups and the grab depend on
    // them.
    QTest::qWait(80);

    auto *timeline = panel->findChild<ChatTimeline *>();
    ASSERT_TRUE(timeline);
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("research-card-job-live")));
    EXPECT_TRUE(panel->findChild<QWidget *>(QStringLiteral("owner-alert-set-up")));
    test::saveDocsPicture(panel->grab().toImage(), QStringLiteral("chat-cards.png"));
    // Taken while the panel still exists, because the keeper is needed after the panel has gone.
    const std::shared_ptr<ChatDraftKeeper> drafts = panel->drafts();
    panel.reset();
    // Waits for the keeper to settle while the temporary folders are still there, since they are
    // removed when the test returns.
    test::await(drafts->settled());
}

// Ignores both positions and answers every call with the same three records.
QCoro::Task<PeerActivitySnapshot> cardsPicturePeers(std::int64_t, std::int64_t)
{
    PeerActivitySnapshot snapshot;
    const QStringList lines = {
        QStringLiteral("Could you book a hotel for the spring offsite in Gothenburg, 12–14 March, "
                       "for 14 people? Walking distance to the station, breakfast included."),
        QStringLiteral("On it. Two options near the station: Hotel Pigalle (1,450 SEK) and "
                       "Clarion Post (1,580 SEK). I'll book Pigalle unless you say otherwise."),
        QStringLiteral("Booked Hotel Pigalle, 7 double rooms, 12–14 March. The confirmation is "
                       "in shared/offsite/hotel.pdf."),
    };
    for (int i = 0; i < lines.size(); ++i) {
        PeerMessageRecord record;
        // The last digit is the index, so the first record's id ends in 4c70, the one the test
        // links to.
        record.id = QStringLiteral("5b1f0c2e-7a4d-4e8b-9c3f-2d6e8a1b4c7%1").arg(i);
        record.seq = 100 + i;
        // Nova asks in the first record and Atlas answers in the other two, so sender and
        // recipient swap after it.
        const bool fromNova = i == 0;
        record.senderBotId = fromNova ? QStringLiteral("nova") : QStringLiteral("atlas");
        record.senderName = fromNova ? QStringLiteral("Nova") : QStringLiteral("Atlas");
        record.recipientBotId = fromNova ? QStringLiteral("atlas") : QStringLiteral("nova");
        record.recipientName = fromNova ? QStringLiteral("Atlas") : QStringLiteral("Nova");
        record.content = lines[i];
        // Three minutes apart, again multiplied in 64 bits.
        record.createdAt = kCardsPictureStart.addMicros(std::int64_t(i) * 180'000'000);
        snapshot.messages.records.append(record);
    }
    co_return snapshot;
}

TEST(ChatCardsPicture, TheExchangeBehindViewExchange)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    QWidget window;
    window.resize(1000, 760);
    window.show();
    ChatMessage message;
    message.id = QStringLiteral("run:r1:peer-message:x");
    message.peerBotId = QStringLiteral("atlas");
    message.peerBotName = QStringLiteral("Atlas");
    // The first record's id in upper case. The records have it in lower case, so the link is found
    // only if case is ignored.
    message.peerMessageId = QStringLiteral("5B1F0C2E-7A4D-4E8B-9C3F-2D6E8A1B4C70");
    // The bot id is not used; only the two positions are passed on.
    const PeerActivityLoader loader = [](QString, std::int64_t afterMessage,
                                         std::int64_t afterHandoff) {
        return cardsPicturePeers(afterMessage, afterHandoff);
    };
    // The task starts at once and ends after the dialog closes. It is kept so that the test can
    // wait for it below.
    QCoro::Task<> showing =
        showPeerExchange(&window, std::make_shared<const ChatMessage>(message),
                         test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova")), loader,
                         std::make_shared<SessionRequestRegistry>());
    QDialog *dialog = test::details::openDialog(&window, QStringLiteral("peer-exchange-dialog"));
    ASSERT_TRUE(dialog);
    QTest::qWait(50);
    auto *view = dialog->findChild<PeerActivityDialog *>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->messages().size(), 3);
    // The message linked to is among the three loaded records, so it must not be reported as lying
    // farther away.
    EXPECT_FALSE(view->linkedMessageFarther()) << "the upper-case focus matched";
    test::saveDocsPicture(dialog->grab().toImage(), QStringLiteral("peer-exchange.png"));
    // The click must come before the wait below, which would otherwise have no closing dialog to
    // end it.
    dialog->findChild<QPushButton *>(QStringLiteral("peer-activity-done"))->click();
    test::await(std::move(showing));
}

} // namespace
} // namespace orvo
