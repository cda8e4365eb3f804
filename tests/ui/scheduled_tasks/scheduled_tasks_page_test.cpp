/*
 * Drives the scheduled tasks page against a fake server and fake dialogs, and checks what it
 * requests, holds, shows and focuses. A test fills the fake server's lists and failures, hands the
 * page its inputs, and runs the event loop until loading ends. It then reads the recorded calls,
 * the page's per-bot results or child widgets found by object name. Completions placed on the
 * server keep requests waiting, so that states in the middle of a load or a save can be observed.
 * Object names and the order of the recorded calls are therefore part of what these tests rely on.
 */
#include "ui/scheduled_tasks/scheduled_tasks_page.h"

#include "scheduled_task_fakes.h"
#include "scheduled_task_fixtures.h"
#include "services/calendar/calendar_layout.h"
#include "support/async.h"
#include "support/local_zone.h"
#include "support/test_bots.h"
#include "ui/design/theme.h"
#include "ui/scheduled_tasks/scheduled_task_rows.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::seriesOf;
using test::taskOf;

// Fixture with six bots whose series lists are empty but allow repeating. The page is declared
// last and so is destroyed first, while the fakes and the pinned zone still exist.
class ScheduledTasksPageTest : public ::testing::Test {
protected:
    // The page is built here but gets no inputs, so nothing is loaded yet. Tests change the
    // server's data first and then call start() or setInputs().
    void SetUp() override
    {
        for (int i = 1; i <= 6; ++i)
            bots << test::namedBot(QStringLiteral("bot%1").arg(i), QStringLiteral("Bot %1").arg(i));
        for (const BotPtr &bot : bots)
            server.series[bot->id] = ScheduleSeriesPage{{}, true, "Europe/Berlin"};
        page = std::make_unique<ScheduledTasksPage>(fake.surfaces());
        page->resize(900, 700);
    }
    // The filter is a bot id; nullopt shows all the bots. The server's data must be in place
    // before this call, because it runs the first load to its end.
    void start(std::optional<QString> filter = std::nullopt)
    {
        page->setInputs(server.inputs(bots, std::move(filter)));
        page->show();
        settle();
    }
    // Waits for the load to end, then runs the event loop once more for work posted by its last
    // step. A timeout fails the test, but ASSERT returns from this helper alone and the calling
    // test goes on.
    void settle()
    {
        ASSERT_TRUE(test::processEventsUntil([&] { return !page->isLoading(); }));
        QCoreApplication::processEvents();
    }
    // Returns an empty string both when the label is missing and when it is hidden, so a stale
    // title on a hidden label cannot pass for a shown message.
    QString messageTitle() const
    {
        const auto *title = page->findChild<QLabel *>("scheduled-page-message-title");
        return title && title->isVisible() ? title->text() : QString();
    }
    // Declared first so that the zone is pinned before the other members are built and released
    // after they are gone.
    test::PinnedLocalZone zone{"Europe/Berlin"};
    test::FakeScheduledSurfaces fake;
    test::FakeScheduleServer server;
    QList<BotPtr> bots;
    std::unique_ptr<ScheduledTasksPage> page;
};

TEST_F(ScheduledTasksPageTest, LoadsFourBotsAtATimeAndRebuildsAfterEachBatch)
{
    for (const BotPtr &bot : bots)
        server.tasks[bot->id] = {taskOf("t-" + bot->id, bot->id, "pending", 1'900'000'000'000)};
    // Requests wait on this completion, which freezes the load in its first batch.
    server.hold = std::make_shared<Completion<bool>>();
    page->setInputs(server.inputs(bots));
    page->show();
    QCoreApplication::processEvents();
    // Four task requests are out and no series request is, so a bot's series list is asked for
    // after its tasks have answered.
    EXPECT_EQ(server.calls, (QStringList{"tasks bot1", "tasks bot2", "tasks bot3", "tasks bot4"}));
    EXPECT_TRUE(page->findChild<QWidget *>("scheduled-tasks-loading")->isVisible());
    // Counted from the middle of the load, so rebuilds made when the inputs were set are left out
    // of the difference.
    const int before = page->rebuilds();
    // The local copy keeps the completion alive once the server's pointer is cleared. Clearing it
    // before completing lets the later requests, those of bot5 and bot6 among them, start without
    // a hold.
    auto hold = server.hold;
    server.hold = nullptr;
    hold->complete(true);
    settle();
    EXPECT_EQ(server.loadCount("bot5"), 1);
    EXPECT_EQ(page->rebuilds() - before, 3); // two batches, then the end of the load
    QStringList keys;
    // The results keep the order of the bots across the batches, which is also the order the keys
    // are expected in.
    for (const auto &entry : page->tasksByBot().entries())
        keys << entry.first;
    EXPECT_EQ(keys, (QStringList{"bot1", "bot2", "bot3", "bot4", "bot5", "bot6"}));
}

