/*
 * Pins down the texts of the change and update e-mails, which accounts may send them, and what a
 * failed send does to the stored settings. The plain tests hand ChangeEmail strings or a settings
 * snapshot and compare whole results, so one changed character in a text fails here. The store
 * tests work in the fixture's data folder: they replace the settings file, let ChangeEmail act,
 * and read settings, log and update record back. Their cases share that folder, so a case first
 * resets what it is about to check.
 */
#include "core/notices/ChangeEmail.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "EmailSettingsFixture.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedMailHooks.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// The reason a caller passes when permission was withdrawn. stopSender puts it unchanged into
// EmailError and the log, behind the provider's label, unless the stored address is itself
// unusable; then that reason replaces it.
const std::string revokedReason =
    "the account no longer allows this app to send mail - tick the box again to give permission.";

TEST(ChangeEmailTest, ChangeEmailsAreWrittenByteForByte) {
    // Spelled out here instead of being asked from ChangeEmail, so a changed word in the product
    // code cannot change the expectation along with it.
    const std::string generalFooter =
        "Sent by Zorvimate on your computer from your own account, because \"Email notifications\" is on. Turn it off in "
        "Zorvimate: Settings, Notifications.";
    struct Case {
        std::string name;
        const Product& product;
        std::vector<std::string> lines;
        MailText expected;
    };
    // Exactly one line becomes the subject itself. With two lines, or none, the subject is the
    // product's heading and the count, as in "(2 changes)" or "(0 changes)". The body is the
    // heading, a blank line, one "- " item per line, a blank line and the footer, with CRLF ends
    // and none after the footer. An empty list drops the items but keeps both blank lines, which
    // is why three CRLFs follow the heading there.
    const Case cases[] = {
        {"one line is the subject", Product::general(), {"Added: Team meeting (Nov02 09:00)"},
         {"Zorvimate: Added: Team meeting (Nov02 09:00)",
          "Your calendar changed\r\n\r\n- Added: Team meeting (Nov02 09:00)\r\n\r\n" + generalFooter}},
        {"two lines are counted, in their order", Product::general(), {"Removed: B (Nov03 10:00)", "Added: A (Nov02 09:00)"},
         {"Zorvimate: Your calendar changed (2 changes)",
          "Your calendar changed\r\n\r\n- Removed: B (Nov03 10:00)\r\n- Added: A (Nov02 09:00)\r\n\r\n" +
              generalFooter}},
        {"no lines", Product::general(), {}, {"Zorvimate: Your calendar changed (0 changes)",
                                              "Your calendar changed\r\n\r\n\r\n" + generalFooter}},
        {"the crew edition's words", Product::crew(), {"Added trip: W1 (Nov02 07:15)", "Removed trip: W2 (Nov04 07:15)"},
         {"Lumbrix: Your schedule changed (2 changes)",
          "Your schedule changed\r\n\r\n- Added trip: W1 (Nov02 07:15)\r\n- Removed trip: W2 (Nov04 07:15)\r\n\r\n"
          "Sent by Lumbrix on your computer from your own account, because \"Email notifications\" is on. Turn it off in "
          "Lumbrix: Settings, Notifications."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeEmail::compose(c.product, c.lines), c.expected);
    }
}

TEST(ChangeEmailTest, UpdateEmailsCarryTrimmedNotesOnly) {
    const Product& product = Product::general();
    // The expected body is this head, then the notes if trimming leaves any, then the tail. The
    // notes bring their own blank line, so without them head and tail join with no extra gap.
    const std::string head = "An update to Zorvimate is available: version 2.1.\r\n\r\n";
    const std::string tail =
        "Open Zorvimate and choose Check for Updates\u2026 in its menu to install it, or download it here:\r\n"
        "https://" + product.site + "/download-mac\r\n\r\n"
        "Sent by Zorvimate on your computer from your own account, because \"Email notifications\" is on. To stop just "
        "these and keep the change emails, untick \"New version available\" under it in Zorvimate: Settings, "
        "Notifications.";
    struct Case {
        std::string name;
        std::optional<std::string> notes;
        std::string body;
    };
    // Absent notes and notes of nothing but white space give the same body. Trimming touches the
    // two ends only: "\n  Faster syncing.\nFewer alerts.  \n" loses its outer line feeds and
    // spaces, while the bare line feed between the sentences stays as it is and is not turned into
    // CRLF.
    const Case cases[] = {
        {"no notes", std::nullopt, head + tail},
        {"blank notes", " \n\t\r\n", head + tail},
        {"notes trimmed, then a blank line", "\n  Faster syncing.\nFewer alerts.  \n", head +
                                                                                      "Faster syncing.\nFewer alerts."
                                                                                      "\r\n\r\n" + tail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MailText mail = ChangeEmail::updateEmail(product, "2.1", c.notes);
        EXPECT_EQ(mail.subject, "Zorvimate update available: version 2.1");
        EXPECT_EQ(mail.body, c.body);
    }
}

TEST(ChangeEmailTest, WhoMaySend) {
    const SettingsSnapshot both = test::twoSenders();
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        bool gmailAllowed;
        std::vector<std::pair<std::string, std::string>> senders;
    };
    // Copies the two-sender settings afresh for each case, so one key differs from the first row
    // and a missing sender can be put down to it.
    const auto with = [&](std::string key, std::string value) {
        auto settings = both;
        settings[key] = value;
        return settings;
    };
    // A sender needs e-mail on, its calendar synced and an address that is not empty; Google also
    // needs the site's switch. The order is fixed, Outlook before Google, and the pairs hold
    // provider id and address. An unreadable EmailChanges value such as "yes" counts as off, so a
    // damaged setting sends nothing.
    const Case cases[] = {
        {"both, Outlook first", both, true, {{"outlook", "o@x.test"}, {"google", "g@x.test"}}},
        {"Google waits for the site's switch", both, false, {{"outlook", "o@x.test"}}},
        {"e-mail off", with("EmailChanges", "0"), true, {}},
        {"e-mail on by an unreadable value falls back to off", with("EmailChanges", "yes"), true, {}},
        {"Outlook not synced", with("SyncOutlook", "0"), true, {{"google", "g@x.test"}}},
        {"an empty address", with("EmailOutlook", ""), true, {{"google", "g@x.test"}}},
        {"no settings at all", {}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::GmailSendAllowed gmail(c.gmailAllowed);
        EXPECT_EQ(ChangeEmail::senders(c.settings), c.senders);
        // hasSender has to agree with the list in every case; a difference would let one caller
        // believe mail can go out while another finds nobody to send it.
        EXPECT_EQ(ChangeEmail::hasSender(c.settings), !c.senders.empty());
    }
}

TEST(ChangeEmailTest, ProviderVocabularyTreatsEveryOtherIdAsOutlook) {
    // The match is exact and minds the case: "Google" with a capital gets Outlook's words and
    // Outlook's key. A provider added later would share the EmailOutlook setting until mailboxKey
    // knows its id.
    for (const std::string id : {"outlook", "", "Google", "device"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ChangeEmail::label(id), "Outlook");
        EXPECT_EQ(ChangeEmail::mailboxKey(id), "EmailOutlook");
    }
    EXPECT_EQ(ChangeEmail::label("google"), "Google");
    EXPECT_EQ(ChangeEmail::mailboxKey("google"), "EmailGoogle");
}

TEST(ChangeEmailTest, QuietHoursApplyToTheChosenChannels) {
    struct Case {
        std::optional<std::string> applies;
        bool popups, email;
    };
    // Absent, unknown and "Pop-ups and email" all hold both channels, so a value that cannot be
    // understood leads to more quiet, not less. The two narrower choices each release the other
    // channel.
    const Case cases[] = {
        {std::nullopt, true, true},
        {"Pop-ups and email", true, true},
        {"Pop-ups only", true, false},
        {"Email only", false, true},
        {"Something else", true, true},  // not a choice: the default holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.applies.value_or("(absent)"));
        SettingsSnapshot settings;
        if (c.applies) settings["QuietApplies"] = *c.applies;
        EXPECT_EQ(ChangeEmail::quietHoldsPopups(settings), c.popups);
        EXPECT_EQ(ChangeEmail::quietHoldsEmail(settings), c.email);
    }
}

TEST(ChangeEmailTest, SendingRefusesAddressesThatCouldBreakTheHeaders) {
    struct Case {
        std::string name;
        // A std::string, because the NUL row needs its length given: 15 characters of address, the
        // NUL and one x make 17. Built without the length, it would end at the NUL and become the
        // valid plain address.
        std::string to;
        MailSend outcome;
        bool reachesHook;
    };
    // An empty address is reported as revoked and a malformed one as noMailbox, and neither
    // reaches the hook. Non-ASCII letters pass, but the C1 control does not, although both are
    // multi-byte in UTF-8, so a check for high bytes alone could not tell them apart.
    const Case cases[] = {
        {"a plain address", "me@example.test", MailSend::sent, true},
        {"a non-ASCII address", "j\u00f6rg@example.test", MailSend::sent, true},
        {"no address", "", MailSend::revoked, false},
        {"a line feed", "me@example.test\nBcc: other@example.test", MailSend::noMailbox, false},
        {"a carriage return", "me@example.test\r", MailSend::noMailbox, false},
        {"a tab", "me@\texample.test", MailSend::noMailbox, false},
        {"a NUL", std::string("me@example.test\0x", 17), MailSend::noMailbox, false},
        {"DEL", "me@example.test\x7f", MailSend::noMailbox, false},
        {"a C1 control (NEL)", "me@example.test\u0085", MailSend::noMailbox, false},
        {"two addresses", "me@example.test, someone@else.test", MailSend::noMailbox, false},
        {"a named address", "Me <me@example.test>", MailSend::noMailbox, false},
        {"a space", "me @example.test", MailSend::noMailbox, false},
        {"two @", "me@example.test@else.test", MailSend::noMailbox, false},
        {"a quote", "\"me\"@example.test", MailSend::noMailbox, false},
        {"no @", "example.test", MailSend::noMailbox, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // Built anew for each case, so the count of sent mails below belongs to this address
        // alone.
        test::ScriptedMailHooks hooks;
        EXPECT_EQ(ChangeEmail::send("google", c.to, "s", "b"), c.outcome);
        EXPECT_EQ(hooks.sent.size(), c.reachesHook ? 1u : 0u);
        // The complaint names the provider and not the address, and it is logged once for a
        // malformed address. An empty one is refused without it.
        EXPECT_EQ(log.containing("Email not sent: the Google address in the settings is not one plain e-mail address.")
                      .size(),
                  c.outcome == MailSend::noMailbox ? 1u : 0u);
    }
}

TEST(ChangeEmailTest, TheDefaultHooksSendNothingAndAskNobody) {
    // Without installed hooks a send counts as transient. That matters because revoked and
    // noMailbox make the callers stop the sender and drop its address, whereas transient leaves
    // the settings alone and is tried again.
    ChangeEmail::setHooks(ChangeEmail::Hooks{});
    EXPECT_EQ(ChangeEmail::send("outlook", "me@example.test", "s", "b"), MailSend::transient);
    const auto hooks = ChangeEmail::hooks();
    EXPECT_FALSE(hooks.canAsk("outlook"));
    EXPECT_FALSE(hooks.stillGranted("google"));
    EXPECT_EQ(hooks.ask("google"), std::nullopt);
}

class ChangeEmailStoreTest : public test::EmailSettingsFixture {};

TEST_F(ChangeEmailStoreTest, StoppingASenderKeepsEmailOnOnlyWhileAnotherAddressIsLeft) {
    struct Case {
        std::string name;
        std::string provider;
        SettingsSnapshot before;
        std::string changes;
        std::string error;
    };
    // EmailChanges drops to "0" when no address is left under the other provider's key. The
    // stopped provider's own address is gone by then, so with only Outlook stored, stopping
    // Outlook turns e-mail off.
    const Case cases[] = {
        {"Google stops, Outlook stays", "google",
         {{"EmailChanges", "1"}, {"EmailOutlook", "o@x.test"}, {"EmailGoogle", "g@x.test"}}, "1",
         "Google: " + revokedReason},
        {"the last sender stops", "outlook", {{"EmailChanges", "1"}, {"EmailOutlook", "o@x.test"}}, "0",
         "Outlook: " + revokedReason},
        // The sync switches are not looked at.
        {"the other address is for a calendar that is off", "outlook",
         {{"EmailChanges", "1"}, {"EmailOutlook", "o@x.test"}, {"EmailGoogle", "g@x.test"}, {"SyncGoogle", "0"}}, "1",
         "Outlook: " + revokedReason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.before);
        log.clear();
        ChangeEmail::stopSender(c.provider, revokedReason, store);
        // The key is removed, not blanked: value() says "(absent)" only for a missing key, so a
        // leftover empty string would fail here.
        EXPECT_EQ(value(ChangeEmail::mailboxKey(c.provider)), "(absent)");
        EXPECT_EQ(value("EmailChanges"), c.changes);
        EXPECT_EQ(value("EmailError"), c.error);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Email from " + ChangeEmail::label(c.provider) +
                                                        " stopped: " + revokedReason});
    }
}

TEST_F(ChangeEmailStoreTest, AnUpdateIsHandledOncePerVersion) {
    const SettingsSnapshot both = test::twoSenders();
    SettingsSnapshot updatesOff = both;
    updatesOff["EmailUpdates"] = "0";
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        std::optional<std::string> fileBefore;
        std::string version;
        std::map<std::string, MailSend> outcome;
        std::size_t sends;
        bool recorded;
    };
    // A version is recorded once nothing is left to retry or at least one mail went out. One
    // unreachable sender beside a successful one is therefore not tried again for that version,
    // while two unreachable ones leave the file alone. With no sender, or update mails off, the
    // version is recorded too, so switching them on later does not bring up old news.
    const Case cases[] = {
        {"sent from both", both, std::nullopt, "2.1", {}, 2, true},
        {"already handled (the file ends in a line feed)", both, "2.1\n", "2.1", {}, 0, false},
        {"an older version was handled", both, "2.0", "2.1", {}, 2, true},
        {"no version", both, std::nullopt, "", {}, 0, false},
        {"update e-mails off: recorded without a mail", updatesOff, std::nullopt, "2.1", {}, 0, true},
        {"no sender: recorded without a mail", {}, std::nullopt, "2.1", {}, 0, true},
        {"one unreachable, one sent", both, std::nullopt, "2.1", {{"outlook", MailSend::transient}}, 2, true},
        {"only unreachable: tried again later", both, std::nullopt, "2.1",
         {{"outlook", MailSend::transient}, {"google", MailSend::transient}}, 2, false},
        {"revoked and no mailbox: both stopped, recorded", both, std::nullopt, "2.1",
         {{"outlook", MailSend::revoked}, {"google", MailSend::noMailbox}}, 2, true},
        {"cut off by the program stopping: tried again later", both, std::nullopt, "2.1",
         {{"outlook", MailSend::stopped}, {"google", MailSend::stopped}}, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::GmailSendAllowed gmail(true);
        test::ScriptedMailHooks hooks;
        // Scripts the result per provider; a provider left out of the map counts as sent, so an
        // empty map means that both succeed.
        hooks.outcome = c.outcome;
        settings(c.settings);
        // The cases use one data folder. A "2.1" recorded by the case before would make this one
        // look already handled.
        std::filesystem::remove(paths.updateEmailedFile());
        if (c.fileBefore) writeFile(paths.updateEmailedFile(), *c.fileBefore);
        ChangeEmail::sendUpdateEmail(Product::general(), c.version, std::nullopt, store, paths);
        EXPECT_EQ(hooks.sent.size(), c.sends);
        if (c.recorded) {
            // Read raw, so the file must hold the bare version without a line end. The other
            // branch goes through lastUpdateEmailed, which trims: "2.1\n" comes back as "2.1", and
            // a missing file as an empty string.
            EXPECT_EQ(readFile(paths.updateEmailedFile()), c.version);
        } else {
            EXPECT_EQ(ChangeEmail::lastUpdateEmailed(paths), c.fileBefore ? "2.1" : "");
        }
    }
}

TEST_F(ChangeEmailStoreTest, UpdateOutcomesAreLoggedAndLostSendersStopped) {
    test::GmailSendAllowed gmail(true);
    test::ScriptedMailHooks hooks;
    // Nothing is sent in this mix and Outlook can still be retried, so the version must stay
    // unrecorded even though Google is given up for good.
    hooks.outcome = {{"outlook", MailSend::transient}, {"google", MailSend::noMailbox}};
    settings(test::twoSenders());
    ChangeEmail::sendUpdateEmail(Product::general(), "3.0", "Notes.", store, paths);
    ASSERT_EQ(hooks.sent.size(), 2u);
    EXPECT_EQ(hooks.sent[0].to, "o@x.test");
    EXPECT_EQ(hooks.sent[1].subject, "Zorvimate update available: version 3.0");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Update email from Outlook not sent (could not reach the mail service) - tried again at the next "
                  "check.",
                  "Email from Google stopped: the account has no mailbox this app can send from."}));
    EXPECT_EQ(value("EmailGoogle"), "(absent)");
    EXPECT_EQ(value("EmailError"), "Google: the account has no mailbox this app can send from.");
    EXPECT_FALSE(std::filesystem::exists(paths.updateEmailedFile()));

    // A send the program's stop cut off blames no mail service and stops no sender.
    log.clear();
    // Google's address was removed by the first call, so Outlook is the one sender left and a
    // single log line is expected.
    hooks.outcome = {{"outlook", MailSend::stopped}};
    ChangeEmail::sendUpdateEmail(Product::general(), "3.0", "Notes.", store, paths);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Update email from Outlook not sent: the program is stopping - "
                                                    "tried again at the next check."});
    EXPECT_EQ(value("EmailOutlook"), "o@x.test");
    EXPECT_FALSE(std::filesystem::exists(paths.updateEmailedFile()));
}

