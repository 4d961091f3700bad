#include "platform/SchemeRegistration.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "platform/WaitText.hpp"

extern char** environ;

namespace zorvimate {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A scheme name as addresses write it: a letter, then letters, digits, "+",
// "-" or "."; and none that a browser or the desktop itself already serves,
// since taking those over would route every web address to this program.
bool isOwnScheme(std::string_view scheme) {
    if (scheme.empty() || !isAsciiLetter(scheme.front())) return false;
    for (const char c : scheme) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    static constexpr std::array<std::string_view, 7> shared = {"http", "https", "file", "mailto", "ftp", "data",
                                                               "javascript"};
    const std::string lowered = asciiLowered(scheme);
    for (const auto name : shared) {
        if (lowered == name) return false;
    }
    return true;
}

// A descriptor that becomes readable when the child ends, so the wait can
// also watch the stop; -1 where the kernel has none.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

XdgMimeSchemeHandlers::XdgMimeSchemeHandlers(std::string program, std::chrono::milliseconds timeLimit)
    : program_(std::move(program)), timeLimit_(timeLimit), stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

XdgMimeSchemeHandlers::~XdgMimeSchemeHandlers() {
    if (stopFd_ >= 0) ::close(stopFd_);
}

void XdgMimeSchemeHandlers::stop() {
    stopped_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = stopFd_ >= 0 ? ::write(stopFd_, &one, sizeof one) : 0;
}

bool XdgMimeSchemeHandlers::setDefault(const std::string& desktopFile, const std::string& mimeType) {
    if (stopped_.load()) return false;
    std::string program = program_;
    std::string verb = "default";
    std::string desktop = desktopFile;
    std::string mime = mimeType;
    char* argv[] = {program.data(), verb.data(), desktop.data(), mime.data(), nullptr};
    // A group of its own, so that an end past the limit reaches the tools
    // xdg-mime runs as well; and the default SIGPIPE back, which this
    // program ignores and a child would otherwise inherit ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program_.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return false;

    const auto end = std::chrono::steady_clock::now() + timeLimit_;
    const int pidfd = openPidfd(pid);
    int status = 0;
    bool exited = false;
    for (;;) {
        if (pidfd < 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        if (stopped_.load() || std::chrono::steady_clock::now() >= end) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Without a pidfd the child's end is looked for every 50 ms.
        int timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        if (pidfd < 0) timeout = std::min(timeout, 50);
        pollfd entries[2] = {{stopFd_, POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int ready = ::poll(entries, pidfd < 0 ? 1 : 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (pidfd >= 0 && entries[1].revents != 0) {
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            exited = true;
            break;
        }
    }
    if (!exited) {
        if (!stopped_.load()) {
            CoreLog::log(program_ + " did not finish within " + secondsPhrase(timeLimit_) + " and was ended.");
        }
        ::kill(-pid, SIGKILL);
        // Killed, it ends at once; a child stuck in the kernel is left to be
        // reaped once this program has gone rather than waited for.
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            (void)::poll(&entry, 1, 1000);
        }
        (void)::waitpid(pid, &status, WNOHANG);
    }
    if (pidfd >= 0) ::close(pidfd);
    return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool registerCallbackSchemes(SchemeHandlers& handlers, const std::string& desktopFile,
                             const std::vector<std::string>& schemes) {
    bool all = true;
    for (const auto& scheme : schemes) {
        if (handlers.stopped()) return false;
        if (!isOwnScheme(scheme)) {
            CoreLog::log("Did not register " + CoreLog::quoted(scheme) +
                         " as a sign-in address: it is not a scheme of this program's own.");
            all = false;
        } else if (!handlers.setDefault(desktopFile, "x-scheme-handler/" + scheme) && !handlers.stopped()) {
            CoreLog::log("Could not register " + desktopFile + " for " + scheme +
                         " addresses - sign-in replies from the browser may not reach this program.");
            all = false;
        }
    }
    return all;
}

SchemeRegistration::SchemeRegistration(std::shared_ptr<SchemeHandlers> handlers) : handlers_(std::move(handlers)) {}

void SchemeRegistration::start(std::string desktopFile, std::vector<std::string> schemes) {
    if (schemes.empty()) return;
    thread_ = std::thread([handlers = handlers_, desktopFile = std::move(desktopFile), schemes = std::move(schemes)] {
        (void)registerCallbackSchemes(*handlers, desktopFile, schemes);
    });
}

SchemeRegistration::~SchemeRegistration() {
    stop();
    wait();
}

void SchemeRegistration::stop() { handlers_->stop(); }

void SchemeRegistration::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace zorvimate
