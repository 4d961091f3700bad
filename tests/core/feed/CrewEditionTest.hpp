#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/QvrPlusEventModel.hpp"
#include "core/feed/TripFormatter.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate {

/// Makes the crew edition current with its display switches at their start
/// values and a fixed feed zone, captures the log, and puts everything back.
class CrewEditionTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Product::current();
        Product::setCurrent(Product::crew());
        resetSwitches();
        useFeedZone("America/New_York");
    }

    void TearDown() override {
        FeedClock::clear();
        resetSwitches();
        Product::setCurrent(saved_);
    }

    static void resetSwitches() {
        TripFormatter::preset = DescriptionPreset::full;
        TripFormatter::codesAllDay = false;
        QvrPlusEventModel::tripsOnly = false;
        QvrPlusEventModel::tripShape = TripShape::trip;
    }

    static void useFeedZone(const std::string& identifier) {
        const auto* zone = FeedClock::findZone(identifier);
        ASSERT_NE(zone, nullptr) << identifier;
        FeedClock::set(*zone);
    }

    std::vector<std::string> logLines() const { return log_.lines(); }

    /// Lines of the log that contain the text.
    std::vector<std::string> logLinesWith(const std::string& text) const { return log_.containing(text); }

private:
    Product saved_;
    test::LogCapture log_;
};

/// A timed crew event with the given uid, summary and description.
inline CalEvent crewEvent(std::string uid, std::string summary, std::string description,
                          std::optional<WallTime> start, std::optional<WallTime> end, bool allDay = false) {
    return CalEvent(std::move(uid), std::move(summary), "", std::move(description), start, end, allDay,
                    std::nullopt);
}

}  // namespace zorvimate
