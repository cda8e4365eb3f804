/*
 * Drives a real ChatTimeline in a shown window and checks which messages it lists, which rows it
 * builds and measures, and where it scrolls. Tests hand over a whole ChatPanelInputs through
 * setInputs(); a changed conversation is a new immutable copy handed over the same way. Scrolls,
 * loads and late measuring finish in the event loop, so tests wait for a condition, while the
 * sticky pill's timeout runs on a manual clock. Tests that switch on reduced motion switch it off
 * at their end, because the setting is shared by the whole process.
 */
#include "support/test_bots.h"
#include "ui/chat/timeline/chat_timeline.h"

#include "core/clock.h"
#include "models/chat/chat_days.h"
#include "support/async.h"
#include "ui/chat/timeline/chat_frame_views.h"
#include "ui/chat/timeline/timeline_row_painter.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/design/motion_settings.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

// A fixed start keeps the message times the same in every run.
const Instant kTimelineStart = Instant::fromMillis(1'750'000'000'000LL, true);

ChatMessagePtr timelineMessage(int i, MessageRole role = MessageRole::assistant)
{
    ChatMessage message;
    message.id = QStringLiteral("m%1").arg(i);
    message.role = role;
    // Every third message is long enough to wrap, so row heights differ and tests of scroll
    // positions cannot pass on the assumption of equal rows.
    message.content = i % 3 == 0 ? QStringLiteral("Message %1 with a somewhat longer text that "
                                                  "should wrap onto a second line in the bubble "
                                                  "when the row is narrow enough.")
                                       .arg(i)
                                 : QStringLiteral("Message %1").arg(i);
    // Messages are 60'000'000 microseconds, one minute, apart, so m4 comes four minutes after the
    // start. The factor is widened first because a 32-bit product would overflow from i = 36 on.
    message.createdAt = kTimelineStart.addMicros(std::int64_t(i) * 60'000'000);
    message.botId = QStringLiteral("ada");
    message.receipt = MessageReceipt::queued;
    return std::make_shared<const ChatMessage>(message);
}

// Builds m0 to m(count - 1) with the assistant on even numbers and the user on odd ones, then
// appends the extra messages. The conversation id is the same each time, so handing over another
// result reads as a change to one conversation.
ConversationPtr timelineConversation(int count, QList<ChatMessagePtr> extra = {})
{
    Conversation conversation;
    conversation.id = QStringLiteral("c1");
    conversation.botIds = {QStringLiteral("ada")};
    for (int i = 0; i < count; ++i)
        conversation.messages.append(
            timelineMessage(i, i % 2 ? MessageRole::user : MessageRole::assistant));
    for (const ChatMessagePtr &message : extra)
        conversation.messages.append(message);
    return std::make_shared<const Conversation>(conversation);
}

// Stands in for the server's history: counts the requests for older pages and can make them fail.
struct TimelineServerPages {
    int calls = 0;
    bool fail = false;
};

QCoro::Task<> timelineLoadPage(TimelineServerPages *pages)
{
    // Counted before the failure is thrown, so a failed request shows up in the total as well.
    ++pages->calls;
    if (pages->fail)
        throw std::runtime_error("offline");
    co_return;
}

class ChatTimelineTest : public ::testing::Test {
protected:
    // The timeline fills the window without margins. Showing it and processing events here means
    // that it already has its real size when a test sets the first inputs.
    ChatTimelineTest()
    {
        window.resize(800, 600);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        timeline = new ChatTimeline(&window, &clock);
        column->addWidget(timeline);
        window.show();
        QCoreApplication::processEvents();
    }

    // Each call passes the same session token, so a second setInputs() updates the running
    // session. A test that wants the timeline to start over replaces the token.
    ChatPanelInputs inputs(ConversationPtr conversation)
    {
        ChatPanelInputs in;
        in.conversation = std::move(conversation);
        in.bots = {ada};
        in.recipient = ada;
        in.sessionToken = token;
        in.agentRunsAvailable = true;
        // The lambda captures a plain pointer and passes it on as an argument. The coroutine then
        // keeps its own copy of that pointer and does not depend on the lambda staying alive.
        TimelineServerPages *counter = &pages;
        in.onLoadOlderHistory = [counter] { return timelineLoadPage(counter); };
        return in;
    }

    QPushButton *historyButton() const
    {
        return timeline->findChild<QPushButton *>(QStringLiteral("chat-load-older"));
    }

    int distanceToEnd() const
    {
        // Zero means that the view is at the very end.
        return timeline->scrollBar()->maximum() - timeline->scrollBar()->value();
    }

    // The top edge of a built row in window coordinates.
    int rowTop(const QString &id) const
    {
        TimelineRowWidget *row = timeline->rowWidget(id);
        // A row that is not built gives -100000, far outside the window, so a comparison of
        // positions fails instead of following a null pointer. Adding rowTop() measures from the
        // row's own top inside its widget.
        return row ? row->mapTo(&window, QPoint(0, row->rowLayout()->rowTop())).y() : -100000;
    }

