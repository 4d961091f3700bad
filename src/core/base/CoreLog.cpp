#include "core/base/CoreLog.hpp"

#include <mutex>
#include <utility>

#include "core/base/Utf8Text.hpp"

namespace zorvimate {

namespace {

// The one process-wide sink and the lock that guards which sink is installed.
// The lock is never held while the sink runs: a slow file write must not hold
// up other threads here, and a sink that logs must not deadlock.
struct SinkSlot {
    std::mutex sinkMutex_;
    CoreLog::Sink sink_;
};

SinkSlot& slot() {
    static auto* instance = new SinkSlot;
    return *instance;
}

}  // namespace

void CoreLog::log(std::string_view message) {
    Sink sink;
    {
        std::lock_guard lock(slot().sinkMutex_);
        sink = slot().sink_;
    }
    if (!sink) return;
    try {
        sink(std::string(message));
    } catch (...) {
        // Logging never fails its caller; a sink that throws loses the line.
    }
}

void CoreLog::set(Sink sink) {
    Sink previous;
    {
        std::lock_guard lock(slot().sinkMutex_);
        previous = std::exchange(slot().sink_, std::move(sink));
    }
    // The old sink is destroyed here, outside the lock: its captures may log.
}

std::string CoreLog::quoted(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        // The Unicode line breaks start a new line in many viewers, the Log
        // window's too.
        if (const auto* unicodeBreak = unicodeLineBreakAt(text.substr(at))) {
            out += '\\';
            out += unicodeBreak->code;
            at += unicodeBreak->bytes.size() - 1;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zorvimate
