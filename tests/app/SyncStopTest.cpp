// The program's stop during a sync, over the fake cloud services: the
// calendar writers the model makes watch the same stop as everything else.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "AccountsFixture.hpp"

namespace zorvimate::test {
namespace {

class SyncStopTest : public AccountsFixture {
protected:
    void SetUp() override {
        // The edition names the credential's item, as the model will look for it.
        Product::setCurrent(product);
        storeCredential();
        storeSignIn(FakeIssuer::microsoft, "ada@example.test", "outlook");
        calendar = fake.addCalendar(FakeService::graph, "Work");
        transport.answer([] { return okResult(icsWith({"One", "Two", "Three", "Four"})); });
        startWith(dispatcher, prompter, keychain);
        (void)model->settings().mutate([&](SettingsSnapshot& s) {
            s["SyncOutlook"] = "1";
            s["CalendarId"] = calendar;
            s["CalendarName"] = "Work";
            s["Heartbeat"] = "0";
        });
    }
    void TearDown() override { fake.clearFaults(); }

    /// Creates the fake answered.
    [[nodiscard]] int creates() {
        int n = 0;
        for (const auto& request : fake.requests()) {
            n += request.method == "POST" && request.path.ends_with("/events") ? 1 : 0;
        }
        return n;
    }

    std::string calendar;
};

// A quit while a write waits for its answer ends that write after its short
// grace, not after the write's 60 s request time-out, and no later write
// goes out. The test holds the answer back for good; should the write not
// have ended well after its grace, the test lets it go and fails.
TEST_F(SyncStopTest, AQuitDuringACalendarWriteEndsItAfterItsGraceAndSendsNoMore) {
    FakeFault held;
    held.method = "POST";
    held.path = "/events$";
    held.hold = true;
    const int rule = fake.addFault(held);
    // Failures are recorded for the alarm, so the record of this one shows.
    (void)model->settings().set("FailAlarm", "1");

    std::promise<void> passEnded;
    std::future<void> ended = passEnded.get_future();
    std::atomic<bool> letGoByTheTest{false};
    std::thread quit([&] {
        if (!fake.awaitHeld(rule)) return;
        // What the program's stop does to the model's sleeper.
        sleeper.stop.request_stop();
        if (ended.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            letGoByTheTest = true;
            fake.releaseHeld();
        }
    });
    bool done = false;
    model->runSync(SyncTrigger::requested, [&] { done = true; });
    dispatcher.runUntilIdle();
    passEnded.set_value();
    quit.join();

    EXPECT_TRUE(done);
    EXPECT_FALSE(letGoByTheTest) << "the write under way did not end on the stop";
    // The held write is the only one: it never got its answer, and no
    // create went out after it.
    EXPECT_EQ(fake.faultHits().at(static_cast<std::size_t>(rule)), 1);
    EXPECT_EQ(creates(), 0);
    EXPECT_EQ(logged("The program is stopping, so the Outlook sync ends here"), 1);
    EXPECT_EQ(logged("INCOMPLETE"), 0);
    EXPECT_EQ(logged("not answering"), 0);
    // The stop ended the pass, not the calendar: it is recorded as failed,
    // and the status does not say the calendar could not be updated.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "health.json"));
    EXPECT_EQ(model->lastFailure.get(), std::nullopt);
    EXPECT_EQ(model->status.get().text.find("could not be updated"), std::string::npos) << model->status.get().text;
}

}  // namespace
}  // namespace zorvimate::test
