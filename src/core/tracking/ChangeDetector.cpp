#include "core/tracking/ChangeDetector.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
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

// How many leading bytes of each canonical text the sort compares as
// integers: enough for the uid and start of a series' instance with a long
// uid, so instances rarely tie.
constexpr std::size_t sortKeyBytes = 48;

// An event's place in the feed digest's order. `leading` holds the first
// bytes of its canonical text as big-endian words, zero-padded past the end:
// words that differ order the texts as their bytes would (a padded zero
// stands where the shorter text has ended), and texts whose words agree
// are ordered by their whole text afterwards.
struct SortEntry {
    std::array<std::uint64_t, sortKeyBytes / 8> leading;
    const CalEvent* event;
    std::string_view tail;
};

std::array<std::uint64_t, sortKeyBytes / 8> leadingWords(std::string_view head, std::string_view tail) {
    std::array<unsigned char, sortKeyBytes> bytes{};
    const std::size_t fromHead = std::min(head.size(), bytes.size());
    std::memcpy(bytes.data(), head.data(), fromHead);
    std::memcpy(bytes.data() + fromHead, tail.data(), std::min(tail.size(), bytes.size() - fromHead));
    std::array<std::uint64_t, sortKeyBytes / 8> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (std::size_t b = 0; b < 8; ++b) words[i] = words[i] << 8 | bytes[i * 8 + b];
    }
    return words;
}

// Orders each run of entries whose leading words agree by their whole texts.
// Only such runs have their heads written out and kept, and only while
// their run is sorted.
void orderTies(std::vector<SortEntry>& entries) {
    std::string head;
    std::vector<std::pair<SplitText, SortEntry>> run;
    for (std::size_t from = 0; from < entries.size();) {
        std::size_t to = from + 1;
        while (to < entries.size() && entries[to].leading == entries[from].leading) ++to;
        if (to - from > 1) {
            TextArena heads;
            run.clear();
            for (std::size_t i = from; i < to; ++i) {
                head.clear();
                entries[i].event->appendFingerprintHead(head);
                run.push_back({{heads.keep(head), entries[i].tail}, entries[i]});
            }
            std::sort(run.begin(), run.end(), [](const auto& a, const auto& b) { return joinedLess(a.first, b.first); });
            for (std::size_t i = from; i < to; ++i) entries[i] = run[i - from].second;
        }
        from = to;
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

// The feed digest over the events' canonical texts in their sorted order;
// `each` sees every event with its text's head and cleaned description as
// the digest reads them, so a caller hashing each event too reads no text
// twice.
template <class Each>
std::string sortedDigest(const std::vector<CalEvent>& events, Fingerprints& fingerprints, Each&& each) {
    // Sorting by the first bytes alone settles nearly every comparison with
    // a few integer compares and holds no head: the heads are written again
    // as the digest reads them, which costs less than keeping them all.
    std::string head;
    std::vector<SortEntry> entries;
    entries.reserve(events.size());
    for (const auto& event : events) {
        head.clear();
        event.appendFingerprintHead(head, sortKeyBytes);
        const std::string_view tail = fingerprints.cleaned(event.description);
        entries.push_back({leadingWords(head, tail), &event, tail});
    }
    std::sort(entries.begin(), entries.end(),
              [](const SortEntry& a, const SortEntry& b) { return a.leading < b.leading; });
    orderTies(entries);
    SHA256 digest;
    BufferedDigest buffered(digest);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) buffered.add("\n");
        head.clear();
        entries[i].event->appendFingerprintHead(head);
        buffered.add(head);
        buffered.add(entries[i].tail);
        each(*entries[i].event, head, entries[i].tail);
    }
    buffered.flush();
    return SHA256::hexOf(digest.finish()).substr(0, 12);
}

// The state of these events with the fingerprint as given, each record made
// with the model's answers and the event hash `hashOf(index, event)` gives.
template <class HashOf>
SyncState stateWith(const std::string& feedHash, const std::vector<CalEvent>& events, Instant stamp,
                    const EventModel& model, HashOf&& hashOf) {
    SyncState state;
    state.feedHash = feedHash;
    state.events.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) state.events.emplace_back(events[i], model, hashOf(i, events[i]));
    state.stamp = stamp;
    return state;
}

}  // namespace

std::string ChangeDetector::feedHash(const std::vector<CalEvent>& events) {
    const auto model = FeedModel::current();
    Fingerprints fingerprints(*model);
    return sortedDigest(events, fingerprints, [](const CalEvent&, std::string_view, std::string_view) {});
}

std::string ChangeDetector::feedHash(const std::vector<CalEvent>& events, const FeedDigest* digest) {
    return digest != nullptr ? digest->feedHash : feedHash(events);
}

FeedDigest ChangeDetector::digest(const std::vector<CalEvent>& events) {
    const auto model = FeedModel::current();
    Fingerprints fingerprints(*model);
    FeedDigest digest;
    digest.eventHashes.resize(events.size());
    digest.feedHash = sortedDigest(events, fingerprints, [&](const CalEvent& event, std::string_view head,
                                                             std::string_view tail) {
        digest.eventHashes[static_cast<std::size_t>(&event - events.data())] = fingerprints.eventHash(head, tail);
    });
    return digest;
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
    return stateWith(feedHash, events, stamp, *model,
                     [&](std::size_t, const CalEvent& event) { return fingerprints.eventHash(event); });
}

SyncState ChangeDetector::state(const FeedDigest& digest, const std::vector<CalEvent>& events, Instant stamp) {
    if (digest.eventHashes.size() != events.size()) {
        throw ZorvimateError("The feed digest was taken of " + std::to_string(digest.eventHashes.size()) +
                             " events, not of these " + std::to_string(events.size()) + ".");
    }
    return stateWith(digest.feedHash, events, stamp, *FeedModel::current(),
                     [&](std::size_t index, const CalEvent&) { return digest.eventHashes[index]; });
}

SyncState ChangeDetector::state(const std::string& feedHash, const FeedDigest* digest,
                                const std::vector<CalEvent>& events, Instant stamp) {
    return digest != nullptr ? state(*digest, events, stamp) : state(feedHash, events, stamp);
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
