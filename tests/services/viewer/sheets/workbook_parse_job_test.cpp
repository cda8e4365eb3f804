/*
 * Checks the choice of a workbook reader by file name and the background job that runs the parse.
 * A job ends in one of three ways, with a workbook, a rejection or a cancellation, and a helper
 * processes events until then and turns the ending into one string. Time comes from a manual
 * clock, so a timeout happens only when a test advances it.
 */
#include "services/viewer/sheets/workbook_parse_job.h"

#include "support/async.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// What the job gave: "sheet:<name>", "cancelled" or the rejection's sentence.
QString workbookJobOutcome(const WorkbookParseJob &job)
{
    // The result is only awaited once the job is complete, so a job that hangs gives a failed
    // comparison and not a blocked test.
    if (!test::processEventsUntil([&] { return job.isComplete(); }))
        return QStringLiteral("still running");
    try {
        const WorkbookHandle workbook = test::await(job.future());
        return QStringLiteral("sheet:") + workbook->sheets.front().name;
    } catch (const WorkbookRejected &rejected) {
        return rejected.message();
    } catch (const WorkbookParseCancelled &) {
        return QStringLiteral("cancelled");
    }
}

class WorkbookParseJobTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A cancelled or timed-out job may leave its worker running, so each test waits for the
        // count to reach zero before the next one starts.
        EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
    }
    ManualClock clock;
};

TEST(WorkbookParseDispatch, ChoosesTheReaderByExtension)
{
    const Workbook report = parseWorkbookBytes(QStringLiteral("Report.CSV"), "a,b\n");
    EXPECT_EQ(report.sheets.front().name, u"Report");
    EXPECT_TRUE(report.sheets.front().cells.cell(0, 1));

    const Workbook dotted = parseWorkbookBytes(QStringLiteral(".tsv"), "a,b\tc\n");
    // A name that is nothing but an extension still selects the tab reader, and the sheet keeps
    // the whole name. The comma therefore stays inside the first cell.
    EXPECT_EQ(dotted.sheets.front().name, u".tsv");
    EXPECT_EQ(dotted.sheets.front().cells.cell(0, 0)->display, u"a,b");

    for (const char *name : {"data", "book.xls"}) {
        try {
            parseWorkbookBytes(QString::fromUtf8(name), "a,b");
            ADD_FAILURE() << name;
        } catch (const WorkbookRejected &rejected) {
            EXPECT_EQ(rejected.message(), u"This file type cannot be shown as a grid.") << name;
        }
    }
    try {
        parseWorkbookBytes(QStringLiteral("book.xlsx"), "not a zip");
        ADD_FAILURE() << "xlsx";
    } catch (const WorkbookRejected &rejected) {
        EXPECT_FALSE(rejected.message().isEmpty());
    }
}

TEST_F(WorkbookParseJobTest, CompletesWithTheWorkbook)
{
    WorkbookParseJob job = startWorkbookParseJob(QStringLiteral("Report.csv"), "a\n", clock);
    // Starting the job puts exactly one deadline on the clock, due in 10,000; completion and
    // cancellation both take it off again.
    EXPECT_EQ(clock.pendingDueIn(), (std::vector<std::int64_t>{10000}));
    EXPECT_EQ(workbookJobOutcome(job), u"sheet:Report");
    EXPECT_EQ(clock.pendingCount(), 0);
    // Cancelling after completion must not replace the result.
    job.cancel();
    EXPECT_EQ(workbookJobOutcome(job), u"sheet:Report");
}

TEST_F(WorkbookParseJobTest, RejectionsKeepTheirSentence)
{
    WorkbookParseJob job = startWorkbookParseJob(QStringLiteral("book.xls"), "x", clock);
    EXPECT_EQ(workbookJobOutcome(job), u"This file type cannot be shown as a grid.");
}

TEST_F(WorkbookParseJobTest, CancelFailsOnceWithItsOwnError)
{
    WorkbookParseJob job = startWorkbookParseJob(QStringLiteral("a.csv"), "a\n", clock);
    job.cancel();
    job.cancel();
    EXPECT_EQ(workbookJobOutcome(job), u"cancelled");
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(WorkbookParseJobTest, TimeOutBeforeTheWorkerStartedWins)
{
    // A large file keeps the worker busy; the clock fires before any event is delivered.
    const QByteArray bytes = QByteArray("1,2,3,4,5,6,7,8\n").repeated(40'000);
    WorkbookParseJob job = startWorkbookParseJob(QStringLiteral("big.csv"), bytes, clock);
    clock.advance(10'000);
    // No events are processed between advancing the clock and this check, so the timeout itself
    // has to complete the job. It arrives as a rejection with a sentence, not as a cancellation.
    ASSERT_TRUE(job.isComplete());
    EXPECT_EQ(workbookJobOutcome(job), u"This workbook is too complex to preview");
}

} // namespace
} // namespace orvo
