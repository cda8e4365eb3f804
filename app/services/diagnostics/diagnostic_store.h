#pragma once

#include "services/diagnostics/app_diagnostic.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace orvo {

class Clock;
class FileSystem;

// The local log of the client's own errors: at most 20 reports, newest first, in
// "diagnostics.json" of one directory (not per account). Recording is off until the user turns it
// on; turning it off deletes the reports. A change of the flag or the list is written first and
// takes effect in memory only once the file holds it; a failed write changes nothing, notifies
// (so views show the unchanged state) and fails the call. Writes run one after another in call
// order, each with the state of its call.
class DiagnosticStore : public QObject, public std::enable_shared_from_this<DiagnosticStore> {
    Q_OBJECT
public:
    // Creates `directory` with its parents (its failure fails the open) and reads the file; an
    // unreadable, oversized or invalid file gives an empty store with recording off.
    static QCoro::Task<std::shared_ptr<DiagnosticStore>> open(QString directory, QString buildText);
    static QCoro::Task<std::shared_ptr<DiagnosticStore>>
    open(QString directory, QString buildText, std::shared_ptr<FileSystem> fileSystem,
         const Clock &clock);

    bool enabled() const { return m_enabled; }
    QList<AppDiagnostic> reports() const { return m_reports; }
    QString filePath() const;

    // Records one report when recording is on and `source` is a known hook. `errorType` is the
    // type name of the thrown object; only the code locations of `stackTrace` are kept.
    QCoro::Task<> capture(QString errorType, QString stackTrace, QString source);
    // The same, written at once without waiting for the event loop: for a process that is about
    // to end (an uncaught exception, a fatal message). Must run on the store's thread.
    void captureBeforeExit(const QString &errorType, const QString &stackTrace,
                           const QString &source);

    QCoro::Task<> setEnabled(bool enabled);
    QCoro::Task<> clear();
    // Stops notifications and capturing; writes already queued still run.
    void dispose();

signals:
    void changed();

private:
    DiagnosticStore(QString directory, QString buildText, std::shared_ptr<FileSystem> fileSystem,
                    const Clock &clock);

    // The new report, or none when it is suppressed or recording is off.
    std::optional<AppDiagnostic> record(const QString &errorType, const QString &stackTrace,
                                        const QString &source);
    static QByteArray encode(bool enabled, const QList<AppDiagnostic> &reports);
    QCoro::Task<> persist(QByteArray text);
    QCoro::Task<> change(bool enabled, QList<AppDiagnostic> reports);
    void notifyChanged();

    QString m_directory;
    QString m_build;
    std::shared_ptr<FileSystem> m_fileSystem;
    const Clock *m_clock;
    bool m_enabled = false;
    QList<AppDiagnostic> m_reports;
    bool m_disposed = false;
    int m_changesRunning = 0;
};

} // namespace orvo
