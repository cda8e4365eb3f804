// The demo control plane's calendar service read and changed through the real client over HTTPS:
// the listings the calendar controller loads, and the writes it sends.
#include "core/clock.h"
#include "models/control_plane_settings.h"
#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/calendar_layout.h"
#include "services/calendar/calendar_view_prefs.h"
#include "services/calendar/mac_calendar_controller.h"
#include "services/calendar/mac_calendar_sync.h"
#include "services/control_plane/calendar/account_calendar.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "ui/widgets/calendar/calendar_month_view.h"
#include "ui/widgets/calendar/calendar_pager.h"
#include "ui/widgets/calendar/calendar_time_grid.h"
#include "ui/widgets/calendar/calendar_year_view.h"

#include "calendar/mac_calendar_bridge.h"

#include "demo_routes.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/fake_mac_calendar_host.h"
#include "support/local_zone.h"
#include "support/private_calendar_store.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QMap>
#include <QPushButton>
#include <QSet>
#include <QTimeZone>

#include "ui/design/theme.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvo {
namespace {

// The same password is given to the demo routes and to the login, so the two cannot drift apart.
// kDemoWork is the connection id under which the tests address the service directly, past the
// controller.
const QString kDemoCalendarPassword = QStringLiteral("demo-calendar-password");
const QString kDemoWork = QStringLiteral("e3a1c5d7-2b4f-4e6a-8c0d-1f3b5d7e9a2c");

// The demo service on a fixed clock in Berlin, a gateway signed in to it, and the real calendar
// controller over that gateway.
class DemoCalendarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::DemoRoutesOptions options;
        options.password = kDemoCalendarPassword;
        // The service reads the time through this callback on each use, so nowMs decides what it
        // takes as now. The client's clock is a separate member set to the same instant; a test
        // that moves one has to move the other.
        options.clock = [this] { return nowMs; };
        test::installDemoRoutes(server, options);
        HttpOrvoAuthApi auth;
        const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        // Signs in over HTTPS with the server's own certificate in the settings, and the gateway
        // is built from the token this returns. await runs the asynchronous call to its end, so
        // the gateway is ready when SetUp returns.
        const OrvoAuthSession session =
            test::await(auth.login(settings, QStringLiteral("demo"), kDemoCalendarPassword));
        gateway = std::make_shared<HttpControlPlaneGateway>(session.accessToken(), settings);
    }
    void TearDown() override
    {
        // Tests that speak only to the gateway never make a controller, hence the check. Disposing
        // and dropping it here happens before the members it uses, the clock and the gateway, are
        // destroyed.
        if (controller)
            controller->dispose();
        controller.reset();
    }

    // Builds the controller but does not wait for its first load. Tests therefore follow this call
    // with a wait on the events they need.
    void makeController()
    {
        controller = std::make_unique<AccountCalendarController>(
            true, [] { return true; },
            std::make_shared<FileCalendarViewPrefs>(QStringLiteral("https://demo|demo")),
            [gateway = gateway](std::function<QCoro::Task<>(AccountCalendarGateway &)> step) {
                // The controller hands over a step and this runs it on the signed-in gateway's
                // calendar part. The lambda holds its own shared pointer, so the gateway lives as
                // long as the controller can still ask for it.
                return step(gateway->calendar());
            },
            &clock);
    }

    // Collects each loaded occurrence with the title, so a weekday series yields five entries for
    // one week. The list is empty while loading, which the waits make use of.
    QList<CalendarEventRef> shownTitled(const QString &title) const
    {
        QList<CalendarEventRef> found;
        for (const CalendarEventRef &event : controller->events()) {
            if (event->title == title)
                found.append(event);
        }
        return found;
    }

    // Asks the service directly, so a test can look at months the controller has not loaded and
    // can check what was stored, not what the controller shows.
    QList<AccountCalendarEvent> listed(const QString &calendarId, Instant start, Instant end)
    {
        return test::await(gateway->calendar().listCalendarEvents(kDemoWork, calendarId, start, end,
                                                                  std::nullopt, 100))
            .events;
    }

    // The zone and the directories come first, so they are in place before the other members are
    // constructed and are restored only after those are gone. Pinning Berlin keeps the local times
    // expected below independent of the machine.
    test::PinnedLocalZone zone{"Europe/Berlin"};
    test::ScopedAppDirectories directories;
    // Friday 15 January 2027, 09:00 in Berlin.
    qint64 nowMs = 1'800'000'000'000;
    // Stands still unless a test moves it, so "now" and the shown week do not depend on when the
    // tests run.
    ManualClock clock{Instant::fromMillis(1'800'000'000'000, true)};
    test::FakeControlPlane server;
    std::shared_ptr<HttpControlPlaneGateway> gateway;
    std::unique_ptr<AccountCalendarController> controller;
};

