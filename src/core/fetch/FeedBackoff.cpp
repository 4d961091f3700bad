/*
 * Turns refusals and silences of a feed server into waits kept in small stamp files, and answers a
 * fetch with a ready-made refusal while such a wait runs. The recorders read the old count, add
 * one, derive the wait from it and write the new stamp. The check before a try reads the stamp,
 * caps its moment, then compares it with the caller's clock. That check can change the disk: a
 * stamp for another host is deleted and an over-long one rewritten. No state is held in memory, so
 * a count starts over once its file is gone or can't be parsed.
 */
#include "core/fetch/FeedBackoff.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include <date/date.h>

#include "core/base/AsciiText.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/TextFile.hpp"
#include "core/edition/FeedProvider.hpp"

namespace zorvimate {
namespace {

/// Reads exactly `width` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
    // Text that is too short gives absent rather than an out-of-range read, so a caller that got a
    // value knows that all positions up to `pos + width` exist.
    if (pos + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::string serverTitle() {
    return FeedProvider::current().serverTitle();
}

std::string wallText(Instant moment, bool withDate) {
    // The machine's zone through the C library (it honours TZ), as a person
    // reading the log expects to see the time.
    const auto seconds = static_cast<std::time_t>(std::floor(moment.time_since_epoch().count()));
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads don't share a buffer as they would
    // with localtime. It gives null when the year can't be represented, and the log line then
    // shows "?".
    if (localtime_r(&seconds, &local) == nullptr) return "?";
    char buffer[64];
    std::strftime(buffer, sizeof buffer, withDate ? "%Y-%m-%d %H:%M" : "%H:%M", &local);
    return buffer;
}

Instant plusSeconds(Instant moment, double seconds) {
    return moment + std::chrono::duration<double>(seconds);
}

std::int64_t nextCount(std::int64_t count) {
    // A count at the top of the range never comes from our own writes; keep it there instead of wrapping.
    return count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
}

/// Writes the stamp; answers the failure's text, or absent when it was written.
std::optional<std::string> writeStamp(const std::filesystem::path& path, Instant until, std::int64_t count,
                                      std::string_view host) {
    // Failures become text instead of exceptions, so a full disk or a missing folder costs a log
    // line and the callers still finish their work.
    try {
        AtomicFile::writeText(FeedBackoff::stampText(until, count, host), path);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

std::optional<FetchResult> refusalFor(const std::filesystem::path& path, Instant now, std::string_view host,
                                      double cap, bool throttle) {
    const FeedBackoff::Stamp stamp = FeedBackoff::readStamp(path, std::string(host));
    // Must come before the activity test: otherwise a stamp written under a wrong clock could
    // block requests for far longer than `cap`. An absent moment passes through both steps and
    // ends as "no refusal".
    const auto until = FeedBackoff::clampStamp(path, stamp.until, stamp.count, host, now, cap);
    if (!FeedBackoff::isActive(until, now)) return std::nullopt;
    const std::string text =
        throttle ? serverTitle() + " declined an earlier request; not asking again until " +
                       FeedBackoff::shortTime(*until) + "."
                 : serverTitle() + " did not answer the last " + std::to_string(stamp.count) +
                       " requests; not asking again until " + FeedBackoff::shortTime(*until) + ".";
    return FetchResult(FetchStatus::networkError, std::nullopt, text, true, 0, -1, std::nullopt);
}

}  // namespace

// A count of 1 waits 15 minutes, 2 and above an hour. The longest value equals `throttleCap`, so a
// fresh stamp is not shortened by the clamp; raise both together.
double FeedBackoff::throttleWait(std::int64_t count) {
    return count < 2 ? 900 : 3600;
}

// Counts 3 to 26 make 24 waits of one hour, roughly a day of hourly tries, before the 12-hour
// step. That last value equals `silenceCap`, and a longer wait here would be cut by the clamp.
double FeedBackoff::silenceWait(std::int64_t count) {
    if (count < 3) return 0;
    return count < 27 ? 3600 : 43200;
}

const std::set<std::int64_t>& FeedBackoff::localErrorCodes() {
    // Cannot find host, DNS lookup failed, cannot connect, not connected,
    // the secure-connection and certificate failures, roaming off, data not allowed.
    static const auto& codes = *new std::set<std::int64_t>{-1003, -1006, -1004, -1009, -1200, -1201, -1202,
                                                 -1203, -1204, -1205, -1206, -1018, -1020};
    return codes;
}

std::string FeedBackoff::stampText(Instant until, std::int64_t count, std::string_view host) {
    // Rounds down to whole milliseconds, so the written moment is not later than the computed one:
    // 12.9996 s is stored as 12.999.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(until);
    std::string text = date::format("%FT%TZ", date::sys_time<std::chrono::milliseconds>(millis.time_since_epoch()));
    text += "|" + std::to_string(count);
    // Without a host the text has two pieces, and readStamp then accepts it for whichever host is
    // asked about.
    if (!host.empty()) {
        text += "|";
        text += host;
    }
    return text;
}

std::optional<Instant> FeedBackoff::parseStampDate(std::string_view raw) {
    const std::string_view text = trimmedWhitespace(raw);
    // yyyy-MM-ddTHH:mm:ss[.fff...](Z|+HH:mm|-HH:mm)
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // These indexes are in range because the seconds were read from positions 17 and 18, so the
    // text has at least 19 characters.
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
    // Second 60 is let through for leap seconds; the sum below carries it into the next minute, so
    // 23:59:60 becomes 00:00:00 of the next day.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    std::size_t pos = 19;
    double fraction = 0;
    // Adds each digit at a tenth of the previous weight: ".25" gives 2 * 0.1 + 5 * 0.01 = 0.25. A
    // dot with no digit after it is rejected.
    if (pos < text.size() && text[pos] == '.') {
        double scale = 0.1;
        std::size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const auto offHour = digits(text, pos + 1, 2), offMinute = digits(text, pos + 4, 2);
        if (!offHour || !offMinute || text[pos + 3] != ':' || *offHour > 23 || *offMinute > 59) return std::nullopt;
        // Seconds east of UTC, subtracted below: 09:30 with "+02:00" has an offset of 7200 and
        // means 07:30 UTC.
        offset = (text[pos] == '+' ? 1 : -1) * (*offHour * 3600 + *offMinute * 60);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    const auto days = date::sys_days(ymd).time_since_epoch().count();
    // 2024-03-07T09:30:00Z is day 19789 since 1970, so 19789 * 86400 + 34200 = 1709803800.
    const double seconds =
        static_cast<double>(days) * 86400.0 + *hour * 3600.0 + *minute * 60.0 + *second + fraction - offset;
    return Instant(std::chrono::duration<double>(seconds));
}

FeedBackoff::Stamp FeedBackoff::readStamp(const std::filesystem::path& path, const std::optional<std::string>& host) {
    const auto content = readWholeFile(path, StateFileLimit::marker);
    if (!content) return {};
    std::vector<std::string_view> pieces;
    std::string_view rest = *content;
    // Splits at each bar, and the text after the last bar is a piece too, even when empty. Pieces
    // beyond the third are ignored. They are views into `content`, which must outlive them.
    while (true) {
        const auto bar = rest.find('|');
        pieces.push_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    if (pieces.size() < 2) return {};
    const auto until = parseStampDate(pieces[0]);
    if (!until) return {};
    // Moment and count are only valid together: an unreadable count discards a good date as well.
    const auto count = readInteger(trimmedWhitespace(pieces[1]));
    if (!count) return {};
    const std::string_view stampHost = pieces.size() > 2 ? trimmedWhitespace(pieces[2]) : std::string_view();
    // The hosts are compared only when both are known, so a caller passing no host, or a stamp
    // without one, skips the check and the file stays.
    if (host && !host->empty() && !stampHost.empty() && asciiLowered(*host) != asciiLowered(stampHost)) {
        CoreLog::log("A backoff stamp for " + std::string(stampHost) + " is ignored - the feed is now on " + *host +
                     ".");
        removeStamp(path);
        return {};
    }
    return Stamp{until, *count};
}

std::optional<Instant> FeedBackoff::clampStamp(const std::filesystem::path& path, std::optional<Instant> until,
                                               std::int64_t count, std::string_view host, Instant now, double cap) {
    // A moment exactly at the cap is kept. With a cap of 3600 at 10:00, a stamp for 15:00 becomes
    // 11:00, while one for 10:40 is returned untouched.
    if (!until || *until <= plusSeconds(now, cap)) return until;
    const Instant shortened = plusSeconds(now, cap);
    // A failed rewrite is only logged; the shortened moment still applies to this check.
    if (const auto failure = writeStamp(path, shortened, count, host)) {
        CoreLog::log("Could not shorten an over-long backoff stamp: " + *failure);
    }
    CoreLog::log("A backoff stamp was set for " + shortDateTime(*until) +
                 ", further ahead than any wait this app uses (the clock was probably wrong when it was written); "
                 "shortened to " +
                 shortTime(shortened) + ".");
    return shortened;
}

bool FeedBackoff::isActive(std::optional<Instant> until, Instant now) {
    // The wait ends at the moment itself: when `now` equals `until`, requests may go on.
    return until && now < *until;
}

std::optional<FetchResult> FeedBackoff::refusal(const std::filesystem::path& blockedPath,
                                                const std::optional<std::filesystem::path>& quietPath, Instant now,
                                                std::string_view host) {
    // The throttle goes first, so when both waits run its text is the one reported and the quiet
    // file is not read.
    if (auto throttled = refusalFor(blockedPath, now, host, throttleCap, true)) return throttled;
    if (quietPath) return refusalFor(*quietPath, now, host, silenceCap, false);
    return std::nullopt;
}

std::int64_t FeedBackoff::recordThrottle(const std::filesystem::path& path, Instant now, std::int64_t code,
                                         std::string_view host) {
    // Read without a host, so the count goes on from whatever the file holds. A missing or
    // unreadable file counts as 0, which makes this the first refusal.
    const std::int64_t count = nextCount(readStamp(path, std::nullopt).count);
    const double wait = throttleWait(count);
    const Instant until = plusSeconds(now, wait);
    if (const auto failure = writeStamp(path, until, count, host)) {
        CoreLog::log("Could not record the " + FeedProvider::current().serverName + " backoff: " + *failure);
    }
    CoreLog::log(throttleReason(code) + ". Not asking again until " + shortTime(until) + " (" +
                 std::to_string(static_cast<std::int64_t>(wait / 60)) + " minutes). This usually clears by itself.");
    return count;
}

void FeedBackoff::recordSilence(const std::filesystem::path& path, Instant now, std::string_view host) {
    const std::int64_t count = nextCount(readStamp(path, std::nullopt).count);
    const double wait = silenceWait(count);
    const Instant until = plusSeconds(now, wait);
    if (const auto failure = writeStamp(path, until, count, host)) {
        CoreLog::log("Could not record the " + FeedProvider::current().serverName + " silence: " + *failure);
    }
    // Without a wait the stamp's moment is `now`, which isActive already treats as over. The file
    // then only carries the count towards the third silence, and there is no pause to log.
    if (wait <= 0) return;
    // 3600 is shown as "60 minutes" and 43200 as "12 hours".
    const std::string duration = wait >= 7200 ? std::to_string(static_cast<std::int64_t>(wait / 3600)) + " hours"
                                              : std::to_string(static_cast<std::int64_t>(wait / 60)) + " minutes";
    CoreLog::log(serverTitle() + " has not answered the last " + std::to_string(count) +
                 " requests (timed out or dropped). Not asking again until " + shortTime(until) + " (" + duration +
                 ") - a server that is not answering is left alone. Syncing returns to normal on the first answer.");
}

void FeedBackoff::removeStamp(const std::filesystem::path& path) {
    // The error_code overload reports failure here instead of throwing; a file that doesn't exist
    // is no error at all.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Ends without a full stop because recordThrottle continues the sentence itself.
std::string FeedBackoff::throttleReason(std::int64_t code) {
    if (code == 403) return serverTitle() + " refused the request (403)";
    if (code == 429) return serverTitle() + " asked for fewer requests (429)";
    return serverTitle() + " answered " + std::to_string(code);
}

bool FeedBackoff::countsAsSilence(const FetchResult& result) {
    // With a curl exit status only that decides: 28 is a timeout, 52 an empty reply, 56 a failure
    // while receiving. Others, such as 6 for an unresolved host, don't count. The value -1 moves
    // the decision to the URL error code.
    if (result.curlExit != -1) return result.curlExit == 28 || result.curlExit == 52 || result.curlExit == 56;
    // With neither code to go by, the result counts as silence. So does a code outside the local
    // set, such as -1001 for a timeout.
    if (!result.urlErrorCode) return true;
    return localErrorCodes().count(*result.urlErrorCode) == 0;
}

std::string FeedBackoff::shortTime(Instant moment) {
    return wallText(moment, false);
}

std::string FeedBackoff::shortDateTime(Instant moment) {
    return wallText(moment, true);
}

}  // namespace zorvimate
