/*
 * Hands out pieces of heap chunks by moving a pointer forward.
 */
#include "core/base/TextArena.hpp"

#include <algorithm>
#include <cstring>

namespace zorvimate {

char* TextArena::allocate(std::size_t size) {
    // The rest of the old chunk is given up: with 100 bytes free, a request for 200 opens a new
    // chunk of 65536.
    if (size > free_) {
        const std::size_t chunk = std::max(size, chunkSize);
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunk));
        next_ = chunks_.back().get();
        free_ = chunk;
    }
    char* at = next_;
    next_ += size;
    free_ -= size;
    return at;
}

std::string_view TextArena::keep(std::string_view text) {
    if (text.empty()) return {};
    char* at = allocate(text.size());
    std::memcpy(at, text.data(), text.size());
    return {at, text.size()};
}

}  // namespace zorvimate
