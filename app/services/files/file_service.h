#pragma once

#include "core/instant.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class CancellationSignal;

// The two file pools of a bot's computer; the value's name goes on the wire as `scope`.
enum class FileScope { workspace, shared };

// "workspace" or "shared".
QString fileScopeName(FileScope scope);

// One entry of a folder listing.
struct RemoteFileEntry {
    QString name; // never empty, without "/" or "\"
    QString path; // relative to the pool's root, valid by the path rule
    QString type; // "file" or "directory"
    std::int64_t size = 0;
    std::optional<Instant> modifiedAt;

    bool isDirectory() const { return type == QLatin1String("directory"); }
    bool isRegularFile() const { return type == QLatin1String("file"); }
    bool operator==(const RemoteFileEntry &other) const = default;
};

// One page of a folder: directories first, then by lower-cased name.
struct FileListing {
    FileScope scope = FileScope::workspace;
    QString path; // "" for the root
    QList<RemoteFileEntry> entries;
    std::optional<QString> nextCursor;
};

struct DownloadedFile {
    QByteArray bytes; // at most 10,485,760 bytes
};

struct UploadedFile {};

// Called with the bytes received so far and the stated total (none when the server gave none).
using FolderZipProgress = std::function<void(std::int64_t received, std::optional<std::int64_t>)>;

// The file API of a bot's computer: its private workspace and the account's shared folder. Every
// failure is a ControlPlaneException with a finished sentence (and, for a refusal, the status and
// the server's code). Callers build one client per operation and close it afterwards.
class FileService {
public:
    virtual ~FileService() = default;

    // `folderPath` is "" for the root; an empty cursor sends none.
    virtual QCoro::Task<FileListing> list(QString botId, FileScope scope, QString folderPath,
                                          std::optional<QString> cursor = std::nullopt) = 0;
    virtual QCoro::Task<DownloadedFile> download(QString botId, FileScope scope,
                                                 RemoteFileEntry entry) = 0;
    // Streams the folder as a ZIP archive to `destinationPath`, which only the final rename
    // touches. `cancellation` (may be null) gives the download up at any wait.
    virtual QCoro::Task<> downloadFolderZip(QString botId, FileScope scope, RemoteFileEntry entry,
                                            QString destinationPath,
                                            std::shared_ptr<CancellationSignal> cancellation,
                                            FolderZipProgress progress) = 0;
    virtual QCoro::Task<UploadedFile> upload(QString botId, FileScope scope, QString targetPath,
                                             QByteArray bytes, bool overwrite) = 0;
    // Deletes one regular file.
    virtual QCoro::Task<> deleteFile(QString botId, FileScope scope, RemoteFileEntry entry) = 0;
    // Aborts everything in flight; later requests fail with "Could not complete the Orvo server
    // request.". Harmless when repeated.
    virtual void close() = 0;
};

} // namespace orvo
