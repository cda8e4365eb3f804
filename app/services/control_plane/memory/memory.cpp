/*
 * Reads the server's memory replies into records and refuses those that break the expected shape.
 * Each `fromJson` wraps its value in a `RecordReader` and pulls fields out through checked
 * getters; results that aren't stored are read for the check alone. Larger records are built from
 * smaller ones, so one bad nested entry fails the whole reply. Rules that span several values are
 * tested by hand: the paging flag against the cursor, and a source's scope against the one asked
 * for or reported.
 */
#include "services/control_plane/memory/memory.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/record_reader.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {
namespace {

using reply::RecordReader;

// Longest lists accepted, handed to `read.list`: sources in a page, hits in a search, references
// in a hit and versions in a history.
constexpr std::size_t kMaxPageSources = 50;
constexpr std::size_t kMaxHits = 10;
constexpr std::size_t kMaxSourceRefs = 10;
constexpr std::size_t kMaxVersions = 50;

const QStringList kScopes = {QStringLiteral("private"), QStringLiteral("account_shared")};
// Shared by index status and search replies; a new server status must be added here before replies
// that carry it are accepted.
const QStringList kIndexStatuses = {QStringLiteral("idle"),       QStringLiteral("queued"),
                                    QStringLiteral("building"),   QStringLiteral("ready"),
                                    QStringLiteral("failed"),     QStringLiteral("deleting"),
                                    QStringLiteral("unavailable")};

RecordReader memoryReader(const Json &value, const char *noun)
{
    return RecordReader(value, QString::fromLatin1(noun), RecordReader::Wording::memoryRecord);
}

// For fields whose value isn't kept: null and text pass, a number or an object doesn't.
bool nullOrString(const Json &value)
{
    return value.is_null() || value.is_string();
}

} // namespace

MemorySource MemorySource::fromJson(const Json &value)
{
    const RecordReader read = memoryReader(value, "memory source");
    MemorySource source;
    source.id = read.lowerUuid("id");
    source.visibility = read.among("visibility", kScopes);
    source.sourceType = read.nonEmptyString("source_type");
    // Optional here, while `MemorySourceReference` and `MemorySourceVersion` demand a version.
    source.version = read.optionalInteger("version", 1);
    if (read.has("forgotten"))
        source.forgotten = read.boolean("forgotten"); // null is no boolean
    source.title = read.string("title");
    source.content = read.string("content");
    read.object("provenance");
    const QString dateNoun = QStringLiteral("memory source date");
    // `created_at` must read as a timestamp although just `updated_at` is kept.
    reply::memoryTimestamp(read["created_at"], dateNoun);
    source.updatedAt = reply::memoryTimestamp(read["updated_at"], dateNoun);
    return source;
}

MemorySourcePage MemorySourcePage::fromJson(const Json &value,
                                            const std::optional<QString> &sentCursor,
                                            const QString &visibility)
{
    const RecordReader read = memoryReader(value, "memory source list");
    const Json &sources = read.list("sources", kMaxPageSources);
    const bool truncated = read.boolean("truncated");
    MemorySourcePage page;
    // A null cursor marks the last page; otherwise it must be a UUID, and it is kept in the
    // server's spelling.
    if (!read["next_cursor"].is_null()) {
        page.nextCursor = read.string("next_cursor");
        read.require(isUuid(*page.nextCursor));
    }
    // Both signs of a further page must agree: `truncated` true with a null cursor, or false with
    // a cursor, is refused.
    read.require(truncated == page.nextCursor.has_value());
    // A cursor that names the page just read would loop a caller that follows it.
    if (sentCursor && page.nextCursor)
        read.require(page.nextCursor->toLower() != sentCursor->toLower());
    for (const Json &entry : sources)
        page.sources.append(MemorySource::fromJson(entry));
    // `MemorySource::fromJson` accepts either scope, so the one asked for is enforced here. A
    // single `account_shared` entry in a page asked for as `private` fails the page, not just that
    // entry.
    for (const MemorySource &source : page.sources) {
        if (source.visibility != visibility)
            throw ControlPlaneException(
                QStringLiteral("The Orvo server returned a memory from another scope."));
    }
    return page;
}

