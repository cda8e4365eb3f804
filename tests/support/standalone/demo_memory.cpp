/*
 * Answers a small HTTP-style memory API for demo bots from state that starts as a JSON block and
 * changes with each create, edit or forget. answer() matches the split path and the method, then
 * calls a handler in Private. Handlers reach a scope through scopeOf(), which also brings its
 * index status up to date with the clock. Writes change the source list first, then call
 * reindex(), and build the index part of the reply last so that it shows the new revision. Sources
 * are kept newest first and their versions oldest first, and paging, numbering and edits rely on
 * those orders.
 */
#include "demo_memory.h"

#include "core/json.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QUrlQuery>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace orvo::test {
namespace {

// How long a changed scope's index stays "queued" before it reads "ready" again.
constexpr qint64 kDemoReindexMs = 4000;
// Both the largest number of sources in one list() reply and the step between page offsets.
constexpr int kDemoMemoryPage = 50;

ScriptedReply demoMemoryReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

// An error still counts as an answer: the route matched, so the caller gets this reply and not the
// empty optional that answer() returns for an unknown route.
ScriptedReply demoMemoryError(int status, const char *code, const char *message)
{
    return demoMemoryReply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// Derives a UUID from the seed, so the same seed gives the same id on every start. SHA-256 yields
// 32 bytes, of which a UUID has room for 16.
QString demoMemoryUuid(const QString &seed)
{
    QByteArray hash = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).left(16);
    // Bytes 6 and 8 carry the UUID version and variant, so their top bits are overwritten: 0xA7 in
    // byte 6 becomes 0x47 (version 4), and 0xFF in byte 8 becomes 0xBF.
    hash[6] = static_cast<char>((hash[6] & 0x0f) | 0x40);
    hash[8] = static_cast<char>((hash[8] & 0x3f) | 0x80);
    // The hex digits come out in lower case, which is why find() and list() lower-case the ids and
    // cursors they receive before comparing.
    return QUuid::fromRfc4122(hash).toString(QUuid::WithoutBraces);
}

// A key that is absent gives an empty string, just like a key without a value, so callers test for
// emptiness only.
QString demoMemoryQuery(const RecordedRequest &request, const char *key)
{
    const QUrlQuery query(QString::fromLatin1(request.query));
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// Falls back to an empty string, so handlers need one check for both missing and blank fields.
QString demoMemoryText(const Json &object, const char *key)
{
    return json::stringOrNone(json::member(object, key)).value_or(QString());
}

// Times are written in UTC with milliseconds: 0 becomes 1970-01-01T00:00:00.000Z.
std::string demoMemoryIso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// One saved state of a source. Its number is not stored but follows from its place in the list:
// index 0 is version 1.
struct DemoMemoryVersion {
    QString title;
    QString content;
    QString createdAt;
};

// The title and content repeat the last entry of versions, so an edit has to write both. A
// forgotten source stays in its list as a marker, with its content and versions emptied.
struct DemoMemorySource {
    QString id;
    QString scope;
    QString type;
    QString title;
    QString content;
    QString createdAt;
    QString updatedAt;
    bool forgotten = false;
    std::vector<DemoMemoryVersion> versions; // oldest first; the last is the current one

    Json toJson() const
    {
        // A forgotten source has no versions left, so max() reports version 1 instead of 0.
        // forget() leaves the title in memory, so it has to be blanked here along with the
        // content.
        Json made{{"id", id.toStdString()},
                  {"visibility", scope.toStdString()},
                  {"source_type", type.toStdString()},
                  {"version", static_cast<std::int64_t>(std::max<std::size_t>(1, versions.size()))},
                  {"forgotten", forgotten},
                  {"title", forgotten ? std::string() : title.toStdString()},
                  {"content", forgotten ? std::string() : content.toStdString()},
                  {"provenance", Json::object()},
                  {"created_at", createdAt.toStdString()},
                  {"updated_at", updatedAt.toStdString()}};
        return made;
    }
};

struct DemoMemoryScope {
    // "queued" turns into "ready" with time, while "failed" stays until a retry request.
    QString status = QStringLiteral("ready");
    qint64 readyAtMs = 0; // while queued: when the index reads ready again
    // Rises by one with each change to the sources; the indexed revision is worked out from it and
    // not stored.
    std::int64_t revision = 1;
    std::vector<DemoMemorySource> sources; // newest first, as listed
};

} // namespace

// References from scopeOf() and pointers from find() lead into these containers. Adding a scope
// can move the others, and inserting or rotating sources changes what a source pointer refers to,
// so don't hold one across such a step.
struct DemoMemory::Private {
    DemoService::Clock clock;
    QHash<QString, DemoMemoryScope> scopes; // bot id + "/" + scope
    // Entries are added by list() and never removed, so a cursor stays usable for the life of the
    // object.
    QHash<QString, int> cursors;            // cursor → offset of its page

