/*
 * Drives a python script that plays the calendar, mail and login servers for the tests. The
 * constructor makes certificates, starts the script and keeps the ports it reports, from which the
 * URL methods build the addresses for the code under test. The other members of FakeServices
 * mostly wrap command(), which sends one JSON object as a line to the script and reads one line
 * back. State such as calendars, tokens, faults and the request log is kept by the script, so the
 * getters return copies as of the moment they ask.
 */
#include "FakeServices.hpp"

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "TestCertificates.hpp"
#include "core/base/AsciiText.hpp"
#include "core/base/SHA256.hpp"

namespace zorvimate::test {
namespace {

constexpr const char* serviceScript = ZORVIMATE_TEST_SUPPORT_DIR "/fake_services.py";

// These words are part of the command format and have to match what the script expects, as do the
// issuer's words below: Microsoft is "graph" as a service but "microsoft" as an issuer.
const char* name(FakeService service) {
    return service == FakeService::google ? "google" : "graph";
}

const char* name(FakeIssuer issuer) {
    return issuer == FakeIssuer::google ? "google" : "microsoft";
}

// Decodes form-style text, where '+' is a space. A '%' without two hex digits after it stays as it
// is: "a%20b+c%2" becomes "a b c%2".
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // Both digits were checked above, so stoi cannot throw here.
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Header names are compared without regard to case. When a name occurs more than once, the first
// value wins.
std::optional<std::string> FakeRequest::header(std::string_view wanted) const {
    for (const auto& [n, value] : headers)
        if (asciiLowered(n) == asciiLowered(wanted)) return value;
    return std::nullopt;
}

// Splits the raw query first and decodes the pieces afterwards, so an encoded '&' or '=' inside a
// value does not cut it. For "a=1&b", "a" gives "1", "b" gives an empty string and "c" gives none;
// of repeated names the first counts.
std::optional<std::string> FakeRequest::queryValue(std::string_view wanted) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto piece = rest.substr(0, amp);
        const auto eq = piece.find('=');
        // The name is decoded as well, so asking for "$top" also finds "%24top". Only the first
        // '=' separates: "q=a=b" has the value "a=b".
        if (percentDecode(piece.substr(0, eq)) == wanted)
            return eq == std::string_view::npos ? std::string() : percentDecode(piece.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

FakeFault FakeFault::reply(std::string method, std::string path, int status, int count,
                           std::optional<std::string> retryAfter) {
    FakeFault fault;
    fault.method = std::move(method);
    fault.path = std::move(path);
    fault.status = status;
    fault.count = count;
    // Only a missing value leaves the header out; an empty string still sends it, without content.
    if (retryAfter) fault.headers.emplace_back("Retry-After", *retryAfter);
    return fault;
}

FakeFault FakeFault::redirect(std::string method, std::string path, std::string location, int status) {
    // No count is passed, so a redirect gets the default that reply() declares.
    FakeFault fault = reply(std::move(method), std::move(path), status);
    fault.headers.emplace_back("Location", std::move(location));
    return fault;
}

FakeServices::FakeServices() {
    const auto made = makeTestCertificates(dir_.path());
    caFile_ = made.caFile;
    // The order of the ports in the READY line is the contract with the script: google, graph,
    // login, other. startServerScript() throws unless it read all four, so the indexes below are
    // valid.
    auto started = startServerScript(serviceScript,
                                     {"--cert", made.serverCert.string(), "--key", made.serverKey.string()}, 4,
                                     "The fake services");
    process_ = std::move(started.process);
    googlePort_ = started.ports[0];
    graphPort_ = started.ports[1];
    loginPort_ = started.ports[2];
    otherPort_ = started.ports[3];
}

FakeServices::~FakeServices() = default;

std::string FakeServices::origin(int port) const {
    return "https://127.0.0.1:" + std::to_string(port);
}

// This base and graphBase() end with a slash, so that relative paths can be appended directly, as
// graphSendMailUrl() does. gmailOrigin() has none, and its paths bring their own.
std::string FakeServices::googleCalendarBase() const { return origin(googlePort_) + "/calendar/v3/"; }
std::string FakeServices::graphBase() const { return origin(graphPort_) + "/v1.0/"; }
std::string FakeServices::gmailOrigin() const { return origin(googlePort_); }
std::string FakeServices::gmailSendUrl() const { return gmailOrigin() + "/gmail/v1/users/me/messages/send"; }
std::string FakeServices::graphSendMailUrl() const { return graphBase() + "me/sendMail"; }
// Both issuers share the login port and differ only by path.
std::string FakeServices::googleTokenUrl() const { return origin(loginPort_) + "/token"; }
std::string FakeServices::googleAuthorizeUrl() const { return origin(loginPort_) + "/o/oauth2/v2/auth"; }
std::string FakeServices::microsoftTokenUrl() const { return origin(loginPort_) + "/common/oauth2/v2.0/token"; }
std::string FakeServices::microsoftAuthorizeUrl() const {
    return origin(loginPort_) + "/common/oauth2/v2.0/authorize";
}
// Another loopback address than the one origin() uses, so that this server differs from the others
// by host and not just by port.
std::string FakeServices::otherHostOrigin() const { return "https://127.0.0.2:" + std::to_string(otherPort_); }

// Sends one request and returns the "result" of its reply. A reply that is not ok, a missing
// field, invalid JSON, a script that has gone or no answer within 60 seconds all end in an
// exception, so callers need no check of their own.
nlohmann::json FakeServices::command(nlohmann::json request) {
    // Held from the write to the end of the read: replies carry nothing that names their request
    // and are matched by order alone. ChildProcess must not be used from two threads at once
    // either.
    std::lock_guard lock(commandMutex_);
    // dump() without an indent writes a single line and escapes line breaks inside strings, so the
    // newline added here is the only one and marks the end of the request.
    process_->write(request.dump() + "\n");
    const auto reply = nlohmann::json::parse(process_->readLine(std::chrono::seconds(60)));
    if (!reply.at("ok").get<bool>())
        throw std::runtime_error("The fake services refused " + request.at("op").get<std::string>() + ": " +
                                 reply.at("error").get<std::string>());
    return reply.at("result");
}

std::string FakeServices::addCalendar(FakeService service, std::string_view calendarName, std::string_view id,
                                      std::string_view timeZone) {
    return command({{"op", "addCalendar"}, {"service", name(service)}, {"name", calendarName}, {"id", id},
                    {"timeZone", timeZone}})
        .get<std::string>();
}

void FakeServices::deleteCalendar(FakeService service, std::string_view id) {
    command({{"op", "deleteCalendar"}, {"service", name(service)}, {"id", id}});
}

void FakeServices::renameCalendar(FakeService service, std::string_view id, std::string_view calendarName) {
    command({{"op", "renameCalendar"}, {"service", name(service)}, {"id", id}, {"name", calendarName}});
}

void FakeServices::aliasCalendar(std::string_view id, std::string_view alias) {
    command({{"op", "aliasCalendar"}, {"id", id}, {"alias", alias}});
}

// The event goes to the script as given, with no check that its shape fits the service.
// googleEvent() and graphEvent() build the two shapes.
std::string FakeServices::addEvent(FakeService service, std::string_view calendarId, const nlohmann::json& event) {
    return command({{"op", "addEvent"}, {"service", name(service)}, {"calendar", calendarId}, {"event", event}})
        .get<std::string>();
}

void FakeServices::updateEvent(FakeService service, std::string_view calendarId, std::string_view eventId,
                               const nlohmann::json& patch) {
    command({{"op", "updateEvent"},
             {"service", name(service)},
             {"calendar", calendarId},
             {"id", eventId},
             {"patch", patch}});
}

void FakeServices::removeEvent(FakeService service, std::string_view calendarId, std::string_view eventId) {
    command({{"op", "removeEvent"}, {"service", name(service)}, {"calendar", calendarId}, {"id", eventId}});
}

nlohmann::json FakeServices::calendars(FakeService service) {
    return command({{"op", "calendars"}, {"service", name(service)}});
}

nlohmann::json FakeServices::events(FakeService service, std::string_view calendarId, bool includeDeleted) {
    return command({{"op", "events"},
                    {"service", name(service)},
                    {"calendar", calendarId},
                    {"includeDeleted", includeDeleted}});
}

FakeTokens FakeServices::issueTokens(FakeIssuer issuer, std::optional<std::string> scope) {
    nlohmann::json request{{"op", "issueTokens"}, {"issuer", name(issuer)}};
    // Without a scope the key is left out altogether, so the script can tell "not given" from an
    // empty scope.
    if (scope) request["scope"] = *scope;
    const auto result = command(std::move(request));
    // Filled by position with four strings: a changed field order in FakeTokens would still
    // compile and mix up the tokens.
    return {result.at("accessToken").get<std::string>(), result.at("refreshToken").get<std::string>(),
            result.at("idToken").get<std::string>(), result.at("scope").get<std::string>()};
}

// Gets a code straight from the script, without a request to the authorize URL, for tests that
// start at the code exchange. The scope is optional in the same way as in issueTokens().
std::string FakeServices::authorizationCode(FakeIssuer issuer, std::string_view clientId,
                                            std::string_view redirectUri, std::string_view challenge,
                                            std::optional<std::string> scope) {
    nlohmann::json request{{"op", "authorizationCode"},
                           {"issuer", name(issuer)},
                           {"clientId", clientId},
                           {"redirectUri", redirectUri},
                           {"challenge", challenge}};
    if (scope) request["scope"] = *scope;
    return command(std::move(request)).get<std::string>();
}

void FakeServices::expireAccessTokens(FakeIssuer issuer) {
    command({{"op", "expireAccessTokens"}, {"issuer", name(issuer)}});
}

// Names no issuer: the token alone has to tell the script which grant is meant.
void FakeServices::revokeRefreshToken(std::string_view refreshToken) {
    command({{"op", "revokeRefreshToken"}, {"token", refreshToken}});
}

void FakeServices::revokeAll(FakeIssuer issuer) {
    command({{"op", "revokeAll"}, {"issuer", name(issuer)}});
}

void FakeServices::setAccount(FakeIssuer issuer, std::string_view account) {
    command({{"op", "setAccount"}, {"issuer", name(issuer)}, {"account", account}});
}

void FakeServices::setIdTokenClaims(FakeIssuer issuer, const nlohmann::json& claims) {
    command({{"op", "setIdTokenClaims"}, {"issuer", name(issuer)}, {"claims", claims}});
}

// Translates the rule field by field into the script's own keys, some of which differ, such as
// "delay" for delaySeconds and "bomb" for gzipBombBytes. The body passes through SHA256::hexOf
// because dump() throws on strings that are not valid UTF-8, and a fault's body may be any bytes.
int FakeServices::addFault(const FakeFault& fault) {
    // Begins as an array so that a rule without headers sends [] and not null.
    nlohmann::json headers = nlohmann::json::array();
    // Each header becomes a pair such as ["Retry-After", "5"]. Unlike an object, a list of pairs
    // keeps the order and repeated names.
    for (const auto& [n, value] : fault.headers) headers.push_back({n, value});
    return command({{"op", "addFault"},
                    {"fault",
                     {{"method", fault.method},
                      {"path", fault.path},
                      {"count", fault.count},
                      {"skip", fault.skip},
                      {"status", fault.status},
                      {"headers", headers},
                      {"bodyHex", SHA256::hexOf(fault.body)},
                      {"delay", fault.delaySeconds},
                      {"hold", fault.hold},
                      {"drop", fault.drop},
                      {"afterApplying", fault.afterApplying},
                      {"nextLinkOrigin", fault.nextLinkOrigin},
                      {"bomb", fault.gzipBombBytes},
                      {"endless", fault.endless},
                      {"replyPatch", fault.replyPatch},
                      {"repeatPage", fault.repeatPage},
                      {"ignoreQuery", fault.ignoreQuery},
                      {"expireTokens", fault.expireTokens}}}})
        .get<int>();
}

std::vector<int> FakeServices::faultHits() {
    return command({{"op", "faultHits"}}).get<std::vector<int>>();
}

void FakeServices::setPageLimit(FakeService service, int limit) {
    command({{"op", "setPageLimit"}, {"service", name(service)}, {"limit", limit}});
}

// Keeps commandMutex_ until the script answers, so commands from other threads wait meanwhile,
// releaseHeld() among them. The 60 seconds of command() are the upper limit of the wait.
bool FakeServices::awaitHeld(int rule) {
    return command({{"op", "awaitHeld"}, {"index", rule}}).get<bool>();
}

void FakeServices::releaseHeld() {
    command({{"op", "releaseHeld"}});
}

void FakeServices::clearFaults() {
    command({{"op", "clearFaults"}});
}

std::vector<FakeRequest> FakeServices::requests() {
    std::vector<FakeRequest> result;
    // The loop keeps the returned JSON alive until it ends, so the references to its entries stay
    // valid.
    for (const auto& entry : command({{"op", "log"}})) {
        FakeRequest r;
        r.listener = entry.at("listener").get<std::string>();
        r.method = entry.at("method").get<std::string>();
        r.path = entry.at("path").get<std::string>();
        r.query = entry.at("query").get<std::string>();
        // Headers come as [name, value] pairs, the same form addFault() sends, so repeated ones
        // are kept and FakeRequest::header() can pick the first.
        for (const auto& h : entry.at("headers")) r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
        r.body = entry.at("body").get<std::string>();
        r.status = entry.at("status").get<int>();
        r.fault = entry.at("fault").get<int>();
        result.push_back(std::move(r));
    }
    return result;
}

void FakeServices::clearRequests() {
    command({{"op", "clearLog"}});
}

std::vector<SentMail> FakeServices::sentMail() {
    std::vector<SentMail> result;
    for (const auto& m : command({{"op", "mail"}})) {
        // Seven strings filled by position, so this order has to follow the fields of SentMail.
        result.push_back({m.at("service").get<std::string>(), m.at("to").get<std::string>(),
                          m.at("from").get<std::string>(), m.at("subject").get<std::string>(),
                          m.at("body").get<std::string>(), m.at("contentType").get<std::string>(),
                          m.at("raw").get<std::string>()});
    }
    return result;
}

std::map<std::string, int> FakeServices::connections() {
    return command({{"op", "connections"}}).get<std::map<std::string, int>>();
}

// Builds only the JSON and sends nothing; addEvent() does that. The times go in unchanged and
// without a separate time zone field, so an offset has to be part of the text.
nlohmann::json FakeServices::googleEvent(std::string_view summary, std::string_view startDateTime,
                                         std::string_view endDateTime,
                                         const std::map<std::string, std::string>& privateProperties) {
    nlohmann::json event{{"summary", summary},
                         {"start", {{"dateTime", startDateTime}}},
                         {"end", {{"dateTime", endDateTime}}}};
    // Indexing creates the nested objects on the way. Without properties the whole
    // "extendedProperties" key is absent, not empty.
    if (!privateProperties.empty()) event["extendedProperties"]["private"] = privateProperties;
    return event;
}

// Here the time zone is a field beside each time, and start and end share the same one. The
// extension's values are used only when extensionName is not empty.
nlohmann::json FakeServices::graphEvent(std::string_view subject, std::string_view startDateTime,
                                        std::string_view endDateTime, std::string_view timeZone,
                                        std::string_view extensionName,
                                        const std::map<std::string, std::string>& extension) {
    nlohmann::json event{{"subject", subject},
                         {"start", {{"dateTime", startDateTime}, {"timeZone", timeZone}}},
                         {"end", {{"dateTime", endDateTime}, {"timeZone", timeZone}}}};
    if (!extensionName.empty()) {
        nlohmann::json ext{{"@odata.type", "microsoft.graph.openTypeExtension"}, {"extensionName", extensionName}};
        // The entries sit beside the two fixed keys, so one named "extensionName" or "@odata.type"
        // would overwrite it.
        for (const auto& [key, value] : extension) ext[key] = value;
        // The explicit array() makes a list with one entry; plain braces around a single JSON
        // value may be taken as a copy of that value.
        event["extensions"] = nlohmann::json::array({ext});
    }
    return event;
}

}  // namespace zorvimate::test
