#include "services/control_plane/transport/http_transport.h"

#include "core/cancellation.h"
#include "core/clock.h"
#include "core/text.h"
#include "services/control_plane/transport/system_roots.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <coroutine>
#include <mutex>
#include <set>
#include <utility>

namespace orvo::http {
namespace {

// Resumes its waiter on a later turn of the event loop, never from inside the signal or call that
// settled it: close() and abort() settle requests while iterating or inside Qt's own emission.
class Settlement {
public:
    void settle()
    {
        if (m_settled)
            return;
        m_settled = true;
        if (auto waiter = std::exchange(m_waiter, {}))
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }
    bool isSettled() const { return m_settled; }

    // The awaitable refers to the settlement, so the copies that co_await may make stay connected.
    struct Waiter {
        Settlement *settlement;
        bool await_ready() const noexcept { return settlement->m_settled; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept
        {
            settlement->m_waiter = waiter;
        }
        void await_resume() const noexcept {}
    };
    Waiter wait() { return Waiter{this}; }

private:
    bool m_settled = false;
    std::coroutine_handle<> m_waiter;
};

bool isNetworkLevel(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::ConnectionRefusedError ||
           error == QNetworkReply::RemoteHostClosedError ||
           error == QNetworkReply::HostNotFoundError || error == QNetworkReply::TimeoutError ||
           error == QNetworkReply::OperationCanceledError ||
           error == QNetworkReply::SslHandshakeFailedError ||
           error == QNetworkReply::TemporaryNetworkFailureError ||
           error == QNetworkReply::NetworkSessionFailedError ||
           error == QNetworkReply::BackgroundRequestNotAllowedError ||
           error == QNetworkReply::TooManyRedirectsError ||
           error == QNetworkReply::InsecureRedirectError ||
           error == QNetworkReply::UnknownNetworkError ||
           (error >= QNetworkReply::ProxyConnectionRefusedError &&
            error <= QNetworkReply::UnknownProxyError) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

FailureKind classify(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return FailureKind::socket;
    case QNetworkReply::SslHandshakeFailedError:
        return FailureKind::tls;
    // Qt reports a connection that the server closed before the response was complete, and a
    // reply it cannot parse, with these.
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return FailureKind::protocol;
    case QNetworkReply::OperationCanceledError:
        return FailureKind::closed;
    default:
        return FailureKind::other;
    }
}

// The network managers of the application thread's transports, one per TLS configuration. A
// manager of its own for every transport made each per-call gateway start a network thread, shake
// hands with the server anew and, when closed, wait on the UI thread for that thread to end.
// Qt pools connections per manager without regard to the TLS configuration of the request, so a
// manager serves one trust only: no connection is ever reused under another.
class SharedManagers {
public:
    static std::shared_ptr<QNetworkAccessManager> forConfiguration(const QSslConfiguration &tls)
    {
        const QCoreApplication *application = QCoreApplication::instance();
        if (!application || QThread::currentThread() != application->thread())
            return unshared();
        SharedManagers &shared = instance();
        for (qsizetype i = 0; i < shared.m_entries.size(); ++i) {
            if (shared.m_entries[i].tls == tls) {
                shared.m_entries.move(i, shared.m_entries.size() - 1);
                return shared.m_entries.constLast().manager;
            }
        }
        if (shared.m_entries.isEmpty()) {
            // The managers and their threads end with the application, not after it.
            qAddPostRoutine([] { instance().m_entries.clear(); });
        } else if (shared.m_entries.size() >= kMaxEntries) {
            shared.m_entries.removeFirst();
        }
        shared.m_entries.append(Entry{tls, unshared()});
        return shared.m_entries.constLast().manager;
    }

    // A manager of the transport's own.
    static std::shared_ptr<QNetworkAccessManager> unshared()
    {
        auto manager = std::make_shared<QNetworkAccessManager>();
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        return manager;
    }

private:
    static constexpr qsizetype kMaxEntries = 4;
    struct Entry {
        QSslConfiguration tls;
        std::shared_ptr<QNetworkAccessManager> manager;
    };

    static SharedManagers &instance()
    {
        static SharedManagers shared;
        return shared;
    }

