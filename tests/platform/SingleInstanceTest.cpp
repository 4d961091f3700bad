#include "platform/SingleInstance.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <optional>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
#include "support/AsNobody.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

// What the running copy was told, recorded from its listening thread.
class Received {
public:
    SingleInstance::Handlers handlers() {
        return {[this](const std::string& address) {
                    // Told under the lock: a test that has seen the address
                    // may end, and this object with it, once the lock is free.
                    std::lock_guard lock(mutex_);
                    addresses_.push_back(address);
                    arrived_.notify_all();
                },
                [this] {
                    std::lock_guard lock(mutex_);
                    ++raises_;
                }};
    }
    std::vector<std::string> addresses() const {
        std::lock_guard lock(mutex_);
        return addresses_;
    }
    int raises() const {
        std::lock_guard lock(mutex_);
        return raises_;
    }
    /// Waits until an address has come from the listening thread; the time
    /// given only bounds a run whose address never comes.
    bool waitForAnAddress(std::chrono::milliseconds hang) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, hang, [this] { return !addresses_.empty(); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> addresses_;
    int raises_ = 0;
};

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A socket file with nobody listening, as a crashed copy leaves it.
void leaveSocketBehind(const std::filesystem::path& path) {
    const int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, path.string().size());
    ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(leftover);
}

// How long a test waits for something the running copy does on its own
// thread: only a bound for a run that hangs, so generous on a busy machine.
constexpr int hangMs = 60'000;

class SingleInstanceTest : public ::testing::Test {
protected:
    test::TempDir temp;
    std::filesystem::path folder = temp / "run";
    // Outlives every copy a test makes: a copy's thread may still be telling
    // it about a peer that left just before the copy ends.
    Received received;
};

TEST_F(SingleInstanceTest, FirstStartOwnsAPrivateSocketAndLaterStartsHandOver) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(first->socketPath()), 0600u);
    first->serve(received.handlers());

    // A later start returns only once the running copy has dealt with its
    // hand-off, so what it sent is already recorded.
    EXPECT_EQ(SingleInstance::claim(folder, {"msauth.example://auth?code=c&state=s"}), nullptr);
    EXPECT_EQ(received.addresses(), std::vector<std::string>{"msauth.example://auth?code=c&state=s"});
    EXPECT_EQ(SingleInstance::claim(folder, {}), nullptr);
    EXPECT_EQ(received.raises(), 1);
}

