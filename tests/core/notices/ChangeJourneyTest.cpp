// One schedule change from the feed text to what the person is told: the
// parser, the real gates over baselines in a data folder, the notifier, and
// a change e-mail composed and sent through the installed hooks: scripted
// ones, and the real senders over TLS to the fake mail services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/AppPaths.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/feed/IcsParser.hpp"
#include "core/net/URLSession.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "core/notices/FeedGates.hpp"
#include "core/notices/GoogleMail.hpp"
#include "core/notices/GraphMail.hpp"
#include "core/notices/Notifier.hpp"
#include "MailSignInFixture.hpp"
#include "support/FakeServices.hpp"
#include "support/LogCapture.hpp"
#include "support/RecordingSurface.hpp"
#include "support/ScriptedMailHooks.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

// Lines name a year only when it is not the year of the injected clock. A
// fixed year far from the real one: a line that took its year from the real
// clock instead would show it.
constexpr std::int64_t year = 2037;

std::string feed(const std::vector<std::string>& events) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
    for (const auto& event : events) text += event;
    return text + "END:VCALENDAR\r\n";
}

std::string vevent(const std::string& uid, const std::string& summary, const std::string& day) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + summary + "\r\nDTSTART:" + std::to_string(year) + day +
           "T090000\r\nDTEND:" + std::to_string(year) + day + "T100000\r\nEND:VEVENT\r\n";
}

class ChangeJourney : public ::testing::Test {
protected:
    test::TempDir dir;
    AppPaths paths{dir.path(), "Zorvimate"};
    SettingsStore settings{paths.settingsFile()};
    FixedClock clock{WallTime{year, 3, 15, 12, 0, 0}.utcDate()};
    FeedGates gates{FeedModel::current(), clock};
    test::InstalledSurface surface;
    test::LogCapture log;

    // What the app does after the calendar passes of one sync.
    void sync(const std::string& text) {
        const WallTime now{year, 3, 15, 12, 0, 0};
        const auto parsed = IcsParser::parse(text, now.startOfDay(), true);
        FeedGates::Input input;
        input.events = &parsed.events;
        input.settings = settings.all();
        input.wrote = true;
        input.now = now;
        input.hour = 12;
        input.arrived = parsed.countBeforeModel > 0;
        input.log = [](const std::string& line) { CoreLog::log(line); };
        (void)gates.notice(input, paths.feedNotifiedFile(), [](const auto& lines) { Notifier::notice(lines); });
        for (const auto& provider : ChangeEmail::senderProviders()) {
            const std::string to = ChangeEmail::mailbox(input.settings, provider);
            (void)gates.email(
                input, ChangeEmail::canSend(input.settings, provider), paths.feedEmailedFile(provider),
                [&](const std::vector<std::string>& lines) {
                    const MailText mail = ChangeEmail::compose(Product::general(), lines);
                    return ChangeEmail::send(provider, to, mail.subject, mail.body);
                },
                [&](const std::string& reason) { ChangeEmail::stopSender(provider, reason, settings); });
        }
    }
};

class ChangeJourneyTest : public ChangeJourney {
protected:
    test::ScriptedMailHooks hooks;
};

TEST_F(ChangeJourneyTest, AnEditedFeedBecomesOneNoticeAndOneEmail) {
    ASSERT_TRUE(settings.mutate([](SettingsSnapshot& s) {
        s = {{"EmailChanges", "1"}, {"SyncOutlook", "1"}, {"EmailOutlook", "me@example.test"}};
    }));
    const std::string standup = vevent("standup-1", "Standup", "0320");
    sync(feed({standup}));
    EXPECT_TRUE(surface->notices().empty());
    EXPECT_TRUE(hooks.sent.empty());

    sync(feed({standup, vevent("review-1", "Design review", "0322")}));
    EXPECT_EQ(surface->notices(), (std::vector<std::vector<std::string>>{{"Added: Design review (Mar22 09:00)"}}));
    ASSERT_EQ(hooks.sent.size(), 1u);
    EXPECT_EQ(hooks.sent[0].provider, "outlook");
    EXPECT_EQ(hooks.sent[0].to, "me@example.test");
    EXPECT_EQ(hooks.sent[0].subject, "Zorvimate: Added: Design review (Mar22 09:00)");
    EXPECT_EQ(log.startingWith("Emailed: "), std::vector<std::string>{"Emailed: Added: Design review (Mar22 09:00)"});

    // Told once: the next sync of the same feed is quiet.
    sync(feed({standup, vevent("review-1", "Design review", "0322")}));
    EXPECT_EQ(surface->notices().size(), 1u);
    EXPECT_EQ(hooks.sent.size(), 1u);
}

