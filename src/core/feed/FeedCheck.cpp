/*
 * Judges from the parser's counts whether a feed is whole and puts the problems into words. The
 * central test is a balance: read, unreadable and incomplete records must add up to the blocks
 * begun. Unreadable records alone therefore produce a note in `statusSuffix` but no cut-short
 * verdict.
 */
#include "core/feed/FeedCheck.hpp"

namespace zorvimate {

FeedCheck::FeedCheck(int blocks, int read, int unreadable, int incomplete, bool terminated, bool openBlock,
                     std::vector<std::string> unreadableUids)
    : blocks(blocks),
      read(read),
      unreadable(unreadable),
      incomplete(incomplete),
      terminated(terminated),
      openBlock(openBlock),
      unreadableUids(std::move(unreadableUids)) {}

bool FeedCheck::cutShort() const {
    // A feed without records is never called cut short, even when its end line is missing.
    if (blocks <= 0) return false;
    return !terminated || openBlock || read + unreadable + incomplete != blocks;
}

std::string FeedCheck::problems() const {
    std::string text;
    const auto add = [&](const std::string& item) {
        if (!text.empty()) text += "; ";
        text += item;
    };
    const int accounted = read + unreadable + incomplete;
    if (blocks >= 1 && !terminated) add("no END:VCALENDAR");
    if (openBlock) add("a record left open");
    if (incomplete >= 1) add(std::to_string(incomplete) + " record(s) with no UID");
    if (blocks >= 1 && accounted != blocks) {
        add(std::to_string(blocks) + " records, " + std::to_string(accounted) + " accounted for");
    }
    if (unreadable >= 1) add(std::to_string(unreadable) + " record(s) unreadable");
    return text;
}

std::string FeedCheck::statusSuffix() const {
    // Comparing `read` alone is enough, because `complete` only counts once `unreadable` and
    // `incomplete` are both 0.
    const bool complete = terminated && !openBlock && read == blocks;
    if (unreadable == 0 && incomplete == 0 && (blocks <= 0 || complete)) return {};
    return " (" + std::string(cutShort() ? "CUT SHORT: " : "") + problems() + ")";
}

bool FeedCheck::covers(std::string_view uid) const {
    if (uid.empty()) return false;
    for (const auto& entry : unreadableUids) {
        if (uid == entry) return true;
        // The "#" test keeps uid "abc1" from matching entry "abc", while "abc#1" does; the size
        // test keeps the index in range.
        if (uid.size() > entry.size() && uid.starts_with(entry) && uid[entry.size()] == '#') return true;
    }
    return false;
}

}  // namespace zorvimate