    QList<Entry> m_entries; // the most recently used last
};

HeaderList responseHeaders(const QNetworkReply &reply);

// Ends a streamed call (defined with it below).
void failStream(ResponseStream::Call &call, FailureKind kind);

// One request sent on the network thread, shared by the two threads: each touches only its own
// fields.
struct OffThreadCall {
    Request request;
    QSslConfiguration tls;
    // The network thread's: the exchange while it runs there.
    std::shared_ptr<HttpTransport::State> remote;
    // The caller's.
    std::optional<Response> response;
    std::optional<TransportError> error;
    Settlement done;

    void finish(std::optional<Response> got, std::optional<TransportError> failed)
    {
        if (done.isSettled())
            return;
        response = std::move(got);
        error = std::move(failed);
        done.settle();
    }
};

// Ends an off-thread call at once with FailureKind::closed and aborts its exchange (defined with
// the network thread below).
void abandonOffThread(const std::shared_ptr<OffThreadCall> &call);

} // namespace

struct HttpTransport::State {
    // One request on the wire. It lives in the frame of its send() coroutine.
    struct InFlight {
        State *owner = nullptr;
        QPointer<QNetworkReply> reply;
        Timeouts timeouts;
        std::optional<std::int64_t> maxBodyBytes;
        QByteArray body;
        std::int64_t received = 0;
        bool headersSeen = false;
        std::optional<FailureKind> failure;
        std::shared_ptr<ScheduledCall> deadline;
        Settlement done;

        void fail(FailureKind kind)
        {
            if (!failure)
                failure = kind;
            stopDeadline();
            if (reply && reply->isRunning())
                reply->abort(); // emits finished, which settles
            else
                done.settle();
        }

        void armDeadline(std::int64_t millis)
        {
            stopDeadline();
            deadline = owner->clock->schedule(millis, [this] { fail(FailureKind::timedOut); });
        }

        void stopDeadline()
        {
            if (deadline)
                std::exchange(deadline, nullptr)->cancel();
        }

        void onHeaders()
        {
            if (headersSeen || failure)
                return;
            headersSeen = true;
            if (timeouts.bodyMillis)
                armDeadline(*timeouts.bodyMillis);
            else if (timeouts.chunkMillis)
                armDeadline(*timeouts.chunkMillis);
            else
                stopDeadline();
        }

        void onReadyRead()
        {
            if (failure || !reply)
                return;
            onHeaders();
            const qint64 available = reply->bytesAvailable();
            if (available <= 0)
                return;
            if (maxBodyBytes && received + available > *maxBodyBytes) {
                fail(FailureKind::bodyTooLarge);
                return;
            }
            // Read straight into the one growing buffer.
            body.resize(static_cast<qsizetype>(received + available));
            const qint64 read = reply->read(body.data() + received, available);
            received += std::max<qint64>(read, 0);
            body.resize(static_cast<qsizetype>(received));
            if (!timeouts.bodyMillis && timeouts.chunkMillis)
                armDeadline(*timeouts.chunkMillis);
        }

        void onFinished()
        {
            stopDeadline();
            if (!failure && reply) {
                // Bytes that arrived together with the end of the reply.
                onReadyRead();
            }
            done.settle();
        }
    };

    State(QSslConfiguration tls, Clock &clock, SystemRoots &roots)
        : tls(std::move(tls)), clock(&clock), roots(&roots),
          needsSystemRoots(!this->tls.caCertificates().isEmpty())
    {
        // The trust of a transport is its configuration and the system roots it adds to it; only
        // the process's own roots are the same for every transport.
        manager = &roots == &SystemRoots::shared() ? SharedManagers::forConfiguration(this->tls)
                                                   : SharedManagers::unshared();
        // Read while the caller still prepares its first request; a start that never talks to
        // a server of its own authority never reads the store at all.
        if (needsSystemRoots)
            roots.preload();
    }

    // One exchange on the network thread, over a configuration that holds its roots already.
    State(QSslConfiguration tls, std::shared_ptr<QNetworkAccessManager> manager)
        : tls(std::move(tls)), clock(&Clock::system()), roots(nullptr), needsSystemRoots(false),
          manager(std::move(manager))
    {}

