#include "core/base/LargePages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace zorvimate::LargePages {

namespace {

constexpr std::uintptr_t largePage = std::uintptr_t{2} << 20;

}  // namespace

void prefer(void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    if (data == nullptr) return;
    // Only the whole large pages inside: a page only partly inside may hold
    // someone else's bytes. A failure changes nothing; it is only advice.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + largePage - 1) & ~(largePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(largePage - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void discard(void* data, std::size_t bytes) noexcept {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    if (data == nullptr) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void* allocate(std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    if (bytes >= largePage) {
        // Aligned, every large page inside is whole; the leading space the
        // alignment skips is never touched, so it costs no memory.
        void* block = nullptr;
        if (posix_memalign(&block, largePage, bytes) != 0) return nullptr;
        prefer(block, bytes);
        return block;
    }
#endif
    return std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace zorvimate::LargePages
