/*
 * Drives the calendar part of the settings window with simulated clicks and keys, against fake
 * cloud services and a model in virtual time. A click only queues the slower work; the test then
 * calls runUntilIdle to carry it out, which leaves room to check the state in between. Results are
 * checked on three sides: the widgets, the stored settings and what the fake services received.
 * The tests cover creating a calendar with its history, opening a picker by request, and signing
 * in again from the row or the banner.
 */
#include "ui/settings/CalendarSetupWidget.hpp"

#include <chrono>
#include <fstream>
#include <tuple>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "SettingsWindowFixture.hpp"
#include "app/SignInFlow.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "support/FakeServices.hpp"
#include "ui/settings/CalendarPickerDialog.hpp"
#include "ui/settings/SettingsRowsWidget.hpp"
#include "ui/settings/SettingsWindow.hpp"

namespace zorvimate {
namespace {

using test::FakeIssuer;
using test::FakeService;

// Where each provider's calendar lives in the fake and in the settings.
struct ProviderCase {
    const char* id;
    FakeService service;
    const char* idKey;
    const char* nameKey;
};
// The tests loop over this table, so a provider added here is covered by the picker tests,
// provided the fixture also signs it in.
const ProviderCase providers[] = {
    {"outlook", FakeService::graph, "CalendarId", "CalendarName"},
    {"google", FakeService::google, "GoogleCalendarId", "GoogleCalendarName"},
};

// Two past events the archive keeps and the feed no longer sends.
constexpr const char* archiveText =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
    "BEGIN:VEVENT\r\nUID:past-1\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Early shift\r\n"
    "DTSTART:20240506T070000Z\r\nDTEND:20240506T150000Z\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:past-2\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Late shift\r\n"
    "DTSTART:20240507T140000Z\r\nDTEND:20240507T220000Z\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// The settings window over the fake cloud services, signed in to both
// providers as a completed sign-in leaves them, with no calendar chosen yet.
class CalendarSetupWidgetTest : public ::testing::Test {
protected:
    // Puts tokens, client ids and server addresses in place before fx.start, so that the model
    // starts out signed in. The window comes last because it needs the finished model.
    CalendarSetupWidgetTest() {
        for (const auto& [issuer, store] : {std::tuple{FakeIssuer::microsoft, "outlook"},
                                           std::tuple{FakeIssuer::google, "google"}}) {
            fake.setAccount(issuer, "ada@example.test");
            const test::FakeTokens tokens = fake.issueTokens(issuer);
            // The access token lasts one hour from the fixture's clock, not from real time, so it
            // stays valid however slowly the test runs.
            KeychainTokenStore(fx.keychain, store)
                .save(TokenSet{tokens.accessToken, tokens.refreshToken, fx.clock.now() + std::chrono::hours(1),
                               tokens.scope, "ada@example.test"});
        }
        // The fake binds its tokens to no client id in particular; the
        // build's own ids may well be empty.
        fx.product.entraClientId = "test-client";
        fx.product.googleClientId = "test-client";
        AppModelOptions options;
        options.caFile = fake.caFile();
        options.graphBase = fake.graphBase();
        options.googleCalendarBase = fake.googleCalendarBase();
        const std::string token = fake.googleTokenUrl();
        // Cuts the six characters of "/token" off the end to get the fake's base address, which
        // then stands in for all three sign-in hosts. The token address must therefore end in
        // exactly that path.
        const std::string origin = token.substr(0, token.size() - std::string("/token").size());
        options.oauthHosts = OAuthHosts{origin, origin, origin};
        fx.start(std::move(options));
        window = std::make_unique<SettingsWindow>(*fx.model);
        window->selectTab("sync");
        window->show();
    }

    [[nodiscard]] CalendarSetupWidget* section(const std::string& provider) const {
        return window->rows("sync")->calendarSection(provider);
    }

    [[nodiscard]] std::string setting(const std::string& key) const {
        const auto all = fx.model->settings().all();
        const auto found = all.find(key);
        return found == all.end() ? "<none>" : found->second;
    }

