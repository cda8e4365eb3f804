/*
 * Talks to the server's file endpoints over HTTPS and refuses replies that do not fit the question
 * asked. Listing, file download, upload and deletion check their arguments and pass through
 * send(), which turns transport failures and error statuses into finished sentences; their JSON
 * replies are then compared with the request. A folder download instead streams its body into a
 * temporary file beside the destination, checks the archive's ending and renames it last. Parsing
 * listings, encoding uploads and checking archives run on worker pools, so the functions used
 * there work on their arguments alone.
 */
#include "services/files/http_computer_file_service.h"

#include "core/cancellation.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/ignored_failure.h"
#include "core/json.h"
#include "core/text.h"
#include "models/control_plane_settings.h"
#include "platform/file_system.h"
#include "platform/streamed_file.h"
#include "platform/worker_pool.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_readers.h"

#include <QFile>

#include <algorithm>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace orvo {
namespace {

const char *const kInvalidPath = "This file path is invalid.";
const char *const kInvalidListing = "The Orvo server returned an invalid file listing.";
const char *const kInvalidEntry = "The Orvo server returned an invalid file entry.";
const char *const kReachFailure = "Could not reach the Orvo server. Check the URL and connection.";
const char *const kTlsFailure =
    "Could not verify the Orvo server certificate. Check the trusted CA.";
const char *const kRequestFailure = "Could not complete the Orvo server request.";
const char *const kZipCancelled = "The folder download was cancelled.";
const char *const kZipInterrupted = "The download was interrupted. Try again.";
const char *const kZipSaveFailure = "Could not save the zip to that location.";
const char *const kZipSlow = "The Orvo server took too long to prepare the zip. Try again.";

// Declared as not returning, so code after a refused check may use the values that the check
// covers.
[[noreturn]] void refuse(const char *sentence)
{
    throw ControlPlaneException(QString::fromUtf8(sentence));
}

// Reduces a transport failure to what the user can act on: the connection, the certificate, or a
// general sentence for the other kinds.
ControlPlaneException exchangeFailure(http::FailureKind kind)
{
    switch (kind) {
    case http::FailureKind::socket:
        return ControlPlaneException(QString::fromUtf8(kReachFailure));
    case http::FailureKind::tls:
        return ControlPlaneException(QString::fromUtf8(kTlsFailure));
    default:
        return ControlPlaneException(QString::fromUtf8(kRequestFailure));
    }
}

QString validatedFileBot(const QString &botId)
{
    return control_plane::validateBotId(botId);
}

// The part before the last "/", or "".
QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

const Json &requiredMember(const Json &object, const char *key)
{
    return json::member(object, key);
}

// Turns one element of a listing into an entry, or throws; a single bad element therefore fails
// the whole listing. `folder` is the validated path that was asked for.
RemoteFileEntry readEntry(const Json &value, const QString &folder)
{
    if (!value.is_object())
        refuse(kInvalidListing);
    const auto name = json::stringOrNone(requiredMember(value, "name"));
    const auto path = json::stringOrNone(requiredMember(value, "path"));
    const auto type = json::stringOrNone(requiredMember(value, "type"));
    const Json &size = requiredMember(value, "size");
    // A size that is no integer becomes none here and is refused below, together with negative
    // sizes.
    const auto bytes = json::isInteger(size) ? json::toInt64(size) : std::nullopt;
    if (!name || name->isEmpty() || name->contains(QLatin1Char('/')) ||
        name->contains(QLatin1Char('\\')) || !path || !type ||
        (*type != QLatin1String("file") && *type != QLatin1String("directory")) || !bytes ||
        *bytes < 0)
        refuse(kInvalidEntry);
    RemoteFileEntry entry;
    entry.name = *name;
    entry.path = validateRelativePath(*path, false);
    // Entries must lie directly in the listed folder. For "docs", the path "docs/a.txt" has the
    // parent "docs" and passes, while "docs/old/a.txt" has "docs/old" and is refused. In the root,
    // "a.txt" has the parent "".
    if (parentPath(entry.path) != folder)
        refuse(kInvalidEntry);
    entry.type = *type;
    entry.size = *bytes;
    // The time is optional: a member that is not a string leaves it unset and does not fail the
    // entry.
    if (const auto modified = json::stringOrNone(requiredMember(value, "modified_at")))
        entry.modifiedAt = Instant::parseIso8601(*modified);
    return entry;
}

// Directories first, then by lower-cased name in code units.
void sortEntries(QList<RemoteFileEntry> &entries)
{
    struct Keyed {
        bool file;
        QString key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(entries.size()));
    // The lower-cased names are computed once here, not in each comparison of the sort.
    for (qsizetype i = 0; i < entries.size(); ++i)
        keyed.push_back({!entries[i].isDirectory(), entries[i].name.toLower(), i});
    // Files "b" and "A" and a directory "z" come out as z, A, b. Names that differ only in case
    // have equal keys, and the stable sort leaves them in the server's order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.file != b.file)
            return !a.file;
        return a.key < b.key;
    });
    QList<RemoteFileEntry> sorted;
    sorted.reserve(entries.size());
    // Each index occurs once in `keyed`, so no entry is moved from twice.
    for (const Keyed &k : keyed)
        sorted.append(std::move(entries[k.index]));
    entries = std::move(sorted);
}

