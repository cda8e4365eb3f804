/*
 * Checks the rows and groups of the scheduled tasks page as built widgets, without the page or a
 * server. Tests fill an inputs struct, build the widget, then find its parts by object name or
 * text and compare them with exact strings. Clicks are checked through callbacks that append to a
 * list of calls. To see another state a test changes the inputs and builds again. The last test
 * compares heights computed without a widget with those of built rows.
 */
#include "ui/scheduled_tasks/scheduled_task_rows.h"

#include "scheduled_task_fixtures.h"
#include "support/test_bots.h"
#include "ui/design/theme.h"

#include <QApplication>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::changeOf;
using test::seriesOf;
using test::taskOf;

using test::k24Hour;

// Holds the inputs for a group and the log its callbacks write to. The callbacks capture this, so
// the fixture must not be copied or moved and must outlive the groups it builds.
struct GroupFixture {
    BotTaskGroupInputs inputs;
    QStringList calls;

    GroupFixture()
    {
        inputs.bot = test::namedBot("nova", "Nova");
        inputs.onRefresh = [this] { calls << "refresh"; };
        inputs.onCancel = [this](ScheduledTask t) { calls << "cancel " + t.id; };
        inputs.onOpen = [this](ScheduledTask t) { calls << "open " + t.id; };
        inputs.onPauseOrResume = [this](ScheduleSeries s) { calls << "pause " + s.id; };
        inputs.onEdit = [this](ScheduleSeries s) { calls << "edit " + s.id; };
        inputs.onCancelSeries = [this](ScheduleSeries s) { calls << "cancel series " + s.id; };
        inputs.onOpenChat = [this](QString id) { calls << "chat " + id; };
    }
    void holdSeries(QList<ScheduleSeries> series, bool enabled = true)
    {
        // Replaces the whole page, both the list and the enabled flag. A test that never calls
        // this builds its group with the default series input.
        inputs.series = ScheduleSeriesPage{std::move(series), enabled, "Europe/Berlin"};
    }
    std::unique_ptr<BotTaskGroup> build()
    {
        return std::make_unique<BotTaskGroup>(k24Hour, inputs);
    }
};

// Lists the tasks in the order findChildren meets their rows, so comparing the result checks the
// order as well as the set. The name prefix is cut off: "task-row-t-late" gives "t-late".
QStringList taskRowIds(const QWidget &group)
{
    QStringList ids;
    for (const QWidget *row : group.findChildren<TaskRow *>())
        ids << row->objectName().mid(QStringLiteral("task-row-").size());
    return ids;
}

// Matches the full text of a label, not a part of it. Hidden labels count too, and text on buttons
// is not searched.
bool hasText(const QWidget &root, const QString &text)
{
    for (const QLabel *label : root.findChildren<QLabel *>())
        if (label->text() == text)
            return true;
    return false;
}

TEST(BotTaskGroup, TasksOfOpenSeriesWaitBehindTheirRowAndShowOnceItCloses)
{
    GroupFixture f;
    // Given out of time order on purpose: the run times are 3000, 1000, 1500, 500 and 2000, so the
    // expected lists also prove the sorting.
    f.inputs.tasks = {taskOf("t-late", "nova", "pending", 3000),
                      taskOf("t-waiting", "nova", "pending", 1000, test::kSeries1),
                      taskOf("t-starting", "nova", "dispatching", 1500, test::kSeries1),
                      taskOf("t-ran", "nova", "submitted", 500, test::kSeries1),
                      taskOf("t-failed", "nova", "failed", 2000, test::kSeries1)};
    f.holdSeries({seriesOf(test::kSeries1, "nova", "active")});
    auto group = f.build();
    // While the series is active, its pending and dispatching tasks are held back. What remains
    // sorts to 500, 2000 and 3000.
    EXPECT_EQ(taskRowIds(*group), (QStringList{"t-ran", "t-failed", "t-late"}));
    // The two marks belong to t-ran and t-failed; t-late has no series.
    EXPECT_EQ(group->findChildren<QLabel *>("task-from-series").size(), 2);
    EXPECT_TRUE(hasText(*group, "One-time"));
    EXPECT_TRUE(hasText(*group, "Repeating"));

    // Same tasks, with just the series state changed. The two waiting tasks now appear in their
    // places at 1000 and 1500, since no open series row stands for them.
    f.holdSeries({seriesOf(test::kSeries1, "nova", "ended")});
    group = f.build();
    EXPECT_EQ(taskRowIds(*group),
              (QStringList{"t-ran", "t-waiting", "t-starting", "t-failed", "t-late"}));
    EXPECT_FALSE(hasText(*group, "Repeating"));
    EXPECT_FALSE(hasText(*group, "No tasks for this teammate."));
}

