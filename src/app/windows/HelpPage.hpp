#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/Ports.hpp"

namespace zorvimate {

/// Builds the help page for the running edition and decides what the help
/// window does with a link. Plain functions, so the window only binds them.
struct HelpPage {
    /// Reads a bundled resource by name ("help.html", "Help/help.html");
    /// none when it is not there or cannot be read.
    using ResourceReader = std::function<std::optional<std::string>(std::string_view name)>;

    /// The edition passages shown: "direct", "mac" (the general text) and the
    /// edition's own tag.
    [[nodiscard]] static std::set<std::string> tags();

    /// The page to show: the edition's passages, every placeholder filled; the
    /// one-paragraph fallback with the support address when there is no page.
    [[nodiscard]] static std::string build(const ResourceReader& read, const BuildInfo& build);

    /// The element id an anchor scrolls to: only letters, digits (of any
    /// script) and "-" are kept, so an anchor can never break out of the page.
    [[nodiscard]] static std::string elementId(std::string_view anchor);

    /// What a clicked link does.
    enum class LinkAction {
        openOutside,  ///< http, https, mailto: the person's browser or mail program
        scrollInPage, ///< "#id": scroll the window to that element
        followInside, ///< a page among the app's own resources
        ignore,       ///< anything else never leaves the window or loads
    };
    [[nodiscard]] static LinkAction linkAction(std::string_view address);
};

}  // namespace zorvimate
