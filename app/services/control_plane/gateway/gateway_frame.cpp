#include "services/control_plane/gateway/http_control_plane_gateway.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/reply_readers.h"
#include "services/control_plane/transport/app_user_agent.h"

namespace orvo {
namespace {

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

ControlPlaneRequester HttpControlPlaneGateway::requester()
{
    return [this](QString method, QString path, std::optional<Json> body,
                  std::optional<form::QueryPairs> query) {
        return request(std::move(method), std::move(path), std::move(body),
                       query.value_or(form::QueryPairs{}));
    };
}

ControlPlaneRequester HttpControlPlaneGateway::emptyReplyRequester()
{
    return [this](QString method, QString path, std::optional<Json> body,
                  std::optional<form::QueryPairs> query) {
        return request(std::move(method), std::move(path), std::move(body),
                       query.value_or(form::QueryPairs{}), EmptyReply::allowed);
    };
}

ControlPlaneTextRequester HttpControlPlaneGateway::textRequester()
{
    return [this](QString method, QString path, std::optional<Json> body,
                  std::optional<form::QueryPairs> query) {
        return requestText(std::move(method), std::move(path), std::move(body),
                           query.value_or(form::QueryPairs{}));
    };
}

ControlPlaneDownloader HttpControlPlaneGateway::downloader()
{
    return [this](QString path, std::int64_t maxBytes) {
        return requestBytes(std::move(path), maxBytes);
    };
}

QUrl HttpControlPlaneGateway::endpoint(const QString &path, const form::QueryPairs &query) const
{
    return http::endpointUrl(m_baseUrl, path, query);
}

QCoro::Task<Json> HttpControlPlaneGateway::request(QString method, QString path,
                                                   std::optional<Json> body, form::QueryPairs query,
                                                   EmptyReply empty)
{
    const QByteArray reply =
        co_await requestText(std::move(method), std::move(path), std::move(body), std::move(query));
    // Only locals from here on: the caller may already have closed the gateway.
    if (empty == EmptyReply::allowed && reply.isEmpty())
        co_return Json::object();
    const auto decoded = reply::decodeStrictJson(reply);
    if (!decoded || !decoded->is_object())
        throw ControlPlaneException(QString::fromUtf8(control_plane::kInvalidJsonSentence));
    co_return *decoded;
}

QCoro::Task<QByteArray> HttpControlPlaneGateway::requestText(QString method, QString path,
                                                             std::optional<Json> body,
                                                             form::QueryPairs query)
{
    http::Request call;
    call.method = method.toLatin1();
    call.url = endpoint(path, query);
    call.headers = {
        {"accept", "application/json"},
        {"authorization", "Bearer " + m_accessToken.toUtf8()},
        {"user-agent", AppUserAgent::value().toUtf8()},
    };
    if (body) {
        call.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
        call.body = json::dumpCompact(*body);
    } else {
        // An empty body, labelled the way the service's other clients label it.
        call.headers.append(
            qMakePair(QByteArray("content-type"), QByteArray("text/plain; charset=utf-8")));
        call.body = QByteArray();
    }
    call.timeouts = m_options.jsonCall;

    http::Response response;
    try {
        response = co_await m_transport->send(std::move(call));
    } catch (const http::TransportError &error) {
        throw control_plane::transportException(error.kind());
    } catch (const std::exception &) {
        throw control_plane::transportException(http::FailureKind::other);
    }
    // Only locals from here on: the caller may already have closed the gateway.
    if (!isSuccess(response.status))
        throw control_plane::refusalException(path, response.status, response.body);
    co_return std::move(response.body);
}

QCoro::Task<QByteArray> HttpControlPlaneGateway::requestBytes(QString path, std::int64_t maxBytes)
{
    http::Request call;
    call.method = "GET";
    call.url = endpoint(path);
    call.headers = {
        {"accept", "application/octet-stream"},
        {"authorization", "Bearer " + m_accessToken.toUtf8()},
        {"user-agent", AppUserAgent::value().toUtf8()},
    };
    call.timeouts = m_options.download;
    call.maxBodyBytes = maxBytes;

    http::Response response;
    try {
        response = co_await m_transport->send(std::move(call));
    } catch (const http::TransportError &error) {
        if (error.kind() == http::FailureKind::bodyTooLarge)
            throw control_plane::downloadLimitException(maxBytes);
        throw control_plane::transportException(error.kind());
    } catch (const std::exception &) {
        throw control_plane::transportException(http::FailureKind::other);
    }
    if (!isSuccess(response.status))
        throw control_plane::refusedDownloadException(response.status, response.body);
    co_return std::move(response.body);
}

QCoro::Task<> HttpControlPlaneGateway::checkConnection()
{
    co_await request(QStringLiteral("GET"), QStringLiteral("/v1/auth/me"), std::nullopt, {});
}

void HttpControlPlaneGateway::close()
{
    m_transport->close();
}

} // namespace orvo
