/*
 * Throws exceptions of different kinds, passes each to ignoreFailure from the catch block and
 * compares the exact log lines. Ordinary failures give one warning per reason, logic errors a
 * critical line every time.
 */
#include "core/errors.h"
#include "core/ignored_failure.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <stdexcept>

namespace orvo {
namespace {

class IgnoreFailureTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with its own capture.
    const test::LogCapture log;
};

TEST_F(IgnoreFailureTest, LogsEachReasonOnceWithTheFailureText)
{
    static const char reason[] = "renewing the session";
    for (int i = 0; i < 3; ++i) {
        try {
            throw StateError(QStringLiteral("Your Orvo session has ended."));
        } catch (...) {
            // The exception is not passed on, so the call must stay inside the catch block, where
            // it is still the current one.
            ignoreFailure(reason);
        }
    }
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        ignoreFailure("writing the cursor file");
    }
    // Four failures give two lines: the three with the same reason share one, and the new reason
    // gets its own.
    EXPECT_EQ(log.lines(),
              (QStringList{
                  "warning: Ignored a failure while renewing the session: Your Orvo "
                  "session has ended.",
                  "warning: Ignored a failure while writing the cursor file: disk full",
              }));
}

TEST_F(IgnoreFailureTest, LogicErrorsAreLoggedEveryTimeAsDefects)
{
    for (int i = 0; i < 2; ++i) {
        try {
            // std::out_of_range derives from std::logic_error, which puts it on the defect path.
            throw std::out_of_range("index 7");
        } catch (...) {
            ignoreFailure("closing a gateway");
        }
    }
    EXPECT_EQ(log.lines(),
              (QStringList{
                  "critical: Defect: ignored a logic error while closing a gateway: index 7",
                  "critical: Defect: ignored a logic error while closing a gateway: index 7",
              }));
}

TEST_F(IgnoreFailureTest, UnknownExceptionsAreNamedAsSuch)
{
    try {
        // An int has no what() to quote, so the log can only say that the type is unknown.
        throw 42;
    } catch (...) {
        ignoreFailure("stopping the notification service");
    }
    EXPECT_EQ(log.lines(),
              (QStringList{"warning: Ignored a failure while stopping the notification "
                           "service: an exception of unknown type"}));
}

} // namespace
} // namespace orvo
