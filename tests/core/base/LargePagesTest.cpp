#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "core/base/LargePages.hpp"

namespace zorvimate {
namespace {

// Only whole pages inside the range are given back: a byte of a page the
// range only partly covers may belong to someone else and must survive.
TEST(LargePagesTest, DiscardingGivesBackOnlyWholePagesInsideTheRange) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = 6 * page;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(mapped);
    std::fill(bytes, bytes + size, 0xAB);

    // From the middle of the first page to the middle of the fifth.
    LargePages::discard(bytes + page / 2, 4 * page);
    for (std::size_t at = 0; at < size; ++at) {
        const bool inside = at >= page && at < 4 * page;
        ASSERT_EQ(bytes[at], inside ? 0 : 0xAB) << "byte " << at;
    }

    // A range smaller than a page, or none, gives back nothing.
    std::fill(bytes, bytes + size, 0xCD);
    LargePages::discard(bytes + 10, page - 20);
    LargePages::discard(nullptr, size);
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0xCD; }));
    munmap(mapped, size);
}

// A large block starts on a large page so every large page inside is whole;
// any block, large or not, is the size asked and goes back with free().
TEST(LargePagesTest, AllocatedBlocksAreWholeAndLargeOnesStartOnALargePage) {
    constexpr std::size_t largePage = std::size_t{2} << 20;
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, largePage - 1, largePage,
                                    5 * largePage + 123}) {
        void* block = LargePages::allocate(bytes);
        ASSERT_NE(block, nullptr) << bytes << " bytes";
        if (bytes >= largePage) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % largePage, 0u) << bytes;
        }
        std::memset(block, 0x5A, bytes);
        if (bytes > 0) {
            EXPECT_EQ(static_cast<unsigned char*>(block)[bytes - 1], 0x5A) << bytes;
        }
        std::free(block);
    }
}

}  // namespace
}  // namespace zorvimate
