#include "platform/SingleInstance.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
#include "core/base/PrivateFolder.hpp"
#include "platform/WaitText.hpp"

namespace zorvimate {

namespace {

using Clock = std::chrono::steady_clock;

// The byte the running copy answers with once it has taken a hand-off; a
// connection closed without it was dropped.
constexpr char takenMark = '\x06';
// The byte a quitting copy answers with instead; it then holds the
// connection open until it has gone, so the later start can wait for that.
constexpr char quittingMark = '\x16';
// How long the listening socket goes unwatched after a connection could not
// be taken for want of a descriptor.
constexpr auto acceptPause = std::chrono::milliseconds(100);

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

[[noreturn]] void fail(const std::string& sentence) { throw ZorvimateError(sentence); }

std::string errnoText() { return systemErrorText(errno); }

// The folder must be a real folder of ours that nobody else can enter:
// otherwise another user could put their own socket where ours is looked for
// and receive the sign-in addresses.
// A quitting copy removes the folder once it is empty, so a folder that is
// gone again between being made and being looked at is made once more.
void makePrivateFolder(const std::filesystem::path& folder) {
    for (int attempt = 1;; ++attempt) {
        const bool lastAttempt = attempt == 100;
        try {
            // Made with any missing parent (a fallback's cache folder in a new home).
            createPrivateFolder(folder);
        } catch (const FileError& error) {
            if (error.code() == ENOENT && !lastAttempt) continue;
            throw;
        }
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0) {
            if (errno == ENOENT && !lastAttempt) continue;
            fail("Could not read the folder " + folder.string() + ": " + errnoText() + ".");
        }
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
            fail("The folder " + folder.string() +
                 " belongs to another user or is open to others - not using it for the running copy's socket.");
        }
        return;
    }
}

// Takes the folder's lock, which every start holds while it decides whether
// it is the running copy. A quitting copy removes the lock file, and then the
// folder, while it holds the lock, so a start that opened the file just
// before that would hold a lock nobody else can see: it takes the file now
// at the path instead, in the folder made again when it is gone.
Fd lockFolder(const std::filesystem::path& folder, const std::filesystem::path& lockPath) {
    for (;;) {
        Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (lock.get() < 0 && errno == ENOENT) {
            makePrivateFolder(folder);
            continue;
        }
        if (lock.get() < 0) fail("Could not open " + lockPath.string() + ": " + errnoText() + ".");
        while (::flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR) fail("Could not lock " + lockPath.string() + ": " + errnoText() + ".");
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(lock.get(), &held) != 0) fail("Could not read " + lockPath.string() + ": " + errnoText() + ".");
        if (::lstat(lockPath.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return lock;
        }
    }
}

sockaddr_un socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
        fail("The socket path " + text + " is too long for a local socket.");
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

int millisecondsUntil(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// True when the wait ended because the descriptor is ready.
bool waitFor(int fd, short events, Clock::time_point end) {
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, millisecondsUntil(end));
    } while ((ready < 0 && errno == EINTR) || (ready == 0 && Clock::now() < end));
    return ready > 0;
}

// The process that holds the running copy's socket: the one that listens
// at the other end of the connection, as the kernel recorded it.
std::string copyNamed(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) {
        return "the running copy";
    }
    return "the running copy (process " + std::to_string(peer.pid) + ")";
}

enum class QuitWaitEnd { gone, stopped, tooLong };

