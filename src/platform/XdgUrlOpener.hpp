#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/Ports.hpp"

namespace zorvimate {

/// Opens an address with the desktop's default handler by running
/// `xdg-open <address>` directly (no shell, the address is one argument),
/// without waiting for it: where xdg-open does not know the desktop it runs
/// the browser in the foreground and ends only when the browser does. A
/// thread of its own waits for each handler to end, so none is left as a
/// zombie. A handler that cannot be started, or that fails within
/// `failureWindowSeconds`, is written to the log; one still running then
/// counts as having opened the address. Main thread only.
class XdgUrlOpener final : public UrlOpener {
public:
    /// How long a handler that fails still counts as not having opened the
    /// address: xdg-open hands an address to a running browser, or finds it
    /// has nothing to open it with, well within this.
    static constexpr double defaultFailureWindowSeconds = 2;

    /// `program` is looked up in PATH when it has no slash. The dispatcher
    /// brings each handler's end back to the main thread; it must outlive
    /// the opener.
    explicit XdgUrlOpener(Dispatcher& dispatcher, std::string program = "xdg-open",
                          double failureWindowSeconds = defaultFailureWindowSeconds);
    /// Returns at once: handlers still running are left to run, and their
    /// ends are no longer reported.
    ~XdgUrlOpener() override;
    XdgUrlOpener(const XdgUrlOpener&) = delete;
    XdgUrlOpener& operator=(const XdgUrlOpener&) = delete;

    bool open(const std::string& address) override;
    bool openWatched(const std::string& address, std::function<void()> failed) override;

    /// How many handlers started here have not ended yet, as far as the main
    /// thread has heard.
    [[nodiscard]] std::size_t running() const { return handlers_.size(); }

private:
    struct Reaped;
    struct Handler {
        std::string shown;               // the address as the log may show it
        std::function<void()> failed;    // empty once the handler counts as opened
        bool counted = false;            // past the failure window
        std::shared_ptr<Cancellable> window;
    };

    void ended(std::uint64_t id, int status, bool known);

    Dispatcher& dispatcher_;
    std::string program_;
    double failureWindowSeconds_;
    std::map<std::uint64_t, Handler> handlers_;
    std::uint64_t nextId_ = 0;
    std::shared_ptr<Reaped> reaped_;
};

}  // namespace zorvimate