Json decodedObject(const QByteArray &body)
{
    auto decoded = reply::decodeStrictJson(body);
    if (!decoded || !decoded->is_object())
        throw ControlPlaneException(QString::fromUtf8(control_plane::kInvalidJsonSentence));
    return std::move(*decoded);
}

// Reads one page of a folder. The reply repeats scope and path, and both must equal the request's,
// so an answer about another folder is never shown as this one.
FileListing parseListing(const QByteArray &body, FileScope scope, const QString &folder)
{
    const Json reply = decodedObject(body);
    const auto replyScope = json::stringOrNone(json::member(reply, "scope"));
    const auto replyPath = json::stringOrNone(json::member(reply, "path"));
    const Json &entries = json::member(reply, "entries");
    const Json &cursor = json::member(reply, "next_cursor");
    // A comparison with an optional also fails when the scope is absent. The cursor may be null,
    // which means no further page, or a string; other types are refused.
    if (replyScope != fileScopeName(scope) || !replyPath || !entries.is_array() ||
        !(cursor.is_null() || cursor.is_string()))
        refuse(kInvalidListing);
    QString validated;
    // A bad path in the reply is the server's error, so the path rule's own sentence, meant for
    // the caller's paths, is replaced by the one for listings.
    try {
        validated = validateRelativePath(*replyPath, true);
    } catch (const ControlPlaneException &) {
        refuse(kInvalidListing);
    }
    if (validated != folder)
        refuse(kInvalidListing);
    FileListing listing;
    listing.scope = scope;
    listing.path = folder;
    listing.entries.reserve(static_cast<qsizetype>(entries.size()));
    for (const Json &element : entries)
        listing.entries.append(readEntry(element, folder));
    sortEntries(listing.entries);
    if (cursor.is_string())
        listing.nextCursor = json::toQString(cursor);
    return listing;
}

// Carries the status and code that folderZipError() looks for in a server's refusal, so callers
// can treat a limit found here and one found by the server alike.
ControlPlaneException folderTooLarge()
{
    return ControlPlaneException(
        QStringLiteral(
            "This folder is larger than 500 MB. Download smaller folders or single files."),
        413, QStringLiteral("folder_too_large"));
}

// Full storage is tested first because it has its own exception. The server's own message is
// passed on for just two pairs of status and code; other failures, and these two without a
// message, get the general sentence for the status.
ControlPlaneException folderZipError(int status, const QByteArray &body)
{
    if (auto full = storageFullException(status, body))
        return *full;
    const std::optional<QString> code = serverErrorCode(body);
    if ((status == 413 && code == QLatin1String("folder_too_large")) ||
        (status == 429 && code == QLatin1String("busy"))) {
        if (const auto message = serverErrorMessage(body))
            return ControlPlaneException(*message, status, code);
    }
    return ControlPlaneException(control_plane::httpFallbackSentence(status), status, code);
}

