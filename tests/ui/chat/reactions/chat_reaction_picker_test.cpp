/*
 * Drives the quick reaction row, the full grid and the popups around them with simulated clicks,
 * against a fake pick action. Each test hands the picker a callback that records the request in a
 * shared PickerCalls, and may hold it at a gate or make it throw. The widgets are then checked for
 * selection, disabled buttons, error text and closing. Popups are found by object name among the
 * top-level windows, and a test that opens one awaits the returned task after the popup has
 * closed.
 */
#include "ui/chat/reactions/chat_reaction_picker.h"

#include "core/completion.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "support/async.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

// The heart is two code points, U+2764 followed by the presentation selector U+FE0F. The bare
// U+2764 is a different string, which one test below depends on.
const QString kPickerHeart = QString::fromUtf16(u"\u2764\uFE0F");

// What the picker asked for, and how each pick ends.
struct PickerCalls {
    // In order of arrival; an entry of std::nullopt is a request to remove the reaction.
    QList<std::optional<QString>> picks;
    std::optional<Completion<bool>> gate; // holds every pick until completed
    std::function<void()> fail;           // throws the pick's failure
};

// The parameters are taken by value because they live in the coroutine frame across the
// suspension; a reference could dangle once the caller returns. The request is recorded before any
// waiting, so a test can count a pick that is still held.
QCoro::Task<> pickerFakePick(std::shared_ptr<PickerCalls> calls, std::optional<QString> emoji)
{
    calls->picks.append(emoji);
    if (calls->gate) {
        // Waiting on a local copy keeps the coroutine independent of the optional, which a test
        // may reset right after completing it.
        Completion<bool> gate = *calls->gate;
        co_await gate.wait();
    }
    // Runs after the gate, and whatever it throws leaves through the task to the picker awaiting
    // it.
    if (calls->fail)
        calls->fail();
}

ChatReactionPick pickerPickInto(const std::shared_ptr<PickerCalls> &calls)
{
    // Holds its own share of the record, so the callback stays usable for as long as a picker
    // keeps it.
    return [calls](std::optional<QString> emoji) { return pickerFakePick(calls, emoji); };
}

// Serves both as a lookup and as a check for closing: a menu that still exists but is hidden gives
// null, just like one that was deleted.
QMenu *pickerPopup(const QString &key)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *menu = qobject_cast<QMenu *>(widget);
        if (menu && menu->objectName() == key && menu->isVisible())
            return menu;
    }
    return nullptr;
}

// The emoji is part of the object name, so the heart has to be passed with its selector. An emoji
// without a button gives null.
ChatEmojiButton *pickerButton(QWidget *in, const QString &emoji)
{
    return in->findChild<ChatEmojiButton *>(QStringLiteral("reaction-pick-") + emoji);
}

// Gives each test a visible 600 by 400 widget to open popups over, and a fresh record of picks.
class ChatReactionPickerTest : public ::testing::Test {
protected:
    ChatReactionPickerTest()
    {
        context.resize(600, 400);
        context.show();
        QCoreApplication::processEvents();
    }
    ~ChatReactionPickerTest() override
    {
        // A failed assertion can leave a popup open. It is hidden here so that the next test does
        // not find it under the same name.
        for (const QString &key :
             {QStringLiteral("chat-reaction-picker"), QStringLiteral("chat-reaction-grid")})
            if (QMenu *menu = pickerPopup(key))
                menu->hide();
        QCoreApplication::processEvents();
    }

    QWidget context;
    std::shared_ptr<PickerCalls> calls = std::make_shared<PickerCalls>();
};

TEST_F(ChatReactionPickerTest, PresentReactionIsSelectedAndPressingItRemovesIt)
{
    // The present reaction is the praying hands, so exactly that one of the six buttons is
    // selected and offers "Remove"; the others offer "React".
    ChatReactionQuickRow row({QStringLiteral("🙏"), pickerPickInto(calls), nullptr}, &context);
    row.show();
    ASSERT_EQ(row.emojiButtons().size(), 6);
    for (ChatEmojiButton *button : row.emojiButtons()) {
        const bool praying = button->emoji() == QStringLiteral("🙏");
        EXPECT_EQ(button->isSelected(), praying) << button->emoji().toStdString();
        EXPECT_EQ(button->accessibleName(),
                  (praying ? QStringLiteral("Remove ") : QStringLiteral("React ")) +
                      button->emoji());
    }
    // Pressing the selected emoji asks for no reaction at all, so the recorded pick is
    // std::nullopt and not the emoji.
    QTest::mouseClick(pickerButton(&row, QStringLiteral("🙏")), Qt::LeftButton);
    EXPECT_EQ(calls->picks, (QList<std::optional<QString>>{std::nullopt}));
}

