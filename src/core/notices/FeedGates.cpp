/*
 * Runs the two gates over the difference between a feed and its recorded baseline. `notice` and
 * `email` both start with `judge`, which loads the baseline, runs the change detection and settles
 * the cases with nothing to tell; what is left goes through the written-calendar, category and
 * quiet-hours checks. A gate drops a change by saving the new state and holds it by returning
 * before it saves. Where a save after an announcement failed, the state in `unsaved_` takes
 * precedence over the file, so loading, saving and forgetting must keep the map and the disk in
 * step.
 */
#include "core/notices/FeedGates.hpp"

#include <system_error>
#include <utility>

#include "core/base/AsciiText.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/Errors.hpp"
#include "core/base/TextFile.hpp"
#include "core/base/TextJoin.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "core/tracking/EventChanges.hpp"

namespace zorvimate {

namespace {

constexpr int kReportDays = 7;

// A file that yields no text reads as an empty signature, which `judge` tells apart from one
// stored earlier. Trimming keeps a trailing newline from counting as a different signature.
std::string readSidecar(const std::filesystem::path& file) {
    return std::string(trimmedWhitespace(readWholeFile(file, StateFileLimit::marker).value_or("")));
}

// A failed write must not end the gate, so it is only logged. As long as the stored text differs
// from the current signature, `judge` writes it again on a later pass.
void writeSidecar(const std::filesystem::path& file, const std::string& signature, const FeedGates::Log& log) {
    try {
        // Makes any missing folder private (0700), whatever the umask.
        AtomicFile::writeText(signature, file);
    } catch (const ZorvimateError& failure) {
        log(std::string("Feed marker write failed (continuing): ") + failure.what());
    }
}

// Only the exact text "1" counts as on; other values read as off.
bool on(const SettingsSnapshot& settings, std::string_view key) {
    return SettingsSchema::effectiveValue(settings, key) == "1";
}

// The report's `messages` ignore these three switches, so a report with messages can still give no
// lines here. The gates treat that case as `categoriesOff`.
std::vector<std::string> wantedLines(const ChangeReport& report, const SettingsSnapshot& settings) {
    return report.lines(on(settings, "NotifyTrips"), on(settings, "NotifyCodes"), on(settings, "NotifyHotel"));
}

// `channelHeld` is the caller's answer to whether quiet hours apply to its channel at all; without
// it the window is not even looked at. The hour is the machine's, not the feed zone's.
bool quietNow(const FeedGates::Input& input, bool channelHeld) {
    const auto& settings = input.settings;
    return on(settings, "QuietEnabled") && channelHeld &&
           FeedGates::inQuietWindow(SettingsSchema::intValue(settings, "QuietStart"),
                                    SettingsSchema::intValue(settings, "QuietEnd"), input.hour);
}

}  // namespace

// What `judge` hands on to the save functions. Both pointers borrow from the `Input`, so this must
// not outlive it. `events` is set once `judge` is past its first check, and the save functions
// dereference it without a test; `digest` may stay null.
struct FeedGates::Judged {
    const std::vector<CalEvent>* events = nullptr;
    const FeedDigest* digest = nullptr;
    ChangeReport report;
};

std::string_view rawValue(FeedNotice notice) {
    switch (notice) {
        case FeedNotice::noFeed: return "noFeed";
        case FeedNotice::warmUp: return "warmUp";
        case FeedNotice::noChange: return "noChange";
        case FeedNotice::internalOnly: return "internalOnly";
        case FeedNotice::nothingWritten: return "nothingWritten";
        case FeedNotice::off: return "off";
        case FeedNotice::quiet: return "quiet";
        case FeedNotice::categoriesOff: return "categoriesOff";
        case FeedNotice::announced: return "announced";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new enumerator lacks its text.
    return "noFeed";
}

std::ostream& operator<<(std::ostream& out, FeedNotice notice) { return out << rawValue(notice); }

FeedGates::FeedGates(std::shared_ptr<const EventModel> model, const Clock& clock)
    : model_(std::move(model)), clock_(clock) {}

std::filesystem::path FeedGates::sidecar(const std::filesystem::path& state) {
    auto model = state;
    // `+=` appends to the name without a separator, where `/=` would add a folder level:
    // "feed.json" becomes "feed.json.model".
    model += ".model";
    return model;
}

void FeedGates::clearBaseline(const std::filesystem::path& state, const std::filesystem::path& model) {
    std::error_code ignored;
    std::filesystem::remove(state, ignored);
    std::filesystem::remove(model, ignored);
}

// From 22 to 7 the end is smaller, so 23 (at or after 22) and 3 (before 7) are inside and 7 is
// outside. From 8 to 8 the first branch asks for 8 <= hour < 8, which no hour meets; with a plain
// `>` there, equal ends would cover the whole day.
bool FeedGates::inQuietWindow(std::int64_t start, std::int64_t end, std::int64_t hour) {
    if (end >= start) return start <= hour && hour < end;
    return hour >= start || hour < end;
}

// Gives the state to compare with: the remembered one if there is one, else the file's. Each call
// with a remembered state also tries again to write it, so the file catches up once the disk
// accepts it. No value leads `judge` to the warm-up.
std::optional<SyncState> FeedGates::baseline(const std::filesystem::path& state) {
    const auto unsaved = unsaved_.find(state);
    if (unsaved == unsaved_.end()) return ChangeDetector::load(state);
    // A copy, because the erase below destroys the map's element while the state is still to be
    // returned.
    SyncState remembered = unsaved->second;
    try {
        ChangeDetector::write(state, remembered);
        unsaved_.erase(unsaved);
    } catch (const ZorvimateError&) {
        // Still not writable: the remembered state keeps standing in for the file.
    }
    return remembered;
}

void FeedGates::save(const std::filesystem::path& state, const Judged& judged) {
    try {
        ChangeDetector::save(state, judged.report.newHash, *judged.events, clock_, judged.digest);
        // Only after the write went through: if it throws, a remembered announcement stays in
        // force instead of giving way to an older file.
        unsaved_.erase(state);
    } catch (const ZorvimateError&) {
        // The next sync compares with the older baseline, which holds nothing
        // announced since.
    }
}

void FeedGates::saveAnnounced(const std::filesystem::path& state, const Judged& judged, const Log& log) {
    // Built outside the try block, so that the state still exists to be remembered when the write
    // fails.
    SyncState announced = ChangeDetector::state(judged.report.newHash, judged.digest, *judged.events, clock_.now());
    try {
        ChangeDetector::write(state, announced);
        unsaved_.erase(state);
    } catch (const ZorvimateError& failure) {
        log("Could not save " + state.filename().string() + " after announcing the change (" + failure.what() +
            "); it is not announced again while the app runs.");
        // Replaces a state remembered earlier for this file, so the next pass compares with the
        // latest announcement.
        unsaved_[state] = std::move(announced);
    }
}

// The map entry has to go as well as the files; otherwise `baseline` would write the remembered
// state back. The next pass that gets to `judge` with a feed then starts with a warm-up.
void FeedGates::forget(const std::filesystem::path& state) {
    unsaved_.erase(state);
    clearBaseline(state, sidecar(state));
}

std::optional<FeedNotice> FeedGates::judge(const Input& input, const std::filesystem::path& state, Channel channel,
                                           Judged& judged) {
    // An empty list is judged only if the feed did hold records. Without that, an empty read would
    // look as if the whole schedule had been removed; returning here leaves the baseline
    // untouched.
    if (input.events == nullptr || (input.events->empty() && !input.arrived)) return FeedNotice::noFeed;
    judged.events = input.events;
    judged.digest = input.digest;
    const std::optional<SyncState> old = baseline(state);
    const auto bulk = SettingsSchema::intValue(input.settings, "BulkThreshold");
    // Runs even without an old state, because the warm-up save needs the report's `newHash`.
    judged.report = detectChanges(*model_, *input.events, old, static_cast<int>(bulk), kReportDays,
                                  input.now.startOfDay(), input.now, input.digest);
    const auto model = sidecar(state);
    const std::string signature = model_->signature();

    if (!old) {
        save(state, judged);
        writeSidecar(model, signature, input.log);
        input.log(channel == Channel::notice
                      ? "Notifier warm-up: baseline recorded - notifications active from next change."
                      : "Email: starting from the current schedule - changes from now on are emailed.");
        return FeedNotice::warmUp;
    }
    const std::string stored = readSidecar(model);
    // The baseline was recorded under another signature, so a difference may come from how events
    // are read and not from the schedule. Baseline and sidecar are rewritten together so that they
    // describe the same reading.
    if (stored != signature) {
        save(state, judged);
        writeSidecar(model, signature, input.log);
        if (!stored.empty() && judged.report.changed) {
            if (channel == Channel::notice) {
                input.log(
                    "A display option changed how events are read - baseline re-recorded, nothing announced (your "
                    "schedule did not change).");
            }
            return FeedNotice::internalOnly;
        }
    }
    if (!judged.report.changed) return FeedNotice::noChange;
    // Saved although nothing is told, or the same internal difference would be found again on each
    // pass.
    if (judged.report.messages.empty()) {
        save(state, judged);
        if (channel == Channel::notice) input.log("Change was internal-only (no notify-worthy category).");
        return FeedNotice::internalOnly;
    }
    return std::nullopt;
}

FeedNotice FeedGates::notice(const Input& input, const std::filesystem::path& state,
                             const std::function<void(const std::vector<std::string>&)>& notify) {
    Judged judged;
    if (auto ended = judge(input, state, Channel::notice, judged)) return *ended;
    input.log("NOTIFY: " + joined(judged.report.messages, " || "));
    // Comes before the settings are looked at, so a pass that wrote no calendar does not save a
    // baseline even when notices are off.
    if (!input.wrote) {
        input.log(
            "Toast held: nothing was written to a calendar this pass - the next successful pass announces it.");
        return FeedNotice::nothingWritten;
    }
    const auto lines = wantedLines(judged.report, input.settings);
    // Saving here drops the change: switching notices on later does not bring up what happened
    // while they were off.
    if (!on(input.settings, "NotifyEnabled")) {
        save(state, judged);
        input.log("Toast suppressed: notifications OFF in settings.");
        return FeedNotice::off;
    }
    if (lines.empty()) {
        save(state, judged);
        input.log("Toast suppressed: all changed categories are OFF in settings.");
        return FeedNotice::categoriesOff;
    }
    // Checked after the categories, so a change nobody wants told is dropped at once and not kept
    // until the window ends.
    if (quietNow(input, ChangeEmail::quietHoldsPopups(input.settings))) {
        input.log("Toast held: quiet hours - it is announced when the window ends.");
        return FeedNotice::quiet;
    }
    // Saved before the notice is shown, so a `notify` that throws does not lead to the same notice
    // next pass. The e-mail gate saves afterwards, since only the result of `send` tells whether
    // the mail went out.
    saveAnnounced(state, judged, input.log);
    notify(lines);
    return FeedNotice::announced;
}

FeedNotice FeedGates::email(const Input& input, bool eligible, const std::filesystem::path& state,
                            const std::function<MailSend(const std::vector<std::string>&)>& send,
                            const std::function<void(const std::string&)>& stop) {
    // Forgetting on each ineligible pass means a sender that becomes eligible later starts from
    // the schedule of that moment, not with a backlog.
    if (!eligible) {
        forget(state);
        return FeedNotice::off;
    }
    Judged judged;
    if (auto ended = judge(input, state, Channel::email, judged)) return *ended;
    if (!input.wrote) {
        input.log("Email held: nothing was written to a calendar this pass - the next successful pass sends it.");
        return FeedNotice::nothingWritten;
    }
    // `NotifyEnabled` is not consulted here: it governs the desktop notice, while the category
    // switches apply to both channels.
    const auto lines = wantedLines(judged.report, input.settings);
    if (lines.empty()) {
        save(state, judged);
        input.log("Email not sent: all changed categories are OFF in settings.");
        return FeedNotice::categoriesOff;
    }
    if (quietNow(input, ChangeEmail::quietHoldsEmail(input.settings))) {
        input.log("Email held: quiet hours - it is sent when the window ends.");
        return FeedNotice::quiet;
    }
    const MailSend outcome = send(lines);
    switch (outcome) {
        case MailSend::sent:
            saveAnnounced(state, judged, input.log);
            input.log("Emailed: " + joined(lines, " || "));
            return FeedNotice::announced;
        // This case and the next return without saving, which leaves the change to be sent by a
        // later pass.
        case MailSend::transient:
            input.log("Email not sent this pass (could not reach the mail service) - it is tried again next pass.");
            return FeedNotice::nothingWritten;
        case MailSend::stopped:
            input.log("Email not sent: the program is stopping - it is tried again next pass.");
            return FeedNotice::nothingWritten;
        // Trying again would not help in these two cases, so the sender is stopped with a reason
        // and its baseline deleted.
        case MailSend::revoked:
        case MailSend::noMailbox:
            stop(ChangeEmail::stopReason(outcome));
            forget(state);
            return FeedNotice::off;
    }
    return FeedNotice::nothingWritten;
}

}  // namespace zorvimate