TEST_F(ScheduledTasksPageTest, ForeignAndFailedListsShowTheirSentences)
{
    // The task sits in bot1's list but names bot2 as its bot. The list is refused with an error
    // under bot1, the bot that was asked for.
    server.tasks["bot1"] = {taskOf("t1", "bot2", "pending", 1'900'000'000'000)};
    // The exception's own text, "connection reset", does not reach the user; the sentence names
    // the bot by its display name instead.
    server.taskFailures["bot2"] = std::make_exception_ptr(std::runtime_error("connection reset"));
    // Even a server exception with a readable message gives the general sentence for a series
    // list, the same one that a list with another bot's series gets.
    server.seriesFailures["bot3"] =
        std::make_exception_ptr(ControlPlaneException("The Orvo server returned HTTP 500."));
    ScheduleSeries foreign = seriesOf(test::kSeries1, "bot1", "active");
    server.series["bot4"] = ScheduleSeriesPage{{foreign}, true, "Europe/Berlin"};
    start();
    EXPECT_EQ(*page->taskErrors().find("bot1"),
              QStringLiteral("The Orvo server returned a task for another teammate."));
    EXPECT_EQ(*page->taskErrors().find("bot2"),
              QStringLiteral("Could not load scheduled tasks for Bot 2."));
    const QString seriesError =
        QStringLiteral("Repeating tasks couldn't be loaded. Refresh to try again.");
    EXPECT_EQ(*page->seriesErrors().find("bot3"), seriesError);
    EXPECT_EQ(*page->seriesErrors().find("bot4"), seriesError);
    // A refused list leaves no entry at all, so none of the foreign series can be drawn.
    EXPECT_FALSE(page->seriesByBot().find("bot4"));
    EXPECT_TRUE(page->findChild<QPushButton *>("task-load-refresh-bot1"));
}

TEST_F(ScheduledTasksPageTest, MessagesBeforeTheList)
{
    // Each step sets new inputs on the same page, going from the most basic obstacle to an empty
    // list. Without a configured server the page must not send any request.
    ScheduledTasksPageInputs inputs = server.inputs(bots);
    inputs.configured = false;
    page->setInputs(inputs);
    page->show();
    settle();
    EXPECT_EQ(messageTitle(), QStringLiteral("Connect an Orvo server"));
    EXPECT_TRUE(server.calls.isEmpty());

    inputs.configured = true;
    inputs.assignableBots = {};
    page->setInputs(inputs);
    settle();
    EXPECT_EQ(messageTitle(), QStringLiteral("No bot computers available"));
    EXPECT_FALSE(page->findChild<QPushButton *>("scheduled-tasks-add")->isEnabled());

    // Cleared so that the next check sees just what the unknown filter causes. A filter that
    // matches no bot leads to a message and no request.
    server.calls.clear();
    inputs = server.inputs(bots, QStringLiteral("nobody"));
    page->setInputs(inputs);
    settle();
    EXPECT_EQ(messageTitle(), QStringLiteral("No teammate selected"));
    EXPECT_TRUE(server.calls.isEmpty());

    page->setInputs(server.inputs(bots, QStringLiteral("bot2")));
    settle();
    EXPECT_EQ(messageTitle(), QStringLiteral("No scheduled tasks yet"));
    // The filter limits the load as well as the display: one bot is asked, its tasks first and its
    // series second.
    EXPECT_EQ(server.calls, (QStringList{"tasks bot2", "series bot2"}));
}

