/*
 * Tests the scrolling month view through its inputs and callbacks: scrolling and settling on a
 * month, the chips in each cell, dragging events, and moves between months. The fixture builds a
 * full set of inputs whose callbacks write into lists, and the checks read those lists and look up
 * cells and chips by object name. Time stands still unless a test advances the manual clock, so
 * animations and the wait before settling can be stopped halfway. Two helpers are tested without a
 * view: how many chips fit a cell, and which days an event falls on.
 */
#include "ui/widgets/calendar/calendar_month_view.h"

#include "services/calendar/account_calendar_controller.h"
#include "support/local_zone.h"
#include "ui/design/motion_settings.h"
#include "ui/widgets/calendar/calendar_grid_fixtures.h"
#include "ui/widgets/calendar/calendar_view_events.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::allDayEvent;
using test::keyOf;
using test::timedEvent;
using test::wall;

// The arguments of one onChangeTimes call, with the event reduced to its key.
struct MonthMove {
    QString key;
    Instant start;
    Instant end;
    bool allDay = false;
};

class CalendarMonthViewTest : public ::testing::Test {
protected:
    // The setting is shared by the whole process and one test turns it on, so every test starts by
    // turning it off.
    CalendarMonthViewTest() { design::MotionSettings::instance().setReducedMotion(false); }

    void show(Instant anchor, QList<CalendarEventRef> events, int listHeight = 600)
    {
        // The list sits below 25 pixels of the view's height and shows six weeks, so the default
        // of 600 gives rows of 100 and offsets are easy to read: 250 is two and a half weeks.
        view.resize(700, 25 + listHeight);
        view.setInputs(inputs(anchor, std::move(events)));
        view.show();
        QCoreApplication::processEvents();
    }
    // Also used without show(), to hand new inputs to a view that is already open.
    CalendarMonthViewInputs inputs(Instant anchor, QList<CalendarEventRef> events)
    {
        CalendarMonthViewInputs in;
        in.anchor = anchor;
        in.events = std::make_shared<const QList<CalendarEventRef>>(std::move(events));
        in.colorFor = [](const AccountCalendarEvent &) { return 0xFF007AFFu; };
        // Looks at readOnly on each call, so a test can add ids to it at any time before the view
        // asks.
        in.canEdit = [this](const AccountCalendarEvent &event) {
            return !readOnly.contains(event.id);
        };
        in.onOpen = [this](CalendarEventRef event, QRect) { opened.append(event->id); };
        in.onShowWeek = [this](Instant day) { weeks.append(day); };
        in.onChangeTimes = [this](CalendarEventRef event, Instant start, Instant end, bool allDay) {
            moves.append({keyOf(*event), start, end, allDay});
        };
        // The two month callbacks differ in time: onMonthShown comes as soon as scrolling changes
        // the title, onMonthSettled only once the view has come to rest.
        in.onMonthSettled = [this](Instant month) { settled.append(month); };
        in.onMonthShown = [this](Instant month) { shown.append(month); };
        return in;
    }
    // Null when the view holds no cell for that date.
    QWidget *cell(const QString &date) const
    {
        return view.findChild<QWidget *>(QStringLiteral("month-cell-") + date);
    }
    // The visible chips of a cell, top to bottom.
    QStringList chipsOf(const QString &date) const
    {
        QStringList keys;
        QWidget *found = cell(date);
        if (!found)
            return keys;
        // Takes direct children only, in the order the cell holds them; positions are not
        // compared. The "conn/" prefix of the event keys sets chips apart from the cell's other
        // children, and hidden chips are skipped.
        for (QObject *child : found->children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            if (widget && widget->isVisible() && widget->objectName().startsWith("conn/"))
                keys.append(widget->objectName());
        }
        return keys;
    }
    QWidget *chip(const QString &date, const QString &key) const
    {
        return cell(date) ? cell(date)->findChild<QWidget *>(key) : nullptr;
    }
    // A global point in the middle of the cell's width but 8 pixels above its bottom edge, used as
    // the place to drop on.
    QPointF centreOf(const QString &date) const
    {
        QWidget *target = cell(date);
        return target->mapToGlobal(QPointF(target->width() / 2.0, target->height() - 8));
    }
    // Measured from the top of the list, so 0 means that this week is the first one in view.
    int topOf(const QString &date) const { return cell(date)->mapTo(view.list(), QPoint()).y(); }

    // The order matters: the clock reads a local time as it is built, so the zone has to be pinned
    // first, and the view takes the clock.
    test::PinnedLocalZone zone{"Europe/Berlin"};
    ManualClock clock{Instant::fromQDateTime(QDateTime(QDate(2026, 3, 12), QTime(12, 0)))};
    CalendarMonthView view{clock};
    QSet<QString> readOnly;
    QStringList opened;
    QList<Instant> weeks;
    QList<MonthMove> moves;
    QList<Instant> settled;
    QList<Instant> shown;
};

TEST_F(CalendarMonthViewTest, OpensOnTheMonthsFirstWeekAndSettlesOnTheDominantMonth)
{
    show(wall(2026, 3, 15), {});
    EXPECT_DOUBLE_EQ(view.rowHeight(), 100);
    ASSERT_NE(cell("2026-02-23"), nullptr);
    // 1 March 2026 is a Sunday, so its week starts on 23 February. Offsets in this test count from
    // there.
    EXPECT_EQ(topOf("2026-02-23"), 0);
    EXPECT_EQ(view.title(), wall(2026, 3, 1));

    // 2.5 rows down: the week of 16 March is on top and April holds most of the days in view.
    view.scrollBy(250);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], wall(2026, 4, 1));
    // At 179 after the scroll nothing may be reported yet; 400 later the view has settled.
    test::advanceCalendarClock(clock, 60 + 119);
    EXPECT_TRUE(settled.isEmpty());
    test::advanceCalendarClock(clock, 400);
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0], wall(2026, 4, 1));
    // Settling also lines the month up. April's first week starts on 30 March, five weeks after 23
    // February, so the offset goes on from 250 to 500.
    EXPECT_DOUBLE_EQ(view.offset(), 500);
    EXPECT_EQ(topOf("2026-03-30"), 0);
}

TEST_F(CalendarMonthViewTest, ATieOfDaysMakesTheEarlierMonthTheTitle)
{
    show(wall(2026, 5, 20), {});
    // From Monday 11 May: 21 days of May, 21 of June.
    view.scrollBy(200);
    EXPECT_EQ(view.title(), wall(2026, 5, 1));
    EXPECT_TRUE(shown.isEmpty());
    test::advanceCalendarClock(clock, 600);
    // The title never left May, so the view slides back to May's first week and reports neither a
    // shown nor a settled month.
    EXPECT_DOUBLE_EQ(view.offset(), 0);
    EXPECT_TRUE(settled.isEmpty()); // May was already the settled month
}

