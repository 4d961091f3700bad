#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zorvimate {

/// The text the log window shows: the last 600 lines of the log file. It
/// reads from the end of the file, never the whole of it, and skips the
/// read entirely while the file's size and change time stand still, so an
/// idle window costs one stat every refresh.
class LogTail {
public:
    static constexpr std::size_t keptLines = 600;
    /// Reads at most this much from the end: far more than 600 log lines,
    /// since the log writer caps each line well below it.
    static constexpr std::uintmax_t maxTailBytes = 8u << 20;
    static constexpr const char* earlierNote = "… earlier lines are in the file (Show file) …";
    static constexpr const char* emptyText = "Nothing logged yet.";

    explicit LogTail(std::filesystem::path file) : file_(std::move(file)) {}

    /// Reads the file into `text`; true when `text` changed. A missing,
    /// unreadable or broken (not UTF-8) file leaves `text` as it was.
    bool reload();

    /// Exactly what was loaded: empty before anything was, never the
    /// "Nothing logged yet." placeholder. This is what "Copy all" copies.
    [[nodiscard]] const std::string& text() const { return text_; }
    /// What the text area shows.
    [[nodiscard]] std::string shown() const { return text_.empty() ? emptyText : text_; }
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    /// The tail of a whole text as the window shows it; for callers that
    /// already hold the text.
    [[nodiscard]] static std::string tailOf(std::string_view whole, bool cutAtStart = false);

private:
    std::filesystem::path file_;
    std::string text_;
    std::uintmax_t seenSize_ = 0;
    std::filesystem::file_time_type seenTime_{};
    bool seen_ = false;
};

}  // namespace zorvimate
