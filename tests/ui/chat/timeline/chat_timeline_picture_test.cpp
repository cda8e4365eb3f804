/*
 * Renders a complete chat panel with a fixed group conversation to an image, and on request stores
 * that image as documentation. The conversation is built first as immutable shared data, then
 * passed to the panel with the bots, the recovery store and a run in progress. After a short wait
 * for layout and painting the timeline's rows are checked and the panel is grabbed. The teardown
 * has an order too: the panel goes first, then its pending drafts are awaited.
 */
#include "support/test_bots.h"
#include "ui/chat/chat_panel.h"

#include "services/store/chat_recovery_store.h"
#include "support/async.h"
#include "support/temp_dir.h"
#include "ui/chat/chat_drafts.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/design/theme.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A believable group conversation: yesterday's exchange and today's, with Markdown, an
// attachment, a quoted reply, a system line, a hand-off to another bot and a failed run.
ConversationPtr pictureConversation()
{
    // Both days hang on the current date, so the messages stay split between yesterday and today
    // whenever this runs. Seven hours on top of 9:12 put yesterday's exchange at 16:12.
    const QDateTime today(QDate::currentDate(), QTime(9, 12), Qt::LocalTime);
    const QDateTime yesterday = today.addDays(-1).addSecs(7 * 3600);
    Conversation conversation;
    conversation.id = QStringLiteral("launch");
    conversation.title = QStringLiteral("Launch week");
    conversation.botIds = {QStringLiteral("ada"), QStringLiteral("bo")};
    int seq = 0;
    const auto add = [&](ChatMessage message, const QDateTime &at) {
        // Messages without an id are numbered in the order they are added, m1 to m7 here. Other
        // places name these ids, so inserting a message earlier shifts them.
        message.id = message.id.isEmpty() ? QStringLiteral("m%1").arg(++seq) : message.id;
        message.createdAt = Instant::fromQDateTime(at);
        conversation.messages.append(std::make_shared<const ChatMessage>(message));
    };
    ChatMessage system;
    system.role = MessageRole::system;
    system.systemLine = true;
    system.content = QStringLiteral("Bo joined the chat");
    add(system, yesterday);

    ChatMessage ask;
    ask.role = MessageRole::user;
    ask.botId = QStringLiteral("ada");
    ask.receipt = MessageReceipt::read;
    ask.content = QStringLiteral("Can you pull together the launch checklist for Thursday?");
    add(ask, yesterday.addSecs(60));

    ChatMessage plan;
    plan.role = MessageRole::assistant;
    plan.botId = QStringLiteral("ada");
    plan.runId = QStringLiteral("run-1");
    plan.content = QStringLiteral(
        "Here is the **launch checklist**:\n- final copy review on Tuesday\n- press kit to the "
        "partners by Wednesday noon\n- go/no-go call Thursday at 9\nDetails are in "
        "[the plan](https://example.com/launch-plan).");
    add(plan, yesterday.addSecs(180));

    ChatMessage handoff;
    handoff.role = MessageRole::assistant;
    handoff.botId = QStringLiteral("ada");
    handoff.runId = QStringLiteral("run-1");
    // The run id is the one of the plan above, which is what ties this hand-off to that reply. It
    // is appended after the plan although its time is ten seconds earlier, 170 against 180.
    handoff.peerMessageId = QStringLiteral("peer-1");
    handoff.peerBotId = QStringLiteral("bo");
    handoff.peerBotName = QStringLiteral("Bo");
    handoff.content = QStringLiteral("Please draft the press kit.");
    add(handoff, yesterday.addSecs(170));

    ChatMessage sheet;
    sheet.role = MessageRole::user;
    sheet.botId = QStringLiteral("bo");
    sheet.receipt = MessageReceipt::queued;
    sheet.content = QStringLiteral("Here are the partner contacts.");
    sheet.attachments = {ChatAttachmentRef{QStringLiteral("att-1"),
                                           QStringLiteral("partner-contacts.xlsx"), 48'213,
                                           QString(), std::nullopt}};
    add(sheet, today);

    ChatMessage reply;
    reply.role = MessageRole::assistant;
    reply.botId = QStringLiteral("bo");
    // m5 is the message with the attachment, the fifth one added.
    reply.replyTo = ChatReplyRef{QStringLiteral("m5"), QStringLiteral("You"),
                                 QStringLiteral("Here are the partner contacts.")};
    reply.content = QStringLiteral("Got it. I'll send the press kit to all 14 partners by noon "
                                   "and copy you on each mail.");
    add(reply, today.addSecs(120));

    ChatMessage failed;
    failed.role = MessageRole::assistant;
    failed.botId = QStringLiteral("ada");
    failed.error = true;
    failed.content = QStringLiteral("I could not reach the calendar service.");
    add(failed, today.addSecs(300));
    return std::make_shared<const Conversation>(conversation);
}

// The picture in the README is this grab; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set
// to the checkout writes it into its docs/.
TEST(ChatTimelinePicture, GrabOfAGroupConversation)
{
    // Applied before the panel exists, so its widgets are created under the theme that the picture
    // should show.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    // Declared before the store and the panel, so the directories are destroyed after them.
    test::ScopedAppDirectories dirs;
    const std::shared_ptr<ChatRecoveryStore> store = test::await(
        ChatRecoveryStore::open(dirs.path(QStringLiteral("account")), [] { return true; }));
    auto panel = std::make_unique<ChatPanel>();
    ChatPanelInputs inputs;
    inputs.recoveryStore = store;
    inputs.bots = {test::namedBot(QStringLiteral("ada"), QStringLiteral("Ada")),
                   test::namedBot(QStringLiteral("bo"), QStringLiteral("Bo"))};
    inputs.recipient = inputs.bots[1];
    inputs.conversation = pictureConversation();
    inputs.agentRunsAvailable = true;
    inputs.serverConfigured = true;
    inputs.chatVisible = true;
    inputs.showHeader = true;
    inputs.runActiveHere = true;
    inputs.workingBotId = QStringLiteral("bo");
    inputs.sessionToken = std::make_shared<const int>(1);
    panel->resize(1100, 860);
    panel->setInputs(inputs);
    panel->show();
    // Gives the event loop time to lay out and paint before rows are looked up and the panel is
    // grabbed.
    QTest::qWait(50);

    auto *timeline = panel->findChild<ChatTimeline *>();
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->objectName(), QStringLiteral("chat-message-content"));
    // The hand-off folds under its run's reply; the rest are rows of their own.
    EXPECT_EQ(timeline->entries().size(), 6);
    // The last message has a built row, so the timeline has opened at its end.
    EXPECT_TRUE(timeline->rowWidget(QStringLiteral("m7")));

    const QImage image = panel->grab().toImage();
    // The grab is in device pixels: with a ratio of 2 the 1100 x 860 panel gives 2200 x 1720.
    ASSERT_EQ(image.size(), QSize(1100, 860) * panel->devicePixelRatio());
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/chat-timeline.png")));
    }
    // This shared pointer keeps the draft keeper alive once the panel is gone. Without it there
    // would be no way left to wait for the drafts to settle after the panel's destruction.
    const std::shared_ptr<ChatDraftKeeper> drafts = panel->drafts();
    panel.reset();
    test::await(drafts->settled());
}

} // namespace
} // namespace orvo
