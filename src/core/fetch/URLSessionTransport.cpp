/*
 * Fetches a feed over one URL session and sorts the response into a FetchResult. fetch wraps
 * fetchOnce, which checks the link, builds the request from the credential and the rung's options,
 * sends it, and tests the response in order: transport error, HTTP status, body text. The session
 * and the size limit are set at construction, while the atomic time-out is read anew for each
 * request, so a change reaches only later ones.
 */
#include "core/fetch/URLSessionTransport.hpp"

#include <exception>
#include <utility>

#include "core/base/Base64.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/edition/FeedProvider.hpp"

namespace zorvimate {
namespace {

constexpr std::string_view notCalendarText = "Response was not an iCalendar file (login page? changed endpoint?).";

// Gives a result without feed text. curlExit is -1 because no curl tool runs here; curlRan is
// still true, as false is kept for a tool that could not be started.
FetchResult failure(FetchStatus status, std::string error, std::int64_t httpCode,
                    std::optional<std::int64_t> urlErrorCode = std::nullopt) {
    return FetchResult(status, std::nullopt, std::move(error), true, httpCode, -1, urlErrorCode);
}

}  // namespace

URLSessionConfiguration URLSessionTransport::makeConfiguration(const Configure& configure) {
    URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 120;
    configuration.timeoutIntervalForResource = 120;
    // Runs after the defaults so that the hook can override them; an empty std::function would
    // throw if called.
    if (configure) configure(configuration);
    return configuration;
}

URLSessionTransport::URLSessionTransport(const Configure& configure, std::uint64_t maxFeedBytes)
    : session_(makeConfiguration(configure)), maxFeedBytes_(maxFeedBytes) {}

FetchResult URLSessionTransport::fetch(const FeedCredential& credential, const FetchOptions& options,
                                       std::stop_token stop) noexcept {
    // Whatever goes wrong in here (memory above all) is this try's failure,
    // never the caller's exception.
    try {
        return fetchOnce(credential, options, stop);
    } catch (const std::exception& error) {
        return failure(FetchStatus::networkError, std::string("The feed could not be fetched: ") + error.what(), 0,
                       URLError::unknown);
    } catch (...) {
        return failure(FetchStatus::networkError, "The feed could not be fetched.", 0, URLError::unknown);
    }
}

FetchResult URLSessionTransport::fetchOnce(const FeedCredential& credential, const FetchOptions& options,
                                           const std::stop_token& stop) {
    if (!URLSession::isValidURL(credential.url))
        return failure(FetchStatus::networkError, "The feed link is not a valid URL.", 0);

    URLRequest request;
    request.url = credential.url;
    request.timeoutInterval = requestTimeout_.load();
    request.headers.emplace_back("Accept", "text/calendar, */*");
    request.http11Only = options.forceHttp11;
    request.maxBodyBytes = maxFeedBytes_;
    // A rung sends the login either up front or in answer to a challenge, never both.
    const bool hasLogin = credential.hasLogin();
    if (hasLogin && options.preemptiveBasic) {
        request.headers.emplace_back("Authorization",
                                     "Basic " + Base64::encode(credential.username + ":" + credential.password));
    } else if (hasLogin) {
        request.challengeLogin = URLRequest::Login{credential.username, credential.password};
    }

    URLResponse response = session_.get(request, stop);
    const FeedProvider feed = FeedProvider::current();
    // Must come before the general error test, which would lose the status code and the size
    // sentence.
    if (response.error && response.error->code == URLError::dataLengthExceedsMaximum)
        return FetchResult::tooLarge(maxFeedBytes_, response.statusCode, -1, response.error->code);
    // Reports HTTP code 0 even when a status had arrived, so heardNothing is true for this result.
    if (response.error)
        return failure(FetchStatus::networkError, response.error->chainText(), 0, response.error->code);
    if (response.statusCode == 0)
        return failure(FetchStatus::networkError, feed.serverTitle() + " sent a non-HTTP response.", 0);
    if (response.statusCode == 401) return failure(FetchStatus::unauthorized, feed.rejectedMessage, 401);
    // A redirect status such as 302 that gets this far is a failure too; 403 and 429 keep their
    // code, so isThrottle can see them.
    if (response.statusCode < 200 || response.statusCode > 299)
        return failure(FetchStatus::networkError,
                       feed.serverTitle() + " answered " + std::to_string(response.statusCode) + ".",
                       response.statusCode);
    std::string text = repairUTF8(std::move(response.body));
    // The marker may stand anywhere in the text but must match in case. A login page sent with
    // status 200 ends here as notCalendar.
    if (text.find("BEGIN:VCALENDAR") == std::string::npos)
        return failure(FetchStatus::notCalendar, std::string(notCalendarText), response.statusCode);
    return FetchResult(FetchStatus::ok, std::move(text), std::nullopt, true, response.statusCode, -1, std::nullopt);
}

}  // namespace zorvimate
