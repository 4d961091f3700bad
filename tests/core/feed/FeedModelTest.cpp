/*
 * Checks which event model is in force and that events are read through it. The model travels with
 * the current Product: FeedModel::setCurrent changes the model and leaves the edition's name
 * alone, and Product::setCurrent brings back the edition's own model. A test model with easily
 * recognised answers shows which one was used.
 */
#include <gtest/gtest.h>

#include "FeedTestSupport.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/GenericEventModel.hpp"

namespace zorvimate {
namespace {

// A model that shouts its descriptions, to see which model the canonical text used.
class ShoutingModel final : public EventModel {
public:
    bool isTrip(const CalEvent&) const override { return false; }
    std::string code(const CalEvent&) const override { return "CODE"; }
    std::string hotel(const CalEvent&) const override { return "HOTEL"; }
    // The added mark ends up in the canonical text, where the description "d" becomes "d!".
    std::string cleanText(std::string_view text) const override { return std::string(text) + "!"; }
    std::optional<WallTime> uidDate(std::string_view) const override { return std::nullopt; }
    AllDayDecision allDayDecision(const std::optional<WallTime>&, const std::optional<WallTime>& end, bool,
                                  bool) const override {
        return {true, end};
    }
    std::string title(const CalEvent&) const override { return ""; }
    std::string body(const CalEvent&) const override { return ""; }
    bool isAllDay(const CalEvent&) const override { return true; }
    bool forcedAllDay(const CalEvent&) const override { return true; }
    std::string signature() const override { return "shout"; }
    std::vector<CalEvent> prepare(std::vector<CalEvent>) const override { return {}; }
    ChangeRules changeRules() const override { return ChangeRules::plain; }
};

class FeedModelTest : public ::testing::Test {
protected:
    // Setting the product is enough to remove a test's model as well, since the model is replaced
    // along with it.
    void TearDown() override { Product::setCurrent(Product::general()); }
};

TEST_F(FeedModelTest, TheGeneralModelIsInForceFromTheStart) {
    // The cast gives null for any other kind of model, so this checks the type; the next line
    // checks that it is the very same object.
    EXPECT_NE(dynamic_cast<const GenericEventModel*>(FeedModel::current().get()), nullptr);
    EXPECT_EQ(FeedModel::current(), Product::general().events);
}

TEST_F(FeedModelTest, TheModelInForceIsTheOneEveryEventReads) {
    const auto shouting = std::make_shared<const ShoutingModel>();
    FeedModel::setCurrent(shouting);
    EXPECT_EQ(FeedModel::current(), shouting);
    EXPECT_EQ(Product::current().name, "Zorvimate");
    // Both times and the location are absent and leave empty fields, so only the "d!" at the end
    // depends on the model.
    EXPECT_EQ(test::event("u", "s", std::nullopt, std::nullopt, "d").fingerprint(), "u|||s||d!");
    EXPECT_EQ(test::event("u", "s").code(), "CODE");

    Product::setCurrent(Product::general());
    EXPECT_EQ(FeedModel::current(), Product::general().events);
    EXPECT_EQ(test::event("u", "s", std::nullopt, std::nullopt, "d").fingerprint(), "u|||s||d");
}

TEST_F(FeedModelTest, AnEditionWithoutAModelStillReadsFeedsTheGeneralWay) {
    Product::update([](Product& p) { p.events = nullptr; });
    // The product's own model is null now, so current has to supply another one. The assertion
    // stops the test before a null pointer would be used below.
    ASSERT_NE(FeedModel::current(), nullptr);
    EXPECT_EQ(FeedModel::current()->signature(), "plain");
}

}  // namespace
}  // namespace zorvimate
