#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// A bot's memory on the server: sources (notes kept in versions) in one of two scopes, "private"
// or "account_shared", and the index the server builds from them. The readers are strict: a value
// that is no object fails with "The Orvo server returned invalid <noun>.", any other fault with the
// record's own sentence; none has a status or code.
namespace orvo {

struct MemorySource {
    QString id;         // lower-case UUID
    QString visibility; // "private" or "account_shared"
    QString sourceType;
    std::optional<std::int64_t> version; // at least 1
    bool forgotten = false;
    QString title;
    QString content;
    Instant updatedAt;

    // Noun "memory source"; dates fail with "The Orvo server returned invalid memory source date.".
    static MemorySource fromJson(const Json &value);

    bool operator==(const MemorySource &other) const = default;
};

// One page of a scope's sources (at most 50). A page is refused when its cursor repeats
// `sentCursor` or when it holds a source of another scope than `visibility`.
struct MemorySourcePage {
    QList<MemorySource> sources;
    std::optional<QString> nextCursor; // as sent; a UUID

    static MemorySourcePage fromJson(const Json &value, const std::optional<QString> &sentCursor,
                                     const QString &visibility);
};

struct MemoryIndexStatus {
    QString scope;  // "private" or "account_shared"
    QString status; // "idle", "queued", "building", "ready", "failed", "deleting", "unavailable"

    static MemoryIndexStatus fromJson(const Json &value);

    bool operator==(const MemoryIndexStatus &other) const = default;
};

// The source (and version) that a search hit cites.
struct MemorySourceReference {
    QString sourceId; // lower-case UUID
    std::int64_t version = 1;
    QString title;

    static MemorySourceReference fromJson(const Json &value);

    bool operator==(const MemorySourceReference &other) const = default;
};

struct MemorySearchHit {
    QString text;
    QList<MemorySourceReference> sourceRefs; // 1 to 10

    static MemorySearchHit fromJson(const Json &value);
};

struct MemorySearchResult {
    QString status;              // the index states, "partial" or "truncated"
    QList<MemorySearchHit> hits; // at most 10

    static MemorySearchResult fromJson(const Json &value);
};

// A created or edited source, with the index status of its scope after the change.
struct MemorySourceMutation {
    MemorySource source;
    MemoryIndexStatus index;

    // Fails with "The Orvo server returned memory status for another scope." when the index is
    // not the source's scope.
    static MemorySourceMutation fromJson(const Json &value);
};

struct MemoryForgetResult {
    bool forgotten = false;
    QString sourceId; // lower-case UUID
    MemoryIndexStatus index;

    static MemoryForgetResult fromJson(const Json &value);
};

struct MemorySourceVersion {
    std::int64_t version = 1;
    QString title;
    QString content;
    Instant createdAt;

    static MemorySourceVersion fromJson(const Json &value);
};

struct MemorySourceHistory {
    QString sourceId; // lower-case UUID
    bool forgotten = false;
    QList<MemorySourceVersion> versions; // at most 50

    // Fails with "The Orvo server returned invalid memory source history.".
    static MemorySourceHistory fromJson(const Json &value);
};

// The bot memory dialog's operations. Visibilities are "private" or "account_shared" (else "The
// memory scope is invalid."); source ids and cursors are UUIDs, sent lower-cased. Every reply must
// concern the source and scope asked for.
class MemoryGateway {
public:
    virtual ~MemoryGateway() = default;

    // 50 a page; `cursor` is the previous page's nextCursor.
    virtual QCoro::Task<MemorySourcePage> listMemorySources(QString botId, bool includeForgotten,
                                                            QString visibility,
                                                            std::optional<QString> cursor) = 0;
    virtual QCoro::Task<MemoryIndexStatus> getMemoryStatus(QString botId, QString visibility) = 0;
    virtual QCoro::Task<MemoryIndexStatus> retryMemoryIndex(QString botId, QString visibility) = 0;
    virtual QCoro::Task<MemorySource> getMemorySource(QString botId, QString sourceId) = 0;
    // Up to 5 hits; the query is sent unchanged.
    virtual QCoro::Task<MemorySearchResult> searchMemory(QString botId, QString query,
                                                         QString visibility) = 0;
    // Without a title only "content" and "visibility" are sent.
    virtual QCoro::Task<MemorySourceMutation> createMemorySource(QString botId, QString content,
                                                                 std::optional<QString> title,
                                                                 QString visibility) = 0;
    // The title is always sent, also when empty; the visibility only checks the reply.
    virtual QCoro::Task<MemorySourceMutation> updateMemorySource(QString botId, QString sourceId,
                                                                 QString content, QString title,
                                                                 QString visibility) = 0;
    virtual QCoro::Task<MemoryForgetResult> forgetMemorySource(QString botId, QString sourceId,
                                                               QString visibility) = 0;
    virtual QCoro::Task<MemorySourceHistory> getMemorySourceHistory(QString botId,
                                                                    QString sourceId) = 0;
};

} // namespace orvo
