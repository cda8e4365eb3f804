/*
 * Tests how local calendars are sent to the service and how its requested changes are applied to
 * them. The first part checks two pure functions that bring events into the form and size to be
 * sent. The second runs a whole sync between a fake host and a fake gateway, on a clock moved by
 * hand. Starting a sync pushes the shared calendars and then runs a pass, which fetches changes,
 * applies them, reports each outcome and pushes again if anything was reported. After that, timers
 * and change notices drive it until it is stopped or its session ends.
 */
#include "services/calendar/mac_calendar_sync.h"

#include "core/clock.h"
#include "core/json.h"
#include "platform/directories.h"
#include "services/calendar/mac_calendar_bridge.h"
#include "services/calendar/mac_calendar_prefs.h"
#include "support/async.h"
#include "support/fake_mac_calendar_gateway.h"
#include "support/fake_mac_calendar_host.h"
#include "support/temp_dir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kSyncAccount = QStringLiteral("https://orvo.example|alice");

Json syncJson(const char *text)
{
    return Json::parse(text);
}

// --- splitMacSeries and capMacAttendees ------------------------------------------------------

TEST(MacSeriesSplit, SeriesEntriesFollowTheirLimits)
{
    // The two ids lie on either side of the limit: 512 characters are accepted and 513 are not.
    const QString id512(512, QLatin1Char('s'));
    const QString id513(513, QLatin1Char('t'));
    // The prefix has 11 characters, so 989 more make a rule of exactly 1000, the longest accepted.
    // One more character is added below for the rule that is refused.
    const QString rule1000 = QStringLiteral("FREQ=DAILY;") + QString(989, QLatin1Char('X'));
    QList<Json> events;
    // Builds one occurrence as the host would deliver it. The fields with a leading underscore
    // describe the series and are meant for splitMacSeries, not for the service.
    const auto occurrence = [](const QString &series, const QString &rule, const char *extra) {
        Json event = syncJson(extra);
        event["calendar_id"] = "work";
        event["series_id"] = json::fromString(series);
        event["_rrule"] = json::fromString(rule);
        return event;
    };
    // Six occurrences go in and two series come out. The id that is too long, the empty rule and
    // the rule of 1001 characters each give no series entry, but their events are still sent.
    events << occurrence(id513, "FREQ=DAILY", R"({"id":"long"})")
           << occurrence(id512, rule1000, R"({"id":"first","_series_editable":false,
                                             "_time_zone":"Europe/Berlin"})")
           << occurrence(id512, "FREQ=WEEKLY", R"({"id":"second"})")
           << occurrence("plain", "FREQ=WEEKLY", R"({"id":"defaults"})")
           << occurrence("norule", "", R"({"id":"empty rule"})")
           << occurrence("longrule", rule1000 + "X", R"({"id":"rule too long"})");
    const auto [send, series] = splitMacSeries(events);

    ASSERT_EQ(send.size(), 6u);
    // An id beyond the limit is cleared on the event too, so the event goes out as one without a
    // series.
    EXPECT_TRUE(send[0]["series_id"].is_null());
    // No underscore field may reach the service, even on events whose series was refused.
    for (const Json &event : send) {
        for (auto entry = event.begin(); entry != event.end(); ++entry)
            EXPECT_NE(entry.key().front(), '_') << entry.key();
    }
    EXPECT_EQ(send[1]["series_id"], json::fromString(id512));
    EXPECT_EQ(series.size(), 2u);
    EXPECT_FALSE(series.contains(id513.toStdString()));
    // The first occurrence of a series wins.
    EXPECT_EQ(series[id512.toStdString()],
              (Json{{"rrule", rule1000.toStdString()}, {"calendar_id", "work"},
                    {"time_zone", "Europe/Berlin"}, {"editable", false}}));
    // This occurrence named neither a time zone nor whether the series can be edited, so the zone
    // is empty and editing is allowed.
    EXPECT_EQ(series["plain"], syncJson(R"({"rrule":"FREQ=WEEKLY","calendar_id":"work",
                                          "time_zone":"","editable":true})"));
    // Series keep the order in which they were met. Sorted by key, plain would come before the id
    // made of the letter s.
    EXPECT_EQ(series.begin().key(), id512.toStdString());
}

