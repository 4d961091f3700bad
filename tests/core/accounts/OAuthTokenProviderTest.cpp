/*
 * Runs the token provider against a store in memory, scripted HTTP replies and a clock that stands
 * still, to fix when it refreshes, what it saves and which error a caller sees. Each provider
 * built by the fixture gets a new store, but the HTTP record runs on through a test, so tables
 * count requests from a value taken beforehand. The provider owns its store, and the tests look
 * into it through a raw pointer. A lost sign-in has to surface as SignInRequiredError and a
 * network failure as OAuthError, since signing in again helps only with the first.
 */
#include "core/accounts/OAuthTokenProvider.hpp"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/accounts/KeychainTokenStore.hpp"
#include "core/accounts/MemoryTokenStore.hpp"
#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/KeychainStore.hpp"
#include "core/edition/MemoryKeychainStore.hpp"
#include "support/ScriptedHttpClient.hpp"

namespace zorvimate {
namespace {

using test::ScriptedHttpClient;

// The fixed clock and the stored expiry times both start here, so the seconds left on a token are
// exact.
const Instant kNow = KeychainStore::fromReferenceSeconds(700'000'000);

// A negative number of seconds gives a set that has already expired. The refresh token can be
// replaced by an empty or absent one, which changes how the provider reacts.
TokenSet expiringIn(double seconds, std::optional<std::string> refresh = "R1") {
    return TokenSet{"A1", std::move(refresh), kNow + std::chrono::duration<double>(seconds), "scope-1",
                    "pat@example.com"};
}

class OAuthTokenProviderTest : public testing::Test {
protected:
    // Replaces both the provider and the store, so a reference from an earlier call is no longer
    // valid. The session and the clock are shared, which means queued replies and recorded
    // requests carry over to the next provider.
    OAuthTokenProvider& provider(const OAuthConfig& config, std::optional<TokenSet> stored,
                                 bool requiresCalendarScope = true) {
        auto memory = std::make_unique<MemoryTokenStore>(std::move(stored));
        // Taken before the move, because the unique_ptr is null afterwards.
        store = memory.get();
        made = std::make_unique<OAuthTokenProvider>(config, std::move(memory), session, requiresCalendarScope, clock);
        return *made;
    }
    void script(HttpResponse response) { session.record()->script.push_back(std::move(response)); }
    std::size_t requests() const { return session.record()->requests.size(); }

