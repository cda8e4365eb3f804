/*
 * Serves a small file API from memory, as the handler of a FakeControlPlane. Each request is split
 * into bot, scope and path, and routed to a listing, download, upload or removal. All of them work
 * on the same file map and folder set, keyed "<bot>/<scope>/<path>", so an upload shows in the
 * next listing and a test can seed or inspect the same state directly. Requests outside these
 * routes are left to the server's own scripted replies.
 */
#include "support/file_api_fixture.h"

#include "core/json.h"
#include "support/office_zip_writer.h"

#include <QUrl>

namespace orvo::test {
namespace {

// "docs/a.txt" gives "docs", and "a.txt" gives an empty string, which stands for the root and ends
// the loop in addFolder.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// A JSON string of `value`, quoted and escaped.
QByteArray jsonString(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    // Going byte by byte is sound because the characters escaped here are ASCII, and bytes of
    // longer UTF-8 sequences are 0x80 or above. The unsigned casts matter: with a signed char
    // those bytes would be negative and be taken for control characters.
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += "\\u00";
            out += QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

ScriptedReply jsonReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

ScriptedReply notFound()
{
    return ScriptedReply::json(404, R"({"error":{"code":"not_found","message":"No such file."}})");
}

} // namespace

// The first pair with the key wins, and pairs without "=" are skipped. "cursor=" yields an empty
// string, while a missing key yields nullopt. The key is compared as sent, without decoding.
std::optional<QString> queryValue(const QByteArray &query, const QByteArray &key)
{
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0 || pair.left(equals) != key)
            continue;
        QByteArray value = pair.mid(equals + 1);
        // Must come before percent-decoding, or an encoded plus would turn into a space too:
        // "a+b%2Bc" becomes "a b+c".
        value.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
    }
    return std::nullopt;
}

QString FileApiFixture::poolOf(const QString &bot, const QString &scope) const
{
    return (m_sharedAcrossBots && scope == QLatin1String("shared") ? QStringLiteral("*") : bot) +
           QLatin1Char('/') + scope;
}

FileApiFixture::FileApiFixture(FakeControlPlane &server)
{
    // The handler keeps a bare `this`, so the fixture must outlive the requests the server still
    // hands to it.
    server.setHandler([this](const RecordedRequest &request) { return answer(request); });
}

// Adds the missing parents as well: "a/b/c" inserts "a/b/c", "a/b" and "a". An empty path inserts
// nothing, as the root needs no entry.
void FileApiFixture::addFolder(const QString &bot, const QString &scope, const QString &path)
{
    for (QString folder = path; !folder.isEmpty(); folder = parentOf(folder))
        m_folders.insert(poolOf(bot, scope) + QLatin1Char('/') + folder);
}

void FileApiFixture::addFile(const QString &bot, const QString &scope, const QString &path,
                             const QByteArray &bytes)
{
    addFolder(bot, scope, parentOf(path));
    m_files.insert(poolOf(bot, scope) + QLatin1Char('/') + path, bytes);
}

bool FileApiFixture::hasFile(const QString &bot, const QString &scope, const QString &path) const
{
    return m_files.contains(poolOf(bot, scope) + QLatin1Char('/') + path);
}

// Empty for a missing file as for an empty one; hasFile tells them apart.
QByteArray FileApiFixture::fileBytes(const QString &bot, const QString &scope,
                                     const QString &path) const
{
    return m_files.value(poolOf(bot, scope) + QLatin1Char('/') + path);
}

// Gives 1 for a file, the number of files at any depth for a folder, and nullopt when the path is
// neither. The root counts as existing even when empty.
std::optional<int> FileApiFixture::filesAt(const QString &bot, const QString &scope,
                                           const QString &path) const
{
    const QString pool = poolOf(bot, scope) + QLatin1Char('/');
    if (m_files.contains(pool + path))
        return 1;
    if (!path.isEmpty() && !m_folders.contains(pool + path))
        return std::nullopt;
    // The closing slash keeps "docs" from counting the files of "docs2".
    const QString inside = path.isEmpty() ? pool : pool + path + QLatin1Char('/');
    int count = 0;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        count += it.key().startsWith(inside) ? 1 : 0;
    return count;
}

