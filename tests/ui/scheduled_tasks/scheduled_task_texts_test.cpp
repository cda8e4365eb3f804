/*
 * Checks the text and limits produced by the scheduled-task helpers: the phrase for a proposed
 * series change, prompt refusals, the allowed end dates, the short labels, and the grapheme
 * counting and cutting functions. The helpers are called directly with fixture values, so no page
 * or event loop is involved. Expected strings are compared in full almost throughout, which means
 * a change of wording, separator or quote mark must be made here too. Results that depend on the
 * local time zone are computed while a pinned zone is in scope.
 */
#include "ui/scheduled_tasks/scheduled_task_texts.h"

#include "core/text.h"
#include "scheduled_task_fixtures.h"
#include "services/calendar/calendar_layout.h"
#include "support/local_zone.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

namespace st = scheduled_tasks;
using test::changeOf;
using test::repeatOf;

using test::k24Hour;

// Parses the change text into the series' pending change and returns its phrase in 24-hour form.
// The series is taken by value, so a call leaves nothing behind for the next one. The default
// repeats every 2 weeks on Tuesday, which is what a change of time alone falls back on for the
// rest of its sentence.
QString described(const char *change,
                  ScheduleSeries series = test::seriesOf("s1", "nova", "active",
                                                         repeatOf("weekly", {"TU"}, 2)))
{
    series.pendingChange = changeOf(change);
    return st::describePendingSeriesChange(k24Hour, series);
}

