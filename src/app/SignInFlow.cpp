#include "app/SignInFlow.hpp"

#include <future>

#include "app/WorkerHop.hpp"
#include "core/accounts/OAuth.hpp"
#include "core/accounts/PKCE.hpp"
#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"

namespace zorvimate {

struct SignInFlow::Pending {
    std::string verifier;
    std::string state;
    std::string scheme;
    std::function<void(CodeResult)> done;
    /// Lives as long as this wait: a browser's late failure finds it gone
    /// once the wait has ended, and leaves a later sign-in alone.
    std::shared_ptr<const bool> ticket = std::make_shared<const bool>(true);
};

// A worker thread's wait for the browser: it blocks on `promise`, which is
// fulfilled once, by the wait on the main thread or by closing the flow.
struct SignInFlow::BlockedWait {
    std::promise<CodeResult> promise;
    bool settled = false;
};

namespace {

CodeResult failure(const std::string& code, const std::string& detail) {
    return {std::nullopt, std::make_exception_ptr(OAuthError(code, detail))};
}

CodeResult closedWindow() { return failure("cancelled", "the sign-in window was closed"); }

CodeResult noBrowser() { return failure("no_browser", "the sign-in window could not be opened"); }

}  // namespace

SignInFlow::SignInFlow(Dispatcher& dispatcher, UrlOpener& browser, SignInWaitWindow& window,
                       std::function<void(const std::string&)> logDrop)
    : dispatcher_(dispatcher), browser_(browser), window_(window), logDrop_(std::move(logDrop)) {}

SignInFlow::~SignInFlow() {
    *alive_ = false;
    releaseBlocked();
}

void SignInFlow::signIn(OAuthTokenProvider& provider, std::function<void(SignInResult)> done) {
    Dispatcher& dispatcher = dispatcher_;
    awaitCode(provider.config(), [&dispatcher, alive = alive_, provider = &provider,
                                  done = std::move(done)](CodeResult answer) mutable {
        if (answer.error) return done({std::nullopt, answer.error});
        // The exchange blocks on the network: it runs on the worker.
        auto result = std::make_shared<SignInResult>();
        workerThenMain(
            dispatcher, alive,
            [provider, result, code = std::move(*answer.code)] {
                result->tokens = provider->completeSignIn(code.code, code.verifier);
            },
            [result, done = std::move(done)](std::exception_ptr error) {
                result->error = error;
                done(std::move(*result));
            });
    });
}

void SignInFlow::awaitCode(const OAuthConfig& config, std::function<void(CodeResult)> done) {
    if (closed()) return done(closedWindow());
    if (pending_) finish(failure("cancelled", "a new sign-in took its place"));

    auto pending = std::make_unique<Pending>();
    pending->verifier = PKCE::verifier();
    pending->state = PKCE::state();
    pending->scheme = asciiLowered(config.callbackScheme());
    pending->done = std::move(done);
    const std::string address = OAuth::authorizeURL(config, pending->state, PKCE::challenge(pending->verifier));
    pending_ = std::move(pending);

    window_.show([this, alive = alive_, pending = pending_.get()] {
        // A Cancel that arrives after this sign-in ended belongs to nobody.
        if (*alive && pending_.get() == pending) cancel();
    });
    // The browser may take its time, or run until the person closes it: the
    // wait goes on meanwhile, and a browser that fails soon after starting
    // ends it later, as one that could not start ends it now.
    const auto noBrowserFor = [this, ticket = std::weak_ptr<const bool>(pending_->ticket)] {
        const auto held = ticket.lock();
        if (held && pending_ && pending_->ticket == held) finish(noBrowser());
    };
    if (!browser_.openWatched(address, noBrowserFor)) noBrowserFor();
}

CodeResult SignInFlow::awaitCodeBlocking(const OAuthConfig& config) {
    auto wait = std::make_shared<BlockedWait>();
    auto answer = wait->promise.get_future();
    {
        // Checked and registered under one lock: a close that comes after
        // this finds the wait and ends it, one before it is seen here.
        std::lock_guard lock(blockedMutex_);
        if (closed_) return closedWindow();
        blocked_.push_back(wait);
    }
    dispatcher_.postToMain([this, alive = alive_, config, wait] {
        if (!*alive) return;
        {
            std::lock_guard lock(blockedMutex_);
            if (wait->settled) return;
        }
        awaitCode(config, [this, wait](CodeResult result) { settle(wait, std::move(result)); });
    });
    return answer.get();
}

void SignInFlow::cancel() {
    if (pending_) finish(closedWindow());
}

void SignInFlow::close() {
    cancel();
    releaseBlocked();
}

void SignInFlow::releaseBlocked() {
    std::vector<std::shared_ptr<BlockedWait>> left;
    {
        std::lock_guard lock(blockedMutex_);
        closed_ = true;
        left.swap(blocked_);
    }
    for (const auto& wait : left) settle(wait, closedWindow());
}

bool SignInFlow::closed() {
    std::lock_guard lock(blockedMutex_);
    return closed_;
}

void SignInFlow::settle(const std::shared_ptr<BlockedWait>& wait, CodeResult result) {
    std::lock_guard lock(blockedMutex_);
    if (wait->settled) return;
    wait->settled = true;
    std::erase(blocked_, wait);
    wait->promise.set_value(std::move(result));
}

void SignInFlow::accept(const std::string& address) {
    if (!pending_) return drop("no sign-in is waiting");
    if (address.size() > maxCallbackBytes) return drop("it is longer than 8 KiB");
    const auto colon = address.find(':');
    // Schemes are case-insensitive, and some desktops lower them on the way.
    if (colon == std::string::npos || asciiLowered(std::string_view(address).substr(0, colon)) != pending_->scheme) {
        return drop("it is not an address of the waiting sign-in");
    }

    CodeResult result;
    try {
        result.code = AuthorizationCode{OAuth::parseCallback(address, pending_->state), pending_->verifier};
    } catch (const OAuthError& error) {
        // Any local program can open an address of our scheme: one without
        // the waiting sign-in's state is a stranger's and must not end the
        // wait, or the real reply that follows finds nobody waiting.
        if (error.code() == "state_mismatch") return drop("it does not carry the waiting sign-in's state");
        result.error = std::current_exception();
    } catch (...) {
        result.error = std::current_exception();
    }
    finish(std::move(result));
}

void SignInFlow::drop(std::string_view why) {
    const std::string line = "Dropped a sign-in address handed over by a later start: " + std::string(why) + ".";
    if (logDrop_) return logDrop_(line);
    CoreLog::log(line);
}

void SignInFlow::finish(CodeResult result) {
    auto pending = std::move(pending_);
    window_.hide();
    pending->done(std::move(result));
}

}  // namespace zorvimate
