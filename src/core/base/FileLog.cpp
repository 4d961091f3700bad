#include "core/base/FileLog.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/PrivateFolder.hpp"
#include "core/base/Utf8Text.hpp"

namespace zorvimate {

namespace {

// "yyyy-MM-dd HH:mm:ss" in the machine's zone, with Western digits whatever
// the locale: the log reads the same on every machine.
std::string stampText(Instant instant) {
    return WallTime::inZone(instant, FeedClock::machineZone()).formatted("%04lld-%02lld-%02lld %02lld:%02lld:%02lld");
}

std::filesystem::path olderGeneration(const std::filesystem::path& url) {
    auto name = url;
    name += ".old";
    return name;
}

// Appends in one write with O_APPEND, so the file is never truncated: a
// failed open only loses this line, never what is already in the log. A link
// at the log's name is not followed, and anything but a regular file (a FIFO
// that would block, a device) is left alone.
void appendToFile(const std::filesystem::path& url, const std::string& bytes) {
    const int fd = ::open(url.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(fd);
}

// The message as one line of the file: a message carries outside text (an
// event's title, a server's reply), and a line break in it would let that text
// write a line of its own, stamp and all, that the log window shows as ours.
std::string oneLine(std::string_view message) {
    // Cut before escaping: a 30 MB message costs no more than a short one.
    const std::string_view head = firstBytesWhole(message, FileLog::maxMessageBytes);
    std::string text = CoreLog::quoted(head);
    if (head.size() == message.size() && text.size() <= FileLog::maxMessageBytes) return text;
    text.resize(firstBytesWhole(text, FileLog::maxMessageBytes).size());
    text += "\u2026";
    return text;
}

}  // namespace

FileLog::FileLog(std::filesystem::path url, const Clock& clock) : url_(std::move(url)), clock_(clock) {}

std::shared_ptr<FileLog> FileLog::create(std::filesystem::path url, const Clock& clock) {
    return std::shared_ptr<FileLog>(new FileLog(std::move(url), clock));
}

void FileLog::setEcho(std::function<void(const std::string&)> echo) {
    std::lock_guard lock(echoMutex_);
    echo_ = std::move(echo);
}

void FileLog::installAsCoreSink() {
    std::weak_ptr<FileLog> weak = weak_from_this();
    CoreLog::set([weak](const std::string& message) {
        if (auto log = weak.lock()) log->log(message);
    });
}

void FileLog::log(std::string_view message) {
    std::string line = stampText(clock_.now());
    line += "  ";
    line += oneLine(message);

    std::function<void(const std::string&)> echo;
    {
        std::lock_guard lock(echoMutex_);
        echo = echo_;
    }
    if (echo) {
        try {
            echo(line);
        } catch (...) {
            // A failing echo (the log window) must not cost the line in the file.
        }
    }

    line += '\n';
    std::lock_guard lock(fileMutex_);
    try {
        createPrivateFolder(url_.parent_path());
    } catch (const FileError&) {
        return;  // the line is lost; logging never fails its caller
    }
    rotate();
    appendToFile(url_, line);
}

void FileLog::rotate() {
    struct stat info {};
    if (::lstat(url_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (static_cast<std::uintmax_t>(info.st_size) < rotationSize) return;
    const auto older = olderGeneration(url_);
    std::error_code ignored;
    std::filesystem::remove(older, ignored);
    std::filesystem::rename(url_, older, ignored);
}

std::vector<std::string> FileLog::tail(std::size_t count) const {
    struct stat info {};
    if (::lstat(url_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    std::ifstream in(url_, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff end = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    const std::streamoff start = end < static_cast<std::streamoff>(tailWindow) ? 0 : end - tailWindow;
    in.clear();
    in.seekg(start);
    std::string bytes;
    if (in) {
        bytes.resize(static_cast<std::size_t>(end - start));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    const std::string text = repairedUTF8Text(bytes);

    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t lineEnd = std::min(text.find('\n', from), text.size());
        if (lineEnd > from) pieces.emplace_back(text.substr(from, lineEnd - from));
        from = lineEnd + 1;
    }
    // The window may begin inside a line; its first piece is never shown.
    if (start > 0 && !pieces.empty()) pieces.erase(pieces.begin());
    if (pieces.size() > count) pieces.erase(pieces.begin(), pieces.end() - static_cast<std::ptrdiff_t>(count));
    return pieces;
}

}  // namespace zorvimate
