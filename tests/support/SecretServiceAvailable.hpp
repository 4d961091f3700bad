#pragma once

#include <cstdlib>

namespace zorvimate::test {

// A plain build-and-test run has no session bus; scripts/with-keyring.sh
// provides one and sets ZORVIMATE_REQUIRE_SECRET_SERVICE, so under it (and in
// CI) a missing service fails the keyring tests instead of skipping them.
inline bool secretServiceAvailable() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* required = std::getenv("ZORVIMATE_REQUIRE_SECRET_SERVICE");
    return (bus && *bus) || (required && *required);
}

}  // namespace zorvimate::test
