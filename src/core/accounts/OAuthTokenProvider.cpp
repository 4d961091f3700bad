/*
 * Answers token requests from the store and calls the token endpoint only when the stored token is
 * close to expiry or was rejected. Both request paths read the set through storedSet and share
 * refreshed, which saves the new set before its access token is handed out. completeSignIn fills
 * the store from a sign-in code, and signOut empties it.
 */
#include "core/accounts/OAuthTokenProvider.hpp"

#include <utility>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/Providers.hpp"
#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

OAuthTokenProvider::OAuthTokenProvider(OAuthConfig config, std::unique_ptr<TokenStore> store, HttpClient& session,
                                       bool requiresCalendarScope, const Clock& clock)
    : config_(std::move(config)),
      store_(std::move(store)),
      session_(session),
      requiresCalendarScope_(requiresCalendarScope),
      clock_(clock) {}

std::string OAuthTokenProvider::label() const {
    const auto def = Providers::def(config_.provider);
    return def ? def->label : config_.provider;
}

std::string OAuthTokenProvider::account() const {
    try {
        const auto tokens = store_->load();
        return tokens ? tokens->account : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

bool OAuthTokenProvider::isSignedIn() const {
    try {
        return store_->load().has_value();
    } catch (const std::exception&) {
        return false;
    }
}

TokenSet OAuthTokenProvider::storedSet() const {
    auto stored = store_->load();
    if (!stored) {
        throw SignInRequiredError(config_.provider,
                                  label() + " is not signed in on this " + std::string(PlatformWords::computer) + " yet");
    }
    return std::move(*stored);
}

std::string OAuthTokenProvider::accessToken(std::stop_token stop) {
    const TokenSet stored = storedSet();
    // The comparison is strict: with 301 seconds left the stored token is returned, with exactly
    // 300, or once expired, it is refreshed.
    if (stored.expiresAt - clock_.now() > std::chrono::duration<double>(refreshMargin)) return stored.accessToken;
    return refreshed(stored, std::move(stop));
}

std::optional<std::string> OAuthTokenProvider::tokenAfterRejection(const std::string& rejected, std::stop_token stop) {
    const TokenSet stored = storedSet();
    if (stored.accessToken != rejected) return stored.accessToken;
    // Returning here lets the service's 401 stand; going on would make OAuth::refresh throw
    // "invalid_grant", which refreshed turns into SignInRequiredError.
    if (!stored.refreshToken || stored.refreshToken->empty()) return std::nullopt;
    return refreshed(stored, std::move(stop));
}

std::string OAuthTokenProvider::refreshed(const TokenSet& stored, std::stop_token stop) {
    try {
        const TokenSet fresh = OAuth::refresh(config_, stored, session_, clock_.now(), std::move(stop));
        // Saved first because the reply may carry a refresh token that replaces the one just sent.
        // If the save throws, the caller gets that error and no token.
        store_->save(fresh);
        return fresh.accessToken;
    } catch (const OAuthError& e) {
        // A set without a refresh token also ends up here, as OAuth::refresh throws this code
        // before sending anything.
        if (e.code() != "invalid_grant") throw;
        throw SignInRequiredError(config_.provider, label() + " sign-in has expired or was revoked: " + e.detail());
    }
}

TokenSet OAuthTokenProvider::completeSignIn(const std::string& code, const std::string& verifier,
                                            std::stop_token stop) {
    TokenSet tokens = OAuth::exchange(config_, code, verifier, session_, clock_.now(), std::move(stop));
    // Checked before the save, so a refused permission leaves an earlier stored set in place. A
    // reply without a scope passes, since tokenCall then fills in the requested scopes.
    if (config_.provider == "google" && requiresCalendarScope_ && !OAuth::hasCalendarScope(tokens.scope)) {
        throw SignInRequiredError(
            "google",
            "Google was not given permission to manage calendars - the tick box for calendars on Google's "
            "permission screen is not ticked by default. Press Sign in again and tick it.");
    }
    store_->save(tokens);
    return tokens;
}

void OAuthTokenProvider::signOut() {
    try {
        store_->clear();
    } catch (const std::exception&) {
        // Signing out must always end signed out in the app; a stale item is
        // replaced by the next sign-in.
    }
}

}  // namespace zorvimate
