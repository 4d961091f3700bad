#include "core/fetch/FeedCredential.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zorvimate {
namespace {

TEST(FeedCredentialTest, RoundTripsThroughCompactJsonWithExactlyThreeKeys) {
    const FeedCredential credential{"E12345", "p\"a\\ss w\u00f6rd", "https://example.test/feed.ics"};
    const std::string text = credential.jsonText();
    EXPECT_NE(text.find(R"(p\"a\\ss)"), std::string::npos);  // the quote and the backslash are escaped
    EXPECT_EQ(text.find(": "), std::string::npos);  // written without extra white space
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(FeedCredential::fromJsonText(text), credential);
}

TEST(FeedCredentialTest, ReadingNeedsAllThreeKeysAsStrings) {
    struct Case {
        const char* name;
        const char* text;
        bool reads;
    };
    const Case cases[] = {
        {"all three", R"({"username":"u","password":"p","url":"https://h/"})", true},
        {"extra keys are ignored", R"({"username":"u","password":"p","url":"https://h/","x":1})", true},
        {"missing url", R"({"username":"u","password":"p"})", false},
        {"password is a number", R"({"username":"u","password":5,"url":"https://h/"})", false},
        {"password is null", R"({"username":"u","password":null,"url":"https://h/"})", false},
        {"not an object", R"(["u","p","https://h/"])", false},
        {"not JSON", "username=u", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reads) {
            EXPECT_EQ(FeedCredential::fromJsonText(c.text), (FeedCredential{"u", "p", "https://h/"}));
        } else {
            EXPECT_THROW((void)FeedCredential::fromJsonText(c.text), nlohmann::json::exception);
        }
    }
}

}  // namespace
}  // namespace zorvimate