// Three different situations: six lists that all allow repeating, no list at all because the
// server answers 404, and one list whose flag is false while the other bots have none. A missing
// list does not count as permission, so the second case is false as well.
TEST_F(ScheduledTasksPageTest, RepeatIsOfferedOnlyWhenEveryHeldListAllowsIt)
{
    start();
    EXPECT_TRUE(page->repeatingAvailable());
    server.series.clear(); // every list answers 404
    page->setInputs(server.inputs(bots, QStringLiteral("bot1")));
    settle();
    EXPECT_FALSE(page->repeatingAvailable());
    server.series["bot1"] = ScheduleSeriesPage{{}, false, "Europe/Berlin"};
    page->setInputs(server.inputs(bots, std::nullopt));
    settle();
    EXPECT_FALSE(page->repeatingAvailable());
}

// The first load is frozen, a second one for bot2 runs to its end, and then the first is released.
// This is the hardest order for the page: the old answers arrive when nothing is loading any more,
// and accepting them would bring bot1 back under a filter that excludes it.
TEST_F(ScheduledTasksPageTest, AFilterChangeMidLoadDropsTheOldAnswers)
{
    server.tasks["bot1"] = {taskOf("t1", "bot1", "pending", 1'900'000'000'000)};
    server.hold = std::make_shared<Completion<bool>>();
    page->setInputs(server.inputs(bots));
    page->show();
    QCoreApplication::processEvents();
    // Kept so the first load's requests can be released later; the new load must find no hold or
    // it would wait as well.
    auto hold = server.hold;
    server.hold = nullptr;
    page->setInputs(server.inputs(bots, QStringLiteral("bot2")));
    settle();
    // Released after the second load has finished, so bot1's late answer is the last to arrive.
    hold->complete(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->isLoading());
    EXPECT_FALSE(page->tasksByBot().find("bot1"));
    EXPECT_TRUE(page->tasksByBot().find("bot2"));
}

TEST_F(ScheduledTasksPageTest, AFailedCancelWarnsWithoutReloadingAndAFailedSeriesChangeReloads)
{
    server.tasks["bot1"] = {
        taskOf("00000000-0000-4000-8000-000000000001", "bot1", "pending", 1'900'000'000'000)};
    server.series["bot1"] = ScheduleSeriesPage{
        {seriesOf(test::kSeries1, "bot1", "active"), seriesOf(test::kSeries2, "bot1", "active")},
        true,
        "Europe/Berlin"};
    start(QStringLiteral("bot1"));
    // Drops the calls of the first load, so the lists below hold just what each action sends.
    server.calls.clear();
    server.cancelFailure = std::make_exception_ptr(std::runtime_error("lost"));
    // The question is recorded by the fake surfaces and the cancel request goes out after it. A
    // failed cancel adds a notice and leaves the list as it is, so the single recorded call is the
    // cancel itself.
    test::await(page->cancel(server.tasks["bot1"][0]));
    ASSERT_EQ(fake.questions.size(), 1);
    EXPECT_EQ(fake.questions[0].title, QStringLiteral("Cancel scheduled task?"));
    EXPECT_EQ(fake.questions[0].text,
              QString::fromUtf8("“Task 00000000-0000-4000-8000-000000000001” "
                                "will no longer run."));
    EXPECT_EQ(fake.questions[0].noLabel, QStringLiteral("Keep task"));
    EXPECT_EQ(fake.notices, QStringList{"Could not cancel that task."});
    EXPECT_EQ(server.calls, QStringList{"cancel 00000000-0000-4000-8000-000000000001"});

    server.calls.clear();
    server.seriesChangeFailure = std::make_exception_ptr(std::runtime_error("lost"));
    // Keeps the first change unfinished while the second is tried. QCoro tasks start eagerly, so
    // the call below has already run up to this wait when it returns, even though it is awaited
    // later.
    server.changeHold = std::make_shared<Completion<bool>>();
    QCoro::Task<> pausing = page->pauseOrResume(server.series["bot1"]->series[0]);
    // A second change while one runs does nothing.
    test::await(page->pauseOrResume(server.series["bot1"]->series[1]));
    server.changeHold->complete(true);
    test::await(std::move(pausing));
    settle();
    // One update is recorded, for the first series; the second call left no trace. The reload
    // follows although the change failed, so the page shows what the server really holds.
    EXPECT_EQ(server.calls, (QStringList{"update " + test::kSeries1, "tasks bot1", "series bot1"}));
    // The series is active, so the same method that resumes a paused one sends paused as true,
    // with no other key.
    EXPECT_EQ(json::dumpCompact(server.seriesChanges[0]).toStdString(), R"({"paused":true})");
    EXPECT_EQ(fake.notices.last(), QStringLiteral("Could not change that repeating task."));
}

