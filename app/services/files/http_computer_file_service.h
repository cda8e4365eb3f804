#pragma once

#include "services/control_plane/transport/http_transport.h"
#include "services/files/file_service.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvo {

class Clock;
class FileSystem;
class StreamedFiles;
struct ControlPlaneSettings;

// Limits of the file API, in bytes and milliseconds; tests and benchmarks shrink or raise them.
struct FileServiceLimits {
    std::int64_t bufferedBytes = 10'485'760; // any buffered reply, a download, an upload
    std::int64_t folderZipBytes = 629'145'600;
    std::int64_t errorBodyBytes = 65'536; // read of a refused folder download
    std::int64_t flushBytes = 4'194'304;  // archive bytes written between two flushes
    std::int64_t responseMillis = 30'000; // to the start of a buffered reply
    std::int64_t chunkMillis = 30'000;    // between two pieces of a buffered or error body
    std::int64_t folderResponseMillis = 600'000;
    std::int64_t folderChunkMillis = 60'000;
};

struct FileServiceOptions {
    Clock *clock = nullptr; // the system clock when none
    FileServiceLimits limits;
    std::shared_ptr<StreamedFiles> streamedFiles; // StreamedFiles::real() when none
    std::shared_ptr<FileSystem> fileSystem;       // FileSystem::real() when none
    std::function<QByteArray(int)> randomBytes;   // the secure source when none
};

// The file service over HTTPS, with a transport of its own (the shared HttpTransport, not the
// gateway's). Requests carry "accept-encoding: identity", so every size limit counts the bytes
// on the wire.
class HttpComputerFileService final : public FileService {
public:
    // Checks, in this order: the base URL, the trusted CA, the access token.
    HttpComputerFileService(const QString &accessToken, const ControlPlaneSettings &settings,
                            FileServiceOptions options = {});
    ~HttpComputerFileService() override;
    HttpComputerFileService(const HttpComputerFileService &) = delete;
    HttpComputerFileService &operator=(const HttpComputerFileService &) = delete;

    QCoro::Task<FileListing> list(QString botId, FileScope scope, QString folderPath,
                                  std::optional<QString> cursor = std::nullopt) override;
    QCoro::Task<DownloadedFile> download(QString botId, FileScope scope,
                                         RemoteFileEntry entry) override;
    QCoro::Task<> downloadFolderZip(QString botId, FileScope scope, RemoteFileEntry entry,
                                    QString destinationPath,
                                    std::shared_ptr<CancellationSignal> cancellation,
                                    FolderZipProgress progress) override;
    QCoro::Task<UploadedFile> upload(QString botId, FileScope scope, QString targetPath,
                                     QByteArray bytes, bool overwrite) override;
    QCoro::Task<> deleteFile(QString botId, FileScope scope, RemoteFileEntry entry) override;
    void close() override;

    // The entry's name followed by ".zip".
    static QString folderZipName(const RemoteFileEntry &entry);
    // Whether the file ends in a ZIP end record with no comment whose central directory ends
    // where the record begins and starts with a file header (reads 26 bytes at most).
    static QCoro::Task<bool> isCompleteZip(QString path);

private:
    // A file's bytes (`large`) are received on the network thread.
    QCoro::Task<QByteArray> send(QByteArray method, QString botId, QString suffix,
                                 form::QueryPairs query, QByteArray accept,
                                 std::optional<QByteArray> body = std::nullopt,
                                 bool large = false);
    QUrl endpoint(const QString &botId, const QString &suffix, const form::QueryPairs &query) const;
    http::HeaderList headers(const QByteArray &accept) const;

    QUrl m_base;
    QString m_token;
    FileServiceOptions m_options;
    std::unique_ptr<http::HttpTransport> m_transport;
};

// The path rule of the file API: 1 to 1024 characters, no leading "/", no "\" or NUL, at most
// 32 segments, none empty, "." or ".."; "" only when `allowEmpty`. The path unchanged, or fails
// with "This file path is invalid.".
QString validateRelativePath(const QString &path, bool allowEmpty);

} // namespace orvo
