#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FeedTestSupport.hpp"
#include "core/feed/Fingerprints.hpp"
#include "core/feed/IcsParser.hpp"

namespace zorvimate {
namespace {

std::vector<CalEvent> seriesEvents() { return IcsParser::parse(test::seriesFeed, test::at(2025, 3, 15, 10), false).events; }

const CalEvent& withUid(const std::vector<CalEvent>& events, const std::string& uid) {
    for (const auto& event : events) {
        if (event.uid == uid) return event;
    }
    throw std::runtime_error("no event " + uid);
}

// The general model, counting how often it cleans a description. It cleans
// every one: none is passed over as a text cleaning would leave as it is.
class CountingModel final : public test::GeneralModelExcept {
public:
    mutable int cleaned = 0;
    bool mayCleanText(std::string_view) const override { return true; }
    std::string cleanText(std::string_view text) const override {
        ++cleaned;
        return general.cleanText(text);
    }
};

TEST(FingerprintsTest, InstancesShareTheirSeriesTextsAndKeepTheirExactForms) {
    const auto events = seriesEvents();
    ASSERT_EQ(events.size(), 4u);
    const auto& first = withUid(events, "s1#20250310T090000");
    const auto& last = withUid(events, "s1#20250324T090000");
    EXPECT_TRUE(first.description.sharesWith(last.description));
    EXPECT_TRUE(first.summary.sharesWith(last.summary));
    EXPECT_TRUE(first.seriesUid->sharesWith(*last.seriesUid));
    EXPECT_EQ(first.description, "Join https://meet.example/j/1?pwd=abc, daily");

    // Golden values: the canonical text and the event hash of each event, and
    // the JSON form of an instance, exactly as stored files and calendars know them.
    struct Case {
        const char* uid;
        const char* hash;
    };
    const Case cases[] = {
        {"s1#20250310T090000", "a75a01c01fad"},
        {"s1#20250317T090000", "f4bd7538e9be"},
        {"s1#20250324T090000", "cff8ca034f66"},
        {"one", "f4b4083bdf7d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        EXPECT_EQ(withUid(events, c.uid).eventHash(), c.hash);
    }
    EXPECT_EQ(first.fingerprint(),
              "s1#20250310T090000|20250310T090000|20250310T093000|Stand-up||Join https://meet.example/j/1 daily");
    const nlohmann::json json = first;
    EXPECT_EQ(json.dump(),
              R"({"allDay":false,"description":"Join https://meet.example/j/1?pwd=abc, daily",)"
              R"("end":{"day":10,"hour":9,"minute":30,"month":3,"second":0,"year":2025},"location":"",)"
              R"("noReminder":false,"seriesUid":"s1",)"
              R"("start":{"day":10,"hour":9,"minute":0,"month":3,"second":0,"year":2025},)"
              R"("summary":"Stand-up","uid":"s1#20250310T090000"})");

    // Read back, the texts are stored apart, yet the event is equal and hashes the same.
    const auto read = json.get<CalEvent>();
    EXPECT_FALSE(read.description.sharesWith(first.description));
    EXPECT_EQ(read, first);
    EXPECT_EQ(std::hash<CalEvent>{}(read), std::hash<CalEvent>{}(first));
}

TEST(FingerprintsTest, GiveTheEventsOwnTextsAndCleanEachSharedDescriptionOnce) {
    const auto events = seriesEvents();
    CountingModel model;
    Fingerprints fingerprints(model);
    for (const auto& event : events) {
        SCOPED_TRACE(event.uid);
        EXPECT_EQ(fingerprints.fingerprint(event), event.fingerprint());
        EXPECT_EQ(fingerprints.eventHash(event), event.eventHash());
    }
    // Three stored descriptions: the series' (two instances), the moved
    // instance's and the single event's, both empty.
    EXPECT_EQ(model.cleaned, 2);

    // An edited copy holds a text of its own and is cleaned afresh.
    auto edited = events[0];
    edited.description = "Join https://meet.example/j/2?pwd=x now";
    EXPECT_EQ(fingerprints.fingerprint(edited), edited.fingerprint());
}

}  // namespace
}  // namespace zorvimate
