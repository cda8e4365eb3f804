#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace orvo {

class FileSystem;

// How replaceFileAtomically treats the file it replaces and what it checks on the way.
struct AtomicReplaceOptions {
    // When set, the current file becomes the ".bak" copy only when its bytes pass this test (and
    // can be read); otherwise it is taken out of the way (below) and the older ".bak" stays. When
    // not set, the current file always becomes the ".bak" copy without being read. It runs on a
    // worker thread, so it must be a pure function of the bytes.
    std::function<bool(const QByteArray &)> previousIsGood;
    // With previousIsGood: a current file holding exactly these bytes (what the caller last wrote
    // or read) passes without being read into memory.
    QByteArray knownGoodContent;
    // With previousIsGood: true moves a file that fails the test aside as "<name>.corrupt-<UTC
    // time>" instead of deleting it, so that nothing unreadable is lost without a copy. The same
    // holds for the older ".bak" copy that the current file would replace ("<name>.bak.corrupt-
    // <UTC time>"). Of the copies moved aside under one name, the newest kMaxRejectedCopies stay.
    bool keepRejectedCopy = false;
    // With keepRejectedCopy: the ".bak" copy is known to pass previousIsGood (the caller read it,
    // or an earlier replacement made it), so it is replaced without being read.
    bool backupKnownGood = false;
    // Runs just before ".tmp" takes the file's name, and just after; either may throw to stop the
    // replacement (a throw after the rename withdraws the new file again).
    std::function<void()> beforeRename;
    std::function<void()> afterRename;
    // Runs once the new content holds the file's name (and afterRename passed).
    std::function<void()> onReplaced;
    // On failure, the ".bak" copy that this call made of the current file is moved back when the
    // file's name is then empty. Off for files whose readers fall back to ".bak" by themselves.
    bool restoreBackupOnFailure = true;
};

// What a replacement leaves behind that the next one can build on.
struct AtomicReplaceResult {
    // The ".bak" copy is now known to pass previousIsGood, or there is none.
    bool backupKnownGood = false;
};

// How many moved-aside copies of one file name are kept; older ones are deleted.
inline constexpr int kMaxRejectedCopies = 3;

// Renames the file at `path` to a free "<name>.corrupt-<UTC time>", keeping the newest
// kMaxRejectedCopies such copies: for a file that does not read, before it is replaced.
QCoro::Task<> moveFileAside(std::shared_ptr<FileSystem> fileSystem, QString path);

// Replaces the file at `path` with `content` so that a crash at any moment leaves either the old
// or the new content under the name, or, between the two renames, only the old content under
// "<path>.bak" (where the readers fall back):
//   1. write `content` to "<path>.tmp", flushed to the disk (a failure here ends the call; the
//      ".tmp" file may remain until the next write); meanwhile, since it only reads, whether the
//      file exists and holds knownGoodContent is found out;
//   2. when the file exists: make it the ".bak" copy (deleting the older one, or moving it aside
//      when it fails the test), or, when previousIsGood rejects it, delete it or move it aside;
//   3. beforeRename; rename ".tmp" to the file's name (POSIX rename); afterRename; onReplaced;
//   4. on a failure in 2 or 3: delete the new file when it had taken the name, then restore ".bak"
//      as described above, and fail with the first failure;
//   5. in every case, delete ".tmp" when it still exists.
// Callers serialise calls per path (FileOperationQueue::perFile()).
QCoro::Task<AtomicReplaceResult> replaceFileAtomically(std::shared_ptr<FileSystem> fileSystem,
                                                       QString path, QByteArray content,
                                                       AtomicReplaceOptions options = {});

} // namespace orvo