std::optional<ScriptedReply> FileApiFixture::answer(const RecordedRequest &request)
{
    static const QByteArray prefix = "/v1/computers/";
    if (!request.path.startsWith(prefix))
        return std::nullopt;
    const QByteArray rest = request.path.mid(prefix.size());
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    // Decoded only after the split at the first slash, so an encoded slash stays part of the bot's
    // name.
    const QString bot = QString::fromUtf8(QByteArray::fromPercentEncoding(rest.left(slash)));
    const QByteArray route = rest.mid(slash);
    const QString scope = queryValue(request.query, "scope").value_or(QString());
    const QString path = queryValue(request.query, "path").value_or(QString());
    // Comes before the pool is worked out, because an upload names its scope and path in the JSON
    // body and not in the query.
    if (route == "/files/upload" && request.method == "POST")
        return upload(bot, request.body);
    const QString pool = poolOf(bot, scope);
    if (route == "/files" && request.method == "GET")
        return listing(pool, scope, path, queryValue(request.query, "cursor"));
    if (route == "/files/download" && request.method == "GET")
        return download(pool, path);
    if (route == "/files" && request.method == "DELETE")
        return remove(pool, scope, path);
    return std::nullopt;
}

// Pages through the direct children of a folder, directories before files. The cursor is an index
// into the matches, which are gathered anew for each page, so it keeps its meaning only while the
// folder is unchanged between pages.
ScriptedReply FileApiFixture::listing(const QString &pool, const QString &scope,
                                      const QString &folder,
                                      const std::optional<QString> &cursor) const
{
    if (!folder.isEmpty() && !m_folders.contains(pool + QLatin1Char('/') + folder))
        return notFound();
    const QString base = pool + QLatin1Char('/');
    // Only the page's entries become JSON: a folder of a hundred thousand files is listed in
    // pages, and building every entry for each page made the fake the slowest part of a test.
    struct Match {
        QString path;
        const char *type;
        qint64 size;
    };
    std::vector<Match> matches;
    const auto addEntry = [&](const QString &key, const char *type, qint64 size) {
        if (!key.startsWith(base))
            return;
        QString path = key.mid(base.size());
        // Drops entries that lie deeper: for "docs", "docs/a.txt" stays and "docs/old/b.txt" does
        // not.
        if (parentOf(path) != folder)
            return;
        matches.push_back({std::move(path), type, size});
    };
    for (const QString &key : m_folders)
        addEntry(key, "directory", 0);
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        addEntry(it.key(), "file", it.value().size());
    const int total = int(matches.size());
    // toInt gives 0 for a cursor that is no number, so such a request gets the first page.
    const int start = cursor ? cursor->toInt() : 0;
    // With a page size of 2 and 5 entries, the pages start at 0, 2 and 4, and the next cursors are
    // "2", "4" and null. A size of 0 or less lists everything at once.
    const int count = m_pageSize > 0 ? m_pageSize : total;
    // Written as text: a page of 25,000 entries built as JSON objects, copied into the reply and
    // written out was most of a large-folder test's time under the sanitizers.
    QByteArray text = "{\"scope\":" + jsonString(scope) + ",\"path\":" + jsonString(folder) +
                      ",\"entries\":[";
    for (int i = std::max(0, start); i < total && i < start + count; ++i) {
        const Match &match = matches[std::size_t(i)];
        if (i > std::max(0, start))
            text += ',';
        text += "{\"name\":" +
                jsonString(match.path.mid(match.path.lastIndexOf(QLatin1Char('/')) + 1)) +
                ",\"path\":" + jsonString(match.path) + ",\"type\":\"" + match.type +
                "\",\"size\":" + QByteArray::number(match.size) +
                ",\"modified_at\":\"2026-03-02T10:15:00Z\"}";
    }
    text += "],\"next_cursor\":";
    text += start + count < total ? "\"" + QByteArray::number(start + count) + "\"" : "null";
    text += '}';
    return ScriptedReply::json(200, text);
}