TEST(MacSeriesSplit, TheSeriesBeyondTwoThousandIsLeftOutButItsEventsStay)
{
    QList<Json> events;
    // The ids run from s0 to s2000, one more than the 2000 accepted, so only the last is left out.
    for (int i = 0; i < 2001; ++i)
        events << Json{{"id", i}, {"series_id", "s" + std::to_string(i)}, {"_rrule", "FREQ=DAILY"}};
    const auto [send, series] = splitMacSeries(events);
    EXPECT_EQ(series.size(), 2000u);
    EXPECT_FALSE(series.contains("s2000"));
    // Unlike an id that is too long, one that falls out by number stays on its event.
    EXPECT_EQ(send[2000]["series_id"], "s2000");
}

// All events share a budget of 10,000 attendees, spent by distance from now in either direction.
// The event one day ahead takes 9000, the one two days back gets the remaining 1000 of its 2000,
// and the one three days ahead gets none. An event whose start cannot be read comes last.
TEST(MacAttendeeCap, TheEventsNearestToNowKeepTheirAttendeesFirst)
{
    const Instant now = Instant::fromMillis(1'740'816'000'000LL, true);
    // The addresses are numbered, so a shortened list shows which end was kept.
    const auto attendees = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(Json{{"email", "p" + std::to_string(i) + "@example.com"}});
        return list;
    };
    const auto at = [&now](std::int64_t days) {
        return now.addMillis(days * 86'400'000).toIso8601().toStdString();
    };
    Json events = Json::array();
    events.push_back(Json{{"id", "unreadable"}, {"start", "soon"}, {"attendees", attendees(5)}});
    events.push_back(Json{{"id", "minus2"}, {"start", at(-2)}, {"attendees", attendees(2000)}});
    events.push_back(Json{{"id", "plus3"}, {"start", at(3)}, {"attendees", attendees(500)}});
    // This event is the nearest of all, but with no attendees it uses up nothing of the budget.
    events.push_back(Json{{"id", "none"}, {"start", at(0)}, {"attendees", Json::array()}});
    events.push_back(Json{{"id", "plus1"}, {"start", at(1)}, {"attendees", attendees(9000)}});
    capMacAttendees(events, now);
    const std::pair<const char *, std::size_t> expected[] = {
        {"unreadable", 0}, {"minus2", 1000}, {"plus3", 0}, {"none", 0}, {"plus1", 9000}};
    // Comparing the ids by position also shows that the events keep their order, although the
    // budget is given out in another one.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(events[i]["id"], expected[i].first);
        EXPECT_EQ(events[i]["attendees"].size(), expected[i].second) << expected[i].first;
    }
    // The list is cut at its end: of 2000 attendees the first 1000 stay, numbered 0 to 999.
    EXPECT_EQ(events[1]["attendees"][999]["email"], "p999@example.com");

    // With budget left, an unreadable start keeps its list; a date alone is read too.
    Json few = Json::array();
    few.push_back(Json{{"start", "2025-03-02"}, {"attendees", attendees(9998)}});
    // The dated event takes 9998 of the 10,000, so two of these five attendees still fit.
    few.push_back(Json{{"start", 12}, {"attendees", attendees(5)}});
    capMacAttendees(few, now);
    EXPECT_EQ(few[0]["attendees"].size(), 9998u);
    EXPECT_EQ(few[1]["attendees"].size(), 2u);
}

// --- the sync ----------------------------------------------------------------------------------

class MacCalendarSyncTest : public ::testing::Test {
protected:
    // The host has the calendars work and home, while the account shares work and gone. Only work
    // is in both, so it alone may be sent: home is not shared, and gone does not exist here.
    MacCalendarSyncTest()
    {
        host.grant({test::macCalendarMap("work", "Work", true),
                    test::macCalendarMap("home", "Home", true)},
                   {QVariantMap{{"id", "e1"}, {"calendar_id", "work"}, {"title", "Standup"},
                                {"series_id", "s1"}, {"_rrule", "FREQ=DAILY"}}});
        test::await(prefs->setSharedCalendarIds(QStringList{"work", "gone"}));
    }

