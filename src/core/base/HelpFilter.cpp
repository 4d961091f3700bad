/*
 * Copies the text in one left-to-right pass, cutting at whichever marker comes next, while a stack
 * of flags decides whether the piece before it is output.
 */
#include "core/base/HelpFilter.hpp"

#include <vector>

namespace zorvimate {

std::string HelpFilter::filter(std::string_view text, const std::set<std::string>& tags) {
    static constexpr std::string_view opening = "<!--only:";
    static constexpr std::string_view closing = "<!--/only-->";
    static constexpr std::string_view commentEnd = "-->";

    std::string out;
    std::vector<bool> keep;  // one flag per open block
    // The innermost flag is enough, because each push already folds in the blocks around it.
    const auto emitting = [&keep] { return keep.empty() || keep.back(); };
    std::string_view rest = text;
    for (;;) {
        const auto open = rest.find(opening);
        const auto close = rest.find(closing);
        if (open == std::string_view::npos && close == std::string_view::npos) break;
        const bool isOpening = open != std::string_view::npos && (close == std::string_view::npos || open < close);
        const auto at = isOpening ? open : close;
        if (emitting()) out.append(rest.substr(0, at));
        if (isOpening) {
            const auto tagStart = at + opening.size();
            const auto tagEnd = rest.find(commentEnd, tagStart);
            if (tagEnd == std::string_view::npos) {
                // Not a marker after all: the rest is plain text.
                if (emitting()) out.append(rest.substr(at));
                return out;
            }
            const std::string tag(rest.substr(tagStart, tagEnd - tagStart));
            // With only "a" in the set, an "a" block inside a "b" block pushes false, so nothing
            // is output again until the "b" block closes too.
            keep.push_back(emitting() && tags.count(tag) > 0);
            rest.remove_prefix(tagEnd + commentEnd.size());
        } else {
            // A closing marker without an open block is dropped.
            if (!keep.empty()) keep.pop_back();
            rest.remove_prefix(at + closing.size());
        }
    }
    // Text after the last marker; a block left open to the end still follows its own flag.
    if (emitting()) out.append(rest);
    return out;
}

}  // namespace zorvimate
