/*
 * Drives the account calendar controller against fake gateways whose replies the tests hold back,
 * to pin down what the user sees between a change and its answer. A test fills the list of served
 * events, starts the controller, calls a change and inspects the shown events, the cache and the
 * recorded writes before it answers or fails the write. Awaiting the returned task comes last,
 * because it needs that reply to finish. Listings read the served events at the moment they are
 * asked, so a test that expects a reload to show the new state must update them before it answers
 * the write.
 */
#include "services/calendar/account_calendar_controller.h"

#include "account_calendar_fixture.h"

#include "services/control_plane/gateway/control_plane_errors.h"

#include <QRegularExpression>

#include <vector>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A timed event of Berlin's summer time on the shown Wednesday, 20 May 2026.
AccountCalendarEvent editingTestTimed(const QString &calendar, const QString &id, int hour)
{
    // The id and calendar come from the caller, while the day is fixed. The hour is padded to two
    // digits, so 9 gives 09:00 to 10:00. It must stay between 0 and 22, because the end is written
    // as the next hour on the same date and 23 would produce hour 24.
    AccountCalendarEvent event = controllerTestEvent(kWork, calendar, id, "2026-05-20");
    event.allDay = false;
    event.start = QStringLiteral("2026-05-20T%1:00:00.000+02:00").arg(hour, 2, 10, QChar(u'0'));
    event.end = QStringLiteral("2026-05-20T%1:00:00.000+02:00").arg(hour + 1, 2, 10, QChar(u'0'));
    event.timeZone = QStringLiteral("Europe/Berlin");
    return event;
}

// An occurrence of the series "s1" on a day of the shown week.
AccountCalendarEvent editingTestOccurrence(const QString &day)
{
    // The id joins the series and the day, as in "s1_2026-05-18", so the tests can tell from the
    // ids alone which occurrences are left.
    AccountCalendarEvent event = controllerTestEvent(kWork, "team", "s1_" + day, day);
    event.recurring = true;
    event.seriesId = QStringLiteral("s1");
    event.occurrenceStart = day;
    return event;
}

// Runs the task to its end and hands back a copy of the control plane error it threw, or nothing
// if it succeeded. The task's own result is dropped. An exception of another type is not caught
// here and fails the test.
template <typename T> std::optional<ControlPlaneException> editingFailure(QCoro::Task<T> &&task)
{
    try {
        test::await(std::move(task));
    } catch (const ControlPlaneException &error) {
        return error;
    }
    return std::nullopt;
}

class AccountCalendarEditingTest : public AccountCalendarControllerTest {
protected:
    // One Google connection with the calendars `calendars` whose listings answer at once with
    // `shown`.
    void start(QList<AccountCalendarEvent> shown = {}, const QStringList &calendars = {"team"})
    {
        // The handler reads the served list through the fixture when a call arrives, not when it
        // is installed. That is why the list may be filled after it, and why a test can edit an
        // entry later and have the next listing report it.
        gateway->autoEvents = [this](const test::FakeEventsCall &call) {
            QList<AccountCalendarEvent> page;
            for (const AccountCalendarEvent &event : served) {
                // Both comparisons are strict, so an event that merely touches the range is left
                // out: one from 09:00 to 10:00 is not listed for a range that starts at 10:00.
                if (event.calendarId == call.calendarId && event.startsAt().isBefore(call.end) &&
                    event.endsAt().isAfter(call.start))
                    page.append(event);
            }
            return std::optional<AccountCalendarEventPage>(controllerTestPage(page));
        };
        served = std::move(shown);
        make();
        // The calendar names are nested because there is one list for each connection, in the
        // order of the connections. Here there is one connection, so one list.
        answerRefresh({controllerTestConnection(kWork)}, {calendars});
        test::flushCalendarReplies();
    }
    // Gives an empty string when no shown event has the id, which no expected start equals. The
    // search goes by id alone and stops at the first match, so ids must differ across the
    // calendars of a test.
    QString shownStart(const QString &id) const
    {
        for (const CalendarEventRef &event : controller->events()) {
            if (event->id == id)
                return event->start;
        }
        return {};
    }

    // What the fake server holds. Tests address entries by position, so the order passed to
    // start() matters to those that change one later.
    QList<AccountCalendarEvent> served;
};

