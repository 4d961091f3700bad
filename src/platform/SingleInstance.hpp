#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvimate {

/// Keeps the program to one running copy per person. The first copy owns a
/// local socket in a private folder; a later start connects to it, hands over
/// its arguments and leaves. The browser starts the program with a sign-in's
/// callback address, so this is also how that address reaches the copy that
/// waits for it.
class SingleInstance {
public:
    /// The most a second start may hand over, in bytes.
    static constexpr std::size_t maxHandOffBytes = 8 * 1024;

    /// What the running copy is told. Called on the listening thread.
    struct Handlers {
        /// A second start handed over exactly one argument (an address).
        std::function<void(const std::string& address)> onAddress;
        /// A second start had nothing to hand over: bring the settings forward.
        std::function<void()> onRaise;
    };

    /// The socket's folder: "<name>" inside $XDG_RUNTIME_DIR, or
    /// "/tmp/<name>-<uid>" when the session has no runtime folder.
    [[nodiscard]] static std::filesystem::path defaultFolder(std::string_view name);

    /// Becomes the running copy, or hands the arguments to the one already
    /// running. Returns the running copy's channel (not yet serving: call
    /// `serve`), or none when the arguments were handed over and this process
    /// should exit. Creates the folder user-only (0700) and the socket 0600;
    /// throws ZorvimateError with a sentence when the folder or socket belongs
    /// to someone else or is open to others, or when nothing can be bound.
    [[nodiscard]] static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& folder,
                                                               const std::vector<std::string>& arguments);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// Starts answering later starts on a thread of its own. Hand-offs that
    /// arrived since `claim` wait in the socket's queue until then. Call once.
    void serve(Handlers handlers);

    [[nodiscard]] const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    SingleInstance(std::filesystem::path socketPath, int listenFd);
    void acceptLoop();
    void answer(int connection);

    std::filesystem::path socketPath_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    Handlers handlers_;
    std::thread thread_;
};

}  // namespace zorvimate
