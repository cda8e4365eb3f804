#include "core/instant.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Years of six digits lie far outside what the records keep; reading them must refuse, not wrap.
TEST(InstantRange, RefusesYearsBeyondTheInstantRange)
{
    for (const char16_t *text : {u"+999999-12-31T23:59:59Z", u"-999999-01-01T00:00:00Z", u"+300000-01-01T00:00:00",
                                 u"+275761-01-01T00:00:00Z"})
        EXPECT_FALSE(Instant::parseIso8601(text)) << QString::fromUtf16(text).toStdString();
    EXPECT_TRUE(Instant::parseIso8601(u"+275760-09-13T00:00:00Z"));
    EXPECT_TRUE(Instant::parseIso8601(u"-271821-04-20T00:00:00Z"));
}

} // namespace
} // namespace orvo