TEST_F(DemoCalendarTest, AWeekShowsTheSeriesAndTheZonedMeeting)
{
    makeController();
    // The four calendars of the three connections, every one listed for the week.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return shownTitled(QStringLiteral("Team stand-up")).size() == 5; }, 15000));
    EXPECT_EQ(controller->sources().size(), 4);
    EXPECT_TRUE(controller->calendarErrors().isEmpty());

    const QList<CalendarEventRef> standUps = shownTitled(QStringLiteral("Team stand-up"));
    // Sets are used so that repeated values collapse: five occurrences filling five weekdays means
    // exactly one per day, and a single entry in series means they all belong together.
    QSet<int> weekdays;
    QSet<QString> series;
    for (const CalendarEventRef &event : standUps) {
        EXPECT_TRUE(event->recurring);
        // A missing series id becomes an empty string, which then stands in the set as a second
        // value and fails the comparison below.
        series.insert(event->seriesId.value_or(QString()));
        const Instant local = event->startsAt().toLocal();
        weekdays.insert(local.date().dayOfWeek());
        // The time is compared after conversion to local time, which the pinned zone makes
        // Berlin's.
        EXPECT_EQ(local.time(), QTime(9, 30));
    }
    EXPECT_EQ(weekdays, (QSet<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(series, QSet<QString>{QStringLiteral("evt-standup")});

    // The meeting is waited for separately, since the stand-ups being there does not prove that
    // the other calendars have been loaded.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return shownTitled(QStringLiteral("Call with the Boston office")).size() == 1; }));
    const CalendarEventRef boston =
        shownTitled(QStringLiteral("Call with the Boston office")).front();
    EXPECT_EQ(boston->timeZone, QStringLiteral("America/New_York"));
    EXPECT_TRUE(boston->timeZoneSet);
    // One instant is read in two zones. In January New York is at UTC-5 and Berlin at UTC+1, so
    // 11:00 there is 16:00 UTC and 17:00 here. An event stored with the right zone name but the
    // wrong instant would fail one of the two checks.
    const QDateTime inNewYork =
        QDateTime::fromMSecsSinceEpoch(boston->startsAt().millis(), QTimeZone("America/New_York"));
    EXPECT_EQ(inNewYork.time(), QTime(11, 0));
    EXPECT_EQ(boston->startsAt().toLocal().time(), QTime(17, 0));
}

TEST_F(DemoCalendarTest, TheWeekPagerShowsTheDemoWeek)
{
    makeController();
    // The events are copied once below, so everything the checks look for has to be loaded first;
    // a later arrival would not reach the pager.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return shownTitled(QStringLiteral("Team stand-up")).size() == 5 &&
                   shownTitled(QStringLiteral("Nordic Design Week")).size() == 1 &&
                   shownTitled(QStringLiteral("Call with the Boston office")).size() == 1;
        },
        15000));
    QHash<QString, std::uint32_t> colors;
    for (const CalendarSource &source : controller->sources())
        colors.insert(source.key(), source.color());
    // A shared, constant snapshot that each page built by the pager can hold without copying the
    // list.
    const auto events = std::make_shared<const QList<CalendarEventRef>>(controller->events());

    // The session and the pager's controller are declared before the pager and so outlive it. The
    // pager and its grids keep plain pointers to them.
    CalendarDragSession session(clock);
    CalendarPagerController pagerController;
    CalendarPager pager(clock);
    pager.resize(1200, 1000);
    CalendarPagerInputs in;
    in.view = CalendarView::week;
    in.anchor = controller->anchor();
    in.controller = &pagerController;
    // The pages use 80 pixels per hour, so 8 * 80 = 640 scrolls the view down to 08:00. This 80
    // has to agree with the hourHeight set in the page builder.
    in.initialVerticalOffset = 8 * 80;
    // The pager passes a page it already has, to be filled again, or null when a new one is
    // needed. The lambda captures by reference, so the colours, the events and the session must
    // live as long as the pager calls it.
    in.pageBuilder = [&](QWidget *existing, Instant anchor,
                         CalendarScrollController *vertical) -> QWidget * {
        // The cast needs no check because this builder is the only source of the pager's pages and
        // it makes nothing but time grids.
        auto *grid =
            existing ? static_cast<CalendarTimeGrid *>(existing) : new CalendarTimeGrid(clock);
        CalendarTimeGridInputs page;
        // The days come from the anchor of the page being built, not from the controller's, so a
        // neighbouring page gets its own week.
        page.days = weekDays(anchor);
        page.events = events;
        page.colorFor = [&](const AccountCalendarEvent &event) {
            // The lookup rebuilds the form of CalendarSource::key(), connection id, slash,
            // calendar id. If the two differed, each event would silently get the fallback colour.
            return colors.value(event.connectionId + u'/' + event.calendarId, 0xFF0A84FF);
        };
        page.canEdit = [](const AccountCalendarEvent &event) { return !event.readOnly; };
        page.hourHeight = 80;
        page.verticalController = vertical;
        page.dragSession = &session;
        page.display.use24HourTime = true;
        grid->setInputs(page);
        return grid;
    };
    pager.setInputs(in);
    pager.show();
    // Lets the pager lay out and build its pages, which the element rectangles below depend on.
    QCoreApplication::processEvents();

    auto *grid = qobject_cast<CalendarTimeGrid *>(pager.pageWidget(pager.currentPage()));
    ASSERT_TRUE(grid);
    // Gives no value both when the event is not loaded and when the grid has no block for it, so
    // one assertion covers the two cases.
    const auto slotOf = [&](const QString &title) -> std::optional<CalendarGridElement> {
        const QList<CalendarEventRef> found = shownTitled(title);
        if (found.isEmpty())
            return std::nullopt;
        return grid->element(QStringLiteral("calendar-block-slot-") +
                             AccountCalendarController::eventKey(*found.front()));
    };
    // The overlapping meetings stand side by side.
    const auto crit = slotOf(QStringLiteral("Design crit"));
    const auto proof = slotOf(QStringLiteral("Proof check with the printer"));
    ASSERT_TRUE(crit && proof);
    // The rectangles may not even touch: one has to end before the other starts, which shows they
    // share the column's width instead of covering each other.
    EXPECT_LT(crit->rect.right(), proof->rect.left());
    // Four all-day rows: the fourth is counted on its days.
    EXPECT_TRUE(grid->findChild<QPushButton *>(QStringLiteral("calendar-strip-more-2027-01-13")));
    // Travel and zone elements are keyed by the event's plain id, while the block slots above use
    // eventKey.
    EXPECT_TRUE(
        grid->element(QStringLiteral("calendar-travel-") +
                      shownTitled(QStringLiteral("Client workshop at Bergco")).front()->id));
    // The line is drawn only because the fixed clock, Friday 15 January, falls inside the shown
    // week.
    EXPECT_TRUE(grid->element(QStringLiteral("calendar-now-line")));
    EXPECT_TRUE(
        grid->element(QStringLiteral("calendar-block-zone-") +
                      shownTitled(QStringLiteral("Call with the Boston office")).front()->id));

    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Checked only after all the expectations, so the picture is an extra of the docs run and has
    // no part in the ordinary test.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(
            pager.grab().toImage().save(sourceDir + QStringLiteral("/docs/calendar-week.png")));
    }
}

