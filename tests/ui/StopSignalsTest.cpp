#include "ui/StopSignals.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ShellFakes.hpp"

namespace zorvimate {
namespace {

// A stop signal marks the program as stopping the moment it arrives, and
// ends what is in flight from a thread of its own while the main thread is
// busy: only the orderly exit waits for the main loop. Afterwards the
// signals are the system's again.
TEST(StopSignalsTest, AStopActsAtOnceWhileTheMainThreadIsBusyAndQuitsThroughItsLoop) {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<std::thread::id> endedOn;
    int endedFor = 0;
    std::atomic<int> quitFor{0};
    {
        StopSignals stop(
            [&](int signal) {
                std::lock_guard lock(mutex);
                endedOn = std::this_thread::get_id();
                endedFor = signal;
                ended.notify_all();
            },
            [&](int signal) { quitFor.store(signal); });
        EXPECT_FALSE(StopSignals::arrived().load());
        // The handler runs before raise() returns, on this thread.
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_TRUE(StopSignals::arrived().load()) << "set by the signal's arrival, before anyone acted on it";

        // This thread runs no event loop meanwhile, as a busy main thread would not.
        {
            std::unique_lock lock(mutex);
            // Only a bound for a run where nothing comes.
            EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(60), [&] { return endedOn.has_value(); }));
            EXPECT_NE(endedOn, std::this_thread::get_id());
            EXPECT_EQ(endedFor, SIGTERM);
        }
        EXPECT_EQ(quitFor.load(), 0) << "the orderly exit waits for the main loop";
        EXPECT_TRUE(test::waitUntil([&] { return quitFor.load() == SIGTERM; }));
    }
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Held back from the start, as the program does before any thread starts: a
// stop that comes before the handler is in place waits for it and is taken
// as soon as it is, and one that comes after the handler has gone waits for
// the process to end instead of ending it where its teardown stands. In a
// child process, where the test holds every thread there is.
TEST(StopSignalsTest, HeldBackAStopWaitsForTheHandlerAndNoneEndsTheProcessAfterIt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int waiting = StopSignals::holdBack();
        // To the whole process, as a log-out sends it.
        ::kill(::getpid(), SIGTERM);
        pollfd entry{waiting, POLLIN, 0};
        if (::poll(&entry, 1, 0) != 1) ::_exit(2);
        std::mutex mutex;
        std::condition_variable ended;
        int endedFor = 0;
        {
            StopSignals stop(
                [&](int signal) {
                    std::lock_guard lock(mutex);
                    endedFor = signal;
                    ended.notify_all();
                },
                [](int) {});
            std::unique_lock lock(mutex);
            // Only a bound for a run where the stop is never taken.
            if (!ended.wait_for(lock, std::chrono::seconds(60), [&] { return endedFor != 0; })) ::_exit(3);
            if (endedFor != SIGTERM || !StopSignals::arrived().load()) ::_exit(4);
        }
        ::kill(::getpid(), SIGTERM);
        ::kill(::getpid(), SIGINT);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the stop was not held back; 3: it was never taken; 4: taken wrong";
}

}  // namespace
}  // namespace zorvimate
