#pragma once

#include <string>

#include "core/base/WallTime.hpp"

namespace zorvimate {

/// Moments written for the person in their own locale: the short date and
/// time forms, with "Today" and "Yesterday" where the locale has such words.
class DateText {
public:
    /// The moment in `zone`, short date and short time, relative day names on.
    [[nodiscard]] static std::string shortRelative(Instant moment, const date::time_zone& zone);
};

}  // namespace zorvimate
