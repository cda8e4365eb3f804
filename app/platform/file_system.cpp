/*
 * Runs blocking file calls on a small thread pool and offers them as coroutines, together with a
 * wrapper that logs the steps and injects failures or pauses. The functions ending in Now do the
 * work on a pool thread and mostly report errors by throwing through fail; LocalFileSystem wraps
 * them into jobs and awaits them. FaultInjectingFileSystem sends nearly every call through enter
 * before it reaches the inner file system. To replace a file durably, a caller first awaits
 * writeFile under another name, which flushes the bytes, and then rename, which flushes the
 * directory.
 */
#include "platform/file_system.h"

#include "platform/worker_pool.h"

#include <QCoro/QCoroSignal>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace orvo {
namespace {

// LocalFileSystem's methods all go through here, so the awaiting thread never blocks on the disk.
template <typename Work> auto onWorker(Work work)
{
    return onPool(fileIoPool(), std::move(work));
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Takes the error code as an argument because clean-up between the failed call and this one, such
// as close, may overwrite errno. The code also travels in the exception, where isNotFound looks at
// it.
[[noreturn]] void fail(const char *step, const QString &path, int code)
{
    throw FileSystemError(
        QStringLiteral("Could not %1 “%2”: %3.")
            .arg(QLatin1String(step), path, QString::fromLocal8Bit(std::strerror(code))),
        code);
}

// A rename changes an entry in the parent directory, which an fsync of the file itself does not
// cover, so the directory is opened and flushed on its own.
void syncDirectoryOf(const QString &path)
{
    // Best effort: the rename has happened either way, and failing here would make callers undo it.
    const int fd = ::open(nativePath(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A missing path is an answer and not an error: ENOENT, or ENOTDIR when a parent in the path is a
// file, returns the default status. Since stat follows links, a link whose target is gone counts
// as missing too.
FileStatus statusNow(const QString &path)
{
    struct stat info {};
    FileStatus status;
    if (::stat(nativePath(path).constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return status;
        fail("inspect", path, errno);
    }
    status.exists = true;
    status.isDirectory = S_ISDIR(info.st_mode);
    status.size = static_cast<qint64>(info.st_size);
    return status;
}

QByteArray readNow(const QString &path)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("read", path, errno);
    // Sized once from the file's length, so a large file is not copied again on every chunk.
    struct stat info {};
    const qsizetype expected =
        ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<qsizetype>(info.st_size) : 0;
    // Room behind the bytes, so that a parser that reads whole blocks past the end (simdjson reads
    // up to 64 bytes) can work on them in place instead of copying a large file once more.
    constexpr qsizetype kSpareBehind = 64;
    // The one extra byte lets the read that finds the end run without growing the buffer. A file
    // of 100 bytes gets 165: the first read takes 100, and the second still has room and returns
    // 0.
    QByteArray bytes(expected + 1 + kSpareBehind, Qt::Uninitialized);
    // Given before the first read, because the kernel chooses the page size when memory is first
    // touched.
    adviseLargePages(bytes.data(), bytes.size());
    qsizetype used = 0;
    for (;;) {
        // Reached when the file grew after fstat or reports a length of 0 although it has content:
        // 65 bytes then become 65 * 2 + 65536 = 65666. Without the growth, read would be asked for
        // 0 bytes, and its 0 would pass for the end of the file.
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2 + 65536);
        const ssize_t got =
            ::read(fd, bytes.data() + used, static_cast<size_t>(bytes.size() - used));
        if (got < 0) {
            // A signal arrived before any byte was read, so the call is repeated.
            if (errno == EINTR)
                continue;
            const int code = errno;
            ::close(fd);
            fail("read", path, code);
        }
        if (got == 0)
            break;
        used += got;
    }
    ::close(fd);
    // Lowers the size but keeps the allocation, which is how the spare room stays behind the
    // bytes.
    bytes.truncate(used);
    return bytes;
}

// Compares in chunks of 1 MiB and stops at the first difference, so a large file is never held in
// memory as a whole. A different size settles the matter before any read. A file that cannot be
// opened raises, a missing one included.
bool hasContentNow(const QString &path, const QByteArray &expected)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("read", path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size != static_cast<off_t>(expected.size())) {
        ::close(fd);
        return false;
    }
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    qsizetype compared = 0;
    bool same = true;
    while (same) {
        const ssize_t got = ::read(fd, chunk.data(), static_cast<size_t>(chunk.size()));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int code = errno;
            ::close(fd);
            fail("read", path, code);
        }
        if (got == 0)
            break;
        // The length is tested first: a file that grows while it is read could deliver more than
        // expected holds, and memcmp would run past its end.
        same = compared + got <= expected.size() &&
               std::memcmp(chunk.constData(), expected.constData() + compared,
                           static_cast<size_t>(got)) == 0;
        compared += got;
    }
    ::close(fd);
    // The second test catches a file that shrank after the size check, where every chunk matched
    // but too few bytes came.
    return same && compared == expected.size();
}

// Gives the bare names of the regular files, sorted because readdir promises no order. A missing
// directory gives an empty list.
QStringList fileNamesNow(const QString &directory)
{
    DIR *listing = ::opendir(nativePath(directory).constData());
    if (!listing) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        fail("list", directory, errno);
    }
    QStringList names;
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call, since a failed fstatat in the loop would otherwise look like a
    // failed listing.
    errno = 0;
    while (const dirent *entry = ::readdir(listing)) {
        struct stat info {};
        // The flag 0 follows links, so a link to a regular file is listed. Directories drop out,
        // "." and ".." among them, and so does an entry that vanished since readdir named it.
        if (::fstatat(::dirfd(listing), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            names.append(QFile::decodeName(entry->d_name));
        errno = 0;
    }
    // Saved first, because closedir may change errno.
    const int code = errno;
    ::closedir(listing);
    if (code != 0)
        fail("list", directory, code);
    names.sort();
    return names;
}

// This is only a hint to the kernel, so a file that cannot be opened is passed over silently.
// Offset 0 with length 0 covers the whole file.
void dropCachedPagesNow(const QString &path)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Only clean pages go; the file's bytes on the disk are untouched.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Writes all of `data` to `fd`; false with errno set when a write fails.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, static_cast<size_t>(size));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may accept less than it was offered. If it takes 60 of 100 bytes, the next round
        // offers the remaining 40.
        data += put;
        size -= put;
    }
    return true;
}

// A large buffer is handed to the kernel through one small buffer that each disk thread keeps:
// the kernel's first reads of freshly allocated pages are slow (on a virtual machine several
// microseconds a page, which made writing 70 MB take several times as long as writing it from
// a buffer used before), while copying them once more costs a few milliseconds.
constexpr qsizetype kStagingBytes = qsizetype(1) << 20;

bool writeAllStaged(int fd, const char *data, qsizetype size)
{
    // Up to 1 MiB goes out directly. A buffer of 2.5 MiB is staged in pieces of 1, 1 and 0.5 MiB.
    if (size <= kStagingBytes)
        return writeAll(fd, data, size);
    // One buffer per thread keeps parallel writes from mixing their bytes. It is allocated at the
    // thread's first large write and freed when the thread ends.
    thread_local const std::unique_ptr<char[]> staging(new char[kStagingBytes]);
    while (size > 0) {
        const qsizetype piece = std::min(size, kStagingBytes);
        std::memcpy(staging.get(), data, static_cast<size_t>(piece));
        if (!writeAll(fd, staging.get(), piece))
            return false;
        data += piece;
        size -= piece;
    }
    return true;
}

// Writes every byte; `flush` adds the fsync that makes them durable before the caller renames.
void writeNow(const QString &path, const QByteArray &bytes, bool flush)
{
    // An existing file is emptied right here, so its old content survives a failed write only if
    // the caller writes under another name and renames afterwards. Mode 0600 keeps a new file to
    // its owner; an existing file keeps the mode it has.
    const int fd =
        ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("write", path, errno);
    if (!writeAllStaged(fd, bytes.constData(), bytes.size())) {
        const int code = errno;
        ::close(fd);
        fail("write", path, code);
    }
    // The kernel may accept the writes and report a disk error only at this point, so success
    // cannot be claimed before the flush has returned.
    if (flush && ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        fail("flush", path, code);
    }
    // close can still deliver a delayed write error, for example on a network file system. Linux
    // releases the descriptor even then, so it is not closed a second time.
    if (::close(fd) != 0)
        fail("write", path, errno);
}

// GCC 12 destroys the captures of a lambda written inside a co_await expression twice, so every
// piece of work is built as a named local before it is awaited.
class LocalFileSystem final : public FileSystem {
public:
    QCoro::Task<FileStatus> status(QString path) override
    {
        // The path is captured by value, as in the methods below, so the pool thread works on its
        // own copy.
        auto step = onWorker(std::function<FileStatus()>([path] { return statusNow(path); }));
        co_return co_await step;
    }

