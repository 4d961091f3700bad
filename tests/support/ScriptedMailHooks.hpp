#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/notices/ChangeEmail.hpp"

namespace zorvimate::test {

/// E-mail hooks that answer from tables and record every call; installed
/// for the object's lifetime, then the defaults come back.
class ScriptedMailHooks {
public:
    struct Sent {
        std::string provider, to, subject, body;
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    /// Outcome of a send per provider; `sent` when not listed.
    std::map<std::string, MailSend> outcome;
    /// Providers whose calendar sign-in is stored.
    std::set<std::string> signedIn{"outlook", "google"};
    /// Providers whose earlier permission still holds.
    std::set<std::string> stillGranted;
    /// What asking a provider gives; nothing when not listed.
    std::map<std::string, std::string> grants;

    std::vector<Sent> sent;
    std::vector<std::string> asked;
    std::vector<std::string> checked;

    ScriptedMailHooks() {
        ChangeEmail::setHooks(ChangeEmail::Hooks{
            [this](const std::string& provider, const std::string& to, const std::string& subject,
                   const std::string& body) {
                sent.push_back(Sent{provider, to, subject, body});
                const auto found = outcome.find(provider);
                return found == outcome.end() ? MailSend::sent : found->second;
            },
            [this](const std::string& provider) { return signedIn.contains(provider); },
            [this](const std::string& provider) {
                checked.push_back(provider);
                return stillGranted.contains(provider);
            },
            [this](const std::string& provider) -> std::optional<std::string> {
                asked.push_back(provider);
                const auto found = grants.find(provider);
                if (found == grants.end()) return std::nullopt;
                return found->second;
            },
        });
    }
    ~ScriptedMailHooks() { ChangeEmail::setHooks(ChangeEmail::Hooks::defaults()); }
    ScriptedMailHooks(const ScriptedMailHooks&) = delete;
    ScriptedMailHooks& operator=(const ScriptedMailHooks&) = delete;
};

/// Sets the Gmail-send switch for one test and puts it back.
class GmailSendAllowed {
public:
    explicit GmailSendAllowed(bool allowed) : was_(ChangeEmail::gmailSendAllowed()) {
        ChangeEmail::setGmailSendAllowed(allowed);
    }
    ~GmailSendAllowed() { ChangeEmail::setGmailSendAllowed(was_); }
    GmailSendAllowed(const GmailSendAllowed&) = delete;
    GmailSendAllowed& operator=(const GmailSendAllowed&) = delete;

private:
    bool was_;
};

}  // namespace zorvimate::test
