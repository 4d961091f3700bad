#pragma once

#include <set>
#include <string>
#include <string_view>

namespace zorvimate {

/// Tailors the help page to the running app: a passage wrapped in
/// "<!--only:TAG-->" ... "<!--/only-->" is kept only when its tag, and the tag
/// of every block around it, is in the set. The markers never reach the output.
class HelpFilter {
public:
    /// Never fails. Tags match exactly (case and spaces count).
    [[nodiscard]] static std::string filter(std::string_view text, const std::set<std::string>& tags);
};

}  // namespace zorvimate
