/*
 * Follows a repeat rule from JSON through validation to its written form, its label, and its
 * equality and hash. A rule that passes validation stays editable and is described in words; one
 * with a bad member still loads, but is locked and labelled as custom. Most tests build their
 * rules through ruleOf, which reports a failed decode with the text that caused it. The weekday
 * test instead works on local dates and fixes the time zone first.
 */
#include "services/calendar/calendar_recurrence.h"

#include "core/json.h"
#include "services/calendar/calendar_layout.h"
#include "support/local_zone.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Decodes a rule and records a failure if nothing comes back. It uses EXPECT because the ASSERT
// macros cannot be used in a function that returns a value; the default rule returned on failure
// lets the calling test carry on without dereferencing an empty optional.
EventRecurrence ruleOf(const char *text)
{
    auto rule = EventRecurrence::fromJson(Json::parse(text));
    EXPECT_TRUE(rule) << text;
    return rule.value_or(EventRecurrence{});
}

TEST(CalendarRecurrence, ReadsStrictlyOrFallsBack)
{
    const EventRecurrence weekly =
        ruleOf(R"({"frequency": "weekly", "editable": true, "ends": {"type": "never"}})");
    EXPECT_TRUE(weekly.editable);
    // A missing interval defaults to 1, whereas an explicit 0 is refused below.
    EXPECT_EQ(weekly.interval, 1);
    EXPECT_EQ(presetLabel(weekly), QStringLiteral("Every week"));
    EXPECT_EQ(repeatLabel(weekly, QStringLiteral("en_US")), QStringLiteral("Every week"));

    // Each entry asks to be editable but has one defect: no ends, an interval of 0, 1000 or 2.0, a
    // day, month or ordinal out of range, a lowercase weekday, a date that does not exist, or a
    // date given as a number. Note that 2.0 fails although it equals a whole number.
    const char *fallbacks[] = {
        R"({"frequency":"weekly","editable":true})",
        R"({"frequency":"weekly","editable":true,"interval":0,"ends":{"type":"never"}})",
        R"({"frequency":"weekly","editable":true,"interval":1000,"ends":{"type":"never"}})",
        R"({"frequency":"weekly","editable":true,"interval":2.0,"ends":{"type":"never"}})",
        R"({"frequency":"weekly","editable":true,"month_days":[32],"ends":{"type":"never"}})",
        R"({"frequency":"weekly","editable":true,"months":[13],"ends":{"type":"never"}})",
        R"({"frequency":"weekly","editable":true,"weekdays":["mo"],"ends":{"type":"never"}})",
        R"({"frequency":"weekly","editable":true,"position":{"ordinal":6,"weekday":"MO"},"ends":{"type":"never"}})",
        R"({"frequency":"weekly","editable":true,"ends":{"type":"on","date":"2024-02-30"}})",
        R"({"frequency":"weekly","editable":true,"ends":{"type":"on","date":20240630}})",
    };
    for (const char *text : fallbacks) {
        const EventRecurrence rule = ruleOf(text);
        EXPECT_FALSE(rule.editable) << text;
        EXPECT_EQ(rule.frequency, QStringLiteral("weekly")) << text;
        EXPECT_EQ(repeatLabel(rule, QStringLiteral("en_US")),
                  QStringLiteral("Custom (set in another app)"))
            << text;
    }
    // An unsupported frequency is blanked, not rejected: the rule still decodes, but is locked.
    const EventRecurrence hourly =
        ruleOf(R"({"frequency":"hourly","editable":true,"ends":{"type":"never"}})");
    EXPECT_TRUE(hourly.frequency.isEmpty());
    EXPECT_FALSE(hourly.editable);

    const std::string longRule(1500, 'R');
    // This rule has no ends, which is enough to lock it as shown above, yet its rrule is still
    // read and cut from 1500 to 1000 characters.
    const EventRecurrence cut =
        ruleOf(("{\"frequency\":\"daily\",\"rrule\":\"" + longRule + "\"}").c_str());
    EXPECT_EQ(cut.rrule.size(), 1000);
    EXPECT_EQ(repeatLabel(std::nullopt, QStringLiteral("en_US")), QStringLiteral("None"));
}

TEST(CalendarRecurrence, WritesMembersInOrder)
{
    // The end date is taken as written, with the time and offset ignored. This moment is already 1
    // July in UTC, but the output must say 30 June.
    const EventRecurrence rule = ruleOf(R"({"frequency":"daily","editable":true,
        "ends":{"type":"on","date":"2026-06-30T23:30:00-07:00"}})");
    ASSERT_TRUE(rule.editable);
    // Comparing the bytes fixes the member order as well as the values. Unset lists are written as
    // [] and an unset position as null, while editable is left out.
    EXPECT_EQ(
        json::dumpCompact(rule.toJson()),
        QByteArray(R"({"frequency":"daily","interval":1,"weekdays":[],"month_days":[],)"
                   R"("position":null,"months":[],"ends":{"type":"on","date":"2026-06-30"}})"));
    const EventRecurrence after = ruleOf(R"({"frequency":"weekly","editable":true,
        "ends":{"type":"after","count":0}})");
    // A count of 0 is carried through as it is, neither dropped nor raised to 1.
    EXPECT_EQ(json::dumpCompact(after.toJson()["ends"]),
              QByteArray(R"({"type":"after","count":0})"));
}

