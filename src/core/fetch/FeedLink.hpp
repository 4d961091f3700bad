#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvimate {

/// Turns whatever a person pasted as the feed link into one canonical https
/// link, or says in the current edition's words why it cannot be used.
/// Stateless; every message comes from the current edition's feed record.
class FeedLink {
public:
    struct Result {
        bool ok = false;
        /// The canonical link when `ok`; empty otherwise.
        std::string link;
        /// Empty when `ok`; otherwise the message to show.
        std::string reason;

        friend bool operator==(const Result&, const Result&) = default;
    };

    /// Strips white space, quotes and angle brackets, maps webcal(s) to https,
    /// adds a missing scheme, unwraps one mail-scanner redirect, then insists
    /// on https and the edition's host rule. An absent text counts as empty.
    [[nodiscard]] static Result check(const std::optional<std::string>& pasted);
    /// The target a known redirect wrapper carries, or the text unchanged.
    [[nodiscard]] static std::string unwrap(const std::string& link);
    [[nodiscard]] static bool isValid(const std::optional<std::string>& pasted);
    /// The host part of a link as parsed (percent escapes decoded); empty when
    /// the link does not parse or has no host.
    [[nodiscard]] static std::string hostOf(const std::string& link);
    /// The text with every link in it cut back to scheme, host, port and
    /// path, and the given link's user name, password, query and fragment
    /// hidden wherever they appear: private feed links often carry a token
    /// there, and error texts end up in the log and in front of the user.
    [[nodiscard]] static std::string redacted(std::string_view text, const std::string& link);
    /// The current edition's message for an empty link field.
    [[nodiscard]] static std::string missingMessage();
};

}  // namespace zorvimate
