/*
 * Brings one provider's calendar in step with the feed and looks after two extra entries in it,
 * the heartbeat marker and the standing alert. run() goes from cheap checks on a settings snapshot
 * to connecting, listing the owned events and reconciling. It stores the feed fingerprint only
 * after the writes succeeded, so a feed change that did not reach the calendar still counts as a
 * change next time. Marker ids live in the settings, where later passes find them to refresh, move
 * or delete the entries. Errors from connecting onwards end in fail(), and a stop of the program
 * is told apart from them.
 */
#include "core/sync/CalendarPass.hpp"

#include <charconv>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/AsciiText.hpp"
#include "core/base/Build.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/SettingsSchema.hpp"
#include "core/calendars/DisplaySignature.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/calendars/Transient.hpp"
#include "core/edition/PlatformWords.hpp"
#include "core/feed/QvrPlusEventModel.hpp"
#include "core/feed/TripFormatter.hpp"
#include "core/feed/TripSplitter.hpp"
#include "core/notices/AlertEvent.hpp"
#include "core/notices/SyncStamp.hpp"
#include "core/sync/FeedGuard.hpp"
#include "core/sync/Heartbeat.hpp"
#include "core/sync/HistoryGuard.hpp"
#include "core/sync/PassErrors.hpp"
#include "core/sync/PassProgress.hpp"
#include "core/sync/SyncInvocation.hpp"
#include "core/sync/SyncPass.hpp"
#include "core/tracking/ChangeDetector.hpp"

