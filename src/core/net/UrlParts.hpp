#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvimate {

/// The components of a URL as libcurl's URL parser reads them; the path and
/// query are kept as written (no dot-segment folding, no re-encoding). Keeps
/// the curl header out of its users.
class UrlParts {
public:
    enum class Part { url, scheme, user, password, options, host, port, path, query, fragment };

    /// Absent when the text is no URL, or its authority is empty ("https:///path").
    [[nodiscard]] static std::optional<UrlParts> parse(const std::string& text);

    UrlParts(UrlParts&&) noexcept;
    UrlParts& operator=(UrlParts&&) noexcept;
    ~UrlParts();

    /// A component as written; absent when the URL has none.
    [[nodiscard]] std::optional<std::string> get(Part part) const;
    /// Replaces a component; a null value removes it. False when refused.
    bool set(Part part, const char* value);
    /// The host with percent escapes decoded, as the host rule sees it.
    [[nodiscard]] std::optional<std::string> host() const;
    /// The first query item with this exact name: (present, decoded value when it has one).
    [[nodiscard]] std::optional<std::optional<std::string>> queryItem(std::string_view name) const;

    /// Percent escapes decoded; a broken escape stays as written.
    [[nodiscard]] static std::string decoded(std::string_view text);

private:
    struct Handle;
    UrlParts();
    std::unique_ptr<Handle> handle_;
};

}  // namespace zorvimate
