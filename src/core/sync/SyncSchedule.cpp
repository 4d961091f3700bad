/*
 * Answers when a timed check may run, purely from the moments passed in. A check has to wait out
 * the settle time first and then a full interval since the last pass. isDue and secondsUntilDue
 * apply these tests in the same order and must change together, or the announced wait would not
 * match the actual check.
 */
#include "core/sync/SyncSchedule.hpp"

#include <algorithm>

namespace zorvimate {

namespace {

Instant plus(Instant moment, double seconds) { return moment + std::chrono::duration<double>(seconds); }

double secondsFrom(Instant earlier, Instant later) { return (later - earlier).count(); }

std::string counted(std::int64_t count, const char* one, const char* many) {
    return count == 1 ? std::string("1 ") + one : std::to_string(count) + " " + many;
}

}  // namespace

std::int64_t SyncSchedule::intervalMinutes(const SettingsSnapshot& settings) {
    return std::max(SettingsSchema::intValue(settings, "CheckEvery"), minimumMinutes);
}

std::int64_t SyncSchedule::intervalSeconds(const SettingsSnapshot& settings) { return intervalMinutes(settings) * 60; }

std::string SyncSchedule::intervalLabel(std::int64_t minutes) {
    // Days are tested first, or 1440 would read as 24 hours. So 2880 gives 2 days, 1500 gives 25
    // hours and 90 stays in minutes.
    if (minutes % 1440 == 0) return counted(minutes / 1440, "day", "days");
    if (minutes % 60 != 0) return counted(minutes, "minute", "minutes");
    return counted(minutes / 60, "hour", "hours");
}

bool SyncSchedule::isWakeGap(Instant now, std::optional<Instant> lastTick) {
    return lastTick && secondsFrom(*lastTick, now) > wakeGapSeconds;
}

Instant SyncSchedule::settleFrom(Instant now, bool woke, bool quick) {
    if (!woke) return now;
    // Backdates the start so the usual settle test ends early: quick gives 90 - 2 = 88 s ago,
    // otherwise 80 s ago.
    return plus(now, -(settleSeconds - (quick ? quickWaitSeconds : slowWaitSeconds)));
}

bool SyncSchedule::isSettling(Instant now, std::optional<Instant> settleFrom) {
    return settleFrom && now < plus(*settleFrom, settleSeconds);
}

bool SyncSchedule::retryAfterWake(Instant now, std::optional<Instant> wokeAt, bool earlyFailed, bool syncing,
                                  bool networkUp) {
    return earlyFailed && !syncing && networkUp && wokeAt && now >= plus(*wokeAt, settleSeconds);
}

bool SyncSchedule::isDue(Instant now, Instant settleFrom, std::optional<Instant> last, bool syncing, bool networkUp,
                         double interval) {
    if (syncing || !networkUp) return false;
    if (now < plus(settleFrom, settleSeconds)) return false;
    if (!last || *last > now) return true;
    return secondsFrom(*last, now) >= interval;
}

double SyncSchedule::secondsUntilDue(Instant now, Instant settleFrom, std::optional<Instant> last, double interval) {
    const double settling = secondsFrom(now, plus(settleFrom, settleSeconds));
    if (settling > 0) return settling;
    if (!last || *last > now) return 0;
    // With an interval of 300 s and a pass 100 s ago this gives 200; an overdue check gives 0.
    return std::max(0.0, interval - secondsFrom(*last, now));
}

bool SyncSchedule::sleptDuring(double wall, double uptime) { return wall - uptime > sleepSlackSeconds; }

}  // namespace zorvimate
