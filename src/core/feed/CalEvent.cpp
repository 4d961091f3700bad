/*
 * Builds the canonical text and short hash of an event's content, converts events to and from
 * JSON, and hashes them for unordered containers. The fingerprint functions all end in
 * `appendFingerprintHead`, which alone settles the field order before the description. Cleaning,
 * trip, code and hotel answers come from whichever model is current at the call, so the same event
 * may get another hash after the model changes. JSON and `std::hash` use the stored fields without
 * asking the model.
 */
#include "core/feed/CalEvent.hpp"

#include <functional>

#include <nlohmann/json.hpp>

#include "core/base/SHA256.hpp"
#include "core/feed/FeedModel.hpp"

namespace zorvimate {

CalEvent::CalEvent(EventUid uid, SharedText summary, SharedText location, SharedText description,
                   OptionalWallTime start, OptionalWallTime end, bool allDay, OptionalSharedText seriesUid)
    : uid(std::move(uid)),
      summary(std::move(summary)),
      location(std::move(location)),
      description(std::move(description)),
      start(start),
      end(end),
      seriesUid(std::move(seriesUid)),
      allDay(allDay) {}

std::string CalEvent::fingerprint() const { return fingerprint(FeedModel::current()->cleanText(description)); }

std::string CalEvent::fingerprint(std::string_view cleanedDescription) const {
    std::string text;
    // The 40 covers two times of 15 characters and five bars, 35 in all, so appending normally
    // needs no second allocation.
    text.reserve(uid.size() + summary.size() + location.size() + cleanedDescription.size() + 40);
    appendFingerprint(text, cleanedDescription);
    return text;
}

void CalEvent::appendFingerprint(std::string& out, std::string_view cleanedDescription) const {
    appendFingerprintHead(out);
    out += cleanedDescription;
}

// `enough` is compared with the whole of `out`, including what it held before the call, so a
// caller with a shared buffer must count that in. The text is not trimmed to `enough`: with an
// empty `out`, uid "a1" and `enough` 2, the result is "a1|". After the end time there are no more
// checks, and summary and location are added whole.
void CalEvent::appendFingerprintHead(std::string& out, std::size_t enough) const {
    uid.appendTo(out);
    out += '|';
    if (out.size() >= enough) return;
    // An absent time still leaves its bar, so an event with only a start and one with only an end
    // cannot give the same text.
    if (start) start->appendDescription(out);
    out += '|';
    if (out.size() >= enough) return;
    if (end) end->appendDescription(out);
    out += '|';
    if (out.size() >= enough) return;
    out += summary.str();
    out += '|';
    out += location.str();
    out += '|';
}

std::string CalEvent::eventHash() const { return SHA256::hex(fingerprint()).substr(0, 12); }

std::string CalEvent::startLabel() const { return start ? start->shortText() : std::string(); }

bool CalEvent::isTrip() const { return FeedModel::current()->isTrip(*this); }
std::string CalEvent::code() const { return FeedModel::current()->code(*this); }
std::string CalEvent::hotel() const { return FeedModel::current()->hotel(*this); }

void to_json(nlohmann::json& json, const CalEvent& event) {
    json = nlohmann::json::object();
    json["uid"] = event.uid.text();
    json["summary"] = event.summary.str();
    json["location"] = event.location.str();
    json["description"] = event.description.str();
    if (event.start) json["start"] = *event.start;
    if (event.end) json["end"] = *event.end;
    json["allDay"] = event.allDay;
    if (event.seriesUid) json["seriesUid"] = event.seriesUid->str();
    json["noReminder"] = event.noReminder;
}

void from_json(const nlohmann::json& json, CalEvent& event) {
    // Filled aside and moved over at the end, so an exception midway leaves `event` as it was.
    CalEvent read;
    read.uid = json.at("uid").get<std::string>();
    // Only a missing key gets the default; a key holding null counts as present, and reading it as
    // a string throws.
    const auto text = [&](const char* key) {
        const auto found = json.find(key);
        return found == json.end() ? std::string() : found->get<std::string>();
    };
    const auto time = [&](const char* key) -> std::optional<WallTime> {
        const auto found = json.find(key);
        if (found == json.end()) return std::nullopt;
        return found->get<WallTime>();
    };
    const auto flag = [&](const char* key) {
        const auto found = json.find(key);
        return found != json.end() && found->get<bool>();
    };
    read.summary = text("summary");
    read.location = text("location");
    read.description = text("description");
    read.start = time("start");
    read.end = time("end");
    read.allDay = flag("allDay");
    if (const auto found = json.find("seriesUid"); found != json.end()) read.seriesUid = found->get<std::string>();
    read.noReminder = flag("noReminder");
    event = std::move(read);
}

}  // namespace zorvimate

namespace {

// The shifted seed makes the order of calls matter, so swapping summary and location normally
// changes the result. Unsigned overflow simply wraps.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t std::hash<zorvimate::CalEvent>::operator()(const zorvimate::CalEvent& event) const noexcept {
    const std::hash<zorvimate::SharedText> text;
    const std::hash<zorvimate::EventUid> uid;
    const std::hash<zorvimate::WallTime> time;
    std::size_t seed = 0;
    combine(seed, uid(event.uid));
    combine(seed, text(event.summary));
    combine(seed, text(event.location));
    combine(seed, text(event.description));
    // An absent field feeds in a fixed number of its own instead of being skipped. The nine steps
    // cover the same fields as `operator==`, so equal events hash alike; a new field belongs in
    // both.
    combine(seed, event.start ? time(*event.start) : 0x51ULL);
    combine(seed, event.end ? time(*event.end) : 0x52ULL);
    combine(seed, event.allDay ? 1 : 0);
    combine(seed, event.seriesUid ? text(*event.seriesUid) : 0x53ULL);
    combine(seed, event.noReminder ? 1 : 0);
    return seed;
}
