/*
 * Works the feed tab through its real widgets: text is typed, the button or Return is pressed, and
 * the work this starts stays queued until fx.dispatcher is run. That gap lets a test look at the
 * "Checking…" state before the outcome. The outcome is then read from the widgets, the presenter,
 * the model's settings and the keyring. Model, server and keyring last for all rounds of a test's
 * loop, so sync runs are compared with a count taken at the start of the round.
 */
#include "ui/settings/FeedSetupWidget.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "SettingsWindowFixture.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/fetch/FeedFetcher.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "platform/SecretServiceKeychainStore.hpp"
#include "support/LocalFeedServer.hpp"
#include "support/LogCapture.hpp"
#include "support/SecretServiceAvailable.hpp"
#include "ui/settings/SettingsWindow.hpp"

namespace zorvimate {
namespace {

// The feed tab over the person's own keyring (the private one the tests run
// in) and the local https feed server that asks for a Basic login.
class FeedSetupWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::secretServiceAvailable()) GTEST_SKIP() << "No secret service in this environment.";
        // A login left in the keyring would make the refused case find something stored.
        KeychainCredentialStore(keyring).deleteCredential();
        AppModelOptions options;
        // The model needs the local server's CA file to verify the certificate of its https
        // address.
        options.caFile = server.caFile();
        fx.start(std::move(options), &keyring);
        window = std::make_unique<SettingsWindow>(*fx.model);
        window->selectTab("feed");
        window->show();
        feed = window->feed();
        ASSERT_NE(feed, nullptr);
    }
    // Runs after a skipped SetUp as well, when window is still null and there may be no secret
    // service, hence the second check.
    void TearDown() override {
        window.reset();
        if (test::secretServiceAvailable()) KeychainCredentialStore(keyring).deleteCredential();
    }

    void type(const char* field, const std::string& text) {
        auto* edit = feed->findChild<QLineEdit*>(field);
        // A fatal assertion leaves just this helper; the test that called it goes on.
        ASSERT_NE(edit, nullptr) << field;
        edit->clear();
        // Typed key by key; a letter with no key of its own arrives as its text.
        for (const QChar ch : QString::fromStdString(text)) {
            // keyClicks works with ASCII characters. An é (0xE9) is not below 0x80, so it is sent
            // as an event that carries its text and no known key.
            if (ch.unicode() < 0x80) {
                QTest::keyClicks(edit, QString(ch));
            } else {
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            }
        }
    }

    // Opens a second store, so the answer comes from the secret service and not from anything the
    // model's own store object might hold.
    [[nodiscard]] std::optional<FeedCredential> saved() {
        SecretServiceKeychainStore fresh;
        return KeychainCredentialStore(fresh).load();
    }

    // Declared before fx, which is given its address, so it is destroyed after fx.
    SecretServiceKeychainStore keyring;
    test::LocalFeedServer server;
    // Later puts off the start to SetUp, where the options can take the server's CA file.
    test::ModelFixture fx{test::ModelFixture::Later{}};
    std::unique_ptr<SettingsWindow> window;
    FeedSetupWidget* feed = nullptr;
};

