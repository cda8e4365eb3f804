/*
 * Exercises the small action bar that appears beside a chat bubble. One table checks the placement
 * function on plain rectangles. The fixture then builds a window with a list, a row in it and two
 * line edits, and drives the bar with hand-made enter and leave events, focus changes and clicks.
 * The bar reads its inputs through a provider, so a test edits the shared inputs first and then
 * sends the event that should show the bar. Hiding is checked after the event queue has run.
 */
#include "ui/chat/message_menu/chat_hover_actions.h"

#include "support/async.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ChatHoverBarPlacement, BarSitsBesideTheBubbleInsideTheList)
{
    const QRect list(0, 0, 800, 600);
    struct Case {
        const char *name;
        QRect anchor;
        QRect visible;
        int buttons;
        bool alignEnd;
        std::optional<QRect> expected;
    };
    // In the first case the bubble's centre is at 100 + 30 = 130, so a bar 34 high starts at 130 -
    // 17 = 113, and its left is 500 - 6 - 34 = 460. At the right edge 800 + 6 + 62 would pass the
    // list's 800, so the left becomes 800 - 6 - 62 = 732. The half-cut bubble has its centre at
    // 10, which gives -7 and is clamped to 0. The last two lists are smaller than the bar: 50
    // against 62 wide, 30 against 34 high.
    const Case cases[] = {
        // The user's own message: "Reply" only, 34 wide, 6 left of the bubble, centred on it.
        {"user", {500, 100, 200, 60}, list, 1, true, QRect(460, 113, 34, 34)},
        // A bot's message: both buttons, 62 wide, 6 right of the bubble.
        {"bot", {40, 100, 200, 60}, list, 2, false, QRect(246, 113, 62, 34)},
        // A bot bubble reaching the list's right edge: 6 inside its own right edge.
        {"bot at the right edge", {300, 100, 500, 60}, list, 2, false, QRect(732, 113, 62, 34)},
        // A user bubble reaching the left edge: 6 inside its left edge, over the bubble.
        {"user at the left edge", {10, 100, 400, 60}, list, 1, true, QRect(16, 113, 34, 34)},
        // Centre above the top or below the bottom of the list: no bar.
        {"centre above", {40, -50, 200, 60}, list, 2, false, std::nullopt},
        {"centre below", {40, 580, 200, 60}, list, 2, false, std::nullopt},
        // The centre inside, but the bubble's top cut off: the bar stays inside the list.
        {"half in", {40, -20, 200, 60}, list, 2, false, QRect(246, 0, 62, 34)},
        {"list too narrow", {0, 10, 20, 20}, QRect(0, 0, 50, 600), 2, false, std::nullopt},
        {"list too low", {0, 10, 20, 20}, QRect(0, 0, 800, 30), 1, false, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chatHoverBarRect(c.anchor, c.visible, c.buttons, c.alignEnd), c.expected)
            << c.name;
    EXPECT_EQ(chatHoverBarSize(1), QSize(34, 34));
    // The second button adds 28 to the width, not another 34.
    EXPECT_EQ(chatHoverBarSize(2), QSize(62, 34));
}

class ChatHoverActionsTest : public ::testing::Test {
protected:
    ChatHoverActionsTest()
    {
        window.resize(800, 600);
        list = new QWidget(&window);
        list->setGeometry(0, 0, 800, 600);
        row = new QWidget(list);
        row->setGeometry(0, 100, 800, 80);
        field = new QLineEdit(row);
        field->setGeometry(0, 0, 10, 10);
        outside = new QLineEdit(&window);
        outside->setGeometry(0, 590, 10, 10);
        window.show();
        window.activateWindow();
        // Focus takes effect only in an active window, so the focus tests depend on this wait.
        // EXPECT is used because gtest's fatal macros cannot stand in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        hover = new ChatHoverActions(row);
        hover->setInputsProvider([this] { return inputs; });
        inputs.anchor = QRect(40, 10, 200, 60);
        inputs.onAddReaction = [this](QPoint at) { reactedAt = at; };
        inputs.onReply = [this] { ++replies; };
    }

    void send(QWidget *to, QEvent::Type type)
    {
        // Qt 6 passes an Enter event on as a QEnterEvent, so a plain QEvent of that type would be
        // read as the wrong class.
        if (type == QEvent::Enter) {
            QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(to, &event);
        } else {
            QEvent event(type);
            QApplication::sendEvent(to, &event);
        }
    }
    void settle() { QCoreApplication::processEvents(); }

    QWidget window;
    QWidget *list = nullptr;
    QWidget *row = nullptr;
    QLineEdit *field = nullptr;
    QLineEdit *outside = nullptr;
    ChatHoverActions *hover = nullptr;
    ChatHoverActionsInputs inputs;
    std::optional<QPoint> reactedAt;
    int replies = 0;
};

TEST_F(ChatHoverActionsTest, PointerOverTheRowOrTheBarKeepsTheBarShowing)
{
    send(row, QEvent::Enter);
    ASSERT_TRUE(hover->isBarShowing());
    QWidget *bar = hover->bar();
    EXPECT_EQ(bar->objectName(), QStringLiteral("chat-hover-bar"));
    // The anchor is in row coordinates: the row's 100 plus 10 plus half of 60 puts the centre at
    // 140 in the list, and 140 - 17 = 123.
    EXPECT_EQ(bar->geometry(), QRect(246, 123, 62, 34));
    // Row, then bar: the leave and the entry arrive together.
    send(row, QEvent::Leave);
    send(bar, QEvent::Enter);
    settle();
    EXPECT_TRUE(hover->isBarShowing());
    send(bar, QEvent::Leave);
    send(row, QEvent::Enter);
    settle();
    EXPECT_TRUE(hover->isBarShowing());
    send(row, QEvent::Leave);
    settle();
    EXPECT_FALSE(hover->isBarShowing());
}

TEST_F(ChatHoverActionsTest, FocusInsideTheRowKeepsTheBarAfterThePointerLeaves)
{
    outside->setFocus();
    settle();
    EXPECT_FALSE(hover->isBarShowing());
    field->setFocus();
    settle();
    EXPECT_TRUE(hover->isBarShowing());
    send(row, QEvent::Enter);
    send(row, QEvent::Leave);
    settle();
    EXPECT_TRUE(hover->isBarShowing());
    outside->setFocus();
    settle();
    EXPECT_FALSE(hover->isBarShowing());
}

TEST_F(ChatHoverActionsTest, ButtonsFollowTheAllowedActions)
{
    inputs.onAddReaction = nullptr;
    inputs.alignEnd = true;
    inputs.anchor = QRect(500, 10, 200, 60);
    send(row, QEvent::Enter);
    ASSERT_TRUE(hover->isBarShowing());
    EXPECT_FALSE(hover->addReactionButton()->isVisibleTo(hover->bar()));
    EXPECT_EQ(hover->replyButton()->toolTip(), QStringLiteral("Reply"));
    EXPECT_EQ(hover->bar()->geometry(), QRect(460, 123, 34, 34));
    QTest::mouseClick(hover->replyButton(), Qt::LeftButton);
    EXPECT_EQ(replies, 1);
    send(row, QEvent::Leave);
    settle();

    // With neither callback set there is no button left, so hover and focus together must not
    // bring the bar up.
    inputs.onReply = nullptr;
    send(row, QEvent::Enter);
    field->setFocus();
    settle();
    EXPECT_FALSE(hover->isBarShowing());
}

TEST_F(ChatHoverActionsTest, AddReactionOpensUnderItsButtonAndLeavesFocusAlone)
{
    outside->setFocus();
    send(row, QEvent::Enter);
    ASSERT_TRUE(hover->isBarShowing());
    QToolButton *react = hover->addReactionButton();
    EXPECT_EQ(react->accessibleName(), QStringLiteral("Add reaction"));
    QTest::mouseClick(react, Qt::LeftButton);
    ASSERT_TRUE(reactedAt);
    EXPECT_EQ(*reactedAt, react->mapToGlobal(QPoint(0, react->height())));
    EXPECT_TRUE(outside->hasFocus());
}

TEST_F(ChatHoverActionsTest, BubbleScrolledOutOfTheListShowsNoBar)
{
    row->move(0, -90); // the bubble's centre is above the list's top
    send(row, QEvent::Enter);
    EXPECT_FALSE(hover->isBarShowing());
    row->move(0, 100);
    settle();
    // No second entry is sent: the row still counts as hovered, and refresh has to judge the
    // bubble's new position by itself.
    hover->refresh();
    EXPECT_TRUE(hover->isBarShowing());
}

} // namespace
} // namespace orvo
