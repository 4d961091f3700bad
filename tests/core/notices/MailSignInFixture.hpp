#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/accounts/KeychainTokenStore.hpp"
#include "core/accounts/OAuthTokenProvider.hpp"
#include "core/accounts/TokenSet.hpp"
#include "core/base/Clock.hpp"
#include "core/base/KeychainStore.hpp"
#include "core/edition/MemoryKeychainStore.hpp"
#include "core/net/HttpClient.hpp"
#include "core/notices/GoogleMail.hpp"
#include "core/notices/GraphMail.hpp"
#include "support/FakeServices.hpp"

namespace zorvimate::test {

/// The client id the fake binds the refresh tokens of `issueTokens` to.
inline constexpr const char* fakeClientId = "test-client";

/// The sign-in hosts of the fake: both providers' token and authorize
/// endpoints live on its login listener.
inline OAuthHosts fakeLoginHosts(FakeServices& fake) {
    std::string token = fake.googleTokenUrl();
    const std::string origin = token.substr(0, token.size() - std::string("/token").size());
    return OAuthHosts{origin, origin, origin};
}

/// A stored mail sign-in as the app keeps it: the token set in the secret
/// store under "<provider>-mail", handed out by the real token provider,
/// which refreshes it at the fake's token endpoint over `session` (the app
/// shares one session between token calls and sends). `expiresIn` below five
/// minutes makes the first send refresh first.
class MailSignIn {
public:
    MailSignIn(FakeServices& fake, FakeIssuer issuer, const FakeTokens& tokens, HttpClient& session,
               double expiresIn = 3599)
        : clock_(KeychainStore::fromReferenceSeconds(800'000'000)) {
        const bool google = issuer == FakeIssuer::google;
        OAuthConfig config = google ? GoogleMail::config(fakeClientId, std::nullopt, fakeLoginHosts(fake))
                                    : GraphMail::config(fakeClientId, "com.example.zorvimate", std::nullopt,
                                                        fakeLoginHosts(fake));
        auto store = std::make_unique<KeychainTokenStore>(keychain_, config.provider + "-mail");
        store->save(TokenSet{tokens.accessToken, tokens.refreshToken,
                             clock_.now() + std::chrono::duration<double>(expiresIn), tokens.scope,
                             "me@example.test"});
        provider_ = std::make_unique<OAuthTokenProvider>(std::move(config), std::move(store), session, false,
                                                         clock_);
    }

    [[nodiscard]] OAuthTokenProvider& provider() { return *provider_; }
    /// The granted scopes of the stored set, as the app hands them to Gmail sends.
    [[nodiscard]] std::string grantedScope() { return provider_->store().load().value().scope; }

private:
    MemoryKeychainStore keychain_;
    FixedClock clock_;
    std::unique_ptr<OAuthTokenProvider> provider_;
};

}  // namespace zorvimate::test