    // A supplied clock decides when a queued index turns ready; without one the system time is
    // used.
    qint64 now() const { return clock ? clock() : QDateTime::currentMSecsSinceEpoch(); }

    // Handlers check this before scopeOf(), which would otherwise create an entry for whatever
    // name the request carried.
    static bool isScope(const QString &scope)
    {
        return scope == u"private" || scope == u"account_shared";
    }

    // Creates an empty, ready scope on first use, so an unknown bot looks like one without
    // memories and not like an error.
    DemoMemoryScope &scopeOf(const QString &bot, const QString &scope)
    {
        DemoMemoryScope &found = scopes[bot + QLatin1Char('/') + scope];
        // There is no timer; the change happens at the next lookup. After a write at 10000 ms, a
        // lookup at 13999 still sees "queued" and one at 14000 turns it to "ready".
        if (found.status == u"queued" && now() >= found.readyAtMs)
            found.status = QStringLiteral("ready");
        return found;
    }

    Json statusJson(const QString &bot, const QString &scope)
    {
        const DemoMemoryScope &held = scopeOf(bot, scope);
        const bool ready = held.status == u"ready";
        // An index that isn't ready is reported exactly one revision behind, however many writes
        // are waiting. After the first write to a new scope the revision is 2 and indexed_revision
        // is 1; once the wait is over both are 2.
        return Json{{"scope", scope.toStdString()},
                    {"state", "active"},
                    {"status", held.status.toStdString()},
                    {"revision", held.revision},
                    {"indexed_revision", ready ? held.revision : held.revision - 1},
                    {"generation_id", nullptr},
                    {"error_code", held.status == u"failed" ? Json("embedding_timeout") : Json()}};
    }

    // Call this after changing a scope's sources. Each write starts the wait afresh: writes at 0
    // and 3000 ms keep the index queued until 7000.
    void reindex(const QString &bot, const QString &scope)
    {
        DemoMemoryScope &held = scopeOf(bot, scope);
        ++held.revision;
        // The revision moves on even for a failed index, but its status does not; only the retry
        // route queues it again.
        if (held.status != u"failed") {
            held.status = QStringLiteral("queued");
            held.readyAtMs = now() + kDemoReindexMs;
        }
    }

    // Looks through the private scope first, then the shared one, and writes the scope name only
    // when it finds the id. Forgotten sources are found too, so a caller that must refuse them
    // checks the flag itself.
    DemoMemorySource *find(const QString &bot, const QString &id, QString *scope = nullptr)
    {
        for (const QString &name : {QStringLiteral("private"), QStringLiteral("account_shared")}) {
            for (DemoMemorySource &source : scopeOf(bot, name).sources) {
                if (source.id == id.toLower()) {
                    if (scope)
                        *scope = name;
                    return &source;
                }
            }
        }
        return nullptr;
    }

    // Expects bot ids as keys, each holding an object per scope name. Scopes that are not objects
    // are skipped and come into being later, on first lookup.
    void load(const Json &memory)
    {
        if (!memory.is_object())
            return;
        for (auto bot = memory.begin(); bot != memory.end(); ++bot) {
            const QString botId = QString::fromStdString(bot.key());
            for (const QString &name :
                 {QStringLiteral("private"), QStringLiteral("account_shared")}) {
                const Json &block = json::member(bot.value(), name.toStdString().c_str());
                if (!block.is_object())
                    continue;
                DemoMemoryScope &held = scopes[botId + QLatin1Char('/') + name];
                held.status = demoMemoryText(block, "status");
                if (held.status.isEmpty())
                    held.status = QStringLiteral("ready");
                // Sources are appended in the order of the data, so the data itself has to list
                // the newest first.
                for (const Json &entry : json::member(block, "sources"))
                    held.sources.push_back(loadSource(botId, name, entry));
            }
        }
    }