TEST(BotTaskGroup, EmptyStatesErrorsAndBanners)
{
    GroupFixture f;
    auto group = f.build();
    EXPECT_TRUE(hasText(*group, "No tasks for this teammate."));

    // One open series is enough to drop the empty text, even with repeating turned off; the
    // "One-time" heading still needs a task.
    f.holdSeries({seriesOf(test::kSeries1, "nova", "active")}, false);
    group = f.build();
    EXPECT_FALSE(hasText(*group, "No tasks for this teammate."));
    EXPECT_FALSE(hasText(*group, "One-time"));
    EXPECT_EQ(group->findChild<QLabel *>("repeating-disabled-banner")->text(),
              QStringLiteral("Repeating tasks are turned off on this server."));

    // A task is present together with a load error: the error takes the place of the rows, so
    // stale tasks are not shown beside it. The series from the step above is still in the inputs.
    f.inputs.tasks = {taskOf("t1", "nova", "pending", 1000)};
    f.inputs.taskError = QStringLiteral("Could not load scheduled tasks for Nova.");
    f.inputs.seriesError =
        QStringLiteral("Repeating tasks couldn't be loaded. Refresh to try again.");
    group = f.build();
    EXPECT_TRUE(taskRowIds(*group).isEmpty());
    EXPECT_TRUE(hasText(*group, "Could not load scheduled tasks for Nova."));
    EXPECT_EQ(group->findChild<QLabel *>("repeating-load-error")->text(), *f.inputs.seriesError);
    group->findChild<QPushButton *>("task-load-refresh-nova")->click();
    EXPECT_EQ(f.calls, QStringList{"refresh"});
}

TEST(BotTaskGroup, TaskRowsOpenOnTapAndCancelOnlyWhilePending)
{
    GroupFixture f;
    // A failed task with an error code, which the status line appends after the word "Failed".
    ScheduledTask failed = taskOf("t-failed", "nova", "failed", 2000);
    failed.errorCode = QStringLiteral("computer_offline");
    f.inputs.tasks = {taskOf("t1", "nova", "pending", 1000), failed};
    auto group = f.build();
    group->resize(600, 400);
    EXPECT_EQ(group->findChild<QLabel *>("task-status-t-failed")->text(),
              QString::fromUtf8("Failed · computer_offline"));
    EXPECT_EQ(group->findChild<QLabel *>("task-status-t1")->text(), QStringLiteral("Scheduled"));
    EXPECT_FALSE(group->findChild<QToolButton *>("task-cancel-t-failed"));
    QToolButton *cancel = group->findChild<QToolButton *>("task-cancel-t1");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->accessibleName(), QStringLiteral("Cancel task"));
    cancel->click();
    TaskRow *row = group->findChild<TaskRow *>("task-row-t-failed");
    // Sent straight to the row, so the group need not be shown. The failed row has no cancel
    // button but still opens.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(f.calls, (QStringList{"cancel t1", "open t-failed"}));

    // While t1 is being cancelled its button gives way to the saving mark, so the same task cannot
    // be cancelled twice from its row.
    f.inputs.cancellingTaskId = QStringLiteral("t1");
    group = f.build();
    EXPECT_FALSE(group->findChild<QToolButton *>("task-cancel-t1"));
    EXPECT_EQ(group->findChild<TaskRow *>("task-row-t1")
                  ->findChild<QWidget *>("scheduled-saving")
                  ->accessibleName(),
              QStringLiteral("Saving"));
}

// With repeating off, Resume and Edit are disabled while Pause and the cancel button keep working,
// so a series can still be stopped. One that awaits approval can just be cancelled, and an ended
// one offers nothing.
TEST(SeriesRow, ActionsFollowTheStateAndTheServer)
{
    struct Case {
        const char *name;
        const char *state;
        bool enabled;
        QStringList buttons; // shown, "!" marks a disabled one
    };
    const Case cases[] = {
        {"paused, repeating off", "paused", false, {"!Resume", "!Edit", "Cancel repeating task"}},
        {"paused", "paused", true, {"Resume", "Edit", "Cancel repeating task"}},
        {"active, repeating off", "active", false, {"Pause", "!Edit", "Cancel repeating task"}},
        {"awaiting approval", "awaiting_approval", true, {"Cancel repeating task"}},
        {"ended", "ended", true, {}},
    };
    for (const Case &c : cases) {
        SeriesRowInputs inputs;
        inputs.series = seriesOf(test::kSeries1, "nova", c.state);
        inputs.botName = "Nova";
        inputs.repeatingEnabled = c.enabled;
        SeriesRow row(k24Hour, inputs);
        QStringList shown;
        for (const QToolButton *button : row.findChildren<QToolButton *>())
            shown << (button->isEnabled() ? "" : "!") + button->accessibleName();
        EXPECT_EQ(shown, c.buttons) << c.name;
    }
}