    QCoro::Task<QByteArray> readFile(QString path) override
    {
        auto step = onWorker(std::function<QByteArray()>([path] { return readNow(path); }));
        co_return co_await step;
    }

    QCoro::Task<bool> hasContent(QString path, QByteArray expected) override
    {
        auto step = onWorker(
            std::function<bool()>([path, expected] { return hasContentNow(path, expected); }));
        co_return co_await step;
    }

    QCoro::Task<> writeFile(QString path, QByteArray bytes) override
    {
        auto step = onWorker(std::function<void()>([path, bytes] { writeNow(path, bytes, true); }));
        co_await step;
    }

    QCoro::Task<> rename(QString from, QString to) override
    {
        auto step = onWorker(std::function<void()>([from, to] {
            // Within one file system the target is replaced in a single step, so a reader finds
            // either the old file or the new one. Across file systems the call fails.
            if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0)
                fail("rename", from, errno);
            syncDirectoryOf(to);
        }));
        co_await step;
    }

    QCoro::Task<> remove(QString path) override
    {
        auto step = onWorker(std::function<void()>([path] {
            if (::unlink(nativePath(path).constData()) != 0)
                fail("delete", path, errno);
        }));
        co_await step;
    }

    QCoro::Task<> copyFile(QString from, QString to) override
    {
        // The source is read completely before the target is opened, so an unreadable source
        // leaves the target as it was. The whole file is in memory meanwhile.
        auto step =
            onWorker(std::function<void()>([from, to] { writeNow(to, readNow(from), true); }));
        co_await step;
    }

