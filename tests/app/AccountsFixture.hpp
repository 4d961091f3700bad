#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppFixture.hpp"
#include "app/SignInFlow.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "core/net/URLSession.hpp"
#include "support/FakeServices.hpp"

namespace zorvimate::test {

/// The client id the fake binds its refresh tokens to.
inline constexpr const char* accountsClientId = "test-client";

/// Stands for the sign-in's waiting window; counts what the flow did with it.
class RecordingWaitWindow final : public SignInWaitWindow {
public:
    void show(std::function<void()> onCancel) override {
        ++shown;
        visible = true;
        cancel = std::move(onCancel);
        if (onShow) onShow();
    }
    void hide() override { visible = false; }
    int shown = 0;
    bool visible = false;
    std::function<void()> cancel;
    /// What the person does once the window is up.
    std::function<void()> onShow;
};

/// The person's browser: records the addresses it was asked to open and, when
/// told to, signs in at once by loading the address from the fake's authorize
/// endpoint and taking the redirect it answers with (never following it).
class FakeBrowser final : public UrlOpener {
public:
    explicit FakeBrowser(const std::filesystem::path& caFile) : session_(URLSessionConfiguration{10, 604'800, caFile}) {}
    bool open(const std::string& address) override { return openWatched(address, {}); }
    bool openWatched(const std::string& address, std::function<void()> failed) override {
        opened.push_back(address);
        if (refuse) return false;
        failLater = std::move(failed);
        if (signIn) {
            HttpRequest request;
            request.url = consent ? consent(address) : address;
            const HttpResponse response = session_.send(request);
            redirect = response.header("Location");
            if (redirect && onRedirect) onRedirect(*redirect);
        }
        return true;
    }
    bool refuse = false;
    bool signIn = false;
    /// Reports that the latest browser started failed soon after, as the
    /// desktop's opener does a little later on the main thread.
    std::function<void()> failLater;
    std::vector<std::string> opened;
    std::optional<std::string> redirect;
    /// What the browser does with the redirect (the desktop starts the program with it).
    std::function<void(const std::string&)> onRedirect;
    /// What the person changes on the provider's consent screen before
    /// agreeing (an unticked box drops its scope from the address).
    std::function<std::string(const std::string&)> consent;

private:
    URLSession session_;
};

/// The app model over the fake cloud services: the calendar and mail APIs,
/// the token and authorize endpoints, with a browser sign-in flow installed.
class AccountsFixture : public AppFixture {
protected:
    AccountsFixture() {
        product.entraClientId = accountsClientId;
        product.googleClientId = accountsClientId;
        product.bundleId = "com.example.zorvimate";
    }

    /// Starts the model with the flow installed; the browser hands the
    /// redirect back to the flow on the main thread, as a later start would.
    void startWithFlow() {
        startWith(dispatcher, prompter, keychain);
        model->setSignInFlow(&flow);
        browser.onRedirect = [this](const std::string& address) {
            dispatcher.postToMain([this, address] { flow.accept(address); });
        };
    }

    /// Starts the model with other ports than the fixture's own (a real main
    /// loop, a prompter that answers, the real keyring).
    void startWith(Dispatcher& loop, Prompter& asker, KeychainStore& secrets) {
        const auto resourceDirs = options.resourceDirs;
        options = testOptions(dir.path(), &transport, sleeper);
        options.resourceDirs = resourceDirs;
        options.surface = surface;
        options.caFile = fake.caFile();
        options.graphBase = fake.graphBase();
        options.googleCalendarBase = fake.googleCalendarBase();
        options.graphMailEndpoint = fake.graphBase();
        options.gmailOrigin = fake.gmailOrigin();
        const std::string token = fake.googleTokenUrl();
        const std::string origin = token.substr(0, token.size() - std::string("/token").size());
        options.oauthHosts = OAuthHosts{origin, origin, origin};
        model = std::make_unique<AppModel>(
            AppPorts{loop, clock, ticks, network, wake, holds, asker, loginItem, host, browser, build}, product, secrets,
            options);
    }

    /// A calendar sign-in as a completed one leaves it in the keyring.
    void storeSignIn(FakeIssuer issuer, const std::string& account, const std::string& store) {
        fake.setAccount(issuer, account);
        const FakeTokens tokens = fake.issueTokens(issuer);
        KeychainTokenStore(keychain, store)
            .save(TokenSet{tokens.accessToken, tokens.refreshToken, clock.now() + std::chrono::hours(1), tokens.scope,
                           account});
    }

    /// A stored setting, or "<none>".
    [[nodiscard]] std::string value(const std::string& key) {
        const auto all = settings().all();
        const auto found = all.find(key);
        return found == all.end() ? "<none>" : found->second;
    }

    [[nodiscard]] int requestsTo(const std::string& pathPart) {
        int n = 0;
        for (const auto& request : fake.requests()) n += request.path.find(pathPart) != std::string::npos ? 1 : 0;
        return n;
    }

    FakeServices fake;
    RecordingWaitWindow window;
    FakeBrowser browser{fake.caFile()};
    SignInFlow flow{dispatcher, browser, window};
};

}  // namespace zorvimate::test
