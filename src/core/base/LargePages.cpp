#include "core/base/LargePages.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace zorvimate::LargePages {

namespace {

// Gives the advice for the whole units of `unit` bytes (a power of two)
// inside [data, data + bytes); a unit only partly inside is left alone. A
// failure changes nothing a caller relies on: advice is all either use asks.
void adviseWholeUnits(void* data, std::size_t bytes, std::uintptr_t unit, int advice) noexcept {
    if (data == nullptr) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + unit - 1) & ~(unit - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(unit - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void prefer(void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large = std::uintptr_t{2} << 20;
    if (bytes >= 2 * large) adviseWholeUnits(data, bytes, large, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void discard(void* data, std::size_t bytes) noexcept {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    adviseWholeUnits(data, bytes, page, MADV_DONTNEED);
}

void giveBackFreed() noexcept {
#ifdef __GLIBC__
    (void)malloc_trim(0);
#endif
}

}  // namespace zorvimate::LargePages