// Waits for a quitting copy to go: its connection ends when it has. Says
// once, at `sayAt`, which copy keeps this start waiting; a copy hung in its
// quit would otherwise hold it without a word.
QuitWaitEnd waitForQuit(int connection, const SingleInstance::QuitWait& quit,
                        std::optional<Clock::time_point> end, std::optional<Clock::time_point>& sayAt) {
    for (;;) {
        pollfd entries[2] = {{connection, POLLIN, 0}, {quit.stop, POLLIN, 0}};
        std::optional<Clock::time_point> wakeAt = end;
        if (sayAt && (!wakeAt || *sayAt < *wakeAt)) wakeAt = sayAt;
        const int ready = ::poll(entries, quit.stop >= 0 ? 2 : 1, wakeAt ? millisecondsUntil(*wakeAt) : -1);
        if (ready < 0 && errno != EINTR) return QuitWaitEnd::gone;
        // A stop wins over a copy that went at the same moment: asked to
        // stop, this start does not run.
        if (ready > 0 && entries[1].revents != 0) {
            if (quit.say) {
                quit.say("Asked to stop while waiting for " + copyNamed(connection) +
                         " to finish quitting; not starting.");
            }
            return QuitWaitEnd::stopped;
        }
        if (ready > 0 && entries[0].revents != 0) return QuitWaitEnd::gone;
        const auto now = Clock::now();
        if (sayAt && now >= *sayAt) {
            sayAt.reset();
            if (quit.say) quit.say("This start waits for " + copyNamed(connection) + " to finish quitting, then runs.");
        }
        if (end && now >= *end) return QuitWaitEnd::tooLong;
    }
}

std::string encode(const std::vector<std::string>& arguments) {
    std::string payload;
    for (const auto& argument : arguments) {
        payload += argument;
        payload += '\0';
    }
    return payload;
}

enum class HandOver { taken, dropped, unanswered, quitting };

