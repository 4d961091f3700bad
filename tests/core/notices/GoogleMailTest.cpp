/*
 * Checks how Gmail messages are built, sent and judged, with scripted token, HTTP and log helpers
 * in place of the real services. The early tests work from the inside out: base64 first, then the
 * raw message, which decode() turns back into readable headers and body. Next, granted scopes,
 * reply statuses and error bodies are mapped to results. The send test then follows the whole
 * path, from the checks on scope and address through the token to a single POST, and the last test
 * compares the sign-in configuration with the general Google one.
 */
#include "core/notices/GoogleMail.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/accounts/SignInRequiredError.hpp"
#include "support/FixedTokenProvider.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedHttpClient.hpp"

namespace zorvimate {
namespace {

// Undoes base64url without padding, then standard base64: what Gmail does.
std::string decode(std::string text) {
    // The two alphabets differ only in these two characters, so after the swap one table serves
    // raw messages and plain base64() output alike.
    for (auto& c : text) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    while (text.size() % 4 != 0) text += '=';
    // A character's position is its six-bit value. Input must stay within this alphabet plus '=',
    // because a failed find() would fill group with ones rather than report an error.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        // Padding carries no data, and leftover bits that don't fill a byte are dropped with it.
        if (c == '=') break;
        // Old bits may fall off the top of the unsigned group without harm, since at most the
        // lowest 12 are read. In "YWJj", Y is 24 and W is 22, which makes 1558 with 12 bits held;
        // shifting right by 4 gives 97, the letter 'a', and 4 bits wait for the next character.
        group = (group << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

TEST(GoogleMailTest, Base64FollowsTheStandardAlphabetWithPadding) {
    struct Case {
        std::string text, encoded;
    };
    // Lengths 0 to 3 cover each padding form. The last case has bytes above 0x7F, where char may
    // be signed, and reaches the end of the alphabet: ff fe splits into 63, 63 and 56, hence "//4"
    // and one '='.
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"abc", "YWJj"}, {"\xff\xfe", "//4="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GoogleMail::base64(c.text), c.encoded);
    }
}

TEST(GoogleMailTest, TheRawMessageIsPlainTextToOneself) {
    const std::string raw = GoogleMail::rawMessage("me@example.test", "abc", "abc");
    // Checked before decoding, because decode() would accept standard base64 with padding just as
    // well.
    EXPECT_EQ(raw.find_first_of("=+/"), std::string::npos);
    // Subject and body are encoded even when they are plain ASCII, so "abc" shows up as YWJj in
    // both. The one address fills To and From, and the blank line ends the headers.
    EXPECT_EQ(decode(raw),
              "To: me@example.test\r\nFrom: me@example.test\r\nSubject: =?UTF-8?B?YWJj?=\r\nMIME-Version: "
              "1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj");
}

TEST(GoogleMailTest, ANonAsciiSubjectTravelsOnlyAsOneEncodedWord) {
    const std::string subject = "Zorvimate: Ge\u00e4ndert: Fr\u00fchst\u00fcck \u2013 caf\u00e9 (Nov02 09:00) and a "
                                "long tail that goes past any line length a mail header would fold at";
    const std::string message = decode(GoogleMail::rawMessage("me@example.test", subject, "body"));
    // Encoding the whole subject in one go and ending with the line break means a split into
    // several encoded words, or a folded header, would not match.
    const std::string line = "Subject: =?UTF-8?B?" + GoogleMail::base64(subject) + "?=\r\n";
    EXPECT_NE(message.find(line), std::string::npos);
    EXPECT_EQ(message.find("Fr\u00fch"), std::string::npos);
    // The expected line above came from base64() itself, so this round trip proves independently
    // that the subject survives.
    EXPECT_EQ(decode(GoogleMail::base64(subject)), subject);
}

TEST(GoogleMailTest, TheSendScopeMustBeGrantedAsAWholeWord) {
    const std::string scope(GoogleMail::sendScope);
    struct Case {
        std::optional<std::string> granted;
        bool allowed;
    };
    // Scopes are words separated by one or more spaces. A longer word that merely begins with the
    // scope doesn't count, and neither does a related Gmail scope. A missing grant and an empty
    // one both mean no.
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"email", false},
        {scope, true},
        {"email " + scope + " openid", true},
        {"email   " + scope, true},
        {scope + "x", false},
        {"https://www.googleapis.com/auth/gmail.send", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.granted.value_or("(none)"));
        EXPECT_EQ(GoogleMail::granted(c.granted), c.allowed);
    }
    // The cases above are built from the constant, so they would miss most changes to its text;
    // the length catches some of them.
    EXPECT_EQ(scope.size(), 47u);
}

