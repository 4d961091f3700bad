#pragma once

#include "app/Ports.hpp"
#include "core/base/Clock.hpp"
#include "core/base/Uptime.hpp"

namespace zorvimate {

/// The machine's clocks: wall time, and the uptime that stands still while
/// the machine sleeps.
class SystemAppClock final : public AppClock {
public:
    [[nodiscard]] Instant now() const override { return wall_.now(); }
    [[nodiscard]] double seconds() const override { return uptime_.seconds(); }

private:
    SystemClock wall_;
    MonotonicUptime uptime_;
};

}  // namespace zorvimate
