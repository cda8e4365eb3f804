/*
 * Carries out the gateway's HTTP calls and hands them out as request functions. A JSON call goes
 * from request() to requestText(), which builds the headers and body, sends them and turns a
 * failed send or a non-2xx status into an exception; request() then decodes the body.
 * requestBytes() is the separate path for downloads, with its own time limits and a size cap. All
 * of them share the base URL, token, options and transport set up by the constructor, so the
 * gateway must live until a call's send has finished.
 */
#include "services/control_plane/gateway/http_control_plane_gateway.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/reply_readers.h"
#include "services/control_plane/transport/app_user_agent.h"

#include <QCoro/QCoroFuture>

#include <QtConcurrent/QtConcurrentRun>

namespace orvo {
namespace {

// Redirects and 304 are refusals here too: 204 passes, 302 does not.
bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// A body carrying a file (an attachment's base64) takes tens of milliseconds to write out: such a
// body is written on a worker, the small ones of every other call in place.
bool holdsLongText(const Json &body)
{
    // 262,144 bytes of UTF-8, counted per string: two members of 200 KB each still leave the body
    // to be written in place.
    constexpr std::size_t longText = 256 * 1024;
    if (!body.is_object())
        return false;
    // Looks at direct members only; a string nested in an inner object or array does not count.
    for (const auto &member : body.items())
        if (member.value().is_string() &&
            member.value().get_ref<const std::string &>().size() >= longText)
            return true;
    return false;
}

// Takes the body by value so that the coroutine's own frame holds it while the caller is
// suspended.
QCoro::Task<QByteArray> serializedBody(Json body)
{
    if (!holdsLongText(body))
        co_return json::dumpCompact(body);
    // The lambda owns the moved body, so the worker shares nothing with this coroutine while it
    // writes.
    QFuture<QByteArray> writing =
        QtConcurrent::run([held = std::move(body)] { return json::dumpCompact(held); });
    co_return co_await writing;
}

// Decoding a reply of tens of kilobytes (a listing of hundreds of records) takes the UI thread a
// millisecond or more: such a reply is decoded on a worker, the small ones of every other call in
// place.
QCoro::Task<std::optional<Json>> decodedReply(QByteArray reply)
{
    // A reply of exactly kLongReplyBytes already goes to the worker. Either way an empty optional
    // means that the text could not be decoded.
    if (reply.size() < reply::kLongReplyBytes)
        co_return reply::decodeStrictJson(reply);
    QFuture<std::optional<Json>> decoding =
        QtConcurrent::run([held = std::move(reply)] { return reply::decodeStrictJson(held); });
    co_return co_await decoding;
}

} // namespace

// The function captures `this`, and a missing query becomes an empty list. An empty reply stays
// refused, because request() is called with its default.
ControlPlaneRequester HttpControlPlaneGateway::requester()
{
    return [this](QString method, QString path, std::optional<Json> body,
                  std::optional<form::QueryPairs> query) {
        // The lambda is a plain function that returns request()'s task. The arguments move into
        // that coroutine's frame, so the function object need not outlive the call; the gateway
        // must.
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
        // Stops before decoding, so neither malformed JSON nor a reply that is not an object is
        // noticed here; that check falls to the family.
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

// Three steps: fetch the body, decode it, check its shape. Valid JSON is not enough: a reply of
// `[]` decodes but gets the same invalid-JSON sentence as broken text.
QCoro::Task<Json> HttpControlPlaneGateway::request(QString method, QString path,
                                                   std::optional<Json> body, form::QueryPairs query,
                                                   EmptyReply empty)
{
    const QByteArray reply =
        co_await requestText(std::move(method), std::move(path), std::move(body), std::move(query));
    // Only locals from here on: the caller may already have closed the gateway.
    if (empty == EmptyReply::allowed && reply.isEmpty())
        co_return Json::object();
    QCoro::Task<std::optional<Json>> decoding = decodedReply(reply);
    const std::optional<Json> decoded = co_await std::move(decoding);
    if (!decoded || !decoded->is_object())
        throw ControlPlaneException(QString::fromUtf8(control_plane::kInvalidJsonSentence));
    co_return *decoded;
}

// Shared by the decoded and the unread JSON calls, so both report transport failures and refusals
// alike. `path` is kept after the URL is built because the refusal's exception is chosen with it.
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
        // A long body suspends here, before m_options and m_transport are read below, so the
        // gateway must still exist when the writing ends.
        QCoro::Task<QByteArray> writing = serializedBody(std::move(*body));
        call.body = co_await std::move(writing);
    } else {
        // An empty body, labelled the way the service's other clients label it.
        call.headers.append(
            qMakePair(QByteArray("content-type"), QByteArray("text/plain; charset=utf-8")));
        call.body = QByteArray();
    }
    call.timeouts = m_options.jsonCall;

    http::Response response;
    // Handlers are tried in order: the first keeps the transport's kind of failure, the second
    // turns any other standard exception into `other`, so callers see one exception family.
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

// The cap travels with the request, so the transport enforces it during the transfer rather than
// this method after it.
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
        // Singled out because its message is built from the caller's limit; the general mapping
        // receives only the kind.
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

// The reply's content is dropped, but request() still demands a 2xx status and a JSON object, so a
// 200 with an empty body fails the check.
QCoro::Task<> HttpControlPlaneGateway::checkConnection()
{
    co_await request(QStringLiteral("GET"), QStringLiteral("/v1/auth/me"), std::nullopt, {});
}

void HttpControlPlaneGateway::close()
{
    // The transport is closed but not destroyed: families already handed out keep calling through
    // m_transport, which must remain a valid object.
    m_transport->close();
}

} // namespace orvo
