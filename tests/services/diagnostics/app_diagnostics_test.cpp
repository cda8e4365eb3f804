/*
 * Checks that process-wide hooks turn critical Qt messages, framework errors and uncaught
 * exceptions into stored reports that leave out the message text. The hooks and the shared store
 * are static state, so the fixture resets them around its tests and installs the hooks in between.
 * Recording must be switched on through the shared store before an error counts. Capturing is
 * asynchronous, so the tests run the event loop until a report shows up, while the crash test
 * reads the file that a dying child process left behind.
 */
#include "core/json.h"
#include "services/diagnostics/app_diagnostics.h"
#include "services/diagnostics/diagnostic_store.h"
#include "support/async.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

const char kSentinel[] = "sentinel-secret-5e1d";

struct SentinelFailure : std::runtime_error {
    SentinelFailure() : std::runtime_error(kSentinel) {}
};

class AppDiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static state outlives a fixture, so it is cleared before installing. The temporary
        // folders already exist here, since members are built before SetUp runs.
        AppDiagnostics::resetForTesting();
        AppDiagnostics::install();
    }
    void TearDown() override { AppDiagnostics::resetForTesting(); }

    std::shared_ptr<DiagnosticStore> enabledStore()
    {
        // Waits for the opening and then for the flag to be written; errors raised before this
        // returns leave no report.
        auto store = test::await(AppDiagnostics::shared());
        test::await(store->setEnabled(true));
        return store;
    }
    QString filePath() const
    {
        return dirs.path(QStringLiteral("data/OrvoDiagnostics/diagnostics.json"));
    }

    test::ScopedAppDirectories dirs;
};

bool hasFrameOfThisFile(const Json &report)
{
    for (const Json &frame : report["frames"]) {
        // Compares up to the colon before the line number, so moving code within the file does not
        // break the check.
        if (json::toQString(frame).startsWith(QStringLiteral(
                "package:orvo/tests/services/diagnostics/app_diagnostics_test.cpp:")))
            return true;
    }
    return false;
}

TEST_F(AppDiagnosticsTest, ACriticalMessageIsRecordedWithoutItsTextButWithOurFrames)
{
    auto store = enabledStore();
    qWarning("a warning is not an error: %s", kSentinel);
    qCritical("something failed: %s", kSentinel);
    ASSERT_TRUE(test::processEventsUntil([&] { return !store->reports().isEmpty(); }));
    // The condition is never true, so this waits the full 50 ms and gives a wrong second report,
    // such as one for the warning, time to appear.
    test::processEventsUntil([] { return false; }, 50);
    ASSERT_EQ(store->reports().size(), 1);
    const Json &report = store->reports().first().report();
    EXPECT_EQ(report["source"], "qt");
    EXPECT_EQ(report["error_type"], "QtCriticalMsg");
    EXPECT_EQ(report["build"], "0.1.0+1");
    EXPECT_TRUE(hasFrameOfThisFile(report)) << report.dump();
    ASSERT_TRUE(test::processEventsUntil([&] { return QFile::exists(filePath()); }));
    const QByteArray file = test::readFile(filePath());
    EXPECT_FALSE(file.contains(kSentinel));
    // Absolute source paths below the home folder would show up here as its path plus a slash.
    EXPECT_FALSE(file.contains(QDir::homePath().toUtf8() + "/"));
}

