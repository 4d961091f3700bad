/*
 * Carries tasks between threads through two mutex-guarded queues: posted tasks and timers go to
 * the thread inside run(), worker tasks to the thread the constructor starts. Both loops release
 * their lock while a task runs, so a task can queue more work. LoopTickSource builds a repeating
 * tick from one-shot timers, re-armed through the completion it hands to the handler.
 */
#include "app/MainLoop.hpp"

namespace zorvimate {

struct MainLoop::Timer final : Cancellable {
    std::function<void()> task;
    std::atomic<bool> cancelled{false};
    void cancel() override { cancelled.store(true); }
};

// The worker is the last member declared, so the mutex, queue and flag its thread uses exist
// before it starts.
MainLoop::MainLoop() : mainThread_(std::this_thread::get_id()), worker_([this] { workerLoop(); }) {}

MainLoop::~MainLoop() {
    stopWorker();
    // A timer that never ran still holds its task, and the task may hold
    // whoever keeps the timer's handle (a sync request waiting on it):
    // dropping the tasks lets both go with the loop.
    for (auto& [due, timer] : timers_) timer->task = nullptr;
}

void MainLoop::stopWorker() {
    {
        std::lock_guard lock(workerMutex_);
        stopping_ = true;
    }
    workerWake_.notify_all();
    // No longer joinable after the first join, so the destructor can repeat an explicit stop. A
    // worker task must not call this: a thread cannot join itself.
    if (worker_.joinable()) worker_.join();
}

void MainLoop::postToMain(std::function<void()> task) {
    {
        std::lock_guard lock(mainMutex_);
        posted_.push_back(std::move(task));
    }
    mainWake_.notify_one();
}

void MainLoop::runOnWorker(std::function<void()> task) {
    {
        std::lock_guard lock(workerMutex_);
        workerTasks_.push_back(std::move(task));
    }
    workerWake_.notify_one();
}

std::shared_ptr<Cancellable> MainLoop::afterOnMain(double seconds, std::function<void()> task) {
    auto timer = std::make_shared<Timer>();
    timer->task = std::move(task);
    const auto due = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                         std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    {
        std::lock_guard lock(mainMutex_);
        // The sequence number breaks ties, so timers due at the same instant run in the order they
        // were armed.
        timers_.emplace(std::pair{due, sequence_++}, timer);
    }
    mainWake_.notify_one();
    return timer;
}

bool MainLoop::onMainThread() const { return std::this_thread::get_id() == mainThread_.load(); }

void MainLoop::quit() {
    {
        std::lock_guard lock(mainMutex_);
        quit_ = true;
    }
    mainWake_.notify_one();
}

void MainLoop::run() {
    mainThread_.store(std::this_thread::get_id());
    std::unique_lock lock(mainMutex_);
    // Forgets a quit() made before the loop started.
    quit_ = false;
    while (!quit_) {
        std::function<void()> task;
        // Posted tasks go first: a due timer waits until this queue is empty.
        if (!posted_.empty()) {
            task = std::move(posted_.front());
            posted_.pop_front();
        } else if (!timers_.empty() && timers_.begin()->first.first <= Steady::now()) {
            auto timer = timers_.begin()->second;
            timers_.erase(timers_.begin());
            if (timer->cancelled.load()) continue;
            task = std::move(timer->task);
        } else if (!timers_.empty()) {
            // A post, a new timer or quit() can end this sleep early, so the loop looks at
            // everything again.
            mainWake_.wait_until(lock, timers_.begin()->first.first);
            continue;
        } else {
            mainWake_.wait(lock);
            continue;
        }
        // The task runs without the lock: it may post, arm timers or quit.
        lock.unlock();
        task();
        lock.lock();
    }
}

void MainLoop::workerLoop() {
    std::unique_lock lock(workerMutex_);
    while (true) {
        workerWake_.wait(lock, [this] { return stopping_ || !workerTasks_.empty(); });
        // Tested before the queue is read, so tasks still waiting at a stop never run.
        if (stopping_) return;
        auto task = std::move(workerTasks_.front());
        workerTasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

LoopTickSource::~LoopTickSource() {
    *alive_ = false;
    if (next_) next_->cancel();
}

void LoopTickSource::start(std::function<void(std::function<void()> done)> onTick) {
    onTick_ = std::move(onTick);
    arm();
}

void LoopTickSource::arm() {
    auto alive = alive_;
    next_ = dispatcher_.afterOnMain(interval_, [this, alive] {
        // The captured flag outlives this object, so it is tested before any member is touched.
        if (!*alive) return;
        // The completion may come from the main loop only; it re-arms the timer.
        onTick_([this, alive] {
            if (*alive) arm();
        });
    });
}

}  // namespace zorvimate
