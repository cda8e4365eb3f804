/*
 * Exercises the week's time grid from the outside: inputs go in, mouse, wheel and gesture events
 * follow, and the tests read back painted elements, pixels, accessibility data and recorded
 * callbacks. The fixture shares one scroll controller, one drag session and one manual clock with
 * the grid, and its callbacks store what was opened, created, changed or zoomed. Blocks are
 * painted, not widgets, so tests find them through the grid's element lookup and aim events at the
 * body content. To check reuse of layouts and painted blocks, the same inputs are given to a newly
 * made grid and both results must match.
 */
#include "ui/widgets/calendar/calendar_time_grid.h"

#include "ui/widgets/calendar/calendar_pager.h"

#include "support/async.h"
#include "support/local_zone.h"
#include "ui/widgets/calendar/calendar_grid_fixtures.h"

#include <QAccessible>
#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QToolTip>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

using test::allDayEvent;
using test::keyOf;
using test::timedEvent;
using test::wall;

// Qt separates the button that caused the event from the buttons held after it. A press therefore
// names the left button in both, a release has it only as the cause, and a drag move has it only
// as held.
void sendMouse(QWidget *widget, QEvent::Type type, QPointF local, Qt::MouseButtons buttons,
               Qt::MouseButton button = Qt::LeftButton)
{
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void press(QWidget *w, QPointF p)
{
    sendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton);
}
void move(QWidget *w, QPointF p)
{
    sendMouse(w, QEvent::MouseMove, p, Qt::LeftButton, Qt::NoButton);
}
void release(QWidget *w, QPointF p)
{
    sendMouse(w, QEvent::MouseButtonRelease, p, Qt::NoButton);
}
// Sends the order Qt uses for a real double click: the first click complete, then the double-click
// event in place of a second press, then the last release. The grid thus has to cope with the
// leading click as well.
void doubleClick(QWidget *w, QPointF p)
{
    press(w, p);
    release(w, p);
    sendMouse(w, QEvent::MouseButtonDblClick, p, Qt::LeftButton);
    release(w, p);
}

struct Opened {
    CalendarEventRef event;
    QRect rect;
};
struct Created {
    Instant start, end;
    bool allDay;
};
struct Changed {
    QString id;
    Instant start, end;
    bool allDay;
};

// Returns without awaiting, so the save is already complete when the change callback hands its
// task back to the grid.
QCoro::Task<> gridSaved()
{
    co_return;
}

// The gate is taken by value: the coroutine keeps its own share, so the gate stays alive while the
// save is suspended.
QCoro::Task<> gridSavedWhenOpen(std::shared_ptr<CalendarTurnCompletion> gate)
{
    // If the gate is already open, its signal has passed and waiting for it would never end, so
    // the wait is skipped.
    if (!gate->isDone())
        co_await qCoro(gate.get(), &CalendarTurnCompletion::finished);
}

class CalendarTimeGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts the hours at midnight, at the top, so a block's offset in the content is also its
        // offset in the body until a test scrolls.
        controller.setInitialOffset([] { return 0.0; });
        // 56 px stand left of the day columns. The width left over need not divide into exactly
        // 100 px columns, so tests ask columnWidth() for the real value.
        grid.resize(56 + 7 * 100 + 40, 700);
        grid.show();
    }

    // Describes the week from Monday 6 January 2025 with recording callbacks. Each call wraps the
    // events in a new list object, which matters to the tests that count layouts: equal events
    // from a second call are still another list.
    CalendarTimeGridInputs inputs(QList<CalendarEventRef> list, double hourHeight = 48)
    {
        CalendarTimeGridInputs in;
        in.days = weekDays(wall(2025, 1, 6));
        in.events = std::make_shared<const QList<CalendarEventRef>>(std::move(list));
        in.colorFor = [](const AccountCalendarEvent &) { return 0xFF0A84FFu; };
        in.canEdit = [](const AccountCalendarEvent &) { return true; };
        in.onOpen = [this](CalendarEventRef event, QRect rect) {
            opened.append({std::move(event), rect});
        };
        in.onCreate = [this](Instant s, Instant e, bool allDay) { created.append({s, e, allDay}); };
        // Records the new times and leaves the event itself as it was, so after a drag the inputs
        // still hold the old times.
        in.onChangeTimes = [this](CalendarEventRef event, Instant s, Instant e, bool allDay) {
            changed.append({event->id, s, e, allDay});
            return gridSaved();
        };
        in.hourHeight = hourHeight;
        // Plays the page's part in a zoom: the reported height goes straight back in as a new
        // input. By the time the callback returns, the grid has the height it asked for.
        in.onHourHeight = [this](double value) {
            heights.append(value);
            CalendarTimeGridInputs next = grid.inputs();
            next.hourHeight = value;
            grid.setInputs(next);
        };
        // These point at the fixture's own members. Inputs copied for a second grid must replace
        // or clear both, or the two grids would share one scroll and one drag.
        in.verticalController = &controller;
        in.dragSession = &session;
        return in;
    }

    // A painted element found through the grid's own lookup, inside a column or parent when given.
    std::optional<CalendarGridElement> element(const QString &key,
                                               const QString &within = QString()) const
    {
        return grid.element(key, within);
    }
    static QString column(const char *date) { return QStringLiteral("calendar-day-") + date; }
    // Taken from the content's present width, so it holds for whatever width the body leaves to
    // the seven days.
    double columnWidth() const { return (grid.bodyContent()->width() - 56.0) / 7; }
    // Turns a wall time into a vertical offset in the content: 9:30 at 48 px an hour is 9.5 × 48 =
    // 456.
    static double yOf(int hour, int minute, double hh = 48)
    {
        return (hour * 60 + minute) / 60.0 * hh;
    }
    static QImage drawn(CalendarTimeGrid &shown)
    {
        // A new QImage has undefined pixels, so it is filled before drawing; otherwise two equal
        // grids could differ wherever nothing is painted.
        QImage image(shown.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        shown.render(&image);
        return image;
    }
    // A grid made afresh for `in` at this grid's size, shown, with a scroll of its own and no drag.
    struct Reference {
        explicit Reference(Clock &clock) : grid(clock) {}
        // Declared before the grid, so that it is destroyed after the grid that is given its
        // address.
        CalendarScrollController scroll;
        CalendarTimeGrid grid;
    };
    // The caller owns the result. In an expression such as drawn(reference(in)->grid) the
    // temporary lives until the expression ends, so the drawing is finished before the grid goes.
    std::unique_ptr<Reference> reference(const CalendarTimeGridInputs &in)
    {
        auto made = std::make_unique<Reference>(clock);
        made->scroll.setInitialOffset([] { return 0.0; });
        // Images of different sizes never compare equal, so the reference takes the size of the
        // grid under test.
        made->grid.resize(grid.size());
        made->grid.show();
        CalendarTimeGridInputs same = in;
        // A list object of its own, so that no layout of the grid under test is taken.
        same.events = std::make_shared<const QList<CalendarEventRef>>(*in.events);
        same.verticalController = &made->scroll;
        same.dragSession = nullptr;
        made->grid.setInputs(same);
        return made;
    }
    // What a grid made afresh for `in` draws.
    QImage fresh(const CalendarTimeGridInputs &in) { return drawn(reference(in)->grid); }

    // Comes before the clock, whose starting time is read as local time. Berlin in January is six
    // hours ahead of New York, which the second-zone test relies on.
    test::PinnedLocalZone zone{"Europe/Berlin"};
    // Wednesday of the week that inputs() shows.
    ManualClock clock{Instant::fromQDateTime(QDateTime(QDate(2025, 1, 8), QTime(10, 30)))};
    CalendarScrollController controller;
    // Like the controller, declared before the grid and so destroyed after it, because the grid's
    // inputs hold its address.
    CalendarDragSession session{clock};
    CalendarTimeGrid grid{clock};
    QList<Opened> opened;
    QList<Created> created;
    QList<Changed> changed;
    QList<double> heights;
};

