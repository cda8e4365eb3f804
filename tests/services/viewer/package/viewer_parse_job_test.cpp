/*
 * Exercises a parse job that runs a reader on a worker and ends in one of three ways: a model, a
 * rejection with a sentence for the user, or a cancellation. The deadline runs on a manual clock
 * that moves when a test advances it, while the worker runs in real time and is waited for by
 * processing events. Tests start jobs through startParseJobTest, read the end through
 * parseJobOutcome, and use the count of live workers to see that nothing keeps running.
 */
#include "services/viewer/package/viewer_parse_job.h"

#include "services/viewer/package/office_package.h"
#include "services/viewer/package/parse_stop.h"
#include "support/async.h"
#include "support/office_zip_writer.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <memory>

namespace orvo {
namespace {

// A separate type lets the catch in parseJobOutcome prove that the job rejects with the caller's
// own exception type and not just with the base class.
class ParseJobTestRejected : public ViewerParseRejection {
public:
    using ViewerParseRejection::ViewerParseRejection;
};

// Handed to the job as its factory: the failure and timeout sentences become exceptions of the
// test's type here.
ParseJobTestRejected makeParseJobTestRejection(const QString &sentence)
{
    return ParseJobTestRejected(sentence);
}

using ParseJobTestModel = std::shared_ptr<const QString>;

const QString kParseJobFailure = QStringLiteral("This document could not be read.");
const QString kParseJobTimeout = QStringLiteral("This document is too complex to preview");

// Fixes the label, both sentences and the factory, so a test supplies only the parse, the clock
// and, where the content matters, the bytes.
template <typename Parse>
ViewerParseJob<ParseJobTestModel> startParseJobTest(Parse parse, Clock &clock,
                                                    QByteArray bytes = "bytes")
{
    return startViewerParseJob<ParseJobTestModel>(
        parse, std::move(bytes), QStringLiteral("word-parse"), kParseJobFailure,
        makeParseJobTestRejection, kParseJobTimeout, clock);
}

// What the job's future gave: the model's text, "cancelled", or the rejection's sentence.
QString parseJobOutcome(const ViewerParseJob<ParseJobTestModel> &job)
{
    // A job that does not complete in time gives a text that no test expects, so the comparison
    // fails with a readable value.
    if (!test::processEventsUntil([&] { return job.isComplete(); }))
        return QStringLiteral("still running");
    // The future gives a model as a value and the other two ends as exceptions. The "model:"
    // prefix keeps a parsed text from being mistaken for a rejection sentence.
    try {
        return QStringLiteral("model:") + *test::await(job.future());
    } catch (const ParseJobTestRejected &rejected) {
        return rejected.message();
    } catch (const ViewerParseCancelled &) {
        return QStringLiteral("cancelled");
    }
}

// The count covers workers whose job is already complete or destroyed, so this can still have to
// wait after an outcome is known.
bool parseJobWorkersGone()
{
    return test::processEventsUntil([] { return liveViewerParseWorkers() == 0; });
}

// Parses until the job stops it, as a reader does between events.
ParseJobTestModel parseUntilStopped(const QByteArray &)
{
    // The loop has no exit of its own; the exception from the stop check is the one way out, which
    // is why no return follows.
    for (;;) {
        throwIfViewerParseStopped();
        QThread::msleep(1);
    }
}

class ViewerParseJobTest : public ::testing::Test {
protected:
    // Waiting here keeps a leftover worker from being counted in the next test, where a count of
    // exactly 1 is expected.
    void TearDown() override { EXPECT_TRUE(parseJobWorkersGone()); }
    ManualClock clock;
};

TEST_F(ViewerParseJobTest, CompletesWithTheModelAndCancelsItsTimer)
{
    auto job = startParseJobTest(
        [](const QByteArray &bytes) {
            return std::make_shared<const QString>(QString::fromUtf8(bytes) +
                                                   QStringLiteral(" parsed"));
        },
        clock);
    // The deadline is armed as soon as the job starts, before any event is processed: one timer,
    // due in 10000 on the manual clock.
    EXPECT_EQ(clock.pendingDueIn(), (std::vector<std::int64_t>{10000}));
    EXPECT_EQ(parseJobOutcome(job), u"model:bytes parsed");
    // Completion has to remove the timer, or it would stay pending on the clock after the job is
    // done.
    EXPECT_EQ(clock.pendingCount(), 0);
    // A second wait gives the same model; cancelling a finished job changes nothing.
    job.cancel();
    EXPECT_EQ(parseJobOutcome(job), u"model:bytes parsed");
}

TEST_F(ViewerParseJobTest, FailuresInsideTheWorkerBecomeRejections)
{
    // The cases separate a sentence chosen by the parse, which passes through unchanged, from
    // other exceptions, which are replaced by the job's general failure sentence.
    const struct {
        const char *label;
        std::function<ParseJobTestModel(const QByteArray &)> parse;
        QString outcome;
    } cases[] = {
        {"own rejection",
         [](const QByteArray &) -> ParseJobTestModel {
             throw ParseJobTestRejected(QStringLiteral("This document has no body."));
         },
         QStringLiteral("This document has no body.")},
        {"package refusal",
         [](const QByteArray &bytes) -> ParseJobTestModel {
             // The default content "bytes" is not a zip package, so open throws and the null model
             // below is not reached.
             OfficePackage::open(bytes, docxLimits);
             return nullptr;
         },
         kParseJobFailure},
        {"any other failure",
         [](const QByteArray &) -> ParseJobTestModel { throw std::runtime_error("boom"); },
         kParseJobFailure},
    };
    for (const auto &c : cases) {
        auto job = startParseJobTest(c.parse, clock);
        // The text "boom" must not surface: the third case expects kParseJobFailure in its place.
        EXPECT_EQ(parseJobOutcome(job), c.outcome) << c.label;
    }
}

TEST_F(ViewerParseJobTest, TimesOutOnTheClockAndDropsTheLateResult)
{
    // The flags are shared with the lambda because the worker goes on using them after the job has
    // timed out.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto running = std::make_shared<std::atomic<bool>>(false);
    auto parsed = std::make_shared<std::atomic<bool>>(false);
    // This parse ignores the stop flag, as a slow step between checks would.
    auto job = startParseJobTest(
        [release, running, parsed](const QByteArray &) {
            running->store(true);
            while (!release->load())
                QThread::msleep(1);
            parsed->store(true);
            return std::make_shared<const QString>(QStringLiteral("late"));
        },
        clock);
    // The parse must be inside its loop before the clock moves; otherwise the job could end before
    // the parse ran, and the check that it finished late would mean nothing.
    ASSERT_TRUE(test::processEventsUntil([&] { return running->load(); }));
    // 9999 is one short of the 10000 deadline and leaves the job open; the next single step
    // reaches it exactly.
    clock.advance(9999);
    EXPECT_FALSE(job.isComplete());
    clock.advance(1);
    // No events are processed in between, so the timeout completes the job within advance itself,
    // although the worker is still busy.
    ASSERT_TRUE(job.isComplete());
    EXPECT_EQ(parseJobOutcome(job), kParseJobTimeout);

    release->store(true);
    // The worker has to be gone before the flag is read, since only then has the parse surely run
    // to its end. The outcome is read again to show that the late model did not replace the
    // timeout.
    EXPECT_TRUE(parseJobWorkersGone());
    EXPECT_TRUE(parsed->load());
    EXPECT_EQ(parseJobOutcome(job), kParseJobTimeout);
}

TEST_F(ViewerParseJobTest, TimeOutStopsACooperativeParse)
{
    auto job = startParseJobTest(parseUntilStopped, clock);
    // The worker may or may not have begun parsing at this point; either way the outcome is the
    // timeout sentence.
    clock.advance(10000);
    EXPECT_EQ(parseJobOutcome(job), kParseJobTimeout);
    EXPECT_TRUE(parseJobWorkersGone());
}

TEST_F(ViewerParseJobTest, CancelBeforeTheStartIsReported)
{
    auto started = std::make_shared<std::atomic<bool>>(false);
    // The started flag is set by the parse but not checked, as the worker may reach the parse
    // before or after the cancel.
    auto job = startParseJobTest(
        [started](const QByteArray &bytes) {
            started->store(true);
            return parseUntilStopped(bytes);
        },
        clock);
    // No event has been delivered yet, so the worker's start has not been reported.
    job.cancel();
    // cancel completes the job at once, without waiting for the worker or for an event.
    EXPECT_TRUE(job.isComplete());
    EXPECT_EQ(parseJobOutcome(job), u"cancelled");
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_TRUE(parseJobWorkersGone());
    // By now the worker's own events have had a chance to arrive, and they must not change the
    // outcome.
    EXPECT_EQ(parseJobOutcome(job), u"cancelled");
}

TEST_F(ViewerParseJobTest, DroppingTheJobStopsTheWorker)
{
    {
        auto job = startParseJobTest(parseUntilStopped, clock);
        // The worker must be live before the scope ends, so that the destructor of the job is what
        // stops it.
        ASSERT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 1; }));
    }
    EXPECT_TRUE(parseJobWorkersGone());
    EXPECT_EQ(clock.pendingCount(), 0);
}

