/*
 * Keeps a map from event UID to event hash and mirrors it to a JSON file, so an interrupted pass
 * can be picked up. The constructor loads the map, wrote looks events up in it, and record adds to
 * it. Saves happen in batches, with the destructor writing the remainder.
 */
#include "core/sync/PassProgress.hpp"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base/AtomicFile.hpp"
#include "core/base/Errors.hpp"
#include "core/base/TextFile.hpp"

namespace zorvimate {

PassProgress::PassProgress(std::filesystem::path file, std::string calendarId, std::string signature)
    : file_(std::move(file)), calendarId_(std::move(calendarId)), signature_(std::move(signature)) {
    // As large as the sync state it stands in for until a pass completes.
    const auto text = readWholeFile(file_, StateFileLimit::syncState);
    if (!text) return;
    // Parsing without exceptions turns damaged text into a value that is not an object, so the
    // record starts empty.
    const nlohmann::json record = nlohmann::json::parse(*text, nullptr, false);
    if (!record.is_object()) return;
    const auto calendar = record.find("calendar");
    const auto keptUnder = record.find("signature");
    const auto written = record.find("written");
    if (calendar == record.end() || *calendar != calendarId_ || keptUnder == record.end() ||
        *keptUnder != signature_ || written == record.end() || !written->is_object()) {
        return;
    }
    for (const auto& [uid, hash] : written->items()) {
        if (hash.is_string()) written_[uid] = hash.get<std::string>();
    }
}

PassProgress::~PassProgress() {
    if (unsaved_ > 0) save();
}

bool PassProgress::wrote(const CalEvent& event) const {
    const auto found = written_.find(event.uid);
    // A known UID with another hash is an event that has changed since, so it counts as not
    // written.
    return found != written_.end() && found->second == event.eventHash();
}

void PassProgress::record(const CalEvent& event) {
    written_[event.uid] = event.eventHash();
    if (++unsaved_ >= saveEvery) save();
}

void PassProgress::save() {
    // Reset before the write, so a failed save is not tried again until 50 more notes or, with at
    // least one more, the destructor.
    unsaved_ = 0;
    nlohmann::json written = nlohmann::json::object();
    for (const auto& [uid, hash] : written_) written[uid] = hash;
    try {
        const nlohmann::json record = {{"calendar", calendarId_}, {"signature", signature_}, {"written", written}};
        AtomicFile::writeText(record.dump(), file_);
    } catch (const ZorvimateError&) {
        // Not kept: the next pass rewrites these events, nothing worse.
    }
}

void PassProgress::clear() {
    written_.clear();
    // Leaves the destructor nothing to save, which would bring the removed file back.
    unsaved_ = 0;
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

}  // namespace zorvimate
