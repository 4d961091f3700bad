#pragma once

#include <chrono>
#include <functional>

#include <QTimer>

#include "app/Ports.hpp"

namespace zorvimate {

/// The repeating sync tick on a coarse Qt timer, which the system may batch
/// with other wake-ups to save power. The next tick is armed only when the
/// handler calls its completion, so a long sync never piles ticks up behind
/// it. Lives on the main thread; the completion may be called from any thread.
class QtTickSource final : public TickSource {
public:
    explicit QtTickSource(std::chrono::milliseconds interval = std::chrono::seconds(60));

    void start(std::function<void(std::function<void()> done)> onTick) override;

private:
    void fire();

    QTimer timer_;
    std::function<void(std::function<void()>)> onTick_;
};

}  // namespace zorvimate