TEST_F(SingleInstanceTest, DropsWhatItCannotTakeWithoutLoggingTheAddress) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    first->serve(received.handlers());
    test::LogCapture log;

    // The limit counts what travels: each argument with its end marker.
    const std::string largest(SingleInstance::maxHandOffBytes - 1, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool taken;
        const char* logged;
    };
    const Case cases[] = {
        {"exactly at the limit", {largest}, true, nullptr},
        {"one byte over the limit", {largest + "b"}, false, "it was longer than 8 KiB."},
        {"two addresses", {"x-one:/a?code=secret1", "x-two:/b?code=secret2"}, false, "more than one address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = received.addresses().size();
        // A start whose hand-off was not taken says so instead of leaving
        // as if all went well.
        if (c.taken) {
            EXPECT_EQ(SingleInstance::claim(folder, c.arguments), nullptr);
        } else {
            EXPECT_THROW((void)SingleInstance::claim(folder, c.arguments), ZorvimateError);
        }
        EXPECT_EQ(received.addresses().size(), before + (c.taken ? 1 : 0));
        if (c.logged != nullptr) {
            EXPECT_EQ(log.containing(c.logged).size(), 1u);
        }
    }
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(SingleInstanceTest, ANewCopyTakesOverOnceTheFirstHasEnded) {
    SingleInstance::claim(folder, {}).reset();
    auto again = SingleInstance::claim(folder, {});
    EXPECT_NE(again, nullptr);

    // A copy that crashed leaves its folder and socket behind with nobody listening.
    again.reset();
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    leaveSocketBehind(folder / "instance.socket");
    EXPECT_NE(SingleInstance::claim(folder, {}), nullptr);
}

TEST_F(SingleInstanceTest, RefusesAFolderOrSocketOthersCouldHaveMade) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"folder open to others",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
         }},
        {"folder of another user",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             ASSERT_EQ(::chown(folder.c_str(), test::nobodyId(), test::nobodyId()), 0);
         }},
        {"folder is a link to ours",
         [&] {
             std::filesystem::create_directory(temp / "real", temp.path());
             ::chmod((temp / "real").c_str(), 0700);
             std::filesystem::create_directory_symlink(temp / "real", folder);
         }},
        {"socket path is a plain file",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             test::writeFile(folder / "instance.socket", "");
         }},
        {"socket of another user",
         [&] {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             leaveSocketBehind(folder / "instance.socket");
             ASSERT_EQ(::lchown((folder / "instance.socket").c_str(), test::nobodyId(), test::nobodyId()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(temp / "real");
        c.prepare();
        EXPECT_THROW((void)SingleInstance::claim(folder, {}), ZorvimateError);
    }
}

TEST_F(SingleInstanceTest, TheDefaultFolderIsTheRuntimeFolderOrOneInThePersonsOwnHome) {
    struct Case {
        const char* name;
        const char* runtime;
        const char* cache;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"the session's runtime folder", "/run/user/1000", "/c", "/home/ada", "/run/user/1000/zorvimate"},
        {"no runtime folder: the home's cache", nullptr, nullptr, "/home/ada", "/home/ada/.cache/zorvimate-runtime"},
        {"no runtime folder: the cache folder set", nullptr, "/c", "/home/ada", "/c/zorvimate-runtime"},
        {"a relative runtime folder counts as none", "run", "relative", "/home/ada",
         "/home/ada/.cache/zorvimate-runtime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime);
        const test::ScopedEnvironment cache("XDG_CACHE_HOME", c.cache);
        const test::ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(SingleInstance::defaultFolder("zorvimate"), c.expected);
    }

    // The cache folder of a new home is made for it, kept to the person.
    const test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
    const test::ScopedEnvironment cache("XDG_CACHE_HOME", nullptr);
    const test::ScopedEnvironment home("HOME", (temp / "home").c_str());
    const auto fallback = SingleInstance::defaultFolder("zorvimate");
    const auto copy = SingleInstance::claim(fallback, {});
    EXPECT_NE(copy, nullptr);
    EXPECT_EQ(modeOf(temp / "home" / ".cache"), 0700u);
    EXPECT_EQ(modeOf(fallback), 0700u);
}

// A later start as a raw connection, for peers that do not play by the rules.
class Peer {
public:
    explicit Peer(const std::filesystem::path& socketPath) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.string().copy(address.sun_path, socketPath.string().size());
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { ::close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    void send(std::string_view bytes) { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void finish() { ::shutdown(fd_, SHUT_WR); }
    /// The byte the running copy answered with, waiting at most `timeoutMs`
    /// for it; none when it closed or said nothing.
    [[nodiscard]] std::optional<char> answer(int timeoutMs) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) != 1) return std::nullopt;
        char byte = 0;
        if (::recv(fd_, &byte, 1, MSG_DONTWAIT) != 1) return std::nullopt;
        return byte;
    }
    /// Whether the running copy has closed this connection; waits at most
    /// `timeoutMs` for it (an event, not a pause: it returns as soon as it closes).
    [[nodiscard]] bool closedByTheOtherSide(int timeoutMs) {
        for (;;) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, timeoutMs) <= 0) return false;
            char scratch[16];
            const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

TEST_F(SingleInstanceTest, AHandOffFromAnotherUserIsDroppedEvenWhereTheModesLetThemIn) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    test::LogCapture log;
    Received received;
    first->serve(received.handlers());
    // Only the check of the peer's user is left to keep them out: the folders
    // and the socket are opened up, as a careless mode or a shared mount could
    // leave them.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(first->socketPath().c_str(), 0666), 0);

    // Prepared before the fork: the child only makes system calls.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    first->socketPath().string().copy(address.sun_path, sizeof address.sun_path - 1);
    const std::string_view payload("x-scheme:/from-another-user?code=c\0", 35);
    const int status = test::exitCodeAsNobody([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 2;
        (void)::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // The running copy closes the connection without the byte that says
        // it took the hand-off.
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 10'000) != 1) return 3;
        char answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(received.addresses().empty());
    EXPECT_EQ(log.containing("Dropped what a second start handed over: it came from a process of another user.").size(),
              1u);
}

TEST_F(SingleInstanceTest, SlowOrIdlePeersHoldBackNoHandOff) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    // No peer here runs into its deadline, however slow the machine: the
    // trickling one must still be open when the test sends its rest.
    first->serve(received.handlers(), std::chrono::milliseconds(hangMs));

    // More idle peers than are served at once, and one that trickles.
    std::vector<std::unique_ptr<Peer>> idle;
    for (std::size_t i = 0; i < SingleInstance::maxOpenHandOffs + 4; ++i) {
        idle.push_back(std::make_unique<Peer>(first->socketPath()));
    }
    Peer trickling(first->socketPath());
    trickling.send("x-scheme:/a?co");

    EXPECT_EQ(SingleInstance::claim(folder, {"x-scheme:/real"}), nullptr);
    EXPECT_EQ(received.addresses(), std::vector<std::string>{"x-scheme:/real"});
    // The trickling peer is still being waited for: nobody was served in turn.
    EXPECT_FALSE(trickling.closedByTheOtherSide(0));
    trickling.send("de=c");
    trickling.send(std::string_view("\0", 1));
    trickling.finish();
    EXPECT_TRUE(trickling.closedByTheOtherSide(hangMs));
    EXPECT_EQ(received.addresses(), (std::vector<std::string>{"x-scheme:/real", "x-scheme:/a?code=c"}));
}

TEST_F(SingleInstanceTest, APeerThatNeverFinishesIsDroppedAtItsDeadline) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    test::LogCapture log;
    first->serve(received.handlers(), std::chrono::milliseconds(20));
    Peer idle(first->socketPath());
    idle.send("x-scheme:/never-ends");
    EXPECT_TRUE(idle.closedByTheOtherSide(hangMs));
    EXPECT_EQ(log.containing("Dropped what a second start handed over: it did not arrive whole.").size(), 1u);
    EXPECT_TRUE(received.addresses().empty());
}