TEST_F(DemoCalendarTest, AnOccurrenceMovesAloneAndASeriesSplitsFromOneOn)
{
    makeController();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return shownTitled(QStringLiteral("Team stand-up")).size() == 5; }, 15000));
    // Picked by its date, since the order of the controller's list is not something the test
    // should rely on.
    CalendarEventRef wednesday;
    for (const CalendarEventRef &event : shownTitled(QStringLiteral("Team stand-up"))) {
        if (event->startsAt().toLocal().date() == QDate(2027, 1, 13))
            wednesday = event;
    }
    ASSERT_TRUE(wednesday);
    // Moves the occurrence from 09:30 to 10:30 and keeps its quarter of an hour. The span
    // thisEvent limits the change to this date.
    test::await(controller->changeEventTimes(*wednesday, localDateTime(2027, 1, 13, 10, 30),
                                             localDateTime(2027, 1, 13, 10, 45), false,
                                             CalendarSpan::thisEvent));
    // Keyed by date, so the size of five shows that no weekday lost its stand-up, and the loop can
    // expect 10:30 on the 13th and 09:30 on the others.
    QMap<QDate, QTime> standUps;
    QSet<QString> series;
    for (const CalendarEventRef &event : shownTitled(QStringLiteral("Team stand-up"))) {
        standUps.insert(event->startsAt().toLocal().date(), event->startsAt().toLocal().time());
        series.insert(event->seriesId.value_or(QString()));
    }
    EXPECT_EQ(standUps.size(), 5);
    for (auto it = standUps.cbegin(); it != standUps.cend(); ++it)
        EXPECT_EQ(it.value(), it.key() == QDate(2027, 1, 13) ? QTime(10, 30) : QTime(9, 30))
            << it.key().toString(Qt::ISODate).toStdString();
    // The moved occurrence is an exception within its series, not a new event, so there is still
    // one series id.
    EXPECT_EQ(series, QSet<QString>{QStringLiteral("evt-standup")});

    // The review of the second Tuesday, renamed from this one on.
    const QList<CalendarEventRef> reviews = shownTitled(QStringLiteral("Monthly studio review"));
    // The week holds one review, on Tuesday 12 January. It lies in the middle of the series, so
    // there are occurrences before and after the split to compare.
    ASSERT_EQ(reviews.size(), 1);
    // A copy, because the controller's events change with the update and the old series id is
    // still needed for the comparison afterwards.
    const AccountCalendarEvent review = *reviews.front();
    // The update carries all of these fields, so the unchanged ones are filled in from the event
    // and only the title differs.
    CalendarEventFields fields;
    fields.title = QStringLiteral("Studio review");
    fields.description = review.description;
    fields.location = review.location;
    fields.start = review.start;
    fields.end = review.end;
    const AccountCalendarEvent saved =
        test::await(controller->updateEvent(review, fields, CalendarSpan::future));
    // Changing this and the future occurrences divides the series in two: the earlier part keeps
    // its id and title, the later part gets an id of its own.
    EXPECT_TRUE(saved.split);
    EXPECT_NE(saved.seriesId, review.seriesId);
    EXPECT_EQ(shownTitled(QStringLiteral("Studio review")).size(), 1);
    EXPECT_TRUE(shownTitled(QStringLiteral("Monthly studio review")).isEmpty());
    // Lists one month from its first day to the first of the next. For December 2026 the end is
    // month 12 % 12 + 1 = 1 of 2027; for February it is month 3 of the same year.
    const auto titlesIn = [&](int year, int month) {
        QStringList titles;
        for (const AccountCalendarEvent &event :
             listed(QStringLiteral("work-primary"), localDateTime(year, month, 1),
                    localDateTime(month == 12 ? year + 1 : year, month % 12 + 1, 1))) {
            // The lower-case word occurs in both the old and the new title, so an occurrence that
            // kept the wrong name would appear in the list and not be missed.
            if (event.title.contains(QStringLiteral("review")))
                titles.append(event.title);
        }
        return titles;
    };
    // One month on each side of the split: December, before it, still has the old title, and
    // February, after it, has the new one. Each list holds one entry, so the split neither lost
    // nor doubled an occurrence.
    EXPECT_EQ(titlesIn(2026, 12), QStringList{"Monthly studio review"});
    EXPECT_EQ(titlesIn(2027, 2), QStringList{"Studio review"});
}

