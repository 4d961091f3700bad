#pragma once

namespace zorvimate {

/// Seconds the machine has been running, on a clock that stands still while
/// it is suspended. Set against the wall clock it shows whether a long piece
/// of work was slept through rather than slow.
class Uptime {
public:
    virtual ~Uptime() = default;
    [[nodiscard]] virtual double seconds() const = 0;
};

/// The real source: CLOCK_MONOTONIC, which on Linux does not count time spent
/// in suspend (CLOCK_BOOTTIME would, and so would hide a sleep).
class MonotonicUptime final : public Uptime {
public:
    [[nodiscard]] double seconds() const override;
};

/// An uptime that says what it is told; for tests.
class FixedUptime final : public Uptime {
public:
    explicit FixedUptime(double seconds = 0) : seconds_(seconds) {}
    [[nodiscard]] double seconds() const override { return seconds_; }
    void advance(double seconds) { seconds_ += seconds; }

private:
    double seconds_;
};

}  // namespace zorvimate
