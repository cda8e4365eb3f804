/*
 * Keeps a list of Knowledge sources and plays out their indexing without a timer or thread. queue
 * counts a source's files and notes the time; listed then works out status and counts from the
 * time elapsed whenever a reply is built, so the stored body does not change as indexing advances.
 * Requests enter through answer, which lists, creates, updates, removes or re-indexes sources and
 * returns nothing for other routes. The clock and the file lookup are supplied by the caller.
 */
#include "demo_knowledge.h"

#include "core/json.h"

#include <QUuid>

#include <vector>

namespace orvo::demo {
namespace {

constexpr int kMaxSources = 20;
// The two phases run from the moment of queueing: queued until 2000 ms, processing until 8000 ms,
// ready from then on.
constexpr qint64 kQueuedMs = 2000;     // then processing
constexpr qint64 kProcessingMs = 6000; // then ready
constexpr int kChunksPerDocument = 9;

test::ScriptedReply knowledgeReply(int status, const Json &body)
{
    return test::ScriptedReply::json(status, json::dumpCompact(body));
}

test::ScriptedReply knowledgeError(int status, const char *code, const char *message)
{
    return knowledgeReply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

QString knowledgeText(const Json &object, const char *key)
{
    return json::stringOrNone(json::member(object, key)).value_or(QString());
}

// Counts code points, not UTF-16 units: an emoji of two QChars counts once, so 80 of them still
// fit. Control characters are refused.
bool validSourceName(const QString &name)
{
    const qsizetype points = name.toUcs4().size();
    if (points < 1 || points > 80)
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

// An empty path is accepted for a folder and refused for a file. Otherwise the path must be
// relative with plain segments: "a/b" passes, while "/a", "a//b", "a/" and "a/../b" fail.
bool validSourcePath(const QString &path, const QString &kind)
{
    if (path.isEmpty())
        return kind == u"folder";
    if (path.size() > 2048 || path.startsWith(u'/') || path.contains(u'\\') ||
        path.contains(QChar(u'\0')))
        return false;
    for (const QStringView segment : QStringView(path).split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

} // namespace

struct DemoKnowledge::Private {
    struct Source {
        Json body; // as listed, its status aside while indexing runs
        // Empty means no indexing is being played out and the stored status is shown as it is.
        std::optional<qint64> queuedAtMs;
        int documents = 0;
        // Listed "processing" in the data file: its indexing runs from the first listing on.
        bool indexesWhenListed = false;
    };

    QStringList bots;
    Clock clock;
    FilesAt filesAt;
    std::vector<Source> sources;

    // Works on a copy. A disabled source, or one without a queueing time, is returned as stored.
    Json listed(const Source &source) const
    {
        Json body = source.body;
        if (!source.queuedAtMs || !json::isTrue(json::member(body, "enabled")))
            return body;
        const qint64 elapsed = clock() - *source.queuedAtMs;
        if (elapsed < kQueuedMs) {
            body["status"] = "queued";
        } else if (elapsed < kQueuedMs + kProcessingMs) {
            body["status"] = "processing";
            body["document_count"] = source.documents;
            // Multiplies before dividing to keep the fraction: 12 documents at 5000 ms give 12 *
            // 3000 / 6000 = 6.
            body["indexed_count"] = int(source.documents * (elapsed - kQueuedMs) / kProcessingMs);
        } else {
            body["status"] = "ready";
            body["document_count"] = source.documents;
            body["indexed_count"] = source.documents;
            body["chunk_count"] = source.documents * kChunksPerDocument;
        }
        return body;
    }

    // The pointer refers into the vector, so adding or removing a source can invalidate it. The
    // requested id is lowered, the stored one is not; create writes its ids in lower case.
    Source *find(const QString &id)
    {
        for (Source &source : sources) {
            if (knowledgeText(source.body, "id") == id.toLower())
                return &source;
        }
        return nullptr;
    }

    std::optional<QString> botOf(const Json &body) const
    {
        return json::stringOrNone(json::member(body, "bot_id"));
    }

    // Counts the files anew on each call, taking a path that has gone as 0, and restarts the
    // timeline from now.
    void queue(Source &source)
    {
        const QString scope = knowledgeText(source.body, "scope");
        source.documents = filesAt(botOf(source.body), scope, knowledgeText(source.body, "path"),
                                   knowledgeText(source.body, "target_kind"))
                               .value_or(0);
        source.queuedAtMs = clock();
    }

    test::ScriptedReply list()
    {
        for (Source &source : sources)
            if (source.indexesWhenListed) {
                source.indexesWhenListed = false;
                // Backdating by the queued phase makes this first listing of an enabled source say
                // "processing" with 0 indexed, and ready comes 6000 ms later. The cleared flag
                // keeps later listings from starting it over.
                source.queuedAtMs = clock() - kQueuedMs;
            }
        Json entries = Json::array();
        for (const Source &source : sources)
            entries.push_back(listed(source));
        return knowledgeReply(200, Json{{"sources", entries}});
    }

    test::ScriptedReply create(const QByteArray &body)
    {
        const std::optional<Json> request = json::parseObject(body);
        if (!request)
            return knowledgeError(400, "bad_request", "The request is not a JSON object.");
        const QString name = knowledgeText(*request, "name").trimmed();
        const QString scope = knowledgeText(*request, "scope");
        const std::optional<QString> bot = botOf(*request);
        const QString path = knowledgeText(*request, "path");
        const QString kind = knowledgeText(*request, "target_kind");
        // A workspace source needs a bot and a shared one must have none; other combinations are
        // refused below.
        const bool scoped = (scope == u"workspace" && bot) || (scope == u"shared" && !bot);
        if (!validSourceName(name) || !scoped || (kind != u"file" && kind != u"folder") ||
            !validSourcePath(path, kind))
            return knowledgeError(422, "invalid_source",
                                  "The selected Knowledge source is invalid.");
        if (bot && !bots.contains(*bot))
            return knowledgeError(404, "bot_not_found", "That teammate is not in this account.");
        // No value means the path is absent, whereas 0 passes as a count.
        const std::optional<int> files = filesAt(bot, scope, path, kind);
        if (!files)
            return knowledgeError(404, "path_not_found",
                                  "That file or folder is no longer on the computer.");
        // The name is not compared, so the same path under a new name is still a duplicate. This
        // comes before the limit, so re-adding an existing source to a full list reports the
        // duplicate.
        for (const Source &source : sources) {
            if (knowledgeText(source.body, "scope") == scope && botOf(source.body) == bot &&
                knowledgeText(source.body, "path") == path &&
                knowledgeText(source.body, "target_kind") == kind)
                return knowledgeError(409, "source_exists",
                                      "This file is already included in Knowledge.");
        }
        // The message spells out 20, so it has to change with kMaxSources.
        if (int(sources.size()) >= kMaxSources)
            return knowledgeError(409, "source_limit",
                                  "Knowledge holds at most 20 sources. Remove one to add another.");
        Source source;
        source.body =
            Json{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString()},
                 {"name", name.toStdString()},
                 {"scope", scope.toStdString()},
                 {"bot_id", bot ? Json(bot->toStdString()) : Json(nullptr)},
                 {"path", path.toStdString()},
                 {"target_kind", kind.toStdString()},
                 {"enabled", true},
                 {"status", "queued"}};
        // Must come before push_back, which stores a copy; queueing afterwards would stamp the
        // local one alone.
        queue(source);
        sources.push_back(source);
        return knowledgeReply(200, Json{{"source", listed(sources.back())}});
    }

    test::ScriptedReply update(Source &source, const QByteArray &body)
    {
        const std::optional<Json> request = json::parseObject(body);
        const Json enabled = request ? json::member(*request, "enabled") : Json();
        if (!enabled.is_boolean())
            return knowledgeError(422, "invalid_request", "Say whether the source is enabled.");
        const bool was = json::isTrue(json::member(source.body, "enabled"));
        source.body["enabled"] = enabled;
        // Turning a source off drops its timeline, and turning it back on starts a new one.
        // Enabling a source that is already on leaves the timeline alone, so a repeated request
        // does not restart its indexing.
        if (!enabled.get<bool>()) {
            source.body["status"] = "idle";
            source.queuedAtMs.reset();
        } else if (!was) {
            queue(source);
        }
        return knowledgeReply(200, Json{{"source", listed(source)}});
    }

    std::optional<test::ScriptedReply> answer(const test::RecordedRequest &request)
    {
        static const QByteArray root = "/v1/knowledge/sources";
        if (request.path == root) {
            if (request.method == "GET")
                return list();
            if (request.method == "POST")
                return create(request.body);
            return std::nullopt;
        }
        if (!request.path.startsWith(root + '/'))
            return std::nullopt;
        // "a1/reindex" splits into the id and the action; split yields at least one item, so
        // first() has something to return.
        const QList<QByteArray> rest = request.path.mid(root.size() + 1).split('/');
        Source *source = find(QString::fromLatin1(rest.first()));
        if (!source)
            return knowledgeError(404, "knowledge_source_not_found",
                                  "That Knowledge source is no longer there.");
        if (rest.size() == 1 && request.method == "PATCH")
            return update(*source, request.body);
        if (rest.size() == 1 && request.method == "DELETE") {
            // Turns the pointer into an index for erase; source must not be used afterwards.
            sources.erase(sources.begin() + (source - sources.data()));
            return knowledgeReply(200, Json{{"removed", true}});
        }
        if (rest.size() == 2 && rest[1] == "reindex" && request.method == "POST") {
            if (!json::isTrue(json::member(source->body, "enabled")))
                return knowledgeError(409, "source_disabled",
                                      "Turn the source on before indexing it again.");
            queue(*source);
            return knowledgeReply(200, Json{{"source", listed(*source)}});
        }
        return std::nullopt;
    }
};

DemoKnowledge::DemoKnowledge(const Json &sources, QStringList bots, Clock clock, FilesAt filesAt)
    : d(std::make_unique<Private>())
{
    d->bots = std::move(bots);
    d->clock = std::move(clock);
    d->filesAt = std::move(filesAt);
    for (const Json &entry : sources) {
        // The clock is not read here: such a source starts with its first listing, using the
        // file's document count in place of a fresh one.
        const bool indexing = json::stringOrNone(json::member(entry, "status")) == u"processing";
        const int documents =
            int(json::toInt64(json::member(entry, "document_count")).value_or(0));
        d->sources.push_back(Private::Source{entry, std::nullopt, documents, indexing});
    }
}

DemoKnowledge::~DemoKnowledge() = default;

std::optional<test::ScriptedReply> DemoKnowledge::answer(const test::RecordedRequest &request)
{
    return d->answer(request);
}

} // namespace orvo::demo