TEST_F(CalendarMonthViewTest, CellsShowTheChipsThatFitAndCountTheRest)
{
    QList<CalendarEventRef> events;
    // A row of 100 has room for four lines. Four events fill them exactly, while five leave three
    // chips and a line saying "+2 more".
    for (int i = 0; i < 4; ++i)
        events.append(timedEvent(QStringLiteral("four-%1").arg(i), wall(2026, 3, 9, 9 + i),
                                 wall(2026, 3, 9, 10 + i)));
    for (int i = 0; i < 5; ++i)
        events.append(timedEvent(QStringLiteral("five-%1").arg(i), wall(2026, 3, 10, 9 + i),
                                 wall(2026, 3, 10, 10 + i)));
    // All-day and 24-hour events come first, whatever their start.
    events.append(timedEvent("long", wall(2026, 3, 11, 15), wall(2026, 3, 12, 15)));
    events.append(allDayEvent("conference", wall(2026, 3, 11), wall(2026, 3, 14)));
    events.append(timedEvent("early", wall(2026, 3, 11, 8), wall(2026, 3, 11, 9)));
    show(wall(2026, 3, 1), events);

    EXPECT_EQ(chipsOf("2026-03-09").size(), 4);
    EXPECT_EQ(view.findChild<QWidget *>("month-more-2026-03-09"), nullptr);
    EXPECT_EQ(chipsOf("2026-03-10"),
              QStringList({"conn/work/five-0", "conn/work/five-1", "conn/work/five-2"}));
    auto *more = view.findChild<QAbstractButton *>("month-more-2026-03-10");
    ASSERT_NE(more, nullptr);
    EXPECT_TRUE(more->isVisible());
    EXPECT_EQ(more->text(), "+2 more");
    more->click();
    ASSERT_EQ(weeks.size(), 1);
    // The "more" line reports the day that was clicked, not the Monday of its week.
    EXPECT_EQ(weeks[0], wall(2026, 3, 10));

    EXPECT_EQ(chipsOf("2026-03-11"),
              QStringList({"conn/work/conference", "conn/work/long", "conn/work/early"}));
    for (const char *day : {"2026-03-11", "2026-03-12", "2026-03-13"})
        EXPECT_TRUE(chipsOf(day).contains("conn/work/conference")) << day;
    // The 14th is the exclusive end of the conference.
    EXPECT_FALSE(chipsOf("2026-03-14").contains("conn/work/conference"));
    EXPECT_EQ(chip("2026-03-11", "conn/work/early")->accessibleName(),
              "8:00 AM early, Mar 11, 2026");
}

// Every change of the page hands the month new inputs: each step draws what a month view given
// the same inputs at once draws, whether the chips and cells changed or stayed as they were.
TEST_F(CalendarMonthViewTest, EachRefreshDrawsWhatAFreshMonthDraws)
{
    // With motion reduced the step to the next month takes effect at once. An animation would
    // leave the view on its way while the fresh one is already there.
    design::MotionSettings::instance().setReducedMotion(true);
    const auto drawn = [](CalendarMonthView &shown) {
        QImage image(shown.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents. Without the fill, two equal drawings could differ
        // wherever the widget paints nothing.
        image.fill(Qt::white);
        shown.render(&image);
        return image;
    };
    // The reference view gets the same clock and size, so any difference must come from what the
    // long-lived view kept from earlier inputs.
    const auto fresh = [&](const CalendarMonthViewInputs &in) {
        CalendarMonthView reference{clock};
        reference.resize(view.size());
        reference.setInputs(in);
        reference.show();
        QCoreApplication::processEvents();
        return drawn(reference);
    };
    const auto meeting = timedEvent("meeting", wall(2026, 3, 10, 9), wall(2026, 3, 10, 10));
    const auto lunch = timedEvent("lunch", wall(2026, 3, 10, 12), wall(2026, 3, 10, 13));
    const auto trip = allDayEvent("trip", wall(2026, 3, 16), wall(2026, 3, 18));
    CalendarMonthViewInputs in = inputs(wall(2026, 3, 1), {meeting, lunch, trip});
    view.resize(700, 625);
    view.setInputs(in);
    view.show();
    QCoreApplication::processEvents();
    // Both views start out equal, so a later mismatch belongs to the step named in the trace.
    ASSERT_EQ(drawn(view), fresh(in));

    // A copy, because the list already given to the view points to the lunch object itself;
    // changing that would alter the old inputs too.
    auto retitled = std::make_shared<AccountCalendarEvent>(*lunch);
    retitled->title = QStringLiteral("Long lunch");
    const auto events = [](QList<CalendarEventRef> list) {
        return std::make_shared<const QList<CalendarEventRef>>(std::move(list));
    };
    struct Step {
        const char *name;
        std::function<void(CalendarMonthViewInputs &)> change;
    };
    // Holds the list from before the move. Each later swap gives the view back a list object it
    // has been shown before, instead of an equal new one.
    CalendarEventList unmoved;
    const QList<Step> steps = {
        {"the same events in a new list",
         [&](CalendarMonthViewInputs &next) {
             next.events = events({meeting, lunch, trip});
         }},
        {"an event retitled",
         [&](CalendarMonthViewInputs &next) {
             next.events = events({meeting, retitled, trip});
         }},
        {"an event selected",
         [&](CalendarMonthViewInputs &next) { next.selectedKey = keyOf(*meeting); }},
        {"its calendar's colour changed",
         [&](CalendarMonthViewInputs &next) {
             next.colorFor = [](const AccountCalendarEvent &) { return 0xFFE5484Du; };
         }},
        {"24-hour times",
         [&](CalendarMonthViewInputs &next) { next.display.use24HourTime = true; }},
        {"the selection gone", [&](CalendarMonthViewInputs &next) { next.selectedKey.reset(); }},
        {"an event moved to another day",
         [&](CalendarMonthViewInputs &next) {
             unmoved = next.events;
             next.events =
                 events({timedEvent("meeting", wall(2026, 3, 12, 9), wall(2026, 3, 12, 10)),
                         retitled, trip});
         }},
        {"the list shown before it again",
         [&](CalendarMonthViewInputs &next) { std::swap(next.events, unmoved); }},
        {"and the moved one again",
         [&](CalendarMonthViewInputs &next) { std::swap(next.events, unmoved); }},
        {"the next month", [&](CalendarMonthViewInputs &next) { next.anchor = wall(2026, 4, 1); }},
    };
    // The changes add up, as they all go into the same inputs: the 24-hour times set in the fifth
    // step still apply in the last one.
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(in);
        view.setInputs(in);
        QCoreApplication::processEvents();
        EXPECT_EQ(drawn(view), fresh(in));
    }
}

