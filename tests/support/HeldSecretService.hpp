#pragma once

#include <string>

#include <sys/types.h>

namespace zorvimate::test {

/// Holds every answer of the session bus's Secret Service while it lives (or
/// until `release`): the daemon is stopped, as a swamped one or one showing
/// a prompt would be, and the calls sent to it wait on the bus. Only for the
/// tests that take turns with the Secret Service: every other caller waits
/// too. `held()` is false, with `why()` set, when it found no daemon to stop.
class HeldSecretService {
public:
    /// Finds the daemon, and stops it at once unless `later`.
    explicit HeldSecretService(bool later = false);
    ~HeldSecretService();
    HeldSecretService(const HeldSecretService&) = delete;
    HeldSecretService& operator=(const HeldSecretService&) = delete;

    [[nodiscard]] bool held() const { return pid_ > 0 && stopped_ && !released_; }
    [[nodiscard]] const std::string& why() const { return why_; }
    /// The daemon's process id, or -1 when none was found.
    [[nodiscard]] pid_t pid() const { return pid_; }
    /// Stops the daemon found: only a signal, quick enough to land while the
    /// daemon is still busy with a call a test has just seen go out.
    void hold();
    /// Lets the daemon answer what waits; safe to call more than once.
    void release();

private:
    pid_t pid_ = -1;
    bool stopped_ = false;
    bool released_ = false;
    std::string why_;
};

}  // namespace zorvimate::test
