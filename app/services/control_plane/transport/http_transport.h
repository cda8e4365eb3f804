#pragma once

#include "core/form_encoding.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class CancellationSignal;
class Clock;

// The HTTPS layer under every control-plane client: the gateway and the sign-in API both send
// through it, each mapping its failures to its own sentences.
//
//   QSslConfiguration tls = http::trustConfiguration(settings.trustedCaPem); // throws
//   TrustedCaError std::optional<QUrl> base = http::validatedHttpsBase(settings.baseUrl);
//   http::HttpTransport transport(tls);
//   http::Response reply = co_await transport.send({.method = "GET",
//                                                   .url = http::endpointUrl(*base, "/v1/auth/me",
//                                                   {}), .headers = {{"accept",
//                                                   "application/json"}}, .timeouts =
//                                                   http::Timeouts::jsonCall()});
//
// What it guarantees: redirects are never followed (a 3xx is an ordinary response), headers go out
// in the given order, no cookies are kept or sent, the time limits of the request hold, a body is
// cut off the moment it passes its size limit, and close() aborts everything in flight. Any
// status is a Response; only failures without a complete response throw TransportError.
namespace http {

class SystemRoots;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Why a request ended without a complete response.
enum class FailureKind {
    socket,       // host not resolved, connection refused, network down
    tls,          // handshake failed or the server certificate is not trusted
    protocol,     // malformed response, connection closed before the response was complete
    timedOut,     // the headers or the body missed their time limit
    bodyTooLarge, // the body passed the request's size limit; the stream was cancelled
    closed,       // the transport was closed before or while the request ran
    aborted,      // the caller's abort signal fired (streamed requests only)
    other,
};

class TransportError : public std::exception {
public:
    explicit TransportError(FailureKind kind, QByteArray detail = {});
    FailureKind kind() const { return m_kind; }
    const char *what() const noexcept override { return m_detail.constData(); }

private:
    FailureKind m_kind;
    QByteArray m_detail;
};

// Time limits of one request, in milliseconds.
struct Timeouts {
    // From the start of sending until the response headers arrive.
    std::int64_t headersMillis = 20'000;
    // The whole body, counted from the headers; none for no limit.
    std::optional<std::int64_t> bodyMillis;
    // Each chunk of the body, counted from the previous one (or from the headers); none for no
    // limit.
    std::optional<std::int64_t> chunkMillis;

    // 20 s to the headers, a further 20 s for the whole body.
    static Timeouts jsonCall();
    // 30 s to the headers, 30 s per chunk, no limit on the total.
    static Timeouts download();
};

struct Request {
    QByteArray method;
    QUrl url;
    HeaderList headers;             // sent first and in this order; Qt's own follow
    std::optional<QByteArray> body; // none sends no body at all
    Timeouts timeouts;
    std::optional<std::int64_t> maxBodyBytes; // a body of exactly this size is accepted
};

struct Response {
    int status = 0;
    HeaderList headers;
    QByteArray body;
};

// The response of a streamed request once its headers are in. The body stays in the transport
// until it is read, and Qt buffers at most `readBufferBytes` of it: while the reader is busy (a
// slow disk) the socket is not read, so memory stays flat whatever the body's size. Destroying the
// stream abandons what is left of the body and releases the connection.
class ResponseStream {
public:
    ~ResponseStream();
    ResponseStream(const ResponseStream &) = delete;
    ResponseStream &operator=(const ResponseStream &) = delete;

    int status() const;
    const HeaderList &headers() const;
    // The stated Content-Length, or none.
    std::optional<std::int64_t> contentLength() const;

    // Hands each piece of the body to `sink` as it arrives and awaits the sink before reading on;
    // completes at the end of the body. At most `chunkMillis` may pass between two pieces while
    // waiting on the server. Throws TransportError (a cut body is FailureKind::protocol).
    using Sink = std::function<QCoro::Task<>(QByteArray chunk)>;
    QCoro::Task<> readBody(Sink sink, std::int64_t chunkMillis);
    // The body up to `maxBytes`, stopping before a piece that would pass them; the rest is left.
    QCoro::Task<QByteArray> readPrefix(std::int64_t maxBytes, std::int64_t chunkMillis);

    struct Call;
    explicit ResponseStream(std::shared_ptr<Call> call);

private:
    std::shared_ptr<Call> m_call;
};

// The extra authority could not be used.
class TrustedCaError : public std::exception {
public:
    enum class Kind {
        notPem,     // lacks the certificate's begin or end line
        unreadable, // the PEM text holds no certificate that TLS can use
    };
    explicit TrustedCaError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char *what() const noexcept override;

private:
    Kind m_kind;
};

// A TLS context trusting the system roots plus `trustedCaPem` (trimmed; blank adds nothing).
// Peers are verified by the standard checks; no pinning, no client certificate. With an extra
// authority the context lists only that one: the transport adds the system roots (SystemRoots)
// before its first request, so that nobody reads the system store on the UI thread.
QSslConfiguration trustConfiguration(const QString &trustedCaPem);

// The trimmed base URL when it parses with scheme https (any case), a host, no user information,
// no query and no fragment (a bare "?" or "#" counts); a port and a path are allowed.
std::optional<QUrl> validatedHttpsBase(const QString &baseUrl);

// Scheme, host and port of `base`; its path without trailing "/" followed by `path` (already
// percent-encoded); the form-encoded query when `query` is not empty, else no query at all.
QUrl endpointUrl(const QUrl &base, const QString &path, const form::QueryPairs &query);

// One HTTP client with its own TLS context. Requests may overlap. Destroying the transport
// closes it; requests still awaited then fail with FailureKind::closed.
//
// A context that lists authorities of its own trusts the system roots as well: Qt stops loading
// them on demand once a list is set, so the first request awaits them from `roots` and adds them.
class HttpTransport {
public:
    explicit HttpTransport(QSslConfiguration tls);
    // `clock` times the limits; it must outlive the transport.
    HttpTransport(QSslConfiguration tls, Clock &clock);
    // `roots` must outlive the transport as well.
    HttpTransport(QSslConfiguration tls, Clock &clock, SystemRoots &roots);
    ~HttpTransport();
    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    // The complete response, whatever its status; throws TransportError otherwise.
    QCoro::Task<Response> send(Request request);
    // As send(), for a large body (a file): the exchange runs on the process's network thread, so
    // the body's pieces, and the buffer they grow, never pass through the calling thread's event
    // loop; the complete response comes back to it. A transport timed by another clock than the
    // system's (a test's), or used off the application thread, sends as send() does.
    QCoro::Task<Response> sendOnNetworkThread(Request request);

    // The response once its headers arrive (within `request.timeouts.headersMillis`), the body
    // left to read; `maxBodyBytes` is not used, the reader counts. Firing `abort` at any time ends
    // the request with FailureKind::aborted, told apart from close() and from a time-out.
    QCoro::Task<std::unique_ptr<ResponseStream>>
    openStream(Request request, std::shared_ptr<CancellationSignal> abort = {},
               std::int64_t readBufferBytes = kStreamReadBufferBytes);
    static constexpr std::int64_t kStreamReadBufferBytes = 1 << 20;

    // Aborts every request in flight and drops open connections; later sends fail with
    // FailureKind::closed. Harmless when repeated.
    void close();
    bool isClosed() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace http
} // namespace orvo