TEST_F(AccountCalendarEditingTest, AMoveShowsAtOnceAndSpringsBackWhenRefused)
{
    const AccountCalendarEvent meeting = editingTestTimed("team", "ev-1", 9);
    start({meeting});
    ASSERT_EQ(shownStart("ev-1"), meeting.start);

    // The task runs up to its first wait as soon as it is called, so the write is already recorded
    // and the new time already shown on the next line, although nothing has been awaited. The
    // variable keeps the task so that its failure can be collected further down.
    auto moving = controller->changeEventTimes(meeting, localDateTime(2026, 5, 20, 11),
                                               localDateTime(2026, 5, 20, 12), false, std::nullopt);
    EXPECT_EQ(shownStart("ev-1"), "2026-05-20T11:00:00.000+02:00");
    EXPECT_EQ(controller->cachedEvents(controller->range()).front()->start,
              "2026-05-20T11:00:00.000+02:00");
    // The saving set is keyed by connection, calendar and event id joined with slashes; the same
    // form of key names a waiting change in the retry tests.
    EXPECT_TRUE(controller->saving().contains(kWork + "/team/ev-1"));
    ASSERT_EQ(gateway->eventWrites.size(), 1);

    // A second move while the first saves changes nothing.
    const auto second = editingFailure(
        controller->changeEventTimes(meeting, localDateTime(2026, 5, 20, 14),
                                     localDateTime(2026, 5, 20, 15), false, std::nullopt));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message(), "This event is still saving.");
    EXPECT_EQ(second->code(), QStringLiteral("calendar_event_saving"));
    // The refusal is made by the controller itself before anything is sent, so it has a code but
    // no HTTP status, and the number of writes stays at one.
    EXPECT_FALSE(second->statusCode());
    EXPECT_EQ(gateway->eventWrites.size(), 1);
    EXPECT_EQ(shownStart("ev-1"), "2026-05-20T11:00:00.000+02:00");

    // Failing the write lets the suspended move continue. It must put back the old start, clear
    // the saving mark and still pass the server's own message to the caller.
    gateway->eventWrites.front()->fail("The server said no.");
    const auto refused = editingFailure(std::move(moving));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message(), "The server said no.");
    EXPECT_EQ(shownStart("ev-1"), meeting.start);
    EXPECT_TRUE(controller->saving().isEmpty());
}

// Each case starts with nine, ten and eleven o'clock in order and changes the list by a different
// path. Where the first event goes to noon it must be sorted behind the others, not left in its
// old place, and the cached range must agree with the shown list.
TEST_F(AccountCalendarEditingTest, AChangeShowsAtOnceInTheOrderOfTheShownRange)
{
    const AccountCalendarEvent nine = editingTestTimed("team", "nine", 9);
    const AccountCalendarEvent ten = editingTestTimed("work", "ten", 10);
    const AccountCalendarEvent eleven = editingTestTimed("team", "eleven", 11);
    // The same event as the first one, id included, but at noon. It serves both as the server's
    // reply and as the source of the edited times.
    AccountCalendarEvent noon = editingTestTimed("team", "nine", 12);
    CalendarEventFields toNoon;
    toNoon.title = nine.title;
    toNoon.start = noon.start;
    toNoon.end = noon.end;
    using Running = std::vector<QCoro::Task<AccountCalendarEvent>>;
    struct Case {
        const char *name;
        std::function<void(Running &)> change;
        QStringList shown;
    };
    const QList<Case> cases = {
        {"a move, before the server answers",
         [&](Running &running) {
             running.push_back(controller->changeEventTimes(nine, localDateTime(2026, 5, 20, 12),
                                                            localDateTime(2026, 5, 20, 13), false,
                                                            std::nullopt));
         },
         {"ten", "eleven", "nine"}},
        {"an edit, once saved and listed again",
         [&](Running &running) {
             running.push_back(controller->updateEvent(nine, toNoon, std::nullopt));
             // The served entry is replaced before the write is answered, because the save is
             // followed by a new listing. In the other order that listing could bring back the
             // nine o'clock time.
             served[0] = noon;
             gateway->eventWrites.back()->answer(noon);
         },
         {"ten", "eleven", "nine"}},
        {"the event read again",
         [&](Running &running) {
             running.push_back(controller->refreshEvent(nine));
             // Reading a single event is recorded in the same list as the writes, so the last
             // entry here is the read that was just started.
             gateway->eventWrites.back()->answer(noon);
         },
         {"ten", "eleven", "nine"}},
        {"a hidden calendar",
         [&](Running &) { controller->setVisible(kWork + "/team", false); },
         {"ten"}},
        {"another account",
         [&](Running &) {
             controller->resetForAccount(
                 true, [] { return true; }, std::make_shared<FileCalendarViewPrefs>(kBobKey),
                 runner());
         },
         {}},
    };
    for (const Case &c : cases) {
        start({nine, ten, eleven}, {"team", "work"});
        ASSERT_EQ(controllerTestIds(controller->events()), (QStringList{"nine", "ten", "eleven"}))
            << c.name;
        Running running;
        // No event loop flush stands between the change and the checks, so a result that arrived
        // only on a later turn of the loop would fail them.
        c.change(running);
        EXPECT_EQ(controllerTestIds(controller->events()), c.shown) << c.name;
        EXPECT_EQ(controllerTestIds(controller->cachedEvents(controller->range())), c.shown)
            << c.name;
        // Every round builds a new controller in the shared fixture. The old one is disposed and
        // the gateway drained first, then the tasks are released while their controller still
        // exists, and the controller goes last.
        controller->dispose();
        drain(*gateway);
        running.clear();
        controller.reset();
    }
}

