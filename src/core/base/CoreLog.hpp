#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zorvimate {

/// The process-wide log sink every part of the core writes its sentences to.
/// Until a sink is installed every line is discarded.
class CoreLog {
public:
    using Sink = std::function<void(const std::string&)>;
    /// Passes the message to the current sink on the caller's thread. Never fails.
    static void log(std::string_view message);
    /// Replaces the sink; an empty function discards from then on.
    static void set(Sink sink);
};

}  // namespace zorvimate