    // The first built row whose bottom lies below the top of the view.
    QString topRowId() const
    {
        // Both edges are mapped to the window so that they can be compared. Entries are walked
        // from the oldest on and unbuilt ones are skipped, so the first hit is the topmost built
        // row with a part below that edge.
        const int top = timeline->viewport()->mapTo(&window, QPoint()).y();
        for (const TimelineEntry &entry : timeline->entries()) {
            TimelineRowWidget *row = timeline->rowWidget(entry.id());
            if (row && row->mapTo(&window, QPoint(0, row->height())).y() > top)
                return entry.id();
        }
        return {};
    }

    // The clock is declared before the window and so destroyed after it. The timeline is a child
    // of the window and holds a pointer to the clock, so this order must stay.
    ManualClock clock;
    QWidget window;
    ChatTimeline *timeline = nullptr;
    BotPtr ada = test::namedBot(QStringLiteral("ada"), QStringLiteral("Ada"));
    std::shared_ptr<const int> token = std::make_shared<const int>(1);
    TimelineServerPages pages;
};

TEST_F(ChatTimelineTest, OpensAtTheEndOfTheLastFiftyWithTheHistoryButton)
{
    timeline->setInputs(inputs(timelineConversation(120)));
    EXPECT_EQ(timeline->entries().size(), 50);
    ASSERT_TRUE(historyButton());
    EXPECT_EQ(historyButton()->text(), QStringLiteral("Load older messages"));
    EXPECT_EQ(distanceToEnd(), 0);
    EXPECT_TRUE(timeline->sticksToBottom());
    // Only rows in view and the margin are built, each keyed by its message.
    EXPECT_LT(timeline->builtRows().size(), 50);
    ASSERT_TRUE(timeline->rowWidget(QStringLiteral("m119")));
    EXPECT_EQ(timeline->rowWidget(QStringLiteral("m119"))->objectName(),
              QStringLiteral("chat-message-row-m119"));
    // With 120 messages the window of 50 starts at 120 - 50 = m70. That row is listed but lies too
    // far above the end to have a widget.
    EXPECT_FALSE(timeline->rowWidget(QStringLiteral("m70")));
}

TEST_F(ChatTimelineTest, AnEmptyConversationShowsTheWelcome)
{
    timeline->setInputs(inputs(timelineConversation(0)));
    auto *stack = timeline->findChild<QStackedLayout *>();
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("chat-welcome"));
    // The same timeline switches from the welcome to the list when its conversation gets its first
    // messages.
    timeline->setInputs(inputs(timelineConversation(3)));
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("chat-timeline"));
}

TEST_F(ChatTimelineTest, AnOlderLoadUsesLocalMessagesFirstAndKeepsTheTopRowInPlace)
{
    timeline->setInputs(inputs(timelineConversation(120)));
    // Stops at 400, well away from the 160 pixels at which scrolling up loads by itself, so the
    // only load is the explicit one below.
    timeline->userScrollBy(-(timeline->scrollBar()->value() - 400)); // 400 from the top
    const QString anchored = topRowId();
    ASSERT_FALSE(anchored.isEmpty());
    const int before = rowTop(anchored);

    test::await(timeline->loadOlder());
    // 70 of the 120 messages were still hidden locally, enough for a step of 50, so the server was
    // not asked.
    EXPECT_EQ(pages.calls, 0);
    EXPECT_EQ(timeline->visibleCount(), 100);
    EXPECT_EQ(timeline->entries().size(), 100);
    EXPECT_FALSE(timeline->isLoadingOlder());
    // 50 rows were added above, yet the row the reader was looking at keeps its place in the
    // window.
    EXPECT_NEAR(rowTop(anchored), before, 0.5);
}

TEST_F(ChatTimelineTest, WithEveryLocalMessageShownTheServerPageComesFirst)
{
    ChatPanelInputs in = inputs(timelineConversation(150));
    in.hasServerHistory = true;
    timeline->setInputs(in);
    // Two local steps take the window from 50 to 100 and then to 150, which is every message there
    // is.
    test::await(timeline->loadOlder());
    test::await(timeline->loadOlder());
    EXPECT_EQ(timeline->visibleCount(), 150);
    EXPECT_EQ(pages.calls, 0);
    // The page brought nothing new: the window still grows by 50.
    test::await(timeline->loadOlder());
    EXPECT_EQ(pages.calls, 1);
    // The count is a limit and not the number of messages: it reaches 200 with only 150 present. A
    // page that arrives later then has room to show.
    EXPECT_EQ(timeline->visibleCount(), 200);
    EXPECT_TRUE(historyButton()->isVisible());
    // With no local messages hidden, the server's history is the only reason left to offer the
    // button.
    in.hasServerHistory = false;
    timeline->setInputs(in);
    EXPECT_FALSE(historyButton()->isVisible());
}

