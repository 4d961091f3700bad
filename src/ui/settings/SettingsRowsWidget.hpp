#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <QWidget>

#include "app/settings/SettingsRowsPresenter.hpp"
#include "core/base/SettingsSchema.hpp"

class QVBoxLayout;

namespace zorvimate {

class AppModel;
class CalendarSetupWidget;
class ModelSettingsActions;
struct SettingsWindowHooks;

/// The setting rows of some groups as titled group boxes: each row's editor
/// and note, nested rows inset, and the notices around them. Rebuilt from
/// the presenter whenever anything it shows may have changed.
class SettingsRowsWidget : public QWidget {
public:
    SettingsRowsWidget(AppModel& model, ModelSettingsActions& actions, const SettingsWindowHooks& hooks,
                       std::set<SettingGroup> groups, QWidget* parent = nullptr);
    ~SettingsRowsWidget() override;

    [[nodiscard]] SettingsRowsPresenter& presenter() { return presenter_; }
    [[nodiscard]] CalendarSetupWidget* calendarSection(const std::string& providerId) const;
    /// Asks the desktop whether our notifications are refused.
    void checkNotificationPermission();
    /// Called after each rebuild, which may change the rows' height. Qt lays
    /// out only what is shown, so on a tab not shown this is the only word
    /// of it.
    void onRebuilt(std::function<void()> rebuilt) { rebuilt_ = std::move(rebuilt); }

private:
    void scheduleRebuild();
    void rebuild();
    void rebuildRows();
    QWidget* rowWidget(const SettingDef& row);
    QWidget* editor(const SettingDef& row);

    AppModel& model_;
    ModelSettingsActions& actions_;
    const SettingsWindowHooks& hooks_;
    std::set<SettingGroup> groups_;
    SettingsRowsPresenter presenter_;
    QVBoxLayout* layout_ = nullptr;
    // The calendar sections keep their state (a picker that is up, a sign-in
    // that runs) across rebuilds, so they are made once and moved.
    std::map<std::string, CalendarSetupWidget*> calendars_;
    bool rebuildPending_ = false;
    std::function<void()> rebuilt_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvimate
