#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/AppPaths.hpp"
#include "core/base/SettingsSchema.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/edition/Product.hpp"
#include "core/notices/MailSend.hpp"

namespace zorvimate {

/// A subject and a plain-text body with CR LF line breaks.
struct MailText {
    std::string subject;
    std::string body;

    friend bool operator==(const MailText&, const MailText&) = default;
};

/// The answer of a switch or test in the settings window: whether it worked
/// and the sentence to show.
struct EmailAnswer {
    bool ok = false;
    std::string message;

    friend bool operator==(const EmailAnswer&, const EmailAnswer&) = default;
};

/// The e-mail status lines under the settings, and whether they show a problem.
struct EmailStatus {
    std::vector<std::string> lines;
    bool problem = false;

    friend bool operator==(const EmailStatus&, const EmailStatus&) = default;
};

/// Change and update e-mails, sent from the person's own Outlook or Google
/// account to that same mailbox: which provider may send, the texts, stopping
/// a sender whose permission was lost, and getting and dropping permission.
/// Sends nothing itself: every send goes through the installed `Hooks`, which
/// the app wires to the mail senders. Provider ids compare with "google"
/// exactly; every other id counts as Outlook.
///
/// The operations that call hooks block while the hooks run (a sign-in may wait
/// for the person); run them on a worker thread. Senders are used one after
/// another, Outlook first.
class ChangeEmail {
public:
    static constexpr std::string_view changesKey = "EmailChanges";
    static constexpr std::string_view errorKey = "EmailError";
    static constexpr std::string_view updatesKey = "EmailUpdates";
    static constexpr std::string_view quietAppliesKey = "QuietApplies";
    static constexpr std::string_view quietAppliesDefault = "Pop-ups and email";
    /// The label of the update e-mail box, quoted by the update e-mail.
    static constexpr std::string_view updatesLabel = "New version available";
    /// "Pop-ups and email", "Pop-ups only", "Email only".
    [[nodiscard]] static const std::vector<std::string>& quietAppliesChoices();
    /// "outlook", then "google": the order senders are checked, asked, used and listed in.
    [[nodiscard]] static const std::vector<std::string>& senderProviders();

    /// The four ways the feature reaches the mail accounts. Any may block.
    struct Hooks {
        /// (provider id, recipient, subject, body) to the outcome. Default: `transient`.
        std::function<MailSend(const std::string&, const std::string&, const std::string&, const std::string&)> send;
        /// Whether that provider's account may be asked for permission now. Default: false.
        std::function<bool(const std::string&)> canAsk;
        /// Whether the permission granted earlier still holds. Default: false.
        std::function<bool(const std::string&)> stillGranted;
        /// Asks the person; the mailbox granted, or nothing. Default: nothing.
        std::function<std::optional<std::string>(const std::string&)> ask;

        /// The defaults: nothing is sent and nobody is asked.
        [[nodiscard]] static Hooks defaults();
    };
    /// A copy of the installed hooks (the defaults until some are installed).
    [[nodiscard]] static Hooks hooks();
    /// Installs hooks; a missing callback keeps its default. Meant for start-up.
    static void setHooks(Hooks hooks);

    /// Whether Google may be used to send: the site manifest's switch. False
    /// until set; safe from any thread.
    [[nodiscard]] static bool gmailSendAllowed();
    static void setGmailSendAllowed(bool allowed);