// A file is sent as its bytes, a folder as a zip of the files below it, and anything else gets
// 404.
ScriptedReply FileApiFixture::download(const QString &pool, const QString &path) const
{
    const QString key = pool + QLatin1Char('/') + path;
    if (const auto file = m_files.constFind(key); file != m_files.cend()) {
        ScriptedReply reply;
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        // Sent piece by piece as the socket drains, as a file server sends a file: encrypting a
        // ten-megabyte body in one write would hold the thread this fake shares with the client.
        const QByteArray bytes = *file;
        reply.streamedBytes = bytes.size();
        // The lambda holds its own reference to the bytes, so the file may be replaced or removed
        // while the answer is still going out.
        reply.streamed = [bytes](qint64 offset, qint64 count) { return bytes.mid(offset, count); };
        return reply;
    }
    if (!m_folders.contains(key))
        return notFound();
    std::vector<std::pair<QByteArray, QByteArray>> files;
    const QString inside = key + QLatin1Char('/');
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        // Entry names are relative to the folder: "docs/old/b.txt" downloaded through "docs"
        // becomes "old/b.txt". Subfolders without files leave no trace in the archive.
        if (it.key().startsWith(inside))
            files.emplace_back(it.key().mid(inside.size()).toUtf8(), it.value());
    }
    ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/zip"}};
    reply.body = writeZip(files);
    if (m_archivePieces > 1) {
        // The + 1 keeps the count within m_archivePieces: 100 bytes in 4 pieces are cut by 26 into
        // 26, 26, 26 and 22. Once `chunks` is filled, the server sends those instead of the body.
        const qsizetype piece = std::max<qsizetype>(1, reply.body.size() / m_archivePieces + 1);
        for (qsizetype at = 0; at < reply.body.size(); at += piece)
            reply.chunks.append(reply.body.mid(at, piece));
        reply.chunkDelayMs = m_archiveDelayMs;
    }
    return reply;
}

// The checks run in a fixed order: unreadable JSON gets 400, then a full store 507, then an
// existing file 409. A refused upload changes no file.
ScriptedReply FileApiFixture::upload(const QString &bot, const QByteArray &body)
{
    const auto decoded = json::parseObject(body);
    if (!decoded)
        return ScriptedReply::json(400, R"({"error":{"code":"bad_request"}})");
    const QString scope = json::stringOrNone(json::member(*decoded, "scope")).value_or(QString());
    const QString path = json::stringOrNone(json::member(*decoded, "path")).value_or(QString());
    const QByteArray bytes = QByteArray::fromBase64(
        QByteArray::fromStdString(json::stringOrNone(json::member(*decoded, "content_base64"))
                                      .value_or(QString())
                                      .toStdString()));
    const bool overwrite = json::isTrue(json::member(*decoded, "overwrite"));
    // Recorded before the quota and conflict checks, so a test sees refused attempts too.
    m_uploads.append({path, overwrite});
    if (m_quota) {
        // The quota spans the files of all pools, and reaching it exactly is allowed: with a quota
        // of 100 and 60 stored, 40 more bytes fit and 41 are refused.
        qint64 stored = bytes.size();
        for (const QByteArray &file : std::as_const(m_files))
            stored += file.size();
        if (stored > *m_quota)
            return ScriptedReply::json(
                507, R"({"error":{"code":"storage_full","message":"Your storage is full."}})");
    }
    if (!overwrite && hasFile(bot, scope, path))
        return ScriptedReply::json(409, R"({"error":{"code":"file_exists"}})");
    addFile(bot, scope, path, bytes);
    Json reply = Json::object();
    reply["file"] = Json::object();
    reply["file"]["path"] = path.toStdString();
    reply["file"]["size"] = bytes.size();
    return jsonReply(200, reply);
}

// Removes single files only: a folder's path gets 404, and the parent folders stay listed after
// their last file has gone.
ScriptedReply FileApiFixture::remove(const QString &pool, const QString &scope, const QString &path)
{
    if (m_files.remove(pool + QLatin1Char('/') + path) == 0)
        return notFound();
    Json reply = Json::object();
    reply["deleted"] = true;
    reply["scope"] = scope.toStdString();
    reply["path"] = path.toStdString();
    return jsonReply(200, reply);
}

} // namespace orvo::test
