// The writer, sign-in and mail tests lean on the fake services answering as
// documented in FakeServices.hpp; these cases pin that down through the real
// URLSession over TLS, so a broken fake shows up here rather than as a puzzling
// writer failure.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/Base64.hpp"
#include "core/net/HttpClient.hpp"
#include "core/net/URLSession.hpp"
#include "support/FakeServices.hpp"

namespace zorvimate::test {
namespace {

// The program's own HTTP client, trusting the fake's authority.
URLSessionConfiguration trusting(const std::filesystem::path& caFile) {
    // Both time limits are set, so a fake that stops answering ends in a failed request after 20
    // rather than in a test run that hangs.
    URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 20;
    configuration.timeoutIntervalForResource = 20;
    configuration.caFile = caFile;
    return configuration;
}

// Builds a request for the API endpoints. An empty token leaves the Authorization header out
// altogether, which the "no token" case and the authorize request rely on. A body and its
// Content-Type are added only when json holds a value, so a GET or DELETE goes out with neither.
HttpRequest call(std::string method, std::string url, const std::string& token,
                 std::optional<nlohmann::json> json = std::nullopt,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    // The caller's headers go in first and the standard ones are appended after them. Nothing is
    // merged, so passing Authorization or Accept in headers as well would send that header twice.
    request.headers = std::move(headers);
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.headers.emplace_back("Accept", "application/json");
    if (json) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = json->dump();
    }
    return request;
}

// Percent-encodes one URL component, leaving only letters, digits and "-._~" as they are. "/", "?"
// and "&" are encoded too, so it must be given a single id or value and not a whole URL.
std::string escaped(std::string_view text) {
    std::string out;
    // The bytes are read as unsigned char because std::isalnum is undefined for negative values,
    // and a negative c >> 4 would index before the start of digits. UTF-8 text is encoded byte by
    // byte.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += '%';
            // The high four bits give the first digit and the low four the second: "=" is 0x3D, so
            // 3 and 13 pick "3" and "D", giving "%3D".
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// With exceptions turned off, a body that is not JSON yields a discarded value instead of throwing
// here. A later at() or value() on it then throws, which GoogleTest reports as a failure of the
// test that asked.
nlohmann::json parsed(const HttpResponse& response) {
    return nlohmann::json::parse(response.body, nullptr, false);
}

// GoogleTest builds a new fixture for each TEST_F, so each test starts with its own FakeServices,
// client and tokens. Tests prepare and inspect data by calling fake directly, and send the
// requests under test through client.
class FakeServicesTest : public ::testing::Test {
protected:
    // This must stay the first member: the initializers below call fake.caFile() and
    // fake.issueTokens(), and members are built in the order they are declared. Destruction runs
    // backwards, so the client is gone before the fake it talks to.
    FakeServices fake;
    URLSession client{trusting(fake.caFile())};
    // Tokens issued without a scope argument are good for the calendar calls and, at Google, for
    // sending mail as well. Tests that need a narrower grant pass the scope as a second argument.
    FakeTokens google = fake.issueTokens(FakeIssuer::google);
    FakeTokens microsoft = fake.issueTokens(FakeIssuer::microsoft);

    // The base already ends in a slash. The calendar id is escaped because Google ids contain "@",
    // which becomes "%40" in the path.
    std::string googleEvents(const std::string& calendar) {
        return fake.googleCalendarBase() + "calendars/" + escaped(calendar) + "/events";
    }
    std::string graphEvents(const std::string& calendar) {
        return fake.graphBase() + "me/calendars/" + escaped(calendar) + "/events";
    }
};

TEST_F(FakeServicesTest, GoogleListingFiltersOnPrivatePropertiesAndPagesWithTokensThatNeedEscaping) {
    const auto cal = fake.addCalendar(FakeService::google, "Roster");
    // Five owned events, one a day from 1 to 5 March. The date is put together as "2026-03-0" plus
    // i + 1, which stays a valid day only while i + 1 is a single digit.
    for (int i = 0; i < 5; ++i) {
        fake.addEvent(FakeService::google, cal,
                      FakeServices::googleEvent("Owned " + std::to_string(i), "2026-03-0" + std::to_string(i + 1) + "T08:00:00+01:00",
                                                "2026-03-0" + std::to_string(i + 1) + "T09:00:00+01:00",
                                                {{"lumbrix_owned", "true"}, {"lumbrix_uid", "u" + std::to_string(i)}}));
    }
    // Carries no private properties, so the listings that filter on lumbrix_owned must leave it
    // out, while the plain time window further down must return it.
    fake.addEvent(FakeService::google, cal,
                  FakeServices::googleEvent("Dentist", "2026-03-02T10:00:00Z", "2026-03-02T11:00:00Z"));
    // This one does match the property filter, so only its deletion can keep it out of the first
    // listing.
    const auto deleted = fake.addEvent(
        FakeService::google, cal,
        FakeServices::googleEvent("Gone", "2026-03-03T10:00:00Z", "2026-03-03T11:00:00Z", {{"lumbrix_owned", "true"}}));
    fake.removeEvent(FakeService::google, cal, deleted);

    // The filter is itself a name=value pair inside a query value, so its inner "=" is written as
    // %3D. Five live events match, and with maxResults=2 they arrive as pages of 2, 2 and 1.
    const std::string first = googleEvents(cal) + "?privateExtendedProperty=lumbrix_owned%3Dtrue&maxResults=2&showDeleted=false";
    std::vector<std::string> summaries;
    std::string url = first;
    std::set<std::string> tokens;
    // The limit of ten pages ends the loop even if the fake kept handing out tokens; the checks on
    // summaries and tokens after the loop would then fail.
    for (int page = 0; page < 10; ++page) {
        const auto response = client.send(call("GET", url, google.accessToken));
        // ASSERT rather than EXPECT, because an error body has no "items" and the at() below would
        // throw before the response text was shown.
        ASSERT_EQ(response.statusCode, 200) << response.body;
        const auto body = parsed(response);
        for (const auto& item : body.at("items")) summaries.push_back(item.at("summary").get<std::string>());
        if (!body.contains("nextPageToken")) break;
        const auto token = body.at("nextPageToken").get<std::string>();
        // The token has to hold all three characters that change or lose their meaning when left
        // unescaped in a query, or the unescaped request after the loop would prove nothing.
        EXPECT_NE(token.find_first_of("+"), std::string::npos);
        EXPECT_NE(token.find_first_of("/"), std::string::npos);
        EXPECT_NE(token.find_first_of("="), std::string::npos);
        tokens.insert(token);
        // Built from first and not from the previous url, so the filter and page size are repeated
        // while only one pageToken is present at a time.
        url = first + "&pageToken=" + escaped(token);
    }
    EXPECT_EQ(summaries, (std::vector<std::string>{"Owned 0", "Owned 1", "Owned 2", "Owned 3", "Owned 4"}));
    // Three pages give two tokens, since the last page has none. Collecting them in a set also
    // shows that the two differ.
    EXPECT_EQ(tokens.size(), 2u);

    // A token sent without escaping arrives changed ("+" reads as a space) and is refused.
    const auto raw = client.send(call("GET", first + "&pageToken=" + *tokens.begin(), google.accessToken));
    EXPECT_EQ(raw.statusCode, 400);

    // showDeleted brings the tombstone back as "cancelled"; timeMin/timeMax cut by time.
    const auto withDeleted = parsed(client.send(
        call("GET", googleEvents(cal) + "?privateExtendedProperty=lumbrix_owned%3Dtrue&showDeleted=true", google.accessToken)));
    // The five live owned events plus the deleted one; the dentist lacks the property. The
    // tombstone is last although it starts on 3 March, before "Owned 3" and "Owned 4", so the
    // listing is not sorted by start time.
    EXPECT_EQ(withDeleted.at("items").size(), 6u);
    EXPECT_EQ(withDeleted.at("items").back().at("status"), "cancelled");
    // The window covers 2 March in UTC, with one bound written with "Z" and the other with
    // "+00:00", whose plus sign needs escaping. "Owned 1" starts at 08:00+01:00, which is 07:00
    // UTC on that day; "Owned 2" starts at 07:00 UTC on 3 March and falls outside.
    const auto window = parsed(client.send(call(
        "GET", googleEvents(cal) + "?timeMin=" + escaped("2026-03-02T00:00:00Z") + "&timeMax=" + escaped("2026-03-03T00:00:00+00:00"),
        google.accessToken)));
    std::vector<std::string> inWindow;
    for (const auto& item : window.at("items")) inWindow.push_back(item.at("summary").get<std::string>());
    EXPECT_EQ(inWindow, (std::vector<std::string>{"Owned 1", "Dentist"}));
}

TEST_F(FakeServicesTest, GoogleEventsAreWrittenReplacedAndDeletedWithTombstones) {
    // The calendar is created over HTTP here, not through fake.addCalendar(), so its id comes from
    // the service's answer. Google answers 200 to a creation, where Graph answers 201.
    const auto created = client.send(call("POST", fake.googleCalendarBase() + "calendars", google.accessToken,
                                          nlohmann::json{{"summary", "Zorvimate"}}));
    ASSERT_EQ(created.statusCode, 200) << created.body;
    const auto cal = parsed(created).at("id").get<std::string>();
    EXPECT_NE(cal.find('@'), std::string::npos);

    // Kept const because it is sent again later: copied for the replacement, used for the PUT to
    // the deleted event and for the POST to the deleted calendar.
    const nlohmann::json body{{"summary", "Flight"},
                              {"start", {{"dateTime", "2026-04-01T08:00:00+02:00"}}},
                              {"end", {{"dateTime", "2026-04-01T10:00:00+02:00"}}},
                              {"extendedProperties", {{"private", {{"lumbrix_owned", "true"}, {"lumbrix_uid", "a"}, {"lumbrix_hash", "111111111111"}}}}}};
    const auto inserted = client.send(call("POST", googleEvents(cal), google.accessToken, body));
    ASSERT_EQ(inserted.statusCode, 200) << inserted.body;
    const auto id = parsed(inserted).at("id").get<std::string>();

    // A PUT carries the whole event, so the replacement starts as a full copy of body and changes
    // two fields in it.
    auto replaced = body;
    replaced["summary"] = "Flight (moved)";
    replaced["extendedProperties"]["private"]["lumbrix_hash"] = "222222222222";
    EXPECT_EQ(client.send(call("PUT", googleEvents(cal) + "/" + escaped(id), google.accessToken, replaced)).statusCode, 200);
    // Reads the fake's own store rather than asking over HTTP, so it shows what was really kept. A
    // size of 1 means the PUT replaced the event and did not add a second one.
    auto stored = fake.events(FakeService::google, cal);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("summary"), "Flight (moved)");
    EXPECT_EQ(stored[0]["extendedProperties"]["private"]["lumbrix_hash"], "222222222222");

    // A PATCH merges: the private properties not named stay, a null removes one.
    const nlohmann::json patch{{"extendedProperties", {{"private", {{"lumbrix_hash", nullptr}, {"note", "n"}}}}}};
    const auto patched = client.send(call("PATCH", googleEvents(cal) + "/" + escaped(id), google.accessToken, patch));
    ASSERT_EQ(patched.statusCode, 200) << patched.body;
    // The whole object is compared, so a leftover lumbrix_hash, even one set to null, would fail
    // as surely as a lost lumbrix_uid.
    EXPECT_EQ(parsed(patched)["extendedProperties"]["private"],
              (nlohmann::json{{"lumbrix_owned", "true"}, {"lumbrix_uid", "a"}, {"note", "n"}}));
    // And as a person would: the owner renames the calendar and edits the event.
    fake.renameCalendar(FakeService::google, cal, "Renamed");
    // These direct changes must be visible to the two GET requests that follow, which shows that
    // the helper calls and the HTTP side work on the same data.
    fake.updateEvent(FakeService::google, cal, id, nlohmann::json{{"summary", "Edited by hand"}});
    EXPECT_EQ(parsed(client.send(call("GET", fake.googleCalendarBase() + "calendars/" + escaped(cal), google.accessToken)))
                  .at("summary"),
              "Renamed");
    EXPECT_EQ(parsed(client.send(call("GET", googleEvents(cal) + "/" + escaped(id), google.accessToken))).at("summary"),
              "Edited by hand");

    // One refused insert per row; name appears in the failure message through SCOPED_TRACE.
    struct Case {
        const char* name;
        std::string method;
        nlohmann::json body;
        int status;
    };
    // The times are valid apart from the missing offset, and there is no timeZone field beside
    // them, so the instant they mean cannot be told.
    const nlohmann::json noOffset{{"summary", "x"}, {"start", {{"dateTime", "2026-04-01T08:00:00"}}},
                                  {"end", {{"dateTime", "2026-04-01T09:00:00"}}}};
    const nlohmann::json backwards{{"summary", "x"}, {"start", {{"date", "2026-04-02"}}}, {"end", {{"date", "2026-04-01"}}}};
    const Case refusals[] = {
        {"a date-time without offset or zone", "POST", noOffset, 400},
        {"an end before the start", "POST", backwards, 400},
        {"no end at all", "POST", nlohmann::json{{"summary", "x"}, {"start", {{"date", "2026-04-02"}}}}, 400},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(client.send(call(c.method, googleEvents(cal), google.accessToken, c.body)).statusCode, c.status);
    }

    EXPECT_EQ(client.send(call("DELETE", googleEvents(cal) + "/" + escaped(id), google.accessToken)).statusCode, 204);
    // The deleted event's id is still known, so the answer is 410, while an id that was never
    // issued gets 404 below. The loop variable is a std::string so that the comparison with "PUT"
    // compares text and not pointers.
    for (const std::string method : {"DELETE", "GET", "PUT"}) {
        SCOPED_TRACE(method);
        // Only the PUT carries a body. Wrapping it in std::optional gives both branches of the
        // conditional a common type with std::nullopt.
        const auto again = client.send(call(method, googleEvents(cal) + "/" + escaped(id), google.accessToken,
                                            method == "PUT" ? std::optional(body) : std::nullopt));
        EXPECT_EQ(again.statusCode, 410);
    }
    EXPECT_EQ(client.send(call("DELETE", googleEvents(cal) + "/nosuchevent", google.accessToken)).statusCode, 404);

    // A calendar deleted by its owner answers 404, on itself and on its events.
    fake.deleteCalendar(FakeService::google, cal);
    EXPECT_EQ(client.send(call("GET", fake.googleCalendarBase() + "calendars/" + escaped(cal), google.accessToken)).statusCode, 404);
    EXPECT_EQ(client.send(call("POST", googleEvents(cal), google.accessToken, body)).statusCode, 404);
}

TEST_F(FakeServicesTest, GraphListingExpandsTheExtensionPagesByAbsoluteLinksAndHonoursPreferredZone) {
    const auto cal = fake.addCalendar(FakeService::graph, "Roster");
    // Three events with the extension and one without, four in all. The trips share the same
    // hours, so only their uids tell them apart in the paging check.
    for (int i = 0; i < 3; ++i) {
        fake.addEvent(FakeService::graph, cal,
                      FakeServices::graphEvent("Trip " + std::to_string(i), "2026-07-01T08:00:00", "2026-07-01T09:00:00",
                                               "Europe/Berlin", "com.lumbrix.meta",
                                               {{"icsUid", "u" + std::to_string(i)}, {"product", "Zorvimate"}}));
    }
    fake.addEvent(FakeService::graph, cal,
                  FakeServices::graphEvent("Lunch", "2026-07-01T12:00:00", "2026-07-01T13:00:00", "UTC"));

    // The query is written out by hand with the spaces already encoded as %20. With $top=2 the
    // four events make two pages: "Trip 0" and "Trip 1", then "Trip 2" and "Lunch".
    const std::string first = graphEvents(cal) + "?" +
                              "$select=id,start&$expand=extensions($filter=id%20eq%20'com.lumbrix.meta')&$top=2";
    // The preferred zone travels in a header and is not part of the next link, so it is sent again
    // with each page, and each answer must confirm it.
    std::vector<std::pair<std::string, std::string>> prefer{{"Prefer", "outlook.timezone=\"America/New_York\""}};
    std::string url = first;
    std::vector<std::string> uids;
    int pages = 0;
    // The loop ends when url becomes empty, with ten pages as the upper limit. The increment also
    // runs after the last page, so pages holds the number of pages fetched.
    for (; pages < 10 && !url.empty(); ++pages) {
        const auto response = client.send(call("GET", url, microsoft.accessToken, std::nullopt, prefer));
        ASSERT_EQ(response.statusCode, 200) << response.body;
        EXPECT_EQ(response.header("Preference-Applied"), "outlook.timezone=\"America/New_York\"");
        const auto body = parsed(response);
        for (const auto& event : body.at("value")) {
            EXPECT_FALSE(event.contains("subject"));  // not selected
            // "Lunch" has no extension, yet the expanded key is still there with an empty array;
            // at() would throw if it were missing.
            if (event.at("extensions").empty()) continue;
            // event is const, and operator[] on a const json object needs an existing key. The
            // at() and empty() check just above makes both this lookup and the index 0 valid.
            uids.push_back(event["extensions"][0].at("icsUid").get<std::string>());
            // 08:00 in Berlin in July is 02:00 in New York.
            EXPECT_EQ(event.at("start"), (nlohmann::json{{"dateTime", "2026-07-01T02:00:00.0000000"},
                                                         {"timeZone", "America/New_York"}}));
        }
        // The link is absolute and is used as it stands, with no parameters added. The last page
        // has none, and the empty default then stops the loop.
        url = body.value("@odata.nextLink", "");
        if (!url.empty()) {
            // rfind() with position 0 can only match at the very start, so comparing its result
            // with 0 is a "starts with" test.
            EXPECT_EQ(url.rfind(fake.graphBase(), 0), 0u) << url;
        }
    }
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(uids, (std::vector<std::string>{"u0", "u1", "u2"}));

    // Without a preference the times are in UTC; $filter keeps events with the extension.
    const auto filtered = parsed(client.send(call(
        "GET", graphEvents(cal) + "?$filter=" + escaped("Extensions/any(f:f/id eq 'com.lumbrix.meta')"), microsoft.accessToken)));
    // Three of the four events remain, as "Lunch" has no extension to match. The next line relies
    // on this ASSERT, because it indexes the first element.
    ASSERT_EQ(filtered.at("value").size(), 3u);
    // Berlin is two hours ahead of UTC in July, so 08:00 there is answered as 06:00, with seven
    // decimals on the seconds.
    EXPECT_EQ(filtered["value"][0]["start"]["dateTime"], "2026-07-01T06:00:00.0000000");
    EXPECT_EQ(filtered["value"][0]["start"]["timeZone"], "UTC");
    EXPECT_FALSE(filtered["value"][0].contains("extensions"));  // not expanded
}

TEST_F(FakeServicesTest, GraphEventsAndCalendarsAnswerAsTheServiceDoes) {
    const auto created = client.send(call("POST", fake.graphBase() + "me/calendars", microsoft.accessToken,
                                          nlohmann::json{{"name", "Zorvimate"}}));
    ASSERT_EQ(created.statusCode, 201) << created.body;
    const auto cal = parsed(created).at("id").get<std::string>();
    // Calendar names are compared without regard to case, so "zorvimate" clashes with the existing
    // "Zorvimate" and is refused with 409.
    EXPECT_EQ(client.send(call("POST", fake.graphBase() + "me/calendars", microsoft.accessToken,
                               nlohmann::json{{"name", "zorvimate"}})).statusCode, 409);

    auto body = FakeServices::graphEvent("Flight", "2026-07-01T08:00:00", "2026-07-01T09:00:00", "Europe/Berlin",
                                         "com.lumbrix.meta", {{"icsUid", "a"}, {"product", "Zorvimate"}});
    const auto inserted = client.send(call("POST", graphEvents(cal), microsoft.accessToken, body));
    ASSERT_EQ(inserted.statusCode, 201) << inserted.body;
    const auto id = parsed(inserted).at("id").get<std::string>();
    EXPECT_NE(id.find('='), std::string::npos);  // must be escaped in a path

    // Only the subject is sent. The checks on the stored event show that the extension and start
    // time outlive such a partial update.
    EXPECT_EQ(client.send(call("PATCH", graphEvents(cal) + "/" + escaped(id), microsoft.accessToken,
                               nlohmann::json{{"subject", "Flight (moved)"}})).statusCode, 200);
    const auto stored = fake.events(FakeService::graph, cal);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].at("subject"), "Flight (moved)");
    EXPECT_EQ(stored[0]["extensions"][0]["icsUid"], "a");  // a PATCH leaves the extension alone
    // The store keeps the wall-clock time and zone it was given and only adds the seven decimals.
    // Conversion to UTC or a preferred zone therefore takes place when a listing is answered, not
    // when the event is saved.
    EXPECT_EQ(stored[0]["start"], (nlohmann::json{{"dateTime", "2026-07-01T08:00:00.0000000"}, {"timeZone", "Europe/Berlin"}}));

    // A copy that differs from the accepted body in the start zone alone, so the refusal can have
    // no other cause.
    auto badZone = body;
    badZone["start"]["timeZone"] = "Mars/Olympus";
    const auto refused = client.send(call("POST", graphEvents(cal), microsoft.accessToken, badZone));
    EXPECT_EQ(refused.statusCode, 400);
    EXPECT_EQ(parsed(refused)["error"]["code"], "TimeZoneNotSupportedException");

    EXPECT_EQ(client.send(call("DELETE", graphEvents(cal) + "/" + escaped(id), microsoft.accessToken)).statusCode, 204);
    // Graph keeps no trace of a deleted event for its callers: the second DELETE and the PATCH get
    // 404, where Google answers 410.
    EXPECT_EQ(client.send(call("DELETE", graphEvents(cal) + "/" + escaped(id), microsoft.accessToken)).statusCode, 404);
    EXPECT_EQ(client.send(call("PATCH", graphEvents(cal) + "/" + escaped(id), microsoft.accessToken,
                               nlohmann::json{{"subject", "x"}})).statusCode, 404);

    // Another id form reaches the same calendar, and the answer names the calendar's own id.
    fake.aliasCalendar(cal, "AQMkOtherForm");
    const auto found = client.send(call("GET", fake.graphBase() + "me/calendars/AQMkOtherForm?$select=id,name", microsoft.accessToken));
    ASSERT_EQ(found.statusCode, 200);
    // Comparing the whole object shows two things at once: the id is the calendar's own and not
    // the one in the URL, and $select left no other field in.
    EXPECT_EQ(parsed(found), (nlohmann::json{{"id", cal}, {"name", "Zorvimate"}}));

    fake.deleteCalendar(FakeService::graph, cal);
    EXPECT_EQ(client.send(call("GET", fake.graphBase() + "me/calendars/" + escaped(cal), microsoft.accessToken)).statusCode, 404);
}