TEST_F(ScheduledTasksPageTest, AnUncertainCreateReloadsBeforeItsNotice)
{
    start(QStringLiteral("bot1"));
    server.calls.clear();
    // With a 503 the client cannot tell whether the task was created, so the dialog treats the
    // result as uncertain instead of as a plain failure.
    server.createFailure = std::make_exception_ptr(ControlPlaneException("Busy.", 503));
    QCoro::Task<> creating = page->create();
    // The dialog may be the application's active modal widget or just a child of the page's
    // window, so both places are tried. It already exists here because create() runs eagerly until
    // it waits for the dialog.
    auto *dialog =
        QApplication::activeModalWidget()
            ? qobject_cast<CreateScheduledTaskDialog *>(QApplication::activeModalWidget())
            : page->window()->findChild<CreateScheduledTaskDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(page->isCreating());
    dialog->findChild<QPlainTextEdit *>("scheduled-task-prompt")->setPlainText("Water the plants");
    test::await(dialog->submit());
    ASSERT_TRUE(dialog->isUncertain());
    // An uncertain result leaves the dialog open; closing it is what lets create() go on to the
    // reload and the notice.
    dialog->findChild<QPushButton *>("scheduled-task-close")->click();
    test::await(std::move(creating));
    // One create request and no second try, since repeating it could add the task twice. Then both
    // lists are read again.
    EXPECT_EQ(server.calls,
              (QStringList{"create bot1 Water the plants", "tasks bot1", "series bot1"}));
    EXPECT_EQ(fake.notices,
              QStringList{"The task result was uncertain. The list has been refreshed; check it "
                          "before submitting again."});
    EXPECT_FALSE(page->isCreating());
}

TEST_F(ScheduledTasksPageTest, OnlyTheRowsNearTheViewAreBuilt)
{
    QList<ScheduledTask> many;
    // The number is padded to three digits, giving t000 to t299, and each task runs one minute
    // after the one before, so the first and last rows are known.
    for (int i = 0; i < 300; ++i)
        many << taskOf(QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0')), "bot1", "submitted",
                       1'900'000'000'000 + i * 60'000LL);
    server.tasks["bot1"] = many;
    start(QStringLiteral("bot1"));
    // The bounds are loose on purpose, since row heights depend on the font: more than a handful
    // must be built, but far fewer than 300.
    const qsizetype built = page->findChildren<TaskRow *>().size();
    EXPECT_GT(built, 3);
    EXPECT_LT(built, 80);
    EXPECT_TRUE(page->findChild<TaskRow *>("task-row-t000")->isVisible());
    EXPECT_FALSE(page->findChild<TaskRow *>("task-row-t299"));

    QScrollBar *scroll =
        page->findChild<QScrollArea *>("scheduled-tasks-list")->verticalScrollBar();
    // Scrolling to the end must build the rows there and drop those at the top. A row given to
    // deleteLater is still found by findChild until its deferred delete is delivered, hence the
    // explicit delivery before the checks.
    scroll->setValue(scroll->maximum());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the rows let go
    TaskRow *last = page->findChild<TaskRow *>("task-row-t299");
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isVisible());
    EXPECT_FALSE(page->findChild<TaskRow *>("task-row-t000"));
    EXPECT_LT(page->findChildren<TaskRow *>().size(), 80);
    // Rows follow each other without overlapping.
    TaskRow *before = page->findChild<TaskRow *>("task-row-t298");
    ASSERT_TRUE(before);
    // Both edges are mapped to page coordinates, so the comparison holds whatever the rows'
    // parents are: the bottom of t298 may touch the top of t299 but not pass it.
    EXPECT_LE(before->mapTo(page.get(), QPoint(0, before->height())).y(),
              last->mapTo(page.get(), QPoint(0, 0)).y());
}

