#include "core/fetch/FeedLink.hpp"

#include <gtest/gtest.h>

#include "core/edition/FeedProvider.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {

void PrintTo(const FeedLink::Result& result, std::ostream* out) {
    *out << "{ok " << result.ok << ", link \"" << result.link << "\", reason \"" << result.reason << "\"}";
}

namespace {

class FeedLinkTest : public ::testing::Test {
protected:
    void TearDown() override { Product::setCurrent(Product::general()); }
};

TEST_F(FeedLinkTest, CleansPastedLinksIntoOneCanonicalHttpsLink) {
    struct Case {
        const char* name;
        std::string pasted;
        std::string link;
    };
    const Case cases[] = {
        {"spaces and angle brackets", "  <https://Feeds.Example.COM/Cal/My.ics?Token=AbC>  ",
         "https://feeds.example.com/Cal/My.ics?Token=AbC"},
        {"quotes around a webcal link", "\"webcal://example.com/a.ics\"", "https://example.com/a.ics"},
        {"pasted no-break and ideographic spaces at both ends", "\u00a0https://example.com/a.ics\u00a0\u3000",
         "https://example.com/a.ics"},
        {"a line separator inside the angle brackets", "<\u2028https://example.com/a.ics\u2029>",
         "https://example.com/a.ics"},
        {"quoted angle brackets are both unpacked", "\"<https://example.com/a>\"", "https://example.com/a"},
        {"upper-case webcals", "WEBCALS://example.com/x", "https://example.com/x"},
        {"host and path without scheme", "example.com/feed.ics", "https://example.com/feed.ics"},
        {"bare host gets a path", "example.com", "https://example.com/"},
        {"login, fragment and port 443 dropped", "https://user:pw@example.com:443/f.ics#top",
         "https://example.com/f.ics"},
        {"any other port stays", "https://example.com:8443/f.ics", "https://example.com:8443/f.ics"},
        {"upper-case scheme", "HTTPS://example.com/f", "https://example.com/f"},
        {"path and query are kept as written", "https://example.com/a/../b?x=1&y", "https://example.com/a/../b?x=1&y"},
        {"mail wrapper with an https target",
         "https://eur01.safelinks.protection.outlook.com/?url=https%3A%2F%2Ffeeds.example.com%2Fcal.ics%3Fk%3D1"
         "&data=abc",
         "https://feeds.example.com/cal.ics?k=1"},
        {"search redirect", "https://www.google.com/url?q=https://example.org/x.ics&sa=D",
         "https://example.org/x.ics"},
        {"wrapper whose target is not http stays itself",
         "https://eur01.safelinks.protection.outlook.com/?url=webcal%3A%2F%2Fexample.com%2Fa",
         "https://eur01.safelinks.protection.outlook.com/?url=webcal%3A%2F%2Fexample.com%2Fa"},
        {"url-defence links are listed but not unwrapped",
         "https://urldefense.com/v3/__https://example.com/a__;!!x", "https://urldefense.com/v3/__https://example.com/a__;!!x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedLink::check(c.pasted), (FeedLink::Result{true, c.link, ""}));
        EXPECT_TRUE(FeedLink::isValid(c.pasted));
    }
}

TEST_F(FeedLinkTest, RefusesWithTheEditionsMessage) {
    const FeedProvider feed = FeedProvider::current();
    struct Case {
        const char* name;
        std::optional<std::string> pasted;
        std::string reason;
    };
    const Case cases[] = {
        {"absent", std::nullopt, feed.linkMissingMessage},
        {"empty", "", feed.linkMissingMessage},
        {"white space only", " \t\r\n ", feed.linkMissingMessage},
        {"a pair of quotes", "\"\"", feed.linkMissingMessage},
        {"angle brackets around spaces", "< >", feed.linkMissingMessage},
        {"plain http is not upgraded", "http://example.com/a.ics", feed.notHttpsMessage},
        {"http target inside a wrapper", "https://www.google.com/url?q=http://example.org/x", feed.notHttpsMessage},
        {"other scheme", "ftp://example.com/a", feed.notHttpsMessage},
        {"a lone quote is not stripped", "\"", feed.notAWebLinkMessage},
        {"no host", "https:///path", feed.notAWebLinkMessage},
        {"spaces inside", "https://exa mple.com/", feed.notAWebLinkMessage},
        {"bad port", "https://example.com:abc/", feed.notAWebLinkMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FeedLink::check(c.pasted), (FeedLink::Result{false, "", c.reason}));
        EXPECT_FALSE(FeedLink::isValid(c.pasted));
    }
    EXPECT_EQ(FeedLink::missingMessage(), feed.linkMissingMessage);
}

TEST_F(FeedLinkTest, CrewEditionSendsItsPasswordOnlyToTheAirline) {
    Product::setCurrent(Product::crew());
    const std::string domain(FeedProvider::crewDomain);
    const FeedProvider feed = FeedProvider::current();

    const auto upper = FeedLink::check("https://QVR." + domain + "/sync/E1.ics");
    EXPECT_EQ(upper, (FeedLink::Result{true, "https://qvr." + domain + "/sync/E1.ics", ""}));

    const std::string lookAlike = "evil" + domain;
    EXPECT_EQ(FeedLink::check("https://" + lookAlike + "/x"),
              (FeedLink::Result{false, "", feed.foreignHostMessage(lookAlike)}));
    EXPECT_NE(feed.foreignHostMessage(lookAlike).find(lookAlike), std::string::npos);
    // The wrapped target decides, not the wrapper.
    EXPECT_EQ(FeedLink::check("https://www.google.com/url?q=https://example.org/x").reason,
              feed.foreignHostMessage("example.org"));
}

TEST_F(FeedLinkTest, UnwrapsOnlyOnce) {
    const std::string inner = "https://www.google.com/url?q=https://example.org/x";
    const std::string outer = "https://www.google.com/url?q=https%3A%2F%2Fwww.google.com%2Furl%3Fq%3Dhttps%3A%2F%2F"
                              "example.org%2Fx";
    EXPECT_EQ(FeedLink::unwrap(outer), inner);
    EXPECT_EQ(FeedLink::unwrap("not a link"), "not a link");
    EXPECT_EQ(FeedLink::unwrap("https://www.google.com/url?sa=D"), "https://www.google.com/url?sa=D");
    EXPECT_EQ(FeedLink::unwrap("https://www.google.com/url?q"), "https://www.google.com/url?q");
}

TEST_F(FeedLinkTest, HostOfALink) {
    EXPECT_EQ(FeedLink::hostOf("https://Feeds.Example.com:8443/a"), "Feeds.Example.com");
    EXPECT_EQ(FeedLink::hostOf("https://127.0.0.1:1234/a"), "127.0.0.1");
    EXPECT_EQ(FeedLink::hostOf("not a link"), "");
    EXPECT_EQ(FeedLink::hostOf(""), "");
}

TEST_F(FeedLinkTest, RedactedTextsKeepNoSecretOfTheLink) {
    const std::string link = "https://alice:t0psecret@feeds.example.com:8443/cal/feed.ics?token=abc123xyz#frag-ment";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"the link itself", "Could not open " + link + " in time.",
         "Could not open https://feeds.example.com:8443/cal/feed.ics in time."},
        {"the link in quotes", "GET '" + link + "' failed",
         "GET 'https://feeds.example.com:8443/cal/feed.ics' failed"},
        {"another link after a redirect", "redirected to https://bob:pw@other.example.com/x?sid=1 and gave up",
         "redirected to https://other.example.com/x and gave up"},
        // Its login ends at the last "@" before the host, not the first.
        {"another link whose user name holds an unencoded @",
         "redirected to https://carol@corp.example:s3cr3tpw@other.example.com/x and gave up",
         "redirected to https://other.example.com/x and gave up"},
        {"the parts on their own", "user alice, token=abc123xyz, t0psecret, frag-ment",
         "user ***, ***, ***, ***"},
        {"a text without a link", "Could not resolve host: feeds.example.com",
         "Could not resolve host: feeds.example.com"},
        {"a separator without a scheme", "odd :// text", "odd :// text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string redacted = FeedLink::redacted(c.text, link);
        EXPECT_EQ(redacted, c.expected);
        for (const char* secret : {"alice", "t0psecret", "abc123xyz", "frag-ment"}) {
            EXPECT_EQ(redacted.find(secret), std::string::npos) << secret;
        }
    }
}

// Servers and libraries quote a link's parts decoded as often as they
// quote them as sent.
TEST_F(FeedLinkTest, RedactedTextsKeepNoSecretOfTheLinkAsWrittenOrDecoded) {
    const std::string link = "https://ann%40corp:p%40ss%2Fword@feeds.example.com/cal.ics?key=s%2Fcr3t%3D42#to%20ken";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"the query as sent", "unknown key=s%2Fcr3t%3D42", "unknown ***"},
        {"the query decoded", "unknown key=s/cr3t=42", "unknown ***"},
        {"the password decoded", "login with p@ss/word refused", "login with *** refused"},
        {"the user name decoded", "no such user ann@corp", "no such user ***"},
        {"the fragment decoded", "anchor to ken", "anchor ***"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string redacted = FeedLink::redacted(c.text, link);
        EXPECT_EQ(redacted, c.expected);
        for (const char* secret : {"s/cr3t", "s%2Fcr3t", "p@ss", "ann@corp"}) {
            EXPECT_EQ(redacted.find(secret), std::string::npos) << secret;
        }
    }
}

}  // namespace
}  // namespace zorvimate
