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

// A compiler cache can record some files relative to the build folder while batched sources keep
// absolute paths, and the tree's top itself may be recorded either way.
TEST(StackTrace, PathsBelowTheTreeInEitherForm)
{
    struct Case {
        const char *file;
        const char *root;
        std::optional<QString> below;
    };
    const Case cases[] = {
        {"/src/orvo/app/core/text.cpp", "/src/orvo/", QStringLiteral("app/core/text.cpp")},
        {"../../app/core/text.cpp", "/src/orvo/", QStringLiteral("app/core/text.cpp")},
        {"./../../tests/x_test.cpp", "/src/orvo/", QStringLiteral("tests/x_test.cpp")},
        // The compilation folder "." joined to an absolute name.
        {".//src/orvo/app/core/text.cpp", "/src/orvo/", QStringLiteral("app/core/text.cpp")},
        {".//src/other/app/a.cpp", "/src/orvo/", std::nullopt},
        {"../orvo/host/main.cpp", "/src/orvo/", QStringLiteral("host/main.cpp")},
        {"/src/orvo/app/a.cpp", "../orvo/", QStringLiteral("app/a.cpp")},
        {"../orvo/app/a.cpp", "../orvo/", QStringLiteral("app/a.cpp")},
        // Outside the tree, or not in one of its folders.
        {"/usr/include/c++/12/bits/stl_vector.h", "/src/orvo/", std::nullopt},
        {"/src/other/app/a.cpp", "/src/orvo/", std::nullopt},
        {"../../build/moc_x.cpp", "/src/orvo/", std::nullopt},
        {"../../app/a.cpp", "", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pathInSourceTree(QString::fromUtf8(c.file), QString::fromUtf8(c.root)), c.below)
            << c.file << " in " << c.root;
}

} // namespace
} // namespace orvo
