#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

namespace orvo {

// The SHA-256 of one pending file's bytes, computed once on a worker thread as the file is
// accepted and shared by every snapshot of the file, so a draft save never hashes again.
class ChatFileDigest {
public:
    static std::shared_ptr<ChatFileDigest> start(const QByteArray &bytes);
    // A digest already known, as a restored draft names it.
    static std::shared_ptr<ChatFileDigest> known(const QString &sha256Hex);

    QFuture<QString> future() const { return m_future; }

private:
    QFuture<QString> m_future;
};

// One file waiting in the composer.
struct ChatPendingFile {
    QString filename;                    // 1 to 255 UTF-16 code units
    QByteArray bytes;                    // 1 to 10,485,760 bytes
    std::optional<QString> attachmentId; // once uploaded: never uploaded again
    std::optional<QString> uploadError;
    std::shared_ptr<ChatFileDigest> digest;
};

} // namespace orvo
