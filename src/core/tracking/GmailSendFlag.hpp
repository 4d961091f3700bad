#pragma once

#include <atomic>

namespace zorvimate {

/// Whether change e-mails may go out through a Google mailbox: the site
/// manifest's switch. It lives down here so the manifest can set it; the
/// e-mail feature reads it as `ChangeEmail::gmailSendAllowed`.
class GmailSendFlag {
public:
    /// False until first set. Safe from any thread.
    [[nodiscard]] static bool get() { return allowed_.load(); }
    static void set(bool allowed) { allowed_.store(allowed); }

private:
    static std::atomic<bool> allowed_;
};

}  // namespace zorvimate
