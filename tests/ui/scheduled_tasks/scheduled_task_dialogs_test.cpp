/*
 * Runs the create and edit dialogs for scheduled tasks against fakes for the clock, the date
 * picker, the confirmation question and the server. The create tests go through a fixture that
 * opens the dialog, types a prompt and awaits the whole submission, then look at the questions
 * asked and the calls the server received. The edit tests take the result task before saving and
 * await it afterwards. Dates expected here follow from the fake clock's start and a local zone
 * pinned to Berlin.
 */
#include "ui/scheduled_tasks/scheduled_task_dialogs.h"

#include "core/json.h"
#include "scheduled_task_fakes.h"
#include "scheduled_task_fixtures.h"
#include "services/calendar/calendar_layout.h"
#include "support/async.h"
#include "support/local_zone.h"
#include "support/test_bots.h"
#include "ui/scheduled_tasks/repeat_fields.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Microseconds in one second, the unit that addMicros takes.
constexpr std::int64_t kDialogTestSecond = 1'000'000;

// Members are destroyed in reverse order, so the dialog goes first, while the fakes it calls into
// still exist, and the pinned zone is restored last.
class CreateDialogTest : public ::testing::Test {
protected:
    // Can be called again within a test: the new dialog replaces the old one. The guard reads
    // sessionCurrent each time it is asked, not once at opening.
    void open(bool repeating = false, std::optional<QString> zone = std::nullopt)
    {
        CreateScheduledTaskInputs inputs;
        inputs.bots = {test::namedBot("nova", "Nova"), test::namedBot("atlas", "Atlas")};
        inputs.preferredBotId = QStringLiteral("atlas");
        const ScheduledTasksPageInputs page = server.inputs(inputs.bots);
        inputs.createTask = page.createTask;
        // Without a way to create a series the dialog has no repeat fields, which the first test
        // checks.
        if (repeating)
            inputs.createSeries = page.createSeries;
        inputs.guard = [this] { return sessionCurrent; };
        inputs.timeZone = std::move(zone);
        dialog = std::make_unique<CreateScheduledTaskDialog>(std::move(inputs), fake.surfaces());
        dialog->show();
    }
    template <typename T> T *find(const char *key) const
    {
        return dialog->findChild<T *>(QString::fromLatin1(key));
    }
    QPushButton *submitButton() const { return find<QPushButton>("scheduled-task-submit"); }
    void type(const QString &prompt)
    {
        find<QPlainTextEdit>("scheduled-task-prompt")->setPlainText(prompt);
    }
    // Calls the dialog directly and not through the button, so it also runs while the button is
    // disabled. It returns after the question and any server call are done.
    void submit() { test::await(dialog->submit()); }
    // Sets the clock so that the run time lies `secondsAhead` ahead.
    void moveRunAt(std::int64_t secondsAhead)
    {
        // Moves the clock instead of the run time: for 59 the current time becomes 59 seconds
        // before the chosen run. The dialog must then be told to look again, or its button and
        // hint would still reflect the old time.
        fake.clock.setNow(dialog->runAt().toUtc().addMicros(-secondsAhead * kDialogTestSecond));
        dialog->refreshRunTime();
    }

    test::PinnedLocalZone zone{"Europe/Berlin"};
    test::FakeScheduledSurfaces fake;
    test::FakeScheduleServer server;
    bool sessionCurrent = true;
    std::unique_ptr<CreateScheduledTaskDialog> dialog;
};

TEST_F(CreateDialogTest, StartsAnHourAheadOnWholeMinutesForThePreferredBot)
{
    open();
    EXPECT_EQ(dialog->runAt(), localDateTime(2026, 12, 16, 10, 20));
    // The preferred bot is second in the list, so simply picking the first entry would fail here.
    EXPECT_EQ(find<QComboBox>("scheduled-task-bot")->currentText(), QStringLiteral("Atlas"));
    EXPECT_EQ(find<QLabel>("scheduled-task-zone")->text(),
              QStringLiteral("Your time zone: CET (UTC+01:00)"));
    EXPECT_FALSE(find<RepeatFields>("repeat-fields"));
}

