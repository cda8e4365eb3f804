/*
 * Checks a controller that loads calendar connections, their calendars and the events of the
 * visible range, caches and searches those events, and keeps view settings per account. The tests
 * drive it through a fake gateway that records requests, which they answer by hand in a chosen
 * order or at once through autoEvents. A refresh goes from the connection list to the calendars of
 * each connection, then to the events of the visible range and last to a warm-up of neighbouring
 * weeks, so indexes into the recorded calls depend on that order. Delays run on a manual clock,
 * while stored settings need the event loop to turn.
 */
#include "services/calendar/account_calendar_controller.h"

#include "account_calendar_fixture.h"

#include "core/clock.h"
#include "services/calendar/calendar_view_prefs.h"
#include "support/async.h"
#include "support/fake_calendar_gateway.h"
#include "support/local_zone.h"
#include "support/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvo {
namespace {

TEST_F(AccountCalendarControllerTest, WithoutAServerNothingIsAskedAndNothingShows)
{
    make(false);
    test::await(controller->refreshConnections());
    test::await(controller->loadEvents());
    // Moving normally loads the new range, so this path too has to stop before it reaches the
    // gateway.
    controller->move(1);
    EXPECT_TRUE(gateway->connectionCalls.isEmpty());
    EXPECT_TRUE(gateway->eventCalls.isEmpty());
    EXPECT_TRUE(controller->events().isEmpty());
    EXPECT_FALSE(controller->available());
}

TEST_F(AccountCalendarControllerTest, TheWeekAroundTodayIsShownFirst)
{
    make();
    EXPECT_EQ(controller->view(), CalendarView::week);
    // 20 May 2026 is a Wednesday. Its week starts on Monday the 18th, and the end is exclusive, so
    // the 25th already belongs to the next week.
    EXPECT_EQ(controllerTestDay(controller->anchor()), "2026-05-20");
    EXPECT_EQ(controllerTestDay(controller->range().start), "2026-05-18");
    EXPECT_EQ(controllerTestDay(controller->range().end), "2026-05-25");
    EXPECT_TRUE(controller->loadingConnections());
    // The key joins the calendar with both ends of the range, so one calendar has a separate cache
    // entry for each range.
    EXPECT_EQ(AccountCalendarController::cacheKey(kWork + "/team", controller->range()),
              kWork + "/team|2026-05-18T00:00:00.000|2026-05-25T00:00:00.000");
    // The connection and the calendar are part of the key, so equal event ids in two calendars do
    // not collide.
    EXPECT_EQ(AccountCalendarController::eventKey(
                  controllerTestEvent(kWork, "team", "ev-1", "2026-05-19")),
              kWork + "/team/ev-1");
}

TEST_F(AccountCalendarControllerTest, OnlyTheLatestRefreshIsApplied)
{
    // Only the order of the refresh replies matters here, so event requests are answered without
    // the test's help.
    emptyEventsAtOnce();
    make();
    // The first refresh's list arrives; its calendars answer only after the second is done.
    AccountCalendarConnections first;
    first.connections = {controllerTestConnection(kWork)};
    gateway->connectionCalls.at(0)->answer(first);
    ASSERT_EQ(gateway->calendarCalls.size(), 1);
    controller->refreshConnections();
    ASSERT_EQ(gateway->connectionCalls.size(), 2);
    answerRefresh({controllerTestConnection(kHome)}, {{"personal"}});
    // This late reply belongs to the overtaken refresh. If it were applied, "work" and "team"
    // would take the place of "personal".
    gateway->calendarCalls.at(0)->answer(controllerTestCalendars({"work", "team"}));

    ASSERT_EQ(controller->sources().size(), 1);
    EXPECT_EQ(controller->sources().at(0).key(), kHome + "/personal");
    ASSERT_EQ(controller->connections().size(), 1);
    EXPECT_EQ(controller->connections().at(0).id, kHome);
    EXPECT_FALSE(controller->loadingConnections());

    // A refresh overtaken before its list arrives asks for no calendars at all.
    controller->refreshConnections();
    controller->refreshConnections();
    const qsizetype listings = gateway->calendarCalls.size();
    // Calls 0 and 1 belong to the part above, so index 2 is the refresh that was just overtaken
    // and index 3 is the current one.
    gateway->connectionCalls.at(2)->answer(first);
    EXPECT_EQ(gateway->calendarCalls.size(), listings);
}

TEST_F(AccountCalendarControllerTest, AFailingCalendarListingIsRecordedUnderItsConnection)
{
    struct Case {
        bool plain;
        QString expected;
    };
    // A failure that carries a message is shown with that message, and a plain one gets the
    // controller's own fallback text.
    const QList<Case> cases = {
        {false, "The calendars of this account are locked."},
        {true, "Could not load calendars."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // Each case gets a gateway and a controller of its own, so the expected error map holds
        // nothing from the case before.
        gateway = std::make_shared<FakeCalendarGateway>();
        emptyEventsAtOnce();
        make();
        AccountCalendarConnections listed;
        listed.connections = {controllerTestConnection(kWork), controllerTestConnection(kHome)};
        gateway->connectionCalls.back()->answer(listed);
        ASSERT_EQ(gateway->calendarCalls.size(), 2);
        gateway->calendarCalls.at(0)->answer(controllerTestCalendars({"a", "b", "c"}));
        if (c.plain)
            gateway->calendarCalls.at(1)->failPlainly();
        else
            gateway->calendarCalls.at(1)->fail(c.expected);

        // The three calendars of the other connection stay listed. The error is filed under the
        // connection's id, and the general error stays empty because the connection list itself
        // did arrive.
        EXPECT_EQ(controller->sources().size(), 3);
        EXPECT_EQ(controller->calendarErrors(), (QMap<QString, QString>{{kHome, c.expected}}));
        EXPECT_FALSE(controller->error().has_value());
    }
}

TEST_F(AccountCalendarControllerTest, AFailingConnectionListKeepsWhatWasShown)
{
    gateway->autoEvents = [](const test::FakeEventsCall &call) {
        return std::optional(controllerTestPage(
            {controllerTestEvent(call.connectionId, call.calendarId, "ev-1", "2026-05-19")}));
    };
    struct Case {
        bool plain;
        QString expected;
    };
    const QList<Case> cases = {
        {false, "The calendar service is down for maintenance."},
        {true, "Could not load calendar connections."},
    };
    // One complete refresh first, so that the failures below have something they could wrongly
    // clear.
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    ASSERT_EQ(controller->events().size(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        controller->refreshConnections();
        if (c.plain)
            gateway->connectionCalls.back()->failPlainly();
        else
            gateway->connectionCalls.back()->fail(c.expected);
        // The second failure replaces the message of the first. Both end the loading state, and
        // neither touches the sources, the connections or the events.
        EXPECT_EQ(controller->error(), c.expected);
        EXPECT_FALSE(controller->loadingConnections());
        EXPECT_EQ(controller->sources().size(), 1);
        EXPECT_EQ(controller->connections().size(), 1);
        EXPECT_EQ(controller->events().size(), 1);
    }
}

TEST_F(AccountCalendarControllerTest, ACalendarGoneFromTheServerLosesItsCachedEvents)
{
    gateway->autoEvents = [](const test::FakeEventsCall &call) {
        return std::optional(controllerTestPage({controllerTestEvent(
            call.connectionId, call.calendarId, call.calendarId + "-1", "2026-05-19")}));
    };
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work", "team"}});
    ASSERT_EQ(controllerTestIds(controller->events()), (QStringList{"work-1", "team-1"}));

    controller->refreshConnections();
    // This list no longer has "team", and that is the moment its cached events have to go.
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    // The calendar comes back, but its listing has not answered yet: nothing old shows.
    gateway->autoEvents = nullptr;
    controller->refreshConnections();
    answerRefresh({controllerTestConnection(kWork)}, {{"work", "team"}});
    // The event requests of this refresh are still open, so "work-1" comes from the cache.
    // "team-1" would show beside it if its entry had outlived the refresh without it.
    EXPECT_EQ(controllerTestIds(controller->events()), (QStringList{"work-1"}));
}

TEST_F(AccountCalendarControllerTest, TheHourHeightIsClampedIntoItsRange)
{
    struct Case {
        double given;
        double shown;
    };
    // Values are held between 32 and 120. NaN becomes the default of 48 and needs a rule of its
    // own, because comparisons with NaN are false and an ordinary clamp would let it through.
    const QList<Case> cases = {
        {10, 32},     {500, 120}, {std::numeric_limits<double>::quiet_NaN(), 48},
        {64.5, 64.5}, {32, 32},
    };
    make(false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        controller->setHourHeight(c.given);
        EXPECT_EQ(controller->hourHeight(), c.shown);
    }
}

TEST_F(AccountCalendarControllerTest, ARunOfHeightChangesIsWrittenOnceAfterTheLast)
{
    make(false);
    FileCalendarViewPrefs stored(kAliceKey);
    // The tasks are kept because each call's task has to stay open until the one shared write is
    // done.
    std::vector<QCoro::Task<>> saves;
    for (int i = 0; i < 10; ++i) {
        saves.push_back(controller->setHourHeight(40 + i));
        // 400 ms is shorter than the 500 ms the write waits for, so each new call starts the wait
        // again.
        clock.advance(400);
        settle(5);
    }
    // 400 ms after the tenth call nothing is written yet.
    EXPECT_EQ(test::await(stored.hourHeight()), std::nullopt);
    for (const auto &save : saves)
        EXPECT_FALSE(save.isReady());
    // 400 ms and 100 ms make the full 500 ms since the last call, so the write is now due.
    clock.advance(100);
    ASSERT_TRUE(test::processEventsUntil([&] {
        return std::all_of(saves.begin(), saves.end(), [](const auto &s) { return s.isReady(); });
    }));
    // The last of the ten values, 40 + 9, is the one that reaches the file.
    EXPECT_EQ(test::await(stored.hourHeight()), 49);
    // No timer of the nine replaced waits may be left on the clock.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(AccountCalendarControllerTest, AStoredHeightIsClampedUnlessTheUserChangedItFirst)
{
    test::await(FileCalendarViewPrefs(kAliceKey).setHourHeight(200));
    make();
    // The stored 200 is above the upper limit of 120, so it is clamped when it arrives.
    ASSERT_TRUE(test::processEventsUntil([&] { return controller->hourHeight() == 120; }));

    controller.reset();
    make();
    // Set before the stored height has been read. When the stored 200 arrives during settle, it
    // must not replace the user's 60.
    controller->setHourHeight(60);
    settle();
    EXPECT_EQ(controller->hourHeight(), 60);
}

TEST_F(AccountCalendarControllerTest, ResetAndDisposeWriteAPendingHeightToTheOldAccount)
{
    make(false);
    auto saved = controller->setHourHeight(80);
    // The clock has not moved since the height was set, so the write comes from the reset. It has
    // to use Alice's preferences although Bob's are handed over in the same call.
    controller->resetForAccount(
        false, [] { return true; }, std::make_shared<FileCalendarViewPrefs>(kBobKey), runner());
    ASSERT_TRUE(test::processEventsUntil([&] { return saved.isReady(); }));
    EXPECT_EQ(test::await(FileCalendarViewPrefs(kAliceKey).hourHeight()), 80);
    // The default height, since Alice's 80 must not carry over to Bob.
    EXPECT_EQ(controller->hourHeight(), 48);

    auto bobs = controller->setHourHeight(90);
    controller->dispose();
    ASSERT_TRUE(test::processEventsUntil([&] { return bobs.isReady(); }));
    EXPECT_EQ(test::await(FileCalendarViewPrefs(kBobKey).hourHeight()), 90);

    const int before = notified;
    // After dispose there is nothing left to wait for, so the task is ready at once. The calls
    // that follow must not notify listeners either.
    auto late = controller->setHourHeight(100);
    EXPECT_TRUE(late.isReady());
    controller->rememberTimeZone("Europe/Paris");
    controller->move(1);
    EXPECT_EQ(notified, before);
}

TEST_F(AccountCalendarControllerTest, RecentZonesPutTheLatestFirstAndKeepFive)
{
    make(false);
    for (const char *zone : {"Europe/Paris", "Asia/Tokyo", "America/New_York"})
        controller->rememberTimeZone(zone);
    // A zone that is already listed moves to the front and does not appear twice.
    controller->rememberTimeZone("Asia/Tokyo");
    EXPECT_EQ(controller->recentTimeZones(),
              (QStringList{"Asia/Tokyo", "America/New_York", "Europe/Paris"}));
    // The time zone database does not know this name, so the list stays at three.
    controller->rememberTimeZone("Mars/Olympus_Mons");
    EXPECT_EQ(controller->recentTimeZones().size(), 3);
    // Three more zones would make six, so Europe/Paris, the oldest by now, drops out.
    for (const char *zone : {"Europe/Lisbon", "Africa/Cairo", "Australia/Sydney"})
        controller->rememberTimeZone(zone);
    EXPECT_EQ(controller->recentTimeZones(),
              (QStringList{"Australia/Sydney", "Africa/Cairo", "Europe/Lisbon", "Asia/Tokyo",
                           "America/New_York"}));
    // rememberTimeZone gives the test nothing to await, so it polls the file until the list has
    // been written.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return test::await(FileCalendarViewPrefs(kAliceKey).recentTimeZones()).size() == 5;
    }));
}

TEST_F(AccountCalendarControllerTest, StoredZonesUnknownToTheDatabaseAreSkipped)
{
    test::await(FileCalendarViewPrefs(kAliceKey).setRecentTimeZones(
        {"Mars/Olympus_Mons", "Europe/Paris", "Asia/Tokyo"}));
    make();
    ASSERT_TRUE(test::processEventsUntil([&] { return !controller->recentTimeZones().isEmpty(); }));
    // Only the unknown name is dropped, and the other two keep their stored order.
    EXPECT_EQ(controller->recentTimeZones(), (QStringList{"Europe/Paris", "Asia/Tokyo"}));
}

TEST_F(AccountCalendarControllerTest, HidingBeforeTheStoredSetArrivesIsKeptOnTopOfIt)
{
    test::await(FileCalendarViewPrefs(kAliceKey).setHiddenCalendars({kWork + "/team"}));
    emptyEventsAtOnce();
    make();
    // Clicked while the stored set is still being read.
    controller->setVisible(kWork + "/work", false);
    controller->setVisible(kWork + "/team", true);
    EXPECT_FALSE(controller->hiddenLoaded());
    answerRefresh({controllerTestConnection(kWork)}, {{"work", "team", "side"}});
    // The stored set is {team}. Hiding "work" adds it and showing "team" removes that one, which
    // leaves {work}.
    EXPECT_EQ(controller->hidden(), (QSet<QString>{kWork + "/work"}));
    // The merged set is also written back, so the early clicks survive a restart.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return test::await(FileCalendarViewPrefs(kAliceKey).hiddenCalendars()) ==
               QSet<QString>{kWork + "/work"};
    }));
    // Later clicks are written as they happen.
    test::await(controller->setVisible(kWork + "/side", false));
    EXPECT_EQ(test::await(FileCalendarViewPrefs(kAliceKey).hiddenCalendars()),
              (QSet<QString>{kWork + "/work", kWork + "/side"}));
}

