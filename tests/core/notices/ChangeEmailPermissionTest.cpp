/*
 * Checks how email about calendar changes is switched on and off, given another sender, tried out
 * and described to the user. Tests write a settings snapshot, script which mailboxes grant
 * permission or how a send ends, call ChangeEmail, then compare its answer with the stored keys
 * and the recorded requests. The stored keys carry state between calls: EmailChanges is the
 * switch, EmailOutlook and EmailGoogle hold sender addresses, and EmailError holds the last stop.
 * Expected values of "(absent)" mean that the key is not stored at all, which differs from a
 * stored "0".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "EmailSettingsFixture.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedMailHooks.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::writeFile;

class ChangeEmailPermissionTest : public test::EmailSettingsFixture {
protected:
    // Creates both files that make up a provider's baseline, so a later check can tell whether the
    // call under test removed them.
    void baselines(const std::string& provider) {
        writeFile(paths.feedEmailedFile(provider), "{}");
        writeFile(paths.feedEmailedFile(provider).string() + ".model", "plain");
    }
    // True while either file remains, so an expected false proves that both are gone; a
    // half-deleted baseline fails the test.
    [[nodiscard]] bool hasBaseline(const std::string& provider) const {
        return std::filesystem::exists(paths.feedEmailedFile(provider)) ||
               std::filesystem::exists(paths.feedEmailedFile(provider).string() + ".model");
    }
};

TEST_F(ChangeEmailPermissionTest, SwitchingOn) {
    struct Case {
        std::string name;
        SettingsSnapshot before;
        bool gmailAllowed;
        // Providers whose stored permission still holds. The cases need this for a stored Google
        // address, while a stored Outlook address is used without asking even though this set is
        // empty.
        std::set<std::string> stillGranted;
        // Maps a provider to the address it grants when asked; a provider left out refuses.
        std::map<std::string, std::string> grants;
        EmailAnswer answer;
        // Compared in order, so Outlook must be asked before Google.
        std::vector<std::string> asked;
        std::string changes, outlook, google;
        bool outlookBaselineKept, googleBaselineKept;
    };
    const Case cases[] = {
        {"a stored Outlook address is used without asking",
         {{"SyncOutlook", "1"}, {"EmailOutlook", "o@x.test"}}, true, {}, {},
         {true, "Email on - changes are sent from o@x.test."}, {}, "1", "o@x.test", "(absent)", true, true},
        {"Google waits for approval", {{"SyncGoogle", "1"}}, false, {}, {{"google", "g@x.test"}},
         {false,
          "Google email is waiting for Google's approval of the app, so for now email comes from Outlook - switch "
          "Outlook on and sign in first."},
         {}, "(absent)", "(absent)", "(absent)", true, true},
        {"Outlook grants, Google refuses", {{"SyncOutlook", "1"}, {"SyncGoogle", "1"}}, true, {},
         {{"outlook", "o@x.test"}},
         {true, "Email on - changes are sent from o@x.test. Google did not give permission."},
         {"outlook", "google"}, "1", "o@x.test", "(absent)", false, true},
        {"both refuse", {{"SyncOutlook", "1"}, {"SyncGoogle", "1"}}, true, {}, {},
         {false, "Outlook and Google did not give permission to send mail, so email stays off."},
         {"outlook", "google"}, "(absent)", "(absent)", "(absent)", true, true},
        {"a stored Google address that no longer holds is asked again and refused",
         {{"SyncGoogle", "1"}, {"EmailGoogle", "old@x.test"}}, true, {}, {},
         {false, "Google did not give permission to send mail, so email stays off."}, {"google"}, "(absent)",
         "(absent)", "old@x.test", true, true},
        {"a stored Google address that still holds",
         {{"SyncGoogle", "1"}, {"EmailGoogle", "g@x.test"}, {"EmailError", "Google: earlier"}}, true, {"google"}, {},
         {true, "Email on - changes are sent from g@x.test."}, {}, "1", "(absent)", "g@x.test", true, true},
        {"both granted", {{"SyncOutlook", "1"}, {"SyncGoogle", "1"}}, true, {},
         {{"outlook", "o@x.test"}, {"google", "g@x.test"}},
         {true, "Email on - changes are sent from o@x.test and g@x.test."}, {"outlook", "google"}, "1", "o@x.test",
         "g@x.test", false, false},
        {"nothing synced, Gmail allowed", {}, true, {}, {},
         {false, "Email works from the calendars you sync to - switch Outlook or Google on and sign in first."}, {},
         "(absent)", "(absent)", "(absent)", true, true},
        {"nothing synced", {}, false, {}, {},
         {false, "Email works from the calendar you sync to - switch Outlook on and sign in first."}, {}, "(absent)",
         "(absent)", "(absent)", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::GmailSendAllowed gmail(c.gmailAllowed);
        test::ScriptedMailHooks hooks;
        hooks.stillGranted = c.stillGranted;
        hooks.grants = c.grants;
        // This has to replace the previous settings, not merge into them: "nothing synced, Gmail
        // allowed" expects no addresses right after "both granted" stored two. The baselines are
        // also written again, because a granting case deletes them.
        settings(c.before);
        baselines("outlook");
        baselines("google");
        EXPECT_EQ(ChangeEmail::turnOn(store, paths), c.answer);
        EXPECT_EQ(hooks.asked, c.asked);
        EXPECT_EQ(value("EmailChanges"), c.changes);
        EXPECT_EQ(value("EmailOutlook"), c.outlook);
        EXPECT_EQ(value("EmailGoogle"), c.google);
        // Switching on clears an earlier stop, as in the case that starts with "Google: earlier".
        // After a failed attempt the key is not checked.
        if (c.answer.ok) {
            EXPECT_EQ(value("EmailError"), "(absent)");
        }
        // Only a provider that granted by asking in this run starts afresh.
        EXPECT_EQ(hasBaseline("outlook"), c.outlookBaselineKept);
        EXPECT_EQ(hasBaseline("google"), c.googleBaselineKept);
    }
}

// With settings that cannot be parsed, switching on fails before any permission request, and the
// status is the default one with no lines.
TEST_F(ChangeEmailPermissionTest, AnUnreadableSettingsFileAsksNobody) {
    writeFile(paths.settingsFile(), "not json");
    test::ScriptedMailHooks hooks;
    EXPECT_FALSE(ChangeEmail::turnOn(store, paths).ok);
    EXPECT_TRUE(hooks.asked.empty());
    EXPECT_EQ(ChangeEmail::statusLines(store.all()), EmailStatus{});
}

TEST_F(ChangeEmailPermissionTest, AddingASender) {
    struct Case {
        std::string name;
        std::string provider;
        SettingsSnapshot before;
        std::set<std::string> stillGranted;
        std::map<std::string, std::string> grants;
        // Empty means there was nothing to do: email is off, or the provider can already send. A
        // refusal is different, as it returns an answer with ok false.
        std::optional<EmailAnswer> answer;
        std::vector<std::string> asked;
        std::string error;
    };
    const SettingsSnapshot on{{"EmailChanges", "1"}, {"SyncOutlook", "1"}, {"SyncGoogle", "1"}};
    // Works on a copy of the shared base, so one case's extra keys never reach another; an extra
    // key that already exists in the base overwrites it.
    const auto with = [&](SettingsSnapshot extra) {
        SettingsSnapshot settings = on;
        for (auto& [key, value] : extra) settings[key] = value;
        return settings;
    };
    // The stop text starts with the provider's name, and that decides whether a new grant clears
    // it. Granting Google removes "Google: the account no longer allows it." but leaves "Outlook:
    // gone.", since Outlook's trouble is not solved by Google's permission.
    const Case cases[] = {
        {"e-mail off", "outlook", {{"SyncOutlook", "1"}}, {}, {{"outlook", "o@x.test"}}, std::nullopt, {},
         "(absent)"},
        {"Outlook already has an address", "outlook", with({{"EmailOutlook", "o@x.test"}}), {}, {}, std::nullopt, {},
         "(absent)"},
        {"Google still granted", "google", with({{"EmailGoogle", "g@x.test"}}), {"google"}, {}, std::nullopt, {},
         "(absent)"},
        {"Google after a stop, granted again", "google",
         with({{"EmailGoogle", "old@x.test"}, {"EmailError", "Google: the account no longer allows it."}}), {},
         {{"google", "g@x.test"}}, EmailAnswer{true, "Email on - changes are also sent from g@x.test."}, {"google"},
         "(absent)"},
        {"another provider's stop stays", "google", with({{"EmailError", "Outlook: gone."}}), {},
         {{"google", "g@x.test"}}, EmailAnswer{true, "Email on - changes are also sent from g@x.test."}, {"google"},
         "Outlook: gone."},
        {"refused", "outlook", on, {}, {},
         EmailAnswer{false,
                     "Outlook did not give permission to send mail - untick and tick Email notifications to ask again."},
         {"outlook"}, "(absent)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::GmailSendAllowed gmail(true);
        test::ScriptedMailHooks hooks;
        hooks.stillGranted = c.stillGranted;
        hooks.grants = c.grants;
        settings(c.before);
        baselines(c.provider);
        EXPECT_EQ(ChangeEmail::addSender(c.provider, store, paths), c.answer);
        EXPECT_EQ(hooks.asked, c.asked);
        EXPECT_EQ(value("EmailError"), c.error);
        // The first test guards the dereference, so an empty answer counts as not granted.
        const bool granted = c.answer && c.answer->ok;
        // A refusal or a call with nothing to do must keep the baseline; only a new grant discards
        // it.
        EXPECT_EQ(hasBaseline(c.provider), !granted);
        if (granted) {
            // The address can be fixed here because both granting cases are for Google; a granting
            // Outlook case would need its own expected address.
            EXPECT_EQ(value(ChangeEmail::mailboxKey(c.provider)), "g@x.test");
        }
    }
}

// Switching off writes "0" and clears the stop but keeps the sender address, which a later
// switch-on can use without asking Outlook again. Comparing the whole log also proves that nothing
// else was logged.
TEST_F(ChangeEmailPermissionTest, SwitchingOffKeepsTheAddresses) {
    settings({{"EmailChanges", "1"}, {"EmailOutlook", "o@x.test"}, {"EmailError", "Google: gone."}});
    ChangeEmail::turnOff(store);
    EXPECT_EQ(value("EmailChanges"), "0");
    EXPECT_EQ(value("EmailError"), "(absent)");
    EXPECT_EQ(value("EmailOutlook"), "o@x.test");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Email off."});
}

TEST_F(ChangeEmailPermissionTest, TestEmails) {
    const SettingsSnapshot both = test::twoSenders();
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        // Lists only the sends that do not succeed; a provider left out sends normally, as the
        // empty map in "both sent" shows.
        std::map<std::string, MailSend> outcome;
        EmailAnswer answer;
        std::string googleAfter;
    };
    // The answer is ok only if each sender succeeded, so one delivered email and one unreachable
    // provider still give false. Only a refusal (noMailbox) removes the stored address; transient
    // and stopped keep it, because they say nothing about permission. Keep "both fail" last: the
    // EmailError check after the loop reads what the final case left behind.
    const Case cases[] = {
        {"no sender", {}, {}, {false, "No test email was sent."}, "(absent)"},
        {"both sent", both, {},
         {true, "Test email sent to o@x.test and g@x.test - it should arrive in a minute, with a copy in Sent."},
         "g@x.test"},
        {"Google unreachable", both, {{"google", MailSend::transient}},
         {false,
          "Test email sent to o@x.test - it should arrive in a minute, with a copy in Sent. Google could not be "
          "reached."},
         "g@x.test"},
        // The program's stop is no fault of the mail service, and stops no sender.
        {"the program stopping", both, {{"outlook", MailSend::stopped}, {"google", MailSend::stopped}},
         {false,
          "No test email was sent. Outlook was cut off by the program stopping; Google was cut off by the program "
          "stopping."},
         "g@x.test"},
        {"both fail", both, {{"outlook", MailSend::transient}, {"google", MailSend::noMailbox}},
         {false, "No test email was sent. Outlook could not be reached; Google refused it."}, "(absent)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::GmailSendAllowed gmail(true);
        test::ScriptedMailHooks hooks;
        hooks.outcome = c.outcome;
        settings(c.settings);
        EXPECT_EQ(ChangeEmail::sendTest(Product::general(), store), c.answer);
        EXPECT_EQ(value("EmailGoogle"), c.googleAfter);
        // Checks whatever was recorded, so a case with no sent email passes through without any
        // comparison.
        for (const auto& sent : hooks.sent) {
            EXPECT_EQ(sent.subject, "Zorvimate: test email");
            EXPECT_EQ(sent.body,
                      "Your calendar changed\r\n\r\n- This is a test email - nothing has changed. A real change looks "
                      "like the line below.\r\n- Added: Team meeting (Nov02 09:00)\r\n\r\nSent by Zorvimate on your "
                      "computer from your own account, because \"Email notifications\" is on. Turn it off in Zorvimate: "
                      "Settings, Notifications.");
        }
    }
    // A refusal stops the sender with the permission text, whichever refusal it was.
    EXPECT_EQ(value("EmailError"),
              "Google: the account no longer allows this app to send mail - tick the box again to give permission.");
}

TEST_F(ChangeEmailPermissionTest, TheCrewTestLineIsATrip) {
    test::ScriptedMailHooks hooks;
    settings({{"EmailChanges", "1"}, {"SyncOutlook", "1"}, {"EmailOutlook", "o@x.test"}});
    EXPECT_TRUE(ChangeEmail::sendTest(Product::crew(), store).ok);
    // Must be an ASSERT, because the lines below index the first element and would read past the
    // end of an empty list.
    ASSERT_EQ(hooks.sent.size(), 1u);
    EXPECT_EQ(hooks.sent[0].subject, "Lumbrix: test email");
    // The line breaks on both sides make sure the trip stands on a line of its own with nothing
    // added after the time.
    EXPECT_NE(hooks.sent[0].body.find("\r\n- Added trip: W1234 (Nov02 07:15)\r\n"), std::string::npos);
}

TEST_F(ChangeEmailPermissionTest, StatusLines) {
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        bool gmailAllowed;
        // The flag marks trouble: a stop, even with email off, or no provider able to send. A
        // synced provider that merely lacks permission adds a line but leaves the flag false while
        // another one sends.
        EmailStatus status;
    };
    const Case cases[] = {
        {"off, no stop", {{"EmailOutlook", "o@x.test"}, {"SyncOutlook", "1"}}, true, {}},
        {"off after a stop", {{"EmailError", "Google: gone."}}, true, {{"Stopped - Google: gone."}, true}},
        {"both", {{"EmailChanges", "1"}, {"SyncOutlook", "1"}, {"SyncGoogle", "1"}, {"EmailOutlook", "o@x.test"}},
         true,
         {{"Outlook: emails come from o@x.test.",
           "Google: has not given permission to send mail - untick and tick again to ask."},
          false}},
        {"Google not yet allowed", {{"EmailChanges", "1"}, {"SyncGoogle", "1"}, {"EmailGoogle", "g@x.test"}}, false,
         {{"No email is being sent: it comes from the calendars you sync to, and none that can send is switched on."},
          true}},
        {"on with a stop", {{"EmailChanges", "1"}, {"SyncGoogle", "1"}, {"EmailGoogle", "g@x.test"},
                            {"EmailError", "Outlook: gone."}},
         true, {{"Google: emails come from g@x.test.", "Stopped - Outlook: gone."}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::GmailSendAllowed gmail(c.gmailAllowed);
        // The snapshot is passed in directly, so nothing needs to be written to the store first.
        EXPECT_EQ(ChangeEmail::statusLines(c.settings), c.status);
    }
}

// A grant returns the address and logs nothing; a refusal returns an empty result and logs one
// line. The exact log comparison proves both.
TEST_F(ChangeEmailPermissionTest, AskingLogsARefusal) {
    test::ScriptedMailHooks hooks;
    hooks.grants = {{"outlook", "o@x.test"}};
    EXPECT_EQ(ChangeEmail::askMailbox("outlook"), "o@x.test");
    EXPECT_EQ(ChangeEmail::askMailbox("google"), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Email: Google did not give permission to send mail."});
}

}  // namespace
}  // namespace zorvimate
