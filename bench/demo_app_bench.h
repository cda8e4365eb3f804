#pragma once

// The whole client signed in to the demo service, for the benches that drive it through its
// window; the app host's steps report through gtest, so a failed step ends the bench here.

#include "app/demo_app_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace orvo::bench {

// Ends the bench with `what` when a step of the app host failed.
inline void throwOnTestFailure(const char *what)
{
    if (::testing::Test::HasFailure())
        throw std::runtime_error(what);
}

// Starts the client, signs in with `credentials` and chooses `bot`'s row in the sidebar.
inline std::unique_ptr<test::DemoAppHost> signedInDemoHost(const test::DemoCredentials &credentials,
                                                           const QString &bot, int timeoutMs)
{
    auto host = std::make_unique<test::DemoAppHost>();
    host->start();
    throwOnTestFailure("the client did not start");
    host->signIn(credentials);
    throwOnTestFailure("the sign-in failed");
    host->clickBotRow(bot, timeoutMs);
    throwOnTestFailure("the bot has no row");
    return host;
}

} // namespace orvo::bench