    // Provider vocabulary and settings.
    [[nodiscard]] static bool isOn(const SettingsSnapshot& settings);
    [[nodiscard]] static bool updatesOn(const SettingsSnapshot& settings);
    /// Quiet hours hold desktop notices unless they apply to "Email only".
    [[nodiscard]] static bool quietHoldsPopups(const SettingsSnapshot& settings);
    /// Quiet hours hold e-mails unless they apply to "Pop-ups only".
    [[nodiscard]] static bool quietHoldsEmail(const SettingsSnapshot& settings);
    /// "Google" or "Outlook" (also for an empty id).
    [[nodiscard]] static std::string label(std::string_view provider);
    [[nodiscard]] static std::string mailboxKey(std::string_view provider);
    [[nodiscard]] static std::string syncKey(std::string_view provider);
    [[nodiscard]] static bool syncOn(const SettingsSnapshot& settings, std::string_view provider);
    /// The stored address, "" when none.
    [[nodiscard]] static std::string mailbox(const SettingsSnapshot& settings, std::string_view provider);
    /// Not Google, or Google while `gmailSendAllowed`.
    [[nodiscard]] static bool providerAllowed(std::string_view provider);
    /// E-mail on, the provider synced, an address stored, and the provider allowed.
    [[nodiscard]] static bool canSend(const SettingsSnapshot& settings, std::string_view provider);
    /// (provider, mailbox) of every provider that `canSend`, in sender order.
    [[nodiscard]] static std::vector<std::pair<std::string, std::string>> senders(const SettingsSnapshot& settings);
    [[nodiscard]] static bool hasSender(const SettingsSnapshot& settings);
    /// Whether an address may go into a mail header as exactly one recipient:
    /// one "@" with text on both sides, and no blank, comma, angle bracket,
    /// quote, line break or other control character (C0, DEL or C1).
    [[nodiscard]] static bool isOneAddress(std::string_view address);

    // Texts.
    /// "Your <noun> changed".
    [[nodiscard]] static std::string headline(const Product& product);
    /// The change e-mail for these change lines.
    [[nodiscard]] static MailText compose(const Product& product, const std::vector<std::string>& lines);
    /// The update e-mail for a new version; notes that are only white space add nothing.
    [[nodiscard]] static MailText updateEmail(const Product& product, std::string_view version,
                                              const std::optional<std::string>& notes);

    // Sending and stopping.
    /// Sends through the hooks. An empty recipient gives `revoked` and one that
    /// is not `isOneAddress` gives `noMailbox`, with a log line; neither sends anything.
    [[nodiscard]] static MailSend send(const std::string& provider, const std::string& to, const std::string& subject,
                                       const std::string& body);
    /// The stop text for an outcome that lost the sender.
    [[nodiscard]] static std::string stopReason(MailSend outcome);
    /// The stop text for a stored address that cannot go into a mail header
    /// (a control character, or more than one recipient).
    static constexpr std::string_view unusableAddressReason =
        "the address cannot be used in an e-mail - it is not one plain e-mail address.";
    /// Removes the provider's address and records "<Label>: <reason>" in one
    /// settings change (switching e-mail off when no address is left), then logs.
    /// When the stored address is not `isHeaderSafe`, that is the reason given.
    static void stopSender(std::string_view provider, std::string_view reason, SettingsStore& store);

    // The update e-mail.
    /// The version last handled (update_emailed.txt, trimmed); "" when unreadable.
    [[nodiscard]] static std::string lastUpdateEmailed(const AppPaths& paths);
    /// Sends the update e-mail for a version once, from every sender.
    static void sendUpdateEmail(const Product& product, std::string_view version,
                                const std::optional<std::string>& notes, SettingsStore& store, const AppPaths& paths);

    // Permission and status.
    /// The provider is synced, allowed, and `canAsk` of the hooks says yes.
    [[nodiscard]] static bool canAsk(const SettingsSnapshot& settings, std::string_view provider);
    /// Asks the person through the hooks; logs a refusal.
    [[nodiscard]] static std::optional<std::string> askMailbox(const std::string& provider);
    /// Deletes the provider's e-mail baseline and its sidecar; failures are ignored.
    static void forgetEmailed(std::string_view provider, const AppPaths& paths);
    /// Ticking "Email notifications": finds or asks for every sender.
    [[nodiscard]] static EmailAnswer turnOn(SettingsStore& store, const AppPaths& paths);
    /// A calendar service was switched on: asks it for permission when e-mail
    /// is on and it has none. Nothing when there was nothing to do.
    [[nodiscard]] static std::optional<EmailAnswer> addSender(const std::string& provider, SettingsStore& store,
                                                              const AppPaths& paths);
    /// Unticking "Email notifications". The addresses stay.
    static void turnOff(SettingsStore& store);
    /// Sends a test e-mail from every sender.
    [[nodiscard]] static EmailAnswer sendTest(const Product& product, SettingsStore& store);
    [[nodiscard]] static EmailStatus statusLines(const SettingsSnapshot& settings);

private:
    /// The stored value itself, "" when absent (internal keys have no default).
    [[nodiscard]] static std::string raw(const SettingsSnapshot& settings, std::string_view key);
};

}  // namespace zorvimate
