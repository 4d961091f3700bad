#include "core/notices/GraphMail.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorvimate {
namespace {

TEST(GraphMailTest, RepliesMapToOutcomes) {
    struct Case {
        std::int64_t status;
        MailSend outcome;
    };
    const Case cases[] = {
        {401, MailSend::revoked}, {402, MailSend::transient}, {403, MailSend::revoked},  {404, MailSend::noMailbox},
        {429, MailSend::transient}, {500, MailSend::transient}, {503, MailSend::transient}, {400, MailSend::transient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(GraphMail::outcome(c.status), c.outcome);
    }
}

TEST(GraphMailTest, TheMessageIsPlainTextToOneselfKeptInSent) {
    const std::string body = "Your calendar changed\r\n\r\n- Added: <b>Lunch</b> (Nov02 12:00)";
    const auto json = nlohmann::json::parse(GraphMail::requestBody("me@example.test", "Zorvimate: \u00e9", body));
    EXPECT_EQ(json, (nlohmann::json{
                        {"message",
                         {{"subject", "Zorvimate: \u00e9"},
                          {"body", {{"contentType", "Text"}, {"content", body}}},
                          {"toRecipients", {{{"emailAddress", {{"address", "me@example.test"}}}}}}}},
                        {"saveToSentItems", true},
                    }));
}

}  // namespace
}  // namespace zorvimate