// Sends the arguments and waits until the running copy has taken them, so
// that this process exits only afterwards. Whether it took them, dropped
// them, or did not answer in time (what was sent may still reach it then).
HandOver handOver(int connection, const std::vector<std::string>& arguments, Clock::time_point end) {
    const std::string payload = encode(arguments);
    std::size_t sent = 0;
    while (sent < payload.size()) {
        if (!waitFor(connection, POLLOUT, end)) return HandOver::unanswered;
        const ssize_t n =
            ::send(connection, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The running copy stops reading past its limit and closes.
        if (n <= 0) return HandOver::dropped;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(connection, SHUT_WR);
    char answer = 0;
    while (waitFor(connection, POLLIN, end)) {
        const ssize_t n = ::recv(connection, &answer, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 1 && answer == quittingMark) return HandOver::quitting;
        return n == 1 && answer == takenMark ? HandOver::taken : HandOver::dropped;
    }
    return HandOver::unanswered;
}

// Splits what a second start sent into its arguments; none when the last one
// is cut off.
std::optional<std::vector<std::string>> decode(const std::string& payload) {
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < payload.size()) {
        const std::size_t end = payload.find('\0', start);
        if (end == std::string::npos) return std::nullopt;
        arguments.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

// One later start's connection while its hand-off arrives.
struct OpenHandOff {
    Fd connection;
    std::string payload;
    Clock::time_point deadline;
};

}  // namespace

// Only a few drops a minute get a line of their own and the rest one count,
// so a flood of connections cannot push the log's history out through rotation.
std::vector<std::string> SingleInstance::DropBudget::drop(const std::string& line, Clock::time_point now) {
    std::vector<std::string> lines;
    if (now >= windowEnd_) {
        if (auto count = flush(now)) lines.push_back(std::move(*count));
    }
    if (logged_ < droppedLinesPerMinute) {
        ++logged_;
        lines.push_back(line);
    } else {
        ++unlogged_;
    }
    return lines;
}

std::optional<Clock::time_point> SingleInstance::DropBudget::due() const {
    return unlogged_ > 0 ? std::optional(windowEnd_) : std::nullopt;
}

std::optional<std::string> SingleInstance::DropBudget::flush(Clock::time_point now) {
    std::optional<std::string> count;
    if (unlogged_ > 0) {
        count = "Dropped " + std::to_string(unlogged_) + " more hand-offs from later starts without logging each.";
    }
    unlogged_ = 0;
    logged_ = 0;
    windowEnd_ = now + std::chrono::minutes(1);
    return count;
}

std::filesystem::path SingleInstance::defaultFolder(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(name);
    std::filesystem::path cache;
    if (const char* xdgCache = std::getenv("XDG_CACHE_HOME"); xdgCache != nullptr && xdgCache[0] == '/') {
        cache = xdgCache;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeText = home != nullptr && home[0] == '/' ? home : "";
        if (homeText.empty()) {
            std::vector<char> buffer(16 * 1024);
            passwd entry{};
            passwd* found = nullptr;
            if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
                found->pw_dir != nullptr) {
                homeText = found->pw_dir;
            }
        }
        if (homeText.empty()) fail("Neither XDG_RUNTIME_DIR nor a home folder is known for the running copy's socket.");
        cache = std::filesystem::path(homeText) / ".cache";
    }
    return cache / (std::string(name) + "-runtime");
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds wait) {
    return claim(folder, arguments, wait, QuitWait{});
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds wait, const QuitWait& quit) {
    makePrivateFolder(folder);
    const auto lockPath = folder / "instance.lock";
    const auto socketPath = folder / "instance.socket";
    const sockaddr_un address = socketAddress(socketPath);

    // Set once a copy said it is quitting: how long this start waits for it,
    // and when it says whom it waits for. Both count from the first answer,
    // however often a quitting copy is met again.
    std::optional<Clock::time_point> quitEnd;
    std::optional<Clock::time_point> sayAt;
    bool waited = false;
    // Held from here until this start has bound the socket or handed over.
    std::optional<Fd> lock;
    for (;;) {
        // Two starts at the same moment take turns here, so exactly one of them
        // binds; the other then finds it listening.
        lock.emplace(lockFolder(folder, lockPath));
        Fd leaving;

        struct stat info {};
        if (::lstat(socketPath.c_str(), &info) == 0) {
            if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
                fail("The socket " + socketPath.string() +
                     " belongs to another user or is not a socket - not using it.");
            }
            Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (client.get() < 0) fail("Could not make a local socket: " + errnoText() + ".");
            // A running copy whose queue is full must not hold this start forever
            // (a zero time here would mean no limit at all).
            const auto connectLimit = std::max<std::chrono::microseconds>(wait, std::chrono::microseconds(1));
            const timeval connectWait{static_cast<time_t>(connectLimit.count() / 1'000'000),
                                      static_cast<suseconds_t>(connectLimit.count() % 1'000'000)};
            ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &connectWait, sizeof connectWait);
            const auto end = Clock::now() + wait;
            if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                switch (handOver(client.get(), arguments, end)) {
                    case HandOver::taken: return nullptr;
                    case HandOver::dropped:
                        fail("The running copy at " + socketPath.string() +
                             " did not take what this start handed over; nothing was passed on.");
                    case HandOver::unanswered:
                        // A copy still starting reads its queue later, so this is
                        // no "nothing was passed on".
                        fail("The running copy at " + socketPath.string() + " did not answer within " +
                             secondsPhrase(wait) + "; it may still take what this start handed over once it does.");
                    case HandOver::quitting: leaving = std::move(client); break;
                }
            } else if (errno != ECONNREFUSED) {
                fail("Could not reach the running copy at " + socketPath.string() + ": " + errnoText() + ".");
            } else {
                // Left behind by a copy that ended without cleaning up.
                ::unlink(socketPath.c_str());
            }
        }
        if (leaving.get() < 0) break;

        // The quitting copy needs the lock on its way out; its connection
        // ends when it has gone.
        lock.reset();
        if (!waited) {
            waited = true;
            sayAt = Clock::now() + quit.sayAfter;
            if (quit.limit) quitEnd = Clock::now() + *quit.limit;
        }
        switch (waitForQuit(leaving.get(), quit, quitEnd, sayAt)) {
            case QuitWaitEnd::gone: break;
            case QuitWaitEnd::stopped: return nullptr;
            case QuitWaitEnd::tooLong:
                fail("The running copy at " + socketPath.string() + " is quitting and was still there after " +
                     secondsPhrase(*quit.limit) + "; start again once it has gone.");
        }
    }

    struct stat info {};
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (server.get() < 0) fail("Could not make a local socket: " + errnoText() + ".");
    if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("Could not bind the socket " + socketPath.string() + ": " + errnoText() + ".");
    }
    // The folder already keeps others out; the mode says so on the socket too.
    ::chmod(socketPath.c_str(), 0600);
    if (::listen(server.get(), 16) != 0) {
        fail("Could not listen on " + socketPath.string() + ": " + errnoText() + ".");
    }
    auto instance = std::unique_ptr<SingleInstance>(new SingleInstance(folder, server.release()));
    if (::lstat(socketPath.c_str(), &info) == 0) {
        instance->socketDevice_ = info.st_dev;
        instance->socketInode_ = info.st_ino;
    }
    if (::lstat(folder.c_str(), &info) == 0) {
        instance->folderDevice_ = info.st_dev;
        instance->folderInode_ = info.st_ino;
    }
    return instance;
}

