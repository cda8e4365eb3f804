#pragma once

// The demo control plane as scripts/run starts it: the program on its own (the build names it in
// ORVO_DEMO_CONTROL_PLANE), and a fresh data directory (XDG_DATA_HOME) whose connection settings
// point at it. What the service and Nova's computer do to answer (TLS, drawing and encoding the
// desktop) is then none of the client's threads' work, as in the running client.

#include "core/json.h"
#include "models/control_plane_settings.h"

#include "demo_routes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <stdexcept>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace orvo::test {

// How the service's process is scheduled beside the client's.
enum class DemoServicePriority {
    asClient,
    // Nice 10: a bench of the client's own threads on a few cores, where the service stands for
    // the server and the bot's computer, which never take the client's CPU.
    belowClient,
};

class DemoServiceProcess {
public:
    explicit DemoServiceProcess(const QString &password,
                                DemoServicePriority priority = DemoServicePriority::asClient)
    {
        const QString caFile = m_work.filePath(QStringLiteral("ca.pem"));
        const QString urlFile = m_work.filePath(QStringLiteral("url"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The client's memory tunables (its launcher's) are not the service's.
        environment.remove(QStringLiteral("GLIBC_TUNABLES"));
        environment.insert(QStringLiteral("ORVO_DEMO_USERNAME"), kUsername);
        environment.insert(QStringLiteral("ORVO_DEMO_PASSWORD"), password);
        m_process.setProcessEnvironment(environment);
        // It prints a line for every request it answers.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // It ends with the program that started it, even one that dies without running this
        // object's destructor (a bench that throws, a test that crashes).
        const bool below = priority == DemoServicePriority::belowClient;
        m_process.setChildProcessModifier([below] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Refused, it runs as the client does.
            if (below) {
                [[maybe_unused]] const int niceness = ::nice(10);
            }
        });
        m_process.start(QStringLiteral(ORVO_DEMO_CONTROL_PLANE),
                        {QStringLiteral("--ca-out"), caFile, QStringLiteral("--url-out"), urlFile});
        if (!m_process.waitForStarted())
            throw std::runtime_error("the demo control plane did not start");
        QElapsedTimer waited;
        waited.start();
        while (QFile(urlFile).size() == 0) {
            if (m_process.state() != QProcess::Running || waited.elapsed() > kStartTimeoutMs)
                throw std::runtime_error("the demo control plane did not report its address");
            QThread::msleep(20);
        }
        const ControlPlaneSettings settings{QString::fromUtf8(readAll(urlFile)),
                                            QString::fromUtf8(readAll(caFile))};
        writeFile(m_data.filePath(QStringLiteral("Orvo/connection.json")),
                  json::dumpCompact(settings.toJson()));
        credentials = DemoCredentials{kUsername, password, nullptr};
    }
    ~DemoServiceProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    DemoServiceProcess(const DemoServiceProcess &) = delete;
    DemoServiceProcess &operator=(const DemoServiceProcess &) = delete;

    DemoCredentials credentials;

    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    static constexpr int kStartTimeoutMs = 20'000;
    static inline const QString kUsername = QStringLiteral("demo");
    static QByteArray readAll(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the demo control plane's address cannot be read");
        return file.readAll();
    }

    QTemporaryDir m_work;
    QTemporaryDir m_data;
    ScopedEnv m_dataHome{"XDG_DATA_HOME", m_data.path().toUtf8()};
    ScopedEnv m_mode{"ORVO_INITIALIZE_DATA_ONLY", std::nullopt};
    QProcess m_process;
};

} // namespace orvo::test
