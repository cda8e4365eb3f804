/*
 * Runs blocking file calls on a small private thread pool and lets coroutines await them. Each
 * function copies its arguments into a lambda, hands it to offThread() and awaits the future,
 * which also carries an exception back to the caller. A StagingFile keeps its descriptor and
 * running hash in a State that it shares with the job at work, so dropping the object does not
 * pull the descriptor from under a write.
 */
#include "services/updates/staging_io.h"

#include "core/crypto.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrent>

#include <QDateTime>
#include <QThreadPool>

#include <mutex>
#include <set>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::staging {
namespace {

namespace fs = std::filesystem;

// One worker keeps a file's calls in order and leaves the global pool to the rest of the app.
QThreadPool &stagingPool()
{
    // Allocated once and not destroyed, so the pool's destructor, which would wait for running
    // jobs, plays no part in process exit.
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(2);
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *pool;
}

template <typename Function> auto offThread(Function function)
{
    return QtConcurrent::run(&stagingPool(), std::move(function));
}

// The text comes from errno, so call this straight after the failed system call.
[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The updates folders swept by this process (one in practice: the user's cache).
bool firstVisit(const fs::path &parent)
{
    // Two pool threads may get here together, hence the lock. insert() reports true just the first
    // time a path is seen.
    static std::mutex guard;
    static std::set<std::string> visited;
    const std::lock_guard<std::mutex> lock(guard);
    return visited.insert(parent.string()).second;
}

void removeStaleStagingFolders(const fs::path &parent)
{
    std::error_code error;
    // Age is the folder's own modification time: one changed 23 hours ago stays, one changed 25
    // hours ago goes. An entry whose time cannot be read is left alone.
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        std::error_code entryError;
        // is_directory() follows links, so a link to a folder would pass it; the is_symlink() test
        // keeps such links out.
        if (path.filename().string().rfind("stage-", 0) != 0 ||
            !it->is_directory(entryError) || it->is_symlink(entryError))
            continue;
        const auto changed = fs::last_write_time(path, entryError);
        if (!entryError && changed < cutoff)
            fs::remove_all(path, entryError);
    }
}

} // namespace

struct StagingFile::State {
    int fd = -1;
    crypto::Sha256Stream hash;

    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

QCoro::Task<QString> ensureUpdatesFolder(QString cacheDirectory)
{
    auto making = offThread([cacheDirectory] {
        const fs::path parent = fs::path(cacheDirectory.toStdString()) / kUpdatesFolderName;
        std::error_code error;
        fs::create_directories(parent, error);
        // create_directories() also returns false for a folder that already exists, so the error
        // code and a look at the path decide instead.
        if (error || !fs::is_directory(parent))
            throw std::runtime_error("cannot create the updates folder");
        if (firstVisit(parent))
            removeStaleStagingFolders(parent);
        return QString::fromStdString(parent.string());
    });
    co_return co_await std::move(making);
}

QCoro::Task<QString> makeStagingFolder(QString parent)
{
    auto making = offThread([parent] {
        // mkdtemp() replaces the six X characters in place, so it needs a writable buffer, which
        // afterwards holds the real path.
        QByteArray pattern = (parent + QStringLiteral("/stage-XXXXXX")).toLocal8Bit();
        if (!::mkdtemp(pattern.data()))
            fail("mkdtemp");
        return QString::fromLocal8Bit(pattern);
    });
    co_return co_await std::move(making);
}

QCoro::Task<> removeFolder(QString path)
{
    auto removing = offThread([path] {
        std::error_code error;
        // remove_all does not follow links: it removes the link itself.
        fs::remove_all(fs::path(path.toStdString()), error);
    });
    co_await std::move(removing);
}

QCoro::Task<> renameFile(QString from, QString to)
{
    auto renaming = offThread([from, to] {
        if (::rename(from.toLocal8Bit().constData(), to.toLocal8Bit().constData()) != 0)
            fail("rename");
    });
    co_await std::move(renaming);
}

StagingFile::StagingFile(std::shared_ptr<State> state) : m_state(std::move(state)) {}

StagingFile::~StagingFile()
{
    abandon();
}

QCoro::Task<std::shared_ptr<StagingFile>> StagingFile::open(QString path)
{
    auto opening = offThread([path] {
        auto state = std::make_shared<State>();
        // O_NOFOLLOW makes the open fail if the last part of the path is a link, and O_CLOEXEC
        // keeps the descriptor out of programs started later.
        state->fd = ::open(path.toLocal8Bit().constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (state->fd < 0)
            fail("open");
        return state;
    });
    std::shared_ptr<State> state = co_await std::move(opening);
    co_return std::make_shared<StagingFile>(std::move(state));
}

QCoro::Task<> StagingFile::append(QByteArray chunk)
{
    requireOpen();
    auto appending = offThread([state = m_state, chunk] {
        const char *data = chunk.constData();
        qsizetype left = chunk.size();
        // write() may take less than it was given: of 100 bytes it may accept 60, and the next
        // turn offers the other 40. An interrupted call is simply repeated.
        while (left > 0) {
            const ssize_t written = ::write(state->fd, data, static_cast<size_t>(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                fail("write");
            data += written;
            left -= written;
        }
        // Hashed after the whole chunk is written, so a chunk whose write failed is not in the
        // digest.
        state->hash.add(chunk.constData(), chunk.size());
    });
    co_await std::move(appending);
}

QCoro::Task<> StagingFile::flush()
{
    requireOpen();
    auto flushing = offThread([state = m_state] {
        if (::fsync(state->fd) != 0)
            fail("fsync");
    });
    co_await std::move(flushing);
}

QCoro::Task<> StagingFile::close()
{
    requireOpen();
    auto closing = offThread([state = m_state] {
        // Cleared before closing, even if close() then fails: a second close of the same number
        // could hit a file opened since.
        const int fd = std::exchange(state->fd, -1);
        if (fd >= 0 && ::close(fd) != 0)
            fail("close");
    });
    co_await std::move(closing);
}

QString StagingFile::finishDigest()
{
    // Works on the hash directly on the caller's thread, so no append() may still be running.
    requireOpen();
    return QString::fromLatin1(m_state->hash.finish().toHex());
}

void StagingFile::requireOpen() const
{
    // Tests for abandon(), not for close(): after close() the state remains, so finishDigest()
    // still works.
    if (!m_state)
        throw std::runtime_error("the staging file was abandoned");
}

void StagingFile::abandon()
{
    // The worker holds the state while a call runs; the last holder closes the descriptor.
    m_state.reset();
}

} // namespace orvo::staging
