/*
 * Writes new files piece by piece, running the blocking system calls on the file worker pool while
 * the calling coroutine waits. A StreamedFiles object creates a file, and the StreamedFile it
 * returns takes appends, flushes and one close; system errors become FileSystemError. A second
 * pair of classes wraps another implementation, records the steps in a log shared by the factory
 * and its files, and fails chosen steps on request. Callers await each operation before starting
 * the next, because the byte counts are updated only after the wait.
 */
#include "platform/streamed_file.h"

#include "platform/worker_pool.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace orvo {
namespace {

// Callers pass errno by value, so building the message cannot overwrite it before it is reported.
[[noreturn]] void failStreamed(const char *step, const QString &path, int code)
{
    throw FileSystemError(
        QStringLiteral("Could not %1 “%2”: %3.")
            .arg(QLatin1String(step), path, QString::fromLocal8Bit(std::strerror(code))),
        code);
}

// Owns the descriptor. Work on the pool gets copies of the descriptor, path and bytes, but
// append() and flush() update members once they resume, so the object must outlive any operation
// still pending.
class RealStreamedFile final : public StreamedFile {
public:
    RealStreamedFile(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~RealStreamedFile() override
    {
        // Reached with an open descriptor only if close() was never started; the data is then not
        // synced and errors go unreported.
        if (m_fd >= 0)
            ::close(m_fd);
    }

    QCoro::Task<> append(QByteArray bytes) override
    {
        const int fd = m_fd;
        const QString path = m_path;
        auto step = onPool(fileIoPool(),
                           std::function<void()>([fd, path, bytes] { writeAll(fd, path, bytes); }));
        co_await step;
        m_written += bytes.size();
    }

    // Asks the kernel to start writing out the bytes added since the last flush, without waiting
    // for the disk. This spreads the writing over time but does not make data durable; that is
    // left to the fsync in close(). After 100 bytes flushed and 50 more appended, from is 100 and
    // length is 50.
    QCoro::Task<> flush() override
    {
        const int fd = m_fd;
        const off_t from = m_flushedUpTo;
        const off_t length = m_written - from;
        if (fd < 0 || length <= 0)
            co_return;
        const QString path = m_path;
        auto step =
            onPool(fileIoPool(), std::function<void()>([fd, from, length, path] {
                       // ESPIPE and EINVAL are tolerated as the answer for a file on which range
                       // syncing does not work; the range then counts as flushed.
                       if (::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE) != 0 &&
                           errno != ESPIPE && errno != EINVAL)
                           failStreamed("flush", path, errno);
                   }));
        co_await step;
        // Bytes appended during the wait would be counted as flushed here, which is why operations
        // must not overlap.
        m_flushedUpTo = m_written;
    }

    QCoro::Task<> close() override
    {
        // Taken out of the object before the wait, so neither a second close() nor the destructor
        // closes the same number again, even if saving fails. A later append() then fails with
        // EBADF.
        const int fd = std::exchange(m_fd, -1);
        if (fd < 0)
            co_return;
        const QString path = m_path;
        auto step = onPool(fileIoPool(), std::function<void()>([fd, path] {
                               // Both calls run whatever the first returns, so the descriptor is
                               // released even when syncing fails. The fsync error is reported
                               // first, as it tells that data may not have reached the disk.
                               const int synced = ::fsync(fd) == 0 ? 0 : errno;
                               const int closed = ::close(fd) == 0 ? 0 : errno;
                               if (synced != 0 || closed != 0)
                                   failStreamed("save", path, synced != 0 ? synced : closed);
                           }));
        co_await step;
    }

private:
    static void writeAll(int fd, const QString &path, const QByteArray &bytes)
    {
        if (fd < 0)
            failStreamed("write", path, EBADF);
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        // write may accept only part of the data: if 4 of 10 bytes are taken, the next round
        // offers the remaining 6. EINTR means a signal came before anything was written, so the
        // same bytes are offered again.
        while (left > 0) {
            const ssize_t wrote = ::write(fd, data, static_cast<size_t>(left));
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                failStreamed("write", path, errno);
            }
            data += wrote;
            left -= wrote;
        }
    }

    QString m_path;
    int m_fd;
    off_t m_written = 0;
    off_t m_flushedUpTo = 0;
};

