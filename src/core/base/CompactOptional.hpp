#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <type_traits>
#include <utility>

#include "core/base/Errors.hpp"

namespace zorvimate {

/// How a CompactOptional marks "absent" inside its value's own bytes. Each
/// value type that uses one specialises this with:
///   static void place(void* slot) noexcept;       begins the mark in empty storage
///   static bool carries(const T& slot) noexcept;  whether the storage holds the mark
///   static constexpr const char* refusal;         the sentence thrown for a value that carries it
/// The mark must own nothing, so storage holding it is left without running
/// T's destructor, and copies of it are made by placing it again.
template <typename T>
struct AbsentMark;

/// Where a CompactOptional keeps its value. A trivially copied T (a wall
/// time) is a plain member, so the optional is copied as bytes, like
/// std::optional<T>.
template <typename T, bool = std::is_trivially_copyable_v<T>>
class CompactSlot {
protected:
    CompactSlot() noexcept { AbsentMark<T>::place(&value_); }

    T value_;
};

/// Any other T lives in a union: the mark is placed anew instead of being
/// copied through T, and is dropped without T's destructor.
template <typename T>
class CompactSlot<T, false> {
protected:
    CompactSlot() noexcept { AbsentMark<T>::place(&value_); }
    CompactSlot(const CompactSlot& other) noexcept(std::is_nothrow_copy_constructible_v<T>) {
        if (other.present()) {
            ::new (static_cast<void*>(&value_)) T(other.value_);
        } else {
            AbsentMark<T>::place(&value_);
        }
    }
    CompactSlot(CompactSlot&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (other.present()) {
            ::new (static_cast<void*>(&value_)) T(std::move(other.value_));
        } else {
            AbsentMark<T>::place(&value_);
        }
    }
    CompactSlot& operator=(const CompactSlot& other) {
        if (other.present() && present()) {
            value_ = other.value_;
        } else if (other.present()) {
            ::new (static_cast<void*>(&value_)) T(other.value_);
        } else {
            clear();
        }
        return *this;
    }
    CompactSlot& operator=(CompactSlot&& other) noexcept(std::is_nothrow_move_assignable_v<T> &&
                                                          std::is_nothrow_move_constructible_v<T>) {
        if (other.present() && present()) {
            value_ = std::move(other.value_);
        } else if (other.present()) {
            ::new (static_cast<void*>(&value_)) T(std::move(other.value_));
        } else {
            clear();
        }
        return *this;
    }
    ~CompactSlot() {
        if (present()) value_.~T();
    }

    union {
        T value_;
    };

private:
    [[nodiscard]] bool present() const noexcept { return !AbsentMark<T>::carries(value_); }
    void clear() noexcept {
        if (present()) {
            value_.~T();
            AbsentMark<T>::place(&value_);
        }
    }
};

/// An optional value no larger than the value itself: absence is a bit
/// pattern of T that no real value uses (see AbsentMark). Reads, compares,
/// orders (absent first), hashes and prints like std::optional<T>, and
/// converts to and from it, so the two mix freely. Storing a value that
/// carries the mark throws ZorvimateError rather than reading back as absent.
/// Writing the mark through `*` or `->` is not caught.
template <typename T>
class CompactOptional : private CompactSlot<T> {
    using Mark = AbsentMark<T>;
    using CompactSlot<T>::value_;

    template <typename U>
    static constexpr bool isValueLike = !std::is_same_v<std::remove_cvref_t<U>, CompactOptional> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                                        !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t>;

public:
    using value_type = T;

