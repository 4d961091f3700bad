#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/base/EventUid.hpp"
#include "core/base/SharedText.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {

/// One normalised feed event: what the parser and the recurrence expansion
/// produce, and what the change tracking and the calendar writers consume.
/// Times are floating wall times in the feed zone. The texts an instance of
/// a series has in common with its series (summary, location, description,
/// series uid) are shared, not copied: a large feed holds each once.
struct CalEvent {
    /// Identity within the feed; an instance of a series is "<series uid>#<start>",
    /// kept as those two parts until it is read whole.
    EventUid uid;
    SharedText summary;
    /// Left empty by the parser, which does not read LOCATION.
    SharedText location;
    SharedText description;
    OptionalWallTime start;
    OptionalWallTime end;
    /// The series uid for an instance of a repeating event; absent otherwise.
    OptionalSharedText seriesUid;
    bool allDay = false;
    /// The writers leave out the reminder when set. Last, next to `allDay`,
    /// so the two flags share the record's final word.
    bool noReminder = false;

    CalEvent() = default;
    /// `noReminder` starts false.
    CalEvent(EventUid uid, SharedText summary, SharedText location, SharedText description,
             OptionalWallTime start, OptionalWallTime end, bool allDay, OptionalSharedText seriesUid);

    /// All nine fields.
    friend bool operator==(const CalEvent&, const CalEvent&) = default;

    /// The canonical text every event hash is computed from:
    /// uid|start|end|summary|location|cleaned description, times as
    /// YYYYMMDDTHHMMSS or empty. `allDay`, `seriesUid` and `noReminder` are not
    /// part of it. The description goes through the current model's `cleanText`.
    [[nodiscard]] std::string fingerprint() const;
    /// The same with the description already cleaned by the model in force.
    [[nodiscard]] std::string fingerprint(std::string_view cleanedDescription) const;
    /// That text added to the end of `out`: many events' texts can share one buffer.
    void appendFingerprint(std::string& out, std::string_view cleanedDescription) const;
    /// The part of that text before the cleaned description, which ends it:
    /// uid|start|end|summary|location|
    /// With `enough`, only its first bytes: stops between fields once `out`
    /// holds at least that many, for a caller that reads no further.
    void appendFingerprintHead(std::string& out, std::size_t enough = std::string::npos) const;
    /// The event hash: the first 12 lower-case hex digits of the SHA-256 of `fingerprint()`.
    [[nodiscard]] std::string eventHash() const;
    /// `WallTime::shortText` of the start, or "" without one.
    [[nodiscard]] std::string startLabel() const;

    // The current event model's answers for this event.
    [[nodiscard]] bool isTrip() const;
    [[nodiscard]] std::string code() const;
    [[nodiscard]] std::string hotel() const;
};

// A feed of 100k events holds about a million of these at once.
static_assert(sizeof(CalEvent) <= 96, "an event is meant to stay a record of at most 96 bytes");

/// JSON form: an object keyed by the field names. "start", "end" and
/// "seriesUid" are left out when absent. Reading needs only "uid" (throws
/// nlohmann::json::exception without it or on a value of the wrong type);
/// other missing keys read as empty, absent or false; unknown keys are ignored.
void to_json(nlohmann::json& json, const CalEvent& event);
void from_json(const nlohmann::json& json, CalEvent& event);

}  // namespace zorvimate

template <>
struct std::hash<zorvimate::CalEvent> {
    std::size_t operator()(const zorvimate::CalEvent& event) const noexcept;
};
