#pragma once

#include <string>
#include <string_view>

namespace zorvimate {

/// Bytes read as UTF-8 text. Every invalid sequence becomes one U+FFFD per
/// maximal invalid subpart (the replacement practice Unicode recommends), so
/// a cut-off character costs one replacement, not one per byte.
[[nodiscard]] std::string repairedUTF8Text(std::string_view bytes);

}  // namespace zorvimate
