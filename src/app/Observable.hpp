#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace zorvimate {

/// A value the views watch. Setting it to a value equal to the current one
/// announces nothing; a different value calls every listener, on the main
/// thread where all app state lives.
template <typename T>
class Observable {
public:
    using Listener = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}

    [[nodiscard]] const T& get() const { return value_; }
    operator const T&() const { return value_; }  // NOLINT: reads like the plain field it stands for

    /// Returns true when the value changed (and was announced).
    bool set(T value) {
        if (value == value_) return false;
        value_ = std::move(value);
        for (const auto& listener : listeners_) listener(value_);
        return true;
    }

    /// Listeners live as long as the model; views that come and go keep their
    /// own guard (see the ui layer).
    void listen(Listener listener) { listeners_.push_back(std::move(listener)); }

private:
    T value_{};
    std::vector<Listener> listeners_;
};

}  // namespace zorvimate