    // The slot starts out holding the mark; the constructors that take a
    // value build it over the mark, which owns nothing.
    CompactOptional() noexcept = default;
    CompactOptional(std::nullopt_t) noexcept {}  // NOLINT: implicit, as std::optional's
    template <typename U = T>
        requires(isValueLike<U> && std::is_constructible_v<T, U &&>)
    explicit(!std::is_convertible_v<U&&, T>) CompactOptional(U&& value) {  // NOLINT: implicit, as std::optional's
        construct(std::forward<U>(value));
    }
    template <typename... Args>
        requires std::is_constructible_v<T, Args&&...>
    explicit CompactOptional(std::in_place_t, Args&&... args) {
        construct(std::forward<Args>(args)...);
    }
    // Templates, so that `= {}` and `{}` pick this type's own copy instead
    // of competing with a conversion from an empty std::optional.
    template <typename U>
        requires std::is_constructible_v<T, const U&>
    // Implicit, so either optional passes where the other is taken.
    CompactOptional(const std::optional<U>& other) {  // NOLINT
        if (other) construct(*other);
    }
    template <typename U>
        requires std::is_constructible_v<T, U &&>
    CompactOptional(std::optional<U>&& other) {  // NOLINT
        if (other) construct(std::move(*other));
    }

    CompactOptional& operator=(std::nullopt_t) noexcept {
        reset();
        return *this;
    }
    template <typename U = T>
        requires(isValueLike<U> && std::is_constructible_v<T, U &&> && std::is_assignable_v<T&, U &&>)
    CompactOptional& operator=(U&& value) {
        assign(std::forward<U>(value));
        return *this;
    }
    template <typename U>
        requires std::is_constructible_v<T, const U&>
    CompactOptional& operator=(const std::optional<U>& other) {
        if (other) {
            assign(*other);
        } else {
            reset();
        }
        return *this;
    }
    template <typename U>
        requires std::is_constructible_v<T, U &&>
    CompactOptional& operator=(std::optional<U>&& other) {
        if (other) {
            assign(std::move(*other));
        } else {
            reset();
        }
        return *this;
    }

    [[nodiscard]] bool has_value() const noexcept { return !Mark::carries(value_); }
    explicit operator bool() const noexcept { return has_value(); }

    // Unchecked, as std::optional's: reading an absent value is undefined.
    [[nodiscard]] const T& operator*() const& noexcept { return value_; }
    [[nodiscard]] T& operator*() & noexcept { return value_; }
    [[nodiscard]] T&& operator*() && noexcept { return std::move(value_); }
    [[nodiscard]] const T* operator->() const noexcept { return &value_; }
    [[nodiscard]] T* operator->() noexcept { return &value_; }

    [[nodiscard]] const T& value() const& {
        if (!has_value()) throw std::bad_optional_access();
        return value_;
    }
    [[nodiscard]] T& value() & {
        if (!has_value()) throw std::bad_optional_access();
        return value_;
    }
    [[nodiscard]] T&& value() && {
        if (!has_value()) throw std::bad_optional_access();
        return std::move(value_);
    }
    template <typename U>
    [[nodiscard]] T value_or(U&& fallback) const& {
        return has_value() ? value_ : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U>
    [[nodiscard]] T value_or(U&& fallback) && {
        return has_value() ? std::move(value_) : static_cast<T>(std::forward<U>(fallback));
    }

    void reset() noexcept {
        if (has_value()) {
            value_.~T();
            Mark::place(&value_);
        }
    }
    template <typename... Args>
    T& emplace(Args&&... args) {
        reset();
        construct(std::forward<Args>(args)...);
        return value_;
    }
    void swap(CompactOptional& other) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                               std::is_nothrow_swappable_v<T>) {
        std::swap(*this, other);
    }

    // Many functions take a `const std::optional<T>&`; this lets a field of
    // this type pass straight in.
    operator std::optional<T>() const& {  // NOLINT: implicit
        return has_value() ? std::optional<T>(value_) : std::nullopt;
    }
    operator std::optional<T>() && {  // NOLINT
        return has_value() ? std::optional<T>(std::move(value_)) : std::nullopt;
    }

