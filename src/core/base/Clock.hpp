#pragma once

#include "core/base/WallTime.hpp"

namespace zorvimate {

/// Where core code gets the current instant. The app passes `SystemClock`,
/// tests a `FixedClock`; nothing else in the core reads the system clock.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual Instant now() const = 0;
};

/// The real clock.
class SystemClock final : public Clock {
public:
    [[nodiscard]] Instant now() const override { return std::chrono::system_clock::now(); }
};

/// A clock that says what it is told; for tests and replays.
class FixedClock final : public Clock {
public:
    explicit FixedClock(Instant at) : at_(at) {}
    [[nodiscard]] Instant now() const override { return at_; }
    void set(Instant at) { at_ = at; }
    void advance(double seconds) { at_ += std::chrono::duration<double>(seconds); }

private:
    Instant at_;
};

}  // namespace zorvimate
