#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.hpp"
#include "TempDir.hpp"

namespace zorvimate::test {

/// Which calendar service a calendar or event lives in.
enum class FakeService { google, graph };
/// Which sign-in service issued a token or a code.
enum class FakeIssuer { google, microsoft };

/// One request as the fake received it, in arrival order. A request is logged
/// before its reply goes out, so a client that has its reply finds it here.
struct FakeRequest {
    /// The listener that took it: "google", "graph", "login" or "other".
    std::string listener;
    std::string method;
    /// The path exactly as sent (still percent-encoded).
    std::string path;
    /// The raw query text after "?", empty when there was none.
    std::string query;
    /// Header fields as sent, in order (Authorization included).
    std::vector<std::pair<std::string, std::string>> headers;
    /// The request body (invalid UTF-8 replaced).
    std::string body;
    /// The status answered; 0 when the connection was dropped instead.
    int status = 0;
    /// The index of the scripted fault that fired, or -1.
    int fault = -1;

    /// The first header field of the name, in any letter case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    /// The first value of a query parameter, decoded ("+" as a space).
    [[nodiscard]] std::optional<std::string> queryValue(std::string_view name) const;
};

/// A scripted answer for matching requests. Rules are tried in the order they
/// were added; the first live one whose method and path match fires.
struct FakeFault {
    /// "GET", "POST", ... or "*" for any method.
    std::string method = "*";
    /// A regular expression (Python syntax) searched in the raw request path,
    /// without the query: "/events$" matches creates, "/events/[^/]+$" an event.
    std::string path;
    /// How many requests it answers; 0 means every matching request.
    int count = 1;
    /// Matching requests let through untouched before it starts firing.
    int skip = 0;
    /// The status to answer (any, 3xx included); 0 leaves the real answer.
    int status = 0;
    /// Header fields of the scripted answer (Retry-After, Location, Content-Type...).
    std::vector<std::pair<std::string, std::string>> headers;
    /// The scripted body, any bytes (not JSON, not UTF-8...). Sent as
    /// application/json unless `headers` name a Content-Type.
    std::string body;
    /// Seconds to wait before answering (real time: keep it short, or use it
    /// to hold a request while the client cancels).
    double delaySeconds = 0;
    /// Holds the request unanswered until `releaseHeld()`, so a test can act
    /// while a client waits for its answer, however slow the machine.
    bool hold = false;
    /// Closes the connection instead of answering.
    bool drop = false;
    /// Lets the request change the fake's state first, then answers with the
    /// scripted status or drops: "the write happened, the reply was lost".
    bool afterApplying = false;
    /// Graph listings: the "@odata.nextLink" goes to this origin instead (for
    /// example `otherHostOrigin()`); a page without one gets one.
    std::string nextLinkOrigin;
    /// Answers with this many bytes of JSON-looking text, gzip-compressed
    /// (a few kilobytes on the wire); 0 sends none.
    std::uint64_t gzipBombBytes = 0;
    /// Answers with a chunked body that never ends.
    bool endless = false;
    /// Top-level members set on the real JSON answer (a null removes one):
    /// a listing page with a broken link, no "items", or items of the wrong kind.
    nlohmann::json replyPatch = nlohmann::json::object();
    /// Listings: the page names itself as the next one (Graph: its own URL as
    /// "@odata.nextLink"; Google: a "nextPageToken" that serves it again).
    bool repeatPage = false;
    /// Query parameters the fake acts as if it never got: a service that
    /// ignores a filter ("privateExtendedProperty").
    std::vector<std::string> ignoreQuery;
    /// Before answering, every access token of the issuer of the request's
    /// bearer token stops working (refreshing still works): a token the
    /// service revoked early, in the middle of a pass. With no status, the
    /// request itself then gets the service's 401.
    bool expireTokens = false;