    static DemoMemorySource loadSource(const QString &bot, const QString &scope, const Json &entry)
    {
        DemoMemorySource source;
        // The scope is not part of the seed. Keys therefore have to differ across both scopes of a
        // bot, or find() would return the private source for either one.
        source.id = demoMemoryUuid(bot + QLatin1Char('/') + demoMemoryText(entry, "key"));
        source.scope = scope;
        source.type = demoMemoryText(entry, "source_type");
        if (source.type.isEmpty())
            source.type = QStringLiteral("manual");
        source.title = demoMemoryText(entry, "title");
        source.content = demoMemoryText(entry, "content");
        source.updatedAt = demoMemoryText(entry, "updated_at");
        source.forgotten = json::isTrue(json::member(entry, "forgotten"));
        for (const Json &earlier : json::member(entry, "earlier"))
            source.versions.push_back({demoMemoryText(earlier, "title"),
                                       demoMemoryText(earlier, "content"),
                                       demoMemoryText(earlier, "created_at")});
        // The current text goes in last, after the earlier ones: with two earlier entries it
        // becomes version 3. It also guarantees that front() on the next line has an element to
        // read.
        source.versions.push_back({source.title, source.content, source.updatedAt});
        // The oldest version gives the creation time; without earlier entries that equals the
        // update time.
        source.createdAt = source.versions.front().createdAt;
        // This has to follow the line that reads createdAt, because clearing the versions removes
        // the entry it comes from.
        if (source.forgotten) {
            source.content.clear();
            source.versions.clear();
        }
        return source;
    }

    ScriptedReply list(const QString &bot, const RecordedRequest &request)
    {
        const QString scope = demoMemoryQuery(request, "visibility");
        if (!isScope(scope))
            return demoMemoryError(400, "invalid_visibility", "The memory scope is invalid.");
        const bool forgotten = demoMemoryQuery(request, "include_forgotten") == u"true";
        // A cursor stands for an offset and nothing else, so the client has to send the same
        // visibility and include_forgotten again with each page.
        const QString cursor = demoMemoryQuery(request, "cursor").toLower();
        int offset = 0;
        if (!cursor.isEmpty()) {
            if (!cursors.contains(cursor))
                return demoMemoryError(400, "invalid_cursor", "That memory page is unknown.");
            offset = cursors.value(cursor);
        }
        // Filtering comes before paging, so offsets count only the sources this request may show.
        std::vector<const DemoMemorySource *> listed;
        for (const DemoMemorySource &source : scopeOf(bot, scope).sources) {
            if (forgotten || !source.forgotten)
                listed.push_back(&source);
        }
        Json page = Json::array();
        for (int i = offset; i < int(listed.size()) && i < offset + kDemoMemoryPage; ++i)
            page.push_back(listed[i]->toJson());
        Json reply{{"sources", page}};
        const int next = offset + kDemoMemoryPage;
        // With 120 listed sources the pages start at 0, 50 and 100, and at 100 the next offset of
        // 150 ends the list. Exactly 50 sources fill one page and give no cursor.
        if (next < int(listed.size())) {
            // The seed names the bot, scope, offset and filter, so asking for the same page again
            // gives the same cursor and does not grow the table.
            const QString made = demoMemoryUuid(
                QStringLiteral("cursor/%1/%2/%3/%4").arg(bot, scope).arg(next).arg(forgotten));
            cursors.insert(made, next);
            reply["truncated"] = true;
            reply["next_cursor"] = made.toStdString();
        } else {
            reply["truncated"] = false;
            reply["next_cursor"] = nullptr;
        }
        return demoMemoryReply(200, reply);
    }

    // Matches by plain words, not meaning: every word of the query has to occur somewhere in the
    // title or content, in any order and also inside longer words.
    ScriptedReply search(const QString &bot, const RecordedRequest &request)
    {
        // A body that can't be parsed is treated as an empty object, so it ends in the 400 reply
        // for the scope below.
        const Json body = json::parse(request.body).value_or(Json::object());
        const QString scope = demoMemoryText(body, "visibility");
        if (!isScope(scope))
            return demoMemoryError(400, "invalid_visibility", "The memory scope is invalid.");
        // Copied once, so that the hits and the verdict in the reply rest on the same status.
        const QString status = scopeOf(bot, scope).status;
        const QStringList words =
            demoMemoryText(body, "query").toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        Json hits = Json::array();
        int matched = 0;
        if (status == u"ready") {
            for (const DemoMemorySource &source : scopeOf(bot, scope).sources) {
                if (source.forgotten)
                    continue;
                const QString haystack =
                    (source.title + QLatin1Char(' ') + source.content).toLower();
                // all_of is true for an empty list, so without the first test a blank query would
                // match every source.
                const bool found =
                    !words.isEmpty() &&
                    std::all_of(words.begin(), words.end(),
                                [&](const QString &word) { return haystack.contains(word); });
                if (!found)
                    continue;
                ++matched;
                // Only five hits are returned, but the loop goes on counting so that the verdict
                // can tell whether some were left out.
                if (hits.size() >= 5)
                    continue;
                // A hit shows the first sentence only. "Likes tea. Drinks it daily." is cut to
                // "Likes tea" and gets its full stop back; "Likes tea." has no separator and
                // already ends in one.
                QString sentence = source.content.section(QStringLiteral(". "), 0, 0);
                if (!sentence.endsWith(QLatin1Char('.')))
                    sentence += QLatin1Char('.');
                hits.push_back(
                    Json{{"kind", "fact"},
                         {"text", sentence.toStdString()},
                         {"valid_at", nullptr},
                         {"source_refs",
                          Json::array(
                              {Json{{"source_id", source.id.toStdString()},
                                    {"source_type", source.type.toStdString()},
                                    {"version", static_cast<std::int64_t>(source.versions.size())},
                                    {"title", source.title.toStdString()}}})}});
            }
        }
        // Six matches give five hits and "truncated". An index that isn't ready passes its own
        // status through, with no hits.
        const QString verdict =
            status == u"ready" && matched > 5 ? QStringLiteral("truncated") : status;
        return demoMemoryReply(200, Json{{"status", verdict.toStdString()},
                                         {"hits", status == u"ready" ? hits : Json::array()},
                                         {"context", ""},
                                         {"error_code", nullptr}});
    }

    ScriptedReply create(const QString &bot, const RecordedRequest &request)
    {
        const Json body = json::parse(request.body).value_or(Json::object());
        const QString scope = demoMemoryText(body, "visibility");
        if (!isScope(scope))
            return demoMemoryError(400, "invalid_visibility", "The memory scope is invalid.");
        // Trimming comes first, so content made of spaces alone is refused as empty.
        const QString content = demoMemoryText(body, "content").trimmed();
        if (content.isEmpty())
            return demoMemoryError(400, "invalid_content", "Enter the memory content.");
        DemoMemorySource source;
        const QString at = QString::fromStdString(demoMemoryIso(now()));
        // A random id, unlike those of loaded sources, because a new memory has no key to derive
        // one from.
        source.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        source.scope = scope;
        source.type = QStringLiteral("manual");
        source.title = demoMemoryText(body, "title");
        source.content = content;
        source.createdAt = at;
        source.updatedAt = at;
        source.versions.push_back({source.title, source.content, at});
        DemoMemoryScope &held = scopeOf(bot, scope);
        // Goes in at the front to keep the list newest first.
        held.sources.insert(held.sources.begin(), source);
        reindex(bot, scope);
        return demoMemoryReply(
            201, Json{{"source", source.toJson()}, {"index", statusJson(bot, scope)}});
    }

    // Replaces the title and content together, so a body without a title leaves it empty. All
    // checks run before the first change, and a refused edit leaves the source and revision as
    // they were.
    ScriptedReply update(const QString &bot, const QString &id, const RecordedRequest &request)
    {
        QString scope;
        DemoMemorySource *source = find(bot, id, &scope);
        if (!source || source->forgotten)
            return demoMemoryError(404, "source_not_found", "That memory no longer exists.");
        if (source->type != u"manual")
            return demoMemoryError(409, "not_editable",
                                   "Only memories saved by hand can be edited.");
        const Json body = json::parse(request.body).value_or(Json::object());
        const QString content = demoMemoryText(body, "content").trimmed();
        if (content.isEmpty())
            return demoMemoryError(400, "invalid_content", "Enter the memory content.");
        source->title = demoMemoryText(body, "title");
        source->content = content;
        source->updatedAt = QString::fromStdString(demoMemoryIso(now()));
        source->versions.push_back({source->title, source->content, source->updatedAt});
        // An edited memory moves to the top, as the newest.
        DemoMemoryScope &held = scopeOf(bot, scope);
        // The search can't come up empty, since find() has just located this id in the same scope.
        const auto at =
            std::find_if(held.sources.begin(), held.sources.end(),
                         [&](const DemoMemorySource &s) { return s.id == id.toLower(); });
        // Brings the one element to the front and shifts those before it back by one: a, b, c with
        // c edited becomes c, a, b. Afterwards source points at whatever took the old place, so
        // the reply reads front() instead.
        std::rotate(held.sources.begin(), at, at + 1);
        reindex(bot, scope);
        return demoMemoryReply(200, Json{{"source", held.sources.front().toJson()},
                                         {"index", statusJson(bot, scope)}});
    }

