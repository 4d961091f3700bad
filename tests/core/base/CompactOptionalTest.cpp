/*
 * Checks two optionals that mark absence inside the value itself against std::optional, which
 * serves as the model. The first test compares every pair of sample times in both forms; the later
 * ones cover presence, reading, assigning, copying and moving. The price of the compact form is
 * one value that cannot be stored, and the last test pins down how it is refused.
 */
#include <compare>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/Errors.hpp"
#include "core/base/SharedText.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {
namespace {

WallTime at(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour = 0) {
    return WallTime{year, month, day, hour, 0, 0};
}

// Goes through operator<<, so the failure traces and the checks on the printed form use the same
// text.
std::string shown(const auto& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Every pair of these, compared every way the code base mixes the two
// optionals, must give what std::optional gives.
TEST(CompactOptionalTest, ComparesAndOrdersExactlyAsStdOptional) {
    // The same day stands in the list twice, so equality is also tested between separate elements.
    // The other entries differ by hour or by year, and nullopt must sort before them all.
    const std::vector<std::optional<WallTime>> values = {
        std::nullopt, at(2024, 3, 7), at(2024, 3, 7, 9), at(1969, 12, 31), at(2024, 3, 7),
    };
    for (const auto& a : values) {
        for (const auto& b : values) {
            SCOPED_TRACE(shown(OptionalWallTime(a)) + " vs " + shown(OptionalWallTime(b)));
            const OptionalWallTime ca = a;
            const OptionalWallTime cb = b;
            // The expected order comes from std::optional at run time, so no table of results has
            // to be kept in step with the values.
            const auto order = a <=> b;
            EXPECT_EQ(ca == cb, a == b);
            EXPECT_EQ(ca != cb, a != b);
            EXPECT_EQ(ca <=> cb, order);
            EXPECT_EQ(ca < cb, a < b);
            // The mixed forms are tested with the compact one on either side, since an overload
            // may exist for one order and not for the other.
            EXPECT_EQ(ca == b, a == b);
            EXPECT_EQ(a == cb, a == b);
            EXPECT_EQ(ca <=> b, order);
            EXPECT_EQ(a <=> cb, order);
            EXPECT_EQ(a >= cb, a >= b);
            // Only a present b may be dereferenced. The left side can still be absent, which
            // covers an absent optional against a plain value.
            if (b) {
                EXPECT_EQ(ca == *b, a == *b);
                EXPECT_EQ(*b == ca, *b == a);
                EXPECT_EQ(ca <=> *b, a <=> *b);
                EXPECT_EQ(ca < *b, a < *b);
            }
        }
        const OptionalWallTime ca = a;
        EXPECT_EQ(ca == std::nullopt, a == std::nullopt);
        EXPECT_EQ(ca <=> std::nullopt, a <=> std::nullopt);
        EXPECT_EQ(std::nullopt < ca, std::nullopt < a);
        // Equal values of the two kinds must hash alike, so that one can stand in for the other as
        // a key.
        EXPECT_EQ(std::hash<OptionalWallTime>{}(ca), std::hash<std::optional<WallTime>>{}(a));
    }
}

// Absent is its own state, apart from the empty text, the zero time and
// every other value a field can hold.
TEST(CompactOptionalTest, AbsentStaysApartFromEveryPresentValue) {
    struct Case {
        const char* name;
        OptionalSharedText text;
        bool present;
        std::string shown;
    };
    // The empty text is the case that matters most: it prints as "()" and is present, while an
    // absent text prints as "(nullopt)". A mark based on length would confuse the two.
    const Case texts[] = {
        {"default", {}, false, "(nullopt)"},
        {"nullopt", std::nullopt, false, "(nullopt)"},
        {"empty std::optional", std::optional<SharedText>(), false, "(nullopt)"},
        {"empty text", SharedText(""), true, "()"},
        {"empty text from a std::optional", std::optional<SharedText>(""), true, "()"},
        {"a text", "series", true, "(series)"},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text.has_value(), c.present);
        EXPECT_EQ(static_cast<bool>(c.text), c.present);
        EXPECT_EQ(c.text == std::nullopt, !c.present);
        EXPECT_EQ(shown(c.text), c.shown);
        // Converting back to std::optional must keep the state, so an absent text may not turn
        // into an empty one on the way.
        const std::optional<SharedText> plain = c.text;
        EXPECT_EQ(plain.has_value(), c.present);
        EXPECT_EQ(std::hash<OptionalSharedText>{}(c.text), std::hash<std::optional<SharedText>>{}(plain));
    }
    EXPECT_NE(OptionalSharedText(), OptionalSharedText(""));
    EXPECT_EQ(OptionalSharedText(""), "");

    struct TimeCase {
        const char* name;
        OptionalWallTime time;
        bool present;
    };
    // Only the month carries the mark. The day may therefore be -128, and the month may take -127
    // and 127, the values nearest to the mark and at the far end.
    const TimeCase times[] = {
        {"default", {}, false},
        {"the zero time", WallTime{0, 0, 0, 0, 0, 0}, true},
        {"the lowest day", at(2024, 1, -128), true},
        {"the month beside the mark", at(2024, -127, 1), true},
        {"the highest month", at(2024, 127, 1), true},
    };
    for (const auto& c : times) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.time.has_value(), c.present);
    }
}

