#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/MainLoop.hpp"
#include "core/accounts/OAuth.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FileLog.hpp"
#include "platform/SingleInstance.hpp"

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

}  // namespace
}  // namespace zorvimate::test
