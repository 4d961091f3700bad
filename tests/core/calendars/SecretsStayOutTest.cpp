#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/accounts/MemoryTokenStore.hpp"
#include "core/accounts/OAuthTokenProvider.hpp"
#include "core/accounts/PKCE.hpp"
#include "core/base/KeychainStore.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/calendars/Transient.hpp"
#include "support/FetchFakes.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedHttpClient.hpp"

namespace zorvimate {
namespace {

using test::ScriptedHttpClient;

// A whole sign-in, a refresh, a refused refresh and failing writer calls, with
// every log line and error text collected: none may carry a token, the code or
// the verifier.
TEST(SecretsStayOutTest, NoTokenCodeOrVerifierReachesALogLineOrAnErrorText) {
    const std::vector<std::string> secrets = {"AT-one-7f3a", "RT-one-91bc", "AT-two-5d2e", "CODE-4e1f"};
    const std::string verifier = PKCE::verifier();
    test::LogCapture log;
    std::vector<std::string> texts;
    const auto collect = [&](const auto& call) {
        try {
            call();
        } catch (const std::exception& e) {
            texts.emplace_back(e.what());
        }
    };

    ScriptedHttpClient tokenSession;
    FixedClock clock(KeychainStore::fromReferenceSeconds(700'000'000));
    OAuthTokenProvider tokens(OAuth::microsoft("cid", "com.example.app"), std::make_unique<MemoryTokenStore>(),
                              tokenSession, true, clock);
    tokenSession.record()->script.push_back(ScriptedHttpClient::reply(
        200, R"({"access_token":"AT-one-7f3a","refresh_token":"RT-one-91bc","expires_in":600})"));
    (void)tokens.completeSignIn("CODE-4e1f", verifier);

    auto apiRecord = std::make_shared<ScriptedHttpClient::Record>();
    CloudWriterSetup setup;
    setup.makeSession = [&](const URLSessionConfiguration&) { return std::make_unique<ScriptedHttpClient>(apiRecord); };
    setup.baseURL = "https://graph.test/v1.0/";
    GraphWriter writer(tokens, clock, setup);
    writer.setCalendarId("c1");

    // A listing that fails outright, and one whose next page points elsewhere.
    apiRecord->script.push_back(ScriptedHttpClient::reply(500, R"({"error":{"code":"generalException"}})"));
    collect([&] { (void)writer.listOwned(); });
    apiRecord->script.push_back(
        ScriptedHttpClient::reply(200, R"({"value":[],"@odata.nextLink":"https://elsewhere.test/steal"})"));
    collect([&] { (void)writer.listOwned(); });

    // Retried writes log their pauses.
    test::RecordingSleeper sleeper;
    for (int i = 0; i < 3; ++i) apiRecord->script.push_back(ScriptedHttpClient::reply(503, "busy"));
    collect([&] { Transient::retry(sleeper, "Delete", [&] { writer.deleteEvent("e1"); }); });

    // The token runs out: a refresh that works, then one that is refused, then no network.
    clock.advance(400);
    tokenSession.record()->script.push_back(ScriptedHttpClient::reply(200, R"({"access_token":"AT-two-5d2e"})"));
    apiRecord->script.push_back(ScriptedHttpClient::reply(401, "expired"));
    collect([&] { (void)writer.listOwned(); });
    clock.advance(4000);
    tokenSession.record()->script.push_back(
        ScriptedHttpClient::reply(400, R"({"error":"invalid_grant","error_description":"revoked"})"));
    collect([&] { (void)writer.listOwned(); });
    tokenSession.record()->script.push_back(ScriptedHttpClient::failure(URLError::timedOut, "The request timed out."));
    collect([&] { (void)writer.listOwned(); });

    ASSERT_EQ(texts.size(), 6u);
    EXPECT_FALSE(log.lines().empty());
    std::vector<std::string> seen = log.lines();
    seen.insert(seen.end(), texts.begin(), texts.end());
    for (const auto& line : seen) {
        for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find(verifier), std::string::npos) << line;
        EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
    }
    // The calls did carry them, so the check above means something.
    EXPECT_EQ(test::headerOf(apiRecord->requests.at(0), "Authorization"), "Bearer AT-one-7f3a");
    EXPECT_NE(tokenSession.record()->requests.at(1).body->find("RT-one-91bc"), std::string::npos);
}

}  // namespace
}  // namespace zorvimate
