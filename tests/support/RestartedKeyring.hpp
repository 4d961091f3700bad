#pragma once

#include <memory>
#include <string_view>

#include <sys/types.h>

namespace zorvimate::test {

class ChildProcess;

/// The session bus's gnome-keyring ended and a new one started over the same
/// keyring folder without its password, as desktops have it after an
/// auto-login, a login password changed since the keyring was made, or a
/// daemon started again after a crash: the login keyring loads locked from
/// disk. Unlike a keyring locked through the Secret Service's Lock call, it
/// knows a password-protected keyring's item attributes only hashed until it
/// is unlocked. This process then meets the new daemon as a program started
/// after it would. The new daemon is this object's own: it is ended and waited
/// for when the object goes. Throws std::runtime_error when no daemon serves
/// before or after. Only for tests with a bus of their own
/// (tests/support/with-private-keyring.sh).
class RestartedKeyring {
public:
    /// How the running daemon goes.
    enum class Ending {
        ended,   ///< SIGTERM, as the end of a session
        killed,  ///< SIGKILL, as a crash
    };

    explicit RestartedKeyring(Ending ending = Ending::ended);
    ~RestartedKeyring();
    RestartedKeyring(const RestartedKeyring&) = delete;
    RestartedKeyring& operator=(const RestartedKeyring&) = delete;

    /// The new daemon's process id.
    [[nodiscard]] pid_t pid() const;

private:
    std::unique_ptr<ChildProcess> daemon_;
};

/// Gives the default collection of the session bus's keyring an empty
/// password through gnome-keyring's own master-password call (an empty
/// password given to the daemon at its start makes no login keyring). The
/// keyring keeps it on disk unencrypted and, loaded from disk, opens on an
/// Unlock without a prompt. Throws std::runtime_error when refused.
void giveKeyringEmptyPassword(std::string_view current = "keyring-test");

/// Whether the default collection of the session bus's keyring is locked now;
/// throws std::runtime_error when it cannot be asked.
[[nodiscard]] bool defaultCollectionLocked();

/// Waits until the Secret Service's name on the session bus has an owner
/// (`owned`) or has none, on the bus's own word; false when that did not
/// come within the bound, which only ends a hang.
[[nodiscard]] bool waitForSecretService(bool owned = true);

/// Waits until the process has ended (it need not be a child of ours, and a
/// child not yet waited for counts as ended); false when it did not within
/// the bound, which only ends a hang.
[[nodiscard]] bool waitForEnd(pid_t pid);

}  // namespace zorvimate::test
