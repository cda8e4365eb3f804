/*
 * Runs highlight jobs and checks how each one ends: with lines, cancelled or timed out. Jobs share
 * one process-wide cache and a worker counter, which show whether a result was reused or made
 * anew. Timeouts follow a manual clock, while worker results arrive through the real event loop,
 * so the tests have to process events before reading an outcome.
 */
#include "services/viewer/highlight/highlight_job.h"

#include "core/errors.h"
#include "services/viewer/highlight/highlight_cache.h"
#include "support/async.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// "lines:N", "cancelled", "timed out" or the state error's sentence.
QString highlightOutcome(const HighlightJob &job)
{
    // This limit is real time, unlike the job's own timeout, and keeps a stuck job from hanging
    // the test run.
    if (!test::processEventsUntil([&] { return job.isComplete(); }, 30'000))
        return QStringLiteral("still running");
    try {
        // Awaiting a failed future throws its exception here, and the handlers below turn it into
        // text.
        return QStringLiteral("lines:") + QString::number(test::await(job.future())->size());
    } catch (const HighlightCancelled &) {
        return QStringLiteral("cancelled");
    } catch (const HighlightTimedOut &) {
        return QStringLiteral("timed out");
    } catch (const StateError &failed) {
        return failed.message();
    }
}

// Large enough that a worker should still be busy when a test cancels the job or moves the clock.
QString bigCppText()
{
    QString big;
    for (int i = 0; i < 20'000; ++i)
        big += QStringLiteral("int g%1(int a) { return a + %1; }\n").arg(i);
    return big;
}

class HighlightJobTest : public ::testing::Test {
protected:
    // The cache outlives a single test, so it is emptied on both sides to keep entries from
    // leaking between tests.
    void SetUp() override { HighlightCache::shared().clear(); }
    void TearDown() override { HighlightCache::shared().clear(); }
    ManualClock clock;
};

TEST_F(HighlightJobTest, TheSameTextTwiceComesFromTheCacheAfterTheStartReturned)
{
    const QString text = QStringLiteral("let a = 1;\nlet b = 2;\n");
    const HighlightJob first = startHighlightJob(text, QStringLiteral("javascript"), clock);
    // The text ends in a newline, so an empty third line is counted.
    EXPECT_EQ(highlightOutcome(first), QStringLiteral("lines:3"));
    EXPECT_EQ(HighlightCache::shared().length(), 1);

    // The counter runs on across tests, so only its change from this value means anything.
    const int workers = startedHighlightWorkers();
    const HighlightJob second = startHighlightJob(text, QStringLiteral("javascript"), clock);
    // Even a cache hit completes later through the event loop, so a caller can attach to the job
    // before it ends.
    EXPECT_FALSE(second.isComplete());
    EXPECT_EQ(highlightOutcome(second), QStringLiteral("lines:3"));
    EXPECT_EQ(startedHighlightWorkers(), workers);
    // These are shared pointers, so equality means the very same result object, not an equal copy.
    EXPECT_EQ(test::await(first.future()), test::await(second.future()));
    // Another language is another entry, made by a worker.
    EXPECT_EQ(highlightOutcome(startHighlightJob(text, QStringLiteral("typescript"), clock)),
              QStringLiteral("lines:3"));
    EXPECT_EQ(startedHighlightWorkers(), workers + 1);
}

TEST_F(HighlightJobTest, ALanguageWithoutGrammarStillGoesThroughAWorker)
{
    const int workers = startedHighlightWorkers();
    EXPECT_EQ(
        highlightOutcome(startHighlightJob(QStringLiteral("a\nb"), QStringLiteral("cobol"), clock)),
        QStringLiteral("lines:2"));
    EXPECT_EQ(startedHighlightWorkers(), workers + 1);
}

TEST_F(HighlightJobTest, CancelFailsAtOnceAndLaterCancelsChangeNothing)
{
    HighlightJob job = startHighlightJob(bigCppText(), QStringLiteral("cpp"), clock);
    job.cancel();
    // Checked before any events are processed: cancel() itself completes the job.
    EXPECT_TRUE(job.isComplete());
    EXPECT_EQ(highlightOutcome(job), QStringLiteral("cancelled"));
    job.cancel();
    EXPECT_EQ(highlightOutcome(job), QStringLiteral("cancelled"));

    HighlightJob done = startHighlightJob(QStringLiteral("x"), QStringLiteral("cpp"), clock);
    EXPECT_EQ(highlightOutcome(done), QStringLiteral("lines:1"));
    done.cancel();
    EXPECT_EQ(highlightOutcome(done), QStringLiteral("lines:1"));
    // Both the cancelled and the finished job must have taken their timeout off the clock.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(HighlightJobTest, TimesOutAfterTenSecondsAndKeepsNoLateResult)
{
    const HighlightJob job = startHighlightJob(bigCppText(), QStringLiteral("cpp"), clock);
    // One millisecond short of the limit, so the next step lands on exactly 10,000.
    clock.advance(9'999);
    EXPECT_FALSE(job.isComplete());
    clock.advance(1);
    EXPECT_EQ(highlightOutcome(job), QStringLiteral("timed out"));
    // Whatever the stopped worker ends with is not cached.
    test::processEventsUntil([] { return false; }, 500);
    EXPECT_EQ(HighlightCache::shared().length(), 0);
}

TEST_F(HighlightJobTest, FromFutureFollowsTheFuture)
{
    QFutureInterface<HighlightResult> pending;
    pending.reportStarted();
    HighlightJob job = HighlightJob::fromFuture(pending.future());
    // Gives a job that completed too early the chance to show it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(job.isComplete());
    pending.reportAndMoveResult(std::make_shared<const std::vector<HighlightLine>>(2));
    pending.reportFinished();
    EXPECT_EQ(highlightOutcome(job), QStringLiteral("lines:2"));

    QFutureInterface<HighlightResult> never;
    never.reportStarted();
    HighlightJob cancelled = HighlightJob::fromFuture(never.future());
    cancelled.cancel();
    EXPECT_EQ(highlightOutcome(cancelled), QStringLiteral("cancelled"));
    // Reported only after the outcome was read, so cancel() alone must have ended the job.
    never.reportFinished();
}

} // namespace
} // namespace orvo