TEST_F(AppDiagnosticsTest, WithRecordingOffTheHooksChangeNothing)
{
    auto store = test::await(AppDiagnostics::shared());
    qCritical("ignored");
    AppDiagnostics::recordFrameworkError(QStringLiteral("LayoutError"));
    test::processEventsUntil([] { return false; }, 50);
    EXPECT_TRUE(store->reports().isEmpty());
    EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(AppDiagnosticsTest, AFrameworkErrorWithoutAStackIsRecordedWithTheCurrentOne)
{
    auto store = enabledStore();
    AppDiagnostics::recordFrameworkError(QStringLiteral("LayoutError"));
    AppDiagnostics::recordFrameworkError(QStringLiteral("PaintError"),
                                         QStringLiteral("package:orvo/app/ui/x.cpp:7:3"));
    ASSERT_TRUE(test::processEventsUntil([&] { return store->reports().size() == 2; }));
    // Reports are listed newest first, so PaintError, recorded second, is at index 0.
    const Json &withStack = store->reports().at(0).report();
    const Json &withoutStack = store->reports().at(1).report();
    // The column is cut off: x.cpp:7:3 is kept as x.cpp:7.
    EXPECT_EQ(withStack["frames"], Json::array({"package:orvo/app/ui/x.cpp:7"}));
    EXPECT_EQ(withoutStack["error_type"], "LayoutError");
    EXPECT_TRUE(hasFrameOfThisFile(withoutStack)) << withoutStack.dump();
}

TEST_F(AppDiagnosticsTest, ErrorsBeforeTheStoreIsOpenAreNotRecorded)
{
    qCritical("too early");
    auto store = enabledStore();
    test::processEventsUntil([] { return false; }, 50);
    EXPECT_TRUE(store->reports().isEmpty());
}

TEST_F(AppDiagnosticsTest, AFailedOpeningIsTriedAgainByTheNextCall)
{
    // The opening that install() started must be over before the folder is damaged, or it may
    // already have made its folder and succeed.
    test::await(AppDiagnostics::shared());
    // Drops the finished opening, so the next shared() has to open the store anew.
    AppDiagnostics::resetForTesting();
    QDir(dirs.path(QStringLiteral("data"))).removeRecursively();
    // A regular file named data makes it impossible to create the OrvoDiagnostics folder below it.
    test::writeFile(dirs.path(QStringLiteral("data")), "not a directory");
    EXPECT_ANY_THROW(test::await(AppDiagnostics::shared()));
    QFile::remove(dirs.path(QStringLiteral("data")));
    auto store = test::await(AppDiagnostics::shared());
    EXPECT_EQ(test::await(AppDiagnostics::shared()), store);
}

TEST(AppDiagnosticsTypeName, IsTheClassNameWithoutNamespaces)
{
    EXPECT_EQ(AppDiagnostics::typeName(SentinelFailure()), QStringLiteral("SentinelFailure"));
    EXPECT_EQ(AppDiagnostics::typeName(std::runtime_error("x")), QStringLiteral("runtime_error"));
    // Template arguments stay in the name; the store later records such a name as "Error".
    EXPECT_EQ(AppDiagnostics::typeName(typeid(std::vector<int>)).contains(u'<'), true);
}

[[noreturn]] void throwSentinel()
{
    throw SentinelFailure();
}
// The exception leaves a noexcept function, so the process terminates with it current.
[[noreturn]] void throwThroughNoexcept() noexcept
{
    throwSentinel();
}

TEST_F(AppDiagnosticsTest, AnUncaughtExceptionIsWrittenBeforeTheProcessEnds)
{
    // The fast style forks and runs the statement directly, so the child inherits the store
    // enabled below.
    GTEST_FLAG_SET(death_test_style, "fast");
    auto store = enabledStore();
    EXPECT_DEATH(throwThroughNoexcept(), "");

    // The child process wrote the file; this process has not seen the report.
    EXPECT_TRUE(store->reports().isEmpty());
    const QByteArray file = test::readFile(filePath());
    EXPECT_FALSE(file.contains(kSentinel));
    // A second store on the same folder parses what the child wrote, which also proves the file
    // complete and valid.
    auto reopened = test::await(DiagnosticStore::open(
        dirs.path(QStringLiteral("data/OrvoDiagnostics")), QStringLiteral("x")));
    ASSERT_EQ(reopened->reports().size(), 1);
    const Json &report = reopened->reports().first().report();
    EXPECT_EQ(report["source"], "platform");
    EXPECT_EQ(report["error_type"], "SentinelFailure");
    EXPECT_TRUE(hasFrameOfThisFile(report)) << report.dump();
}

} // namespace
} // namespace orvo
