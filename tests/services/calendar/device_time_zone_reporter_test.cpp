/*
 * Drives a reporter that reads the device zone, notes it locally and reports it to the server when
 * it has not done so already. The fixture wires its callbacks to a fake server that records notes
 * and reports, and a manual clock makes the five-minute checks run on demand. A gate can hold a
 * report open, so a test can call check or reset while one is under way. With the gate open,
 * results can be read right after start or check.
 */
#include "services/calendar/device_time_zone_reporter.h"

#include "core/clock.h"
#include "services/control_plane/gateway/control_plane_exception.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <coroutine>

namespace orvo {
namespace {

// Holds a report open until the test releases it.
struct ReportGate {
    // Holds a single handle, so at most one report may wait at a time; a second would overwrite
    // the first.
    std::coroutine_handle<> waiting;
    // Open by default, so await_ready is true and a report runs through without suspending.
    bool open = true;

    auto wait()
    {
        struct Awaiter {
            ReportGate *gate;
            bool await_ready() const { return gate->open; }
            void await_suspend(std::coroutine_handle<> handle) { gate->waiting = handle; }
            void await_resume() {}
        };
        return Awaiter{this};
    }
    void release()
    {
        open = true;
        // The handle is taken out before resuming, so a second release cannot resume the same
        // coroutine again.
        if (auto handle = std::exchange(waiting, {}))
            handle.resume();
    }
};

struct FakeServer {
    std::optional<QString> zone = QStringLiteral("Europe/Berlin");
    QStringList reported;
    QList<std::optional<QString>> noted;
    std::optional<int> failWith;
    ReportGate gate;
};

QCoro::Task<std::optional<QString>> readFakeZone(FakeServer *server)
{
    // A copy: QCoro's return_value moves from what it is given.
    const std::optional<QString> zone = server->zone;
    co_return zone;
}

QCoro::Task<> reportToFake(FakeServer *server, QString zone)
{
    // Recorded before the gate and before a failure, so held and failed reports count as well.
    server->reported.append(zone);
    co_await server->gate.wait();
    if (server->failWith)
        throw ControlPlaneException(QStringLiteral("No."), *server->failWith);
}

class DeviceTimeZoneReporterTest : public ::testing::Test {
protected:
    DeviceTimeZoneReporterTest()
    {
        DeviceTimeZoneReporter::Config config;
        config.reader = [this] { return readFakeZone(&server); };
        config.report = [this](QString zone) { return reportToFake(&server, std::move(zone)); };
        config.note = [this](const std::optional<QString> &zone) { server.noted.append(zone); };
        config.clock = &clock;
        reporter = std::make_unique<DeviceTimeZoneReporter>(std::move(config));
    }

    void advanceSeconds(std::int64_t seconds)
    {
        // The clock counts in milliseconds.
        clock.advance(seconds * 1000);
        QCoreApplication::processEvents();
    }

    // Clock and server come before the reporter, which points to both: members are destroyed in
    // reverse order, so the reporter goes first.
    ManualClock clock;
    FakeServer server;
    std::unique_ptr<DeviceTimeZoneReporter> reporter;
};

TEST_F(DeviceTimeZoneReporterTest, ReportsAZoneOnceAndAgainAfterReset)
{
    reporter->start();
    EXPECT_EQ(server.reported, QStringList{QStringLiteral("Europe/Berlin")});
    advanceSeconds(300);
    reporter->check();
    EXPECT_EQ(server.reported.size(), 1);
    // One note each from start, the timer and check. The unchanged zone is noted again but not
    // reported again.
    EXPECT_EQ(server.noted.size(), 3);
    EXPECT_EQ(server.noted.last(), QStringLiteral("Europe/Berlin"));

    server.zone = QStringLiteral("Asia/Tokyo");
    advanceSeconds(300);
    EXPECT_EQ(server.reported.last(), QStringLiteral("Asia/Tokyo"));

    // Forgets the zone last reported, so Asia/Tokyo goes out a second time as the third report.
    reporter->reset();
    reporter->start(); // the timer is not doubled
    EXPECT_EQ(server.reported.size(), 3);
    EXPECT_EQ(clock.pendingCount(), 1);
}

TEST_F(DeviceTimeZoneReporterTest, ANotFoundPausesReportingForSixHours)
{
    server.failWith = 404;
    reporter->start();
    ASSERT_EQ(server.reported.size(), 1);
    server.failWith.reset();
    advanceSeconds(300);
    reporter->check(); // a return to the foreground
    // 300 plus 21,299 seconds make 21,599, one second short of six hours.
    advanceSeconds(21'600 - 301);
    EXPECT_EQ(server.reported.size(), 1);
    // The zone is still noted for the calendar while the reports pause.
    EXPECT_GE(server.noted.size(), 3);
    // This step crosses the six hours, so a check within it may report again.
    advanceSeconds(300);
    EXPECT_EQ(server.reported.size(), 2);
}

TEST_F(DeviceTimeZoneReporterTest, ResetEndsThePause)
{
    server.failWith = 404;
    reporter->start();
    // The server would accept a report from here on, so only the pause can hold the next one back.
    server.failWith.reset();
    reporter->check();
    EXPECT_EQ(server.reported.size(), 1);
    reporter->reset();
    reporter->check();
    EXPECT_EQ(server.reported.size(), 2);
}

TEST_F(DeviceTimeZoneReporterTest, OtherFailuresReportAgainAtTheNextCheck)
{
    server.failWith = 500;
    reporter->start();
    server.failWith.reset();
    // A 500 starts no pause, so the next timer check is enough.
    advanceSeconds(300);
    EXPECT_EQ(server.reported.size(), 2);
}

TEST_F(DeviceTimeZoneReporterTest, ACheckOvertakenByAResetRunsAgain)
{
    server.gate.open = false;
    reporter->start();
    ASSERT_EQ(server.reported.size(), 1);
    reporter->check(); // same account: dropped
    server.gate.release();
    // The check made while the report was held is not caught up on, so the count stays at 1.
    EXPECT_EQ(server.reported.size(), 1);

    server.gate.open = false;
    // Berlin has been reported by now; without a new zone the next check would send nothing to
    // hold open.
    server.zone = QStringLiteral("Asia/Tokyo");
    reporter->check();
    ASSERT_EQ(server.reported.size(), 2);
    // After a reset, a check made during a held report is no longer dropped but runs once that
    // report ends.
    reporter->reset();
    reporter->check(); // asked for during the overtaken check
    server.gate.open = true;
    server.gate.release();
    // The old check left no last zone behind, so the rerun reports for the new account.
    EXPECT_EQ(server.reported.size(), 3);
    EXPECT_EQ(server.reported.last(), QStringLiteral("Asia/Tokyo"));
}

TEST_F(DeviceTimeZoneReporterTest, NothingAfterDispose)
{
    // Disposed before the start, so start must neither report nor set the timer.
    reporter->dispose();
    reporter->start();
    reporter->check();
    advanceSeconds(600);
    EXPECT_TRUE(server.reported.isEmpty());
    EXPECT_EQ(clock.pendingCount(), 0);
}

} // namespace
} // namespace orvo
