#pragma once

#include "core/errors.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace orvo {

// The asynchronous file-system seam under every store that writes files.
//
// Each operation runs on a small pool of worker threads and completes on the thread that awaited
// it (the UI thread), so no store ever blocks the UI on the disk. The operations are the plain
// POSIX steps the stores are built from; composing them into an atomic replacement is the
// stores' business (see services/store/atomic_file.h). Stores take a std::shared_ptr<FileSystem>
// (FileSystem::real() unless a test passes a FaultInjectingFileSystem), so tests can make any
// step fail or hold it open.
//
// Only whole-file operations exist on purpose: a file is written completely and flushed in one
// call, so a caller can never forget the flush before a rename.
//
// GCC 12 miscompiles two coroutine patterns that file code is prone to; write around them:
// - a capturing lambda (or a braced temporary) inside a co_await expression is destroyed twice:
//   build it as a named local first;
// - `if (co_await task == value)` may corrupt the frame: bind the result to a local, then test it.

// One failed file operation. The message names the operation, the file and the system's reason;
// errorCode() is the errno value (0 when there is none).
class FileSystemError : public UserFacingError {
public:
    FileSystemError(QString message, int errorCode)
        : UserFacingError(std::move(message)), m_errorCode(errorCode)
    {}

    int errorCode() const { return m_errorCode; }
    bool isNotFound() const;

private:
    int m_errorCode;
};

struct FileStatus {
    bool exists = false;
    bool isDirectory = false;
    qint64 size = 0;
};

// The steps that a FaultInjectingFileSystem counts; `flush` is the fsync inside writeFile.
enum class FileOperation {
    status,
    read,
    write,
    flush,
    rename,
    remove,
    copy,
    makeDirectories,
    canonicalPath,
    removeRecursively,
    list
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // What is at `path` (symbolic links followed); never fails for a missing file.
    virtual QCoro::Task<FileStatus> status(QString path) = 0;
    // The whole file; a missing file fails with isNotFound().
    virtual QCoro::Task<QByteArray> readFile(QString path) = 0;
    // Whether the file holds exactly `expected`, compared piece by piece so that a large file is
    // never held in memory twice; a missing file fails as for readFile.
    virtual QCoro::Task<bool> hasContent(QString path, QByteArray expected) = 0;
    // Creates or truncates the file (mode 0600 before the umask), writes all bytes and fsyncs it
    // before it completes.
    virtual QCoro::Task<> writeFile(QString path, QByteArray bytes) = 0;
    // POSIX rename(2): atomically replaces an existing `to` (QFile::rename would refuse). The
    // containing directory is synced afterwards so that the new name itself is durable.
    virtual QCoro::Task<> rename(QString from, QString to) = 0;
    // Deletes one file; a missing file is a failure (check status() first where absence is fine).
    virtual QCoro::Task<> remove(QString path) = 0;
    // Writes a flushed copy of `from` to `to`, replacing `to` in place.
    virtual QCoro::Task<> copyFile(QString from, QString to) = 0;
    // Creates the directory with its parents; an existing directory is no failure.
    virtual QCoro::Task<> makeDirectories(QString path) = 0;
    // The absolute path with symbolic links resolved; fails when the path does not exist.
    virtual QCoro::Task<QString> canonicalPath(QString path) = 0;
    // Deletes a directory with everything in it; a missing directory is no failure.
    virtual QCoro::Task<> removeRecursively(QString path) = 0;
    // The names of the files directly in a directory (not of its subdirectories), sorted; a
    // missing directory has none.
    virtual QCoro::Task<QStringList> fileNames(QString directory) = 0;
    // A hint that changes no file: the system may forget its cached copy of the file's pages, so
    // that a large file written next takes over that memory instead of memory that has lain
    // unused (which a virtual machine may have handed back to its host, making every page of it
    // slow to touch again). A missing file and any failure are ignored.
    virtual QCoro::Task<> dropCachedPages(QString path);

