/*
 * Checks three parts of the calendar UI: the store of shown event lists, the locator that maps
 * between events and on-screen rectangles, and the prompt that asks how far a change to an event
 * reaches. The store tests are plain value tests, while the locator tests build a small widget
 * tree whose object names carry event keys, then tell the locator what is displayed. An event is
 * found only when both sides agree: a widget named for its key, and that key in the displayed map.
 * The prompt tests start a coroutine, drive the visible dialog with keys or clicks, and process
 * events before reading the answer.
 */
#include "ui/widgets/calendar/calendar_event_locator.h"

#include "support/local_zone.h"
#include "ui/widgets/calendar/calendar_choice_dialog.h"
#include "ui/widgets/calendar/calendar_grid_fixtures.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::keyOf;
using test::timedEvent;
using test::wall;

class CalendarEventLocatorTest : public ::testing::Test {
protected:
    CalendarEventLocatorTest()
    {
        // The area sits at (100, 50) in the window and the page fills it from (0, 0), so a page
        // position becomes a window position by adding (100, 50). The expected rectangles below
        // rest on that offset.
        window.resize(800, 600);
        area = new QWidget(&window);
        area->setGeometry(100, 50, 600, 500);
        page = new QWidget(area);
        page->setGeometry(0, 0, 600, 500);
        window.show();
        locator.setArea(area);
    }
    // The object name is the only link between a widget and an event. The explicit show() matters
    // because a child added to a parent that is already visible stays hidden until shown.
    QWidget *element(const QString &key, QRect rect, QWidget *parent = nullptr)
    {
        auto *widget = new QWidget(parent ? parent : page);
        widget->setObjectName(key);
        widget->setGeometry(rect);
        widget->show();
        return widget;
    }

    // Members are built in declaration order, so the zone is pinned before the two events below
    // are created, and it is released after everything else is gone.
    test::PinnedLocalZone zone{"Europe/Berlin"};
    // Owns area and page through Qt parentage. The locator is declared later and so is destroyed
    // first, while the area it was given still exists.
    QWidget window;
    QWidget *area = nullptr;
    QWidget *page = nullptr;
    CalendarEventLocator locator;
    CalendarEventRef meeting = timedEvent("meeting", wall(2026, 3, 10, 9), wall(2026, 3, 10, 10));
    CalendarEventRef draft = timedEvent("__draft__", wall(2026, 3, 10, 11), wall(2026, 3, 10, 12));
};

// The shown lists held side by side answer as the one map they stand for: a later list's copy of
// a key wins, a list shown again comes last, and many lists still answer for every key.
TEST(CalendarDisplayedEvents, AnswersAsTheListsMergedInTheOrderShown)
{
    using Map = CalendarDisplayedEvents::Map;
    const CalendarEventRef early = timedEvent("a", wall(2026, 3, 10, 9), wall(2026, 3, 10, 10));
    const CalendarEventRef late = timedEvent("a", wall(2026, 3, 10, 11), wall(2026, 3, 10, 12));
    const CalendarEventRef other = timedEvent("b", wall(2026, 3, 11, 9), wall(2026, 3, 11, 10));
    const QString a = keyOf(*early);
    const QString b = keyOf(*other);
    const auto first = std::make_shared<const Map>(Map{{a, early}, {b, other}});
    const auto second = std::make_shared<const Map>(Map{{a, late}});

    CalendarDisplayedEvents shown;
    EXPECT_TRUE(shown.isEmpty());
    shown.add(first);
    // An empty list between the two must not hide or reorder the answers of its neighbours.
    shown.add(std::make_shared<const Map>());
    shown.add(second);
    EXPECT_EQ(shown.value(a), late);
    EXPECT_EQ(shown.value(b), other);
    EXPECT_EQ(shown.all(), (Map{{a, late}, {b, other}}));
    // The first list again: its copies are the newest.
    shown.add(first);
    EXPECT_EQ(shown.value(a), early);
    EXPECT_EQ(shown.all(), (Map{{a, early}, {b, other}}));
    EXPECT_FALSE(shown.contains(QStringLiteral("c1/work/none")));

    shown.clear();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(shown.all().isEmpty());
    // Forty lists of one event each, then one that changes the first.
    Map expected;
    // The keys e0 to e39 are distinct, so the later copy of e0 replaces an entry in the expected
    // map instead of adding a forty-first.
    for (int i = 0; i < 40; ++i) {
        const CalendarEventRef event =
            timedEvent(QStringLiteral("e%1").arg(i), wall(2026, 3, 10, 9), wall(2026, 3, 10, 10));
        expected.insert(keyOf(*event), event);
        shown.add(std::make_shared<const Map>(Map{{keyOf(*event), event}}));
    }
    const CalendarEventRef moved = timedEvent("e0", wall(2026, 3, 12, 9), wall(2026, 3, 12, 10));
    shown.add(std::make_shared<const Map>(Map{{keyOf(*moved), moved}}));
    expected.insert(keyOf(*moved), moved);
    EXPECT_EQ(shown.all(), expected);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(shown.value(it.key()), it.value()) << it.key().toStdString();
}

