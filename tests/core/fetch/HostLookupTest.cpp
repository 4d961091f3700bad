/*
 * Checks a host lookup that runs its resolver on a thread of its own and waits for it only up to a
 * deadline. The resolver is passed in, so the tests decide what it answers, when it answers and
 * whether it throws. Once sits between the two sides: it takes one answer and lets the waiting
 * side ask for it with a time limit.
 */
#include "core/fetch/HostLookup.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace zorvimate {
namespace {

TEST(HostLookupTest, AnswersWhatTheResolverSays) {
    struct Case {
        const char* host;
        bool found;
    };
    const Case cases[] = {{"feeds.example.com", true}, {"gone.example.com", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::string asked;
        std::promise<void> done;
        // The case is captured by copy because the resolver still reads c.found after it has
        // signalled done.
        const bool answer = HostLookup::resolves(c.host, [&, c](const std::string& host) {
            asked = host;
            done.set_value();
            return c.found;
        });
        done.get_future().wait();
        EXPECT_EQ(answer, c.found);
        EXPECT_EQ(asked, c.host);
    }
}

TEST(HostLookupTest, AResolverThatThrowsCountsAsNotFound) {
    EXPECT_FALSE(HostLookup::resolves("h", [](const std::string&) -> bool { throw std::runtime_error("boom"); }));
}

TEST(HostLookupTest, AnAbandonedLookUpOwnsItsStateAndItsLateAnswerIsDropped) {
    // The resolver outlives the call, so it shares ownership of what it touches: released and
    // finished are captured by value, not by reference.
    auto release = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    {
        // A deadline of zero: the caller gives up at once, long before the resolver answers.
        std::string host = "slow.example.com";
        const bool answer = HostLookup::resolves(
            host,
            [released, finished](const std::string& asked) {
                released.wait();
                const bool found = asked == "slow.example.com";  // the thread's own copy of the host
                finished->set_value();
                return found;
            },
            std::chrono::milliseconds(0));
        EXPECT_FALSE(answer);
        host.assign("overwritten after the caller moved on");
    }
    // The resolver is let go only after host has been overwritten and destroyed. Waiting for
    // finished then keeps the test from ending before the late thread has compared its copy.
    release->set_value();
    finished->get_future().wait();
}

TEST(HostLookupTest, OnlyTheFirstAnswerCounts) {
    HostLookup::Once once;
    // No answer yet is nullopt, which stays distinct from an answer of false.
    EXPECT_EQ(once.wait(std::chrono::milliseconds(0)), std::nullopt);
    EXPECT_TRUE(once.finish(true));
    // finish tells whether its answer was taken. The second one is turned away, so the stored true
    // stands.
    EXPECT_FALSE(once.finish(false));
    EXPECT_EQ(once.wait(std::chrono::milliseconds(0)), std::optional<bool>(true));
}

TEST(HostLookupTest, SystemResolverReadsANumericAddressWithoutAsking) {
    // A numeric address never reaches a name server, so this stays on the machine.
    EXPECT_TRUE(HostLookup::systemResolver("127.0.0.1"));
}

}  // namespace
}  // namespace zorvimate
