/*
 * Performs the sign-in calls under "/v1/auth/" and turns refusals and transport failures into
 * sentences for the user. Each public call hands its body or token to request(), which checks the
 * closed flag, the token and the base URL, picks a client and composes the HTTP call. exchange()
 * sends it, judges the status and decodes the JSON object, from which the public call reads what
 * it needs. Nothing here clears the closed flag, so close() is final for the object.
 */
#include "services/auth/auth_api.h"

#include "core/build_info.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "services/auth/auth_errors.h"
#include "services/control_plane/gateway/reply_readers.h"
#include "services/control_plane/transport/app_user_agent.h"
#include "services/control_plane/transport/http_transport.h"

namespace orvo {
namespace {

const QString kInvalidResponse = QStringLiteral("The Orvo server returned an invalid response.");
// The fallback for transport failures without a sentence of their own and for unexpected
// exceptions; the original message is not passed on.
const QString kIncomplete = QStringLiteral("Could not complete the Orvo server request.");

QString transportSentence(http::FailureKind kind)
{
    switch (kind) {
    case http::FailureKind::socket:
        return QStringLiteral("Could not reach the Orvo server. Check the URL and connection.");
    case http::FailureKind::tls:
        return QStringLiteral(
            "Could not verify the Orvo server certificate. Check the trusted CA.");
    default:
        return kIncomplete;
    }
}

// Keeps the status in the exception, because recover() tells 401, 403 and 429 apart by it. A 500
// gives "returned HTTP 500".
OrvoAuthException refusal(int status)
{
    if (status == 401 || status == 403)
        return OrvoAuthException(QStringLiteral("The username or password was not accepted."),
                                 status);
    return OrvoAuthException(
        QStringLiteral("The Orvo server returned HTTP %1. Check the server URL and try again.")
            .arg(status),
        status);
}

// Runs before any client is built, so an unusable certificate ends the call with nothing sent.
QSslConfiguration authTls(const QString &trustedCaPem)
{
    try {
        return http::trustConfiguration(trustedCaPem);
    } catch (const http::TrustedCaError &error) {
        if (error.kind() == http::TrustedCaError::Kind::notPem)
            throw OrvoAuthException(
                QStringLiteral("The trusted CA must be a PEM-encoded certificate."));
        throw OrvoAuthException(QStringLiteral("Orvo could not read the trusted CA certificate."));
    }
}

// Closes a client that was built for one call when the call ends, whatever the outcome.
struct OwnedClient {
    std::shared_ptr<http::HttpTransport> client;
    bool owned = false;
    // An injected client arrives with owned false and stays open for the next call; only one built
    // for this call is closed.
    ~OwnedClient()
    {
        if (owned && client)
            client->close();
    }
};

// Sends one call and reads its reply; only values, so nothing dangles while it waits.
QCoro::Task<Json> exchange(std::shared_ptr<http::HttpTransport> client, bool ownsClient,
                           http::Request call, bool allowEmpty)
{
    // Lives in the coroutine frame, so its destructor runs after the reply was read as well as on
    // each throw below.
    const OwnedClient guard{client, ownsClient};
    http::Response response;
    try {
        response = co_await client->send(std::move(call));
    } catch (const http::TransportError &error) {
        // Carries no status, as no reply arrived. The specific handlers must stay above the
        // std::exception one, which would otherwise swallow their sentences.
        throw OrvoAuthException(transportSentence(error.kind()));
    } catch (const OrvoAuthException &) {
        throw;
    } catch (const FormatError &) {
        throw OrvoAuthException(kInvalidResponse);
    } catch (const std::exception &) {
        throw OrvoAuthException(kIncomplete);
    }
    // Anything outside 200 to 299 is a refusal, so a 302 that reaches this point is reported as an
    // error too.
    if (response.status < 200 || response.status > 299)
        throw refusal(response.status);
    // Only a body of zero bytes passes as an empty object, and only where the caller allows it, as
    // logout() does. A body with content must still decode to an object.
    if (allowEmpty && response.body.isEmpty())
        co_return Json::object();
    const std::optional<Json> decoded = reply::decodeStrictJson(response.body);
    // An array, a string or a bare number is valid JSON but is refused here, so callers can look
    // up members without checking the type again.
    if (!decoded || !decoded->is_object())
        throw OrvoAuthException(kInvalidResponse);
    co_return *decoded;
}

Json credentials(std::initializer_list<std::pair<std::string, QString>> fields)
{
    Json body = Json::object();
    for (const auto &[key, value] : fields)
        body[key] = json::fromString(value);
    return body;
}

} // namespace

HttpOrvoAuthApi::HttpOrvoAuthApi() : HttpOrvoAuthApi(Options{}) {}

HttpOrvoAuthApi::HttpOrvoAuthApi(Options options) : m_options(std::move(options))
{
    // Filled in once here, so login() can dereference the clock without a check.
    if (!m_options.clock)
        m_options.clock = &Clock::system();
}

HttpOrvoAuthApi::~HttpOrvoAuthApi() = default;

QCoro::Task<Json> HttpOrvoAuthApi::request(ControlPlaneSettings settings, QByteArray method,
                                           QString path, std::optional<Json> body,
                                           std::optional<QString> token, bool authenticated,
                                           bool allowEmpty)
{
    if (m_closed)
        throw OrvoAuthException(QStringLiteral("The sign-in session has ended."));
    // Stops a missing or blank token before any network work. login() and recover() pass
    // authenticated as false, since they run without a session.
    if (authenticated && (!token || text::isBlank(*token)))
        throw OrvoAuthException(QStringLiteral("Sign in to Orvo before continuing."));
    // Checked before a client exists, so a password or token is never sent to a base URL that
    // fails validation.
    const std::optional<QUrl> base = http::validatedHttpsBase(settings.baseUrl);
    if (!base)
        throw OrvoAuthException(
            QStringLiteral("Enter a valid HTTPS Orvo server URL without credentials or query."));

    std::shared_ptr<http::HttpTransport> client = m_options.client;
    // Must be read before client is filled in below; afterwards it would be false in every case
    // and the client built for this call would not be closed by its guard.
    const bool ownsClient = !client;
    if (ownsClient) {
        // The settings' certificate matters only on this path; an injected client keeps the TLS
        // setup it came with.
        QSslConfiguration tls = authTls(settings.trustedCaPem);
        if (!m_options.httpClientFactory)
            client = std::make_shared<http::HttpTransport>(tls);
        else if (!(client = m_options.httpClientFactory(tls)))
            client = std::make_shared<http::HttpTransport>(
                authTls(QString())); // a factory that gave nothing
    }

    http::Request call;
    call.method = method;
    call.url = http::endpointUrl(*base, path, {});
    call.headers = {
        {"accept", "application/json"},
        {"user-agent", (AppUserAgent::value() + QStringLiteral(" (") +
                        QString::fromLatin1(build::platformName) + QStringLiteral(")"))
                           .toUtf8()},
    };
    // Trimmed because a stray space or line break around a pasted token would end up in the
    // header: " abc " is sent as "Bearer abc".
    if (token)
        call.headers.append(
            qMakePair(QByteArray("authorization"), "Bearer " + text::trimmed(*token).toUtf8()));
    // refresh() and logout() are POSTs without a body, so they send no content type either.
    if (body) {
        call.headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json")));
        call.body = json::dumpCompact(*body);
    }
    call.timeouts = http::Timeouts::jsonCall();
    // From here on only values are used and no member is read, so the wait does not depend on this
    // object.
    co_return co_await exchange(std::move(client), ownsClient, std::move(call), allowEmpty);
}

QCoro::Task<OrvoAuthSession> HttpOrvoAuthApi::login(ControlPlaneSettings settings, QString username,
                                                    QString password)
{
    // Copied out before the wait for the same reason: after resuming, login() uses the local
    // pointer and not m_options. The clock itself must outlive the call.
    const Clock *clock = m_options.clock;
    Json body = credentials({{"username", username}, {"password", password}});
    const Json reply =
        co_await request(std::move(settings), QByteArrayLiteral("POST"),
                         QStringLiteral("/v1/auth/login"), std::move(body), std::nullopt,
                         /*authenticated=*/false);
    co_return OrvoAuthSession::fromLoginJson(reply, *clock);
}

QCoro::Task<Instant> HttpOrvoAuthApi::refresh(ControlPlaneSettings settings, QString accessToken)
{
    const Json reply =
        co_await request(std::move(settings), QByteArrayLiteral("POST"),
                         QStringLiteral("/v1/auth/refresh"), std::nullopt, accessToken);
    const Json &expiresAt = json::member(reply, "expires_at");
    // is_number() comes first, so text or null is never read as a double. Zero and negative values
    // give no expiry and end in the error below; 1700000000 seconds becomes 1700000000000
    // milliseconds.
    const std::optional<std::int64_t> millis = expiresAt.is_number() && expiresAt.get<double>() > 0
                                                   ? time::secondsToMillis(expiresAt)
                                                   : std::nullopt;
    if (!millis)
        throw OrvoAuthException(
            QStringLiteral("The Orvo server returned an invalid renewal response."));
    co_return Instant::fromMillis(*millis, true);
}

QCoro::Task<> HttpOrvoAuthApi::recover(ControlPlaneSettings settings, QString username,
                                       QString code, QString newPassword)
{
    Json body =
        credentials({{"username", username}, {"code", code}, {"new_password", newPassword}});
    // Declared outside the try block, so that the confirmation can be checked after the handlers.
    Json reply;
    try {
        reply = co_await request(std::move(settings), QByteArrayLiteral("POST"),
                                 QStringLiteral("/v1/auth/recover"), std::move(body), std::nullopt,
                                 /*authenticated=*/false);
    } catch (const OrvoAuthException &error) {
        // Replaces the sentence from refusal(), which speaks of a password the user has not
        // entered here. The new exceptions carry no status; other failures pass through unchanged.
        if (error.statusCode() == 401 || error.statusCode() == 403)
            throw OrvoAuthException(QStringLiteral("Account name or recovery code is incorrect."));
        if (error.statusCode() == 429)
            throw OrvoAuthException(
                QStringLiteral("Too many attempts. Wait a few minutes before trying again."));
        throw;
    }
    const Json &recovered = json::member(reply, "recovered");
    // A 2xx status alone is not enough: only the JSON value true confirms the recovery, while
    // false, 1 or "true" all fail.
    if (!recovered.is_boolean() || !recovered.get<bool>())
        throw OrvoAuthException(QStringLiteral("Account recovery was not confirmed."));
}

QCoro::Task<> HttpOrvoAuthApi::logout(ControlPlaneSettings settings, QString accessToken)
{
    // The reply's content is not used; completing without an exception is the whole result.
    co_await request(std::move(settings), QByteArrayLiteral("POST"),
                     QStringLiteral("/v1/auth/logout"), std::nullopt, accessToken,
                     /*authenticated=*/true, /*allowEmpty=*/true);
}

QCoro::Task<OrvoUser> HttpOrvoAuthApi::currentUser(ControlPlaneSettings settings,
                                                   QString accessToken)
{
    const Json reply = co_await request(std::move(settings), QByteArrayLiteral("GET"),
                                        QStringLiteral("/v1/auth/me"), std::nullopt, accessToken);
    // Accepts both shapes of reply: the account wrapped as {"user": {...}}, or its fields directly
    // at the top level.
    co_return OrvoUser::fromJson(reply.contains("user") ? reply["user"] : reply);
}

void HttpOrvoAuthApi::close()
{
    // Set before the client is closed, so a new call is turned away by request() with the sentence
    // about the ended session and never reaches a closed client.
    m_closed = true;
    if (m_options.client)
        m_options.client->close();
}

} // namespace orvo