TEST_F(AccountCalendarControllerTest, TenCalendarsShareSixRequestsInFlight)
{
    make();
    QStringList ids;
    for (int i = 0; i < 10; ++i)
        ids.append(QStringLiteral("cal-%1").arg(i));
    answerRefresh({controllerTestConnection(kWork)}, {ids});
    // Ten calendars want to load and six requests may run at a time, so cal-0 to cal-5 are on
    // their way and four wait.
    ASSERT_EQ(gateway->openEventCalls().size(), 6);
    EXPECT_EQ(gateway->eventCalls.at(5)->calendarId, "cal-5");

    // A finished request frees its slot, and the next calendar in the list, cal-6, takes it at
    // once.
    gateway->eventCalls.at(2)->answer(controllerTestPage({}));
    ASSERT_EQ(gateway->eventCalls.size(), 7);
    EXPECT_EQ(gateway->eventCalls.at(6)->calendarId, "cal-6");
    gateway->eventCalls.at(0)->fail("Calendar cal-0 is offline.");
    while (!gateway->openEventCalls().isEmpty()) {
        auto open = gateway->openEventCalls();
        // The visible week first: the warm-up of the next one waits.
        if (open.front()->start != controller->range().start)
            break;
        open.front()->answer(controllerTestPage({}));
    }
    // The highest number of requests ever open together, so a brief overshoot during the hand-over
    // would be seen as well.
    EXPECT_EQ(gateway->mostInFlight, 6);
    for (const QString &id : ids)
        EXPECT_EQ(callsFor(kWork + "/" + id), 1) << id.toStdString();
    EXPECT_EQ(controller->calendarErrors().value(kWork + "/cal-0"), "Calendar cal-0 is offline.");
    // The failed request gave its slot back; only the two warm-up workers hold slots now.
    EXPECT_EQ(controller->limiter().inFlight(), 2);
}

