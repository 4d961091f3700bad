#pragma once

#include <string>

using GDBusConnection = struct _GDBusConnection;

namespace zorvimate::test {

/// Locks the default collection of the session bus's Secret Service through
/// the Secret Service's own Lock call, as a desktop that never unlocked it at
/// login leaves it, and unlocks it again when it goes (when still locked).
/// The unlock goes through gnome-keyring's unlock-with-password call, which
/// needs no prompt, with the password of the tests' keyrings. Throws
/// std::runtime_error when the keyring cannot be reached. Only for tests
/// that have the keyring to themselves (a bus of their own, or their turn).
class LockedKeyring {
public:
    explicit LockedKeyring(std::string password = "keyring-test");
    ~LockedKeyring();
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;

    /// Whether the collection is locked now, as the Secret Service says.
    [[nodiscard]] bool locked();
    /// Unlocks it now, as the person's login elsewhere would; throws on failure.
    void unlock();
    /// The collection's object path.
    [[nodiscard]] const std::string& collection() const { return collection_; }

private:
    GDBusConnection* bus_ = nullptr;
    std::string password_;
    std::string collection_;
};

}  // namespace zorvimate::test