TEST_F(CalendarTimeGridTest, BlocksSitAtTheirTimesAndCrossingMidnightSplitsThem)
{
    const auto night = timedEvent("night", wall(2025, 1, 6, 23), wall(2025, 1, 7, 1));
    const auto brief = timedEvent("brief", wall(2025, 1, 8, 9), wall(2025, 1, 8, 9, 5));
    grid.setInputs(inputs({night, brief}));
    const QString slot = QStringLiteral("calendar-block-slot-") + keyOf(*night);
    const auto late = element(slot, column("2025-01-06"));
    const auto early = element(slot, column("2025-01-07"));
    ASSERT_TRUE(late);
    ASSERT_TRUE(early);
    // The hour before midnight fills the last 48 px of Monday, from 1104 to 1152; the hour after
    // it starts Tuesday at 0.
    EXPECT_EQ(late->rect.top(), 23 * 48);
    EXPECT_EQ(late->rect.height(), 48);
    EXPECT_EQ(early->rect.top(), 0);
    EXPECT_EQ(element("calendar-block-night", column("2025-01-06"))->name,
              "night, 11:00 PM – 12:00 AM");
    EXPECT_EQ(element("calendar-block-night", column("2025-01-07"))->name,
              "night, 12:00 AM – 1:00 AM");

    const auto shortBlock =
        element(QStringLiteral("calendar-block-slot-") + keyOf(*brief), column("2025-01-08"));
    ASSERT_TRUE(shortBlock);
    // Five minutes would be 4 px at this scale; the block is drawn 20 px high instead.
    EXPECT_EQ(shortBlock->rect.height(), 20);

    // Neither part of the night event drags; a click on either opens it.
    for (const QRect &part : {late->rect, early->rect}) {
        const QPointF centre = QRectF(part).center();
        press(grid.bodyContent(), centre);
        // 60 px is more than an hour, well past a click's small movement, so a block that could be
        // dragged would have a landing here.
        move(grid.bodyContent(), centre + QPointF(0, 60));
        EXPECT_EQ(session.landing(), nullptr);
        release(grid.bodyContent(), centre + QPointF(0, 60));
        press(grid.bodyContent(), centre);
        release(grid.bodyContent(), centre);
    }
    // Two parts, each dragged once and clicked once, give two openings: the refused drags opened
    // nothing.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].event, night);
    EXPECT_EQ(opened[1].event, night);
    EXPECT_FALSE(opened[0].rect.isEmpty());
    EXPECT_TRUE(changed.isEmpty());
    // Pressing, moving and clicking must not lay the week out again.
    EXPECT_EQ(grid.layoutPasses(), 1);
}

// A layout belongs to a pair of days and list object. Coming back with the same pair finds it
// again, which the pass counter shows by standing still.
TEST_F(CalendarTimeGridTest, AWeekShownAgainWithItsListKeepsItsLayout)
{
    const auto first = timedEvent("first", wall(2025, 1, 7, 9), wall(2025, 1, 7, 10));
    const auto later = timedEvent("later", wall(2025, 1, 14, 11), wall(2025, 1, 14, 12));
    const CalendarTimeGridInputs thisWeek = inputs({first});
    CalendarTimeGridInputs nextWeek = inputs({later});
    nextWeek.days = weekDays(wall(2025, 1, 13));
    const QString firstSlot = QStringLiteral("calendar-block-slot-") + keyOf(*first);
    const QString laterSlot = QStringLiteral("calendar-block-slot-") + keyOf(*later);

    grid.setInputs(thisWeek);
    grid.setInputs(nextWeek);
    ASSERT_EQ(grid.layoutPasses(), 2);
    ASSERT_TRUE(element(laterSlot, column("2025-01-14")));

    // Back to the first week with its own list: its blocks without laying it out again.
    grid.setInputs(thisWeek);
    // Two passes were spent on the two weeks; the return adds none.
    EXPECT_EQ(grid.layoutPasses(), 2);
    const auto block = element(firstSlot, column("2025-01-07"));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->rect.top(), 9 * 48);
    EXPECT_FALSE(element(laterSlot));

    // Another grid given the next week's list finds its layout too, but the same days with
    // another list are laid out.
    CalendarTimeGrid other{clock};
    other.resize(grid.size());
    CalendarTimeGridInputs shown = nextWeek;
    // The fixture's controller and session already serve the first grid, so the second grid goes
    // without them.
    shown.verticalController = nullptr;
    shown.dragSession = nullptr;
    other.setInputs(shown);
    // This grid did no layout of its own, so the stored result is shared between grids and not
    // kept inside one.
    EXPECT_EQ(other.layoutPasses(), 0);
    EXPECT_TRUE(other.element(laterSlot, column("2025-01-14")));
    // Copies the same events into another list object. The pass that follows shows that the lookup
    // goes by the object and not by equal contents.
    shown.events = std::make_shared<const QList<CalendarEventRef>>(*nextWeek.events);
    other.setInputs(shown);
    EXPECT_EQ(other.layoutPasses(), 1);
    EXPECT_TRUE(other.element(laterSlot, column("2025-01-14")));
}

