/*
 * Decides which of the person's mailboxes may send, builds the mail texts and passes them to
 * replaceable callbacks. A provider must pass every test in canSend before senders lists it;
 * sendUpdateEmail mails from that list through send, and an outcome that loses the account goes to
 * stopSender, which removes the address so the provider drops out of later lists. The callbacks
 * are shared state guarded by a mutex; settings come in as snapshots or are changed through the
 * store. A marker file keeps the last handled version from being mailed again.
 */
#include "core/notices/ChangeEmail.hpp"

#include <mutex>

#include "core/base/AsciiText.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/TextFile.hpp"
#include "core/base/TextJoin.hpp"
#include "core/tracking/GmailSendFlag.hpp"
#include "core/edition/PlatformWords.hpp"

namespace zorvimate {

namespace {

std::mutex hooksMutex_;
ChangeEmail::Hooks hooks_ = ChangeEmail::Hooks::defaults();

std::string effective(const SettingsSnapshot& settings, std::string_view key) {
    return SettingsSchema::effectiveValue(settings, key);
}

bool isGoogle(std::string_view provider) { return provider == "google"; }

// CR LF between the lines, none after the last: the form mail services expect.
std::string mailBody(const std::vector<std::string>& lines) { return joined(lines, "\r\n"); }

std::string footer(const Product& product) {
    return "Sent by " + product.name + " on your " + std::string(PlatformWords::computer) +
           " from your own account, because \"Email notifications\" is on.";
}

}  // namespace

const std::vector<std::string>& ChangeEmail::quietAppliesChoices() {
    static const std::vector<std::string> choices{std::string(quietAppliesDefault), "Pop-ups only", "Email only"};
    return choices;
}

const std::vector<std::string>& ChangeEmail::senderProviders() {
    static const std::vector<std::string> providers{"outlook", "google"};
    return providers;
}

ChangeEmail::Hooks ChangeEmail::Hooks::defaults() {
    return Hooks{
        [](const std::string&, const std::string&, const std::string&, const std::string&) {
            // As the outcome before any hooks are installed, transient keeps the stored address
            // and leaves an update version unrecorded, so it can be mailed later; revoked would
            // stop the sender.
            return MailSend::transient;
        },
        [](const std::string&) { return false; },
        [](const std::string&) { return false; },
        [](const std::string&) { return std::optional<std::string>(); },
    };
}

// Returning a copy lets a caller run a slow callback without holding the lock, and the copy stays
// valid if setHooks replaces the set meanwhile.
ChangeEmail::Hooks ChangeEmail::hooks() {
    std::lock_guard lock(hooksMutex_);
    return hooks_;
}

void ChangeEmail::setHooks(Hooks hooks) {
    // Gaps are filled before the lock is taken, so hooks_ holds no empty std::function; calling
    // one would throw std::bad_function_call.
    Hooks defaults = Hooks::defaults();
    if (!hooks.send) hooks.send = std::move(defaults.send);
    if (!hooks.canAsk) hooks.canAsk = std::move(defaults.canAsk);
    if (!hooks.stillGranted) hooks.stillGranted = std::move(defaults.stillGranted);
    if (!hooks.ask) hooks.ask = std::move(defaults.ask);
    std::lock_guard lock(hooksMutex_);
    hooks_ = std::move(hooks);
}

// Reads the value exactly as stored; absent and empty both come back as "", so callers test with
// empty().
std::string ChangeEmail::raw(const SettingsSnapshot& settings, std::string_view key) {
    const auto found = settings.find(std::string(key));
    return found == settings.end() ? std::string() : found->second;
}

bool ChangeEmail::gmailSendAllowed() { return GmailSendFlag::get(); }

void ChangeEmail::setGmailSendAllowed(bool allowed) { GmailSendFlag::set(allowed); }

bool ChangeEmail::isOn(const SettingsSnapshot& settings) { return effective(settings, changesKey) == "1"; }

bool ChangeEmail::updatesOn(const SettingsSnapshot& settings) { return effective(settings, updatesKey) == "1"; }

// Compares against the one choice that frees pop-ups, so every other effective value holds them.
// quietHoldsEmail mirrors this, which means a text that is neither of the two exceptions holds
// both.
bool ChangeEmail::quietHoldsPopups(const SettingsSnapshot& settings) {
    return effective(settings, quietAppliesKey) != "Email only";
}

bool ChangeEmail::quietHoldsEmail(const SettingsSnapshot& settings) {
    return effective(settings, quietAppliesKey) != "Pop-ups only";
}

std::string ChangeEmail::label(std::string_view provider) { return isGoogle(provider) ? "Google" : "Outlook"; }

std::string ChangeEmail::mailboxKey(std::string_view provider) {
    return isGoogle(provider) ? "EmailGoogle" : "EmailOutlook";
}

std::string ChangeEmail::syncKey(std::string_view provider) { return isGoogle(provider) ? "SyncGoogle" : "SyncOutlook"; }

bool ChangeEmail::syncOn(const SettingsSnapshot& settings, std::string_view provider) {
    return effective(settings, syncKey(provider)) == "1";
}

std::string ChangeEmail::mailbox(const SettingsSnapshot& settings, std::string_view provider) {
    return raw(settings, mailboxKey(provider));
}

bool ChangeEmail::providerAllowed(std::string_view provider) { return !isGoogle(provider) || gmailSendAllowed(); }

// A stored address alone is not enough: turnOff leaves it in place, so the e-mail switch has to be
// tested as well.
bool ChangeEmail::canSend(const SettingsSnapshot& settings, std::string_view provider) {
    return isOn(settings) && syncOn(settings, provider) && !mailbox(settings, provider).empty() &&
           providerAllowed(provider);
}

std::vector<std::pair<std::string, std::string>> ChangeEmail::senders(const SettingsSnapshot& settings) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& provider : senderProviders()) {
        if (canSend(settings, provider)) found.emplace_back(provider, mailbox(settings, provider));
    }
    return found;
}