// A list of 180 gives rows of 180 / 6 = 30, too low for a chip and also for the "more" line, so
// the hidden event isn't counted anywhere.
TEST_F(CalendarMonthViewTest, ACellTooLowForOneSlotShowsOnlyItsDay)
{
    show(wall(2026, 3, 1), {timedEvent("a", wall(2026, 3, 9, 9), wall(2026, 3, 9, 10))}, 180);
    EXPECT_DOUBLE_EQ(view.rowHeight(), 30);
    EXPECT_TRUE(chipsOf("2026-03-09").isEmpty());
    EXPECT_EQ(view.findChild<QWidget *>("month-more-2026-03-09"), nullptr);
}

TEST(CalendarMonthCapacityTest, SharesTheCellBetweenChipsAndTheMoreLine)
{
    struct Case {
        double height;
        int events;
        int chips;
        int more;
    };
    // Each row reads height, events, chips, more. A height of 39 has no line and 40 has one; when
    // not everything fits, the last line is given up for the count. So 58 with three events has
    // two lines, one chip and "+2". Even at 400 there are no more than four lines: nine events
    // give three chips and "+6".
    const Case cases[] = {{100, 4, 4, 0}, {100, 5, 3, 2}, {100, 0, 0, 0}, {39, 1, 0, 0},
                          {40, 1, 1, 0},  {40, 2, 0, 2},  {58, 3, 1, 2},  {400, 9, 3, 6}};
    for (const Case &c : cases) {
        const CalendarMonthCapacity capacity = calendarMonthCapacity(c.height, c.events);
        EXPECT_EQ(capacity.chips, c.chips) << c.height << " " << c.events;
        EXPECT_EQ(capacity.more, c.more) << c.height << " " << c.events;
    }
}

TEST(CalendarIndexByDayTest, SpreadsEventsOverTheirDaysUpTo400)
{
    test::PinnedLocalZone zone{"Europe/Berlin"};
    // Spans 516 days, well beyond the 400 that are indexed. With 1 January 2026 as day 1, 31
    // December is day 365, 31 January 2027 day 396, and 4 February day 400.
    const auto longer = allDayEvent("year-and-more", wall(2026, 1, 1), wall(2027, 6, 1));
    const auto midnight = timedEvent("to-midnight", wall(2026, 1, 1, 22), wall(2026, 1, 2));
    const auto byDay = calendarIndexByDay({longer, midnight});
    EXPECT_TRUE(byDay.value(QDate(2027, 2, 4)).contains(longer)); // day 400
    EXPECT_FALSE(byDay.contains(QDate(2027, 2, 5)));
    EXPECT_EQ(byDay.value(QDate(2026, 1, 1)).size(), 2);
    EXPECT_EQ(byDay.value(QDate(2026, 1, 2)).size(), 1); // the end is exclusive
}