TEST_F(AccountCalendarControllerTest, AMonthAsksTwoChunksAndListsABoundaryEventOnce)
{
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    // Finishes the week and its warm-up, so the calls after this point belong to the month.
    answerAllOpen();
    const qsizetype before = gateway->eventCalls.size();

    controller->setView(CalendarView::month);
    // The month view covers six weeks, 42 days from 27 April. It is split into one chunk of 28
    // days and one of 14, and the second is asked for only after the first has been answered.
    ASSERT_EQ(gateway->eventCalls.size(), before + 1);
    const auto first = gateway->eventCalls.at(before);
    EXPECT_EQ(controllerTestDay(first->start), "2026-04-27");
    EXPECT_EQ(controllerTestDay(first->end), "2026-05-25");
    const auto crossing = controllerTestEvent(kWork, "work", "trip", "2026-05-23", 4);
    first->answer(controllerTestPage({crossing}));
    ASSERT_EQ(gateway->eventCalls.size(), before + 2);
    const auto second = gateway->eventCalls.at(before + 1);
    EXPECT_EQ(controllerTestDay(second->start), "2026-05-25");
    EXPECT_EQ(controllerTestDay(second->end), "2026-06-08");
    // The trip is in both replies because it lies across the chunk boundary on 25 May. Its event
    // key is the same in both, so it is listed once.
    second->answer(
        controllerTestPage({crossing, controllerTestEvent(kWork, "work", "review", "2026-06-02")}));
    EXPECT_EQ(controllerTestIds(controller->events()), (QStringList{"trip", "review"}));
}

