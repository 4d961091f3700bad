#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvimate {

/// One compiled regular expression in ICU syntax (named groups, lazy
/// quantifiers, ...), case-sensitive, "^"/"$" at the ends of the whole text,
/// "." not matching a line break. Patterns are fixed texts of the system:
/// compile them once, e.g. as a function-local `static const Rx`.
/// Safe to share between threads. Texts in and out are UTF-8.
class Rx {
public:
    struct Compiled;

    /// One match: the searched text and the text of every group.
    class Match {
    public:
        /// The text of the group when it exists and took part; absent otherwise
        /// (a number past the last group included). Group 0 is the whole match.
        [[nodiscard]] std::optional<std::string> group(std::size_t number) const;
        [[nodiscard]] std::optional<std::string> group(std::string_view name) const;
        /// The group's text, or "" when absent.
        [[nodiscard]] std::string groupOrEmpty(std::size_t number) const;
        [[nodiscard]] std::string groupOrEmpty(std::string_view name) const;
        /// The whole match.
        [[nodiscard]] const std::string& matched() const;
        /// Byte offsets of the whole match in the searched text.
        [[nodiscard]] std::size_t begin() const { return begin_; }
        [[nodiscard]] std::size_t end() const { return end_; }
        /// The text that was searched.
        [[nodiscard]] const std::string& text() const { return *text_; }

    private:
        friend class Rx;
        std::shared_ptr<const Compiled> compiled_;
        std::shared_ptr<const std::string> text_;
        std::vector<std::optional<std::string>> groups_;
        std::size_t begin_ = 0;
        std::size_t end_ = 0;
    };

    /// Compiles the pattern. A pattern that does not compile is a defect of
    /// the program: it stops the process, naming the pattern and the error.
    explicit Rx(std::string_view pattern);

    /// Every match, left to right, not overlapping. A match that exceeds the
    /// engine's time or stack limit (hostile input) ends the search: what was
    /// found before it is kept.
    [[nodiscard]] std::vector<Match> matches(std::string_view text) const;
    /// The first match, or absent (also when the engine gives up on the input).
    [[nodiscard]] std::optional<Match> firstMatch(std::string_view text) const;
    /// True when the pattern matches somewhere in the text.
    [[nodiscard]] bool matchesAnywhere(std::string_view text) const;
    /// A copy of the text with every match replaced by the template ("$1" keeps group 1).
    /// The text comes back unchanged when the engine gives up on it.
    [[nodiscard]] std::string replacing(std::string_view text, std::string_view templ) const;

    [[nodiscard]] const std::string& pattern() const;

private:
    // Up to `limit` matches, left to right.
    [[nodiscard]] std::vector<Match> search(std::string_view text, std::size_t limit) const;

    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace zorvimate