// Covers both ways a series can wait for an answer in the chat, a new series that needs approval
// and a change to a running one, and then a closed series, where neither applies.
TEST(SeriesRow, WaitingSeriesAskForTheChatOnce)
{
    QStringList calls;
    SeriesRowInputs inputs;
    inputs.series = seriesOf(test::kSeries1, "nova", "awaiting_approval");
    inputs.series.authority = QStringLiteral("bot");
    inputs.botName = "Nova";
    inputs.onOpenChat = [&] { calls << "chat"; };
    {
        SeriesRow row(k24Hour, inputs);
        EXPECT_EQ(row.findChild<QLabel *>("series-waiting-" + test::kSeries1)->text(),
                  QStringLiteral("Nova asks to start this task. Choose Allow or Don't allow in "
                                 "the chat."));
        int waitingChips = 0;
        // Adds the comparison result as 0 or 1. A plain hasText() would not notice a second chip
        // with the same words.
        for (const QLabel *label : row.findChildren<QLabel *>())
            waitingChips += label->text() == u"Waiting for your OK";
        EXPECT_EQ(waitingChips, 1);
        EXPECT_TRUE(hasText(row, "Bot's idea"));
        row.findChild<QPushButton *>("series-open-chat-" + test::kSeries1)->click();
        EXPECT_EQ(calls, QStringList{"chat"});
    }

    inputs.series = seriesOf(test::kSeries2, "nova", "active");
    // The series is active, so the waiting chip and chat button here come from the pending change,
    // not from the state. The paused flag is worded as "pause it".
    inputs.series.pendingChange = changeOf(R"({"paused":true})");
    {
        SeriesRow row(k24Hour, inputs);
        EXPECT_EQ(row.findChild<QLabel *>("series-pending-change-" + test::kSeries2)->text(),
                  QStringLiteral("Nova wants to change this task: pause it. Choose Allow or "
                                 "Don't allow in the chat; editing it yourself replaces the "
                                 "request."));
        EXPECT_TRUE(row.findChild<QLabel *>("series-waiting-chip-" + test::kSeries2));
        EXPECT_TRUE(row.findChild<QPushButton *>("series-open-chat-" + test::kSeries2));
    }

    // The pending change is still set, which shows that a closed state overrides it: no request,
    // no chat button and no actions.
    inputs.series.state = QStringLiteral("cancelled");
    SeriesRow closed(k24Hour, inputs);
    EXPECT_FALSE(closed.findChild<QLabel *>("series-pending-change-" + test::kSeries2));
    EXPECT_FALSE(closed.findChild<QPushButton *>("series-open-chat-" + test::kSeries2));
    EXPECT_TRUE(closed.findChildren<QToolButton *>().isEmpty());
}

TEST(SeriesRow, ScheduleLineNamesPinnedZoneAndNextRunOfOpenSeries)
{
    SeriesRowInputs inputs;
    inputs.series = seriesOf(test::kSeries1, "nova", "active");
    inputs.series.timeZonePinned = true;
    SeriesRow pinned(k24Hour, inputs);
    EXPECT_EQ(pinned.findChild<QLabel *>("series-schedule-" + test::kSeries1)->text(),
              QStringLiteral("Every day at 07:05 (pinned: Europe/Berlin)"));
    inputs.series.timeZonePinned = false;
    // Built from local wall-clock time and stored as UTC, so the label should read 07:05 again
    // whatever zone the machine uses. With the pin off, the zone name is gone from the line.
    inputs.series.nextRunAt = localDateTime(2026, 12, 17, 7, 5).toUtc();
    SeriesRow next(k24Hour, inputs);
    EXPECT_EQ(next.findChild<QLabel *>("series-schedule-" + test::kSeries1)->text(),
              QString::fromUtf8("Every day at 07:05 · Next: Thu, Dec 17 · 07:05"));
}