// Lies in the destination's directory, so the final rename stays within it. With the random bytes
// 0a 1b 2c 3d, "docs.zip" gives "docs.zip.0a1b2c3d.part".
QString temporaryArchivePath(const QString &destination, const QByteArray &random)
{
    return destination + QLatin1Char('.') + QString::fromLatin1(random.toHex()) +
           QStringLiteral(".part");
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// The raised marker of a download given up while its body streamed.
struct FolderZipCancelled {};

// What one folder download has written so far; lives in downloadFolderZip's frame.
struct ArchiveWrite {
    // Borrowed from downloadFolderZip(), which must keep the file open until the body has been
    // read.
    StreamedFile *file = nullptr;
    FolderZipProgress progress;
    std::optional<std::int64_t> total;
    std::int64_t cap = 0;
    std::int64_t flushBytes = 0;
    std::int64_t received = 0;
    // Bytes appended since the last flush; back to 0 after each one.
    std::int64_t sinceFlush = 0;
};

// Handles one piece of the body: count, append, perhaps flush, report. The count is checked before
// the append, so the file never grows beyond the cap; a body of exactly `cap` bytes passes.
// Progress is reported after the append and so covers bytes already handed to the file.
QCoro::Task<> writeArchivePiece(ArchiveWrite *write, QByteArray piece)
{
    write->received += piece.size();
    if (write->received > write->cap)
        throw folderTooLarge();
    write->sinceFlush += piece.size();
    co_await write->file->append(std::move(piece));
    if (write->sinceFlush >= write->flushBytes) {
        co_await write->file->flush();
        write->sinceFlush = 0;
    }
    if (write->progress)
        write->progress(write->received, write->total);
}

// Starts at the last byte, which is the most significant. The bytes 50 4b 05 06 give 0x06054b50.
// `count` may be at most 4, the width of the result.
std::uint32_t littleEndian(const unsigned char *bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// pread() may return fewer bytes than asked for, so the loop continues behind those it has. An
// interrupted call is repeated; another error or an early end of the file gives false.
bool readExactly(int fd, off_t offset, unsigned char *into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, into + done, count - done, offset + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// Detects a cut-off archive from its ending without unpacking it. A ZIP file closes with an end
// record of 22 bytes when it has no comment, and that record says where the central directory
// starts and how long it is. The contents of the members are not checked.
bool isCompleteZipNow(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const off_t length = ::lseek(fd, 0, SEEK_END);
    bool complete = false;
    unsigned char end[22];
    // The last two bytes hold the comment length. It must be 0, since otherwise the record would
    // not start 22 bytes before the end.
    if (length >= 22 && readExactly(fd, length - 22, end, sizeof end) &&
        littleEndian(end, 4) == 0x06054b50 && littleEndian(end + 20, 2) == 0) {
        const std::int64_t entries = littleEndian(end + 10, 2);
        const std::int64_t size = littleEndian(end + 12, 4);
        const std::int64_t offset = littleEndian(end + 16, 4);
        // Directory and end record must fill the file exactly to its end. With the directory at
        // offset 100 and 50 bytes long, the file must have 172 bytes.
        if (std::int64_t(length) == offset + size + 22) {
            unsigned char header[4];
            // An empty archive has no directory. Otherwise the directory must have room for one
            // header, which takes at least 46 bytes, and begin with a header's signature.
            if (entries == 0)
                complete = size == 0;
            else
                complete = size >= 46 && readExactly(fd, off_t(offset), header, 4) &&
                           littleEndian(header, 4) == 0x02014b50;
        }
    }
    ::close(fd);
    return complete;
}

} // namespace

// The same text is sent in requests and compared with the scope in replies, so changing it breaks
// both.
QString fileScopeName(FileScope scope)
{
    return scope == FileScope::shared ? QStringLiteral("shared") : QStringLiteral("workspace");
}

// The path rule for requests and replies alike. It returns the path unchanged or throws; nothing
// is normalised, so a result can be compared directly with a path the server sends back. The empty
// path stands for the root and passes only where the caller allows it.
QString validateRelativePath(const QString &path, bool allowEmpty)
{
    if (path.isEmpty()) {
        if (allowEmpty)
            return QString();
        refuse(kInvalidPath);
    }
    // The length counts UTF-16 code units, not bytes: 1024 pass, 1025 do not.
    if (path.size() > 1024 || path.startsWith(QLatin1Char('/')) ||
        path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        refuse(kInvalidPath);
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() > 32)
        refuse(kInvalidPath);
    // "a//b" and "a/" split into an empty segment and are refused. "." and ".." are refused
    // because they would give one file several names or lead out of the pool.
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            refuse(kInvalidPath);
    }
    return path;
}

HttpComputerFileService::HttpComputerFileService(const QString &accessToken,
                                                 const ControlPlaneSettings &settings,
                                                 FileServiceOptions options)
    : m_options(std::move(options))
{
    const auto base = http::validatedHttpsBase(settings.baseUrl);
    if (!base)
        throw ControlPlaneException(QStringLiteral("Enter a valid HTTPS Orvo server URL."));
    m_base = *base;
    QSslConfiguration tls = control_plane::trustedTls(settings.trustedCaPem);
    m_token = text::trimmed(accessToken);
    if (m_token.isEmpty())
        throw ControlPlaneException(QStringLiteral("Sign in to Orvo before browsing files."));
    // Dependencies that the caller left empty get the real ones. This must come before the
    // transport is built, since that dereferences the clock.
    if (!m_options.clock)
        m_options.clock = &Clock::system();
    if (!m_options.streamedFiles)
        m_options.streamedFiles = StreamedFiles::real();
    if (!m_options.fileSystem)
        m_options.fileSystem = FileSystem::real();
    if (!m_options.randomBytes)
        m_options.randomBytes = [](int count) { return crypto::secureRandomBytes(count); };
    m_transport = std::make_unique<http::HttpTransport>(std::move(tls), *m_options.clock);
}

HttpComputerFileService::~HttpComputerFileService() = default;

void HttpComputerFileService::close()
{
    m_transport->close();
}

QString HttpComputerFileService::folderZipName(const RemoteFileEntry &entry)
{
    return entry.name + QStringLiteral(".zip");
}

// The path is copied into the function for the worker, which must not refer to this coroutine's
// frame.
QCoro::Task<bool> HttpComputerFileService::isCompleteZip(QString path)
{
    auto step =
        onPool(fileIoPool(), std::function<bool()>([path] { return isCompleteZipNow(path); }));
    co_return co_await step;
}

QUrl HttpComputerFileService::endpoint(const QString &botId, const QString &suffix,
                                       const form::QueryPairs &query) const
{
    return http::endpointUrl(m_base, control_plane::computerPath(botId) + suffix, query);
}

http::HeaderList HttpComputerFileService::headers(const QByteArray &accept) const
{
    return {
        {"accept", accept},
        {"authorization", "Bearer " + m_token.toUtf8()},
        // Caps and the length check count the bytes on the wire.
        {"accept-encoding", "identity"},
    };
}

// Sends one request and returns the body of a successful reply held in memory; everything else
// becomes a ControlPlaneException. `large` moves the exchange to the network thread, and file
// downloads use it. Folder archives do not come through here because their bodies are streamed.
QCoro::Task<QByteArray> HttpComputerFileService::send(QByteArray method, QString botId,
                                                      QString suffix, form::QueryPairs query,
                                                      QByteArray accept,
                                                      std::optional<QByteArray> body, bool large)
{
    http::Request call;
    call.method = method;
    call.url = endpoint(botId, suffix, query);
    call.headers = headers(accept);
    if (body) {
        call.headers.append(
            qMakePair(QByteArray("content-type"), QByteArray("application/json; charset=utf-8")));
        call.body = std::move(body);
    }
    call.timeouts =
        http::Timeouts{m_options.limits.responseMillis, std::nullopt, m_options.limits.chunkMillis};
    // The cap applies to the reply of every call made here, JSON as well as file contents.
    call.maxBodyBytes = m_options.limits.bufferedBytes;
    http::Response response;
    try {
        if (large)
            response = co_await m_transport->sendOnNetworkThread(std::move(call));
        else
            response = co_await m_transport->send(std::move(call));
    } catch (const http::TransportError &error) {
        // An oversized body has its own sentence, as checking the connection would not help.
        if (error.kind() == http::FailureKind::bodyTooLarge)
            throw ControlPlaneException(
                QString::fromUtf8("The server response exceeds Orvo’s 10 MB limit."));
        throw exchangeFailure(error.kind());
    } catch (const std::exception &) {
        throw exchangeFailure(http::FailureKind::other);
    }
    if (!isSuccess(response.status)) {
        // Full storage is recognised before the general case, which would reduce it to a sentence
        // chosen by status.
        if (auto full = storageFullException(response.status, response.body))
            throw *full;
        throw ControlPlaneException(control_plane::httpFallbackSentence(response.status),
                                    response.status, serverErrorCode(response.body));
    }
    co_return std::move(response.body);
}

QCoro::Task<FileListing> HttpComputerFileService::list(QString botId, FileScope scope,
                                                       QString folderPath,
                                                       std::optional<QString> cursor)
{
    // Both checks run before anything is sent. The validated folder is used again to verify the
    // reply.
    const QString folder = validateRelativePath(folderPath, true);
    const QString bot = validatedFileBot(botId);
    form::QueryPairs query{{QStringLiteral("scope"), fileScopeName(scope)}};
    if (!folder.isEmpty())
        query.emplace_back(QStringLiteral("path"), folder);
    if (cursor && !cursor->isEmpty())
        query.emplace_back(QStringLiteral("cursor"), *cursor);
    const QByteArray body =
        co_await send("GET", bot, QStringLiteral("/files"), std::move(query), "application/json");
    // A listing may be megabytes of JSON: parsed and sorted on a worker.
    auto parsing = onPool(storeWorkPool(), std::function<FileListing()>([body, scope, folder] {
                              return parseListing(body, scope, folder);
                          }));
    co_return co_await parsing;
}

QCoro::Task<DownloadedFile> HttpComputerFileService::download(QString botId, FileScope scope,
                                                              RemoteFileEntry entry)
{
    if (entry.isDirectory())
        throw ControlPlaneException(QStringLiteral("Choose a file to download."));
    // Uses the size from the listing to refuse early. The file may have grown since, so the cap in
    // send() still applies to the bytes received.
    if (entry.size > m_options.limits.bufferedBytes)
        throw ControlPlaneException(QStringLiteral("Files must be 10 MB or smaller to download."));
    const QString path = validateRelativePath(entry.path, false);
    const QString bot = validatedFileBot(botId);
    form::QueryPairs query{{QStringLiteral("scope"), fileScopeName(scope)},
                           {QStringLiteral("path"), path}};
    QByteArray bytes = co_await send("GET", bot, QStringLiteral("/files/download"),
                                     std::move(query), "application/octet-stream", std::nullopt,
                                     true);
    co_return DownloadedFile{std::move(bytes)};
}

QCoro::Task<UploadedFile> HttpComputerFileService::upload(QString botId, FileScope scope,
                                                          QString targetPath, QByteArray bytes,
                                                          bool overwrite)
{
    const QString path = validateRelativePath(targetPath, false);
    if (bytes.size() > m_options.limits.bufferedBytes)
        throw ControlPlaneException(QStringLiteral("Files must be 10 MB or smaller."));
    const QString bot = validatedFileBot(botId);
    const std::int64_t size = bytes.size();
    // Base64 of ten megabytes is too much for one step of the UI thread.
    const QString scopeName = fileScopeName(scope);
    // The function owns copies of all it needs. `bytes` is implicitly shared, so that copy does
    // not duplicate the data.
    auto encoding =
        onPool(storeWorkPool(), std::function<QByteArray()>([bytes, scopeName, path, overwrite] {
                   Json body = Json::object();
                   body["scope"] = scopeName.toStdString();
                   body["path"] = path.toStdString();
                   // Base64 turns 3 bytes into 4 characters, so a file of 10,485,760 bytes becomes
                   // 13,981,016 characters. The size limit above applies to the file, not to this
                   // text.
                   body["content_base64"] = bytes.toBase64().toStdString();
                   body["overwrite"] = overwrite;
                   return json::dumpCompact(body);
               }));
    std::optional<QByteArray> body = co_await encoding;
    form::QueryPairs noQuery;
    const QByteArray reply = co_await send("POST", bot, QStringLiteral("/files/upload"),
                                           std::move(noQuery), "application/json", std::move(body));
    const Json decoded = decodedObject(reply);
    const Json &file = json::member(decoded, "file");
    const Json &sizeBack = json::member(file, "size");
    // The server must name the same path and the same number of bytes, or the upload counts as
    // failed although the request itself succeeded.
    if (!file.is_object() || json::stringOrNone(json::member(file, "path")) != path ||
        !json::isInteger(sizeBack) || json::toInt64(sizeBack) != size)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid upload result."));
    co_return UploadedFile{};
}

QCoro::Task<> HttpComputerFileService::deleteFile(QString botId, FileScope scope,
                                                  RemoteFileEntry entry)
{
    // Tests for a regular file rather than for "not a directory", so an entry of an unknown type
    // is refused too.
    if (!entry.isRegularFile())
        throw ControlPlaneException(QStringLiteral("Choose a regular file to delete."));
    const QString path = validateRelativePath(entry.path, false);
    const QString bot = validatedFileBot(botId);
    form::QueryPairs query{{QStringLiteral("scope"), fileScopeName(scope)},
                           {QStringLiteral("path"), path}};
    const QByteArray reply = co_await send("DELETE", bot, QStringLiteral("/files"),
                                           std::move(query), "application/json");
    const Json decoded = decodedObject(reply);
    // A successful status is not enough: the reply must confirm the deletion and repeat the scope
    // and path that were asked for.
    if (!json::isTrue(json::member(decoded, "deleted")) ||
        json::stringOrNone(json::member(decoded, "scope")) != fileScopeName(scope) ||
        json::stringOrNone(json::member(decoded, "path")) != path)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid file deletion result."));
}

// Runs in three stages: the request and its checks, the body into a temporary file, then
// verification and rename. A failure at any stage after the subscription is kept, the temporary
// file is removed, and the failure is finally translated into a sentence. `reading` and
// `cancel->cancelled` choose that sentence.
QCoro::Task<> HttpComputerFileService::downloadFolderZip(
    QString botId, FileScope scope, RemoteFileEntry entry, QString destinationPath,
    std::shared_ptr<CancellationSignal> cancellation, FolderZipProgress progress)
{
    if (!entry.isDirectory())
        throw ControlPlaneException(QStringLiteral("Choose a folder to download."));
    const QString path = validateRelativePath(entry.path, false);
    const QString bot = validatedFileBot(botId);
    const FileServiceLimits limits = m_options.limits;
    const std::shared_ptr<StreamedFiles> files = m_options.streamedFiles;
    const std::shared_ptr<FileSystem> fileSystem = m_options.fileSystem;

    // The trigger aborts the request in flight; the caller's signal fires it.
    struct Cancel {
        std::shared_ptr<CancellationSignal> trigger = std::make_shared<CancellationSignal>();
        bool cancelled = false;
    };
    // Shared with the callback, which then never refers to this coroutine's frame.
    const auto cancel = std::make_shared<Cancel>();
    int subscription = 0;
    if (cancellation) {
        subscription = cancellation->subscribe([cancel] {
            cancel->cancelled = true;
            cancel->trigger->cancel();
        });
    }
    // Can be called twice: the exchange sets the subscription to 0, so the second call does
    // nothing. That lets the clean-up call it whether or not the body was finished.
    const auto stopListening = [&] {
        if (cancellation && subscription)
            cancellation->unsubscribe(std::exchange(subscription, 0));
    };

    http::Request call;
    call.method = "GET";
    call.url =
        endpoint(bot, QStringLiteral("/files/download"),
                 {{QStringLiteral("scope"), fileScopeName(scope)}, {QStringLiteral("path"), path}});
    call.headers = headers("application/zip");
    call.timeouts =
        http::Timeouts{limits.folderResponseMillis, std::nullopt, limits.folderChunkMillis};

    std::unique_ptr<http::ResponseStream> stream;
    std::unique_ptr<StreamedFile> file;
    QString temporary;
    bool created = false;
    bool reading = false;
    std::exception_ptr failure;
    try {
        stream = co_await m_transport->openStream(std::move(call), cancel->trigger);
        if (!isSuccess(stream->status())) {
            // The body of a refusal is read up to a limit, enough for the server's code and
            // message without taking in an endless reply.
            const QByteArray prefix =
                co_await stream->readPrefix(limits.errorBodyBytes, limits.chunkMillis);
            throw folderZipError(stream->status(), prefix);
        }
        const std::optional<std::int64_t> total = stream->contentLength();
        // Stops before a file is created when the stated length is already too large. Without a
        // stated length, the count in writeArchivePiece() enforces the same limit.
        if (total && *total > limits.folderZipBytes)
            throw folderTooLarge();
        temporary = temporaryArchivePath(destinationPath, m_options.randomBytes(4));
        file = co_await files->createExclusive(temporary);
        // Set only after the exclusive creation succeeded, so the clean-up never removes a file
        // that another program made under that name.
        created = true;
        if (progress)
            progress(0, total);
        reading = true;
        // Lives in this frame, and the sink holds a plain pointer to it. That holds because
        // readBody() is awaited here, before `write` goes out of scope.
        ArchiveWrite write{file.get(), progress, total, limits.folderZipBytes, limits.flushBytes};
        ArchiveWrite *writing = &write;
        const http::ResponseStream::Sink sink = [writing](QByteArray piece) {
            return writeArchivePiece(writing, std::move(piece));
        };
        co_await stream->readBody(sink, limits.folderChunkMillis);
        stream.reset();
        // The body may end normally although the signal fired, so the flag is tested as well.
        if (cancel->cancelled)
            throw FolderZipCancelled{};
        // A cancel from now on comes after the whole body: the download goes on.
        stopListening();
        // A stated length must match the count: 1000 announced and 900 received is an
        // interruption.
        if (total && *total != write.received)
            refuse(kZipInterrupted);
        // Closed before the check, which opens the file anew by its path, and before the rename.
        co_await file->close();
        file.reset();
        // Finds a cut-off body even when the server stated no length to compare with.
        const bool complete = co_await isCompleteZip(temporary);
        if (!complete)
            refuse(kZipInterrupted);
        co_await fileSystem->rename(temporary, destinationPath);
        co_return;
    } catch (...) {
        // C++ does not allow co_await inside a handler, so the exception is kept and the clean-up
        // runs after it.
        failure = std::current_exception();
    }

    // Clean-up; its own failures are ignored.
    stopListening();
    // Aborts what is left of the request. This fires the inner trigger alone and leaves
    // `cancelled` as it was, so a failure is not mistaken below for the user's cancellation.
    cancel->trigger->cancel();
    stream.reset();
    // The file object goes before the removal, so nothing holds the temporary file through it any
    // more.
    file.reset();
    if (created) {
        try {
            const bool exists = co_await fileExists(fileSystem, temporary);
            if (exists)
                co_await fileSystem->remove(temporary);
        } catch (...) {
            ignoreFailure("removing the temporary file of a failed folder download");
        }
    }

    try {
        // Raised again so that the handlers can sort it by type. A ControlPlaneException already
        // has its finished sentence and passes unchanged; in the handlers after it, a cancellation
        // comes before other explanations, because aborting the request itself causes errors.
        std::rethrow_exception(failure);
    } catch (const FolderZipCancelled &) {
        refuse(kZipCancelled);
    } catch (const ControlPlaneException &) {
        throw;
    } catch (const http::TransportError &error) {
        if (cancel->cancelled)
            refuse(kZipCancelled);
        // Once the body has started, a timeout counts as an interruption; before that, it means
        // the server was slow to prepare the archive.
        if (reading)
            refuse(kZipInterrupted);
        if (error.kind() == http::FailureKind::timedOut)
            refuse(kZipSlow);
        throw exchangeFailure(error.kind());
    } catch (const FileSystemError &) {
        if (cancel->cancelled)
            refuse(kZipCancelled);
        refuse(kZipSaveFailure);
    } catch (const std::exception &) {
        if (cancel->cancelled)
            refuse(kZipCancelled);
        if (reading)
            refuse(kZipInterrupted);
        refuse(kRequestFailure);
    }
}

} // namespace orvo