TEST_F(DemoCalendarTest, ChangesAreKeptAsARealServiceKeepsThem)
{
    // Midnight on two Mondays in Berlin, bounding the week in which the event on the 13th is
    // looked for.
    const Instant monday = localDateTime(2027, 1, 11);
    const Instant nextMonday = localDateTime(2027, 1, 18);
    // Stays the same for both creations, as when a client repeats a request whose answer it never
    // received.
    const QString operation = QStringLiteral("5b0f6a4e-3c2d-4e1f-9a8b-7c6d5e4f3a2b");

    // A creation sent twice with one operation id makes one event.
    CalendarEventFields fields;
    fields.title = QStringLiteral("Print proof review");
    fields.start = QStringLiteral("2027-01-13T15:00:00.000+01:00");
    fields.end = QStringLiteral("2027-01-13T15:30:00.000+01:00");
    const AccountCalendarEvent made = test::await(gateway->calendar().createCalendarEvent(
        kDemoWork, QStringLiteral("work-primary"), operation, fields));
    const AccountCalendarEvent again = test::await(gateway->calendar().createCalendarEvent(
        kDemoWork, QStringLiteral("work-primary"), operation, fields));
    // The repeated call succeeds and returns the first event. Counting in the listing as well
    // rules out a second event stored under another id.
    EXPECT_EQ(again.id, made.id);
    int copies = 0;
    for (const AccountCalendarEvent &event :
         listed(QStringLiteral("work-primary"), monday, nextMonday))
        copies += event.title == fields.title ? 1 : 0;
    EXPECT_EQ(copies, 1);

    // An update against a stale version is a conflict; with the current one it is kept.
    fields.title = QStringLiteral("Print proof review with Priya");
    // The stale update has to throw. If it returns, ADD_FAILURE records that without ending the
    // test, so the steps after it still run.
    try {
        test::await(gateway->calendar().updateCalendarEvent(
            kDemoWork, QStringLiteral("work-primary"), made.id, QStringLiteral("\"0\""), fields));
        ADD_FAILURE() << "a stale version was taken";
    } catch (const ControlPlaneException &error) {
        // The exception type covers other failures of the service too, so the test asks
        // specifically for the calendar conflict.
        EXPECT_TRUE(error.isCalendarConflict());
    }
    // made.etag is still accepted here, which also shows that the refused update did not change
    // the stored version.
    const AccountCalendarEvent renamed = test::await(gateway->calendar().updateCalendarEvent(
        kDemoWork, QStringLiteral("work-primary"), made.id, made.etag, fields));
    EXPECT_EQ(renamed.title, fields.title);
    // Each kept change gives the event a new version. The deletion below therefore has to send
    // renamed.etag, as made.etag is stale by now.
    EXPECT_NE(renamed.etag, made.etag);

    // Deleting it with its version removes it.
    test::await(gateway->calendar().deleteCalendarEventReporting(
        kDemoWork, QStringLiteral("work-primary"), made.id, renamed.etag));
    for (const AccountCalendarEvent &event :
         listed(QStringLiteral("work-primary"), monday, nextMonday))
        EXPECT_NE(event.id, made.id);
}

