/*
 * Gathers log lines for tests to check. The constructor installs a callback in CoreLog that
 * appends to lines_ under a mutex, and the destructor puts an empty one in its place; the searches
 * work on a copy taken by lines.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/base/CoreLog.hpp"

namespace zorvimate::test {

/// Collects the core's log lines while it lives.
class LogCapture {
public:
    LogCapture() {
        // The callback holds this object's address, which is why copying is deleted.
        CoreLog::set([this](const std::string& line) {
            std::lock_guard lock(linesMutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { CoreLog::set({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }
    /// The lines that begin with the prefix.
    [[nodiscard]] std::vector<std::string> startingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        // The lock is held only while lines copies the list, so logging can go on during the
        // search.
        for (const auto& line : lines()) {
            // Searching from position 0 backwards can match only at the start: "ab" finds "abc"
            // but not "cab".
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        }
        return found;
    }
    /// The lines that contain the text.
    [[nodiscard]] std::vector<std::string> containing(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }
    void clear() {
        std::lock_guard lock(linesMutex_);
        lines_.clear();
    }

private:
    mutable std::mutex linesMutex_;
    std::vector<std::string> lines_;
};

}  // namespace zorvimate::test