TEST_F(AccountCalendarControllerTest, TheYearAsksFourteenChunksAndWarmsNothing)
{
    emptyEventsAtOnce();
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    const qsizetype before = gateway->eventCalls.size();
    controller->setView(CalendarView::year);
    // Instant replies are taken in over several turns of the event loop, so the chunks are
    // complete only after this.
    test::flushCalendarReplies();
    // 2026 has 365 days. Thirteen chunks of 28 days cover 364 of them, and the fourteenth holds
    // the one day that is left.
    EXPECT_EQ(gateway->eventCalls.size() - before, 14);
    EXPECT_EQ(controllerTestDay(gateway->eventCalls.at(before)->start), "2026-01-01");
    // The last recorded request ends with the year, so no warm-up of a neighbouring year came
    // after it.
    EXPECT_EQ(controllerTestDay(gateway->eventCalls.back()->end), "2027-01-01");
}

TEST_F(AccountCalendarControllerTest, AChunkKeepsItsFirstThreePages)
{
    int served = 0;
    gateway->autoEvents = [&served](const test::FakeEventsCall &call) {
        QList<AccountCalendarEvent> events;
        for (int i = 0; i < 100; ++i, ++served)
            events.append(controllerTestEvent(call.connectionId, call.calendarId,
                                              QStringLiteral("ev-%1").arg(served), "2026-05-19"));
        // Each page comes with a cursor to a further one, so paging would not end by itself and
        // only the controller's limit stops it.
        return std::optional(controllerTestPage(events, QStringLiteral("cursor-%1").arg(served)));
    };
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    gateway->autoEvents = nullptr;
    QList<std::optional<QString>> cursors;
    for (const auto &call : gateway->eventCalls)
        if (call->start == controller->range().start)
            cursors.append(call->cursor);
    EXPECT_EQ(cursors, (QList<std::optional<QString>>{std::nullopt, QStringLiteral("cursor-100"),
                                                      QStringLiteral("cursor-200")}));
    // Three pages of 100 events. The cursor that came with the third page is not followed, and
    // stopping there is not reported as an error.
    EXPECT_EQ(controller->events().size(), 300);
    EXPECT_TRUE(controller->calendarErrors().isEmpty());
}

TEST_F(AccountCalendarControllerTest, AnOlderLoadFinishingLastDoesNotOverwriteANewerOne)
{
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    ASSERT_EQ(gateway->eventCalls.size(), 1);
    // Starts a second load of the same range while the request of the first is still open.
    controller->loadEvents();
    ASSERT_EQ(gateway->eventCalls.size(), 2);
    gateway->eventCalls.at(1)->answer(
        controllerTestPage({controllerTestEvent(kWork, "work", "newer", "2026-05-19")}));
    gateway->eventCalls.at(0)->answer(
        controllerTestPage({controllerTestEvent(kWork, "work", "older", "2026-05-19")}));
    EXPECT_EQ(controllerTestIds(controller->events()), (QStringList{"newer"}));
    // The cache is checked as well, because the late reply could spoil it even when the shown list
    // is right.
    EXPECT_EQ(controllerTestIds(controller->cachedEvents(controller->range())),
              (QStringList{"newer"}));
}

