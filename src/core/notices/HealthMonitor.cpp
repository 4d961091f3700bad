/*
 * Keeps a failure record and two notice throttles in small text files, so their timing outlives
 * the process. A failed sync reads the record, keeps its first-failure moment, raises the alert
 * once the run of failures is old enough and writes the record back; a success deletes it along
 * with both throttles. The record is two stamps with a bar between them, first failure then last
 * alert, where "-" means no alert yet. The object keeps no changing state of its own, so each call
 * works from the files afresh.
 */
#include "core/notices/HealthMonitor.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include <date/date.h>

#include "core/base/AsciiText.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/base/TextFile.hpp"
#include "core/fetch/FeedBackoff.hpp"
#include "core/notices/SyncStamp.hpp"

namespace zorvimate {

namespace {

// Negative when `later` is in fact the earlier one, as happens after the clock was set back.
double secondsBetween(Instant later, Instant earlier) { return (later - earlier).count(); }

// Keeps empty pieces and returns at least one: "a|" gives "a" and "", and text without a bar comes
// back whole. The pieces are views into the text and must not outlive it.
std::vector<std::string_view> splitAtBars(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (true) {
        const auto bar = text.find('|', from);
        pieces.push_back(text.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
        if (bar == std::string_view::npos) return pieces;
        from = bar + 1;
    }
}

// The write makes any missing folder private (0700); a file that cannot be
// written only means the record or throttle starts over, so every error is
// ignored.
void writeQuietly(const std::filesystem::path& file, const std::string& text) {
    try {
        AtomicFile::writeText(text, file);
    } catch (...) {
    }
}

}  // namespace

HealthMonitor::HealthMonitor(ProviderDef def, AppPaths paths) : def_(std::move(def)), paths_(std::move(paths)) {}

std::filesystem::path HealthMonitor::healthFile() const { return paths_.healthFile(def_.id); }

std::optional<Instant> HealthMonitor::parseStamp(std::string_view text) {
    const std::string_view trimmed = trimmedWhitespace(text);
    if (trimmed.empty() || trimmed == "-") return std::nullopt;
    // The backoff stamps are read the same way: with fractional seconds or without.
    return FeedBackoff::parseStampDate(trimmed);
}

// Floored to milliseconds because the precision of the time type decides how many decimals %T
// prints: three here.
std::string HealthMonitor::stampText(Instant moment) {
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(moment);
    return date::format("%FT%TZ", date::sys_time<std::chrono::milliseconds>(millis.time_since_epoch()));
}

void HealthMonitor::recordFailure(const std::string& reason, const SettingsSnapshot& settings, Instant now,
                                  const Alert& alert) const {
    // With the alarm off the record is neither read nor written, so a run of failures is timed
    // from the first one recorded while the alarm was on.
    if (SettingsSchema::effectiveValue(settings, "FailAlarm") != "1") return;
    const auto alarmMinutes = static_cast<double>(SettingsStore::alarmMinutes(settings));

    Instant firstFailure = now;
    std::optional<Instant> lastAlert;
    const auto file = healthFile();
    if (const auto text = readWholeFile(file, StateFileLimit::marker)) {
        const auto pieces = splitAtBars(*text);
        // A missing or damaged first stamp restarts the run at now. A damaged second stamp merely
        // reads as no alert yet.
        const auto first = pieces.size() >= 2 ? parseStamp(pieces[0]) : std::nullopt;
        if (!first) {
            CoreLog::log("Health file was unreadable and has been reset: " + file.string());
        } else {
            firstFailure = *first;
            lastAlert = parseStamp(pieces[1]);
        }
    }

    // With a delay of 60 minutes and a first failure at 08:00, a failure at 09:00 alerts (60 >=
    // 60); later ones stay quiet until 21:00, twelve hours after that alert.
    const double failingMinutes = secondsBetween(now, firstFailure) / 60.0;
    const bool due = failingMinutes >= alarmMinutes &&
                     (!lastAlert || secondsBetween(now, *lastAlert) / 3600.0 >= realertHours);
    if (due) {
        const bool google = def_.id == "google";
        const std::string text = google ? "[Google Calendar sync] " + reason : reason;
        if (alert) alert(firstFailure, text);
        lastAlert = now;
        const std::string when = FeedClock::wallTime(firstFailure).displayText();
        CoreLog::log(google ? "ALERT shown: Google sync failing since " + when + "."
                            : "ALERT shown: failing since " + when + ".");
    }
    // Written after each failure, alert or not: the first write is what fixes the start of the
    // run.
    writeQuietly(file, stampText(firstFailure) + "|" + (lastAlert ? stampText(*lastAlert) : "-"));
}

void HealthMonitor::recordSuccess(Instant at) const {
    SyncStamp::write(def_.id, at, paths_);
    removeQuietly(healthFile());
    removeQuietly(paths_.authToastFile());
    removeQuietly(paths_.signinToastFile(def_.id));
}

bool HealthMonitor::stampDue(const std::filesystem::path& file, Instant now) {
    if (const auto text = readWholeFile(file, StateFileLimit::marker)) {
        if (const auto last = parseStamp(*text); last && secondsBetween(now, *last) / 3600.0 < realertHours) {
            return false;
        }
    }
    // A missing or unreadable stamp gets here too and counts as due. Asking is what uses up the
    // twelve hours, so call this only when the notice will be shown.
    writeQuietly(file, stampText(now));
    return true;
}

bool HealthMonitor::authToastDue(const AppPaths& paths, Instant now) { return stampDue(paths.authToastFile(), now); }

bool HealthMonitor::signInToastDue(Instant now) const { return stampDue(paths_.signinToastFile(def_.id), now); }

void HealthMonitor::clearSignInToast() const { removeQuietly(paths_.signinToastFile(def_.id)); }

// Leaves the shared auth_toast.txt alone, since it does not belong to this provider only.
void HealthMonitor::reset() const {
    removeQuietly(healthFile());
    removeQuietly(paths_.signinToastFile(def_.id));
}

void HealthMonitor::removeQuietly(const std::filesystem::path& file) {
    std::error_code ignored;
    // The overload with an error code reports a failure there instead of throwing; a file that is
    // already gone is no error.
    std::filesystem::remove(file, ignored);
}

}  // namespace zorvimate
