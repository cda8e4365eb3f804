/*
 * Checks that the user agent is the bare product name until both a version and a build number are
 * known, and then takes the form name/version+build.
 */
#include "core/build_info.h"
#include "services/control_plane/transport/app_user_agent.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(AppUserAgentValue, FormatsAndLoadsOnlyCompleteVersions)
{
    // The value belongs to the class, not to an object, so whatever was loaded earlier in this
    // process must be cleared first.
    AppUserAgent::resetForTesting();
    EXPECT_EQ(AppUserAgent::value(), QStringLiteral("OrvoDesktop"));
    EXPECT_EQ(AppUserAgent::format(QStringLiteral("1.4.0"), QStringLiteral("27")),
              QStringLiteral("OrvoDesktop/1.4.0+27"));
    // One half alone, in either order, changes nothing.
    AppUserAgent::loadFrom(QString(), QStringLiteral("27"));
    EXPECT_EQ(AppUserAgent::value(), QStringLiteral("OrvoDesktop"));
    AppUserAgent::loadFrom(QStringLiteral("1.4.0"), QString());
    EXPECT_EQ(AppUserAgent::value(), QStringLiteral("OrvoDesktop"));
    AppUserAgent::load();
    EXPECT_EQ(AppUserAgent::value(), QStringLiteral("OrvoDesktop/") +
                                         QString::fromUtf8(build::version) + QLatin1Char('+') +
                                         QString::fromUtf8(build::buildNumber));
}

} // namespace
} // namespace orvo