TEST_F(ChatReactionPickerTest, HeartIsComparedWithItsPresentationSelector)
{
    // The stored reaction lacks the selector, so it equals no button's emoji and the heart stays
    // unselected.
    ChatReactionGrid bare(QStringLiteral("\u2764"), pickerPickInto(calls), &context);
    EXPECT_FALSE(pickerButton(&bare, kPickerHeart)->isSelected());
    ChatReactionGrid full(kPickerHeart, pickerPickInto(calls), &context);
    EXPECT_TRUE(pickerButton(&full, kPickerHeart)->isSelected());
    // Pressing the stored bare heart's look-alike sets the full heart rather than removing.
    bare.show();
    QTest::mouseClick(pickerButton(&bare, kPickerHeart), Qt::LeftButton);
    ASSERT_EQ(calls->picks.size(), 1);
    EXPECT_EQ(calls->picks[0], kPickerHeart);
}

TEST_F(ChatReactionPickerTest, ButtonsAreDisabledWhileAPickIsInFlight)
{
    // Has to be set before the click, since the fake pick looks for a gate as soon as it is
    // called.
    calls->gate = Completion<bool>();
    ChatReactionQuickRow row({std::nullopt, pickerPickInto(calls), [] {}}, &context);
    row.show();
    QTest::mouseClick(pickerButton(&row, QStringLiteral("👍")), Qt::LeftButton);
    EXPECT_TRUE(row.isBusy());
    for (ChatEmojiButton *button : row.emojiButtons())
        EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(row.moreButton()->isEnabled());
    // A disabled button swallows the click, so the count stays at the one pick in flight.
    QTest::mouseClick(pickerButton(&row, QStringLiteral("😂")), Qt::LeftButton);
    EXPECT_EQ(calls->picks.size(), 1);
    // Releases the held pick while the row still exists, so that its continuation does not outlive
    // the widgets it belongs to.
    calls->gate->complete(true);
    QCoreApplication::processEvents();
}

