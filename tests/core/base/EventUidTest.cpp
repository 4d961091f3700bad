#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base/EventUid.hpp"

namespace zorvimate {
namespace {

TEST(EventUidTest, AnInstanceReadsAsSeriesHashKey) {
    struct Case {
        const char* name;
        WallTime key;
        bool dateForm;
        std::string text;
    };
    const Case cases[] = {
        {"date and time", {2025, 3, 10, 9, 30, 0}, false, "s-1@x#20250310T093000"},
        {"date only", {2025, 3, 10, 9, 30, 0}, true, "s-1@x#20250310"},
        {"a year before 1000", {987, 1, 2, 3, 4, 5}, false, "s-1@x#09870102T030405"},
        {"a year past 9999", {12345, 1, 2, 0, 0, 0}, true, "s-1@x#123450102"},
        {"a field written out of range", {2025, 1, 1, 24, 0, 0}, false, "s-1@x#20250101T240000"},
        // Keys whose fields a calendar never gives are not packed into one
        // word but written out at once; they must read, copy and compare alike.
        {"a year before the common era", {-44, 3, 15, 0, 0, 0}, true, "s-1@x#-0440315"},
        {"a year too large to pack", {5'000'000'000, 1, 2, 3, 4, 5}, false, "s-1@x#50000000000102T030405"},
        {"a negative field", {2025, 1, 1, -1, 0, 0}, false, "s-1@x#20250101T-10000"},
        {"a month past fifteen", {2025, 16, 1, 0, 0, 0}, true, "s-1@x#20251601"},
    };
    const SharedText series("s-1@x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto uid = EventUid::instance(series, c.key, c.dateForm);
        // The length is known before the text is ever written out.
        EXPECT_EQ(uid.size(), c.text.size());
        std::string appended = "<";
        uid.appendTo(appended);
        EXPECT_EQ(appended, "<" + c.text);
        EXPECT_EQ(uid.text(), c.text);
        EXPECT_EQ(uid, c.text);
        EXPECT_EQ(uid.str(), c.text);
        EXPECT_EQ(std::string_view(uid), c.text);
        EXPECT_EQ(uid.size(), c.text.size());
        EXPECT_EQ(std::hash<EventUid>{}(uid), std::hash<std::string>{}(c.text));
        std::string instanceText;
        EventUid::appendInstance(instanceText, "s-1@x", c.key, c.dateForm);
        EXPECT_EQ(instanceText, c.text);
        const EventUid copy = uid;
        EXPECT_EQ(copy.str(), c.text);
        EXPECT_EQ(copy, uid);
        EventUid assigned;
        assigned = copy;
        EventUid moved = std::move(assigned);
        EXPECT_EQ(moved.str(), c.text);
        EXPECT_TRUE(assigned.empty());  // NOLINT: reading the moved-from uid is the point
    }
}

TEST(EventUidTest, CopiesMovesAndAssignmentsKeepTheirOwnText) {
    const auto instance = EventUid::instance(SharedText("s"), WallTime{2025, 3, 10, 9, 0, 0}, false);
    EventUid copy = instance;
    EXPECT_EQ(copy, instance);
    EXPECT_EQ(copy.str(), "s#20250310T090000");
    EventUid moved = std::move(copy);
    EXPECT_EQ(moved, "s#20250310T090000");
    moved = "plain";
    EXPECT_EQ(moved, "plain");
    EXPECT_EQ(instance, "s#20250310T090000");
    moved = instance;
    EXPECT_EQ(moved.str(), instance.str());
    EXPECT_NE(moved.data(), instance.data());  // each keeps its own written text

    // An instance and a plain uid of the same text are the same uid.
    EXPECT_EQ(instance, EventUid("s#20250310T090000"));
    EXPECT_LT(EventUid("s#2"), instance);
    EXPECT_NE(instance, EventUid::instance(SharedText("s"), WallTime{2025, 3, 10, 9, 0, 0}, true));

    const EventUid empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, "");
    EXPECT_FALSE(instance.empty());
}

TEST(EventUidTest, ReadsLikeAStringEverywhereAStringIsExpected) {
    const EventUid plain("u-1");
    const SharedText shared = plain;
    EXPECT_EQ(shared.data(), plain.data());  // a plain uid's text is shared, not copied
    const auto instance = EventUid::instance(SharedText("u"), WallTime{2025, 1, 2, 3, 4, 5}, false);
    EXPECT_EQ(SharedText(instance), "u#20250102T030405");
    EXPECT_EQ(instance + "|", "u#20250102T030405|");
    EXPECT_EQ("<" + instance, "<u#20250102T030405");
    EXPECT_EQ(instance.find("#"), 1u);
    EXPECT_TRUE(instance.starts_with("u#2025"));

    std::ostringstream out;
    out << instance;
    EXPECT_EQ(out.str(), "u#20250102T030405");

    nlohmann::json json = instance;
    EXPECT_EQ(json, "u#20250102T030405");
    EXPECT_EQ(json.get<EventUid>(), "u#20250102T030405");
}

// Events are read by the worker and the main thread alike: the first whole
// read of an instance's uid may come from several threads at once, and each
// must see the one text that is kept.
// Keys that differ only below the date are one uid in the date form.
TEST(EventUidTest, TheDateFormComparesTheKeysDateOnly) {
    const SharedText series("s");
    EXPECT_EQ(EventUid::instance(series, WallTime{2025, 3, 10, 9, 0, 0}, true),
              EventUid::instance(series, WallTime{2025, 3, 10, 17, 30, 0}, true));
    EXPECT_NE(EventUid::instance(series, WallTime{2025, 3, 10, 9, 0, 0}, false),
              EventUid::instance(series, WallTime{2025, 3, 10, 17, 30, 0}, false));
}

TEST(EventUidTest, TheFirstWholeReadMayComeFromSeveralThreadsAtOnce) {
    const auto uid = EventUid::instance(SharedText("s-1@x"), WallTime{2025, 3, 10, 9, 30, 0}, false);
    std::vector<const std::string*> seen(4, nullptr);
    std::vector<std::thread> readers;
    for (auto& slot : seen) readers.emplace_back([&uid, &slot] { slot = &uid.str(); });
    for (auto& reader : readers) reader.join();
    for (const auto* text : seen) {
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text, seen.front());
        EXPECT_EQ(*text, "s-1@x#20250310T093000");
    }
}

}  // namespace
}  // namespace zorvimate
