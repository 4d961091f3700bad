#pragma once

#include <cstddef>
#include <string>

namespace zorvimate::bench {

/// libical's side of the comparison: parses the feed and iterates every
/// repeat rule over the window our expansion uses for today 2025-03-15
/// (8 March 2025 to 15 March 2026). Returns how many instances and single
/// events fall in the window.
[[nodiscard]] std::size_t libicalParseAndExpand(const std::string& text);

}  // namespace zorvimate::bench
