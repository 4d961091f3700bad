#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/TokenSet.hpp"
#include "core/base/Errors.hpp"
#include "core/base/WallTime.hpp"
#include "core/net/HttpClient.hpp"

namespace zorvimate {

/// A sign-in or token call failed. `code` is the provider's own error code
/// ("invalid_grant") or one of ours ("state_mismatch", "no_code", "network",
/// "unreadable", "no_token", "no_browser", "cancelled"); `what()` is the code,
/// then ": " and the detail when there is one. Never carries a token or code;
/// each part keeps at most `replyExcerptLength` characters of what a server sent.
class OAuthError : public ZorvimateError {
public:
    OAuthError(const std::string& code, const std::string& detail);
    [[nodiscard]] const std::string& code() const noexcept { return code_; }
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }

private:
    std::string code_;
    std::string detail_;
};

/// One provider's OAuth settings.
struct OAuthConfig {
    /// "outlook" or "google".
    std::string provider;
    std::string authorizeURL;
    std::string tokenURL;
    std::string clientId;
    std::string redirectURI;
    std::vector<std::string> scopes;
    /// Further query items of the authorization URL.
    std::map<std::string, std::string> extraAuthorizeParams;

    friend bool operator==(const OAuthConfig&, const OAuthConfig&) = default;

    /// The redirect URI's scheme: the text before its first ":" (all of it without one).
    [[nodiscard]] std::string callbackScheme() const;
};

/// Where the sign-in services live: https origins without a trailing slash.
/// The published services by default; tests aim them at a local fake.
struct OAuthHosts {
    std::string microsoft = "https://login.microsoftonline.com";
    std::string googleAuthorize = "https://accounts.google.com";
    std::string googleToken = "https://oauth2.googleapis.com";
};

/// The form body of a token call: fields by name, ascending, "name=value"
/// joined with "&". Values are percent-encoded except for letters, marks and
/// digits (any script) and "-._~"; a value that is not UTF-8 is written empty.
class FormBody {
public:
    [[nodiscard]] static std::string encode(const std::map<std::string, std::string>& fields);
};

/// The stateless steps of an OAuth 2.0 sign-in with PKCE for a public client:
/// the two providers' settings, the authorization URL, the redirect reader and
/// the token endpoint calls. Nothing here logs.
class OAuth {
public:
    /// Google's scope for calendars the application creates itself.
    static constexpr std::string_view googleCalendarScope = "https://www.googleapis.com/auth/calendar.app.created";

    [[nodiscard]] static OAuthConfig microsoft(const std::string& clientId, const std::string& bundleId,
                                               const OAuthHosts& hosts = {});
    [[nodiscard]] static OAuthConfig google(const std::string& clientId, const OAuthHosts& hosts = {});

    /// The authorization URL with client_id, response_type, redirect_uri,
    /// scope, state, code_challenge, code_challenge_method, then the extra items by name.
    [[nodiscard]] static std::string authorizeURL(const OAuthConfig& config, const std::string& state,
                                                  const std::string& challenge);
    /// The code from the redirect that ends the web sign-in; throws OAuthError
    /// for a state other than the one sent (checked before anything else the
    /// address carries), a provider error, or no code.
    [[nodiscard]] static std::string parseCallback(const std::string& url, const std::string& state);

    /// Trades a sign-in code for tokens.
    [[nodiscard]] static TokenSet exchange(const OAuthConfig& config, const std::string& code,
                                           const std::string& verifier, HttpClient& session, Instant now,
                                           std::stop_token stop = {});
    /// New tokens for the stored refresh token; keeps what the reply leaves out.
    /// "invalid_grant" without any request when no refresh token is stored.
    [[nodiscard]] static TokenSet refresh(const OAuthConfig& config, const TokenSet& tokens, HttpClient& session,
                                          Instant now, std::stop_token stop = {});
    /// One POST to the token endpoint; the reply's JSON alone decides the outcome.
    [[nodiscard]] static TokenSet tokenCall(const OAuthConfig& config, const std::map<std::string, std::string>& form,
                                            const std::optional<TokenSet>& previous, HttpClient& session,
                                            Instant now, std::stop_token stop = {});

    /// The account name in an ID token's claims ("preferred_username", else
    /// "email", else "upn"); the signature is not checked, as the name is only shown.
    [[nodiscard]] static std::optional<std::string> accountFromIdToken(std::optional<std::string_view> token);
    /// Whether a granted scope text holds the Google calendar scope as one whole word.
    [[nodiscard]] static bool hasCalendarScope(std::optional<std::string_view> scope);
};

}  // namespace zorvimate
