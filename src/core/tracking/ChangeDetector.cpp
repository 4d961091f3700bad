#include "core/tracking/ChangeDetector.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <thread>
#include <type_traits>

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
    // The cleaned description. Kept as its bytes and length, not as a
    // string_view, which would clear every entry of a fresh array: a large
    // feed's entries are better first written by the threads that make them.
    const char* tailBytes;
    std::size_t tailSize;

    [[nodiscard]] std::string_view tail() const { return {tailBytes, tailSize}; }
};
static_assert(std::is_trivially_default_constructible_v<SortEntry>);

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

// Hands `emit` the entries of runs each sorted by their leading words, in
// the feed digest's order: by leading words across the runs, and entries
// whose words agree by their whole texts. Only such entries have their
// heads written out and kept, and only until they are handed on.
template <class Emit>
void inFeedOrder(std::vector<std::span<const SortEntry>> runs, Emit&& emit) {
    const auto lowest = [&runs]() -> std::span<const SortEntry>* {
        std::span<const SortEntry>* best = nullptr;
        for (auto& run : runs) {
            if (!run.empty() && (best == nullptr || run.front().leading < best->front().leading)) best = &run;
        }
        return best;
    };
    std::string head;
    std::vector<std::pair<SplitText, const SortEntry*>> tied;
    while (auto* run = lowest()) {
        const SortEntry& first = run->front();
        *run = run->subspan(1);
        auto* next = lowest();
        if (next == nullptr || next->front().leading != first.leading) {
            emit(first);
            continue;
        }
        TextArena heads;
        tied.clear();
        const auto keep = [&](const SortEntry& entry) {
            head.clear();
            entry.event->appendFingerprintHead(head);
            tied.push_back({{heads.keep(head), entry.tail()}, &entry});
        };
        keep(first);
        for (; next != nullptr && next->front().leading == first.leading; next = lowest()) {
            keep(next->front());
            *next = next->subspan(1);
        }
        std::sort(tied.begin(), tied.end(), [](const auto& a, const auto& b) { return joinedLess(a.first, b.first); });
        for (const auto& [text, entry] : tied) emit(*entry);
    }
}

// The feed fingerprint: the first 12 hex digits of the digest of its text.
std::string fingerprintOf(SHA256& digest) { return SHA256::hexOf(digest.finish()).substr(0, 12); }

// Appends the entry's canonical text to `text`, after a line feed unless it
// is the feed's first; answers its head and cleaned description as they
// stand in `text`, until `text` next changes.
SplitText appendText(std::string& text, const SortEntry& entry, bool first) {
    if (!first) text.push_back('\n');
    const std::size_t from = text.size();
    entry.event->appendFingerprintHead(text);
    const std::size_t headSize = text.size() - from;
    text += entry.tail();
    const std::string_view written(text.data() + from, text.size() - from);
    return {written.substr(0, headSize), written.substr(headSize)};
}

// The `part`th of `parts` nearly equal runs of `count` items, as [from, to).
std::pair<std::size_t, std::size_t> share(std::size_t count, unsigned part, unsigned parts) {
    return {count * part / parts, count * (part + 1) / parts};
}

