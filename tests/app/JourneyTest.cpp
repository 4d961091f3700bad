// One journey with real parts: the app model over a data folder, the local
// https feed server, the private Secret Service holding the feed credential
// and the sign-ins, and the fake cloud services with a signed-in Outlook and
// Google. Only time, the tick and the questions are faked.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "AppFixture.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "core/notices/GoogleMail.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/FakeServices.hpp"
#include "support/LocalFeedServer.hpp"
#include "support/SecretServiceAvailable.hpp"

namespace zorvimate::test {
namespace {

class JourneyTest : public AppFixture {
protected:
    void SetUp() override {
        if (!secretServiceAvailable()) GTEST_SKIP() << "no Secret Service on this session";
    }
    ~JourneyTest() override {
        model.reset();
        for (const char* account : {"outlook", "google", "outlook-mail", "google-mail"}) {
            try {
                KeychainTokenStore(secrets, account).clear();
            } catch (const std::exception&) {
            }
        }
        try {
            KeychainCredentialStore(secrets).deleteCredential();
        } catch (const std::exception&) {
        }
    }

    void signIn(const std::string& name, FakeIssuer issuer, std::optional<std::string> scope = std::nullopt) {
        const FakeTokens tokens = fake.issueTokens(issuer, std::move(scope));
        KeychainTokenStore(secrets, name)
            .save(TokenSet{tokens.accessToken, tokens.refreshToken, clock.now() + std::chrono::seconds(3599),
                           tokens.scope, "me@example.test"});
    }

    /// Feed events of ours in a calendar, by summary.
    std::vector<std::string> summaries(FakeService service, const std::string& calendar) {
        std::vector<std::string> out;
        for (const auto& event : fake.events(service, calendar)) {
            const std::string summary = event.value(service == FakeService::graph ? "subject" : "summary", "");
            if (event.value("status", "") == "cancelled") continue;
            out.push_back(summary);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    int titled(FakeService service, const std::string& calendar, const std::string& start) {
        int n = 0;
        for (const auto& s : summaries(service, calendar)) n += s.starts_with(start) ? 1 : 0;
        return n;
    }
    /// Timer ticks a minute apart until `seconds` have passed.
    void minutes(int count) {
        for (int i = 0; i < count; ++i) {
            dispatcher.advance(60);
            tick();
        }
    }

    /// Both providers' sign-in endpoints live on the fake's login listener.
    OAuthHosts fakeHosts() {
        const std::string token = fake.googleTokenUrl();
        const std::string origin = token.substr(0, token.size() - std::string("/token").size());
        return OAuthHosts{origin, origin, origin};
    }

    SecretServiceKeychainStore secrets;
    FakeServices fake;
    LocalFeedServer feed;
};

TEST_F(JourneyTest, AConfiguredModelSyncsByItself) {
    const std::string ics1 = icsWith({"Standup", "Review"});
    feed.setReply("/journey.ics", 200, ics1, "text/calendar");
    KeychainCredentialStore(secrets).save(FeedCredential{"", "", feed.url("/journey.ics")});
    signIn("outlook", FakeIssuer::microsoft);
    signIn("google", FakeIssuer::google);
    signIn("outlook-mail", FakeIssuer::microsoft, "Mail.Send User.Read openid profile");
    signIn("google-mail", FakeIssuer::google, std::string(GoogleMail::sendScope) + " openid");
    const std::string outlook = fake.addCalendar(FakeService::graph, "Work");
    const std::string google = fake.addCalendar(FakeService::google, "Work");
    (void)store.mutate([&](SettingsSnapshot& s) {
        s = {{"SyncOutlook", "1"},        {"CalendarId", outlook},      {"CalendarName", "Work"},
             {"SyncGoogle", "1"},         {"GoogleCalendarId", google}, {"GoogleCalendarName", "Work"},
             {"EmailChanges", "1"},       {"EmailOutlook", "me@example.test"},
             {"EmailGoogle", "me@example.test"}};
    });
    std::ofstream(dir.path() / "site_manifest.json") << R"({"gmailSend": true})";

    // One bundle of the two test authorities: the feed server's and the fake services'.
    const auto bundle = resources.path() / "ca.pem";
    {
        std::ofstream out(bundle);
        for (const auto& file : {feed.caFile(), fake.caFile()}) out << std::ifstream(file).rdbuf() << "\n";
    }
    options = testOptions(dir.path(), nullptr, sleeper);
    options.surface = surface;
    product.entraClientId = "test-client";
    product.googleClientId = "test-client";
    options.caFile = bundle;
    options.graphBase = fake.graphBase();
    options.googleCalendarBase = fake.googleCalendarBase();
    options.graphMailEndpoint = fake.graphBase();
    options.gmailOrigin = fake.gmailOrigin();
    options.oauthHosts = fakeHosts();
    prompter.holdAnswers = true;
    model = std::make_unique<AppModel>(ports(), product, secrets, options);

    // The first timed sync comes at the first tick at least 90 s after start-up.
    tick();
    minutes(1);
    EXPECT_EQ(titled(FakeService::graph, outlook, "Standup"), 0);
    minutes(1);
    EXPECT_EQ(titled(FakeService::graph, outlook, "Standup"), 1);
    EXPECT_EQ(titled(FakeService::google, google, "Review"), 1);
    EXPECT_FALSE(model->status.get().problem) << model->status.get().text;
    EXPECT_TRUE(model->status.get().text.starts_with("Last sync: "));

    // Asked once about starting at login, and only after the run let go of everything.
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "Start Zorvimate when you log in?");
    EXPECT_FALSE(model->syncing.get());
    EXPECT_EQ(holds.held(), 0);
    prompter.open.front()(1);  // Not Now
    EXPECT_EQ(model->settings().all().at("StartAtLogon"), "0");

    // An edited feed: only the change is written, one notice, one e-mail per sender.
    const auto before = fake.events(FakeService::graph, outlook).size();
    feed.setReply("/journey.ics", 200, icsWith({"Standup", "Review", "Planning"}), "text/calendar");
    fake.clearRequests();
    minutes(5);
    EXPECT_EQ(titled(FakeService::graph, outlook, "Planning"), 1);
    EXPECT_EQ(titled(FakeService::google, google, "Planning"), 1);
    EXPECT_EQ(fake.events(FakeService::graph, outlook).size(), before + 1);
    ASSERT_EQ(surface->notices().size(), 1u);
    const auto mails = fake.sentMail();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].service, "graph");
    EXPECT_EQ(mails[1].service, "gmail");
    EXPECT_EQ(prompter.asked.size(), 1u);

