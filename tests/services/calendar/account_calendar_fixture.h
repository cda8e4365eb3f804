/*
 * Puts an account calendar controller on fake gateways and lets a test play the server. After
 * make(), the controller's steps run through the runner against a fake gateway, which records
 * calls for the test to answer or fail; the controller's signals are counted in `notified`. The
 * clock stands still in a pinned zone, so ranges around today come out the same on each run.
 * answerRefresh() needs a connection listing that has already been asked for. Teardown disposes
 * the controller before it fails the calls still open.
 */
#pragma once

// The calendar controller over the fake gateways, with the manual clock in Berlin and the prefs in
// a real temporary directory: shared by the controller's and its editing's tests.
#include "services/calendar/account_calendar_controller.h"

#include "core/clock.h"
#include "services/calendar/calendar_view_prefs.h"
#include "support/async.h"
#include "support/fake_calendar_gateway.h"
#include "support/local_zone.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace orvo {

using test::FakeCalendarGateway;

inline const QString kAliceKey = QStringLiteral("https://orvo.example|alice");
inline const QString kBobKey = QStringLiteral("https://orvo.example|bob");
inline const QString kWork = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString kHome = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline const QString kMac = QStringLiteral("33333333-3333-4333-8333-333333333333");

// The label repeats the provider, so two connections of one provider differ only in their id.
inline AccountCalendarConnection controllerTestConnection(const QString &id,
                                                          const QString &provider = "google")
{
    AccountCalendarConnection connection;
    connection.id = id;
    connection.provider = provider;
    connection.label = provider;
    connection.status = QStringLiteral("connected");
    return connection;
}

// The name repeats the id, and the zone is the one the fixture pins, so these calendars read the
// same as the device clock.
inline QList<AccountCalendarInfo> controllerTestCalendars(const QStringList &ids)
{
    QList<AccountCalendarInfo> calendars;
    for (const QString &id : ids) {
        AccountCalendarInfo calendar;
        calendar.id = id;
        calendar.name = id;
        calendar.timeZone = QStringLiteral("Europe/Berlin");
        calendars.append(calendar);
    }
    return calendars;
}

// An all-day event from `day` for `days` days.
inline AccountCalendarEvent controllerTestEvent(const QString &connection, const QString &calendar,
                                                const QString &id, const QString &day, int days = 1,
                                                const QString &title = QStringLiteral("Stand-up"))
{
    AccountCalendarEvent event;
    event.id = id;
    event.connectionId = connection;
    event.calendarId = calendar;
    event.title = title;
    event.allDay = true;
    event.start = day;
    // The end date is exclusive: "2026-05-31" for one day ends on "2026-06-01". QDate carries over
    // the end of a month or year.
    event.end = QDate::fromString(day, Qt::ISODate).addDays(days).toString(Qt::ISODate);
    // The etag is the same for each event, so a test about changed versions has to set its own.
    event.etag = QStringLiteral("e1");
    return event;
}

inline AccountCalendarEventPage controllerTestPage(QList<AccountCalendarEvent> events,
                                                   std::optional<QString> cursor = std::nullopt)
{
    AccountCalendarEventPage page;
    page.events = std::move(events);
    page.nextCursor = std::move(cursor);
    return page;
}

// The order of the events is kept, so comparing the result checks the order as well as the
// members.
inline QStringList controllerTestIds(const QList<CalendarEventRef> &events)
{
    QStringList ids;
    for (const CalendarEventRef &event : events)
        ids.append(event->id);
    return ids;
}

inline QString controllerTestDay(Instant t)
{
    // The instant goes to local time before the date is taken: 22:30 UTC on 19 May is already 20
    // May in Berlin.
    return t.toLocal().date().toString(Qt::ISODate);
}

class AccountCalendarControllerTest : public ::testing::Test {
protected:
    ~AccountCalendarControllerTest() override
    {
        // A test that never called make() has no controller. Otherwise dispose() comes first, so
        // the failures sent below reach a controller that has already been told to stop.
        if (controller)
            controller->dispose();
        // The steps still waiting on a reply end now, so none outlives the test.
        drain(*gateway);
        // drain() takes only a calendar gateway, so open invite calls are failed here.
        for (const auto &call : invites->inviteCalls)
            if (!call->answered())
                call->fail("The test has ended.");
        // The controller goes before the last wait. The temporary directories are members and are
        // destroyed after this body, so file work that comes back during settle() still finds
        // them.
        controller.reset();
        settle();
    }

    static void drain(FakeCalendarGateway &fake)
    {
        // Failing one call can make the waiting step send another, so the rounds go on until one
        // finds nothing open. The limit of 100 keeps a step that retries without end from hanging
        // the teardown.
        for (int round = 0; round < 100; ++round) {
            bool any = false;
            for (const auto &call : fake.connectionCalls)
                if (!call->answered()) {
                    call->fail("The test has ended.");
                    any = true;
                }
            for (const auto &call : fake.calendarCalls)
                if (!call->answered()) {
                    call->fail("The test has ended.");
                    any = true;
                }
            for (const auto &call : fake.openEventCalls()) {
                call->fail("The test has ended.");
                any = true;
            }
            // Works for any list whose calls offer answered() and fail(). The answered check
            // matters because these lists also keep the calls that are already done.
            const auto failOpen = [&](const auto &calls) {
                for (const auto &call : calls)
                    if (!call->answered()) {
                        call->fail("The test has ended.");
                        any = true;
                    }
            };
            failOpen(fake.eventWrites);
            failOpen(fake.deletes);
            failOpen(fake.connectionAdds);
            failOpen(fake.connectionRemovals);
            if (!any)
                return;
        }
    }

