/*
 * Tests research and owner alert cards as rows of a real ChatTimeline. Helpers build messages that
 * carry a research reference or an alert, and show wraps them in a conversation, passes it to the
 * timeline with the callbacks and waits for a frame. The tests then find rows by message id, take
 * the hosted card from the row, and check its size, its position or what a click reports back.
 * Research jobs come from nextJob, so it has to be set before show is called.
 */
#include "support/test_bots.h"
#include "ui/chat/timeline/chat_timeline.h"

#include "core/clock.h"
#include "ui/chat/cards/owner_alert_card.h"
#include "ui/chat/cards/research_card.h"
#include "ui/chat/details/details_fakes.h"
#include "ui/chat/research_card_actions.h"
#include "ui/chat/timeline/timeline_row_painter.h"
#include "ui/chat/timeline/timeline_row_widget.h"

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A fixed start keeps the times the same on every run. Message i is i minutes later, as 60,000,000
// microseconds are one minute, so a higher number means a later message.
const Instant kCardsTimelineStart = Instant::fromMillis(1'750'000'000'000LL, true);

ChatMessagePtr cardsTimelineMessage(int i, std::optional<QString> botId = QStringLiteral("ada"))
{
    ChatMessage message;
    message.id = QStringLiteral("m%1").arg(i);
    message.role = MessageRole::assistant;
    message.content = QStringLiteral("Message %1").arg(i);
    message.createdAt = kCardsTimelineStart.addMicros(std::int64_t(i) * 60'000'000);
    message.botId = std::move(botId);
    return std::make_shared<const ChatMessage>(message);
}

// Starts from an ordinary message to get its time and bot, then replaces the id. Rows are looked
// up by that id, so "job-1" is found under "research:job-1".
ChatMessagePtr researchMessage(int i, const QString &jobId)
{
    ChatMessage message = *cardsTimelineMessage(i);
    message.id = QStringLiteral("research:") + jobId;
    message.role = MessageRole::system;
    message.research = ResearchRef{jobId, QStringLiteral("Venue scan"), QStringLiteral("quick"),
                                   300, std::nullopt};
    return std::make_shared<const ChatMessage>(message);
}

// The bot is optional because a schedule alert without one must not offer the scheduled tasks.
// With texts unavailable, an ordinary alert shows the set-up link.
ChatMessagePtr alertMessage(int i, const QString &alertId, const QString &kind,
                            std::optional<QString> botId)
{
    ChatMessage message = *cardsTimelineMessage(i, std::move(botId));
    message.id = QStringLiteral("alert:") + alertId;
    message.role = MessageRole::system;
    OwnerAlert alert;
    alert.alertId = alertId;
    alert.kind = kind;
    alert.title = QStringLiteral("Weekly sign-ups");
    alert.message = QStringLiteral("Sign-ups fell by a third.");
    alert.sms = QStringLiteral("unavailable");
    message.alert = alert;
    return std::make_shared<const ChatMessage>(message);
}

// Takes a pointer so that it reads the job at the time of the load, not the one present when the
// callback was made.
QCoro::Task<std::optional<ResearchJob>> timelineCardsLoad(std::optional<ResearchJob> *next)
{
    co_return *next;
}

struct TimelineCardsFixture : ::testing::Test {
    // Declared before the window, so it is destroyed after the timeline that holds a pointer to
    // it.
    ManualClock clock;
    QWidget window;
    ChatTimeline *timeline = nullptr;
    BotPtr ada = test::namedBot(QStringLiteral("ada"), QStringLiteral("Ada"));
    std::shared_ptr<const int> token = std::make_shared<const int>(1);
    std::optional<ResearchJob> nextJob;
    std::shared_ptr<ResearchCardActions> actions = std::make_shared<ResearchCardActions>();
    int settings = 0;
    QStringList scheduledFor;

    TimelineCardsFixture()
    {
        window.resize(800, 600);
        auto *column = new QVBoxLayout(&window);
        // Without margins the timeline gets the full window, 800 by 600.
        column->setContentsMargins(0, 0, 0, 0);
        timeline = new ChatTimeline(&window, &clock);
        column->addWidget(timeline);
        actions->load = [this](QString) { return timelineCardsLoad(&nextJob); };
        window.show();
        // Lets the window be shown and laid out before a test passes any messages.
        QCoreApplication::processEvents();
    }

    // Builds a new conversation on every call but keeps its id, bot and session token, so a second
    // call updates the same chat with other messages.
    void show(QList<ChatMessagePtr> messages)
    {
        Conversation conversation;
        conversation.id = QStringLiteral("c1");
        conversation.botIds = {QStringLiteral("ada")};
        conversation.messages = std::move(messages);
        ChatPanelInputs in;
        in.conversation = std::make_shared<const Conversation>(conversation);
        in.bots = {ada};
        in.recipient = ada;
        in.sessionToken = token;
        in.researchActions = actions;
        in.onAlertSettings = [this] { ++settings; };
        // Records which bot was passed along, so a test can check the id as well as the fact that
        // the action ran.
        in.onOpenScheduledTasks = [this](QString botId) { scheduledFor.append(botId); };
        timeline->setInputs(in);
        // Gives the load and the new layout time to finish; rows and heights are read only after
        // this.
        test::details::afterFrame();
    }
};

