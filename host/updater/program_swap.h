#pragma once

#include <QString>

#include <optional>

namespace orvo::host::updater {

// Exchanges the two directories in one step where the file system can (RENAME_EXCHANGE), else
// with two renames and a way back. Throws UpdateRefused when the exchange did not happen.
void exchangeDirectories(const QString &a, const QString &b);

// Puts the unpacked `replacement` in the place of `programDirectory` and keeps the replaced one
// as "<programDirectory>.previous", dropping an older one. Throws UpdateRefused; the program's
// directory is then the one it was.
void installProgramDirectory(const QString &replacement, const QString &programDirectory);

QString previousDirectoryOf(const QString &programDirectory);

// The marker of a version that has not yet shown its window since it was installed.
void writeFirstStartMarker(const QString &programDirectory);
// Run once at start-up, before the window: gives true when this version had already started
// once since its install without showing its window, and has therefore been swapped back for
// the previous one (the caller starts the program again).
bool rollBackUnprovenUpdate(const QString &programDirectory);
// The new version's window is up: it has proven itself.
void markWindowShown(const QString &programDirectory);

// The program started again from `programPath` once the event loop has ended.
void requestRestartAfterEventLoop(const QString &programPath);
std::optional<QString> takeRequestedRestart();

} // namespace orvo::host::updater
