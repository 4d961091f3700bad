/*
 * Finds the terms text on disk, reads its version stamp and builds the agreement prompt. The
 * functions keep no state and build on each other: question() passes the text to reflowed(), which
 * cuts it at blank lines, runs reflow() on each paragraph and joins the results again. The same
 * splitter serves lines and paragraphs, only with a different separator.
 */
#include "app/Terms.hpp"

#include <fstream>
#include <sstream>

namespace zorvimate {
namespace {

// The separator must not be empty, or start would never advance. The result has at least one
// element: "" gives one empty string, and "a\n" gives "a" and "".
std::vector<std::string> splitLines(std::string_view text, std::string_view separator) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + separator.size();
    }
}

std::string join(const std::vector<std::string>& parts, std::size_t from, std::string_view separator) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) out += separator;
        out += parts[i];
    }
    return out;
}

// Only ASCII letters count, so "1. SCOPE" is a heading, while "12" (no letter) and "NO WARRANTY."
// (final full stop) are not.
bool isHeading(const std::string& line) {
    bool letter = false;
    for (const char c : line) {
        if (c >= 'a' && c <= 'z') return false;
        if (c >= 'A' && c <= 'Z') letter = true;
    }
    return letter && !line.ends_with(".");
}

}  // namespace

std::optional<std::string> Terms::text(const std::vector<std::filesystem::path>& folders,
                                       std::string_view productName) {
    const std::string name = "terms-" + std::string(productName) + ".txt";
    for (const auto& folder : folders) {
        for (const auto& candidate : {folder / name, folder / "Terms" / name}) {
            std::error_code error;
            if (!std::filesystem::is_regular_file(candidate, error)) continue;
            std::ifstream in(candidate, std::ios::binary);
            // A file that exists but cannot be opened ends the search; later folders are not
            // tried.
            if (!in) return std::nullopt;
            std::ostringstream content;
            content << in.rdbuf();
            // An empty file sets the fail state on content, not on in, so it comes back as an
            // empty string rather than none.
            if (in.bad()) return std::nullopt;
            return content.str();
        }
    }
    return std::nullopt;
}

std::string Terms::stamp(std::string_view text) {
    constexpr std::string_view marker = "Last updated ";
    int seen = 0;
    for (const auto& line : splitLines(text, "\n")) {
        if (line.empty()) continue;
        // Blank lines were skipped above, so the seventh line with content stops the search.
        if (++seen > 6) break;
        if (!line.starts_with(marker)) continue;
        std::string rest = line.substr(marker.size());
        const auto first = rest.find_first_not_of(" \t");
        if (first == std::string::npos) return "";
        const auto last = rest.find_last_not_of(" \t");
        return rest.substr(first, last - first + 1);
    }
    return "";
}

std::string Terms::reflow(std::string_view paragraph) {
    const auto lines = splitLines(paragraph, "\n");
    // Without the heading case, "1. SCOPE\nThese terms\napply." would become one line; with it the
    // result is "1. SCOPE\nThese terms apply."
    if (lines.size() > 1 && isHeading(lines[0])) return lines[0] + "\n" + join(lines, 1, " ");
    return join(lines, 0, " ");
}

std::string Terms::reflowed(std::string_view text) {
    auto paragraphs = splitLines(text, "\n\n");
    for (auto& paragraph : paragraphs) paragraph = reflow(paragraph);
    return join(paragraphs, 0, "\n\n");
}

Question Terms::question(const Product& product, std::string_view text, bool changed) {
    Question q;
    q.title = changed ? "The " + product.name + " Terms of Service have changed" : product.name + " Terms of Service";
    q.message = "Please read these terms. " + product.name + " starts once you agree. The same text is at https://" +
                product.site + "/terms.";
    q.buttons = {"Agree", "Quit " + product.name};
    q.details = reflowed(text);
    // Return must not agree: the person chooses a button.
    q.noDefaultButton = true;
    return q;
}

}  // namespace zorvimate
