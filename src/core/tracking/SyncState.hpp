#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/EventUid.hpp"
#include "core/base/SharedText.hpp"
#include "core/base/WallTime.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/EventModel.hpp"

namespace zorvimate {

/// The short record a remembered feed state keeps of one event.
struct StoredEvent {
    /// Shares the event's own parts: an instance of a series keeps its series
    /// uid and start, not a copy of the whole text, as the event does.
    EventUid uid;
    /// The model's short code when the record was made.
    std::string code;
    bool isTrip = false;
    std::string hotel;
    /// "Nov02 09:00", or "" without a start.
    std::string startLabel;
    /// Twelve digits YYYYMMDDHHMM of the start, or "" without one.
    std::string sortKey;
    /// The event hash (12 hex digits of the SHA-256 of the canonical text).
    std::string hash;
    /// The series uid, or "". Shared with the feed's events: every instance
    /// of a series names the same text.
    SharedText series;

    StoredEvent() = default;
    /// Made from an event with the answers of the event model in force now.
    explicit StoredEvent(const CalEvent& event);
    /// The same with the given model's answers and the event hash already
    /// taken under that model.
    StoredEvent(const CalEvent& event, const EventModel& model, std::string hash);

    friend bool operator==(const StoredEvent&, const StoredEvent&) = default;
};

/// A remembered picture of the feed: sync_state.json (what the Outlook pass
/// last wrote), feed_notified.json and feed_emailed_<provider>.json.
struct SyncState {
    /// The feed fingerprint of the events saved.
    std::string feedHash;
    /// One record per event, in the order of the list that was saved.
    std::vector<StoredEvent> events;
    /// When the state was saved; whole seconds survive the file.
    Instant stamp{};

    friend bool operator==(const SyncState&, const SyncState&) = default;
};

/// The file form: {"Events": [...], "FeedHash": "...", "Stamp": "2025-03-01T08:15:00Z"}
/// with each event keyed "Code", "Hash", "Hotel", "IsTrip", "Series",
/// "SortKey", "StartLabel", "Uid". Reading throws nlohmann::json::exception
/// (or ZorvimateError for a bad stamp) when a required key is missing or any
/// value has the wrong type; a missing or null event key reads as "" or false.
void to_json(nlohmann::json& json, const StoredEvent& event);
void from_json(const nlohmann::json& json, StoredEvent& event);
void to_json(nlohmann::json& json, const SyncState& state);
void from_json(const nlohmann::json& json, SyncState& state);

}  // namespace zorvimate
