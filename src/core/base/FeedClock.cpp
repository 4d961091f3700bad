#include "core/base/FeedClock.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include <date/tz.h>

#include "core/base/Errors.hpp"
#include "core/base/ZoneRules.hpp"

namespace zorvimate {

namespace {

// The override is read and written from the feed pass and from every thread
// that asks for "now", so it sits behind one mutex, held only to copy the
// pointer in or out. Zones of the database are never freed, so the copied
// pointer stays valid after the lock is released.
struct OverrideState {
    std::mutex overrideMutex;
    const date::time_zone* zone = nullptr;
};

OverrideState& overrideState() {
    static auto* state = new OverrideState;
    return *state;
}

struct MachineSourceState {
    std::mutex sourceMutex;
    std::function<const date::time_zone*()> source;
};

MachineSourceState& machineSourceState() {
    static auto* state = new MachineSourceState;
    return *state;
}

const date::time_zone* readOverride() {
    auto& state = overrideState();
    const std::lock_guard lock(state.overrideMutex);
    return state.zone;
}

const date::time_zone& utcZone() {
    static const date::time_zone* const zone = [] {
        for (const char* name : {"Etc/UTC", "UTC"}) {
            if (const auto* found = FeedClock::findZone(name)) return found;
        }
        throw ZorvimateError("The system's time-zone database has no UTC zone; install the tzdata package.");
    }();
    return *zone;
}

const date::time_zone* zoneFromEnvironment() {
    // Nothing in this program changes TZ, so reading it here races with no writer.
    const char* value = std::getenv("TZ");
    if (value == nullptr) return nullptr;
    std::string_view name = value;
    // POSIX lets TZ name a zone file as ":Area/City".
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    return FeedClock::findZone(name);
}

const date::time_zone* defaultMachineZone() {
    if (const auto* zone = zoneFromEnvironment()) return zone;
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        // /etc/localtime missing or naming no zone of the database.
        return nullptr;
    }
}

std::int64_t offsetAt(const date::time_zone& zone, Instant instant) {
    return ZoneRules::offsetAt(zone, static_cast<std::int64_t>(std::floor(instant.time_since_epoch().count())));
}

}  // namespace

void FeedClock::set(const date::time_zone& zone) {
    auto& state = overrideState();
    const std::lock_guard lock(state.overrideMutex);
    state.zone = &zone;
}

void FeedClock::clear() {
    auto& state = overrideState();
    const std::lock_guard lock(state.overrideMutex);
    state.zone = nullptr;
}

bool FeedClock::hasOverride() { return readOverride() != nullptr; }

std::string FeedClock::overrideId() {
    const auto* zone = readOverride();
    return zone != nullptr ? std::string(zone->name()) : std::string();
}

const date::time_zone& FeedClock::zone() {
    if (const auto* zone = readOverride()) return *zone;
    return machineZone();
}

std::string FeedClock::zoneId() { return std::string(zone().name()); }

WallTime FeedClock::now() { return now(SystemClock{}); }

WallTime FeedClock::now(const Clock& clock) { return wallTime(clock.now()); }

WallTime FeedClock::today() { return now().startOfDay(); }

WallTime FeedClock::today(const Clock& clock) { return now(clock).startOfDay(); }

WallTime FeedClock::wallTime(Instant instant) { return WallTime::inZone(instant, zone()); }

std::int64_t FeedClock::offset(const WallTime& value) {
    const auto& feedZone = zone();
    const auto instant = value.dateIn(feedZone);
    return offsetAt(feedZone, instant ? *instant : SystemClock{}.now());
}

std::string FeedClock::isoText(const WallTime& value) {
    std::int64_t offsetSeconds = offset(value);
    const char sign = offsetSeconds < 0 ? '-' : '+';
    if (offsetSeconds < 0) offsetSeconds = -offsetSeconds;
    char zone[64];
    std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", sign, static_cast<long long>(offsetSeconds / 3600),
                  static_cast<long long>(offsetSeconds % 3600 / 60));
    return value.apiDateTime() + zone;
}

const date::time_zone* FeedClock::findZone(std::string_view identifier) {
    if (identifier.empty()) return nullptr;
    try {
        return date::locate_zone(identifier);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const date::time_zone& FeedClock::machineZone() {
    std::function<const date::time_zone*()> source;
    {
        auto& state = machineSourceState();
        const std::lock_guard lock(state.sourceMutex);
        source = state.source;
    }
    // The source runs outside the lock: it may read files or the environment.
    const auto* zone = source ? source() : defaultMachineZone();
    return zone != nullptr ? *zone : utcZone();
}

void FeedClock::setMachineZoneSource(std::function<const date::time_zone*()> source) {
    auto& state = machineSourceState();
    const std::lock_guard lock(state.sourceMutex);
    state.source = std::move(source);
}

}  // namespace zorvimate