// All three cases carry the same zone name and differ in whether the event is pinned to it and
// whether it becomes an all-day event. Only the pinned, timed case sends the name. The start keeps
// the local offset even then: 09:00 on 5 March goes out as 09:00+01:00, not converted to New York
// time.
TEST_F(AccountCalendarEditingTest, AMoveSendsAZoneOnlyForAnEventPinnedToOne)
{
    struct Case {
        bool zoneSet;
        bool allDay;
        const char *start;
        std::optional<QString> zone;
    };
    const Case cases[] = {
        {false, false, "2026-03-05T09:00:00.000+01:00", std::nullopt},
        {true, false, "2026-03-05T09:00:00.000+01:00", QStringLiteral("America/New_York")},
        {true, true, "2026-03-05", std::nullopt},
    };
    start();
    for (const Case &c : cases) {
        AccountCalendarEvent event = editingTestTimed("team", "ev-zone", 9);
        event.timeZone = QStringLiteral("America/New_York");
        event.timeZoneSet = c.zoneSet;
        auto moving =
            controller->changeEventTimes(event, localDateTime(2026, 3, 5, 9),
                                         localDateTime(2026, 3, 5, 10), c.allDay, std::nullopt);
        ASSERT_FALSE(gateway->eventWrites.isEmpty());
        const test::FakeWriteArgs sent = gateway->eventWrites.back()->args;
        EXPECT_EQ(sent.fields.start, c.start);
        EXPECT_EQ(sent.fields.timeZone, c.zone) << c.start;
        EXPECT_EQ(sent.fields.allDay, c.allDay);
        // The write must be answered before the next round, since all rounds use the id "ev-zone"
        // and a move of an event that is still saving is refused.
        gateway->eventWrites.back()->answer(event);
        test::await(std::move(moving));
    }
}

// Follows one id through failure, repetition and confirmation. The first "Planning" fails and its
// id is kept; the second attempt sends the same id and is confirmed, which retires it; the last
// "Planning" is therefore a new creation with a new id. "Planning review" differs in its fields
// and has an id of its own throughout.
TEST_F(AccountCalendarEditingTest, ARepeatedCreationKeepsItsOperationIdUntilConfirmed)
{
    start();
    CalendarEventFields fields;
    fields.title = QStringLiteral("Planning");
    fields.start = QStringLiteral("2026-05-21T10:00:00.000+02:00");
    fields.end = QStringLiteral("2026-05-21T11:00:00.000+02:00");
    const auto create = [&](const QString &title) {
        CalendarEventFields asked = fields;
        asked.title = title;
        auto creating = controller->createEvent(kWork + "/team", asked);
        // Pairing the task with the newest write works because the creation reaches the gateway
        // before it first waits, so the last entry belongs to this call.
        return std::make_pair(std::move(creating), gateway->eventWrites.back());
    };

    auto [failing, first] = create("Planning");
    first->fail("Offline.");
    EXPECT_TRUE(editingFailure(std::move(failing)));
    // The shape of a random UUID: the third group begins with the version digit 4, and the fourth
    // with 8, 9, a or b for the variant.
    static const QRegularExpression uuid4(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(uuid4.match(first->args.operationId).hasMatch())
        << first->args.operationId.toStdString();

    // The title differs from the first attempt only in outer spaces. It must count as the same
    // creation, so the spaces may not take part in the comparison that picks the id.
    auto [again, second] = create("  Planning ");
    EXPECT_EQ(second->args.operationId, first->args.operationId);
    auto [other, third] = create("Planning review");
    EXPECT_NE(third->args.operationId, first->args.operationId);

    // A reply naming another calendar gives nothing and keeps the id.
    AccountCalendarEvent elsewhere = controllerTestEvent(kWork, "other", "ev-9", "2026-05-21");
    third->answer(elsewhere);
    EXPECT_FALSE(test::await(std::move(other)));
    EXPECT_FALSE(controller->lastCreateSource());

    second->answer(controllerTestEvent(kWork, "team", "ev-8", "2026-05-21"));
    EXPECT_TRUE(test::await(std::move(again)));
    EXPECT_EQ(controller->lastCreateSource(), kWork + "/team");
    EXPECT_EQ(controller->operationIds().size(), 1); // only the other calendar's one
    auto [fresh, fourth] = create("Planning");
    EXPECT_NE(fourth->args.operationId, first->args.operationId);
    fourth->fail("Offline.");
    EXPECT_TRUE(editingFailure(std::move(fresh)));
}

// Sets up one calendar that can be edited, "team", next to one for each reason to refuse. All four
// calendars are loaded before the attempts, so the refusals are not a matter of a list that has
// yet to arrive.
TEST_F(AccountCalendarEditingTest, OnlyAConnectedWritableCalendarTakesChanges)
{
    gateway->autoEvents = [](const test::FakeEventsCall &) {
        return std::optional<AccountCalendarEventPage>(controllerTestPage({}));
    };
    make();
    AccountCalendarConnection ics = controllerTestConnection(kHome, "ics");
    ics.readOnly = true;
    AccountCalendarConnection lapsed = controllerTestConnection(kMac);
    lapsed.status = QStringLiteral("needs_auth");
    AccountCalendarConnections listed;
    listed.connections = {controllerTestConnection(kWork), ics, lapsed};
    gateway->connectionCalls.back()->answer(listed);
    QList<AccountCalendarInfo> work = controllerTestCalendars({"team", "shared"});
    work[1].readOnly = true;
    // The calendar calls are answered by position, which follows the order of the connections in
    // the reply above: work, the read-only feed, then the lapsed account.
    gateway->calendarCalls.at(0)->answer(work);
    gateway->calendarCalls.at(1)->answer(controllerTestCalendars({"feed"}));
    gateway->calendarCalls.at(2)->answer(controllerTestCalendars({"old"}));
    ASSERT_TRUE(test::processEventsUntil([&] { return controller->sources().size() == 4; }));

    CalendarEventFields fields;
    fields.title = QStringLiteral("Lunch");
    // In order: a calendar that does not exist, a read-only calendar in a writable connection, a
    // calendar whose connection is read-only, and one whose connection needs a new sign-in.
    for (const QString &key :
         {kWork + "/nowhere", kWork + "/shared", kHome + "/feed", kMac + "/old"}) {
        const auto refused = editingFailure(controller->createEvent(key, fields));
        ASSERT_TRUE(refused) << key.toStdString();
        EXPECT_EQ(refused->message(), "Choose a connected calendar you can edit.");
    }
    const auto moved = editingFailure(controller->changeEventTimes(
        editingTestTimed("shared", "ev-1", 9), localDateTime(2026, 5, 20, 11),
        localDateTime(2026, 5, 20, 12), false, std::nullopt));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->message(), "This event can't be moved.");
    // Covers the creations and the move together: each was turned down before a request was made.
    EXPECT_TRUE(gateway->eventWrites.isEmpty());
}