    /// `count` answers of the status, with a Retry-After text when given
    /// (seconds, an HTTP date or garbage, sent exactly as written).
    static FakeFault reply(std::string method, std::string path, int status, int count = 1,
                           std::optional<std::string> retryAfter = std::nullopt);
    /// A redirect (status 3xx) to the location.
    static FakeFault redirect(std::string method, std::string path, std::string location, int status = 302);
};

/// A token set the fake accepts, as a token endpoint would hand it out.
struct FakeTokens {
    std::string accessToken;
    std::string refreshToken;
    std::string idToken;
    std::string scope;
};

/// One mail the fake accepted through Graph's sendMail or Gmail's send.
struct SentMail {
    /// "graph" or "gmail".
    std::string service;
    std::string to;
    std::string from;
    /// Decoded (a Gmail encoded-word subject comes back as text).
    std::string subject;
    /// Decoded (Gmail's base64 body as text).
    std::string body;
    /// "text" / "Text" / "html" for Graph, the MIME type for Gmail.
    std::string contentType;
    /// Gmail: the whole RFC 2822 message after base64url decoding. Graph: the request JSON.
    std::string raw;
};

/// A local fake of the Google Calendar v3 API, Microsoft Graph v1.0 calendars,
/// both OAuth token and authorize endpoints, Gmail send and Graph sendMail,
/// over TLS on 127.0.0.1 with a certificate authority made at test time. Runs
/// tests/support/fake_services.py with python3 and stops it when destroyed;
/// all state lives in that process and is reached through the methods here,
/// which block until the fake has answered. One fake per test (or fixture).
///
/// Addresses: each service has its own port, as each has its own host in
/// production. Point the writers' configuration at `googleCalendarBase()`,
/// `graphBase()`, the token and authorize URLs, and trust `caFile()`. Every
/// listener answers every route; `otherHostOrigin()` (127.0.0.2) serves for
/// links and redirects that must count as another host.
///
/// Sign-in: codes come from the authorize URLs (a GET with client_id,
/// response_type=code, redirect_uri, scope, state, code_challenge and
/// code_challenge_method=S256 answers 302 to redirect_uri?code=...&state=...)
/// or from `authorizationCode`. The token endpoints take form bodies:
/// authorization_code (code used once, same client and redirect_uri, the
/// verifier's S256 must equal the challenge) and refresh_token (unknown or
/// revoked: 400 invalid_grant). Replies carry access_token, expires_in 3599,
/// scope, token_type and, for "openid" scopes, an unsigned id_token whose
/// claims hold the account (Google: "email"; Microsoft: "preferred_username");
/// Google adds "openid" when "email" is asked for. Microsoft sends a new
/// refresh token with each refresh (the old one stays good) and an id_token;
/// Google sends neither on refresh. Microsoft refresh tokens hold "*+/=!", so
/// a form body that does not escape them fails. `issueTokens` skips the dance.
///
/// Bearer check on every API call: a missing, unknown, expired, revoked or
/// other-issuer token gets 401 in the service's error shape (with a
/// WWW-Authenticate field); a token without the scope gets 403 (Google:
/// insufficientPermissions and ACCESS_TOKEN_SCOPE_INSUFFICIENT; Graph:
/// ErrorAccessDenied). Scopes: Google calendar calls need ".../auth/calendar..."
/// (calendar.app.created will do), Gmail ".../gmail.send..."; Graph calendar
/// calls need Calendars.ReadWrite, sendMail needs Mail.Send.
///
/// Google Calendar v3 (under /calendar/v3/): users/me/calendarList (list,
/// maxResults/pageToken), calendars (insert; get and delete, 404 once gone),
/// calendars/{id}/events: list with timeMin/timeMax (RFC 3339 with offset),
/// privateExtendedProperty and sharedExtendedProperty (each "key=value", all
/// must hold), showDeleted (deleted events show with status "cancelled"),
/// maxResults (default 250, at most 2500) and pageToken; nextPageToken values
/// always hold "+", "/" and "=", and a token that arrives mangled is a 400.
/// singleEvents and orderBy are accepted and change nothing: recurrence is
/// stored, never expanded. insert (an "id" may be given; taken: 409), get, PUT
/// (replaces the whole event, extendedProperties included), PATCH (merges
/// objects, null removes), DELETE (204, then the id answers 410 to everything).
/// Events are checked as the service checks them: start and end both date or
/// both dateTime, a dateTime without offset needs a timeZone, end not before start.
///
/// Microsoft Graph v1.0 (under /v1.0/): me/calendars (list with $select, $top
/// default 10, $skip; create: 201, a taken name is 409; get with $select;
/// delete), me/calendars/{id}/events: list with $select, $top (default 10),
/// $skip, $expand=extensions or extensions($filter=id eq 'name'), and $filter=
/// Extensions/any(f:f/id eq 'name'); other $filter texts are a 400. Pages end
/// with an absolute "@odata.nextLink" on the serving listener. Create (201;
/// "extensions" of @odata.type microsoft.graph.openTypeExtension with an
/// extensionName are stored), get, PATCH (extensions in a PATCH are ignored),
/// DELETE (204); gone ids answer 404 ErrorItemNotFound. Times are stored as
/// sent and shown in the zone of `Prefer: outlook.timezone="Zone"` (with a
/// Preference-Applied field), else UTC, as "2024-05-01T08:00:00.0000000";
/// all-day events keep their wall dates. An unknown time zone is a 400
/// TimeZoneNotSupportedException. `aliasCalendar` gives a calendar another id
/// form: requests with either id reach it, answers carry the first.
///
/// Mail: POST /v1.0/me/sendMail answers 202 and records message.subject,
/// body and toRecipients; POST /gmail/v1/users/me/messages/send decodes the
/// base64url "raw" (other alphabets are a 400), needs a To header, records the
/// message and answers {"id","threadId","labelIds"}.
///
/// Bodies sent to the APIs must be JSON with Content-Type application/json
/// (else 415); bodies to the token endpoints must be form-encoded.
class FakeServices {
public:
    /// Makes the certificates and starts the fake; throws std::runtime_error
    /// when openssl or python3 fail or the fake does not come up.
    FakeServices();
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    // ---- addresses ----
    /// https://127.0.0.1:<port>/calendar/v3/
    [[nodiscard]] std::string googleCalendarBase() const;
    /// https://127.0.0.1:<port>/v1.0/
    [[nodiscard]] std::string graphBase() const;
    /// https://127.0.0.1:<port>, the Gmail API endpoint (the send path is
    /// /gmail/v1/users/me/messages/send under it).
    [[nodiscard]] std::string gmailOrigin() const;
    [[nodiscard]] std::string gmailSendUrl() const;
    [[nodiscard]] std::string graphSendMailUrl() const;
    /// https://127.0.0.1:<port>/token
    [[nodiscard]] std::string googleTokenUrl() const;
    /// https://127.0.0.1:<port>/o/oauth2/v2/auth
    [[nodiscard]] std::string googleAuthorizeUrl() const;
    /// https://127.0.0.1:<port>/common/oauth2/v2.0/token
    [[nodiscard]] std::string microsoftTokenUrl() const;
    /// https://127.0.0.1:<port>/common/oauth2/v2.0/authorize
    [[nodiscard]] std::string microsoftAuthorizeUrl() const;
    /// https://127.0.0.2:<port>: every route again, on another host.
    [[nodiscard]] std::string otherHostOrigin() const;
    /// The PEM file of the authority that signed the fake's certificate.
    [[nodiscard]] const std::filesystem::path& caFile() const { return caFile_; }