    // Members are destroyed in reverse order: the window goes before the model it refers to, and
    // both go before the fake services they were set up with.
    test::FakeServices fake;
    test::ModelFixture fx{test::ModelFixture::Later{}};
    std::unique_ptr<SettingsWindow> window;
};

TEST_F(CalendarSetupWidgetTest, ThePickerCreatesACalendarAndPutsTheHistoryBackWithProgress) {
    // Written once for both rounds, since each provider is expected to offer the same two past
    // events.
    std::ofstream(fx.model->paths().archiveFile(), std::ios::binary) << archiveText;
    for (const auto& p : providers) {
        SCOPED_TRACE(p.id);
        auto* calendar = section(p.id);
        ASSERT_NE(calendar, nullptr);
        auto* choose = calendar->findChild<QPushButton*>("calendarButton");
        ASSERT_TRUE(choose->isEnabled());
        QTest::mouseClick(choose, Qt::LeftButton);
        // The picker is checked after the queued work has run.
        fx.dispatcher.runUntilIdle();

        CalendarPickerDialog* picker = calendar->picker();
        ASSERT_TRUE(picker->isVisible());
        auto* history = picker->findChild<QCheckBox*>("includeHistory");
        ASSERT_TRUE(history->isVisible());
        EXPECT_TRUE(history->isChecked());
        EXPECT_EQ(history->text().toStdString(), "Also put back my history (2 past events)");
        auto* name = picker->findChild<QLineEdit*>("newName");
        // Selecting everything first makes the typed name replace whatever the field already
        // holds.
        name->selectAll();
        QTest::keyClicks(name, "Rota");

        // Every step the bar shows while the history goes back in, with the
        // words the sheet puts under it.
        std::vector<std::tuple<int, int, std::string>> steps;
        auto* bar = picker->findChild<QProgressBar*>();
        auto* progress = picker->findChild<QLabel*>("progress");
        // A maximum of 0 is how a QProgressBar shows a busy state without steps, so those changes
        // are left out. The lambda refers to locals of this round, which is why it is disconnected
        // before they go.
        const auto watch = QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
            if (bar->maximum() > 0) {
                steps.emplace_back(value, bar->maximum(), calendar->presenter().picker().progressText);
            }
        });
        // The click has queued the work but not run it, so progress must already show and the
        // button must already be off, which prevents a second calendar from being created.
        QTest::mouseClick(picker->findChild<QPushButton*>("create"), Qt::LeftButton);
        EXPECT_TRUE(progress->isVisible());
        EXPECT_FALSE(picker->findChild<QPushButton*>("create")->isEnabled());
        fx.dispatcher.runUntilIdle();
        QObject::disconnect(watch);

        const std::vector<std::tuple<int, int, std::string>> expected = {
            {1, 2, "Putting back your history: 1 of 2"},
            {2, 2, "Putting back your history: 2 of 2"},
        };
        // Compares the whole list, so a step that is missing, repeated or out of order fails the
        // test, as does a text that does not match its numbers.
        EXPECT_EQ(steps, expected);
        EXPECT_FALSE(picker->isVisible());
        EXPECT_EQ(calendar->presenter().message(), "");
        // The id is looked up by name in the fake, then compared with the stored setting, so the
        // calendar chosen is shown to be the one created.
        std::string made;
        for (const auto& c : fake.calendars(p.service)) {
            if (c["name"] == "Rota") made = c["id"];
        }
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(setting(p.idKey), made);
        EXPECT_EQ(setting(p.nameKey), "Rota");
        std::vector<std::string> summaries;
        for (const auto& event : fake.events(p.service, made)) {
            // The two services name an event's title differently: the fake's events carry it
            // either as "summary" or as "subject".
            summaries.push_back(event.contains("summary") ? event["summary"] : event["subject"]);
        }
        EXPECT_EQ(summaries, (std::vector<std::string>{"Early shift", "Late shift"}));
        EXPECT_EQ(calendar->findChild<QPushButton*>("calendarButton")->text().toStdString(), "Change\u2026");
    }
}

TEST_F(CalendarSetupWidgetTest, ACalendarRequestOpensTheSignedInProvidersPickerAndIsCleared) {
    for (const auto& p : providers) {
        SCOPED_TRACE(p.id);
        // The request is a provider id; the model's value must be empty again once the picker has
        // opened.
        fx.model->calendarRequest.set(std::string(p.id));
        fx.dispatcher.runUntilIdle();
        EXPECT_EQ(fx.model->calendarRequest.get(), std::nullopt);
        // Checks both sections, so a request that opened the wrong picker, or both, would fail.
        for (const auto& other : providers) {
            EXPECT_EQ(section(other.id)->picker()->isVisible(), other.id == p.id) << other.id;
        }
        // Closes the picker before the next round, which expects the other provider's picker to be
        // the only one visible.
        QTest::keyClick(section(p.id)->picker(), Qt::Key_Escape);
        EXPECT_FALSE(section(p.id)->picker()->isVisible());
    }
}

