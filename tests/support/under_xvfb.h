#pragma once

// Tests that need a real X server: the test program runs its own filtered tests again inside a
// fresh Xvfb (through xvfb-run) on the xcb platform, with ORVO_TEST_UNDER_XVFB set to "1" there.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <optional>

namespace orvo::test {

inline bool runningUnderXvfb()
{
    return qgetenv("ORVO_TEST_UNDER_XVFB") == "1";
}

struct XvfbRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

// None when Xvfb or xvfb-run is not installed. `screen` is Xvfb's screen, e.g. "1024x768x24".
inline std::optional<XvfbRun> runSelfUnderXvfb(const QString &gtestFilter, const QString &screen,
                                               int timeoutMs)
{
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return std::nullopt;
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVO_TEST_UNDER_XVFB"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"),
                        QStringLiteral("-screen 0 ") + screen,
                        QCoreApplication::applicationFilePath(),
                        QStringLiteral("--gtest_filter=") + gtestFilter});
    XvfbRun result;
    result.finished = run.waitForFinished(timeoutMs);
    if (!result.finished)
        run.kill();
    result.exitCode = run.exitCode();
    result.output = run.readAll();
    return result;
}

} // namespace orvo::test