    // The connections stay with the shared manager for the next transport of the same trust.
    void close()
    {
        if (closed)
            return;
        closed = true;
        const std::set<InFlight *> running = inFlight;
        for (InFlight *request : running)
            request->fail(FailureKind::closed);
        const std::set<ResponseStream::Call *> streaming = streams;
        for (ResponseStream::Call *call : streaming)
            failStream(*call, FailureKind::closed);
        const std::set<std::shared_ptr<OffThreadCall>> sent = std::exchange(offThread, {});
        for (const std::shared_ptr<OffThreadCall> &call : sent)
            abandonOffThread(call);
    }

    QSslConfiguration tls;
    Clock *clock;
    SystemRoots *roots;
    bool needsSystemRoots;
    std::shared_ptr<QNetworkAccessManager> manager;
    std::set<InFlight *> inFlight;
    std::set<ResponseStream::Call *> streams;
    std::set<std::shared_ptr<OffThreadCall>> offThread;
    bool closed = false;
};

// One streamed request. The reply is read only when the reader asks, so Qt's bounded read buffer
// holds the socket back while the reader is busy.
struct ResponseStream::Call {
    std::shared_ptr<HttpTransport::State> state;
    QPointer<QNetworkReply> reply;
    std::shared_ptr<CancellationSignal> abort;
    int abortSubscription = 0;
    std::optional<FailureKind> failure;
    bool headersSeen = false;
    bool finished = false;
    int status = 0;
    HeaderList headers;
    std::optional<std::int64_t> contentLength;
    std::shared_ptr<ScheduledCall> deadline;
    // The reader's current wait; a fresh one for each.
    std::unique_ptr<Settlement> wake;

    ~Call()
    {
        stopDeadline();
        if (abort && abortSubscription)
            abort->unsubscribe(abortSubscription);
        state->streams.erase(this);
        if (reply) {
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            if (reply->isRunning())
                reply->abort();
            reply->deleteLater();
        }
    }

    void notify()
    {
        if (wake)
            wake->settle();
    }

    void fail(FailureKind kind)
    {
        if (!failure)
            failure = kind;
        stopDeadline();
        if (reply && reply->isRunning())
            reply->abort(); // emits finished
        notify();
    }

    void armDeadline(std::int64_t millis)
    {
        stopDeadline();
        deadline = state->clock->schedule(millis, [this] { fail(FailureKind::timedOut); });
    }

    void stopDeadline()
    {
        if (deadline)
            std::exchange(deadline, nullptr)->cancel();
    }

    QCoro::Task<> waitForNews()
    {
        wake = std::make_unique<Settlement>();
        co_await wake->wait();
        wake.reset();
    }

    [[noreturn]] void throwFailure()
    {
        throw TransportError(*failure, reply ? reply->errorString().toUtf8() : QByteArray());
    }

    // A failure of the exchange that Qt reported at the end of the reply, or none.
    std::optional<FailureKind> finishedFailure() const
    {
        if (!reply)
            return FailureKind::closed;
        const QNetworkReply::NetworkError error = reply->error();
        if (error == QNetworkReply::NoError)
            return std::nullopt;
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (isNetworkLevel(error) || !code.isValid())
            return classify(error);
        return std::nullopt;
    }