    // Keeps the entry in place, so its id still resolves and list() can show it on request.
    // Forgetting the same source again succeeds too and raises the revision once more.
    ScriptedReply forget(const QString &bot, const QString &id)
    {
        QString scope;
        DemoMemorySource *source = find(bot, id, &scope);
        if (!source)
            return demoMemoryError(404, "source_not_found", "That memory no longer exists.");
        source->forgotten = true;
        source->content.clear();
        source->versions.clear();
        source->updatedAt = QString::fromStdString(demoMemoryIso(now()));
        reindex(bot, scope);
        return demoMemoryReply(200, Json{{"forgotten", true},
                                         {"source_id", source->id.toStdString()},
                                         {"index", statusJson(bot, scope)}});
    }

    ScriptedReply history(const QString &bot, const QString &id)
    {
        const DemoMemorySource *source = find(bot, id);
        if (!source)
            return demoMemoryError(404, "source_not_found", "That memory no longer exists.");
        Json versions = Json::array();
        // Counts down to give the newest version first. The test happens before the decrement, so
        // the unsigned index stops cleanly at zero and an empty list is skipped.
        for (std::size_t i = source->versions.size(); i-- > 0;) {
            const DemoMemoryVersion &version = source->versions[i];
            versions.push_back(Json{{"version", static_cast<std::int64_t>(i + 1)},
                                    {"title", version.title.toStdString()},
                                    {"content", version.content.toStdString()},
                                    {"provenance", Json::object()},
                                    {"created_at", version.createdAt.toStdString()}});
        }
        return demoMemoryReply(200, Json{{"source_id", source->id.toStdString()},
                                         {"forgotten", source->forgotten},
                                         {"versions", versions}});
    }
};

DemoMemory::DemoMemory(const Json &memory, DemoService::Clock clock)
    : d(std::make_unique<Private>())
{
    d->clock = std::move(clock);
    d->load(memory);
}

DemoMemory::~DemoMemory() = default;

// An empty optional means the route or method isn't handled here. The size check comes first
// because the following tests index into parts.
std::optional<ScriptedReply> DemoMemory::answer(const RecordedRequest &request,
                                                const QStringList &parts)
{
    // /v1/computers/<bot>/memory/<what>[/<id>[/history]]
    if (parts.size() < 5 || parts[1] != u"computers" || parts[3] != u"memory")
        return std::nullopt;
    const QString bot = parts[2];
    const QString what = parts[4];
    const QByteArray method = request.method;
    if (parts.size() == 5) {
        if (what == u"status" && method == "GET") {
            const QString scope = demoMemoryQuery(request, "visibility");
            if (!Private::isScope(scope))
                return demoMemoryError(400, "invalid_visibility", "The memory scope is invalid.");
            return demoMemoryReply(200, d->statusJson(bot, scope));
        }
        if (what == u"retry" && method == "POST") {
            const Json body = json::parse(request.body).value_or(Json::object());
            const QString scope = demoMemoryText(body, "visibility");
            if (!Private::isScope(scope))
                return demoMemoryError(400, "invalid_visibility", "The memory scope is invalid.");
            // Queues the index whatever its status was and leaves the revision alone, since no
            // source changed. This is the way out of "failed".
            DemoMemoryScope &held = d->scopeOf(bot, scope);
            held.status = QStringLiteral("queued");
            held.readyAtMs = d->now() + kDemoReindexMs;
            return demoMemoryReply(200, d->statusJson(bot, scope));
        }
        if (what == u"search" && method == "POST")
            return d->search(bot, request);
        if (what == u"sources" && method == "GET")
            return d->list(bot, request);
        if (what == u"sources" && method == "POST")
            return d->create(bot, request);
        return std::nullopt;
    }
    if (what != u"sources")
        return std::nullopt;
    // Five-part paths have all returned above, so a sixth part is certain to exist here.
    const QString id = parts[5];
    if (parts.size() == 7 && parts[6] == u"history" && method == "GET")
        return d->history(bot, id);
    if (parts.size() != 6)
        return std::nullopt;
    if (method == "GET") {
        const DemoMemorySource *source = d->find(bot, id);
        if (!source)
            return demoMemoryError(404, "source_not_found", "That memory no longer exists.");
        return demoMemoryReply(200, Json{{"source", source->toJson()}});
    }
    if (method == "PATCH")
        return d->update(bot, id, request);
    if (method == "DELETE")
        return d->forget(bot, id);
    return std::nullopt;
}

} // namespace orvo::test