TEST_F(AccountCalendarControllerTest, AReloadKeepsUnchangedEventsAsTheSameObjects)
{
    // Shared with the handler, so changing the text later changes what the server answers without
    // a new handler.
    auto title = std::make_shared<QString>(QStringLiteral("Standup"));
    gateway->autoEvents = [title](const test::FakeEventsCall &call) {
        AccountCalendarEvent later =
            controllerTestEvent(call.connectionId, call.calendarId, "later", "2026-05-20");
        later.title = *title;
        return std::optional(controllerTestPage(
            {controllerTestEvent(call.connectionId, call.calendarId, "early", "2026-05-19"),
             later}));
    };
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    // Kept so that the later lists can be compared with these references object by object.
    const QList<CalendarEventRef> first = controller->events();
    ASSERT_EQ(controllerTestIds(first), (QStringList{"early", "later"}));

    // The same answer again: the views are handed the very same events.
    test::await(controller->loadEvents());
    ASSERT_EQ(controller->events().size(), 2);
    EXPECT_EQ(controller->events().at(0), first.at(0));
    EXPECT_EQ(controller->events().at(1), first.at(1));

    // One event changed on the server: only that one is a new object, with the new title.
    *title = QStringLiteral("Retro");
    test::await(controller->loadEvents());
    ASSERT_EQ(controller->events().size(), 2);
    EXPECT_EQ(controller->events().at(0), first.at(0));
    // The refs differ because the changed event is a new object, while its unchanged neighbour
    // above is still the old one.
    EXPECT_NE(controller->events().at(1), first.at(1));
    EXPECT_EQ(controller->events().at(1)->title, "Retro");
    // The cache must hold the new object too, or the old title would return with the next list
    // built from it.
    EXPECT_EQ(controller->cachedEvents(controller->range()).at(1)->title, "Retro");
}

TEST_F(AccountCalendarControllerTest, ARangeListsByStartWithEqualStartsInCalendarThenListingOrder)
{
    // Makes a half-hour event on 20 May. The hour is padded to two digits, so 9 becomes "09".
    const auto timed = [](const QString &calendar, const QString &id, int hour) {
        AccountCalendarEvent event = controllerTestEvent(kWork, calendar, id, "2026-05-20");
        event.allDay = false;
        event.start = QStringLiteral("2026-05-20T%1:00:00.000+02:00").arg(hour, 2, 10, QChar(u'0'));
        event.end = QStringLiteral("2026-05-20T%1:30:00.000+02:00").arg(hour, 2, 10, QChar(u'0'));
        return event;
    };
    // Each calendar answers out of order; "work" comes first in the calendar list.
    gateway->autoEvents = [&](const test::FakeEventsCall &call) {
        QList<AccountCalendarEvent> page;
        if (call.calendarId == "work")
            page = {timed("work", "w-10", 10), timed("work", "w-9a", 9), timed("work", "w-8", 8),
                    timed("work", "w-9b", 9)};
        else
            page = {timed("team", "t-9", 9), timed("team", "t-7", 7), timed("team", "t-10", 10)};
        return std::optional(controllerTestPage(page));
    };
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work", "team"}});
    // Three events start at nine. "w-9a" and "w-9b" keep the order of their reply, and "t-9"
    // follows because "team" comes after "work" in the calendar list. The same rule puts "w-10"
    // before "t-10".
    const QStringList expected = {"t-7", "w-8", "w-9a", "w-9b", "t-9", "w-10", "t-10"};
    EXPECT_EQ(controllerTestIds(controller->events()), expected);
    EXPECT_EQ(controllerTestIds(controller->cachedEvents(controller->range())), expected);
}

TEST_F(AccountCalendarControllerTest, ManyCalendarsAnsweringAtOnceAllShowForTheLatestMoveOnly)
{
    gateway->autoEvents = [](const test::FakeEventsCall &call) {
        QList<AccountCalendarEvent> page;
        // The events fall on the third day of the requested range, so the date of an event tells
        // which week's load it came from.
        const QString day = controllerTestDay(call.start.addMillis(2 * 86'400'000LL));
        for (int i = 0; i < 30; ++i)
            page.append(controllerTestEvent(
                call.connectionId, call.calendarId,
                QStringLiteral("%1-%2-%3").arg(call.calendarId, day).arg(i), day));
        return std::optional(controllerTestPage(page));
    };
    make();
    QStringList ids;
    for (int i = 0; i < 20; ++i)
        ids.append(QStringLiteral("cal-%1").arg(i));
    answerRefresh({controllerTestConnection(kWork)}, {ids});
    // 20 calendars with 30 events each.
    ASSERT_EQ(controller->events().size(), 600);

    // Instant answers are taken in over several turns; a move meanwhile ends the older load.
    controller->move(1);
    controller->move(1);
    // Two moves of one week lead from 18 May to 1 June, whose events carry 3 June as their date.
    EXPECT_EQ(controllerTestDay(controller->range().start), "2026-06-01");
    ASSERT_TRUE(test::processEventsUntil([&] {
        return !controller->events().isEmpty() &&
               controller->events().front()->start == "2026-06-03";
    }));
    // Lets the remaining replies come in before counting, so a late one from an older week would
    // be caught by the loop below.
    test::flushCalendarReplies();
    ASSERT_EQ(controller->events().size(), 600);
    for (const CalendarEventRef &event : controller->events())
        ASSERT_EQ(event->start, "2026-06-03") << event->id.toStdString();
    // The events start on the same day, so calendar order and then reply order decide. Sorted as
    // text, cal-9 would come after cal-19.
    EXPECT_EQ(controller->events().front()->id, "cal-0-2026-06-03-0");
    EXPECT_EQ(controller->events().back()->id, "cal-19-2026-06-03-29");
}

