#include "core/accounts/OAuth.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/base/AsciiText.hpp"
#include "core/base/Base64.hpp"
#include "core/base/JsonText.hpp"
#include "core/base/TextJoin.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/net/PercentEncoding.hpp"
#include "core/net/UrlParts.hpp"

namespace zorvimate {
namespace {

constexpr double tokenCallTimeout = 60;
// A token endpoint that trickles its reply a byte at a time never trips the
// wait for the next bytes; this bounds the whole call, so a sign-in or a
// pass waiting on a refresh ends in minutes, not days.
constexpr double tokenCallDeadline = 120;
// A token reply is a few hundred bytes; anything near this is not one.
constexpr std::uint64_t tokenReplyLimit = 1024 * 1024;

// "a.b.c" → "c.b.a:/oauthredirect": the reversed client id is the scheme
// Google registers for an installed application.
std::string googleRedirect(const std::string& clientId) {
    const auto parts = nonEmptyPieces(clientId, '.');
    return joined(std::vector<std::string>(parts.rbegin(), parts.rend()), ".") + ":/oauthredirect";
}

// A letter, mark or digit of any script stays as it is in a form value.
bool keepsInForm(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

std::optional<std::string> formValue(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
    const auto length = static_cast<int32_t>(value.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) return std::nullopt;
        if (keepsInForm(c)) {
            out.append(value.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            continue;
        }
        for (int32_t i = start; i < at; ++i) {
            out.push_back('%');
            out.push_back(hex[bytes[i] >> 4]);
            out.push_back(hex[bytes[i] & 0x0F]);
        }
    }
    return out;
}

// The query items of a redirect, in order, names and values decoded; a name
// without "=" has no value. Read by hand: the redirect's custom scheme
// ("c.b.a:/oauthredirect") has no authority, which URL parsers refuse.
std::vector<std::pair<std::string, std::optional<std::string>>> queryItems(std::string_view url) {
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) return items;
    std::string_view query = url.substr(question + 1);
    query = query.substr(0, query.find('#'));
    for (const std::string_view item : nonEmptyPieces(query, '&')) {
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            items.emplace_back(UrlParts::decoded(item), std::nullopt);
        } else {
            items.emplace_back(UrlParts::decoded(item.substr(0, eq)), UrlParts::decoded(item.substr(eq + 1)));
        }
    }
    return items;
}

// The first item of that name: absent when there is none; the inner value absent when it has none.
std::optional<std::optional<std::string>> firstItem(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& items, std::string_view name) {
    for (const auto& [itemName, value] : items) {
        if (itemName == name) return value;
    }
    return std::nullopt;
}

}  // namespace

// Both parts may come from a token endpoint or the sign-in redirect: kept
// short, they cannot fill a log line or an alert.
OAuthError::OAuthError(const std::string& code, const std::string& detail)
    : ZorvimateError(detail.empty() ? replyExcerpt(code) : replyExcerpt(code) + ": " + replyExcerpt(detail)),
      code_(replyExcerpt(code)),
      detail_(replyExcerpt(detail)) {}

std::string OAuthConfig::callbackScheme() const { return redirectURI.substr(0, redirectURI.find(':')); }

std::string FormBody::encode(const std::map<std::string, std::string>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body.push_back('&');
        body += name;
        body.push_back('=');
        body += formValue(value).value_or("");
    }
    return body;
}

OAuthConfig OAuth::microsoft(const std::string& clientId, const std::string& bundleId, const OAuthHosts& hosts) {
    return OAuthConfig{
        "outlook",
        hosts.microsoft + "/common/oauth2/v2.0/authorize",
        hosts.microsoft + "/common/oauth2/v2.0/token",
        clientId,
        "msauth." + bundleId + "://auth",
        {"Calendars.ReadWrite", "User.Read", "offline_access", "openid", "profile"},
        {{"prompt", "select_account"}},
    };
}

OAuthConfig OAuth::google(const std::string& clientId, const OAuthHosts& hosts) {
    return OAuthConfig{
        "google",
        hosts.googleAuthorize + "/o/oauth2/v2/auth",
        hosts.googleToken + "/token",
        clientId,
        googleRedirect(clientId),
        {std::string(googleCalendarScope), "email"},
        {{"access_type", "offline"}, {"prompt", "consent"}},
    };
}

std::string OAuth::authorizeURL(const OAuthConfig& config, const std::string& state, const std::string& challenge) {
    std::vector<std::pair<std::string, std::string>> items = {
        {"client_id", config.clientId},
        {"response_type", "code"},
        {"redirect_uri", config.redirectURI},
        {"scope", joined(config.scopes, " ")},
        {"state", state},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
    };
    for (const auto& [name, value] : config.extraAuthorizeParams) items.emplace_back(name, value);
    const std::string_view base = config.authorizeURL;
    std::string url(base.substr(0, base.find_first_of("?#")));
    for (std::size_t i = 0; i < items.size(); ++i) {
        url += i == 0 ? "?" : "&";
        url += percentEncoded(items[i].first, PercentKeep::queryComponent);
        url += "=";
        url += percentEncoded(items[i].second, PercentKeep::queryComponent);
    }
    return url;
}

