/*
 * Sends a feed request up a ladder of sign-in options and keeps two stamp files that hold requests
 * back after a throttle or a silence. Both fetch and liveTest hand tryRung to ladder, which moves
 * to the next option only after a sign-in refusal. tryRung checks the stamps, sends the request
 * through ask on one or two transports, and passes the answer it settles on to finish. ask looks
 * after the throttle stamp for every answer, while finish looks after the silence stamp, so curl's
 * silence is not recorded when the fallback gets a reply.
 */
#include "core/fetch/FeedFetcher.hpp"

#include <charconv>

#include "core/base/CoreLog.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/fetch/FeedBackoff.hpp"
#include "core/fetch/FetchConfig.hpp"
#include "core/fetch/FeedLink.hpp"
#include "core/edition/PlatformWords.hpp"

namespace zorvimate {
namespace {

constexpr const char* stoppedText = "The feed request was ended because the program is stopping.";

// White space other than line breaks, as the remembered rung is trimmed.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

FeedFetcher::FeedFetcher(FetchStore store, FeedTransport* primary, FeedTransport& fallback, Sleeper& sleeper)
    : store_(std::move(store)), primary_(primary), fallback_(fallback), sleeper_(sleeper) {}

// Blanks around the number and one leading plus sign are accepted: with four rungs " +2 " gives 2,
// while "4", "2x" and an empty text give 0.
std::size_t FeedFetcher::startRung(const FetchStore::Settings& settings, std::size_t count) {
    const auto found = settings.find(std::string(rungKey));
    if (found == settings.end()) return 0;
    std::string_view text = found->second;
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars reads a minus sign but no plus, so the plus is cut off by hand. Without this
        // test "+-0" would then pass as 0.
        if (!text.empty() && text.front() == '-') return 0;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The parse must reach the end of the text, or "2x" would count as 2; ec catches numbers too
    // large for 64 bits.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return 0;
    if (value < 0 || static_cast<std::uint64_t>(value) >= count) return 0;
    return static_cast<std::size_t>(value);
}

// Tries each rung at most once and wraps past the end: from rung 2 of 4 the order is 2, 3, 0, 1. A
// result that is not a sign-in refusal ends the climb; if all are refused, the last refusal comes
// back with its index. The list must not be empty, because at() throws then.
FeedFetcher::Climb FeedFetcher::ladder(const std::vector<FetchOptions>& rungs, std::size_t from, double pause,
                                       const std::function<FetchResult(const FetchOptions&)>& attempt) {
    const std::size_t count = rungs.size();
    std::size_t index = from < count ? from : 0;
    FetchResult result = attempt(rungs.at(index));
    for (std::size_t tries = 1; tries < count && result.isSignInRefusal(); ++tries) {
        const std::size_t next = index + 1 < count ? index + 1 : 0;
        CoreLog::log("Sign-in as '" + rungs[index].summary() + "' was refused (" +
                     std::string(fetchStatusText(result.status)) + "); trying '" + rungs[next].summary() +
                     "' next.");
        sleeper_.sleep(pause);
        result = attempt(rungs[next]);
        index = next;
    }
    return Climb{std::move(result), index};
}

FetchResult FeedFetcher::fetch(const FeedCredential& credential) {
    const FeedProvider feed = FeedProvider::current();
    const FetchStore::Settings settings = store_.readSettings ? store_.readSettings() : FetchStore::Settings();
    const std::size_t start = startRung(settings, feed.rungs.size());
    Climb climb = ladder(feed.rungs, start, fetchPause,
                         [&](const FetchOptions& options) { return tryRung(credential, options); });
    // Only a success on another rung is stored. A climb that ends in failure leaves the setting
    // alone, so the next fetch starts from the same rung.
    if (climb.result.status == FetchStatus::ok && climb.index != start) {
        saveRung(climb.index);
        CoreLog::log("Sign-in method changed to '" + feed.rungs[climb.index].summary() + "' (was '" +
                     feed.rungs[start].summary() + "'). " + feed.serverTitle() +
                     " changed how it wants to be asked; nothing for you to do.");
    }
    climb.result.rung = static_cast<std::int64_t>(climb.index);
    return std::move(climb.result);
}

// Stores no rung, but its tries go through tryRung and so obey and update the same stamps as a
// scheduled fetch.
FeedFetcher::LiveTest FeedFetcher::liveTest(const FeedCredential& credential) {
    const FeedProvider feed = FeedProvider::current();
    Climb climb = ladder(feed.rungs, 0, liveTestPause,
                         [&](const FetchOptions& options) { return tryRung(credential, options); });
    return LiveTest{std::move(climb.result), climb.index};
}

FetchResult FeedFetcher::ask(FeedTransport& transport, const FeedCredential& credential,
                             const FetchOptions& options, Instant now, const std::string& host) {
    // A stop ends the request in flight and starts no other: no second
    // transport, no session retry, and nothing counted against the server.
    const std::stop_token stop = sleeper_.stopToken();
    if (stop.stop_requested()) throw PauseCancelled(stoppedText);
    FetchResult answer = transport.fetch(credential, options, stop);
    if (stop.stop_requested()) throw PauseCancelled(stoppedText);
    answer.via = transport.name();
    // Every transport's failure text passes here on its way to the log and the user.
    if (answer.error) answer.error = FeedLink::redacted(*answer.error, credential.url);
    // An answer that is neither a throttle nor ok leaves an existing stamp as it is.
    if (answer.isThrottle()) {
        (void)FeedBackoff::recordThrottle(store_.blockedUntilPath, now, answer.httpCode, host);
    } else if (answer.status == FetchStatus::ok) {
        FeedBackoff::removeStamp(store_.blockedUntilPath);
    }
    return answer;
}

FetchResult FeedFetcher::tryRung(const FeedCredential& credential, const FetchOptions& options) {
    // One clock reading serves the backoff check and both stamps, so a backoff is recorded as of
    // the start of the try, not the end of a slow request.
    const Instant now = store_.now();
    const std::string host = FeedLink::hostOf(credential.url);
    // This returns before finish, so a try that was held back here cannot itself be recorded as a
    // new silence.
    if (auto refused = FeedBackoff::refusal(store_.blockedUntilPath, store_.quietUntilPath, now, host)) {
        return std::move(*refused);
    }
    if (primary_ != nullptr) {
        FetchResult answer = ask(*primary_, credential, options, now, host);
        // Any reply through curl settles the try, even a refused sign-in: the fallback answers
        // silence, and the ladder answers refusals.
        if (answer.curlRan && !answer.heardNothing()) {
            finish(answer, now, credential.url);
            return answer;
        }
        if (answer.curlRan) {
            CoreLog::log("curl heard nothing from " + FeedProvider::current().serverName + " - trying once via " +
                         fallback_.name() + ".");
        }
    }
    FetchResult answer = ask(fallback_, credential, options, now, host);
    finish(answer, now, credential.url);
    return answer;
}

// Clears the silence stamp on success and sets it only for a silence that can be put down to the
// server. A failure in which the server did reply leaves the stamp unchanged.
void FeedFetcher::finish(const FetchResult& result, Instant now, const std::string& url) {
    if (!store_.quietUntilPath) return;
    const std::filesystem::path& quietPath = *store_.quietUntilPath;
    if (result.status == FetchStatus::ok) {
        FeedBackoff::removeStamp(quietPath);
        return;
    }
    if (!result.heardNothing()) return;
    const FeedProvider feed = FeedProvider::current();
    const std::string host = FeedLink::hostOf(url);
    const std::string notCounted = "No reply from " + feed.serverTitle() + " (" + FetchConfig::noReplyReason(result) +
                                   ") - not counted as " + feed.serverTitle() + "'s silence: ";
    if (!FeedBackoff::countsAsSilence(result)) {
        CoreLog::log(notCounted + "that failure happens on this side of the connection.");
        return;
    }
    // With no resolver set, a named host counts as not found and no silence is recorded. An empty
    // host skips the lookup.
    if (!host.empty() && !(store_.resolves && store_.resolves(host))) {
        CoreLog::log(notCounted + "this " + std::string(PlatformWords::computer) + " could not even look the name up.");
        return;
    }
    FeedBackoff::recordSilence(quietPath, now, host);
}

void FeedFetcher::saveRung(std::size_t index) {
    const bool stored = store_.writeSetting && store_.writeSetting(std::string(rungKey), std::to_string(index));
    if (!stored) CoreLog::log("Could not record the sign-in method; the next pass will find it again.");
}

}  // namespace zorvimate