// Dates are read once per quarter hour of UTC: the days must still turn exactly at local
// midnight, in a zone 45 minutes off the hour and across a change of the clocks.
TEST(CalendarIndexByDayTest, TurnsTheDayAtLocalMidnightInEveryZone)
{
    struct Case {
        Instant start;
        Instant end;
        QList<QDate> days;
    };
    // The cases come as a function, because wall() reads the local zone and may only run once the
    // zone of this round is pinned.
    const auto run = [](const char *zoneName, const auto &make) {
        test::PinnedLocalZone zone{zoneName};
        const QList<Case> cases = make();
        QList<CalendarEventRef> events;
        for (const Case &c : cases)
            events.append(timedEvent(QString::number(events.size()), c.start, c.end));
        const auto byDay = calendarIndexByDay(events);
        for (qsizetype i = 0; i < cases.size(); ++i) {
            // The index goes from day to events, so it is searched backwards for the days that
            // hold this event.
            QList<QDate> days;
            for (auto it = byDay.cbegin(); it != byDay.cend(); ++it) {
                if (it.value().contains(events[i]))
                    days.append(it.key());
            }
            // Sorted so that the comparison doesn't depend on the order in which the index is
            // walked.
            std::sort(days.begin(), days.end());
            EXPECT_EQ(days, cases[i].days) << zoneName << " case " << i;
        }
    };
    // Kathmandu is 5:45 ahead of UTC, so its midnight falls at 18:15 UTC: on a quarter hour, but
    // not on a full or half one. The cases end just before midnight, end on it, start on it, and
    // cross it.
    run("Asia/Kathmandu", [] {
        return QList<Case>{
            {wall(2026, 3, 10, 23, 40), wall(2026, 3, 10, 23, 55), {QDate(2026, 3, 10)}},
            {wall(2026, 3, 10, 23, 59), wall(2026, 3, 11), {QDate(2026, 3, 10)}},
            {wall(2026, 3, 11), wall(2026, 3, 11, 0, 10), {QDate(2026, 3, 11)}},
            {wall(2026, 3, 10, 23, 50), wall(2026, 3, 11, 0, 20),
             {QDate(2026, 3, 10), QDate(2026, 3, 11)}},
        };
    });
    // On 29 March the clocks skip from 2:00 to 3:00, so 1:30 to 3:30 is one hour within one day.
    // 25 October lasts 25 hours; a fixed 24 would turn the day an hour too early.
    run("Europe/Berlin", [] {
        return QList<Case>{
            {wall(2026, 3, 29, 1, 30), wall(2026, 3, 29, 3, 30), {QDate(2026, 3, 29)}},
            {wall(2026, 10, 25, 23, 45), wall(2026, 10, 26, 0, 15),
             {QDate(2026, 10, 25), QDate(2026, 10, 26)}},
            {wall(2026, 10, 26), wall(2026, 10, 26, 1), {QDate(2026, 10, 26)}},
        };
    });
}

