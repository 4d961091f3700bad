// Expands the feeds in tests/data/recurrence with our parser and recurrence
// expansion, and compares each occurrence in the window with what an
// independent expander (python3-recurring-ical-events, run through
// expand_reference.py) finds in the same feed. The feeds stay inside the rule
// parts whose meaning we share with RFC 5545, so any difference is a fault.

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.hpp"
#include "core/base/FeedClock.hpp"
#include "core/feed/IcsParser.hpp"

namespace zorvimate {
namespace {

namespace fs = std::filesystem;

const fs::path kFolder = fs::path(ZORVIMATE_TEST_DATA) / "recurrence";
// A fixed day, so the window is the same on every run: 8 March 2025 to 15 March 2026.
const WallTime kToday{2025, 3, 15, 12, 0, 0};
constexpr const char* kTodayText = "20250315";

std::vector<std::string> referenceLines(const fs::path& feed) {
    // The system interpreter, where the Debian package installs the module.
    const std::string command = "/usr/bin/python3 '" + (kFolder / "expand_reference.py").string() + "' '" +
                                feed.string() + "' " + kTodayText + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "could not run " << command;
        return {};
    }
    std::string output;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << "the reference expander failed:\n" << output;
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < output.size()) {
        const auto end = output.find('\n', from);
        lines.push_back(output.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

std::vector<std::string> ourLines(const std::string& text) {
    const auto result = IcsParser::parse(text, kToday, false);
    std::vector<std::string> lines;
    for (const auto& event : result.events) {
        lines.push_back(event.seriesUid.value_or(event.uid) + "|" + event.start->description() + "|" +
                        (event.end ? event.end->description() : "") + "|" + event.summary);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class RecurrenceReferenceTest : public ::testing::Test {
protected:
    // A feed without TZID stays in the machine's zone; make that UTC, as the
    // reference script assumes.
    void SetUp() override {
        FeedClock::clear();
        FeedClock::setMachineZoneSource([] { return FeedClock::findZone("UTC"); });
    }
    void TearDown() override {
        FeedClock::clear();
        FeedClock::setMachineZoneSource({});
    }
};

// The feeds that name one zone (with UTC times beside it) read exactly as
// they did before times of other zones were moved into the feed zone: each
// .events file beside a feed holds what the parser made of it then.
TEST_F(RecurrenceReferenceTest, FeedsOfOneZoneReadAsTheyAlwaysDid) {
    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(kFolder)) {
        if (entry.path().extension() != ".events") continue;
        const auto feed = fs::path(entry.path()).replace_extension(".ics");
        SCOPED_TRACE(feed.filename().string());
        FeedClock::clear();
        const auto result = IcsParser::parse(test::readFile(feed), kToday, false);
        std::string lines;
        for (const auto& e : result.events) {
            lines += e.uid + "|" + (e.start ? e.start->description() : "") + "|" +
                     (e.end ? e.end->description() : "") + "|" + (e.allDay ? "all-day" : "timed") + "|" + e.summary +
                     "\n";
        }
        EXPECT_EQ(lines, test::readFile(entry.path()));
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

TEST_F(RecurrenceReferenceTest, AgreesWithAnIndependentExpander) {
    std::vector<fs::path> feeds;
    for (const auto& entry : fs::directory_iterator(kFolder)) {
        if (entry.path().extension() == ".ics") feeds.push_back(entry.path());
    }
    std::sort(feeds.begin(), feeds.end());
    ASSERT_FALSE(feeds.empty());
    for (const auto& feed : feeds) {
        SCOPED_TRACE(feed.filename().string());
        FeedClock::clear();
        const auto expected = referenceLines(feed);
        EXPECT_FALSE(expected.empty());  // a fixture whose window is empty shows nothing
        EXPECT_EQ(ourLines(test::readFile(feed)), expected);
    }
}

}  // namespace
}  // namespace zorvimate
