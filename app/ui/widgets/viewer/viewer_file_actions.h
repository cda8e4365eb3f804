#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// Handing the shown file to the rest of the system: a private temporary copy opened in its
// default application, a copy saved where the user chooses, and the share stand-in (Linux has
// no share sheet: the copy is shown in the file manager). Writing always runs off the UI thread.
namespace orvo {

using ViewerFileLauncher = std::function<bool(const QUrl &uri)>;

// Opens the file URL with the desktop's default handler (xdg-open).
bool launchViewerFileUri(const QUrl &uri);
// Throws StateError "No app opened <path>" unless the launcher took the file.
void openWithDefaultApp(const QString &path,
                        const ViewerFileLauncher &launcher = launchViewerFileUri);
// A new tracked "orvo-open-…" directory (mode 700).
QCoro::Task<QString> createViewerOpenTempDirectory();
QCoro::Task<QString> createViewerShareTempDirectory();

// Writes and flushes the bytes on a worker thread; throws StateError when it fails.
QCoro::Task<> writeViewerFile(QString path, QByteArray bytes);
// Deletes the directory and everything in it, ignoring every error.
void deleteViewerDirectoryQuietly(const QString &directory);

// The platform's save dialog; none when cancelled.
std::optional<QString> askViewerSaveLocation(QWidget *parent, const QString &suggestedName);
// Shows the file in the file manager (org.freedesktop.FileManager1.ShowItems), falling back to
// opening its folder; true when either worked.
QCoro::Task<bool> shareViewerFile(QString path);

} // namespace orvo
