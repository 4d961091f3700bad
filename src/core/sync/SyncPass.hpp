#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Sleeper.hpp"
#include "core/base/WallTime.hpp"
#include "core/calendars/CalendarWriter.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/FeedCheck.hpp"
#include "core/tracking/SyncState.hpp"

namespace zorvimate {

/// What one reconcile did; the calendar pass decides from it whether to
/// persist anything and which lines to log.
struct ReconcileResult {
    /// A create was answered "not found" and the calendar itself is gone.
    bool calendarGone = false;
    int created = 0;
    int updated = 0;
    int deleted = 0;
    /// Left the feed but started before the history cut; left in place.
    int keptPast = 0;
    /// Creates, updates and deletes that failed.
    int failed = 0;
    /// Removals not done because the feed was cut short or writing stopped.
    int held = 0;
    /// Left the feed but belong to a record that could not be read; left in place.
    int keptUnreadable = 0;
    /// Writing stopped early under the stop-writes rule.
    bool stopped = false;
    /// The program's stop ended the writing: no write went out after it,
    /// the write it cut off is not counted as failed, and removals were held.
    bool endedByStop = false;

    ReconcileResult() = default;
    ReconcileResult(int created, int updated, int deleted, int keptPast, int failed);

    /// "<provider> sync complete - created 1, updated 2, deleted 1 (of 9 owned), kept 3 past as history."
    [[nodiscard]] std::string summary(std::string_view provider, int ownedCount) const;
    /// " (of <owned> owned)" when both counts are 1 or more; else empty.
    [[nodiscard]] static std::string ownedSuffix(int deleted, int ownedCount);

    friend bool operator==(const ReconcileResult&, const ReconcileResult&) = default;
};

/// Whether an owned event must be rewritten from its feed event.
using WriteTest = std::function<bool(const CalEvent& event, const OwnedEvent& owned)>;

/// Makes one calendar match the feed through a writer: creates what is
/// missing, rewrites what the write test asks for, deletes owned events that
/// left the feed except those kept (past, held, unreadable). Reads no settings
/// and writes no files; all it changes goes through the writer.
class SyncPass {
public:
    struct Inputs {
        /// The feed's events; of two with one UID the later wins.
        const std::vector<CalEvent>& events;
        /// The writer's listing of the calendar's owned events.
        const OwnedEvents& owned;
        CalendarWriter& writer;
        WriteTest needsWrite;
        /// Owned events that started before this stay as history.
        WallTime cut;
        const FeedCheck& check;
        /// The calendar's label in texts ("Outlook").
        std::string provider;
        /// Done and total, once per feed UID the loop reaches.
        std::function<void(int done, int total)> progress;
        /// Asked after a create was answered "not found": is the calendar itself gone?
        std::function<bool()> isCalendarGone;
        /// Where the retries of updates and deletes pause; its stop token is
        /// the program's stop, which ends the writing.
        Sleeper& sleeper;
        /// Told of each event created or updated, as soon as the write succeeded.
        std::function<void(const CalEvent&)> written;
    };

    /// Runs the whole reconcile. Throws only SignInRequiredError (raised by a
    /// write); every other write failure is counted and logged. After the
    /// program's stop it writes nothing more and logs nothing: the service
    /// did not fail, and the caller says what ended the pass.
    [[nodiscard]] static ReconcileResult reconcile(const Inputs& in);

    /// "FEED CUT SHORT (<problems>) - <held> removal(s) HELD and nothing deleted; ..."
    [[nodiscard]] static std::string cutShortNote(const FeedCheck& check, int held);

    /// Compares each feed event's fingerprint with the one the writer stored on
    /// the owned event; everything when forced.
    [[nodiscard]] static WriteTest needsWriteFromOwned(bool forced);
    /// Compares each feed event's fingerprint with the one the remembered state
    /// holds for its UID (the first entry of a UID counts); the owned event is
    /// ignored. Everything when forced or without a state.
    [[nodiscard]] static WriteTest needsWriteFromState(const std::optional<SyncState>& state, bool forced);
};

}  // namespace zorvimate