TEST_F(AccountCalendarEditingTest, ASplitDropsTheSeriesFromTheOccurrenceOn)
{
    // The start() helper is not used here because its listings answer at once. The test has to
    // look at the list after a write is answered but before the reload that follows it.
    make();
    answerRefresh({controllerTestConnection(kWork)}, {{"team"}});
    const QList<AccountCalendarEvent> series = {
        editingTestOccurrence("2026-05-18"), editingTestOccurrence("2026-05-19"),
        editingTestOccurrence("2026-05-20"), editingTestOccurrence("2026-05-21")};
    // Every listing, the reloads after a change included, answers with the series as it was.
    const auto answerOpen = [&] {
        // Answering a listing may open another one, so the open calls are asked for again until
        // none is left.
        while (!gateway->openEventCalls().isEmpty()) {
            for (const auto &call : gateway->openEventCalls()) {
                QList<AccountCalendarEvent> page;
                for (const AccountCalendarEvent &event : series) {
                    if (event.startsAt().isBefore(call->end) && event.endsAt().isAfter(call->start))
                        page.append(event);
                }
                call->answer(controllerTestPage(page));
            }
        }
    };
    answerOpen();
    ASSERT_EQ(controller->events().size(), 4);

    // "this" leaves the cache to the reload; "future" drops the later occurrences at once.
    auto deleting = controller->deleteEvent(series[3], CalendarSpan::thisEvent);
    ASSERT_EQ(gateway->deletes.size(), 1);
    EXPECT_EQ(gateway->deletes.back()->args.span, QStringLiteral("this"));
    gateway->deletes.back()->answer(std::nullopt);
    // The deleted occurrence is still among the four, which shows that the answer alone removes
    // nothing from the list for a change of a single occurrence.
    EXPECT_EQ(controller->events().size(), 4);
    answerOpen();
    test::await(std::move(deleting));

    auto saving = controller->updateEvent(series[2], CalendarEventFields{}, CalendarSpan::future);
    AccountCalendarEvent reply = series[2];
    reply.id = QStringLiteral("s2_2026-05-20");
    // The reply carries a new id and the split mark: the occurrences from the 20th on no longer
    // belong to "s1". The 18th and 19th stay, the 20th and 21st go. This has to be checked before
    // the reload is answered, since the fake listing still returns all four.
    reply.split = true;
    gateway->eventWrites.back()->answer(reply);
    EXPECT_EQ(controllerTestIds(controller->events()),
              (QStringList{"s1_2026-05-18", "s1_2026-05-19"}));
    answerOpen();
    EXPECT_EQ(test::await(std::move(saving)).id, reply.id);
}

// The invitation reply speaks for the managed attendees only. The result is the reply's list
// followed by the unmanaged people of the event in their old order: ana and bo from the reply,
// then x and y. Taking the reply as the whole list would lose the last two.
TEST_F(AccountCalendarEditingTest, ApprovingKeepsTheUnmanagedAttendeesAndReplacesTheEvent)
{
    AccountCalendarEvent meeting = editingTestTimed("team", "ev-1", 9);
    const auto invitee = [](const char *email, bool managed) {
        CalendarInvitee person;
        person.email = QString::fromLatin1(email);
        person.status = QStringLiteral("held");
        person.managed = managed;
        return person;
    };
    meeting.invitees = {invitee("ana@example.org", true), invitee("x@example.org", false),
                        invitee("y@example.org", false)};
    start({meeting});

    auto approving = controller->approveInvitees(meeting, {"ana@example.org"});
    ASSERT_EQ(invites->inviteCalls.size(), 1);
    EXPECT_EQ(invites->inviteCalls.back()->args.emails, QStringList{"ana@example.org"});
    CalendarInvitee sent = invitee("ana@example.org", true);
    sent.status = QStringLiteral("needs_action");
    invites->inviteCalls.back()->answer({sent, invitee("bo@example.org", true)});
    const QList<CalendarInvitee> now = test::await(std::move(approving));
    QStringList addresses;
    for (const CalendarInvitee &person : now)
        addresses.append(person.email);
    EXPECT_EQ(addresses,
              (QStringList{"ana@example.org", "bo@example.org", "x@example.org", "y@example.org"}));
    // The shown event must hold the same list the caller got, in the same order and with the new
    // status, without a further listing.
    EXPECT_EQ(controller->events().front()->invitees, now);
}

