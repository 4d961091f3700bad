#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppModel.hpp"
#include "core/base/Errors.hpp"
#include "core/base/FeedClock.hpp"
#include "core/edition/MemoryKeychainStore.hpp"
#include "core/fetch/FeedTransport.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "support/FetchFakes.hpp"
#include "support/RecordingSurface.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTime.hpp"

namespace zorvimate::test {

/// Ticks only when the test says so; remembers how many ticks are still running.
class FakeTicks final : public TickSource {
public:
    void start(std::function<void(std::function<void()>)> onTick) override { onTick_ = std::move(onTick); }
    void fire() {
        ++running;
        onTick_([this] { --running; });
    }
    int running = 0;

private:
    std::function<void(std::function<void()>)> onTick_;
};

class FakeNetwork final : public NetworkMonitor {
public:
    void start(std::function<void(bool)> onChange) override { report = std::move(onChange); }
    std::function<void(bool)> report;
};

class FakeWake final : public WakeMonitor {
public:
    void start(std::function<void()> onWake) override { wake = std::move(onWake); }
    std::function<void()> wake;
};

/// Keeps every hold it gave out with the number of times it was released.
class RecordingHolds final : public AwakeHolds {
public:
    struct Record {
        std::string reason;
        int releases = 0;
    };
    std::unique_ptr<AwakeHold> take(const std::string& reason) override {
        records.push_back(std::make_shared<Record>(Record{reason, 0}));
        return std::make_unique<Hold>(records.back());
    }
    [[nodiscard]] int held() const {
        int n = 0;
        for (const auto& r : records) n += r->releases == 0 ? 1 : 0;
        return n;
    }
    [[nodiscard]] int taken(const std::string& reason) const {
        int n = 0;
        for (const auto& r : records) n += r->reason == reason ? 1 : 0;
        return n;
    }
    /// Every hold released, and exactly once.
    [[nodiscard]] bool allReleasedOnce() const {
        for (const auto& r : records) {
            if (r->releases != 1) return false;
        }
        return true;
    }
    std::vector<std::shared_ptr<Record>> records;

private:
    struct Hold final : AwakeHold {
        explicit Hold(std::shared_ptr<Record> record) : record_(std::move(record)) {}
        void release() override { ++record_->releases; }
        std::shared_ptr<Record> record_;
    };
};

/// Answers questions from a script (none: dismissed) or keeps them open.
class ScriptedPrompter final : public Prompter {
public:
    void ask(const Question& question, std::function<void(std::optional<int>)> answer) override {
        asked.push_back(question);
        if (holdAnswers) {
            open.push_back(std::move(answer));
            return;
        }
        std::optional<int> button;
        if (!answers.empty()) {
            button = answers.front();
            answers.pop_front();
        }
        answer(button);
    }
    void chooseSavePath(const std::string&, const std::string&, const std::string&,
                        std::function<void(std::optional<std::string>)> answer) override {
        answer(std::nullopt);
    }
    std::vector<Question> asked;
    std::deque<std::optional<int>> answers;
    bool holdAnswers = false;
    std::vector<std::function<void(std::optional<int>)>> open;
};

class FakeLoginItem final : public LoginItem {
public:
    [[nodiscard]] bool isEnabled() const override { return enabled; }
    [[nodiscard]] bool requiresApproval() const override { return false; }
    void setEnabled(bool on) override {
        if (refuse) throw ZorvimateError("the autostart folder is read-only");
        ++calls;
        enabled = on;
    }
    bool enabled = false;
    bool refuse = false;
    int calls = 0;
};

class FakeHostName final : public HostName {
public:
    [[nodiscard]] std::string machineName() const override { return "desk"; }
};

class FakeUrlOpener final : public UrlOpener {
public:
    bool open(const std::string&) override { return true; }
};

/// A feed transport that answers through a function, so a test can change the
/// world (suspend the clock, throw) while the feed is fetched.
class FunctionTransport final : public FeedTransport {
public:
    explicit FunctionTransport(std::function<FetchResult()> answer) : answer_(std::move(answer)) {}
    [[nodiscard]] std::string name() const override { return "scripted"; }
    [[nodiscard]] FetchResult fetch(const FeedCredential&, const FetchOptions&, std::stop_token = {}) override {
        ++calls;
        return answer_();
    }
    void answer(std::function<FetchResult()> answer) { answer_ = std::move(answer); }
    int calls = 0;

private:
    std::function<FetchResult()> answer_;
};

inline std::string icsWith(const std::vector<std::string>& summaries) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    int day = 10;
    const std::int64_t year = FeedClock::now().year + 1;
    for (const auto& summary : summaries) {
        const std::string date = std::to_string(year) + "06" + std::to_string(day++);
        text += "BEGIN:VEVENT\r\nUID:" + summary + "-uid\r\nSUMMARY:" + summary + "\r\nDTSTART:" + date +
                "T090000\r\nDTEND:" + date + "T100000\r\nEND:VEVENT\r\n";
    }
    return text + "END:VCALENDAR\r\n";
}

