/*
 * Drives HomeDashboard through loads, refreshes, clock ticks and an account change without a
 * server, and reads the outcome back from its accessors and widget tree. Tests queue answers in a
 * DashboardScript; the loaders that inputs() hands to the page run dashboardScripted, which
 * records the call, waits if held, then takes the next answer. show() builds and exposes the page,
 * and settle() runs the event loop until neither load is in flight, so rows and messages are read
 * after it. Time comes from a ManualClock that the tests move by hand. Widgets are found by object
 * name, so renaming one in the page breaks these lookups.
 */
#include "ui/dashboard/home_dashboard.h"

#include "core/clock.h"
#include "core/completion.h"
#include "services/attention/attention_inbox.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/home/app_lifecycle.h"

#include "support/async.h"
#include "ui/design/theme.h"

#include <gtest/gtest.h>

#include "core/json.h"

#include <QDir>
#include <QLabel>
#include <QTest>

#include <memory>
#include <tuple>

namespace orvo {
namespace {

using test::processEventsUntil;

// One scripted answer of a dashboard load: a value, a failure, or held until released.
template <typename T> struct DashboardScript {
    // The day each load was asked for, appended before any wait, so a held load already counts as
    // a call.
    QList<Instant> calls;
    QList<std::optional<T>> answers; // none: fail
    // While set, a load suspends here until the test completes it, which makes the loading state
    // observable.
    std::optional<Completion<bool>> hold;
};

// Both parameters are taken by value because the coroutine frame must own them: a reference could
// dangle once the load is suspended and the caller has returned.
template <typename T>
QCoro::Task<T> dashboardScripted(std::shared_ptr<DashboardScript<T>> script, Instant day)
{
    script->calls.append(day);
    if (script->hold) {
        QCoro::Task<bool> waiting = script->hold->wait();
        co_await std::move(waiting);
    }
    // The answer is picked after the wait, so a held load gets what is queued at its release, not
    // at its call. An empty queue means success with a default T, so a test need not script loads
    // it does not care about.
    const std::optional<T> answer =
        script->answers.isEmpty() ? std::optional<T>(T{}) : script->answers.takeFirst();
    // The failing entry has already left the queue, so the load after it moves on to the next
    // answer. The exception surfaces where the page awaits the task.
    if (!answer)
        throw ControlPlaneException(QStringLiteral("The Orvo server returned HTTP 503."));
    co_return *answer;
}

// Builds a running item of bot-nova, the one bot inputs() has a name for. It occurred at the
// fixture clock's starting instant and is scheduled 3'600'000 ms, one hour, later.
HomeWorkItem dashboardItem(const QString &id, const QString &summary)
{
    HomeWorkItem item;
    item.activity.id = id;
    item.activity.botId = QStringLiteral("bot-nova");
    item.activity.title = QStringLiteral("Title ") + id;
    item.activity.summary = summary;
    item.activity.status = QStringLiteral("running");
    item.activity.occurredAt = Instant::fromMillis(1'700'000'000'000LL, true);
    item.activity.scheduledFor = Instant::fromMillis(1'700'003'600'000LL, true);
    item.resultPreview = QStringLiteral("Preview of ") + id;
    return item;
}

// A snapshot whose sections hold `counts` items each (active, scheduled, overdue, recent) under
// the given totals.
HomeSnapshot dashboardSnapshot(std::array<int, 4> counts, std::array<int, 4> totals)
{
    HomeSnapshot snapshot;
    snapshot.generatedAt = Instant::fromMillis(1'700'000'000'000LL, true);
    // The index s pairs counts and totals with sectionNames(), so the argument order holds only as
    // long as that list keeps the same order.
    for (int s = 0; s < 4; ++s) {
        HomeWorkSection section;
        section.name = HomeSnapshot::sectionNames().at(s);
        // Ids are the section name plus the index, which keeps them distinct across the snapshot.
        // The summary is the same everywhere, so rows are told apart by number, not by text.
        for (int i = 0; i < counts[s]; ++i)
            section.items.append(
                dashboardItem(section.name + QString::number(i), QStringLiteral("Summary")));
        // The total is set apart from the items: counts of 10 with a total of 25 give a section
        // that lists only part of its work.
        section.total = totals[s];
        snapshot.sections.append(section);
    }
    return snapshot;
}

// The page is a by-value parameter, so the bytes live in the coroutine frame until they are
// parsed.
QCoro::Task<Json> dashboardInboxPage(QByteArray page)
{
    co_return Json::parse(page.toStdString());
}

// Two questions and an alert, as a busy morning's inbox lists them.
ControlPlaneRequester dashboardInboxRequester()
{
    // The second question has an empty body on purpose of the row text: the grab test expects its
    // title there, while the other two entries show their bodies. The null next_cursor and a
    // total_count of 3 make this a complete, single page.
    const QByteArray page =
        R"({"items":[)"
        R"({"id":"q1","kind":"question","bot_id":"bot-nova","bot_name":"Nova",)"
        R"("title":"Approve the supplier email","body":"Send the revised quote to Harbor Foods?",)"
        R"("created_at":1700000000,"can_dismiss":false,"run_id":"r1","question_id":"x1"},)"
        R"({"id":"q2","kind":"question","bot_id":"bot-sage","bot_name":"Sage",)"
        R"("title":"Pick a venue","body":"",)"
        R"("created_at":1700000000,"can_dismiss":false,"run_id":"r2","question_id":"x2"},)"
        R"({"id":"a1","kind":"alert","bot_id":"bot-nova","bot_name":"Nova",)"
        R"("title":"Invoice overdue","body":"Invoice 1042 is 5 days late.",)"
        R"("created_at":1700000000,"can_dismiss":true}],)"
        R"("total_count":3,"counts_by_bot":{},"next_cursor":null})";
    // Method, path, body and query are ignored, so whatever the inbox requests, it receives this
    // same page. The lambda is no coroutine itself; it copies its captured page into one, which
    // therefore does not depend on the lambda staying alive.
    return [page](QString, QString, std::optional<Json>, std::optional<form::QueryPairs>) {
        return dashboardInboxPage(page);
    };
}

// Holds what the page works with, so that a test can change a script, the session key, the clock
// or the lifecycle and watch the page react.
class HomeDashboardTest : public ::testing::Test {
protected:
    // Reads the fixture's current state at each call. A test that replaces sessionKey has to pass
    // a fresh inputs() to setInputs for the page to learn of it.
    HomeDashboardInputs inputs(bool visible = true)
    {
        HomeDashboardInputs result;
        result.sessionKey = sessionKey;
        result.isCurrent = [] { return true; };
        result.visible = visible;
        result.inbox = &inbox;
        result.botNames = {{QStringLiteral("bot-nova"), QStringLiteral("Nova")}};
        // The loaders share ownership of the scripts instead of copying them, so answers and holds
        // set after setInputs still reach later loads.
        const auto work = workScript;
        const auto calendar = calendarScript;
        result.loadWork = [work](Instant day) { return dashboardScripted(work, day); };
        result.loadCalendar = [calendar](Instant day) { return dashboardScripted(calendar, day); };
        result.onOpenScheduledWork = [this] { ++scheduledOpens; };
        return result;
    }