std::string OAuth::parseCallback(const std::string& url, const std::string& state) {
    const auto items = queryItems(url);
    // The state first: anyone can open the redirect address, and only a reply
    // that carries our state may end the sign-in, with an error or otherwise.
    const auto returnedState = firstItem(items, "state");
    if (!returnedState || !*returnedState || **returnedState != state) {
        throw OAuthError("state_mismatch", "the sign-in reply did not match the request");
    }
    if (const auto error = firstItem(items, "error"); error && *error) {
        throw OAuthError(**error, firstItem(items, "error_description").value_or(std::nullopt).value_or(""));
    }
    const auto code = firstItem(items, "code");
    if (!code || !*code || (*code)->empty()) throw OAuthError("no_code", "the sign-in reply carried no code");
    return **code;
}

TokenSet OAuth::exchange(const OAuthConfig& config, const std::string& code, const std::string& verifier,
                         HttpClient& session, Instant now, std::stop_token stop) {
    return tokenCall(config,
                     {{"client_id", config.clientId},
                      {"grant_type", "authorization_code"},
                      {"code", code},
                      {"redirect_uri", config.redirectURI},
                      {"code_verifier", verifier}},
                     std::nullopt, session, now, std::move(stop));
}

TokenSet OAuth::refresh(const OAuthConfig& config, const TokenSet& tokens, HttpClient& session, Instant now,
                        std::stop_token stop) {
    if (!tokens.refreshToken || tokens.refreshToken->empty()) {
        throw OAuthError("invalid_grant", "no refresh token stored");
    }
    std::map<std::string, std::string> form = {
        {"client_id", config.clientId},
        {"grant_type", "refresh_token"},
        {"refresh_token", *tokens.refreshToken},
    };
    // Microsoft wants the scopes again on a refresh; Google refuses them.
    if (config.provider == "outlook") form["scope"] = joined(config.scopes, " ");
    return tokenCall(config, form, tokens, session, now, std::move(stop));
}

TokenSet OAuth::tokenCall(const OAuthConfig& config, const std::map<std::string, std::string>& form,
                          const std::optional<TokenSet>& previous, HttpClient& session, Instant now,
                          std::stop_token stop) {
    HttpRequest request;
    request.method = "POST";
    request.url = config.tokenURL;
    request.timeoutInterval = tokenCallTimeout;
    request.deadline = tokenCallDeadline;
    request.maxBodyBytes = tokenReplyLimit;
    // A refresh under way when the program stops keeps the writes' short
    // grace: its answer may carry a new refresh token that replaces the one
    // sent, and a service that answers promptly is heard before the quit.
    request.stopGrace = HttpRequest::writeStopGrace;
    // The body carries the code, verifier or refresh token: never to another address.
    request.followRedirects = false;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = FormBody::encode(form);

    const HttpResponse response = session.send(request, std::move(stop));
    if (response.error) throw OAuthError("network", response.error->description);
    const std::string status = std::to_string(response.statusCode);

    const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        throw OAuthError("unreadable", "HTTP " + status + ": the token reply could not be read");
    }
    if (const auto error = textMember(reply, "error")) {
        throw OAuthError(*error, textMember(reply, "error_description").value_or(""));
    }
    const auto accessToken = textMember(reply, "access_token");
    if (!accessToken) throw OAuthError("no_token", "HTTP " + status + ": no access token in the reply");

    TokenSet tokens;
    tokens.accessToken = *accessToken;
    const auto expiresIn = reply.find("expires_in");
    const double seconds = expiresIn != reply.end() && expiresIn->is_number() ? expiresIn->get<double>() : 3600.0;
    tokens.expiresAt = now + std::chrono::duration<double>(seconds);
    tokens.refreshToken = textMember(reply, "refresh_token");
    if (!tokens.refreshToken && previous) tokens.refreshToken = previous->refreshToken;
    tokens.scope = textMember(reply, "scope").value_or(previous ? previous->scope : joined(config.scopes, " "));
    auto account = accountFromIdToken(textMember(reply, "id_token"));
    tokens.account = account ? *account : previous ? previous->account : std::string();
    return tokens;
}

std::optional<std::string> OAuth::accountFromIdToken(std::optional<std::string_view> token) {
    if (!token) return std::nullopt;
    const auto parts = nonEmptyPieces(*token, '.');
    if (parts.size() < 2) return std::nullopt;
    std::string claims(parts[1]);
    std::replace(claims.begin(), claims.end(), '-', '+');
    std::replace(claims.begin(), claims.end(), '_', '/');
    while (claims.size() % 4 != 0) claims.push_back('=');
    const auto bytes = Base64::decode(claims);
    if (!bytes) return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(*bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    for (const char* name : {"preferred_username", "email"}) {
        if (auto text = textMember(json, name)) return text;
    }
    return textMember(json, "upn");
}

bool OAuth::hasCalendarScope(std::optional<std::string_view> scope) {
    if (!scope) return false;
    const auto granted = nonEmptyPieces(*scope, ' ');
    return std::find(granted.begin(), granted.end(), googleCalendarScope) != granted.end();
}

}  // namespace zorvimate
