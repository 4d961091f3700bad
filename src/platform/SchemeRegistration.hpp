#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zorvimate {

/// Tells the desktop which program opens a kind of address. Tests replace it.
class SchemeHandlers {
public:
    virtual ~SchemeHandlers() = default;
    /// Makes the desktop entry `desktopFile` ("zorvimate.desktop") the default
    /// for the MIME type ("x-scheme-handler/<scheme>"); false when refused.
    virtual bool setDefault(const std::string& desktopFile, const std::string& mimeType) = 0;
    /// Ends a `setDefault` in flight at once and makes later ones fail at
    /// once: the program is quitting. Safe from any thread.
    virtual void stop() {}
    /// Whether `stop` was called.
    [[nodiscard]] virtual bool stopped() const { return false; }
};

/// `xdg-mime default <desktop file> <MIME type>`, run directly (no shell) in
/// a process group of its own and waited for up to `timeLimit`: the desktop's
/// tools behind it can hang, and past the limit, or at `stop`, the whole
/// group is killed instead of waited for.
class XdgMimeSchemeHandlers final : public SchemeHandlers {
public:
    /// xdg-mime finishes in well under a second; this only bounds one that hangs.
    static constexpr std::chrono::milliseconds defaultTimeLimit{20'000};

    /// `program` is looked up in PATH when it has no slash.
    explicit XdgMimeSchemeHandlers(std::string program = "xdg-mime",
                                   std::chrono::milliseconds timeLimit = defaultTimeLimit);
    ~XdgMimeSchemeHandlers() override;
    XdgMimeSchemeHandlers(const XdgMimeSchemeHandlers&) = delete;
    XdgMimeSchemeHandlers& operator=(const XdgMimeSchemeHandlers&) = delete;

    bool setDefault(const std::string& desktopFile, const std::string& mimeType) override;
    void stop() override;
    [[nodiscard]] bool stopped() const override { return stopped_.load(); }

private:
    std::string program_;
    std::chrono::milliseconds timeLimit_;
    std::atomic<bool> stopped_{false};
    /// Readable once stopped: wakes a wait for xdg-mime at once.
    int stopFd_ = -1;
};

/// Makes the program the desktop's handler of its own sign-in callback
/// schemes, so the browser hands the sign-in's redirect to it. Registers only
/// schemes of a custom kind: a web or file scheme (or anything that is not a
/// plain scheme name) is refused and logged, never registered. Logs each
/// registration that fails; returns whether all of them were made. Once the
/// handlers are stopped, the rest are left out without a line each.
bool registerCallbackSchemes(SchemeHandlers& handlers, const std::string& desktopFile,
                             const std::vector<std::string>& schemes);

/// `registerCallbackSchemes` on a thread of its own: xdg-mime runs the
/// desktop's own tools and may take its time, which must hold neither the
/// windows, the panel icon nor the worker that the syncs need. The destructor
/// stops the handlers (a quit does not wait for the desktop's tools) and then
/// joins the thread. Create, start and destroy it on one thread; `stop` is
/// safe from any thread, also before `start`.
class SchemeRegistration {
public:
    explicit SchemeRegistration(std::shared_ptr<SchemeHandlers> handlers);
    ~SchemeRegistration();
    SchemeRegistration(const SchemeRegistration&) = delete;
    SchemeRegistration& operator=(const SchemeRegistration&) = delete;

    /// Starts the registrations; nothing is started when there are no
    /// schemes. Call at most once.
    void start(std::string desktopFile, std::vector<std::string> schemes);
    /// Ends the registration in flight at once, and any later: the program is quitting.
    void stop();
    /// Waits until every registration has been tried (tests).
    void wait();

private:
    std::shared_ptr<SchemeHandlers> handlers_;
    std::thread thread_;
};

}  // namespace zorvimate
