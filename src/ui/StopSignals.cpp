#include "ui/StopSignals.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>

namespace zorvimate {

namespace {

int pipeEnds[2] = {-1, -1};
std::atomic<bool> stopArrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

extern "C" void forwardSignal(int signal) {
    stopArrived.store(true);
    const auto byte = static_cast<unsigned char>(signal);
    // Nothing to do when it fails: a full pipe already holds a stop request.
    [[maybe_unused]] const auto written = ::write(pipeEnds[0], &byte, 1);
}

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

int StopSignals::holdBack() {
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

const std::atomic<bool>& StopSignals::arrived() { return stopArrived; }

StopSignals::StopSignals(std::function<void(int signal)> atOnce, std::function<void(int signal)> onStop)
    : atOnce_(std::move(atOnce)), onStop_(std::move(onStop)), mainContext_(std::make_unique<QObject>()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
        throw std::runtime_error("Could not set up the stop signals.");
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        throw std::runtime_error("Could not set up the stop signals.");
    }
    // The handler is in place before the thread that takes held-back
    // signals lets them through: a stop that waited meets it.
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    thread_ = std::thread([this] { watch(); });
}

StopSignals::~StopSignals() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    // The thread first: where the signals are held back, it was the one
    // thread that let them through, so from here a stop waits for the
    // process to end instead of meeting the system's handling, which ends
    // the program wherever its teardown stands.
    thread_.join();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // Stops still queued for the main loop go with their context.
    mainContext_.reset();
    ::close(wakeFd_);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

// The main thread may be busy, or waiting on something the stop is meant to
// end: what is in flight is ended from here, at once.
void StopSignals::watch() {
    // Where the stop signals are held back, they reach the handler only
    // while this thread waits here; it holds them back too while it acts,
    // so a thread started on the way (a library's, lazily) inherits them
    // held back and never takes one once this thread has gone.
    sigset_t letThrough;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &letThrough);
    sigdelset(&letThrough, SIGINT);
    sigdelset(&letThrough, SIGTERM);
    for (;;) {
        pollfd entries[2] = {{pipeEnds[1], POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::ppoll(entries, 2, nullptr, &letThrough) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (entries[1].revents != 0) return;
        unsigned char byte = 0;
        while (::read(pipeEnds[1], &byte, 1) == 1) {
            const int signal = byte;
            // Queued first: whatever the worker hands the main thread once
            // its work was ended comes after it, so the main thread meets
            // those ends as a quit's and not as failures.
            QMetaObject::invokeMethod(
                mainContext_.get(), [this, signal] { onStop_(signal); }, Qt::QueuedConnection);
            if (atOnce_) atOnce_(signal);
        }
    }
}

}  // namespace zorvimate