// Saves the view as a picture of the README when the docs pictures are being made.
void saveDemoCalendarPicture(QWidget &view, const char *name)
{
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") != QStringLiteral("1") ||
        sourceDir.isEmpty())
        return;
    // Saving fails when the directory is missing, so it is created before the picture is written.
    QDir(sourceDir).mkpath(QStringLiteral("docs"));
    EXPECT_TRUE(view.grab().toImage().save(sourceDir + QStringLiteral("/docs/") +
                                           QString::fromLatin1(name)));
}

TEST_F(DemoCalendarTest, TheMonthViewShowsTheDemoMonth)
{
    // The picture shows the views as the window draws them: on the design theme.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    makeController();
    // Switches the controller from the week to the month around the 15th, which makes it load a
    // wider range.
    controller->showAt(CalendarView::month, localDateTime(2027, 1, 15));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // A week has five stand-ups, so twenty cannot be reached before the month's range is
            // there; January 2027 has 21 weekdays. Waiting just for some stand-up would pass on
            // the week loaded first.
            return shownTitled(QStringLiteral("Team stand-up")).size() >= 20 &&
                   shownTitled(QStringLiteral("Nordic Design Week")).size() == 1;
        },
        15000));
    // Taken after the wait, when the sources are known, and in the same key form that colorFor
    // puts together below.
    QHash<QString, std::uint32_t> colors;
    for (const CalendarSource &source : controller->sources())
        colors.insert(source.key(), source.color());
    CalendarMonthView view(clock);
    view.resize(1200, 925);
    CalendarMonthViewInputs in;
    in.anchor = controller->anchor();
    in.events = std::make_shared<const QList<CalendarEventRef>>(controller->events());
    in.colorFor = [&](const AccountCalendarEvent &event) {
        return colors.value(event.connectionId + u'/' + event.calendarId, 0xFF0A84FF);
    };
    in.canEdit = [](const AccountCalendarEvent &event) { return !event.readOnly; };
    in.display.use24HourTime = true;
    view.setInputs(in);
    view.show();
    QCoreApplication::processEvents();

    // The month view names an event's chips by its event key, and an event of several days has a
    // chip with that same name in each cell.
    const QString week = AccountCalendarController::eventKey(
        *shownTitled(QStringLiteral("Nordic Design Week")).front());
    int cellsWithWeek = 0;
    // isVisible() adds 0 or 1, so chips that exist but are hidden for lack of room do not count.
    for (QWidget *chip : view.findChildren<QWidget *>(week))
        cellsWithWeek += chip->isVisible();
    EXPECT_GE(cellsWithWeek, 3);
    int more = 0;
    // The names end in a date, so the lines are found by their prefix. One visible line is enough
    // to show that a full day collapses its surplus events.
    for (QWidget *line : view.findChildren<QWidget *>()) {
        if (line->objectName().startsWith(QStringLiteral("month-more-")) && line->isVisible())
            ++more;
    }
    EXPECT_GE(more, 1);
    EXPECT_TRUE(view.findChild<QWidget *>(QStringLiteral("month-cell-2027-01-15")));
    // The view's title is the first of the month although the anchor is the 15th.
    EXPECT_EQ(view.title(), localDateTime(2027, 1, 1));
    saveDemoCalendarPicture(view, "calendar-month.png");
}

