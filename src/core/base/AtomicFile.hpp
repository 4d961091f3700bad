#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/Errors.hpp"

namespace zorvimate {

/// The one way state files are replaced: a hidden temporary sibling (0600,
/// created exclusively, never through a link), flushed to disk, read back and
/// compared, then renamed over the target. A reader sees the old file or the
/// new one, never a partial one; on any failure the target is untouched and no
/// temporary file is left. Temporary files a crash left behind (older than ten
/// minutes) are swept from the folder by the next write into it.
class AtomicFile {
public:
    /// The temporary file read back differs from the bytes written.
    class VerifyMismatch : public FileError {
    public:
        explicit VerifyMismatch(const std::filesystem::path& target);
        [[nodiscard]] const std::filesystem::path& target() const { return target_; }

    private:
        std::filesystem::path target_;
    };

    /// Writes the bytes to the target; throws FileError (or VerifyMismatch).
    /// A failed rename's text begins "Could not move the new file into place: ".
    static void write(std::string_view bytes, const std::filesystem::path& target);
    /// The same for a text, written as its UTF-8 bytes.
    static void writeText(std::string_view text, const std::filesystem::path& target);
    /// The whole file as written; absent when there is no such file. Throws
    /// FileError when it cannot be read, is not a regular file (a FIFO or a
    /// device) or holds more than `maxBytes` (code EFBIG; nothing is read
    /// past the limit), so a state file never hangs its reader, reads
    /// without end or fills the memory.
    [[nodiscard]] static std::optional<std::string> read(const std::filesystem::path& path, std::size_t maxBytes);
};

}  // namespace zorvimate
