#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/MainLoop.hpp"
#include "core/accounts/OAuth.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FileLog.hpp"
#include "platform/SingleInstance.hpp"
#include "platform/XdgUrlOpener.hpp"
#include "support/ChildProcess.hpp"
#include "support/LogCapture.hpp"

namespace zorvimate::test {
namespace {

/// What one sign-in ended with: nothing yet, success, or the error's code and detail.
struct Ending {
    bool ended = false;
    std::optional<std::string> code;
    std::string detail;
    std::string text;
};

std::function<void(std::exception_ptr)> into(Ending& ending) {
    return [&ending](std::exception_ptr error) {
        ending.ended = true;
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const OAuthError& e) {
            ending.code = e.code();
            ending.detail = e.detail();
            ending.text = e.what();
        } catch (const std::exception& e) {
            ending.code = "other";
            ending.text = e.what();
        }
    };
}

std::string withState(const std::string& address, const std::string& state) {
    return std::regex_replace(address, std::regex("state=[^&]*"), "state=" + state);
}

class SignInFlowTest : public AccountsFixture {
protected:
    SignInFlowTest() {
        startWithFlow();
        fake.setAccount(FakeIssuer::microsoft, "Ada@Example.test");
    }

    /// Starts an Outlook sign-in whose redirect the test hands back itself.
    Ending& begin() {
        browser.onRedirect = nullptr;
        browser.signIn = true;
        model->accounts().signIn(Providers::outlook, into(ending));
        dispatcher.runUntilIdle();
        EXPECT_TRUE(browser.redirect.has_value());
        return ending;
    }

    [[nodiscard]] std::optional<TokenSet> stored() { return KeychainTokenStore(keychain, "outlook").load(); }

    Ending ending;
};

TEST_F(SignInFlowTest, TheBrowsersRedirectIsExchangedAndTheTokensStored) {
    browser.signIn = true;
    model->accounts().signIn(Providers::outlook, into(ending));
    EXPECT_TRUE(window.visible);
    dispatcher.runUntilIdle();

    ASSERT_TRUE(ending.ended);
    EXPECT_EQ(ending.code, std::nullopt) << ending.text;
    EXPECT_FALSE(window.visible);
    ASSERT_TRUE(stored().has_value());
    EXPECT_EQ(stored()->account, "Ada@Example.test");
    EXPECT_EQ(logged("Outlook: signed in as Ada@Example.test."), 1);
    // The redirect address goes to the token endpoint exactly as the
    // authorization address carried it.
    int exchanges = 0;
    for (const auto& request : fake.requests()) {
        if (request.path.find("/token") == std::string::npos) continue;
        ++exchanges;
        EXPECT_NE(request.body.find("redirect_uri=msauth.com.example.zorvimate%3A%2F%2Fauth"), std::string::npos)
            << request.body;
        EXPECT_NE(request.body.find("code_verifier="), std::string::npos);
    }
    EXPECT_EQ(exchanges, 1);
}

TEST_F(SignInFlowTest, ARefusedRedirectExchangesNothingAndKeepsTheOldSignIn) {
    storeSignIn(FakeIssuer::microsoft, "old@example.test", "outlook");
    struct Case {
        const char* name;
        std::function<std::string(const std::string& redirect)> address;
        const char* code;
        const char* detail;
    };
    const Case cases[] = {
        {"the provider's refusal",
         [](const std::string& r) {
             const std::string state = std::regex_replace(r, std::regex(".*state=([^&]*).*"), "$1");
             return "msauth.com.example.zorvimate://auth?error=access_denied&error_description=The%20user%20declined&state=" +
                    state;
         },
         "access_denied", "The user declined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ending = {};
        begin();
        fake.clearRequests();
        flow.accept(c.address(*browser.redirect));
        dispatcher.runUntilIdle();
        ASSERT_TRUE(ending.ended);
        EXPECT_EQ(ending.code, c.code);
        EXPECT_EQ(ending.detail, c.detail);
        EXPECT_EQ(requestsTo("/token"), 0);
        EXPECT_EQ(stored()->account, "old@example.test");
        EXPECT_FALSE(window.visible);
    }
}

TEST_F(SignInFlowTest, AddressesThatAreNotTheWaitingSignInsAreDroppedWithoutTheirQuery) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& redirect)> address;
        bool waiting;
        const char* why;
    };
    const Case cases[] = {
        {"another scheme", [](const std::string& r) { return "https" + r.substr(r.find(':')); }, true,
         "it is not an address of the waiting sign-in"},
        {"longer than 8 KiB",
         [](const std::string& r) { return r + "&pad=" + std::string(SignInFlow::maxCallbackBytes, 'p'); }, true,
         "it is longer than 8 KiB"},
        {"another state", [](const std::string& r) { return withState(r, "forged"); }, true,
         "it does not carry the waiting sign-in's state"},
        {"no state", [](const std::string& r) { return std::regex_replace(r, std::regex("state=[^&]*&?"), ""); },
         true, "it does not carry the waiting sign-in's state"},
        {"a forged refusal",
         [](const std::string& r) { return r.substr(0, r.find('?')) + "?error=access_denied&state=forged"; }, true,
         "it does not carry the waiting sign-in's state"},
        {"nothing waits", [](const std::string& r) { return r; }, false, "no sign-in is waiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ending = {};
        begin();
        const std::string redirect = *browser.redirect;
        if (!c.waiting) flow.cancel();
        const int before = logged(c.why);
        flow.accept(c.address(redirect));
        dispatcher.runUntilIdle();
        EXPECT_EQ(logged(c.why), before + 1);
        EXPECT_EQ(flow.waiting(), c.waiting);
        EXPECT_EQ(ending.ended, !c.waiting);
        if (c.waiting) flow.cancel();
    }
    const std::string code = std::regex_replace(*browser.redirect, std::regex(".*code=([^&]*).*"), "$1");
    for (const auto& line : logLines()) {
        EXPECT_EQ(line.find(code), std::string::npos) << line;
        EXPECT_EQ(line.find("pppp"), std::string::npos) << line;
    }
    EXPECT_EQ(requestsTo("/token"), 0);
}