TEST(GoogleMailTest, RepliesMapToOutcomes) {
    struct Case {
        std::string name;
        std::int64_t status;
        std::string body;
        MailSend outcome;
        std::string logged;  // the reason, when one is logged
    };
    // The order of the checks matters: 401 means revoked even when the body says the mail service
    // is off, while that phrase beats the other statuses shown, 403 included. A 403 is then
    // searched for permission markers, ignoring case, and what remains is transient. Only such an
    // unexplained 403 is logged, with the first error's reason, else the status, else the message,
    // else the body itself.
    const Case cases[] = {
        {"401", 401, "Mail service not enabled", MailSend::revoked, ""},
        {"no mailbox, any case, any status", 400, R"({"error":{"message":"mail SERVICE not Enabled"}})",
         MailSend::noMailbox, ""},
        {"no mailbox on 403", 403, "Mail service not enabled", MailSend::noMailbox, ""},
        {"a server error", 500, "oops", MailSend::transient, ""},
        {"429", 429, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})", MailSend::transient, ""},
        {"permission marker", 403, R"({"error":{"errors":[{"reason":"insufficientPermissions"}]}})",
         MailSend::revoked, ""},
        {"scope marker, other case", 403, R"({"error":{"details":[{"reason":"access_token_scope_insufficient"}]}})",
         MailSend::revoked, ""},
        {"first error's reason wins", 403,
         R"({"error":{"errors":[{"reason":"dailyLimitExceeded"},{"reason":"x"}],"status":"S","message":"M"}})",
         MailSend::transient, "dailyLimitExceeded"},
        {"status without errors", 403, R"({"error":{"status":"PERMISSION_DENIED","message":"M"}})",
         MailSend::transient, "PERMISSION_DENIED"},
        {"message last", 403, R"({"error":{"errors":[{"domain":"d"}],"message":"Try later"}})", MailSend::transient,
         "Try later"},
        {"not JSON, short", 403, "<html>Forbidden</html>", MailSend::transient, "<html>Forbidden</html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created afresh for each case, before the call, so the lines compared belong to that case
        // alone.
        test::LogCapture log;
        EXPECT_EQ(GoogleMail::outcome(c.status, c.body), c.outcome);
        if (c.logged.empty()) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            // Comparing the whole vector also demands that exactly one line was written.
            EXPECT_EQ(log.lines(), std::vector<std::string>{"Email: Google refused the send for now - " + c.logged});
        }
    }
}

