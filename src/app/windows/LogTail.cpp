#include "app/windows/LogTail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "core/base/Utf8Text.hpp"

namespace zorvimate {
namespace {

/// Closes the descriptor on every path.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

/// Reads `length` bytes at `offset`; none when the file cannot give them.
std::optional<std::string> readAt(int fd, std::uintmax_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;  // the file was cut short meanwhile: show what is there
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace

std::string LogTail::tailOf(std::string_view whole, bool cutAtStart) {
    // Lines are the pieces between line feeds, empty ones included, so a file
    // that ends with a line feed has a last, empty line.
    std::size_t feeds = 0;
    std::size_t start = 0;
    bool more = cutAtStart;
    for (std::size_t at = whole.size(); at > 0; --at) {
        if (whole[at - 1] != '\n') continue;
        if (++feeds == keptLines) {
            start = at;
            more = true;
            break;
        }
    }
    if (!more) return std::string(whole);
    return std::string(earlierNote) + "\n" + std::string(whole.substr(start));
}

bool LogTail::reload() {
    Fd file{::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return false;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    const auto changed = std::filesystem::file_time_type::clock::time_point(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    if (seen_ && size == seenSize_ && changed == seenTime_) return false;

    // Read backwards in blocks until 600 line feeds are in hand, the start of
    // the file is reached, or the read limit is.
    constexpr std::size_t block = 64 * 1024;
    std::string tail;
    std::uintmax_t offset = size;
    std::size_t feeds = 0;
    while (offset > 0 && feeds < keptLines && size - offset < maxTailBytes) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uintmax_t>(block, offset));
        offset -= length;
        auto chunk = readAt(file.fd, offset, length);
        if (!chunk) return false;
        feeds += static_cast<std::size_t>(std::count(chunk->begin(), chunk->end(), '\n'));
        tail.insert(0, *chunk);
    }
    // Stopped by the read limit rather than at the start of the file: begin at
    // the first whole line of what was read, and say that more is in the file.
    bool cut = false;
    if (offset > 0 && feeds < keptLines) {
        const auto firstFeed = tail.find('\n');
        tail.erase(0, firstFeed == std::string::npos ? tail.size() : firstFeed + 1);
        cut = true;
    }
    std::string result = tailOf(tail, cut);
    const std::string_view lines = std::string_view(result).substr(
        result.starts_with(earlierNote) ? std::string_view(earlierNote).size() + 1 : 0);
    if (repairedUTF8Text(lines) != lines) return false;  // not UTF-8: keep what is shown

    seen_ = true;
    seenSize_ = size;
    seenTime_ = changed;
    if (result == text_) return false;
    text_ = std::move(result);
    return true;
}

}  // namespace zorvimate