    // A rejected password pauses polling and places the alert event once a day.
    feed.setReply("/journey.ics", 401, "no", "text/plain");
    minutes(5);
    EXPECT_EQ(model->status.get().text, "Paused - feed password rejected");
    EXPECT_EQ(titled(FakeService::graph, outlook, "\u26A0 Zorvimate: "), 1);
    const auto asked = feed.requests().size();
    minutes(10);
    EXPECT_EQ(feed.requests().size(), asked);  // paused: no more fetches
    EXPECT_EQ(titled(FakeService::graph, outlook, "\u26A0 Zorvimate: "), 1);
    EXPECT_EQ(titled(FakeService::google, google, "\u26A0 Zorvimate: "), 1);

    // The password is mended; a wake settles and syncs 10.2 s later under a hold.
    feed.setReply("/journey.ics", 200, icsWith({"Standup", "Review", "Planning"}), "text/calendar");
    (void)model->settings().remove({"CredentialsBad"});
    const int syncsBefore = holds.taken("Syncing your calendar");
    clock.suspend(3600);
    wake.wake();
    dispatcher.advance(1);
    tick();
    EXPECT_EQ(holds.held(), 1);
    dispatcher.advance(9.15);  // 10.15 s after the wake
    EXPECT_EQ(holds.taken("Syncing your calendar"), syncsBefore);
    dispatcher.advance(0.1);
    EXPECT_EQ(holds.taken("Syncing your calendar"), syncsBefore + 1);
    EXPECT_EQ(holds.held(), 0);
    EXPECT_TRUE(holds.allReleasedOnce());
    EXPECT_FALSE(model->status.get().problem) << model->status.get().text;
}

}  // namespace
}  // namespace zorvimate::test
