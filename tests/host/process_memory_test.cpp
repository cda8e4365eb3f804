#include "process_memory.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvo::host {
namespace {

// The second start (or the launcher's start) gives the program its own environment back and goes
// on without starting again.
TEST(ProcessMemory, TheStartThatCarriesTheMarkerGivesTheEnvironmentBackAndGoesOn)
{
    const struct {
        const char *marker;
        std::optional<QByteArray> restored;
    } cases[] = {
        {"-", std::nullopt},
        {"=glibc.malloc.check=0", QByteArray("glibc.malloc.check=0")},
        {"=", QByteArray("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.marker);
        orvo::test::ScopedEnv tunables("GLIBC_TUNABLES", QByteArray("glibc.malloc.hugetlb=1"));
        orvo::test::ScopedEnv marker("ORVO_LARGE_PAGE_MEMORY", QByteArray(c.marker));
        char name[] = "test_host";
        char *argv[] = {name, nullptr};
        // Returns: a start again would have replaced this test program.
        restartWithLargePageMemory(argv);
        EXPECT_FALSE(qEnvironmentVariableIsSet("ORVO_LARGE_PAGE_MEMORY"));
        EXPECT_EQ(qEnvironmentVariableIsSet("GLIBC_TUNABLES"), c.restored.has_value());
        if (c.restored) {
            EXPECT_EQ(qgetenv("GLIBC_TUNABLES"), *c.restored);
        }
    }
}

} // namespace
} // namespace orvo::host
