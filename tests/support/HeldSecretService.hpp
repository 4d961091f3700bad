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
    HeldSecretService();
    ~HeldSecretService();
    HeldSecretService(const HeldSecretService&) = delete;
    HeldSecretService& operator=(const HeldSecretService&) = delete;

    [[nodiscard]] bool held() const { return pid_ > 0 && !released_; }
    [[nodiscard]] const std::string& why() const { return why_; }
    /// Lets the daemon answer what waits; safe to call more than once.
    void release();

private:
    pid_t pid_ = -1;
    bool released_ = false;
    std::string why_;
};

}  // namespace zorvimate::test
