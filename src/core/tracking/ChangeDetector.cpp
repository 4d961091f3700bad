#include "core/tracking/ChangeDetector.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/LargePages.hpp"
#include "core/base/TextFile.hpp"
#include "core/base/SHA256.hpp"
#include "core/base/TextArena.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/Fingerprints.hpp"

namespace zorvimate {

namespace {

// An event's canonical text in two parts: the head (everything before the
// cleaned description) and the cleaned description, which instances of a
// series share. Only the heads are written out; a feed with long
// descriptions would otherwise hold every description once per instance.
struct SplitText {
    std::string_view head;
    std::string_view tail;
};

// Byte order of the joined texts, as comparing the whole texts would give
// it; string_view compares through char_traits as unsigned bytes.
bool joinedLess(const SplitText& a, const SplitText& b) {
    std::string_view x = a.head, y = b.head;
    bool xTail = false, yTail = false;
    for (;;) {
        const std::size_t n = std::min(x.size(), y.size());
        if (const int order = x.substr(0, n).compare(y.substr(0, n)); order != 0) return order < 0;
        x.remove_prefix(n);
        y.remove_prefix(n);
        if (x.empty() && !xTail) {
            x = a.tail;
            xTail = true;
            continue;
        }
        if (y.empty() && !yTail) {
            y = b.tail;
            yTail = true;
            continue;
        }
        if (x.empty() || y.empty()) return x.empty() && !y.empty();
    }
}

// Feeds the digest in large pieces: a call into the crypto library costs
// more than hashing a short text, and a feed has a million pieces.
class BufferedDigest {
public:
    explicit BufferedDigest(SHA256& digest) : digest_(digest) { buffer_.reserve(capacity); }
    void add(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > capacity) flush();
        if (bytes.size() >= capacity) {
            digest_.update(bytes);
        } else {
            buffer_ += bytes;
        }
    }
    void flush() {
        digest_.update(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t capacity = 64 * 1024;
    SHA256& digest_;
    std::string buffer_;
};

}  // namespace

std::string ChangeDetector::feedHash(const std::vector<CalEvent>& events) {
    const auto model = FeedModel::current();
    Fingerprints fingerprints(*model);
    // Each head is written once into an arena that never moves it; the
    // cleaned descriptions stay where the cleaning left them, once per
    // stored description. The digest reads the parts in sorted order.
    TextArena arena(TextArena::Growth::doubling);
    std::string head;
    std::vector<SplitText> texts;
    texts.reserve(events.size());
    LargePages::prefer(texts.data(), events.size() * sizeof(SplitText));
    for (const auto& event : events) {
        head.clear();
        event.appendFingerprintHead(head);
        texts.push_back({arena.keep(head), fingerprints.cleaned(event.description)});
    }
    std::sort(texts.begin(), texts.end(), joinedLess);
    SHA256 digest;
    BufferedDigest buffered(digest);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) buffered.add("\n");
        buffered.add(texts[i].head);
        buffered.add(texts[i].tail);
    }
    buffered.flush();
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
    LargePages::prefer(state.events.data(), events.size() * sizeof(StoredEvent));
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