TEST_F(ChatTimelineTest, AFailedLoadOffersARetryAndStopsScrollLoads)
{
    ChatPanelInputs in = inputs(timelineConversation(60));
    in.hasServerHistory = true;
    timeline->setInputs(in);
    test::await(timeline->loadOlder()); // the 10 local ones
    pages.fail = true;
    // The failure passes through loadOlder() to the caller, and the loading state must be cleared
    // on that path too, or no further load could be told from a running one.
    EXPECT_THROW(test::await(timeline->loadOlder()), std::runtime_error);
    EXPECT_FALSE(timeline->isLoadingOlder());
    // The button's text comes from the inputs, so the test does the owner's part here and reports
    // the error.
    in.olderHistoryError = QStringLiteral("offline");
    timeline->setInputs(in);
    EXPECT_EQ(historyButton()->text(), QStringLiteral("Could not load history. Retry"));
    // Far more than the list is high, so the view ends at the top, where a scroll would normally
    // load. The count stays at 1 because an error is showing.
    timeline->userScrollBy(-100000);
    QCoreApplication::processEvents();
    EXPECT_EQ(pages.calls, 1);
    pages.fail = false;
    // A click is a deliberate retry, so it loads in spite of the error.
    QTest::mouseClick(historyButton(), Qt::LeftButton);
    EXPECT_TRUE(test::processEventsUntil([&] { return pages.calls == 2; }));
}

TEST_F(ChatTimelineTest, ScrollingUpCloserThan160FromTheTopLoads)
{
    timeline->setInputs(inputs(timelineConversation(120)));
    struct Case {
        int from;
        int by;
        int calls; // loads started, seen as the window growing
    };
    // 170 - 11 = 159 is under the limit of 160 and loads; 170 - 10 = 160 is not. The last case
    // ends at 120, under the limit as well, but it scrolls down.
    const Case cases[] = {{170, -11, 1}, {170, -10, 0}, {100, 20, 0}};
    for (const Case &c : cases) {
        ChatPanelInputs fresh = inputs(timelineConversation(120));
        // The first two cases carry the same number, 170, so it is the new pointer and not its
        // value that resets the window to 50.
        fresh.sessionToken = std::make_shared<const int>(c.from); // starts the window over
        timeline->setInputs(fresh);
        // Not a user scroll; rows measured on the way move the position, so it is set until it holds.
        for (int i = 0; i < 5 && timeline->scrollBar()->value() != c.from; ++i)
            timeline->scrollBar()->setValue(c.from);
        ASSERT_EQ(timeline->scrollBar()->value(), c.from);
        timeline->userScrollBy(c.by);
        test::processEventsUntil([&] { return !timeline->isLoadingOlder(); });
        // One load turns 50 into 100; without a load the window keeps its 50.
        EXPECT_EQ(timeline->visibleCount(), 50 + 50 * c.calls) << c.from << " by " << c.by;
    }
}

TEST_F(ChatTimelineTest, FollowsNewMessagesWithin80OfTheEnd)
{
    // 80 from the end still counts as being at the end, 81 does not. The distance also serves as a
    // fresh token, so that the second pass starts from a new window.
    for (const auto &[away, follows] : {std::pair{80, true}, std::pair{81, false}}) {
        ChatPanelInputs in = inputs(timelineConversation(60));
        in.sessionToken = std::make_shared<const int>(away);
        timeline->setInputs(in);
        timeline->userScrollBy(-away);
        ASSERT_EQ(distanceToEnd(), away);
        EXPECT_EQ(timeline->sticksToBottom(), follows);
        QList<ChatMessagePtr> more;
        for (int i = 60; i < 65; ++i)
            more.append(timelineMessage(i));
        // The conversation is shared and const, so a changed one is made by copying it, adding to
        // the copy and sharing that.
        Conversation next = *in.conversation;
        for (const ChatMessagePtr &message : more)
            next.messages.append(message);
        in.conversation = std::make_shared<const Conversation>(next);
        timeline->setInputs(in);
        QCoreApplication::processEvents();
        // The window grew by the five arrivals and still begins at m10: 60 - 50 before, 65 - 55
        // after. Nothing drops off the top while someone reads there.
        EXPECT_EQ(timeline->visibleCount(), 55);
        EXPECT_EQ(distanceToEnd() == 0, follows) << away;
    }
}

TEST_F(ChatTimelineTest, OneChangedMessageMeasuresOneRow)
{
    ChatPanelInputs in = inputs(timelineConversation(120));
    timeline->setInputs(in);
    const int measured = timeline->measureCount();
    // Copying the conversation copies pointers to its messages. The other 119 are still the same
    // objects, and only the last is replaced by a new one.
    Conversation next = *in.conversation;
    ChatMessage edited = *next.messages.last();
    edited.content = QStringLiteral("Edited");
    next.messages.replace(next.messages.size() - 1, std::make_shared<const ChatMessage>(edited));
    in.conversation = std::make_shared<const Conversation>(next);
    TimelineRowWidget *row = timeline->rowWidget(QStringLiteral("m119"));
    timeline->setInputs(in);
    // Read straight after setInputs(), with no events processed in between, so rows measured later
    // between frames cannot add to the count.
    EXPECT_EQ(timeline->measureCount(), measured + 1);
    EXPECT_EQ(timeline->rowWidget(QStringLiteral("m119")), row); // the same widget, reused
}