    QCoro::Task<> makeDirectories(QString path) override
    {
        auto step = onWorker(std::function<void()>([path] {
            // The isDir check confirms that a directory really stands at the path. Qt reports only
            // success or failure, so errno supplies the reason, with EEXIST standing in when it is
            // 0.
            if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
                fail("create the directory", path, errno != 0 ? errno : EEXIST);
        }));
        co_await step;
    }

    QCoro::Task<QString> canonicalPath(QString path) override
    {
        auto step = onWorker(std::function<QString()>([path] {
            // Qt gives an empty path when the target does not exist; raising ENOENT lets callers
            // recognise that through isNotFound.
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (canonical.isEmpty())
                fail("resolve", path, ENOENT);
            return canonical;
        }));
        co_return co_await step;
    }

    QCoro::Task<> removeRecursively(QString path) override
    {
        auto step = onWorker(std::function<void()>([path] {
            const FileStatus found = statusNow(path);
            // An absent directory counts as deleted, unlike in remove, where an absent file
            // raises.
            if (!found.exists)
                return;
            if (!QDir(path).removeRecursively())
                fail("delete the directory", path, errno != 0 ? errno : EIO);
        }));
        co_await step;
    }

    QCoro::Task<QStringList> fileNames(QString directory) override
    {
        auto step =
            onWorker(std::function<QStringList()>([directory] { return fileNamesNow(directory); }));
        co_return co_await step;
    }

