/*
 * Runs a helper program with pipes on its standard input and output and talks to it in lines of
 * text. Output is read in blocks and gathered in pending_, from which readLine() cuts one line at
 * a time, so bytes after a line end wait there for the next call. startServerScript() builds on
 * this: it starts a python script and accepts it only after a proper READY line.
 */
#include "ChildProcess.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorvimate::test {

std::optional<char> processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The program name stands in parentheses and may itself hold spaces and parentheses, so the
    // last ')' is the one that counts. In "42 (sh) S 1" it is at index 6 and the state at index 8.
    // A file that cannot be opened leaves the text empty and gives none.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
    return text[close + 2];
}

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's ends of the pipes out of this child and of others started
    // later; a stray copy of a write end would hide the end of the stream. The copies made by dup2
    // below do stay open in the child.
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("Could not make a pipe.");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("Could not make a pipe.");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    if (rc != 0) {
        // A constructor that throws gets no destructor call, so stop() closes the pipes here. The
        // id is reset first because it means nothing after a failed spawn, and stop() would signal
        // and wait for it.
        pid_ = -1;
        stop();
        throw std::runtime_error("Could not start " + args.front());
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

void ChildProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // There is no time limit here: the program has to end on SIGTERM, or this waits on.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    for (int* fd : {&stdinFd_, &stdoutFd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void ChildProcess::write(std::string_view text) {
    // A program that died closes the pipe; that must become an exception here,
    // not a SIGPIPE that ends the whole test run. The signal is held back for
    // this thread and a pending one is taken before the mask is restored.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool failed = false;
    while (!text.empty()) {
        const ssize_t n = ::write(stdinFd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failed) {
        const timespec none{0, 0};
        // Still blocked, the signal of the failed write is pending for this thread. The zero
        // timeout takes it without waiting when none is there.
        while (sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failed) throw std::runtime_error("The helper program no longer reads its input.");
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked at before the clock, so a line that is already buffered is returned even when no
        // time is left. With "a\nb" pending, the call returns "a" and keeps "b".
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{stdoutFd_, POLLIN, 0};
        if (left.count() <= 0) throw std::runtime_error("The helper program did not answer in time.");
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) throw std::runtime_error("The helper program did not answer in time.");
        char buffer[65536];
        const ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Text without a line end is not returned as a last line; it goes into the message, where
        // it may show why the program ended.
        if (n <= 0) throw std::runtime_error("The helper program ended: " + pending_);
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

ServerScript startServerScript(const std::string& script, const std::vector<std::string>& args,
                               std::size_t portCount, std::string_view what) {
    std::vector<std::string> all{ZORVIMATE_PYTHON, script};
    all.insert(all.end(), args.begin(), args.end());
    ServerScript started{std::make_unique<ChildProcess>(all), {}};
    std::string line;
    try {
        line = started.process->readLine(std::chrono::seconds(30));
    } catch (const std::runtime_error& e) {
        // The reason takes the place of the line: its first word is not READY, so the check below
        // throws it together with the name of the server.
        line = e.what();
    }
    std::istringstream words(line);
    std::string ready;
    words >> ready;
    int port = 0;
    while (started.ports.size() < portCount && words >> port && port > 0) started.ports.push_back(port);
    // With portCount 2, "READY 5001 5002" passes, while "READY 5001" or a port of 0 fails. On the
    // throw, the local ServerScript stops the process.
    if (ready != "READY" || started.ports.size() != portCount)
        throw std::runtime_error(std::string(what) + " did not come up: " + line);
    return started;
}

}  // namespace zorvimate::test