SingleInstance::SingleInstance(std::filesystem::path folder, int listenFd)
    : folder_(std::move(folder)), socketPath_(folder_ / "instance.socket"), listenFd_(listenFd) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        fail("Could not make a pipe: " + errnoText() + ".");
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        const std::string why = errnoText();
        ::close(listenFd_);
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
        fail("Could not make an event descriptor: " + why + ".");
    }
}

SingleInstance::~SingleInstance() {
    const auto lockPath = folder_ / "instance.lock";
    // The lock first, while this copy still serves: a start that holds it is
    // handing over to this copy and gets its answer; later ones wait. With
    // the listening socket open all along, no start can have taken the
    // socket's place, so the socket and the lock file are this copy's to
    // remove. A start that opened the lock file meanwhile finds it gone once
    // it holds it, and takes a new one.
    std::optional<Fd> lock;
    try {
        lock.emplace(lockFolder(folder_, lockPath));
    } catch (const std::exception& error) {
        CoreLog::log("Could not tidy up the running copy's folder: " + std::string(error.what()));
    }
    if (thread_.joinable()) {
        const char stop = 'x';
        [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    // Drops reported after the listening thread ended still get their count.
    flushDrops(Clock::now(), true);
    struct stat info {};
    const bool ours = ::lstat(socketPath_.c_str(), &info) == 0 && info.st_dev == socketDevice_ &&
                      info.st_ino == socketInode_;
    if (ours) ::unlink(socketPath_.c_str());
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    ::close(wakeFd_);
    if (!lock || !ours) return;
    ::unlink(lockPath.c_str());
    // The folder goes too, but only the one this copy made sure of and only
    // when nothing else is in it (rmdir leaves a folder that is not empty).
    if (::lstat(folder_.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        info.st_dev == folderDevice_ && info.st_ino == folderInode_) {
        ::rmdir(folder_.c_str());
    }
}

bool SingleInstance::drop(const std::string& line) {
    std::vector<std::string> lines;
    bool countStarted = false;
    {
        std::lock_guard lock(dropsMutex_);
        const bool counting = drops_.due().has_value();
        lines = drops_.drop(line, Clock::now());
        countStarted = !counting && drops_.due().has_value();
    }
    // Logged outside the lock: the sink writes a file.
    for (const auto& each : lines) CoreLog::log(each);
    return countStarted;
}

void SingleInstance::flushDrops(Clock::time_point now, bool always) {
    std::optional<std::string> count;
    {
        std::lock_guard lock(dropsMutex_);
        const auto due = drops_.due();
        if (due && (always || now >= *due)) count = drops_.flush(now);
    }
    if (count) CoreLog::log(*count);
}

void SingleInstance::logDropped(const std::string& line) {
    // The listening thread may be asleep with no time to wake: the count
    // just started must still be logged when its minute is over.
    if (drop(line)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void SingleInstance::serve(Handlers handlers, std::chrono::milliseconds deadline) {
    handlers_ = std::move(handlers);
    thread_ = std::thread([this, deadline] { acceptLoop(deadline); });
}

// Serves every later start side by side without blocking on any: a peer
// that sends slowly or not at all holds back nobody else, and is dropped at
// its deadline.
void SingleInstance::acceptLoop(std::chrono::milliseconds deadline) {
    std::vector<OpenHandOff> open;
    // Later starts told that this copy is quitting: held open until the
    // thread ends, which tells them this copy has gone.
    std::vector<Fd> told;
    // The address itself is never logged: it can carry a sign-in code.
    const auto dropped = [this](std::string_view why) {
        (void)drop("Dropped what a second start handed over: " + std::string(why) + ".");
    };
    const auto take = [&](OpenHandOff& handOff) {
        const auto arguments = decode(handOff.payload);
        if (!arguments) return dropped("it did not arrive whole");
        if (arguments->size() > 1) return dropped("it carried more than one address");
        // Handed to a main loop that has ended, it would be lost without a word.
        // Every such start is held, however many come: one let go would
        // connect again at once, round and round until this copy has gone.
        if (quitting_.load() || (quittingFlag_ != nullptr && quittingFlag_->load())) {
            [[maybe_unused]] const ssize_t n =
                ::send(handOff.connection.get(), &quittingMark, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            // One line a quit, however many starts come meanwhile.
            if (told.empty()) CoreLog::log("A later start waits for this copy to finish quitting, then starts.");
            told.push_back(std::move(handOff.connection));
            return;
        }
        if (arguments->empty()) {
            if (handlers_.onRaise) handlers_.onRaise();
        } else if (handlers_.onAddress) {
            handlers_.onAddress(arguments->front());
        }
        [[maybe_unused]] const ssize_t n = ::send(handOff.connection.get(), &takenMark, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    // While the process has no descriptor to spare, a waiting connection
    // keeps the socket readable and cannot be taken: the socket is left
    // unwatched for a moment instead of being polled again at once, round
    // and round.
    std::optional<Clock::time_point> acceptAgainAt;
    for (;;) {
        if (acceptAgainAt && Clock::now() >= *acceptAgainAt) acceptAgainAt.reset();
        const short listenEvents = acceptAgainAt ? 0 : POLLIN;
        std::vector<pollfd> entries = {{listenFd_, listenEvents, 0}, {stopPipe_[0], POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        std::optional<Clock::time_point> wakeAt;
        {
            std::lock_guard lock(dropsMutex_);
            wakeAt = drops_.due();
        }
        if (acceptAgainAt && (!wakeAt || *acceptAgainAt < *wakeAt)) wakeAt = acceptAgainAt;
        for (const auto& handOff : open) {
            entries.push_back({handOff.connection.get(), POLLIN, 0});
            if (!wakeAt || handOff.deadline < *wakeAt) wakeAt = handOff.deadline;
        }
        const int timeout = wakeAt ? millisecondsUntil(*wakeAt) : -1;
        if (::poll(entries.data(), entries.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            CoreLog::log("Stopped listening for later starts: " + errnoText() + ".");
            return;
        }
        if (entries[1].revents != 0) {
            flushDrops(Clock::now(), true);
            return;
        }
        if (entries[2].revents != 0) {
            std::uint64_t wakes = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &wakes, sizeof wakes);
        }
        const auto now = Clock::now();

        // What arrived on the open connections; a finished or failed one goes.
        const auto serveOne = [&](OpenHandOff& handOff, short revents) {
            if (revents != 0) {
                char buffer[4096];
                const ssize_t n = ::recv(handOff.connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0) {
                    take(handOff);
                    return true;
                }
                if (n > 0) {
                    handOff.payload.append(buffer, static_cast<std::size_t>(n));
                    if (handOff.payload.size() > maxHandOffBytes) {
                        dropped("it was longer than 8 KiB");
                        return true;
                    }
                } else if (errno != EINTR && errno != EAGAIN) {
                    dropped("it did not arrive whole");
                    return true;
                }
            }
            // A peer that trickles its bytes in is held to the same deadline.
            if (now >= handOff.deadline) {
                dropped("it did not arrive whole");
                return true;
            }
            return false;
        };
        std::vector<bool> done(open.size(), false);
        for (std::size_t i = 0; i < open.size(); ++i) done[i] = serveOne(open[i], entries[i + 3].revents);
        for (std::size_t i = open.size(); i-- > 0;) {
            if (done[i]) open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        }
        flushDrops(now, false);

        if ((entries[0].revents & POLLIN) == 0) continue;
        for (;;) {
            Fd connection(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (connection.get() < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    acceptAgainAt = now + acceptPause;
                }
                break;
            }
            ucred peer{};
            socklen_t peerSize = sizeof peer;
            if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 ||
                peer.uid != ::geteuid()) {
                dropped("it came from a process of another user");
                continue;
            }
            if (open.size() >= maxOpenHandOffs) {
                // The one that has waited longest is the likeliest to be stuck.
                open.erase(open.begin());
                dropped("too many later starts were handing over at once");
            }
            open.push_back({std::move(connection), {}, now + deadline});
        }
    }
}

}  // namespace zorvimate
