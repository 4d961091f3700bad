// The desktop's opener as a real process on a real main loop (also run under
// ThreadSanitizer: a thread of the opener's own waits for each handler).
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "app/MainLoop.hpp"
#include "platform/XdgUrlOpener.hpp"
#include "support/ChildProcess.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::LogCapture;
using test::readFile;
using test::TempDir;
using test::writeFile;

/// Writes an executable shell script with the body.
std::filesystem::path script(const TempDir& folder, const std::string& name, const std::string& body) {
    const auto path = folder / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0700);
    return path;
}

/// A stand-in for xdg-open that writes how many arguments it got and the
/// first one to a file beside it, then ends with the given status.
std::filesystem::path recordingOpener(const TempDir& folder, int status) {
    return script(folder, "opener-" + std::to_string(status),
                  "printf '%s\\n%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/arguments\"\nexit " + std::to_string(status));
}

/// Runs the loop until `done()` holds, looking every few milliseconds; the
/// minute only bounds a hang. False when the minute ran out.
bool runUntil(MainLoop& loop, const std::function<bool()>& done) {
    bool ranOut = false;
    const auto bound = loop.afterOnMain(60, [&] {
        ranOut = true;
        loop.quit();
    });
    std::shared_ptr<Cancellable> next;
    std::function<void()> look = [&] {
        if (done()) return loop.quit();
        next = loop.afterOnMain(0.005, look);
    };
    loop.postToMain(look);
    loop.run();
    bound->cancel();
    if (next) next->cancel();
    return !ranOut;
}

/// A stand-in for xdg-open running a browser in the foreground: it writes
/// its pid to `<name>.pid`, then stays for 30 s.
std::filesystem::path foregroundBrowser(const TempDir& folder, const std::string& name) {
    return script(folder, name, "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0.pid\"\nexec sleep 30");
}

pid_t startedPid(const std::filesystem::path& browser) {
    const auto file = browser.string() + ".pid";
    if (!std::filesystem::exists(file)) return 0;
    return static_cast<pid_t>(std::stol(readFile(file)));
}

TEST(XdgUrlOpenerTest, HandsTheAddressOverAsOneArgumentWithoutAShell) {
    TempDir folder;
    MainLoop loop;
    XdgUrlOpener opener(loop, recordingOpener(folder, 0).string());
    const std::string pwned = (folder / "pwned").string();
    const std::string addresses[] = {
        "https://example.com/help#sync",
        "mailto:anna@example.com?subject=Hello there",
        "/home/anna/My Files/zorvimate history.ics",
        "https://example.com/$(touch " + pwned + ");`touch " + pwned + "`|cat 'x' \"y\"",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(opener.open(address));
        ASSERT_TRUE(runUntil(loop, [&] { return opener.running() == 0; }));
        EXPECT_EQ(readFile(folder / "arguments"), "1\n" + address);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
}

// The program holds its stop signals back in every thread; a handler (a
// browser it starts) must not inherit that, or no stop could end it.
TEST(XdgUrlOpenerTest, TheHandlerStartsWithNoSignalHeldBack) {
    TempDir folder;
    MainLoop loop;
    // Not a shell script: the shell empties its mask itself.
    const auto handler = folder / "handler";
    writeFile(handler, "#!/usr/bin/env python3\n"
                       "import os, sys\n"
                       "mask = [l for l in open('/proc/self/status') if l.startswith('SigBlk:')][0]\n"
                       "open(sys.argv[0] + '.part', 'w').write(mask)\n"
                       "os.rename(sys.argv[0] + '.part', sys.argv[0] + '.mask')\n");
    chmod(handler.c_str(), 0700);
    XdgUrlOpener opener(loop, handler.string());
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, &before), 0);
    const bool opened = opener.open("https://example.com/help");
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(runUntil(loop, [&] { return opener.running() == 0; }));
    EXPECT_EQ(readFile(handler.string() + ".mask"), "SigBlk:\t0000000000000000\n");
}

