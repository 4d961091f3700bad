/*
 * Writes the configuration text for curl runs and turns what curl leaves behind into a status
 * code, a classification and a message. configText sends the body to a file, so that standard
 * output is left for the HTTP code, which httpCode reads back. failureStatus and failureMessage
 * share one test for a refused login, so status and wording agree.
 */
#include "core/fetch/FetchConfig.hpp"

#include <charconv>

#include "core/edition/FeedProvider.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {

// Escapes in a single pass, so added backslashes are not escaped again: a"b\c becomes "a\"b\\c".
// An unescaped quote would end the value early, and a raw line break would start a new option.
std::string FetchConfig::quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

// With no login the line is left out altogether. A user name alone still gets its colon, as in
// "ann:", which keeps curl from asking for a password.
std::string FetchConfig::userLine(std::string_view username, std::string_view password) {
    if (username.empty() && password.empty()) return {};
    std::string login(username);
    login += ':';
    login += password;
    return "user = " + quoted(login) + "\n";
}

std::string FetchConfig::configText(const FeedCredential& credential, const FetchOptions& options,
                                    std::string_view output, std::string_view jar, bool withCookie) {
    std::string text;
    text += "url = " + quoted(credential.url) + "\n";
    text += userLine(credential.username, credential.password);
    text += "output = " + quoted(output) + "\n";
    // The jar is written on every run but read only with withCookie. The blank line in the other
    // case means nothing to curl.
    text += withCookie ? "cookie = " + quoted(jar) + "\n" : std::string("\n");
    text += "cookie-jar = " + quoted(jar) + "\n";
    text += options.curlConfigLines();
    text += "location\n";
    // Makes curl exit with an error for HTTP codes of 400 and above instead of saving the error
    // page as the feed.
    text += "fail\n";
    text += "silent\n";
    // Brings back the error text that "silent" would suppress; failureMessage quotes it.
    text += "show-error\n";
    text += "max-time = " + std::to_string(maxTimeSeconds) + "\n";
    text += "write-out = \"%{http_code}\"\n";
    return text;
}

// Carries no login and discards the body: what remains of this request is the jar, which
// configText can then read with withCookie.
std::string FetchConfig::warmUpConfigText(std::string_view url, const FetchOptions& options, std::string_view jar) {
    std::string text;
    text += "url = " + quoted(url) + "\n";
    text += "silent\n";
    text += "output = \"/dev/null\"\n";
    if (options.forceHttp11) text += "http1.1\n";
    if (options.forceIpv4) text += "ipv4\n";
    text += "max-time = 60\n";
    text += "cookie-jar = " + quoted(jar) + "\n";
    return text;
}

// Takes the last run of digits, so "302 200" gives 200. Text without digits gives 0, as does the
// "000" curl prints when no reply came.
std::int64_t FetchConfig::httpCode(std::string_view stdoutText) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t end = stdoutText.size();
    while (end > 0 && !isDigit(stdoutText[end - 1])) --end;
    std::size_t begin = end;
    while (begin > 0 && isDigit(stdoutText[begin - 1])) --begin;
    if (begin == end) return 0;
    std::int64_t code = 0;
    const auto [ptr, ec] = std::from_chars(stdoutText.data() + begin, stdoutText.data() + end, code);
    if (ec != std::errc() || ptr != stdoutText.data() + end) return 0;  // too long for 64 bits
    return code;
}

namespace {

// Falls back on curl's own error text only when no code was read, so a known code takes
// precedence.
bool refusedWithoutCode(std::int64_t code, std::string_view stderrText) {
    return code == 0 && stderrText.find("returned error: 401") != std::string_view::npos;
}

}  // namespace

FetchStatus FetchConfig::failureStatus(std::int64_t code, std::string_view stderrText) {
    if (code == 401 || refusedWithoutCode(code, stderrText)) return FetchStatus::unauthorized;
    return FetchStatus::networkError;
}

std::string FetchConfig::failureMessage(std::int64_t code, std::int32_t exitStatus, std::string_view stderrText) {
    const FeedProvider feed = FeedProvider::current();
    if (code == 401 || refusedWithoutCode(code, stderrText)) return feed.rejectedMessage;
    const std::string tail = "curl exit " + std::to_string(exitStatus) + ": " + std::string(stderrText);
    // A success code can still arrive here when the body was unusable, so the message must not
    // blame the status.
    if (code >= 200 && code <= 299) {
        return feed.serverTitle() + " returned HTTP " + std::to_string(code) +
               " but the response was empty or unreadable. " + tail;
    }
    if (code == 403) {
        return feed.serverTitle() +
               "'s edge is temporarily refusing requests (403). This is not a password problem and usually "
               "clears by itself within an hour - " +
               Product::current().name + " has paused and will retry on its own.";
    }
    if (code > 0) return feed.serverTitle() + " returned HTTP " + std::to_string(code) + ". " + tail;
    return "No reply from " + feed.serverName + ". " + tail;
}

// The retry wins only with a success or a clear login refusal; otherwise the first failure is
// kept. The result refers to one of the arguments, so both must outlive its use.
const FetchResult& FetchConfig::preferred(const FetchResult& first, const FetchResult& retry) {
    if (retry.status == FetchStatus::ok || retry.status == FetchStatus::unauthorized) return retry;
    return first;
}

std::string FetchConfig::noReplyReason(const FetchResult& result) {
    switch (result.curlExit) {
        // Here there is no curl exit code to report, so the URLSession error is used if one is
        // set.
        case -1:
            return result.urlErrorCode ? "URLSession error " + std::to_string(*result.urlErrorCode)
                                       : std::string("no reply");
        case 6: return "curl exit 6: could not look the name up";
        case 7: return "curl exit 7: could not connect";
        case 28: return "curl exit 28: timed out";
        case 35: return "curl exit 35: secure handshake failed";
        case 52: return "curl exit 52: empty reply";
        case 56: return "curl exit 56: connection dropped";
        case 60: return "curl exit 60: the certificate is not the server's (a sign-in page in the way?)";
        default: return "curl exit " + std::to_string(result.curlExit);
    }
}

}  // namespace zorvimate