TEST_F(CreateDialogTest, RunTimeMustLieOneMinuteToThirtyDaysAhead)
{
    open();
    type("Water the plants");
    // The fake picker takes its answer from this queue, so the date has to be there before the
    // click.
    fake.dates.push_back(QDate(2027, 1, 15));
    find<QPushButton>("scheduled-task-date")->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return fake.dates.empty(); }));
    // An empty queue only shows that the picker took the date. This further round of events lets
    // the dialog receive and apply it.
    QCoreApplication::processEvents();
    // Only the day changes, and the time of 10:20 stays.
    EXPECT_EQ(dialog->runAt(), localDateTime(2027, 1, 15, 10, 20));
    EXPECT_EQ(fake.datePicks[0].first, QDate(2026, 12, 16));
    // Thirty days after December 16: fifteen to the end of the month and fifteen in January.
    EXPECT_EQ(fake.datePicks[0].last, QDate(2027, 1, 15));
    struct Case {
        std::int64_t ahead;
        bool valid;
    };
    // Thirty days are 30 × 86,400 = 2,592,000 seconds, and both ends of the range are allowed. One
    // minute more is too far, and 59 seconds is too near.
    for (const Case c :
         {Case{2'592'060, false}, Case{2'592'000, true}, Case{60, true}, Case{59, false}}) {
        moveRunAt(c.ahead);
        EXPECT_EQ(submitButton()->isEnabled(), c.valid) << c.ahead;
        EXPECT_EQ(find<QLabel>("scheduled-task-hint")->property("invalid").toBool(), !c.valid)
            << c.ahead;
    }
    moveRunAt(59);
    // The button is disabled at this point, so this shows that submission checks the time itself
    // and stops before asking anything.
    submit();
    EXPECT_EQ(dialog->error(),
              QStringLiteral("Choose a time at least 1 minute and no more than 30 days from now."));
    EXPECT_TRUE(fake.questions.isEmpty());
}

TEST_F(CreateDialogTest, PromptChecksComeBeforeAnyQuestion)
{
    open();
    struct Case {
        QString prompt;
        std::optional<QString> error;
    };
    const QString tooLong = QStringLiteral(
        "The task description is too long. Shorten it (emoji and non-Latin letters count extra).");
    // Declining the question keeps the last, valid prompt from going on to create a task.
    fake.answerYes = false;
    // The limit is 8192 bytes of UTF-8, not characters. U+20AC takes three bytes, so 2731 of them
    // make 8193, one too many, while 8192 ASCII letters just fit.
    for (const Case &c :
         {Case{QStringLiteral("   \n "), QStringLiteral("Enter a task description.")},
          Case{QString(2731, QChar(0x20AC)), tooLong}}) {
        type(c.prompt);
        submit();
        EXPECT_EQ(dialog->error(), c.error) << c.prompt.size();
    }
    EXPECT_TRUE(fake.questions.isEmpty());
    // 8192 ASCII letters pass the checks and reach the question.
    type(QString(8192, u'a'));
    submit();
    ASSERT_EQ(fake.questions.size(), 1);
}

TEST_F(CreateDialogTest, ConfirmsThenCreatesAndShowsTheTask)
{
    open();
    // The outer spaces must be gone from the question as well as from the request sent to the
    // server.
    type("  Water the plants ");
    submit();
    ASSERT_EQ(fake.questions.size(), 1);
    EXPECT_EQ(fake.questions[0].title, QStringLiteral("Confirm scheduled task"));
    EXPECT_EQ(fake.questions[0].text,
              QString::fromUtf8("Assign “Water the plants” to Atlas for Wed, Dec 16 · 10:20 "
                                "(CET (UTC+01:00))?"));
    EXPECT_EQ(fake.questions[0].noLabel, QStringLiteral("Edit"));
    EXPECT_EQ(fake.questions[0].yesLabel, QStringLiteral("Schedule task"));
    EXPECT_EQ(server.calls, QStringList{"create atlas Water the plants"});
    EXPECT_EQ(find<QLabel>("scheduled-dialog-title")->text(), QStringLiteral("Task scheduled"));
    EXPECT_EQ(find<QLabel>("scheduled-task-created")->text(),
              QString::fromUtf8("“Water the plants” is assigned to Atlas."));
    // Once the task exists, submitting again does nothing, so a repeated press cannot create a
    // duplicate.
    submit();
    EXPECT_EQ(server.calls.size(), 1);
}

