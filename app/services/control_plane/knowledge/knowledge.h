#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Knowledge sources (folders and files the account's bots may consult, and chat attachments added
// to knowledge) and the citations of indexed documents in bot replies. The readers are strict: the
// first bad field rejects the whole value with a ControlPlaneException without status or code.
namespace orvo {

struct KnowledgeSourceReference {
    QString id;                   // lower-case UUID
    QString name;                 // 1 to 80 code points, no control character
    QString scope;                // "workspace" or "shared"
    std::optional<QString> botId; // set exactly for workspace sources; not held to the bot id rule
    // Relative to the workspace or shared root; empty for the root folder. It may hold control
    // characters other than NUL, so whatever shows it must escape control and bidirectional
    // characters first.
    QString path;
    QString targetKind = QStringLiteral("folder"); // "folder" or "file"
    bool enabled = false;
    QString referenceKind = QStringLiteral("path"); // "path" or "attachment"
    std::optional<QString> status; // "idle", "queued", "processing", "ready", "partial", "failed"
    std::optional<QString> errorCode;
    std::optional<std::int64_t> documentCount;
    std::optional<std::int64_t> indexedCount;
    std::optional<std::int64_t> chunkCount;
    std::optional<Instant> lastScanAt; // UTC
    std::optional<Instant> lastIndexedAt;

    // A chat attachment added to knowledge: labelled "Chat attachment", shown without a path.
    bool isAttachmentReference() const;

    // Fails with "The Orvo server returned an invalid Knowledge source.".
    static KnowledgeSourceReference fromJson(const Json &value);

    bool operator==(const KnowledgeSourceReference &other) const = default;
};

// The document behind one citation, as the server indexed it.
struct KnowledgeCitationMetadata {
    static constexpr std::int64_t kMaxBytes = 10'485'760;

    QString filename; // a base name: 1 to 255 code points, no "/", "\" or control character
    std::int64_t sizeBytes = 0;
    QString sha256; // lower-case hexadecimal
    // An object with some of "page", "sheet", "line_start", "line_end", "paragraph", "ocr".
    std::shared_ptr<const Json> location;

    // "Page 3", "Scanned page 3", "Sheet S · Lines 4–9", "Line 4", "Paragraph 2", or none.
    std::optional<QString> locationLabel() const;
    // The cited page of a PDF (by file name), else none.
    std::optional<std::int64_t> initialPdfPage() const;

    // Fails with "The Orvo server returned invalid document citation metadata.".
    static KnowledgeCitationMetadata fromJson(const Json &value);
};

// Citation links in bot replies: "orvo://source/" and a lower-case UUID, nothing around them.
class KnowledgeCitationLink {
public:
    KnowledgeCitationLink() = delete;
    // The citation id when the whole text is a citation link, else none.
    static std::optional<QString> parse(const QString &text);
};

// The downloaded bytes when they are exactly the document that was indexed (size and SHA-256);
// otherwise fails with "This document changed or is no longer available from its source." and the
// code "citation_changed". Hashes up to 10 MiB: run it off the UI thread.
QByteArray verifyKnowledgeCitationBytes(const KnowledgeCitationMetadata &metadata,
                                        QByteArray bytes);

// What the file pages need: list the sources, create one, add a chat attachment to knowledge.
class KnowledgeSourceGateway {
public:
    virtual ~KnowledgeSourceGateway() = default;

    // At most 20, in the server's order.
    virtual QCoro::Task<QList<KnowledgeSourceReference>> listKnowledgeSources() = 0;
    // A workspace source names its bot; a shared one names none. `name` is sent trimmed.
    virtual QCoro::Task<KnowledgeSourceReference>
    createKnowledgeSource(std::optional<QString> botId, QString name, QString path, QString scope,
                          QString targetKind) = 0;
    // True when the attachment already was a knowledge source.
    virtual QCoro::Task<bool> addAttachmentToKnowledge(QString botId, QString attachmentId) = 0;
};

// The knowledge section of the account settings: also switches, removes and re-indexes sources.
class KnowledgeSourceManagementGateway : public KnowledgeSourceGateway {
public:
    virtual QCoro::Task<KnowledgeSourceReference> updateKnowledgeSource(QString sourceId,
                                                                        bool enabled) = 0;
    virtual QCoro::Task<> removeKnowledgeSource(QString sourceId) = 0;
    virtual QCoro::Task<KnowledgeSourceReference> reindexKnowledgeSource(QString sourceId) = 0;
};

// Opening a citation: its metadata, then the document's bytes (check them with
// verifyKnowledgeCitationBytes before showing them).
class KnowledgeCitationGateway {
public:
    virtual ~KnowledgeCitationGateway() = default;

    virtual QCoro::Task<KnowledgeCitationMetadata> getKnowledgeCitation(QString botId,
                                                                        QString citationId) = 0;
    // At most 10 MiB.
    virtual QCoro::Task<QByteArray> downloadKnowledgeCitation(QString botId,
                                                              QString citationId) = 0;
};

namespace knowledge {

// 1 to 80 code points without a control character (below 32, or 127).
bool isSourceName(const QString &name);

// True when `path` is relative and clean for the target kind: at most 2048 UTF-16 units, no leading
// "/", no "\" or NUL, no empty, "." or ".." segment; empty only for a folder.
bool isRelativeSourcePath(const QString &path, const QString &targetKind);

} // namespace knowledge
} // namespace orvo
