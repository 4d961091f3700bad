#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Clock.hpp"
#include "core/base/Uptime.hpp"

namespace zorvimate {

/// A scheduled piece of work that can be called off. Cancelling is idempotent
/// and safe after the work has run.
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

/// How the app model reaches its threads. The model's state lives on the main
/// thread; blocking core work (feed pass, calendar passes, e-mails, listings)
/// runs on the one worker thread and posts its result back with `postToMain`.
/// Production uses the Qt event loop (or a plain main loop when headless);
/// tests use a dispatcher that runs virtual time.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    /// Runs the task on the main thread soon, after what is already queued.
    virtual void postToMain(std::function<void()> task) = 0;
    /// Runs the task on the worker thread, one task at a time, in order.
    virtual void runOnWorker(std::function<void()> task) = 0;
    /// Runs the task on the main thread after the given seconds, unless the
    /// returned handle is cancelled first.
    virtual std::shared_ptr<Cancellable> afterOnMain(double seconds, std::function<void()> task) = 0;
    /// True on the main thread; for assertions.
    [[nodiscard]] virtual bool onMainThread() const = 0;
};

/// Wall time and system uptime, read apart: uptime stands still while the
/// machine is suspended, so a suspend moves wall time only.
class AppClock : public Clock, public Uptime {};

/// The repeating 60-second tick. The handler receives a completion to call
/// when the tick (with any sync it started) is over; the source arms the
/// next tick only after that.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual void start(std::function<void(std::function<void()> done)> onTick) = 0;
};

/// Whether the network is usable. Changes may be reported on any thread;
/// the model moves them to the main thread itself. Starts up (true).
class NetworkMonitor {
public:
    virtual ~NetworkMonitor() = default;
    virtual void start(std::function<void(bool up)> onChange) = 0;
};

/// Reports each wake from system sleep; may call from any thread.
class WakeMonitor {
public:
    virtual ~WakeMonitor() = default;
    virtual void start(std::function<void()> onWake) = 0;
};

/// Keeps the machine from idle sleep from its creation until `release()`.
/// Each holder releases exactly once; a second release does nothing.
class AwakeHold {
public:
    virtual ~AwakeHold() = default;
    virtual void release() = 0;
};

/// Makes keep-awake holds; taking one cannot fail (a refused inhibitor
/// gives a hold that holds nothing).
class AwakeHolds {
public:
    virtual ~AwakeHolds() = default;
    [[nodiscard]] virtual std::unique_ptr<AwakeHold> take(const std::string& reason) = 0;
};

/// One modal question: a title, a message and the buttons, first is default
/// unless `noDefaultButton`.
struct Question {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    /// A long text shown in a scrolling box under the message; empty for none.
    std::string details;
    /// Return presses no button: the person must choose one (the terms).
    bool noDefaultButton = false;
    /// Shown with the desktop's warning sign (a question about stopping).
    bool warning = false;
};

/// An ordinary question: the first button answers Return.
[[nodiscard]] inline Question makeQuestion(std::string title, std::string message, std::vector<std::string> buttons) {
    Question question;
    question.title = std::move(title);
    question.message = std::move(message);
    question.buttons = std::move(buttons);
    return question;
}

/// Modal questions and file choices, answered asynchronously on the main
/// thread. An answer of none means the question was dismissed.
class Prompter {
public:
    virtual ~Prompter() = default;
    /// Answers with the index of the button pressed, or none when dismissed.
    virtual void ask(const Question& question, std::function<void(std::optional<int> button)> answer) = 0;
    /// Asks where to save a file, in a window titled `title`; answers with
    /// the chosen path or none.
    virtual void chooseSavePath(const std::string& title, const std::string& defaultName, const std::string& extension,
                                std::function<void(std::optional<std::string> path)> answer) = 0;
};

/// Starting the program when the person logs in.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    [[nodiscard]] virtual bool isEnabled() const = 0;
    /// Never true on Linux; kept so the approval path has a place.
    [[nodiscard]] virtual bool requiresApproval() const = 0;
    /// Throws ZorvimateError with a sentence when it cannot be changed.
    virtual void setEnabled(bool enabled) = 0;
};

/// The name people know this machine by.
class HostName {
public:
    virtual ~HostName() = default;
    [[nodiscard]] virtual std::string machineName() const = 0;
};

/// Opens an address (https, mailto, a file) with the desktop's default
/// handler, without waiting for it: on some desktops the handler runs the
/// browser in the foreground and lasts as long as the browser. Main thread only.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// Starts the handler and returns at once; false when it could not be started.
    virtual bool open(const std::string& address) = 0;
    /// `open` for a caller that must know whether the address was opened: a
    /// handler that started but fails soon after runs `failed` once, later, on
    /// the main thread; one still running after a short while counts as
    /// having opened it. An opener that knows at once never calls `failed`.
    virtual bool openWatched(const std::string& address, std::function<void()> failed) {
        (void)failed;
        return open(address);
    }
};

/// The version the build carries; a value of none is a missing key.
struct BuildInfo {
    std::optional<std::string> shortVersion;
    std::optional<std::string> buildNumber;
};

/// Everything the app model reaches the outside through. Production passes
/// the Qt and D-Bus implementations, tests pass fakes that run in virtual time.
struct AppPorts {
    Dispatcher& dispatcher;
    AppClock& clock;
    TickSource& ticks;
    NetworkMonitor& network;
    WakeMonitor& wake;
    AwakeHolds& holds;
    Prompter& prompter;
    LoginItem& loginItem;
    HostName& hostName;
    UrlOpener& urlOpener;
    BuildInfo build;
};

}  // namespace zorvimate
