#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AccountsFixture.hpp"
#include "app/MainLoop.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "platform/SingleInstance.hpp"
#include "support/SecretServiceAvailable.hpp"

namespace zorvimate::test {
namespace {

/// Runs the hand-off program as the desktop would start the program for the
/// redirect, and answers its exit status once it has ended.
int handOver(const std::filesystem::path& folder, const std::string& address) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(ZORVIMATE_HANDOFF_CLIENT, ZORVIMATE_HANDOFF_CLIENT, folder.c_str(), address.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The whole journey with real threads: the model on a main loop with its
// worker, the running copy's socket, a second process handing the browser's
// redirect over, the fake sign-in service and the private Secret Service.
class SignInJourneyTest : public AccountsFixture {};

TEST_F(SignInJourneyTest, TheRedirectReachesTheRunningCopyAndTheTokensLandInTheKeyring) {
    if (!secretServiceAvailable()) GTEST_SKIP() << "needs the private Secret Service (scripts/with-keyring.sh)";
    SecretServiceKeychainStore secrets;
    KeychainTokenStore(secrets, "outlook").clear();
    fake.setAccount(FakeIssuer::microsoft, "journey@example.test");
    // No sync is wanted after this sign-in: the test ends with it.
    settings().set("SyncOutlook", "0");

    MainLoop loop;
    startWith(loop, prompter, secrets);
    SignInFlow journeyFlow(loop, browser, window);
    model->setSignInFlow(&journeyFlow);

    const auto folder = dir.path() / "run";
    auto running = SingleInstance::claim(folder, {});
    ASSERT_NE(running, nullptr);
    running->serve({[&](const std::string& address) {
                        loop.postToMain([&journeyFlow, address] { journeyFlow.accept(address); });
                    },
                    {}});
    std::optional<int> handOffStatus;
    browser.signIn = true;
    browser.onRedirect = [&](const std::string& address) { handOffStatus = handOver(folder, address); };

    bool ended = false;
    std::exception_ptr error;
    loop.postToMain([&] {
        model->accounts().signIn(Providers::outlook, [&](std::exception_ptr e) {
            ended = true;
            error = e;
            loop.quit();
        });
    });
    // Only a bound for a broken build: the journey ends on its own long before.
    const auto deadline = loop.afterOnMain(60, [&] { loop.quit(); });
    loop.run();
    deadline->cancel();
    running.reset();
    model.reset();

    ASSERT_TRUE(ended);
    EXPECT_EQ(handOffStatus, 0);
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    const auto stored = KeychainTokenStore(secrets, "outlook").load();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->account, "journey@example.test");
    EXPECT_TRUE(stored->refreshToken.has_value());
    const std::string code = browser.redirect->substr(browser.redirect->find("code=") + 5, 12);
    for (const auto& line : logLines()) EXPECT_EQ(line.find(code), std::string::npos) << line;
    KeychainTokenStore(secrets, "outlook").clear();
}

}  // namespace
}  // namespace zorvimate::test