    // The local disk.
    static std::shared_ptr<FileSystem> real();
};

// Asks for large pages under a buffer of many megabytes that nothing has touched yet: filling it
// then takes a few hundred page faults instead of tens of thousands, and a fault is costly (on
// a virtual machine several microseconds each). Only the whole large pages inside it are
// advised; the advice is a hint and its failure changes nothing.
void adviseLargePages(void *start, qsizetype size);

// Whether anything exists at `path`.
QCoro::Task<bool> fileExists(std::shared_ptr<FileSystem> fileSystem, QString path);

// Held by FaultInjectingFileSystem::holdAt: the matching operation stops before it touches the
// disk until release() is called. reached() tells whether it has arrived there.
class FileOperationHold : public QObject {
    Q_OBJECT
public:
    bool reached() const { return m_reached; }
    bool isReleased() const { return m_released; }
    void release();

signals:
    void arrived();
    void released();

private:
    friend class FaultInjectingFileSystem;
    void markReached();

    bool m_reached = false;
    bool m_released = false;
};

// A test aid wrapped around another file system (the real one by default).
//
// failAt() makes the n-th operation of one kind (counted from the call; 1 = the next one) whose
// path ends with `pathSuffix` fail with a FileSystemError (EIO). A failing write leaves the first
// half of the bytes in the file, as a full disk would; a failing flush leaves every byte written
// but reports the failure. A failing rename or copy is checked against the source path.
// holdAt() stops the matching operation before it runs until the returned hold is released, so a
// test can start a second store while the first one is in the middle of a replacement.
// log() records every operation in order as "<step> <file name>" ("rename a.tmp a"), with
// file names only, so tests can assert the exact order of the steps. hasContent() is logged as
// "compare" and counts as a read. dropCachedPages() changes no file: it is passed on without
// being logged or counted.
class FaultInjectingFileSystem final : public FileSystem {
public:
    explicit FaultInjectingFileSystem(std::shared_ptr<FileSystem> inner = FileSystem::real());

    void failAt(FileOperation kind, int n, QString pathSuffix = {});
    std::shared_ptr<FileOperationHold> holdAt(FileOperation kind, int n, QString pathSuffix = {});
    // Drops every failure and hold that has not triggered yet (holds already reached stay held).
    void clearRules();

    QStringList log() const { return m_log; }
    void clearLog() { m_log.clear(); }
    // How many canonicalPath() calls have returned. Their callers resume in the same step, so a
    // test can wait until a store's open has gone past its canonical path (and taken its lease).
    int canonicalPathsReturned() const { return m_canonicalPathsReturned; }

    QCoro::Task<FileStatus> status(QString path) override;
    QCoro::Task<QByteArray> readFile(QString path) override;
    QCoro::Task<bool> hasContent(QString path, QByteArray expected) override;
    QCoro::Task<> writeFile(QString path, QByteArray bytes) override;
    QCoro::Task<> rename(QString from, QString to) override;
    QCoro::Task<> remove(QString path) override;
    QCoro::Task<> copyFile(QString from, QString to) override;
    QCoro::Task<> makeDirectories(QString path) override;
    QCoro::Task<QString> canonicalPath(QString path) override;
    QCoro::Task<> removeRecursively(QString path) override;
    QCoro::Task<QStringList> fileNames(QString directory) override;
    QCoro::Task<> dropCachedPages(QString path) override;

private:
    struct Rule {
        FileOperation kind;
        QString pathSuffix;
        int remaining;
        std::shared_ptr<FileOperationHold> hold; // null: fail
    };
    enum class Verdict { proceed, fail };

    // Logs the step, waits on a hold that matches and tells whether the step must fail.
    QCoro::Task<Verdict> enter(FileOperation kind, QString path, QString detail);

    std::shared_ptr<FileSystem> m_inner;
    std::vector<Rule> m_rules;
    QStringList m_log;
    int m_canonicalPathsReturned = 0;
};

} // namespace orvo