    std::shared_ptr<MacCalendarSync> makeSync()
    {
        MacCalendarSync::Config config;
        config.bridge = bridge;
        config.gateway = gateway;
        config.prefs = prefs;
        // The sync gets a bare pointer to the fixture's clock, which outlives every sync a test
        // holds in a local variable.
        config.clock = &clock;
        // The guard reads the flag each time it is called, so a test can end the session of a sync
        // that is already running.
        config.guard = [this] { return sessionHolds; };
        config.onStatus = [this](MacCalendarStatus status) { statuses << status; };
        config.onFailures = [this](QList<MacCalendarFailure> failures) { failed << failures; };
        return MacCalendarSync::create(std::move(config));
    }
    // Runs the event loop until the sync rests.
    void settle(const std::shared_ptr<MacCalendarSync> &sync)
    {
        // Work set off just before has to begin first, or the wait below would find an idle sync
        // and return too early.
        QCoreApplication::processEvents();
        EXPECT_TRUE(test::processEventsUntil([&] { return !sync->pushing() && !sync->applying(); }));
        QCoreApplication::processEvents();
    }
    // Timers fire only when this clock is moved. Each step also waits for the work it set off, so
    // the checks that follow see finished pushes and passes.
    void advance(const std::shared_ptr<MacCalendarSync> &sync, std::int64_t millis)
    {
        clock.advance(millis);
        settle(sync);
    }

    test::ScopedAppDirectories directories;
    // The clock starts at 2025-03-01 08:00 UTC, from which the query window and its expected texts
    // are worked out.
    ManualClock clock{Instant::fromMillis(1'740'816'000'000LL, true)};
    HostMessenger messenger;
    test::FakeMacCalendarHost host{messenger};
    std::shared_ptr<MethodChannelMacCalendarBridge> bridge =
        std::make_shared<MethodChannelMacCalendarBridge>(&messenger);
    std::shared_ptr<test::FakeMacCalendarGateway> gateway =
        std::make_shared<test::FakeMacCalendarGateway>();
    std::shared_ptr<FileMacCalendarPrefs> prefs = std::make_shared<FileMacCalendarPrefs>(kSyncAccount);
    bool sessionHolds = true;
    QList<MacCalendarStatus> statuses;
    QList<MacCalendarFailure> failed;
};

