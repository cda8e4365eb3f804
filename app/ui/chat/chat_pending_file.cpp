#include "ui/chat/chat_pending_file.h"

#include "core/crypto.h"

#include <QtConcurrent/QtConcurrentRun>

namespace orvo {

std::shared_ptr<ChatFileDigest> ChatFileDigest::start(const QByteArray &bytes)
{
    auto digest = std::make_shared<ChatFileDigest>();
    // QByteArray is shared, not copied: the worker reads the same bytes the composer holds.
    digest->m_future = QtConcurrent::run([bytes] { return crypto::sha256Hex(bytes); });
    return digest;
}

std::shared_ptr<ChatFileDigest> ChatFileDigest::known(const QString &sha256Hex)
{
    auto digest = std::make_shared<ChatFileDigest>();
    QPromise<QString> promise;
    digest->m_future = promise.future();
    promise.start();
    promise.addResult(sha256Hex);
    promise.finish();
    return digest;
}

} // namespace orvo
