#include "core/errors.h"
#include "core/ignored_failure.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <stdexcept>

namespace orvo {
namespace {

QStringList *g_lines = nullptr;

void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    const char *level = type == QtCriticalMsg ? "critical" : type == QtWarningMsg ? "warning" : "other";
    g_lines->append(QString::fromLatin1(level) + QStringLiteral(": ") + text);
}

class IgnoreFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_lines = &lines;
        previous = qInstallMessageHandler(capture);
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
        g_lines = nullptr;
    }

    QStringList lines;
    QtMessageHandler previous = nullptr;
};

TEST_F(IgnoreFailureTest, LogsEachReasonOnceWithTheFailureText)
{
    static const char reason[] = "renewing the session";
    for (int i = 0; i < 3; ++i) {
        try {
            throw StateError(QStringLiteral("Your Orvo session has ended."));
        } catch (...) {
            ignoreFailure(reason);
        }
    }
    try {
        throw std::runtime_error("disk full");
    } catch (...) {
        ignoreFailure("writing the cursor file");
    }
    EXPECT_EQ(lines, (QStringList{
                         "warning: Ignored a failure while renewing the session: Your Orvo "
                         "session has ended.",
                         "warning: Ignored a failure while writing the cursor file: disk full",
                     }));
}

TEST_F(IgnoreFailureTest, LogicErrorsAreLoggedEveryTimeAsDefects)
{
    for (int i = 0; i < 2; ++i) {
        try {
            throw std::out_of_range("index 7");
        } catch (...) {
            ignoreFailure("closing a gateway");
        }
    }
    EXPECT_EQ(lines, (QStringList{
                         "critical: Defect: ignored a logic error while closing a gateway: index 7",
                         "critical: Defect: ignored a logic error while closing a gateway: index 7",
                     }));
}

TEST_F(IgnoreFailureTest, UnknownExceptionsAreNamedAsSuch)
{
    try {
        throw 42;
    } catch (...) {
        ignoreFailure("stopping the notification service");
    }
    EXPECT_EQ(lines, (QStringList{"warning: Ignored a failure while stopping the notification "
                                  "service: an exception of unknown type"}));
}

} // namespace
} // namespace orvo