// Drags in stages to see the feedback on the way, then checks the reported times. The view only
// reports a move and keeps showing the old times until it gets new inputs, so the chip on 10 March
// can be grabbed again later.
TEST_F(CalendarMonthViewTest, DraggingAChipMovesItsEventByWholeDays)
{
    const auto meeting = timedEvent("meeting", wall(2026, 3, 10, 9, 30), wall(2026, 3, 10, 11));
    const auto trip = allDayEvent("trip", wall(2026, 3, 17), wall(2026, 3, 19));
    show(wall(2026, 3, 1), {meeting, trip});

    // Tuesday to Friday: three days later at the same times.
    QWidget *grabbed = chip("2026-03-10", keyOf(*meeting));
    ASSERT_NE(grabbed, nullptr);
    // The last argument holds back the release, so that the ghost and the tint of the target day
    // can be checked in mid-drag.
    test::dragCalendarWidget(grabbed, QPointF(10, 8), centreOf("2026-03-13"), false);
    EXPECT_TRUE(view.dragMoved());
    QWidget *ghost = view.findChild<QWidget *>("month-drag-ghost");
    ASSERT_NE(ghost, nullptr);
    EXPECT_TRUE(ghost->isVisible());
    QWidget *tint = view.findChild<QWidget *>("month-drop-2026-03-13");
    ASSERT_NE(tint, nullptr);
    EXPECT_TRUE(tint->isVisible());
    // The release point has to be given in the chip's own coordinates, although it lies over
    // another cell.
    test::sendCalendarMouse(grabbed, QEvent::MouseButtonRelease,
                            grabbed->mapFromGlobal(centreOf("2026-03-13")), Qt::NoButton);
    ASSERT_EQ(moves.size(), 1);
    EXPECT_EQ(moves[0].key, "conn/work/meeting");
    // Only the date changes: 9:30 to 11:00 stays as it was, three days on.
    EXPECT_EQ(moves[0].start, wall(2026, 3, 13, 9, 30));
    EXPECT_EQ(moves[0].end, wall(2026, 3, 13, 11));
    EXPECT_FALSE(moves[0].allDay);
    EXPECT_FALSE(ghost->isVisible());
    EXPECT_TRUE(opened.isEmpty());

    // An all-day event back by a week.
    test::dragCalendarWidget(chip("2026-03-17", keyOf(*trip)), QPointF(10, 8),
                             centreOf("2026-03-10"));
    ASSERT_EQ(moves.size(), 2);
    EXPECT_EQ(moves[1].start, wall(2026, 3, 10));
    EXPECT_EQ(moves[1].end, wall(2026, 3, 12));
    EXPECT_TRUE(moves[1].allDay);

    // Its own day: nothing; under 4 px: it opens.
    test::dragCalendarWidget(grabbed, QPointF(10, 8),
                             grabbed->mapToGlobal(QPointF(10, 8)) + QPointF(30, 20));
    EXPECT_EQ(moves.size(), 2);
    EXPECT_TRUE(opened.isEmpty());
    // From x 10 to x 13 is 3 pixels, which still counts as a click.
    test::dragCalendarWidget(grabbed, QPointF(10, 8), grabbed->mapToGlobal(QPointF(13, 8)));
    EXPECT_EQ(moves.size(), 2);
    EXPECT_EQ(opened, QStringList{"meeting"});
}

TEST_F(CalendarMonthViewTest, AChipThatMayNotBeEditedOpensButDoesNotDrag)
{
    readOnly.insert("holiday");
    const auto holiday = allDayEvent("holiday", wall(2026, 3, 10), wall(2026, 3, 11));
    show(wall(2026, 3, 1), {holiday});
    QWidget *grabbed = chip("2026-03-10", keyOf(*holiday));
    // The same gesture that moves an editable event. It must not open this one either: the list
    // checked at the end holds a single entry, from the click that follows.
    test::dragCalendarWidget(grabbed, QPointF(10, 8), centreOf("2026-03-13"));
    EXPECT_TRUE(moves.isEmpty());
    EXPECT_FALSE(view.dragging());
    test::dragCalendarWidget(grabbed, QPointF(10, 8), grabbed->mapToGlobal(QPointF(11, 8)));
    EXPECT_EQ(opened, QStringList{"holiday"});
}

