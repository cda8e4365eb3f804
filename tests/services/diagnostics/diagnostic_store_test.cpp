/*
 * Exercises the store that keeps error reports in memory and in one JSON file. A capture passes
 * the recording flag, the source check, the cut of the stack to known locations and the duplicate
 * check before it is listed and written. The tests read the file back directly or by opening
 * another store on the same folder, which stands for a restart. A manual clock makes the duplicate
 * window exact, and a fault-injecting file system shows which state survives a failed write.
 */
#include "core/clock.h"
#include "core/json.h"
#include "platform/file_system.h"
#include "services/diagnostics/diagnostic_store.h"
#include "support/async.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Already in the form the store keeps, with a line but no column, so it passes through a capture
// unchanged.
const QString kFrame = QStringLiteral("package:orvo/app/services/auth/auth_api.cpp:120");

// Builds one valid entry as the file holds it: the seven report keys, with recorded_at beside the
// report rather than inside it. Tests damage a copy in one place.
Json storedReport(const QString &id = QStringLiteral("0b3c9a4e-1f2d-4c5b-8a7e-6d5c4b3a2f1e"))
{
    Json report = Json::object();
    report["id"] = json::fromString(id);
    report["app"] = "desktop";
    report["build"] = "0.1.0+1";
    report["platform"] = "linux";
    report["source"] = "qt";
    report["error_type"] = "QtCriticalMsg";
    report["frames"] = Json::array({json::fromString(kFrame)});
    Json entry = Json::object();
    entry["report"] = report;
    entry["recorded_at"] = "2024-05-01T10:00:00.000Z";
    return entry;
}

Json fileWith(bool enabled, Json reports)
{
    Json file = Json::object();
    file["version"] = 1;
    file["enabled"] = enabled;
    file["reports"] = std::move(reports);
    return file;
}

class DiagnosticStoreTest : public ::testing::Test {
protected:
    // Each call builds a new store that reads whatever the folder holds at that moment. Time
    // stands still between captures unless a test advances the clock.
    std::shared_ptr<DiagnosticStore>
    open(std::shared_ptr<FileSystem> fileSystem = FileSystem::real())
    {
        return test::await(
            DiagnosticStore::open(directory, QStringLiteral("0.1.0+1"), fileSystem, clock));
    }
    std::shared_ptr<DiagnosticStore> openEnabled()
    {
        auto store = open();
        test::await(store->setEnabled(true));
        return store;
    }
    // Returns after the capture has finished, and throws when its write fails.
    void capture(DiagnosticStore &store, const QString &type, const QString &stack = kFrame,
                 const QString &source = QStringLiteral("qt"))
    {
        test::await(store.capture(type, stack, source));
    }
    QString filePath() const { return directory + QStringLiteral("/diagnostics.json"); }
    // A file that does not parse gives a default Json, so a comparison fails instead of throwing.
    Json fileContent() const { return json::parse(test::readFile(filePath())).value_or(Json()); }

    test::ScopedAppDirectories dirs;
    // Initialised from dirs and so declared after it. A test may point it elsewhere before calling
    // open().
    QString directory = dirs.path(QStringLiteral("data/OrvoDiagnostics"));
    ManualClock clock;
};

TEST_F(DiagnosticStoreTest, WithRecordingOffNothingIsKeptOrWritten)
{
    auto store = open();
    QSignalSpy changed(store.get(), &DiagnosticStore::changed);
    capture(*store, QStringLiteral("QtCriticalMsg"));
    capture(*store, QStringLiteral("runtime_error"), kFrame, QStringLiteral("platform"));
    EXPECT_TRUE(store->reports().isEmpty());
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(DiagnosticStoreTest, CapturedReportHasTheSevenKeysInOrderAndSurvivesReopening)
{
    auto store = openEnabled();
    // Attached after recording was enabled, so the signal of that change is not counted.
    QSignalSpy changed(store.get(), &DiagnosticStore::changed);
    // The stack mixes a location with a column, a line of free text with a home path, and a plain
    // location. The two locations remain, the first without its column 7.
    capture(*store, QStringLiteral("FormatError"),
            QStringLiteral(
                "#0 package:orvo/app/core/json.cpp:40:7\nsecret text /home/user/file.txt\n") +
                kFrame);
    ASSERT_EQ(store->reports().size(), 1);
    EXPECT_EQ(changed.count(), 1);

    const Json &report = store->reports().first().report();
    std::vector<std::string> keys;
    for (auto it = report.begin(); it != report.end(); ++it)
        keys.push_back(it.key());
    // The keys are collected in iteration order, so this checks their order as well as their
    // names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "app", "build", "platform", "source",
                                              "error_type", "frames"}));
    EXPECT_EQ(report["app"], "desktop");
    EXPECT_EQ(report["build"], "0.1.0+1");
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_EQ(report["source"], "qt");
    EXPECT_EQ(report["error_type"], "FormatError");
    EXPECT_EQ(report["frames"],
              Json::array({"package:orvo/app/core/json.cpp:40", kFrame.toStdString()}));
    EXPECT_EQ(store->reports().first().recordedAt(), clock.now());

    const QByteArray bytes = test::readFile(filePath());
    EXPECT_FALSE(bytes.contains("secret")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("/home/user"));
    // No temporary file may stay beside the real one once the write is done.
    EXPECT_FALSE(QFile::exists(filePath() + QStringLiteral(".tmp")));

    auto reopened = open();
    EXPECT_TRUE(reopened->enabled());
    ASSERT_EQ(reopened->reports().size(), 1);
    EXPECT_EQ(reopened->reports().first().toJson(), store->reports().first().toJson());
}