// A view's list, keyed only when asked, answers as the map of its events with its extra entries
// last, and shown again comes last like a keyed map.
TEST(CalendarDisplayedEvents, AShownListAnswersAsItsEventsKeyedWithItsExtrasLast)
{
    using Map = CalendarDisplayedEvents::Map;
    const CalendarEventRef early = timedEvent("a", wall(2026, 3, 10, 9), wall(2026, 3, 10, 10));
    const CalendarEventRef late = timedEvent("a", wall(2026, 3, 10, 11), wall(2026, 3, 10, 12));
    const CalendarEventRef other = timedEvent("b", wall(2026, 3, 11, 9), wall(2026, 3, 11, 10));
    const CalendarEventRef ghost = timedEvent("g", wall(2026, 3, 12, 9), wall(2026, 3, 12, 10));
    const QString a = keyOf(*early);
    const QString b = keyOf(*other);
    const QString draft = QStringLiteral("c1/work/__draft__");
    // The list holds two copies of "a", and the extra entry files the ghost under the draft key
    // although its own id is "g". It must therefore be found by the key it was given, not by one
    // worked out from the event.
    const auto week = std::make_shared<const CalendarShownEvents>(
        QList<CalendarEventRef>{early, other, late}, Map{{draft, ghost}});
    const auto moved = std::make_shared<const CalendarShownEvents>(QList<CalendarEventRef>{early});

    CalendarDisplayedEvents shown;
    shown.add(std::make_shared<const CalendarShownEvents>(QList<CalendarEventRef>{}));
    EXPECT_TRUE(shown.isEmpty());
    shown.add(week);
    // The later of two copies in one list wins.
    EXPECT_EQ(shown.value(a), late);
    EXPECT_EQ(shown.value(b), other);
    EXPECT_EQ(shown.value(draft), ghost);
    shown.add(moved);
    EXPECT_EQ(shown.value(a), early);
    // The list with only the early copy was on top, so showing the week again must turn "a" back
    // from early to late.
    shown.add(week);
    EXPECT_EQ(shown.all(), (Map{{a, late}, {b, other}, {draft, ghost}}));
    EXPECT_FALSE(shown.contains(QStringLiteral("c1/work/none")));
}

TEST_F(CalendarEventLocatorTest, FindsTheShownEventUnderAPointThroughItsKeyedElement)
{
    // The block's name has a prefix before the key and the chip's name is the bare key; both forms
    // must lead to the event.
    element("calendar-block-slot-" + keyOf(*meeting), QRect(10, 20, 100, 40));
    QWidget *chip = element(keyOf(*draft), QRect(10, 100, 100, 18));
    locator.setDisplayed({{keyOf(*meeting), meeting}, {keyOf(*draft), draft}});

    // Window point (130, 80) is page point (30, 30), inside the block that spans x 10 to 109 and y
    // 20 to 59. The rectangle comes back in window coordinates: (10, 20) plus (100, 50) is (110,
    // 70).
    const auto hit = locator.eventAt(QPoint(100 + 30, 50 + 30));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->event, meeting);
    EXPECT_EQ(hit->rect, QRect(110, 70, 100, 40));
    EXPECT_FALSE(locator.eventAt(QPoint(100 + 300, 50 + 300)));

    // The draft's ghost under a filter that refuses it.
    const QPoint onDraft = chip->mapTo(&window, QPoint(5, 5));
    EXPECT_TRUE(locator.eventAt(onDraft));
    // The filter returns true for events it accepts, so the draft alone is refused here.
    EXPECT_FALSE(locator.eventAt(onDraft, [](const AccountCalendarEvent &event) {
        return event.id != QLatin1String("__draft__");
    }));

    // A block whose event is no longer displayed is stale.
    locator.setDisplayed({{keyOf(*draft), draft}});
    EXPECT_FALSE(locator.eventAt(QPoint(100 + 30, 50 + 30)));
}

