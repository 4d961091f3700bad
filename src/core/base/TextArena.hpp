#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace zorvimate {

/// Blocks of memory for many texts kept together until the arena goes: a
/// text stays where it was written, so views of it stay valid, no text costs
/// an allocation of its own, and nothing is ever moved to make room.
class TextArena {
public:
    enum class Growth {
        /// Small blocks of one size, which the allocator hands back for reuse
        /// once the arena goes: for texts that live briefly.
        fixed,
        /// Each block twice the one before, up to a few megabytes, on large
        /// pages where the kernel offers them: for millions of texts, whose
        /// fresh memory would otherwise cost a page fault every 4 KiB.
        doubling,
    };

    explicit TextArena(Growth growth = Growth::fixed) : growth_(growth) {}

    /// Room for `size` bytes, valid as long as the arena.
    [[nodiscard]] char* allocate(std::size_t size);
    /// A copy of the text in the arena.
    [[nodiscard]] std::string_view keep(std::string_view text);

private:
    static constexpr std::size_t firstChunk = 64 * 1024;
    static constexpr std::size_t largestChunk = 8 * 1024 * 1024;
    Growth growth_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* next_ = nullptr;
    std::size_t free_ = 0;
};

}  // namespace zorvimate
