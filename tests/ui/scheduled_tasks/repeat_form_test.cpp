/*
 * Checks the repeat form as a plain value, without widgets: what it sends, which problem it
 * reports first, how edits carry over, and how a stored series fills it. The editing calls return
 * a changed form, so they can be chained, and settings that the current choice does not use are
 * kept in the form but left out of what it sends. The last tests cover the sentence that describes
 * a rule together with its time of day.
 */
#include "ui/scheduled_tasks/repeat_form.h"

#include "core/json.h"
#include "scheduled_task_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

using test::repeatOf;

using test::k24Hour;

// Sets just the pattern and its days, leaving the other fields at the form's own defaults. Monday
// is passed unless a test says otherwise, so patterns that ignore days still carry one that must
// not be sent.
RepeatFormValue formOf(const QString &choice, QStringList days = {QStringLiteral("MO")})
{
    RepeatFormValue value;
    value.choice = choice;
    value.weekdays = std::move(days);
    return value;
}

TEST(RepeatFormValue, SendsOnlyThePatternsKeysWithDaysMondayFirst)
{
    struct Case {
        RepeatFormValue form;
        const char *json;
    };
    // Days are deliberately out of week order. As a weekly rule only one may go out, and it is
    // Monday, the earliest in the week, not Friday, the first in the list. The days_of_week row
    // sends all three in week order.
    RepeatFormValue weekly = formOf("weekly", {"FR", "MO", "WE"});
    weekly.everyWeeks = 2;
    RepeatFormValue monthly = formOf("monthly");
    monthly.dayOfMonth = 31;
    RepeatFormValue hourly = formOf("every_n_hours");
    hourly.everyHours = 8;
    const Case cases[] = {
        {weekly, R"({"pattern":"weekly","weekdays":["MO"],"every_weeks":2})"},
        {formOf("days_of_week", {"FR", "MO", "WE"}),
         R"({"pattern":"days_of_week","weekdays":["MO","WE","FR"]})"},
        {monthly, R"({"pattern":"monthly","day_of_month":31})"},
        {hourly, R"({"pattern":"every_n_hours","every_hours":8})"},
        {formOf("daily", {"TU"}), R"({"pattern":"daily"})"},
        {formOf("weekdays", {"TU"}), R"({"pattern":"weekdays"})"},
    };
    for (const Case &c : cases) {
        const std::optional<ScheduleRepeat> repeat = c.form.toRepeat();
        ASSERT_TRUE(repeat) << c.json;
        // Compared as exact text, so an extra key fails the test, and so does a different key
        // order.
        EXPECT_EQ(json::dumpCompact(repeat->toJson()).toStdString(), c.json);
    }
    // A task that does not repeat has no rule at all, which is an empty optional and not a rule
    // with an empty pattern.
    EXPECT_FALSE(formOf("never").toRepeat());
}

