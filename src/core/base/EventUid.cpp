#include "core/base/EventUid.hpp"

#include <cstdint>
#include <ostream>

#include <nlohmann/json.hpp>

namespace zorvimate {

namespace {

// Bit places of the packed key, below the year's 32 bits.
constexpr int secondShift = 3, minuteShift = 9, hourShift = 15, dayShift = 20, monthShift = 25, yearShift = 32;

bool fitsBits(std::int64_t value, int bits) { return value >= 0 && value < (std::int64_t{1} << bits); }

}  // namespace

EventUid EventUid::instance(SharedText series, const WallTime& key, bool dateForm) {
    EventUid uid;
    const bool packs = key.year >= INT32_MIN && key.year <= INT32_MAX && fitsBits(key.month, 4) &&
                       fitsBits(key.day, 5) && fitsBits(key.hour, 5) && fitsBits(key.minute, 6) &&
                       fitsBits(key.second, 6);
    uid.packed_ = instanceBit | (dateForm ? dateFormBit : 0);
    if (packs) {
        uid.packed_ |= static_cast<std::uint64_t>(key.second) << secondShift |
                       static_cast<std::uint64_t>(key.minute) << minuteShift |
                       static_cast<std::uint64_t>(key.hour) << hourShift |
                       static_cast<std::uint64_t>(key.day) << dayShift |
                       static_cast<std::uint64_t>(key.month) << monthShift |
                       static_cast<std::uint64_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(key.year)))
                           << yearShift;
    } else {
        std::string whole;
        appendInstance(whole, series.str(), key, dateForm);
        uid.packed_ |= writtenOutBit;
        uid.whole_.store(new std::string(std::move(whole)), std::memory_order_relaxed);
    }
    uid.base_ = std::move(series);
    return uid;
}

WallTime EventUid::key() const noexcept {
    const auto field = [this](int shift, int bits) {
        return static_cast<std::int64_t>((packed_ >> shift) & ((std::uint64_t{1} << bits) - 1));
    };
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(packed_ >> yearShift)), field(monthShift, 4),
            field(dayShift, 5), field(hourShift, 5), field(minuteShift, 6), field(secondShift, 6)};
}

void EventUid::appendInstance(std::string& out, std::string_view series, const WallTime& key, bool dateForm) {
    out.reserve(out.size() + series.size() + 16);
    out += series;
    out += '#';
    if (dateForm) {
        out += key.dateText();
    } else {
        key.appendDescription(out);
    }
}

// A copy writes its own whole text again if it is ever read: sharing it
// would need a count, and most instances are never read whole. One written
// out when it was made has no key to write it from, so its text is copied.
EventUid::EventUid(const EventUid& other) : base_(other.base_), packed_(other.packed_) {
    if (other.writtenOut()) {
        whole_.store(new std::string(*other.whole_.load(std::memory_order_acquire)), std::memory_order_relaxed);
    }
}

EventUid::EventUid(EventUid&& other) noexcept
    : base_(std::move(other.base_)),
      packed_(other.packed_),
      whole_(other.whole_.exchange(nullptr, std::memory_order_relaxed)) {
    other.packed_ = 0;
}

EventUid& EventUid::operator=(const EventUid& other) {
    if (this != &other) *this = EventUid(other);
    return *this;
}

EventUid& EventUid::operator=(EventUid&& other) noexcept {
    if (this != &other) {
        forget();
        base_ = std::move(other.base_);
        packed_ = other.packed_;
        whole_.store(other.whole_.exchange(nullptr, std::memory_order_relaxed), std::memory_order_relaxed);
        other.packed_ = 0;
    }
    return *this;
}

EventUid::~EventUid() { forget(); }

void EventUid::forget() noexcept { delete whole_.exchange(nullptr, std::memory_order_acquire); }

const std::string& EventUid::str() const {
    if (!isInstance()) return base_.str();
    const std::string* whole = whole_.load(std::memory_order_acquire);
    if (whole != nullptr) return *whole;
    // Two readers may race to write it; one text wins and the other is dropped.
    const auto* made = new std::string(text());
    if (whole_.compare_exchange_strong(whole, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
        return *made;
    }
    delete made;
    return *whole;
}

std::string EventUid::text() const {
    if (!isInstance()) return base_.str();
    std::string out;
    appendTo(out);
    return out;
}

void EventUid::appendTo(std::string& out) const {
    if (writtenOut()) {
        out += *whole_.load(std::memory_order_acquire);
    } else if (isInstance()) {
        appendInstance(out, base_.str(), key(), dateForm());
    } else {
        out += base_.str();
    }
}

SharedText EventUid::shared() const { return isInstance() ? SharedText(text()) : base_; }

std::size_t EventUid::size() const noexcept {
    if (!isInstance()) return base_.size();
    if (const std::string* whole = whole_.load(std::memory_order_acquire)) return whole->size();
    // A packed key has two-digit fields; with a four-digit year it is written
    // in its fixed width, any other is counted by writing it.
    const auto year = key().year;
    if (year >= 0 && year <= 9999) return base_.size() + 1 + (dateForm() ? 8 : 15);
    return text().size();
}

bool operator==(const EventUid& a, const EventUid& b) {
    // Two packed instances of one series with the same key and form are equal
    // without writing either out; others compare as text (a date form writes
    // only the key's date).
    if (a.isInstance() && !a.writtenOut() && a.packed_ == b.packed_ && a.base_.sharesWith(b.base_)) return true;
    return a.str() == b.str();
}

std::strong_ordering operator<=>(const EventUid& a, const EventUid& b) {
    return std::string_view(a.str()) <=> std::string_view(b.str());
}

std::ostream& operator<<(std::ostream& out, const EventUid& uid) { return out << uid.str(); }

void to_json(nlohmann::json& json, const EventUid& uid) { json = uid.text(); }

void from_json(const nlohmann::json& json, EventUid& uid) { uid = json.get<std::string>(); }

}  // namespace zorvimate