// The sign-in's waiting window, never shown here; Cancel is the test's.
struct QuietWaitWindow final : SignInWaitWindow {
    void show(std::function<void()>) override {}
    void hide() override {}
};

// The authorization address without the values drawn for each sign-in.
std::string withoutDrawnValues(std::string address) {
    for (const char* name : {"state=", "code_challenge="}) {
        const auto at = address.find(name);
        if (at == std::string::npos) continue;
        const auto from = at + std::string_view(name).size();
        const auto end = address.find('&', from);
        address.erase(from, end == std::string::npos ? end : end - from);
    }
    return address;
}

TEST_F(CalendarSetupWidgetTest, WhileTheSignInIsRequiredTheRowOffersTheBannersSignIn) {
    QuietWaitWindow wait;
    SignInFlow flow(fx.dispatcher, fx.ports.opener, wait);
    fx.model->setSignInFlow(&flow);
    (void)fx.model->settings().mutate([](SettingsSnapshot& s) {
        // A chosen calendar with its sign-in marked as required; together with the feed saved
        // below, this must lead the model to the Outlook sign-in fix asserted before the widgets
        // are checked.
        s["SyncOutlook"] = "1";
        s["CalendarId"] = "cal-1";
        s["CalendarName"] = "Rota";
        s["OutlookSignInRequired"] = "1";
    });
    fx.model->credentials().save(FeedCredential{"", "", "https://calendar.example/feed.ics"});
    fx.model->refresh();
    fx.dispatcher.runUntilIdle();  // the keyring is read on the worker
    ASSERT_EQ(fx.model->status.get().fix, Fix::signIn("outlook"));

    auto* outlook = section("outlook");
    auto* again = outlook->findChild<QPushButton*>("signInAgain");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isVisible());
    EXPECT_TRUE(again->isEnabled());
    EXPECT_EQ(again->text().toStdString(), "Sign in\u2026");
    EXPECT_EQ(outlook->findChild<QPushButton*>("accountButton")->text().toStdString(), "Sign out");
    // Google has no such mark, so its row must not offer the button.
    EXPECT_FALSE(section("google")->findChild<QPushButton*>("signInAgain")->isVisible());

    // The opener records the address instead of the test needing a browser; it is kept to compare
    // with the banner's.
    QTest::mouseClick(again, Qt::LeftButton);
    fx.dispatcher.runUntilIdle();
    ASSERT_EQ(fx.ports.opener.opened.size(), 1u);
    const std::string fromRow = fx.ports.opener.opened[0];
    EXPECT_NE(fromRow.find("client_id=test-client&"), std::string::npos) << fromRow;
    EXPECT_FALSE(again->isEnabled()) << "one sign-in at a time";
    // Ends the first sign-in so that the row's button comes back and the banner can start another.
    // Cancelling must leave no message behind.
    flow.cancel();
    fx.dispatcher.runUntilIdle();
    EXPECT_EQ(outlook->presenter().message(), "");
    EXPECT_TRUE(again->isEnabled());

    // The banner's fix button opens the same sign-in.
    auto* banner = window->findChild<QPushButton*>("bannerButton");
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(banner->isVisible());
    QTest::mouseClick(banner, Qt::LeftButton);
    fx.dispatcher.runUntilIdle();
    // The count of two proves that the banner started a sign-in of its own; the addresses may
    // differ only in the values drawn for each.
    ASSERT_EQ(fx.ports.opener.opened.size(), 2u);
    EXPECT_EQ(withoutDrawnValues(fx.ports.opener.opened[1]), withoutDrawnValues(fromRow));
    flow.cancel();
    fx.dispatcher.runUntilIdle();
    // The model belongs to the fixture and outlives flow, a local of this test, so its pointer is
    // cleared before flow goes.
    fx.model->setSignInFlow(nullptr);
}

}  // namespace
}  // namespace zorvimate
