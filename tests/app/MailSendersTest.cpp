#include <functional>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/MainLoop.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "core/notices/GoogleMail.hpp"
#include "support/ScriptedMailHooks.hpp"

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

    [[nodiscard]] std::optional<TokenSet> mailSignIn(const std::string& provider) {
        return KeychainTokenStore(keychain, provider + "-mail").load();
    }

    /// Starts from no sign-in and no e-mail sender, with the given providers switched on.
    void resetSenders(bool outlookOn, bool googleOn) {
        for (const char* store : {"outlook", "google", "outlook-mail", "google-mail"}) {
            KeychainTokenStore(keychain, store).clear();
        }
        (void)settings().mutate([&](SettingsSnapshot& s) {
            s["SyncOutlook"] = outlookOn ? "1" : "0";
            s["SyncGoogle"] = googleOn ? "1" : "0";
            for (const char* key : {"EmailChanges", "EmailOutlook", "EmailGoogle", "EmailError"}) s.erase(key);
        });
        window.onShow = nullptr;
        browser.consent = nullptr;
        browser.opened.clear();
        browser.signIn = true;
    }
};

/// The e-mail permission with real threads: asking blocks the worker while
/// the wait for the browser runs on the main loop, which a dispatcher that
/// runs worker tasks inline cannot do.
class MailSignInTest : public MailSendersTest {
protected:
    MailSignInTest() {
        // Terms not agreed: a sync that a sign-in requests only stamps the pass.
        withTerms(false);
        // Keyring items are named by the edition in force, which each model
        // makes its own: sign-ins stored before it starts must be named alike.
        Product::setCurrent(product);
    }

    /// Runs `operation` on a main loop with its worker until it calls `done`;
    /// answers the e-mail notice then. The model goes with the loop.
    std::string onLoop(const std::function<void(MainLoop&, SignInFlow&, std::function<void()> done)>& operation) {
        MainLoop loop;
        startWith(loop, prompter, keychain);
        const GmailSendAllowed gmail(true);
        SignInFlow loopFlow(loop, browser, window);
        model->setSignInFlow(&loopFlow);
        browser.onRedirect = [&](const std::string& address) {
            loop.postToMain([&loopFlow, address] { loopFlow.accept(address); });
        };
        bool ended = false;
        loop.postToMain([&] {
            operation(loop, loopFlow, [&] {
                ended = true;
                loop.quit();
            });
        });
        // Only a bound for a broken build: each run ends on its own long before.
        const auto deadline = loop.afterOnMain(30, [&] { loop.quit(); });
        loop.run();
        deadline->cancel();
        EXPECT_TRUE(ended) << "the operation had not ended by the deadline";
        window.onShow = nullptr;
        const std::string notice = model->emailNotice.get();
        loopFlow.close();
        loop.stopWorker();
        model.reset();
        return notice;
    }
};

// Drops Gmail's send permission from an authorization address, as unticking
// its box on Google's consent screen does.
std::string withoutSendPermission(const std::string& address) {
    // The scope names are full addresses, as escaped in the query.
    return std::regex_replace(address, std::regex("https[^&]*?gmail\\.send\\.self(%20|\\+)?"), "");
}