TEST_F(SingleInstanceTest, AFloodOfDroppedHandOffsLogsAFewLinesAndACount) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    test::LogCapture log;
    first->serve(received.handlers());
    constexpr int flood = 500;
    for (int i = 0; i < flood; ++i) {
        Peer peer(first->socketPath());
        peer.send(std::string_view("x:/a\0x:/b\0", 10));
        peer.finish();
        ASSERT_TRUE(peer.closedByTheOtherSide(hangMs));
    }
    first.reset();
    EXPECT_EQ(log.containing("it carried more than one address.").size(),
              static_cast<std::size_t>(SingleInstance::droppedLinesPerMinute));
    EXPECT_EQ(log.containing("Dropped " + std::to_string(flood - SingleInstance::droppedLinesPerMinute) +
                             " more hand-offs from later starts without logging each.")
                  .size(),
              1u);
    EXPECT_EQ(log.lines().size(), static_cast<std::size_t>(SingleInstance::droppedLinesPerMinute + 1));
}

// The processor time this whole process has used so far.
std::chrono::nanoseconds processorTime() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

TEST_F(SingleInstanceTest, WithNoDescriptorToSpareALaterStartWaitsWithoutTheCopySpinning) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    first->serve(received.handlers());

    // The process may open one more descriptor, which the peer takes: the
    // running copy cannot take the peer's connection until the limit goes back.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Peer peer(first->socketPath());
    ASSERT_TRUE(peer.connected());

    // A loop that polls the waiting connection again at once uses a whole
    // core meanwhile; one that waits uses next to nothing.
    const auto start = processorTime();
    EXPECT_FALSE(peer.closedByTheOtherSide(300));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(processorTime() - start).count(), 150);

    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    peer.send(std::string_view("x-scheme:/late\0", 15));
    peer.finish();
    EXPECT_TRUE(peer.closedByTheOtherSide(hangMs));
    EXPECT_EQ(received.addresses(), std::vector<std::string>{"x-scheme:/late"});
}

