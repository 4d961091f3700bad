#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvimate {

class SettingsStore;

/// Remembers which version ran last ("LastRunVersion") and words the one-line
/// note shown on the first start after an update.
class VersionNote {
public:
    /// `current` is the short version and build, as in "1.4 (12)". Stores it when
    /// it differs from the last run; the note is absent on a first run and when
    /// only blanks differ. A failure to store is ignored.
    [[nodiscard]] static std::optional<std::string> check(SettingsStore& settings, std::string_view current);
};

}  // namespace zorvimate