    // Answers every listing still open, and those that follow from it, with no events.
    void answerAllOpen()
    {
        // The open calls are fetched anew after each pass, as an answer may start the next
        // listing. The loop ends only once no answer leads to another.
        while (!gateway->openEventCalls().isEmpty()) {
            for (const auto &call : gateway->openEventCalls())
                call->answer(controllerTestPage({}));
        }
    }

    AccountCalendarController::CalendarRunner runner()
    {
        // The lambda holds its own share of the gateway. If a test puts another gateway into the
        // member, a controller made earlier keeps talking to the old one.
        return [gateway = gateway](std::function<QCoro::Task<>(AccountCalendarGateway &)> step) {
            return step(*gateway);
        };
    }

    void make(bool configured = true, const QString &account = kAliceKey)
    {
        // The session check reads `sessionCurrent` through `this` on each call, so a test can end
        // the session midway by clearing the flag. A second make() replaces the controller, but
        // `notified` goes on counting from where it was.
        controller = std::make_unique<AccountCalendarController>(
            configured, [this] { return sessionCurrent; },
            std::make_shared<FileCalendarViewPrefs>(account), runner(), &clock);
        controller->setInviteRunner(
            [invites = invites](std::function<QCoro::Task<>(CalendarInviteGateway &)> step) {
                return step(*invites);
            });
        QObject::connect(controller.get(), &AccountCalendarController::changed,
                         [this] { ++notified; });
    }

    // Answers the latest connection listing with `connections` and each calendar listing of the
    // same refresh with its entry of `calendars`.
    void answerRefresh(const QList<AccountCalendarConnection> &connections,
                       const QList<QStringList> &calendars)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which runs on after it.
        ASSERT_FALSE(gateway->connectionCalls.isEmpty());
        // Calls of earlier refreshes stay in the list. With two there already and two connections
        // answered, the new listings are at 2 and 3.
        const qsizetype before = gateway->calendarCalls.size();
        AccountCalendarConnections listed;
        listed.connections = connections;
        gateway->connectionCalls.back()->answer(listed);
        // The reply must have started one calendar listing per connection by now, in the order of
        // `connections`. `calendars` needs an entry for each connection, an empty list included.
        ASSERT_EQ(gateway->calendarCalls.size(), before + connections.size());
        for (qsizetype i = 0; i < connections.size(); ++i)
            gateway->calendarCalls.at(before + i)->answer(controllerTestCalendars(calendars.at(i)));
        // The first refresh of an account reads the stored hidden set before it loads events.
        ASSERT_TRUE(test::processEventsUntil([&] { return controller->hiddenLoaded(); }));
        test::flushCalendarReplies();
    }

    void emptyEventsAtOnce()
    {
        // An empty page is still an answer, unlike an empty optional, so the optional is built
        // around a page here.
        gateway->autoEvents = [](const test::FakeEventsCall &) {
            return std::optional<AccountCalendarEventPage>(controllerTestPage({}));
        };
    }

    // Lets the prefs' file work on their worker threads come back.
    static void settle(int millis = 50)
    {
        QElapsedTimer timer;
        timer.start();
        // There is no condition to wait for here, so the loop runs for the whole time. The 10 ms
        // bound one pass, so a steady flow of events cannot hold it far past the end.
        while (timer.elapsed() < millis)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // The listings of one calendar for the shown range.
    qsizetype callsFor(const QString &sourceKey) const
    {
        // Only the start is compared, so a listing that begins later inside the range is not
        // counted. Answered and open calls count alike.
        const Instant start = controller->range().start;
        return std::count_if(gateway->eventCalls.begin(), gateway->eventCalls.end(),
                             [&](const auto &call) {
                                 return call->sourceKey() == sourceKey && call->start == start;
                             });
    }

    // The zone comes before the clock because localDateTime() below reads the device zone while
    // the members are initialised. In May, 10:00 in Berlin is 08:00 UTC.
    test::PinnedLocalZone zone{"Europe/Berlin"};
    test::ScopedAppDirectories directories;
    // Wednesday 20 May 2026, 10:00 in Berlin.
    ManualClock clock{localDateTime(2026, 5, 20, 10).toUtc()};
    std::shared_ptr<FakeCalendarGateway> gateway = std::make_shared<FakeCalendarGateway>();
    std::shared_ptr<test::FakeCalendarInviteGateway> invites =
        std::make_shared<test::FakeCalendarInviteGateway>();
    bool sessionCurrent = true;
    int notified = 0;
    // Null until make(). It is declared last and so destroyed first, before the clock whose
    // address it holds.
    std::unique_ptr<AccountCalendarController> controller;
};

} // namespace orvo
