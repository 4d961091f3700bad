#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Ports.hpp"

namespace zorvimate::test {

/// A clock for the app model in virtual time: `advance` moves wall time and
/// uptime together; `suspend` moves wall time only, as a machine asleep does.
class VirtualClock final : public AppClock {
public:
    explicit VirtualClock(Instant start, double uptime = 1000) : wall_(start), uptime_(uptime) {}
    [[nodiscard]] Instant now() const override { return wall_; }
    [[nodiscard]] double seconds() const override { return uptime_; }
    void advance(double seconds) {
        wall_ += std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
        uptime_ += seconds;
    }
    void suspend(double seconds) {
        wall_ += std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
    }

private:
    Instant wall_;
    double uptime_;
};

/// A dispatcher that runs in virtual time on the test's own thread. Main and
/// worker tasks share one queue ordered by due time, then by posting order;
/// worker tasks run inline (they may block on a local server), with
/// `onMainThread()` false while they run. Nothing runs until the test calls
/// `runUntilIdle` or `advance`.
class VirtualDispatcher final : public Dispatcher {
public:
    explicit VirtualDispatcher(VirtualClock& clock) : clock_(clock) {}

    void postToMain(std::function<void()> task) override { enqueue(0, std::move(task), false); }
    void runOnWorker(std::function<void()> task) override { enqueue(0, std::move(task), true); }
    std::shared_ptr<Cancellable> afterOnMain(double seconds, std::function<void()> task) override {
        return enqueue(seconds, std::move(task), false);
    }
    [[nodiscard]] bool onMainThread() const override { return !inWorker_; }

    /// Runs every task due now, including those they post for now.
    void runUntilIdle() { runDue(elapsed_); }

    /// Moves virtual time forward by the given seconds, running each task at
    /// its due time in order; the clock shows each task's due time while it runs.
    void advance(double seconds) { runDue(elapsed_ + seconds); }

    /// Seconds of virtual time since the dispatcher was made.
    [[nodiscard]] double elapsed() const { return elapsed_; }
    /// Tasks queued and not cancelled, due or not.
    [[nodiscard]] std::size_t pending() const {
        std::size_t n = 0;
        for (const auto& [key, entry] : queue_) n += entry.handle->cancelled ? 0 : 1;
        return n;
    }

private:
    struct Handle final : Cancellable {
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    struct Entry {
        std::function<void()> task;
        bool worker;
        std::shared_ptr<Handle> handle;
    };

    std::shared_ptr<Cancellable> enqueue(double delay, std::function<void()> task, bool worker) {
        auto handle = std::make_shared<Handle>();
        queue_.emplace(std::pair{elapsed_ + (delay > 0 ? delay : 0), sequence_++},
                       Entry{std::move(task), worker, handle});
        return handle;
    }

    void runDue(double until) {
        while (!queue_.empty() && queue_.begin()->first.first <= until) {
            auto node = queue_.extract(queue_.begin());
            const double due = node.key().first;
            if (due > elapsed_) {
                clock_.advance(due - elapsed_);
                elapsed_ = due;
            }
            Entry& entry = node.mapped();
            if (entry.handle->cancelled) continue;
            inWorker_ = entry.worker;
            entry.task();
            inWorker_ = false;
        }
        if (until > elapsed_) {
            clock_.advance(until - elapsed_);
            elapsed_ = until;
        }
    }

    VirtualClock& clock_;
    std::map<std::pair<double, std::uint64_t>, Entry> queue_;
    std::uint64_t sequence_ = 0;
    double elapsed_ = 0;
    bool inWorker_ = false;
};

}  // namespace zorvimate::test
