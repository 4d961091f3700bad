#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/MainLoop.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "platform/SingleInstance.hpp"
#include "support/SecretServiceAvailable.hpp"

namespace zorvimate::test {
namespace {

// A journey ends in well under a second; this only bounds a broken build.
constexpr double journeyDeadlineSeconds = 45;

/// Starts the built program with the address, as the desktop starts it for a
/// redirect, in an environment of its own: home, data and runtime folders
/// under `root`, no display and no session bus. A start that failed to hand
/// over would run there, never on the person's own data. Answers its pid.
pid_t startProgram(const std::filesystem::path& root, const std::filesystem::path& runtime,
                   const std::string& address) {
    const auto home = root / "home";
    std::vector<std::string> environment{
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "share").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_STATE_HOME=" + (home / "state").string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "ZORVIMATE_HOME=" + (home / "data").string(),
        "QT_QPA_PLATFORM=offscreen",
        "PATH=/usr/bin:/bin",
    };
    // The sanitizers' settings of this run hold for the program too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = ZORVIMATE_PROGRAM;
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

/// Polls the program from the main loop until it has ended; `ended` gets its
/// exit status, -1 when a signal ended it.
void watchProgram(MainLoop& loop, pid_t pid, std::function<void(int)> ended) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return ended(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    if (done < 0 && errno != EINTR) return ended(-1);
    (void)loop.afterOnMain(0.01, [&loop, pid, ended = std::move(ended)] { watchProgram(loop, pid, ended); });
}

/// How one journey ended.
struct Journey {
    bool signInEnded = false;
    std::optional<std::string> errorCode;
    std::string errorText;
    std::optional<int> programStatus;
};

// The whole journey with real threads and the real program: the model on a
// main loop with its worker, the running copy's socket where the program
// looks for it, the program started a second time with the browser's
// redirect, the fake sign-in service and the private Secret Service.
class SignInJourneyTest : public AccountsFixture {
protected:
    /// Signs in to Outlook; each address of `handedOver(redirect)` goes to a
    /// later start of the program, one after the other.
    Journey journey(KeychainStore& secrets,
                    const std::function<std::vector<std::string>(const std::string&)>& handedOver) {
        Journey result;
        MainLoop loop;
        startWith(loop, prompter, secrets);
        SignInFlow journeyFlow(loop, browser, window);
        model->setSignInFlow(&journeyFlow);

        // The running copy's socket, in the folder the program computes from
        // the runtime folder it is given.
        const auto runtime = dir.path() / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        auto running = SingleInstance::claim(runtime / product.name, {});
        if (!running) {
            ADD_FAILURE() << "another copy holds the test's socket";
            return result;
        }
        running->serve({[&](const std::string& address) {
                            loop.postToMain([&journeyFlow, address] { journeyFlow.accept(address); });
                        },
                        {}});

        const auto quitWhenDone = [&] {
            if (result.signInEnded && result.programStatus) loop.quit();
        };
        pid_t program = -1;
        std::vector<std::string> handOffs;
        std::function<void(std::size_t)> startNext = [&](std::size_t index) {
            program = startProgram(dir.path(), runtime, handOffs[index]);
            if (program < 0) {
                ADD_FAILURE() << "could not start " << ZORVIMATE_PROGRAM;
                result.programStatus = -1;
                return;
            }
            watchProgram(loop, program, [&, index](int status) {
                if (status == 0 && index + 1 < handOffs.size()) return startNext(index + 1);
                result.programStatus = status;
                quitWhenDone();
            });
        };
        browser.signIn = true;
        browser.onRedirect = [&](const std::string& address) {
            handOffs = handedOver(address);
            startNext(0);
        };
        loop.postToMain([&] {
            model->accounts().signIn(Providers::outlook, [&](std::exception_ptr error) {
                result.signInEnded = true;
                if (error) {
                    try {
                        std::rethrow_exception(error);
                    } catch (const OAuthError& e) {
                        result.errorCode = e.code();
                        result.errorText = e.what();
                    } catch (const std::exception& e) {
                        result.errorCode = "other";
                        result.errorText = e.what();
                    }
                }
                quitWhenDone();
            });
        });
        const auto deadline = loop.afterOnMain(journeyDeadlineSeconds, [&] { loop.quit(); });
        loop.run();
        deadline->cancel();
        if (program > 0 && !result.programStatus) {
            ADD_FAILURE() << "the second start had not ended by the deadline";
            ::kill(program, SIGKILL);
            int status = 0;
            while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // Nothing of the model may outlive the loop it runs on, and no worker
        // task (an offer of e-mail after the sign-in, say) may outlive the model.
        running.reset();
        journeyFlow.close();
        loop.stopWorker();
        model.reset();
        return result;
    }
};

TEST_F(SignInJourneyTest, TheRedirectReachesTheRunningCopyThroughASecondStartOfTheProgram) {
    if (!secretServiceAvailable()) GTEST_SKIP() << "needs the private Secret Service (scripts/with-keyring.sh)";
    SecretServiceKeychainStore secrets;
    fake.setAccount(FakeIssuer::microsoft, "journey@example.test");
    // No sync is wanted after a sign-in: the journey ends with it.
    settings().set("SyncOutlook", "0");

    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const std::string&)> handedOver;
        int strangersDropped;
    };
    const Case cases[] = {
        {"the browser's redirect", [](const std::string& redirect) { return std::vector<std::string>{redirect}; },
         0},
        // The program passes the address on as it came: the running copy's
        // state check drops a forged one before any exchange, and the
        // sign-in waits on for the real one.
        {"a redirect with another state, then the browser's",
         [](const std::string& redirect) {
             return std::vector<std::string>{
                 std::regex_replace(redirect, std::regex("state=[^&]*"), "state=forged"), redirect};
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeychainTokenStore(secrets, "outlook").clear();
        fake.clearRequests();
        const std::string dropped = "it does not carry the waiting sign-in's state";
        const int droppedBefore = logged(dropped);
        const Journey ended = journey(secrets, c.handedOver);

        ASSERT_TRUE(ended.signInEnded);
        EXPECT_EQ(ended.programStatus, 0);
        EXPECT_EQ(ended.errorCode, std::nullopt) << ended.errorText;
        EXPECT_EQ(logged(dropped) - droppedBefore, c.strangersDropped);
        // The later starts handed over and left before they made a data folder.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "home" / "data"));
        const auto stored = KeychainTokenStore(secrets, "outlook").load();
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->account, "journey@example.test");
        EXPECT_TRUE(stored->refreshToken.has_value());
        EXPECT_EQ(requestsTo("/token"), 1);
        ASSERT_TRUE(browser.redirect.has_value());
        const std::string code = std::regex_replace(*browser.redirect, std::regex(".*code=([^&]*).*"), "$1");
        for (const auto& line : logLines()) EXPECT_EQ(line.find(code), std::string::npos) << line;
    }
    KeychainTokenStore(secrets, "outlook").clear();
}

}  // namespace
}  // namespace zorvimate::test