    QCoro::Task<> dropCachedPages(QString path) override
    {
        auto step = onWorker(std::function<void()>([path] { dropCachedPagesNow(path); }));
        co_await step;
    }
};

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The words used in the log and in injected messages. Some differ from the enumerator, such as
// "mkdir" and "rmtree", and an expected log has to use the word given here. Leaving out a default
// case lets the compiler warn about an enumerator that has no word yet.
const char *stepName(FileOperation kind)
{
    switch (kind) {
    case FileOperation::status:
        return "status";
    case FileOperation::read:
        return "read";
    case FileOperation::write:
        return "write";
    case FileOperation::flush:
        return "flush";
    case FileOperation::rename:
        return "rename";
    case FileOperation::remove:
        return "remove";
    case FileOperation::copy:
        return "copy";
    case FileOperation::makeDirectories:
        return "mkdir";
    case FileOperation::canonicalPath:
        return "resolve";
    case FileOperation::removeRecursively:
        return "rmtree";
    case FileOperation::list:
        return "list";
    }
    return "?";
}

// Carries EIO, so isNotFound is false and an injected failure is not mistaken for a missing file.
[[noreturn]] void injectedFailure(FileOperation kind, const QString &path)
{
    throw FileSystemError(QStringLiteral("Could not %1 “%2”: injected failure.")
                              .arg(QLatin1String(stepName(kind)), path),
                          EIO);
}

} // namespace