    // Comparisons follow std::optional: two absent values are equal, and
    // absent orders before every value. The ones against std::optional are
    // plain functions, so they win over std::optional's own templates, which
    // would take this type for a value.
    friend bool operator==(const CompactOptional& a, const CompactOptional& b) { return equal(a, b); }
    friend bool operator==(const CompactOptional& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const CompactOptional& a, const std::optional<T>& b) { return equal(a, b); }
    friend bool operator==(const std::optional<T>& a, const CompactOptional& b) { return equal(a, b); }
    // A template, so a value of another type (a plain text) compares without
    // first being converted to this type.
    template <typename U>
        requires(isValueLike<U> && !requires(const U& u) { u.has_value(); } &&
                 requires(const T& t, const U& u) {
                     { t == u } -> std::convertible_to<bool>;
                 })
    friend bool operator==(const CompactOptional& a, const U& b) {
        return a.has_value() && a.value_ == b;
    }

    friend auto operator<=>(const CompactOptional& a, const CompactOptional& b)
        requires std::three_way_comparable<T>
    {
        return order(a, b);
    }
    friend std::strong_ordering operator<=>(const CompactOptional& a, std::nullopt_t) noexcept {
        return a.has_value() <=> false;
    }
    friend auto operator<=>(const CompactOptional& a, const std::optional<T>& b)
        requires std::three_way_comparable<T>
    {
        return order(a, b);
    }
    friend auto operator<=>(const std::optional<T>& a, const CompactOptional& b)
        requires std::three_way_comparable<T>
    {
        return order(a, b);
    }
    template <typename U>
        requires(isValueLike<U> && !requires(const U& u) { u.has_value(); } && std::three_way_comparable_with<T, U>)
    friend std::compare_three_way_result_t<T, U> operator<=>(const CompactOptional& a, const U& b) {
        return a.has_value() ? a.value_ <=> b : std::strong_ordering::less;
    }

    /// "(value)" or "(nullopt)", the way test failures show a std::optional.
    friend std::ostream& operator<<(std::ostream& out, const CompactOptional& value) {
        if (!value.has_value()) return out << "(nullopt)";
        return out << '(' << value.value_ << ')';
    }

private:
    // For any two optionals of T, this type or std::optional.
    template <typename A, typename B>
    static bool equal(const A& a, const B& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    template <typename A, typename B>
    static auto order(const A& a, const B& b) {
        using Order = std::compare_three_way_result_t<T>;
        if (a.has_value() && b.has_value()) return Order(*a <=> *b);
        return Order(a.has_value() <=> b.has_value());
    }

    // Builds into storage that holds the mark. A T constructor that throws
    // leaves the mark in place again, so the value reads absent, as
    // std::optional is left after a failed emplace.
    template <typename... Args>
    void construct(Args&&... args) {
        if constexpr (std::is_nothrow_constructible_v<T, Args&&...>) {
            ::new (static_cast<void*>(&value_)) T(std::forward<Args>(args)...);
        } else {
            try {
                ::new (static_cast<void*>(&value_)) T(std::forward<Args>(args)...);
            } catch (...) {
                Mark::place(&value_);
                throw;
            }
        }
        // The storage now holds the mark itself, which owns nothing.
        if (Mark::carries(value_)) throw ZorvimateError(Mark::refusal);
    }
    // Checks before storing, so a refused value leaves a present one unchanged.
    template <typename U>
    void assign(U&& value) {
        if constexpr (std::is_same_v<std::remove_cvref_t<U>, T>) {
            if (Mark::carries(value)) throw ZorvimateError(Mark::refusal);
            if (has_value()) {
                value_ = std::forward<U>(value);
            } else {
                ::new (static_cast<void*>(&value_)) T(std::forward<U>(value));
            }
        } else {
            assign(T(std::forward<U>(value)));
        }
    }
};

}  // namespace zorvimate

/// Hashes as std::optional does: the value's hash when present.
template <typename T>
struct std::hash<zorvimate::CompactOptional<T>> {
    std::size_t operator()(const zorvimate::CompactOptional<T>& value) const noexcept {
        return value ? std::hash<T>{}(*value) : static_cast<std::size_t>(-3333);
    }
};
