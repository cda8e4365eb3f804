#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <memory>

// The disk side of staging a client update. Every call runs its file-system work on a worker
// thread and completes on the caller's thread, so a slow disk never stalls the UI. Failures throw
// std::runtime_error; callers turn them into their own sentences.
namespace orvo::staging {

inline constexpr char kUpdatesFolderName[] = "orvo-client-updates";

// Creates "orvo-client-updates" (with parents) inside `cacheDirectory` and gives its path. The
// first call of a process for that folder also removes "stage-…" folders there older than 24 hours: leftovers of
// a crash would otherwise hold up to 2 GiB each for good.
QCoro::Task<QString> ensureUpdatesFolder(QString cacheDirectory);
// A new, private (0700) folder "stage-XXXXXX" inside `parent`, made like mkdtemp.
QCoro::Task<QString> makeStagingFolder(QString parent);
// Removes the folder and everything below it; links are removed, never what they point to.
// Failures are ignored.
QCoro::Task<> removeFolder(QString path);
// rename(2) within one folder.
QCoro::Task<> renameFile(QString from, QString to);

// One archive being written and hashed. Each call must complete before the next one starts.
class StagingFile {
public:
    // Creates or truncates `path` (mode 0600) for writing.
    static QCoro::Task<std::shared_ptr<StagingFile>> open(QString path);
    ~StagingFile();
    StagingFile(const StagingFile &) = delete;
    StagingFile &operator=(const StagingFile &) = delete;

    // Writes the chunk and adds it to the digest in one trip to a worker thread.
    QCoro::Task<> append(QByteArray chunk);
    // fsync.
    QCoro::Task<> flush();
    QCoro::Task<> close();
    // Lower-case hexadecimal SHA-256 of what append() was given; call once, after the last append().
    QString finishDigest();
    // Closes without waiting, ignoring failures (a failed download).
    void abandon();

    struct State;
    explicit StagingFile(std::shared_ptr<State> state);

private:
    void requireOpen() const;

    std::shared_ptr<State> m_state;
};

} // namespace orvo::staging