TEST_F(SignInFlowTest, AForgedReplyLeavesTheSignInWaitingForTheRealOne) {
    begin();
    const std::string redirect = *browser.redirect;
    flow.accept(withState(redirect, "forged"));
    dispatcher.runUntilIdle();
    EXPECT_FALSE(ending.ended);
    EXPECT_TRUE(window.visible);

    flow.accept(redirect);
    dispatcher.runUntilIdle();
    ASSERT_TRUE(ending.ended);
    EXPECT_EQ(ending.code, std::nullopt) << ending.text;
    ASSERT_TRUE(stored().has_value());
    EXPECT_EQ(stored()->account, "Ada@Example.test");
    EXPECT_EQ(requestsTo("/token"), 1);
}

TEST_F(SignInFlowTest, AWaitEndsAsCancelledOrWithoutABrowser) {
    struct Case {
        const char* name;
        bool browserRefuses;
        std::function<void()> then;
        const char* code;
        const char* detail;
    };
    const Case cases[] = {
        {"Cancel in the window", false, [this] { window.cancel(); }, "cancelled",
         "the sign-in window was closed"},
        {"a second sign-in", false,
         [this] { model->accounts().signIn(Providers::google, [](std::exception_ptr) {}); },
         "cancelled", "a new sign-in took its place"},
        {"no browser opens", true, [] {}, "no_browser", "the sign-in window could not be opened"},
        // The opener does not wait for the browser; its failure soon after
        // starting comes a little later and ends the wait the same way.
        {"the browser fails soon after starting", false,
         [this] {
             ASSERT_TRUE(browser.failLater) << "the flow did not ask to hear of a late failure";
             browser.failLater();
         },
         "no_browser",
         "the sign-in window could not be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flow.cancel();
        ending = {};
        browser.refuse = c.browserRefuses;
        model->accounts().signIn(Providers::outlook, into(ending));
        c.then();
        dispatcher.runUntilIdle();
        ASSERT_TRUE(ending.ended);
        EXPECT_EQ(ending.code, c.code);
        EXPECT_EQ(ending.detail, c.detail);
    }
    EXPECT_EQ(requestsTo("/token"), 0);
}

TEST_F(SignInFlowTest, ABrowserFailingAfterItsSignInEndedLeavesTheNextOneWaiting) {
    model->accounts().signIn(Providers::outlook, into(ending));
    const auto firstBrowserFails = browser.failLater;
    ASSERT_TRUE(firstBrowserFails) << "the flow did not ask to hear of a late failure";
    window.cancel();
    dispatcher.runUntilIdle();
    ASSERT_EQ(ending.code, "cancelled");

    Ending next;
    model->accounts().signIn(Providers::outlook, into(next));
    dispatcher.runUntilIdle();
    firstBrowserFails();
    dispatcher.runUntilIdle();
    EXPECT_FALSE(next.ended);
    EXPECT_TRUE(flow.waiting());
    EXPECT_TRUE(window.visible);

    browser.failLater();
    dispatcher.runUntilIdle();
    ASSERT_TRUE(next.ended);
    EXPECT_EQ(next.code, "no_browser");
    EXPECT_FALSE(window.visible);
}

TEST_F(SignInFlowTest, ClosingEndsTheWaitingSignInAndEveryLaterOneAtOnce) {
    model->accounts().signIn(Providers::outlook, into(ending));
    flow.close();
    dispatcher.runUntilIdle();
    ASSERT_TRUE(ending.ended);
    EXPECT_EQ(ending.code, "cancelled");
    EXPECT_FALSE(window.visible);

    // A program that is stopping opens no browser and waits for nobody.
    const auto opened = browser.opened.size();
    const int shown = window.shown;
    ending = {};
    model->accounts().signIn(Providers::google, into(ending));
    dispatcher.runUntilIdle();
    ASSERT_TRUE(ending.ended);
    EXPECT_EQ(ending.code, "cancelled");
    EXPECT_EQ(ending.detail, "the sign-in window was closed");
    EXPECT_EQ(browser.opened.size(), opened);
    EXPECT_EQ(window.shown, shown);
}

TEST_F(SignInFlowTest, ARefusingTokenEndpointLeavesTheAccountSignedOutWithASentence) {
    struct Case {
        const char* name;
        FakeFault fault;
    };
    const Case cases[] = {
        {"refused", FakeFault::reply("POST", "/token$", 400, 1)},
        {"not JSON", [] {
             FakeFault f = FakeFault::reply("POST", "/token$", 200, 1);
             f.body = "<html>sign-in service</html>";
             f.headers = {{"Content-Type", "text/html"}};
             return f;
         }()},
        {"connection lost", [] {
             FakeFault f;
             f.method = "POST";
             f.path = "/token$";
             f.drop = true;
             return f;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearFaults();
        fake.addFault(c.fault);
        ending = {};
        begin();
        flow.accept(*browser.redirect);
        dispatcher.runUntilIdle();
        ASSERT_TRUE(ending.ended);
        EXPECT_TRUE(ending.code.has_value());
        EXPECT_FALSE(ending.text.empty());
        EXPECT_FALSE(stored().has_value());
        const std::string code = std::regex_replace(*browser.redirect, std::regex(".*code=([^&]*).*"), "$1");
        EXPECT_EQ(ending.text.find(code), std::string::npos) << ending.text;
    }
}

/// A browser that opens nothing: no sign-in is ever started here.
class IdleBrowser final : public UrlOpener {
public:
    bool open(const std::string&) override { return true; }
};

// The program's own wiring with real threads: the running copy's socket, a
// later start for each address, the flow on a main loop and the log file.
// Another program of the person can hand over well-formed addresses as fast
// as it likes while no sign-in waits; they must not rotate the start line out.
TEST(SignInFlowHandOffTest, AFloodOfAddressesNoSignInWaitsForLeavesTheStartLineInTheLog) {
    TempDir dir;
    const auto logFile = dir / "zorvimate.log";
    // A log in use for a while: there is little room left before it rotates,
    // so a few dozen lines too many move the start line out of it.
    const std::string filler(99, '.');
    std::string earlier;
    while (earlier.size() + 100 < FileLog::rotationSize - 4096) earlier += filler + "\n";
    writeFile(logFile, earlier);
    SystemClock clock;
    auto log = FileLog::create(logFile, clock);
    log->installAsCoreSink();
    const std::string startLine = "Zorvimate for Linux started (test). Data folder: " + dir.path().string();
    CoreLog::log(startLine);

    MainLoop loop;
    IdleBrowser browser;
    RecordingWaitWindow window;
    const auto folder = dir / "run";
    auto running = SingleInstance::claim(folder, {});
    ASSERT_NE(running, nullptr);
    SignInFlow flow(loop, browser, window, [&running](const std::string& line) { running->logDropped(line); });
    running->serve({[&](const std::string& address) { loop.postToMain([&flow, address] { flow.accept(address); }); },
                    {}});

    constexpr int flood = 1500;
    const auto started = std::chrono::steady_clock::now();
    int refused = 0;
    std::thread starts([&] {
        for (int i = 0; i < flood; ++i) {
            try {
                (void)SingleInstance::claim(
                    folder, {"msauth.com.example.zorvimate://auth?code=secret" + std::to_string(i) + "&state=s"});
            } catch (const std::exception&) {
                ++refused;
            }
        }
        // Each start returned once its address was posted to the flow, so
        // this comes after every one of them.
        loop.postToMain([&loop] { loop.quit(); });
    });
    loop.run();
    starts.join();
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started);
    // A clean quit logs the count of the minute in hand.
    running.reset();
    loop.stopWorker();
    CoreLog::set({});
    EXPECT_EQ(refused, 0);

    EXPECT_FALSE(std::filesystem::exists(dir / "zorvimate.log.old"));
    const std::string text = readFile(logFile);
    EXPECT_NE(text.find(startLine), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // A few lines a minute, the rest counted: together they are the flood.
    long lines = 0;
    long counted = 0;
    const std::regex countLine("Dropped ([0-9]+) more hand-offs from later starts without logging each\\.");
    const auto from = text.find(startLine);
    std::istringstream in(from == std::string::npos ? text : text.substr(from));
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (line.find("Dropped a sign-in address handed over by a later start: no sign-in is waiting.") !=
            std::string::npos) {
            ++lines;
        } else if (std::regex_search(line, match, countLine)) {
            counted += std::stol(match[1]);
        }
    }
    EXPECT_LE(lines, SingleInstance::droppedLinesPerMinute * (minutes.count() + 1));
    EXPECT_EQ(lines + counted, flood);
}

/// How one wait for the browser ended, through the program's own parts.
struct DesktopSignIn {
    std::optional<CodeResult> result;
    /// The browser still ran, and the opener still waited for it, when the wait ended.
    bool browserRanOn = false;
};

/// Waits for the browser's answer to a sign-in with the program's own parts
/// and real threads: the desktop's opener running `browser`, the flow on a
/// main loop, the running copy's socket. Once the browser has written its pid
/// and the address it was sent to into `<browser>.sent`, a later start hands
/// the redirect over, as the desktop does.
DesktopSignIn signInThrough(const std::filesystem::path& browser, double failureWindowSeconds) {
    DesktopSignIn outcome;
    MainLoop loop;
    XdgUrlOpener opener(loop, browser.string(), failureWindowSeconds);
    RecordingWaitWindow window;
    SignInFlow flow(loop, opener, window);
    const auto folder = browser.parent_path() / "run";
    auto running = SingleInstance::claim(folder, {});
    if (!running) {
        ADD_FAILURE() << "another copy holds the test's socket";
        return outcome;
    }
    running->serve({[&](const std::string& address) { loop.postToMain([&flow, address] { flow.accept(address); }); },
                    {}});

    const OAuthConfig config = OAuth::microsoft("client-1", "com.example.zorvimate");
    const auto sent = browser.string() + ".sent";
    pid_t pid = 0;
    std::thread laterStart;
    std::shared_ptr<Cancellable> next;
    std::function<void()> watchBrowser = [&] {
        if (!std::filesystem::exists(sent)) {
            next = loop.afterOnMain(0.005, watchBrowser);
            return;
        }
        std::istringstream in(readFile(sent));
        std::string address;
        in >> pid >> address;
        const std::string state = std::regex_replace(address, std::regex(".*[?&]state=([^&]*).*"), "$1");
        const std::string redirect = config.redirectURI + "?code=c0de&state=" + state;
        laterStart = std::thread([folder, redirect] {
            try {
                (void)SingleInstance::claim(folder, {redirect});
            } catch (const std::exception& error) {
                ADD_FAILURE() << "the later start could not hand over: " << error.what();
            }
        });
    };
    loop.postToMain([&] {
        flow.awaitCode(config, [&](CodeResult result) {
            outcome.result = std::move(result);
            const auto state = pid > 0 ? test::processState(pid) : std::nullopt;
            outcome.browserRanOn = opener.running() == 1 && state && *state != 'Z';
            loop.quit();
        });
        watchBrowser();
    });
    // Only bounds a hang: the wait ends in well under a second.
    auto bound = loop.afterOnMain(60, [&] {
        ADD_FAILURE() << "the wait for the browser had not ended after a minute";
        loop.quit();
    });
    loop.run();
    bound->cancel();
    if (next) next->cancel();

    // The person closes the browser; the opener hears of it.
    if (pid > 0) ::kill(pid, SIGTERM);
    bound = loop.afterOnMain(60, [&] {
        ADD_FAILURE() << "the opener had not heard of the browser's end after a minute";
        loop.quit();
    });
    std::function<void()> watchOpener = [&] {
        if (opener.running() == 0) return loop.quit();
        next = loop.afterOnMain(0.005, watchOpener);
    };
    loop.postToMain(watchOpener);
    loop.run();
    bound->cancel();
    if (next) next->cancel();
    if (laterStart.joinable()) laterStart.join();
    running.reset();
    flow.close();
    loop.stopWorker();
    return outcome;
}

// On a plain window manager the desktop's opener runs the browser in the
// foreground and ends only when the person closes it.
TEST(SignInFlowHandOffTest, ABrowserThatStaysOpenHoldsNeitherTheLoopNorTheHandOff) {
    TempDir dir;
    const auto browser = dir / "browser";
    writeFile(browser, "#!/bin/sh\nprintf '%s %s' \"$$\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.sent\"\n"
                       "exec sleep 30\n");
    chmod(browser.c_str(), 0700);
    const DesktopSignIn ended = signInThrough(browser, XdgUrlOpener::defaultFailureWindowSeconds);
    ASSERT_TRUE(ended.result.has_value());
    ASSERT_FALSE(ended.result->error);
    ASSERT_TRUE(ended.result->code.has_value());
    EXPECT_EQ(ended.result->code->code, "c0de");
    EXPECT_TRUE(ended.browserRanOn) << "the hand-off was taken only once the browser had ended";
}

TEST(SignInFlowHandOffTest, AnOpenerThatFailsAtOnceEndsTheSignInWithoutABrowserAndALogLine) {
    TempDir dir;
    const auto browser = dir / "browser";
    writeFile(browser, "#!/bin/sh\nexit 3\n");
    chmod(browser.c_str(), 0700);
    LogCapture log;
    // A window as long as the test's bound: a busy machine is slow to start
    // even a failing opener.
    const DesktopSignIn ended = signInThrough(browser, 60);
    ASSERT_TRUE(ended.result.has_value());
    ASSERT_TRUE(ended.result->error);
    try {
        std::rethrow_exception(ended.result->error);
    } catch (const OAuthError& error) {
        EXPECT_EQ(error.code(), "no_browser");
        EXPECT_EQ(error.detail(), "the sign-in window could not be opened");
    } catch (...) {
        ADD_FAILURE() << "not an OAuthError";
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Could not open https://login.microsoftonline.com/common/oauth2/"
                                                    "v2.0/authorize: " + browser.string() + " ended with status 3."});
}

}  // namespace
}  // namespace zorvimate::test