TEST_F(MacCalendarSyncTest, StartPushesTheSharedCalendarsThatExistHereWithTheirWindow)
{
    gateway->status.connected = true;
    gateway->failures = {MacCalendarFailure{"Lunch", "The calendar is read-only."}};
    const auto sync = makeSync();
    test::await(sync->start());
    EXPECT_TRUE(sync->running());
    // The push comes before the first request for changes, so the service knows the calendars by
    // then.
    EXPECT_EQ(gateway->log, (QStringList{"push", "ops"}));

    ASSERT_EQ(gateway->pushes.size(), 1);
    const auto &push = gateway->pushes[0];
    EXPECT_EQ(push.deviceId, test::await(prefs->deviceId()));
    // A UUID in text form has 32 digits and four dashes, 36 characters in all.
    EXPECT_EQ(push.deviceId.size(), 36);
    EXPECT_EQ(push.calendars.dump(), R"([{"id":"work","title":"Work","source":"","writable":true,)"
                                     R"("color":"#3366cc","time_zone":"Europe/Berlin"}])");
    // The rule has left the event and stands in the series entry checked next, tied to it by
    // series_id.
    EXPECT_EQ(push.events.dump(),
              R"([{"calendar_id":"work","id":"e1","series_id":"s1","title":"Standup"}])");
    EXPECT_EQ(push.series.dump(),
              R"({"s1":{"rrule":"FREQ=DAILY","calendar_id":"work","time_zone":"","editable":true}})");
    // The window reaches from 30 days back to 180 days ahead, and the host is asked only about the
    // calendar being sent.
    const QVariantMap query = host.callsOf("events").at(0).arguments.toMap();
    EXPECT_EQ(query.value("calendarIds").toList(), QVariantList{"work"});
    EXPECT_EQ(query.value("start").toString(), "2025-01-30T08:00:00.000Z"); // now - 2,592,000 s
    EXPECT_EQ(query.value("end").toString(), "2025-08-28T08:00:00.000Z");   // now + 15,552,000 s

    ASSERT_EQ(statuses.size(), 1);
    EXPECT_TRUE(statuses[0].connected);
    // Failures that the gateway returned reach the callback unchanged.
    EXPECT_EQ(failed, gateway->failures);
}

TEST_F(MacCalendarSyncTest, SharedIdsMissingHereStillPushAnEmptyShare)
{
    test::await(prefs->setSharedCalendarIds(QStringList{"gone"}));
    const auto sync = makeSync();
    test::await(sync->start());
    ASSERT_EQ(gateway->pushes.size(), 1);
    // With nothing to send, the parts are empty arrays and an empty object, never null.
    EXPECT_EQ(gateway->pushes[0].calendars, Json::array());
    EXPECT_EQ(gateway->pushes[0].events, Json::array());
    EXPECT_EQ(gateway->pushes[0].series, Json::object());
    // With no calendar left there is nothing to query, so the host is not asked for events at all.
    EXPECT_EQ(host.count("events"), 0);
}

TEST_F(MacCalendarSyncTest, StartsOnlyWhenTheAccountSharesAndAccessIsGranted)
{
    const struct {
        const char *name;
        std::optional<QStringList> shared;
        const char *access;
    } cases[] = {
        {"never shared", std::nullopt, "fullAccess"},
        {"denied", QStringList{"work"}, "denied"},
        {"not determined", QStringList{"work"}, "notDetermined"},
    };
    for (const auto &c : cases) {
        // Each row replaces the list stored by the fixture; the first one removes it.
        test::await(prefs->setSharedCalendarIds(c.shared));
        host.answerValue("authorizationStatus", QString::fromLatin1(c.access));
        const auto sync = makeSync();
        test::await(sync->start());
        EXPECT_FALSE(sync->running()) << c.name;
        // Five minutes is the full push interval, so a timer armed in spite of the refusal would
        // show up in the log.
        clock.advance(300'000);
        QCoreApplication::processEvents();
    }
    // The log is not cleared between the rows, so one check at the end covers all of them.
    EXPECT_TRUE(gateway->log.isEmpty());
}

TEST_F(MacCalendarSyncTest, ABurstOfChangeNoticesGivesOnePushAfterTheLast)
{
    const auto sync = makeSync();
    test::await(sync->start());
    ASSERT_EQ(gateway->pushes.size(), 1);
    // The notices come at 0, 1, 2, 3 and 4 seconds, and each restarts a wait of three seconds. The
    // push is therefore due at 7 seconds: none yet at 6.999, and one at 7.000.
    for (int i = 0; i < 5; ++i) {
        host.sendChanged();
        // Delivers the notice before the clock moves, so the wait is counted from the right
        // moment.
        settle(sync);
        if (i < 4)
            advance(sync, 1000);
    }
    advance(sync, 2999);
    EXPECT_EQ(gateway->pushes.size(), 1);
    advance(sync, 1);
    EXPECT_EQ(gateway->pushes.size(), 2);
    // The interval's own push comes at 300 s.
    advance(sync, 300'000 - 7000 - 1);
    EXPECT_EQ(gateway->pushes.size(), 2);
    advance(sync, 1);
    EXPECT_EQ(gateway->pushes.size(), 3);
}

TEST_F(MacCalendarSyncTest, APassReportsEachChangeAndPushesOnlyAfterReporting)
{
    const auto sync = makeSync();
    test::await(sync->start());
    gateway->log.clear();
    // A pass is due every 15 seconds, and one that finds no changes does not push.
    advance(sync, 15'000);
    EXPECT_EQ(gateway->log, QStringList{"ops"});

    gateway->ops = {test::macCalendarOp("op1"), test::macCalendarOp("op2", "update"),
                    test::macCalendarOp("op3", "delete")};
    int applies = 0;
    // The three answers stand for a saved change, a reply without content and an error. The last
    // two both become failed outcomes, each with a text of its own.
    host.answer("apply", [&applies](const QVariant &) {
        switch (++applies) {
        case 1:
            return MethodResult::success(QVariantMap{{"status", "applied"}, {"event_id", "new1"}});
        case 2:
            return MethodResult::success(QVariant());
        default:
            return MethodResult::error("denied", "");
        }
    });
    gateway->log.clear();
    advance(sync, 15'000);
    // The changes are handled in the order listed, and a failed one does not hold up the next. One
    // push follows all the reports, so the service gets the calendars as the changes left them.
    EXPECT_EQ(gateway->log,
              (QStringList{"ops", "finish op1 applied", "finish op2 failed", "finish op3 failed",
                           "push"}));
    ASSERT_EQ(gateway->finishes.size(), 3);
    EXPECT_EQ(gateway->finishes[0].eventId, QString("new1"));
    // An applied change carries the id of its event and no reason; the failed ones carry a reason.
    EXPECT_EQ(gateway->finishes[0].reason, std::nullopt);
    EXPECT_EQ(gateway->finishes[1].reason, QString("Calendar did not respond."));
    EXPECT_EQ(gateway->finishes[2].reason, QString("Calendar couldn't save the change."));
    EXPECT_EQ(gateway->finishes[2].deviceId, gateway->pushes[0].deviceId);
    const QVariantMap first = host.callsOf("apply").at(0).arguments.toMap();
    EXPECT_EQ(first.value("kind"), QVariant("create"));
    EXPECT_EQ(first.value("payload").toMap().value("title"),
              QVariant("Prep for the quarterly review"));
}

TEST_F(MacCalendarSyncTest, AChangeWhoseReportFailedIsReportedNotAppliedAgain)
{
    gateway->ops = {test::macCalendarOp("op1")};
    // The first report fails after the host has already made the change, which leaves an outcome
    // that only the device knows.
    gateway->failingFinishes = 1;
    const auto sync = makeSync();
    test::await(sync->start());
    EXPECT_EQ(host.count("apply"), 1);
    EXPECT_EQ(gateway->pushes.size(), 1); // nothing was reported, so no second push
    // The outcome is stored in the preferences, so the next pass can report it again without
    // touching the calendar.
    EXPECT_EQ(test::await(prefs->recordedOutcomes()).size(), 1);

    advance(sync, 15'000);
    // The operation is still listed, but applying it again would create the event a second time.
    EXPECT_EQ(host.count("apply"), 1);
    // The gateway counts attempts, so the failed report is the first and the repeated one the
    // second.
    ASSERT_EQ(gateway->finishes.size(), 2) << gateway->log.join(", ").toStdString();
    EXPECT_EQ(gateway->finishes[1].status, "applied");
    EXPECT_EQ(gateway->finishes[1].eventId, QString("applied-1"));

    // Once the service no longer lists it, the record goes.
    gateway->ops = {};
    advance(sync, 15'000);
    EXPECT_TRUE(test::await(prefs->recordedOutcomes()).isEmpty());
    // Reads the file itself to see that the account's entry is gone and not merely empty.
    const Json stored =
        json::parse(test::readFile(Directories::applicationSupport() + "/mac_calendars.json"))
            .value_or(Json());
    EXPECT_FALSE(stored["op_outcomes"].contains(kSyncAccount.toStdString()));
}

// Each row holds one host call open, ends the session or stops the sync meanwhile, and then lets
// the answer through. The sync has to check again after each such wait, because what was true
// before the call may no longer hold.
TEST_F(MacCalendarSyncTest, ASyncWhoseSessionEndedOrThatStoppedSendsNothingMore)
{
    const struct {
        const char *name;
        const char *held;
        bool endSession; // else stop the sync
    } cases[] = {
        {"session ends during the calendar list", "calendars", true},
        {"stopped during the event query", "events", false},
        {"stopped while start waits for the access status", "authorizationStatus", false},
        {"session ends while start waits for the access status", "authorizationStatus", true},
    };
    for (const auto &c : cases) {
        // The row before may have ended the session, so it is renewed for this one.
        sessionHolds = true;
        gateway->log.clear();
        host.hold(c.held);
        const auto sync = makeSync();
        QCoro::Task<> starting = sync->start();
        // Waits until the call has reached the host, so that the end falls during this call and
        // not before it.
        ASSERT_TRUE(test::processEventsUntil([&] { return host.count(c.held) > 0; })) << c.name;
        if (c.endSession)
            sessionHolds = false;
        else
            sync->stop();
        host.release(c.held);
        test::await(std::move(starting));
        settle(sync);
        // Five minutes covers both the 15 second passes and the 300 second push, so a timer left
        // running would be noticed.
        clock.advance(300'000);
        QCoreApplication::processEvents();
        EXPECT_TRUE(gateway->log.isEmpty()) << c.name << ": " << gateway->log.join(", ").toStdString();
        EXPECT_TRUE(statuses.isEmpty()) << c.name;
        // Forgets the calls of this row. Otherwise the wait for a held call could be met by an
        // earlier one, as two rows hold the same call.
        host.calls.clear();
    }
    // A stopped sync is never started again.
    const auto sync = makeSync();
    sync->stop();
    test::await(sync->start());
    EXPECT_FALSE(sync->running());
}

TEST_F(MacCalendarSyncTest, APushUnderWayWhenTheSessionEndsReportsNoStatus)
{
    const auto sync = makeSync();
    gateway->holdPush();
    QCoro::Task<> starting = sync->start();
    // The gateway notes a push when it arrives and only then holds it, so the session ends after
    // sending but before the answer.
    ASSERT_TRUE(test::processEventsUntil([&] { return gateway->pushes.size() == 1; }));
    sessionHolds = false;
    gateway->releasePush();
    test::await(std::move(starting));
    // The push itself can't be taken back, but its answer belongs to a session that is over and
    // must not be shown to the next one.
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(gateway->log, QStringList{"push"}); // and no pass after it
}

} // namespace
} // namespace orvo