    OAuthConfig microsoft = OAuth::microsoft("cid", "com.example.app");
    OAuthConfig google = OAuth::google("a.b");
    ScriptedHttpClient session;
    FixedClock clock{kNow};
    // Points into the store owned by the current provider; null until provider() has run.
    MemoryTokenStore* store = nullptr;
    // Declared last and therefore destroyed first, before the session and clock passed to its
    // constructor.
    std::unique_ptr<OAuthTokenProvider> made;
};

TEST_F(OAuthTokenProviderTest, RefreshesOnlyWithinFiveMinutesOfExpiry) {
    struct Case {
        double secondsLeft;
        bool refreshes;
    };
    // The limit itself counts as near expiry: 301 seconds left keeps A1, 300 already refreshes. An
    // expired token takes the same path.
    for (const Case c : {Case{301, false}, Case{300, true}, Case{10, true}, Case{-60, true}}) {
        SCOPED_TRACE(c.secondsLeft);
        auto& tokens = provider(microsoft, expiringIn(c.secondsLeft));
        const std::size_t before = requests();
        script(ScriptedHttpClient::reply(200, R"({"access_token":"A2","expires_in":3600})"));
        EXPECT_EQ(tokens.accessToken({}), c.refreshes ? "A2" : "A1");
        EXPECT_EQ(requests() - before, c.refreshes ? 1u : 0u);
        // The 301-second row sends nothing, so its reply is still queued and would otherwise be
        // waiting for the next row.
        session.record()->script.clear();
    }
}

TEST_F(OAuthTokenProviderTest, ARefreshStoresTheNewSetKeepingWhatTheReplyLeftOut) {
    auto& tokens = provider(microsoft, expiringIn(0));
    script(ScriptedHttpClient::reply(200, R"({"access_token":"A2","expires_in":3600})"));
    EXPECT_EQ(tokens.accessToken({}), "A2");
    // The access token and expiry come from the reply; the refresh token, scope and account come
    // from the old set. Without R1 in the saved set, the next refresh would have nothing to send.
    EXPECT_EQ(store->load(), (TokenSet{"A2", "R1", kNow + std::chrono::seconds(3600), "scope-1", "pat@example.com"}));
}

TEST_F(OAuthTokenProviderTest, LostSignInsBecomeSignInRequired) {
    struct Case {
        std::string name;
        const OAuthConfig* config;
        // Also what the store must still hold after the failure.
        std::optional<TokenSet> stored;
        // Empty where the sign-in is found lost from the store alone, so no request may be sent.
        std::optional<HttpResponse> reply;
        std::string message;
    };
    // The message names the service and, after the colon, the detail of the error. The code
    // invalid_grant is turned into the wording about an expired or revoked sign-in and does not
    // appear itself.
    const Case cases[] = {
        {"nothing stored", &google, std::nullopt, std::nullopt, "Google Calendar is not signed in on this computer yet"},
        {"no refresh token", &microsoft, expiringIn(10, ""), std::nullopt,
         "Outlook sign-in has expired or was revoked: no refresh token stored"},
        {"refresh refused", &microsoft, expiringIn(10),
         ScriptedHttpClient::reply(400, R"({"error":"invalid_grant","error_description":"Token revoked"})"),
         "Outlook sign-in has expired or was revoked: Token revoked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& tokens = provider(*c.config, c.stored);
        const std::size_t before = requests();
        if (c.reply) script(*c.reply);
        try {
            (void)tokens.accessToken({});
            ADD_FAILURE() << "no error";
        } catch (const SignInRequiredError& e) {
            EXPECT_EQ(e.provider(), c.config->provider);
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(requests() - before, c.reply ? 1u : 0u);
        // A refused refresh keeps the set: the person is asked again until they sign in.
        EXPECT_EQ(store->load(), c.stored);
    }
}

TEST_F(OAuthTokenProviderTest, ARejectedTokenIsRefreshedOnceWhateverItsTimeLeft) {
    struct Case {
        std::string name;
        std::optional<TokenSet> stored;
        // Compared with the stored access token to tell whether the stored one is the one that was
        // turned down.
        std::string rejected;
        std::optional<HttpResponse> reply;
        std::optional<std::string> token;
        std::size_t requests;
        // Null when the call returns normally, which includes returning no token.
        const char* error;
    };
    // Rejected A1 equals the stored A1, so its remaining hour counts for nothing and a refresh
    // brings A2. Rejected A0 differs from the stored A1, so A1 is newer and is returned without a
    // request. With no refresh token the result is empty and nothing is thrown, whereas
    // accessToken raises an error for such a set near its expiry.
    const Case cases[] = {
        {"an hour left: refreshed all the same", expiringIn(3600), "A1",
         ScriptedHttpClient::reply(200, R"({"access_token":"A2","expires_in":3600})"), "A2", 1, nullptr},
        {"another call refreshed meanwhile: its token, no refresh", expiringIn(3600), "A0", std::nullopt, "A1", 0,
         nullptr},
        {"no refresh token: the rejection stands", expiringIn(3600, std::nullopt), "A1", std::nullopt, std::nullopt,
         0, nullptr},
        {"the refresh is refused", expiringIn(3600), "A1",
         ScriptedHttpClient::reply(400, R"({"error":"invalid_grant","error_description":"revoked"})"), std::nullopt,
         1, "Outlook sign-in has expired or was revoked: revoked"},
        {"nothing stored", std::nullopt, "A1", std::nullopt, std::nullopt, 0,
         "Outlook is not signed in on this computer yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& tokens = provider(microsoft, c.stored);
        const std::size_t before = requests();
        if (c.reply) script(*c.reply);
        if (c.error != nullptr) {
            try {
                (void)tokens.tokenAfterRejection(c.rejected, {});
                ADD_FAILURE() << "no error";
            } catch (const SignInRequiredError& e) {
                EXPECT_EQ(e.message(), c.error);
            }
        } else {
            EXPECT_EQ(tokens.tokenAfterRejection(c.rejected, {}), c.token);
        }
        EXPECT_EQ(requests() - before, c.requests);
        session.record()->script.clear();
    }
}

TEST_F(OAuthTokenProviderTest, ANetworkFailureIsNotALostSignIn) {
    // Ten seconds left lies inside the five-minute window, so a refresh is tried. Its failure is
    // passed on even though A1 has not quite expired.
    auto& tokens = provider(microsoft, expiringIn(10));
    script(ScriptedHttpClient::failure(URLError::notConnectedToInternet, "The Internet connection appears to be offline."));
    try {
        (void)tokens.accessToken({});
        ADD_FAILURE() << "no error";
    } catch (const OAuthError& e) {
        EXPECT_EQ(e.code(), "network");
    }
    // The old set survives the failure, so the next call can try again with the same refresh
    // token, as the second reply shows.
    EXPECT_EQ(store->load(), expiringIn(10));
    script(ScriptedHttpClient::reply(200, R"({"access_token":"A2"})"));
    EXPECT_EQ(tokens.accessToken({}), "A2");
    EXPECT_EQ(requests(), 2u);
}

TEST_F(OAuthTokenProviderTest, AGoogleCalendarSignInNeedsTheCalendarScope) {
    // The exchange itself succeeds and brings tokens, but the granted scope is email alone, as
    // when the person leaves the calendar permission unticked.
    const std::string emailOnly = R"({"access_token":"N","refresh_token":"NR","scope":"email"})";
    auto& calendar = provider(google, expiringIn(1000));
    script(ScriptedHttpClient::reply(200, emailOnly));
    try {
        (void)calendar.completeSignIn("code", "verifier");
        ADD_FAILURE() << "no error";
    } catch (const SignInRequiredError& e) {
        EXPECT_EQ(e.provider(), "google");
        EXPECT_TRUE(std::string(e.what()).starts_with("Google was not given permission to manage calendars"));
    }
    // The refused sign-in was not saved, so it did not overwrite the set that was there before.
    EXPECT_EQ(store->load(), expiringIn(1000));

    // The last argument turns the calendar check off, and the same reply is now accepted and
    // stored.
    auto& mail = provider(google, std::nullopt, false);
    script(ScriptedHttpClient::reply(200, emailOnly));
    EXPECT_EQ(mail.completeSignIn("code", "verifier").accessToken, "N");
    EXPECT_EQ(store->load()->refreshToken, "NR");

    auto& granted = provider(google, std::nullopt);
    script(ScriptedHttpClient::reply(
        200, R"({"access_token":"G","scope":"email https://www.googleapis.com/auth/calendar.app.created"})"));
    EXPECT_EQ(granted.completeSignIn("code", "verifier").accessToken, "G");
    EXPECT_TRUE(granted.isSignedIn());
}

TEST_F(OAuthTokenProviderTest, SignedInStateAndAccountComeFromTheStore) {
    auto& signedIn = provider(microsoft, expiringIn(1000));
    EXPECT_TRUE(signedIn.isSignedIn());
    EXPECT_EQ(signedIn.account(), "pat@example.com");
    EXPECT_EQ(signedIn.provider(), "outlook");
    signedIn.signOut();
    EXPECT_FALSE(signedIn.isSignedIn());
    EXPECT_EQ(signedIn.account(), "");
}

TEST_F(OAuthTokenProviderTest, AnUnreadableKeychainItemIsRaisedButReadsAsSignedOut) {
    MemoryKeychainStore keychain;
    keychain.write("{not json", "oauth-outlook");
    // Built by hand because the fixture's helper works with a memory store only. The name
    // "outlook" leads to the item "oauth-outlook", where the damaged text was written.
    OAuthTokenProvider tokens(microsoft, std::make_unique<KeychainTokenStore>(keychain, "outlook"), session, true,
                              clock);
    // Asking for a token reports the damaged item as what it is, not as a missing sign-in. The two
    // questions below answer false and empty instead of throwing.
    EXPECT_THROW((void)tokens.accessToken({}), KeychainDecodeError);
    EXPECT_FALSE(tokens.isSignedIn());
    EXPECT_EQ(tokens.account(), "");

    // From here the keychain itself fails, which is a different error from unreadable content and
    // also reaches the caller of accessToken unchanged.
    keychain.failWith(KeychainError(-25293, "refused"));
    EXPECT_THROW((void)tokens.accessToken({}), KeychainError);
    tokens.signOut();  // a store failure is ignored
}

TEST_F(OAuthTokenProviderTest, AnEmptyRefreshTokenInTheStoredItemIsNone) {
    // The stored form as the keychain holds it, with the member present but empty.
    MemoryKeychainStore keychain;
    // Ten seconds past the clock puts the token inside the refresh window, so accessToken has to
    // look for a refresh token and finds only empty text.
    keychain.write(R"({"accessToken":"A1","refreshToken":"","expiresAt":)" +
                       std::to_string(KeychainStore::referenceSeconds(kNow) + 10) +
                       R"(,"scope":"scope-1","account":"pat@example.com"})",
                   "oauth-outlook");
    OAuthTokenProvider tokens(microsoft, std::make_unique<KeychainTokenStore>(keychain, "outlook"), session, true,
                              clock);
    // A rejected token stays rejected, with no refresh tried.
    EXPECT_EQ(tokens.tokenAfterRejection("A1", {}), std::nullopt);
    // Near its end the sign-in is lost, with no refresh tried either.
    try {
        (void)tokens.accessToken({});
        ADD_FAILURE() << "no error";
    } catch (const SignInRequiredError& e) {
        EXPECT_EQ(e.message(), "Outlook sign-in has expired or was revoked: no refresh token stored");
    }
    EXPECT_EQ(requests(), 0u);
}

TEST(KeychainTokenStoreTest, NamesItsItemAfterTheProviderAndClearsAMissingItem) {
    MemoryKeychainStore keychain;
    KeychainTokenStore store(keychain, "google-mail");
    // The prefix plus the given name makes the item name, so several sign-ins can share one
    // keychain without overwriting each other.
    EXPECT_EQ(store.account(), "oauth-google-mail");
    EXPECT_EQ(store.load(), std::nullopt);
    // Nothing is stored yet; clearing must still return without an error.
    store.clear();
    const TokenSet tokens{"A", "R", kNow, "email", "pat@example.com"};
    store.save(tokens);
    EXPECT_EQ(store.load(), tokens);
    // Reads the keychain directly, to show that the set was saved under the expected item name.
    EXPECT_TRUE(keychain.read("oauth-google-mail"));
    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
}

}  // namespace
}  // namespace zorvimate
