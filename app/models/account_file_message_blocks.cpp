#include "models/account_file_message_blocks.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ORVO_POISON_REGION(region) ASAN_POISON_MEMORY_REGION(region, kRegionBytes)
#define ORVO_UNPOISON_REGION(region) ASAN_UNPOISON_MEMORY_REGION(region, kRegionBytes)
#else
#define ORVO_POISON_REGION(region) static_cast<void>(region)
#define ORVO_UNPOISON_REGION(region) static_cast<void>(region)
#endif

namespace orvo::account_file::detail {
namespace {

// Enough for the messages of one large account (some two thousand to a region).
constexpr std::size_t kMostKept = 64;

// Constant-initialised and trivially destroyed: messages may still die on other threads while the
// program ends.
struct KeptRegions {
    std::mutex mutex;
    std::array<void *, kMostKept> regions{};
    std::size_t count = 0;
};
constinit KeptRegions kept;

void *mapRegion()
{
    // Twice the size, so that an aligned region lies inside; the rest goes back at once.
    void *mapped =
        mmap(nullptr, 2 * kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t region = (start + kRegionBytes - 1) / kRegionBytes * kRegionBytes;
    const std::uintptr_t end = start + 2 * kRegionBytes;
    if (region > start)
        munmap(mapped, region - start);
    if (end > region + kRegionBytes)
        munmap(reinterpret_cast<void *>(region + kRegionBytes), end - region - kRegionBytes);
#if defined(MADV_HUGEPAGE)
    // Advice only: without transparent huge pages the region is faulted in as usual.
    madvise(reinterpret_cast<void *>(region), kRegionBytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void *>(region);
}

} // namespace

void *takeRegion()
{
    {
        const std::lock_guard lock(kept.mutex);
        if (kept.count > 0) {
            void *region = kept.regions[--kept.count];
            ORVO_UNPOISON_REGION(region);
            return region;
        }
    }
    return mapRegion();
}

void giveBackRegion(void *region) noexcept
{
    {
        const std::lock_guard lock(kept.mutex);
        if (kept.count < kMostKept) {
            // A message read from a kept region is a message used after it died.
            ORVO_POISON_REGION(region);
            kept.regions[kept.count++] = region;
            return;
        }
    }
    munmap(region, kRegionBytes);
}

} // namespace orvo::account_file::detail
