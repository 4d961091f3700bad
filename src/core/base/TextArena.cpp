#include "core/base/TextArena.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/LargePages.hpp"

namespace zorvimate {

char* TextArena::allocate(std::size_t size) {
    if (size > free_) {
        const std::size_t doublings = growth_ == Growth::doubling ? std::min<std::size_t>(chunks_.size(), 16) : 0;
        const std::size_t chunk = std::max(size, std::min(firstChunk << doublings, largestChunk));
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunk));
        if (growth_ == Growth::doubling) LargePages::prefer(chunks_.back().get(), chunk);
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