TEST_F(ChatTimelineTest, TappingAQuote200MessagesBackWidensTheWindowAndScrollsThere)
{
    ChatMessage reply = *timelineMessage(300);
    reply.replyTo =
        ChatReplyRef{QStringLiteral("m100"), QStringLiteral("Ada"), QStringLiteral("Message 100")};
    timeline->setInputs(
        inputs(timelineConversation(300, {std::make_shared<const ChatMessage>(reply)})));
    TimelineRowWidget *row = timeline->rowWidget(QStringLiteral("m300"));
    ASSERT_TRUE(row);
    // The part is named after the quoted message, not after the row that holds it.
    const QRect quote = *row->partRect(QStringLiteral("reply-quote-m100"));
    QTest::mouseClick(row, Qt::LeftButton, {}, quote.center());
    // The window has to reach from m100 to m300, both included, which makes 201 messages. It
    // widens on the click itself, while the scroll runs on in the event loop.
    EXPECT_EQ(timeline->visibleCount(), 201);
    EXPECT_EQ(timeline->entries().first().id(), QStringLiteral("m100"));
    EXPECT_TRUE(test::processEventsUntil([&] {
        TimelineRowWidget *target = timeline->rowWidget(QStringLiteral("m100"));
        return target && target->isVisible() && target->y() >= 0 &&
               target->y() < timeline->viewport()->height();
    }));
}

TEST_F(ChatTimelineTest, ASecondScrollSupersedesTheFirst)
{
    timeline->setInputs(inputs(timelineConversation(200)));
    // Two targets at once, m10 far above m120. If the first scroll were still running, it would
    // pull the view away from the second target.
    timeline->scrollToMessage(QStringLiteral("m10"));
    timeline->scrollToMessage(QStringLiteral("m120"));
    ASSERT_TRUE(test::processEventsUntil([&] {
        TimelineRowWidget *target = timeline->rowWidget(QStringLiteral("m120"));
        return target && target->y() >= 0 && target->y() < timeline->viewport()->height();
    }));
    // Reaching m120 once is not enough; the row must still be in view after the time that a
    // leftover scroll would need.
    QTest::qWait(400); // both would have finished by now
    TimelineRowWidget *target = timeline->rowWidget(QStringLiteral("m120"));
    ASSERT_TRUE(target);
    EXPECT_GE(target->y(), 0);
    EXPECT_LT(target->y(), timeline->viewport()->height());
    EXPECT_FALSE(timeline->sticksToBottom());
}

TEST_F(ChatTimelineTest, ASecondAnimatedScrollStartsWhereTheFirstEnded)
{
    timeline->setInputs(inputs(timelineConversation(200)));
    timeline->scrollToMessage(QStringLiteral("m185"));
    // Makes a condition for processEventsUntil(): the row is built and its top lies inside the
    // view. The id is captured by value because the returned lambda outlives this call.
    const auto shown = [&](const char *id) {
        return [this, id] {
            TimelineRowWidget *row = timeline->rowWidget(QString::fromLatin1(id));
            return row && row->y() >= 0 && row->y() < timeline->viewport()->height();
        };
    };
    ASSERT_TRUE(test::processEventsUntil(shown("m185")));
    QTest::qWait(400); // the first scroll has run to its end
    std::vector<int> positions;
    QObject::connect(timeline->scrollBar(), &QScrollBar::valueChanged,
                     [&](int value) { positions.push_back(value); });
    // Taken when the first scroll is over, as the position with which the first recorded step is
    // compared.
    const int start = timeline->scrollBar()->value();
    timeline->scrollToMessage(QStringLiteral("m160"));
    ASSERT_TRUE(test::processEventsUntil(shown("m160")));
    QTest::qWait(400);
    // Upwards all the way. Rows measured on the way may move the position by their change in
    // height, but it never goes back to where the scroll started after a frame at its end.
    ASSERT_FALSE(positions.empty());
    int previous = start;
    for (const int position : positions) {
        // Steps upwards are negative and pass whatever their size. A step down fails from 150
        // pixels on, which leaves room for corrections after measuring but not for a jump back to
        // the start.
        EXPECT_LT(position - previous, 150) << ::testing::PrintToString(positions);
        previous = position;
    }
}