TEST_F(CreateDialogTest, RefusalsLeaveTheFormUsableAndOtherFailuresAreUncertainForGood)
{
    const QString uncertain = QStringLiteral(
        "The server did not confirm whether this task was created. Refresh the task list before "
        "deciding what to do; this form will not submit it again.");
    struct Case {
        const char *name;
        std::exception_ptr failure;
        std::optional<ScheduledTask> returned;
        QString error;
        bool uncertain;
    };
    // The server's answer counts as confirmation only if it matches the request. This one has the
    // right bot and prompt but runs one millisecond late.
    ScheduledTask otherMillisecond;
    otherMillisecond.botId = "atlas";
    otherMillisecond.prompt = "Water the plants";
    otherMillisecond.runAt = localDateTime(2026, 12, 16, 10, 20).toUtc().addMillis(1);
    // Copied and then given the correct time, so that the bot is the only difference.
    ScheduledTask otherBot = otherMillisecond;
    otherBot.runAt = localDateTime(2026, 12, 16, 10, 20).toUtc();
    otherBot.botId = "nova";
    // The first two failures prove that no task was made: the server refused it, or the request
    // never left. With a 503, no status or a mismatched answer the task may exist, so the form
    // must not offer to send it again.
    const Case cases[] = {
        {"422",
         std::make_exception_ptr(ControlPlaneException("That time is taken.", 422)),
         {},
         "That time is taken.",
         false},
        {"not sent",
         std::make_exception_ptr(UnsentRequestError("Choose an available teammate in "
                                                    "this account.")),
         {},
         "Choose an available teammate in this account.",
         false},
        {"503", std::make_exception_ptr(ControlPlaneException("Busy.", 503)), {}, uncertain, true},
        {"no status",
         std::make_exception_ptr(ControlPlaneException("Timed out.")),
         {},
         uncertain,
         true},
        {"another millisecond", nullptr, otherMillisecond, uncertain, true},
        {"another bot", nullptr, otherBot, uncertain, true},
    };
    for (const Case &c : cases) {
        // Both the recorded calls and the set answers are cleared, so the call count below belongs
        // to this case alone.
        server = {};
        server.createFailure = c.failure;
        server.createdTask = c.returned;
        open();
        type("Water the plants");
        submit();
        EXPECT_EQ(dialog->error(), c.error) << c.name;
        EXPECT_EQ(dialog->isUncertain(), c.uncertain) << c.name;
        EXPECT_EQ(submitButton()->isEnabled(), !c.uncertain) << c.name;
        EXPECT_EQ(find<QPushButton>("scheduled-task-close")->text(),
                  c.uncertain ? QStringLiteral("Refresh task list") : QStringLiteral("Close"))
            << c.name;
        // After a clear refusal the second attempt reaches the server, making two calls. After an
        // uncertain outcome it stays at one.
        submit();
        EXPECT_EQ(server.calls.size(), c.uncertain ? 1 : 2) << c.name;
    }
    // The dialog is still the one from the last case, which ended uncertain. Closing it must pass
    // that on, so that the caller knows to refresh the list.
    std::optional<ScheduleDialogResult> result;
    QCoro::Task<std::optional<ScheduleDialogResult>> waiting = dialog->result();
    find<QPushButton>("scheduled-task-close")->click();
    result = test::await(std::move(waiting));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->uncertain);
}

