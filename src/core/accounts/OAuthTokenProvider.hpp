#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/accounts/OAuth.hpp"
#include "core/accounts/TokenProvider.hpp"
#include "core/accounts/TokenStore.hpp"
#include "core/base/Clock.hpp"
#include "core/net/HttpClient.hpp"

namespace zorvimate {

/// The token source of one provider's sign-in: hands out the stored access
/// token while more than five minutes of it remain, refreshes it otherwise,
/// and turns a refused refresh into SignInRequiredError. Reads the store
/// afresh on every call and keeps no lock: the app runs one sync at a time.
/// The session and the clock must outlive it.
class OAuthTokenProvider final : public TokenProvider {
public:
    /// Seconds of validity below which the token is refreshed first.
    static constexpr double refreshMargin = 300;

    OAuthTokenProvider(OAuthConfig config, std::unique_ptr<TokenStore> store, HttpClient& session,
                       bool requiresCalendarScope, const Clock& clock);

    [[nodiscard]] std::string provider() const override { return config_.provider; }
    /// The stored set's account; empty when nothing is stored or it cannot be read.
    [[nodiscard]] std::string account() const override;
    /// Whether a set can be loaded.
    [[nodiscard]] bool isSignedIn() const;
    /// Throws SignInRequiredError when nothing is stored or the refresh was
    /// refused; any other failure (network, unreadable reply, secret store)
    /// as it is, leaving the stored set for the next try.
    [[nodiscard]] std::string accessToken(std::stop_token stop) override;
    /// Refreshes the stored set once, however long the rejected token had
    /// left, when a refresh token is stored; hands out the stored token
    /// without a refresh when it is no longer the rejected one (another call
    /// refreshed meanwhile). Absent without a refresh token.
    [[nodiscard]] std::optional<std::string> tokenAfterRejection(const std::string& rejected,
                                                                 std::stop_token stop) override;
    /// Trades the web sign-in's code for tokens and stores them. A Google
    /// calendar sign-in without the calendar permission stores nothing and
    /// throws SignInRequiredError.
    TokenSet completeSignIn(const std::string& code, const std::string& verifier, std::stop_token stop = {});
    /// Removes the stored set; a store failure is ignored.
    void signOut();

    [[nodiscard]] const OAuthConfig& config() const noexcept { return config_; }
    [[nodiscard]] TokenStore& store() const noexcept { return *store_; }

private:
    [[nodiscard]] std::string label() const;
    /// The stored set; SignInRequiredError when there is none.
    [[nodiscard]] TokenSet storedSet() const;
    /// Refreshes the stored set, stores the new one and answers its access
    /// token; a refused refresh becomes SignInRequiredError.
    [[nodiscard]] std::string refreshed(const TokenSet& stored, std::stop_token stop);

    OAuthConfig config_;
    std::unique_ptr<TokenStore> store_;
    HttpClient& session_;
    bool requiresCalendarScope_;
    const Clock& clock_;
};

}  // namespace zorvimate
