#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zorvimate::test {

/// The process's state letter ('R', 'S', 'Z' for a zombie), or none once it
/// is gone, that is, reaped.
[[nodiscard]] std::optional<char> processState(pid_t pid);

/// A helper program (a local server script) run beside the tests, with pipes
/// to its standard input and output. Stopped with SIGTERM and waited for when
/// destroyed. Not for use from two threads at once.
class ChildProcess {
public:
    /// Starts args[0], looked up in PATH; throws std::runtime_error when it cannot.
    explicit ChildProcess(const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Writes all of the text to its standard input; throws when the program
    /// has gone.
    void write(std::string_view text);
    /// The next line it printed, without the line end; throws when none ends
    /// within the time or its output closed first.
    [[nodiscard]] std::string readLine(std::chrono::milliseconds timeout);
    /// Ends it (SIGTERM) and waits for it; does nothing the second time.
    void stop();
    /// Its process id; -1 once it was stopped.
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string pending_;
};

/// A local server script running under python, with the ports it listens on.
struct ServerScript {
    std::unique_ptr<ChildProcess> process;
    std::vector<int> ports;
};

/// Starts a python server script with the arguments and waits for its first
/// line, "READY" and `portCount` port numbers. Throws std::runtime_error
/// naming `what` when it does not come up.
[[nodiscard]] ServerScript startServerScript(const std::string& script, const std::vector<std::string>& args,
                                             std::size_t portCount, std::string_view what);

}  // namespace zorvimate::test
