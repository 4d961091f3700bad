#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvimate {

/// A text naming the running build, written into the start line of each
/// calendar pass. "dev" until start-up sets it. Safe from any thread.
class Build {
public:
    [[nodiscard]] static std::string tag();
    static void setTag(std::string tag);

    /// "v" + version + " build " + build number; a missing part is written "?".
    [[nodiscard]] static std::string tagFor(const std::optional<std::string>& version,
                                            const std::optional<std::string>& buildNumber);
    /// `tagFor` of the version and build number this binary was built with.
    [[nodiscard]] static std::string builtTag();
};

}  // namespace zorvimate