namespace zorvimate {

namespace {

// A missing key and an empty value read the same, which is why the checks in this class test for
// empty text only.
std::string value(const SettingsSnapshot& settings, const std::string& key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
}

// The trip case breaks out to the last return, which also covers a value outside the enumeration.
const char* tripShapeName(TripShape shape) {
    switch (shape) {
        case TripShape::flights:
            return "flights";
        case TripShape::both:
            return "both";
        case TripShape::trip:
            break;
    }
    return "trip";
}

const char* presetName(DescriptionPreset preset) {
    switch (preset) {
        case DescriptionPreset::compact:
            return "Compact";
        case DescriptionPreset::flightsOnly:
            return "FlightsOnly";
        case DescriptionPreset::raw:
            return "Raw";
        case DescriptionPreset::full:
            break;
    }
    return "Full";
}

const char* boolText(bool value) { return value ? "true" : "false"; }

/// A copy of the error when the keyring could not be read now.
std::optional<KeychainUnavailableError> keyringUnavailable(const std::exception_ptr& error) {
    // The type inside an exception_ptr shows only when it is rethrown, hence a throw and its catch
    // within one function.
    try {
        std::rethrow_exception(error);
    } catch (const KeychainUnavailableError& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// How long a marker removal the calendar refused waits before it is tried
// again on a timer tick: a calendar that keeps refusing must not cost a
// connection on every tick.
constexpr auto removalPause = std::chrono::hours(1);

}  // namespace

// Stores its parts without connecting; `connect` is called later, once a step has work to do in
// the calendar.
CalendarPass::CalendarPass(ProviderDef def, PassContext ctx, Connect connect, Sleeper& sleeper, const Clock& clock,
                           Product product)
    : def_(std::move(def)),
      ctx_(std::move(ctx)),
      connect_(std::move(connect)),
      sleeper_(sleeper),
      clock_(clock),
      product_(std::move(product)) {}

// Two providers have fixed keys and the others build theirs from the prefix: a prefix of "Abc"
// gives "AbcCalendarId".
std::string CalendarPass::calendarIdKey(const ProviderDef& def) {
    if (def.id == "outlook") return "CalendarId";
    if (def.id == "google") return "GoogleCalendarId";
    return def.keyPrefix + "CalendarId";
}

// Follows the same three cases as calendarIdKey(), so that the id and the name of one calendar are
// kept side by side.
std::string CalendarPass::calendarNameKey(const ProviderDef& def) {
    if (def.id == "outlook") return "CalendarName";
    if (def.id == "google") return "GoogleCalendarName";
    return def.keyPrefix + "CalendarName";
}

// Adds a full stop only where the message has no end mark: "Token expired" becomes "Token
// expired." before the advice, while "Token expired!" stays as it is.
std::string CalendarPass::signInText(const std::string& message) const {
    std::string text(trimmedWhitespace(message));
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += ".";
    return text + " Open " + product_.name + ", go to Settings, and press Sign in on the " + def_.label + " row.";
}

// Works from one snapshot of the settings. What the pass writes goes to the store and not into the
// snapshot, so later tests still compare with the values the pass began with. `resync` rewrites
// every event, while `requested` only rules out the no-change shortcut and the waits before marker
// removals.
SyncResult CalendarPass::run(const std::vector<CalEvent>& events, const FeedCheck& check, bool resync,
                             bool requested, const WallTime& now, const FeedDigest* digest) {
    const SettingsSnapshot settings = ctx_.settings.all();
    const std::string& label = def_.label;

    if (SettingsSchema::effectiveValue(settings, def_.settingKey) != "1") {
        if (Providers::isSet(settings, def_.id)) {
            CoreLog::log(label + " syncing is turned off in settings - nothing was written. Currently syncing to: " +
                         Providers::names(settings) + ".");
        }
        // A provider that was switched off may still have a heartbeat marker in its calendar.
        // updateHeartbeat() sees the switch, treats the marker as unwanted and, given no writer,
        // connects by itself if a stored id is left to remove.
        try {
            if (updateHeartbeat(settings, value(settings, calendarIdKey()), now, nullptr, requested) ==
                MarkerStep::cutByStop) {
                logEndedByStop();
            }
        } catch (...) {
            // Unwanted markers report their own failures; nothing comes back here.
        }
        return SyncResult::disabled;
    }

    const std::string storedName = value(settings, calendarNameKey());
    CoreLog::log("--- " + label + " sync pass started (" + Build::tag() + ") -> " +
                 (storedName.empty() ? std::string("(no calendar chosen yet)") : "'" + storedName + "'") + " ---");

    // calendarGone() sets this flag. run() does not clear it, so each later pass ends here, before
    // connecting, for as long as it stands.
    if (Providers::isCalendarMissing(settings, def_)) {
        CoreLog::log("Sync skipped: the " + label +
                     " calendar no longer exists. Syncing is paused until it is rebuilt or a different one is chosen - "
                     "open " +
                     product_.name + " and use Settings.");
        ctx_.hooks.recordFailure(label + " calendar missing - syncing paused.");
        return SyncResult::failed;
    }

    const std::string calendarId(trimmedWhitespace(value(settings, calendarIdKey())));
    // Having chosen no calendar yet is not a failure: neither the success nor the failure hook is
    // called.
    if (calendarId.empty()) {
        CoreLog::log("No " + label + " calendar chosen yet - open " + product_.name + " and pick one.");
        return SyncResult::noCalendar;
    }

    // The signature stands for the display settings the events were written with. When it differs
    // from the stored one every event is rewritten, even if the feed fingerprint still matches.
    const auto [options, signature] = DisplaySignature::apply(settings);
    const std::string storedSignature = value(settings, key("DisplaySig"));
    const bool forced = resync || storedSignature != signature;

    const std::string newHash = ChangeDetector::feedHash(events, digest);
    const bool outlook = def_.id == "outlook";
    std::optional<SyncState> remembered;
    std::string storedHash;
    // Outlook keeps its fingerprint in a state file together with the events of the last completed
    // pass; the other providers keep just the fingerprint, in the settings. A state file that does
    // not load leaves the hash empty, which rules out the shortcut below.
    if (outlook) {
        remembered = ChangeDetector::load(ctx_.paths.syncStateFile());
        if (remembered) storedHash = remembered->feedHash;
    } else {
        storedHash = value(settings, key("FeedHash"));
    }

    const bool heartbeatDue = heartbeatHasWork(settings, SettingsSchema::effectiveValue(settings, "Heartbeat") == "1",
                                               calendarId, now, requested);
    // A standing alert is work in itself: without this test a pass with an unchanged feed would
    // never connect to take it down.
    const bool alertDue = !value(settings, key("AlertId")).empty() && removalDue(settings, "AlertRetry", requested);

    // The shortcut needs all of these at once. An empty stored hash means no fingerprint was kept,
    // so it never passes for "unchanged". Skipping the work still counts as a success, although
    // the service was not contacted.
    if (!heartbeatDue && !requested && !forced && !alertDue && !storedHash.empty() && storedHash == newHash) {
        CoreLog::log("No changes (fingerprint " + newHash + ") - nothing touched.");
        ctx_.hooks.recordSuccess();
        return SyncResult::ok;
    }

    if (resync) {
        CoreLog::log("Manual resync requested - rewriting every " + label + " event this pass.");
    } else if (storedSignature != signature) {
        CoreLog::log(label + " display settings or the written form changed (showAs=" + options.showAs +
                     ", reminder=" + std::to_string(options.reminderMinutes.value_or(0)) +
                     ", codesAllDay=" + boolText(TripFormatter::codesAllDay) +
                     ", tripsOnly=" + boolText(QvrPlusEventModel::tripsOnly) +
                     ", tripShape=" + tripShapeName(QvrPlusEventModel::tripShape) +
                     ", preset=" + presetName(TripFormatter::preset) +
                     ", format f1) - rewriting every event this pass.");
    }

    // Connecting after the program's stop would only end in a cancelled call.
    if (stopping()) return endedByStop(nullptr);

    // Starts as the stored name and follows a rename found below, so that later messages use the
    // name the service gives.
    std::string currentName = storedName;
    try {
        // Whatever is thrown from here on reaches the catch at the end, where fail() turns it into
        // a result and a recorded failure.
        const std::unique_ptr<CalendarWriter> writer = connect_();
        writer->setOptions(options);
        CoreLog::log(label + " connected as " + writer->account() + ".");
        // A connection was made, so the flag that fail() sets after a lost sign-in no longer
        // holds.
        if (Providers::isSignInRequired(settings, def_)) ctx_.settings.remove({Providers::signInRequiredKey(def_)});
        writer->setCalendarId(calendarId);

        const auto found = writer->findCalendar(calendarId);
        // No value means the calendar is gone and pauses syncing. A value holding an empty name
        // still counts as found and only skips the name update below.
        if (!found) {
            calendarGone(storedName.empty() ? calendarId : storedName, settings);
            return SyncResult::failed;
        }
        // Read after findCalendar(), because that call may have changed the id the writer holds.
        // An empty one falls back to the id from the settings.
        const std::string effectiveId =
            !writer->calendarId().empty() && writer->calendarId() != calendarId ? writer->calendarId() : calendarId;
        // The service knows the calendar under another form of its id: keep
        // that form, so the heartbeat's calendar and the chosen one agree on
        // the next tick instead of forcing a full pass every time.
        if (effectiveId != calendarId) ctx_.settings.set(calendarIdKey(), effectiveId);
        if (!found->empty() && *found != storedName) {
            if (storedName.empty()) {
                CoreLog::log(label + " calendar name recorded: '" + *found + "'.");
            } else {
                CoreLog::log("Calendar was renamed in " + label + " ('" + storedName + "' -> '" + *found +
                             "') - following it.");
            }
            ctx_.settings.set(calendarNameKey(), *found);
            currentName = *found;
        }

        // Having reached the calendar again is taken as the end of the problem the alert
        // announced, so the alert goes before any event is written.
        clearStandingAlert(settings, *writer, requested);
        if (stopping()) return endedByStop(nullptr);

        CoreLog::log("Writing into calendar '" + currentName + "'.");
        if (auto* graph = dynamic_cast<GraphWriter*>(writer.get())) {
            // An entry without a product name is ours only when its UID is one
            // this pass knows: in the feed or in what the last pass wrote.
            std::unordered_set<std::string> known;
            for (const auto& event : events) known.insert(event.uid);
            // The state file adds the UIDs that have left the feed since the last pass, so that
            // their entries are still known as ours.
            if (remembered) {
                for (const auto& stored : remembered->events) known.insert(stored.uid);
            }
            // The set moves into the callable, so the writer does not depend on a local of this
            // block.
            graph->setKnownUid([known = std::move(known)](const std::string& uid) { return known.contains(uid); });
        }

        OwnedEvents owned;
        // A not-found answer here means the calendar went away after the look-up above. It pauses
        // syncing like a failed look-up would; other errors go on to fail().
        try {
            owned = writer->listOwned();
        } catch (...) {
            if (!PassErrors::isNotFound(std::current_exception())) throw;
            calendarGone(currentName, settings);
            return SyncResult::failed;
        }

        // What an earlier pass that did not complete wrote under the same
        // display settings is not written again, unless "Sync now" asks.
        PassProgress progress(ctx_.paths.passProgressFile(def_.id), effectiveId, signature);
        // Outlook compares an event with the state of the last pass, the others with what the
        // calendar holds. Both are told of `forced`, so that changed display settings reach every
        // event.
        WriteTest needsWrite =
            outlook ? SyncPass::needsWriteFromState(remembered, forced) : SyncPass::needsWriteFromOwned(forced);
        // The first test is wrapped in one that asks the progress record before it. A full rewrite
        // after a change of display settings that broke off halfway thus goes on where it ended,
        // while a manual resync keeps the plain test and writes those events again.
        if (!resync) {
            needsWrite = [&progress, test = std::move(needsWrite)](const CalEvent& event, const OwnedEvent& found) {
                return !progress.wrote(event) && test(event, found);
            };
        }
        const SyncPass::Inputs inputs{
            events,
            owned,
            *writer,
            std::move(needsWrite),
            HistoryGuard::cutoff(now.startOfDay()),
            check,
            label,
            ctx_.hooks.progress,
            [&writer, &effectiveId] {
                // A look-up that fails proves nothing, so it answers "not gone": only a clear
                // answer without a calendar may pause syncing.
                try {
                    return !writer->findCalendar(effectiveId).has_value();
                } catch (...) {
                    return false;
                }
            },
            sleeper_,
            [&progress](const CalEvent& event) { progress.record(event); }};
        const ReconcileResult result = SyncPass::reconcile(inputs);
        // The stop and the lost calendar are settled before the counts are judged, since neither
        // is to be reported as a number of failed writes.
        if (result.endedByStop) return endedByStop(&result);
        if (result.calendarGone) {
            calendarGone(currentName, settings);
            return SyncResult::failed;
        }
        CoreLog::log(result.summary(label, static_cast<int>(owned.size())));
        // Returning here skips the saves below and leaves the progress record in place. A changed
        // feed is therefore still seen as changed by the next pass, which can pass over the events
        // already written.
        if (result.failed > 0) {
            const std::string count = std::to_string(result.failed);
            CoreLog::log(count +
                         " calendar write(s) failed - calendar is INCOMPLETE. Nothing persisted; the next pass fills "
                         "in what's missing (writes are UID-keyed, so nothing duplicates).");
            ctx_.hooks.recordFailure(count + " " + label + " calendar write(s) failed this pass.");
            return SyncResult::failed;
        }
        // Held-back events leave the pass incomplete as well, so it ends before the new
        // fingerprint is stored.
        if (result.held > 0) {
            CoreLog::log(SyncPass::cutShortNote(check, result.held));
            ctx_.hooks.recordFailure(FeedGuard::cutShortStatus);
            return SyncResult::failed;
        }

        // The order matters: fingerprint and signature are stored before the progress record is
        // cleared. An end in between leaves a record that is no longer needed; the other way
        // round, the next pass would know nothing of what was written.
        if (outlook) {
            ChangeDetector::save(ctx_.paths.syncStateFile(), newHash, events, clock_, digest);
        } else if (storedHash != newHash) {
            ctx_.settings.set(key("FeedHash"), newHash);
        }
        if (storedSignature != signature) ctx_.settings.set(key("DisplaySig"), signature);
        progress.clear();

        // The calendar is in step and its state kept: a heartbeat the stop cut
        // off is written by the next pass, and this one still succeeded.
        if (updateHeartbeat(settings, effectiveId, now, writer.get(), requested) == MarkerStep::cutByStop) {
            logEndedByStop();
        }
        ctx_.hooks.recordSuccess();
        return SyncResult::ok;
    } catch (...) {
        return fail(std::current_exception());
    }
}

// The order of the tests decides the result. A lost sign-in comes first and is reported even while
// the program is stopping; then the stop, the keyring, a service that does not answer, and last
// anything else. Only the first branch sets the sign-in flag and asks for a new sign-in, but each
// one records a failure.
SyncResult CalendarPass::fail(const std::exception_ptr& error) {
    if (const auto signIn = PassErrors::signIn(error)) {
        CoreLog::log(signInText(signIn->message()));
        // Stays set until a later connection succeeds in run() or updateHeartbeat().
        ctx_.settings.set(Providers::signInRequiredKey(def_), "1");
        ctx_.hooks.recordFailure(signIn->message());
        ctx_.hooks.signInRequired(def_.label);
        return SyncResult::needsSignIn;
    }
    // A call the stop cut off says nothing about the service, and once the
    // program is stopping the pass ends on its account whatever else came back.
    if (stopping() || PassErrors::isStop(error)) return endedByStop(nullptr);
    if (const auto keyring = keyringUnavailable(error)) {
        // The sign-in may well be stored, and no calendar was at fault: asking
        // to sign in again would only replace what the keyring still holds.
        const std::string note = "The " + def_.label + " sign-in could not be read from the " +
                                 std::string(PlatformWords::keyring) + " now: " + keyringLogReason(keyring->reason()) +
                                 " (" + keyring->what() + ")";
        CoreLog::log(note + ". It stays stored; the next pass reads it again.");
        ctx_.hooks.recordFailure(keyring->what());
        return SyncResult::failed;
    }
    if (const auto note = Transient::notAnsweringNote(error, def_.label)) {
        CoreLog::log(*note + ".");
        ctx_.hooks.recordFailure(*note);
        return SyncResult::failed;
    }
    const std::string text = PassErrors::text(error);
    CoreLog::log("Unhandled: " + text);
    ctx_.hooks.recordFailure(text);
    return SyncResult::failed;
}

void CalendarPass::logEndedByStop() const {
    CoreLog::log("The program is stopping, so the " + def_.label + " sync ends here; the next pass does what is left.");
}

// Placed before calls to the service, so that a stop leaves through the same catch blocks as a
// failed call. cutByStop() tells the two apart there.
void CalendarPass::stopCheck() const {
    if (stopping()) throw PauseCancelled("The program is stopping.");
}

// removeMarker() also asks this with a null error after a delete that worked, so null has to give
// false.
bool CalendarPass::cutByStop(const std::exception_ptr& error) const {
    return PassErrors::cutByStop(error, sleeper_.stopToken());
}

// Null means the stop came outside the reconcile step and there are no counts to log. A stopped
// pass is recorded as a failure too, because the calendar was not brought in step.
SyncResult CalendarPass::endedByStop(const ReconcileResult* result) {
    if (result == nullptr) {
        logEndedByStop();
    } else {
        CoreLog::log("The program is stopping, so the " + def_.label + " sync ends here - created " +
                     std::to_string(result->created) + ", updated " +
                     std::to_string(result->updated) + ", deleted " + std::to_string(result->deleted) +
                     " so far. Nothing persisted; the next pass writes the rest (writes are UID-keyed, so nothing "
                     "duplicates).");
    }
    ctx_.hooks.recordFailure("The " + def_.label + " sync was ended by the program stopping.");
    return SyncResult::stopped;
}

// Sets the flag that makes later passes end before they connect. Only the notice depends on
// "NotifyEnabled"; the flag, the log line and the recorded failure do not.
void CalendarPass::calendarGone(const std::string& name, const SettingsSnapshot& settings) {
    ctx_.settings.set(Providers::calendarMissingKey(def_), "1");
    const std::string advice = def_.id == "outlook" ? "Rebuild it, or choose a different one." : "Create a new one.";
    CoreLog::log("Calendar '" + name + "' no longer exists - syncing PAUSED. Open " + product_.name + ": " + advice);
    if (SettingsSchema::effectiveValue(settings, "NotifyEnabled") == "1") ctx_.hooks.calendarMissing(name, advice);
    ctx_.hooks.recordFailure("Calendar '" + name + "' no longer exists.");
}

// The keys go together. A stamp left behind alone would still match the current refresh key, and
// heartbeatHasWork() would then see no need for a new marker until that key changes.
void CalendarPass::forgetHeartbeat() {
    ctx_.settings.remove({key("HeartbeatId"), key("HeartbeatStamp"), key("HeartbeatCal"), key("OldHeartbeatId"),
                          key("OldHeartbeatCal"), key("HeartbeatRetry")});
}

// Kind, day and calendar only mean something next to an id, so all of them go with it, and the
// next raiseAlert() starts as if none had stood.
void CalendarPass::forgetAlert() {
    ctx_.settings.remove({key("AlertId"), key("AlertKind"), key("AlertDay"), key("AlertCal"), key("AlertRetry")});
}

// The retry moment is kept as whole seconds since the epoch. Empty text, trailing characters or a
// number too large count as due, so a damaged value cannot hold a removal back: "1700000000" waits
// for that second, "12x" is due at once. A pass the person asked for does not wait.
bool CalendarPass::removalDue(const SettingsSnapshot& settings, std::string_view retryKey, bool requested) const {
    if (requested) return true;
    const std::string text = value(settings, key(retryKey));
    long long seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return true;
    return clock_.now() >= Instant(std::chrono::seconds(seconds));
}

// A refusal at 10:00 stores the second count of 11:00, with any fraction cut off. A further
// refusal after that moment moves it on by another hour.
void CalendarPass::holdRemoval(std::string_view retryKey) {
    const auto retryAt = std::chrono::duration_cast<std::chrono::seconds>((clock_.now() + removalPause).time_since_epoch());
    ctx_.settings.set(key(retryKey), std::to_string(retryAt.count()));
}

// Answers from the settings alone, without connecting. An unwanted marker is work while its id is
// stored; a wanted one when it sits in another calendar or its stamp is not the current refresh
// key. A marker left in an earlier calendar is work in both cases. Only the removals wait for the
// retry moment; moving and refreshing do not.
bool CalendarPass::heartbeatHasWork(const SettingsSnapshot& settings, bool wanted, const std::string& calendarId,
                                    const WallTime& now, bool requested) const {
    const bool retryDue = removalDue(settings, "HeartbeatRetry", requested);
    if (!value(settings, key("OldHeartbeatId")).empty() && retryDue) return true;
    const std::string id = value(settings, key("HeartbeatId"));
    if (!wanted) return !id.empty() && retryDue;
    return (!id.empty() && value(settings, key("HeartbeatCal")) != calendarId) ||
           value(settings, key("HeartbeatStamp")) != Heartbeat::refreshKey(now);
}

// Finds markers of this kind that are in the calendar already and returns the first one's id for
// reuse, so an entry whose id was never stored does not get a twin. The others are deleted; one
// that cannot be is only logged. No value means the caller has to create one.
std::optional<std::string> CalendarPass::adoptMarker(MarkerKind kind, CalendarWriter& writer) {
    stopCheck();
    const std::vector<std::string> found = writer.listMarkers(kind);
    if (found.empty()) return std::nullopt;
    const std::string name = kind == MarkerKind::heartbeat ? "heartbeat marker" : "alert event";
    for (std::size_t i = 1; i < found.size(); ++i) {
        if (const auto error = removeMarker(found[i], std::nullopt, writer)) {
            CoreLog::log("An extra " + name + " could not be removed from " + def_.label + " (" +
                         PassErrors::text(error) + ").");
        }
    }
    CoreLog::log("Found the " + name + " already in the " + def_.label +
                 " calendar with no id stored for it - using it instead of writing another.");
    return found.front();
}

// Makes at most two attempts: one with the id given, and after a failure one on a marker that
// adoptMarker() finds. Returns the id that `write` gives back, which the caller must store.
std::string CalendarPass::writeMarker(MarkerKind kind, const std::optional<std::string>& existing,
                                      const std::function<std::string(const std::optional<std::string>&)>& write,
                                      CalendarWriter& writer) {
    try {
        stopCheck();
        return write(existing);
    } catch (const SignInRequiredError&) {
        // Without a sign-in the look-up below could not work either, so this error goes straight
        // to the caller.
        throw;
    } catch (...) {
        // A create whose reply was lost may still have been applied: find the
        // marker it left and rewrite that one in place, so no second one is
        // ever made and none is left behind that no stored id names. After the
        // program's stop the look-up ends at once and the failure stands: the
        // next pass finds the marker the same way.
        const std::exception_ptr failure = std::current_exception();
        std::optional<std::string> found;
        try {
            found = adoptMarker(kind, writer);
        } catch (...) {
            // The caller gets the reason the write failed and not that of the look-up made
            // afterwards.
            std::rethrow_exception(failure);
        }
        // With nothing found there is no entry to take over, and finding the id just tried would
        // only repeat the same write.
        if (!found || found == existing) std::rethrow_exception(failure);
        return write(found);
    }
}

// Returns null once the marker is gone, which includes a not-found answer from the service. Other
// failures come back as a value, so that each caller can choose between giving the id up and
// trying later; only a stop is thrown.
std::exception_ptr CalendarPass::removeMarker(const std::string& id, const std::optional<std::string>& calendar,
                                              CalendarWriter& writer) {
    // The writer is turned to the marker's own calendar for the delete and back again afterwards,
    // also after a failure, because callers go on using it for the chosen calendar.
    const std::string remembered = writer.calendarId();
    if (calendar && !calendar->empty()) writer.setCalendarId(*calendar);
    std::exception_ptr error;
    try {
        stopCheck();
        writer.deleteEvent(id);
    } catch (...) {
        if (!PassErrors::isNotFound(std::current_exception())) error = std::current_exception();
    }
    writer.setCalendarId(remembered);
    // What the program's stop ended is no refusal of the calendar's: it ends
    // the step that asked, with nothing held back or logged on its account.
    if (cutByStop(error)) std::rethrow_exception(error);
    return error;
}

// Leaves when nothing is due, connects if no writer was passed, deletes a marker left in an
// earlier calendar, and then deletes the current one if unwanted or else moves or refreshes it.
// Most failures are logged and still give `ran`, so that a marker does not fail a sync. Two cases
// differ: a stop gives `cutByStop`, and a lost sign-in is thrown while the marker is wanted.
MarkerStep CalendarPass::updateHeartbeat(const SettingsSnapshot& settings, const std::string& calendarId,
                                         const WallTime& now, CalendarWriter* writer, bool requested) {
    const std::string& label = def_.label;
    const bool heartbeatOn = SettingsSchema::effectiveValue(settings, "Heartbeat") == "1";
    const bool wanted = heartbeatOn && SettingsSchema::effectiveValue(settings, def_.settingKey) == "1";
    const std::string id = value(settings, key("HeartbeatId"));
    const std::string cal = value(settings, key("HeartbeatCal"));
    const std::string stamp = value(settings, key("HeartbeatStamp"));
    const std::string oldId = value(settings, key("OldHeartbeatId"));
    const std::string refreshKey = Heartbeat::refreshKey(now);
    // False without a stored id: there is no old marker to remove then, and a new one is simply
    // made in the chosen calendar.
    const bool calendarChanged = !id.empty() && cal != calendarId;
    const bool retryDue = removalDue(settings, "HeartbeatRetry", requested);

    if (!heartbeatHasWork(settings, wanted, calendarId, now, requested)) return MarkerStep::ran;
    if (calendarId.empty()) {
        CoreLog::log("Heartbeat skipped: no calendar chosen yet.");
        return MarkerStep::ran;
    }
    // Once the program is stopping every call would end as cancelled: the
    // step is left whole to the next pass, with nothing held back on its account.
    if (stopping()) return MarkerStep::cutByStop;

    // Called only while the marker is unwanted. Without a sign-in the removal could not succeed,
    // so the ids are given up instead of being tried for ever.
    const auto signInGone = [&](const SignInRequiredError& e) {
        forgetHeartbeat();
        CoreLog::log(label + " syncing is turned off and the " + label +
                     " sign-in is no longer valid, so the heartbeat marker could not be removed (" + e.message() +
                     "). Cleared the stored marker id so this stops being retried; delete the leftover reminder in "
                     "your " +
                     label + " calendar by hand.");
    };
    // Only logs. The id survives because the callers leave its keys alone or move them to the
    // "Old" ones.
    const auto keptBecause = [&](const std::exception_ptr& error) {
        CoreLog::log(label + " heartbeat marker could not be removed (" + PassErrors::text(error) +
                     ") - keeping its id so the next pass tries again.");
    };

    try {
        std::unique_ptr<CalendarWriter> connected;
        // run() passes its open writer after a completed sync. With syncing off or from
        // removeMarkers() there is none, so one is made here, owned by `connected` until the block
        // ends, and the calendar has to be looked up first.
        if (writer == nullptr) {
            connected = connect_();
            writer = connected.get();
            if (Providers::isSignInRequired(settings, def_)) ctx_.settings.remove({Providers::signInRequiredKey(def_)});
            stopCheck();
            // For an unwanted marker a missing calendar settles the matter, and the keys go. A
            // wanted one keeps its keys, and no missing flag is set here.
            if (!writer->findCalendar(calendarId)) {
                if (wanted) {
                    CoreLog::log("Heartbeat skipped: calendar not found.");
                } else {
                    forgetHeartbeat();
                    CoreLog::log(label + " heartbeat marker: its calendar no longer exists, so there is nothing to "
                                         "remove.");
                }
                return MarkerStep::ran;
            }
            writer->setCalendarId(calendarId);
        }

        // A marker left in a calendar the person no longer syncs to.
        if (!oldId.empty() && retryDue) {
            // A refusal does not end the step: the current marker is still dealt with below, and
            // only this removal waits for its retry moment.
            if (const auto error = removeMarker(oldId, value(settings, key("OldHeartbeatCal")), *writer)) {
                if (const auto signIn = PassErrors::signIn(error)) {
                    if (wanted) std::rethrow_exception(error);
                    signInGone(*signIn);
                    return MarkerStep::ran;
                }
                keptBecause(error);
                holdRemoval("HeartbeatRetry");
            } else {
                // Only the leftover's own keys and the retry moment go; the current marker's id,
                // stamp and calendar stay.
                ctx_.settings.remove({key("OldHeartbeatId"), key("OldHeartbeatCal"), key("HeartbeatRetry")});
                CoreLog::log(label + " heartbeat marker removed from the calendar no longer synced to.");
            }
        }

        if (!wanted) {
            // `retryDue` was worked out at the start, so a refusal for the leftover marker just
            // above does not hold this removal back in the same pass.
            if (id.empty() || !retryDue) return MarkerStep::ran;
            if (const auto error = removeMarker(id, std::nullopt, *writer)) {
                if (const auto signIn = PassErrors::signIn(error)) {
                    signInGone(*signIn);
                } else {
                    keptBecause(error);
                    holdRemoval("HeartbeatRetry");
                }
                return MarkerStep::ran;
            }
            forgetHeartbeat();
            CoreLog::log(heartbeatOn ? label + " syncing turned off - heartbeat marker removed from " + label + "."
                                     : "Heartbeat turned off - marker removed from " + label + ".");
            return MarkerStep::ran;
        }
        // The marker is current already; this is reached when a leftover marker was the only work.
        if (!calendarChanged && stamp == refreshKey) return MarkerStep::ran;

        std::optional<std::string> existing;
        if (calendarChanged) {
            CoreLog::log("Heartbeat: calendar changed - removing the old marker and creating a fresh one.");
            // Deletes in `cal`, the calendar stored with the marker, and not in the one chosen
            // now.
            if (const auto error = removeMarker(id, cal, *writer)) {
                // A lost sign-in would stop the new marker as well, so it leaves before any key is
                // changed.
                if (PassErrors::signIn(error)) std::rethrow_exception(error);
                keptBecause(error);
                // The new calendar gets its marker all the same: an old one
                // left behind is kept under its own keys and tried again later.
                (void)ctx_.settings.mutate([&](SettingsSnapshot& stored) {
                    // The id moves over to the old keys: marker "m1" in calendar "c1" becomes
                    // OldHeartbeatId "m1" with OldHeartbeatCal "c1". If writing the new marker
                    // then fails, the old one can still be found and removed.
                    stored[key("OldHeartbeatId")] = id;
                    stored[key("OldHeartbeatCal")] = cal;
                    stored.erase(key("HeartbeatId"));
                    stored.erase(key("HeartbeatStamp"));
                    stored.erase(key("HeartbeatCal"));
                });
                holdRemoval("HeartbeatRetry");
            }
        } else if (!id.empty()) {
            existing = id;
        }
        // With no id to reuse, the calendar is searched before anything is created, in case an
        // earlier create went through without its id being stored. After a change of calendar this
        // searches the new one, since removeMarker() has turned the writer back to it.
        if (!existing) existing = adoptMarker(MarkerKind::heartbeat, *writer);

        const WallTime start = Heartbeat::markerStart(now);
        // The callable takes the id as an argument because writeMarker() may call it a second time
        // with a different one.
        const std::string newId = writeMarker(
            MarkerKind::heartbeat, existing,
            [&](const std::optional<std::string>& markerId) {
                return writer->upsertMarker(MarkerKind::heartbeat, markerId, Heartbeat::title(now, product_.name),
                                            Heartbeat::notes(label + " calendar", now, ctx_.paths.logFile().string(),
                                                             ctx_.machineName, product_.name),
                                            start, Heartbeat::markerEnd(now));
            },
            *writer);
        (void)ctx_.settings.mutate([&](SettingsSnapshot& stored) {
            // Stored only after the write succeeded. The stamp is what keeps heartbeatHasWork()
            // quiet until the refresh key changes, and the id is stored again because the write
            // says which one holds from now on.
            stored[key("HeartbeatId")] = newId;
            stored[key("HeartbeatStamp")] = refreshKey;
            stored[key("HeartbeatCal")] = calendarId;
        });
        CoreLog::log(Heartbeat::needsMove(stamp, now) ? "Heartbeat moved to " + start.displayText() + "."
                                                      : "Heartbeat refreshed (still " + start.displayText() + ").");
    } catch (const SignInRequiredError& e) {
        // For a wanted marker the caller has to know: run() passes this on to fail(), which asks
        // for a new sign-in. An unwanted marker is given up without asking.
        if (wanted) throw;
        signInGone(e);
    } catch (...) {
        const auto error = std::current_exception();
        // Tested before the log line, so that a stop is not written down as a failed update.
        if (cutByStop(error)) return MarkerStep::cutByStop;
        CoreLog::log("Heartbeat update failed (continuing): " + PassErrors::text(error));
    }
    return MarkerStep::ran;
}

// Does nothing without a stored id or before the retry moment. A refusal is logged and put off,
// and the sync goes on; a stop leaves removeMarker() as an exception and ends the pass through
// fail().
void CalendarPass::clearStandingAlert(const SettingsSnapshot& settings, CalendarWriter& writer, bool requested) {
    const std::string id = value(settings, key("AlertId"));
    if (id.empty() || !removalDue(settings, "AlertRetry", requested)) return;
    // An alert stored without a calendar is deleted in the one the writer is set to.
    const auto cal = settings.find(key("AlertCal"));
    if (const auto error =
            removeMarker(id, cal == settings.end() ? std::nullopt : std::optional(cal->second), writer)) {
        CoreLog::log("Alert event could not be removed from " + def_.label + " (" + PassErrors::text(error) +
                     ") - keeping its id so the next pass tries again.");
        holdRemoval("AlertRetry");
        return;
    }
    forgetAlert();
    CoreLog::log("Alert event cleared - the problem is resolved.");
}

// Takes both markers down at sign-out, passing `requested` as true so that no retry pause applies.
// The heartbeat goes only if the provider or the heartbeat is already off in the settings;
// otherwise updateHeartbeat() treats it as wanted and keeps it. The answer is true when no
// heartbeat id is left and says nothing about the alert.
bool CalendarPass::removeMarkers(const WallTime& now) {
    const SettingsSnapshot settings = ctx_.settings.all();
    const std::string calendarId(trimmedWhitespace(value(settings, calendarIdKey())));
    // Reads the settings again, because the snapshot above was taken before the removal.
    const auto heartbeatCleared = [this] { return value(ctx_.settings.all(), key("HeartbeatId")).empty(); };
    // A stop ends the removals with their ids kept, so that they are tried
    // again, and blames the calendar for nothing.
    const auto endedByStop = [&] {
        CoreLog::log("The program is stopping, so removing the " + def_.label +
                     " markers ends here; their ids are kept to try again.");
        return heartbeatCleared();
    };
    try {
        if (updateHeartbeat(settings, calendarId, now, nullptr, true) == MarkerStep::cutByStop) return endedByStop();
    } catch (...) {
        CoreLog::log("Sign out (" + def_.label + "): could not remove the heartbeat marker - " +
                     PassErrors::text(std::current_exception()));
    }

    const std::string alertId = value(settings, key("AlertId"));
    if (!alertId.empty()) {
        std::exception_ptr error;
        if (!calendarId.empty()) {
            try {
                stopCheck();
                const auto writer = connect_();
                writer->setCalendarId(calendarId);
                error = removeMarker(alertId, std::nullopt, *writer);
            } catch (...) {
                // No way in (the sign-in is gone): the keys go, or the
                // removal would be retried for ever. A way in that the stop
                // cut off says nothing about the sign-in.
                if (cutByStop(std::current_exception())) return endedByStop();
            }
        }
        // The id is kept only when a connection was made and the delete was then refused for a
        // reason other than the sign-in. A finished removal, a lost sign-in, a failed connection
        // or no chosen calendar all drop the keys.
        if (error && !PassErrors::signIn(error)) {
            CoreLog::log("Alert event could not be removed from " + def_.label + " (" + PassErrors::text(error) +
                         ") - keeping its id so the next pass tries again.");
            holdRemoval("AlertRetry");
        } else {
            forgetAlert();
        }
    }

    return heartbeatCleared();
}

// Keeps one standing alert: a call of another kind rewrites the same entry at once, one of the
// same kind is limited by the day and hour tests below. Does nothing for a provider that is
// switched off. Errors from connecting and writing are logged and not thrown.
void CalendarPass::raiseAlert(std::string_view kind, const WallTime& now, const std::optional<std::string>& detail) {
    const SettingsSnapshot settings = ctx_.settings.all();
    if (SettingsSchema::effectiveValue(settings, def_.settingKey) != "1") return;
    const std::string day = AlertEvent::dayKey(now);
    const std::string standing = value(settings, key("AlertId"));
    if (!standing.empty() && value(settings, key("AlertKind")) == kind) {
        // An alert raised on Monday stays as it is for the rest of Monday. On Tuesday calls return
        // until the hour reaches `renewHour`; the next one after that moves the entry to a slot
        // worked out from `now`.
        if (value(settings, key("AlertDay")) == day) return;
        if (now.hour < AlertEvent::renewHour) return;
    }
    const std::string calendarId(trimmedWhitespace(value(settings, calendarIdKey())));
    if (calendarId.empty()) return;
    // Nothing is asked once the program is stopping; a sync after the
    // restart raises it if the problem still stands.
    if (stopping()) return;
    try {
        const auto writer = connect_();
        stopCheck();
        // Leaves without setting the missing flag or logging; finding out that a calendar is gone
        // and pausing for it is up to run().
        if (!writer->findCalendar(calendarId)) return;
        writer->setCalendarId(calendarId);
        const std::string body =
            AlertEvent::body(kind, detail ? *detail : SyncStamp::lastSyncText(ctx_.paths), product_);
        std::optional<std::string> existing;
        // A stored id is rewritten in place. Without one the calendar is searched first, since an
        // alert may be there whose id was never stored.
        if (standing.empty()) {
            existing = adoptMarker(MarkerKind::alert, *writer);
        } else {
            existing = standing;
        }
        const std::string id = writeMarker(
            MarkerKind::alert, existing,
            [&](const std::optional<std::string>& markerId) {
                return writer->upsertMarker(MarkerKind::alert, markerId, AlertEvent::title(kind, product_), body,
                                            AlertEvent::slotStart(now), AlertEvent::slotEnd(now));
            },
            *writer);
        (void)ctx_.settings.mutate([&](SettingsSnapshot& stored) {
            // Kind and day feed the tests at the top of the next call, and the calendar tells
            // clearStandingAlert() where to delete, even if another one has been chosen by then.
            stored[key("AlertId")] = id;
            stored[key("AlertKind")] = std::string(kind);
            stored[key("AlertDay")] = day;
            stored[key("AlertCal")] = calendarId;
        });
        CoreLog::log("Alert event raised on the " + def_.label + " calendar (" + std::string(kind) +
                     ") - it clears itself when the problem is fixed.");
    } catch (...) {
        const auto error = std::current_exception();
        // The keys are unchanged at this point, so an alert that was already standing keeps its
        // id.
        if (cutByStop(error)) {
            logEndedByStop();
            return;
        }
        // A lost sign-in ends here as well: raising an alert does not set the sign-in flag.
        CoreLog::log("Alert event could not be raised (continuing): " + PassErrors::text(error));
    }
}

}  // namespace zorvimate
