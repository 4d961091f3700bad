#pragma once

#include <atomic>

namespace zorvimate {

/// The change e-mail's process-wide switches. For now only the one the site
/// manifest sets: whether change e-mails may go out through a Google mailbox.
class ChangeEmail {
public:
    /// False until first set. Safe from any thread.
    [[nodiscard]] static bool gmailSendAllowed() { return gmailSendAllowed_.load(); }
    static void setGmailSendAllowed(bool allowed) { gmailSendAllowed_.store(allowed); }

private:
    static std::atomic<bool> gmailSendAllowed_;
};

}  // namespace zorvimate