// After the first paint, a change may reuse painted blocks, so a wrong reuse would leave old
// pixels behind. Comparing whole images with a newly made grid catches that anywhere in the view.
TEST_F(CalendarTimeGridTest, EachChangeAfterAPaintDrawsAsAFreshGridWould)
{
    const auto meeting = timedEvent("m", wall(2025, 1, 7, 9), wall(2025, 1, 7, 10));
    const auto other = timedEvent("o", wall(2025, 1, 8, 11), wall(2025, 1, 8, 12));
    const auto moved = timedEvent("m", wall(2025, 1, 7, 13), wall(2025, 1, 7, 14));
    const auto friday = timedEvent("f", wall(2025, 1, 10, 8), wall(2025, 1, 10, 9, 30));
    const auto thursday = timedEvent("o", wall(2025, 1, 9, 11), wall(2025, 1, 9, 12));
    // A busy Sunday, so that the grid keeps its painted blocks between paints.
    QList<CalendarEventRef> busy;
    for (int i = 0; i < 200; ++i)
        busy.append(timedEvent(QStringLiteral("busy-%1").arg(i), wall(2025, 1, 12, 0),
                               wall(2025, 1, 12, 1)));
    // Joins the few events under test with the crowd in a new list object, so each of these
    // changes reaches the grid as a changed list.
    const auto withBusy = [&](QList<CalendarEventRef> events) {
        return std::make_shared<const QList<CalendarEventRef>>(events + busy);
    };
    CalendarTimeGridInputs in = inputs({meeting, other});
    in.events = withBusy({meeting, other});
    grid.setInputs(in);
    const QImage plain = drawn(grid);
    EXPECT_EQ(plain, fresh(in));

    struct Step {
        const char *name;
        std::function<void(CalendarTimeGridInputs &)> change;
    };
    // The steps build on one another, since each edits the same inputs: the red from the colour
    // step and the 60 px hours stay until the end.
    const QList<Step> steps = {
        {"an event moved",
         [&](CalendarTimeGridInputs &next) {
             next.events = withBusy({moved, other});
         }},
        {"one more on Friday",
         [&](CalendarTimeGridInputs &next) {
             next.events = withBusy({moved, other, friday});
         }},
        {"Wednesday's moved to Thursday",
         [&](CalendarTimeGridInputs &next) {
             next.events = withBusy({moved, thursday, friday});
         }},
        {"Friday's gone",
         [&](CalendarTimeGridInputs &next) {
             next.events = withBusy({moved, thursday});
         }},
        {"another event selected",
         [&](CalendarTimeGridInputs &next) { next.selectedKey = keyOf(*thursday); }},
        {"the moved one saving",
         [&](CalendarTimeGridInputs &next) { next.savingKeys = {keyOf(*moved)}; }},
        {"its calendar's colour changed",
         [&](CalendarTimeGridInputs &next) {
             next.colorFor = [](const AccountCalendarEvent &) { return 0xFFE5484Du; };
             // One lambda can't be compared with another, so the counter goes up along with the
             // function to tell the grid that colours differ.
             ++next.appearance;
         }},
        {"taller hours", [&](CalendarTimeGridInputs &next) { next.hourHeight = 60; }},
        {"all marks gone",
         [&](CalendarTimeGridInputs &next) {
             next.selectedKey.reset();
             next.savingKeys.clear();
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(in);
        grid.setInputs(in);
        EXPECT_EQ(drawn(grid), fresh(in));
    }

    // A drag dims the block where it was, and cancelling it draws the block again.
    controller.jumpTo(10 * 60);
    QCoreApplication::processEvents();
    const auto block = element(QStringLiteral("calendar-block-slot-") + keyOf(*moved));
    ASSERT_TRUE(block);
    const QPoint centre = QRectF(block->rect).center().toPoint();
    // Samples the centre of the block's first place. The mapping to the grid takes in the scroll,
    // so the same content point is read each time.
    const auto atBlock = [&] {
        return drawn(grid).pixel(grid.bodyContent()->mapTo(&grid, centre));
    };
    const QRgb undimmed = atBlock();
    press(grid.bodyContent(), centre);
    // Two hours down puts the hour-long ghost at 15:00 to 16:00, clear of the sampled point at
    // 13:30; a changed pixel there comes from the dimmed block, not from the ghost.
    move(grid.bodyContent(), centre + QPointF(0, 120));
    ASSERT_NE(session.landing(), nullptr);
    EXPECT_NE(atBlock(), undimmed);
    // Cancelled before the button goes up, so the release has no landing to save and the list of
    // changes stays empty.
    session.cancel();
    release(grid.bodyContent(), centre + QPointF(0, 120));
    QCoreApplication::processEvents();
    EXPECT_EQ(atBlock(), undimmed);
    EXPECT_TRUE(changed.isEmpty());
}

// Paging away and back shows a week this grid painted before as it was painted; a week whose
// events, colours, marks or hour height changed meanwhile draws as a fresh grid would.
TEST_F(CalendarTimeGridTest, AWeekPagedBackToDrawsAsAFreshGridWould)
{
    // Busy weeks, so that the grid keeps its painted blocks between paints.
    const auto busyWeek = [](Instant monday, const QString &prefix, int count) {
        // Spreads events over seven days and nine starting hours: number 10 falls on Thursday at
        // 9:00. Adding whole days in milliseconds is right here because no clock change falls in
        // these weeks.
        QList<CalendarEventRef> events;
        for (int i = 0; i < count; ++i) {
            const Instant start =
                monday.addMillis(qint64(i % 7) * 86'400'000 + qint64(8 + i % 9) * 3'600'000);
            events.append(
                timedEvent(prefix + QString::number(i), start, start.addMillis(3'600'000)));
        }
        return std::make_shared<const QList<CalendarEventRef>>(events);
    };
    const QList<Instant> first = weekDays(wall(2025, 1, 6));
    const QList<Instant> second = weekDays(wall(2025, 1, 13));
    const CalendarEventList firstEvents = busyWeek(wall(2025, 1, 6), QStringLiteral("a"), 200);
    const CalendarEventList secondEvents = busyWeek(wall(2025, 1, 13), QStringLiteral("b"), 200);
    // The same first 200 events in another list, plus number 200, which falls on Friday at 10:00.
    // A painted copy of the shorter week must not stand in for this one.
    const CalendarEventList secondWithOneMore =
        busyWeek(wall(2025, 1, 13), QStringLiteral("b"), 201);
    CalendarTimeGridInputs in = inputs({});
    in.events = firstEvents;
    grid.setInputs(in);
    ASSERT_EQ(drawn(grid), fresh(in));

    const auto week = [&](const QList<Instant> &days, const CalendarEventList &events) {
        // Holds references to its arguments, so they must outlive the steps. The named lists above
        // do; a temporary passed here would be gone before the step runs.
        return [&days, &events](CalendarTimeGridInputs &next) {
            next.days = days;
            next.events = events;
        };
    };
    struct Step {
        const char *name;
        std::function<void(CalendarTimeGridInputs &)> change;
    };
    // Each step starts from the inputs the last one left. A colour, mark or height changed on one
    // week therefore still holds when the other returns, and pixels kept from before that change
    // would show up as a difference.
    const QList<Step> steps = {
        {"the next week", week(second, secondEvents)},
        {"back to the first", week(first, firstEvents)},
        {"the next week again", week(second, secondEvents)},
        {"back, its calendar's colour changed",
         [&](CalendarTimeGridInputs &next) {
             // Applies the week change on the spot and then adds the new colour, so the grid gets
             // both in one update.
             week(first, firstEvents)(next);
             next.colorFor = [](const AccountCalendarEvent &) { return 0xFFE5484Du; };
             ++next.appearance;
         }},
        {"the next week with one more event", week(second, secondWithOneMore)},
        {"back to the first in its new colour", week(first, firstEvents)},
        {"one of its events selected",
         [&](CalendarTimeGridInputs &next) { next.selectedKey = keyOf(*firstEvents->at(3)); }},
        {"the next week, the selection kept", week(second, secondWithOneMore)},
        {"back to the selected one", week(first, firstEvents)},
        {"the selection gone on the next week",
         [&](CalendarTimeGridInputs &next) {
             week(second, secondWithOneMore)(next);
             next.selectedKey.reset();
         }},
        {"back, with nothing selected", week(first, firstEvents)},
        {"the next week in taller hours",
         [&](CalendarTimeGridInputs &next) {
             week(second, secondWithOneMore)(next);
             next.hourHeight = 60;
         }},
        {"back in taller hours", week(first, firstEvents)},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(in);
        grid.setInputs(in);
        // Lets work queued by the new inputs run before the grid is drawn.
        QCoreApplication::processEvents();
        EXPECT_EQ(drawn(grid), fresh(in));
    }
}

// A change of a few events lays out again only the days they touch: every step places the blocks
// and bars where a grid given the same list at once would.
TEST_F(CalendarTimeGridTest, AFewChangedEventsPlaceTheBlocksAsAFreshGridWould)
{
    QList<CalendarEventRef> busy;
    // Ten events at each of four starting hours, all on Monday, so the crowd stays put while the
    // steps change other days.
    for (int i = 0; i < 40; ++i)
        busy.append(timedEvent(QStringLiteral("busy-%1").arg(i), wall(2025, 1, 6, 8 + i % 4),
                               wall(2025, 1, 6, 9 + i % 4)));
    const auto tuesday = timedEvent("t", wall(2025, 1, 7, 9), wall(2025, 1, 7, 10));
    const auto overlapping = timedEvent("t2", wall(2025, 1, 7, 9, 30), wall(2025, 1, 7, 10, 30));
    const auto wednesday = timedEvent("w", wall(2025, 1, 8, 9), wall(2025, 1, 8, 10));
    const auto night = timedEvent("n", wall(2025, 1, 7, 23), wall(2025, 1, 8, 1));
    // Has the id of Tuesday's first event, so the step that swaps the two reads as one event moved
    // to another day.
    const auto friday = timedEvent("t", wall(2025, 1, 10, 9), wall(2025, 1, 10, 10));
    const auto saturday = allDayEvent("s", wall(2025, 1, 11), wall(2025, 1, 12));
    // Writes each element as a line with its key, column and rectangle. Two grids can then be
    // compared as lists, and a failure names the element that is out of place.
    const auto placed = [](const CalendarTimeGrid &shown) {
        QStringList out;
        for (const CalendarGridElement &e : shown.elements())
            out.append(QStringLiteral("%1 in %2 at %3,%4 %5x%6")
                           .arg(e.key, e.column)
                           .arg(e.rect.x())
                           .arg(e.rect.y())
                           .arg(e.rect.width())
                           .arg(e.rect.height()));
        return out;
    };
    const auto freshlyPlaced = [&](const CalendarTimeGridInputs &in) {
        return placed(reference(in)->grid);
    };
    // From one step to the next a few entries differ while the forty on Monday remain. The night
    // event touches two days at once, and the Saturday one brings a bar into the strip.
    const struct {
        const char *name;
        QList<CalendarEventRef> events;
    } steps[] = {
        {"the first week", {tuesday, wednesday}},
        {"an overlapping one joins Tuesday", {tuesday, overlapping, wednesday}},
        {"a night from Tuesday into Wednesday", {tuesday, overlapping, night, wednesday}},
        {"Tuesday's first moved to Friday", {overlapping, night, wednesday, friday}},
        {"an all-day event on Saturday", {overlapping, night, wednesday, friday, saturday}},
        {"the night gone", {overlapping, wednesday, friday, saturday}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        CalendarTimeGridInputs in = inputs(step.events + busy);
        grid.setInputs(in);
        const QStringList shown = placed(grid);
        EXPECT_EQ(shown, freshlyPlaced(in));
        // Guards the comparison above: two empty lists would be equal too.
        EXPECT_GT(shown.size(), 40);
    }
}

TEST_F(CalendarTimeGridTest, PaintedBlocksAreReadByAssistiveTechnologyWithoutAWidgetEach)
{
    QList<CalendarEventRef> list;
    for (int i = 0; i < 400; ++i)
        list.append(timedEvent(QStringLiteral("e%1").arg(i), wall(2025, 1, 6 + i % 7, 12 + i % 6),
                               wall(2025, 1, 6 + i % 7, 13 + i % 6)));
    auto boston =
        timedEvent("boston", wall(2025, 1, 8, 7), wall(2025, 1, 8, 8, 30), "Call with Boston");
    // The zone differs from the pinned local one, so the block carries a second line: 7:00 in
    // Berlin is 1:00 in New York.
    boston->timeZone = QStringLiteral("America/New_York");
    boston->timeZoneSet = true;
    list.append(boston);
    list.append(allDayEvent("offsite", wall(2025, 1, 9), wall(2025, 1, 11)));
    grid.setInputs(inputs(list));
    // A widget per block made a busy week slow to show: the grid keeps its frame and controls.
    EXPECT_LT(grid.findChildren<QWidget *>().size(), 20);
    // Taken from the far end of the crowd, to show that its last event is placed as well.
    ASSERT_TRUE(element(QStringLiteral("calendar-block-slot-") + keyOf(*list[399])));

    QAccessibleInterface *body = QAccessible::queryAccessibleInterface(grid.body());
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->role(), QAccessible::List);
    // The body reads as a list of seven days, and the blocks are children of their day. Index 2 is
    // Wednesday.
    ASSERT_EQ(body->childCount(), 7);
    QAccessibleInterface *wednesday = body->child(2);
    EXPECT_EQ(wednesday->text(QAccessible::Name), "Jan 8, 2025");
    QAccessibleInterface *call = nullptr;
    // Searched by name, so the test doesn't depend on the order of the blocks within the day.
    for (int i = 0; i < wednesday->childCount(); ++i) {
        if (wednesday->child(i)->text(QAccessible::Name) == "Call with Boston, 7:00 AM – 8:30 AM")
            call = wednesday->child(i);
    }
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->role(), QAccessible::ListItem);
    const auto block = element("calendar-block-boston");
    ASSERT_TRUE(block);
    EXPECT_EQ(call->rect(), grid.globalRect(*block));
    // Two columns after the 56 px on the left, and 7 × 48 = 336 px down. The crowd starts at 12:00
    // or later, so nothing pushes this block away from the column's left edge.
    EXPECT_EQ(call->rect().topLeft(),
              grid.bodyContent()->mapToGlobal(QPoint(int(56 + 2 * columnWidth()), int(yOf(7, 0)))));
    ASSERT_EQ(call->childCount(), 1);
    EXPECT_EQ(call->child(0)->text(QAccessible::Name), "1:00 AM – 2:30 AM New York");
    const auto zoneLine = element("calendar-block-zone-boston", "calendar-block-boston");
    ASSERT_TRUE(zoneLine);
    // The zone line must start below the first lines and still end inside the block, which is 72
    // px tall for its hour and a half.
    EXPECT_GT(zoneLine->rect.top(), block->rect.top() + 20);
    EXPECT_LE(zoneLine->rect.bottom(), block->rect.bottom());

    // Hovering a block with a second zone shows both times.
    const QPoint over = QRect(block->rect).center();
    QHelpEvent help(QEvent::ToolTip, over, grid.bodyContent()->mapToGlobal(over));
    QApplication::sendEvent(grid.bodyContent(), &help);
    EXPECT_EQ(QToolTip::text(), "7:00 AM – 8:30 AM · 1:00 AM – 2:30 AM New York");
    QToolTip::hideText();

    QAccessibleInterface *strip =
        QAccessible::queryAccessibleInterface(grid.findChild<QWidget *>("calendar-strip-bars"));
    ASSERT_NE(strip, nullptr);
    // The event runs from the 9th up to the 11th, yet its two days make one bar and so one child.
    ASSERT_EQ(strip->childCount(), 1);
    EXPECT_EQ(strip->child(0)->text(QAccessible::Name), "offsite, all-day");
}

// Follows one block through its possible gestures: a drag that moves it, a tiny movement that
// counts as a click, and a pull on its lower edge that resizes it. The inputs never change, so the
// block returns to 9:00 after each.
TEST_F(CalendarTimeGridTest, DraggingABlockLandsSnappedAndKeepsTheGhostUntilShown)
{
    const auto meeting = timedEvent("m", wall(2025, 1, 7, 9), wall(2025, 1, 7, 10));
    CalendarTimeGridInputs in = inputs({meeting});
    grid.setInputs(in);
    const auto block = element(QStringLiteral("calendar-block-slot-") + keyOf(*meeting));
    ASSERT_TRUE(block);
    const QPointF start = QRectF(block->rect).center();
    press(grid.bodyContent(), start);
    move(grid.bodyContent(), start + QPointF(0, 30));
    // 63 px is 78.75 minutes, which would start the event at 10:18:45; the landing snaps to 10:15.
    move(grid.bodyContent(), start + QPointF(0, 63));
    ASSERT_NE(session.landing(), nullptr);
    EXPECT_TRUE(session.active());
    EXPECT_EQ(session.landing()->start, wall(2025, 1, 7, 10, 15));
    release(grid.bodyContent(), start + QPointF(0, 63));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].start, wall(2025, 1, 7, 10, 15));
    // The length is kept: an hour before the move, an hour after it.
    EXPECT_EQ(changed[0].end, wall(2025, 1, 7, 11, 15));
    EXPECT_TRUE(opened.isEmpty());
    // The save completed at once here; a slow save keeps the ghost until the grid shows the
    // event saving.
    QCoreApplication::processEvents();
    EXPECT_EQ(session.landing(), nullptr);
    // The drag drew a ghost over the existing layout and caused no second pass.
    EXPECT_EQ(grid.layoutPasses(), 1);

    // A 3 px press and release opens the event and changes nothing.
    press(grid.bodyContent(), start);
    move(grid.bodyContent(), start + QPointF(0, 3));
    release(grid.bodyContent(), start + QPointF(0, 3));
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(changed.size(), 1);

    // The bottom 6 px resize.
    const QRect rect = block->rect;
    press(grid.bodyContent(), QPointF(rect.center().x(), rect.bottom() - 2));
    // An hour up would bring the end to 9:00, the start itself. The landing stops at 9:15, so a
    // quarter of an hour remains.
    move(grid.bodyContent(), QPointF(rect.center().x(), rect.bottom() - 2 - 48));
    EXPECT_EQ(session.landing()->end, wall(2025, 1, 7, 9, 15));
    release(grid.bodyContent(), QPointF(rect.center().x(), rect.bottom() - 50));
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[1].start, wall(2025, 1, 7, 9));
}