    void takeHeaders()
    {
        if (headersSeen || !reply)
            return;
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!code.isValid())
            return;
        headersSeen = true;
        stopDeadline();
        status = code.toInt();
        headers = responseHeaders(*reply);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            contentLength = length.toLongLong();
        notify();
    }
};

namespace {

QNetworkRequest buildRequest(const Request &request, const QSslConfiguration &tls)
{
    QNetworkRequest built(request.url);
    built.setSslConfiguration(tls);
    built.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
    built.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    built.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    built.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    built.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    built.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto &[name, value] : request.headers)
        built.setRawHeader(name, value);
    return built;
}

HeaderList responseHeaders(const QNetworkReply &reply)
{
    HeaderList headers;
    for (const auto &pair : reply.rawHeaderPairs())
        headers.append(pair);
    return headers;
}

void failStream(ResponseStream::Call &call, FailureKind kind)
{
    call.fail(kind);
}

// The authority lists made so far: every per-call gateway of the home builds a transport of its
// own over the same configuration, and each would otherwise join the ~150 system roots again.
class JoinedAuthorities {
public:
    // The system roots followed by `own`, the list made before for the same two when there is
    // one (the roots as the one list they were loaded in, so a reload is not mistaken for them).
    QList<QSslCertificate> joined(const QList<QSslCertificate> &roots,
                                  const QList<QSslCertificate> &own)
    {
        const std::lock_guard lock(m_mutex);
        for (const Entry &entry : m_entries) {
            if (entry.roots.isSharedWith(roots) && entry.own == own)
                return entry.joined;
        }
        if (m_entries.size() >= kMaxEntries)
            m_entries.removeFirst();
        m_entries.append(Entry{roots, own, roots + own});
        return m_entries.constLast().joined;
    }

private:
    static constexpr qsizetype kMaxEntries = 8;
    struct Entry {
        QList<QSslCertificate> roots;
        QList<QSslCertificate> own;
        QList<QSslCertificate> joined;
    };
    std::mutex m_mutex;
    QList<Entry> m_entries;
};

JoinedAuthorities &joinedAuthorities()
{
    static JoinedAuthorities shared;
    return shared;
}

// Adds the system roots to the context's own authorities, once, before the first request.
QCoro::Task<> addSystemRoots(std::shared_ptr<HttpTransport::State> state)
{
    const QList<QSslCertificate> roots = co_await state->roots->certificates();
    // Requests that waited together: the first to resume adds them.
    if (!state->needsSystemRoots)
        co_return;
    state->needsSystemRoots = false;
    state->tls.setCaCertificates(joinedAuthorities().joined(roots, state->tls.caCertificates()));
}

// Ready to send: not closed, with the system's roots added first where the trust asks for them.
QCoro::Task<> readyToSend(std::shared_ptr<HttpTransport::State> state)
{
    if (state->closed)
        throw TransportError(FailureKind::closed, "the transport is closed");
    if (state->needsSystemRoots) {
        co_await addSystemRoots(state);
        if (state->closed)
            throw TransportError(FailureKind::closed, "the transport is closed");
    }
}

QCoro::Task<Response> run(std::shared_ptr<HttpTransport::State> state, Request request)
{
    co_await readyToSend(state);

    HttpTransport::State::InFlight call;
    call.owner = state.get();
    call.timeouts = request.timeouts;
    call.maxBodyBytes = request.maxBodyBytes;

    const QNetworkRequest built = buildRequest(request, state->tls);
    QNetworkReply *reply =
        request.body ? state->manager->sendCustomRequest(built, request.method, *request.body)
                     : state->manager->sendCustomRequest(built, request.method);
    call.reply = reply;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&call] { call.onHeaders(); });
    QObject::connect(reply, &QIODevice::readyRead, reply, [&call] { call.onReadyRead(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&call] { call.onFinished(); });
    state->inFlight.insert(&call);
    call.armDeadline(request.timeouts.headersMillis);
    if (reply->isFinished())
        call.onFinished();

    co_await call.done.wait();

    call.stopDeadline();
    state->inFlight.erase(&call);
    Response response;
    std::optional<FailureKind> failure = call.failure;
    QByteArray detail;
    if (call.reply) {
        QObject::disconnect(call.reply, nullptr, nullptr, nullptr);
        const QNetworkReply::NetworkError error = call.reply->error();
        const QVariant status = call.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!failure && error != QNetworkReply::NoError &&
            (isNetworkLevel(error) || !status.isValid()))
            failure = classify(error);
        if (!failure) {
            response.status = status.toInt();
            response.headers = responseHeaders(*call.reply);
        }
        detail = call.reply->errorString().toUtf8();
        call.reply->deleteLater();
    } else if (!failure) {
        failure = FailureKind::closed;
    }
    if (failure)
        throw TransportError(*failure, detail);
    response.body = std::move(call.body);
    co_return response;
}

