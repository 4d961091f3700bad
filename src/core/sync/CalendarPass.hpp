#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/AppPaths.hpp"
#include "core/base/Clock.hpp"
#include "core/base/Providers.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/base/Sleeper.hpp"
#include "core/calendars/CalendarWriter.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/FeedCheck.hpp"
#include "core/tracking/ChangeDetector.hpp"

namespace zorvimate {

struct ReconcileResult;

/// How one calendar pass ended.
enum class SyncResult {
    /// The calendar matches the feed (nothing needed doing, or a full pass persisted its state).
    ok,
    /// Flagged missing or gone, a write failed, removals were held, or another error ended it.
    failed,
    /// No calendar is chosen for the provider.
    noCalendar,
    /// The sign-in is missing or no longer valid.
    needsSignIn,
    /// The provider is switched off.
    disabled,
    /// The program's stop ended it: recorded as failed and nothing persisted,
    /// with no fault of the calendar's.
    stopped,
};

/// How the heartbeat step ended.
enum class MarkerStep {
    /// It did what it could; a failure of its own was logged and, where it
    /// says so, held back to try again later.
    ran,
    /// The program's stop cut it off: nothing more was sent, nothing logged
    /// or held on its account, and the stored ids stay so the next pass does
    /// what is left.
    cutByStop,
};

/// The five callbacks through which a pass reports. They run on the pass's
/// own thread; the default of each does nothing.
struct PassHooks {
    /// The pass ends as failed or needing sign-in; the text says why.
    std::function<void(const std::string& reason)> recordFailure = [](const std::string&) {};
    /// The pass ends as ok (the no-change shortcut included).
    std::function<void()> recordSuccess = [] {};
    /// The chosen calendar is gone and notices are on.
    std::function<void(const std::string& name, const std::string& advice)> calendarMissing =
        [](const std::string&, const std::string&) {};
    /// The pass ends needing sign-in; the provider's label.
    std::function<void(const std::string& label)> signInRequired = [](const std::string&) {};
    /// Done and total feed events of the reconcile.
    std::function<void(int done, int total)> progress = [](int, int) {};
};

/// What the app hands each pass: the settings store it shares, the data
/// folder, the machine's name for the heartbeat, and the callbacks.
struct PassContext {
    SettingsStore& settings;
    AppPaths paths;
    std::string machineName;
    PassHooks hooks;
};

/// One calendar pass for one provider: brings the calendar in step with the
/// feed, and places, moves and removes the heartbeat and alert markers. Holds
/// no state between runs (that lives in the settings and sync_state.json);
/// one object serves one run or one marker operation. Blocking; never throws
/// except where an operation says so.
class CalendarPass {
public:
    /// Connects a ready writer for the provider; throws SignInRequiredError
    /// when the person must sign in.
    using Connect = std::function<std::unique_ptr<CalendarWriter>()>;

    /// `sleeper` carries the retry pauses, `clock` stamps the remembered
    /// state, `product` names the edition in texts.
    CalendarPass(ProviderDef def, PassContext ctx, Connect connect, Sleeper& sleeper, const Clock& clock,
                 Product product);

    [[nodiscard]] const ProviderDef& def() const { return def_; }
    [[nodiscard]] const PassContext& ctx() const { return ctx_; }

    /// "CalendarId", "GoogleCalendarId", or the prefix + "CalendarId" for device providers.
    [[nodiscard]] std::string calendarIdKey() const { return calendarIdKey(def_); }
    [[nodiscard]] std::string calendarNameKey() const { return calendarNameKey(def_); }
    [[nodiscard]] static std::string calendarIdKey(const ProviderDef& def);
    [[nodiscard]] static std::string calendarNameKey(const ProviderDef& def);

    /// Brings the calendar in step with the feed's events. `resync`: rewrite
    /// every event ("Sync now"); `requested`: not a timer tick, so never the
    /// no-change shortcut; `now`: the feed clock's wall time; `digest`: the
    /// fingerprint and event hashes of these very events when the caller has
    /// taken them, else they are taken here. Never throws.
    [[nodiscard]] SyncResult run(const std::vector<CalEvent>& events, const FeedCheck& check, bool resync,
                                 bool requested, const WallTime& now, const FeedDigest* digest = nullptr);