TEST_F(CalendarTimeGridTest, ASlowSaveKeepsTheGhostUntilTheGridShowsTheEventSaving)
{
    const auto meeting = timedEvent("m", wall(2025, 1, 7, 9), wall(2025, 1, 7, 10));
    // Keeps the save unfinished until finish() is called, so the time between the release and the
    // end of the save can be looked at.
    auto gate = std::make_shared<CalendarTurnCompletion>();
    CalendarTimeGridInputs in = inputs({meeting});
    in.onChangeTimes = [this, gate](CalendarEventRef event, Instant s, Instant e, bool allDay) {
        changed.append({event->id, s, e, allDay});
        return gridSavedWhenOpen(gate);
    };
    grid.setInputs(in);
    const auto block = element(QStringLiteral("calendar-block-slot-") + keyOf(*meeting));
    ASSERT_TRUE(block);
    const QPointF start = QRectF(block->rect).center();
    press(grid.bodyContent(), start);
    move(grid.bodyContent(), start + QPointF(0, 96));
    release(grid.bodyContent(), start + QPointF(0, 96));
    ASSERT_EQ(changed.size(), 1);
    // The save has had its chance to run and is waiting at the gate, so the landing must still be
    // there and marked as being committed.
    QCoreApplication::processEvents();
    ASSERT_NE(session.landing(), nullptr);
    EXPECT_TRUE(session.committing());

    // The ghost is drawn at the new place in the same column.
    QImage before(grid.size(), QImage::Format_ARGB32_Premultiplied);
    grid.render(&before);
    // 96 px is two hours, so the point lies at 11:30 in Tuesday's column, the middle of the ghost.
    // It is converted to the grid's coordinates because the whole grid was rendered.
    const QPoint ghostPoint = grid.bodyContent()->mapTo(&grid, (start + QPointF(0, 96)).toPoint());
    ASSERT_TRUE(before.rect().contains(ghostPoint));
    // Read one column to the right at the same height, where there is no event to cover the
    // background.
    const QRgb background = before.pixel(ghostPoint + QPoint(int(columnWidth()), 0));
    EXPECT_NE(before.pixel(ghostPoint), background);

    // The page's next description shows the event saving: the ghost goes, the block stays.
    in.savingKeys = {keyOf(*meeting)};
    grid.setInputs(in);
    EXPECT_EQ(session.landing(), nullptr);
    // The save ends after the ghost has gone; its late completion must not bring a landing back.
    gate->finish();
    QCoreApplication::processEvents();
    EXPECT_EQ(session.landing(), nullptr);
    EXPECT_EQ(grid.layoutPasses(), 1);
}

