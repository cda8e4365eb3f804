/*
 * Checks that close callbacks run once each, in the order they were registered, and that a
 * callback can be withdrawn through the function that registering it returned.
 */
#include "services/control_plane/gateway/session_request_registry.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

TEST(SessionRequestRegistry, ClosesEverythingOnceInOrder)
{
    SessionRequestRegistry registry;
    QStringList calls;
    registry.track([&] { calls << QStringLiteral("a"); });
    // This callback throws, yet the one registered last still runs: closeAll keeps the failure to
    // itself and goes on.
    registry.track([&] {
        calls << QStringLiteral("b");
        throw std::runtime_error("close failed");
    });
    const auto untrackC = registry.track([&] { calls << QStringLiteral("c"); });
    registry.track([&] { calls << QStringLiteral("d"); });
    untrackC();
    untrackC(); // removing an absent callback does nothing

    registry.closeAll();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")}));
    registry.closeAll();
    EXPECT_EQ(calls.size(), 3);
    EXPECT_TRUE(registry.isClosed());
}

TEST(SessionRequestRegistry, LateRegistrationsAreClosedAtOnce)
{
    SessionRequestRegistry registry;
    registry.closeAll();
    int closed = 0;
    const auto untrack = registry.track([&] { ++closed; });
    EXPECT_EQ(closed, 1);
    untrack();
    // Once closed, track runs the callback itself, so here the exception does reach the caller.
    EXPECT_THROW(registry.track([] { throw std::runtime_error("reaches the caller"); }),
                 std::runtime_error);
}

TEST(SessionRequestRegistry, UntrackOutlivesTheRegistry)
{
    // Declared outside the block so that it can be called after the registry is destroyed.
    SessionRequestRegistry::Untrack untrack;
    {
        SessionRequestRegistry registry;
        untrack = registry.track([] {});
    }
    untrack();
}

} // namespace
} // namespace orvo