// The processor time every thread of this process but the calling one has used so far.
std::chrono::nanoseconds otherThreadsProcessorTime() {
    timespec own{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
    return processorTime() - (std::chrono::seconds(own.tv_sec) + std::chrono::nanoseconds(own.tv_nsec));
}

TEST_F(SingleInstanceTest, ADropThatStartsTheMinutesCountLeavesTheListeningThreadAsleep) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    test::LogCapture log;
    // The one peer below is dropped at this deadline, which it reaches only
    // after the window the listening thread is watched over began.
    first->serve(received.handlers(), std::chrono::milliseconds(1000));
    const auto wallStart = std::chrono::steady_clock::now();
    const auto usedStart = otherThreadsProcessorTime();
    Peer idle(first->socketPath());
    ASSERT_TRUE(idle.connected());
    idle.send("x-scheme:/never-ends");

    // Sign-in addresses nobody waited for: the one past the minute's lines
    // starts the count and wakes the listening thread to learn when it is
    // due. A thread that leaves that wake-up unread finds it again at every
    // look and uses a whole core (on a busy machine, still a large share of
    // one); one that took it sleeps until the peer's deadline.
    for (int i = 0; i <= SingleInstance::droppedLinesPerMinute; ++i) {
        first->logDropped("Dropped a sign-in address that no sign-in waited for.");
    }
    EXPECT_TRUE(idle.closedByTheOtherSide(hangMs));
    const auto used = otherThreadsProcessorTime() - usedStart;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    EXPECT_LT(used, wall / 5) << std::chrono::duration_cast<std::chrono::milliseconds>(used).count() << " ms of "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms";

    // The count, the peer's drop in it, is still logged, here at the quit.
    first.reset();
    EXPECT_EQ(log.containing("Dropped 2 more hand-offs from later starts without logging each.").size(), 1u);
}

TEST_F(SingleInstanceTest, ACopyStillStartingIsSaidNotToHaveAnsweredAndTakesTheHandOffOnceItServes) {
    // Claimed but not serving yet: a copy in the middle of its start.
    auto starting = SingleInstance::claim(folder, {});
    ASSERT_NE(starting, nullptr);
    // It has no answer in the time given, which here is none at all.
    try {
        (void)SingleInstance::claim(folder, {"x-scheme:/early"}, std::chrono::milliseconds(0));
        ADD_FAILURE() << "a start whose hand-off got no answer went on as if it had been taken";
    } catch (const ZorvimateError& error) {
        const std::string said = error.what();
        EXPECT_NE(said.find("did not answer within 0 seconds; it may still take what this start handed over"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("nothing was passed on"), std::string::npos) << said;
    }
    // What the sentence promises: the connection waited in the queue.
    starting->serve(received.handlers());
    ASSERT_TRUE(received.waitForAnAddress(std::chrono::milliseconds(hangMs)));
    EXPECT_EQ(received.addresses(), std::vector<std::string>{"x-scheme:/early"});
}

TEST_F(SingleInstanceTest, ACleanQuitRemovesTheFolderAndTheNextStartStillExcludesOthers) {
    auto first = SingleInstance::claim(folder, {});
    ASSERT_NE(first, nullptr);
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));

    auto next = SingleInstance::claim(folder, {});
    ASSERT_NE(next, nullptr);
    next->serve(received.handlers());
    EXPECT_EQ(SingleInstance::claim(folder, {}), nullptr);
    EXPECT_EQ(received.raises(), 1);
}

TEST_F(SingleInstanceTest, AQuitLeavesAFolderThatHoldsSomethingElseOrIsNotTheOneItChecked) {
    struct Case {
        const char* name;
        // Done while the copy runs; answers what must still be there after it quit.
        std::function<std::filesystem::path()> meanwhile;
    };
    const Case cases[] = {
        {"another file in the folder",
         [&] {
             test::writeFile(folder / "notes", "kept");
             return folder / "notes";
         }},
        {"the folder replaced by another one",
         [&] {
             std::filesystem::rename(folder, temp / "moved");
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             return folder;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(temp / "moved");
        auto copy = SingleInstance::claim(folder, {});
        ASSERT_NE(copy, nullptr);
        const auto kept = c.meanwhile();
        copy.reset();
        EXPECT_TRUE(std::filesystem::exists(kept));
    }
}

TEST_F(SingleInstanceTest, StartsDuringAQuitNeverMakeTwoCopies) {
    // Starts racing a quit either become the one new copy, hand over to it,
    // or are told the quitting copy did not take their hand-off; never do two
    // of them both hold the lock and fight over the socket.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        auto quitting = SingleInstance::claim(folder, {});
        ASSERT_NE(quitting, nullptr);
        quitting->serve(received.handlers());
        std::mutex resultsMutex;
        std::vector<std::unique_ptr<SingleInstance>> copies;
        std::vector<std::string> failures;
        const auto start = [&] {
            try {
                auto copy = SingleInstance::claim(folder, {});
                if (copy) copy->serve(received.handlers());
                std::lock_guard lock(resultsMutex);
                if (copy) copies.push_back(std::move(copy));
            } catch (const ZorvimateError& error) {
                std::lock_guard lock(resultsMutex);
                failures.emplace_back(error.what());
            }
        };
        std::thread one(start);
        std::thread two(start);
        quitting.reset();
        one.join();
        two.join();
        EXPECT_LE(copies.size(), 1u);
        for (const auto& failure : failures) EXPECT_NE(failure.find("did not take"), std::string::npos) << failure;
        copies.clear();
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
}

// Tells the test when a line the running copy logs on its own thread arrives.
class LogWaiter {
public:
    LogWaiter() {
        CoreLog::set([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            arrived_.notify_all();
        });
    }
    ~LogWaiter() { CoreLog::set({}); }
    LogWaiter(const LogWaiter&) = delete;
    LogWaiter& operator=(const LogWaiter&) = delete;
    /// The time given only bounds a run whose line never comes.
    bool waitFor(const std::string& line, std::chrono::milliseconds hang) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, hang, [&] { return std::count(lines_.begin(), lines_.end(), line) > 0; });
    }
    std::size_t count(const std::string& line) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
};

