#include "ui/settings/SettingsWindow.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>

#include "SettingsWindowFixture.hpp"
#include "ui/settings/CalendarSetupWidget.hpp"
#include "ui/settings/SettingsRowsWidget.hpp"

namespace zorvimate {
namespace {

// Deferred rebuilds are posted to the Qt loop; this runs what is queued now.
void settle() { QCoreApplication::processEvents(); }

class SettingsWindowTest : public ::testing::Test {
protected:
    test::ModelFixture fx;
    SettingsWindow window{*fx.model};
};

TEST_F(SettingsWindowTest, AFocusRequestBringsItsTabForwardAndIsConsumed) {
    struct Case {
        std::string focus;
        std::string tab;
    };
    const Case cases[] = {{"sync", "sync"}, {"feed", "feed"}, {"general", "general"}, {"sync", "sync"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        fx.model->settingsFocus.set(c.focus);
        EXPECT_EQ(window.tab(), c.tab);
        fx.dispatcher.runUntilIdle();
        EXPECT_EQ(fx.model->settingsFocus.get(), std::nullopt);
    }
    // A fix's button leads to its tab through the same request.
    window.selectTab("history");
    fx.model->perform(Fix::feed());
    fx.dispatcher.advance(2);
    EXPECT_EQ(window.tab(), "feed");
    EXPECT_EQ(fx.model->settingsFocus.get(), std::nullopt);
}

TEST_F(SettingsWindowTest, ADisplaySettingRequestsOneSyncOneAndAHalfSecondsLater) {
    auto* rows = window.rows("events");
    ASSERT_NE(rows, nullptr);
    auto* showAs = rows->findChild<QComboBox*>("editor-ShowAs");
    ASSERT_NE(showAs, nullptr);
    const std::size_t before = fx.syncRuns();
    showAs->setCurrentIndex(showAs->findData("free"));
    emit showAs->activated(showAs->currentIndex());
    settle();
    EXPECT_EQ(fx.model->settings().all().at("ShowAs"), "free");
    fx.dispatcher.advance(1.4);
    EXPECT_EQ(fx.syncRuns(), before);
    fx.dispatcher.advance(0.2);
    EXPECT_EQ(fx.syncRuns(), before + 1);
}

TEST_F(SettingsWindowTest, SwitchingTheLastCalendarOffIsRefused) {
    ASSERT_TRUE(fx.model->settings().set("SyncOutlook", "1"));
    fx.model->settingsVersion.set(fx.model->settingsVersion.get() + 1);
    settle();
    auto* rows = window.rows("sync");
    auto* outlook = rows->findChild<QCheckBox*>("editor-SyncOutlook");
    ASSERT_NE(outlook, nullptr);
    ASSERT_TRUE(outlook->isChecked());
    outlook->click();
    settle();
    EXPECT_EQ(fx.model->settings().all().at("SyncOutlook"), "1");
    auto* notice = rows->findChild<QLabel*>("calendarNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text().toStdString(), "At least one calendar must stay on. Switch the other one on first.");
    EXPECT_TRUE(rows->findChild<QCheckBox*>("editor-SyncOutlook")->isChecked());
}

TEST_F(SettingsWindowTest, ACalendarRequestIsAnsweredByItsProvidersSectionAndCleared) {
    auto* google = window.rows("sync")->calendarSection("google");
    ASSERT_NE(google, nullptr);
    fx.model->calendarRequest.set(std::string("google"));
    fx.dispatcher.runUntilIdle();
    settle();
    EXPECT_EQ(fx.model->calendarRequest.get(), std::nullopt);
    // Not signed in, and this build has no browser for the sign-in: the
    // request stops there with the sign-in's sentence, and no picker opens.
    EXPECT_FALSE(google->presenter().showPicker());
    EXPECT_FALSE(google->presenter().busy());
}

}  // namespace
}  // namespace zorvimate