TEST_F(ChatTimelineTest, AFindResultEnds26BelowTheFindBar)
{
    timeline->setInputs(inputs(timelineConversation(200)));
    // A tall find bar over the list, so the revealed row would sit under it.
    QWidget bar(&window);
    // The bar covers the window from its top down to 350.
    bar.setGeometry(400, 0, 300, 350);
    bar.show();
    timeline->setFind({true, QStringLiteral("Message"), QStringLiteral("m120"), &bar});
    EXPECT_EQ(timeline->entries().size(), 200); // the find shows every message
    // The index counts entries. As the find lists the conversation from m0 on, entry 120 is m120;
    // in the usual window of 50 there would be no such entry.
    timeline->scrollToEntry(120);
    const auto settled = [&] {
        TimelineRowWidget *row = timeline->rowWidget(QStringLiteral("m120"));
        // The row's top should end at 350 + 26 = 376 in the window. One pixel of tolerance allows
        // for rounding.
        return row && std::abs(row->mapTo(&window, QPoint()).y() - (350 + 26)) <= 1;
    };
    EXPECT_TRUE(test::processEventsUntil(settled));
    EXPECT_TRUE(timeline->rowWidget(QStringLiteral("m120"))->rowLayout()->inputs().isCurrentMatch);
}

TEST_F(ChatTimelineTest, TheStickyPillShowsForUserScrollsOnlyAndFades)
{
    // Without motion the pill comes and goes at once, so the checks around the timeout see no
    // half-faded state.
    design::MotionSettings::instance().setReducedMotion(true);
    timeline->setInputs(inputs(timelineConversation(120)));
    // A jump made by the program moves the view too, but must not bring up the pill.
    timeline->scrollToMessage(QStringLiteral("m80"));
    QTest::qWait(300);
    EXPECT_FALSE(timeline->stickyVisible());

    timeline->userScrollBy(-120);
    EXPECT_TRUE(test::processEventsUntil([&] { return timeline->stickyVisible(); }));
    EXPECT_TRUE(timeline->stickyDay());
    const std::vector<std::int64_t> due = clock.pendingDueIn();
    // The hide timer is pending on the manual clock, so it runs out only when the test advances
    // that clock.
    EXPECT_NE(std::find(due.begin(), due.end(), 1500), due.end());
    // 1499 milliseconds leave the pill up and the 1500th takes it down, which pins the timeout
    // exactly.
    clock.advance(1499);
    EXPECT_TRUE(timeline->stickyVisible());
    clock.advance(1);
    EXPECT_TRUE(test::processEventsUntil([&] { return !timeline->stickyVisible(); }));
    design::MotionSettings::instance().setReducedMotion(false);
}

TEST_F(ChatTimelineTest, TheStickyPillChangesItsLabelWhenCrossingADay)
{
    design::MotionSettings::instance().setReducedMotion(true);
    Conversation conversation = *timelineConversation(0);
    const QDateTime noon(QDate(2025, 3, 5), QTime(12, 0), Qt::LocalTime);
    for (int i = 0; i < 40; ++i) {
        ChatMessage message = *timelineMessage(i);
        // 20 messages on one day, 20 on the next.
        message.createdAt = Instant::fromQDateTime(noon.addDays(i / 20).addSecs(i * 60));
        conversation.messages.append(std::make_shared<const ChatMessage>(message));
    }
    timeline->setInputs(inputs(std::make_shared<const Conversation>(conversation)));
    // A small scroll by the user is enough to bring up the pill, with the view still among the
    // messages of the later day.
    timeline->userScrollBy(-10);
    ASSERT_TRUE(test::processEventsUntil([&] { return timeline->stickyVisible(); }));
    EXPECT_EQ(dayKey(*timeline->stickyDay()), QStringLiteral("2025-3-6"));
    QWidget *pill = timeline->findChild<QWidget *>(QStringLiteral("chat-day-sticky-pill"));
    ASSERT_TRUE(pill);
    const QImage later = pill->grab().toImage();
    // The scroll bar limits this to the top of the list, where the earlier day's messages are.
    timeline->userScrollBy(-100000);
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return dayKey(*timeline->stickyDay()) == QStringLiteral("2025-3-5"); }));
    // The pill's picture is drawn again for the new label, and again on the way back.
    const QImage earlier = pill->grab().toImage();
    EXPECT_NE(earlier, later);
    timeline->userScrollBy(100000);
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return dayKey(*timeline->stickyDay()) == QStringLiteral("2025-3-6"); }));
    // Back on the later day the pill must look exactly as it did the first time, with nothing left
    // of the other label.
    EXPECT_EQ(pill->grab().toImage(), later);
    design::MotionSettings::instance().setReducedMotion(false);
}