TEST_F(AccountCalendarEditingTest, ARefreshAnsweredForAnotherCalendarChangesNothing)
{
    const AccountCalendarEvent meeting = editingTestTimed("team", "ev-1", 9);
    start({meeting});
    auto refreshing = controller->refreshEvent(meeting);
    AccountCalendarEvent moved = meeting;
    // The calendar makes the reply unfit for the event that was asked for; the changed title is
    // there so that an accidental replacement would be visible.
    moved.calendarId = QStringLiteral("other");
    moved.title = QStringLiteral("Moved");
    gateway->eventWrites.back()->answer(moved);
    const auto failed = editingFailure(std::move(refreshing));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), "The calendar changed while this event was being refreshed.");
    EXPECT_EQ(controller->events().front()->title, meeting.title);
}

// A kept change remembers the event it was made on. The retry compares that with the event as now
// listed and sends the change only if the two still agree in what matters to it.
TEST_F(AccountCalendarEditingTest, AWaitingChangeIsSentAgainUnlessTheEventChangedElsewhere)
{
    AccountCalendarEvent meeting = editingTestTimed("team", "ev-1", 9);
    meeting.alerts = QList<int>{30};
    start({meeting});
    const QString key = kWork + "/team/ev-1";
    // With nothing waiting under the key, a retry ends with false and does not throw.
    EXPECT_FALSE(test::await(controller->retryWaitingChange(key)));

    struct Case {
        const char *what;
        std::function<void(AccountCalendarEvent &)> elsewhere;
        std::function<void(CalendarEventChange &)> edit;
        bool conflict;
    };
    // 07:00+00:00 and 09:00+02:00 are the same moment, so start times must be compared as
    // instants, not as text. Alerts count as a conflict only when the waiting change sets alerts
    // itself; a mere rename goes through although they went from 30 to 60 minutes elsewhere.
    const Case cases[] = {
        {"the same instant at another offset",
         [](AccountCalendarEvent &e) { e.start = "2026-05-20T07:00:00.000+00:00"; },
         [](CalendarEventChange &c) { c.title = "Renamed"; }, false},
        {"another title", [](AccountCalendarEvent &e) { e.title = "Theirs"; },
         [](CalendarEventChange &c) { c.title = "Renamed"; }, true},
        {"alerts changed under a change of alerts",
         [](AccountCalendarEvent &e) { e.alerts = QList<int>{60}; },
         [](CalendarEventChange &c) { c.alerts = QList<int>{10}; }, true},
        {"alerts changed under a change of the title only",
         [](AccountCalendarEvent &e) { e.alerts = QList<int>{60}; },
         [](CalendarEventChange &c) { c.title = "Renamed"; }, false},
    };
    for (const Case &c : cases) {
        AccountCalendarEvent current = meeting;
        c.elsewhere(current);
        served = {current};
        // Loads the altered event into the controller, while the change below still refers to the
        // original. Without this step the two would be equal and no case could conflict.
        test::await(controller->loadEvents());
        CalendarEventChange change;
        change.event = meeting;
        c.edit(change);
        controller->keepWaitingChange(change);
        // The gateway collects writes over all cases, so the count is compared with its value just
        // before this retry.
        const qsizetype writes = gateway->eventWrites.size();
        auto retrying = controller->retryWaitingChange(key);
        if (c.conflict) {
            const auto failed = editingFailure(std::move(retrying));
            ASSERT_TRUE(failed) << c.what;
            EXPECT_EQ(failed->message(), "This event changed elsewhere. Showing the latest.");
            EXPECT_EQ(failed->statusCode(), 409);
            EXPECT_EQ(failed->code(), QStringLiteral("calendar_conflict"));
            EXPECT_EQ(gateway->eventWrites.size(), writes) << c.what;
        } else {
            ASSERT_EQ(gateway->eventWrites.size(), writes + 1) << c.what;
            EXPECT_EQ(gateway->eventWrites.back()->args.etag, current.etag);
            gateway->eventWrites.back()->answer(current);
            EXPECT_TRUE(test::await(std::move(retrying))) << c.what;
        }
        // Both outcomes use up the change: a sent one is done, and a conflicting one is dropped in
        // favour of the latest event.
        EXPECT_TRUE(controller->waitingChanges().isEmpty()) << c.what;
        EXPECT_TRUE(controller->retrying().isEmpty());
    }
}