    /// Moves, refreshes, creates or removes the heartbeat marker as the
    /// snapshot wants it. Without a writer it connects only when there is work.
    /// Throws only SignInRequiredError, and only while the marker is wanted.
    /// A removal the calendar refused is tried again on a `requested` run,
    /// otherwise not before an hour has passed. Says whether the program's
    /// stop cut it off; it then logs nothing, so the caller says so.
    [[nodiscard]] MarkerStep updateHeartbeat(const SettingsSnapshot& settings, const std::string& calendarId,
                                             const WallTime& now, CalendarWriter* writer, bool requested = true);
    /// Deletes a standing alert event and forgets it; after a refused
    /// deletion, only on a `requested` run or an hour later. Throws only what
    /// the program's stop ended the deletion with, the id then kept and
    /// nothing held back.
    void clearStandingAlert(const SettingsSnapshot& settings, CalendarWriter& writer, bool requested = true);
    /// Deletes a marker, in `calendar` when given (the writer's calendar is
    /// restored afterwards). Null when it is gone now (an event the service no
    /// longer has counts as gone); otherwise the error that kept it. Throws
    /// only what the program's stop ended it with (without a call once the
    /// program is stopping): the step that asked ends there.
    [[nodiscard]] std::exception_ptr removeMarker(const std::string& id, const std::optional<std::string>& calendar,
                                                  CalendarWriter& writer);
    /// Removes both markers after the provider was switched off or signed out.
    /// True when no heartbeat marker id is stored afterwards. The program's
    /// stop ends it at once with the ids kept. Never throws.
    bool removeMarkers(const WallTime& now);
    /// Places or moves the alert event of that kind, at most once a calendar
    /// day and, while one stands, not before 08:00. `detail` replaces the
    /// last-sync text. Once the program is stopping it asks nothing; one it
    /// cut off is logged as the stop's, not as a failure. Never throws.
    void raiseAlert(std::string_view kind, const WallTime& now, const std::optional<std::string>& detail);

    /// The sign-in error's message as a sentence, then where to sign in again.
    [[nodiscard]] std::string signInText(const std::string& message) const;

private:
    void calendarGone(const std::string& name, const SettingsSnapshot& settings);
    SyncResult fail(const std::exception_ptr& error);
    /// Ends a pass the program's stop cut short, with what the reconcile
    /// wrote before it when it got that far: one line that blames no service,
    /// and the pass recorded as failed, so nothing is persisted.
    SyncResult endedByStop(const ReconcileResult* result);
    /// The one line that says the program's stop ended this calendar's sync.
    void logEndedByStop() const;
    [[nodiscard]] bool stopping() const { return sleeper_.stopToken().stop_requested(); }
    /// Throws a cancelled pause once the program is stopping, so that no
    /// further call is made; the stop's own cancellation, as PassErrors reads it.
    void stopCheck() const;
    /// The program's stop, not the service, ended that call.
    [[nodiscard]] bool cutByStop(const std::exception_ptr& error) const;
    void forgetHeartbeat();
    void forgetAlert();
    /// Whether a marker removal held back under that retry key may be tried now.
    [[nodiscard]] bool removalDue(const SettingsSnapshot& settings, std::string_view retryKey, bool requested) const;
    /// Holds the removals under that retry key back for an hour.
    void holdRemoval(std::string_view retryKey);
    /// Whether the heartbeat step has a call to make: the marker wanted but in
    /// another calendar or not refreshed this hour, or a removal that is due.
    [[nodiscard]] bool heartbeatHasWork(const SettingsSnapshot& settings, bool wanted, const std::string& calendarId,
                                        const WallTime& now, bool requested) const;
    /// The first of the markers of that kind the calendar holds, the others
    /// removed; none when it holds none.
    std::optional<std::string> adoptMarker(MarkerKind kind, CalendarWriter& writer);
    /// `write` with the existing id; after a failure other than a lost sign-in,
    /// a marker the failed write may have left is looked for and rewritten.
    std::string writeMarker(MarkerKind kind, const std::optional<std::string>& existing,
                            const std::function<std::string(const std::optional<std::string>&)>& write,
                            CalendarWriter& writer);
    [[nodiscard]] std::string key(std::string_view suffix) const { return def_.keyPrefix + std::string(suffix); }

    ProviderDef def_;
    PassContext ctx_;
    Connect connect_;
    Sleeper& sleeper_;
    const Clock& clock_;
    Product product_;
};

}  // namespace zorvimate