bool ChangeEmail::hasSender(const SettingsSnapshot& settings) { return !senders(settings).empty(); }

bool ChangeEmail::isOneAddress(std::string_view address) {
    // One "@" with something on both sides, and nothing a header reads as the
    // end of one address or the start of another: "a@x.test, b@y.test" in a
    // To line is two recipients, "<b@y.test>" or a quoted name another form.
    const auto at = address.find('@');
    // Traced on "a@b": the "@" is at 1, 1 + 1 is not the size 3, and no second "@" follows, so it
    // goes on to the byte checks. "@b", "a@" and "a@b@c" fail here.
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size() ||
        address.find('@', at + 1) != std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < address.size(); ++i) {
        // Unsigned matters: where char is signed, the bytes of non-ASCII UTF-8 are negative and
        // would count as controls in the test below.
        const auto byte = static_cast<unsigned char>(address[i]);
        if (byte <= 0x20 || byte == 0x7F) return false;
        if (byte == ',' || byte == '<' || byte == '>' || byte == '"' || byte == '\'') return false;
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80-0x9F in UTF-8.
        if (byte == 0xC2 && i + 1 < address.size()) {
            // Only the pair is refused: 0xC2 0x85 is a control, while 0xC2 0xA9 and letters led by
            // 0xC3 pass.
            const auto next = static_cast<unsigned char>(address[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

std::string ChangeEmail::headline(const Product& product) { return "Your " + product.feed.feedNoun + " changed"; }

MailText ChangeEmail::compose(const Product& product, const std::vector<std::string>& lines) {
    MailText mail;
    // One line becomes the subject itself; three lines give the headline followed by "(3
    // changes)", and an empty list gives "(0 changes)".
    mail.subject = product.name + ": " +
                   (lines.size() == 1 ? lines.front()
                                      : headline(product) + " (" + std::to_string(lines.size()) + " changes)");
    std::vector<std::string> body{headline(product), ""};
    for (const auto& line : lines) body.push_back("- " + line);
    body.push_back("");
    body.push_back(footer(product) + " Turn it off in " + product.name + ": Settings, Notifications.");
    mail.body = mailBody(body);
    return mail;
}

MailText ChangeEmail::updateEmail(const Product& product, std::string_view version,
                                  const std::optional<std::string>& notes) {
    const std::string v(version);
    MailText mail;
    mail.subject = product.name + " update available: version " + v;
    std::vector<std::string> body{"An update to " + product.name + " is available: version " + v + ".", ""};
    if (notes) {
        const std::string_view trimmed = trimmedWhitespace(*notes);
        if (!trimmed.empty()) {
            body.emplace_back(trimmed);
            body.emplace_back("");
        }
    }
    body.push_back("Open " + product.name +
                   " and choose Check for Updates\u2026 in its menu to install it, or download it here:");
    body.push_back("https://" + product.site + "/download-mac");
    body.push_back("");
    body.push_back(footer(product) + " To stop just these and keep the change emails, untick \"" +
                   std::string(updatesLabel) + "\" under it in " + product.name + ": Settings, Notifications.");
    mail.body = mailBody(body);
    return mail;
}

MailSend ChangeEmail::send(const std::string& provider, const std::string& to, const std::string& subject,
                           const std::string& body) {
    // The address tests come before the hook, so an unusable recipient never reaches the mail
    // service. The two outcomes select different texts in stopReason.
    if (to.empty()) return MailSend::revoked;
    if (!isOneAddress(to)) {
        // The address becomes a mail header; a line break, a comma or a second
        // address in it would add headers or recipients of its own.
        CoreLog::log("Email not sent: the " + label(provider) +
                     " address in the settings is not one plain e-mail address.");
        return MailSend::noMailbox;
    }
    // The temporary copy of the hooks lives until the call returns, so setHooks cannot destroy the
    // callback while it runs.
    return hooks().send(provider, to, subject, body);
}

std::string ChangeEmail::stopReason(MailSend outcome) {
    if (outcome == MailSend::noMailbox) return "the account has no mailbox this app can send from.";
    return "the account no longer allows this app to send mail - tick the box again to give permission.";
}

void ChangeEmail::stopSender(std::string_view provider, std::string_view reason, SettingsStore& store) {
    const std::string key = mailboxKey(provider);
    // Declared outside the change because the callback may replace it, and the log line afterwards
    // must give the same reason as the stored error.
    std::string said(reason);
    // A failed save is logged by the store; the stop line below is written either way.
    (void)store.mutate([&](SettingsSnapshot& settings) {
        // An address that cannot go into a mail header stops its sender before
        // the service is asked: whatever the outcome was called, that is the reason.
        if (!isOneAddress(raw(settings, key))) said = std::string(unusableAddressReason);
        settings.erase(key);
        settings[std::string(errorKey)] = label(provider) + ": " + said;
        // Checked after the erase, so the address just removed no longer counts. With Outlook
        // stopped and Google still stored, the switch stays as it was; once both are gone it drops
        // to "0".
        if (raw(settings, "EmailOutlook").empty() && raw(settings, "EmailGoogle").empty()) {
            settings[std::string(changesKey)] = "0";
        }
    });
    CoreLog::log("Email from " + label(provider) + " stopped: " + said);
}

std::string ChangeEmail::lastUpdateEmailed(const AppPaths& paths) {
    // Trimming lets a marker with a trailing line end still equal the version; an unreadable file
    // gives "", which matches no non-empty version, so the mail is due.
    return std::string(trimmedWhitespace(readWholeFile(paths.updateEmailedFile(), StateFileLimit::marker).value_or("")));
}

void ChangeEmail::sendUpdateEmail(const Product& product, std::string_view version,
                                  const std::optional<std::string>& notes, SettingsStore& store,
                                  const AppPaths& paths) {
    if (version.empty() || lastUpdateEmailed(paths) == version) return;
    const SettingsSnapshot settings = store.all();
    bool sentAny = false;
    bool transientSeen = false;
    // Taken once from the snapshot; stopSender below changes the store but not this list.
    const auto from = senders(settings);
    // With updates switched off or no sender, nothing is tried and both flags stay false, so the
    // version is recorded below and switching e-mail on later does not bring up this version.
    if (updatesOn(settings) && !from.empty()) {
        const MailText mail = updateEmail(product, version, notes);
        for (const auto& [provider, address] : from) {
            const MailSend outcome = send(provider, address, mail.subject, mail.body);
            switch (outcome) {
                case MailSend::sent:
                    CoreLog::log("Emailed from " + label(provider) + ": " + mail.subject + ".");
                    sentAny = true;
                    break;
                case MailSend::transient:
                    CoreLog::log("Update email from " + label(provider) +
                                 " not sent (could not reach the mail service) - tried again at the next check.");
                    transientSeen = true;
                    break;
                case MailSend::stopped:
                    CoreLog::log("Update email from " + label(provider) +
                                 " not sent: the program is stopping - tried again at the next check.");
                    transientSeen = true;
                    break;
                case MailSend::revoked:
                case MailSend::noMailbox:
                    // A lost sender sets neither flag: if no other sender is transient, the
                    // version counts as handled although nothing was sent.
                    stopSender(provider, stopReason(outcome), store);
                    break;
            }
        }
    }
    // Recorded when one mail went out or when no failure is worth retrying. Sent plus transient
    // records it, so the mailbox already served gets no second copy; transient alone leaves it
    // open.
    if (sentAny || !transientSeen) {
        try {
            AtomicFile::writeText(version, paths.updateEmailedFile());
        } catch (const ZorvimateError&) {
            // Not recorded: the same version is handled again at the next check.
        }
    }
}

}  // namespace zorvimate
