/*
 * Holds the state behind the setting rows and carries out their edits. Typed numbers, plain
 * switches and the reminder end in writeSetting, which checks, stores, notifies and, for some
 * keys, requests a delayed sync. Start at login and change e-mails take their own routes through
 * the actions object or ChangeEmail. The listener learns of changes through bump, which also
 * advances the tick, or directly when only the presenter's own state changed. The store and the
 * actions are held by reference and must outlive the presenter.
 */
#include "app/settings/SettingsRowsPresenter.hpp"

#include "app/settings/SettingEditors.hpp"
#include "core/notices/ChangeEmail.hpp"

namespace zorvimate {

SettingsRowsPresenter::SettingsRowsPresenter(SettingsStore& store, SettingsRowActions& actions)
    : store_(store), actions_(actions) {}

std::string SettingsRowsPresenter::value(std::string_view key) const {
    return SettingsSchema::effectiveValue(store_.all(), key);
}

bool SettingsRowsPresenter::switchState(std::string_view key) const {
    // These two keys are not read as a plain "1": the desktop answers for the first and
    // ChangeEmail for the second.
    if (key == "StartAtLogon") return actions_.startsAtLogin();
    if (key == ChangeEmail::changesKey) return ChangeEmail::isOn(store_.all());
    return value(key) == "1";
}

void SettingsRowsPresenter::bump() {
    // The tick advances before the listener runs, so a listener that reads it sees the new number.
    ++tick_;
    if (changed_) changed_();
}

bool SettingsRowsPresenter::writeSetting(std::string_view key, std::string_view value) {
    if (!SettingsSchema::isValid(key, value)) return false;
    if (!store_.set(key, value)) return false;
    bump();
    // The sync is requested only after the value is stored, so it can work with the new setting.
    // Changing "ReminderMin" asks for one after 1.5 seconds; a key outside the set asks for none
    // here.
    if (SettingEditors::delayedSyncKeys().count(key) != 0) {
        actions_.scheduleSync(SettingEditors::delayedSyncSeconds);
    }
    return true;
}

bool SettingsRowsPresenter::typeNumber(std::string_view key, std::string_view text) {
    return writeSetting(key, SettingEditors::trimmed(text));
}

void SettingsRowsPresenter::setSwitch(std::string_view key, bool on) {
    // The refusal is tested before anything is written, and only when switching off. The bump
    // makes the rows show the notice and read the unchanged setting again.
    if (!on && Providers::wouldLeaveNone(store_.all(), key, "0")) {
        notice_ = std::string(calendarRefusal);
        bump();
        return;
    }
    notice_.clear();
    if (key == "StartAtLogon") {
        startupNotice_ = actions_.setStartAtLogin(on).value_or("");
        bump();
        return;
    }
    // When nothing was stored, writeSetting did not notify, so the listener is called here to let
    // the switch return to its stored state.
    if (!writeSetting(key, on ? "1" : "0") && changed_) changed_();
    const auto provider = Providers::defForSettingKey(key);
    if (!provider) return;
    // A service switched back on may have missed changes of how events look:
    // forgetting its signature makes the next pass rewrite every event.
    if (on) (void)store_.remove({provider->keyPrefix + "DisplaySig"});
    // Switching a service either way updates the status and asks for a sync without delay; only
    // switching on goes on to offer e-mail.
    actions_.refresh();
    actions_.scheduleSync(0);
    if (on) actions_.offerEmail(*provider);
}

void SettingsRowsPresenter::setReminder(bool on) {
    // The current time must be saved before the 0 is written, or it would be lost. From 30,
    // "ReminderMinLast" becomes 30 and "ReminderMin" becomes 0.
    if (!on) {
        (void)store_.set("ReminderMinLast", value("ReminderMin"));
        writeSetting("ReminderMin", "0");
        return;
    }
    const auto settings = store_.all();
    const auto last = settings.find("ReminderMinLast");
    const auto minutes = last == settings.end() ? std::nullopt : SettingsSchema::integerText(last->second);
    // A missing, unreadable or zero last time falls back to the schema default, because restoring
    // 0 would leave the reminder off.
    if (minutes && *minutes > 0) {
        writeSetting("ReminderMin", std::to_string(*minutes));
    } else {
        writeSetting("ReminderMin", SettingsSchema::def("ReminderMin")->defaultValue);
    }
}

void SettingsRowsPresenter::setEmail(bool on) {
    if (on) {
        // The switch shows on only once the app model has stored the grant.
        actions_.turnOnEmail([this, alive = alive_] {
            if (*alive) bump();
        });
        return;
    }
    ChangeEmail::turnOff(store_);
    actions_.emailTurnedOff();
    bump();
}

void SettingsRowsPresenter::startNotificationTest() {
    // One test runs at a time; further presses are ignored until the completion clears the flag.
    if (testing_) return;
    testing_ = true;
    if (changed_) changed_();
    // The completion owns a share of the alive flag, so it can test it after the presenter is
    // destroyed. That test must come before any member is touched.
    actions_.testNotifications([this, alive = alive_](std::string result) {
        if (!*alive) return;
        testNotice_ = std::move(result);
        testing_ = false;
        if (changed_) changed_();
    });
}

void SettingsRowsPresenter::settingsVersionChanged() {
    bump();
}

void SettingsRowsPresenter::setNotificationsDenied(bool denied) {
    // A repeated answer does not notify, which spares the rows a needless redraw. The tick stays
    // as it is because no setting changed.
    if (denied == notificationsDenied_) return;
    notificationsDenied_ = denied;
    if (changed_) changed_();
}

std::string SettingsRowsPresenter::testButtonTitle() const {
    return testing_ ? "Testing\u2026" : "Test notifications";
}

}  // namespace zorvimate