TEST_F(AccountCalendarControllerTest, OnlyTheLastOfQuickMovesPublishesAndWarms)
{
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work", "team"}});
    controller->move(1);
    controller->move(-1);
    // Two calendars for each of: this week, next week, this week again.
    ASSERT_EQ(gateway->eventCalls.size(), 6);
    const CalendarRange thisWeek = controller->range();
    const CalendarRange nextWeek = visibleRange(CalendarView::week, localDateTime(2026, 5, 25));
    // Replies go out in the order of the requests: 0 and 1 for the first load, 2 and 3 for the
    // overtaken move, 4 and 5 for the current load.
    for (int i = 0; i < 6; ++i) {
        const auto call = gateway->eventCalls.at(i);
        if (call->start == nextWeek.start)
            call->fail("Next week is not available.");
        else
            call->answer(controllerTestPage(
                {controllerTestEvent(call->connectionId, call->calendarId,
                                     call->calendarId + "-" + QString::number(i), "2026-05-19")}));
    }
    // The failures belong to a load that was already overtaken, so they are not shown as errors.
    EXPECT_TRUE(controller->calendarErrors().isEmpty());
    EXPECT_EQ(controller->events().size(), 2);
    // This week was answered twice, and the cache holds one event per calendar instead of adding
    // the two replies together.
    EXPECT_EQ(controller->cachedEvents(thisWeek).size(), 2);
    // The warm-up of the last load only: next week failed and is asked again, the week before
    // is asked for the first time, two calendars each.
    ASSERT_EQ(gateway->eventCalls.size(), 8);
    for (int i = 6; i < 8; ++i)
        EXPECT_EQ(gateway->eventCalls.at(i)->start, nextWeek.start);
    // The warm-up keeps two requests open, so the week before is asked for only when these two are
    // done.
    gateway->eventCalls.at(6)->answer(controllerTestPage({}));
    gateway->eventCalls.at(7)->answer(controllerTestPage({}));
    ASSERT_EQ(gateway->eventCalls.size(), 10);
    EXPECT_EQ(controllerTestDay(gateway->eventCalls.at(9)->start), "2026-05-11");
}

TEST_F(AccountCalendarControllerTest, MovingAndBackFinishedCalendarsStayCachedForBothWeeks)
{
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    controller->move(1);
    controller->move(-1);
    ASSERT_EQ(gateway->eventCalls.size(), 3);
    const CalendarRange nextWeek = visibleRange(CalendarView::week, localDateTime(2026, 5, 25));
    // Call 1 is the request for next week, whose load ended with the move back. Its reply is still
    // worth caching, but it must not change what is shown.
    gateway->eventCalls.at(1)->answer(
        controllerTestPage({controllerTestEvent(kWork, "work", "next", "2026-05-26")}));
    EXPECT_EQ(controllerTestIds(controller->cachedEvents(nextWeek)), (QStringList{"next"}));
    // Both requests for this week are still open, so there is nothing to show for it yet.
    EXPECT_TRUE(controller->events().isEmpty());
}

TEST_F(AccountCalendarControllerTest, HidingAndShowingUseTheCacheAtOnce)
{
    gateway->autoEvents = [](const test::FakeEventsCall &call) {
        return std::optional(controllerTestPage({controllerTestEvent(
            call.connectionId, call.calendarId, call.calendarId + "-1", "2026-05-19")}));
    };
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work", "team"}});
    // From here on event requests stay open, so whatever appears at once must come from the cache.
    gateway->autoEvents = nullptr;
    const qsizetype before = gateway->eventCalls.size();

    // Hiding only filters what is already loaded and needs no request.
    controller->setVisible(kWork + "/team", false);
    EXPECT_EQ(controllerTestIds(controller->events()), (QStringList{"work-1"}));
    EXPECT_EQ(gateway->eventCalls.size(), before);

    // The cached "team-1" is back before any reply, and the reload that follows asks for both
    // visible calendars.
    controller->setVisible(kWork + "/team", true);
    EXPECT_EQ(controllerTestIds(controller->events()), (QStringList{"work-1", "team-1"}));
    // The reload follows the write of the hidden set.
    EXPECT_TRUE(test::processEventsUntil([&] { return gateway->eventCalls.size() - before == 2; }));
}

TEST_F(AccountCalendarControllerTest, OneCalendarsFailureKeepsItsCachedEventsShown)
{
    struct Case {
        bool plain;
        QString expected;
    };
    const QList<Case> cases = {
        {false, "The Orvo server returned an event from another calendar."},
        {true, "Could not load this calendar."},
    };
    gateway->autoEvents = [](const test::FakeEventsCall &call) {
        return std::optional(controllerTestPage({controllerTestEvent(
            call.connectionId, call.calendarId, call.calendarId + "-1", "2026-05-19")}));
    };
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work", "team"}});
    gateway->autoEvents = nullptr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        controller->loadEvents();
        // Requests are in the order of the calendar list, so index 0 is "work" and index 1 is
        // "team".
        auto open = gateway->openEventCalls();
        ASSERT_EQ(open.size(), 2);
        if (c.plain)
            open.at(1)->failPlainly();
        else
            open.at(1)->fail(c.expected);
        open.at(0)->answer(
            controllerTestPage({controllerTestEvent(kWork, "work", "work-2", "2026-05-20")}));
        EXPECT_EQ(controller->calendarErrors(),
                  (QMap<QString, QString>{{kWork + "/team", c.expected}}));
        // "team-1" is still the cached event of 19 May, while "work-2" of 20 May has replaced
        // "work-1". The order follows the start dates.
        EXPECT_EQ(controllerTestIds(controller->events()), (QStringList{"team-1", "work-2"}));
        // Finishes any warm-up requests, so the next case finds exactly its own two open.
        answerAllOpen();
    }
}