    // ---- seeding and changing state as a person or another program would ----
    /// Adds a calendar and answers its id (made up when `id` is empty).
    std::string addCalendar(FakeService service, std::string_view name, std::string_view id = {},
                            std::string_view timeZone = "UTC");
    /// Deletes a calendar with everything in it, as its owner would.
    void deleteCalendar(FakeService service, std::string_view id);
    void renameCalendar(FakeService service, std::string_view id, std::string_view name);
    /// Graph: the calendar also answers to `alias`; replies keep its own id.
    void aliasCalendar(std::string_view id, std::string_view alias);
    /// Adds an event in the service's own shape (the request body a client
    /// would POST, see `googleEvent` and `graphEvent`) and answers its id.
    std::string addEvent(FakeService service, std::string_view calendarId, const nlohmann::json& event);
    /// Changes an event in place as a person would (Google: a merge patch;
    /// Graph: top-level fields replaced).
    void updateEvent(FakeService service, std::string_view calendarId, std::string_view eventId,
                     const nlohmann::json& patch);
    /// Deletes an event as a person would (Google keeps a tombstone answering 410).
    void removeEvent(FakeService service, std::string_view calendarId, std::string_view eventId);

    // ---- reading state ----
    /// The calendars: [{"id","name","timeZone","isDefault"}].
    [[nodiscard]] nlohmann::json calendars(FakeService service);
    /// The events of a calendar as stored, oldest first. Google events are the
    /// full resources (extendedProperties included); Graph events carry their
    /// "extensions" and their times in the zones they were written in.
    [[nodiscard]] nlohmann::json events(FakeService service, std::string_view calendarId,
                                        bool includeDeleted = false);

