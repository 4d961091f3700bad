#pragma once

#include <cstdlib>
#include <string_view>

namespace zorvimate::test {

// A plain build-and-test run has no session bus; scripts/with-keyring.sh
// provides one and sets ZORVIMATE_REQUIRE_SECRET_SERVICE, so under it (and in
// CI) a missing service fails the keyring tests instead of skipping them.
inline bool secretServiceAvailable() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* required = std::getenv("ZORVIMATE_REQUIRE_SECRET_SERVICE");
    return (bus && *bus) || (required && *required);
}

// Whether this runs under tests/support/with-private-keyring.sh, on a bus of
// its own with a keyring no other test shares. Only there may a test lock,
// stop or kill the keyring: on any other bus it would be the person's.
inline bool onPrivateKeyring() {
    const char* own = std::getenv("ZORVIMATE_PRIVATE_KEYRING");
    return own && std::string_view(own) == "keyring";
}

}  // namespace zorvimate::test