TEST(XdgUrlOpenerTest, AHandlerThatCannotStartOrFailsSoonIsReportedAndOneStillRunningCountsAsOpened) {
    TempDir folder;
    const auto release = folder / "release";
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    const std::string missing = (folder / "no-such-opener").string();
    struct Case {
        const char* name;
        std::string program;
        double window;
        /// Ends the handler only once the window is over.
        bool heldPastTheWindow;
        bool started;
        bool failed;
        std::optional<std::string> line;
    };
    const auto failing = recordingOpener(folder, 3).string();
    const auto killed = script(folder, "killed", "kill -KILL $$").string();
    const auto slow = script(folder, "slow", "read line < \"" + release.string() + "\"\nexit 3").string();
    const Case cases[] = {
        {"fails at once", failing, 60, false, true, true,
         "Could not open https://example.com/sign-in: " + failing + " ended with status 3."},
        {"killed at once", killed, 60, false, true, true,
         "Could not open https://example.com/sign-in: " + killed + " was ended by signal 9."},
        {"hands the address over", recordingOpener(folder, 0).string(), 60, false, true, false, std::nullopt},
        // A browser run in the foreground that the person closes later,
        // whatever it ends with, had opened the address.
        {"fails after the window", slow, 0.05, true, true, false, std::nullopt},
        {"missing, by path", missing, 60, false, false, false,
         "Could not open https://example.com/sign-in: " + missing +
             " could not be started (No such file or directory)."},
        {"missing, on the search path", "zorvimate-no-such-opener", 60, false, false, false,
         "Could not open https://example.com/sign-in: zorvimate-no-such-opener could not be started (No such "
         "file or directory)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        MainLoop loop;
        XdgUrlOpener opener(loop, c.program, c.window);
        int failures = 0;
        // The query (a sign-in's state) never reaches the log.
        EXPECT_EQ(opener.openWatched("https://example.com/sign-in?state=s3cret#top", [&] { ++failures; }),
                  c.started);
        // Armed after the opener's window, so it comes after it.
        if (c.heldPastTheWindow) loop.afterOnMain(c.window, [&] { writeFile(release, "go\n"); });
        ASSERT_TRUE(runUntil(loop, [&] { return opener.running() == 0; }));
        EXPECT_EQ(failures, c.failed ? 1 : 0);
        EXPECT_EQ(log.lines(), c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
    }
}

TEST(XdgUrlOpenerTest, TheLoopGoesOnWhileTheHandlerRunsAndTheHandlerIsReapedWhenItEnds) {
    TempDir folder;
    const auto browser = foregroundBrowser(folder, "browser");
    MainLoop loop;
    XdgUrlOpener opener(loop, browser.string());
    ASSERT_TRUE(opener.open("https://example.com/help"));
    pid_t pid = 0;
    // The loop's own tasks run while the handler is there.
    ASSERT_TRUE(runUntil(loop, [&] { return (pid = startedPid(browser)) > 0; }));
    EXPECT_EQ(opener.running(), 1u);
    const auto state = test::processState(pid);
    ASSERT_TRUE(state.has_value()) << "the handler had ended before the loop went on";
    EXPECT_NE(*state, 'Z');

    ::kill(pid, SIGTERM);
    ASSERT_TRUE(runUntil(loop, [&] { return opener.running() == 0; }));
    EXPECT_EQ(test::processState(pid), std::nullopt) << "left as a zombie";
}

TEST(XdgUrlOpenerTest, AnOpenerGoneAtQuitLeavesItsHandlerRunningAndItIsStillReaped) {
    TempDir folder;
    const auto browser = foregroundBrowser(folder, "browser");
    MainLoop loop;
    auto opener = std::make_unique<XdgUrlOpener>(loop, browser.string());
    int failures = 0;
    ASSERT_TRUE(opener->openWatched("https://example.com/help", [&] { ++failures; }));
    pid_t pid = 0;
    ASSERT_TRUE(runUntil(loop, [&] { return (pid = startedPid(browser)) > 0; }));
    // The person's browser outlives the program that opened it.
    opener.reset();
    const auto state = test::processState(pid);
    ASSERT_TRUE(state.has_value());
    EXPECT_NE(*state, 'Z');

    // Its end, within the window, reaches nobody, and it is not left a zombie.
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(runUntil(loop, [&] { return !test::processState(pid).has_value(); })) << "left as a zombie";
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace zorvimate