// Puts a failed reply, a failed user message and a hand-off side by side, and looks up their
// buttons by names that end in the message id.
TEST_F(ChatTimelineTest, RowControlsFollowTheRowRules)
{
    ChatMessage failedBot = *timelineMessage(1);
    failedBot.id = QStringLiteral("bot-failed");
    failedBot.error = true;
    ChatMessage failedUser = *timelineMessage(2, MessageRole::user);
    failedUser.id = QStringLiteral("user-failed");
    failedUser.error = true;
    ChatMessage note = *timelineMessage(3);
    note.id = QStringLiteral("note");
    note.botId = QStringLiteral("stranger"); // not among the conversation's bots
    note.peerMessageId = QStringLiteral("p1");
    // No other message here belongs to this run, so the hand-off has no reply to fold under and
    // keeps a row of its own.
    note.runId = QStringLiteral("run-9");
    Conversation conversation = *timelineConversation(0);
    for (const ChatMessage &m : {failedBot, failedUser, note})
        conversation.messages.append(std::make_shared<const ChatMessage>(m));
    ChatPanelInputs in = inputs(std::make_shared<const Conversation>(conversation));
    in.runStatuses.insert(QStringLiteral("run-9"), QStringLiteral("running"));
    QList<ChatMessagePtr> retried;
    in.onRetryMessage = [&retried](ChatMessagePtr message) { retried.append(message); };
    timeline->setInputs(in);

    auto *retry = timeline->findChild<QPushButton *>(QStringLiteral("chat-try-again-bot-failed"));
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isVisible());
    // The user's own failed message gets no such button, although it carries the same error flag.
    EXPECT_FALSE(timeline->findChild<QPushButton *>(QStringLiteral("chat-try-again-user-failed")));
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_EQ(retried.size(), 1);
    EXPECT_EQ(retried[0]->id, QStringLiteral("bot-failed"));

    auto *exchange = timeline->findChild<QPushButton *>(QStringLiteral("chat-view-exchange-note"));
    ASSERT_TRUE(exchange);
    // The button exists but is disabled, because the hand-off's bot is not among the bots the
    // panel was given.
    EXPECT_FALSE(exchange->isEnabled());
    // The status comes from the map in the inputs, looked up by the message's run id.
    EXPECT_EQ(timeline->rowWidget(QStringLiteral("note"))->rowLayout()->inputs().peerRunStatus,
              QStringLiteral("running"));

    // Without agent runs there is no "Try again".
    in.agentRunsAvailable = false;
    timeline->setInputs(in);
    // The button is hidden and not deleted, so the pointer found earlier can still be used.
    EXPECT_FALSE(retry->isVisible());
}

// Pixels of `image` in the palette's selection colour.
int timelineSelectionPixels(const QImage &image)
{
    // Only pixels of exactly this colour count. Edges blended with the text are missed, so the
    // total is a lower bound and is compared with 0 or a small minimum.
    const QRgb highlight = QGuiApplication::palette().color(QPalette::Highlight).rgb();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == highlight;
    return count;
}

TEST_F(ChatTimelineTest, DraggingOverAMessageSelectsItsTextForCopyAndAClickOpensItsLink)
{
    const QString source = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    ChatMessage cited = *timelineMessage(1);
    cited.id = QStringLiteral("cited");
    cited.content = QStringLiteral("See [the source](orvo://source/") + source +
                    QStringLiteral(") for **the figures**.");
    // m0 is there so that a second row exists, which the end of the test presses to drop the
    // selection.
    Conversation conversation = *timelineConversation(1);
    conversation.messages.append(std::make_shared<const ChatMessage>(cited));
    ChatPanelInputs in = inputs(std::make_shared<const Conversation>(conversation));
    QStringList opened;
    in.onOpenCitation = [&opened](ChatMessagePtr, QString id) { opened.append(id); };
    timeline->setInputs(in);
    QCoreApplication::processEvents();

    TimelineRowWidget *row = timeline->rowWidget(QStringLiteral("cited"));
    ASSERT_TRUE(row);
    const QRect bubble = *row->partRect(QStringLiteral("message-bubble-cited"));
    // Tries the bubble's points column by column and stops at the first one on the link, so the
    // point lies at the link's left edge and does not depend on font sizes.
    std::optional<QPoint> onLink;
    for (int x = bubble.left(); x < bubble.right() && !onLink; ++x)
        for (int y = bubble.top(); y < bubble.bottom() && !onLink; ++y)
            if (row->rowLayout()->linkAt(QPoint(x, y)))
                onLink = QPoint(x, y);
    ASSERT_TRUE(onLink);
    // A baseline: without a selection the row has no pixel of this colour, so any found later come
    // from the selection.
    EXPECT_EQ(timelineSelectionPixels(row->grab().toImage()), 0);

    // A plain click on the link opens it and selects nothing.
    QTest::mouseClick(row, Qt::LeftButton, {}, *onLink);
    EXPECT_EQ(opened, QStringList{source});
    EXPECT_EQ(row->selectedText(), QString());

    // A drag from the link to past the end selects the rest of the text and opens nothing.
    QTest::mousePress(row, Qt::LeftButton, {}, *onLink);
    // The short first move turns the press into a drag; the second takes it past the bubble's last
    // line, where the selection has to stop at the end of the text.
    QTest::mouseMove(row, *onLink + QPoint(8, 0));
    QTest::mouseMove(row, bubble.bottomRight() + QPoint(40, 40));
    QTest::mouseRelease(row, Qt::LeftButton, {}, bubble.bottomRight() + QPoint(40, 40));
    // Still the one opening from the click: a press on a link that turns into a drag does not open
    // it.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(row->selectedText().endsWith(QStringLiteral("source for the figures.")))
        << row->selectedText().toStdString();
    EXPECT_GT(timelineSelectionPixels(row->grab().toImage()), 20);

    // A drag over the whole bubble takes its whole text, markup gone; Control+C copies it.
    QTest::mousePress(row, Qt::LeftButton, {}, bubble.topLeft() + QPoint(2, 2));
    QTest::mouseMove(row, bubble.topLeft() + QPoint(12, 2));
    QTest::mouseMove(row, bubble.bottomRight() + QPoint(40, 40));
    QTest::mouseRelease(row, Qt::LeftButton, {}, bubble.bottomRight() + QPoint(40, 40));
    EXPECT_EQ(row->selectedText(), QStringLiteral("See the source for the figures."));
    // Emptied first, so that text copied earlier cannot satisfy the check below.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(row, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("See the source for the figures."));

    // A press on another row ends it.
    TimelineRowWidget *other = timeline->rowWidget(QStringLiteral("m0"));
    ASSERT_TRUE(other);
    QTest::mouseClick(other, Qt::LeftButton, {},
                      other->partRect(QStringLiteral("message-bubble-m0"))->center());
    EXPECT_EQ(row->selectedText(), QString());
    EXPECT_EQ(timelineSelectionPixels(row->grab().toImage()), 0);
}