TEST_F(AccountCalendarEditingTest, ARetryKeepsANewerChangeAndAPendingOne)
{
    const AccountCalendarEvent meeting = editingTestTimed("team", "ev-1", 9);
    start({meeting});
    const QString key = kWork + "/team/ev-1";
    CalendarEventChange older;
    older.event = meeting;
    older.title = QStringLiteral("First");
    controller->keepWaitingChange(older);

    auto retrying = controller->retryWaitingChange(key);
    EXPECT_FALSE(test::await(controller->retryWaitingChange(key))); // one retry at a time
    CalendarEventChange newer = older;
    newer.title = QStringLiteral("Second");
    // Replaces the change under the same key while the first one is on its way. When the answer
    // comes, the retry may remove only what it sent; clearing the key blindly would lose "Second".
    controller->keepWaitingChange(newer);
    gateway->eventWrites.back()->answer(meeting);
    test::await(std::move(retrying));
    ASSERT_EQ(controller->waitingChanges().size(), 1);
    EXPECT_EQ(controller->waitingChanges().front().title, QStringLiteral("Second"));

    auto pending = controller->retryWaitingChange(key);
    // The code decides here, not the status 409: "calendar_pending" leaves the change waiting,
    // whereas a conflict, which has the same status, discards it.
    gateway->eventWrites.back()->refuse("The Mac has not synced this event yet.", 409,
                                        "calendar_pending");
    EXPECT_TRUE(editingFailure(std::move(pending)));
    EXPECT_EQ(controller->waitingChanges().size(), 1);
}

TEST_F(AccountCalendarEditingTest, AMacReloadRetriesOnlyTheMacCalendarsChanges)
{
    gateway->autoEvents = [](const test::FakeEventsCall &) {
        return std::optional<AccountCalendarEventPage>(controllerTestPage({}));
    };
    make();
    answerRefresh({controllerTestConnection(kWork), controllerTestConnection(kMac, "mac")},
                  {{"team"}, {"m1", "m2"}});
    // Hides the calendar of the waiting Mac event but leaves "m1" visible, so the Mac connection
    // still takes part in the reload.
    test::await(controller->setVisible(kMac + "/m2", false));
    std::vector<std::pair<QString, QString>> told;
    // These retries are started by the reload and not by the test, so this callback is the one
    // place where their failure can be seen.
    controller->onWaitingRetryFailed = [&](const CalendarEventChange &change,
                                           const std::exception_ptr &failure) {
        told.emplace_back(change.event.id, failureMessage(failure, "?"));
    };
    const auto change = [](const QString &connection, const QString &calendar, const QString &id) {
        CalendarEventChange edit;
        edit.event = controllerTestEvent(connection, calendar, id, "2026-05-20");
        edit.title = QStringLiteral("Renamed");
        return edit;
    };
    controller->keepWaitingChange(change(kWork, "team", "ev-work"));
    controller->keepWaitingChange(change(kMac, "m2", "ev-mac"));

    struct Round {
        std::optional<QString> code;
        bool told;
    };
    // The first round is refused as pending and must stay silent; the second fails outright and
    // must be reported. The list of reports is kept across the rounds, so its size goes from 0 to
    // 1.
    for (const Round &round : {Round{"calendar_pending", false}, Round{std::nullopt, true}}) {
        const qsizetype before = gateway->eventWrites.size();
        test::await(controller->reloadProvider());
        // The hidden Mac calendar's event is not shown: it is fetched, then sent again.
        ASSERT_EQ(gateway->eventWrites.size(), before + 1);
        EXPECT_EQ(gateway->eventWrites.back()->args.kind, "get");
        EXPECT_EQ(gateway->eventWrites.back()->args.eventId, "ev-mac");
        gateway->eventWrites.back()->answer(change(kMac, "m2", "ev-mac").event);
        ASSERT_EQ(gateway->eventWrites.size(), before + 2);
        EXPECT_EQ(gateway->eventWrites.back()->args.kind, "update");
        if (round.code)
            gateway->eventWrites.back()->refuse("Not synced yet.", 409, *round.code);
        else
            gateway->eventWrites.back()->fail("The server is down.");
        // The test holds no task for the retry, so it lets the event loop run before it looks at
        // the callback.
        test::flushCalendarReplies();
        EXPECT_EQ(told.size(), round.told ? 1u : 0u);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front(), std::make_pair(QString("ev-mac"), QString("The server is down.")));
    // The work change was not sent by a Mac reload, and the Mac change survived both a pending
    // reply and a failure, so both are still waiting.
    EXPECT_EQ(controller->waitingChanges().size(), 2);

    // With no visible Mac calendar nothing is sent again.
    test::await(controller->setVisible(kMac + "/m1", false));
    const qsizetype before = gateway->eventWrites.size();
    test::await(controller->reloadProvider());
    EXPECT_EQ(gateway->eventWrites.size(), before);
}

