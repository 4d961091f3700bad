#pragma once

#include <string_view>

namespace zorvimate {

/// Trimming rules the feed reading shares.
class FeedText {
public:
    /// Without white space and line breaks at both ends, Unicode's included
    /// (no-break space, line separator, ideographic space, ...).
    [[nodiscard]] static std::string_view trimmed(std::string_view text);
};

}  // namespace zorvimate