// A screen reader reads each row as a list item: its author and time, then what it shows.
TEST_F(ChatTimelineTest, RowsReadAsTheirAuthorTimeAndTextAndFollowAStreamedReply)
{
    // Both times are given in local time, which is also how the rows print them: 13:30 reads as
    // 1:30 PM and the question, 60 seconds before, as 1:29 PM.
    const QDateTime afternoon(QDate(2025, 6, 16), QTime(13, 30));
    ChatMessage question = *timelineMessage(0, MessageRole::user);
    question.id = QStringLiteral("q");
    question.content = QStringLiteral("Where is the plan?");
    question.createdAt = Instant::fromQDateTime(afternoon.addSecs(-60));
    ChatMessage answer = *timelineMessage(1);
    answer.id = QStringLiteral("a");
    answer.content = QStringLiteral("It is **attached**.");
    answer.createdAt = Instant::fromQDateTime(afternoon);
    answer.replyTo = ChatReplyRef{QStringLiteral("q"), QStringLiteral("You"),
                                  QStringLiteral("Where is the plan?")};
    ChatAttachmentRef plan;
    plan.id = QStringLiteral("att-1");
    plan.filename = QStringLiteral("plan.pdf");
    answer.attachments.append(plan);
    Conversation conversation = *timelineConversation(0);
    conversation.messages = {std::make_shared<const ChatMessage>(question),
                             std::make_shared<const ChatMessage>(answer)};
    timeline->setInputs(inputs(std::make_shared<const Conversation>(conversation)));
    QCoreApplication::processEvents();

    TimelineRowWidget *row = timeline->rowWidget(QStringLiteral("a"));
    ASSERT_TRUE(row);
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(row);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->role(), QAccessible::ListItem);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Ada, 1:30 PM"));
    // One line for each part, in the order shown: the quote, the text without its markup, then the
    // file.
    const QString shown =
        QStringLiteral("Reply to You: Where is the plan?\nIt is attached.\nFile: plan.pdf");
    EXPECT_EQ(read->text(QAccessible::Description), shown);
    // The same text is offered through the text interface, so a reader that goes by characters
    // gets what the description says.
    ASSERT_TRUE(read->textInterface());
    EXPECT_EQ(read->textInterface()->text(0, read->textInterface()->characterCount()), shown);
    // The first row carries the day pill, which it reads first.
    QAccessibleInterface *first =
        QAccessible::queryAccessibleInterface(timeline->rowWidget(QStringLiteral("q")));
    // Only the end is compared, because the wording of the day before it is not the matter here.
    EXPECT_TRUE(first->text(QAccessible::Name).endsWith(QStringLiteral(", You, 1:29 PM")))
        << first->text(QAccessible::Name).toStdString();

    answer.content = QStringLiteral("It is attached, with the budget.");
    conversation.messages = {std::make_shared<const ChatMessage>(question),
                             std::make_shared<const ChatMessage>(answer)};
    timeline->setInputs(inputs(std::make_shared<const Conversation>(conversation)));
    QCoreApplication::processEvents();
    // Asked through the interface obtained before the change: the row must update in place, so
    // that a screen reader holding on to it hears the streamed text.
    EXPECT_TRUE(read->text(QAccessible::Description)
                    .contains(QStringLiteral("It is attached, with the budget.")));
}

