#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Ports.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {

/// The Terms of Service file of an edition and the texts of its prompt. No
/// state: the file is read afresh each time it is asked for.
class Terms {
public:
    /// "terms-<name>.txt" from the first folder (or its "Terms" subfolder)
    /// that holds it; none when no folder has it or it cannot be read.
    [[nodiscard]] static std::optional<std::string> text(const std::vector<std::filesystem::path>& folders,
                                                         std::string_view productName);
    /// The version: the rest of the first "Last updated " line among the
    /// first six non-empty lines, trimmed of spaces and tabs; empty without one.
    [[nodiscard]] static std::string stamp(std::string_view text);
    /// One paragraph with its hard line breaks joined by spaces; a heading in
    /// capitals keeps its own line.
    [[nodiscard]] static std::string reflow(std::string_view paragraph);
    /// Every paragraph of the text reflowed, paragraphs kept apart.
    [[nodiscard]] static std::string reflowed(std::string_view text);
    /// The agreement question; `changed` when an earlier version was agreed to.
    [[nodiscard]] static Question question(const Product& product, std::string_view text, bool changed);
};

}  // namespace zorvimate