// The thread that receives large responses, with a network manager per trust as the application
// thread has (a manager serves one thread only). It starts with the first such request and ends
// with the application.
class NetworkThread {
public:
    // Called on the application thread only.
    static NetworkThread &instance()
    {
        if (!s_shared) {
            s_shared = new NetworkThread;
            qAddPostRoutine([] { delete std::exchange(s_shared, nullptr); });
        }
        return *s_shared;
    }

    ~NetworkThread() { stop(); }

    void start(const std::shared_ptr<OffThreadCall> &call)
    {
        QMetaObject::invokeMethod(
            m_context, [this, call] { receive(call); }, Qt::QueuedConnection);
    }

    void abort(const std::shared_ptr<OffThreadCall> &call)
    {
        QMetaObject::invokeMethod(
            m_context,
            [call] {
                if (call->remote)
                    call->remote->close();
            },
            Qt::QueuedConnection);
    }

private:
    NetworkThread()
    {
        m_thread.setObjectName(QStringLiteral("Orvo network"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }

    void receive(const std::shared_ptr<OffThreadCall> &call)
    {
        call->remote = std::make_shared<HttpTransport::State>(call->tls, managerFor(call->tls));
        m_running.insert(call);
        QCoro::Task<> receiving = exchange(this, call);
        // Runs on by itself; it hands its result back before it ends.
    }

    static QCoro::Task<> exchange(NetworkThread *self, std::shared_ptr<OffThreadCall> call)
    {
        std::optional<Response> response;
        std::optional<TransportError> error;
        try {
            QCoro::Task<Response> running = run(call->remote, std::move(call->request));
            response = co_await std::move(running);
        } catch (const TransportError &failure) {
            error = failure;
        } catch (const std::exception &failure) {
            error = TransportError(FailureKind::other, failure.what());
        }
        // The exchange and its manager belong to this thread: they end here.
        call->remote.reset();
        self->m_running.erase(call);
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [call, response, error] { call->finish(response, error); },
                Qt::QueuedConnection);
    }

    std::shared_ptr<QNetworkAccessManager> managerFor(const QSslConfiguration &tls)
    {
        for (qsizetype i = 0; i < m_managers.size(); ++i) {
            if (m_managers[i].first == tls) {
                m_managers.move(i, m_managers.size() - 1);
                return m_managers.constLast().second;
            }
        }
        if (m_managers.size() >= kMaxManagers)
            m_managers.removeFirst();
        m_managers.append({tls, SharedManagers::unshared()});
        return m_managers.constLast().second;
    }

    // Aborts what still runs, lets the aborted exchanges end, and drops the managers on their
    // own thread before it ends.
    void stop()
    {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                const auto running = m_running;
                for (const std::shared_ptr<OffThreadCall> &call : running)
                    if (call->remote)
                        call->remote->close();
            },
            Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                m_managers.clear();
                m_context->deleteLater();
                m_thread.quit();
            },
            Qt::QueuedConnection);
        m_thread.wait();
    }

    static inline NetworkThread *s_shared = nullptr;
    static constexpr qsizetype kMaxManagers = 4;
    QThread m_thread;
    QObject *m_context = nullptr;
    // The network thread's.
    std::set<std::shared_ptr<OffThreadCall>> m_running;
    QList<QPair<QSslConfiguration, std::shared_ptr<QNetworkAccessManager>>> m_managers;
};

void abandonOffThread(const std::shared_ptr<OffThreadCall> &call)
{
    call->finish(std::nullopt, TransportError(FailureKind::closed, "the transport is closed"));
    NetworkThread::instance().abort(call);
}

QCoro::Task<Response> runOffThread(std::shared_ptr<HttpTransport::State> state, Request request)
{
    co_await readyToSend(state);
    auto call = std::make_shared<OffThreadCall>();
    call->request = std::move(request);
    call->tls = state->tls;
    state->offThread.insert(call);
    NetworkThread::instance().start(call);
    co_await call->done.wait();
    state->offThread.erase(call);
    if (call->error)
        throw *call->error;
    co_return std::move(*call->response);
}

