/*
 * Switches the process-wide current Product between the general and the crew edition and checks
 * what its readers get. setCurrent replaces the whole record and update changes fields of the
 * current one, while current, currentShared and FeedProvider::current read from it. The setting
 * outlives a test, so the fixture puts the general edition back after each one. The last test
 * reads on four threads while the main thread keeps switching.
 */
#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/edition/Product.hpp"

namespace zorvimate {
namespace {

class ProductTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so an edition set by one test cannot leak into the next
    // one in the same process.
    void TearDown() override { Product::setCurrent(Product::general()); }
};

TEST_F(ProductTest, TheGeneralEditionIsCurrentUntilSomethingElseIs) {
    const Product current = Product::current();
    EXPECT_EQ(current.name, "Zorvimate");
    EXPECT_EQ(current.bundleId, "com.lumbrix.zorvimate");
    EXPECT_EQ(current.feed.serviceName, "feed");
}

TEST_F(ProductTest, SwitchingEditionsSwitchesEverythingThatHangsOffThem) {
    Product::setCurrent(Product::crew());
    EXPECT_EQ(Product::current().name, "Lumbrix");
    EXPECT_EQ(Product::current().bundleId, "com.lumbrix.lumbrix");
    // The feed provider is never set by itself; it follows the current product.
    EXPECT_EQ(FeedProvider::current().serviceName, "QVR+");
    // Compares addresses: each edition must hand out the same model object every time, not an
    // equal copy.
    EXPECT_EQ(Product::currentShared()->events, Product::crew().events);

    Product::setCurrent(Product::general());
    EXPECT_EQ(Product::current().name, "Zorvimate");
    EXPECT_EQ(FeedProvider::current().serviceName, "feed");
    EXPECT_EQ(Product::currentShared()->events, Product::general().events);
}

TEST_F(ProductTest, ChangingOneFieldKeepsTheRestAndLeavesTheEditionsAlone) {
    Product::setCurrent(Product::crew());
    Product::update([](Product& p) { p.name = "Renamed"; });
    EXPECT_EQ(Product::current().name, "Renamed");
    EXPECT_EQ(Product::current().bundleId, "com.lumbrix.lumbrix");
    // The update works on the current record only, so the edition it was taken from keeps its
    // name.
    EXPECT_EQ(Product::crew().name, "Lumbrix");

    // A copy handed out earlier is a snapshot: later changes do not reach it.
    const auto before = Product::currentShared();
    Product::update([](Product& p) { p.events = nullptr; });
    EXPECT_EQ(before->name, "Renamed");
    // A null model is stored and returned as it is; nothing is put in its place at this level.
    EXPECT_EQ(Product::currentShared()->events, nullptr);
}

TEST_F(ProductTest, EditionsCarryConfigurationOfTheRightForms) {
    // regex_match has to match the whole string, so these patterns need no anchors.
    static const std::regex entra("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    static const std::regex google("[0-9]+-[a-z0-9]{32}\\.apps\\.googleusercontent\\.com");
    static const std::regex host("[a-z0-9-]+(\\.[a-z0-9-]+)+");
    static const std::regex mail("[^@ ]+@[a-z0-9.-]+");
    struct Case {
        const Product& edition;
        std::string prodId;
        std::string archiveName;
    };
    const Case cases[] = {
        {Product::general(), "-//Zorvimate//History//EN", "History"},
        {Product::crew(), "-//Lumbrix//Flight Archive//EN", "Flight history"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edition.name);
        // The client ids are whatever the build was given: none by default.
        EXPECT_TRUE(c.edition.entraClientId.empty() || std::regex_match(c.edition.entraClientId, entra))
            << c.edition.entraClientId;
        EXPECT_TRUE(c.edition.googleClientId.empty() || std::regex_match(c.edition.googleClientId, google))
            << c.edition.googleClientId;
        // A bare host name with at least one dot; a scheme or a path would not match.
        EXPECT_TRUE(std::regex_match(c.edition.site, host)) << c.edition.site;
        EXPECT_TRUE(std::regex_match(c.edition.supportEmail, mail)) << c.edition.supportEmail;
        EXPECT_EQ(c.edition.archiveProdId, c.prodId);
        EXPECT_EQ(c.edition.archiveName, c.archiveName);
        EXPECT_EQ(c.edition.feed.rungs.size(), 4u);
    }
}

TEST_F(ProductTest, ReadersOnOtherThreadsSeeWholeEditions) {
    // A reader never sees a mix of the two records, whatever the timing.
    std::vector<std::thread> readers;
    std::atomic<bool> mixed{false};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&mixed] {
            for (int i = 0; i < 2000; ++i) {
                // Taken once per round, so that all three fields come from one snapshot. Separate
                // calls could fall on both sides of a switch and look mixed.
                const auto p = Product::currentShared();
                const bool crew = p->name == "Lumbrix";
                // In a whole record the three comparisons agree. The name "Lumbrix" beside the
                // general bundle id would give true against false and set the flag.
                if (crew != (p->bundleId == "com.lumbrix.lumbrix") || crew != (p->feed.serviceName == "QVR+")) {
                    mixed = true;
                }
            }
        });
    }
    // Even rounds set the general edition and odd ones the crew edition, so the loop ends on crew
    // at 499.
    for (int i = 0; i < 500; ++i) Product::setCurrent(i % 2 ? Product::crew() : Product::general());
    // The readers hold a reference to the flag, so they must end before it is judged and goes out
    // of scope.
    for (auto& r : readers) r.join();
    EXPECT_FALSE(mixed.load());
}

}  // namespace
}  // namespace zorvimate