TEST_F(FeedSetupWidgetTest, CheckAndSaveKeepsOnlyALoginTheServerAccepts) {
    struct Case {
        const char* name;
        std::string password;
        bool saved;
        std::string message;  // empty: any sentence of success
    };
    // The order matters: the refused login expects an empty keyring and no rung setting, and the
    // accepted one leaves both filled.
    const Case cases[] = {
        {"a wrong password", "not the password", false, FeedProvider::current().setupRejectedMessage},
        {"the right password", server.password(), true, ""},
    };
    const std::string link = server.url("/basic/calendar.ics");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t runsBefore = fx.syncRuns();
        type("link", link);
        type("username", server.user());
        type("password", c.password);
        EXPECT_EQ(feed->presenter().password(), c.password);
        auto* check = feed->findChild<QPushButton*>("checkAndSave");
        ASSERT_TRUE(check->isEnabled());
        QTest::mouseClick(check, Qt::LeftButton);
        // The click itself sets the text and disables the button; the dispatcher has not run yet,
        // so no result can have replaced them.
        EXPECT_EQ(check->text().toStdString(), "Checking\u2026");
        EXPECT_FALSE(check->isEnabled());

        fx.dispatcher.runUntilIdle();

        auto* result = feed->findChild<QLabel*>("result");
        ASSERT_TRUE(result->isVisible());
        ASSERT_TRUE(feed->presenter().result().has_value());
        EXPECT_EQ(feed->presenter().result()->ok, c.saved);
        if (!c.message.empty()) {
            EXPECT_EQ(result->text().toStdString(), c.message);
        }
        EXPECT_TRUE(check->isEnabled());
        const auto stored = saved();
        if (c.saved) {
            ASSERT_TRUE(stored.has_value());
            EXPECT_EQ(*stored, (FeedCredential{server.user(), server.password(), link}));
            // The rung setting is written for an accepted login and stays absent after a refused
            // one.
            EXPECT_TRUE(fx.model->settings().all().contains(std::string(FeedFetcher::rungKey)));
            EXPECT_EQ(fx.syncRuns(), runsBefore + 1);
            EXPECT_TRUE(feed->findChild<QPushButton*>("forget")->isVisible());
        } else {
            EXPECT_EQ(stored, std::nullopt);
            EXPECT_FALSE(fx.model->settings().all().contains(std::string(FeedFetcher::rungKey)));
            EXPECT_EQ(fx.syncRuns(), runsBefore);
            EXPECT_FALSE(feed->findChild<QPushButton*>("forget")->isVisible());
        }
    }
}

// Return in any of the three fields checks and saves, once however often it
// is pressed while the check runs; the row does not move while "Checking
// with…" shows, and the focus stays where the person was.
TEST_F(FeedSetupWidgetTest, ReturnInEachFieldChecksAndSavesOnce) {
    // QApplication::focusWidget() gives null while no window of the program is active, which would
    // fail the focus check at the end of each round.
    QApplication::setActiveWindow(window.get());
    test::LogCapture log;
    const std::string link = server.url("/basic/calendar.ics");
    type("link", link);
    type("username", server.user());
    type("password", server.password());
    auto* check = feed->findChild<QPushButton*>("checkAndSave");
    auto* progress = feed->findChild<QLabel*>("progress");
    // The three fields take Return; the fourth name is the button itself, which is clicked with
    // the mouse.
    for (const char* field : {"link", "username", "password", "checkAndSave"}) {
        SCOPED_TRACE(field);
        // Emptied each round, so the count of one below covers this round's presses alone.
        log.clear();
        const std::size_t runsBefore = fx.syncRuns();
        auto* control = feed->findChild<QWidget*>(field);
        control->setFocus();
        QCoreApplication::processEvents();  // the last result's line laid out
        const QRect buttonBefore = check->geometry();
        const int rowHeight = progress->height();
        // The second press lands while the first check is still queued, because the dispatcher
        // runs after this loop. One logged test and one more sync show that it started nothing.
        for (int press = 0; press < 2; ++press) {
            if (control == check) {
                QTest::mouseClick(check, Qt::LeftButton);
            } else {
                QTest::keyClick(control, Qt::Key_Return);
            }
        }
        EXPECT_EQ(check->text().toStdString(), "Checking\u2026");
        // Lets Qt lay out the progress line before it is measured; the check itself still waits
        // for the dispatcher.
        QCoreApplication::processEvents();
        EXPECT_TRUE(progress->isVisible());
        EXPECT_EQ(check->geometry(), buttonBefore);
        EXPECT_EQ(progress->height(), rowHeight);
        // Two lines of text need at least twice the font height: at a height of 16, one line fits
        // below 32 and a wrapped one does not.
        EXPECT_LT(progress->height(), 2 * progress->fontMetrics().height()) << "the progress line wrapped";

        fx.dispatcher.runUntilIdle();

        ASSERT_TRUE(feed->presenter().result().has_value());
        EXPECT_TRUE(feed->presenter().result()->ok);
        EXPECT_EQ(log.startingWith("Credential setup: live test passed.").size(), 1u);
        EXPECT_EQ(fx.syncRuns(), runsBefore + 1);
        // Qt moves the focus away from a widget that is disabled, so the round with the button
        // also shows that it gets the focus back.
        EXPECT_EQ(QApplication::focusWidget(), control);
    }
    EXPECT_EQ(saved(), (FeedCredential{server.user(), server.password(), link}));
}

}  // namespace
}  // namespace zorvimate