TEST_F(CreateDialogTest, StartsARepeatingTaskAtTheRunTimesTimeOfDay)
{
    open(true, QStringLiteral("Europe/Berlin"));
    RepeatFields *fields = find<RepeatFields>("repeat-fields");
    ASSERT_TRUE(fields);
    auto *choice = fields->findChild<QComboBox *>("repeat-choice");
    // Selected by its stored value, which does not depend on the wording of the visible label.
    choice->setCurrentIndex(choice->findData(QStringLiteral("daily")));
    EXPECT_FALSE(find<QPushButton>("scheduled-task-date")->isVisible());
    EXPECT_EQ(find<QLabel>("scheduled-task-zone")->text(),
              QStringLiteral("Times are in Europe/Berlin"));
    type("Morning digest");
    submit();
    ASSERT_EQ(fake.questions.size(), 1);
    EXPECT_EQ(fake.questions[0].title, QStringLiteral("Start a repeating task"));
    EXPECT_EQ(fake.questions[0].text,
              QString::fromUtf8("Assign “Morning digest” to Atlas: Every day at 10:20 "
                                "(Europe/Berlin)?"));
    EXPECT_EQ(fake.questions[0].yesLabel, QStringLiteral("Start repeating task"));
    ASSERT_EQ(server.seriesChanges.size(), 1);
    // The time of day comes from the proposed run time of 10:20. With no end chosen, the request
    // has no end keys at all, unlike an edit, which sends them as null.
    EXPECT_EQ(json::dumpCompact(server.seriesChanges[0]).toStdString(),
              R"({"prompt":"Morning digest","repeat":{"pattern":"daily"},"time":"10:20"})");
    EXPECT_EQ(find<QLabel>("scheduled-dialog-title")->text(),
              QStringLiteral("Repeating task started"));
}

TEST(EditSeriesDialog, SendsAllFiveKeysOrNothing)
{
    test::FakeScheduledSurfaces fake;
    ScheduleSeries series = test::seriesOf("s1", "nova", "active");
    series.maxRuns = 5;
    {
        // The inner scope destroys this dialog before the second one is built from the same
        // series.
        EditSeriesDialog dialog(series, std::nullopt, fake.surfaces());
        dialog.show();
        QCoro::Task<std::optional<Json>> waiting = dialog.result();
        dialog.save();
        // Saving without a change resolves with an empty optional, so the caller has nothing to
        // send.
        EXPECT_FALSE(test::await(std::move(waiting)));
    }
    EditSeriesDialog dialog(series, std::nullopt, fake.surfaces());
    dialog.show();
    dialog.findChild<QPlainTextEdit *>("edit-series-prompt")->setPlainText("Summarise the mail");
    QCoro::Task<std::optional<Json>> waiting = dialog.result();
    dialog.save();
    const std::optional<Json> changes = test::await(std::move(waiting));
    ASSERT_TRUE(changes);
    // Changing the prompt alone sends the complete set, the untouched values included. The missing
    // end date is written as an explicit null.
    EXPECT_EQ(json::dumpCompact(*changes).toStdString(),
              R"({"prompt":"Summarise the mail","repeat":{"pattern":"daily"},"time":"07:05",)"
              R"("ends_on":null,"max_runs":5})");
}

TEST(EditSeriesDialog, EndDatePickerOffersSixtyMonthsFromTheLaterStart)
{
    test::PinnedLocalZone zone("Europe/Berlin");
    test::FakeScheduledSurfaces fake;
    ScheduleSeries series = test::seriesOf("s1", "nova", "active");
    series.startsOn = QStringLiteral("2024-12-01");
    series.endsOn = QStringLiteral("2027-01-31");
    // A change that is already waiting makes the dialog show the note that this edit will replace
    // it.
    series.pendingChange = test::changeOf(R"({"paused":true})");
    EditSeriesDialog dialog(series, QStringLiteral("Europe/Berlin"), fake.surfaces());
    dialog.show();
    EXPECT_TRUE(dialog.findChild<QLabel *>("edit-series-replaces-change"));
    fake.dates.push_back(QDate(2028, 2, 2));
    dialog.findChild<QPushButton *>("repeat-end-date")->click();
    ASSERT_TRUE(test::processEventsUntil([&] { return !fake.datePicks.isEmpty(); }));
    // The series began in 2024, but a past day cannot be its end, so the choice starts at the
    // current day.
    EXPECT_EQ(fake.datePicks[0].first, QDate(2026, 12, 16));
    EXPECT_EQ(fake.datePicks[0].initial, QDate(2027, 1, 31));
    // Sixty months are counted from the start of the series, not from today: December 1, 2024 plus
    // five years.
    EXPECT_EQ(fake.datePicks[0].last, QDate(2029, 12, 1));
    // The wait above ends when the picker is opened, so one more round of events is needed before
    // the chosen date shows on the button.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.findChild<QPushButton *>("repeat-end-date")->text(),
              QStringLiteral("Wed, Feb 2"));
}

} // namespace
} // namespace orvo
