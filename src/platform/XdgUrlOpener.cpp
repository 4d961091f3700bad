#include "platform/XdgUrlOpener.hpp"

#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"

extern char** environ;

namespace zorvimate {

// What the waiting threads share with the opener. A thread posts a handler's
// end to the main thread only while the opener lives; the opener's
// destructor waits for the posts in hand (never for a handler), so no thread
// reaches the dispatcher after the opener is gone.
struct XdgUrlOpener::Reaped {
    std::mutex mutex;  // guards closed and posting
    std::condition_variable idle;
    bool closed = false;
    int posting = 0;
};

namespace {

// The address without its query or fragment: a sign-in address carries the
// sign-in's state there, which the log must not hand to anyone who reads it.
std::string shownAddress(const std::string& address) {
    return CoreLog::quoted(address.substr(0, address.find_first_of("?#")));
}

std::string endText(int status) {
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

XdgUrlOpener::XdgUrlOpener(Dispatcher& dispatcher, std::string program, double failureWindowSeconds)
    : dispatcher_(dispatcher),
      program_(std::move(program)),
      failureWindowSeconds_(failureWindowSeconds),
      reaped_(std::make_shared<Reaped>()) {}

XdgUrlOpener::~XdgUrlOpener() {
    for (auto& [id, handler] : handlers_) {
        if (handler.window) handler.window->cancel();
    }
    std::unique_lock lock(reaped_->mutex);
    reaped_->closed = true;
    reaped_->idle.wait(lock, [this] { return reaped_->posting == 0; });
}

bool XdgUrlOpener::open(const std::string& address) { return openWatched(address, {}); }

bool XdgUrlOpener::openWatched(const std::string& address, std::function<void()> failed) {
    // No shell between us and the handler: the address, whatever it holds,
    // stays one argument.
    std::string program = program_;
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    // An empty signal mask: the program holds its stop signals back in
    // every thread, and a handler (a browser it starts) that inherited that
    // could not be stopped.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        CoreLog::log("Could not open " + shownAddress(address) + ": " + program_ + " could not be started (" +
                     systemErrorText(error) + ").");
        return false;
    }

    const std::uint64_t id = nextId_++;
    Handler& handler = handlers_[id];
    handler.shown = shownAddress(address);
    handler.failed = std::move(failed);
    handler.window = dispatcher_.afterOnMain(failureWindowSeconds_, [this, id] {
        // Still running: the handler has the address, maybe in a browser it
        // runs in the foreground, and counts as having opened it.
        const auto found = handlers_.find(id);
        if (found == handlers_.end()) return;
        found->second.counted = true;
        found->second.failed = nullptr;
    });

    // The handler may run for hours (a browser in the foreground): a thread
    // of its own waits for it, so nobody else ever does and no zombie stays.
    try {
        std::thread([reaped = reaped_, &dispatcher = dispatcher_, self = this, pid, id] {
            int status = 0;
            pid_t done = -1;
            while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            {
                std::lock_guard lock(reaped->mutex);
                if (reaped->closed) return;
                ++reaped->posting;
            }
            dispatcher.postToMain([reaped, self, id, status, known = done == pid] {
                {
                    std::lock_guard lock(reaped->mutex);
                    if (reaped->closed) return;
                }
                self->ended(id, status, known);
            });
            {
                std::lock_guard lock(reaped->mutex);
                --reaped->posting;
            }
            reaped->idle.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the handler is left unreaped until we exit, which
        // is better than not opening the address at all; it counts as opened.
        handlers_.at(id).window->cancel();
        handlers_.erase(id);
    }
    return true;
}

void XdgUrlOpener::ended(std::uint64_t id, int status, bool known) {
    const auto found = handlers_.find(id);
    if (found == handlers_.end()) return;
    Handler handler = std::move(found->second);
    handlers_.erase(found);
    if (handler.window) handler.window->cancel();
    // An end nobody could read (another part of the process took it) is no
    // sign of a failure.
    if (handler.counted || !known || succeeded(status)) return;
    CoreLog::log("Could not open " + handler.shown + ": " + program_ + " " + endText(status) + ".");
    if (handler.failed) handler.failed();
}

}  // namespace zorvimate
