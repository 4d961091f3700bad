#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/SettingsSchema.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {

/// When a timed sync runs: the check interval, the settle time after start-up,
/// a wake or the network's return, how a wake and a slept-through pass are
/// recognised. Pure functions over moments and a settings snapshot; the app
/// keeps the moving parts (previous tick, settle start, wake moment, flags).
class SyncSchedule {
public:
    static constexpr std::int64_t minimumMinutes = 5;
    static constexpr double settleSeconds = 90;
    /// After a wake the tick noticed itself: the next check is 2 s away.
    static constexpr double quickWaitSeconds = 2;
    /// After a wake notification or the network's return: 10 s away.
    static constexpr double slowWaitSeconds = 10;
    /// Wall time beyond uptime by more than this means the machine slept.
    static constexpr double sleepSlackSeconds = 20;
    static constexpr double tickToleranceSeconds = 20;
    /// Ticks further apart than this mean the machine slept in between.
    static constexpr double wakeGapSeconds = 120;

    /// "CheckEvery" (5 to 1,440; its default 5 for anything else), at least 5.
    [[nodiscard]] static std::int64_t intervalMinutes(const SettingsSnapshot& settings);
    [[nodiscard]] static std::int64_t intervalSeconds(const SettingsSnapshot& settings);
    /// "1 minute", "90 minutes", "1 hour", "25 hours", "1 day", "7 days".
    [[nodiscard]] static std::string intervalLabel(std::int64_t minutes);

    [[nodiscard]] static bool isWakeGap(Instant now, std::optional<Instant> lastTick);
    /// Now, or after a wake a moment in the past chosen so the next check
    /// comes `quickWaitSeconds` or `slowWaitSeconds` from now.
    [[nodiscard]] static Instant settleFrom(Instant now, bool woke, bool quick);
    [[nodiscard]] static bool isSettling(Instant now, std::optional<Instant> settleFrom);
    /// The first failed check after a wake gets one more try 90 s after the wake.
    [[nodiscard]] static bool retryAfterWake(Instant now, std::optional<Instant> wokeAt, bool earlyFailed,
                                             bool syncing, bool networkUp);
    /// The timed-check rule. `last` is the last pass stamp; one in the future
    /// (a clock set back) counts as due. `interval` in seconds.
    [[nodiscard]] static bool isDue(Instant now, Instant settleFrom, std::optional<Instant> last, bool syncing,
                                    bool networkUp, double interval);
    /// Seconds until `isDue` turns true, leaving the two flags aside; never negative.
    [[nodiscard]] static double secondsUntilDue(Instant now, Instant settleFrom, std::optional<Instant> last,
                                                double interval);
    /// Whether a piece of work that took `wall` seconds by the wall clock but
    /// `uptime` seconds of uptime (`Uptime`) was slept through.
    [[nodiscard]] static bool sleptDuring(double wall, double uptime);
};

}  // namespace zorvimate
