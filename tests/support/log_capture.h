#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvo::test {

// Collects Qt's messages for as long as it lives, each as "warning: <text>", "critical: <text>"
// or "other: <text>". One at a time, on the thread that logs.
//
//   const test::LogCapture log;
//   ...
//   EXPECT_EQ(log.lines(), (QStringList{"warning: Ignored a failure while ..."}));
class LogCapture {
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::collect)) { current() = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const { return m_lines; }

private:
    static LogCapture *&current()
    {
        static LogCapture *capture = nullptr;
        return capture;
    }

    static void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        const char *level = type == QtCriticalMsg  ? "critical"
                            : type == QtWarningMsg ? "warning"
                                                   : "other";
        if (LogCapture *capture = current())
            capture->m_lines.append(QString::fromLatin1(level) + QStringLiteral(": ") + text);
    }

    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace orvo::test
