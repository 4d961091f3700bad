#include "platform/SchemeRegistration.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

class RecordingHandlers final : public SchemeHandlers {
public:
    bool accepts = true;
    std::vector<std::pair<std::string, std::string>> calls;
    bool setDefault(const std::string& desktopFile, const std::string& mimeType) override {
        calls.emplace_back(desktopFile, mimeType);
        return accepts;
    }
};

TEST(SchemeRegistrationTest, RegistersOnlySchemesOfItsOwn) {
    struct Case {
        const char* name;
        std::vector<std::string> schemes;
        std::vector<std::string> registered;
        bool all;
    };
    const Case cases[] = {
        {"both callback schemes",
         {"msauth.com.example.zorvimate", "com.googleusercontent.apps.123-abc"},
         {"x-scheme-handler/msauth.com.example.zorvimate", "x-scheme-handler/com.googleusercontent.apps.123-abc"},
         true},
        {"web schemes in any case", {"https", "HTTP", "file", "mailto"}, {}, false},
        {"not a scheme name", {"", "1abc", "a b", "x/y", "msauth.x;rm"}, {}, false},
        {"the refused one alone is left out", {"https", "msauth.x"}, {"x-scheme-handler/msauth.x"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandlers handlers;
        EXPECT_EQ(registerCallbackSchemes(handlers, "zorvimate.desktop", c.schemes), c.all);
        std::vector<std::string> registered;
        for (const auto& [desktop, mime] : handlers.calls) {
            EXPECT_EQ(desktop, "zorvimate.desktop");
            registered.push_back(mime);
        }
        EXPECT_EQ(registered, c.registered);
    }
}

// xdg-mime may take its time: the registrations run on a thread of their
// own, so neither the main thread nor the worker the syncs need waits for it.
TEST(SchemeRegistrationTest, RegistrationsRunOnAThreadOfTheirOwn) {
    struct Held final : SchemeHandlers {
        bool setDefault(const std::string&, const std::string& mimeType) override {
            std::unique_lock lock(mutex);
            calls.emplace_back(mimeType, std::this_thread::get_id());
            // Only a bound for a registration made on the caller's thread,
            // which would otherwise never be let go.
            released.wait_for(lock, std::chrono::seconds(60), [this] { return letGo; });
            return true;
        }
        std::mutex mutex;
        std::condition_variable released;
        bool letGo = false;
        std::vector<std::pair<std::string, std::thread::id>> calls;
    };
    auto handlers = std::make_shared<Held>();
    {
        SchemeRegistration registration(handlers);
        registration.start("zorvimate.desktop", {"msauth.x", "com.googleusercontent.apps.y"});
        {
            std::lock_guard lock(handlers->mutex);
            EXPECT_FALSE(handlers->letGo) << "the caller went on while xdg-mime was still busy";
            handlers->letGo = true;
        }
        handlers->released.notify_all();
        registration.wait();
    }
    ASSERT_EQ(handlers->calls.size(), 2u);
    EXPECT_EQ(handlers->calls[0].first, "x-scheme-handler/msauth.x");
    EXPECT_EQ(handlers->calls[1].first, "x-scheme-handler/com.googleusercontent.apps.y");
    for (const auto& [mime, thread] : handlers->calls) EXPECT_NE(thread, std::this_thread::get_id()) << mime;

    // A build without sign-ins has nothing to register and starts nothing.
    auto none = std::make_shared<Held>();
    {
        SchemeRegistration registration(none);
        registration.start("zorvimate.desktop", {});
    }
    EXPECT_TRUE(none->calls.empty());
}

TEST(SchemeRegistrationTest, ARefusedRegistrationIsLogged) {
    test::LogCapture log;
    RecordingHandlers handlers;
    handlers.accepts = false;
    EXPECT_FALSE(registerCallbackSchemes(handlers, "zorvimate.desktop", {"msauth.x"}));
    EXPECT_EQ(log.containing("Could not register zorvimate.desktop for msauth.x addresses").size(), 1u);
}

TEST(SchemeRegistrationTest, RunsXdgMimeWithEachWordAsItsOwnArgument) {
    test::TempDir temp;
    const auto script = temp / "xdg-mime";
    const auto record = temp / "args";
    test::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() +
                                "'; done\nexit \"${STUB_STATUS:-0}\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    XdgMimeSchemeHandlers handlers(script.string());
    EXPECT_TRUE(handlers.setDefault("zorvimate.desktop", "x-scheme-handler/msauth.x"));
    EXPECT_EQ(test::readFile(record), "default\nzorvimate.desktop\nx-scheme-handler/msauth.x\n");
    EXPECT_FALSE(XdgMimeSchemeHandlers((temp / "missing").string()).setDefault("a.desktop", "x-scheme-handler/b"));
}

// A stand-in xdg-mime that hangs in a tool of its own, as one waiting on a
// desktop service does: it leaves that tool's process id in `pidFile`, and
// with a `fifo`, then says on it that it has started.
std::filesystem::path hangingXdgMime(const test::TempDir& temp, const std::filesystem::path& pidFile,
                                     const std::filesystem::path& fifo = {}) {
    const auto script = temp / (fifo.empty() ? "xdg-mime-silent" : "xdg-mime");
    std::string text = "#!/bin/sh\nsleep 1000 &\necho $! > '" + pidFile.string() + ".part'\nmv '" + pidFile.string() +
                       ".part' '" + pidFile.string() + "'\n";
    if (!fifo.empty()) {
        text += "echo started > '" + fifo.string() + "'\n";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    test::writeFile(script, text + "wait\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// Blocks until the stand-in has started, and returns the pid of the tool it hangs in.
pid_t waitUntilStarted(const std::filesystem::path& fifo, const std::filesystem::path& pidFile) {
    std::ifstream in(fifo);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "started");
    return static_cast<pid_t>(std::stol(test::readFile(pidFile)));
}

// Whether the process has ended, waiting on its pidfd; the time only bounds a hang.
bool ends(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd entry{pidfd, POLLIN, 0};
    const bool ended = ::poll(&entry, 1, 60'000) == 1;
    ::close(pidfd);
    return ended;
}

// A hanging xdg-mime is ended at its time limit, with the tools it runs,
// and the registration counts as failed; at a stop it is ended at once,
// whatever its limit, and nothing more is run.
TEST(SchemeRegistrationTest, AHangingXdgMimeIsEndedAtItsLimitOrAtOnceAtAStop) {
    test::TempDir temp;
    const auto fifo = temp / "started";
    const auto pidFile = temp / "tool.pid";
    {
        test::LogCapture log;
        const auto silent = hangingXdgMime(temp, temp / "silent.pid");
        XdgMimeSchemeHandlers handlers(silent.string(), std::chrono::milliseconds(300));
        EXPECT_FALSE(handlers.setDefault("zorvimate.desktop", "x-scheme-handler/msauth.x"));
        EXPECT_EQ(log.containing(silent.string() + " did not finish within 0.3 seconds and was ended.").size(), 1u);
        // On a machine slow enough, the limit can come before the tool was started.
        if (std::filesystem::exists(temp / "silent.pid")) {
            EXPECT_TRUE(ends(static_cast<pid_t>(std::stol(test::readFile(temp / "silent.pid")))));
        }
    }
    const auto script = hangingXdgMime(temp, pidFile, fifo);
    {
        test::LogCapture log;
        auto handlers = std::make_shared<XdgMimeSchemeHandlers>(script.string(), std::chrono::hours(1));
        SchemeRegistration registration(handlers);
        registration.start("zorvimate.desktop", {"msauth.x", "msauth.y"});
        const pid_t tool = waitUntilStarted(fifo, pidFile);
        registration.stop();
        // Returns once the thread is done: a stop does not wait for xdg-mime.
        registration.wait();
        EXPECT_TRUE(ends(tool)) << "the tool xdg-mime ran was ended with it";
        EXPECT_TRUE(handlers->stopped());
        EXPECT_FALSE(handlers->setDefault("zorvimate.desktop", "x-scheme-handler/msauth.z"));
        // Quitting is no failure to report, and the second scheme was never tried.
        EXPECT_TRUE(log.containing("Could not register").empty());
        EXPECT_TRUE(log.containing("did not finish").empty());
    }
}

}  // namespace
}  // namespace zorvimate