TEST_F(DemoCalendarTest, TheYearViewDotsTheDemoYear)
{
    // The picture shows the views as the window draws them: on the design theme.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    makeController();
    controller->showAt(CalendarView::year, localDateTime(2027, 1, 15));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            // A month view of six weeks would hold at most 6 * 5 = 30 stand-ups, so forty can come
            // only from the year. Four reviews of a monthly series likewise reach over at least
            // four months.
            return shownTitled(QStringLiteral("Team stand-up")).size() >= 40 &&
                   shownTitled(QStringLiteral("Monthly studio review")).size() >= 4;
        },
        20000));
    // The year view takes a number per day and not the events, so they are counted once here and
    // shared as a constant map.
    const auto counts =
        std::make_shared<const std::map<QDate, int>>(eventDayCounts(controller->events()));
    CalendarYearView view(clock);
    view.resize(1200, 900);
    CalendarYearViewInputs in;
    in.anchor = controller->anchor();
    in.dayCounts = counts;
    view.setInputs(in);
    view.show();
    QCoreApplication::processEvents();
    // The busy Wednesday of the demo week has a bright dot.
    QWidget *busy = view.findChild<QWidget *>(QStringLiteral("year-dot-2027-01-13"));
    ASSERT_TRUE(busy);
    EXPECT_TRUE(busy->isVisible());
    // The dot's strength is read from a property, which spares the test from comparing painted
    // colours.
    EXPECT_TRUE(busy->property("bright").toBool());
    EXPECT_TRUE(view.findChild<QWidget *>(QStringLiteral("year-block-2027")));
    saveDemoCalendarPicture(view, "calendar-year.png");
}