QCoro::Task<std::unique_ptr<ResponseStream>> runStream(std::shared_ptr<HttpTransport::State> state,
                                                       Request request,
                                                       std::shared_ptr<CancellationSignal> abort,
                                                       std::int64_t readBufferBytes)
{
    if (state->closed)
        throw TransportError(FailureKind::closed, "the transport is closed");
    if (abort && abort->isCancelled())
        throw TransportError(FailureKind::aborted, "the request was given up");
    if (state->needsSystemRoots) {
        co_await addSystemRoots(state);
        if (state->closed)
            throw TransportError(FailureKind::closed, "the transport is closed");
    }

    auto call = std::make_shared<ResponseStream::Call>();
    call->state = state;
    const QNetworkRequest built = buildRequest(request, state->tls);
    QNetworkReply *reply =
        request.body ? state->manager->sendCustomRequest(built, request.method, *request.body)
                     : state->manager->sendCustomRequest(built, request.method);
    reply->setReadBufferSize(readBufferBytes);
    call->reply = reply;
    ResponseStream::Call *raw = call.get();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [raw] { raw->takeHeaders(); });
    QObject::connect(reply, &QIODevice::readyRead, reply, [raw] {
        raw->takeHeaders();
        raw->notify();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [raw] {
        raw->takeHeaders();
        raw->finished = true;
        raw->stopDeadline();
        raw->notify();
    });
    state->streams.insert(raw);
    if (abort) {
        call->abort = abort;
        call->abortSubscription = abort->subscribe([raw] { raw->fail(FailureKind::aborted); });
    }
    if (!call->failure)
        call->armDeadline(request.timeouts.headersMillis);
    while (!call->failure && !call->headersSeen && !call->finished)
        co_await call->waitForNews();
    if (call->failure)
        call->throwFailure();
    if (const auto failure = call->finishedFailure(); failure && !call->headersSeen)
        throw TransportError(*failure, reply->errorString().toUtf8());
    if (!call->headersSeen)
        throw TransportError(FailureKind::protocol, "the response has no status");
    co_return std::make_unique<ResponseStream>(std::move(call));
}

} // namespace

TransportError::TransportError(FailureKind kind, QByteArray detail)
    : m_kind(kind), m_detail(std::move(detail))
{
    if (m_detail.isEmpty())
        m_detail = "HTTP transport failure";
}

Timeouts Timeouts::jsonCall()
{
    return Timeouts{20'000, 20'000, std::nullopt};
}
Timeouts Timeouts::download()
{
    return Timeouts{30'000, std::nullopt, 30'000};
}

const char *TrustedCaError::what() const noexcept
{
    return m_kind == Kind::notPem ? "trusted CA is not PEM" : "trusted CA is unreadable";
}

namespace {

QSslConfiguration builtTrustConfiguration(const QString &trustedCaPem)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString pem = text::trimmed(trustedCaPem);
    if (pem.isEmpty())
        return configuration;
    if (!pem.contains(QLatin1String("-----BEGIN CERTIFICATE-----")) ||
        !pem.contains(QLatin1String("-----END CERTIFICATE-----")))
        throw TrustedCaError(TrustedCaError::Kind::notPem);
    const QList<QSslCertificate> extra = QSslCertificate::fromData(pem.toUtf8(), QSsl::Pem);
    if (extra.isEmpty() ||
        std::any_of(extra.begin(), extra.end(), [](const auto &c) { return c.isNull(); }))
        throw TrustedCaError(TrustedCaError::Kind::unreadable);
    configuration.setCaCertificates(extra);
    return configuration;
}

// Configurations by their authority's text. Parsing the PEM for every per-call gateway was one of
// the larger costs of the home's heartbeat; a text that fails is not kept and fails again.
class TrustConfigurations {
public:
    QSslConfiguration forAuthority(const QString &trustedCaPem)
    {
        {
            const std::lock_guard lock(m_mutex);
            const auto found = m_built.constFind(trustedCaPem);
            if (found != m_built.cend())
                return *found;
        }
        QSslConfiguration built = builtTrustConfiguration(trustedCaPem);
        const std::lock_guard lock(m_mutex);
        if (m_built.size() >= kMaxEntries)
            m_built.clear();
        m_built.insert(trustedCaPem, built);
        return built;
    }

private:
    static constexpr qsizetype kMaxEntries = 16;
    std::mutex m_mutex;
    QHash<QString, QSslConfiguration> m_built;
};

} // namespace

