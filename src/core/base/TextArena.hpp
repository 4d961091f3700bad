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
    /// Room for `size` bytes, valid as long as the arena.
    [[nodiscard]] char* allocate(std::size_t size);
    /// A copy of the text in the arena.
    [[nodiscard]] std::string_view keep(std::string_view text);

private:
    static constexpr std::size_t chunkSize = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* next_ = nullptr;
    std::size_t free_ = 0;
};

}  // namespace zorvimate
