/*
 * Checks the regular expression wrapper Rx: searching, groups, byte offsets, replacement, limits
 * on runaway patterns, sharing between threads, and patterns that do not compile. A pattern is
 * compiled once by the constructor, and the const object then answers firstMatch, matches,
 * matchesAnywhere and replacing. Failure is split in two: a bad pattern ends the process, while a
 * text that exhausts the engine merely yields no further matches. The same inputs go through
 * several of these calls, because their answers have to agree.
 */
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/Rx.hpp"

namespace zorvimate {
namespace {

// Reduces the matches to their whole matched texts, in the order found, so that a table row can
// state the expected result as plain strings.
std::vector<std::string> matchedTexts(const Rx& rx, std::string_view text) {
    std::vector<std::string> out;
    for (const auto& m : rx.matches(text)) out.push_back(m.matched());
    return out;
}

TEST(RxTest, FindsEveryMatchInTextOrder) {
    struct Case {
        std::string_view name;
        std::string_view pattern;
        std::string_view text;
        std::vector<std::string> found;
    };
    // Searching resumes where the last match ended: "aa" in "aaaaa" matches at 0 and 2, and the
    // fifth letter is left over. An empty match has to move the search on by itself, or it would
    // repeat at the same place for ever; "x*" on "ab" therefore gives three, at 0, 1 and 2.
    const Case cases[] = {
        {"no match", "\\d+", "no digits here", {}},
        {"three matches in order", "\\d+", "a1 b22 c333", {"1", "22", "333"}},
        {"matches do not overlap", "aa", "aaaaa", {"aa", "aa"}},
        {"lazy quantifier", "<.+?>", "<a><b>", {"<a>", "<b>"}},
        {"counted repetition and classes", "[A-Z]{3}\\s\\S+", "JFK 0930 LHR 2110", {"JFK 0930", "LHR 2110"}},
        {"caret only at the start of the whole text", "^\\w+", "first\nsecond", {"first"}},
        {"dot does not cross a line break", "a.b", "a\nb axb", {"axb"}},
        {"case-sensitive", "abc", "ABC abc", {"abc"}},
        {"non-ASCII text", "\\w+", "caf\xC3\xA9 ol\xC3\xA9", {"caf\xC3\xA9", "ol\xC3\xA9"}},
        {"empty matches advance", "x*", "ab", {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rx rx(c.pattern);
        EXPECT_EQ(matchedTexts(rx, c.text), c.found);
        // An empty match still counts as a match: the last row finds three empty strings, so the
        // answer there is true.
        EXPECT_EQ(rx.matchesAnywhere(c.text), !c.found.empty());
    }
}

TEST(RxTest, GroupsByNumberAndName) {
    // The outer optional group does not capture, so flight is group 1 and seat is group 2. Adding
    // a capturing group before them would shift the numbers used below.
    const Rx rx("(?<flight>[A-Z]{2}\\d+)(?:\\s+(?<seat>\\d+[A-F]))?");
    const auto withSeat = rx.firstMatch("on LH400 12C today");
    ASSERT_TRUE(withSeat);
    EXPECT_EQ(withSeat->group("flight"), "LH400");
    EXPECT_EQ(withSeat->group("seat"), "12C");
    EXPECT_EQ(withSeat->group(0), "LH400 12C");
    // The end is exclusive: "on " takes bytes 0 to 2, and the nine bytes of "LH400 12C" run from 3
    // up to 12.
    EXPECT_EQ(withSeat->begin(), 3u);
    EXPECT_EQ(withSeat->end(), 12u);
    EXPECT_EQ(withSeat->text(), "on LH400 12C today");

    // An optional group that took no part is absent while the match stands.
    const auto withoutSeat = rx.firstMatch("LH400 today");
    ASSERT_TRUE(withoutSeat);
    EXPECT_EQ(withoutSeat->matched(), "LH400");
    EXPECT_EQ(withoutSeat->group("seat"), std::nullopt);
    EXPECT_EQ(withoutSeat->group(2), std::nullopt);
    EXPECT_EQ(withoutSeat->groupOrEmpty("seat"), "");
    // Groups that do not exist are absent, not errors.
    EXPECT_EQ(withoutSeat->group(3), std::nullopt);
    EXPECT_EQ(withoutSeat->group("gate"), std::nullopt);
    EXPECT_EQ(withoutSeat->groupOrEmpty(99), "");
}

TEST(RxTest, OffsetsAreBytesOfTheUtf8Text) {
    const Rx rx("(\\d+)");
    const auto m = rx.firstMatch("\xC3\xA9t\xC3\xA9 42");
    ASSERT_TRUE(m);
    // Each é takes two bytes, so 2 + 1 + 2 + 1 puts the digits at byte 6. Counting characters
    // would give 4 and cut the text in the wrong place.
    EXPECT_EQ(m->begin(), 6u);
    EXPECT_EQ(m->end(), 8u);
    EXPECT_EQ(m->group(1), "42");
}

TEST(RxTest, FirstMatchIsAbsentWhenNothingMatches) {
    EXPECT_FALSE(Rx("z+").firstMatch("abc"));
    // The caret does not match after a line break, so the "b" that begins the second line is not
    // found.
    EXPECT_FALSE(Rx("^b").firstMatch("a\nb"));
}

TEST(RxTest, ReplacesEveryMatchByTheTemplate) {
    struct Case {
        std::string_view name;
        std::string_view pattern;
        std::string_view text;
        std::string_view templ;
        std::string_view result;
    };
    const Case cases[] = {
        {"keeps group one", "<b>(.*?)</b>", "<b>Bold</b> and <b>more</b>", "$1", "Bold and more"},
        {"empty template deletes", "\\s+$", "trailing   ", "", "trailing"},
        {"no match leaves the text", "\\d", "abc", "#", "abc"},
        {"groups reordered", "(\\w+)-(\\w+)", "ab-cd", "$2-$1", "cd-ab"},
        {"non-ASCII survives", "x", "\xC3\xA9x\xC3\xA9", "-", "\xC3\xA9-\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Rx(c.pattern).replacing(c.text, c.templ), c.result);
    }
}

TEST(RxTest, HostileInputThatExceedsTheEngineLimitsGivesNoMatch) {
    struct Case {
        std::string_view name;
        std::string_view pattern;
        std::string text;
    };
    // Each text does hold a match, so only the engine giving up explains "none".
    const Case cases[] = {
        // Nested quantifiers backtrack exponentially: stopped by the time limit.
        {"catastrophic backtracking", "(a+)+b", std::string(64, 'a') + "! ab"},
        // Every repetition of a capturing alternation keeps a backtrack frame:
        // stopped by the stack limit.
        {"deep backtrack stack", "(a|b)*c", std::string(2'000'000, 'a') + "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rx rx(c.pattern);
        // All four calls are checked because each has to cope with the engine stopping. For
        // replacing, that means the text comes back whole, not shortened or half replaced.
        EXPECT_FALSE(rx.firstMatch(c.text));
        EXPECT_TRUE(rx.matches(c.text).empty());
        EXPECT_FALSE(rx.matchesAnywhere(c.text));
        EXPECT_EQ(rx.replacing(c.text, "X"), c.text);
    }
}

TEST(RxTest, MatchesFoundBeforeTheEngineGivesUpAreKept) {
    // "ok" matches at once; the search for the next match runs into the time
    // limit before it could reach the "ab" at the end.
    const Rx rx("(?:a+)+b|ok");
    const auto found = rx.matches("ok " + std::string(64, 'a') + "! ab");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].matched(), "ok");
}

TEST(RxTest, OneCompiledPatternServesManyThreads) {
    // The one object is shared without a lock, so matching must keep its working state out of it.
    static const Rx rx("(?<n>\\d+)");
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    // Each thread writes to its own element, and the vector was sized beforehand, so no element
    // moves while threads run.
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([i, &results] {
            for (int round = 0; round < 200; ++round)
                results[i] = rx.firstMatch("item " + std::to_string(i))->groupOrEmpty("n");
        });
    }
    // Joining comes before reading the results; it also has to happen before the vector is
    // destroyed, since destroying a joinable thread terminates the program.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], std::to_string(i));
}

// The statement runs in a child process, and the expression is matched against what that child
// writes to standard error: the pattern's text first, then ICU's error name. GoogleTest runs
// suites whose names end in DeathTest before the others, which keeps the forking away from tests
// that start threads.
TEST(RxDeathTest, APatternThatDoesNotCompileStopsTheProcessNamingIt) {
    EXPECT_DEATH({ Rx broken("(unclosed"); }, "\\(unclosed.*U_REGEX_MISMATCHED_PAREN");
}

}  // namespace
}  // namespace zorvimate
