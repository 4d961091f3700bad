#include "core/tracking/SyncState.hpp"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/base/Errors.hpp"
#include "core/feed/FeedModel.hpp"

namespace zorvimate {

namespace {

// "2025-03-01T08:15:00Z": whole seconds in UTC.
std::string stampText(Instant stamp) {
    const auto seconds = std::floor(stamp.time_since_epoch().count());
    const auto wall = WallTime::fromUtc(Instant(std::chrono::duration<double>(seconds)));
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(wall.year),
                  static_cast<long long>(wall.month), static_cast<long long>(wall.day),
                  static_cast<long long>(wall.hour), static_cast<long long>(wall.minute),
                  static_cast<long long>(wall.second));
    return text;
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, long long& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The internet date-time form without fractional seconds, "Z" or "+hh:mm"/"-hh:mm".
std::optional<Instant> parseStamp(std::string_view text) {
    long long year, month, day, hour, minute, second;
    if (text.size() < 20 || !digitsAt(text, 0, 4, year) || text[4] != '-' || !digitsAt(text, 5, 2, month) ||
        text[7] != '-' || !digitsAt(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digitsAt(text, 11, 2, hour) || text[13] != ':' || !digitsAt(text, 14, 2, minute) || text[16] != ':' ||
        !digitsAt(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > WallTime::daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    long long offset = 0;
    const auto zone = text.substr(19);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        long long oh, om;
        if (!digitsAt(zone, 1, 2, oh) || !digitsAt(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const WallTime wall{year, month, day, hour, minute, second};
    return wall.utcDate() - std::chrono::duration<double>(static_cast<double>(offset));
}

std::string optionalText(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return {};
    return found->get<std::string>();
}

}  // namespace

StoredEvent::StoredEvent(const CalEvent& event) {
    const auto model = FeedModel::current();
    Fingerprints fingerprints(*model);
    *this = StoredEvent(event, *model, fingerprints);
}

StoredEvent::StoredEvent(const CalEvent& event, const EventModel& model, Fingerprints& fingerprints)
    : uid(event.uid),
      code(model.code(event)),
      isTrip(model.isTrip(event)),
      hotel(model.hotel(event)),
      hash(fingerprints.eventHash(event)),
      series(event.seriesUid ? event.seriesUid->str() : std::string()) {
    if (event.start) {
        startLabel = event.start->shortText();
        sortKey = event.start->sortKey();
    }
}

void to_json(nlohmann::json& json, const StoredEvent& event) {
    json = nlohmann::json{{"Uid", event.uid},        {"Code", event.code},       {"IsTrip", event.isTrip},
                          {"Hotel", event.hotel},    {"StartLabel", event.startLabel},
                          {"SortKey", event.sortKey}, {"Hash", event.hash},       {"Series", event.series}};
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
    json = nlohmann::json{{"FeedHash", state.feedHash}, {"Events", state.events}, {"Stamp", stampText(state.stamp)}};
}

void from_json(const nlohmann::json& json, SyncState& state) {
    SyncState read;
    read.feedHash = json.at("FeedHash").get<std::string>();
    const auto& events = json.at("Events");
    if (!events.is_array()) throw ZorvimateError("The remembered events are not a list.");
    read.events = events.get<std::vector<StoredEvent>>();
    const auto stamp = parseStamp(json.at("Stamp").get<std::string>());
    if (!stamp) throw ZorvimateError("The remembered state's stamp is not an ISO 8601 date-time.");
    read.stamp = *stamp;
    state = std::move(read);
}

}  // namespace zorvimate