TEST_F(AccountCalendarEditingTest, ConnectionChangesRunOneAtATime)
{
    start();
    auto adding = controller->addIcs("Team feed", "https://feeds.example.org/team.ics");
    EXPECT_TRUE(controller->changingConnections());
    const auto second = editingFailure(controller->addIcs("Other", "https://x.example.org/a.ics"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->message(), "A calendar connection change is already in progress.");
    EXPECT_EQ(gateway->connectionAdds.size(), 1);
    // Unlike a second addition, a removal during a running change does not throw. It ends quietly
    // and sends nothing.
    test::await(controller->removeConnection(controllerTestConnection(kWork)));
    EXPECT_TRUE(gateway->connectionRemovals.isEmpty());

    // Answered after an account switch: the session sentence, the new account's flag untouched.
    controller->resetForAccount(
        true, [this] { return sessionCurrent; }, std::make_shared<FileCalendarViewPrefs>(kBobKey),
        runner());
    // This is accepted although the first addition is still unanswered, so the reset must have
    // released the flag for the new account. The late reply to the old addition must not clear the
    // flag again while this one runs.
    auto bobAdding = controller->addCalDav("Home", "https://dav.example.org/", "bob", "secret");
    AccountCalendarConnection ics = controllerTestConnection(kHome, "ics");
    ics.readOnly = true;
    gateway->connectionAdds.front()->answer(ics);
    const auto ended = editingFailure(std::move(adding));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->message(), "Your Orvo session has ended.");
    EXPECT_TRUE(controller->changingConnections());
    gateway->connectionAdds.back()->fail("Could not reach the server.");
    // The list is asked again so that it shows what the server holds.
    gateway->connectionCalls.back()->answer(AccountCalendarConnections{});
    EXPECT_TRUE(editingFailure(std::move(bobAdding)));
    EXPECT_FALSE(controller->changingConnections());
}

// A failed removal leaves the connection listed and frees the flag for another try. A confirmed
// one empties connections, sources and events before the follow-up listing has been answered.
TEST_F(AccountCalendarEditingTest, ARemovalHidesTheConnectionAtOnceAndAFailureKeepsIt)
{
    const AccountCalendarEvent meeting = editingTestTimed("team", "ev-1", 9);
    start({meeting});
    ASSERT_EQ(controller->events().size(), 1);

    auto failing = controller->removeConnection(controllerTestConnection(kWork));
    gateway->connectionRemovals.back()->fail(
        "The Orvo server did not confirm removing this calendar.");
    EXPECT_TRUE(editingFailure(std::move(failing)));
    EXPECT_FALSE(controller->changingConnections());
    EXPECT_EQ(controller->connections().size(), 1);

    // Counted after the failed attempt, so that the comparison below sees just the request made by
    // the successful removal.
    const qsizetype refreshes = gateway->connectionCalls.size();
    auto removing = controller->removeConnection(controllerTestConnection(kWork));
    gateway->connectionRemovals.back()->answer(true);
    EXPECT_TRUE(controller->connections().isEmpty());
    EXPECT_TRUE(controller->sources().isEmpty());
    EXPECT_TRUE(controller->events().isEmpty());
    EXPECT_FALSE(controller->changingConnections());
    ASSERT_EQ(gateway->connectionCalls.size(), refreshes + 1);
    gateway->connectionCalls.back()->answer(AccountCalendarConnections{});
    test::await(std::move(removing));
}

// A change forgets its calendar's other weeks, so none shows what the change may have made stale;
// listed again, a week keeps the objects of the events that did not change, so views keep what
// they laid out for them.
TEST_F(AccountCalendarEditingTest, AWeekListedAgainAfterAChangeKeepsTheEventsThatStayed)
{
    const AccountCalendarEvent moved = editingTestTimed("team", "moved", 9);
    AccountCalendarEvent stays = editingTestTimed("team", "stays", 9);
    AccountCalendarEvent retitled = editingTestTimed("team", "retitled", 10);
    for (AccountCalendarEvent *event : {&stays, &retitled}) {
        // Replaces the ten characters of the date and keeps the time and offset. Both days lie in
        // summer time, so +02:00 stays right.
        event->start.replace(0, 10, QStringLiteral("2026-05-27"));
        event->end.replace(0, 10, QStringLiteral("2026-05-27"));
    }
    start({moved, stays, retitled});
    const CalendarRange next = visibleRange(CalendarView::week, localDateTime(2026, 5, 27));
    controller->move(1);
    test::flushCalendarReplies();
    // Holds on to the listed objects, so that the comparison at the end is between objects and not
    // just between equal contents.
    const QList<CalendarEventRef> before = controller->events();
    ASSERT_EQ(controllerTestIds(before), (QStringList{"stays", "retitled"}));
    controller->move(-1);
    test::flushCalendarReplies();

    // From now on the next week's listings wait for the test.
    const auto serve = gateway->autoEvents;
    gateway->autoEvents = [serve, next](const test::FakeEventsCall &call) {
        if (!call.start.isBefore(next.start))
            return std::optional<AccountCalendarEventPage>();
        return serve(call);
    };
    const auto answerNextWeek = [&] {
        for (const auto &call : gateway->openEventCalls())
            call->answer(*serve(*call));
    };

    auto moving = controller->changeEventTimes(moved, localDateTime(2026, 5, 20, 11),
                                               localDateTime(2026, 5, 20, 12), false, std::nullopt);
    ASSERT_EQ(gateway->eventWrites.size(), 1);
    AccountCalendarEvent saved = moved;
    saved.start = QStringLiteral("2026-05-20T11:00:00.000+02:00");
    saved.end = QStringLiteral("2026-05-20T12:00:00.000+02:00");
    // Both entries are updated before the write is answered, so every listing made from then on
    // sees them. The new title was not part of the move and can reach the controller only through
    // a listing.
    served[0] = saved;
    served[2].title = QStringLiteral("Retitled elsewhere");
    gateway->eventWrites.front()->answer(saved);
    test::await(std::move(moving));
    EXPECT_TRUE(controller->cachedEvents(next).isEmpty());

    controller->move(1);
    // The week was forgotten, so it shows nothing until its listing is answered, rather than its
    // old events.
    EXPECT_TRUE(controller->events().isEmpty());
    answerNextWeek();
    const QList<CalendarEventRef> after = controller->events();
    ASSERT_EQ(controllerTestIds(after), (QStringList{"stays", "retitled"}));
    // The untouched event is the same object as before, while the retitled one is a new object.
    // Reusing the old object for it would leave views with an outdated layout.
    EXPECT_EQ(after.at(0), before.at(0));
    EXPECT_NE(after.at(1), before.at(1));
    EXPECT_EQ(after.at(1)->title, "Retitled elsewhere");
    EXPECT_EQ(controller->cachedEvents(next), after);
}