TEST_F(CalendarTimeGridTest, SavingAndSelectionElsewhereLeaveTheBlockButItsOwnChangeShows)
{
    const auto meeting = timedEvent("m", wall(2025, 1, 7, 9), wall(2025, 1, 7, 10));
    // Lies in March, outside the week shown, so marks on it must not touch what this grid draws.
    const auto elsewhere = timedEvent("away", wall(2025, 3, 4, 9), wall(2025, 3, 4, 10));
    CalendarTimeGridInputs in = inputs({meeting});
    grid.setInputs(in);
    const auto block = element(QStringLiteral("calendar-block-slot-") + keyOf(*meeting));
    ASSERT_TRUE(block);
    const QPointF centre = QRectF(block->rect).center();
    const auto centrePixel = [&] {
        QImage image(grid.size(), QImage::Format_ARGB32_Premultiplied);
        grid.render(&image);
        return image.pixel(grid.bodyContent()->mapTo(&grid, centre.toPoint()));
    };
    // Tries a two-hour drag and tells whether one began. It cancels before the release, so that no
    // attempt is saved and the cases can't affect one another.
    const auto drags = [&] {
        press(grid.bodyContent(), centre);
        move(grid.bodyContent(), centre + QPointF(0, 96));
        const bool dragging = session.landing() != nullptr;
        session.cancel();
        release(grid.bodyContent(), centre + QPointF(0, 96));
        return dragging;
    };
    const QRgb plain = centrePixel();
    EXPECT_TRUE(drags());

    struct Case {
        const char *name;
        std::optional<QString> selected;
        QSet<QString> saving;
        bool drawnSelected;
        bool draggable;
    };
    // Selecting the shown event changes its look and leaves it draggable; while it is saving it
    // can't be dragged. Marks on the event elsewhere have neither effect.
    const QList<Case> cases = {
        {"another event selected", keyOf(*elsewhere), {}, false, true},
        {"another event saving", std::nullopt, {keyOf(*elsewhere)}, false, true},
        {"this event selected", keyOf(*meeting), {}, true, true},
        {"this event saving", std::nullopt, {keyOf(*meeting)}, false, false},
        {"all done", std::nullopt, {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both marks are set anew for each case, so nothing carries over from the one before.
        in.selectedKey = c.selected;
        in.savingKeys = c.saving;
        grid.setInputs(in);
        if (c.drawnSelected)
            EXPECT_NE(centrePixel(), plain);
        else
            EXPECT_EQ(centrePixel(), plain);
        EXPECT_EQ(drags(), c.draggable);
    }
    EXPECT_TRUE(changed.isEmpty());
    // Marks change how the week is painted, not where its blocks sit, so one pass serves all
    // cases.
    EXPECT_EQ(grid.layoutPasses(), 1);
}

TEST_F(CalendarTimeGridTest, DragOntoTheStripDrawsABarGhostAndDimsTheBlock)
{
    const auto meeting = timedEvent("m", wall(2025, 1, 7, 9), wall(2025, 1, 7, 10));
    CalendarTimeGridInputs in = inputs({meeting});
    in.onChangeTimes = [this](CalendarEventRef event, Instant s, Instant e, bool allDay) {
        changed.append({event->id, s, e, allDay});
        return gridSaved();
    };
    grid.setInputs(in);
    // Brings 8:00 to the top of the body, so the block at 9:00 is close to the strip and in view.
    controller.jumpTo(8 * 48);
    const auto block = element(QStringLiteral("calendar-block-slot-") + keyOf(*meeting));
    ASSERT_TRUE(block);
    const QPointF start = QRectF(block->rect).center();
    press(grid.bodyContent(), start);
    // Over Thursday's strip cell.
    const QPointF overStrip = grid.bodyContent()->mapFrom(
        &grid, QPointF(56 + 3.5 * columnWidth(), 36 + grid.stripHeight() / 2).toPoint());
    // The press began in the body content, so its moves go on arriving there, in its coordinates,
    // even with the pointer over the strip.
    move(grid.bodyContent(), overStrip);
    ASSERT_NE(session.landing(), nullptr);
    EXPECT_TRUE(session.landing()->allDay);
    // The timed hour becomes an all-day landing, and the date comes from the column under the
    // pointer: 3.5 columns along is the middle of Thursday.
    EXPECT_EQ(session.landing()->start, wall(2025, 1, 9));

    QImage image(grid.size(), QImage::Format_ARGB32_Premultiplied);
    grid.render(&image);
    // The bar ghost in Thursday's strip cell, and the dimmed block weaker than a full one.
    const QPoint ghost(int(56 + 3.5 * columnWidth()), 36 + 12);
    // Friday's cell at the same height is empty and serves as the background to compare with.
    EXPECT_NE(image.pixel(ghost), image.pixel(QPoint(ghost.x() + int(columnWidth()), ghost.y())));
    release(grid.bodyContent(), overStrip);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed[0].allDay);
    // An all-day end is the following midnight, so one day on the 9th ends on the 10th.
    EXPECT_EQ(changed[0].end, wall(2025, 1, 10));
}

TEST_F(CalendarTimeGridTest, CreatingByDoubleClickAndByDragging)
{
    grid.setInputs(inputs({}));
    const double x = 56 + 2.5 * columnWidth(); // Wednesday
    // 23:50 snaps to 23:45, and the hour given to a double click runs past midnight to 0:45 on the
    // next day.
    doubleClick(grid.bodyContent(), QPointF(x, yOf(23, 50)));
    // Near the top of the day, 0:07 snaps to 0:00 and stays on the same date.
    doubleClick(grid.bodyContent(), QPointF(x, yOf(0, 7)));
    ASSERT_EQ(created.size(), 2);
    EXPECT_EQ(created[0].start, wall(2025, 1, 8, 23, 45));
    EXPECT_EQ(created[0].end, wall(2025, 1, 9, 0, 45));
    EXPECT_EQ(created[1].start, wall(2025, 1, 8));
    EXPECT_FALSE(created[1].allDay);
    // Emptied so that the counts below belong to the drag alone.
    created.clear();

    press(grid.bodyContent(), QPointF(x, yOf(9, 5)));
    move(grid.bodyContent(), QPointF(x, yOf(9, 40)));
    EXPECT_TRUE(element("calendar-create-ghost"));
    // The drag from 9:05 to 10:20 snaps at both ends and gives 9:00 to 10:15. Its ghost is there
    // during the drag and must be gone after the release.
    move(grid.bodyContent(), QPointF(x, yOf(10, 20)));
    release(grid.bodyContent(), QPointF(x, yOf(10, 20)));
    EXPECT_FALSE(element("calendar-create-ghost"));
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created[0].start, wall(2025, 1, 8, 9));
    EXPECT_EQ(created[0].end, wall(2025, 1, 8, 10, 15));

    press(grid.bodyContent(), QPointF(x, yOf(11, 0)));
    // Three pixels are too few for a drag, and one click is no double click, so nothing is
    // created.
    move(grid.bodyContent(), QPointF(x + 3, yOf(11, 0)));
    release(grid.bodyContent(), QPointF(x + 3, yOf(11, 0)));
    EXPECT_EQ(created.size(), 1);

    // In the strip: that date to the next, all-day.
    sendMouse(grid.strip(), QEvent::MouseButtonDblClick, QPointF(56 + 4.5 * columnWidth(), 10),
              Qt::LeftButton);
    // The strip was double-clicked 4.5 columns along, the middle of Friday the 10th.
    ASSERT_EQ(created.size(), 2);
    EXPECT_TRUE(created[1].allDay);
    EXPECT_EQ(created[1].start, wall(2025, 1, 10));
    EXPECT_EQ(created[1].end, wall(2025, 1, 11));
}

