/*
 * Checks the connection settings and wording that differ between two product editions.
 * FetchOptions holds four switches for one way of fetching and renders them as a summary, curl
 * config lines and curl arguments; a FeedProvider lists such options in order as rungs and adds a
 * host rule and user texts. Some of those texts depend on the current Product, which is shared by
 * the whole process, so the tests that switch it use a fixture that puts the general edition back.
 */
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "core/edition/FeedProvider.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {
namespace {

TEST(FetchOptionsTest, EachRungSaysWhatItDoes) {
    struct Case {
        FetchOptions rung;
        std::string summary;
        std::string configLines;
        std::string arguments;
    };
    // The four flags are, in order, basic up front, HTTP/1.1, IPv4 and session retry. With the
    // first one off, the summary says negotiate and the config gains anyauth, but the arguments do
    // not change. Session retry shows only in the summary. Arguments begin with a space, so they
    // can be appended straight to a command.
    const Case cases[] = {
        {{false, false, false, false}, "negotiate", "anyauth\n", ""},
        {{true, false, false, false}, "basic up front", "", ""},
        {{true, false, false, true}, "basic up front, session retry", "", ""},
        {{true, true, true, true}, "basic up front, http1.1, ipv4, session retry", "http1.1\nipv4\n",
         " --http1.1 --ipv4"},
        {{false, true, true, true}, "negotiate, http1.1, ipv4, session retry", "anyauth\nhttp1.1\nipv4\n",
         " --http1.1 --ipv4"},
        {{false, false, true, false}, "negotiate, ipv4", "anyauth\nipv4\n", " --ipv4"},
        {{true, true, false, false}, "basic up front, http1.1", "http1.1\n", " --http1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(c.rung.summary(), c.summary);
        EXPECT_EQ(c.rung.curlConfigLines(), c.configLines);
        EXPECT_EQ(c.rung.curlArguments(), c.arguments);
    }
}

TEST(FetchOptionsTest, EqualityAndHashFollowEveryField) {
    std::unordered_set<FetchOptions> all;
    // Each number from 0 to 15 gives one combination, its highest bit being the first field: 10 is
    // binary 1010 and becomes true, false, true, false.
    for (int bits = 0; bits < 16; ++bits) {
        all.insert({(bits & 8) != 0, (bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0});
    }
    EXPECT_EQ(all.size(), 16u);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((FetchOptions{true, false, true, false}), (FetchOptions{true, false, true, false}));
    EXPECT_NE((FetchOptions{true, false, true, false}), (FetchOptions{true, false, true, true}));
}

TEST(FeedProviderTest, LaddersClimbInOppositeDirections) {
    const auto summaries = [](const FeedProvider& p) {
        std::vector<std::string> out;
        for (const auto& rung : p.rungs) out.push_back(rung.summary());
        return out;
    };
    EXPECT_EQ(summaries(FeedProvider::general()),
              (std::vector<std::string>{"negotiate", "basic up front", "basic up front, session retry",
                                        "basic up front, http1.1, ipv4, session retry"}));
    // Not a plain reversal of the general list: both crew rungs that negotiate differ in place or
    // flags from it, so each list has to be maintained on its own.
    EXPECT_EQ(summaries(FeedProvider::crew()),
              (std::vector<std::string>{"basic up front, http1.1, ipv4, session retry",
                                        "negotiate, http1.1, ipv4, session retry", "basic up front, session retry",
                                        "negotiate"}));
}

TEST(FeedProviderTest, CrewHostRuleAcceptsOnlyTheAirlineAndItsSubdomains) {
    const FeedProvider crew = FeedProvider::crew();
    const std::string domain(FeedProvider::crewDomain);
    struct Case {
        std::string host;
        bool allowed;
    };
    // A host passes if it equals the domain or ends with a dot and the domain. The match must sit
    // at the end, so the domain followed by another name is refused, while a bare leading dot
    // still passes. Some hosts are spelled out instead of built from crewDomain and must be
    // changed along with it.
    const Case cases[] = {
        {domain, true},
        {"crew." + domain, true},
        {"a.b.crew." + domain, true},
        {"CREW.OMBREL.COM", true},  // letter case never matters in a host
        {"Ombrel.Com", true},
        {"evil" + domain, false},  // the domain's letters without a dot before them
        {domain + ".evil.net", false},
        {"." + domain, true},
        {"", false},
        {"ombrel.co", false},
        {"example.org", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(crew.isAllowedHost(c.host), c.allowed);
    }
}

TEST(FeedProviderTest, GeneralHostRuleNeedsOnlyAName) {
    const FeedProvider general = FeedProvider::general();
    EXPECT_TRUE(general.isAllowedHost("x"));
    EXPECT_TRUE(general.isAllowedHost("calendar.example.org"));
    EXPECT_FALSE(general.isAllowedHost(""));
    const std::string noName = "That link has no server name in it. Check the address and try again.";
    EXPECT_EQ(general.foreignHostMessage(""), noName);
    // The host is not mentioned even when one is given, because this rule refuses nothing but an
    // empty name.
    EXPECT_EQ(general.foreignHostMessage("evil.example"), noName);
}

class EditionFixture : public ::testing::Test {
protected:
    // Runs even after a failed assertion. Without it, the next test in the same process would
    // start in whatever edition this one left behind.
    void TearDown() override { Product::setCurrent(Product::general()); }
};

using FeedProviderEditionTest = EditionFixture;

TEST_F(FeedProviderEditionTest, TextsThatNameTheProductFollowTheCurrentEdition) {
    const FeedProvider general = FeedProvider::general();
    const FeedProvider crew = FeedProvider::crew();
    // No edition is set first, so this relies on general being current when a test starts.
    EXPECT_EQ(general.defaultCalendarName(), "Zorvimate");
    EXPECT_EQ(crew.foreignHostMessage("evil.example"),
              "That link points at evil.example, which is not Ombrel. Zorvimate only sends your QVR+ password to "
              "Ombrel's own site. Copy the link from QVR+ and try again.");

    Product::setCurrent(Product::crew());
    // The operations read the edition when called, not when the record was made.
    EXPECT_EQ(general.defaultCalendarName(), "Lumbrix");
    // Under the same edition the general record answers with the product's name, the crew record
    // with the airline's.
    EXPECT_EQ(crew.defaultCalendarName(), "Ombrel");
    EXPECT_EQ(crew.foreignHostMessage("x.test"),
              "That link points at x.test, which is not Ombrel. Lumbrix only sends your QVR+ password to "
              "Ombrel's own site. Copy the link from QVR+ and try again.");
}

TEST_F(FeedProviderEditionTest, ServerTitleStartsASentence) {
    EXPECT_EQ(FeedProvider::general().serverTitle(), "The feed server");
    EXPECT_EQ(FeedProvider::crew().serverTitle(), "Ombrel");
    // A copy of the record, so the changes below stay within this test.
    FeedProvider blank = FeedProvider::general();
    // An empty name has no first letter to raise and must come back empty.
    blank.serverName = "";
    EXPECT_EQ(blank.serverTitle(), "");
    blank.serverName = "x";
    EXPECT_EQ(blank.serverTitle(), "X");
}

TEST_F(FeedProviderEditionTest, CurrentIsReadAfreshAtEveryUse) {
    EXPECT_EQ(FeedProvider::current().serviceName, "feed");
    Product::setCurrent(Product::crew());
    EXPECT_EQ(FeedProvider::current().serviceName, "QVR+");
    // Changes the current product in place, without a new setCurrent; the next current() must
    // already show it.
    Product::update([](Product& p) { p.feed.serviceName = "Other"; });
    EXPECT_EQ(FeedProvider::current().serviceName, "Other");
}

}  // namespace
}  // namespace zorvimate