TEST_F(ChatReactionPickerTest, FailuresCloseSilentlyOrStayOpenWithTheirSentence)
{
    // A null fail means the pick succeeds. The error text is compared only for cases that stay
    // open.
    struct Case {
        const char *name;
        std::function<void()> fail;
        bool staysOpen;
        QString error;
    };
    const Case cases[] = {
        {"success", nullptr, false, {}},
        {"not allowed",
         [] {
             throw ControlPlaneException(QStringLiteral("Not here."), 409,
                                         QStringLiteral("reaction_not_allowed"));
         },
         false,
         {}},
        {"server refusal",
         [] {
             throw ControlPlaneException(QStringLiteral("The bot is offline."), 503,
                                         QStringLiteral("bot_offline"));
         },
         true, QStringLiteral("The bot is offline.")},
        {"not an exception", [] { throw 7; }, true,
         QString::fromUtf16(u"Orvo couldn\u2019t change the reaction.")},
    };
    for (const Case &c : cases) {
        calls->fail = c.fail;
        // The task starts running at the call, so the popup can be looked up on the next statement
        // without awaiting anything.
        QCoro::Task<> showing = showChatReactionGrid(&context, std::nullopt, pickerPickInto(calls),
                                                     chatMenuPosition(QPoint(40, 30), {600, 400}));
        // A guarded pointer, because a closed popup may be deleted while events are processed. The
        // check after the click reads a deleted popup as closed.
        QPointer<QMenu> popup = pickerPopup(QStringLiteral("chat-reaction-grid"));
        ASSERT_TRUE(popup) << c.name;
        QTest::mouseClick(pickerButton(popup, QStringLiteral("🔥")), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(popup && popup->isVisible(), c.staysOpen) << c.name;
        if (c.staysOpen) {
            auto *error = popup->findChild<QLabel *>(QStringLiteral("reaction-error"));
            EXPECT_TRUE(error->isVisibleTo(popup)) << c.name;
            EXPECT_EQ(error->text(), c.error) << c.name;
            // The next pick starts by clearing the error, and the buttons are live again.
            calls->fail = nullptr;
            // Holds the second pick in flight, so the cleared error can be seen before success
            // closes the popup.
            calls->gate = Completion<bool>();
            QTest::mouseClick(pickerButton(popup, QStringLiteral("🎯")), Qt::LeftButton);
            EXPECT_FALSE(error->isVisibleTo(popup)) << c.name;
            calls->gate->complete(true);
            // Dropped after completion, so that the next case's pick goes straight to its own
            // outcome.
            calls->gate.reset();
            EXPECT_EQ(calls->picks.last(), QStringLiteral("🎯"));
        }
        // The task finishes only after the popup closes; awaiting it each time keeps one case's
        // popup from being mistaken for the next one's.
        test::await(std::move(showing));
        EXPECT_FALSE(pickerPopup(QStringLiteral("chat-reaction-grid"))) << c.name;
    }
}

TEST_F(ChatReactionPickerTest, MoreReactionsSwapsTheRowForTheGridAtTheSamePlace)
{
    const QPoint at(120, 90);
    QCoro::Task<> showing = showChatReactionPicker(
        &context, QStringLiteral("😮"), pickerPickInto(calls), chatMenuPosition(at, context.size()));
    QMenu *quick = pickerPopup(QStringLiteral("chat-reaction-picker"));
    ASSERT_TRUE(quick);
    // Read before the click on "More", because the row's menu is gone by the time the grid is
    // compared with it.
    const QPoint quickAt = quick->property(kChatPopupAtProperty).toPoint();
    EXPECT_EQ(quickAt, context.mapToGlobal(at));
    auto *more = quick->findChild<QToolButton *>(QStringLiteral("reaction-more"));
    ASSERT_TRUE(more);
    EXPECT_EQ(more->toolTip(), QStringLiteral("More reactions"));
    QTest::mouseClick(more, Qt::LeftButton);
    // The grid opens from the event loop after the row has closed, not within the click, so the
    // test polls for it.
    ASSERT_TRUE(test::processEventsUntil(
        [] { return pickerPopup(QStringLiteral("chat-reaction-grid")) != nullptr; }, 2000));
    EXPECT_FALSE(pickerPopup(QStringLiteral("chat-reaction-picker")));
    QMenu *grid = pickerPopup(QStringLiteral("chat-reaction-grid"));
    EXPECT_EQ(grid->property(kChatPopupAtProperty).toPoint(), quickAt);
    EXPECT_EQ(grid->findChildren<ChatEmojiButton *>().size(), 48);
    // The present reaction travels from the row to the grid, and swapping one for the other
    // records no pick.
    EXPECT_TRUE(pickerButton(grid, QStringLiteral("😮"))->isSelected());
    EXPECT_TRUE(calls->picks.isEmpty());
    // Hiding the grid ends it without a choice, which lets the awaited task finish.
    grid->hide();
    test::await(std::move(showing));
}

TEST_F(ChatReactionPickerTest, ClosingTheRowWithoutMoreOpensNoGrid)
{
    QCoro::Task<> showing = showChatReactionPicker(&context, std::nullopt, pickerPickInto(calls),
                                                   chatMenuPosition(QPoint(10, 10), {600, 400}));
    QMenu *quick = pickerPopup(QStringLiteral("chat-reaction-picker"));
    ASSERT_TRUE(quick);
    QTest::mouseClick(pickerButton(quick, QStringLiteral("👍")), Qt::LeftButton);
    // Once the task is done nothing is left that could open a grid later, so the check after it is
    // final.
    test::await(std::move(showing));
    EXPECT_FALSE(pickerPopup(QStringLiteral("chat-reaction-grid")));
    EXPECT_EQ(calls->picks, (QList<std::optional<QString>>{QStringLiteral("👍")}));
}

} // namespace
} // namespace orvo