TEST_F(CalendarEventLocatorTest, RectOfAnEventOnAPageTurnedAwayIsNone)
{
    auto *away = new QWidget(area);
    // The area is 600 wide, so x = 600 is the first column outside it. The widget still counts as
    // shown to Qt, and only its position rules it out.
    away->setGeometry(600, 0, 600, 500); // the next week, off the area to the right
    away->show();
    element("calendar-strip-slot-" + keyOf(*meeting), QRect(40, 10, 100, 20), away);
    locator.setDisplayed({{keyOf(*meeting), meeting}});
    EXPECT_FALSE(locator.rectOf(keyOf(*meeting)));
    // Two widgets now carry the same key, and the one on the page in view must win: (40, 200) plus
    // (100, 50) gives (140, 250).
    element("calendar-block-slot-" + keyOf(*meeting), QRect(40, 200, 100, 60));
    EXPECT_EQ(locator.rectOf(keyOf(*meeting)), QRect(140, 250, 100, 60));
    // With integer halves the centre of a 600 by 500 rectangle is (299, 249), so the expected
    // result is an empty-sized rectangle at (399, 299).
    EXPECT_EQ(locator.center(),
              QRect(QPoint(100, 50) + QRect(0, 0, 600, 500).center(), QSize(0, 0)));

    area->hide();
    EXPECT_FALSE(locator.areaRect());
    EXPECT_FALSE(locator.rectOf(keyOf(*meeting)));
    EXPECT_EQ(locator.center(), QRect());
}

// The outer optional tells whether the prompt has finished, the inner one whether a span was
// chosen; a cancelled prompt leaves the outer set and the inner empty. The result is written
// through the pointer after the await, so the target must outlive the task.
QCoro::Task<> askSpan(QWidget *parent, bool deleting,
                      std::optional<std::optional<CalendarSpan>> *answer)
{
    *answer = co_await showCalendarSpanPrompt(parent, deleting);
}

// Events are processed first so that pending work on the dialog is done before the search. The
// visibility check passes over a closed prompt from an earlier round that may still exist.
QWidget *openSpanPrompt()
{
    QApplication::processEvents();
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("calendar-span-prompt") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

TEST(CalendarSpanPromptTest, WordsTheQuestionAndTheFocusedAnswerTakesEnter)
{
    QWidget window;
    window.show();
    struct Case {
        bool deleting;
        const char *text;
        const char *future;
        const char *thisEvent;
    };
    for (const Case c : {Case{false, "Do you want to change only this event, or all future events?",
                              "All Future Events", "Only This Event"},
                         Case{true, "Do you want to delete only this event, or all future events?",
                              "Delete All Future Events", "Delete This Event"}}) {
        std::optional<std::optional<CalendarSpan>> answer;
        QCoro::Task<> asking = askSpan(&window, c.deleting, &answer);
        QWidget *prompt = openSpanPrompt();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->accessibleName(), c.text);
        EXPECT_EQ(prompt->findChild<QPushButton *>("calendar-span-cancel")->text(), "Cancel");
        EXPECT_EQ(prompt->findChild<QPushButton *>("calendar-span-future")->text(), c.future);
        auto *only = prompt->findChild<QPushButton *>("calendar-span-this");
        EXPECT_EQ(only->text(), c.thisEvent);
        EXPECT_TRUE(only->hasFocus());
        // Enter goes to whichever widget really holds the focus, so the test covers the default
        // answer as a user would meet it; the button is used only if the application reports no
        // focus widget.
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : only, Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, CalendarSpan::thisEvent);
    }
}

TEST(CalendarSpanPromptTest, EscapeAndCancelGiveNoneAndFutureGivesFuture)
{
    QWidget window;
    window.show();
    std::optional<std::optional<CalendarSpan>> answer;
    QCoro::Task<> first = askSpan(&window, false, &answer);
    QTest::keyClick(openSpanPrompt(), Qt::Key_Escape);
    QApplication::processEvents();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);

    // Back to unanswered, so the next check cannot pass on the result of the previous prompt.
    answer.reset();
    QCoro::Task<> second = askSpan(&window, false, &answer);
    openSpanPrompt()->findChild<QPushButton *>("calendar-span-cancel")->click();
    QApplication::processEvents();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);

    answer.reset();
    // This round uses the delete wording; the button keeps its object name there, and the answer
    // is the same value as for a change.
    QCoro::Task<> third = askSpan(&window, true, &answer);
    openSpanPrompt()->findChild<QPushButton *>("calendar-span-future")->click();
    QApplication::processEvents();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, CalendarSpan::future);
}

} // namespace
} // namespace orvo
