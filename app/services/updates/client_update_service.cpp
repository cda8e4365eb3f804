/*
 * Checks a signed release feed on behalf of one signed-in session and decides whether the
 * installed build has an update. A check opens an operation lease, fetches the feed with a bearer
 * token, collects the body under a size cap, verifies its signature and only then compares
 * versions and picks an archive. The public service object is a thin shell over a shared
 * ServiceState, which running coroutines also hold, so they can outlive the shell. Each network
 * step races against the lease's cancellation, and the lease is checked again after waiting,
 * because the session may end or change while a coroutine is suspended. A lease from
 * beginOperation must be given back through finishOperation on every path.
 */
#include "services/updates/client_update_service.h"

#include "core/completion.h"
#include "core/text.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/updates/client_update_service_state.h"

#include <QSysInfo>

#include <stdexcept>
#include <utility>

namespace orvo {
namespace client_update {
namespace {

constexpr std::int64_t kMaxFeedBytes = 1048576;
constexpr std::int64_t kChunkSilenceMillis = 30'000;

int portOf(const QUrl &url)
{
    return url.port(url.scheme().compare(u"https", Qt::CaseInsensitive) == 0 ? 443 : 80);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

// Holds the outcome of a raced step until the waiter takes it.
struct Race {
    // The value is always true and says only that the race is over; the two fields below tell how
    // it ended.
    Completion<bool> settled;
    bool cancelled = false;
    std::exception_ptr failure;
};

// Catches everything because awaitOrCancel drops this task without awaiting it, so an exception
// leaving it would reach no one. The failure is stored before settled completes, since the waiter
// reads it as soon as it resumes.
QCoro::Task<> runRacedStep(QCoro::Task<> step, std::shared_ptr<Race> race)
{
    try {
        co_await std::move(step);
    } catch (...) {
        race->failure = std::current_exception();
    }
    race->settled.complete(true);
}

QCoro::Task<> takeChunk(State state, Lease lease, ChunkHandler onChunk, QByteArray chunk)
{
    // Throws before onChunk runs if the lease was cancelled, so a step that lost its race cannot
    // hand a late chunk to a handler whose buffer went away with its caller. The handler may
    // suspend as well, hence the second check after it.
    state->ensureCurrent(lease);
    QCoro::Task<> handling = onChunk(std::move(chunk));
    co_await std::move(handling);
    state->ensureCurrent(lease);
}

QCoro::Task<> appendBounded(QByteArray *body, QByteArray chunk)
{
    // Tested before appending, so the buffer never grows past the cap: 1,048,000 bytes held plus a
    // chunk of 1,000 makes 1,049,000 and fails, while a total of exactly 1,048,576 is accepted.
    if (body->size() + chunk.size() > kMaxFeedBytes)
        raise(ClientUpdateFailure::responseTooLarge);
    body->append(chunk);
    co_return;
}

// Passes a ClientUpdateException on; turns anything else into the lease's failure.
[[noreturn]] void rethrowFor(const State &state, const Lease &lease, ClientUpdateFailure fallback,
                             std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ClientUpdateException &) {
        throw;
    } catch (...) {
        // The fallback is reported only if the lease is still current; otherwise the cancellation
        // or session failure takes its place.
        state->throwOperationFailure(lease, fallback);
    }
}

// The steps of one check, without lease cleanup: check() owns the lease and finishes it whether
// this returns or throws.
QCoro::Task<ClientUpdateCheck> checkSteps(State state, Lease lease)
{
    state->ensureCurrent(lease);
    QCoro::Task<std::unique_ptr<http::ResponseStream>> asking =
        get(state, state->endpoint(QStringLiteral("/v1/updates/latest")), lease,
            "application/json");
    const std::unique_ptr<http::ResponseStream> answer = co_await std::move(asking);
    QByteArray body;
    // The handler refers to the local body, which is valid because this coroutine stays suspended
    // on the read until it ends or is cancelled.
    QCoro::Task<> reading = consumeStream(state, answer.get(), lease, [&body](QByteArray chunk) {
        return appendBounded(&body, std::move(chunk));
    });
    co_await std::move(reading);

    ClientUpdateRelease verified =
        verifyEnvelope(body, state->config.publicKey, state->channel,
                       [&state, &lease] { state->ensureCurrent(lease); });
    state->ensureCurrent(lease);
    // Stamped only once verifyEnvelope has returned, and before the release becomes const and
    // shared. The token is one object per ServiceState, so it ties the release to this service.
    verified.verifiedBy = state->verifierToken;
    auto release = std::make_shared<const ClientUpdateRelease>(std::move(verified));

    ClientUpdateCheck check;
    check.sessionIdentity = lease->sessionIdentity;
    // Set even when no update follows. Installed 1.4.0 against a minimum of 1.5.0 compares below
    // zero and gives false; equal versions give true.
    check.meetsMinimum = compareVersions(state->installedVersion, release->minSupportedVersion) >= 0;
    // Not newer means the result carries neither release nor artifact, so namesUpdate() and
    // updateRequired() are both false whatever meetsMinimum says.
    if (!isNewer(*release, state->installedVersion, state->installedBuild))
        co_return check;
    check.artifact = chooseArtifact(*release, state->platform, state->architecture);
    // A newer release without a fitting archive is an error, not "no update". Raising before
    // release is assigned keeps the two fields set together or not at all.
    if (!check.artifact)
        raise(ClientUpdateFailure::unsupportedPlatform);
    check.release = std::move(release);
    co_return check;
}

QCoro::Task<ClientUpdateCheck> check(State state, ClientUpdateCancellation cancellation)
{
    // Outside the try block because beginOperation undoes its own registration when it fails,
    // leaving no lease to finish here.
    const Lease lease = state->beginOperation(cancellation);
    std::exception_ptr failure;
    try {
        QCoro::Task<ClientUpdateCheck> checking = checkSteps(state, lease);
        ClientUpdateCheck result = co_await std::move(checking);
        state->finishOperation(lease);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    // The lease can be finished before the failure is classified: finishing removes its
    // subscriptions but leaves its signals readable, so rethrowFor can still tell a cancellation
    // from another error.
    state->finishOperation(lease);
    rethrowFor(state, lease, ClientUpdateFailure::checkFailed, failure);
}

// Runs a full check, with its network request, and passes its exceptions on; a newer release with
// no archive for this platform throws instead of giving false.
QCoro::Task<bool> hasUpdate(State state, ClientUpdateCancellation cancellation)
{
    QCoro::Task<ClientUpdateCheck> checking = check(std::move(state), std::move(cancellation));
    const ClientUpdateCheck result = co_await std::move(checking);
    co_return result.namesUpdate();
}

class HttpClientUpdateService final : public ClientUpdateService {
public:
    explicit HttpClientUpdateService(State state) : m_state(std::move(state)) {}
    // Running operations hold their own reference to the state, so they are cancelled here and
    // unwind later without needing this object.
    ~HttpClientUpdateService() override { m_state->close(); }

    QCoro::Task<ClientUpdateCheck> checkForUpdates(ClientUpdateCancellation cancellation) override
    {
        return check(m_state, std::move(cancellation));
    }
    QCoro::Task<bool> hasAvailableUpdate(ClientUpdateCancellation cancellation) override
    {
        return hasUpdate(m_state, std::move(cancellation));
    }
    QCoro::Task<std::shared_ptr<StagedClientUpdate>>
    downloadUpdate(ClientUpdateCheck check, ClientUpdateCancellation cancellation,
                   ClientUpdateProgressCallback onProgress) override
    {
        return download(m_state, std::move(check), std::move(cancellation),
                        std::move(onProgress));
    }
    void close() override { m_state->close(); }

private:
    State m_state;
};

// Without a reader the identity is null, which callers treat as an expired session; a reader that
// throws becomes sessionUnavailable instead, and does not trigger the expiry callback.
std::shared_ptr<const void> readIdentity(const ClientUpdateServiceConfig &config)
{
    try {
        return config.sessionIdentity ? config.sessionIdentity() : nullptr;
    } catch (...) {
        raise(ClientUpdateFailure::sessionUnavailable);
    }
}

} // namespace

// Admits an operation only while the session is the one seen at construction, then wires its
// cancellation sources together. The caller owns the returned lease and must pass it to
// finishOperation; on failure nothing stays registered.
Lease ServiceState::beginOperation(const ClientUpdateCancellation &cancellation)
{
    if (closed)
        raise(ClientUpdateFailure::serviceClosed);
    if (config.registry->isClosed())
        raise(ClientUpdateFailure::sessionEnded);
    const std::shared_ptr<const void> identity = readIdentity(config);
    if (!identity) {
        notifySessionExpired();
        raise(ClientUpdateFailure::sessionExpired);
    }
    if (identity != initialSessionIdentity)
        raise(ClientUpdateFailure::accountChanged);

    auto lease = std::make_shared<OperationLease>();
    lease->sessionIdentity = identity;
    lease->cancellation = cancellation;
    // The callbacks capture this signal and not the lease. The lease owns cancelSignal, so a
    // callback stored there that held the lease would form an ownership cycle.
    const std::shared_ptr<CancellationSignal> whenCancelled = lease->whenCancelled;
    lease->tokenSubscription =
        cancellation.signal()->subscribe([whenCancelled] { whenCancelled->cancel(); });
    lease->signalSubscription =
        lease->cancelSignal->subscribe([whenCancelled] { whenCancelled->cancel(); });
    operations.insert(lease);
    // Held weakly, so the registry's callback does not prolong the signal's life and does nothing
    // once it is gone.
    const std::weak_ptr<CancellationSignal> cancelSignal = lease->cancelSignal;
    lease->untrack = config.registry->track([cancelSignal] {
        if (const auto signal = cancelSignal.lock())
            signal->cancel();
    });
    // Looks again after wiring, because a cancellation or a registry close may have come before
    // the subscriptions were in place. The lease is already in operations by now, so it has to be
    // finished before throwing.
    if (lease->isCancelled() || config.registry->isClosed()) {
        finishOperation(lease);
        raise(ClientUpdateFailure::sessionEnded);
    }
    try {
        ensureCurrent(lease);
    } catch (...) {
        finishOperation(lease);
        throw;
    }
    return lease;
}

void ServiceState::finishOperation(const Lease &lease)
{
    // Erasing first makes a second call for the same lease a no-op, so the subscriptions and the
    // registry entry are released once.
    if (operations.erase(lease) == 0)
        return;
    lease->cancellation.signal()->unsubscribe(lease->tokenSubscription);
    lease->cancelSignal->unsubscribe(lease->signalSubscription);
    // Moved out of the lease before it is called, so the lease no longer holds the callback while
    // it runs.
    if (const std::function<void()> untrack = std::exchange(lease->untrack, {}))
        untrack();
}

// Cancellation is tested before the session. An operation interrupted by close() therefore reports
// cancelled, although the closed flag is set too.
void ServiceState::ensureCurrent(const Lease &lease)
{
    if (lease->isCancelled())
        raise(ClientUpdateFailure::cancelled);
    ensureSessionIdentity(lease->sessionIdentity);
}

void ServiceState::ensureSessionIdentity(const std::shared_ptr<const void> &expected)
{
    if (closed || config.registry->isClosed())
        raise(ClientUpdateFailure::sessionEnded);
    // Read afresh on each call, so a sign-out or account switch during a suspension is noticed at
    // the next check. Identities are compared by pointer: a new object for the same user still
    // counts as a changed account.
    const std::shared_ptr<const void> identity = readIdentity(config);
    if (!identity) {
        notifySessionExpired();
        raise(ClientUpdateFailure::sessionExpired);
    }
    if (identity != expected || identity != initialSessionIdentity)
        raise(ClientUpdateFailure::accountChanged);
}

// Picks the most telling reason for a failed step: cancellation first, then the state of the
// session, then the given failure. A connection that breaks because the session ended is thus
// reported as sessionEnded, not unreachable.
void ServiceState::throwOperationFailure(const Lease &lease, ClientUpdateFailure failure)
{
    if (lease->isCancelled())
        raise(ClientUpdateFailure::cancelled);
    ensureCurrent(lease);
    raise(failure);
}

void ServiceState::notifySessionExpired()
{
    // The flag is set before the callback runs, so a callback that leads back here returns at
    // once. The owner is told at most once per service, even if the callback throws.
    if (std::exchange(sessionExpiredNotified, true))
        return;
    try {
        if (config.onSessionExpired)
            config.onSessionExpired();
    } catch (...) {
        // The owner's reaction to an expired session cannot change this service's answer.
    }
}

void ServiceState::close()
{
    // Marked closed before any signal fires, so code resumed by a signal already sees a closed
    // service and a nested close() returns.
    if (std::exchange(closed, true))
        return;
    // Firing a signal resumes its waiters at once, and they finish their leases: iterate copies.
    const std::set<Lease> running = operations;
    for (const Lease &lease : running)
        lease->cancelSignal->cancel();
    const std::set<std::shared_ptr<StagedClientUpdate>> staged = stagedUpdates;
    for (const std::shared_ptr<StagedClientUpdate> &update : staged)
        update->invalidate();
    // The transport goes last: leases are cancelled by then, so errors it causes in running
    // requests are reported as cancelled.
    if (client)
        client->close();
}

QUrl ServiceState::endpoint(const QString &encodedPath) const
{
    // Only the feed request names a channel, for example channel=stable; other paths get no query.
    const bool isFeed = encodedPath == u"/v1/updates/latest";
    return http::endpointUrl(baseUri, encodedPath,
                             isFeed ? form::QueryPairs{{QStringLiteral("channel"), channel}}
                                    : form::QueryPairs{});
}

http::HeaderList ServiceState::headers(const char *accept) const
{
    // "identity" asks for the body without content coding, so the bytes counted and verified are
    // those of the document itself. The access token goes into every request, which is why get()
    // compares origins before calling this.
    return {{"accept", accept},
            {"accept-encoding", "identity"},
            {"authorization", "Bearer " + accessToken.toUtf8()}};
}

// A QCoro task starts as soon as its coroutine is called, so step may already be under way when
// the first check runs; get and consumeStream check the lease themselves before creating it.
QCoro::Task<> awaitOrCancel(State state, Lease lease, QCoro::Task<> step)
{
    state->ensureCurrent(lease);
    auto race = std::make_shared<Race>();
    const int subscription = lease->whenCancelled->subscribe([race] {
        race->cancelled = true;
        race->settled.complete(true);
    });
    // Eager: it runs until the step ends, keeping the race alive; the abort ends a lost step.
    runRacedStep(std::move(step), race);
    // A step that finished without suspending has already settled the race, so there is nothing to
    // wait for.
    if (!race->settled.isComplete()) {
        QCoro::Task<bool> settling = race->settled.wait();
        co_await std::move(settling);
    }
    // Removed before any of the throws below, so no path leaves the callback behind on the lease.
    lease->whenCancelled->unsubscribe(subscription);
    // Cancellation wins even if the step also ended, and a failure the abort caused in it is not
    // reported.
    if (race->cancelled)
        raise(ClientUpdateFailure::cancelled);
    state->ensureCurrent(lease);
    // Comes after the lease check, so a session that ended meanwhile outranks the step's own
    // error.
    if (race->failure)
        std::rethrow_exception(race->failure);
}

namespace {

// Delivers the stream through a shared slot, as awaitOrCancel returns no value. An open that loses
// the race can still write there after get() has left, and the stream is then destroyed with the
// slot.
QCoro::Task<> openInto(State state, http::Request request,
                       std::shared_ptr<CancellationSignal> abort,
                       std::shared_ptr<std::unique_ptr<http::ResponseStream>> into)
{
    QCoro::Task<std::unique_ptr<http::ResponseStream>> opening =
        state->client->openStream(std::move(request), std::move(abort));
    *into = co_await std::move(opening);
}

} // namespace

QCoro::Task<std::unique_ptr<http::ResponseStream>> get(State state, QUrl uri, Lease lease,
                                                       const char *accept)
{
    state->ensureCurrent(lease);
    // Must precede headers(): the request carries the access token, which may go only to the
    // scheme, host and port of the configured server.
    if (!sameOrigin(uri, state->baseUri))
        raise(ClientUpdateFailure::originMismatch);
    http::Request request;
    request.method = "GET";
    request.url = uri;
    request.headers = state->headers(accept);
    request.timeouts = http::Timeouts::download();
    auto answer = std::make_shared<std::unique_ptr<http::ResponseStream>>();
    try {
        QCoro::Task<> sending = awaitOrCancel(
            state, lease, openInto(state, request, lease->whenCancelled, answer));
        co_await std::move(sending);
    } catch (const ClientUpdateException &) {
        throw;
    } catch (...) {
        state->throwOperationFailure(lease, ClientUpdateFailure::unreachable);
    }
    state->ensureCurrent(lease);
    std::unique_ptr<http::ResponseStream> stream = std::move(*answer);
    const int status = stream->status();
    // Refused rather than followed, whatever the target, so neither the token nor the answer
    // involves another address.
    if (status >= 300 && status <= 399)
        raise(ClientUpdateFailure::redirectBlocked);
    if (status == 200)
        co_return stream;
    stream.reset();
    if (status == 401) {
        // If the session ended or changed while the request ran, that is thrown instead, and the
        // 401 does not trigger the expiry callback.
        state->ensureCurrent(lease);
        state->notifySessionExpired();
        throw ClientUpdateException(ClientUpdateFailure::sessionExpired, 401);
    }
    // Covers every remaining status, including successes other than 200 such as 204.
    throw ClientUpdateException::serverError(status);
}

// Transport errors from the read pass through unchanged; in a check they reach rethrowFor, which
// turns them into checkFailed if the lease is still current.
QCoro::Task<> consumeStream(State state, http::ResponseStream *body, Lease lease,
                            ChunkHandler onChunk)
{
    state->ensureCurrent(lease);
    // takeChunk receives copies of the captures as its own parameters, so a suspended chunk does
    // not depend on the sink object staying alive.
    http::ResponseStream::Sink sink = [state, lease, onChunk](QByteArray chunk) {
        return takeChunk(state, lease, onChunk, std::move(chunk));
    };
    QCoro::Task<> reading =
        awaitOrCancel(state, lease, body->readBody(std::move(sink), kChunkSilenceMillis));
    co_await std::move(reading);
    state->ensureCurrent(lease);
}

} // namespace client_update

ClientUpdateArchitecture currentClientArchitecture()
{
    // Asks about the machine it runs on, not the build target. Anything but these two names, such
    // as i386, throws a plain logic_error that handlers for ClientUpdateException do not catch.
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == u"arm64")
        return ClientUpdateArchitecture::arm64;
    if (cpu == u"x86_64")
        return ClientUpdateArchitecture::x86_64;
    throw std::logic_error("Client updates are not supported on this architecture.");
}

std::unique_ptr<ClientUpdateService> createClientUpdateService(ClientUpdateServiceConfig config)
{
    using client_update::raise;
    auto state = std::make_shared<client_update::ServiceState>();
    state->platform = config.platform;
    state->architecture = config.architecture;
    state->accessToken = text::trimmed(config.accessToken);
    state->installedVersion = config.version;
    state->installedBuild = config.build;
    // The parameter is moved from here, so the code below reads state->config.
    state->config = std::move(config);
    // Read early so that a throwing reader fails first, but a null result is judged only after the
    // trusted authority and the base URL.
    state->initialSessionIdentity = client_update::readIdentity(state->config);
    try {
        state->client = std::make_unique<http::HttpTransport>(
            http::trustConfiguration(state->config.settings.trustedCaPem));
    } catch (const http::TrustedCaError &error) {
        raise(error.kind() == http::TrustedCaError::Kind::notPem
                  ? ClientUpdateFailure::trustedCaNotPem
                  : ClientUpdateFailure::trustedCaUnreadable);
    }
    const std::optional<QUrl> base = http::validatedHttpsBase(state->config.settings.baseUrl);
    if (!base)
        raise(ClientUpdateFailure::invalidServerUrl);
    state->baseUri = *base;
    if (!state->initialSessionIdentity) {
        state->notifySessionExpired();
        raise(ClientUpdateFailure::sessionExpired);
    }
    if (state->accessToken.isEmpty())
        raise(ClientUpdateFailure::sessionRequired);
    if (!client_update::parseVersion(state->installedVersion))
        raise(ClientUpdateFailure::invalidVersion);
    // The upper bound is the largest signed 32-bit value; zero is accepted.
    if (state->installedBuild < 0 || state->installedBuild > 2147483647)
        raise(ClientUpdateFailure::invalidBuild);
    if (!client_update::meetsChannelRule(state->channel))
        raise(ClientUpdateFailure::invalidChannel);
    // beginOperation and ensureSessionIdentity use the registry without a null check, so a service
    // must not be built without one.
    if (!state->config.registry)
        raise(ClientUpdateFailure::sessionEnded);
    return std::make_unique<client_update::HttpClientUpdateService>(std::move(state));
}

} // namespace orvo
