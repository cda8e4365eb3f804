#include "platform/stack_trace.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvo {
namespace {

bool hasFrameOf(const QString &trace, const char *file)
{
    const QRegularExpression frame(QStringLiteral("^package:orvo/%1:[1-9][0-9]*$")
                                       .arg(QRegularExpression::escape(QLatin1String(file))),
                                   QRegularExpression::MultilineOption);
    return frame.match(trace).hasMatch();
}

TEST(StackTrace, NamesTheCallersFileAndLine)
{
    const QString trace = currentStackTrace();
    EXPECT_TRUE(hasFrameOf(trace, "tests/platform/stack_trace_test.cpp")) << trace.toStdString();
    EXPECT_FALSE(trace.contains(QLatin1Char(' '))) << trace.toStdString();
}

// A program compiled with the release build's flags: its reports name our file and line too.
TEST(StackTrace, ReleaseFlagsKeepTheLineTables)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(ORVO_RELEASE_STACK_TRACE_PROBE), {});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString trace = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_TRUE(hasFrameOf(trace, "tests/support/standalone/stack_trace_probe.cpp"))
        << trace.toStdString();
}

} // namespace
} // namespace orvo
