#pragma once

#include <chrono>
#include <cmath>
#include <string>

namespace zorvimate {

/// A wait as a sentence gives it: "1 second", "10 seconds", or to a tenth,
/// "0.3 seconds".
inline std::string secondsPhrase(std::chrono::milliseconds wait) {
    if (wait == std::chrono::seconds(1)) return "1 second";
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " seconds";
    const long tenths = static_cast<long>(std::lround(static_cast<double>(wait.count()) / 100.0));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " seconds";
}

}  // namespace zorvimate