// New inputs can arrive while the user is dragging. If the event is no longer among them, the drag
// has to end there, and the release that still follows must not report a move.
TEST_F(CalendarMonthViewTest, ADraggedEventThatDisappearsEndsTheDragWithoutAMove)
{
    const auto meeting = timedEvent("meeting", wall(2026, 3, 10, 9), wall(2026, 3, 10, 10));
    show(wall(2026, 3, 1), {meeting});
    QWidget *grabbed = chip("2026-03-10", keyOf(*meeting));
    // Left without a release, so the drag is still going on when the event vanishes.
    test::dragCalendarWidget(grabbed, QPointF(10, 8), centreOf("2026-03-12"), false);
    ASSERT_TRUE(view.dragMoved());
    view.setInputs(inputs(wall(2026, 3, 1), {}));
    EXPECT_FALSE(view.dragging());
    test::sendCalendarMouse(grabbed, QEvent::MouseButtonRelease, QPointF(10, 8), Qt::NoButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(moves.isEmpty());
}

// Thirteen months ahead is a jump that is complete after one round of events, while twelve months
// back is animated and needs the clock to move.
TEST_F(CalendarMonthViewTest, FarMonthsAreJumpedToAndNearOnesAnimated)
{
    show(wall(2026, 3, 1), {});
    view.setInputs(inputs(wall(2027, 4, 10), {}));
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(view.offset(), 5700); // 57 weeks from 23 February 2026
    EXPECT_EQ(view.title(), wall(2027, 4, 1));

    view.setInputs(inputs(wall(2026, 4, 10), {})); // twelve months back: animated
    QCoreApplication::processEvents();
    test::advanceCalendarClock(clock, 150);
    // Partway between the two months: below the start at 5700 and not yet at April's first week,
    // which is 500.
    EXPECT_GT(view.offset(), 500);
    EXPECT_LT(view.offset(), 5700);
    test::advanceCalendarClock(clock, 200);
    EXPECT_DOUBLE_EQ(view.offset(), 500);
    // Neither move is reported back as settled.
    test::advanceCalendarClock(clock, 500);
    EXPECT_TRUE(settled.isEmpty());
}

// A hidden view must neither settle nor go on moving, and when it is shown again it must not
// resume from where it was stopped.
TEST_F(CalendarMonthViewTest, HiddenItMovesNothingAndShownAgainStartsOnItsMonth)
{
    show(wall(2026, 3, 15), {});
    // Scrolled by hand to April, then hidden before it could settle: nothing is reported.
    view.scrollBy(250);
    ASSERT_EQ(shown.size(), 1);
    view.hide();
    // Far longer than settling takes, so the empty list shows that hiding stopped it and not that
    // the time was too short.
    test::advanceCalendarClock(clock, 1000);
    EXPECT_TRUE(settled.isEmpty());
    EXPECT_DOUBLE_EQ(view.offset(), 250);

    // Shown again for March: March at once, its first week on top.
    view.show();
    // The anchor is the same as at the start, yet the view still has to return from the scrolled
    // position.
    view.setInputs(inputs(wall(2026, 3, 15), {}));
    EXPECT_EQ(view.title(), wall(2026, 3, 1));
    EXPECT_EQ(topOf("2026-02-23"), 0);

    // Hidden halfway through the move to May, then shown for May: there at once.
    view.setInputs(inputs(wall(2026, 5, 10), {}));
    QCoreApplication::processEvents();
    test::advanceCalendarClock(clock, 150);
    ASSERT_GT(view.offset(), 0);
    // 900 is where May would be: its first week starts on 27 April, nine weeks after 23 February.
    ASSERT_LT(view.offset(), 900);
    view.hide();
    test::advanceCalendarClock(clock, 1000);
    view.show();
    view.setInputs(inputs(wall(2026, 5, 10), {}));
    EXPECT_EQ(view.title(), wall(2026, 5, 1));
    EXPECT_EQ(topOf("2026-04-27"), 0);
    EXPECT_TRUE(settled.isEmpty());

    // And it settles again after the user's own scrolling.
    view.scrollBy(250);
    test::advanceCalendarClock(clock, 600);
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0], wall(2026, 6, 1));
}

} // namespace
} // namespace orvo
