#include "platform/SingleInstance.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"

namespace zorvimate {

namespace {

// How long either side waits for the other before giving up on one hand-off,
// in milliseconds. A hand-off is a few hundred bytes on a local socket.
constexpr int handOffWaitMs = 5000;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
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
void makePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail("Could not create the folder " + folder.string() + " for the running copy's socket: " + errnoText() + ".");
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        fail("Could not read the folder " + folder.string() + ": " + errnoText() + ".");
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        fail("The folder " + folder.string() +
             " belongs to another user or is open to others - not using it for the running copy's socket.");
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

// True when the wait ended because the descriptor is ready.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

std::string encode(const std::vector<std::string>& arguments) {
    std::string payload;
    for (const auto& argument : arguments) {
        payload += argument;
        payload += '\0';
    }
    return payload;
}

// Sends the arguments and waits until the running copy has dealt with them
// (it closes the connection), so that this process exits only afterwards.
void handOver(int connection, const std::vector<std::string>& arguments) {
    const std::string payload = encode(arguments);
    std::size_t sent = 0;
    while (sent < payload.size()) {
        const ssize_t n = ::send(connection, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The running copy stops reading past its limit; what it does with
        // the rest is its decision, not an error of this start.
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(connection, SHUT_WR);
    char scratch[64];
    while (waitFor(connection, POLLIN, handOffWaitMs)) {
        const ssize_t n = ::recv(connection, scratch, sizeof scratch, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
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

}  // namespace

std::filesystem::path SingleInstance::defaultFolder(std::string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(name);
    return std::filesystem::path("/tmp") / (std::string(name) + "-" + std::to_string(::geteuid()));
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& arguments) {
    makePrivateFolder(folder);
    const auto lockPath = folder / "instance.lock";
    const auto socketPath = folder / "instance.socket";
    const sockaddr_un address = socketAddress(socketPath);

    // Two starts at the same moment take turns here, so exactly one of them
    // binds; the other then finds it listening.
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0) fail("Could not open " + lockPath.string() + ": " + errnoText() + ".");
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) fail("Could not lock " + lockPath.string() + ": " + errnoText() + ".");
    }

    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) {
            fail("The socket " + socketPath.string() + " belongs to another user or is not a socket - not using it.");
        }
        Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client.get() < 0) fail("Could not make a local socket: " + errnoText() + ".");
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            handOver(client.get(), arguments);
            return nullptr;
        }
        if (errno != ECONNREFUSED) {
            fail("Could not reach the running copy at " + socketPath.string() + ": " + errnoText() + ".");
        }
        // Left behind by a copy that ended without cleaning up.
        ::unlink(socketPath.c_str());
    }

    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (server.get() < 0) fail("Could not make a local socket: " + errnoText() + ".");
    if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fail("Could not bind the socket " + socketPath.string() + ": " + errnoText() + ".");
    }
    // The folder already keeps others out; the mode says so on the socket too.
    ::chmod(socketPath.c_str(), 0600);
    if (::listen(server.get(), 16) != 0) {
        fail("Could not listen on " + socketPath.string() + ": " + errnoText() + ".");
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(socketPath, server.release()));
}

SingleInstance::SingleInstance(std::filesystem::path socketPath, int listenFd)
    : socketPath_(std::move(socketPath)), listenFd_(listenFd) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        fail("Could not make a pipe: " + errnoText() + ".");
    }
}

SingleInstance::~SingleInstance() {
    if (thread_.joinable()) {
        const char stop = 'x';
        [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    ::unlink(socketPath_.c_str());
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

void SingleInstance::serve(Handlers handlers) {
    handlers_ = std::move(handlers);
    thread_ = std::thread([this] { acceptLoop(); });
}

void SingleInstance::acceptLoop() {
    for (;;) {
        pollfd entries[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            CoreLog::log("Stopped listening for later starts: " + errnoText() + ".");
            return;
        }
        if (entries[1].revents != 0) return;
        if ((entries[0].revents & POLLIN) == 0) continue;
        Fd connection(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() >= 0) answer(connection.get());
    }
}

void SingleInstance::answer(int connection) {
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::geteuid()) {
        CoreLog::log("Refused a hand-off from a process of another user.");
        return;
    }
    std::string payload;
    char buffer[4096];
    bool complete = false;
    while (payload.size() <= maxHandOffBytes && waitFor(connection, POLLIN, handOffWaitMs)) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        payload.append(buffer, static_cast<std::size_t>(n));
    }
    // The address itself is never logged: it can carry a sign-in code.
    if (payload.size() > maxHandOffBytes) {
        CoreLog::log("Dropped what a second start handed over: it was longer than 8 KiB.");
        return;
    }
    const auto arguments = complete ? decode(payload) : std::nullopt;
    if (!arguments) {
        CoreLog::log("Dropped what a second start handed over: it did not arrive whole.");
        return;
    }
    if (arguments->empty()) {
        if (handlers_.onRaise) handlers_.onRaise();
    } else if (arguments->size() == 1) {
        if (handlers_.onAddress) handlers_.onAddress(arguments->front());
    } else {
        CoreLog::log("Dropped what a second start handed over: it carried more than one address.");
    }
}

}  // namespace zorvimate
