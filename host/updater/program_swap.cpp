/*
 * Exchanges an unpacked program folder with the installed one and decides at later starts whether
 * the new version stays. A marker file inside the program's folder carries that state from one
 * process to the next: written at install, rewritten at the first start, removed once the window
 * is up. A second start that still finds the rewritten marker swaps the previous folder back. The
 * path for a restart waits in a static slot until it is taken after the event loop.
 */
#include "updater/program_swap.h"

#include "updater/update_archive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <utility>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orvo::host::updater {
namespace {

const char kMarkerName[] = ".orvo-update-unproven";
// The content is compared whole, so an empty or cut-off marker does not count as "started" and
// gives the version one more start instead of a rollback.
const QByteArray kInstalled = QByteArrayLiteral("installed\n");
const QByteArray kStarted = QByteArrayLiteral("started\n");

QString markerPath(const QString &programDirectory)
{
    return QDir(programDirectory).filePath(QString::fromLatin1(kMarkerName));
}

bool renamePath(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void writeMarker(const QString &programDirectory, const QByteArray &content)
{
    QFile marker(markerPath(programDirectory));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        marker.write(content);
        // QFile buffers inside the process and fsync covers only what has reached the descriptor,
        // so the flush has to come first.
        marker.flush();
        ::fsync(marker.handle());
    }
}

std::optional<QString> &requestedRestart()
{
    static std::optional<QString> path;
    return path;
}

} // namespace

QString previousDirectoryOf(const QString &programDirectory)
{
    // cleanPath drops a trailing slash: "/opt/orvo/" gives "/opt/orvo.previous" and not a
    // ".previous" inside the folder.
    return QDir::cleanPath(programDirectory) + QStringLiteral(".previous");
}

void exchangeDirectories(const QString &a, const QString &b)
{
    const QByteArray first = QFile::encodeName(a);
    const QByteArray second = QFile::encodeName(b);
    if (::renameat2(AT_FDCWD, first.constData(), AT_FDCWD, second.constData(), RENAME_EXCHANGE) == 0)
        return;
    // These three mean that the kernel or file system lacks the exchange; another error is a real
    // failure and ends here.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        throw UpdateRefused(QStringLiteral("The program's folder could not be replaced."));
    // No atomic exchange here: move one aside, and move it back if the second rename fails.
    const QString aside = a + QStringLiteral(".exchange");
    if (!renamePath(a, aside))
        throw UpdateRefused(QStringLiteral("The program's folder could not be replaced."));
    if (!renamePath(b, a)) {
        renamePath(aside, a);
        throw UpdateRefused(QStringLiteral("The program's folder could not be replaced."));
    }
    // Here `a` already holds what was `b`, so the way back runs in reverse: `a` returns to `b`,
    // then the folder set aside returns to `a`.
    if (!renamePath(aside, b)) {
        renamePath(a, b);
        renamePath(aside, a);
        throw UpdateRefused(QStringLiteral("The program's folder could not be replaced."));
    }
}

void installProgramDirectory(const QString &replacement, const QString &programDirectory)
{
    const QString previous = previousDirectoryOf(programDirectory);
    // The old copy goes first, since a rename onto a folder with content fails. A failure here
    // leaves the running program untouched.
    if (QFileInfo::exists(previous) && !QDir(previous).removeRecursively())
        throw UpdateRefused(QStringLiteral("The previous version of Orvo could not be removed."));
    exchangeDirectories(replacement, programDirectory);
    // `replacement` now holds the version that was running.
    if (!renamePath(replacement, previous))
        throw UpdateRefused(QStringLiteral("The previous version of Orvo could not be kept."));
}

void writeFirstStartMarker(const QString &programDirectory)
{
    writeMarker(programDirectory, kInstalled);
}

bool rollBackUnprovenUpdate(const QString &programDirectory)
{
    QFile marker(markerPath(programDirectory));
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    const QByteArray state = marker.readAll();
    marker.close();
    const QString previous = previousDirectoryOf(programDirectory);
    // First start: the marker reads "installed", becomes "started", and the program runs on.
    // Second start without a window in between: it still reads "started", so the swap follows,
    // provided there is a previous folder to return to.
    if (state != kStarted || !QFileInfo(previous).isDir()) {
        writeMarker(programDirectory, kStarted);
        return false;
    }
    try {
        exchangeDirectories(previous, programDirectory);
    } catch (const UpdateRefused &) {
        return false;
    }
    // The version that failed now sits in ".previous"; it never starts again by itself.
    QFile::remove(markerPath(previous));
    return true;
}

void markWindowShown(const QString &programDirectory)
{
    QFile::remove(markerPath(programDirectory));
}

void requestRestartAfterEventLoop(const QString &programPath)
{
    requestedRestart() = programPath;
    // The zero timer lets the current handler finish and runs quit() from inside the event loop;
    // called before the loop runs, quit() would do nothing.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
}

std::optional<QString> takeRequestedRestart()
{
    return std::exchange(requestedRestart(), std::nullopt);
}

} // namespace orvo::host::updater
