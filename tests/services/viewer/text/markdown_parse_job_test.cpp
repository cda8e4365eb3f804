/*
 * Runs Markdown parse jobs to their end and compares each result, flattened to one string, with
 * the expected one. A job starts with the bytes and a manual clock, works in a parse worker, and
 * completes through the event loop, so the tests pump events while they wait. Some tests swap the
 * real parser for a function that throws, replies with nothing or spins until stopped. Time-outs
 * depend on the manual clock, so eight seconds pass without real waiting.
 */
#include "services/viewer/text/markdown_parse_job.h"

#include "services/viewer/package/parse_stop.h"
#include "services/viewer/text/code_document.h"
#include "support/async.h"

#include <gtest/gtest.h>

#include <QThread>

namespace orvo {
namespace {

// What the job gave: "blocks:N", "cancelled", or the error's kind and sentence.
QString markdownJobOutcome(const MarkdownParseJob &job)
{
    // Checks for completion first, so a job that hangs shows up as a readable mismatch and not as
    // an endless wait on the future.
    if (!test::processEventsUntil([&] { return job.isComplete(); }))
        return QStringLiteral("still running");
    try {
        const MarkdownDocumentHandle document = test::await(job.future());
        return QStringLiteral("blocks:") + QString::number(document->blocks.size());
    } catch (const CodeDocumentRejected &rejected) {
        // The prefix keeps the two kinds of failure apart: "rejected:" means the bytes are not
        // shown at all, "source:" means the raw text is shown in place of the rendering.
        return QStringLiteral("rejected:") + rejected.message();
    } catch (const MarkdownNotRendered &notRendered) {
        return QStringLiteral("source:") + notRendered.message();
    } catch (const MarkdownParseCancelled &) {
        return QStringLiteral("cancelled");
    }
}

// A parser exception, an empty reply and a time-out are all expected to end in this one sentence.
const QString kMarkdownTooComplex =
    QStringLiteral("source:This Markdown file is too complex to render, so its source is shown.");

// Stands in for a parse of unlimited length. It produces no reply: the one way out is the
// exception thrown when the worker is told to stop.
MarkdownParseReply markdownUntilStopped(const QByteArray &)
{
    for (;;) {
        throwIfViewerParseStopped();
        QThread::msleep(1);
    }
}

class MarkdownParseJobTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Workers can outlive their job, for example after a cancel. Waiting for the count to
        // reach zero keeps a leftover worker from being counted in the next test.
        EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
    }
    ManualClock clock;
};

TEST_F(MarkdownParseJobTest, TurnsEveryOutcomeIntoADocumentOrASentence)
{
    // The two size rows sit one byte past their limits: 8 MiB + 1 is refused outright, while 1 MiB
    // + 1 falls back to source. The heading of 40,001 characters is well under both, yet gives a
    // document with zero blocks and no error.
    const struct {
        QByteArray bytes;
        QString outcome;
    } cases[] = {
        {"# Title\n\ntext", QStringLiteral("blocks:2")},
        {QByteArray(8 * 1024 * 1024 + 1, 'a'),
         QStringLiteral(
             "rejected:This file is too large to preview. Save it to open the full file.")},
        {QByteArray("\x00\x01", 2),
         QStringLiteral("rejected:This file is not safe to display as text. Save it to open the "
                        "original.")},
        {QByteArray(1024 * 1024 + 1, 'a'),
         QStringLiteral(
             "source:This Markdown file is too large to render, so its source is shown.")},
        {"# " + QByteArray(40'001, 'a'), QStringLiteral("blocks:0")},
    };
    for (const auto &c : cases) {
        const MarkdownParseJob job = startMarkdownParseJob(c.bytes, clock);
        EXPECT_EQ(markdownJobOutcome(job), c.outcome);
    }
}

TEST_F(MarkdownParseJobTest, AParserFailureOrAWorkerWithoutReplyShowsTheSource)
{
    const auto throwing = [](const QByteArray &) -> MarkdownParseReply {
        throw std::runtime_error("parser bug");
    };
    EXPECT_EQ(markdownJobOutcome(startMarkdownParseJobWith(throwing, "x", clock)),
              kMarkdownTooComplex);
    // A default-constructed reply carries neither a document nor an error, and must be treated
    // like a parser failure.
    const auto failedReply = [](const QByteArray &) { return MarkdownParseReply{}; };
    EXPECT_EQ(markdownJobOutcome(startMarkdownParseJobWith(failedReply, "x", clock)),
              kMarkdownTooComplex);
}

TEST_F(MarkdownParseJobTest, TimesOutAtEightSecondsAndDropsTheLateResult)
{
    MarkdownParseJob slow = startMarkdownParseJobWith(markdownUntilStopped, "x", clock);
    // 7,999 ms leaves the job running even after events are handled; the one extra millisecond
    // below reaches 8,000 and ends it.
    clock.advance(7'999);
    QCoreApplication::processEvents();
    EXPECT_FALSE(slow.isComplete());
    clock.advance(1);
    EXPECT_EQ(markdownJobOutcome(slow), kMarkdownTooComplex);

    // The real parse replies after the time-out fired: the reply is ignored.
    MarkdownParseJob late = startMarkdownParseJob("# fine", clock);
    // The clock jumps before the event loop has run, so the time-out is settled before the
    // worker's reply can be delivered.
    clock.advance(8'000);
    EXPECT_EQ(markdownJobOutcome(late), kMarkdownTooComplex);
    EXPECT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 0; }));
    EXPECT_EQ(markdownJobOutcome(late), kMarkdownTooComplex);
}

TEST_F(MarkdownParseJobTest, CancelFailsAtOnceAndLaterCancelsChangeNothing)
{
    MarkdownParseJob job = startMarkdownParseJobWith(markdownUntilStopped, "x", clock);
    job.cancel();
    // Checked with no event processing in between: cancel must complete the job before it returns.
    EXPECT_TRUE(job.isComplete());
    EXPECT_EQ(markdownJobOutcome(job), QStringLiteral("cancelled"));

    MarkdownParseJob done = startMarkdownParseJob("text", clock);
    EXPECT_EQ(markdownJobOutcome(done), QStringLiteral("blocks:1"));
    done.cancel();
    // Also passes the time-out of a finished job, to show that neither the cancel nor the timer
    // replaces the result.
    clock.advance(8'000);
    EXPECT_EQ(markdownJobOutcome(done), QStringLiteral("blocks:1"));
}

} // namespace
} // namespace orvo
