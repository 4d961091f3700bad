#include "platform/SchemeRegistration.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"
#include "support/VirtualTime.hpp"

namespace zorvimate {
namespace {

class RecordingHandlers final : public SchemeHandlers {
public:
    bool accepts = true;
    std::vector<std::pair<std::string, std::string>> calls;
    bool setDefault(const std::string& desktopFile, const std::string& mimeType) override {
        calls.emplace_back(desktopFile, mimeType);
        return accepts;
    }
};

TEST(SchemeRegistrationTest, RegistersOnlySchemesOfItsOwn) {
    struct Case {
        const char* name;
        std::vector<std::string> schemes;
        std::vector<std::string> registered;
        bool all;
    };
    const Case cases[] = {
        {"both callback schemes",
         {"msauth.com.example.zorvimate", "com.googleusercontent.apps.123-abc"},
         {"x-scheme-handler/msauth.com.example.zorvimate", "x-scheme-handler/com.googleusercontent.apps.123-abc"},
         true},
        {"web schemes in any case", {"https", "HTTP", "file", "mailto"}, {}, false},
        {"not a scheme name", {"", "1abc", "a b", "x/y", "msauth.x;rm"}, {}, false},
        {"the refused one alone is left out", {"https", "msauth.x"}, {"x-scheme-handler/msauth.x"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandlers handlers;
        EXPECT_EQ(registerCallbackSchemes(handlers, "zorvimate.desktop", c.schemes), c.all);
        std::vector<std::string> registered;
        for (const auto& [desktop, mime] : handlers.calls) {
            EXPECT_EQ(desktop, "zorvimate.desktop");
            registered.push_back(mime);
        }
        EXPECT_EQ(registered, c.registered);
    }
}

// xdg-mime may take its time: the registrations wait for the worker, and
// the main thread goes on at once.
TEST(SchemeRegistrationTest, RegistrationsRunOnTheWorkerNotTheMainThread) {
    test::VirtualClock clock{Instant{}};
    test::VirtualDispatcher dispatcher{clock};
    struct WhereCalled final : SchemeHandlers {
        explicit WhereCalled(const Dispatcher& dispatcher) : dispatcher(dispatcher) {}
        bool setDefault(const std::string&, const std::string& mimeType) override {
            calls.emplace_back(mimeType, dispatcher.onMainThread());
            return true;
        }
        const Dispatcher& dispatcher;
        std::vector<std::pair<std::string, bool>> calls;
    };
    auto handlers = std::make_shared<WhereCalled>(dispatcher);
    registerCallbackSchemesOnWorker(dispatcher, handlers, "zorvimate.desktop",
                                    {"msauth.x", "com.googleusercontent.apps.y"});
    EXPECT_TRUE(handlers->calls.empty()) << "nothing waits for xdg-mime before the worker runs";
    dispatcher.runUntilIdle();
    const std::vector<std::pair<std::string, bool>> onWorker = {{"x-scheme-handler/msauth.x", false},
                                                                {"x-scheme-handler/com.googleusercontent.apps.y", false}};
    EXPECT_EQ(handlers->calls, onWorker);

    // A build without sign-ins has nothing to register and queues nothing.
    registerCallbackSchemesOnWorker(dispatcher, handlers, "zorvimate.desktop", {});
    EXPECT_EQ(dispatcher.pending(), 0u);
}

TEST(SchemeRegistrationTest, ARefusedRegistrationIsLogged) {
    test::LogCapture log;
    RecordingHandlers handlers;
    handlers.accepts = false;
    EXPECT_FALSE(registerCallbackSchemes(handlers, "zorvimate.desktop", {"msauth.x"}));
    EXPECT_EQ(log.containing("Could not register zorvimate.desktop for msauth.x addresses").size(), 1u);
}

TEST(SchemeRegistrationTest, RunsXdgMimeWithEachWordAsItsOwnArgument) {
    test::TempDir temp;
    const auto script = temp / "xdg-mime";
    const auto record = temp / "args";
    test::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() +
                                "'; done\nexit \"${STUB_STATUS:-0}\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    XdgMimeSchemeHandlers handlers(script.string());
    EXPECT_TRUE(handlers.setDefault("zorvimate.desktop", "x-scheme-handler/msauth.x"));
    EXPECT_EQ(test::readFile(record), "default\nzorvimate.desktop\nx-scheme-handler/msauth.x\n");
    EXPECT_FALSE(XdgMimeSchemeHandlers((temp / "missing").string()).setDefault("a.desktop", "x-scheme-handler/b"));
}

}  // namespace
}  // namespace zorvimate
