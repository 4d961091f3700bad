/*
 * Brings one calendar in line with the feed in two walks: first over the feed's events, creating
 * or updating through the writer, then over the owned events, deleting what the feed no longer
 * lists. The first walk can end early, and the flags it leaves decide whether the second may
 * delete, so their order matters. A write test built beforehand picks the updates. A missing
 * sign-in leaves by exception; a calendar that is gone, or keeps answering creates with "not
 * found", leaves by an early return before the second walk.
 */
#include "core/sync/SyncPass.hpp"

#include <exception>
#include <map>
#include <memory>
#include <stop_token>
#include <unordered_map>

#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/CoreLog.hpp"
#include "core/calendars/Transient.hpp"
#include "core/sync/HistoryGuard.hpp"
#include "core/sync/PassErrors.hpp"

namespace zorvimate {

namespace {

// "code (Jun03 09:00)" as the write-failed lines name an event.
std::string eventLabel(const CalEvent& event) { return event.code() + " (" + event.startLabel() + ")"; }

}  // namespace

ReconcileResult::ReconcileResult(int created, int updated, int deleted, int keptPast, int failed)
    : created(created), updated(updated), deleted(deleted), keptPast(keptPast), failed(failed) {}

std::string ReconcileResult::ownedSuffix(int deleted, int ownedCount) {
    if (deleted < 1 || ownedCount < 1) return {};
    return " (of " + std::to_string(ownedCount) + " owned)";
}

std::string ReconcileResult::summary(std::string_view provider, int ownedCount) const {
    std::string text = std::string(provider) + " sync complete - created " + std::to_string(created) + ", updated " +
                       std::to_string(updated) + ", deleted " + std::to_string(deleted) +
                       ownedSuffix(deleted, ownedCount);
    // The parts from here on appear only when their count is above zero, so a pass without
    // incident shows just the three totals.
    if (keptPast > 0) text += ", kept " + std::to_string(keptPast) + " past as history";
    if (held > 0) text += ", HELD " + std::to_string(held) + " removal(s)";
    if (keptUnreadable > 0) text += ", kept " + std::to_string(keptUnreadable) + " whose record could not be read";
    if (failed > 0) text += ", FAILED " + std::to_string(failed);
    return text + ".";
}

std::string SyncPass::cutShortNote(const FeedCheck& check, int held) {
    return "FEED CUT SHORT (" + check.problems() + ") - " + std::to_string(held) +
           " removal(s) HELD and nothing deleted; additions and updates went in. The next complete feed clears this.";
}

WriteTest SyncPass::needsWriteFromOwned(bool forced) {
    return [forced](const CalEvent& event, const OwnedEvent& owned) {
        return forced || owned.hash != event.eventHash();
    };
}

WriteTest SyncPass::needsWriteFromState(const std::optional<SyncState>& state, bool forced) {
    // Shared because std::function copies its callable: every copy of the test reads this one map,
    // which also has to outlive this call.
    auto stored = std::make_shared<std::unordered_map<std::string, std::string>>();
    if (state) {
        // emplace keeps the first entry of a UID listed twice.
        for (const auto& event : state->events) stored->emplace(event.uid, event.hash);
    }
    return [stored, forced](const CalEvent& event, const OwnedEvent&) {
        if (forced) return true;
        const auto found = stored->find(event.uid);
        // A UID the state does not know counts as changed; without a state the map is empty, so
        // every owned event ends up here and is rewritten.
        return found == stored->end() || found->second != event.eventHash();
    };
}

ReconcileResult SyncPass::reconcile(const Inputs& in) {
    // The later event of a UID wins; std::map walks the UIDs in byte order.
    std::map<std::string, const CalEvent*> desired;
    // These are pointers into the caller's list, which must not change until the pass returns. For
    // events A, B, A the map holds two entries and the total is 2.
    for (const auto& event : in.events) desired[event.uid] = &event;
    const int total = static_cast<int>(desired.size());
    const auto progress = [&](int done) {
        if (in.progress) in.progress(done, total);
    };

    // After the program's stop every write would end at once as cancelled:
    // those are not the service's failures, so none is counted, none feeds
    // the failure run, and nothing more is sent.
    const std::stop_token stop = in.sleeper.stopToken();
    const auto endedByStop = [&stop](const std::exception_ptr& error) {
        // The token is asked as well as the error, so a write that fails in some other form after
        // the stop is not counted either.
        return stop.stop_requested() || PassErrors::isStop(error);
    };

    ReconcileResult result;
    int failureRun = 0;
    int notFoundRun = 0;
    int position = 0;
    for (const auto& [uid, eventPointer] : desired) {
        if (stop.stop_requested()) {
            result.endedByStop = true;
            break;
        }
        const CalEvent& event = *eventPointer;
        // Counted before the write, so every way out of this iteration can report the event as
        // reached.
        ++position;
        const auto owned = in.owned.find(uid);
        const bool isCreate = owned == in.owned.end();
        try {
            if (!isCreate) {
                if (in.needsWrite(event, owned->second)) {
                    Transient::retry(in.sleeper, "update " + eventLabel(event),
                                     [&] { in.writer.update(owned->second.id, event); });
                    ++result.updated;
                    // Leaves notFoundRun alone, since a working update says nothing about creates:
                    // not found, update done, not found, not found still reaches three.
                    failureRun = 0;
                    if (in.written) in.written(event);
                }
            } else {
                (void)in.writer.create(event);
                if (in.written) in.written(event);
                ++result.created;
                failureRun = 0;
                notFoundRun = 0;
            }
        } catch (const SignInRequiredError&) {
            // The counts so far are lost with the throw; only the progress report shows how far
            // the pass came.
            progress(position);
            throw;
        } catch (...) {
            const auto error = std::current_exception();
            if (endedByStop(error)) {
                result.endedByStop = true;
                progress(position);
                break;
            }
            ++result.failed;
            // A create names no existing event, so "not found" points at the calendar itself. An
            // update answered the same way takes the other branch and counts towards the failure
            // run.
            if (isCreate && PassErrors::isNotFound(error)) {
                const auto status = Transient::status(error);
                if (in.isCalendarGone && in.isCalendarGone()) {
                    CoreLog::log("  write failed for " + eventLabel(event) + ": the calendar was not found (" +
                                 std::to_string(*status) + ").");
                    progress(position);
                    // Returns before the removal walk, so owned events of a vanished calendar are
                    // neither deleted nor counted as held.
                    ReconcileResult gone(result.created, result.updated, 0, 0, result.failed);
                    gone.calendarGone = true;
                    return gone;
                }
                // The limit of three covers creates, updates and deletes together, which keeps a
                // long outage from flooding the log.
                if (result.failed <= 3) CoreLog::log("  write failed for " + eventLabel(event) + ": " + PassErrors::text(error));
                if (++notFoundRun >= 3) {
                    CoreLog::log(
                        "  three creates in a row were answered \"not found\" but the calendar still answers - "
                        "stopping this pass; the next one tries again.");
                    progress(position);
                    return ReconcileResult(result.created, result.updated, 0, 0, result.failed);
                }
            } else {
                if (result.failed <= 3) CoreLog::log("  write failed for " + eventLabel(event) + ": " + PassErrors::text(error));
                ++failureRun;
                // The run already includes this failure. Only a successful write resets it; an
                // event that needed no write leaves it as it was.
                if (Transient::shouldStopWrites(error, failureRun)) {
                    CoreLog::log(Transient::stopNote(in.provider, failureRun, error));
                    result.stopped = true;
                    progress(position);
                    break;
                }
            }
        }
        progress(position);
    }

    // An event missing from a feed that was cut short may still exist, so its absence is no ground
    // for deleting it.
    const bool holdRemovals = result.stopped || in.check.cutShort();
    for (const auto& [uid, owned] : in.owned) {
        if (desired.count(uid) != 0) continue;
        // The loop goes on after a stop, so the remaining removals are still sorted into past and
        // held.
        if (stop.stop_requested()) result.endedByStop = true;
        // Tested first, so history is never reported as held: with a cut-short feed lacking two
        // past and three later events, keptPast is 2 and held is 3.
        if (HistoryGuard::isPast(owned.start, std::string_view(uid), in.cut)) {
            ++result.keptPast;
        } else if (holdRemovals || result.endedByStop) {
            ++result.held;
        } else if (!uid.empty() && in.check.covers(uid)) {
            ++result.keptUnreadable;
        } else {
            try {
                // A named copy: a lambda may not capture a structured binding on every compiler we build with.
                const std::string& id = owned.id;
                Transient::retry(in.sleeper, "delete " + uid, [&] { in.writer.deleteEvent(id); });
                ++result.deleted;
            } catch (const SignInRequiredError&) {
                throw;
            } catch (...) {
                const auto error = std::current_exception();
                if (endedByStop(error)) {
                    result.endedByStop = true;
                    // The interrupted removal counts as held, and the flag just set sends the
                    // later ones the same way.
                    ++result.held;
                    continue;
                }
                // Deletes have no failure run: one that fails does not keep the next from being
                // tried.
                ++result.failed;
                if (result.failed <= 3) CoreLog::log("  delete failed for " + uid + ": " + PassErrors::text(error));
            }
        }
    }
    return result;
}

}  // namespace zorvimate
