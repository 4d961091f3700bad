#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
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
    /// How long a later start may take to send its whole hand-off once the
    /// running copy took its connection.
    static constexpr std::chrono::milliseconds handOffDeadline{2000};
    /// How long a later start waits for the running copy to take its
    /// hand-off: long enough for a copy that is still starting to serve.
    static constexpr std::chrono::milliseconds handOverWait{10000};
    /// How long a start waits for a quitting copy before it says which copy
    /// it waits for: a copy that hangs in its quit keeps it waiting for good.
    static constexpr std::chrono::milliseconds quitWaitSaidAfter{3000};
    /// How many later starts are served side by side while their hand-offs
    /// arrive; one more pushes out the one that has waited longest. Starts
    /// told that the copy is quitting are held apart from these, however many.
    static constexpr std::size_t maxOpenHandOffs = 32;
    /// How many dropped hand-offs are logged one by one in a minute; the rest
    /// of that minute's are logged as one count. The socket's own drops and
    /// the ones reported through `logDropped` share it.
    static constexpr int droppedLinesPerMinute = 3;

    /// What the running copy is told. Called on the listening thread.
    struct Handlers {
        /// A second start handed over exactly one argument (an address).
        std::function<void(const std::string& address)> onAddress;
        /// A second start had nothing to hand over: bring the settings forward.
        std::function<void()> onRaise;
    };

    /// What a start does while a quitting copy keeps it waiting.
    struct QuitWait {
        /// The longest it waits (tests give one); past it, `claim` fails
        /// saying the copy is quitting. None: until the copy has gone.
        std::optional<std::chrono::milliseconds> limit;
        /// How long the wait lasts before it is said, once, which copy
        /// (process id) it waits for.
        std::chrono::milliseconds sayAfter = quitWaitSaidAfter;
        /// Where that line goes, and the line when a stop ends the wait;
        /// called on the claiming thread. Nothing is said without one.
        std::function<void(const std::string& line)> say;
        /// A descriptor that becomes readable when this start is asked to
        /// stop; the wait then ends and `claim` returns none. -1: none.
        int stop = -1;
    };

    /// The socket's folder: "<name>" inside $XDG_RUNTIME_DIR, or, when the
    /// session has no runtime folder, "<name>-runtime" in the person's own
    /// cache folder ($XDG_CACHE_HOME, else ~/.cache): a shared temporary
    /// folder would let another user take the name first.
    [[nodiscard]] static std::filesystem::path defaultFolder(std::string_view name);

    /// Becomes the running copy, or hands the arguments to the one already
    /// running. Returns the running copy's channel (not yet serving: call
    /// `serve`), or none when this process should exit: the running copy
    /// took the arguments, or a stop ended the wait for a quitting one.
    /// Creates the folder user-only (0700), any missing parent too, and the
    /// socket 0600; throws ZorvimateError with a sentence when the folder or
    /// socket belongs to someone else or is open to others, when nothing can
    /// be bound, or when the running copy did not take the hand-off or did
    /// not answer within `wait` (tests shorten it). A copy
    /// that is quitting is waited for until it has gone (it ends what is in
    /// flight and goes within seconds), and then this start becomes the
    /// running copy; `quit` says how it waits. A start that waits holds
    /// nothing of the folder's meanwhile.
    [[nodiscard]] static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& folder,
                                                               const std::vector<std::string>& arguments,
                                                               std::chrono::milliseconds wait,
                                                               const QuitWait& quit);
    /// The same, waiting for a quitting copy as QuitWait does by default.
    [[nodiscard]] static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& folder,
                                                               const std::vector<std::string>& arguments,
                                                               std::chrono::milliseconds wait = handOverWait);

    /// Stops serving and, as the copy that owns them, removes the socket and
    /// the lock file, and then the folder when nothing else is in it, so a
    /// clean quit leaves nothing behind.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// Starts answering later starts on a thread of its own. Hand-offs that
    /// arrived since `claim` wait in the socket's queue until then. Call once.
    /// `deadline` is how long one later start may take to send (tests shorten it).
    void serve(Handlers handlers, std::chrono::milliseconds deadline = handOffDeadline);

    /// This copy is on its way out: from now on a later start is told so
    /// instead of handing over to a main loop that will not run again, and
    /// waits for this copy to go. Safe from any thread.
    void quitting() { quitting_.store(true); }
    /// Counts as quitting also from when `flag` is set: a flag a signal
    /// handler sets the moment a stop request arrives, before any thread has
    /// acted on it, so that a start made meanwhile is not handed to a main
    /// loop about to end. The flag must outlive this object; call before `serve`.
    void quittingFrom(const std::atomic<bool>& flag) { quittingFlag_ = &flag; }

    /// Logs a line about a hand-off that was taken and then dropped by whoever
    /// it went to (a sign-in address while no sign-in waits), under the same
    /// per-minute budget as the socket's own drops: a flood of them cannot
    /// push the log's history out through rotation. Safe from any thread.
    void logDropped(const std::string& line);

    [[nodiscard]] const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    /// Which dropped hand-offs are logged one by one, and how many of the
    /// current minute's went without a line of their own.
    class DropBudget {
    public:
        /// The lines one more drop at `now` logs: the past minute's count
        /// when that minute is over, and the line itself while this minute's
        /// budget lasts.
        [[nodiscard]] std::vector<std::string> drop(const std::string& line, std::chrono::steady_clock::time_point now);
        /// When the current minute's count is due, if there is one to log.
        [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> due() const;
        /// The minute's count line, if any, and starts a new minute.
        [[nodiscard]] std::optional<std::string> flush(std::chrono::steady_clock::time_point now);

    private:
        int logged_ = 0;
        long unlogged_ = 0;
        std::chrono::steady_clock::time_point windowEnd_{};
    };

    SingleInstance(std::filesystem::path folder, int listenFd);
    void acceptLoop(std::chrono::milliseconds deadline);
    /// Logs one drop under the budget. True when it started the minute's count.
    bool drop(const std::string& line);
    /// Logs the minute's count when it is due by `now` (any count at all when `always`).
    void flushDrops(std::chrono::steady_clock::time_point now, bool always);

    std::filesystem::path folder_;
    std::filesystem::path socketPath_;
    int listenFd_ = -1;
    /// The socket file this copy bound, so it removes only its own.
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    /// The folder this copy checked, so it removes only that one.
    dev_t folderDevice_ = 0;
    ino_t folderInode_ = 0;
    int stopPipe_[2] = {-1, -1};
    /// Wakes the listening thread to look at the drop budget's due time
    /// again, after another thread started a count.
    int wakeFd_ = -1;
    Handlers handlers_;
    std::atomic<bool> quitting_{false};
    const std::atomic<bool>* quittingFlag_ = nullptr;
    // Guards the budget: the listening thread and `logDropped`'s callers share it.
    std::mutex dropsMutex_;
    DropBudget drops_;
    std::thread thread_;
};

}  // namespace zorvimate
