#include "core/fetch/CurlTransport.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/base/PrivateFolder.hpp"
#include "core/base/TextFile.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/fetch/FetchConfig.hpp"

extern char** environ;

namespace zorvimate {
namespace {

constexpr std::string_view notCalendarText = "Response was not an iCalendar file (login page? changed endpoint?).";
constexpr std::string_view stoppedText = "curl was ended because the program is stopping.";

/// curl could not be started; the text is the system's reason.
class LaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Also the answer when something else in the transport failed before an
// answer was classified (memory, the file system): the fetcher then asks the
// other transport, as it does when curl cannot start.
FetchResult launchFailure(const std::string& reason) {
    return FetchResult(FetchStatus::networkError, std::nullopt, "curl attempt failed: " + reason, false, 0, -1,
                       std::nullopt);
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A file descriptor that follows the child process itself rather than its
// number, so the watchdog can never signal another process that happens to
// get the same pid later.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

void terminate(int pidfd, pid_t pid) {
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
        return;
    }
#endif
    // Without a pidfd the pid is still ours: the child is not reaped until the
    // loop below has seen it end, so the number cannot have been reused.
    ::kill(pid, SIGTERM);
}

// Creates an empty file only the user can read, so curl (which keeps an
// existing file's mode) never writes the feed or the cookies readable to others.
void createPrivateFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Lets the process make no file longer than `limit` + 1 bytes: one byte
// more than a feed may have, so that a longer feed shows in the file's size.
bool limitFileSize(pid_t pid, std::uint64_t limit) {
    const rlim_t bytes = limit >= RLIM_INFINITY - 1 ? RLIM_INFINITY : static_cast<rlim_t>(limit + 1);
    const rlimit value{bytes, bytes};
    return ::prlimit(pid, RLIMIT_FSIZE, &value, nullptr) == 0;
}

}  // namespace

CurlTransport::CurlTransport(std::filesystem::path tempDir, std::filesystem::path curlPath,
                             std::chrono::milliseconds watchdogDelay, std::filesystem::path caFile,
                             std::uint64_t maxFeedBytes)
    : tempDir_(std::move(tempDir)),
      curlPath_(std::move(curlPath)),
      watchdogDelay_(watchdogDelay),
      caFile_(std::move(caFile)),
      maxFeedBytes_(maxFeedBytes),
      outputPath_(tempDir_ / "feed.ics"),
      jarPath_(tempDir_ / "cookies.txt") {}

bool CurlTransport::isAvailable(const std::filesystem::path& curlPath) {
    struct stat info {};
    return ::stat(curlPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(curlPath.c_str(), X_OK) == 0;
}

// Everything in the working folder is made private and removed after each
// fetch, so it must be a real folder of this user's: through a link (or in a
// folder someone else controls) the mode change and the removals would act on
// whatever it points to. Such an entry is put out of the way, never followed,
// and a fresh folder is made. Throws FileError when that cannot be done; the
// fetcher then uses the other transport.
void CurlTransport::prepareWorkingFiles() {
    struct stat info {};
    if (::lstat(tempDir_.c_str(), &info) == 0 && (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())) {
        // A link, file or FIFO goes (the link itself, not what it names); a
        // folder of another user is moved aside whole, its content untouched.
        auto aside = tempDir_;
        aside += ".refused";
        const bool moved = S_ISDIR(info.st_mode) ? ::rename(tempDir_.c_str(), aside.c_str()) == 0
                                                 : ::unlink(tempDir_.c_str()) == 0;
        if (!moved) {
            const int code = errno;
            throw FileError("The working folder " + tempDir_.string() + " is not a folder of this user's: " +
                                systemErrorText(code) + ".",
                            code);
        }
        CoreLog::log("The working folder " + tempDir_.string() +
                     " was a link or not this user's; it was set aside and a fresh one made.");
    }
    createPrivateFolder(tempDir_);
    // The folder may predate the 0700 rule. Opened without following a link
    // that appeared since, and checked again through the open handle.
    const int folder = ::open(tempDir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const int code = errno;
        throw FileError("Could not open the working folder " + tempDir_.string() + ": " + systemErrorText(code) + ".",
                        code);
    }
    const bool ours = ::fstat(folder, &info) == 0 && info.st_uid == ::geteuid() && ::fchmod(folder, 0700) == 0;
    ::close(folder);
    if (!ours) throw FileError("The working folder " + tempDir_.string() + " is not a folder of this user's.", EPERM);
    removeWorkingFiles();
    createPrivateFile(outputPath_);
    createPrivateFile(jarPath_);
}

void CurlTransport::removeWorkingFiles() {
    // Never through a link or in someone else's folder: the files named here
    // would be whatever that points to.
    struct stat info {};
    if (::lstat(tempDir_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
    std::error_code ignored;
    std::filesystem::remove(outputPath_, ignored);
    std::filesystem::remove(jarPath_, ignored);
}

FetchResult CurlTransport::fetch(const FeedCredential& credential, const FetchOptions& options,
                                 std::stop_token stop) noexcept {
    try {
        const std::lock_guard<std::mutex> oneAtATime(fetchMutex_);
        // Removes the feed and the cookies on the way out, also when something
        // below throws.
        struct Cleanup {
            CurlTransport& transport;
            ~Cleanup() { transport.removeWorkingFiles(); }
        } cleanup{*this};
        prepareWorkingFiles();
        Attempt first = attempt(credential, options, false, stop);
        if (!first.wantsSessionRetry || stop.stop_requested()) return std::move(first.result);
        return sessionRetry(credential, options, first.result, stop);
    } catch (const std::exception& error) {
        return launchFailure(error.what());
    } catch (...) {
        return launchFailure("an unexpected error");
    }
}

CurlTransport::Attempt CurlTransport::attempt(const FeedCredential& credential, const FetchOptions& options,
                                              bool withCookie, const std::stop_token& stop) {
    // Fresh each time: the second attempt must not read the first one's body.
    std::error_code ignored;
    std::filesystem::remove(outputPath_, ignored);
    createPrivateFile(outputPath_);

    const RunOutput out =
        run(FetchConfig::configText(credential, options, outputPath_.string(), jarPath_.string(), withCookie), stop);
    // Ended by the stop, not by the server: what curl left says nothing of the feed.
    if (stop.stop_requested()) {
        return {FetchResult(FetchStatus::networkError, std::nullopt, std::string(stoppedText), true, 0,
                            out.exitStatus, std::nullopt),
                false};
    }
    // The file can reach the limit plus one byte and no further (see run), so
    // one byte past the limit means the feed did not fit, however curl ended.
    const auto size = std::filesystem::file_size(outputPath_, ignored);
    if (!ignored && size > maxFeedBytes_) {
        return {FetchResult::tooLarge(maxFeedBytes_, FetchConfig::httpCode(out.stdoutText),
                                      FetchResult::curlFileTooLarge, std::nullopt),
                false};
    }
    if (out.exitStatus == 0 && !ignored && size > 0) {
        if (auto bytes = readWholeFile(outputPath_, maxFeedBytes_)) {
            std::string text = repairUTF8(std::move(*bytes));
            if (text.find("BEGIN:VCALENDAR") != std::string::npos)
                return {FetchResult(FetchStatus::ok, std::move(text), std::nullopt, true, 0, -1, std::nullopt), false};
            return {FetchResult(FetchStatus::notCalendar, std::nullopt, std::string(notCalendarText), true, 0, -1,
                                std::nullopt),
                    false};
        }
    }
    const std::int64_t code = FetchConfig::httpCode(out.stdoutText);
    FetchResult result(FetchConfig::failureStatus(code, out.stderrText), std::nullopt,
                       FetchConfig::failureMessage(code, out.exitStatus, out.stderrText), true, code, out.exitStatus,
                       std::nullopt);
    const bool retry = options.sessionRetryOn403 && !withCookie && code == 403;
    if (retry) CoreLog::log("Feed refused without a session (HTTP " + std::to_string(code) + ") - retrying with one.");
    return {std::move(result), retry};
}

FetchResult CurlTransport::sessionRetry(const FeedCredential& credential, const FetchOptions& options,
                                        const FetchResult& first, const std::stop_token& stop) {
    // The warm-up only collects the edge's cookie; how it ends does not matter.
    // Its link travels on standard input like every other run's.
    (void)run(FetchConfig::warmUpConfigText(credential.url, options, jarPath_.string()), stop);
    if (stop.stop_requested()) return first;
    const Attempt second = attempt(credential, options, true, stop);
    const FetchResult& answer = FetchConfig::preferred(first, second.result);
    const std::string server = FeedProvider::current().serverTitle();
    if (answer.status == FetchStatus::unauthorized) {
        CoreLog::log("The session retry got through the edge and " + server +
                     " answered 401 - that is the answer about the password, and it stands over the earlier 403.");
    } else if (answer.status != FetchStatus::ok) {
        CoreLog::log("The session retry did not return a calendar (" +
                     std::string(fetchStatusText(second.result.status)) + ", HTTP " +
                     std::to_string(second.result.httpCode) +
                     "); the earlier refusal (403) stands and is what is recorded.");
    }
    return answer;
}

CurlTransport::RunOutput CurlTransport::run(const std::string& configText, const std::stop_token& stop) {
    // "-q" must come first: it keeps curl from reading the user's ~/.curlrc,
    // whose options would otherwise join ours. The protocol options keep the
    // link and every redirect on https.
    std::vector<std::string> args = {curlPath_.string(), "-q", "--proto", "=https", "--proto-redir", "=https"};
    if (!caFile_.empty()) {
        args.emplace_back("--cacert");
        args.push_back(caFile_.string());
    }
    args.emplace_back("--config");
    args.emplace_back("-");
    // A stop that came first starts no curl; it reads as one the stop ended.
    if (stop.stop_requested()) return RunOutput{SIGTERM, {}, {}};

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) closeFd(*fd);
    };
    // Close-on-exec everywhere: another child started meanwhile must not keep
    // our pipe ends open, or this loop would never see end-of-file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        const int code = errno;
        closeAll();
        throw LaunchError(systemErrorText(code));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // curl gets the default SIGPIPE handling and an empty signal mask back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // SIGXFSZ stays blocked in curl (see the size limit below), so a write
    // past the limit fails with EFBIG and curl ends as after any failed write,
    // instead of being killed with a core dump.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGXFSZ);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, curlPath_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    if (spawned != 0) {
        closeAll();
        throw LaunchError(systemErrorText(spawned));
    }
    // The size limit is the kernel's file-size limit on the child, set before
    // curl can have read its link: curl then cannot make any file longer than
    // the limit plus one byte. Watching the file from here instead would let
    // a fast server write megabytes between two looks, and curl's own
    // max-filesize (before curl 8.4) only trusts a length the server announces.
    if (!limitFileSize(pid, maxFeedBytes_)) {
        const int code = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        closeAll();
        throw LaunchError("could not limit the size of curl's output: " + systemErrorText(code));
    }

    int pidfd = openPidfd(pid);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    // The stop wakes the loop at once through this descriptor; without one
    // the loop looks at the stop at least every 100 ms.
    int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const auto wakeLoop = [stopFd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = stopFd >= 0 ? ::write(stopFd, &one, sizeof one) : 0;
    };
    std::optional<std::stop_callback<decltype(wakeLoop)>> wake;
    wake.emplace(stop, wakeLoop);
    const auto deadline = std::chrono::steady_clock::now() + watchdogDelay_;
    std::size_t written = 0;
    std::string stdoutBytes;
    std::string stderrBytes;
    bool exited = false;
    bool stopped = false;
    int status = 0;

    // One loop feeds the configuration, drains both outputs (curl never blocks
    // on a full pipe) and watches the clock and the process.
    while (out[0] >= 0 || err[0] >= 0 || !exited) {
        if (!exited && pidfd < 0) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) exited = true;
        }
        std::vector<pollfd> fds;
        if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
        if (out[0] >= 0) fds.push_back({out[0], POLLIN, 0});
        if (err[0] >= 0) fds.push_back({err[0], POLLIN, 0});
        if (!exited && pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
        if (!exited && !stopped && stopFd >= 0) fds.push_back({stopFd, POLLIN, 0});

        int timeout = -1;
        if (!exited && !stopped) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
        }
        if (!exited && (pidfd < 0 || stopFd < 0)) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
        if (fds.empty()) {
            ::poll(nullptr, 0, timeout < 0 ? 100 : timeout);
        } else if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }

        if (!exited && !stopped && (stop.stop_requested() || std::chrono::steady_clock::now() >= deadline)) {
            terminate(pidfd, pid);
            stopped = true;
        }
        for (const auto& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == in[1]) {
                const ssize_t n = ::write(in[1], configText.data() + written, configText.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // EPIPE: curl exited without reading its input; its exit tells why.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == configText.size()) closeFd(in[1]);
            } else if (p.fd == out[0] || p.fd == err[0]) {
                char buffer[65536];
                const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
                if (n > 0) {
                    (p.fd == out[0] ? stdoutBytes : stderrBytes).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    closeFd(p.fd == out[0] ? out[0] : err[0]);
                }
            } else if (p.fd == pidfd) {
                exited = true;
            }
            // The stop descriptor needs no reading: the check above has seen the stop.
        }
        if (exited && in[1] >= 0) closeFd(in[1]);
    }
    closeAll();
    // The callback goes first: it must never write to a number reused meanwhile.
    wake.reset();
    closeFd(stopFd);
    // Reaping comes last, after the watchdog can no longer fire.
    if (pidfd >= 0 || !exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (pidfd >= 0) ::close(pidfd);

    RunOutput result;
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitStatus = WTERMSIG(status);
    }
    result.stdoutText = trimmedWhitespace(repairedUTF8Text(stdoutBytes));
    result.stderrText = trimmedWhitespace(repairedUTF8Text(stderrBytes));
    return result;
}

}  // namespace zorvimate
