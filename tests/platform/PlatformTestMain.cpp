#include <iostream>
#include <string_view>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "core/base/Clock.hpp"
#include "platform/SecretServiceKeychainStore.hpp"

namespace {

// Run in a child process whose session bus cannot be reached: prints what each
// store call gave, one line each, for the test that started it.
int probeUnreachableSecretService() {
    zorvimate::SecretServiceKeychainStore store;
    const auto attempt = [](const char* name, auto&& call) {
        try {
            call();
            std::cout << name << ": ok\n";
        } catch (const std::exception& e) {
            std::cout << name << ": " << e.what() << "\n";
        }
    };
    attempt("read", [&] {
        if (!store.read("probe")) throw std::runtime_error("absent");
    });
    attempt("write", [&] { store.write("x", "probe"); });
    attempt("delete", [&] { store.deleteItem("probe"); });
    const zorvimate::FixedClock clock(zorvimate::Instant{});
    std::cout << "selftest: " << store.selfTest(clock) << "\n";
    return 0;
}

}  // namespace

// libsecret's search (used by the tests to count items) leaks a few bytes of
// GLib's asynchronous set-up for every item it finds; that is the library's,
// not ours, so the leak checker is told to ignore exactly that path. GLib is
// built without frame pointers: only the slow unwinder sees that far up.
// Its own prompt (run when a test makes a new keyring collection; the store
// runs its prompts itself) leaks the same way.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:secret_item_new_for_dbus_path\nleak:_secret_prompt_instance\n";
}
extern "C" __attribute__((used)) const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--probe-unreachable-secret-service") {
        return probeUnreachableSecretService();
    }
    // The D-Bus layers deliver signals through Qt's event loop; the tests run
    // it while they wait, on this thread.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