TEST_F(MailSignInTest, TurningEmailOnAsksForTheMailPermissionInTheBrowser) {
    struct Case {
        const char* name;
        const char* provider;
        bool unticksSendBox;
        bool cancels;
        const char* notice;
        const char* mailbox;
        const char* logLine;
        bool namelessMailAccount = false;
    };
    const Case cases[] = {
        {"Outlook grants it", "outlook", false, false, "Email on - changes are sent from ada@example.test.",
         "ada@example.test", "Email: Outlook granted "},
        {"the Google send box left unticked", "google", true, false,
         "Google did not give permission to send mail, so email stays off.", nullptr,
         "Email: Google did not grant \"Send email to yourself\" - the box on its screen was not ticked."},
        {"Cancel in the waiting window", "outlook", false, true,
         "Outlook did not give permission to send mail, so email stays off.", nullptr,
         "Email: Outlook did not give permission to send mail."},
        // Last: the ID tokens keep their missing name from now on.
        {"the mail account comes back without a name: the calendar's is used", "outlook", false, false,
         "Email on - changes are sent from ada@example.test.", "ada@example.test", "Email: Outlook granted ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool outlook = std::string(c.provider) == "outlook";
        resetSenders(outlook, !outlook);
        storeSignIn(outlook ? FakeIssuer::microsoft : FakeIssuer::google, "ada@example.test", c.provider);
        if (c.unticksSendBox) browser.consent = withoutSendPermission;
        if (c.namelessMailAccount) {
            fake.setAccount(FakeIssuer::microsoft, "");
            fake.setIdTokenClaims(FakeIssuer::microsoft,
                                  {{"preferred_username", nullptr}, {"email", nullptr}, {"upn", nullptr}});
        }
        const int before = logged(c.logLine);
        fake.clearRequests();

        const std::string notice = onLoop([&](MainLoop& loop, SignInFlow& loopFlow, std::function<void()> done) {
            // The person presses Cancel once the window is up.
            if (c.cancels) window.onShow = [&loop, &loopFlow] { loop.postToMain([&loopFlow] { loopFlow.cancel(); }); };
            model->mailSenders().turnOnEmail(done);
        });

        EXPECT_EQ(notice, c.notice);
        EXPECT_EQ(browser.opened.size(), 1u);
        EXPECT_EQ(logged(c.logLine), before + 1);
        EXPECT_FALSE(window.visible);
        const std::string mailboxKey = outlook ? "EmailOutlook" : "EmailGoogle";
        if (c.mailbox) {
            EXPECT_EQ(value(mailboxKey), c.mailbox);
            EXPECT_EQ(value("EmailChanges"), "1");
            const auto stored = mailSignIn(c.provider);
            ASSERT_TRUE(stored.has_value());
            EXPECT_TRUE(stored->refreshToken.has_value());
        } else {
            EXPECT_EQ(value(mailboxKey), "<none>");
            EXPECT_NE(value("EmailChanges"), "1");
            EXPECT_FALSE(mailSignIn(c.provider).has_value());
        }
        if (c.cancels) {
            EXPECT_EQ(requestsTo("/token"), 0);
        }
    }
}

TEST_F(MailSignInTest, StoppingWhileAMailSignInWaitsLetsTheWorkerGo) {
    // Both providers would be asked in turn; the person never comes back
    // from the browser, and the program stops while the first one waits.
    resetSenders(true, true);
    storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
    storeSignIn(FakeIssuer::google, "ada@example.test", "google");
    browser.signIn = false;

    const std::string notice = onLoop([&](MainLoop& loop, SignInFlow& loopFlow, std::function<void()> done) {
        window.onShow = [&loop, &loopFlow] { loop.postToMain([&loopFlow] { loopFlow.close(); }); };
        model->mailSenders().turnOnEmail(done);
    });

    // The worker came back (the notice is set on its way back), and the
    // second provider was refused at once instead of waiting on the browser.
    EXPECT_EQ(notice, "Outlook and Google did not give permission to send mail, so email stays off.");
    EXPECT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(window.shown, 1);
    EXPECT_FALSE(mailSignIn("outlook").has_value());
    EXPECT_FALSE(mailSignIn("google").has_value());
}

TEST_F(MailSignInTest, ASignInWithEmailOnOffersTheNewProvidersMailbox) {
    struct Case {
        const char* name;
        bool grantedAlready;
        const char* notice;
        std::size_t browserOpens;
    };
    const Case cases[] = {
        {"no mailbox yet: its mail permission is asked", false,
         "Email on - changes are also sent from bea@example.test.", 2},
        {"a granted mailbox already: nothing is asked", true, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetSenders(true, true);
        fake.setAccount(FakeIssuer::google, "bea@example.test");
        (void)settings().mutate([&](SettingsSnapshot& s) {
            s["EmailChanges"] = "1";
            s["EmailOutlook"] = "ada@example.test";
            if (c.grantedAlready) s["EmailGoogle"] = "bea@example.test";
        });
        if (c.grantedAlready) storeMailSignIn("google", std::string(GoogleMail::sendScope) + " email");

        const std::string notice = onLoop([&](MainLoop& loop, SignInFlow&, std::function<void()> done) {
            model->accounts().signIn(Providers::google, [&loop, done](std::exception_ptr error) {
                EXPECT_FALSE(error);
                // The offer starts after the sign-in on the main thread and
                // asks on the worker: once a task has been to the worker and
                // back after it, the offer has run.
                loop.postToMain([&loop, done] { loop.runOnWorker([&loop, done] { loop.postToMain(done); }); });
            });
        });

        EXPECT_EQ(notice, c.notice);
        EXPECT_EQ(browser.opened.size(), c.browserOpens);
        EXPECT_EQ(value("EmailGoogle"), "bea@example.test");
        EXPECT_EQ(value("EmailOutlook"), "ada@example.test");
        EXPECT_TRUE(mailSignIn("google").has_value());
    }
}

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
    // An empty refresh token is read as none.
    KeychainTokenStore(keychain, "outlook-mail")
        .save(TokenSet{"access", "", clock.now() + std::chrono::hours(1), "Mail.Send", "ada@example.test"});
    EXPECT_FALSE(hooks.stillGranted("outlook"));

    // A sign-in kept from a build with the client id: one without it has no
    // sign-in to ask for the mail permission with.
    product.entraClientId.clear();
    model.reset();
    startWithFlow();
    EXPECT_FALSE(ChangeEmail::hooks().canAsk("outlook"));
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

// A keyring read the program's stop ended is the stop's, not a mail service
// that could not be reached; a keyring that cannot answer while the program
// runs on stays a send to try again.
TEST_F(MailSendersTest, ASendTheStopEndedReportsTheStop) {
    startWithFlow();
    const GmailSendAllowed gmail(true);
    struct Case {
        const char* name;
        const char* provider;
        KeyringUnavailable keyring;
        bool stopping;
        MailSend outcome;
    };
    // The program runs on in the first cases; the stop, once fired, stays.
    const Case cases[] = {
        {"a locked keyring while the program runs", "google", KeyringUnavailable::locked, false,
         MailSend::transient},
        {"a keyring that does not answer while the program runs", "outlook", KeyringUnavailable::noAnswer, false,
         MailSend::transient},
        {"Google's mail sign-in read cut off by the stop", "google", KeyringUnavailable::stopped, true,
         MailSend::stopped},
        {"Outlook's mail sign-in read cut off by the stop", "outlook", KeyringUnavailable::stopped, true,
         MailSend::stopped},
        {"a locked keyring once the program is stopping", "google", KeyringUnavailable::locked, true,
         MailSend::stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain.failWith(std::nullopt);
        storeMailSignIn(c.provider, std::string(c.provider) == "google"
                                        ? std::string(GoogleMail::sendScope) + " email"
                                        : "Mail.Send User.Read offline_access");
        keychain.failWith(KeychainUnavailableError(c.keyring, 0, "the call was ended"));
        if (c.stopping) sleeper.stop.request_stop();
        const auto sentBefore = fake.sentMail().size();
        EXPECT_EQ(model->mailSenders().sendChangeEmail({"Flight moved"}, c.provider, "ada@example.test"), c.outcome);
        EXPECT_EQ(fake.sentMail().size(), sentBefore);
    }
    keychain.failWith(std::nullopt);
}

TEST_F(MailSendersTest, TheTestEmailGoesOutThroughEachMailService) {
    startWithFlow();
    const GmailSendAllowed gmail(true);
    struct Case {
        const char* provider;
        std::string scope;
        const char* service;
    };
    const Case cases[] = {
        {"outlook", "Mail.Send User.Read offline_access", "graph"},
        {"google", std::string(GoogleMail::sendScope) + " email", "gmail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        const bool outlook = std::string(c.provider) == "outlook";
        resetSenders(outlook, !outlook);
        (void)settings().mutate([&](SettingsSnapshot& s) {
            s["EmailChanges"] = "1";
            s[outlook ? "EmailOutlook" : "EmailGoogle"] = "ada@example.test";
        });
        storeMailSignIn(c.provider, c.scope);
        const auto sentBefore = fake.sentMail().size();

        std::string text;
        model->mailSenders().testNotifications([&text](std::string result) { text = std::move(result); });
        dispatcher.runUntilIdle();

        EXPECT_EQ(text,
                  "Test notifications shown. Test email sent to ada@example.test - it should arrive in a minute, "
                  "with a copy in Sent.");
        const auto mail = fake.sentMail();
        ASSERT_EQ(mail.size(), sentBefore + 1);
        EXPECT_EQ(mail.back().service, c.service);
        EXPECT_EQ(mail.back().to, "ada@example.test");
        EXPECT_NE(mail.back().subject.find("test email"), std::string::npos) << mail.back().subject;
    }
}

TEST_F(MailSendersTest, TestNotificationsWithoutASender) {
    startWithFlow();
    // The start-up's keyring reading is news to the windows of its own.
    dispatcher.runUntilIdle();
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