TEST(DescribePendingSeriesChange, PhrasesEachKeyInOrder)
{
    struct Case {
        const char *change;
        const char *text;
    };
    // A change replaces just the parts it carries: a new time keeps the Tuesday repeat, and a new
    // repeat keeps the series' 07:05. A null repeat or a numeric time counts as not given, while
    // an unknown pattern or an hour of 25 gives the vague "a new schedule". Null is meaningful for
    // ends_on, max_runs and time_zone, where it lifts the setting. The same key can yield its own
    // phrase or the fallback "a change" depending on its value, as the two starts_on rows show.
    const Case cases[] = {
        {R"({"time":"07:30"})", "Every 2 weeks on Tuesday at 07:30"},
        {R"({"repeat":{"pattern":"daily"}})", "Every day at 07:05"},
        {R"({"repeat":null,"time":5})", "Every 2 weeks on Tuesday at 07:05"},
        {R"({"repeat":{"pattern":"yearly"}})", "a new schedule"},
        {R"({"time":"25:00"})", "a new schedule"},
        {R"({"ends_on":null})", "no end date"},
        {R"({"ends_on":"2027-02-01"})", "end on 2027-02-01"},
        {R"({"paused":true})", "pause it"},
        {R"({"paused":false})", "resume it"},
        {R"({"max_runs":12})", "up to 12 runs"},
        {R"({"max_runs":null})", "no limit on runs"},
        {R"({"time_zone":"Asia/Tokyo"})", "times in Asia/Tokyo"},
        {R"({"time_zone":null})", "times in your time zone"},
        {R"({"starts_on":"2026-12-01"})", "a change"},
        {R"({"starts_on":"2027-01-04"})", "start on 2027-01-04"},
        {R"({"prompt":"Summarise the inbox"})", "a change"},
        {R"({})", "a change"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(described(c.change).toStdString(), c.text) << c.change;
    // The phrases come out in a fixed order (pause, instructions, end date, runs), whatever the
    // order of the keys in the JSON, and are joined by semicolons.
    EXPECT_EQ(described(R"({"max_runs":3,"ends_on":null,"prompt":"Go","paused":true})"),
              QString::fromUtf8("pause it; new instructions “Go”; no end date; up to 3 runs"));
    // A series without any pending change gets the same fallback phrase as an empty change.
    ScheduleSeries none = test::seriesOf("s2", "nova", "active");
    EXPECT_EQ(st::describePendingSeriesChange(k24Hour, none), QStringLiteral("a change"));
}

TEST(DescribePendingSeriesChange, QuotesEightyCharactersWholeAndCutsLonger)
{
    // Each flag is one user-perceived character of two code points.
    const QString flag = QString::fromUtf8("🇩🇪");
    // Each flag takes four UTF-16 units, so 80 flags are 320 units. A limit counted in units or
    // code points would cut this string, while one counted in graphemes leaves it whole.
    const QString eighty = flag.repeated(80);
    const QString eightyOne = flag.repeated(81);
    // The returned byte array is a temporary. Taking constData() from it inside the call is fine
    // because it lives until the end of the full expression; storing the pointer first would leave
    // it dangling.
    const auto change = [](const QString &prompt) {
        return json::dumpCompact(Json{{"prompt", prompt.toStdString()}});
    };
    EXPECT_EQ(described(change(eighty).constData()),
              QString::fromUtf8("new instructions “") + eighty + QString::fromUtf8("”"));
    // The ellipsis counts towards the 80: 81 flags become 79 flags plus the ellipsis.
    EXPECT_EQ(described(change(eightyOne).constData()), QString::fromUtf8("new instructions “") +
                                                            flag.repeated(79) +
                                                            QString::fromUtf8("…”"));
}

// A result of nullopt means the prompt is acceptable. The limit is 8192 bytes of UTF-8, not
// characters: U+20AC takes 3 bytes, so 2730 of them make 8190 bytes and pass, while 2731 make 8193
// and fail. A NUL inside otherwise good text is refused with the same sentence as an empty prompt.
TEST(PromptProblem, RefusesBlankNulAndOverlongPrompts)
{
    const QString enter = QStringLiteral("Enter a task description.");
    const QString tooLong = QStringLiteral(
        "The task description is too long. Shorten it (emoji and non-Latin letters count extra).");
    EXPECT_EQ(st::promptProblem(QString()), enter);
    EXPECT_EQ(st::promptProblem(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), enter);
    EXPECT_EQ(st::promptProblem(QString(8192, u'a')), std::nullopt);
    EXPECT_EQ(st::promptProblem(QString(2731, QChar(0x20AC))), tooLong); // 8193 bytes
    EXPECT_EQ(st::promptProblem(QString(2730, QChar(0x20AC))), std::nullopt);
}

// The first day is the later of today and the start. The last day is 60 months after the earlier
// of the two, but not before the first day. The initial day is the current end, or the first day
// plus a week when there is none, held within that range. For a start of 2024-12-16 and today
// 2026-12-16 this gives 2026-12-16, 2026-12-23 and 2029-12-16.
TEST(SeriesEndDateRange, KeepsTheEndWithinSixtyMonthsOfTodayAndTheStart)
{
    struct Case {
        const char *name;
        QDate start;
        std::optional<QDate> current;
        QDate first, initial, last;
    };
    const QDate today(2026, 12, 16);
    // In the "started long ago" row, 2020-01-01 plus 60 months is already past, so the range
    // shrinks to today alone and the one-week default is pulled back to it. In the leap-day row,
    // 2029 has no February 29, so the last day becomes the 28th.
    const Case cases[] = {
        {"started two years ago", QDate(2024, 12, 16), std::nullopt, today, QDate(2026, 12, 23),
         QDate(2029, 12, 16)},
        {"starts next month", QDate(2027, 1, 10), std::nullopt, QDate(2027, 1, 10),
         QDate(2027, 1, 17), QDate(2031, 12, 16)},
        {"an end before the range", today, QDate(2025, 1, 1), today, today, QDate(2031, 12, 16)},
        {"an end after the range", today, QDate(2040, 1, 1), today, QDate(2031, 12, 16),
         QDate(2031, 12, 16)},
        {"started long ago", QDate(2020, 1, 1), std::nullopt, today, today, today},
        {"a leap day clamps", QDate(2024, 2, 29), QDate(2027, 5, 5), today, QDate(2027, 5, 5),
         QDate(2029, 2, 28)},
    };
    for (const Case &c : cases) {
        const st::EndDateRange range = st::seriesEndDateRange(today, c.start, c.current);
        EXPECT_EQ(range.first, c.first) << c.name;
        EXPECT_EQ(range.initial, c.initial) << c.name;
        EXPECT_EQ(range.last, c.last) << c.name;
    }
}

TEST(ScheduledTaskLabels, ZoneDateStatusAndOrigin)
{
    {
        // Each pinned zone lives in its own block, so one pin ends before the next begins.
        test::PinnedLocalZone berlin("Europe/Berlin");
        EXPECT_EQ(st::timeZoneLabel(localDateTime(2026, 12, 16, 9, 0)),
                  QStringLiteral("CET (UTC+01:00)"));
        EXPECT_EQ(st::dateLabel(k24Hour, localDateTime(2026, 12, 16, 9, 5)),
                  QString::fromUtf8("Wed, Dec 16 · 09:05"));
    }
    {
        test::PinnedLocalZone newfoundland("America/St_Johns");
        EXPECT_EQ(st::timeZoneLabel(localDateTime(2026, 12, 16, 9, 0)),
                  QString::fromUtf8("NST (UTC−03:30)"));
    }
    {
        // This zone has an empty abbreviation, so the label uses "Local time" in its place. Just
        // the start of the label is compared, which leaves the printed offset open.
        test::PinnedLocalZone unnamed("<>+0200");
        EXPECT_TRUE(st::timeZoneLabel(localDateTime(2026, 12, 16, 9, 0))
                        .startsWith(QStringLiteral("Local time (UTC")));
    }
    ScheduledTask task = test::taskOf("t1", "nova", "failed", 0);
    EXPECT_EQ(st::statusLabel(task), QStringLiteral("Failed"));
    task.errorCode = QStringLiteral("computer_offline");
    EXPECT_EQ(st::statusLabel(task), QString::fromUtf8("Failed · computer_offline"));
    // An unknown status is shown as it stands, and the error code still set on the task is not
    // appended to it.
    task.status = QStringLiteral("queued_elsewhere");
    EXPECT_EQ(st::statusLabel(task), QStringLiteral("queued_elsewhere"));

    ScheduleSeries series = test::seriesOf("s1", "nova", "declined");
    EXPECT_EQ(st::seriesStateChip(series).label, QStringLiteral("Declined"));
    EXPECT_EQ(st::seriesOrigin(series), QStringLiteral("Asked by you"));
    series.authority = QStringLiteral("owner_approved");
    EXPECT_EQ(st::seriesOrigin(series), QStringLiteral("Bot's idea (you approved)"));
    series.authority = QStringLiteral("bot");
    EXPECT_EQ(st::seriesOrigin(series), QStringLiteral("Bot's idea"));
}

// The family is three emoji held together by zero-width joiners and counts as one, so with "ab"
// the count is 3. Text that fits the limit is returned unchanged; otherwise the ellipsis uses one
// place of the limit, so "abc" after the family is cut to the family, "a" and the ellipsis. The
// combining accent must stay with its "e".
TEST(TextGraphemes, CountsAndElidesByUserPerceivedCharacters)
{
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    EXPECT_EQ(text::graphemeCount(family + QStringLiteral("ab")), 3);
    EXPECT_EQ(text::elideGraphemes(family + QStringLiteral("ab"), 3),
              family + QStringLiteral("ab"));
    EXPECT_EQ(text::elideGraphemes(family + QStringLiteral("abc"), 3),
              family + QStringLiteral("a") + QChar(0x2026));
    EXPECT_EQ(text::elideGraphemes(QStringLiteral("e\u0301xyz"), 2),
              QStringLiteral("e\u0301") + QChar(0x2026));
}

} // namespace
} // namespace orvo