    // Replaces any earlier page, which lets one test go through several widths. Answers for the
    // first load must be queued before this call, since settle() lets that load finish.
    void show(int width, bool visible = true)
    {
        page = std::make_unique<HomeDashboard>(&clock, &lifecycle);
        page->resize(width, 900);
        page->setInputs(inputs(visible));
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        settle();
    }

    // Lets the zero-delay steps (refresh after the frame, rebuild) and the loads run.
    void settle()
    {
        // A held load keeps its loading flag up, so release the hold before calling settle(). The
        // two extra passes afterwards let the rebuild that follows a finished load create its
        // widgets.
        processEventsUntil([&] { return !page->loadingWork() && !page->loadingCalendar(); });
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Lists the sections among the direct children of a column, in child order rather than by
    // position on screen. A column that does not exist gives an empty list, which is what
    // ColumnsByWidth expects of the layout not in use.
    QStringList sectionOrder(const char *column) const
    {
        QStringList names;
        QWidget *holder = page->findChild<QWidget *>(QString::fromLatin1(column));
        if (!holder)
            return names;
        for (QObject *child : holder->children()) {
            // The prefix is 13 characters long, so "home-section-needs-you" becomes "needs-you".
            if (child->objectName().startsWith(u"home-section-"))
                names.append(child->objectName().mid(13));
        }
        return names;
    }

    // Searches the section at any depth. A missing section gives an empty list, so a comparison
    // with an expected text fails instead of dereferencing null.
    QStringList messages(const char *section) const
    {
        QStringList texts;
        QWidget *holder = page->findChild<QWidget *>(QString::fromLatin1(section));
        if (!holder)
            return texts;
        for (QLabel *label : holder->findChildren<QLabel *>(QStringLiteral("calm-message-text")))
            texts.append(label->text());
        return texts;
    }

    // Works like messages(), but for work rows. An empty result can mean no rows or no section at
    // all.
    QStringList rowTitles(const char *section) const
    {
        QStringList texts;
        QWidget *holder = page->findChild<QWidget *>(QString::fromLatin1(section));
        if (!holder)
            return texts;
        for (QLabel *label : holder->findChildren<QLabel *>(QStringLiteral("calm-row-title")))
            texts.append(label->text());
        return texts;
    }

    // The members are destroyed in reverse order: page, declared last, goes first, while the
    // clock, lifecycle and inbox it was given pointers to still exist. Keep it last.
    ManualClock clock{Instant::fromMillis(1'700'000'000'000LL, true)};
    AppLifecycle lifecycle;
    AttentionInbox inbox{&clock};
    std::shared_ptr<const int> sessionKey = std::make_shared<const int>(1);
    std::shared_ptr<DashboardScript<HomeSnapshot>> workScript =
        std::make_shared<DashboardScript<HomeSnapshot>>();
    std::shared_ptr<DashboardScript<HomeCalendar>> calendarScript =
        std::make_shared<DashboardScript<HomeCalendar>>();
    int scheduledOpens = 0;
    std::unique_ptr<HomeDashboard> page;
};

// The two widths lie on either side of the switch between layouts. Each case also checks that the
// holders of the other layout contain no sections.
TEST_F(HomeDashboardTest, ColumnsByWidth)
{
    struct Case {
        int width;
        bool two;
        QStringList left, right, single;
    };
    const QStringList none;
    const Case cases[] = {
        {900,
         true,
         {QStringLiteral("needs-you"), QStringLiteral("active"), QStringLiteral("recent")},
         {QStringLiteral("calendar"), QStringLiteral("overdue"), QStringLiteral("scheduled")},
         none},
        {849,
         false,
         none,
         none,
         {QStringLiteral("needs-you"), QStringLiteral("active"), QStringLiteral("calendar"),
          QStringLiteral("overdue"), QStringLiteral("scheduled"), QStringLiteral("recent")}},
    };
    for (const Case &c : cases) {
        // One item in each section, because a section without overdue work is left out and would
        // be missing from the order. The calendar has no scripted answer and loads as a default
        // one.
        workScript->answers = {dashboardSnapshot({1, 1, 1, 1}, {1, 1, 1, 1})};
        show(c.width);
        EXPECT_EQ(page->twoColumns(), c.two) << c.width;
        EXPECT_EQ(sectionOrder("home-dashboard-left"), c.left) << c.width;
        EXPECT_EQ(sectionOrder("home-dashboard-right"), c.right) << c.width;
        EXPECT_EQ(sectionOrder("home-dashboard-column"), c.single) << c.width;
    }
}

TEST_F(HomeDashboardTest, SectionsAndTheirMessages)
{
    // No overdue work at all, nothing scheduled, 10 of 25 recent results.
    workScript->answers = {dashboardSnapshot({0, 0, 0, 10}, {0, 0, 0, 25})};
    // No connection and no events are different cases: with 0 connections the section invites the
    // user to connect, with 2 and an empty day it says there are no events.
    HomeCalendar calendar;
    calendar.connectionCount = 0;
    calendarScript->answers = {calendar};
    show(700);
    // Overdue disappears when empty, while the active and scheduled sections stay and carry a
    // message.
    EXPECT_FALSE(page->findChild<QWidget *>(QStringLiteral("home-section-overdue")));
    EXPECT_EQ(messages("home-section-scheduled"),
              QStringList{QStringLiteral("No scheduled work today.")});
    EXPECT_EQ(messages("home-section-active"), QStringList{QStringLiteral("No work in progress.")});
    EXPECT_EQ(messages("home-section-recent"),
              QStringList{QStringLiteral("Showing 10 of 25. Open the full list for more.")});
    // The rows match the 10 items delivered, not the total of 25 named in the message.
    EXPECT_EQ(rowTitles("home-section-recent").size(), 10);
    EXPECT_EQ(messages("home-section-calendar"),
              QStringList{QStringLiteral("Connect a calendar to see your day here.")});

    calendar.connectionCount = 2;
    calendarScript->answers = {calendar};
    page->refresh();
    settle();
    EXPECT_EQ(messages("home-section-calendar"), QStringList{QStringLiteral("No events today.")});
}

TEST_F(HomeDashboardTest, FailedRefreshesSayWhetherEarlierDataIsShown)
{
    // Both first loads fail with nothing loaded before, so the text must not speak of an earlier
    // update.
    workScript->answers = {std::nullopt};
    calendarScript->answers = {std::nullopt};
    show(700);
    EXPECT_EQ(page->workError(), QStringLiteral("Work could not refresh. Try again."));
    EXPECT_EQ(page->calendarError(), QStringLiteral("Calendar could not refresh. Try again."));
    EXPECT_EQ(messages("home-section-calendar"),
              QStringList{QStringLiteral("Calendar could not refresh. Try again.")});

    // Two answers for two refreshes: the first succeeds and gives the page data to keep, the
    // second fails on top of it. An empty HomeCalendar counts as loaded data too.
    workScript->answers = {dashboardSnapshot({2, 0, 0, 0}, {2, 0, 0, 0}), std::nullopt};
    calendarScript->answers = {HomeCalendar{}, std::nullopt};
    page->refresh();
    settle();
    // A successful load clears the error left by the failed one.
    EXPECT_FALSE(page->workError());
    page->refresh();
    settle();
    EXPECT_EQ(page->workError(),
              QStringLiteral("Work could not refresh. Showing the last update."));
    EXPECT_EQ(page->calendarError(),
              QStringLiteral("Calendar could not refresh. Showing the last update."));
    // The two rows of the earlier snapshot survive the failure. Their text is the item's summary,
    // not its title.
    EXPECT_EQ(rowTitles("home-section-active"),
              (QStringList{QStringLiteral("Summary"), QStringLiteral("Summary")}));
    auto *error = page->findChild<QLabel *>(QStringLiteral("home-dashboard-work-error"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), QStringLiteral("Work could not refresh. Showing the last update."));
}

TEST_F(HomeDashboardTest, AfterMidnightYesterdaysRowsAreDroppedWhileLoading)
{
    workScript->answers = {dashboardSnapshot({1, 0, 0, 0}, {1, 0, 0, 0})};
    show(700);
    ASSERT_TRUE(page->work());
    // Moves the clock by 86'400'000 ms, a whole day, so the loaded snapshot belongs to yesterday
    // whatever the time zone.
    clock.setNow(clock.now().addMillis(24LL * 3600 * 1000));
    // Set before refresh(), so that the new load stops halfway and the state in between can be
    // checked.
    workScript->hold = Completion<bool>();
    page->refresh();
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->loadingWork());
    // The old snapshot is gone although its replacement has not arrived; a refresh on the same day
    // would have kept it.
    EXPECT_FALSE(page->work());
    QCoreApplication::processEvents();
    EXPECT_TRUE(rowTitles("home-section-active").isEmpty());
    // Must come before settle(), which waits for the load to end. The queue is empty by now, so
    // the released load yields a default snapshot, and work() holds a value again.
    workScript->hold->complete(true);
    settle();
    EXPECT_TRUE(page->work());
}

// Follows the call counts of both loaders through a hidden page, its return, the periodic ticks
// and the background.
TEST_F(HomeDashboardTest, ReturningRefreshesAllAndTheTickSparesAFreshCalendar)
{
    show(700, /*visible=*/false);
    EXPECT_TRUE(workScript->calls.isEmpty());
    EXPECT_TRUE(calendarScript->calls.isEmpty());

    page->setInputs(inputs(/*visible=*/true));
    settle();
    EXPECT_EQ(workScript->calls.size(), 1);
    EXPECT_EQ(calendarScript->calls.size(), 1);

    // Takes the delay from the timer the page has actually set, so this step also proves that a
    // refresh is pending.
    const std::vector<std::int64_t> due = clock.pendingDueIn();
    ASSERT_FALSE(due.empty());
    clock.advance(due.front());
    settle();
    // The tick reloads the work, but the calendar loaded a moment earlier is still fresh enough to
    // be spared.
    EXPECT_EQ(workScript->calls.size(), 2);
    EXPECT_EQ(calendarScript->calls.size(), 1);

    // Ten ticks later the calendar is more than 300 s old and is loaded again.
    for (int i = 0; i < 10; ++i) {
        clock.advance(HomeDashboard::kRefreshMillis);
        settle();
    }
    // One load on return, one on the first tick and ten in the loop make 12. The calendar is
    // fetched once more and then counts as fresh again, hence 2.
    EXPECT_EQ(workScript->calls.size(), 12);
    EXPECT_EQ(calendarScript->calls.size(), 2);

    // In the background nothing loads.
    lifecycle.setState(AppLifecycleState::paused);
    const qsizetype before = workScript->calls.size();
    clock.advance(HomeDashboard::kRefreshMillis);
    settle();
    EXPECT_EQ(workScript->calls.size(), before);
}

TEST_F(HomeDashboardTest, AnotherAccountForgetsTheLoadedWork)
{
    workScript->answers = {dashboardSnapshot({1, 0, 0, 0}, {1, 0, 0, 0})};
    show(700);
    ASSERT_TRUE(page->work());
    // Holds the second account's load, so that an empty work() cannot be confused with a reload
    // that has already finished.
    workScript->hold = Completion<bool>();
    sessionKey = std::make_shared<const int>(2);
    page->setInputs(inputs());
    // No events are processed after setInputs, so the old account's work has to be dropped within
    // that call, not on a later rebuild.
    EXPECT_FALSE(page->work());
    workScript->hold->complete(true);
    settle();
    EXPECT_EQ(workScript->calls.size(), 2);
}

// The picture in the README is this grab; ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to
// the checkout writes it into its docs/.
TEST_F(HomeDashboardTest, GrabOfABusyDay)
{
    // As the program shows it: with the application's theme.
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    // The inbox is connected and loaded before the page exists, so its three entries are there
    // from the first build.
    inbox.connectWith(dashboardInboxRequester());
    test::await(inbox.load());
    // Starts with empty sections under fixed totals. The rows added below fill the first three
    // completely, while recent gets 2 of 12.
    HomeSnapshot snapshot = dashboardSnapshot({0, 0, 0, 0}, {2, 3, 1, 12});
    // Appends to the section at the given index: 0 active, 1 scheduled, 2 overdue, 3 recent. The
    // summary also serves as the id, so it must be unique. Since it changes snapshot in place, all
    // calls belong before the snapshot is copied into the script.
    const auto add = [&](int section, const char *summary, const char *status, const char *bot,
                         const char *preview) {
        HomeWorkItem item = dashboardItem(QString::fromLatin1(summary), QString::fromUtf8(summary));
        item.activity.status = QString::fromLatin1(status);
        item.activity.botId = QString::fromLatin1(bot);
        item.resultPreview = QString::fromUtf8(preview);
        snapshot.sections[section].items.append(item);
    };
    add(0, "Drafting the weekly sales report", "running", "bot-nova", "");
    add(0, "Reconciling October invoices", "running", "bot-sage", "");
    add(1, "Morning inbox triage", "pending", "bot-nova", "");
    add(1, "Supplier price check", "pending", "bot-sage", "");
    add(1, "End-of-day summary", "pending", "bot-nova", "");
    add(2, "Weekly backup review", "pending", "bot-sage", "");
    add(3, "Summarised 14 support tickets", "completed", "bot-nova",
        "Three need a refund decision; the rest are answered.");
    add(3, "Booked the team offsite venue", "completed", "bot-sage",
        "Harbor Loft, 12 June, confirmation sent to the team.");
    workScript->answers = {snapshot};
    HomeCalendar calendar;
    calendar.connectionCount = 1;
    // The clock's 1'700'000'000 s is 2023-11-14 22:13:20 UTC, so these events fall on its current
    // UTC day. Changing the clock's start means moving these dates along.
    for (const auto &[title, start, end] :
         {std::tuple{"Standup", "2023-11-14T09:00:00Z", "2023-11-14T09:15:00Z"},
          std::tuple{"Lunch with Priya", "2023-11-14T12:30:00Z", "2023-11-14T13:30:00Z"},
          std::tuple{"Quarterly planning", "2023-11-14T15:00:00Z", "2023-11-14T16:00:00Z"}}) {
        AccountCalendarEvent event;
        event.title = QString::fromLatin1(title);
        event.start = QString::fromLatin1(start);
        event.end = QString::fromLatin1(end);
        event.timeZone = QStringLiteral("UTC");
        calendar.events.append(event);
    }
    calendarScript->answers = {calendar};
    auto names = inputs();
    // This test has items from a second bot, whose name inputs() does not supply.
    names.botNames.insert(QStringLiteral("bot-sage"), QStringLiteral("Sage"));
    page = std::make_unique<HomeDashboard>(&clock, &lifecycle);
    page->resize(1180, 900);
    page->setInputs(names);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    settle();
    ASSERT_TRUE(page->work() && page->calendar());
    // The questions and the alert appear in inbox order. The venue question has no body and falls
    // back to its title.
    EXPECT_EQ(rowTitles("home-section-needs-you"),
              (QStringList{QStringLiteral("Send the revised quote to Harbor Foods?"),
                           QStringLiteral("Pick a venue"),
                           QStringLiteral("Invoice 1042 is 5 days late.")}));
    const QImage image = page->grab().toImage();
    // A grab is measured in device pixels: 1180 x 900 at ratio 1, 2360 x 1800 at ratio 2.
    EXPECT_EQ(image.size(), QSize(1180, 900) * page->devicePixelRatio());
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    // Both variables are required, so an ordinary run checks the image without writing to the
    // checkout.
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/dashboard.png")));
    }
}

} // namespace
} // namespace orvo