TEST_F(ChangeEmailStoreTest, AnAddressThatCannotGoIntoAMailIsTheReasonGiven) {
    const std::string reason(ChangeEmail::unusableAddressReason);
    // Every path that stops a sender: the update mail, the gates and the test mail
    // all end in stopSender with the outcome's own reason.
    for (const std::string& given : {ChangeEmail::stopReason(MailSend::noMailbox), revokedReason}) {
        SCOPED_TRACE(given);
        // No sync switch is set here: stopSender checks the stored address itself, so both given
        // reasons end in the same text.
        settings({{"EmailChanges", "1"}, {"EmailGoogle", "g@x.test\nBcc: other@x.test"}});
        log.clear();
        ChangeEmail::stopSender("google", given, store);
        EXPECT_EQ(value("EmailError"), "Google: " + reason);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Email from Google stopped: " + reason});
    }

    test::GmailSendAllowed gmail(true);
    test::ScriptedMailHooks hooks;
    // The address is not empty, so Google still counts as a sender; send then refuses it because
    // of the trailing carriage return, before the hook is reached.
    settings({{"EmailChanges", "1"}, {"EmailUpdates", "1"}, {"SyncGoogle", "1"}, {"EmailGoogle", "g@x.test\r"}});
    log.clear();
    ChangeEmail::sendUpdateEmail(Product::general(), "3.0", std::nullopt, store, paths);
    EXPECT_TRUE(hooks.sent.empty());
    EXPECT_EQ(value("EmailError"), "Google: " + reason);
    EXPECT_EQ(log.containing("Email from Google stopped: " + reason).size(), 1u);
}

}  // namespace
}  // namespace zorvimate
