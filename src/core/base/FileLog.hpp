#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Clock.hpp"

namespace zorvimate {

/// Writes time-stamped lines ("yyyy-MM-dd HH:mm:ss", two spaces, the message)
/// to the log file, keeping one older generation (".old") once it reaches 5 MiB.
/// Shared by `std::shared_ptr`; the core sink holds it weakly.
class FileLog : public std::enable_shared_from_this<FileLog> {
public:
    static constexpr std::uintmax_t rotationSize = 5'242'880;
    static constexpr std::uintmax_t tailWindow = 65'536;
    /// The longest message a line holds, in bytes; a longer one is cut, so
    /// one huge message can neither fill the log nor rotate it away.
    static constexpr std::size_t maxMessageBytes = 8'192;

    /// Creates nothing on disk. The clock stamps the lines, in the machine's zone.
    static std::shared_ptr<FileLog> create(std::filesystem::path url, const Clock& clock);

    /// When set, receives every full line (stamp included) before it is written.
    void setEcho(std::function<void(const std::string&)> echo);
    /// Makes this log the process-wide sink (held weakly).
    void installAsCoreSink();
    /// Appends one line; never fails, errors lose the line. Line breaks and
    /// other control characters of the message are written as visible escapes
    /// (a line feed as the two characters \n), so no message can start a
    /// line of its own.
    void log(std::string_view message);
    /// Up to the last n non-empty lines, oldest first, read from the last 64 KiB.
    [[nodiscard]] std::vector<std::string> tail(std::size_t count) const;
    /// Moves the file aside when it has reached the rotation size.
    void rotate();

    [[nodiscard]] const std::filesystem::path& url() const { return url_; }

private:
    FileLog(std::filesystem::path url, const Clock& clock);
    std::filesystem::path url_;
    const Clock& clock_;
    std::mutex echoMutex_;
    std::function<void(const std::string&)> echo_;
    std::mutex fileMutex_;
};

}  // namespace zorvimate
