#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "core/notices/GoogleMail.hpp"

namespace zorvimate::test {
namespace {

class MailSendersTest : public AccountsFixture {
protected:
    void storeMailSignIn(const std::string& provider, const std::string& scope, bool withRefresh = true) {
        const FakeTokens tokens = fake.issueTokens(provider == "google" ? FakeIssuer::google : FakeIssuer::microsoft, scope);
        std::optional<std::string> refresh;
        if (withRefresh) refresh = tokens.refreshToken;
        KeychainTokenStore(keychain, provider + "-mail")
            .save(TokenSet{tokens.accessToken, refresh, clock.now() + std::chrono::hours(1), scope, "ada@example.test"});
    }
};

TEST_F(MailSendersTest, TheHooksAnswerFromTheStoredSignIns) {
    startWithFlow();
    const auto hooks = ChangeEmail::hooks();
    EXPECT_FALSE(hooks.canAsk("outlook"));
    storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
    EXPECT_TRUE(hooks.canAsk("outlook"));
    EXPECT_FALSE(hooks.canAsk("google"));

    struct Case {
        const char* name;
        const char* provider;
        std::string scope;
        bool withRefresh;
        bool granted;
    };
    const Case cases[] = {
        {"Outlook is never checked for its scope", "outlook", "openid", true, true},
        {"a sign-in that cannot be refreshed", "outlook", "Mail.Send", false, false},
        {"Google without the send permission", "google", "email", true, false},
        {"Google with it", "google", std::string(GoogleMail::sendScope) + " email", true, true},
    };
    EXPECT_FALSE(hooks.stillGranted("google"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeMailSignIn(c.provider, c.scope, c.withRefresh);
        EXPECT_EQ(hooks.stillGranted(c.provider), c.granted);
    }
}

TEST_F(MailSendersTest, AChangeEmailGoesOutFromTheMailSignIn) {
    startWithFlow();
    fake.clearRequests();
    EXPECT_EQ(model->mailSenders().sendChangeEmail({"Flight moved"}, "outlook", ""), MailSend::revoked);
    EXPECT_TRUE(fake.requests().empty());

    storeMailSignIn("outlook", "Mail.Send User.Read offline_access");
    EXPECT_EQ(model->mailSenders().sendChangeEmail({"Flight moved"}, "outlook", "ada@example.test"), MailSend::sent);
    const auto mail = fake.sentMail();
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].to, "ada@example.test");
    EXPECT_NE(mail[0].body.find("Flight moved"), std::string::npos);
}

TEST_F(MailSendersTest, TestNotificationsWithoutASender) {
    startWithFlow();
    const int version = model->settingsVersion.get();
    std::string text;
    model->mailSenders().testNotifications([&text](std::string result) { text = std::move(result); });
    dispatcher.runUntilIdle();
    EXPECT_EQ(text, "Test notifications shown.");
    EXPECT_EQ(model->settingsVersion.get(), version);
    EXPECT_FALSE(surface->alerts().empty());
}

}  // namespace
}  // namespace zorvimate::test
