#pragma once

#include "platform/file_system.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvo {

// A file written piece by piece, for bodies too large to hold (a folder archive): the whole-file
// FileSystem seam cannot stream. Every step runs on the file pool and completes on the awaiting
// thread; failures are FileSystemError, as for FileSystem. The steps are awaited one at a time.
class StreamedFile {
public:
    virtual ~StreamedFile() = default; // closes the descriptor, without a sync, when still open

    // Appends all bytes.
    virtual QCoro::Task<> append(QByteArray bytes) = 0;
    // Starts the write-back of what was appended since the last flush, so that dirty pages of a
    // large download stay few; it does not wait for the disk.
    virtual QCoro::Task<> flush() = 0;
    // fsync, then close; harmless when repeated.
    virtual QCoro::Task<> close() = 0;
};

// The steps of a streamed file, as FaultInjectingStreamedFiles counts them.
enum class StreamedFileStep { create, append, flush, close };

class StreamedFiles {
public:
    virtual ~StreamedFiles() = default;

    // Creates `path` exclusively (mode 0600 before the umask) and opens it for writing. Anything
    // already there, a symbolic link included (dangling or not), makes it fail untouched.
    virtual QCoro::Task<std::unique_ptr<StreamedFile>> createExclusive(QString path) = 0;

    static std::shared_ptr<StreamedFiles> real();
};

// A test aid over the real streamed files: failAt() makes the n-th step of a kind (counted from
// the call; 1 = the next one) fail with EIO; log() records "<step> <file name>" in order, with
// consecutive appends logged once as "append <file name> <bytes>" per flush period, so a log of a
// large download stays short.
class FaultInjectingStreamedFiles final : public StreamedFiles {
public:
    explicit FaultInjectingStreamedFiles(std::shared_ptr<StreamedFiles> inner = real());

    void failAt(StreamedFileStep step, int n);
    QStringList log() const { return m_log->entries; }
    // The most bytes appended between two flushes (or before the first), over all files.
    qint64 longestUnflushedRun() const { return m_log->longestRun; }

    QCoro::Task<std::unique_ptr<StreamedFile>> createExclusive(QString path) override;

    struct Log {
        QStringList entries;
        qint64 currentRun = 0;
        qint64 longestRun = 0;
        struct Rule {
            StreamedFileStep step;
            int remaining;
        };
        std::vector<Rule> rules;
        // Logs the step; true when it must fail.
        bool enter(StreamedFileStep step, const QString &entry);
    };

private:
    std::shared_ptr<StreamedFiles> m_inner;
    std::shared_ptr<Log> m_log;
};

} // namespace orvo