TEST_F(TimelineCardsFixture, RowsHostTheCardsUnderTheirKeysAndFollowTheirHeight)
{
    nextJob.reset(); // unknown at first: only the title and size
    show({cardsTimelineMessage(0), researchMessage(1, QStringLiteral("job-1")),
          alertMessage(2, QStringLiteral("al-1"), QStringLiteral("alert"), QStringLiteral("ada")),
          cardsTimelineMessage(3)});
    TimelineRowWidget *row = timeline->rowWidget(QStringLiteral("research:job-1"));
    ASSERT_TRUE(row);
    ResearchCard *card = row->researchCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->objectName(), QStringLiteral("research-job-1"));
    EXPECT_TRUE(card->findChild<QWidget *>(QStringLiteral("research-card-job-1")));
    // Height of a row with just title and size, kept to compare with the fuller card below.
    const int small = row->height();
    // The card must get exactly the height it asks for at its width: less would cut it off, more
    // would leave a gap.
    EXPECT_EQ(card->height(), card->heightForWidth(card->width()));

    // A job that grows the card (step, minutes, bar, buttons) lays its row out again.
    ResearchJob running;
    running.botId = QStringLiteral("ada");
    running.state = QStringLiteral("running");
    running.step = QStringLiteral("Reading sources");
    running.elapsedSeconds = 60;
    running.timeLimitSeconds = 300;
    nextJob = running;
    // Uses another job id, so the timeline needs a new row and its card loads the running job. The
    // alert keeps its id and stays below.
    show({cardsTimelineMessage(0), researchMessage(1, QStringLiteral("job-2")),
          alertMessage(2, QStringLiteral("al-1"), QStringLiteral("alert"), QStringLiteral("ada")),
          cardsTimelineMessage(3)});
    row = timeline->rowWidget(QStringLiteral("research:job-2"));
    ASSERT_TRUE(row);
    card = row->researchCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->job()->state, QStringLiteral("running"));
    EXPECT_GT(row->height(), small);
    EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
    EXPECT_TRUE(card->findChild<QPushButton *>(QStringLiteral("research-stop"))->isVisibleTo(card));
    // The row below moved down with it.
    TimelineRowWidget *below = timeline->rowWidget(QStringLiteral("alert:al-1"));
    ASSERT_TRUE(below);
    // At least the bottom edge of the research row, which leaves room for spacing but rules out an
    // overlap.
    EXPECT_GE(below->y(), row->y() + row->height());
}

TEST_F(TimelineCardsFixture, AlertRowsGiveBothActionsAndScheduledTasksOnlyWithTheirBot)
{
    // The second and third alerts differ only in having a bot, so the bot alone decides whether
    // the card can be tapped.
    show(
        {alertMessage(0, QStringLiteral("al-1"), QStringLiteral("alert"), QStringLiteral("ada")),
         alertMessage(1, QStringLiteral("al-2"), QStringLiteral("schedule"), QStringLiteral("ada")),
         alertMessage(2, QStringLiteral("al-3"), QStringLiteral("schedule"), std::nullopt)});
    OwnerAlertCard *alert = timeline->rowWidget(QStringLiteral("alert:al-1"))->ownerAlertCard();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->objectName(), QStringLiteral("owner-alert-al-1"));
    auto *link = alert->findChild<QPushButton *>(QStringLiteral("owner-alert-set-up"));
    ASSERT_TRUE(link && link->isVisibleTo(alert));
    // The click has to travel from the card through its row and the timeline to the callback set
    // in show.
    link->click();
    EXPECT_EQ(settings, 1);

    OwnerAlertCard *named = timeline->rowWidget(QStringLiteral("alert:al-2"))->ownerAlertCard();
    ASSERT_TRUE(named && named->isTappable());
    QTest::mouseClick(named->findChild<QWidget *>(QStringLiteral("owner-alert-open-scheduled")),
                      Qt::LeftButton, {}, QPoint(20, 10));
    // The id comes from the message's bot, and a single entry shows that the click was reported
    // once.
    EXPECT_EQ(scheduledFor, QStringList{QStringLiteral("ada")});
    OwnerAlertCard *unnamed = timeline->rowWidget(QStringLiteral("alert:al-3"))->ownerAlertCard();
    ASSERT_TRUE(unnamed);
    // The callback is set for the whole timeline, yet this row must not offer it, since there is
    // no bot id to pass.
    EXPECT_FALSE(unnamed->isTappable());
}

} // namespace
} // namespace orvo