TEST_F(FakeServicesTest, EveryApiCallChecksItsBearerToken) {
    const auto googleCal = fake.addCalendar(FakeService::google, "G");
    const auto graphCal = fake.addCalendar(FakeService::graph, "M");
    // A genuine token with too small a scope. It must give 403, which sets it apart from the 401
    // of an absent, unknown or foreign token.
    const auto narrow = fake.issueTokens(FakeIssuer::google, "email");
    struct Case {
        const char* name;
        std::string url;
        std::string token;
        int status;
    };
    // Each service is also tried with the other one's valid token, so a fake that accepted
    // whatever token it had issued would be caught.
    const Case cases[] = {
        {"no token", googleEvents(googleCal), "", 401},
        {"an unknown token", googleEvents(googleCal), "ya29.nothing", 401},
        {"a Microsoft token at Google", googleEvents(googleCal), microsoft.accessToken, 401},
        {"a Google token at Graph", graphEvents(graphCal), google.accessToken, 401},
        {"a token without the calendar scope", googleEvents(googleCal), narrow.accessToken, 403},
        {"good tokens", graphEvents(graphCal), microsoft.accessToken, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = client.send(call("GET", c.url, c.token));
        EXPECT_EQ(response.statusCode, c.status) << response.body;
        // A 401 must carry the challenge header. header() returns an optional, so this asks only
        // whether it is present and not what it says.
        if (c.status == 401) {
            EXPECT_TRUE(response.header("WWW-Authenticate"));
        }
    }

    // Expiry is applied per issuer: the Microsoft token stops working while the Google one still
    // gets 200.
    fake.expireAccessTokens(FakeIssuer::microsoft);
    EXPECT_EQ(client.send(call("GET", graphEvents(graphCal), microsoft.accessToken)).statusCode, 401);
    EXPECT_EQ(client.send(call("GET", googleEvents(googleCal), google.accessToken)).statusCode, 200);
    // Revoking a refresh token also ends the access token issued along with it. The successful
    // Google call just above has to come first, since this token cannot be used afterwards.
    fake.revokeRefreshToken(google.refreshToken);
    EXPECT_EQ(client.send(call("GET", googleEvents(googleCal), google.accessToken)).statusCode, 401);
}


TEST_F(FakeServicesTest, LogsEachRequestWithItsHeadersQueryAndBody) {
    const auto cal = fake.addCalendar(FakeService::google, "Roster");
    // A second calendar is needed so that maxResults=1 leaves something over and the answer has to
    // offer a nextPageToken.
    fake.addCalendar(FakeService::google, "Other");
    const auto list = parsed(client.send(call("GET", fake.googleCalendarBase() + "users/me/calendarList?maxResults=1", google.accessToken)));
    ASSERT_EQ(list.at("items").size(), 1u);
    EXPECT_EQ(list["items"][0].at("id"), cal);
    EXPECT_TRUE(list.contains("nextPageToken"));

    // The note value mixes both encodings of interest: %2B stands for a literal plus and a bare
    // "+" for a space, so "a%2Bb+c" must be read as "a+b c".
    const auto posted = client.send(call("POST", googleEvents(cal) + "?sendUpdates=none&note=a%2Bb+c", google.accessToken,
                                         FakeServices::googleEvent("Caf\xc3\xa9", "2026-01-01T08:00:00Z", "2026-01-01T09:00:00Z")));
    EXPECT_EQ(posted.statusCode, 200) << posted.body;
    // A copy of the log, so the reference to its last entry stays valid when the fake's own log is
    // cleared at the end. It has two entries, the listing and the POST, as the addCalendar() calls
    // do not go through HTTP.
    const auto log = fake.requests();
    ASSERT_EQ(log.size(), 2u);
    const auto& post = log.back();
    EXPECT_EQ(post.listener, "google");
    EXPECT_EQ(post.method, "POST");
    // The path is logged as it was sent, still escaped and without the query, whereas queryValue()
    // gives the decoded value.
    EXPECT_EQ(post.path, "/calendar/v3/calendars/" + escaped(cal) + "/events");
    EXPECT_EQ(post.queryValue("note"), "a+b c");
    // A missing parameter is reported as no value and not as an empty string, so the two can be
    // told apart.
    EXPECT_EQ(post.queryValue("absent"), std::nullopt);
    // The header was sent as "Authorization" and is looked up in lower case, so a test need not
    // match the spelling.
    EXPECT_EQ(post.header("authorization"), "Bearer " + google.accessToken);
    EXPECT_EQ(nlohmann::json::parse(post.body).at("summary"), "Caf\xc3\xa9");
    EXPECT_EQ(post.status, 200);
    // -1 means that no scripted fault took part in this answer.
    EXPECT_EQ(post.fault, -1);
    fake.clearRequests();
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(FakeServicesTest, ScriptedFaultsAnswerMatchingRequestsInTurn) {
    const auto cal = fake.addCalendar(FakeService::google, "G");
    // Sends the same insert each time, so a difference between two answers can only come from the
    // faults in force. Each call that is carried out adds one more event to the calendar.
    const auto create = [&] {
        return client.send(call("POST", googleEvents(cal), google.accessToken,
                                FakeServices::googleEvent("x", "2026-01-01T08:00:00Z", "2026-01-01T09:00:00Z")));
    };
    // An empty header or body means that this part of the answer is not checked for the row. fault
    // is a copy, so one object can be changed and reused without affecting the table.
    struct Case {
        const char* name;
        FakeFault fault;
        int status;
        std::optional<std::pair<std::string, std::string>> header;
        std::optional<std::string> body;
    };
    FakeFault notJson = FakeFault::reply("POST", "/events$", 200);
    notJson.body = "<html>busy</html>";
    FakeFault notUtf8 = FakeFault::reply("POST", "/events$", 200);
    // The bytes 0xFF and 0xFE never occur in valid UTF-8. The client must hand them on unchanged,
    // and the comparison further down is made byte by byte.
    notUtf8.body = std::string("{\"id\":\"\xff\xfe\"}");
    // Only a delay is set and no status, so the request is still carried out normally. 0.05 is far
    // below the client's limit of 20, so it does not turn into a timeout.
    FakeFault slow;
    slow.method = "POST";
    slow.path = "/events$";
    slow.delaySeconds = 0.05;
    const Case cases[] = {
        {"Retry-After in seconds", FakeFault::reply("POST", "/events$", 429, 1, "21"), 429, std::pair{"Retry-After", "21"}, {}},
        {"Retry-After as an HTTP date", FakeFault::reply("POST", "/events$", 503, 1, "Wed, 21 Oct 2015 07:28:00 GMT"), 503,
         std::pair{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}, {}},
        {"Retry-After garbage", FakeFault::reply("*", "/events$", 500, 1, "soon-ish"), 500, std::pair{"Retry-After", "soon-ish"}, {}},
        {"a body that is not JSON", notJson, 200, {}, "<html>busy</html>"},
        {"a body that is not UTF-8", notUtf8, 200, {}, std::string("{\"id\":\"\xff\xfe\"}")},
        {"a redirect, not followed", FakeFault::redirect("POST", "/events$", fake.otherHostOrigin() + "/elsewhere"), 302,
         std::pair{"Location", fake.otherHostOrigin() + "/elsewhere"}, {}},
        {"a delay, then the real answer", slow, 200, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first leaves one fault in the list, which is why faultHits() must then be
        // exactly one entry with the count 1.
        fake.clearFaults();
        fake.addFault(c.fault);
        const auto response = create();
        EXPECT_EQ(response.statusCode, c.status) << response.body;
        if (c.header) {
            EXPECT_EQ(response.header(c.header->first), c.header->second);
        }
        if (c.body) {
            EXPECT_EQ(response.body, *c.body);
        }
        EXPECT_EQ(fake.faultHits(), std::vector<int>{1});
        EXPECT_EQ(create().statusCode, 200);  // each fired once
    }

    // skip and count: the first create passes, the next two fail, then all pass.
    fake.clearFaults();
    FakeFault twice = FakeFault::reply("POST", "/events$", 500, 2);
    // skip counts matching requests that pass before the fault begins, and the 2 above is the
    // number of times it then fires: request 1 passes, 2 and 3 get 500, and 4 passes again.
    twice.skip = 1;
    fake.addFault(twice);
    std::vector<long> statuses;
    for (int i = 0; i < 4; ++i) statuses.push_back(static_cast<long>(create().statusCode));
    EXPECT_EQ(statuses, (std::vector<long>{200, 500, 500, 200}));

    // A dropped connection gives no reply at all; with afterApplying the write happened first.
    fake.clearFaults();
    FakeFault lost;
    lost.method = "POST";
    lost.path = "/events$";
    lost.drop = true;
    lost.afterApplying = true;
    fake.addFault(lost);
    // Earlier creates have already filled this calendar, so the check is made on the difference
    // and not on a fixed number.
    const auto before = fake.events(FakeService::google, cal).size();
    // On a fresh connection: libcurl sends a request again by itself when a
    // reused connection closes before any reply, which would hide the drop.
    URLSession fresh(trusting(fake.caFile()));
    const auto dropped = fresh.send(call("POST", googleEvents(cal), google.accessToken,
                                         FakeServices::googleEvent("x", "2026-01-01T08:00:00Z", "2026-01-01T09:00:00Z")));
    EXPECT_TRUE(dropped.error.has_value());
    // Exactly one more event: the write took effect although the client only saw an error, and it
    // was not sent twice. A caller cannot take a lost reply to mean that nothing was written.
    EXPECT_EQ(fake.events(FakeService::google, cal).size(), before + 1);
    // No status was ever sent, so the log records 0.
    EXPECT_EQ(fake.requests().back().status, 0);
}

TEST_F(FakeServicesTest, GraphNextLinkCanBeSentToAnotherHost) {
    const auto cal = fake.addCalendar(FakeService::graph, "M");
    fake.addEvent(FakeService::graph, cal, FakeServices::graphEvent("a", "2026-07-01T08:00:00", "2026-07-01T09:00:00", "UTC"));
    FakeFault away;
    away.method = "GET";
    away.path = "/events$";
    // The page is answered as usual, but with a next link whose origin is replaced by this one
    // while the path stays the same.
    away.nextLinkOrigin = fake.otherHostOrigin();
    fake.addFault(away);
    // The single event fits easily into $top=100, so the link in this answer comes from the fault
    // and not from real paging.
    const auto page = parsed(client.send(call("GET", graphEvents(cal) + "?$top=100", microsoft.accessToken)));
    const auto link = page.value("@odata.nextLink", "");
    EXPECT_EQ(link.rfind(fake.otherHostOrigin() + "/v1.0/me/calendars/", 0), 0u) << link;
    EXPECT_EQ(page.at("value").size(), 1u);  // the real page, with a link it should not have
}

TEST_F(FakeServicesTest, KeepsOneConnectionForManyRequests) {
    const auto cal = fake.addCalendar(FakeService::graph, "M");
    // Read before the client has sent anything. The first GET opens one connection and the other
    // four must reuse it, so the total may rise by one only.
    const auto before = fake.connections()["graph"];
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client.send(call("GET", graphEvents(cal), microsoft.accessToken)).statusCode, 200);
    EXPECT_EQ(fake.connections()["graph"], before + 1);
}

// Form body of a token call: names as they are, values escaped.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    // The "&" is put before each pair except the first, so there is none left over at the end, and
    // an empty list gives an empty body.
    for (const auto& [name, value] : fields) out += (out.empty() ? "" : "&") + name + "=" + escaped(value);
    return out;
}

// Token endpoints take a form and not JSON, and the client is named in the form itself, so no
// Authorization header is set.
HttpRequest tokenCall(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = form(fields);
    return request;
}

// Returns the claims of an ID token, which are the middle one of its three dot-separated parts,
// decoded from base64url. The header and signature parts are not read.
nlohmann::json claimsOf(const std::string& idToken) {
    const auto first = idToken.find('.');
    // The length runs from just after the first dot to just before the second: in "aa.bbb.cc" the
    // dots are at 2 and 6, so 6 - 2 - 1 = 3 characters are taken.
    std::string piece = idToken.substr(first + 1, idToken.find('.', first + 1) - first - 1);
    // base64url uses "-" and "_" where the standard alphabet has "+" and "/". Swapping them back
    // lets one lookup table serve below.
    for (auto& c : piece) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (piece.size() % 4) piece += '=';
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // Each character adds six bits and a byte is taken out once eight are there, so the waiting
    // bits run 6, 4, 2, 0 and four characters give three bytes. For "ey", 30 and 50 make 1970, and
    // 1970 >> 4 is 123, which is "{". Older bits drop off the top of buffer and are not read
    // again.
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : piece) {
        if (c == '=') break;
        buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    // Unlike parsed(), this throws on malformed JSON, so a badly built token fails the test at
    // once.
    return nlohmann::json::parse(bytes);
}

TEST_F(FakeServicesTest, SignInWithPkceThroughTheAuthorizeRedirectAndTheTokenEndpoint) {
    // The verifier and challenge of RFC 7636, appendix B.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    const std::string redirect = "msauth.app.zorvimate://auth";
    // The account named here must turn up later as preferred_username in the ID token.
    fake.setAccount(FakeIssuer::microsoft, "pilot@example.net");
    // This is the step a browser would take, so it carries no bearer token. The challenge needs no
    // escaping, since base64url without padding uses only unreserved characters.
    const auto authorize = client.send(call(
        "GET",
        fake.microsoftAuthorizeUrl() + "?client_id=client-1&response_type=code&redirect_uri=" + escaped(redirect) +
            "&scope=" + escaped("Calendars.ReadWrite User.Read offline_access openid profile") +
            "&state=st4te&code_challenge=" + challenge + "&code_challenge_method=S256&prompt=select_account",
        ""));
    ASSERT_EQ(authorize.statusCode, 302);
    const auto location = authorize.header("Location").value_or("");
    // The redirect goes to an app's own scheme and is not followed; the answer itself is examined.
    // The ASSERT also makes sure that the search for "code=" below finds something.
    ASSERT_EQ(location.rfind(redirect + "?code=", 0), 0u) << location;
    EXPECT_NE(location.find("&state=st4te"), std::string::npos);
    // 5 is the length of "code=". The value is cut at the next "&" and then decoded, because
    // form() escapes it again: left as it was, a "%2B" would go out as "%252B".
    const auto codeStart = location.find("code=") + 5;
    std::string code;
    for (std::size_t i = codeStart; i < location.size() && location[i] != '&'; ++i) code += location[i];
    // The code is sent back escaped, as a form value.
    for (std::string::size_type at; (at = code.find("%")) != std::string::npos;)
        code.replace(at, 3, std::string(1, static_cast<char>(std::stoi(code.substr(at + 1, 2), nullptr, 16))));

    // code is captured by reference, so after the variable is given a new value below, the same
    // lambda sends the new code.
    const auto exchange = [&](const std::string& withVerifier) {
        return client.send(tokenCall(fake.microsoftTokenUrl(), {{"client_id", "client-1"},
                                                                {"code", code},
                                                                {"code_verifier", withVerifier},
                                                                {"grant_type", "authorization_code"},
                                                                {"redirect_uri", redirect}}));
    };
    // Dropping the first character and adding one at the end keeps the length, so the refusal is
    // due to the mismatch with the challenge and not to a malformed verifier.
    const auto wrong = exchange(verifier.substr(1) + "A");
    EXPECT_EQ(wrong.statusCode, 400);
    EXPECT_EQ(parsed(wrong).value("error", ""), "invalid_grant");

    // A code is spent by its first use, even a failed one; get a fresh one.
    code = fake.authorizationCode(FakeIssuer::microsoft, "client-1", redirect, challenge,
                                  "Calendars.ReadWrite User.Read offline_access openid profile");
    const auto good = exchange(verifier);
    ASSERT_EQ(good.statusCode, 200) << good.body;
    const auto tokens = parsed(good);
    EXPECT_EQ(tokens.at("token_type"), "Bearer");
    EXPECT_EQ(tokens.at("expires_in"), 3599);
    // offline_access was asked for but is not listed among the granted scopes; its effect shows in
    // the refresh token that comes with the answer.
    EXPECT_EQ(tokens.at("scope"), "Calendars.ReadWrite User.Read openid profile");
    EXPECT_EQ(claimsOf(tokens.at("id_token")).at("preferred_username"), "pilot@example.net");
    EXPECT_EQ(exchange(verifier).statusCode, 400);  // used once only

    const auto cal = fake.addCalendar(FakeService::graph, "M");
    // Shows that the access token from the sign-in is accepted by the calendar API, and gives the
    // later 401 after revocation something to be compared with.
    EXPECT_EQ(client.send(call("GET", graphEvents(cal), tokens.at("access_token"))).statusCode, 200);

    // Refresh: a new refresh token that only survives escaping, and the old one still works.
    const auto refreshToken = tokens.at("refresh_token").get<std::string>();
    EXPECT_NE(refreshToken.find_first_of("+/=*!"), std::string::npos);
    const auto refresh = [&](const std::string& url, const std::string& token) {
        return client.send(tokenCall(url, {{"client_id", "client-1"}, {"grant_type", "refresh_token"}, {"refresh_token", token}}));
    };
    const auto renewed = parsed(refresh(fake.microsoftTokenUrl(), refreshToken));
    EXPECT_TRUE(renewed.contains("refresh_token"));
    EXPECT_TRUE(renewed.contains("id_token"));
    // Sends the old token a second time, after it has already been used for a renewal, so using it
    // must not have spent it.
    EXPECT_EQ(refresh(fake.microsoftTokenUrl(), refreshToken).statusCode, 200);

    // An empty field list gives the right method and headers with an empty body, which is then
    // written by hand so that the token goes out unescaped. A character such as "+" is then read
    // differently, and the token no longer matches a known one.
    HttpRequest unescaped = tokenCall(fake.microsoftTokenUrl(), {});
    unescaped.body = "client_id=client-1&grant_type=refresh_token&refresh_token=" + refreshToken;
    EXPECT_EQ(parsed(client.send(unescaped)).value("error", ""), "invalid_grant");

    fake.revokeRefreshToken(refreshToken);
    const auto revoked = refresh(fake.microsoftTokenUrl(), refreshToken);
    EXPECT_EQ(revoked.statusCode, 400);
    EXPECT_EQ(parsed(revoked).value("error", ""), "invalid_grant");
    // The access token from the same sign-in stops working too, not just later refreshes.
    EXPECT_EQ(client.send(call("GET", graphEvents(cal), tokens.at("access_token"))).statusCode, 401);

    // Google answers a refresh with neither a refresh token nor an ID token.
    const auto googleRenewed = parsed(client.send(tokenCall(
        fake.googleTokenUrl(), {{"client_id", "test-client"}, {"grant_type", "refresh_token"}, {"refresh_token", google.refreshToken}})));
    EXPECT_TRUE(googleRenewed.contains("access_token"));
    EXPECT_FALSE(googleRenewed.contains("refresh_token"));
    EXPECT_FALSE(googleRenewed.contains("id_token"));
    // A grant type the fake does not support has its own error code, distinct from the
    // invalid_grant given for a bad code or token.
    EXPECT_EQ(parsed(client.send(tokenCall(fake.googleTokenUrl(), {{"client_id", "c"}, {"grant_type", "password"}})))
                  .value("error", ""),
              "unsupported_grant_type");
}

TEST_F(FakeServicesTest, MailSendsAreRecordedDecoded) {
    // nlohmann/json turns a braced list made up only of name/value pairs into an object and other
    // lists into an array. The extra braces round emailAddress therefore make toRecipients an
    // array with one object.
    const auto graph = client.send(call("POST", fake.graphSendMailUrl(), microsoft.accessToken,
                                        nlohmann::json{{"message",
                                                        {{"subject", "Roster changed"},
                                                         {"body", {{"contentType", "Text"}, {"content", "Line 1\r\nLine 2"}}},
                                                         {"toRecipients", {{{"emailAddress", {{"address", "me@example.net"}}}}}}}},
                                                       {"saveToSentItems", true}}));
    // Graph accepts a message with 202 and no body at all, so there is no id to read, unlike the
    // Gmail answer below.
    EXPECT_EQ(graph.statusCode, 202) << graph.body;
    EXPECT_TRUE(graph.body.empty());

    const std::string subject = "Dienstplan ge\xc3\xa4ndert";
    // The subject is an encoded word and the body is Base64, both with non-ASCII text, so the fake
    // has to undo both encodings before the recorded mail can match.
    const std::string message = "To: me@example.com\r\nFrom: me@example.com\r\nSubject: =?UTF-8?B?" +
                                Base64::encode(subject) +
                                "?=\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n" + Base64::encode("Hallo \xc3\xa9");
    const std::string raw = Base64::encode(message);
    // Gmail takes the whole message as base64url. The standard encoding in raw is kept for the
    // refusal case further down.
    const std::string url = Base64::urlEncode(message);
    const auto gmail = client.send(call("POST", fake.gmailSendUrl(), google.accessToken, nlohmann::json{{"raw", url}}));
    EXPECT_EQ(gmail.statusCode, 200) << gmail.body;
    EXPECT_TRUE(parsed(gmail).contains("id"));

    const auto mail = fake.sentMail();
    // One entry per send, in the order sent: Graph first, then Gmail. The checks below index by
    // that order.
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].service, "graph");
    EXPECT_EQ(mail[0].to, "me@example.net");
    EXPECT_EQ(mail[0].subject, "Roster changed");
    EXPECT_EQ(mail[0].body, "Line 1\r\nLine 2");
    EXPECT_EQ(mail[1].service, "gmail");
    EXPECT_EQ(mail[1].to, "me@example.com");
    EXPECT_EQ(mail[1].subject, subject);
    EXPECT_EQ(mail[1].body, "Hallo \xc3\xa9");
    // raw keeps the message as it was before the outer encoding, with its headers and inner
    // encodings untouched, while subject and body are recorded decoded.
    EXPECT_EQ(mail[1].raw, message);

    struct Case {
        const char* name;
        std::string token;
        nlohmann::json body;
        int status;
    };
    // Has a calendar scope but none for sending mail, so the token itself is valid and the refusal
    // is a 403, not a 401.
    const auto withoutSend = fake.issueTokens(FakeIssuer::google, "https://www.googleapis.com/auth/calendar.app.created email");
    // "+/" is appended to the standard encoding so that characters outside base64url are certainly
    // present, whatever the message happens to encode to.
    const Case refusals[] = {
        {"standard Base64, not base64url", google.accessToken, nlohmann::json{{"raw", raw + "+/"}}, 400},
        {"no To header", google.accessToken, nlohmann::json{{"raw", "U3ViamVjdDogeA"}}, 400},
        {"no send scope", withoutSend.accessToken, nlohmann::json{{"raw", url}}, 403},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        const auto response = client.send(call("POST", fake.gmailSendUrl(), c.token, c.body));
        EXPECT_EQ(response.statusCode, c.status) << response.body;
        // The reason in the body names the missing scope as the cause, which the bare status 403
        // does not tell.
        if (c.status == 403) {
            EXPECT_NE(response.body.find("ACCESS_TOKEN_SCOPE_INSUFFICIENT"), std::string::npos);
        }
    }
    // Still the two mails from before: a refused send leaves no record.
    EXPECT_EQ(fake.sentMail().size(), 2u);
}

}  // namespace
}  // namespace zorvimate::test
