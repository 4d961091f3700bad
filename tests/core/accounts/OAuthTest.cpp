/*
 * Checks the exact text and values the sign-in code produces, from authorize addresses and
 * callback parsing to token replies, PKCE values and the stored token set, with no real network.
 * Tests that make a token call first queue a scripted reply in the HTTP client's record, then run
 * the call and read the captured request back from that record. Requests are looked up by the
 * order they were sent in, and expiry is worked out from one fixed instant. Failures arrive as
 * OAuthError, whose text is "code: detail", or the code alone when the provider gave no detail.
 */
#include "core/accounts/OAuth.hpp"

#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/accounts/PKCE.hpp"
#include "core/base/Base64.hpp"
#include "core/base/KeychainStore.hpp"
#include "support/ScriptedHttpClient.hpp"

namespace zorvimate {
namespace {

using test::ScriptedHttpClient;

// Passed in as the current time, so an expected expiry is this instant plus the token's lifetime
// and the real clock plays no part.
const Instant kNow = KeychainStore::fromReferenceSeconds(700'000'000);

// Joins three pieces with dots, as an ID token is laid out. The header and the ".sig" ending are
// fixed text, so the account read back depends on the claims alone.
std::string idToken(const nlohmann::json& claims) {
    return Base64::urlEncode(R"({"alg":"none"})") + "." + Base64::urlEncode(claims.dump()) + ".sig";
}

TEST(OAuthTest, ConfigurationsOfTheTwoProviders) {
    // Three different ports make a mix-up visible: the first serves both Microsoft addresses, the
    // second Google's authorize page and the third Google's token endpoint.
    const OAuthHosts hosts{"https://127.0.0.1:9001", "https://127.0.0.1:9002", "https://127.0.0.1:9003"};
    const OAuthConfig microsoft = OAuth::microsoft("client-1", "com.example.app", hosts);
    EXPECT_EQ(microsoft.provider, "outlook");
    EXPECT_EQ(microsoft.authorizeURL, "https://127.0.0.1:9001/common/oauth2/v2.0/authorize");
    EXPECT_EQ(microsoft.tokenURL, "https://127.0.0.1:9001/common/oauth2/v2.0/token");
    EXPECT_EQ(microsoft.redirectURI, "msauth.com.example.app://auth");
    EXPECT_EQ(microsoft.callbackScheme(), "msauth.com.example.app");

    const OAuthConfig google = OAuth::google("123.apps.googleusercontent.com", hosts);
    EXPECT_EQ(google.authorizeURL, "https://127.0.0.1:9002/o/oauth2/v2/auth");
    EXPECT_EQ(google.tokenURL, "https://127.0.0.1:9003/token");
    // The scheme is the client ID with its dot-separated parts reversed, so
    // 123.apps.googleusercontent.com turns into com.googleusercontent.apps.123. One slash follows
    // the colon and there is no host, unlike the Microsoft form above.
    EXPECT_EQ(google.redirectURI, "com.googleusercontent.apps.123:/oauthredirect");
    EXPECT_EQ(google.scopes, (std::vector<std::string>{std::string(OAuth::googleCalendarScope), "email"}));
    // Empty parts are dropped: "a..b.c" splits into a, b and c, which gives c.b.a with no doubled
    // dot. An ID without a dot stays as it is.
    EXPECT_EQ(OAuth::google("a..b.c").redirectURI, "c.b.a:/oauthredirect");
    EXPECT_EQ(OAuth::google("nodots").redirectURI, "nodots:/oauthredirect");
    EXPECT_EQ(OAuth::google("nodots").callbackScheme(), "nodots");
    // Without a hosts argument the public addresses apply.
    EXPECT_EQ(OAuth::google("x").authorizeURL, "https://accounts.google.com/o/oauth2/v2/auth");
}

TEST(OAuthTest, AuthorizeURLCarriesTheItemsInOrderThenTheExtrasByName) {
    const std::string microsoft =
        OAuth::authorizeURL(OAuth::microsoft("cid", "com.example.app"), "st-ate_1", "chal-lenge");
    // Comparing the whole string fixes both order and encoding. Spaces between scopes become %20,
    // while the colon and slashes of the redirect address stay raw; FormBody, by contrast, turns
    // the same characters into %3A and %2F.
    EXPECT_EQ(microsoft,
              "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=cid&response_type=code"
              "&redirect_uri=msauth.com.example.app://auth"
              "&scope=Calendars.ReadWrite%20User.Read%20offline_access%20openid%20profile"
              "&state=st-ate_1&code_challenge=chal-lenge&code_challenge_method=S256&prompt=select_account");
    const std::string google = OAuth::authorizeURL(OAuth::google("a.b"), "s", "c");
    // The extras come last, access_type before prompt. Google gives out a refresh token for
    // offline access, and asking for consent again lets a repeat sign-in receive one too.
    EXPECT_TRUE(google.ends_with("code_challenge_method=S256&access_type=offline&prompt=consent")) << google;
    EXPECT_NE(google.find("scope=https://www.googleapis.com/auth/calendar.app.created%20email"), std::string::npos);

    // A value cannot add an item of its own.
    OAuthConfig odd = OAuth::google("a.b");
    // Left raw, the & would start a second prompt item and the # would turn the rest into a
    // fragment. The expected text ends in a plain &, which shows that the next item still follows.
    odd.clientId = "x&prompt=none#";
    EXPECT_NE(OAuth::authorizeURL(odd, "s", "c").find("client_id=x%26prompt%3Dnone%23&"), std::string::npos);
}

TEST(OAuthTest, ParseCallbackChecksStateThenErrorThenCode) {
    // A row fills in either the code or the error text, depending on whether parsing returns or
    // throws.
    struct Case {
        std::string url;
        std::optional<std::string> code;
        std::string error;
    };
    // A missing, empty or different state is refused before the error or the code is looked at.
    // Once the state matches, an error wins over a code in the same reply. Of two codes the first
    // counts, %2F is decoded to a slash, an empty code is the same as none, and text after # does
    // not become part of the state.
    const Case cases[] = {
        {"app:/cb?state=S1&code=abc%2F1", "abc/1", ""},
        {"app:/cb?code=first&state=S1&code=second", "first", ""},
        {"app:/cb?error=access_denied&error_description=User%20said%20no&code=abc&state=S1", std::nullopt,
         "access_denied: User said no"},
        {"app:/cb?error=access_denied&state=S1", std::nullopt, "access_denied"},
        // Anyone who can open the redirect address could end a sign-in with a
        // text of their choosing; without our state, an error counts for nothing.
        {"app:/cb?error=access_denied&error_description=Call%20this%20number", std::nullopt,
         "state_mismatch: the sign-in reply did not match the request"},
        {"app:/cb?error=server_error&state=S2&code=abc", std::nullopt,
         "state_mismatch: the sign-in reply did not match the request"},
        {"app:/cb?state=&error=access_denied", std::nullopt,
         "state_mismatch: the sign-in reply did not match the request"},
        {"app:/cb?state=S2&code=abc", std::nullopt, "state_mismatch: the sign-in reply did not match the request"},
        {"app:/cb?code=abc", std::nullopt, "state_mismatch: the sign-in reply did not match the request"},
        {"app:/cb?state=S1&code=", std::nullopt, "no_code: the sign-in reply carried no code"},
        {"app:/cb?state=S1", std::nullopt, "no_code: the sign-in reply carried no code"},
        {"app:/cb", std::nullopt, "state_mismatch: the sign-in reply did not match the request"},
        {"msauth.com.example.app://auth?code=xyz&state=S1#frag", "xyz", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            EXPECT_EQ(OAuth::parseCallback(c.url, "S1"), c.code);
            // Reached only when nothing was thrown, so a row that expects an error fails here if
            // the parser returns instead.
            EXPECT_TRUE(c.error.empty());
        } catch (const OAuthError& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_FALSE(c.code);
        }
    }
}

TEST(OAuthTest, FormBodyOrdersNamesAndEncodesValues) {
    // The fields are listed in reverse, so the sorted result cannot come from the order given. A
    // raw + in a form body would be read as a space, and the code would reach the provider
    // changed; hence %2B for the plus and %20 for the space.
    EXPECT_EQ(FormBody::encode({{"redirect_uri", "c.b.a:/oauthredirect"},
                                {"grant_type", "authorization_code"},
                                {"code_verifier", "v-._~"},
                                {"code", "4/0Ab+c d"},
                                {"client_id", "cid"}}),
              "client_id=cid&code=4%2F0Ab%2Bc%20d&code_verifier=v-._~&grant_type=authorization_code"
              "&redirect_uri=c.b.a%3A%2Foauthredirect");
    // Letters and digits of any script stay; symbols are encoded byte by byte.
    EXPECT_EQ(FormBody::encode({{"a", "é٣€"}}), "a=é٣%E2%82%AC");
    // The byte 0xff is not valid UTF-8. The whole value then becomes empty, the readable "ok"
    // included, but its name stays and the next field is unaffected.
    EXPECT_EQ(FormBody::encode({{"a", "ok\xff"}, {"b", "1"}}), "a=&b=1");
}

class TokenCallTest : public testing::Test {
protected:
    // Queues the reply before making the call, which needs one waiting. The grant_type value is a
    // filler, since the tests using this look at how the reply is read. Passing a previous set
    // makes the call act as a refresh; without one it acts as a first sign-in.
    TokenSet call(HttpResponse response, const std::optional<TokenSet>& previous = std::nullopt) {
        session.record()->script.push_back(std::move(response));
        return OAuth::tokenCall(config, {{"grant_type", "x"}}, previous, session, kNow);
    }
    OAuthConfig config = OAuth::microsoft("cid", "com.example.app");
    ScriptedHttpClient session;
};

TEST_F(TokenCallTest, SendsAFormPostWithoutFollowingRedirects) {
    session.record()->script.push_back(ScriptedHttpClient::reply(200, R"({"access_token":"A"})"));
    (void)OAuth::exchange(config, "the-code", "the-verifier", session, kNow);
    const HttpRequest& request = session.record()->requests.at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, config.tokenURL);
    // The body carries the code and the verifier, and a followed redirect could take them to
    // another address.
    EXPECT_FALSE(request.followRedirects);
    EXPECT_EQ(request.timeoutInterval, 60.0);
    EXPECT_EQ(test::headerOf(request, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(test::headerOf(request, "Accept"), "application/json");
    // The app names itself by client_id in the body and sends no secret; the verifier is what ties
    // the code to this sign-in.
    EXPECT_FALSE(test::headerOf(request, "Authorization"));
    EXPECT_EQ(request.body, "client_id=cid&code=the-code&code_verifier=the-verifier&grant_type=authorization_code"
                            "&redirect_uri=msauth.com.example.app%3A%2F%2Fauth");
}

TEST_F(TokenCallTest, ReadsTheReplyFromItsJsonAlone) {
    // The old refresh token, scope and account differ from what the replies and the configuration
    // supply, so a value carried over can be told apart in the result.
    const TokenSet previous{"old-access", "old-refresh", kNow, "old scope", "old@example.com"};
    struct Case {
        std::string name;
        HttpResponse reply;
        bool withPrevious;
        std::optional<TokenSet> tokens;
        std::string error;
    };
    const std::string token = idToken({{"preferred_username", "pat@example.com"}});
    // The body decides before the status does. Anything but a JSON object is unreadable, then an
    // error member counts even beside an access token and a 200, and only after that is a missing
    // access token reported. A numeric expires_in keeps its fraction, so 10.5 adds ten and a half
    // seconds, while the text "3599" is passed over for the default 3600. Fields left out come
    // from the previous set, or else from the defaults.
    const Case cases[] = {
        {"a full reply",
         ScriptedHttpClient::reply(200, nlohmann::json{{"access_token", "A"}, {"refresh_token", "R"},
                                                       {"expires_in", 3599}, {"scope", "s1 s2"}, {"id_token", token}}
                                            .dump()),
         false, TokenSet{"A", "R", kNow + std::chrono::seconds(3599), "s1 s2", "pat@example.com"}, ""},
        {"no expires_in lasts an hour, no scope takes the configuration's, no ID token no account",
         ScriptedHttpClient::reply(200, R"({"access_token":"A"})"), false,
         TokenSet{"A", std::nullopt, kNow + std::chrono::seconds(3600),
                  "Calendars.ReadWrite User.Read offline_access openid profile", ""},
         ""},
        {"expires_in as text lasts an hour",
         ScriptedHttpClient::reply(200, R"({"access_token":"A","expires_in":"3599"})"), false,
         TokenSet{"A", std::nullopt, kNow + std::chrono::seconds(3600),
                  "Calendars.ReadWrite User.Read offline_access openid profile", ""},
         ""},
        {"a refresh keeps what the reply leaves out",
         ScriptedHttpClient::reply(200, R"({"access_token":"B","expires_in":10.5})"), true,
         TokenSet{"B", "old-refresh", kNow + std::chrono::duration<double>(10.5), "old scope", "old@example.com"},
         ""},
        {"400 with a provider error",
         ScriptedHttpClient::reply(400, R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})"),
         true, std::nullopt, "invalid_grant: AADSTS70008: expired"},
        {"200 with a provider error is still an error",
         ScriptedHttpClient::reply(200, R"({"error":"invalid_grant","access_token":"A"})"), true, std::nullopt,
         "invalid_grant"},
        {"not JSON", ScriptedHttpClient::reply(502, "<html>bad gateway</html>"), false, std::nullopt,
         "unreadable: HTTP 502: the token reply could not be read"},
        {"JSON but not an object", ScriptedHttpClient::reply(200, "[1]"), false, std::nullopt,
         "unreadable: HTTP 200: the token reply could not be read"},
        {"no access token", ScriptedHttpClient::reply(200, R"({"token_type":"Bearer"})"), false, std::nullopt,
         "no_token: HTTP 200: no access token in the reply"},
        {"no answer", ScriptedHttpClient::failure(URLError::cannotConnectToHost, "Could not connect to the server."),
         false, std::nullopt, "network: Could not connect to the server."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const TokenSet tokens = call(c.reply, c.withPrevious ? std::optional(previous) : std::nullopt);
            // A row that expects an error holds no tokens, so a call that returns where it should
            // throw fails this comparison.
            EXPECT_EQ(tokens, c.tokens);
        } catch (const OAuthError& e) {
            EXPECT_EQ(e.what(), c.error);
            EXPECT_FALSE(c.tokens);
        }
    }
}

TEST_F(TokenCallTest, RefreshSendsTheScopeOnlyToMicrosoft) {
    // The stored scope is "s", yet the Microsoft refresh below asks for the configuration's
    // scopes: what is requested does not follow what was granted earlier.
    const TokenSet stored{"A", "R/1", kNow, "s", "a"};
    session.record()->script.push_back(ScriptedHttpClient::reply(200, R"({"access_token":"B"})"));
    (void)OAuth::refresh(config, stored, session, kNow);
    EXPECT_EQ(session.record()->requests.at(0).body,
              "client_id=cid&grant_type=refresh_token&refresh_token=R%2F1"
              "&scope=Calendars.ReadWrite%20User.Read%20offline_access%20openid%20profile");
    // The record still holds the first request, so the one for Google is found at index 1.
    session.record()->script.push_back(ScriptedHttpClient::reply(200, R"({"access_token":"B"})"));
    (void)OAuth::refresh(OAuth::google("g"), stored, session, kNow);
    EXPECT_EQ(session.record()->requests.at(1).body, "client_id=g&grant_type=refresh_token&refresh_token=R%2F1");
}

// A quit ends a token call under way only after the writes' short grace, so
// a refresh the service answers promptly is still heard (and its new tokens
// kept) instead of being cut off at once.
TEST_F(TokenCallTest, ASignInOrRefreshKeepsTheWritesGraceAfterAStop) {
    const TokenSet stored{"A", "R", kNow, "s", "a"};
    // Covers the sign-in and the refresh of both services, since the two refreshes send different
    // fields.
    const std::function<void()> calls[] = {
        [&] { (void)OAuth::exchange(config, "the-code", "the-verifier", session, kNow); },
        [&] { (void)OAuth::refresh(config, stored, session, kNow); },
        [&] { (void)OAuth::refresh(OAuth::google("g"), stored, session, kNow); },
    };
    for (const auto& call : calls) {
        session.record()->script.push_back(ScriptedHttpClient::reply(200, R"({"access_token":"B"})"));
        call();
    }
    // ASSERT stops the test here on a wrong count. With no requests recorded, the loop below would
    // pass without checking anything.
    ASSERT_EQ(session.record()->requests.size(), std::size(calls));
    for (const auto& request : session.record()->requests) {
        SCOPED_TRACE(request.body.value_or(""));
        EXPECT_EQ(request.stopGrace, HttpRequest::writeStopGrace);
    }
}

TEST_F(TokenCallTest, RefreshWithoutARefreshTokenSendsNothing) {
    // An absent refresh token and an empty one count the same. The error is raised locally with
    // the code invalid_grant, the same one a provider uses for a refused refresh, so a caller can
    // treat both as a lost sign-in.
    for (const std::optional<std::string>& refresh : {std::optional<std::string>(), std::optional<std::string>("")}) {
        try {
            (void)OAuth::refresh(config, TokenSet{"A", refresh, kNow, "s", "a"}, session, kNow);
            ADD_FAILURE() << "no error";
        } catch (const OAuthError& e) {
            EXPECT_EQ(e.code(), "invalid_grant");
            EXPECT_EQ(e.detail(), "no refresh token stored");
        }
    }
    EXPECT_TRUE(session.record()->requests.empty());
}

TEST(OAuthIdTokenTest, TakesTheFirstNameClaimPresent) {
    struct Case {
        std::string name;
        std::optional<std::string> token;
        std::optional<std::string> account;
    };
    // The order of preference is preferred_username, email, upn, whatever order the claims were
    // written in. A claim of the wrong type gives way to the next one. A token that cannot be
    // split, decoded or read as an object yields no account and throws nothing.
    const Case cases[] = {
        {"preferred_username first", idToken({{"upn", "u"}, {"email", "e"}, {"preferred_username", "p"}}), "p"},
        {"then email", idToken({{"upn", "u"}, {"email", "e"}}), "e"},
        {"then upn", idToken({{"upn", "u@corp.example"}}), "u@corp.example"},
        {"a name claim that is not text is passed over", idToken({{"preferred_username", 5}, {"email", "e"}}), "e"},
        {"upn that is not text", idToken({{"upn", 5}}), std::nullopt},
        {"no name claim", idToken({{"sub", "123"}}), std::nullopt},
        {"claims that are not an object", Base64::urlEncode("x") + "." + Base64::urlEncode("[1]"), std::nullopt},
        {"claims that are not Base64", "a.b$c.d", std::nullopt},
        {"one piece only", "abc", std::nullopt},
        {"absent", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OAuth::accountFromIdToken(c.token), c.account);
    }
}

TEST(OAuthScopeTest, TheCalendarScopeMustBeAWholeWord) {
    const std::string scope(OAuth::googleCalendarScope);
    // The doubled space must not hide the scope. A plain substring search would pass this line but
    // would also accept the longer word on the next one.
    EXPECT_TRUE(OAuth::hasCalendarScope("email  " + scope));
    EXPECT_FALSE(OAuth::hasCalendarScope(scope + "x email"));
    EXPECT_FALSE(OAuth::hasCalendarScope("email"));
    EXPECT_FALSE(OAuth::hasCalendarScope(std::nullopt));
}

TEST(PKCETest, MatchesTheRfc7636ExampleAndDrawsFreshValues) {
    // A fixed pair from the standard: the challenge is the SHA-256 hash of the verifier in
    // URL-safe Base64 without padding.
    EXPECT_EQ(PKCE::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string verifier = PKCE::verifier();
        // The standard allows a verifier 43 to 128 characters, and 64 lies inside that range.
        EXPECT_EQ(verifier.size(), 64u);
        EXPECT_EQ(verifier.find_first_not_of(PKCE::alphabet), std::string::npos) << verifier;
        // A SHA-256 hash is 32 bytes, which makes 43 Base64 characters once the padding is left
        // off, however long the verifier is.
        EXPECT_EQ(PKCE::challenge(verifier).size(), 43u);
        const std::string state = PKCE::state();
        EXPECT_EQ(state.size(), 32u);
        EXPECT_EQ(state.find_first_not_of(PKCE::alphabet), std::string::npos) << state;
        seen.insert(verifier);
    }
    // A set drops duplicates, so twenty entries mean that no verifier was drawn twice.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(TokenSetTest, StoredFormRoundTripsAndIsStrict) {
    // The half second shows that the expiry is stored as a fractional number of seconds and comes
    // back unrounded.
    const TokenSet tokens{"A", std::nullopt, KeychainStore::fromReferenceSeconds(1234.5), "s", "a@example.com"};
    const nlohmann::json stored = tokens;
    // An absent refresh token is left out of the JSON, not written as null.
    EXPECT_FALSE(stored.contains("refreshToken"));
    EXPECT_EQ(stored["expiresAt"], 1234.5);
    EXPECT_EQ(stored.get<TokenSet>(), tokens);
    TokenSet withRefresh = tokens;
    withRefresh.refreshToken = "R";
    EXPECT_EQ(nlohmann::json(withRefresh).get<TokenSet>(), withRefresh);

    // Each text breaks one thing: a missing access token, an expiry given as text, a missing
    // scope, an account or refresh token that is a number, and an array in place of the object.
    // The refresh token may be absent but not of the wrong type. Throwing keeps a damaged item
    // from being read as a half-filled set.
    const char* broken[] = {
        R"({"expiresAt":1,"scope":"s","account":"a"})",
        R"({"accessToken":"A","expiresAt":"1","scope":"s","account":"a"})",
        R"({"accessToken":"A","expiresAt":1,"account":"a"})",
        R"({"accessToken":"A","expiresAt":1,"scope":"s","account":5})",
        R"({"accessToken":"A","refreshToken":7,"expiresAt":1,"scope":"s","account":"a"})",
        R"(["A"])",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)nlohmann::json::parse(text).get<TokenSet>(), nlohmann::json::exception);
    }
}

}  // namespace
}  // namespace zorvimate