TEST(CompactOptionalTest, ReadsAndChangesLikeStdOptional) {
    OptionalWallTime time;
    // An absent value has to throw here; handing out the stored mark would look like a real time
    // in month -128.
    EXPECT_THROW((void)time.value(), std::bad_optional_access);
    EXPECT_EQ(time.value_or(at(2000, 1, 1)), at(2000, 1, 1));
    EXPECT_EQ(time.emplace(at(2024, 3, 7, 9)), at(2024, 3, 7, 9));
    EXPECT_EQ(time->hour, 9);
    EXPECT_EQ(time.value_or(at(2000, 1, 1)), at(2024, 3, 7, 9));
    time->hour = 10;  // writes through, as into std::optional
    EXPECT_EQ(*time, at(2024, 3, 7, 10));
    // The text shows that the write through the arrow above reached the stored value: hour 10, not
    // 9.
    EXPECT_EQ(shown(time), "(20240307T100000)");
    time.reset();
    EXPECT_FALSE(time);
    time = std::optional<WallTime>(at(2024, 5, 1));
    EXPECT_EQ(time, at(2024, 5, 1));
    time = std::nullopt;
    EXPECT_FALSE(time);

    // A shared text goes through the copy and move paths a wall time skips;
    // the sanitizer build shows a mark that was counted or freed.
    const OptionalSharedText absent;
    // Sixty-four characters are too many for the usual in-place storage of a short string, so this
    // text needs memory of its own.
    const OptionalSharedText present = std::string(64, 's');
    struct Case {
        const char* name;
        const OptionalSharedText& from;
        OptionalSharedText to;
    };
    // The four cases pair each state of the source with each state of the target, as an assignment
    // must release what it overwrites and take over what it receives.
    const Case cases[] = {
        {"absent over absent", absent, {}},
        {"absent over present", absent, "old"},
        {"present over absent", present, {}},
        {"present over present", present, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OptionalSharedText copied = c.to;
        copied = c.from;
        EXPECT_EQ(copied, c.from);
        OptionalSharedText moved = c.to;
        // The move works on a copy, because the sources are shared by several cases and must keep
        // their values.
        OptionalSharedText source = c.from;
        moved = std::move(source);
        EXPECT_EQ(moved, c.from);
        const OptionalSharedText built(c.from);
        EXPECT_EQ(built, c.from);
        if (c.from) {
            // A copy of a present text must share the original's storage, not just hold equal
            // characters.
            EXPECT_TRUE(copied->sharesWith(*c.from));
        }
    }
    EXPECT_EQ(OptionalSharedText().value_or("fallback"), "fallback");
}

// Month -128 marks an absent time. A value carrying it, which only a
// hand-edited file can hold, is refused rather than stored as "no time".
TEST(CompactOptionalTest, RefusesAValueThatCarriesTheAbsentMark) {
    const WallTime marked = at(2024, -128, 7);
    EXPECT_THROW((void)OptionalWallTime(marked), ZorvimateError);
    EXPECT_THROW((void)OptionalWallTime(std::optional<WallTime>(marked)), ZorvimateError);

    OptionalWallTime kept = at(2024, 3, 7);
    // The check has to come before the stored value is changed, or a refused assignment would
    // destroy the old time.
    EXPECT_THROW(kept = marked, ZorvimateError);
    EXPECT_EQ(kept, at(2024, 3, 7));  // the refused value left the old one in place
    EXPECT_THROW(kept = std::optional<WallTime>(marked), ZorvimateError);
    EXPECT_EQ(kept, at(2024, 3, 7));
    // emplace differs from assignment: it gives up the old value first, so a refusal leaves
    // nothing behind.
    EXPECT_THROW(kept.emplace(marked), ZorvimateError);
    EXPECT_FALSE(kept);  // as std::optional after a failed emplace
}

}  // namespace
}  // namespace zorvimate
