#pragma once

#include "support/fake_control_plane.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

// The file API of bots' computers, served by the fake control plane from an in-memory tree:
// listings (paged), file bytes, a real ZIP of a folder, upload and delete. For the file service's
// tests and for the file views that come after it.
namespace orvo::test {

// The decoded value of `key` in a form-encoded query ("+" is a space), or none.
std::optional<QString> queryValue(const QByteArray &query, const QByteArray &key);

class FileApiFixture {
public:
    // Takes over `server`'s handler; requests it does not know fall through to the server's own
    // scripts.
    explicit FileApiFixture(FakeControlPlane &server);
    // A tree answered through answer() by whoever serves it (the demo service).
    FileApiFixture() = default;

    // The reply to a file API request, none for any other request.
    std::optional<ScriptedReply> answer(const RecordedRequest &request);
    // The shared folder is one for the whole account: every bot's "shared" pool is the same.
    void setSharedAcrossBots(bool shared) { m_sharedAcrossBots = shared; }
    // Folder archives go out in `pieces` chunks `delayMs` apart, as a server zipping as it sends.
    void setArchivePacing(int pieces, int delayMs)
    {
        m_archivePieces = pieces;
        m_archiveDelayMs = delayMs;
    }

    // Adds a file (and its folders) to a pool; `pool` is "<bot>/<scope>".
    void addFile(const QString &bot, const QString &scope, const QString &path,
                 const QByteArray &bytes);
    void addFolder(const QString &bot, const QString &scope, const QString &path);
    // Entries per listing page (all when 0).
    void setPageSize(int size) { m_pageSize = size; }
    // Uploads that would take the stored bytes past `bytes` are refused with 507 "storage_full".
    void setQuota(std::optional<qint64> bytes) { m_quota = bytes; }
    // Uploads in the order received, as (path, overwrite).
    const QList<QPair<QString, bool>> &uploads() const { return m_uploads; }

    bool hasFile(const QString &bot, const QString &scope, const QString &path) const;
    QByteArray fileBytes(const QString &bot, const QString &scope, const QString &path) const;
    // The files at `path`: 1 for a file, those below it for a folder (all of the pool for ""),
    // none when there is nothing at the path.
    std::optional<int> filesAt(const QString &bot, const QString &scope, const QString &path) const;

private:
    QString poolOf(const QString &bot, const QString &scope) const;
    ScriptedReply listing(const QString &pool, const QString &scope, const QString &folder,
                          const std::optional<QString> &cursor) const;
    ScriptedReply download(const QString &pool, const QString &path) const;
    ScriptedReply upload(const QString &pool, const QByteArray &body);
    ScriptedReply remove(const QString &pool, const QString &scope, const QString &path);

    QMap<QString, QByteArray> m_files; // "<bot>/<scope>/<path>"
    QSet<QString> m_folders;           // "<bot>/<scope>/<path>"
    int m_pageSize = 0;
    std::optional<qint64> m_quota;
    bool m_sharedAcrossBots = false;
    int m_archivePieces = 0;
    int m_archiveDelayMs = 0;
    QList<QPair<QString, bool>> m_uploads;
};

} // namespace orvo::test