// Asks the kernel to back a large buffer with 2 MiB pages. Buffers under 8 MiB are left alone, and
// the result is ignored because the memory works either way.
void adviseLargePages(void *start, qsizetype size)
{
    constexpr quintptr kLargePage = quintptr(2) << 20;
    if (size < qsizetype(4 * kLargePage))
        return;
    const auto begin = reinterpret_cast<quintptr>(start);
    // Only whole large pages inside the buffer may be named, so the start is rounded up and the
    // end down. A buffer of 9 MiB that starts at 3 MiB gives the range from 4 to 12 MiB.
    const quintptr first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const quintptr end = (begin + static_cast<quintptr>(size)) & ~(kLargePage - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

bool FileSystemError::isNotFound() const
{
    return m_errorCode == ENOENT;
}

std::shared_ptr<FileSystem> FileSystem::real()
{
    // LocalFileSystem has no fields, so one instance can serve every caller.
    static const std::shared_ptr<FileSystem> local = std::make_shared<LocalFileSystem>();
    return local;
}

// Sets the flag before the signal, so that an operation reaching the hold later can see that it
// need not wait. A second call does nothing.
void FileOperationHold::release()
{
    if (m_released)
        return;
    m_released = true;
    emit released();
}

void FileOperationHold::markReached()
{
    m_reached = true;
    emit arrived();
}

FaultInjectingFileSystem::FaultInjectingFileSystem(std::shared_ptr<FileSystem> inner)
    : m_inner(std::move(inner))
{}

// n counts matching operations from this call on, starting at 1, so 1 fails the next one. The rule
// fires once and is then gone; an n below 1 does not fire.
void FaultInjectingFileSystem::failAt(FileOperation kind, int n, QString pathSuffix)
{
    m_rules.push_back(Rule{kind, std::move(pathSuffix), n, nullptr});
}

std::shared_ptr<FileOperationHold> FaultInjectingFileSystem::holdAt(FileOperation kind, int n,
                                                                    QString pathSuffix)
{
    // Shared between the rule and the test, because enter erases the rule when it fires while the
    // test still has to call release.
    auto hold = std::make_shared<FileOperationHold>();
    m_rules.push_back(Rule{kind, std::move(pathSuffix), n, hold});
    return hold;
}

void FaultInjectingFileSystem::clearRules()
{
    m_rules.clear();
}

// The hint is optional, so a file system without cached pages can keep this empty version.
QCoro::Task<> FileSystem::dropCachedPages(QString)
{
    co_return;
}

// Bypasses enter, so the hint does not appear in the log and no rule can match it.
QCoro::Task<> FaultInjectingFileSystem::dropCachedPages(QString path)
{
    co_await m_inner->dropCachedPages(path);
}

// Holds its own share of the file system, which therefore outlives the suspended coroutine. With
// the real one, an error other than a missing path raises and does not give false.
QCoro::Task<bool> fileExists(std::shared_ptr<FileSystem> fileSystem, QString path)
{
    const FileStatus status = co_await fileSystem->status(path);
    co_return status.exists;
}

// The gate before an operation: it logs the step, counts the rules down, waits if a hold fires,
// and tells the caller whether to go on. The step is logged before the outcome is known, so failed
// and held steps are in the log too.
QCoro::Task<FaultInjectingFileSystem::Verdict>
FaultInjectingFileSystem::enter(FileOperation kind, QString path, QString detail)
{
    // A detail that names its own step ("compare x") is logged as it stands.
    m_log.append(detail.startsWith(QStringLiteral("compare "))
                     ? detail
                     : QLatin1String(stepName(kind)) + QLatin1Char(' ') + detail);
    bool failNow = false;
    std::shared_ptr<FileOperationHold> hold;
    for (auto it = m_rules.begin(); it != m_rules.end();) {
        // The countdown stands last in the condition, so only operations of the right kind and
        // path are counted. With n 2, the first match lowers it to 1, and the second reaches 0,
        // where the rule fires and is removed.
        if (it->kind == kind && path.endsWith(it->pathSuffix) && --it->remaining == 0) {
            if (it->hold)
                hold = it->hold;
            else
                failNow = true;
            it = m_rules.erase(it);
        } else {
            ++it;
        }
    }
    // Waiting starts only after the loop, so no iterator into m_rules is alive while other
    // operations or clearRules change the list.
    if (hold) {
        hold->markReached();
        // A slot connected to arrived may already have released the hold during markReached.
        // Waiting without this check would then miss the signal and never end.
        if (!hold->isReleased())
            co_await qCoro(hold.get(), &FileOperationHold::released);
    }
    co_return failNow ? Verdict::fail : Verdict::proceed;
}

QCoro::Task<FileStatus> FaultInjectingFileSystem::status(QString path)
{
    // Most operations follow this pattern: on a fail verdict they raise before the inner file
    // system is touched, and otherwise they forward the call.
    const Verdict statusStep = co_await enter(FileOperation::status, path, fileName(path));
    if (statusStep == Verdict::fail)
        injectedFailure(FileOperation::status, path);
    co_return co_await m_inner->status(path);
}

QCoro::Task<QByteArray> FaultInjectingFileSystem::readFile(QString path)
{
    const Verdict readStep = co_await enter(FileOperation::read, path, fileName(path));
    if (readStep == Verdict::fail)
        injectedFailure(FileOperation::read, path);
    co_return co_await m_inner->readFile(path);
}

QCoro::Task<bool> FaultInjectingFileSystem::hasContent(QString path, QByteArray expected)
{
    // Comparing shares the read kind, so read rules count it as well; the prefix keeps the two
    // apart in the log.
    const QString detail = QStringLiteral("compare ") + fileName(path);
    const Verdict readStep = co_await enter(FileOperation::read, path, detail);
    if (readStep == Verdict::fail)
        injectedFailure(FileOperation::read, path);
    co_return co_await m_inner->hasContent(path, expected);
}

QCoro::Task<> FaultInjectingFileSystem::writeFile(QString path, QByteArray bytes)
{
    const Verdict writeStep = co_await enter(FileOperation::write, path, fileName(path));
    if (writeStep == Verdict::fail) {
        // Leaves a torn file behind before raising: of 101 bytes, the first 50 are written.
        co_await m_inner->writeFile(path, bytes.left(bytes.size() / 2));
        injectedFailure(FileOperation::write, path);
    }
    // Write and flush are separate steps for the rules and the log, although the inner call does
    // both at once. A failed flush leaves the complete content in place but still raises.
    const Verdict flushStep = co_await enter(FileOperation::flush, path, fileName(path));
    if (flushStep == Verdict::fail) {
        co_await m_inner->writeFile(path, bytes);
        injectedFailure(FileOperation::flush, path);
    }
    co_await m_inner->writeFile(path, bytes);
}

QCoro::Task<> FaultInjectingFileSystem::rename(QString from, QString to)
{
    const QString detail = fileName(from) + QLatin1Char(' ') + fileName(to);
    // Rules are matched against the source path only, while the log names both files. The same
    // holds for copyFile.
    const Verdict renameStep = co_await enter(FileOperation::rename, from, detail);
    if (renameStep == Verdict::fail)
        injectedFailure(FileOperation::rename, from);
    co_await m_inner->rename(from, to);
}

QCoro::Task<> FaultInjectingFileSystem::remove(QString path)
{
    const Verdict removeStep = co_await enter(FileOperation::remove, path, fileName(path));
    if (removeStep == Verdict::fail)
        injectedFailure(FileOperation::remove, path);
    co_await m_inner->remove(path);
}

QCoro::Task<> FaultInjectingFileSystem::copyFile(QString from, QString to)
{
    const QString detail = fileName(from) + QLatin1Char(' ') + fileName(to);
    const Verdict copyStep = co_await enter(FileOperation::copy, from, detail);
    if (copyStep == Verdict::fail)
        injectedFailure(FileOperation::copy, from);
    co_await m_inner->copyFile(from, to);
}

QCoro::Task<> FaultInjectingFileSystem::makeDirectories(QString path)
{
    const Verdict makeDirectoriesStep =
        co_await enter(FileOperation::makeDirectories, path, fileName(path));
    if (makeDirectoriesStep == Verdict::fail)
        injectedFailure(FileOperation::makeDirectories, path);
    co_await m_inner->makeDirectories(path);
}

QCoro::Task<QString> FaultInjectingFileSystem::canonicalPath(QString path)
{
    const Verdict canonicalPathStep =
        co_await enter(FileOperation::canonicalPath, path, fileName(path));
    if (canonicalPathStep == Verdict::fail)
        injectedFailure(FileOperation::canonicalPath, path);
    QString canonical = co_await m_inner->canonicalPath(path);
    // Counted after the inner call has returned, so a failed resolve, injected or real, does not
    // add to it.
    ++m_canonicalPathsReturned;
    co_return canonical;
}

QCoro::Task<> FaultInjectingFileSystem::removeRecursively(QString path)
{
    const Verdict removeRecursivelyStep =
        co_await enter(FileOperation::removeRecursively, path, fileName(path));
    if (removeRecursivelyStep == Verdict::fail)
        injectedFailure(FileOperation::removeRecursively, path);
    co_await m_inner->removeRecursively(path);
}

QCoro::Task<QStringList> FaultInjectingFileSystem::fileNames(QString directory)
{
    const Verdict listStep = co_await enter(FileOperation::list, directory, fileName(directory));
    if (listStep == Verdict::fail)
        injectedFailure(FileOperation::list, directory);
    co_return co_await m_inner->fileNames(directory);
}

namespace {

// Builds a pool whose idle threads end after 30 seconds. Neither pool below is ever deleted, so no
// pool destructor waits for running jobs at exit.
QThreadPool *newPool(int threads)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(threads);
    pool->setExpiryTimeout(30000);
    return pool;
}

} // namespace

// Up to four file operations run at the same time, so a step that relies on an earlier one must
// await it first.
QThreadPool &fileIoPool()
{
    // A pool of its own, so that long parse jobs on the global pool never delay a save.
    static QThreadPool *pool = newPool(4);
    return *pool;
}

// Two threads of its own, so work queued here takes none of the four that serve the files.
QThreadPool &storeWorkPool()
{
    static QThreadPool *pool = newPool(2);
    return *pool;
}

} // namespace orvo
