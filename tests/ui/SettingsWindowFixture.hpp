#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "app/AppModel.hpp"
#include "core/edition/MemoryKeychainStore.hpp"
#include "support/FetchFakes.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTime.hpp"

namespace zorvimate::test {

/// Ports that stand still unless a test moves them; the keep-awake holds are
/// recorded, since every sync run takes one named "Syncing your calendar".
struct QuietPorts {
    struct Ticks final : TickSource {
        void start(std::function<void(std::function<void()>)>) override {}
    } ticks;
    struct Network final : NetworkMonitor {
        void start(std::function<void(bool)>) override {}
    } network;
    struct Wake final : WakeMonitor {
        void start(std::function<void()>) override {}
    } wake;
    struct Holds final : AwakeHolds {
        std::vector<std::string> taken;
        std::unique_ptr<AwakeHold> take(const std::string& reason) override {
            taken.push_back(reason);
            struct Nothing final : AwakeHold {
                void release() override {}
            };
            return std::make_unique<Nothing>();
        }
    } holds;
    struct Questions final : Prompter {
        void ask(const Question&, std::function<void(std::optional<int>)> answer) override { answer(std::nullopt); }
        void chooseSavePath(const std::string&, const std::string&, const std::string&,
                            std::function<void(std::optional<std::string>)> answer) override {
            answer(std::nullopt);
        }
    } prompter;
    struct Login final : LoginItem {
        bool enabled = false;
        bool isEnabled() const override { return enabled; }
        bool requiresApproval() const override { return false; }
        void setEnabled(bool on) override { enabled = on; }
    } login;
    struct Host final : HostName {
        std::string machineName() const override { return "test-machine"; }
    } host;
    struct Opener final : UrlOpener {
        std::vector<std::string> opened;
        bool open(const std::string& address) override {
            opened.push_back(address);
            return true;
        }
    } opener;
};

/// An app model over virtual time and quiet ports, with its data in a fresh folder.
class ModelFixture {
public:
    /// Starts the model at once over a keychain in memory.
    ModelFixture() { start(); }
    struct Later {};
    /// Leaves the start to the test, which points the options somewhere first.
    explicit ModelFixture(Later) {}

    /// Builds the model and runs what it starts; `store` (which must outlive
    /// it) stands in for the keychain in memory when given.
    void start(AppModelOptions options = {}, KeychainStore* store = nullptr) {
        build(std::move(options), store);
        dispatcher.runUntilIdle();
    }
    /// Builds the model and runs nothing yet: its first keyring reading,
    /// for one, has not come back.
    void build(AppModelOptions options = {}, KeychainStore* store = nullptr) {
        options.dataFolder = dir.path();
        options.refreshSiteManifest = false;
        // The pauses of the fetcher and the calendar passes pass at once.
        if (!options.sleeper) options.sleeper = &pauses;
        model = std::make_unique<AppModel>(
            AppPorts{dispatcher, clock, ports.ticks, ports.network, ports.wake, ports.holds, ports.prompter,
                     ports.login, ports.host, ports.opener, BuildInfo{"1.4", "27"}},
            product, store ? *store : keychain, std::move(options));
    }
    [[nodiscard]] std::size_t syncRuns() const {
        std::size_t n = 0;
        for (const auto& reason : ports.holds.taken) n += reason == "Syncing your calendar" ? 1 : 0;
        return n;
    }

    /// The edition the model runs. Its client ids are the build's, empty
    /// unless the build was given some: a test that signs in sets its own.
    Product product = Product::current();
    TempDir dir;
    VirtualClock clock{Instant(std::chrono::seconds(1'800'000'000))};
    VirtualDispatcher dispatcher{clock};
    QuietPorts ports;
    MemoryKeychainStore keychain;
    RecordingSleeper pauses;
    std::unique_ptr<AppModel> model;
};

}  // namespace zorvimate::test
