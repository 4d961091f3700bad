#pragma once

#include <memory>
#include <string>

#include <QWidget>

#include "app/settings/ModelSettingsActions.hpp"
#include "ui/settings/SettingsWindowHooks.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;

namespace zorvimate {

class AppModel;
class FeedSetupWidget;
class SettingsRowsWidget;

/// The settings window: six tabs, each framed by the status banner and the
/// footer. Follows the app model's focus requests and acts only through its
/// operations.
class SettingsWindow : public QWidget {
public:
    SettingsWindow(AppModel& model, SettingsWindowHooks hooks = {}, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    /// The tag of the tab shown.
    [[nodiscard]] std::string tab() const;
    void selectTab(const std::string& tag);
    [[nodiscard]] QTabWidget* tabs() const { return tabs_; }
    [[nodiscard]] SettingsRowsWidget* rows(const std::string& tag) const;
    [[nodiscard]] FeedSetupWidget* feed() const { return feed_; }
    /// The scroll area that holds a tab's content.
    [[nodiscard]] QScrollArea* scrollArea(const std::string& tag) const;
    /// Gives the window one height for every tab, so the footer stays where
    /// it is when the tab changes: the tallest tab's, without an inner scroll
    /// bar, as far as the screen's usable area allows. The width stays the
    /// person's, and once the person has sized the window its height does too.
    void fitToTabs();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The tab tagged `tag`, or -1.
    [[nodiscard]] int tabIndex(const std::string& tag) const;
    QWidget* page(QWidget* content);
    QWidget* aboutPanel();
    QWidget* historyPanel();
    QWidget* logPanel();
    void updateFrame();
    void scheduleFit();
    /// Whether the person gave the window its height; once true, it stays so.
    bool personSized();
    [[nodiscard]] QScrollArea* scrollAreaAt(int index) const;
    void updateHistory();
    void openLog();
    void showDataFolder();

    AppModel& model_;
    SettingsWindowHooks hooks_;
    ModelSettingsActions actions_;
    QTabWidget* tabs_ = nullptr;
    std::string tab_ = "general";
    QWidget* banner_ = nullptr;
    QLabel* bannerIcon_ = nullptr;
    QLabel* bannerHeadline_ = nullptr;
    QLabel* bannerHint_ = nullptr;
    QPushButton* bannerButton_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* footerSymbol_ = nullptr;
    QLabel* footerText_ = nullptr;
    QPushButton* quit_ = nullptr;
    QPushButton* whatsNew_ = nullptr;
    QPushButton* syncNow_ = nullptr;
    FeedSetupWidget* feed_ = nullptr;
    SettingsRowsWidget* rowsByTab_[6] = {};
    QVBoxLayout* historyRows_ = nullptr;
    QLabel* historyMessage_ = nullptr;
    QLabel* keyringResult_ = nullptr;
    bool fitPending_ = false;
    bool fitting_ = false;
    // The height the last fit gave; another one means the person sized the
    // window, and from then on it keeps their height.
    int fittedHeight_ = -1;
    bool personSized_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvimate
