#include "services/control_plane/memory/memory_api.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

QString validatedVisibility(const QString &visibility)
{
    if (visibility != QLatin1String("private") && visibility != QLatin1String("account_shared"))
        throw ControlPlaneException(QStringLiteral("The memory scope is invalid."));
    return visibility;
}

QString sourceSegment(const QString &sourceId)
{
    if (!isUuid(sourceId))
        throw ControlPlaneException(QStringLiteral("This memory source ID is invalid."));
    return sourceId.toLower();
}

QString memoryPath(const QString &botId, const QString &rest)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
           QStringLiteral("/memory/") + rest;
}

void requireScope(const MemoryIndexStatus &index, const QString &visibility)
{
    if (index.scope != visibility)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned memory status for another scope."));
}

[[noreturn]] void differentSourceOrScope()
{
    throw ControlPlaneException(
        QStringLiteral("The Orvo server returned a different memory source or scope."));
}

} // namespace

MemoryApi::MemoryApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<MemorySourcePage> MemoryApi::listMemorySources(QString botId, bool includeForgotten,
                                                           QString visibility,
                                                           std::optional<QString> cursor)
{
    validatedVisibility(visibility);
    if (cursor && !isUuid(*cursor))
        throw ControlPlaneException(QStringLiteral("The memory source page is invalid."));
    const QString path = memoryPath(botId, QStringLiteral("sources"));
    form::QueryPairs query = {{QStringLiteral("visibility"), visibility},
                              {QStringLiteral("limit"), QStringLiteral("50")},
                              {QStringLiteral("include_forgotten"), includeForgotten
                                                                        ? QStringLiteral("true")
                                                                        : QStringLiteral("false")}};
    if (cursor)
        query.emplace_back(QStringLiteral("cursor"), cursor->toLower());
    const Json reply =
        co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::move(query));
    co_return MemorySourcePage::fromJson(reply, cursor, visibility);
}

QCoro::Task<MemoryIndexStatus> MemoryApi::getMemoryStatus(QString botId, QString visibility)
{
    validatedVisibility(visibility);
    const QString path = memoryPath(botId, QStringLiteral("status"));
    form::QueryPairs query = {{QStringLiteral("visibility"), visibility}};
    const Json reply =
        co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::move(query));
    MemoryIndexStatus index = MemoryIndexStatus::fromJson(reply);
    requireScope(index, visibility);
    co_return index;
}

QCoro::Task<MemoryIndexStatus> MemoryApi::retryMemoryIndex(QString botId, QString visibility)
{
    validatedVisibility(visibility);
    const QString path = memoryPath(botId, QStringLiteral("retry"));
    Json body = Json::object();
    body["visibility"] = json::fromString(visibility);
    const Json reply =
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt);
    MemoryIndexStatus index = MemoryIndexStatus::fromJson(reply);
    requireScope(index, visibility);
    co_return index;
}

QCoro::Task<MemorySource> MemoryApi::getMemorySource(QString botId, QString sourceId)
{
    const QString bot = control_plane::botPath(botId);
    const QString source = sourceSegment(sourceId);
    const QString path =
        QStringLiteral("/v1/computers/") + bot + QStringLiteral("/memory/sources/") + source;
    const Json reply = co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt);
    MemorySource read = MemorySource::fromJson(json::member(reply, "source"));
    if (read.id != source)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned a different memory source."));
    co_return read;
}

QCoro::Task<MemorySearchResult> MemoryApi::searchMemory(QString botId, QString query,
                                                        QString visibility)
{
    validatedVisibility(visibility);
    const QString path = memoryPath(botId, QStringLiteral("search"));
    Json body = Json::object();
    body["query"] = json::fromString(query);
    body["visibility"] = json::fromString(visibility);
    body["limit"] = 5;
    co_return MemorySearchResult::fromJson(
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt));
}

QCoro::Task<MemorySourceMutation> MemoryApi::createMemorySource(QString botId, QString content,
                                                                std::optional<QString> title,
                                                                QString visibility)
{
    validatedVisibility(visibility);
    const QString path = memoryPath(botId, QStringLiteral("sources"));
    Json body = Json::object();
    body["content"] = json::fromString(content);
    if (title)
        body["title"] = json::fromString(*title);
    body["visibility"] = json::fromString(visibility);
    MemorySourceMutation mutation = MemorySourceMutation::fromJson(
        co_await m_request(QStringLiteral("POST"), path, std::move(body), std::nullopt));
    if (mutation.source.visibility != visibility)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned memory in another scope."));
    co_return mutation;
}

QCoro::Task<MemorySourceMutation> MemoryApi::updateMemorySource(QString botId, QString sourceId,
                                                                QString content, QString title,
                                                                QString visibility)
{
    validatedVisibility(visibility);
    const QString source = sourceSegment(sourceId);
    const QString path = memoryPath(botId, QStringLiteral("sources/") + source);
    Json body = Json::object();
    body["title"] = json::fromString(title);
    body["content"] = json::fromString(content);
    MemorySourceMutation mutation = MemorySourceMutation::fromJson(
        co_await m_request(QStringLiteral("PATCH"), path, std::move(body), std::nullopt));
    if (mutation.source.id != source || mutation.source.visibility != visibility)
        differentSourceOrScope();
    co_return mutation;
}

QCoro::Task<MemoryForgetResult> MemoryApi::forgetMemorySource(QString botId, QString sourceId,
                                                              QString visibility)
{
    validatedVisibility(visibility);
    const QString source = sourceSegment(sourceId);
    const QString path = memoryPath(botId, QStringLiteral("sources/") + source);
    MemoryForgetResult result = MemoryForgetResult::fromJson(
        co_await m_request(QStringLiteral("DELETE"), path, std::nullopt, std::nullopt));
    if (result.sourceId != source || result.index.scope != visibility)
        differentSourceOrScope();
    co_return result;
}

QCoro::Task<MemorySourceHistory> MemoryApi::getMemorySourceHistory(QString botId, QString sourceId)
{
    const QString source = sourceSegment(sourceId);
    const QString path =
        memoryPath(botId, QStringLiteral("sources/") + source + QStringLiteral("/history"));
    MemorySourceHistory history = MemorySourceHistory::fromJson(
        co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt));
    if (history.sourceId != source)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned history for another memory source."));
    co_return history;
}

} // namespace orvo