TEST_F(ChatTimelineTest, MovingFocusOntoARowNotBuiltScrollsItInFirst)
{
    timeline->setInputs(inputs(timelineConversation(120)));
    window.activateWindow();
    // A widget has focus only in an active window, so hasFocus() below could not become true
    // without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Entry 5 of the window is m75, far above the built rows.
    ASSERT_FALSE(timeline->rowWidget(QStringLiteral("m75")));
    timeline->focusTimelineRow(5, true);
    // The row has to be scrolled to and built before it can take focus, so the request ends some
    // time later, in the event loop.
    EXPECT_TRUE(test::processEventsUntil([&] {
        TimelineRowWidget *row = timeline->rowWidget(QStringLiteral("m75"));
        return row && row->hasFocus();
    }));
    EXPECT_EQ(timeline->focusedRowId(), QStringLiteral("m75"));
    // The keyboard moves on to the next row, which is the one focus traversal visits.
    QTest::keyClick(timeline->rowWidget(QStringLiteral("m75")), Qt::Key_Down);
    EXPECT_TRUE(test::processEventsUntil([&] {
        TimelineRowWidget *row = timeline->rowWidget(QStringLiteral("m76"));
        return row && row->hasFocus();
    }));
    // StrongFocus takes Tab and ClickFocus does not. The Tab stop has moved along with the focus,
    // so Tab does not have to pass through both rows.
    EXPECT_EQ(timeline->rowWidget(QStringLiteral("m76"))->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(timeline->rowWidget(QStringLiteral("m75"))->focusPolicy(), Qt::ClickFocus);
}

TEST_F(ChatTimelineTest, RowsAroundTheViewAreMeasuredLaterWithoutMovingWhatIsShown)
{
    timeline->setInputs(inputs(timelineConversation(120)));
    // The first paint measures the rows in view; the ones around it follow between frames.
    const int builtAtOnce = int(timeline->builtRows().size());
    const QString shown = topRowId();
    ASSERT_FALSE(shown.isEmpty());
    const int top = rowTop(shown);
    EXPECT_TRUE(
        test::processEventsUntil([&] { return int(timeline->builtRows().size()) > builtAtOnce; }));
    int measured = -1;
    // Repeats until a pause of 30 ms brings no further measurement. Starting at -1 makes sure that
    // there is at least one pause.
    while (measured != timeline->measureCount()) {
        measured = timeline->measureCount();
        QTest::qWait(30);
    }
    // Rows above got their real heights in the meantime, and neither the top row nor the end of
    // the list may shift because of it.
    EXPECT_EQ(rowTop(shown), top);
    EXPECT_EQ(distanceToEnd(), 0);
    // A scroll of a whole view up then finds its rows measured: the frame measures none.
    timeline->userScrollBy(-timeline->viewport()->height());
    EXPECT_EQ(timeline->measureCount(), measured);
    EXPECT_FALSE(topRowId().isEmpty());
}

TEST_F(ChatTimelineTest, AScrolledViewShowsWhatAFreshPaintShows)
{
    // A scroll moves what is already drawn and paints only the strip that comes into view; the
    // picture on screen must be the one a full paint gives.
    design::MotionSettings::instance().setReducedMotion(true);
    timeline->setInputs(inputs(timelineConversation(120)));
    // The condition is never true, so this runs the event loop for the full 200 ms and lets the
    // late measuring finish before pictures are compared.
    test::processEventsUntil([] { return false; }, 200);
    const auto onScreen = [&] {
        // Sent directly, the request has the window paint what is pending now, so the screen is
        // not read a frame too early.
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &request);
        const QPoint at = timeline->viewport()->mapTo(&window, QPoint());
        return window.screen()
            ->grabWindow(window.winId(), at.x(), at.y(), timeline->viewport()->width(),
                         timeline->viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // The steps go both ways and differ in size. The -1000 is more than the 600 pixel window is
    // high, so no part of the old picture can be reused there.
    for (const int step : {-40, -40, -333, 25, -1000, 80}) {
        timeline->userScrollBy(step);
        QCoreApplication::processEvents();
        const QImage shown = onScreen();
        const QImage fresh =
            timeline->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_TRUE(shown == fresh) << "after a scroll by " << step;
    }
    design::MotionSettings::instance().setReducedMotion(false);
}

TEST_F(ChatTimelineTest, TheThinkingRowIsTheLastItemWhileARunWorks)
{
    ChatPanelInputs in = inputs(timelineConversation(5));
    in.runActiveHere = true;
    in.workingBotId = QStringLiteral("someone-else"); // not in the chat: the recipient types
    timeline->setInputs(in);
    auto *thinking = timeline->findChild<ThinkingRow *>();
    ASSERT_TRUE(thinking);
    EXPECT_TRUE(thinking->isVisible());
    EXPECT_EQ(
        thinking->findChild<QWidget *>(QStringLiteral("chat-typing-indicator"))->accessibleName(),
        QStringLiteral("Ada is typing"));
    const TimelineRowWidget *last = timeline->rowWidget(QStringLiteral("m4"));
    // The typing row starts at or below the bottom edge of m4, the last of the five messages.
    EXPECT_GE(thinking->y(), last->y() + last->height());
    in.runActiveHere = false;
    timeline->setInputs(in);
    // The row is hidden when the run ends and not deleted, so the pointer found before stays
    // usable.
    EXPECT_FALSE(thinking->isVisible());
}

} // namespace
} // namespace orvo
