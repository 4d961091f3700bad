#include "core/base/AtomicFile.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/PrivateFolder.hpp"
#include "core/base/Uuid.hpp"

namespace zorvimate {

namespace {


class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closing can report a late write error (network file systems); it counts.
    [[nodiscard]] int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& step, const std::filesystem::path& path, int code) {
    throw FileError("Could not " + step + " " + path.string() + ": " + systemErrorText(code) + ".", code);
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& temp) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            fail("write", temp, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

// Creates the temporary file exclusively and without following a link, so a
// link planted at its name can never redirect the write, then writes the
// bytes and forces them to disk.
void writeTemporary(std::string_view bytes, const std::filesystem::path& temp) {
    Descriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) fail("create", temp, errno);
    writeAll(file.get(), bytes, temp);
    // A failed flush means the bytes may never reach the disk: renaming the
    // file over the target could then replace good data with a hole.
    if (::fsync(file.get()) != 0) fail("flush", temp, errno);
    if (file.close() != 0) fail("write", temp, errno);
}

[[noreturn]] void tooLarge(const std::filesystem::path& path, std::size_t maxBytes) {
    throw FileError("Could not read " + path.string() + ": it is larger than " + std::to_string(maxBytes) +
                        " bytes, far more than this file ever holds. It was left as it is.",
                    EFBIG);
}

std::string readAll(int fd, const std::string& step, const std::filesystem::path& path, std::size_t sizeHint = 0,
                    std::size_t maxBytes = SIZE_MAX) {
    std::string bytes;
    bytes.reserve(std::min(sizeHint, maxBytes));
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(step, path, errno);
        }
        if (got == 0) break;
        // The file may grow while it is read: the limit holds for what is read.
        if (static_cast<std::size_t>(got) > maxBytes - bytes.size()) tooLarge(path, maxBytes);
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return bytes;
}

std::string readBack(const std::filesystem::path& temp) {
    Descriptor file(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) fail("read back", temp, errno);
    return readAll(file.get(), "read back", temp);
}

// A temporary file of this writer: "." + target name + "." + a 36-character
// unique id + ".tmp".
bool isOurTemporaryName(std::string_view name) {
    constexpr std::size_t idLength = 36;
    constexpr std::string_view suffix = ".tmp";
    if (name.size() < 1 + 1 + 1 + idLength + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view id = name.substr(name.size() - suffix.size() - idLength, idLength);
    if (name[name.size() - suffix.size() - idLength - 1] != '.') return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Removes temporary files a crash left behind. Age is judged against the
// modification time of the file just written, so no clock is read; a file of
// a writer still at work is seconds old and stays.
void sweepStaleTemporaries(const std::filesystem::path& folder, const struct timespec& now) {
    constexpr long staleSeconds = 600;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!isOurTemporaryName(name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || now.tv_sec - info.st_mtim.tv_sec < staleSeconds) continue;
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Sync the folder as well: without it, a crash right after the rename can
// bring the old file back. The new file is already in place by then, so a
// folder that refuses the sync is not reported as a failed write.
void syncFolder(const std::filesystem::path& folder) {
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace

AtomicFile::VerifyMismatch::VerifyMismatch(const std::filesystem::path& target)
    : FileError("The new content of " + target.string() + " did not read back as written.", EIO), target_(target) {}

void AtomicFile::write(std::string_view bytes, const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    createPrivateFolder(folder);

    const std::filesystem::path temp = folder / ("." + target.filename().string() + "." + newUuidText() + ".tmp");
    // Leaves no temporary file behind on any path out of here but success.
    struct RemoveTemp {
        const std::filesystem::path& path;
        bool armed = true;
        ~RemoveTemp() {
            if (armed) ::unlink(path.c_str());
        }
    } cleanup{temp};

    try {
        writeTemporary(bytes, temp);
    } catch (const FileError& error) {
        // Only the exclusive create reports EEXIST: whatever holds that name
        // is someone else's and not ours to remove.
        if (error.code() == EEXIST) cleanup.armed = false;
        throw;
    }
    if (readBack(temp) != bytes) throw VerifyMismatch(target);
    struct stat written {};
    const bool stamped = ::lstat(temp.c_str(), &written) == 0;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int code = errno;
        throw FileError("Could not move the new file into place: " + systemErrorText(code), code);
    }
    cleanup.armed = false;
    syncFolder(folder);
    if (stamped) sweepStaleTemporaries(folder, written.st_mtim);
}

std::optional<std::string> AtomicFile::read(const std::filesystem::path& path, std::size_t maxBytes) {
    // Non-blocking, so a FIFO planted at the name cannot hang the open.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        // A file standing where a folder should be also means there is no such file.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail("open", path, errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail("open", path, errno);
    // A device or a FIFO would never end or never answer.
    if (!S_ISREG(info.st_mode)) {
        throw FileError("Could not read " + path.string() + ": it is not a regular file.", EINVAL);
    }
    // A sparse file claims gigabytes it never stored: refused before reading.
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) tooLarge(path, maxBytes);
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return readAll(file.get(), "read", path, static_cast<std::size_t>(info.st_size), maxBytes);
}

void AtomicFile::writeText(std::string_view text, const std::filesystem::path& target) { write(text, target); }

}  // namespace zorvimate
