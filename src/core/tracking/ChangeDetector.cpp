#include "core/tracking/ChangeDetector.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/TextFile.hpp"
#include "core/base/SHA256.hpp"
#include "core/base/TextArena.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/Fingerprints.hpp"

namespace zorvimate {

std::string ChangeDetector::feedHash(const std::vector<CalEvent>& events) {
    const auto model = FeedModel::current();
    Fingerprints fingerprints(*model);
    // Every canonical text is written once, side by side in an arena that
    // never moves them, and the digest reads them from there in sorted
    // order: no allocation of its own per event, no regrowing buffer.
    TextArena arena;
    std::string text;
    std::vector<std::string_view> texts;
    texts.reserve(events.size());
    for (const auto& event : events) {
        text.clear();
        fingerprints.append(event, text);
        texts.push_back(arena.keep(text));
    }
    // string_view compares through char_traits as unsigned bytes, which is
    // plain UTF-8 byte order, as std::string does.
    std::sort(texts.begin(), texts.end());
    SHA256 digest;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) digest.update("\n");
        digest.update(texts[i]);
    }
    return SHA256::hexOf(digest.finish()).substr(0, 12);
}

std::string ChangeDetector::dayLabel(std::string_view sortKey, std::int64_t year) {
    const auto date = WallTime::parseSortKey(sortKey);
    if (!date) return std::string(sortKey);
    auto label = date->dayLabel();
    if (date->year != year) label += " " + std::to_string(date->year);
    return label;
}

std::string ChangeDetector::spanLabel(const std::vector<std::string>& sortKeys, std::int64_t year) {
    std::vector<std::string> keys;
    std::copy_if(sortKeys.begin(), sortKeys.end(), std::back_inserter(keys),
                 [](const std::string& key) { return !key.empty(); });
    if (keys.empty()) return {};
    std::sort(keys.begin(), keys.end());
    const auto first = dayLabel(keys.front(), year);
    const auto last = dayLabel(keys.back(), year);
    return first == last ? first : first + " - " + last;
}

void ChangeDetector::save(const std::filesystem::path& file, const std::string& feedHash,
                          const std::vector<CalEvent>& events, const Clock& clock) {
    write(file, state(feedHash, events, clock.now()));
}

SyncState ChangeDetector::state(const std::string& feedHash, const std::vector<CalEvent>& events, Instant stamp) {
    const auto model = FeedModel::current();
    Fingerprints fingerprints(*model);
    SyncState state;
    state.feedHash = feedHash;
    state.events.reserve(events.size());
    for (const auto& event : events) state.events.emplace_back(event, *model, fingerprints);
    state.stamp = stamp;
    return state;
}

void ChangeDetector::write(const std::filesystem::path& file, const SyncState& state) {
    const nlohmann::json json = state;
    // Feed text is repaired to UTF-8 before it is parsed; replacing any stray
    // invalid byte here keeps a state from being lost over one character.
    AtomicFile::write(json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), file);
}

std::optional<SyncState> ChangeDetector::load(const std::filesystem::path& file) {
    try {
        const auto bytes = AtomicFile::read(file, StateFileLimit::syncState);
        if (!bytes) return std::nullopt;
        return nlohmann::json::parse(*bytes).get<SyncState>();
    } catch (const FileError& error) {
        // A state this size was not written by the app: named once in the log.
        if (error.code() == EFBIG) CoreLog::log(error.what());
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zorvimate
