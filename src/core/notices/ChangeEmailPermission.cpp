// Getting, recording and dropping the permission to send, and the texts the
// settings window shows about it: the settings-facing half of ChangeEmail.
#include "core/base/CoreLog.hpp"
#include "core/base/TextJoin.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "core/notices/FeedGates.hpp"

namespace zorvimate {

// The hook may block, so it comes last and is not called for a provider that is not synced or not
// allowed.
bool ChangeEmail::canAsk(const SettingsSnapshot& settings, std::string_view provider) {
    return syncOn(settings, provider) && providerAllowed(provider) && hooks().canAsk(std::string(provider));
}

// Stores nothing: the caller writes the granted address, so a refusal here changes no settings.
std::optional<std::string> ChangeEmail::askMailbox(const std::string& provider) {
    auto granted = hooks().ask(provider);
    if (!granted) CoreLog::log("Email: " + label(provider) + " did not give permission to send mail.");
    return granted;
}

void ChangeEmail::forgetEmailed(std::string_view provider, const AppPaths& paths) {
    const auto baseline = paths.feedEmailedFile(provider);
    FeedGates::clearBaseline(baseline, FeedGates::sidecar(baseline));
}

// Runs in three stages: collect a mailbox from each provider that can be asked, give up with an
// explanation if none was found, then save the result in one change. Asking may wait for the
// person, so it happens before the store is changed, and the change writes only its own keys
// instead of the old snapshot.
EmailAnswer ChangeEmail::turnOn(SettingsStore& store, const AppPaths& paths) {
    const SettingsSnapshot settings = store.all();
    std::vector<std::pair<std::string, std::string>> granted;
    std::vector<std::string> refused;
    std::vector<std::string> fresh;
    for (const auto& provider : senderProviders()) {
        if (!canAsk(settings, provider)) continue;
        const std::string stored = mailbox(settings, provider);
        // A stored Outlook address is taken as it is; a Google one also needs stillGranted, and
        // when that says no, control falls through to asking again.
        if (!stored.empty() && (provider != "google" || hooks().stillGranted(provider))) {
            granted.emplace_back(provider, stored);
            continue;
        }
        if (auto asked = askMailbox(provider)) {
            granted.emplace_back(provider, *asked);
            // Tracks new permissions apart from reused addresses, because only these have their
            // baseline forgotten after the save.
            fresh.push_back(provider);
        } else {
            refused.push_back(label(provider));
        }
    }

    // No address was found, so nothing is saved and the switch keeps its value. The order picks
    // the text: a refusal first, then advice naming both services, then the case where Google is
    // synced but not allowed, and last the advice naming Outlook alone.
    if (granted.empty()) {
        if (!refused.empty()) {
            return {false, joined(refused, " and ") + " did not give permission to send mail, so email stays off."};
        }
        if (gmailSendAllowed()) {
            return {false, "Email works from the calendars you sync to - switch Outlook or Google on and sign in first."};
        }
        if (syncOn(settings, "google")) {
            return {false,
                    "Google email is waiting for Google's approval of the app, so for now email comes from Outlook - "
                    "switch Outlook on and sign in first."};
        }
        return {false, "Email works from the calendar you sync to - switch Outlook on and sign in first."};
    }

    // A failed save is logged by the store; the answer below still stands.
    (void)store.mutate([&](SettingsSnapshot& stored) {
        // One change turns e-mail on, stores the addresses and clears an earlier stop reason, so
        // statusLines does not go on showing it.
        stored[std::string(changesKey)] = "1";
        for (const auto& [provider, address] : granted) stored[mailboxKey(provider)] = address;
        stored.erase(std::string(errorKey));
    });
    for (const auto& provider : fresh) forgetEmailed(provider, paths);
    std::vector<std::string> addresses;
    for (const auto& entry : granted) addresses.push_back(entry.second);
    const std::string from = joined(addresses, " and ");
    CoreLog::log("Email on: schedule changes are sent from " + from + ", a copy kept in Sent.");
    std::string message = "Email on - changes are sent from " + from + ".";
    if (!refused.empty()) message += " " + joined(refused, " and ") + " did not give permission.";
    return {true, message};
}

std::optional<EmailAnswer> ChangeEmail::addSender(const std::string& provider, SettingsStore& store,
                                                  const AppPaths& paths) {
    const SettingsSnapshot settings = store.all();
    // An empty result means nobody was asked; a refusal further down returns an answer instead, so
    // a caller can tell the two apart.
    if (!isOn(settings) || !canAsk(settings, provider)) return std::nullopt;
    // As in turnOn, a stored Outlook address ends the matter, while a Google one whose permission
    // is gone leads to a new request.
    if (!mailbox(settings, provider).empty()) {
        if (provider != "google" || hooks().stillGranted(provider)) return std::nullopt;
    }
    const auto asked = askMailbox(provider);
    if (!asked) {
        return EmailAnswer{false, label(provider) +
                                      " did not give permission to send mail - untick and tick Email notifications to "
                                      "ask again."};
    }
    // stopSender writes its reason as "Google: ..." or "Outlook: ...", so this prefix finds only
    // the error of the provider just granted; a stop reason of the other one stays.
    const std::string ownError = label(provider) + ":";
    (void)store.mutate([&](SettingsSnapshot& stored) {
        stored[mailboxKey(provider)] = *asked;
        if (raw(stored, errorKey).starts_with(ownError)) stored.erase(std::string(errorKey));
    });
    forgetEmailed(provider, paths);
    CoreLog::log("Email on: schedule changes are also sent from " + *asked + ", a copy kept in Sent.");
    return EmailAnswer{true, "Email on - changes are also sent from " + *asked + "."};
}

void ChangeEmail::turnOff(SettingsStore& store) {
    (void)store.mutate([](SettingsSnapshot& stored) {
        stored[std::string(changesKey)] = "0";
        // statusLines shows the stored error even while e-mail is off, so it has to go here as
        // well.
        stored.erase(std::string(errorKey));
    });
    CoreLog::log("Email off.");
}

EmailAnswer ChangeEmail::sendTest(const Product& product, SettingsStore& store) {
    const SettingsSnapshot settings = store.all();
    const std::string sample = product.feed.serviceName == "QVR+" ? "Added trip: W1234 (Nov02 07:15)"
                                                                  : "Added: Team meeting (Nov02 09:00)";
    // The test has its own subject; compose would give "(2 changes)" for the two lines passed
    // below.
    const std::string subject = product.name + ": test email";
    const std::string body =
        compose(product, {"This is a test email - nothing has changed. A real change looks like the line below.",
                          sample})
            .body;
    std::vector<std::string> sentTo;
    std::vector<std::string> problems;
    for (const auto& [provider, address] : senders(settings)) {
        switch (send(provider, address, subject, body)) {
            case MailSend::sent:
                CoreLog::log("Email: test sent to " + address + ".");
                sentTo.push_back(address);
                break;
            case MailSend::transient:
                CoreLog::log("Email: test from " + label(provider) + " could not reach the mail service.");
                problems.push_back(label(provider) + " could not be reached");
                break;
            case MailSend::stopped:
                CoreLog::log("Email: test from " + label(provider) + " not sent: the program is stopping.");
                problems.push_back(label(provider) + " was cut off by the program stopping");
                break;
            case MailSend::revoked:
            case MailSend::noMailbox:
                stopSender(provider, stopReason(MailSend::revoked), store);
                problems.push_back(label(provider) + " refused it");
                break;
        }
    }
    std::string message = sentTo.empty() ? std::string("No test email was sent.")
                                          : "Test email sent to " + joined(sentTo, " and ") +
                                                " - it should arrive in a minute, with a copy in Sent.";
    if (!problems.empty()) message += " " + joined(problems, "; ") + ".";
    // Success needs at least one mail sent and no problem: one sent and one unreachable gives
    // false, though the message reports both, and no sender at all gives false with the first
    // sentence alone.
    return {problems.empty() && !sentTo.empty(), message};
}

EmailStatus ChangeEmail::statusLines(const SettingsSnapshot& settings) {
    EmailStatus status;
    if (isOn(settings)) {
        for (const auto& provider : senderProviders()) {
            if (!syncOn(settings, provider) || !providerAllowed(provider)) continue;
            const std::string address = mailbox(settings, provider);
            status.lines.push_back(address.empty()
                                       ? label(provider) +
                                             ": has not given permission to send mail - untick and tick again to ask."
                                       : label(provider) + ": emails come from " + address + ".");
        }
        // Empty here only when no provider is both synced and allowed; one without an address has
        // its own line and does not set problem.
        if (status.lines.empty()) {
            status.lines.emplace_back(
                "No email is being sent: it comes from the calendars you sync to, and none that can send is switched "
                "on.");
            status.problem = true;
        }
    }
    // Read outside the switch test: stopping the last sender turns e-mail off, and its reason must
    // still be shown.
    const std::string error = raw(settings, errorKey);
    if (!error.empty()) {
        status.lines.push_back("Stopped - " + error);
        status.problem = true;
    }
    return status;
}

}  // namespace zorvimate