// Sharing this computer's calendars against the demo service, with the host answered by a fake:
// the share becomes the "mac" connection, and the bot's change reaches the host and is reported.
TEST_F(DemoCalendarTest, ASharedPairListsAsThisComputersConnectionAndTheBotsChangeIsApplied)
{
    // The fake host, the bridge and the controller all work through this messenger, so it is
    // declared first and destroyed last.
    HostMessenger messenger;
    test::FakeMacCalendarHost host(messenger);
    // The host offers three calendars and only two are shared below, so the test can also see that
    // the third stays out. The one event runs from 14:00 to 15:00 UTC, which is 15:00 to 16:00 in
    // Berlin.
    host.grant({test::macCalendarMap("work-mac", "Work", true, "iCloud"),
                test::macCalendarMap("home-mac", "Home", true, "iCloud"),
                test::macCalendarMap("birthdays", "Birthdays", false)},
               {QVariantMap{{"id", "mac-e1"},
                            {"calendar_id", "work-mac"},
                            {"title", "Dentist"},
                            {"all_day", false},
                            {"start", "2027-01-15T14:00:00Z"},
                            {"end", "2027-01-15T15:00:00Z"},
                            {"time_zone", "Europe/Berlin"}}});
    MacCalendarController mac(std::make_shared<MethodChannelMacCalendarBridge>(&messenger));
    // Here each step gets the whole gateway, unlike the account calendar's runner, which passes
    // only the calendar part. The captured pointer keeps the gateway alive meanwhile.
    mac.setRequestRunner(
        [gateway = gateway](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
            return step(*gateway);
        });
    mac.setPrefs(std::make_shared<FileMacCalendarPrefs>(QStringLiteral("https://demo|demo")));
    mac.setClock(clock);

    test::await(mac.share({QStringLiteral("work-mac"), QStringLiteral("home-mac")}));
    // The first pass applied the queued change and reported it; its push followed.
    ASSERT_TRUE(test::processEventsUntil([&] {
        // sync() is null until sharing has begun, so it is checked first. Both flags can be down
        // for a moment between the applied change and the push that follows; the second
        // "calendars" call shows that the follow-up has taken place.
        return mac.sync() && !mac.sync()->applying() && !mac.sync()->pushing() &&
               host.count(QStringLiteral("calendars")) >= 2;
    }, 15000));
    // Exactly one call: a change applied twice would put the bot's event into the user's calendar
    // twice.
    ASSERT_EQ(host.count(QStringLiteral("apply")), 1);
    const QVariantMap change = host.callsOf(QStringLiteral("apply")).at(0).arguments.toMap();
    EXPECT_EQ(change.value("kind"), QVariant("create"));
    EXPECT_EQ(change.value("calendar_id"), QVariant("work-mac"));
    EXPECT_EQ(change.value("payload").toMap().value("title"),
              QVariant("Prep for the quarterly review"));
    ASSERT_TRUE(mac.status());
    EXPECT_TRUE(mac.status()->connected);
    // Nothing pending means the service has been told of the applied change and will not offer it
    // again.
    EXPECT_EQ(mac.status()->pending, 0);
    EXPECT_EQ(mac.status()->calendarIds, (QStringList{"work-mac", "home-mac"}));

    makeController();
    controller->setMacCalendarController(&mac);
    // Reads the connections again and waits for the answer, so the sources checked next include
    // the new one.
    test::await(controller->refreshConnections());
    QStringList macCalendars;
    for (const CalendarSource &source : controller->sources()) {
        // Filters by provider, since the demo's own calendars stand in the same list. The result
        // also confirms the order of the shared calendars and that Birthdays is absent.
        if (source.connection.provider == QLatin1String("mac"))
            macCalendars << source.calendar.name;
    }
    EXPECT_EQ(macCalendars, (QStringList{"Work", "Home"}));

    // Stopping removes the connection again.
    test::await(mac.stopSharing());
    // The controller keeps the connections it last read, so the removal shows only after another
    // refresh.
    test::await(controller->refreshConnections());
    for (const AccountCalendarConnection &connection : controller->connections())
        EXPECT_NE(connection.provider, QStringLiteral("mac"));
    // Ends the controller's work while the messenger and the fake host it speaks to still exist.
    mac.dispose();
}