TEST_F(AccountCalendarControllerTest, AMacReloadWithoutVisibleMacCalendarsLoadsNothing)
{
    emptyEventsAtOnce();
    make();
    answerRefresh({controllerTestConnection(kWork), controllerTestConnection(kMac, "mac")},
                  {{"work"}, {"home"}});
    test::await(controller->setVisible(kMac + "/home", false));
    const qsizetype before = gateway->eventCalls.size();
    // The Mac connection's only calendar is hidden, and the reload does not fall back to the
    // calendars of other connections.
    test::await(controller->reloadProvider());
    EXPECT_EQ(gateway->eventCalls.size(), before);

    test::await(controller->setVisible(kMac + "/home", true));
    // Showing the calendar loads events by itself, so the count is taken after that and the single
    // extra request belongs to the reload.
    const qsizetype shown = gateway->eventCalls.size();
    test::await(controller->reloadProvider());
    ASSERT_EQ(gateway->eventCalls.size(), shown + 1);
    EXPECT_EQ(gateway->eventCalls.back()->calendarId, "home");
}

// --- search ---------------------------------------------------------------------------------

struct SearchListener {
    QList<QStringList> lists;
    bool closed = false;

    // The callbacks hold a pointer to this listener, so it has to stay alive and in place for as
    // long as the stream can deliver.
    void listenTo(const std::shared_ptr<CalendarSearchStream> &stream)
    {
        stream->listen(
            [this](const QList<CalendarEventRef> &list) { lists.append(controllerTestIds(list)); },
            [this] { closed = true; });
    }
};

TEST_F(AccountCalendarControllerTest, ShortQueriesAndHiddenCalendarsGiveOneEmptyList)
{
    emptyEventsAtOnce();
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    const qsizetype before = gateway->eventCalls.size();
    // Surrounding spaces do not count, so " a " is a single character, and a search needs at least
    // two.
    for (const char *query : {" a ", "", "b"}) {
        SearchListener listener;
        listener.listenTo(controller->search(query));
        // One empty list and then the close tell the view that there is nothing to find, without
        // leaving it waiting.
        EXPECT_EQ(listener.lists, (QList<QStringList>{{}})) << query;
        EXPECT_TRUE(listener.closed);
    }
    controller->setVisible(kWork + "/work", false);
    SearchListener hidden;
    hidden.listenTo(controller->search("stand"));
    EXPECT_EQ(hidden.lists, (QList<QStringList>{{}}));
    EXPECT_TRUE(hidden.closed);
    EXPECT_EQ(gateway->eventCalls.size(), before);
}

TEST_F(AccountCalendarControllerTest, SearchWalksSeventeenChunksPerCalendarAndReusesThem)
{
    gateway->autoEvents = [](const test::FakeEventsCall &call) {
        // Only one chunk of one calendar has events, and it lists the later one first, so the
        // result also shows the sorting by start.
        if (call.calendarId != "c2" || controllerTestDay(call.start) != "2026-06-12")
            return std::optional(controllerTestPage({}));
        return std::optional(
            controllerTestPage({controllerTestEvent(call.connectionId, call.calendarId, "late",
                                                    "2026-06-20", 1, "Quarterly review"),
                                controllerTestEvent(call.connectionId, call.calendarId, "early",
                                                    "2026-06-16", 1, "Review prep")}));
    };
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"c1", "c2", "c3", "c4"}});
    // Let the loads and warm-ups finish first.
    settle();
    // Counted after the warm-ups, so the differences below come from the searches alone.
    const qsizetype before = gateway->eventCalls.size();
    const int mostBefore = gateway->mostInFlight;

    SearchListener first;
    first.listenTo(controller->search("re"));
    test::flushCalendarReplies();
    // Four calendars with 17 chunks each make 68 requests.
    EXPECT_EQ(gateway->eventCalls.size() - before, 68);
    EXPECT_TRUE(first.closed);
    // Each finished chunk delivers an updated list, so results appear while the search is still
    // going on.
    ASSERT_EQ(first.lists.size(), 68);
    EXPECT_EQ(first.lists.back(), (QStringList{"early", "late"}));
    EXPECT_LE(gateway->mostInFlight, std::max(mostBefore, 6));

    // 100 seconds later the chunks are still kept. The refined query filters them and the request
    // count stays at 68.
    clock.advance(100'000);
    SearchListener refined;
    refined.listenTo(controller->search("review"));
    test::flushCalendarReplies();
    EXPECT_EQ(gateway->eventCalls.size() - before, 68);
    EXPECT_EQ(refined.lists.back(), (QStringList{"early", "late"}));

    // Now 121 seconds have passed since the first search. The kept chunks are too old and are
    // fetched again, which doubles 68 to 136.
    clock.advance(21'000);
    SearchListener later;
    later.listenTo(controller->search("quarterly"));
    test::flushCalendarReplies();
    EXPECT_EQ(gateway->eventCalls.size() - before, 136);
    EXPECT_EQ(later.lists.back(), (QStringList{"late"}));
}

TEST_F(AccountCalendarControllerTest, ANewSearchClosesTheOldOneAndItsLateChunksDeliverNothing)
{
    emptyEventsAtOnce();
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    settle();
    gateway->autoEvents = nullptr;
    const qsizetype before = gateway->eventCalls.size();
    SearchListener first;
    first.listenTo(controller->search("stand"));
    // One calendar alone fills the six slots, because a search works on several of its chunks at a
    // time.
    ASSERT_EQ(gateway->eventCalls.size() - before, 6);

    SearchListener second;
    second.listenTo(controller->search("stand-up"));
    EXPECT_TRUE(first.closed);
    // Answers the six requests of the closed search. Their events must not reach its listener any
    // more.
    for (qsizetype i = before; i < before + 6; ++i)
        gateway->eventCalls.at(i)->answer(
            controllerTestPage({controllerTestEvent(kWork, "work", "old", "2026-05-19")}));
    EXPECT_TRUE(first.lists.isEmpty());
    // The second search's own workers go on.
    EXPECT_FALSE(second.closed);
    // A failed chunk does not end the search, which goes on with the remaining ones and still
    // closes normally.
    for (const auto &call : gateway->openEventCalls())
        call->fail("Search unavailable.");
    ASSERT_TRUE(test::processEventsUntil([&] {
        for (const auto &call : gateway->openEventCalls())
            call->answer(controllerTestPage({}));
        return second.closed;
    }));
    EXPECT_EQ(second.lists.back(), QStringList{});
}

TEST_F(AccountCalendarControllerTest, AChunkForgottenInFlightIsFetchedAgainAtMostThreeTimes)
{
    emptyEventsAtOnce();
    make();
    answerRefresh({controllerTestConnection(kMac, "mac")}, {{"home"}});
    gateway->autoEvents = nullptr;

    SearchListener listener;
    listener.listenTo(controller->search("dentist"));
    const auto isFirstChunk = [](const std::shared_ptr<test::FakeEventsCall> &call) {
        // 20 February is where the first chunk of the search begins on the test's date, and
        // nothing else here asks for a range starting that day.
        return controllerTestDay(call->start) == "2026-02-20";
    };
    const auto openFirstChunk = [&]() -> std::shared_ptr<test::FakeEventsCall> {
        for (const auto &call : gateway->openEventCalls())
            if (isFirstChunk(call))
                return call;
        return nullptr;
    };
    const auto dentist = controllerTestEvent(kMac, "home", "d1", "2026-03-02", 1, "Dentist");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // The other requests go on until this chunk's attempt is on its way.
        while (!openFirstChunk()) {
            const auto open = gateway->openEventCalls();
            // Without an open request the loop could not get any further, so the test stops here
            // instead of taking the front of an empty list.
            ASSERT_FALSE(open.isEmpty());
            open.front()->answer(controllerTestPage({}));
        }
        const auto call = openFirstChunk();
        // A Mac sync forgets the Mac calendar's results while the chunk is on its way.
        controller->reloadProvider();
        // The reply comes after its calendar was forgotten. The first two are discarded and
        // fetched again, and the third is used as it is, so repeated syncs cannot keep the search
        // going without end.
        call->answer(controllerTestPage({dentist}));
    }
    answerAllOpen();
    ASSERT_TRUE(listener.closed);
    EXPECT_EQ(listener.lists.back(), QStringList{"d1"});
    EXPECT_EQ(std::count_if(gateway->eventCalls.begin(), gateway->eventCalls.end(), isFirstChunk),
              3);

    // The third attempt's events were shown but not kept.
    emptyEventsAtOnce();
    SearchListener again;
    again.listenTo(controller->search("dentist"));
    test::flushCalendarReplies();
    EXPECT_EQ(std::count_if(gateway->eventCalls.begin(), gateway->eventCalls.end(), isFirstChunk),
              4);
    EXPECT_TRUE(again.closed);
}

