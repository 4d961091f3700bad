#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Clock.hpp"
#include "core/base/SettingsSchema.hpp"
#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/EventModel.hpp"
#include "core/notices/MailSend.hpp"
#include "core/tracking/ChangeDetector.hpp"
#include "core/tracking/ChangeReport.hpp"
#include "core/tracking/SyncState.hpp"

namespace zorvimate {

/// What a gate did with the change since its last announcement. Only
/// `nothingWritten` and `quiet` hold a change for a later sync.
enum class FeedNotice {
    /// No feed to judge.
    noFeed,
    /// There was no baseline: the feed became one, nothing was told.
    warmUp,
    noChange,
    /// Changed, but nothing worth telling (or only a display option changed).
    internalOnly,
    /// Held: no calendar was written (notices), or the mail service was unreachable (e-mail).
    nothingWritten,
    /// Notices are off, or this sender may not or can no longer send.
    off,
    /// Held: quiet hours.
    quiet,
    /// Every changed category is switched off.
    categoriesOff,
    announced,
};

[[nodiscard]] std::string_view rawValue(FeedNotice notice);
std::ostream& operator<<(std::ostream& out, FeedNotice notice);

/// The notice gate and the e-mail gates: after each sync they decide whether
/// the schedule change since the last announcement is told, as one desktop
/// notice and one e-mail per sender. Each gate owns a baseline file (the feed
/// as last announced) and its ".model" sidecar (the event model's reading
/// options when it was written); a gate moves its baseline forward when it
/// has dealt with a change and leaves it when it holds one.
///
/// One instance lives as long as the app: when a baseline cannot be saved
/// after an announcement, it remembers what was announced per baseline file,
/// so a full or read-only disk does not announce the same change every sync.
/// Gates run one after another on the sync's thread.
class FeedGates {
public:
    using Log = std::function<void(const std::string&)>;

    /// What one sync hands every gate.
    struct Input {
        /// The feed's events; null when the sync has none.
        const std::vector<CalEvent>* events = nullptr;
        /// Their fingerprint and event hashes when the sync has taken them;
        /// null: each gate takes them itself.
        const FeedDigest* digest = nullptr;
        SettingsSnapshot settings;
        /// A calendar was written in this sync.
        bool wrote = false;
        /// Now in the feed zone.
        WallTime now;
        /// The machine's current hour, 0 to 23, for quiet hours.
        int hour = 0;
        /// The last feed read held event records, even if reading dropped them all.
        bool arrived = false;
        Log log;
    };

    /// `model` is the event model in force; `clock` stamps saved baselines.
    FeedGates(std::shared_ptr<const EventModel> model, const Clock& clock);

    /// The desktop gate over the baseline `state`; `notify` gets the lines to show.
    FeedNotice notice(const Input& input, const std::filesystem::path& state,
                      const std::function<void(const std::vector<std::string>&)>& notify);
    /// One sender's e-mail gate over its baseline `state`. `eligible`: this
    /// sender may send; `send` mails the lines (it may block); `stop` stops the
    /// sender with a reason.
    FeedNotice email(const Input& input, bool eligible, const std::filesystem::path& state,
                     const std::function<MailSend(const std::vector<std::string>&)>& send,
                     const std::function<void(const std::string&)>& stop);

    /// Deletes a baseline and its sidecar; failures (a missing file too) are ignored.
    static void clearBaseline(const std::filesystem::path& state, const std::filesystem::path& model);
    /// The sidecar of a baseline: the same name with ".model" added.
    [[nodiscard]] static std::filesystem::path sidecar(const std::filesystem::path& state);
    /// Whether the hour lies in the quiet window from `start` to `end`
    /// (end excluded; wrapping midnight when end < start; empty when equal).
    [[nodiscard]] static bool inQuietWindow(std::int64_t start, std::int64_t end, std::int64_t hour);

private:
    struct Judged;
    enum class Channel { notice, email };

    /// The steps both gates share, up to "unchanged"; a value ends the gate.
    std::optional<FeedNotice> judge(const Input& input, const std::filesystem::path& state, Channel channel,
                                    Judged& judged);
    std::optional<SyncState> baseline(const std::filesystem::path& state);
    /// Moves the baseline forward; a failure is ignored and leaves the older one.
    void save(const std::filesystem::path& state, const Judged& judged);
    /// Moves the baseline forward after an announcement; a failure is logged
    /// and the announced state kept in memory in place of the file.
    void saveAnnounced(const std::filesystem::path& state, const Judged& judged, const Log& log);
    void forget(const std::filesystem::path& state);

    std::shared_ptr<const EventModel> model_;
    const Clock& clock_;
    /// Baselines announced but not saved, by file: they stand in for the file
    /// until a save succeeds.
    std::map<std::filesystem::path, SyncState> unsaved_;
};

}  // namespace zorvimate