// Endless reading that only the stop checks of the XML reader and of the inflate can end.
ParseJobTestModel readXmlForever(const QByteArray &)
{
    // One root with 1000 empty children gives the reader many events for each pass.
    const QString text = QStringLiteral("<a>") + QStringLiteral("<b x=\"1\"/>").repeated(1000) +
                         QStringLiteral("</a>");
    BoundedXmlEvents events(text, XmlBudget{1'000'000, 128, 1'000'000, 16384});
    for (;;) {
        // Starting over at the end of the text makes the reading endless, so a stop check inside
        // next or restart has to throw.
        events.restart();
        while (events.next()) {
        }
    }
}

ParseJobTestModel inflateForever(const QByteArray &bytes)
{
    // The package is opened once and the same part is read again and again, so nearly all the time
    // goes into inflating.
    OfficePackage package = OfficePackage::open(bytes, xlsxLimits);
    for (;;)
        package.read(QStringLiteral("xl/worksheets/sheet1.xml"));
}

TEST_F(ViewerParseJobTest, CancelStopsXmlAndInflateAtTheirChecks)
{
    // 8 MiB of one repeated byte compresses very well, so the zip stays small while each read has
    // much to inflate.
    const QByteArray package =
        test::writeZip({{"xl/worksheets/sheet1.xml", QByteArray(8 << 20, 'r')}});
    const struct {
        const char *label;
        ParseJobTestModel (*parse)(const QByteArray &);
    } cases[] = {{"xml", readXmlForever}, {"inflate", inflateForever}};
    for (const auto &c : cases) {
        auto job = startParseJobTest(c.parse, clock, package);
        // Exactly one live worker means that this case's parse job is up; it relies on the
        // previous case having waited for its worker to go.
        ASSERT_TRUE(test::processEventsUntil([] { return liveViewerParseWorkers() == 1; }));
        job.cancel();
        EXPECT_EQ(parseJobOutcome(job), u"cancelled") << c.label;
        EXPECT_TRUE(parseJobWorkersGone()) << c.label;
    }
}

} // namespace
} // namespace orvo
