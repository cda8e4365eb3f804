#include "process_memory.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace orvo::host {
namespace {

// No arena_max: with one arena for all threads the UI thread waited on its lock, for up to 14 ms,
// while a worker that held it (the video decoder, the PDF engine) was off its CPU. Each thread now
// gets its own arena, and the UI thread keeps the main heap, the one glibc asks huge pages for.
//
// Blocks up to 32 MiB come from the heap, and up to 64 MiB freed at its top stay there: where
// glibc's own thresholds end up once large blocks have come and gone, from the start. Starting at
// 128 KiB, they gave a new window's backing store or a row's picture memory fresh from the system,
// zeroed by page faults in the turn that paints it (a business setup dialog's first frame took
// 5 ms of faults), while the memory of the windows and pages closed before had been handed back.
// A lower cap at the top (32 MiB) made decoding a large account a fifth slower, each pass faulting
// in again what the last one freed.
constexpr char kTunables[] = "glibc.malloc.hugetlb=1:glibc.malloc.trim_threshold=67108864:"
                             "glibc.malloc.mmap_threshold=33554432";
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
