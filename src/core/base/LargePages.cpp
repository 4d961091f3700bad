#include "core/base/LargePages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zorvimate::LargePages {

namespace {

constexpr std::uintptr_t largePage = std::uintptr_t{2} << 20;

// Gives the advice for the whole units of `unit` bytes (a power of two)
// inside [data, data + bytes); a unit only partly inside may hold someone
// else's bytes and is left alone. A failure changes nothing a caller relies
// on: it is only advice.
void adviseWholeUnits(void* data, std::size_t bytes, std::uintptr_t unit, int advice) noexcept {
    if (data == nullptr) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + unit - 1) & ~(unit - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(unit - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void discard(void* data, std::size_t bytes) noexcept {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    adviseWholeUnits(data, bytes, page, MADV_DONTNEED);
}

void* allocate(std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    if (bytes >= largePage) {
        // Aligned, every large page inside is whole; the leading space the
        // alignment skips is never touched, so it costs no memory.
        void* block = nullptr;
        if (posix_memalign(&block, largePage, bytes) != 0) return nullptr;
        adviseWholeUnits(block, bytes, largePage, MADV_HUGEPAGE);
        return block;
    }
#endif
    return std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace zorvimate::LargePages