// The same journey with nothing scripted between the gates and the mailbox:
// the real senders, token providers over stored mail sign-ins, and one
// shared session, as the app installs them.
class ChangeJourneyOverTheWireTest : public ChangeJourney {
protected:
    test::FakeServices fake;
    URLSession session{URLSessionConfiguration{60, 604'800, fake.caFile()}};
    test::MailSignIn outlook{fake, test::FakeIssuer::microsoft,
                             fake.issueTokens(test::FakeIssuer::microsoft, "Mail.Send User.Read openid profile"),
                             session};
    test::MailSignIn google{
        fake, test::FakeIssuer::google,
        fake.issueTokens(test::FakeIssuer::google, std::string(GoogleMail::sendScope) + " openid"), session};
    test::GmailSendAllowed gmail{true};

    ChangeJourneyOverTheWireTest() {
        ChangeEmail::Hooks hooks;
        hooks.send = [this](const std::string& provider, const std::string& to, const std::string& subject,
                            const std::string& body) {
            if (provider == "outlook") {
                return GraphMail::send(outlook.provider(), to, subject, body, session, fake.graphBase());
            }
            return GoogleMail::send(google.provider(), google.grantedScope(), to, subject, body, session,
                                    fake.gmailOrigin());
        };
        ChangeEmail::setHooks(std::move(hooks));
    }
    ~ChangeJourneyOverTheWireTest() override { ChangeEmail::setHooks(ChangeEmail::Hooks::defaults()); }
};

TEST_F(ChangeJourneyOverTheWireTest, AnEditedFeedReachesBothMailboxes) {
    ASSERT_TRUE(settings.mutate([](SettingsSnapshot& s) {
        s = {{"EmailChanges", "1"},
             {"SyncOutlook", "1"},
             {"EmailOutlook", "me@outlook.test"},
             {"SyncGoogle", "1"},
             {"EmailGoogle", "me@gmail.test"}};
    }));
    const std::string standup = vevent("standup-1", "Standup", "0320");
    sync(feed({standup}));
    EXPECT_TRUE(fake.sentMail().empty());

    const std::string edited = feed({standup, vevent("review-1", "Design review", "0322")});
    sync(edited);
    EXPECT_EQ(surface->notices(), (std::vector<std::vector<std::string>>{{"Added: Design review (Mar22 09:00)"}}));
    const MailText expected = ChangeEmail::compose(Product::general(), {"Added: Design review (Mar22 09:00)"});
    const auto mail = fake.sentMail();
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0].service, "graph");
    EXPECT_EQ(mail[0].to, "me@outlook.test");
    EXPECT_EQ(mail[1].service, "gmail");
    EXPECT_EQ(mail[1].to, "me@gmail.test");
    EXPECT_EQ(mail[1].from, "me@gmail.test");
    for (const auto& sent : mail) {
        EXPECT_EQ(sent.subject, "Zorvimate: Added: Design review (Mar22 09:00)");
        EXPECT_EQ(sent.body, expected.body);
        EXPECT_NE(sent.body.find("Added: Design review (Mar22 09:00)"), std::string::npos);
    }
    // One line per mailbox's gate.
    EXPECT_EQ(log.startingWith("Emailed: "),
              std::vector<std::string>(2, "Emailed: Added: Design review (Mar22 09:00)"));
    EXPECT_TRUE(log.containing("Bearer").empty());

    // Told once: the next sync of the same feed sends nothing more.
    sync(edited);
    EXPECT_EQ(surface->notices().size(), 1u);
    EXPECT_EQ(fake.sentMail().size(), 2u);
}

}  // namespace
}  // namespace zorvimate
