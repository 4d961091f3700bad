/*
 * Turns events into the form that is remembered between runs, and converts that form to and from
 * JSON. A stored event holds the code, trip flag, hotel and hash worked out when it was made, so
 * later comparisons can use them after the event has left the feed. Both readers fill a local
 * object and move it to the target last, so input that throws leaves the target untouched.
 */
#include "core/tracking/SyncState.hpp"

#include <nlohmann/json.hpp>

#include "core/base/Errors.hpp"
#include "core/base/StampFile.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/Fingerprints.hpp"

namespace zorvimate {

namespace {

// Missing and null both read as empty text, but a value of another type makes get throw, which
// fails the whole read.
std::string optionalText(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return {};
    return found->get<std::string>();
}

}  // namespace

StoredEvent::StoredEvent(const CalEvent& event) {
    // One model supplies both the hash and the fields, so they cannot come from different models.
    const auto model = FeedModel::current();
    *this = StoredEvent(event, *model, Fingerprints(*model).eventHash(event));
}

StoredEvent::StoredEvent(const CalEvent& event, const EventModel& model, std::string hash)
    : uid(event.uid),
      code(model.code(event)),
      isTrip(model.isTrip(event)),
      hotel(model.hotel(event)),
      hash(std::move(hash)),
      series(event.seriesUid ? *event.seriesUid : SharedText()) {
    // Without a start, label and key keep their defaults. QvrChanges finds no date in an empty key
    // and so never drops such an event as too old.
    if (event.start) {
        startLabel = event.start->shortText();
        sortKey = event.start->sortKey();
    }
}

void to_json(nlohmann::json& json, const StoredEvent& event) {
    json = nlohmann::json{{"Uid", event.uid},        {"Code", event.code},       {"IsTrip", event.isTrip},
                          {"Hotel", event.hotel},    {"StartLabel", event.startLabel},
                          {"SortKey", event.sortKey}, {"Hash", event.hash},       {"Series", event.series.str()}};
}

void from_json(const nlohmann::json& json, StoredEvent& event) {
    if (!json.is_object()) throw ZorvimateError("A remembered event is not a JSON object.");
    StoredEvent read;
    read.uid = optionalText(json, "Uid");
    read.code = optionalText(json, "Code");
    if (const auto found = json.find("IsTrip"); found != json.end() && !found->is_null()) {
        read.isTrip = found->get<bool>();
    }
    read.hotel = optionalText(json, "Hotel");
    read.startLabel = optionalText(json, "StartLabel");
    read.sortKey = optionalText(json, "SortKey");
    read.hash = optionalText(json, "Hash");
    read.series = optionalText(json, "Series");
    event = std::move(read);
}

void to_json(nlohmann::json& json, const SyncState& state) {
    json = nlohmann::json{{"FeedHash", state.feedHash}, {"Events", state.events}, {"Stamp", StampFile::text(state.stamp)}};
}

void from_json(const nlohmann::json& json, SyncState& state) {
    SyncState read;
    // Unlike the members of a single event, all three members of the state are required: `at`
    // throws when one is missing.
    read.feedHash = json.at("FeedHash").get<std::string>();
    const auto& events = json.at("Events");
    if (!events.is_array()) throw ZorvimateError("The remembered events are not a list.");
    read.events = events.get<std::vector<StoredEvent>>();
    const auto stamp = StampFile::parse(json.at("Stamp").get<std::string>());
    if (!stamp) throw ZorvimateError("The remembered state's stamp is not an ISO 8601 date-time.");
    read.stamp = *stamp;
    state = std::move(read);
}

}  // namespace zorvimate