// A quitting copy is waited for at most this long.
SingleInstance::QuitWait waitingAtMost(std::chrono::milliseconds limit) {
    SingleInstance::QuitWait quit;
    quit.limit = limit;
    return quit;
}

// A start made on a thread of its own, while the test plays or ends the
// running copy; joined at the latest when it goes.
class LaterStart {
public:
    explicit LaterStart(const std::filesystem::path& folder, SingleInstance::QuitWait quit = {})
        : thread_([this, folder, quit = std::move(quit)] {
              try {
                  instance = SingleInstance::claim(folder, {}, std::chrono::milliseconds(hangMs), quit);
              } catch (const ZorvimateError& error) {
                  failure = error.what();
              }
          }) {}
    ~LaterStart() { join(); }
    LaterStart(const LaterStart&) = delete;
    LaterStart& operator=(const LaterStart&) = delete;
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    /// What the start claimed, once joined: the running copy, or none.
    std::unique_ptr<SingleInstance> instance;
    /// Why the claim failed, once joined.
    std::string failure;

private:
    std::thread thread_;
};

// A start while the running copy quits is never lost: its main loop has
// ended, so the start waits for it to go and then runs, or says in one line
// that the running copy is quitting.
TEST_F(SingleInstanceTest, AStartWhileTheCopyQuitsWaitsForItToGoOrSaysItIsQuitting) {
    LogWaiter log;
    const std::string waiting = "A later start waits for this copy to finish quitting, then starts.";
    auto quitting = SingleInstance::claim(folder, {});
    ASSERT_NE(quitting, nullptr);
    quitting->serve(received.handlers());
    quitting->quitting();

    // Time enough: once the copy has gone, the start becomes the running copy.
    LaterStart later(folder, waitingAtMost(std::chrono::milliseconds(hangMs)));
    // Not an assertion: the copy must go and the start be joined either way.
    EXPECT_TRUE(log.waitFor(waiting, std::chrono::milliseconds(hangMs)));
    quitting.reset();
    later.join();
    ASSERT_NE(later.instance, nullptr) << "the start runs once the quitting copy has gone. " << later.failure;
    EXPECT_EQ(received.raises(), 0) << "nothing went to the quitting copy's ended main loop";
    later.instance->serve(received.handlers());
    EXPECT_EQ(SingleInstance::claim(folder, {}), nullptr);
    EXPECT_EQ(received.raises(), 1);

    // No time to wait for it: the start says in one line why it does not run.
    later.instance->quitting();
    try {
        (void)SingleInstance::claim(folder, {}, std::chrono::milliseconds(hangMs),
                                    waitingAtMost(std::chrono::milliseconds(0)));
        ADD_FAILURE() << "a start went on as if a quitting copy had taken its hand-off";
    } catch (const ZorvimateError& error) {
        const std::string said = error.what();
        EXPECT_NE(said.find("is quitting and was still there after 0 seconds; start again once it has gone."),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    }
    EXPECT_EQ(received.raises(), 1);
}

// However many starts come while the copy quits, each is held on its
// connection until the copy has gone, and none is let go to connect again
// (it would, at once and round and round, a line in the log each time).
// Then the starts waiting run as one new copy and the rest hand over to it.
TEST_F(SingleInstanceTest, EveryStartDuringAQuitIsHeldUntilTheCopyHasGone) {
    LogWaiter log;
    const std::string waiting = "A later start waits for this copy to finish quitting, then starts.";
    auto quitting = SingleInstance::claim(folder, {});
    ASSERT_NE(quitting, nullptr);
    quitting->serve(received.handlers());
    // As a stop signal marks it, before anything else has acted on the stop.
    std::atomic<bool> signalled{false};
    quitting->quittingFrom(signalled);
    Peer before(quitting->socketPath());
    before.finish();
    EXPECT_EQ(before.answer(hangMs), '\x06') << "taken as an ordinary later start before the stop";
    signalled.store(true);

    // More than were ever served side by side, each answered before the next
    // connects: once a start has its answer, the copy is done with the one
    // before, and a connection it let go is closed by then.
    std::vector<std::unique_ptr<Peer>> held;
    for (std::size_t i = 0; i < SingleInstance::maxOpenHandOffs + 9; ++i) {
        SCOPED_TRACE(i);
        held.push_back(std::make_unique<Peer>(quitting->socketPath()));
        ASSERT_TRUE(held.back()->connected());
        held.back()->finish();
        ASSERT_EQ(held.back()->answer(hangMs), '\x16') << "told that the copy is quitting";
        for (std::size_t j = 0; j < held.size(); ++j) {
            EXPECT_FALSE(held[j]->closedByTheOtherSide(0)) << "start " << j << " was let go";
        }
    }
    // And a real one.
    LaterStart later(folder);
    EXPECT_TRUE(log.waitFor(waiting, std::chrono::milliseconds(hangMs)));
    quitting.reset();
    later.join();
    ASSERT_NE(later.instance, nullptr) << later.failure;
    EXPECT_EQ(log.count(waiting), 1u) << "one line a quit, and no start connected again";
    EXPECT_EQ(received.raises(), 1) << "only the start before the stop went to the copy's main loop";
    for (const auto& peer : held) EXPECT_TRUE(peer->closedByTheOtherSide(hangMs)) << "told once the copy has gone";
}

// A copy on its way out, as the test plays it: it listens where the running
// copy does, tells each start that it is quitting and holds its connection
// until it goes. It listens from a process of its own, so the process a
// start names is not the test's own.
class QuittingCopy {
public:
    explicit QuittingCopy(const std::filesystem::path& folder) : socketPath_(folder / "instance.socket") {
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The kernel names the process that called listen() as the peer of
        // every connection; that process stays until the copy goes.
        int release[2] = {-1, -1};
        int ready[2] = {-1, -1};
        EXPECT_EQ(::pipe2(release, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release[1]);
            if (::listen(listener_, 16) != 0) ::_exit(1);
            const char listening = 'l';
            (void)::write(ready[1], &listening, 1);
            // Stays, so its process id stays its own, until the copy goes.
            char byte = 0;
            while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(release[0]);
        ::close(ready[1]);
        release_ = release[1];
        // A start that came before the socket listens would take it for one
        // a crash left behind.
        char listening = 0;
        while (::read(ready[0], &listening, 1) < 0 && errno == EINTR) {
        }
        EXPECT_EQ(listening, 'l');
        ::close(ready[0]);
    }
    ~QuittingCopy() { go(); }
    QuittingCopy(const QuittingCopy&) = delete;
    QuittingCopy& operator=(const QuittingCopy&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    /// Takes the next start's connection, tells it that the copy is quitting
    /// and holds it; false when none came within `timeoutMs`.
    bool holdNext(int timeoutMs) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) != 1) return false;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        held_.push_back(connection);
        const char quittingMark = '\x16';
        return ::send(connection, &quittingMark, 1, MSG_NOSIGNAL) == 1;
    }
    [[nodiscard]] int listener() const { return listener_; }
    /// Whether a start connected again without waiting for the copy to go.
    [[nodiscard]] bool connectedAgain() const {
        pollfd entry{listener_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }
    /// Whether the start closed a connection the copy holds; waits at most
    /// `timeoutMs` for it. Its end of sending, after the hand-off, is not that.
    [[nodiscard]] bool heldClosed(std::size_t which, int timeoutMs) const {
        pollfd entry{held_.at(which), 0, 0};
        return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLHUP) != 0;
    }
    /// Gone, as a copy at the end of its quit: its socket and connections
    /// with it, the socket first, as a real copy removes it before a start
    /// can look again.
    void go() {
        if (pid_ <= 0) return;
        ::unlink(socketPath_.c_str());
        ::close(listener_);
        for (const int connection : held_) ::close(connection);
        held_.clear();
        ::close(release_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    std::filesystem::path socketPath_;
    int listener_ = -1;
    int release_ = -1;
    pid_t pid_ = -1;
    std::vector<int> held_;
};

// The lines a start says while it waits, and a descriptor that is readable
// once it said one, so a test can wait for that and a connection at once.
class Said {
public:
    Said() : arrived_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Said() { ::close(arrived_); }
    Said(const Said&) = delete;
    Said& operator=(const Said&) = delete;

    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
            const std::uint64_t one = 1;
            (void)::write(arrived_, &one, sizeof one);
        };
    }
    [[nodiscard]] int arrived() const { return arrived_; }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    int arrived_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A start kept waiting by a quitting copy says which copy that is, once, and
// only after the time it is given: it does not speak for a copy that goes at
// once. Meanwhile it waits on its connection and does not connect again
// (round and round, a hand-off each time, until the copy has gone).
TEST_F(SingleInstanceTest, AStartHeldByAQuittingCopyWaitsWithoutConnectingAgainAndSaysOnceWhichCopy) {
    struct Case {
        const char* name;
        std::chrono::milliseconds sayAfter;
        bool said;
    };
    const Case cases[] = {
        {"a copy that takes its time is named once the time has passed", std::chrono::milliseconds(200), true},
        {"a copy that goes at once is never named", std::chrono::milliseconds(hangMs), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuittingCopy copy(folder);
        const pid_t copyId = copy.pid();
        Said said;
        SingleInstance::QuitWait quit;
        quit.sayAfter = c.sayAfter;
        quit.say = said.sink();
        LaterStart later(folder, quit);
        const auto told = std::chrono::steady_clock::now();
        EXPECT_TRUE(copy.holdNext(hangMs)) << "the start connected";
        if (c.said) {
            // Whichever comes first: the line, or the start connecting again.
            pollfd entries[2] = {{said.arrived(), POLLIN, 0}, {copy.listener(), POLLIN, 0}};
            EXPECT_EQ(::poll(entries, 2, hangMs), 1);
            EXPECT_EQ(entries[0].revents & POLLIN, POLLIN) << "the wait was said";
            EXPECT_FALSE(copy.connectedAgain()) << "the start connected again instead of waiting";
            EXPECT_GE(std::chrono::steady_clock::now() - told, c.sayAfter) << "said before its time";
        }
        copy.go();
        later.join();
        EXPECT_NE(later.instance, nullptr) << "the start runs once the copy has gone. " << later.failure;
        const auto lines = said.lines();
        if (c.said) {
            EXPECT_EQ(lines, std::vector<std::string>{"This start waits for the running copy (process " +
                                                      std::to_string(copyId) + ") to finish quitting, then runs."});
        } else {
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
        later.instance.reset();
    }
}

// A stop ends a start's wait for a quitting copy, which may never go: the
// start holds nothing yet, leaves at once and says why.
TEST_F(SingleInstanceTest, AStopEndsTheWaitForAQuittingCopyAndTheStartLeavesSayingSo) {
    QuittingCopy copy(folder);
    const pid_t copyId = copy.pid();
    Said said;
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    SingleInstance::QuitWait quit;
    quit.say = said.sink();
    quit.stop = stop;
    LaterStart later(folder, quit);
    ASSERT_TRUE(copy.holdNext(hangMs));
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_TRUE(copy.heldClosed(0, hangMs)) << "the start left while the copy was still there";
    // Gone now in any case, so a start that kept waiting ends the test.
    copy.go();
    later.join();
    ::close(stop);
    EXPECT_EQ(later.instance, nullptr) << "the start ran after all";
    EXPECT_EQ(later.failure, "");
    EXPECT_EQ(said.lines(), std::vector<std::string>{"Asked to stop while waiting for the running copy (process " +
                                                     std::to_string(copyId) +
                                                     ") to finish quitting; not starting."});
}

}  // namespace
}  // namespace zorvimate
