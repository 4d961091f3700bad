#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/Ports.hpp"

namespace zorvimate {

/// The headless dispatcher: a main loop run by the thread that calls `run()`
/// and one worker thread that takes tasks one at a time, in order. Posting
/// and cancelling are safe from any thread; everything else belongs to the
/// main thread. Destroying it stops the worker after its current task and
/// drops what is still queued.
class MainLoop final : public Dispatcher {
public:
    MainLoop();
    ~MainLoop() override;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void postToMain(std::function<void()> task) override;
    void runOnWorker(std::function<void()> task) override;
    std::shared_ptr<Cancellable> afterOnMain(double seconds, std::function<void()> task) override;
    [[nodiscard]] bool onMainThread() const override;

    /// Runs the main loop on the calling thread, which becomes the main
    /// thread, until `quit()`. Sleeps while nothing is due.
    void run();
    /// Ends `run()` after the task in hand; safe from any thread.
    void quit();
    /// Stops the worker after its current task and drops what is still
    /// queued for it; the main thread waits. Called before anything a worker
    /// task uses goes away; the destructor does it too.
    void stopWorker();

private:
    using Steady = std::chrono::steady_clock;
    struct Timer;

    void workerLoop();

    // Guards the main queue, the timers and the quit flag.
    std::mutex mainMutex_;
    std::condition_variable mainWake_;
    std::deque<std::function<void()>> posted_;
    std::multimap<std::pair<Steady::time_point, std::uint64_t>, std::shared_ptr<Timer>> timers_;
    std::uint64_t sequence_ = 0;
    bool quit_ = false;
    std::atomic<std::thread::id> mainThread_;

    // Guards the worker's queue and its stop flag.
    std::mutex workerMutex_;
    std::condition_variable workerWake_;
    std::deque<std::function<void()>> workerTasks_;
    bool stopping_ = false;
    std::thread worker_;
};

/// The 60-second tick on a dispatcher: the next tick is armed only when the
/// previous one (with any sync it started) reports that it is over.
class LoopTickSource final : public TickSource {
public:
    explicit LoopTickSource(Dispatcher& dispatcher, double interval = 60) : dispatcher_(dispatcher), interval_(interval) {}
    ~LoopTickSource() override;
    void start(std::function<void(std::function<void()> done)> onTick) override;

private:
    void arm();

    Dispatcher& dispatcher_;
    double interval_;
    std::function<void(std::function<void()>)> onTick_;
    std::shared_ptr<Cancellable> next_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvimate
