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
    /// Outside text (a feed's uid, summary, a time as written) made fit for a
    /// log line: control characters and the Unicode line breaks become
    /// visible escapes ("\n", "\t", "\x1B", "\u2028"), so such text can never
    /// start a forged line of its own.
    [[nodiscard]] static std::string quoted(std::string_view text);
};

}  // namespace zorvimate