// Runs task(0) on the calling thread and task(1) ... task(tasks - 1) each on
// a thread of its own (`tasks` at least one), and returns when all have
// ended, rethrowing the first failure. Tasks may wait for one another, so
// they start together or not at all: when a thread cannot be started, no
// task runs and the answer is false.
template <class Task>
bool together(unsigned tasks, Task&& task) {
    std::vector<std::exception_ptr> failures(tasks);
    const auto guarded = [&](unsigned index) {
        try {
            task(index);
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    enum class Start { waiting, run, abandon };
    std::atomic<Start> start{Start::waiting};
    {
        std::vector<std::jthread> threads;
        try {
            threads.reserve(tasks - 1);
            for (unsigned index = 1; index < tasks; ++index) {
                threads.emplace_back([&, index] {
                    start.wait(Start::waiting);
                    if (start == Start::run) guarded(index);
                });
            }
        } catch (const std::exception&) {
            start = Start::abandon;
            start.notify_all();
            return false;
        }
        start = Start::run;
        start.notify_all();
        guarded(0);
    }
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return true;
}

// Counts its latch down once as it goes, however it goes, so no thread
// waits for one that has failed.
class Arrival {
public:
    explicit Arrival(std::latch& latch) : latch_(latch) {}
    Arrival(const Arrival&) = delete;
    Arrival& operator=(const Arrival&) = delete;
    ~Arrival() { latch_.count_down(); }

private:
    std::latch& latch_;
};

// The feed's text handed, a piece at a time and in the feed's order, from
// the threads that write it to the one thread that digests it, through a
// few buffers used in turn. One thread orders the entries of each piece
// into a free buffer; any writing thread then writes that piece's text;
// the digesting thread reads the pieces in turn and frees their buffers.
// Any thread that fails stops the whole, so no thread waits for one that
// has gone.
class FeedPieces {
public:
    /// Events a piece holds: enough that handing one over costs little,
    /// few enough that the buffers stay small.
    static constexpr std::size_t perPiece = 256;

    /// Events piece `number` holds unless the list ends first. The first
    /// pieces are smaller, so the digest starts soon after the order does.
    static constexpr std::size_t capacityOf(std::size_t number) {
        return number < rampPieces ? perPiece >> (rampPieces - number) : perPiece;
    }

    struct Piece {
        std::array<const SortEntry*, perPiece> entries;
        std::size_t size = 0;
        std::string text;
    };

    FeedPieces(std::size_t events, std::size_t buffers)
        : pieces_(piecesFor(events)), buffers_(buffers) {}

    [[nodiscard]] Piece& piece(std::size_t number) { return buffers_[number % buffers_.size()]; }

    // The ordering thread: the piece to order next, once its buffer is
    // free; null once the work has stopped. While it waits it writes, with
    // `write`, pieces ordered that no thread has taken: a buffer is freed
    // only by writing what it holds, and on two threads no one else writes.
    template <class Write>
    Piece* toOrder(std::size_t number, Write&& write) {
        std::unique_lock lock(mutex_);
        for (;;) {
            orderable_.wait(lock, [&] { return stopped_ || number < digested_ + buffers_.size() || next_ < ordered_; });
            if (stopped_) return nullptr;
            if (number < digested_ + buffers_.size()) return &piece(number);
            const std::size_t untaken = next_++;
            lock.unlock();
            write(untaken);
            lock.lock();
        }
    }

    void ordered(std::size_t number) {
        {
            const std::scoped_lock lock(mutex_);
            ordered_ = number + 1;
        }
        takeable_.notify_all();
    }

    // A writing thread: the next piece to write, once it is ordered; none
    // when every piece is handed out or the work has stopped.
    std::optional<std::size_t> take() {
        std::unique_lock lock(mutex_);
        takeable_.wait(lock, [&] { return stopped_ || next_ == pieces_ || next_ < ordered_; });
        if (stopped_ || next_ == pieces_) return std::nullopt;
        return next_++;
    }

    void written(std::size_t number) {
        std::unique_lock lock(mutex_);
        written_[number % buffers_.size()] = number + 1;
        // Only the piece due next lets the digest go on.
        const bool due = number == digested_;
        lock.unlock();
        if (due) digestible_.notify_one();
    }

    // The digesting thread: every piece's text into `digest`, in turn as
    // each is written; false once the work has stopped.
    bool digestAll(SHA256& digest) {
        for (std::size_t number = 0; number < pieces_; ++number) {
            {
                std::unique_lock lock(mutex_);
                digestible_.wait(lock, [&] { return stopped_ || written_[number % buffers_.size()] == number + 1; });
                if (stopped_) return false;
            }
            digest.update(piece(number).text);
            {
                const std::scoped_lock lock(mutex_);
                digested_ = number + 1;
            }
            orderable_.notify_one();
        }
        return true;
    }

    void stop() {
        const std::scoped_lock lock(mutex_);
        stopped_ = true;
        orderable_.notify_all();
        takeable_.notify_all();
        digestible_.notify_all();
    }

private:
    static constexpr std::size_t rampPieces = 4;

    static std::size_t piecesFor(std::size_t events) {
        std::size_t pieces = 0;
        for (; pieces < rampPieces && events > 0; ++pieces) events -= std::min(events, capacityOf(pieces));
        return pieces + (events + perPiece - 1) / perPiece;
    }

    // Each waits on a condition of its own, so a change wakes only the
    // threads it can let go on: a thread woken for nothing costs this
    // machine a system call or two, a thousand times a feed. One thread
    // orders and one digests, so waking one on their conditions wakes all.
    // A thread is woken after the lock is let go, so it does not wake only
    // to wait for the lock.
    std::mutex mutex_;
    std::condition_variable orderable_;   // the ordering thread: a buffer freed
    std::condition_variable takeable_;    // the writers: a piece ordered
    std::condition_variable digestible_;  // the digesting thread: the piece due next written
    const std::size_t pieces_;
    std::vector<Piece> buffers_;
    // Per buffer, the number of the piece written into it, plus one; 0 for none yet.
    std::vector<std::size_t> written_ = std::vector<std::size_t>(buffers_.size());
    std::size_t ordered_ = 0;
    std::size_t next_ = 0;
    std::size_t digested_ = 0;
    bool stopped_ = false;
};

// Hands the sorted runs' entries to `pieces` in the feed's order, a piece
// at a time; `write` writes a piece while the ordering thread waits for a
// free buffer. Stops ordering once the work has stopped.
template <class Write>
void orderPieces(std::vector<std::span<const SortEntry>> runs, FeedPieces& pieces, Write&& write) {
    std::size_t number = 0;
    FeedPieces::Piece* filling = nullptr;
    bool stopped = false;
    inFeedOrder(std::move(runs), [&](const SortEntry& entry) {
        if (filling == nullptr && !stopped) {
            filling = pieces.toOrder(number, write);
            stopped = filling == nullptr;
            if (filling != nullptr) filling->size = 0;
        }
        if (stopped) return;  // the rest of the order is not wanted
        filling->entries[filling->size++] = &entry;
        if (filling->size == FeedPieces::capacityOf(number)) {
            pieces.ordered(number++);
            filling = nullptr;
        }
    });
    if (filling != nullptr) pieces.ordered(number);
}

// How many threads hash a list of this many events. A small feed stays on
// the calling thread: starting threads would cost more than they save. A
// large one takes at most four, because the feed's own digest is one
// stream that more threads do not shorten.
unsigned threadsFor(std::size_t events) {
    constexpr std::size_t smallFeed = 8192;
    if (events < smallFeed) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
}

// Writes the sort entries of events [from, to) into their places in
// `entries`; `cleaner` cleans their descriptions, and the entries'
// descriptions are views into it.
void writeEntries(const std::vector<CalEvent>& events, std::size_t from, std::size_t to, Fingerprints& cleaner,
                  SortEntry* entries) {
    std::string head;
    for (std::size_t i = from; i < to; ++i) {
        head.clear();
        events[i].appendFingerprintHead(head, sortKeyBytes);
        const std::string_view tail = cleaner.cleaned(events[i].description);
        entries[i] = {leadingWords(head, tail), &events[i], tail.data(), tail.size()};
    }
}

// Sorts entries [from, to) by their leading words. Sorting by the first
// bytes alone settles nearly every comparison with a few integer compares
// and holds no head: the heads are written again as the digest reads them,
// which costs less than keeping them.
std::span<const SortEntry> sortedRun(SortEntry* entries, std::size_t from, std::size_t to) {
    std::sort(entries + from, entries + to, [](const SortEntry& a, const SortEntry& b) { return a.leading < b.leading; });
    return {entries + from, entries + to};
}

// The feed digest taken on the calling thread alone, with `cleaner`. `each`
// sees every event with its text's head and cleaned description as they are
// written, so a caller hashing each event too reads no text twice.
template <class Each>
std::string feedDigest(const std::vector<CalEvent>& events, Fingerprints& cleaner, Each&& each) {
    // Written in full before it is read: no need to clear it first.
    const auto entries = std::make_unique_for_overwrite<SortEntry[]>(events.size());
    writeEntries(events, 0, events.size(), cleaner, entries.get());
    SHA256 digest;
    std::string text;
    bool first = true;
    inFeedOrder({sortedRun(entries.get(), 0, events.size())}, [&](const SortEntry& entry) {
        const SplitText written = appendText(text, entry, first);
        first = false;
        each(*entry.event, written.head, written.tail);
        // Digested in large pieces: a call into the crypto library costs
        // more than hashing a short text, and a feed has a million of them.
        if (text.size() >= 64 * 1024) {
            digest.update(text);
            text.clear();
        }
    });
    digest.update(text);
    return fingerprintOf(digest);
}

// Makes `records` one record per event on `threads` threads, the calling
// one among them, each with the model's answers and the event hash
// `hashOf(index, event)` gives; false, with nothing made, when a thread
// cannot be started. Making the empty records writes every page of the list
// and is most of the cost on a machine where fresh pages are dear, so the
// calling thread makes them a batch at a time while the others fill each
// batch as soon as it exists.
//
// The list is reserved in full first, so growing it never moves it: the
// library promises that much. That growing within the reserved room only
// makes the new records, and touches none made before, is how the standard
// libraries grow a vector, and this relies on it.
template <class HashOf>
bool recordsOnThreads(std::vector<StoredEvent>& records, const std::vector<CalEvent>& events,
                      const EventModel& model, unsigned threads, HashOf& hashOf) {
    // Growing within the reserved room allocates nothing, and making an
    // empty record cannot fail: no thread waits for a batch that never comes.
    static_assert(std::is_nothrow_default_constructible_v<StoredEvent>);
    constexpr std::size_t batch = 4096;
    records.reserve(events.size());
    StoredEvent* const first = records.data();
    std::atomic<std::size_t> made{0};
    std::atomic<std::size_t> nextBatch{0};
    // Once a record fails, the others stop at the end of their batch: the
    // state is lost anyway. The failure of the lowest-numbered thread that
    // failed reaches the caller.
    std::atomic<bool> failed{false};
    return together(threads, [&](unsigned part) {
        if (part == 0) {
            while (records.size() < events.size()) {
                records.resize(std::min(records.size() + batch, events.size()));
                made.store(records.size(), std::memory_order_release);
                made.notify_all();
            }
        }
        try {
            for (std::size_t from = nextBatch.fetch_add(batch); from < events.size() && !failed;
                 from = nextBatch.fetch_add(batch)) {
                const std::size_t to = std::min(from + batch, events.size());
                for (auto sized = made.load(std::memory_order_acquire); sized < to;
                     sized = made.load(std::memory_order_acquire)) {
                    made.wait(sized, std::memory_order_acquire);
                }
                for (std::size_t i = from; i < to; ++i) first[i] = StoredEvent(events[i], model, hashOf(i, events[i]));
            }
        } catch (...) {
            failed = true;
            throw;
        }
    });
}

// The state of these events with the fingerprint as given, each record made
// with the model's answers and the event hash `hashOf(index, event)` gives,
// on `threads` threads: `hashOf` must then allow calls from several at once.
template <class HashOf>
SyncState stateWith(const std::string& feedHash, const std::vector<CalEvent>& events, Instant stamp,
                    const EventModel& model, unsigned threads, HashOf&& hashOf) {
    SyncState state;
    state.feedHash = feedHash;
    state.stamp = stamp;
    if (threads > 1 && recordsOnThreads(state.events, events, model, threads, hashOf)) return state;
    // Without the threads it needs, the state is made on this one.
    state.events.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) state.events.emplace_back(events[i], model, hashOf(i, events[i]));
    return state;
}

}  // namespace

std::string ChangeDetector::feedHash(const std::vector<CalEvent>& events) {
    const auto model = FeedModel::current();
    Fingerprints cleaner(*model);
    return feedDigest(events, cleaner, [](const CalEvent&, std::string_view, std::string_view) {});
}

std::string ChangeDetector::feedHash(const std::vector<CalEvent>& events, const FeedDigest* digest) {
    return digest != nullptr ? digest->feedHash : feedHash(events);
}

FeedDigest ChangeDetector::digest(const std::vector<CalEvent>& events) {
    return digest(events, threadsFor(events.size()));
}

FeedDigest ChangeDetector::digest(const std::vector<CalEvent>& events, unsigned threads) {
    const auto model = FeedModel::current();
    FeedDigest digest;
    if (threads <= 1) {
        digest.eventHashes.resize(events.size());
        // One thread reads each text once, for the feed's digest and its event's.
        Fingerprints cleaner(*model);
        digest.feedHash = feedDigest(events, cleaner, [&](const CalEvent& event, std::string_view head,
                                                          std::string_view tail) {
            digest.eventHashes[static_cast<std::size_t>(&event - events.data())] = cleaner.eventHash(head, tail);
        });
        return digest;
    }
    // The threads write the sort entries together, and each sorts a share
    // of them. Then one of them merges the shares into the feed's order,
    // while the others, and that one once done, write the texts in that
    // order a piece at a time, taking each event's hash as its text is
    // written. The calling thread only digests the pieces: the feed's
    // digest is one stream over every text, and all else waits on it.
    std::vector<std::unique_ptr<Fingerprints>> cleaners;
    for (unsigned part = 0; part < threads; ++part) cleaners.push_back(std::make_unique<Fingerprints>(*model));
    const auto entries = std::make_unique_for_overwrite<SortEntry[]>(events.size());
    std::vector<std::span<const SortEntry>> runs(threads);
    FeedPieces pieces(events.size(), 4 * static_cast<std::size_t>(threads));
    std::latch keyed(threads);
    std::latch sorted(threads);
    std::latch sized(1);
    std::atomic<bool> unsorted{false};
    // The sort entries are written a batch at a time by whichever thread is
    // free: some events take far longer than others.
    std::atomic<std::size_t> nextEntries{0};
    const auto writeBatches = [&](Fingerprints& cleaner) {
        constexpr std::size_t batch = 2048;
        for (std::size_t from = nextEntries.fetch_add(batch); from < events.size(); from = nextEntries.fetch_add(batch)) {
            writeEntries(events, from, std::min(from + batch, events.size()), cleaner, entries.get());
        }
    };
    // Writes a taken piece's text and the hashes of its events.
    const auto write = [&](std::size_t number, Fingerprints& cleaner) {
        auto& piece = pieces.piece(number);
        piece.text.clear();
        for (std::size_t place = 0; place < piece.size; ++place) {
            const SortEntry& entry = *piece.entries[place];
            const SplitText written = appendText(piece.text, entry, number == 0 && place == 0);
            digest.eventHashes[static_cast<std::size_t>(entry.event - events.data())] =
                cleaner.eventHash(written.head, written.tail);
        }
        pieces.written(number);
    };
    const bool started = together(threads, [&](unsigned part) {
        std::optional<SHA256> feed;
        try {
            {
                const Arrival arrival(sorted);
                {
                    const Arrival arrivalKeyed(keyed);
                    try {
                        // The last thread makes the list of hashes, which
                        // writes every page of it, while the others start on
                        // the entries; the writers wait for it before they write.
                        if (part == threads - 1) {
                            const Arrival sizing(sized);
                            digest.eventHashes.resize(events.size());
                        }
                        // The first digest in a process starts the crypto
                        // library: done here, it overlaps the others' entries
                        // rather than holding up the texts.
                        if (part == 0) feed.emplace();
                        writeBatches(*cleaners[part]);
                    } catch (...) {
                        // No one must sort or read entries that were never
                        // written, nor wait for texts that will never come.
                        unsorted = true;
                        throw;
                    }
                }
                keyed.wait();
                if (!unsorted) {
                    const auto [from, to] = share(events.size(), part, threads);
                    runs[part] = sortedRun(entries.get(), from, to);
                }
            }
            if (part == 0) {
                if (pieces.digestAll(*feed)) digest.feedHash = fingerprintOf(*feed);
                return;
            }
            sized.wait();
            if (digest.eventHashes.size() != events.size()) {  // the thread that made the list failed
                pieces.stop();
                return;
            }
            if (part == 1) {
                sorted.wait();
                if (unsorted) {
                    pieces.stop();
                    return;
                }
                orderPieces(runs, pieces, [&](std::size_t untaken) { write(untaken, *cleaners[part]); });
            }
            while (const auto number = pieces.take()) write(*number, *cleaners[part]);
        } catch (...) {
            pieces.stop();
            throw;
        }
    });
    // Without the threads it needs, the list is hashed on this one.
    if (!started) return ChangeDetector::digest(events, 1);
    return digest;
}

