#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/CompactOptional.hpp"

namespace zorvimate {

class EventUid;

/// An immutable text that copies share instead of duplicating: every instance
/// of a repeating event holds its series' summary and description this way.
/// Reads like a const std::string; assigning a new text replaces the whole
/// value and never changes what other copies see. Safe to copy across
/// threads, like a std::shared_ptr. One pointer wide: a feed's instances
/// hold four each.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text);  // NOLINT: implicit, so fields read and assign like strings
    SharedText(const SharedText& other) noexcept : node_(other.node_) { retain(); }
    SharedText(SharedText&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    SharedText& operator=(const SharedText& other) noexcept {
        if (node_ != other.node_) {
            other.retain();
            release();
            node_ = other.node_;
        }
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept {
        if (this != &other) {
            release();
            node_ = other.node_;
            other.node_ = nullptr;
        }
        return *this;
    }
    ~SharedText() { release(); }
    SharedText(std::string_view text) : SharedText(std::string(text)) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}
    /// The uid's whole text; a plain uid's stored text is shared, not copied.
    SharedText(const EventUid& uid);  // NOLINT: implicit, as from any other text

    [[nodiscard]] const std::string& str() const noexcept { return node_ ? node_->text : emptyText(); }
    operator const std::string&() const noexcept { return str(); }  // NOLINT
    operator std::string_view() const noexcept { return str(); }    // NOLINT

    [[nodiscard]] bool empty() const noexcept { return str().empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return str().size(); }
    [[nodiscard]] const char* data() const noexcept { return str().data(); }
    [[nodiscard]] const char* c_str() const noexcept { return str().c_str(); }
    [[nodiscard]] std::size_t find(std::string_view what, std::size_t from = 0) const noexcept {
        return str().find(what, from);
    }
    [[nodiscard]] std::size_t rfind(std::string_view what, std::size_t from = std::string::npos) const noexcept {
        return str().rfind(what, from);
    }
    [[nodiscard]] std::string substr(std::size_t from, std::size_t count = std::string::npos) const {
        return str().substr(from, count);
    }
    [[nodiscard]] bool starts_with(std::string_view prefix) const noexcept { return str().starts_with(prefix); }

    /// Whether both hold the very same stored text (not merely equal texts):
    /// lets a caller reuse work done on one copy for every other.
    [[nodiscard]] bool sharesWith(const SharedText& other) const noexcept { return node_ == other.node_; }
    /// The address of the stored text, the same for every copy; null for the empty text.
    [[nodiscard]] const void* identity() const noexcept { return node_; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.node_ == b.node_ || a.str() == b.str();
    }
    // A template, so a plain text compares without a second conversion
    // competing with the one to SharedText.
    template <typename Text>
        requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_same_v<Text, SharedText>)
    friend bool operator==(const SharedText& a, const Text& b) noexcept {
        return std::string_view(a.str()) == std::string_view(b);
    }
    friend std::string operator+(std::string left, const SharedText& right) { return left += right.str(); }
    friend std::string operator+(const SharedText& left, std::string_view right) {
        std::string text;
        text.reserve(left.size() + right.size());
        return text.append(left.str()).append(right);
    }

private:
    friend struct AbsentMark<SharedText>;

    // The text with its count of holders, in one allocation; the empty text
    // has none (null).
    struct Node {
        mutable std::atomic<std::size_t> holders;
        const std::string text;
    };

    static const std::string& emptyText() noexcept;
    void retain() const noexcept {
        if (node_) node_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept;

    const Node* node_ = nullptr;
    // Its address marks an absent OptionalSharedText; never read, never counted.
    static const Node absentMark_;
};

/// An absent text points at a node of its own that no SharedText can reach,
/// so absent stays apart from the empty text (null). The mark is never
/// counted: the optional copies it by placing it again and drops it without
/// the destructor.
template <>
struct AbsentMark<SharedText> {
    static constexpr const char* refusal = "A text that marks a missing text cannot be stored.";
    static void place(void* slot) noexcept {
        static_cast<SharedText*>(::new (slot) SharedText())->node_ = &SharedText::absentMark_;
    }
    [[nodiscard]] static bool carries(const SharedText& slot) noexcept {
        return slot.node_ == &SharedText::absentMark_;
    }
};

/// An optional shared text in one pointer instead of std::optional's two words.
using OptionalSharedText = CompactOptional<SharedText>;

static_assert(sizeof(OptionalSharedText) == sizeof(SharedText), "absence is meant to live inside the text's pointer");

std::ostream& operator<<(std::ostream& out, const SharedText& text);

}  // namespace zorvimate

/// Hashes as the text itself, so a SharedText and an equal std::string agree.
template <>
struct std::hash<zorvimate::SharedText> {
    std::size_t operator()(const zorvimate::SharedText& text) const noexcept {
        return std::hash<std::string>{}(text.str());
    }
};
