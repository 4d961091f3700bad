#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

#include "core/feed/CalEvent.hpp"

namespace zorvimate {

/// What calendar passes that did not complete have written: the display
/// signature they wrote under and the fingerprint of each event, by UID.
/// A pass cut short (stopped, killed, signed out) leaves no state behind, so
/// without this record the next pass would rewrite everything the cut-short
/// one already wrote before reaching anything new. A complete pass removes it.
/// Used by one pass at a time.
class PassProgress {
public:
    /// Writes reach the disk at least this often, and at the end of a pass.
    static constexpr int saveEvery = 50;

    /// The record at `file` when it was kept for that calendar under that
    /// display signature; an empty one when there is none, it cannot be read,
    /// or the calendar or the display settings changed.
    PassProgress(std::filesystem::path file, std::string calendarId, std::string signature);
    /// Saves what was noted since the last save: a pass that ends without
    /// completing keeps what it wrote.
    ~PassProgress();
    PassProgress(const PassProgress&) = delete;
    PassProgress& operator=(const PassProgress&) = delete;

    /// Whether the event was written in exactly this form under this signature.
    [[nodiscard]] bool wrote(const CalEvent& event) const;
    /// Notes one event written; saves after every `saveEvery` notes.
    void record(const CalEvent& event);
    /// Saves what is noted, atomically; a failed save is dropped (the next
    /// pass only rewrites more than it had to).
    void save();
    /// Removes the record once a pass completed.
    void clear();

private:
    std::filesystem::path file_;
    std::string calendarId_;
    std::string signature_;
    std::unordered_map<std::string, std::string> written_;
    int unsaved_ = 0;
};

}  // namespace zorvimate