MemoryIndexStatus MemoryIndexStatus::fromJson(const Json &value)
{
    const RecordReader read = memoryReader(value, "memory index status");
    MemoryIndexStatus index;
    index.scope = read.among("scope", kScopes);
    // Checked but not kept, like the remaining fields apart from `status`.
    read.among("state", {QStringLiteral("active"), QStringLiteral("deleting")});
    index.status = read.among("status", kIndexStatuses);
    read.integer("revision", 0);
    // The smallest 64-bit integer as the bound leaves the value open below, while `revision` above
    // can't be negative.
    read.optionalInteger("indexed_revision", std::numeric_limits<std::int64_t>::min());
    read.require(nullOrString(read["generation_id"]) && nullOrString(read["error_code"]));
    return index;
}

MemorySourceReference MemorySourceReference::fromJson(const Json &value)
{
    const RecordReader read = memoryReader(value, "memory citation");
    MemorySourceReference reference;
    reference.sourceId = read.lowerUuid("source_id");
    read.nonEmptyString("source_type");
    reference.version = read.integer("version", 1);
    reference.title = read.string("title");
    return reference;
}

MemorySearchHit MemorySearchHit::fromJson(const Json &value)
{
    const RecordReader read = memoryReader(value, "memory search result");
    read.among("kind", {QStringLiteral("fact"), QStringLiteral("episode"), QStringLiteral("entity"),
                        QStringLiteral("relationship")});
    MemorySearchHit hit;
    hit.text = read.nonEmptyString("text");
    read.require(nullOrString(read["valid_at"]));
    const Json &refs = read.list("source_refs", kMaxSourceRefs);
    // A hit must name at least one source, so callers can rely on `sourceRefs` having between 1
    // and 10 entries.
    read.require(!refs.empty());
    for (const Json &entry : refs)
        hit.sourceRefs.append(MemorySourceReference::fromJson(entry));
    return hit;
}

MemorySearchResult MemorySearchResult::fromJson(const Json &value)
{
    const RecordReader read = memoryReader(value, "memory search response");
    // A search may also answer `partial` or `truncated`, which `MemoryIndexStatus` refuses. The
    // list is built once, on the first call.
    static const QStringList statuses =
        kIndexStatuses + QStringList{QStringLiteral("partial"), QStringLiteral("truncated")};
    MemorySearchResult result;
    result.status = read.among("status", statuses);
    const Json &hits = read.list("hits", kMaxHits);
    read.string("context");
    read.require(nullOrString(read["error_code"]));
    for (const Json &entry : hits)
        result.hits.append(MemorySearchHit::fromJson(entry));
    return result;
}

MemorySourceMutation MemorySourceMutation::fromJson(const Json &value)
{
    const RecordReader read = memoryReader(value, "memory change");
    MemorySource source = MemorySource::fromJson(read["source"]);
    MemoryIndexStatus index = MemoryIndexStatus::fromJson(read["index"]);
    // Each part is valid by itself at this point; a `private` source with an `account_shared`
    // index is still refused, as the status would describe another scope than the changed source.
    if (index.scope != source.visibility)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned memory status for another scope."));
    return {std::move(source), std::move(index)};
}

MemoryForgetResult MemoryForgetResult::fromJson(const Json &value)
{
    const RecordReader read = memoryReader(value, "memory forget result");
    MemoryForgetResult result;
    result.forgotten = read.boolean("forgotten");
    result.sourceId = read.lowerUuid("source_id");
    result.index = MemoryIndexStatus::fromJson(read["index"]);
    return result;
}

MemorySourceVersion MemorySourceVersion::fromJson(const Json &value)
{
    const RecordReader read = memoryReader(value, "memory source version");
    MemorySourceVersion version;
    version.version = read.integer("version", 1);
    version.title = read.string("title");
    version.content = read.string("content");
    read.object("provenance");
    version.createdAt =
        reply::memoryTimestamp(read["created_at"], QStringLiteral("memory version date"));
    return version;
}

MemorySourceHistory MemorySourceHistory::fromJson(const Json &value)
{
    // Built directly because `memoryReader` fixes the `memoryRecord` wording and this record uses
    // `invalid`.
    const RecordReader read(value, QStringLiteral("memory source history"),
                            RecordReader::Wording::invalid);
    MemorySourceHistory history;
    history.sourceId = read.lowerUuid("source_id");
    history.forgotten = read.boolean("forgotten");
    // Versions keep the order the server sent; they aren't sorted by number here.
    for (const Json &entry : read.list("versions", kMaxVersions))
        history.versions.append(MemorySourceVersion::fromJson(entry));
    return history;
}

} // namespace orvo