// The same over the host's own bridge and a private calendar store: the two shared calendars'
// occurrences reach the demo service, and the bot's scripted change lands in the store.
TEST_F(DemoCalendarTest, SharingTwoStoreCalendarsPushesTheirOccurrencesAndTheBotsChangeLands)
{
    // Stands before the first calendar is added, so the requirement is settled before the test
    // writes to a store.
    ORVO_REQUIRE_PRIVATE_CALENDAR_STORE();
    const QString work = test::addTestCalendar(QStringLiteral("Work"));
    const QString home = test::addTestCalendar(QStringLiteral("Home"), QStringLiteral("#33aa55"));
    ASSERT_FALSE(work.isEmpty());
    ASSERT_FALSE(home.isEmpty());
    test::TestCalendarWriter writer;
    // A calendar just added may not be reachable yet, so the writer waits for both before it adds
    // events.
    ASSERT_TRUE(writer.waitFor(work));
    ASSERT_TRUE(writer.waitFor(home));
    // The time is given in UTC: 14:00Z is 15:00 in Berlin, the value expected at the end.
    // iCalendar lines end in CRLF.
    writer.add(work, QStringLiteral("BEGIN:VEVENT\r\nUID:dentist\r\nSUMMARY:Dentist\r\n"
                                    "DTSTART:20270115T140000Z\r\nDTEND:20270115T150000Z\r\n"
                                    "END:VEVENT\r\n"));
    // This one is given in Berlin time with a weekly rule for Monday and Thursday, so the shown
    // week has it on the 11th and the 14th, both at 18:00. Together the two events cover both ways
    // of stating a time and the expansion of a series.
    writer.add(home, QStringLiteral("BEGIN:VEVENT\r\nUID:yoga\r\nSUMMARY:Yoga\r\n"
                                    "DTSTART;TZID=Europe/Berlin:20270111T180000\r\n"
                                    "DTEND;TZID=Europe/Berlin:20270111T190000\r\n"
                                    "RRULE:FREQ=WEEKLY;BYDAY=MO,TH\r\nEND:VEVENT\r\n"));

    HostMessenger messenger;
    // Takes the place of the fake host: it answers the same messenger calls, but from the store
    // the writer has filled.
    host::MacCalendarBridge hostBridge(messenger);
    MacCalendarController mac(std::make_shared<MethodChannelMacCalendarBridge>(&messenger));
    mac.setRequestRunner(
        [gateway = gateway](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
            return step(*gateway);
        });
    mac.setPrefs(std::make_shared<FileMacCalendarPrefs>(QStringLiteral("https://demo|demo")));
    mac.setClock(clock);
    test::await(mac.share({work, home}));
    ASSERT_TRUE(test::processEventsUntil([&] {
        // Waits for the sync to be idle and for the service to have no change left. status() is
        // checked before use because it can still be empty.
        return mac.sync() && !mac.sync()->applying() && !mac.sync()->pushing() && mac.status() &&
               mac.status()->pending == 0;
    }, 30000));

    // The bot's meeting lands in the first writable calendar of the share, in the store.
    const auto titlesInStore = [&] {
        QStringList titles;
        // Both calendars are read straight from the store, past the client, so the title can only
        // be there if the bridge really wrote it.
        for (const QString &id : {work, home}) {
            for (const auto &event : writer.events(id))
                titles.append(QString::fromUtf8(icalcomponent_get_summary(event.get())));
        }
        return titles;
    };
    // On failure the titles found are printed, which tells an empty store from one that lacks only
    // the bot's meeting.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return titlesInStore().contains(QStringLiteral("Prep for the quarterly review")); },
        30000))
        << titlesInStore().join(", ").toStdString();

    makeController();
    controller->setMacCalendarController(&mac);
    test::await(controller->refreshConnections());
    ASSERT_TRUE(test::processEventsUntil([&] {
        // The one-off event must appear once; for the series one occurrence is enough, as the loop
        // below checks however many are shown.
        return shownTitled(QStringLiteral("Dentist")).size() == 1 &&
               shownTitled(QStringLiteral("Yoga")).size() >= 1;
    }, 15000));
    const CalendarEventRef dentist = shownTitled(QStringLiteral("Dentist")).front();
    // Both times went from the store through the bridge and the service and back, so a lost or
    // doubled zone offset would show here.
    EXPECT_EQ(dentist->startsAt().toLocal().time(), QTime(15, 0));
    for (const CalendarEventRef &yoga : shownTitled(QStringLiteral("Yoga")))
        EXPECT_EQ(yoga->startsAt().toLocal().time(), QTime(18, 0));
    // The sync is ended before the calendars are removed, so that their removal is not taken up as
    // a change to push.
    mac.dispose();
    test::removeTestCalendar(work);
    test::removeTestCalendar(home);
}

} // namespace
} // namespace orvo
