/*
 * Holds the parts of the runners that do not depend on the result type: the guards they test
 * around a call, the check for a 401 and the sentences for a refused call. A guard is a callable
 * evaluated afresh at each test, and it turns false once the home is destroyed.
 */
#include "ui/home/runners/home_request_runners.h"

namespace orvo::home_runners {

SessionGuard captureAccountProfileGuard(OrvoHomeState &home)
{
    const SessionGuard session = home.captureSessionGuard();
    const QPointer<OrvoHomeState> owner(&home);
    const QString username = home.inputs().username;
    return [session, owner, username] {
        return session() && owner && owner->inputs().username == username;
    };
}

SessionGuard runnerGuard(OrvoHomeState &home, RunnerGuard kind)
{
    switch (kind) {
    case RunnerGuard::session:
        return home.captureSessionGuard();
    case RunnerGuard::accountProfile:
        return captureAccountProfileGuard(home);
    case RunnerGuard::sessionActive:
        break;
    }
    // Remembers no session or user, so it answers for the home as it stands when asked.
    const QPointer<OrvoHomeState> owner(&home);
    return [owner] { return owner && owner->sessionIsActive(); };
}

// Needs a non-null pointer, since rethrowing a null one is undefined; the runners test `failure`
// first.
bool isUnauthorized(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.statusCode() == 401;
    } catch (...) {
        return false;
    }
}

FeatureSentences featureSentences(GatewayFeature feature)
{
    switch (feature) {
    case GatewayFeature::mail:
        return {QStringLiteral("Connect to your Orvo server to use email."),
                QStringLiteral("Sign in to Orvo to use email.")};
    case GatewayFeature::messaging:
        return {QStringLiteral("Connect to your Orvo server to use texting."),
                QStringLiteral("Sign in to Orvo to use texting.")};
    case GatewayFeature::voiceSession:
        // Voice calls take the return after the switch, which also gives every path a value.
        break;
    }
    return {QStringLiteral("Connect to your Orvo server before starting a voice call."),
            QStringLiteral("Sign in to Orvo before calling.")};
}

} // namespace orvo::home_runners
