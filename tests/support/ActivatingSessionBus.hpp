#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/TempDir.hpp"

namespace zorvimate::test {

class ChildProcess;

/// A session bus of the test's own that starts the Secret Service on demand,
/// as a desktop's does: whenever a call names the service and nothing serves
/// it, the bus starts gnome-keyring, without its password, so a keyring that
/// crashed is started again by the next call and loads the login keyring
/// locked from disk. It has a home folder of its own (keyrings, run folder),
/// apart from the keyring of the bus the test runs on.
///
/// While it lives, this process's session bus is this one: make it before
/// anything in the process uses the session bus. It starts with a login
/// keyring of `password`, unlocked, served by a daemon of its own. When it
/// goes, it ends whatever keyring serves and waits for it, then the bus.
/// Throws std::runtime_error when the bus or the keyring does not come up.
class ActivatingSessionBus {
public:
    explicit ActivatingSessionBus(std::string_view password = "keyring-test");
    ~ActivatingSessionBus();
    ActivatingSessionBus(const ActivatingSessionBus&) = delete;
    ActivatingSessionBus& operator=(const ActivatingSessionBus&) = delete;

    /// Kills the keyring that serves now (SIGKILL, as a crash) and waits
    /// until it has ended and left the bus. Throws when none serves.
    void killKeyring();

private:
    TempDir home_;
    std::string previousAddress_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> firstKeyring_;
};

}  // namespace zorvimate::test