    // ---- sign-in ----
    /// A token set valid from now on, as if a sign-in had just completed.
    /// The scope defaults to every scope the fake knows for that issuer.
    FakeTokens issueTokens(FakeIssuer issuer, std::optional<std::string> scope = std::nullopt);
    /// An authorization code bound to a client, redirect URI and PKCE challenge.
    std::string authorizationCode(FakeIssuer issuer, std::string_view clientId, std::string_view redirectUri,
                                  std::string_view challenge, std::optional<std::string> scope = std::nullopt);
    /// Every access token issued so far answers 401 from now on; refreshing works.
    void expireAccessTokens(FakeIssuer issuer);
    /// The refresh token and the access tokens got from it stop working.
    void revokeRefreshToken(std::string_view refreshToken);
    /// Every token of the issuer stops working.
    void revokeAll(FakeIssuer issuer);
    /// The account later ID tokens name.
    void setAccount(FakeIssuer issuer, std::string_view account);
    /// Claims set over (a null value removes) the ID token's own, from now on.
    void setIdTokenClaims(FakeIssuer issuer, const nlohmann::json& claims);

    /// The most entries one listing page of the service holds from now on,
    /// whatever the client asks for (the services may answer with fewer); 0
    /// gives pages of the size asked for again.
    void setPageLimit(FakeService service, int limit);

    // ---- faults, log, mail ----
    /// Adds a rule and answers its index.
    int addFault(const FakeFault& fault);
    /// How many requests each rule has answered, by index.
    [[nodiscard]] std::vector<int> faultHits();
    /// Waits until the rule (one with `hold`) holds a request; false when
    /// none came within 45 seconds.
    [[nodiscard]] bool awaitHeld(int rule);
    /// Lets every held request go on to its answer.
    void releaseHeld();
    /// Removes every rule, releasing what they hold.
    void clearFaults();
    [[nodiscard]] std::vector<FakeRequest> requests();
    void clearRequests();
    [[nodiscard]] std::vector<SentMail> sentMail();
    /// TLS connections accepted so far, by listener name.
    [[nodiscard]] std::map<std::string, int> connections();

    // ---- event shapes for seeding ----
    /// A timed Google event body; `privateProperties` become
    /// extendedProperties.private (empty: none, a foreign event).
    static nlohmann::json googleEvent(std::string_view summary, std::string_view startDateTime,
                                      std::string_view endDateTime,
                                      const std::map<std::string, std::string>& privateProperties = {});
    /// A timed Graph event body with wall times in `timeZone`; `extension`
    /// becomes one open extension named `extensionName` (none when empty).
    static nlohmann::json graphEvent(std::string_view subject, std::string_view startDateTime,
                                     std::string_view endDateTime, std::string_view timeZone,
                                     std::string_view extensionName = {},
                                     const std::map<std::string, std::string>& extension = {});

private:
    nlohmann::json command(nlohmann::json request);
    [[nodiscard]] std::string origin(int port) const;

    TempDir dir_;
    std::filesystem::path caFile_;
    std::unique_ptr<ChildProcess> process_;
    // Commands and their replies share one pipe; one at a time.
    std::mutex commandMutex_;
    int googlePort_ = 0;
    int graphPort_ = 0;
    int loginPort_ = 0;
    int otherPort_ = 0;
};

}  // namespace zorvimate::test