TEST(RepeatFormValue, ProblemsComeInTheirOrder)
{
    struct Case {
        const char *name;
        RepeatFormValue form;
        std::optional<QString> problem;
    };
    // The end kind asks for a date that is missing, yet there is no problem, because an end has no
    // meaning without repetition.
    RepeatFormValue neverWithoutDate = formOf("never");
    neverWithoutDate.ends = QStringLiteral("date");
    // Has two problems at once, no day and no end date, to show that the missing day is reported
    // first.
    RepeatFormValue noDays = formOf("days_of_week", {});
    noDays.ends = QStringLiteral("date");
    RepeatFormValue noDate = formOf("daily");
    noDate.ends = QStringLiteral("date");
    // Goes through the text entry call, so the cases cover parsing as well as the range.
    const auto runs = [](const char *text) {
        RepeatFormValue form = formOf("daily");
        form.ends = QStringLiteral("runs");
        return form.withMaxRunsText(QString::fromUtf8(text));
    };
    const QString runsProblem = QStringLiteral("Choose 1 to 1,000 runs.");
    // The limits are inclusive: 1000 passes, while 0 and 1001 do not. Spaces around the number are
    // dropped, but a sign is refused even though +5 would be a number in range.
    const Case cases[] = {
        {"never skips the end", neverWithoutDate, std::nullopt},
        {"days first", noDays, QStringLiteral("Choose at least one day.")},
        {"weekly without days", formOf("weekly", {}), QStringLiteral("Choose at least one day.")},
        {"end date", noDate, QStringLiteral("Choose the end date.")},
        {"runs absent", runs(""), runsProblem},
        {"runs 0", runs("0"), runsProblem},
        {"runs 1001", runs("1001"), runsProblem},
        {"runs abc", runs("abc"), runsProblem},
        {"runs signed", runs("+5"), runsProblem},
        {"runs trimmed", runs(" 12 "), std::nullopt},
        {"runs 1000", runs("1000"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.form.problem(), c.problem) << c.name;
    EXPECT_EQ(runs(" 12 ").maxRunsValue(), 12);
}

TEST(RepeatFormValue, SwitchingToWeeklyKeepsOneDay)
{
    struct Case {
        QStringList before;
        QStringList after;
    };
    // A weekly rule has exactly one day. Among several, the earliest in the week survives, so
    // Friday, Monday, Wednesday gives Monday, and an empty list falls back to Monday.
    const Case cases[] = {{{"TH"}, {"TH"}}, {{"FR", "MO", "WE"}, {"MO"}}, {{}, {"MO"}}};
    for (const Case &c : cases)
        EXPECT_EQ(formOf("days_of_week", c.before).withChoice("weekly").weekdays, c.after)
            << c.before.join(',').toStdString();

    // Passing through a pattern without days loses nothing, and the list returns in the order it
    // was entered. Sorting happens only when the rule is sent.
    const RepeatFormValue chosen = formOf("days_of_week", {"WE", "FR"});
    EXPECT_EQ(chosen.withChoice("daily").withChoice("days_of_week").weekdays,
              (QStringList{"WE", "FR"}));
}

TEST(RepeatFormValue, DayChipsPickOneWeeklyDayOrToggleChosenDays)
{
    // In a weekly form a new day replaces the old one, while in a days_of_week form it is added to
    // the list, as the last check shows.
    EXPECT_EQ(formOf("weekly", {"MO"}).withDayToggled("TH", true).weekdays, QStringList{"TH"});
    // Pressing the selected chip of a weekly form keeps it: a weekly rule always has its day.
    EXPECT_EQ(formOf("weekly", {"MO"}).withDayToggled("MO", false).weekdays, QStringList{"MO"});
    // Here the last day can be removed. The form accepts the empty list and reports it as a
    // problem, so it does not force a day back in.
    const RepeatFormValue lastRemoved = formOf("days_of_week", {"MO"}).withDayToggled("MO", false);
    EXPECT_TRUE(lastRemoved.weekdays.isEmpty());
    EXPECT_EQ(lastRemoved.problem(), QStringLiteral("Choose at least one day."));
    EXPECT_EQ(formOf("days_of_week", {"MO"}).withDayToggled("SU", true).weekdays,
              (QStringList{"MO", "SU"}));
}

TEST(RepeatFormValue, EndsSwitchKeepsTheDateAndRuns)
{
    // copyWith changes only the fields named in the braces, so the date set here outlives the
    // later switches of the end kind.
    RepeatFormValue form = formOf("daily").copyWith({.ends = "date", .endsOn = QDate(2027, 3, 4)});
    EXPECT_EQ(form.endsOnText(), QStringLiteral("2027-03-04"));
    form = form.copyWith({.ends = "runs"}).withMaxRunsText("5");
    // The accessors answer only for the end kind in force. The stored date is still there and
    // comes back below, just as maxRuns stays 5 after maxRunsValue has gone empty.
    EXPECT_FALSE(form.endsOnText());
    EXPECT_EQ(form.maxRunsValue(), 5);
    form = form.copyWith({.ends = "date"});
    EXPECT_EQ(form.endsOnText(), QStringLiteral("2027-03-04"));
    EXPECT_FALSE(form.maxRunsValue());
    EXPECT_EQ(form.maxRuns, 5);
}

TEST(RepeatFormValue, FromSeriesChoosesTheEndKind)
{
    ScheduleSeries series =
        test::seriesOf("s1", "nova", "active", repeatOf("days_of_week", {"WE", "MO"}));
    series.maxRuns = 5;
    RepeatFormValue form = RepeatFormValue::fromSeries(series);
    EXPECT_EQ(form.choice, QStringLiteral("days_of_week"));
    EXPECT_EQ(form.weekdays, (QStringList{"WE", "MO"}));
    EXPECT_EQ(form.ends, QStringLiteral("runs"));
    EXPECT_EQ(form.maxRunsValue(), 5);
    // The series has no hour interval, so the form offers its default of 6, ready for a switch to
    // that pattern.
    EXPECT_EQ(form.everyHours, 6);

    // With both an end date and a run limit set, the date decides the end kind. The limit of 5 is
    // kept but is no longer in force.
    series.endsOn = QStringLiteral("2027-01-31");
    form = RepeatFormValue::fromSeries(series);
    EXPECT_EQ(form.ends, QStringLiteral("date"));
    EXPECT_EQ(form.endsOn, QDate(2027, 1, 31));
    EXPECT_EQ(form.maxRuns, 5);
    EXPECT_FALSE(form.maxRunsValue());

    form = RepeatFormValue::fromSeries(test::seriesOf("s2", "nova", "active", repeatOf("monthly")));
    EXPECT_EQ(form.weekdays, QStringList{"MO"});
    EXPECT_EQ(form.dayOfMonth, 1);
    EXPECT_EQ(form.ends, QStringLiteral("never"));
}

TEST(ScheduleRepeatLabel, WordsEachPatternAt24Hours)
{
    struct Case {
        ScheduleRepeat repeat;
        const char *label;
    };
    // After the pattern, the arguments of repeatOf are the days, the weeks between runs, the day
    // of the month and the hours between runs, with {} for one that is not set. Day 31 carries a
    // note on shorter months, which day 28 does not need. Sunday and Monday stay in the order
    // given, so the label does not sort days.
    const Case cases[] = {
        {repeatOf("daily"), "Every day at 07:05"},
        {repeatOf("weekdays"), "Every weekday at 07:05"},
        {repeatOf("weekly", {"MO"}), "Every week on Monday at 07:05"},
        {repeatOf("weekly", {"TU"}, 2), "Every 2 weeks on Tuesday at 07:05"},
        {repeatOf("monthly", {}, {}, 28), "Monthly on day 28 at 07:05"},
        {repeatOf("monthly", {}, {}, 31),
         "Monthly on day 31 (last day in shorter months) at 07:05"},
        {repeatOf("monthly"), "Monthly on day 1 at 07:05"},
        {repeatOf("every_n_hours", {}, {}, {}, 1), "Every hour from 07:05"},
        {repeatOf("every_n_hours", {}, {}, {}, 8), "Every 8 hours from 07:05"},
        {repeatOf("days_of_week", {"MO", "WE", "FR"}), "Every Mon, Wed and Fri at 07:05"},
        {repeatOf("days_of_week", {"SU", "MO"}), "Every Sun and Mon at 07:05"},
        {repeatOf("days_of_week", {"TH"}), "Every Thu at 07:05"},
        // Rules without days, which the server admits, name no day.
        {repeatOf("weekly", {}), "Every week at 07:05"},
        {repeatOf("weekly", {}, 3), "Every 3 weeks at 07:05"},
        {repeatOf("days_of_week", {}), "On chosen days at 07:05"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scheduleRepeatLabel(k24Hour, c.repeat, "07:05").toStdString(), c.label);
}

TEST(ScheduleRepeatLabel, FollowsTheTwelveHourDisplayAndRefusesBadTimes)
{
    EXPECT_EQ(scheduleRepeatLabel(CalendarDisplay{false}, repeatOf("daily"), "19:30"),
              QStringLiteral("Every day at 7:30 PM"));
    // The time must have both hour and minute and lie within one day: "7" lacks the minutes, and
    // hour 24 is past the last, 23. Either one throws and yields no half-formed label.
    EXPECT_THROW(scheduleRepeatLabel(k24Hour, repeatOf("daily"), "7"), std::invalid_argument);
    EXPECT_THROW(scheduleRepeatLabel(k24Hour, repeatOf("daily"), "24:00"), std::invalid_argument);
}

} // namespace
} // namespace orvo
