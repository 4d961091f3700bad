#include <future>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "ShellFakes.hpp"
#include "ui/QtDispatcher.hpp"
#include "ui/QtTickSource.hpp"

namespace zorvimate {
namespace {

TEST(QtDispatcherTest, WorkerTasksRunInOrderOffTheMainThreadAndReportBack) {
    QtDispatcher dispatcher;
    std::vector<int> order;
    std::vector<bool> onWorker;
    for (int i = 0; i < 5; ++i) {
        dispatcher.runOnWorker([&, i] {
            const bool worker = QThread::currentThread() != QCoreApplication::instance()->thread();
            const bool main = dispatcher.onMainThread();
            dispatcher.postToMain([&, i, worker, main] {
                order.push_back(i);
                onWorker.push_back(worker && !main && dispatcher.onMainThread());
            });
        });
    }
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(onWorker, std::vector<bool>(5, true));
}

TEST(QtDispatcherTest, DelayedTasksRunInDueOrderUnlessCancelled) {
    QtDispatcher dispatcher;
    std::vector<std::string> ran;
    (void)dispatcher.afterOnMain(0.03, [&] { ran.push_back("later"); });
    auto cancelled = dispatcher.afterOnMain(0.01, [&] { ran.push_back("cancelled"); });
    (void)dispatcher.afterOnMain(0.0, [&] { ran.push_back("now"); });
    // Cancelling from another thread is safe too. The main thread waits for
    // it, so no timer can fire first however slow the worker is to start.
    std::promise<void> cancelledOnWorker;
    dispatcher.runOnWorker([cancelled, &cancelledOnWorker] {
        cancelled->cancel();
        cancelledOnWorker.set_value();
    });
    cancelledOnWorker.get_future().wait();
    ASSERT_TRUE(test::waitUntil([&] { return !ran.empty() && ran.back() == "later"; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "later"}));
    cancelled->cancel();  // again, after the moment passed: nothing happens
}

TEST(QtTickSourceTest, TheNextTickWaitsForTheLastOneToFinish) {
    QtTickSource ticks(std::chrono::milliseconds(1));
    int count = 0;
    std::function<void()> pending;
    ticks.start([&](std::function<void()> done) {
        ++count;
        pending = std::move(done);
    });
    ASSERT_TRUE(test::waitUntil([&] { return count == 1; }));
    // Nothing more while the tick is running: a round of events does not tick again.
    QCoreApplication::processEvents();
    EXPECT_EQ(count, 1);
    // Ending it from the worker's side re-arms the timer.
    std::thread finisher(std::exchange(pending, {}));
    finisher.join();
    ASSERT_TRUE(test::waitUntil([&] { return count == 2; }));
}

}  // namespace
}  // namespace zorvimate