TEST(BotTaskGroup, ClosedSeriesWaitUnderPast)
{
    GroupFixture f;
    // Ended and declined both count as closed, hence the 2 in the toggle's text.
    f.holdSeries(
        {seriesOf(test::kSeries1, "nova", "ended"), seriesOf(test::kSeries2, "nova", "declined")});
    auto group = f.build();
    PastSeries *past = group->pastSeries();
    ASSERT_TRUE(past);
    QToolButton *toggle = past->findChild<QToolButton *>("repeating-past-toggle");
    EXPECT_EQ(toggle->text(), QStringLiteral("Past (2)"));
    SeriesRow *row = past->findChild<SeriesRow *>("series-row-" + test::kSeries1);
    // A child of a window that is not shown is never visible, so without this the next check would
    // pass even if the section started open.
    group->show();
    EXPECT_FALSE(row->isVisible());
    toggle->click();
    EXPECT_TRUE(row->isVisible());
    // Closed series do not count as content: the empty text stays, unlike with the active series
    // in the empty states test.
    EXPECT_TRUE(hasText(*group, "No tasks for this teammate."));
}

// A long list builds only the rows near its view, so every row is measured without being built:
// the measure must match the built row, or rows overlap or leave gaps.
TEST(TaskRowHeights, MeasuredHeightsMatchTheBuiltRows)
{
    // Long enough to wrap, so the prompt's line count depends on the width.
    const QString longText = QStringLiteral(
        "Collect every open invoice from the shared finance folder, compare the totals with the "
        "bank statement of last month and list each difference with its customer and amount");
    QList<SeriesRowInputs> series;
    // Starts from a plain series with repeating enabled and lets the caller alter it. The auto
    // parameter accepts a different lambda type per call, and the inputs are stored after the
    // change has been made.
    const auto addSeries = [&](const char *state, auto change) {
        SeriesRowInputs inputs;
        inputs.series = seriesOf(test::kSeries1, "nova", state);
        inputs.botName = "Nova";
        inputs.repeatingEnabled = true;
        change(inputs);
        series << inputs;
    };
    addSeries("active", [](SeriesRowInputs &) {});
    addSeries("paused", [](SeriesRowInputs &i) { i.repeatingEnabled = false; });
    addSeries("active", [](SeriesRowInputs &i) { i.busy = true; });
    addSeries("awaiting_approval", [](SeriesRowInputs &) {});
    // Two changes in one request, so the sentence describing them is longer than with one.
    addSeries("active", [](SeriesRowInputs &i) {
        i.series.pendingChange = changeOf(R"({"time":"07:30","paused":true})");
    });
    addSeries("ended", [&](SeriesRowInputs &i) { i.series.prompt = longText; });
    addSeries("active", [&](SeriesRowInputs &i) {
        i.series.prompt = longText;
        i.series.timeZonePinned = true;
    });
    QList<TaskRowInputs> tasks;
    const auto addTask = [&](const char *status, auto change) {
        TaskRowInputs inputs;
        inputs.task = taskOf("t1", "nova", status, 1'900'000'000'000);
        change(inputs);
        tasks << inputs;
    };
    // An empty handler is enough, since this test measures the row and never clicks it.
    addTask("pending", [](TaskRowInputs &i) { i.onCancel = [] {}; });
    addTask("pending", [](TaskRowInputs &i) {
        i.onCancel = [] {};
        i.busy = true;
    });
    addTask("submitted", [](TaskRowInputs &i) { i.task.seriesId = test::kSeries1; });
    addTask("failed", [&](TaskRowInputs &i) {
        i.task.errorCode = QStringLiteral("computer_offline");
        i.task.prompt = longText;
    });

    // Builds each row anew for every width, so a row made under one style is not reused under the
    // next. The 7 series and 4 task cases at 3 widths give 33 comparisons per look; a failure
    // names the look, the case index and the width.
    const auto check = [&](const char *look) {
        for (const int width : {420, 640, 900}) {
            for (qsizetype i = 0; i < series.size(); ++i) {
                SeriesRow row(k24Hour, series[i]);
                // The static measure gets the same inputs as the built row. Anything that adds or
                // removes a line in the row has to be matched in heightFor().
                EXPECT_EQ(SeriesRow::heightFor(k24Hour, series[i], width),
                          row.heightForWidth(width))
                    << look << " series case " << i << " at " << width;
            }
            for (qsizetype i = 0; i < tasks.size(); ++i) {
                TaskRow row(k24Hour, tasks[i]);
                EXPECT_EQ(TaskRow::heightFor(k24Hour, tasks[i], width), row.heightForWidth(width))
                    << look << " task case " << i << " at " << width;
            }
        }
    };
    // The plain pass must come first: the theme is applied to the whole application and stays on
    // afterwards. Fonts and spacing can differ between the two looks, so a measure with fixed
    // sizes could pass one and fail the other.
    check("plain style");
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    check("design theme");
}

} // namespace
} // namespace orvo