QSslConfiguration trustConfiguration(const QString &trustedCaPem)
{
    static TrustConfigurations shared;
    return shared.forAuthority(trustedCaPem);
}

std::optional<QUrl> validatedHttpsBase(const QString &baseUrl)
{
    const QUrl url(text::trimmed(baseUrl), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url;
}

QUrl endpointUrl(const QUrl &base, const QString &path, const form::QueryPairs &query)
{
    QString basePath = base.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    QUrl url = base;
    url.setPath(basePath + path, QUrl::StrictMode);
    if (query.empty())
        url.setQuery(QString()); // a null query: no "?" at all
    else
        url.setQuery(form::encodeQuery(query), QUrl::StrictMode);
    return url;
}

HttpTransport::HttpTransport(QSslConfiguration tls) : HttpTransport(std::move(tls), Clock::system())
{}

HttpTransport::HttpTransport(QSslConfiguration tls, Clock &clock)
    : HttpTransport(std::move(tls), clock, SystemRoots::shared())
{}

HttpTransport::HttpTransport(QSslConfiguration tls, Clock &clock, SystemRoots &roots)
    : m_state(std::make_shared<State>(std::move(tls), clock, roots))
{}

HttpTransport::~HttpTransport()
{
    m_state->close();
}

QCoro::Task<Response> HttpTransport::send(Request request)
{
    return run(m_state, std::move(request));
}

QCoro::Task<Response> HttpTransport::sendOnNetworkThread(Request request)
{
    const QCoreApplication *application = QCoreApplication::instance();
    if (m_state->clock != &Clock::system() || !application ||
        QThread::currentThread() != application->thread())
        return run(m_state, std::move(request));
    return runOffThread(m_state, std::move(request));
}

QCoro::Task<std::unique_ptr<ResponseStream>>
HttpTransport::openStream(Request request, std::shared_ptr<CancellationSignal> abort,
                          std::int64_t readBufferBytes)
{
    return runStream(m_state, std::move(request), std::move(abort), readBufferBytes);
}

ResponseStream::ResponseStream(std::shared_ptr<Call> call) : m_call(std::move(call)) {}

ResponseStream::~ResponseStream() = default;

int ResponseStream::status() const
{
    return m_call->status;
}

const HeaderList &ResponseStream::headers() const
{
    return m_call->headers;
}

std::optional<std::int64_t> ResponseStream::contentLength() const
{
    return m_call->contentLength;
}

QCoro::Task<> ResponseStream::readBody(Sink sink, std::int64_t chunkMillis)
{
    // Qt hands over what it buffered; a piece is at most the read buffer.
    const std::shared_ptr<Call> call = m_call;
    for (;;) {
        if (call->failure)
            call->throwFailure();
        const qint64 available = call->reply ? call->reply->bytesAvailable() : 0;
        if (available > 0) {
            call->stopDeadline();
            QByteArray piece = call->reply->read(available);
            co_await sink(std::move(piece));
            continue;
        }
        if (call->finished) {
            if (const auto failure = call->finishedFailure())
                throw TransportError(*failure, call->reply ? call->reply->errorString().toUtf8()
                                                           : QByteArray());
            co_return;
        }
        call->armDeadline(chunkMillis);
        co_await call->waitForNews();
    }
}

QCoro::Task<QByteArray> ResponseStream::readPrefix(std::int64_t maxBytes, std::int64_t chunkMillis)
{
    const std::shared_ptr<Call> call = m_call;
    QByteArray body;
    for (;;) {
        if (call->failure)
            call->throwFailure();
        const qint64 available = call->reply ? call->reply->bytesAvailable() : 0;
        if (available > 0) {
            if (body.size() + available > maxBytes) {
                call->stopDeadline();
                co_return body;
            }
            body += call->reply->read(available);
            continue;
        }
        if (call->finished) {
            call->stopDeadline();
            co_return body;
        }
        call->armDeadline(chunkMillis);
        co_await call->waitForNews();
    }
}

void HttpTransport::close()
{
    m_state->close();
}

bool HttpTransport::isClosed() const
{
    return m_state->closed;
}

} // namespace orvo::http
