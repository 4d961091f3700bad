#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "core/base/SharedText.hpp"
#include "core/base/WallTime.hpp"

namespace zorvimate {

/// An event's uid, read like a const std::string. An instance of a repeating
/// event is "<series uid>#<key>"; that text is kept as its two parts, the
/// series' shared uid and the key, and written out only when it is first
/// read whole, so a feed's instances do not each carry a copy. Reading from
/// several threads at once is safe; assigning while others read is not, as
/// for a std::string.
class EventUid {
public:
    EventUid() = default;
    EventUid(std::string text) : base_(std::move(text)) {}  // NOLINT: implicit, so the field assigns like a string
    EventUid(std::string_view text) : base_(text) {}       // NOLINT
    EventUid(const char* text) : base_(text) {}            // NOLINT

    /// "<series>#<key>", the key as YYYYMMDD with `dateForm`, else as
    /// YYYYMMDDTHHMMSS.
    [[nodiscard]] static EventUid instance(SharedText series, const WallTime& key, bool dateForm);
    /// That text added to the end of `out`.
    static void appendInstance(std::string& out, std::string_view series, const WallTime& key, bool dateForm);

    EventUid(const EventUid& other);
    EventUid(EventUid&& other) noexcept;
    EventUid& operator=(const EventUid& other);
    EventUid& operator=(EventUid&& other) noexcept;
    ~EventUid();

    /// The whole text; an instance's is written out on the first call and kept.
    [[nodiscard]] const std::string& str() const;
    operator const std::string&() const { return str(); }  // NOLINT
    operator std::string_view() const { return str(); }    // NOLINT
    /// The whole text as a new string, without keeping it here.
    [[nodiscard]] std::string text() const;
    /// The whole text added to the end of `out`, without keeping it here.
    void appendTo(std::string& out) const;
    /// The whole text shared: a plain uid's own stored text, a new one for an instance.
    [[nodiscard]] SharedText shared() const;

    [[nodiscard]] bool empty() const noexcept { return !isInstance() && base_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] const char* data() const { return str().data(); }
    [[nodiscard]] const char* c_str() const { return str().c_str(); }
    [[nodiscard]] std::size_t find(std::string_view what, std::size_t from = 0) const { return str().find(what, from); }
    [[nodiscard]] std::size_t rfind(std::string_view what, std::size_t from = std::string::npos) const {
        return str().rfind(what, from);
    }
    [[nodiscard]] std::string substr(std::size_t from, std::size_t count = std::string::npos) const {
        return str().substr(from, count);
    }
    [[nodiscard]] bool starts_with(std::string_view prefix) const { return str().starts_with(prefix); }

    friend bool operator==(const EventUid& a, const EventUid& b);
    friend std::strong_ordering operator<=>(const EventUid& a, const EventUid& b);
    // Templates, so a plain text compares without a second conversion
    // competing with the one to EventUid.
    template <typename Text>
        requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_same_v<Text, EventUid>)
    friend bool operator==(const EventUid& a, const Text& b) {
        return std::string_view(a.str()) == std::string_view(b);
    }
    template <typename Text>
        requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_same_v<Text, EventUid>)
    friend std::strong_ordering operator<=>(const EventUid& a, const Text& b) {
        return std::string_view(a.str()) <=> std::string_view(b);
    }
    friend std::string operator+(std::string left, const EventUid& right) {
        right.appendTo(left);
        return left;
    }
    friend std::string operator+(const EventUid& left, std::string_view right) {
        std::string text;
        text.reserve(left.size() + right.size());
        left.appendTo(text);
        return text.append(right);
    }

private:
    // An instance's key and flags in one word, so a uid is three words wide.
    // A key whose fields fall outside what a calendar gives (only written by
    // hand) is not packed: its whole text is written out at once instead.
    static constexpr std::uint64_t instanceBit = 1;
    static constexpr std::uint64_t dateFormBit = 2;
    static constexpr std::uint64_t writtenOutBit = 4;

    [[nodiscard]] bool isInstance() const noexcept { return (packed_ & instanceBit) != 0; }
    [[nodiscard]] bool dateForm() const noexcept { return (packed_ & dateFormBit) != 0; }
    // An instance whose text was written out when it was made: no key is kept.
    [[nodiscard]] bool writtenOut() const noexcept { return (packed_ & writtenOutBit) != 0; }
    [[nodiscard]] WallTime key() const noexcept;
    void forget() noexcept;

    // The whole uid, or an instance's series uid.
    SharedText base_;
    std::uint64_t packed_ = 0;
    // An instance's whole text once read; owned, null until then.
    mutable std::atomic<const std::string*> whole_{nullptr};
};

static_assert(sizeof(EventUid) <= 24, "a uid is meant to stay three words wide: a feed's instances hold one each");

std::ostream& operator<<(std::ostream& out, const EventUid& uid);

/// JSON form: the whole text.
void to_json(nlohmann::json& json, const EventUid& uid);
void from_json(const nlohmann::json& json, EventUid& uid);

}  // namespace zorvimate

/// Hashes as the text itself, so an EventUid and an equal std::string agree.
template <>
struct std::hash<zorvimate::EventUid> {
    std::size_t operator()(const zorvimate::EventUid& uid) const { return std::hash<std::string>{}(uid.str()); }
};