class RealStreamedFiles final : public StreamedFiles {
public:
    QCoro::Task<std::unique_ptr<StreamedFile>> createExclusive(QString path) override
    {
        auto step = onPool(fileIoPool(), std::function<int()>([path] {
                               // O_EXCL with O_CREAT refuses any existing name, a symbolic link
                               // included.
                               const int opened = ::open(
                                   QFile::encodeName(path).constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                               // Mode 0600 above leaves the new file readable and writable by its
                               // owner alone.
                               if (opened < 0)
                                   failStreamed("create", path, errno);
                               return opened;
                           }));
        const int fd = co_await step;
        co_return std::make_unique<RealStreamedFile>(path, fd);
    }
};

const char *streamedStepName(StreamedFileStep step)
{
    switch (step) {
    case StreamedFileStep::create:
        return "create";
    case StreamedFileStep::append:
        return "append";
    case StreamedFileStep::flush:
        return "flush";
    case StreamedFileStep::close:
        return "close";
    }
    return "?";
}

[[noreturn]] void injectedStreamedFailure(StreamedFileStep step, const QString &path)
{
    failStreamed(streamedStepName(step), path, EIO);
}

// Passes each step to the wrapped file unless a rule makes it fail first. Appends are summed into
// one run that ends at the next flush or close: appends of 3 and 5 bytes to a.bin followed by a
// flush log "append a.bin 8" and then "flush a.bin".
class FaultInjectingStreamedFile final : public StreamedFile {
public:
    FaultInjectingStreamedFile(std::unique_ptr<StreamedFile> inner, QString path,
                               std::shared_ptr<FaultInjectingStreamedFiles::Log> log)
        : m_inner(std::move(inner)), m_path(std::move(path)), m_name(QFileInfo(m_path).fileName()),
          m_log(std::move(log))
    {}

    QCoro::Task<> append(QByteArray bytes) override
    {
        Log &log = *m_log;
        // Counted before the rules are asked, so an append that is made to fail still adds to the
        // run, though its bytes never reach the wrapped file.
        log.currentRun += bytes.size();
        log.longestRun = std::max(log.longestRun, log.currentRun);
        if (log.enter(StreamedFileStep::append, QString()))
            injectedStreamedFailure(StreamedFileStep::append, m_path);
        co_await m_inner->append(std::move(bytes));
    }

    QCoro::Task<> flush() override
    {
        // The run must be logged before it is reset, and before enter() adds the flush entry, to
        // keep the log in order. Resetting ahead of the rule check ends the run even when the
        // flush fails.
        logAppends();
        m_log->currentRun = 0;
        if (m_log->enter(StreamedFileStep::flush, QStringLiteral("flush ") + m_name))
            injectedStreamedFailure(StreamedFileStep::flush, m_path);
        co_await m_inner->flush();
    }

    QCoro::Task<> close() override
    {
        logAppends();
        m_log->currentRun = 0;
        if (m_log->enter(StreamedFileStep::close, QStringLiteral("close ") + m_name))
            injectedStreamedFailure(StreamedFileStep::close, m_path);
        // Skipped on an injected failure; the wrapped file is then released by its destructor.
        co_await m_inner->close();
    }

private:
    using Log = FaultInjectingStreamedFiles::Log;

    void logAppends()
    {
        if (m_log->currentRun > 0)
            m_log->entries.append(
                QStringLiteral("append %1 %2").arg(m_name).arg(m_log->currentRun));
    }

    std::unique_ptr<StreamedFile> m_inner;
    QString m_path;
    QString m_name;
    std::shared_ptr<Log> m_log;
};

} // namespace

std::shared_ptr<StreamedFiles> StreamedFiles::real()
{
    static const auto shared = std::make_shared<RealStreamedFiles>();
    return shared;
}

// Records the step even if it is about to fail, then counts down the matching rules in order. With
// a rule for the 2nd append, the first append lowers remaining from 2 to 1, the second reaches 0,
// removes the rule and fails, and the third passes. Rules after the one that fires are not counted
// down on that call, so rules of 1 and 2 for one step fail its first and third occurrence.
bool FaultInjectingStreamedFiles::Log::enter(StreamedFileStep step, const QString &entry)
{
    if (!entry.isEmpty())
        entries.append(entry);
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (it->step == step && --it->remaining == 0) {
            rules.erase(it);
            return true;
        }
    }
    return false;
}

FaultInjectingStreamedFiles::FaultInjectingStreamedFiles(std::shared_ptr<StreamedFiles> inner)
    : m_inner(std::move(inner)), m_log(std::make_shared<Log>())
{}

// n counts from this call on, starting at 1; steps already taken do not matter.
void FaultInjectingStreamedFiles::failAt(StreamedFileStep step, int n)
{
    m_log->rules.push_back(Log::Rule{step, n});
}

QCoro::Task<std::unique_ptr<StreamedFile>>
FaultInjectingStreamedFiles::createExclusive(QString path)
{
    // Holding the log by shared pointer lets the files created here keep recording after the
    // factory is gone.
    const std::shared_ptr<Log> log = m_log;
    // An injected failure comes before the wrapped factory is asked, so no file appears on disk.
    if (log->enter(StreamedFileStep::create,
                   QStringLiteral("create ") + QFileInfo(path).fileName()))
        injectedStreamedFailure(StreamedFileStep::create, path);
    std::unique_ptr<StreamedFile> inner = co_await m_inner->createExclusive(path);
    co_return std::make_unique<FaultInjectingStreamedFile>(std::move(inner), path, log);
}

} // namespace orvo