TEST_F(AccountCalendarControllerTest, AResetStartsTheNewAccountFreshAndDropsOldReplies)
{
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"work"}});
    // Leaves another view, another date and a changed height behind, so the reset has something to
    // undo.
    controller->showAt(CalendarView::month, localDateTime(2026, 8, 3));
    controller->setHourHeight(90);
    // One is the request for the first week and the other is the first chunk of the month.
    ASSERT_EQ(gateway->openEventCalls().size(), 2);

    // A gateway of its own shows which account a request was made for.
    auto bob = std::make_shared<FakeCalendarGateway>();
    controller->resetForAccount(
        true, [] { return true; }, std::make_shared<FileCalendarViewPrefs>(kBobKey),
        [bob](std::function<QCoro::Task<>(AccountCalendarGateway &)> step) { return step(*bob); });
    EXPECT_EQ(controller->view(), CalendarView::week);
    EXPECT_EQ(controllerTestDay(controller->anchor()), "2026-05-20");
    EXPECT_EQ(controller->hourHeight(), 48);
    EXPECT_TRUE(controller->sources().isEmpty());
    ASSERT_EQ(bob->connectionCalls.size(), 1);
    // The new account's stored zones arrive and are told.
    settle();

    // Taken after settle, so the notification about the stored zones is not counted against the
    // old replies.
    const int before = notified;
    for (const auto &call : gateway->openEventCalls())
        call->answer(controllerTestPage({controllerTestEvent(kWork, "work", "old", "2026-08-04")}));
    EXPECT_EQ(notified, before);
    EXPECT_TRUE(controller->events().isEmpty());
    // The old requests no longer hold slots that the new account would have to wait for.
    EXPECT_EQ(controller->limiter().inFlight(), 0);
    controller->dispose();
    drain(*bob);
}

TEST_F(AccountCalendarControllerTest, AnEndedSessionDropsReplies)
{
    make();
    // Ends the session while the connection list is still on its way.
    sessionCurrent = false;
    const int before = notified;
    AccountCalendarConnections listed;
    listed.connections = {controllerTestConnection(kWork)};
    // The reply itself is good, so the ended session is the only reason to drop it. Nothing is
    // applied or notified, and no calendars are asked for.
    gateway->connectionCalls.back()->answer(listed);
    EXPECT_TRUE(controller->connections().isEmpty());
    EXPECT_EQ(notified, before);
    EXPECT_TRUE(gateway->calendarCalls.isEmpty());
}

} // namespace
} // namespace orvo
