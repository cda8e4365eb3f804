#pragma once

#include "support/fake_control_plane.h"

#include <QByteArray>
#include <QMap>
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

    // Adds a file (and its folders) to a pool; `pool` is "<bot>/<scope>".
    void addFile(const QString &bot, const QString &scope, const QString &path,
                 const QByteArray &bytes);
    void addFolder(const QString &bot, const QString &scope, const QString &path);
    // Entries per listing page (all when 0).
    void setPageSize(int size) { m_pageSize = size; }

    bool hasFile(const QString &bot, const QString &scope, const QString &path) const;
    QByteArray fileBytes(const QString &bot, const QString &scope, const QString &path) const;

private:
    std::optional<ScriptedReply> answer(const RecordedRequest &request);
    ScriptedReply listing(const QString &pool, const QString &scope, const QString &folder,
                          const std::optional<QString> &cursor) const;
    ScriptedReply download(const QString &pool, const QString &path) const;
    ScriptedReply upload(const QString &pool, const QByteArray &body);
    ScriptedReply remove(const QString &pool, const QString &scope, const QString &path);

    QMap<QString, QByteArray> m_files; // "<bot>/<scope>/<path>"
    QSet<QString> m_folders;           // "<bot>/<scope>/<path>"
    int m_pageSize = 0;
};

} // namespace orvo::test