TEST_F(DiagnosticStoreTest,
       TypeNamesThatAreNotPlainIdentifiersBecomeErrorAndUnknownSourcesAreIgnored)
{
    auto store = openEnabled();
    // Neither name is a plain identifier: this one contains punctuation and the next starts with a
    // digit. Both become "Error".
    capture(*store, QStringLiteral("std::vector<int>"));
    capture(*store, QStringLiteral("9lives"));
    // A capture with an unknown source completes without an error and without a report.
    capture(*store, QStringLiteral("QtCriticalMsg"), kFrame, QStringLiteral("flutter"));
    ASSERT_EQ(store->reports().size(),
              1); // the second is a duplicate of the first: both are "Error"
    EXPECT_EQ(store->reports().first().report()["error_type"], "Error");
}

TEST_F(DiagnosticStoreTest, IdenticalErrorsWithinSixtySecondsAreKeptOnce)
{
    struct Case {
        std::int64_t gapMillis;
        int reports;
    };
    // The window excludes its end: a gap of 59,999 ms is still a duplicate, while 60,000 ms
    // already gives a second report.
    for (const Case &c : {Case{59'999, 1}, Case{60'000, 2}, Case{120'000, 2}}) {
        SCOPED_TRACE(c.gapMillis);
        auto store = openEnabled();
        // The rounds share one file, so old reports would distort the count. The second round's
        // first capture comes just 59,999 ms after the first round's report and is still kept, so
        // clearing also ends the comparison with cleared reports.
        test::await(store->clear());
        capture(*store, QStringLiteral("QtCriticalMsg"));
        clock.advance(c.gapMillis);
        capture(*store, QStringLiteral("QtCriticalMsg"));
        EXPECT_EQ(store->reports().size(), c.reports);
    }
    // A different stack is a different report even at once.
    auto store = open();
    // Recording is still on here without setEnabled(), because the flag is read from the file the
    // loop left.
    test::await(store->clear());
    capture(*store, QStringLiteral("QtCriticalMsg"));
    capture(*store, QStringLiteral("QtCriticalMsg"), QStringLiteral("package:orvo/app/main.cpp:9"));
    EXPECT_EQ(store->reports().size(), 2);
}

TEST_F(DiagnosticStoreTest, KeepsTheTwentyNewestReports)
{
    auto store = openEnabled();
    // The clock does not move, so the differing type names are what keeps these from being
    // duplicates. With 21 captures and room for 20, Error1 drops out.
    for (int n = 1; n <= 21; ++n)
        capture(*store, QStringLiteral("Error%1").arg(n));
    ASSERT_EQ(store->reports().size(), 20);
    EXPECT_EQ(store->reports().first().report()["error_type"], "Error21");
    EXPECT_EQ(store->reports().last().report()["error_type"], "Error2");
    EXPECT_EQ(fileContent()["reports"].size(), 20u);
}

TEST(DiagnosticFrames, AreMatchedCutDeduplicatedAndCapped)
{
    struct Case {
        const char *name;
        QString stack;
        QStringList frames;
    };
    QString many;
    QStringList twenty;
    // Builds 25 distinct locations but expects the first 20, so the cap keeps the start of the
    // stack and cuts its end.
    for (int n = 1; n <= 25; ++n) {
        many += QStringLiteral("package:orvo/app/a.cpp:%1\n").arg(n);
        if (n <= 20)
            twenty << QStringLiteral("package:orvo/app/a.cpp:%1").arg(n);
    }
    // Columns are cut before duplicates are removed, so 3:10, 3:22 and 3 give one location. A path
    // with a parent step is dropped whole instead of being resolved, and the package prefix is
    // case-sensitive.
    const Case cases[] = {
        {"25 distinct locations give 20", many, twenty},
        {"columns count once",
         QStringLiteral(
             "package:orvo/app/a.cpp:3:10 package:orvo/app/a.cpp:3:22 package:orvo/app/a.cpp:3"),
         {QStringLiteral("package:orvo/app/a.cpp:3")}},
        {"parent steps are dropped",
         QStringLiteral("package:orvo/app/../etc/passwd.cpp:1\npackage:orvo/app/b.h:2"),
         {QStringLiteral("package:orvo/app/b.h:2")}},
        {"line zero and other extensions are no locations",
         QStringLiteral("package:orvo/app/a.cpp:0 package:orvo/app/a.py:3 /usr/lib/x.so:4 "
                        "package:Orvo/a.cpp:5"),
         {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(diagnostics::framesOf(c.stack), c.frames) << c.name;
}

// A file is taken whole or not at all: one bad entry beside a valid one discards both and leaves
// recording off.
TEST_F(DiagnosticStoreTest, StoredFilesAreReadOnlyWhenEveryPartIsValid)
{
    Json sixKeys = storedReport();
    sixKeys["report"].erase("frames");
    Json badFrame = storedReport();
    // Reading is stricter than capturing: surplus numbers after the line refuse the file here,
    // they are not cut off.
    badFrame["report"]["frames"] = Json::array({"package:orvo/app/a.cpp:1:2:3"});
    // The reader accepts other platform and app values than the desktop and linux that a capture
    // on this machine records.
    Json macosMobile = storedReport();
    macosMobile["report"]["platform"] = "macos";
    macosMobile["report"]["app"] = "mobile";
    // One more than the store keeps. Such a file is refused, not trimmed to twenty.
    Json twentyOne = Json::array();
    for (int n = 0; n < 21; ++n)
        twentyOne.push_back(storedReport());
    Json wrongVersion = fileWith(true, Json::array({storedReport()}));
    wrongVersion["version"] = 2;

    struct Case {
        const char *name;
        Json file;
        bool enabled;
        int reports;
    };
    // A file with recording off is valid, but reports in it are dropped, so its outcome looks the
    // same as that of a refused file.
    const Case cases[] = {
        {"valid", fileWith(true, Json::array({storedReport(), macosMobile})), true, 2},
        {"recording off keeps no reports", fileWith(false, Json::array({storedReport()})), false,
         0},
        {"21 reports", fileWith(true, twentyOne), false, 0},
        {"a report of six keys", fileWith(true, Json::array({storedReport(), sixKeys})), false, 0},
        {"a bad location", fileWith(true, Json::array({badFrame})), false, 0},
        {"another version", wrongVersion, false, 0},
        {"not an object", Json::array(), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(filePath(), json::dumpCompact(c.file));
        auto store = open();
        EXPECT_EQ(store->enabled(), c.enabled);
        EXPECT_EQ(store->reports().size(), c.reports);
    }
    test::writeFile(filePath(), "{not json");
    EXPECT_FALSE(open()->enabled());
}

TEST_F(DiagnosticStoreTest, AFileOf128KiBIsIgnoredAndOneByteLessIsRead)
{
    const QByteArray base = json::dumpCompact(fileWith(true, Json::array({storedReport()})));
    // 128 KiB is 128 × 1,024 = 131,072 bytes. The limit itself is already too large, so 131,071 is
    // the largest size that is read.
    for (const qsizetype size : {qsizetype(131'071), qsizetype(131'072)}) {
        SCOPED_TRACE(size);
        // JSON allows trailing white space, so padding keeps the content valid.
        test::writeFile(filePath(), base + QByteArray(size - base.size(), ' '));
        auto store = open();
        EXPECT_EQ(store->enabled(), size < 131'072);
        EXPECT_EQ(store->reports().size(), size < 131'072 ? 1 : 0);
    }
}

TEST_F(DiagnosticStoreTest, TurningOffDeletesTheReportsAndClearEmptiesThem)
{
    auto store = openEnabled();
    capture(*store, QStringLiteral("A"));
    test::await(store->setEnabled(false));
    EXPECT_TRUE(store->reports().isEmpty());
    // Turning off rewrites the file with the flag and an empty list; it does not remove the file.
    EXPECT_EQ(fileContent(), fileWith(false, Json::array()));

    test::await(store->setEnabled(true));
    capture(*store, QStringLiteral("B"));
    test::await(store->clear());
    EXPECT_TRUE(store->enabled());
    // Clearing leaves recording on, unlike turning it off.
    EXPECT_EQ(fileContent(), fileWith(true, Json::array()));
}

TEST_F(DiagnosticStoreTest, WritesFinishInCallOrderWithTheStateOfTheirCall)
{
    auto store = openEnabled();
    // Started together; the file must end with the state of the last call.
    auto first = store->capture(QStringLiteral("A"), kFrame, QStringLiteral("qt"));
    auto second = store->capture(QStringLiteral("B"), kFrame, QStringLiteral("qt"));
    // Comes last, so its state must win. If B's write landed after this one, the file would say
    // enabled and hold reports again.
    auto third = store->setEnabled(false);
    test::await(std::move(first));
    test::await(std::move(second));
    test::await(std::move(third));
    EXPECT_EQ(fileContent(), fileWith(false, Json::array()));
}

TEST_F(DiagnosticStoreTest, AFailedWriteFailsTheCaptureAndKeepsTheReportUnannounced)
{
    auto faulty = std::make_shared<FaultInjectingFileSystem>();
    auto store = open(faulty);
    // Must come before the fault is set, or this write would be the one that fails.
    test::await(store->setEnabled(true));
    QSignalSpy changed(store.get(), &DiagnosticStore::changed);
    faulty->failAt(FileOperation::write, 1);
    EXPECT_THROW(capture(*store, QStringLiteral("A")), FileSystemError);
    // The report stays in memory although it is not on disk, and no signal announces it.
    EXPECT_EQ(store->reports().size(), 1);
    EXPECT_EQ(changed.count(), 0);
    // The queue is not blocked by the failure.
    capture(*store, QStringLiteral("B"));
    // A write stores the whole state, so B's write also brings A, left over from the failed one,
    // to disk: two reports.
    EXPECT_EQ(fileContent()["reports"].size(), 2u);
}

// Unlike a failed capture, a failed setEnabled() or clear() is taken back in memory, so flag and
// reports match the unchanged file again.
TEST_F(DiagnosticStoreTest, AChangeWhoseWriteFailsLeavesFlagAndReportsAsTheFileHasThem)
{
    auto faulty = std::make_shared<FaultInjectingFileSystem>();
    auto store = open(faulty);
    test::await(store->setEnabled(true));
    capture(*store, QStringLiteral("A"));
    const Json before = fileContent();
    QSignalSpy changed(store.get(), &DiagnosticStore::changed);

    faulty->failAt(FileOperation::write, 1);
    EXPECT_THROW(test::await(store->setEnabled(false)), FileSystemError);
    EXPECT_TRUE(store->enabled());
    EXPECT_EQ(store->reports().size(), 1);
    // Listeners hear of it, so a switch turned off springs back on.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(fileContent(), before);

    faulty->failAt(FileOperation::write, 1);
    EXPECT_THROW(test::await(store->clear()), FileSystemError);
    EXPECT_EQ(store->reports().size(), 1);
    // The second failure, this time of clear(), is announced as well: one signal for each of the
    // two.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(fileContent(), before);

    // A later change that is written takes effect.
    test::await(store->setEnabled(false));
    EXPECT_FALSE(store->enabled());
    EXPECT_TRUE(store->reports().isEmpty());
    EXPECT_EQ(fileContent(), fileWith(false, Json::array()));
}

TEST_F(DiagnosticStoreTest, DisposeEndsCapturingAndNotifications)
{
    auto store = openEnabled();
    QSignalSpy changed(store.get(), &DiagnosticStore::changed);
    store->dispose();
    // After dispose(), a capture and a clear still complete without throwing, but they leave no
    // report and send no signal.
    capture(*store, QStringLiteral("A"));
    test::await(store->clear());
    EXPECT_TRUE(store->reports().isEmpty());
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(DiagnosticStoreTest, AnUncreatableDirectoryFailsTheOpen)
{
    // A regular file takes the place of a parent folder, so the directory below it cannot be
    // created and the error reaches whoever awaits the open.
    test::writeFile(dirs.path(QStringLiteral("data/blocker")), "file");
    directory = dirs.path(QStringLiteral("data/blocker/OrvoDiagnostics"));
    EXPECT_THROW(open(), FileSystemError);
}

} // namespace
} // namespace orvo
