// The headless loop with its worker thread, and the app model running a sync
// on it with real threads (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <thread>

#include "AppFixture.hpp"
#include "app/MainLoop.hpp"
#include "app/SystemAppClock.hpp"

namespace zorvimate::test {
namespace {

TEST(MainLoopTest, WorkerResultsComeBackToTheMainThreadInOrder) {
    MainLoop loop;
    std::vector<int> seen;
    std::vector<bool> onMain;
    for (int i = 0; i < 20; ++i) {
        loop.runOnWorker([&, i] {
            onMain.push_back(loop.onMainThread());  // the worker's own record, read after the loop ends
            loop.postToMain([&, i] {
                seen.push_back(i);
                if (i == 19) loop.quit();
            });
        });
    }
    loop.run();
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(onMain, std::vector<bool>(20, false));
    EXPECT_TRUE(loop.onMainThread());
}

TEST(MainLoopTest, TimersRunByDueTimeAndACancelledOneNever) {
    MainLoop loop;
    std::vector<std::string> seen;
    // The late timer is armed first and due far enough after the early one
    // that a slow machine (the thread sanitizer on a busy runner) cannot arm
    // the early one past it.
    loop.afterOnMain(0.2, [&] {
        seen.push_back("late");
        loop.quit();
    });
    auto cancelled = loop.afterOnMain(0.1, [&] { seen.push_back("cancelled"); });
    loop.afterOnMain(0.005, [&] { seen.push_back("early"); });
    // Cancelling from another thread is allowed.
    std::thread([cancelled] { cancelled->cancel(); }).join();
    loop.postToMain([&] { seen.push_back("posted"); });
    loop.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"posted", "early", "late"}));
}

// A request that keeps the handle of the timer it waits on, whose task holds
// the request in turn, as a sync request does: a loop that ends before the
// timer is due lets both go instead of leaving them to hold each other.
TEST(MainLoopTest, ATimerThatNeverRanLetsGoOfItsTaskWithTheLoop) {
    struct Request {
        std::shared_ptr<Cancellable> wait;
    };
    auto request = std::make_shared<Request>();
    const std::weak_ptr<Request> watched = request;
    {
        MainLoop loop;
        request->wait = loop.afterOnMain(3600, [request] { (void)request; });
        request->wait->cancel();
        request.reset();
    }
    EXPECT_TRUE(watched.expired());
}

TEST(MainLoopTest, TheTickSourceArmsTheNextTickOnlyWhenOneIsOver) {
    MainLoop loop;
    LoopTickSource ticks(loop, 0.001);
    int count = 0;
    std::function<void()> held;
    ticks.start([&](std::function<void()> done) {
        ++count;
        if (count == 1) {
            held = std::move(done);  // the first tick is still running
            loop.afterOnMain(0.01, [&] {
                EXPECT_EQ(count, 1);
                held();
            });
            return;
        }
        done();
        if (count == 3) loop.quit();
    });
    loop.run();
    EXPECT_EQ(count, 3);
}

TEST(MainLoopModelTest, ASyncRunsOnTheWorkerAndEndsOnTheMainThread) {
    Product::setCurrent(Product::general());  // another test may have left its own edition current
    TempDir dir;
    MainLoop loop;
    SystemAppClock clock;
    LoopTickSource ticks(loop, 3600);
    FakeNetwork network;
    FakeWake wake;
    RecordingHolds holds;
    ScriptedPrompter prompter;
    FakeLoginItem loginItem;
    FakeHostName host;
    FakeUrlOpener opener;
    MemoryKeychainStore keychain;
    RecordingSleeper sleeper;
    KeychainCredentialStore(keychain).save(FeedCredential{"", "", "https://feed.example.test/calendar.ics"});
    FunctionTransport transport{[] { return okResult(icsWith({"Standup"})); }};
    const AppModelOptions options = testOptions(dir.path(), &transport, sleeper);
    AppModel model(AppPorts{loop, clock, ticks, network, wake, holds, prompter, loginItem, host, opener, {}},
                   Product::general(), keychain, options);
    std::vector<bool> progressOnMain;
    std::vector<std::string> summaries;
    model.syncSummary.listen([&](const std::string& v) {
        summaries.push_back(v);
        progressOnMain.push_back(loop.onMainThread());
    });
    loop.postToMain([&] { model.runSync(SyncTrigger::manual, [&] { loop.quit(); }); });
    loop.run();
    EXPECT_FALSE(model.syncing.get());
    ASSERT_FALSE(summaries.empty());
    EXPECT_EQ(summaries.front(), "Feed OK - 1 events (changed)");
    EXPECT_EQ(transport.calls, 1);
    EXPECT_TRUE(holds.allReleasedOnce());
    EXPECT_EQ(progressOnMain, std::vector<bool>(progressOnMain.size(), true));
    Notifier::setSurface(nullptr);
}

}  // namespace
}  // namespace zorvimate::test
