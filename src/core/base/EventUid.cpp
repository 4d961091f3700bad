#include "core/base/EventUid.hpp"

#include <algorithm>
#include <ostream>

#include <nlohmann/json.hpp>

namespace zorvimate {

EventUid EventUid::instance(SharedText series, const WallTime& key, bool dateForm) {
    EventUid uid;
    uid.base_ = std::move(series);
    uid.keyYear_ = key.year;
    uid.keyFields_ = {static_cast<std::int8_t>(key.month), static_cast<std::int8_t>(key.day),
                      static_cast<std::int8_t>(key.hour), static_cast<std::int8_t>(key.minute),
                      static_cast<std::int8_t>(key.second)};
    uid.instance_ = true;
    uid.dateForm_ = dateForm;
    return uid;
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
// would need a count, and most instances are never read whole.
EventUid::EventUid(const EventUid& other)
    : base_(other.base_),
      keyYear_(other.keyYear_),
      keyFields_(other.keyFields_),
      instance_(other.instance_),
      dateForm_(other.dateForm_) {}

EventUid::EventUid(EventUid&& other) noexcept
    : base_(std::move(other.base_)),
      keyYear_(other.keyYear_),
      keyFields_(other.keyFields_),
      instance_(other.instance_),
      dateForm_(other.dateForm_),
      whole_(other.whole_.exchange(nullptr, std::memory_order_relaxed)) {
    other.instance_ = false;
}

EventUid& EventUid::operator=(const EventUid& other) {
    if (this != &other) *this = EventUid(other);
    return *this;
}

EventUid& EventUid::operator=(EventUid&& other) noexcept {
    if (this != &other) {
        forget();
        base_ = std::move(other.base_);
        keyYear_ = other.keyYear_;
        keyFields_ = other.keyFields_;
        instance_ = other.instance_;
        dateForm_ = other.dateForm_;
        whole_.store(other.whole_.exchange(nullptr, std::memory_order_relaxed), std::memory_order_relaxed);
        other.instance_ = false;
    }
    return *this;
}

EventUid::~EventUid() { forget(); }

void EventUid::forget() noexcept { delete whole_.exchange(nullptr, std::memory_order_acquire); }

const std::string& EventUid::str() const {
    if (!instance_) return base_.str();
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
    if (!instance_) return base_.str();
    std::string out;
    appendTo(out);
    return out;
}

void EventUid::appendTo(std::string& out) const {
    if (instance_) {
        appendInstance(out, base_.str(), key(), dateForm_);
    } else {
        out += base_.str();
    }
}

SharedText EventUid::shared() const { return instance_ ? SharedText(text()) : base_; }

std::size_t EventUid::size() const noexcept {
    if (!instance_) return base_.size();
    if (const std::string* whole = whole_.load(std::memory_order_acquire)) return whole->size();
    // A key of four-digit year and two-digit fields is written in its fixed
    // width; any other is counted by writing it.
    const bool common = keyYear_ >= 0 && keyYear_ <= 9999 &&
                        std::all_of(keyFields_.begin(), keyFields_.end(), [](std::int8_t f) { return f >= 0 && f <= 99; });
    if (common) return base_.size() + 1 + (dateForm_ ? 8 : 15);
    return text().size();
}

bool operator==(const EventUid& a, const EventUid& b) {
    if (a.instance_ && b.instance_ && a.base_.sharesWith(b.base_) && a.dateForm_ == b.dateForm_ &&
        a.keyYear_ == b.keyYear_ && a.keyFields_ == b.keyFields_) {
        return true;
    }
    return a.str() == b.str();
}

std::strong_ordering operator<=>(const EventUid& a, const EventUid& b) {
    return std::string_view(a.str()) <=> std::string_view(b.str());
}

std::ostream& operator<<(std::ostream& out, const EventUid& uid) { return out << uid.str(); }

void to_json(nlohmann::json& json, const EventUid& uid) { json = uid.text(); }

void from_json(const nlohmann::json& json, EventUid& uid) { uid = json.get<std::string>(); }

}  // namespace zorvimate