std::string ChangeDetector::dayLabel(std::string_view sortKey, std::int64_t year) {
    const auto date = WallTime::parseSortKey(sortKey);
    if (!date) return std::string(sortKey);
    auto label = date->dayLabel();
    if (date->year != year) {
        label.push_back(' ');
        label += std::to_string(date->year);
    }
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
                          const std::vector<CalEvent>& events, const Clock& clock, const FeedDigest* digest) {
    write(file, state(feedHash, digest, events, clock.now()));
}

SyncState ChangeDetector::state(const std::string& feedHash, const std::vector<CalEvent>& events, Instant stamp) {
    const auto model = FeedModel::current();
    Fingerprints fingerprints(*model);
    return stateWith(feedHash, events, stamp, *model, 1,
                     [&](std::size_t, const CalEvent& event) { return fingerprints.eventHash(event); });
}

SyncState ChangeDetector::state(const FeedDigest& digest, const std::vector<CalEvent>& events, Instant stamp) {
    return state(digest, events, stamp, threadsFor(events.size()));
}

SyncState ChangeDetector::state(const FeedDigest& digest, const std::vector<CalEvent>& events, Instant stamp,
                                unsigned threads) {
    if (digest.eventHashes.size() != events.size()) {
        throw ZorvimateError("The feed digest was taken of " + std::to_string(digest.eventHashes.size()) +
                             " events, not of these " + std::to_string(events.size()) + ".");
    }
    return stateWith(digest.feedHash, events, stamp, *FeedModel::current(), threads,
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