TEST(GoogleMailTest, ALongReasonIsCutAtACharacterBoundary) {
    struct Case {
        std::string name;
        std::string body;
        std::string reason;
    };
    const std::string ascii(200, 'a');
    // 119 ASCII letters, then two-byte letters: the 120th character is "é" whole.
    const std::string mixed = std::string(119, 'a') + "\u00e9\u00e9\u00e9";
    // 130 characters of three bytes each, 390 bytes in all. The limit of 120 counts characters, so
    // 360 bytes remain; a limit in bytes would keep just 40 of them.
    const std::string euros = [] {
        std::string text;
        for (int i = 0; i < 130; ++i) text += "\u20ac";
        return text;
    }();
    const Case cases[] = {
        {"ASCII", ascii, std::string(120, 'a')},
        {"the 120th character is two bytes", mixed, std::string(119, 'a') + "\u00e9"},
        {"three-byte characters", euros, euros.substr(0, 360)},
        {"invalid bytes count as one replacement each", std::string(119, 'a') + "\xff\xfe",
         std::string(119, 'a') + "\ufffd"},
        // The service's own words are cut as short as a page.
        {"a long reason", R"({"error":{"errors":[{"reason":")" + euros + R"("}]}})", euros.substr(0, 360)},
        {"a long message", R"({"error":{"message":")" + ascii + R"("}})", std::string(120, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GoogleMail::refusalReason(c.body), c.reason);
    }
}

TEST(GoogleMailTest, SendsTheRawMessageOnlyForASignInThatMaySend) {
    using test::ScriptedHttpClient;
    const std::string scope = "email " + std::string(GoogleMail::sendScope);
    struct Case {
        std::string name;
        std::optional<std::string> granted;
        std::string to;
        // Null lets the token provider succeed. A SignInRequiredError must become revoked, while
        // another exception counts as transient; neither may escape from send().
        std::exception_ptr tokenFailure;
        std::optional<HttpResponse> reply;  // none: no request may go out
        MailSend outcome;
        // Shows how far send() got: 0 when the scope or the address stopped it before a token was
        // asked for, 1 otherwise.
        int tokenCalls;
    };
    const Case cases[] = {
        {"sent", scope, "me@example.test", nullptr, ScriptedHttpClient::reply(200, R"({"id":"1"})"), MailSend::sent,
         1},
        {"scope missing: no token, no request", "email", "me@example.test", nullptr, std::nullopt, MailSend::revoked,
         0},
        {"no stored sign-in", std::nullopt, "me@example.test", nullptr, std::nullopt, MailSend::revoked, 0},
        {"a line break in the address", scope, "me@example.test\r\nBcc: x@example.test", nullptr, std::nullopt,
         MailSend::noMailbox, 0},
        {"sign-in gone", scope, "me@example.test",
         std::make_exception_ptr(SignInRequiredError("google", "Google sign-in has expired.")), std::nullopt,
         MailSend::revoked, 1},
        {"token call failed", scope, "me@example.test", std::make_exception_ptr(std::runtime_error("offline")),
         std::nullopt, MailSend::transient, 1},
        {"no answer", scope, "me@example.test", nullptr, ScriptedHttpClient::failure(URLError::cannotConnectToHost),
         MailSend::transient, 1},
        {"permission withdrawn", scope, "me@example.test", nullptr,
         ScriptedHttpClient::reply(403, R"({"error":{"errors":[{"reason":"insufficientPermissions"}]}})"),
         MailSend::revoked, 1},
        {"no Gmail", scope, "me@example.test", nullptr,
         ScriptedHttpClient::reply(400, R"({"error":{"message":"Mail service not enabled"}})"), MailSend::noMailbox,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        test::FixedTokenProvider token("google", "secret-token");
        token.failure = c.tokenFailure;
        ScriptedHttpClient session;
        if (c.reply) session.record()->script.push_back(*c.reply);
        // The view borrows the string held in the case table, which outlives the call.
        const std::optional<std::string_view> granted =
            c.granted ? std::optional<std::string_view>(*c.granted) : std::nullopt;
        EXPECT_EQ(GoogleMail::send(token, granted, c.to, "Subject", "Body", session, "https://gmail.test"), c.outcome);
        EXPECT_EQ(token.calls, c.tokenCalls);
        const auto& requests = session.record()->requests;
        // An assertion that ends the test, because requests[0] is read below. A failed send also
        // counts one request, so nothing is retried.
        ASSERT_EQ(requests.size(), c.reply ? 1u : 0u);
        // Runs before the early continue, so cases that send no request are checked for a leaked
        // token too.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
        if (!c.reply) continue;
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].url, "https://gmail.test/gmail/v1/users/me/messages/send");
        EXPECT_EQ(requests[0].timeoutInterval, 30);
        EXPECT_FALSE(requests[0].followRedirects);
        EXPECT_EQ(test::headerOf(requests[0], "Authorization"), "Bearer secret-token");
        EXPECT_EQ(test::headerOf(requests[0], "Content-Type"), "application/json");
        EXPECT_EQ(requests[0].body, GoogleMail::requestBody(c.to, "Subject", "Body"));
    }
}

TEST(GoogleMailTest, TheMailSignInAsksOnlyToSendToOneself) {
    const OAuthConfig base = OAuth::google("a.b.apps");
    const OAuthConfig hinted = GoogleMail::config("a.b.apps", "me@example.test");
    EXPECT_EQ(hinted.provider, "google");
    EXPECT_EQ(hinted.redirectURI, base.redirectURI);
    EXPECT_EQ(hinted.scopes, (std::vector<std::string>{std::string(GoogleMail::sendScope), "email"}));
    // A copy, so the hint can be added later. Without an address the parameters must equal the
    // general ones; with one, login_hint is the sole difference.
    auto expected = base.extraAuthorizeParams;
    EXPECT_EQ(GoogleMail::config("a.b.apps", std::nullopt).extraAuthorizeParams, expected);
    expected["login_hint"] = "me@example.test";
    EXPECT_EQ(hinted.extraAuthorizeParams, expected);
}

}  // namespace
}  // namespace zorvimate
