/*
 * Pins down the answers of the general event model: the code and title drawn from a summary, the
 * cutting of queries from links, the midnight rule, the signature and the change report. The tests
 * share one constant model. What varies is a static switch of its class, set through a scoped
 * guard that puts the earlier value back. Link cleaning is held first to literal results and then
 * to a regular expression run over the same text.
 */
#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include "FeedTestSupport.hpp"
#include "core/base/Rx.hpp"
#include "core/feed/GenericEventModel.hpp"
#include "core/tracking/EventChanges.hpp"
#include "core/tracking/PlainChanges.hpp"

namespace zorvimate {
namespace {

using test::at;

const GenericEventModel model;

TEST(GenericEventModelTest, CodeIsTheTrimmedSummaryCutAtFortyCharacters) {
    struct Case {
        const char* name;
        std::string summary;
        std::string code;
    };
    const std::string forty(40, 'a');
    // "e" with a combining acute accent: one character, three bytes.
    std::string accented;
    // These 41 characters are 82 code points and 123 bytes, so a limit counted in either of those
    // units would cut at another place than the 37 whole characters expected.
    for (int i = 0; i < 41; ++i) accented += "e\xCC\x81";
    std::string accented37;
    for (int i = 0; i < 37; ++i) accented37 += "e\xCC\x81";
    std::string twentyAccented;
    // Only a byte count would cut this one: its forty code points would also just fit.
    for (int i = 0; i < 20; ++i) twentyAccented += "e\xCC\x81";
    const Case cases[] = {
        {"spaces only", "   ", "(untitled)"},
        {"empty", "", "(untitled)"},
        {"line breaks and a no-break space around", "\n\t Flight\xC2\xA0\r\n", "Flight"},
        {"exactly forty", forty, forty},
        {"forty-one", forty + "b", std::string(37, 'a') + "..."},
        {"forty-one characters of three bytes each", accented, accented37 + "..."},
        {"sixty bytes but twenty characters", twentyAccented, twentyAccented},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model.code(test::event("u", c.summary)), c.code);
    }
}

TEST(GenericEventModelTest, TitleIsTheTrimmedSummaryAndBodyTheDescription) {
    EXPECT_EQ(model.title(test::event("u", " \n ")), "(untitled)");
    EXPECT_EQ(model.title(test::event("u", "  Dentist \n")), "Dentist");
    const std::string longSummary(60, 'x');
    EXPECT_EQ(model.title(test::event("u", longSummary)), longSummary);
    // The body is neither trimmed nor unescaped: the outer spaces and the backslash followed by n
    // come back as given.
    EXPECT_EQ(model.body(test::event("u", "s", std::nullopt, std::nullopt, " raw\\n text ")), " raw\\n text ");
}

TEST(GenericEventModelTest, CleanTextDropsTheQueryOfEveryHttpLink) {
    struct Case {
        const char* name;
        std::string text;
        std::string cleaned;
    };
    const Case cases[] = {
        {"a question mark but no link", "Why? Because.", "Why? Because."},
        {"two links", "A https://a.example/p?x=1&y=2 and http://b.example?q#frag end.",
         "A https://a.example/p and http://b.example end."},
        {"the query ends at a quote or bracket", "<https://a.example/p?x=1>\"https://c.example?z\"",
         "<https://a.example/p>\"https://c.example\""},
        {"a fragment before the query keeps the link whole", "https://a.example/p#top?x=1",
         "https://a.example/p#top?x=1"},
        {"upper-case scheme is left alone", "HTTPS://a.example/p?x=1", "HTTPS://a.example/p?x=1"},
        {"another scheme is left alone", "ftp://a.example/p?x=1", "ftp://a.example/p?x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model.cleanText(c.text), c.cleaned);
        // A text the cleaning changes must never be taken as it is.
        if (c.cleaned != c.text) {
            // The check runs one way: mayCleanText may also answer true for a text that cleaning
            // leaves alone, so the unchanged cases assert nothing.
            EXPECT_TRUE(model.mayCleanText(c.text));
        }
    }
}

// The link cleaning reads the bytes itself; the pattern engine is the
// reference it must agree with, character for character.
TEST(GenericEventModelTest, CleanTextAgreesWithThePatternOnEveryCharacter) {
    // Group 1 is the link up to its first question mark and needs at least one character after the
    // slashes. Replacing the match with the group alone drops the query.
    const Rx reference("(https?://[^\\s?#<>\"']+)\\?[^\\s<>\"']*");
    const auto utf8 = [](char32_t c) {
        char bytes[U8_MAX_LENGTH];
        std::int32_t length = 0;
        // The macro checks neither the room nor the code point. U8_MAX_LENGTH bytes hold the
        // longest form, and the values passed below include no surrogates.
        U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
        return std::string(bytes, static_cast<std::size_t>(length));
    };
    // Every character inside the link, inside the query and right after it:
    // each shows whether it ends the link, the query, or neither.
    std::string text;
    const auto add = [&](char32_t c) {
        const auto ch = utf8(c);
        text += "https://a" + ch + "b?q" + ch + "r?s " + "x" + ch + "http://c.example/" + ch + "?t=1" + ch + "\n";
    };
    // The range runs past U+3000, the ideographic space, and so takes in the white space beyond
    // ASCII.
    for (char32_t c = 1; c < 0x3100; ++c) add(c);
    for (const char32_t c : {0xFEFFu, 0xFFFDu, 0xFFFEu, 0x1F600u, 0x10FFFFu}) add(c);
    EXPECT_EQ(model.cleanText(text), reference.replacing(text, "$1"));

    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"links that run into each other", "https://a?b https://c?d&https://e?f"},
        {"a link inside a query", "see https://a.example/?next=https://b.example/?x=1 now"},
        {"a scheme with nothing after it", "https://?x http:// ?y https://"},
        {"a query that ends the text", "x https://a.example/p?"},
        {"a repeated scheme", "httphttps://a?b hhttp://c?d https://https://e?f"},
        {"broken UTF-8 around a link", "\xFF https://a\xC3?q\xE2\x82 end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(model.cleanText(c.text), reference.replacing(c.text, "$1"));
    }
}

TEST(GenericEventModelTest, AllDayRuleAppliesOnlyWithTheSwitchOn) {
    struct Case {
        const char* name;
        bool on;
        std::optional<WallTime> start;
        std::optional<WallTime> end;
        bool hasEnd;
        bool parameters;
        AllDayDecision decision;
    };
    const auto midnight = at(2025, 3, 4);
    // Two shapes make a day: no end and no parameters, which sets the end to the next midnight, or
    // an end on the same date from 23:00 on, which is kept. An end that was written but not
    // readable has hasEnd true and no value, and blocks the first shape.
    const Case cases[] = {
        {"bare midnight start", true, midnight, std::nullopt, false, false, {true, at(2025, 3, 5)}},
        {"midnight start with a TZID", true, midnight, std::nullopt, false, true, {false, std::nullopt}},
        {"midnight start with an unreadable end", true, midnight, std::nullopt, true, false, {false, std::nullopt}},
        {"bare start at 00:00:01", true, at(2025, 3, 4, 0, 0, 1), std::nullopt, false, false, {false, std::nullopt}},
        {"23 hours on one date", true, midnight, at(2025, 3, 4, 23), true, false, {true, at(2025, 3, 4, 23)}},
        {"one second short of 23 hours", true, midnight, at(2025, 3, 4, 22, 59, 59), true, false,
         {false, at(2025, 3, 4, 22, 59, 59)}},
        {"end on the next date", true, midnight, at(2025, 3, 5), true, false, {false, at(2025, 3, 5)}},
        {"no start", true, std::nullopt, at(2025, 3, 5), true, false, {false, at(2025, 3, 5)}},
        {"switch off, bare midnight", false, midnight, std::nullopt, false, false, {false, std::nullopt}},
        {"switch off, 23 hours", false, midnight, at(2025, 3, 4, 23), true, false, {false, at(2025, 3, 4, 23)}},
        {"bare midnight on the last day of February", true, at(2024, 2, 29), std::nullopt, false, false,
         {true, at(2024, 3, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::MidnightAllDay midnightAllDay(c.on);
        EXPECT_EQ(model.allDayDecision(c.start, c.end, c.hasEnd, c.parameters), c.decision);
    }
}

TEST(GenericEventModelTest, SignatureFollowsTheSwitch) {
    {
        // The inner block restores the switch before the second guard reads it, so both guards put
        // back the same value.
        test::MidnightAllDay off(false);
        EXPECT_EQ(model.signature(), "plain");
    }
    test::MidnightAllDay on(true);
    EXPECT_EQ(model.signature(), "plain|midnight");
}

TEST(GenericEventModelTest, TheRestShowsEventsAsTheFeedWroteThem) {
    // The uid starts with a date on purpose: the general model must still read none from it.
    auto e = test::event("20250304-trip", "Trip", at(2025, 3, 4, 9));
    e.allDay = true;
    EXPECT_TRUE(model.isTrip(e));
    EXPECT_EQ(model.hotel(e), "");
    EXPECT_FALSE(model.uidDate(e.uid));
    EXPECT_TRUE(model.isAllDay(e));
    EXPECT_FALSE(model.forcedAllDay(e));
    e.allDay = false;
    EXPECT_FALSE(model.isAllDay(e));
    const std::vector<CalEvent> list{e, test::event("b", "B")};
    EXPECT_EQ(model.prepare(list), list);
}

TEST(GenericEventModelTest, ChangeReportCountsDaysBackFromTheDayStartNotFromNow) {
    const auto dayStart = at(2025, 3, 15);
    const auto now = at(2025, 6, 1, 12);
    SyncState old;
    old.feedHash = "000000000000";
    // The event lies six dates before dayStart but twelve weeks before now, so it is reported only
    // if the days are counted from dayStart.
    const std::vector<CalEvent> events{test::event("new", "New", at(2025, 3, 9, 8))};
    const auto report = detectChanges(model, events, old, 10, 7, dayStart, now);
    EXPECT_EQ(report, PlainChanges::detect(events, old, 10, 7, dayStart));
    ASSERT_EQ(report.messages.size(), 1u);
    EXPECT_EQ(report.messages[0], "Added: New (Mar09 08:00)");
}

}  // namespace
}  // namespace zorvimate
