#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Ports.hpp"
#include "core/accounts/OAuthTokenProvider.hpp"
#include "core/accounts/TokenSet.hpp"

namespace zorvimate {

/// The small window that stands for the sign-in while it happens in the
/// person's browser: it says "Waiting for you to sign in in your browser…"
/// and offers "Cancel". Main thread only.
class SignInWaitWindow {
public:
    virtual ~SignInWaitWindow() = default;
    /// Shows the window in front; `onCancel` runs once when the person presses
    /// Cancel or closes it (not after `hide`).
    virtual void show(std::function<void()> onCancel) = 0;
    virtual void hide() = 0;
};

/// How one sign-in ended: the tokens the provider stored, or the error
/// (OAuthError, SignInRequiredError, or what the exchange threw).
struct SignInResult {
    std::optional<TokenSet> tokens;
    std::exception_ptr error;
};

/// The browser's answer to a sign-in, checked: the code to trade for tokens
/// with the verifier it was asked with.
struct AuthorizationCode {
    std::string code;
    std::string verifier;
};

/// How the wait for the browser ended: the code, or the error.
struct CodeResult {
    std::optional<AuthorizationCode> code;
    std::exception_ptr error;
};

/// One interactive OAuth sign-in with PKCE at a time, through the person's
/// default browser: opens the authorization address there, waits for the
/// browser to hand the redirect back (a later start of the program passes it
/// on, see `accept`), checks it and lets the provider trade the code for
/// tokens on the worker thread. Main thread only, except `awaitCodeBlocking`;
/// results arrive on the main thread.
class SignInFlow {
public:
    static constexpr std::string_view waitingText = "Waiting for you to sign in in your browser\u2026";
    static constexpr std::string_view cancelButton = "Cancel";
    /// The longest redirect address taken, in bytes.
    static constexpr std::size_t maxCallbackBytes = 8 * 1024;

    /// The ports must outlive the flow. `logDrop` writes the line about a
    /// dropped address (the log itself when none is given); the program
    /// hands it to the running copy's budget for dropped hand-offs, so a
    /// flood of addresses cannot wipe the log.
    SignInFlow(Dispatcher& dispatcher, UrlOpener& browser, SignInWaitWindow& window,
               std::function<void(const std::string&)> logDrop = {});
    /// Lets every worker blocked in `awaitCodeBlocking` go (as cancelled);
    /// a waiting sign-in's `done` is not called.
    ~SignInFlow();
    SignInFlow(const SignInFlow&) = delete;
    SignInFlow& operator=(const SignInFlow&) = delete;

    /// Starts a sign-in for the provider, ending one that still waits as
    /// cancelled. `done` runs once on the main thread. The provider must live
    /// until then.
    void signIn(OAuthTokenProvider& provider, std::function<void(SignInResult)> done);
    /// The same up to the checked redirect, without the exchange: for a
    /// caller that trades the code on a thread of its own.
    void awaitCode(const OAuthConfig& config, std::function<void(CodeResult)> done);
    /// `awaitCode` for a worker thread: runs the wait on the main thread and
    /// blocks the calling thread until it ends. Once the flow is closed it
    /// ends at once as cancelled, so a worker never waits on a main loop that
    /// has stopped. Never call it on the main thread.
    [[nodiscard]] CodeResult awaitCodeBlocking(const OAuthConfig& config);
    /// Takes a redirect address handed over by a later start. Only an address
    /// of the waiting sign-in's callback scheme that carries its state is
    /// taken; anything else, or anything while no sign-in waits, is dropped
    /// with one line to `logDrop` that never shows the address's query, and
    /// the sign-in keeps waiting.
    void accept(const std::string& address);
    /// Ends the waiting sign-in as cancelled, as the window's Cancel does.
    void cancel();
    /// For shutdown: ends the waiting sign-in and every later one as
    /// cancelled, and lets go of the workers blocked in `awaitCodeBlocking`.
    void close();
    [[nodiscard]] bool waiting() const { return pending_ != nullptr; }

private:
    struct Pending;
    struct BlockedWait;
    void finish(CodeResult result);
    void drop(std::string_view why);
    [[nodiscard]] bool closed();
    /// Closes the flow to worker waits and ends the ones blocked now.
    void releaseBlocked();
    /// Ends a blocked worker's wait with the result, unless it has ended already.
    void settle(const std::shared_ptr<BlockedWait>& wait, CodeResult result);

    Dispatcher& dispatcher_;
    UrlOpener& browser_;
    SignInWaitWindow& window_;
    std::function<void(const std::string&)> logDrop_;
    std::unique_ptr<Pending> pending_;
    /// Set while the flow lives; exchanges that finish later check it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Guards what worker threads touch: the closed flag and the blocked waits.
    std::mutex blockedMutex_;
    bool closed_ = false;
    std::vector<std::shared_ptr<BlockedWait>> blocked_;
};

}  // namespace zorvimate