// Paging far keeps the listings of the weeks around the shown one and of an event that still
// saves; the weeks left long ago go, so the cache does not grow with every week visited.
TEST_F(AccountCalendarEditingTest, PagingFarKeepsTheWeeksNearTheShownOneAndAnEventThatSaves)
{
    // One event on the Wednesday of each week from the shown one, "w0" to "w29".
    QList<AccountCalendarEvent> weekly;
    // Thirty weeks leave room beyond the 20 pages and the neighbour after them. The offset stays
    // +02:00 past the end of summer time, which moves the local hour of the late events but not
    // their day.
    for (int week = 0; week < 30; ++week) {
        const QDate day = QDate(2026, 5, 20).addDays(7 * week);
        AccountCalendarEvent event = editingTestTimed("team", QStringLiteral("w%1").arg(week), 9);
        event.start.replace(0, 10, day.toString(Qt::ISODate));
        event.end.replace(0, 10, day.toString(Qt::ISODate));
        weekly.append(event);
    }
    start(weekly);
    const auto weekOf = [](int month, int day) {
        return visibleRange(CalendarView::week, localDateTime(2026, month, day));
    };
    // The next week is in the cache although it has not been opened: the neighbours of the shown
    // week are loaded with it.
    ASSERT_EQ(controllerTestIds(controller->cachedEvents(weekOf(5, 27))), (QStringList{"w1"}));

    // "w0" saves until the test answers.
    auto moving = controller->changeEventTimes(weekly.first(), localDateTime(2026, 5, 20, 11),
                                               localDateTime(2026, 5, 20, 12), false, std::nullopt);
    ASSERT_EQ(gateway->eventWrites.size(), 1);
    // Twenty steps from 20 May lead to 7 October, the week of "w20". The save of "w0" stays open
    // throughout, which is what holds its week in the cache.
    for (int i = 0; i < 20; ++i) {
        controller->move(1);
        test::flushCalendarReplies();
    }

    const struct {
        CalendarRange range;
        QStringList ids;
    } cases[] = {
        {weekOf(5, 20), {"w0"}},  // holds the event that saves
        {weekOf(5, 27), {}},      // left long ago
        {weekOf(6, 3), {}},       // left long ago
        {weekOf(9, 23), {"w18"}}, // left lately
        {weekOf(9, 30), {"w19"}}, // the neighbour before
        {weekOf(10, 7), {"w20"}}, // shown
        {weekOf(10, 14), {"w21"}}, // the neighbour after
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range.start.toIso8601().toStdString());
        EXPECT_EQ(controllerTestIds(controller->cachedEvents(c.range)), c.ids);
    }
    EXPECT_EQ(controllerTestIds(controller->events()), (QStringList{"w20"}));

    // Going back to a week left lately shows it from the cache at once.
    controller->move(-2);
    EXPECT_EQ(controllerTestIds(controller->events()), (QStringList{"w18"}));

    AccountCalendarEvent saved = weekly.first();
    saved.start = QStringLiteral("2026-05-20T11:00:00.000+02:00");
    saved.end = QStringLiteral("2026-05-20T12:00:00.000+02:00");
    gateway->eventWrites.front()->answer(saved);
    test::await(std::move(moving));
    // With the save answered, nothing holds the first week any longer, and after three more pages
    // it must be gone from the cache too.
    for (int i = 0; i < 3; ++i) {
        controller->move(1);
        test::flushCalendarReplies();
    }
    EXPECT_TRUE(controller->cachedEvents(weekOf(5, 20)).isEmpty());
}

} // namespace
} // namespace orvo