// A group is built again when its data changes; the focused control keeps the focus, or the row
// takes it when the control is gone.
TEST_F(ScheduledTasksPageTest, TheFocusedControlKeepsTheFocusThroughARebuild)
{
    server.tasks["bot1"] = {
        taskOf("00000000-0000-4000-8000-000000000001", "bot1", "pending", 1'900'000'000'000)};
    server.series["bot1"] =
        ScheduleSeriesPage{{seriesOf(test::kSeries1, "bot1", "active")}, true, "Europe/Berlin"};
    start(QStringLiteral("bot1"));
    // Qt gives hasFocus() as false in a window that is not active, so the test has to wait for
    // activation before it can check any focus.
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    const QString pauseKey = QStringLiteral("series-pause-") + test::kSeries1;
    // A QPointer turns null when the button is destroyed, which is how the end of this step tells
    // a rebuilt row from a kept one.
    QPointer<QToolButton> pause = page->findChild<QToolButton *>(pauseKey);
    ASSERT_TRUE(pause);
    pause->setFocus();
    ASSERT_TRUE(pause->hasFocus());

    // Holds the save open so that the page can be looked at while it is saving. During that time
    // the focus has to rest on some widget inside the page rather than leave it.
    server.changeHold = std::make_shared<Completion<bool>>();
    QTest::keyClick(pause, Qt::Key_Space);
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->findChild<QWidget *>("scheduled-saving"));
    QWidget *parked = QApplication::focusWidget();
    ASSERT_TRUE(parked);
    EXPECT_TRUE(page->isAncestorOf(parked));

    // The server's copy is changed before the request is released, because the reload after the
    // save reads it. The row then comes back as paused.
    server.series["bot1"]->series[0].state = QStringLiteral("paused");
    server.series["bot1"]->series[0].version = 4;
    auto hold = server.changeHold;
    server.changeHold = nullptr;
    hold->complete(true);
    settle();
    QWidget *focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    // The new button has the same object name in both states, and that name is how it is
    // recognised as the same control; its accessible name now says Resume.
    EXPECT_EQ(focus->objectName(), pauseKey);
    EXPECT_EQ(focus->accessibleName(), QStringLiteral("Resume"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pause); // a new button: the row was built again

    // The cancel button goes with the cancelled task; its row keeps the focus.
    const QString taskId = QStringLiteral("00000000-0000-4000-8000-000000000001");
    QToolButton *cancel = page->findChild<QToolButton *>("task-cancel-" + taskId);
    ASSERT_TRUE(cancel);
    cancel->setFocus();
    // Set before the key press, so that the reload after the cancel already brings the task back
    // as cancelled, a state whose row has no cancel button.
    server.tasks["bot1"][0].status = QStringLiteral("cancelled");
    QTest::keyClick(cancel, Qt::Key_Space);
    settle();
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "task-row-" + taskId);
    EXPECT_FALSE(page->findChild<QToolButton *>("task-cancel-" + taskId));
}

// Writes the image into docs/ under the source directory, with the format taken from the file
// suffix. It does nothing unless the update variable is exactly 1 and the source directory is
// given, so an ordinary run leaves the tree untouched.
void saveDocsImage(const QImage &image, const char *name)
{
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/") + QString::fromLatin1(name)));
    }
}

// A bot whose series waits for the user's OK and a past list opened; ORVO_UPDATE_DOCS_IMAGES=1
// saves docs/scheduled-tasks.png and docs/scheduled-task-dialog.png.
TEST_F(ScheduledTasksPageTest, DrawsItsGroupsAndTheAddDialog)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    // Replaces the six bots of the fixture. Their series stay on the fake server but are not asked
    // for, because the inputs name just these two.
    bots = {test::namedBot("nova", "Nova"), test::namedBot("atlas", "Atlas")};
    // Task times are set relative to the fake clock: the failed task lies one day back (86,400,000
    // ms) and the pending one two hours ahead (7,200,000 ms).
    const std::int64_t now = fake.clock.now().millis();
    ScheduledTask failed =
        taskOf("7a5c0000-0000-4000-8000-000000000003", "nova", "failed", now - 86'400'000);
    failed.prompt = QStringLiteral("Renew the TLS certificate of the marketing site");
    failed.errorCode = QStringLiteral("computer_offline");
    ScheduledTask pending =
        taskOf("7a5c0000-0000-4000-8000-000000000001", "nova", "pending", now + 7'200'000);
    pending.prompt = QStringLiteral("Check the leads inbox and summarise anything new.");
    server.tasks["nova"] = {pending, failed};
    ScheduleSeries digest = seriesOf(test::kSeries1, "nova", "active");
    digest.prompt = QStringLiteral("Send me the morning digest of open client requests.");
    digest.time = QStringLiteral("08:00");
    // With the zone pinned to Berlin, 08:00 in December is 07:00 UTC, which matches the series'
    // own time of 08:00 when shown locally.
    digest.nextRunAt = localDateTime(2026, 12, 17, 8, 0).toUtc();
    ScheduleSeries backup = seriesOf(test::kSeries2, "nova", "awaiting_approval");
    backup.prompt = QStringLiteral("Back up the customer database to cold storage");
    backup.authority = QStringLiteral("bot_proposal");
    backup.time = QStringLiteral("02:00");
    ScheduleSeries ended = seriesOf("33333333-3333-4333-8333-333333333333", "nova", "ended");
    ended.prompt = QStringLiteral("Send the launch countdown reminder");
    server.series["nova"] = ScheduleSeriesPage{{digest, backup, ended}, true, "Europe/Berlin"};
    ScheduleSeries signups = seriesOf("44444444-4444-4444-8444-444444444444", "atlas", "paused",
                                      test::repeatOf("weekly", {"TU"}, 2));
    signups.prompt = QStringLiteral("Review open pull requests and nudge the reviewers");
    server.series["atlas"] = ScheduleSeriesPage{{signups}, true, "Europe/Berlin"};
    page->resize(1000, 900);
    start();
    page->findChild<QToolButton *>("repeating-past-toggle")->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(page->findChild<QLabel *>("series-waiting-" + test::kSeries2)->isVisible());
    const QImage image = page->grab().toImage();
    const QLabel *chip = page->findChild<QLabel *>("series-state-" + test::kSeries2);
    // The waiting chip is drawn in amber on its tint, not in the card's fill.
    const QPoint inside = chip->mapTo(page.get(), QPoint(2, chip->height() / 2));
    EXPECT_NE(image.pixelColor(inside * page->devicePixelRatio()),
              image.pixelColor(QPoint(2, 2) * page->devicePixelRatio()));
    saveDocsImage(image, "scheduled-tasks.png");

    QCoro::Task<> creating = page->create();
    auto *dialog = page->findChild<CreateScheduledTaskDialog *>();
    ASSERT_TRUE(dialog);
    dialog->findChild<QPlainTextEdit *>("scheduled-task-prompt")
        ->setPlainText(QStringLiteral("Water the office plants"));
    auto *choice = dialog->findChild<QComboBox *>("repeat-choice");
    // Entries are chosen by their data, not their index or label, so reordering or rewording the
    // list does not affect the test.
    choice->setCurrentIndex(choice->findData(QStringLiteral("weekly")));
    dialog->findChild<QToolButton *>("repeat-day-TH")->click();
    auto *ends = dialog->findChild<QComboBox *>("repeat-ends");
    ends->setCurrentIndex(ends->findData(QStringLiteral("runs")));
    // Typed as key events, since setText() would skip the field's validator and its textEdited
    // signal.
    QTest::keyClicks(dialog->findChild<QLineEdit *>("repeat-max-runs"), QStringLiteral("12"));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->repeat().maxRunsValue(), 12);
    // The clicked Thursday is the sole weekday, so choosing weekly must not leave another day
    // selected beside it.
    EXPECT_EQ(dialog->repeat().weekdays, QStringList{"TH"});
    saveDocsImage(dialog->grab().toImage(), "scheduled-task-dialog.png");
    // Closing the dialog lets create() finish. It is awaited so that the coroutine does not
    // outlive the page it belongs to.
    dialog->reject();
    test::await(std::move(creating));
}

} // namespace
} // namespace orvo