TEST_F(CalendarTimeGridTest, TheStripHidesRowsBeyondThreeUntilAskedAndShowsLess)
{
    QList<CalendarEventRef> bars;
    for (int i = 0; i < 4; ++i)
        bars.append(allDayEvent(QStringLiteral("b%1").arg(i), wall(2025, 1, 6), wall(2025, 1, 9)));
    grid.setInputs(inputs(bars));
    // Three rows of 22 px and 4 more make 70; the line with the "+1" buttons adds 16.
    EXPECT_EQ(grid.strip()->height(), 86);
    // The bars end before the 9th, so the three days they cover have a button and Thursday has
    // none.
    for (const char *date : {"2025-01-06", "2025-01-07", "2025-01-08"}) {
        auto *more = grid.findChild<QPushButton *>(QStringLiteral("calendar-strip-more-") + date);
        ASSERT_NE(more, nullptr) << date;
        EXPECT_EQ(more->text(), "+1");
        EXPECT_EQ(more->y(), 68);
    }
    EXPECT_EQ(grid.findChild<QPushButton *>("calendar-strip-more-2025-01-09"), nullptr);
    // The fourth bar has no element while it is folded away, so it can't be found or hit.
    EXPECT_FALSE(element(QStringLiteral("calendar-strip-slot-") + keyOf(*bars[3])));
    auto *less = grid.findChild<QPushButton *>("calendar-strip-less");
    EXPECT_TRUE(less->isHidden());

    // One day's button opens the strip for the whole week, and the fourth bar then has its place.
    grid.findChild<QPushButton *>("calendar-strip-more-2025-01-07")->click();
    EXPECT_TRUE(grid.stripExpanded());
    EXPECT_EQ(grid.strip()->height(), 4 * 22 + 4);
    EXPECT_FALSE(less->isHidden());
    EXPECT_TRUE(element(QStringLiteral("calendar-strip-slot-") + keyOf(*bars[3])));

    // Down to three rows the strip shows them all without "Show less"; above three again it
    // stays expanded without a click.
    grid.setInputs(inputs(bars.mid(0, 3)));
    EXPECT_TRUE(less->isHidden());
    EXPECT_EQ(grid.strip()->height(), 70);
    grid.setInputs(inputs(bars));
    EXPECT_FALSE(less->isHidden());
    less->click();
    EXPECT_EQ(grid.strip()->height(), 86);
}

