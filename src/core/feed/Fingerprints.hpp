#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/SHA256.hpp"
#include "core/base/SharedText.hpp"
#include "core/feed/CalEvent.hpp"
#include "core/feed/EventModel.hpp"

namespace zorvimate {

/// Canonical texts and event hashes of many events, as `CalEvent` gives them
/// one by one, but cleaning each stored description once however many
/// instances of a series share it. Lives for one pass over one list; not
/// for use from two threads at once.
class Fingerprints {
public:
    /// `model` cleans the descriptions; it must outlive this object.
    explicit Fingerprints(const EventModel& model) : model_(model) {}

    /// The same text as `event.fingerprint()` under this model.
    [[nodiscard]] std::string fingerprint(const CalEvent& event);
    /// The same text as `event.eventHash()` under this model.
    [[nodiscard]] std::string eventHash(const CalEvent& event);
    /// The event hash of a canonical text given as its head and its cleaned
    /// description, as `CalEvent::appendFingerprintHead` and `cleaned` give them.
    [[nodiscard]] std::string eventHash(std::string_view head, std::string_view cleanedDescription);
    /// `fingerprint(event)` added to the end of `out`.
    void append(const CalEvent& event, std::string& out);
    /// The description as the model cleans it: the description's own text
    /// when cleaning leaves it as it is. Valid as long as this object.
    std::string_view cleaned(const SharedText& description);

private:
    const EventModel& model_;
    // Reused for every event hash: one text buffer and one digest context
    // for the whole list instead of one of each per event.
    std::string text_;
    // Made on first use: the first digest context in a process starts the
    // crypto library, which takes milliseconds that a caller only cleaning
    // descriptions, for now, need not wait for.
    std::optional<SHA256> digest_;
    // Keyed by the stored text's address; each entry keeps its text alive,
    // so the address cannot be reused for another text while it is cached.
    // A text cleaning leaves as it is is not copied: its entry holds no
    // cleaned text, and the stored text stands for it.
    struct Cleaned {
        SharedText stored;
        std::optional<std::string> text;
    };
    std::unordered_map<const void*, Cleaned> cleaned_;
};

}  // namespace zorvimate
