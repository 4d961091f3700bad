#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The program's operator new, linked into this test executable as into the
// app: allocations reach it, and it keeps the standard's promises.

namespace {

constexpr std::size_t largePage = std::size_t{2} << 20;

bool onLargePage(const void* block) { return reinterpret_cast<std::uintptr_t>(block) % largePage == 0; }

TEST(LargeBlockNewTest, ALargeBlockStartsOnALargePage) {
    std::vector<std::uint64_t> list;
    list.reserve(largePage / sizeof(std::uint64_t));
    EXPECT_TRUE(onLargePage(list.data()));

    std::string text(3 * largePage, 'x');
    EXPECT_TRUE(onLargePage(text.data()));
    EXPECT_EQ(text.back(), 'x');

    // A small block is plain memory: written, read and freed as usual.
    const auto small = std::make_unique<int>(7);
    EXPECT_EQ(*small, 7);

#ifndef __SANITIZE_ADDRESS__
    // The array and nothrow forms reach it through the library's own
    // forms; a sanitizer replaces those with its own.
    const auto array = std::make_unique<char[]>(3 * largePage);
    EXPECT_TRUE(onLargePage(array.get()));
    char* quiet = new (std::nothrow) char[largePage + 1];
    ASSERT_NE(quiet, nullptr);
    EXPECT_TRUE(onLargePage(quiet));
    delete[] quiet;
#endif
}

int handlerCalls = 0;

// Out of memory, new calls the handler until it gives up, then throws; the
// nothrow form answers null instead.
TEST(LargeBlockNewTest, OutOfMemoryCallsTheHandlerThenThrows) {
    const std::size_t impossible = SIZE_MAX / 2;
    std::set_new_handler([] {
        ++handlerCalls;
        std::set_new_handler(nullptr);
    });
    EXPECT_THROW((void)::operator new(impossible), std::bad_alloc);
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
}

}  // namespace
