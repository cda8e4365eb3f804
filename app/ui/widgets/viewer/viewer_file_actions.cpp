/*
 * Moves a viewed file out to the desktop: makes temporary directories for copies, writes bytes to
 * disk, opens the result or shows it in the file manager, and removes the directory again. The
 * blocking write runs on a pool thread while the calling coroutine waits, and its bool outcome
 * becomes a StateError back in that coroutine. Opening reports a refusal by exception, sharing by
 * its result, and deletion swallows its failure. The functions hold no shared state of their own,
 * so the caller keeps the order: directory first, then the write, then opening or sharing the
 * path.
 */
#include "ui/widgets/viewer/viewer_file_actions.h"

#include "core/completion.h"
#include "core/errors.h"
#include "core/ignored_failure.h"
#include "services/viewer/viewer_temp_files.h"

#include <QCoro/QCoroFuture>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>

namespace orvo {

namespace {

const QString kViewerWriteFailed = QStringLiteral("The file could not be written.");

bool writeViewerFileNow(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // In blocks, so that a short write is caught where it happens and the kernel starts writing
    // back while the rest is still being handed over.
    constexpr qint64 block = qint64(4) << 20;
    // The last block is whatever remains: 10 MiB goes out as 4, 4 and 2 MiB. Empty bytes skip the
    // loop and still leave an empty, truncated file.
    for (qint64 offset = 0; offset < bytes.size(); offset += block) {
        const qint64 length = std::min(block, qint64(bytes.size()) - offset);
        if (file.write(bytes.constData() + offset, length) != length)
            return false;
    }
    if (!file.flush())
        return false;
    file.close();
    // Read after the close, so that an error raised while closing also counts as a failed write.
    return file.error() == QFileDevice::NoError;
}

QCoro::Task<bool> showViewerFileInFileManager(QString path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    // No answer within 5000 ms arrives as an error reply, which ends the wait below with false.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    const Completion<bool> answered;
    // The lambda completes its own copy of the completion, and the wait below ends through it. The
    // watcher has no parent, so it has to delete itself once it has reported.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [answered](QDBusPendingCallWatcher *done) {
                         answered.complete(!done->isError());
                         done->deleteLater();
                     });
    co_return co_await answered.wait();
}

} // namespace

bool launchViewerFileUri(const QUrl &uri)
{
    return QDesktopServices::openUrl(uri);
}

void openWithDefaultApp(const QString &path, const ViewerFileLauncher &launcher)
{
    // An empty launcher counts as a refusal and throws like one that returns false.
    if (!launcher || !launcher(QUrl::fromLocalFile(path)))
        throw StateError(QStringLiteral("No app opened ") + path);
}

QCoro::Task<QString> createViewerOpenTempDirectory()
{
    QCoro::Task<QString> creating =
        ViewerTempFiles::shared().createDirectory(QStringLiteral("orvo-open-"));
    co_return co_await std::move(creating);
}

QCoro::Task<QString> createViewerShareTempDirectory()
{
    QCoro::Task<QString> creating =
        ViewerTempFiles::shared().createDirectory(QStringLiteral("orvo-share-"));
    co_return co_await std::move(creating);
}

QCoro::Task<> writeViewerFile(QString path, QByteArray bytes)
{
    // The task gets its own copies of both arguments, so the worker does not depend on the
    // coroutine's frame.
    QFuture<bool> writing = QtConcurrent::run(writeViewerFileNow, path, bytes);
    const bool written = co_await writing;
    if (!written)
        throw StateError(kViewerWriteFailed);
}

void deleteViewerDirectoryQuietly(const QString &directory)
{
    // QDir reads an empty path as the current directory, so without this check an empty string
    // would delete the working directory.
    if (directory.isEmpty())
        return;
    if (!QDir(directory).removeRecursively())
        ignoreFailure("deleting a viewer copy's directory", nullptr);
}

std::optional<QString> askViewerSaveLocation(QWidget *parent, const QString &suggestedName)
{
    // An absolute suggestedName comes back from filePath unchanged; a relative one starts in the
    // home directory.
    const QString start = QDir(QDir::homePath()).filePath(suggestedName);
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save"), start);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QCoro::Task<bool> shareViewerFile(QString path)
{
    QCoro::Task<bool> showing = showViewerFileInFileManager(path);
    if (co_await std::move(showing))
        co_return true;
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace orvo