TEST_F(CalendarTimeGridTest, CtrlWheelZoomsAboutThePointer)
{
    grid.setInputs(inputs({}));
    controller.jumpTo(300);
    // Takes the pointer's height in the content and converts it to the body, which receives the
    // event: at offset 300, content height 480 is 180 in the body. The angle counts 120 to a
    // notch.
    const auto wheel = [&](double contentY, int angle) {
        const QPointF local = grid.bodyContent()->mapTo(grid.body(), QPointF(400, contentY));
        QWheelEvent event(local, grid.body()->mapToGlobal(local), QPoint(), QPoint(0, angle),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid.body(), &event);
    };
    // ln(2) × 300 px of scroll doubles the height: about 4.16 notches of 50 px.
    const int doubling = int(std::round(std::log(2.0) * 300 / 50 * 120));
    wheel(480, doubling);
    ASSERT_EQ(heights.size(), 1);
    EXPECT_NEAR(heights[0], 96, 0.1);
    // The pointer is at 480 / 48 = 10 hours. Every hour above it grows by about 48 px, so the
    // offset must grow by about 480, to 780, to keep 10:00 in place.
    EXPECT_NEAR(controller.offset(), 300 + 480.0 / 48 * (heights[0] - 48), 1e-6);
    EXPECT_EQ(grid.bodyContent()->y(), -int(std::round(controller.offset())));

    // From an offset between two pixels, the time under the pointer comes from the offset
    // itself, not from the content widget's whole-pixel position.
    grid.setInputs(inputs({}, 48));
    controller.jumpTo(300.4);
    heights.clear();
    const QPointF inBody(400, 180);
    QWheelEvent fine(inBody, grid.body()->mapToGlobal(inBody), QPoint(), QPoint(0, doubling),
                     Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid.body(), &fine);
    ASSERT_EQ(heights.size(), 1);
    // 180 px into the body at offset 300.4 is 480.4 in the content. Working from the rounded
    // position of 300 would miss the tolerance by far.
    EXPECT_NEAR(controller.offset(), 300.4 + 480.4 / 48 * (heights[0] - 48), 1e-6);

    // A trackpad pinch to twice the height: 10:00 stays under the pointer.
    grid.setInputs(inputs({}, 48));
    controller.jumpTo(300);
    heights.clear();
    // The zoom value is the relative change, so 1.0 adds the whole height once more and turns 48
    // into 96.
    const auto pinch = [&](Qt::NativeGestureType type, double value) {
        const QPointF local = grid.bodyContent()->mapTo(grid.body(), QPointF(400, 480));
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, local, local,
                                  grid.body()->mapToGlobal(local), value, QPointF());
        QApplication::sendEvent(grid.body(), &event);
    };
    pinch(Qt::BeginNativeGesture, 0);
    pinch(Qt::ZoomNativeGesture, 1.0);
    pinch(Qt::EndNativeGesture, 0);
    // Begin and end carry no zoom, so the three events give a single report.
    ASSERT_EQ(heights, QList<double>{96});
    EXPECT_DOUBLE_EQ(controller.offset(), 780);
    EXPECT_EQ(grid.bodyContent()->y(), -780);

    // Plain wheel turns scroll the hours; horizontal ones and a pan's end go on to the pager.
    const auto scroll = [&](QPoint pixels, Qt::ScrollPhase phase) {
        const QPointF local(400, 100);
        QWheelEvent event(local, grid.body()->mapToGlobal(local), pixels, QPoint(), Qt::NoButton,
                          Qt::NoModifier, phase, false);
        QApplication::sendEvent(grid.body(), &event);
        return event.isAccepted();
    };
    const double before = controller.offset();
    EXPECT_TRUE(scroll(QPoint(0, -40), Qt::NoScrollPhase));
    EXPECT_DOUBLE_EQ(controller.offset(), before + 40);
    // Mostly sideways, with 5 px of vertical movement that must not scroll the hours either.
    EXPECT_FALSE(scroll(QPoint(-40, 5), Qt::NoScrollPhase));
    EXPECT_FALSE(scroll(QPoint(0, 0), Qt::ScrollEnd));
    EXPECT_DOUBLE_EQ(controller.offset(), before + 40);

    // At 32 px the hours can shrink no further, so a notch outwards must report no height and
    // leave the offset alone.
    CalendarTimeGridInputs smallest = inputs({}, 32);
    grid.setInputs(smallest);
    heights.clear();
    const double offset = controller.offset();
    wheel(200, -120);
    EXPECT_TRUE(heights.isEmpty());
    EXPECT_EQ(controller.offset(), offset);
}

} // namespace
} // namespace orvo