/// Options for a model that reaches no outside service of its own: the data
/// folder, the feed transport (null: the real ones), quick pauses, no manifest
/// fetch, every host resolving.
inline AppModelOptions testOptions(const std::filesystem::path& dataFolder, FeedTransport* transport,
                                   Sleeper& sleeper) {
    AppModelOptions options;
    options.dataFolder = dataFolder;
    options.transport = transport;
    options.sleeper = &sleeper;
    options.refreshSiteManifest = false;
    options.resolves = [](const std::string&) { return true; };
    return options;
}

/// The app model over a temporary data folder with every port faked, in
/// virtual time. Nothing runs until the test advances the dispatcher.
class AppFixture : public ::testing::Test {
protected:
    // The edition in force names the keyring items, and a model makes its own
    // edition current: every test starts and ends with the general one, so a
    // test's credential is stored where its model looks.
    AppFixture() {
        Product::setCurrent(Product::general());
        Notifier::setSurface(nullptr);
    }
    ~AppFixture() override {
        model.reset();
        Product::setCurrent(Product::general());
        Notifier::setSurface(nullptr);
        ChangeEmail::setHooks(ChangeEmail::Hooks::defaults());
    }

    /// A terms file the model finds; agreed to when `accepted`.
    void withTerms(bool accepted, const std::string& stamp = "1 May 2024") {
        std::ofstream(resources.path() / ("terms-" + product.name + ".txt"))
            << "TERMS OF SERVICE\n\nLast updated " << stamp << "\n\nBe nice.\n";
        options.resourceDirs = {resources.path()};
        if (accepted) settings().set("TermsAccepted", stamp);
    }

    void start() {
        AppModelOptions base = testOptions(dir.path(), &transport, sleeper);
        base.resourceDirs = options.resourceDirs;
        base.surface = options.surface ? options.surface : surface;
        options = std::move(base);
        model = std::make_unique<AppModel>(ports(), product, keychain, options);
    }

    AppPorts ports() {
        return AppPorts{dispatcher, clock,     ticks,  network,  wake,  holds,
                        prompter,   loginItem, host,   opener,   build};
    }

    /// The settings store of the data folder, usable before the model exists.
    SettingsStore& settings() { return store; }

    void storeCredential(const std::string& url = "https://feed.example.test/calendar.ics") {
        KeychainCredentialStore(keychain).save(FeedCredential{"", "", url});
    }

    /// Log lines without their time stamps.
    [[nodiscard]] std::vector<std::string> logLines() const {
        std::ifstream in(dir.path() / "zorvimate.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 21 ? line.substr(21) : line);
        return lines;
    }
    [[nodiscard]] int logged(const std::string& text) const {
        int n = 0;
        for (const auto& line : logLines()) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    /// Runs a tick and whatever it starts, at the current virtual time.
    void tick() {
        ticks.fire();
        dispatcher.runUntilIdle();
    }

    Product product = Product::general();
    TempDir dir;
    TempDir resources;
    SettingsStore store{dir.path() / "settings.json"};
    VirtualClock clock{std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
    VirtualDispatcher dispatcher{clock};
    FakeTicks ticks;
    FakeNetwork network;
    FakeWake wake;
    RecordingHolds holds;
    ScriptedPrompter prompter;
    FakeLoginItem loginItem;
    FakeHostName host;
    FakeUrlOpener opener;
    BuildInfo build{"1.2", "7"};
    MemoryKeychainStore keychain;
    RecordingSleeper sleeper;
    FunctionTransport transport{[] { return okResult(icsWith({"Standup"})); }};
    std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
    AppModelOptions options;
    std::unique_ptr<AppModel> model;
};

}  // namespace zorvimate::test
