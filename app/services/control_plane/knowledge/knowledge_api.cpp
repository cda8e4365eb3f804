/*
 * Turns calls about knowledge sources and document citations into control-plane requests and reads
 * the JSON replies into records. Arguments are checked and put into a path or body before
 * `m_request` or `m_download` is called, so a refused id sends nothing. Calls that name an
 * existing source go through `sourcePath` and citation calls through `citationPath`, which keeps
 * each id rule in one place. Refusals are thrown as `ControlPlaneException` and reach the caller
 * when it awaits the task.
 */
#include "services/control_plane/knowledge/knowledge_api.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/chat/chat_attachments.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

const QString kSources = QStringLiteral("/v1/knowledge/sources");
// A reply with 20 entries is accepted; one with 21 is refused whole, not cut short.
constexpr std::size_t kMaxSources = 20;

// Builds the path of one source; an id that `isUuid` refuses throws here, before a request exists.
// The id goes out in lower case, so both spellings of one id lead to the same path.
QString sourcePath(const QString &sourceId)
{
    if (!isUuid(sourceId))
        throw ControlPlaneException(QStringLiteral("This Knowledge source ID is invalid."));
    return kSources + QLatin1Char('/') + sourceId.toLower();
}

// The citation's path below the bot, checked before the bot id.
QString citationPath(const QString &botId, const QString &citationId)
{
    if (!isUuid(citationId) ||
        !KnowledgeCitationLink::parse(QStringLiteral("orvo://source/") + citationId.toLower()))
        throw ControlPlaneException(QStringLiteral("This document citation is invalid."));
    const QString citation = citationId.toLower();
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
           QStringLiteral("/knowledge/citations/") + citation;
}

KnowledgeSourceReference sourceFrom(const Json &reply)
{
    return KnowledgeSourceReference::fromJson(json::member(reply, "source"));
}

// Tells whether the arguments fit together, not which one failed; the caller throws one message
// for them all. The form of the bot id is left to `validateBotId`, which runs afterwards.
bool validNewSource(const std::optional<QString> &botId, const QString &name, const QString &path,
                    const QString &scope, const QString &targetKind)
{
    if (!knowledge::isSourceName(name))
        return false;
    // A `workspace` source needs a bot and a `shared` one must have none. With `shared` and a bot
    // set, the scope comparison below is false but `botId` is true, so it is refused; another
    // scope is refused with or without a bot.
    if (scope == QLatin1String("workspace")) {
        if (!botId)
            return false;
    } else if (scope != QLatin1String("shared") || botId) {
        return false;
    }
    if (targetKind != QLatin1String("folder") && targetKind != QLatin1String("file"))
        return false;
    // Comes last because the path rule depends on the target kind, which is known to be `folder`
    // or `file` by now.
    return knowledge::isRelativeSourcePath(path, targetKind);
}

} // namespace

KnowledgeSourcesApi::KnowledgeSourcesApi(ControlPlaneRequester request)
    : m_request(std::move(request))
{}

QCoro::Task<QList<KnowledgeSourceReference>> KnowledgeSourcesApi::listKnowledgeSources()
{
    const Json reply =
        co_await m_request(QStringLiteral("GET"), kSources, std::nullopt, std::nullopt);
    const Json &entries = json::member(reply, "sources");
    if (!entries.is_array() || entries.size() > kMaxSources)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid Knowledge source list."));
    QList<KnowledgeSourceReference> sources;
    for (const Json &entry : entries)
        sources.append(KnowledgeSourceReference::fromJson(entry));
    co_return sources;
}

QCoro::Task<KnowledgeSourceReference>
KnowledgeSourcesApi::createKnowledgeSource(std::optional<QString> botId, QString name, QString path,
                                           QString scope, QString targetKind)
{
    // The trimmed name is both the one checked and the one sent; the path is sent exactly as
    // given.
    const QString trimmedName = text::trimmed(name);
    if (!validNewSource(botId, trimmedName, path, scope, targetKind))
        throw ControlPlaneException(QStringLiteral("The selected Knowledge source is invalid."));
    if (botId)
        control_plane::validateBotId(*botId);

    Json body = Json::object();
    body["name"] = json::fromString(trimmedName);
    body["scope"] = json::fromString(scope);
    // Left out, not sent as null, for a `shared` source, which has no bot.
    if (botId)
        body["bot_id"] = json::fromString(*botId);
    body["path"] = json::fromString(path);
    body["target_kind"] = json::fromString(targetKind);
    co_return sourceFrom(
        co_await m_request(QStringLiteral("POST"), kSources, std::move(body), std::nullopt));
}

QCoro::Task<bool> KnowledgeSourcesApi::addAttachmentToKnowledge(QString botId, QString attachmentId)
{
    const QString bot = control_plane::botPath(botId);
    const QString path = QStringLiteral("/v1/computers/") + bot + QStringLiteral("/attachments/") +
                         chat_attachments::attachmentPath(attachmentId) +
                         QStringLiteral("/knowledge");
    const Json reply = co_await m_request(QStringLiteral("POST"), path, std::nullopt, std::nullopt);
    const Json &alreadyIncluded = json::member(reply, "already_included");
    const Json &source = json::member(reply, "source");
    // Both types are checked before use: `get<bool>` on another type would throw the JSON
    // library's own exception instead of `ControlPlaneException`.
    if (!alreadyIncluded.is_boolean() || !source.is_object())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid Knowledge result."));
    // The record is parsed but not kept; the caller gets the flag alone.
    KnowledgeSourceReference::fromJson(source);
    co_return alreadyIncluded.get<bool>();
}

QCoro::Task<KnowledgeSourceReference> KnowledgeSourcesApi::updateKnowledgeSource(QString sourceId,
                                                                                 bool enabled)
{
    const QString path = sourcePath(sourceId);
    Json body = Json::object();
    body["enabled"] = enabled;
    co_return sourceFrom(
        co_await m_request(QStringLiteral("PATCH"), path, std::move(body), std::nullopt));
}

QCoro::Task<> KnowledgeSourcesApi::removeKnowledgeSource(QString sourceId)
{
    const QString path = sourcePath(sourceId);
    const Json reply =
        co_await m_request(QStringLiteral("DELETE"), path, std::nullopt, std::nullopt);
    const Json &removed = json::member(reply, "removed");
    // Just a literal `true` counts as done; `false`, null or a string raises the error, so a
    // normal return means the server confirmed the removal. The type test must come first, as
    // `get<bool>` throws on other types.
    if (!removed.is_boolean() || !removed.get<bool>())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid Knowledge removal result."));
}

QCoro::Task<KnowledgeSourceReference> KnowledgeSourcesApi::reindexKnowledgeSource(QString sourceId)
{
    const QString path = sourcePath(sourceId) + QStringLiteral("/reindex");
    co_return sourceFrom(
        co_await m_request(QStringLiteral("POST"), path, std::nullopt, std::nullopt));
}

KnowledgeCitationsApi::KnowledgeCitationsApi(ControlPlaneRequester request,
                                             ControlPlaneDownloader download)
    : m_request(std::move(request)), m_download(std::move(download))
{}

QCoro::Task<KnowledgeCitationMetadata>
KnowledgeCitationsApi::getKnowledgeCitation(QString botId, QString citationId)
{
    const QString path = citationPath(botId, citationId);
    const Json reply = co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt);
    co_return KnowledgeCitationMetadata::fromJson(json::member(reply, "citation"));
}

QCoro::Task<QByteArray> KnowledgeCitationsApi::downloadKnowledgeCitation(QString botId,
                                                                         QString citationId)
{
    const QString path = citationPath(botId, citationId) + QStringLiteral("/download");
    co_return co_await m_download(path, KnowledgeCitationMetadata::kMaxBytes);
}

} // namespace orvo
