#include "process_memory.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace orvo::host {
namespace {

constexpr char kTunables[] = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=1";
// Set for the second start: "-" when the environment had no GLIBC_TUNABLES, otherwise "=" and the
// value it had.
constexpr char kRestarted[] = "ORVO_LARGE_PAGE_MEMORY";

void restoreTunables(const char *previous)
{
    if (previous[0] == '=')
        ::setenv("GLIBC_TUNABLES", previous + 1, 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
}

} // namespace

void startWithLargePageMemory(const char *program, char **argv)
{
    const char *own = std::getenv("GLIBC_TUNABLES");
    const std::string previous = own ? std::string("=") + own : std::string("-");
    // Ours come last: of a tunable set twice, glibc takes the last.
    const std::string tunables = own && *own ? std::string(own) + ':' + kTunables : kTunables;
    ::setenv(kRestarted, previous.c_str(), 1);
    ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
    ::execv(program, argv);
    // Still here: the caller goes on with glibc's defaults.
    restoreTunables(previous.c_str());
    ::unsetenv(kRestarted);
}

void restartWithLargePageMemory(char **argv)
{
    if (const char *restarted = std::getenv(kRestarted)) {
        restoreTunables(restarted);
        ::unsetenv(kRestarted);
        return;
    }
    startWithLargePageMemory("/proc/self/exe", argv);
}

} // namespace orvo::host