TEST(CalendarRecurrence, Summaries)
{
    // Weekdays are listed in week order, so WE, MO reads as Mon, Wed. A month day or ordinal of -1
    // means the last one, and 11 takes "th" although 1, 21 and 31 take "st". The locale changes
    // the order of day and month in the end date: the same rule gives Jun 30 for en_US and 30 Jun
    // for de_DE.
    const struct {
        const char *rule;
        const char *locale;
        const char *summary;
    } cases[] = {
        {R"({"frequency":"weekly","editable":true,"interval":2,"weekdays":["WE","MO"],"ends":{"type":"after","count":10}})",
         "en_US", "Every 2 weeks on Mon, Wed, 10 times"},
        {R"({"frequency":"monthly","editable":true,"position":{"ordinal":2,"weekday":"TU"},"ends":{"type":"never"}})",
         "en_US", "Every month on the second Tuesday"},
        {R"({"frequency":"yearly","editable":true,"month_days":[15],"months":[3],"ends":{"type":"never"}})",
         "en_US", "Every year on the 15th in Mar"},
        {R"({"frequency":"daily","editable":true,"ends":{"type":"on","date":"2026-06-30"}})",
         "en_US", "Every day, until Jun 30"},
        {R"({"frequency":"daily","editable":true,"ends":{"type":"on","date":"2026-06-30"}})",
         "de_DE", "Every day, until 30 Jun"},
        {R"({"frequency":"monthly","editable":true,"month_days":[1,2,3,11,21,22,23,31,-1],"ends":{"type":"never"}})",
         "en", "Every month on the 1st, 2nd, 3rd, 11th, 21st, 22nd, 23rd, 31st, last day"},
        {R"({"frequency":"daily","editable":true,"interval":3,"ends":{"type":"after","count":1}})",
         "en", "Every 3 days, 1 times"},
        {R"({"frequency":"monthly","editable":true,"position":{"ordinal":-1,"weekday":"FR"},"ends":{"type":"never"}})",
         "en", "Every month on the last Friday"},
    };
    for (const auto &row : cases) {
        const EventRecurrence rule = ruleOf(row.rule);
        EXPECT_EQ(repeatLabel(rule, QString::fromLatin1(row.locale)),
                  QString::fromLatin1(row.summary))
            << row.rule;
    }
    EXPECT_EQ(
        presetLabel(ruleOf(
            R"({"frequency":"weekly","editable":true,"interval":2,"ends":{"type":"never"}})")),
        QStringLiteral("Every 2 weeks"));
}

TEST(CalendarRecurrence, ComparesRulesByValue)
{
    const EventRecurrence monWed = ruleOf(
        R"({"frequency":"weekly","editable":true,"weekdays":["MO","WE"],"ends":{"type":"never"}})");
    const EventRecurrence wedMon = ruleOf(
        R"({"frequency":"weekly","editable":true,"weekdays":["WE","MO"],"ends":{"type":"never"}})");
    // Comparison respects the stored weekday order, so these two rules differ even though their
    // summaries read the same.
    EXPECT_FALSE(monWed.sameRuleAs(wedMon));
    EXPECT_EQ(recurrenceSummary(monWed, QStringLiteral("en")),
              recurrenceSummary(wedMon, QStringLiteral("en")));

    EventRecurrence otherText = monWed;
    otherText.rrule = QStringLiteral("FREQ=WEEKLY;BYDAY=MO,WE");
    // sameRuleAs ignores the rrule text, while == takes it into account.
    EXPECT_TRUE(monWed.sameRuleAs(otherText));
    EXPECT_FALSE(monWed == otherText);
    // The hash leaves out rrule too. Unequal rules may share a hash; what a QSet needs is that
    // equal rules never hash differently, so any member added to the hash must also take part in
    // ==.
    EXPECT_EQ(qHash(monWed), qHash(otherText));
    EXPECT_NE(qHash(monWed), qHash(wedMon));
    // Unlike the plain weekly rules above, this one carries weekdays and its own rrule text, and
    // it has no preset label.
    EXPECT_EQ(presetLabel(otherText), std::nullopt);

    EventRecurrence withPosition = monWed;
    withPosition.position = RecurrencePosition{2, QStringLiteral("TU")};
    EXPECT_FALSE(withPosition.sameRuleAs(monWed));
    // The repeated monWed collapses into one entry, while wedMon stays separate because of its
    // order.
    EXPECT_EQ(QSet<EventRecurrence>({monWed, monWed, wedMon}).size(), 2);
}

TEST(CalendarRecurrence, WeekdayCodes)
{
    // The zone must be pinned before the dates are built and stay in scope while they are read.
    // The first one is half an hour short of Tuesday, so reading it in a zone further east could
    // give another day.
    test::PinnedLocalZone berlin("Europe/Berlin");
    EXPECT_EQ(weekdayCode(localDateTime(2026, 1, 5, 23, 30)), QStringLiteral("MO"));
    EXPECT_EQ(weekdayCode(localDateTime(2026, 1, 11)), QStringLiteral("SU"));
}

} // namespace
} // namespace orvo
