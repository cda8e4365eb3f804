#pragma once

#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/home/home_state.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// The guarded runners on which the pages' server callbacks rest. Each call runs one operation on
// a gateway of its own; a result that arrives after the session (or the signed-in user) changed
// is dropped and the caller gets "Your Orvo session has ended." instead.
namespace orvo::home_runners {

inline const QString kRunnerSessionEnded = QStringLiteral("Your Orvo session has ended.");
inline const QString kRunnerSignInAgain =
    QStringLiteral("Your Orvo session has ended. Sign in again.");

// True while the session guard holds and the home's signed-in user is the one seen at capture.
SessionGuard captureAccountProfileGuard(OrvoHomeState &home);

// What a one-shot runner tests before and after its call.
enum class RunnerGuard {
    session,        // the session captured at the call's start
    accountProfile, // that session and the same signed-in user
    sessionActive,  // the home is mounted and its registry open; captures nothing
};

SessionGuard runnerGuard(OrvoHomeState &home, RunnerGuard kind);

// The server's 401: it reaches the caller as it is, also once it has ended the session.
bool isUnauthorized(const std::exception_ptr &failure);

// One operation through withControlPlane whose outcome is replaced by "Your Orvo session has
// ended." once `guard` fails (a sign-out aborts the requests in flight, and what the server did
// stays done); a 401 reaches the caller as it is.
template <typename T>
QCoro::Task<T> runThenTest(QPointer<OrvoHomeState> home, SessionGuard guard,
                           OrvoHomeState::Operation<T> operation)
{
    if (!home)
        throw ControlPlaneException(kRunnerSessionEnded);
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr failure;
    try {
        QCoro::Task<T> running = home->withControlPlane<T>(std::move(operation));
        if constexpr (std::is_void_v<T>)
            co_await std::move(running);
        else
            value.emplace(co_await std::move(running));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && isUnauthorized(failure))
        std::rethrow_exception(failure);
    if (!guard())
        throw ControlPlaneException(kRunnerSessionEnded);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

// One operation through withControlPlane, between two tests of the guard of `kind`. A session
// whose registry is closed (signed out) refuses as withControlPlane does.
template <typename T>
QCoro::Task<T> runOneShot(QPointer<OrvoHomeState> home, RunnerGuard kind,
                          OrvoHomeState::Operation<T> operation)
{
    if (home && home->inputs().sessionRegistry && home->inputs().sessionRegistry->isClosed())
        throw ControlPlaneException(kRunnerSignInAgain);
    const SessionGuard guard = home ? runnerGuard(*home, kind) : SessionGuard();
    if (!home || !guard())
        throw ControlPlaneException(kRunnerSessionEnded);
    QCoro::Task<T> running = runThenTest<T>(home, guard, std::move(operation));
    co_return co_await std::move(running);
}

// The account settings page, the dashboard's loaders and the account-wide pass-throughs.
template <typename T>
QCoro::Task<T> runAccountSettingsRequest(QPointer<OrvoHomeState> home,
                                         OrvoHomeState::Operation<T> operation)
{
    return runOneShot<T>(home, RunnerGuard::accountProfile, std::move(operation));
}

template <typename T>
QCoro::Task<T> withAccountContacts(QPointer<OrvoHomeState> home,
                                   OrvoHomeState::Operation<T> operation)
{
    return runOneShot<T>(home, RunnerGuard::session, std::move(operation));
}

template <typename T>
QCoro::Task<T> withAccountCalendar(QPointer<OrvoHomeState> home,
                                   OrvoHomeState::Operation<T> operation)
{
    return runOneShot<T>(home, RunnerGuard::session, std::move(operation));
}

// Tested like the others, so that calendar operations fetched for one account are never finished
// under the next.
template <typename T>
QCoro::Task<T> withMacCalendar(QPointer<OrvoHomeState> home, OrvoHomeState::Operation<T> operation)
{
    return runOneShot<T>(home, RunnerGuard::session, std::move(operation));
}

template <typename T>
QCoro::Task<T> requestMemory(QPointer<OrvoHomeState> home, OrvoHomeState::Operation<T> operation)
{
    return runOneShot<T>(home, RunnerGuard::sessionActive, std::move(operation));
}

// The chat details' runner: runThenTest with the session-active test (the home is mounted and
// its registry open), and nothing tested before the call.
template <typename T>
QCoro::Task<T> runThenTestSession(QPointer<OrvoHomeState> home,
                                  OrvoHomeState::Operation<T> operation)
{
    const SessionGuard active =
        home ? runnerGuard(*home, RunnerGuard::sessionActive) : SessionGuard([] { return false; });
    return runThenTest<T>(home, active, std::move(operation));
}

// The features whose pages hold a guard of their own and call with it.
enum class GatewayFeature { mail, messaging, voiceSession };

struct FeatureSentences {
    QString connect; // no server, or the session's registry closed
    QString signIn;  // the token reads blank
};
FeatureSentences featureSentences(GatewayFeature feature);

// The feature runner: tests the caller's guard, the configuration and the token itself, makes its
// gateway from the environment's factory with the caller's settings, tracks it while it runs and
// closes it on every path. A 401 ends the session only while the caller's guard still holds.
template <typename T>
QCoro::Task<T> withFeatureGateway(QPointer<OrvoHomeState> home, GatewayFeature feature,
                                  ControlPlaneSettings settings, SessionGuard guard,
                                  OrvoHomeState::Operation<T> operation)
{
    const FeatureSentences sentences = featureSentences(feature);
    if (!home || (guard && !guard()))
        throw ControlPlaneException(kRunnerSessionEnded);
    const std::shared_ptr<SessionRequestRegistry> registry = home->inputs().sessionRegistry;
    const auto registryClosed = [&registry] { return registry && registry->isClosed(); };
    if (!home->controlPlaneConfigured() || registryClosed())
        throw ControlPlaneException(sentences.connect);
    const std::function<void()> onSessionExpired = home->inputs().onSessionExpired;
    const ControlPlaneGatewayFactory factory = home->gatewayFactory();
    QCoro::Task<std::optional<QString>> reading = home->readBearerToken();
    const std::optional<QString> token = co_await std::move(reading);
    if (!home || (guard && !guard()) || registryClosed())
        throw ControlPlaneException(kRunnerSessionEnded);
    if (!token)
        throw ControlPlaneException(sentences.signIn);
    std::shared_ptr<ControlPlaneGateway> gateway = factory(*token, settings);
    SessionRequestRegistry::Untrack untrack;
    if (registry) {
        std::weak_ptr<ControlPlaneGateway> weak = gateway;
        untrack = registry->track([weak] {
            if (const auto open = weak.lock())
                open->close();
        });
    }
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    try {
        // Awaited as a named task: GCC 12 destroys a temporary of a co_await expression twice when
        // the awaited task fails.
        QCoro::Task<T> running = operation(*gateway);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
        } else {
            value.emplace(co_await std::move(running));
        }
    } catch (const ControlPlaneException &error) {
        failure = std::current_exception();
        if (error.statusCode() == 401 && home && (!guard || guard()) && onSessionExpired)
            onSessionExpired();
    } catch (...) {
        failure = std::current_exception();
    }
    if (untrack)
        untrack();
    gateway->close();
    if (failure && isUnauthorized(failure))
        std::rethrow_exception(failure);
    if (!home || (guard && !guard()))
        throw ControlPlaneException(kRunnerSessionEnded);
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*value);
}

} // namespace orvo::home_runners
