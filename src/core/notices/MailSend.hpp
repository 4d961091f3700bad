#pragma once

#include <ostream>
#include <string_view>

namespace zorvimate {

/// The outcome of one mail send. Every failure of a send is one of these,
/// never an exception.
enum class MailSend {
    /// The mail service accepted the message.
    sent,
    /// Not sent now; a later try may work (no network, a server or unknown error, no sender installed).
    transient,
    /// The account no longer lets the program send: the mail sign-in is gone or the permission was withdrawn.
    revoked,
    /// The account has no mailbox the program can send from.
    noMailbox,
    /// Not sent because the program is stopping: the send or its token call
    /// was ended before the service answered. Says nothing about the service.
    stopped,
};

/// "sent", "transient", "revoked", "noMailbox", "stopped".
[[nodiscard]] constexpr std::string_view rawValue(MailSend outcome) {
    switch (outcome) {
        case MailSend::sent: return "sent";
        case MailSend::transient: return "transient";
        case MailSend::revoked: return "revoked";
        case MailSend::noMailbox: return "noMailbox";
        case MailSend::stopped: return "stopped";
    }
    return "transient";
}

inline std::ostream& operator<<(std::ostream& out, MailSend outcome) { return out << rawValue(outcome); }

}  // namespace zorvimate
